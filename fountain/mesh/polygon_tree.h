// The triangles of a mesh batch: ordered by their patch parameters in a
// height-balanced tree whose nodes come from reusable blocks, culled against
// the clip, and filled into an image's tiles with integer interpolation of
// up to four colour channels.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "core/tiles/tile_grid.h"
#include "core/tree/btree.h"
#include "qmkrip/types.h"

struct _RIMAGE;

// One corner of a triangle: an integer device position, the patch
// parameters of the row that made it and four colour channels.
struct MeshVertex {
  int32_t x = 0;
  int32_t y = 0;              // device row (row 0 is an image's bottom row)
  double position = 0.0;      // parameter along the row
  double rowParameter = 0.0;  // parameter of the row
  uint8_t c[4] = {0, 0, 0, 0};
  uint32_t colorKind = 0;  // PatchColorKind; not read by the fills
};

struct PolygonNode : WBTreeNode {
  double positionSum = 0.0;  // (v1 + v0) + v2
  double rowSum = 0.0;
  MeshVertex v[3];
};

constexpr int kPolygonNodesPerBlock = 1500;

struct PolygonNodeBlock {
  PolygonNodeBlock* next;
  PolygonNodeBlock* previous;
  PolygonNode nodes[kPolygonNodesPerBlock];
};

// Triangles by ascending row-parameter sum, then position sum; equal keys
// in insertion order.
class PolygonTree : public WBTreeNA {
 public:
  PolygonTree() = default;
  ~PolygonTree() override;
  int Compare(const Node* existing, const Node* added) const override;

  PolygonNodeBlock* usedHead = nullptr;
  PolygonNodeBlock* usedTail = nullptr;
  PolygonNodeBlock* spareHead = nullptr;
  PolygonNodeBlock* spareTail = nullptr;
  int nextFree = kPolygonNodesPerBlock;
  // Blocks allocated so far (they are freed only by FreePolygonNodeBlocks).
  int blockCount = 0;
};

// The callback of the tree walk: Enumerate gets each node in order and
// returns nonzero to go on.
class WEnumerator : public WBTreeVisitor {
 public:
  virtual int Enumerate(PolygonNode* node) = 0;
  virtual ~WEnumerator() = default;
  int Visit(WBTreeNode* node) final { return Enumerate(static_cast<PolygonNode*>(node)); }
};

class PolygonEnumerator : public WEnumerator {
 public:
  uint32_t result = 1;  // the result of the last triangle filled
};

// Integer interpolation from a0 to a1 in n >= 1 steps. In 64 bits: device
// positions are clamped to +-2^30, so distances stay below 2^31.
struct MeshDda {
  int64_t value = 0, q = 0, r = 0, s = 1, e = 0, n = 1;
  void Setup(int64_t a0, int64_t a1, int64_t steps) {
    n = std::max<int64_t>(1, steps);
    const int64_t d = a1 - a0;
    value = a0;
    q = d / n;
    r = 2 * (std::llabs(d) % n);
    s = d > 0 ? 1 : -1;
    e = -n;
  }
  void Step() {
    value += q;
    e += r;
    if (e > 0) {
      e -= 2 * n;
      value += s;
    }
  }
  // The state after k more steps, at once.
  void Skip(int64_t k) {
    if (k <= 0) return;
    // Carries among the k steps: how often e passes 0 on its way up by r a
    // step, falling by 2n each time.
    const int64_t rise = e + k * r;  // e before the carries are taken off
    const int64_t carries = rise > 0 ? (rise + 2 * n - 1) / (2 * n) : 0;
    value += k * q + carries * s;
    e = rise - 2 * n * carries;
  }
};

// The state of one mesh draw.
struct MeshRenderContext {
  double scale = 1.0;
  RECT clip{0, -1, -1, 0};
  PolygonTree tree;
  PolygonEnumerator* enumerator = nullptr;
  // Set when a batch was lost to a node block that could not be had or a
  // triangle fill that failed.
  bool lost = false;
};

// The fill state of the image enumerators.
struct MeshFillState {
  _RIMAGE* image = nullptr;
  RECT clip{0, -1, -1, 0};  // the whole image and its clip rectangle
  TileLockGuard tile;       // the tile locked now
};

// The enumerator for the image's type (1, 17, 20: RGB; 3: CMYK; 5, 19, 99:
// gray); null for a null image, one without pixel memory, another type, or
// when memory runs out.
PolygonEnumerator* CreatePolygonEnumerator(_RIMAGE* image);

void ResetPolygonTree(MeshRenderContext& context, const RECT& clip, PolygonEnumerator* enumerator);
// Drops a triangle that misses the clip (true); false only when no node
// block could be had.
bool InsertTriangle(MeshRenderContext& context, const MeshVertex& v0, const MeshVertex& v1,
                    const MeshVertex& v2);
bool TriangleMeetsClip(const MeshVertex& v0, const MeshVertex& v1, const MeshVertex& v2,
                       const RECT& clip);
// Walks the tree through the enumerator when the batch succeeded, then
// empties it. Marks the context lost when the batch failed or a fill did.
void FillPolygonTree(MeshRenderContext& context, bool success);
void FreePolygonNodeBlocks(PolygonTree& tree);

// 1 when every pixel was written or skipped, 0 when a tile was missing or
// failed to lock.
int FillTriangleRGB(MeshFillState& state, const MeshVertex v[3]);
int FillTriangleCMYK(MeshFillState& state, const MeshVertex v[3]);
int FillTriangleGray(MeshFillState& state, const MeshVertex v[3]);
