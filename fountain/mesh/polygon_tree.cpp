/*
 * Collects mesh triangles into an ordered tree and paints them into a tiled image. A batch starts
 * with ResetPolygonTree, which sets the clip and the enumerator; InsertTriangle then culls and
 * stores triangles, and FillPolygonTree walks them in order and empties the tree. The enumerator
 * hands each node to a scanline fill specialised by pixel writer, which steps two edges upwards
 * and interpolates position and colour in integers. Node blocks move between a used and a spare
 * list, so later batches can reuse them. A zero from a pixel write travels back through the walk
 * and marks the context lost.
 */
#include "fountain/mesh/polygon_tree.h"

#include <algorithm>
#include <cstdlib>

#include "core/alloc/alloc.h"
#include "core/coord/rect.h"
#include "qmkrip/coords.h"
#include "qmkrip/image.h"

// ---- Tree and node blocks -------------------------------------------------------

PolygonTree::~PolygonTree() { FreePolygonNodeBlocks(*this); }

// Never returns 0. A node with equal sums gets -1, which puts the existing node first and keeps
// insertion order.
int PolygonTree::Compare(const Node* existing, const Node* added) const {
  const auto* e = static_cast<const PolygonNode*>(existing);
  const auto* n = static_cast<const PolygonNode*>(added);
  const double d = e->rowSum - n->rowSum;
  if (d < 0) return -1;
  if (d > 0) return 1;
  return n->positionSum >= e->positionSum ? -1 : 1;
}

namespace {

// Moves every used block to the front of the spare list.
void EmptyTree(PolygonTree& tree) {
  *tree.RootLink() = nullptr;
  // The used list is spliced on as a whole, so the cost does not grow with the number of nodes.
  if (tree.usedHead != nullptr) {
    tree.usedTail->next = tree.spareHead;
    if (tree.spareHead != nullptr) {
      tree.spareHead->previous = tree.usedTail;
    } else {
      tree.spareTail = tree.usedTail;
    }
    tree.spareHead = tree.usedHead;
    tree.usedHead = tree.usedTail = nullptr;
  }
  // A full count makes the next NewNode fetch a block; without it the null usedTail would be read.
  tree.nextFree = kPolygonNodesPerBlock;
}

// Takes the next node of the last used block, then a spare block, then new memory. The node comes
// raw or with contents from an earlier batch, so the caller must set its fields.
PolygonNode* NewNode(PolygonTree& tree) {
  if (tree.nextFree < kPolygonNodesPerBlock) return &tree.usedTail->nodes[tree.nextFree++];
  PolygonNodeBlock* block = tree.spareHead;
  if (block != nullptr) {
    tree.spareHead = block->next;
    if (tree.spareHead != nullptr) {
      tree.spareHead->previous = nullptr;
    } else {
      tree.spareTail = nullptr;
    }
  } else {
    block = static_cast<PolygonNodeBlock*>(RipMalloc(sizeof(PolygonNodeBlock)));
    if (block == nullptr) return nullptr;
    ++tree.blockCount;
  }
  block->next = nullptr;
  block->previous = tree.usedTail;
  if (tree.usedTail != nullptr) {
    tree.usedTail->next = block;
  } else {
    tree.usedHead = block;
  }
  tree.usedTail = block;
  // Node 0 is handed out right here.
  tree.nextFree = 1;
  return &block->nodes[0];
}

}  // namespace

// The tree can be filled again afterwards, since the full count forces a new block.
void FreePolygonNodeBlocks(PolygonTree& tree) {
  for (PolygonNodeBlock* list : {tree.usedHead, tree.spareHead}) {
    while (list != nullptr) {
      PolygonNodeBlock* next = list->next;
      std::free(list);
      list = next;
    }
  }
  tree.usedHead = tree.usedTail = tree.spareHead = tree.spareTail = nullptr;
  *tree.RootLink() = nullptr;
  tree.nextFree = kPolygonNodesPerBlock;
}

// Must come before the inserts of a batch, because the context's default clip is empty and drops
// every triangle. The lost flag keeps its value, so it covers all batches of a draw.
void ResetPolygonTree(MeshRenderContext& context, const RECT& clip, PolygonEnumerator* enumerator) {
  EmptyTree(context.tree);
  context.clip = clip;
  context.enumerator = enumerator;
}

bool TriangleMeetsClip(const MeshVertex& v0, const MeshVertex& v1, const MeshVertex& v2,
                       const RECT& clip) {
  const int32_t lowY = std::min(clip.top, clip.bottom), highY = std::max(clip.top, clip.bottom);
  for (const MeshVertex* v : {&v0, &v1, &v2}) {
    if (v->x >= clip.left && v->x <= clip.right && v->y >= lowY && v->y <= highY) return true;
  }
  // Catches triangles that reach over the clip without a corner in it. With a clip of 0 to 99 both
  // ways, the corners (-50, -50), (300, -50) and (-50, 300) all lie outside, yet the boxes
  // overlap. The box test may also keep a triangle that misses the clip, which costs time only, as
  // the fill clips each pixel.
  const int32_t minX = std::min({v0.x, v1.x, v2.x}), maxX = std::max({v0.x, v1.x, v2.x});
  const int32_t minY = std::min({v0.y, v1.y, v2.y}), maxY = std::max({v0.y, v1.y, v2.y});
  return std::max(minX, clip.left) < std::min(maxX, clip.right) &&
         std::max(minY, clip.bottom) < std::min(maxY, clip.top);
}

bool InsertTriangle(MeshRenderContext& context, const MeshVertex& v0, const MeshVertex& v1,
                    const MeshVertex& v2) {
  if (!TriangleMeetsClip(v0, v1, v2, context.clip)) return true;
  PolygonNode* node = NewNode(context.tree);
  if (node == nullptr) return false;
  node->height = 0;
  node->left = node->right = nullptr;
  // The corners are copied, so the caller may reuse its row arrays at once.
  node->v[0] = v0;
  node->v[1] = v1;
  node->v[2] = v2;
  node->positionSum = (v1.position + v0.position) + v2.position;
  node->rowSum = (v1.rowParameter + v0.rowParameter) + v2.rowParameter;
  context.tree.Insert(node);
  return true;
}

// A failed batch is discarded unpainted. An empty tree or a missing enumerator does not count as a
// loss, and lost is only ever set here, never cleared.
void FillPolygonTree(MeshRenderContext& context, bool success) {
  if (!success) context.lost = true;
  if (success && context.enumerator != nullptr && context.tree.Root() != nullptr) {
    if (WBTreeNA::Walk(context.tree.Root(), *context.enumerator) == 0) context.lost = true;
  }
  EmptyTree(context.tree);
}

// ---- Triangle fills -------------------------------------------------------------

namespace {

using Dda = MeshDda;

// The pixel writers: the channels that are interpolated and the bytes each
// image type gets.
struct RGBWriter {
  // Only three channels are interpolated; where the image has an alpha byte it is always 255.
  static constexpr int kChannels = 3;
  static void Put(const _RIMAGE* image, uint8_t* p, const int32_t* c) {
    switch (image->type) {
      case R_IMG_RGB24: p[0] = uint8_t(c[2]), p[1] = uint8_t(c[1]), p[2] = uint8_t(c[0]); break;
      case R_IMG_RGBA32:
        p[0] = uint8_t(c[0]), p[1] = uint8_t(c[1]), p[2] = uint8_t(c[2]), p[3] = 255;
        break;
      default:  // BGRA
        p[0] = uint8_t(c[2]), p[1] = uint8_t(c[1]), p[2] = uint8_t(c[0]), p[3] = 255;
        break;
    }
  }
  static int32_t Bytes(const _RIMAGE* image) { return image->type == R_IMG_RGB24 ? 3 : 4; }
};

struct CMYKWriter {
  static constexpr int kChannels = 4;
  static void Put(const _RIMAGE*, uint8_t* p, const int32_t* c) {
    for (int k = 0; k < 4; ++k) p[k] = uint8_t(c[k]);
  }
  static int32_t Bytes(const _RIMAGE*) { return 4; }
};

struct GrayWriter {
  static constexpr int kChannels = 1;
  static void Put(const _RIMAGE*, uint8_t* p, const int32_t* c) { p[0] = uint8_t(c[0]); }
  static int32_t Bytes(const _RIMAGE*) { return 1; }
};

// W supplies the number of channels, the bytes per pixel and the store itself. The state is
// borrowed, so the tile held for one triangle is still held when the next one starts.
template <class W>
class TriangleFill {
 public:
  static constexpr int N = W::kChannels;
  explicit TriangleFill(MeshFillState& state) : s_(state) {}

  // The clip includes all four of its borders. A pixel outside counts as success, so false means
  // only that the tile could not be held.
  bool PutMeshPixel(int64_t x, int64_t y, const int32_t* c) {
    const RECT& k = s_.clip;
    if (x < k.left || x > k.right || y < k.bottom || y > k.top) return true;
    if (!s_.tile.Hold(s_.image, x, y, R_TILELOCK_READWRITE)) return false;
    const WVMTileRef* t = s_.tile.tile();
    uint8_t* p = TileRowAddress(t, int32_t(y)) + (x - t->rect.left) * W::Bytes(s_.image);
    W::Put(s_.image, p, c);
    return true;
  }

  // Row y from x0 (channels a0) to x1 (a1), x0 != x1.
  bool FillMeshSpan(int64_t y, int64_t x0, const int32_t* a0, int64_t x1, const int32_t* a1) {
    const int64_t n = std::llabs(x1 - x0), dir = x1 > x0 ? 1 : -1;
    if (n == 1) return PutMeshPixel(x0, y, a0) && PutMeshPixel(x1, y, a1);
    // The middle pixel gets the truncated mean: 10 and 13 give 11.
    if (n == 2) {
      int32_t mid[4];
      for (int k = 0; k < N; ++k) mid[k] = (a0[k] + a1[k]) / 2;
      return PutMeshPixel(x0, y, a0) && PutMeshPixel(x0 + dir, y, mid) && PutMeshPixel(x1, y, a1);
    }
    return Walk(y, x0, a0, a1, dir, n, n);
  }

  // The half of a jump from x0 to x1 next to x0, on the row before.
  bool FillMeshGap(int64_t y, int64_t x0, const int32_t* a0, int64_t x1, const int32_t* a1) {
    const int64_t n = std::llabs(x1 - x0), dir = x1 > x0 ? 1 : -1;
    if (n <= 2) return FillMeshSpan(y, x0, a0, x1, a1);
    // From 10 to 20 the middle is 15, moved back to 14, so 10 to 14 are written. The colours still
    // step over the full distance of 10 and match those of a whole span.
    int64_t mid = (x0 + x1) / 2;
    mid += x0 < x1 ? -1 : 1;
    return Walk(y, x0, a0, a1, dir, n, std::llabs(mid - x0));
  }

  // Starts at the lowest corner A, the leftmost on a tie, and follows e1 towards C and e2 towards
  // B. When one edge reaches its corner first, it turns towards the other edge's target; from then
  // on both have the same number of rows left and end together.
  int Fill(const MeshVertex v[3]) {
    int a = 0;
    for (int i = 1; i < 3; ++i) {
      if (v[i].y < v[a].y || (v[i].y == v[a].y && v[i].x < v[a].x)) a = i;
    }
    const MeshVertex& A = v[a];
    const MeshVertex& B = v[(a + 1) % 3];
    const MeshVertex& C = v[(a + 2) % 3];
    Edge e1, e2;
    e1.Setup(A, C);
    e2.Setup(A, B);
    int32_t ch[4];
    Channels(A, ch);
    if (!PutMeshPixel(A.x, A.y, ch)) return 0;
    int64_t y = A.y;
    const RECT& clip = s_.clip;
    for (;;) {
      if (e1.count == 0 && e2.count == 0) return 1;
      // Rows only grow: past the clip's top nothing more shows.
      if (y > clip.top) return 1;
      // Rows below the clip paint nothing: step over them while neither
      // edge turns, stopping a row short so that gaps stay exact.
      const int64_t below = int64_t(clip.bottom) - 1 - y;
      // With the clip's bottom at 100, y = 0 and 200 and 50 rows left, the jump is 49: the shorter
      // edge keeps one row, so its turn is still handled below.
      const int64_t jump = std::min({below, e1.count, e2.count}) - 1;
      if (jump > 0) {
        e1.Skip(jump);
        e2.Skip(jump);
        y += jump;
      }
      // The turn comes before the counts are lowered, so neither goes below zero. The row is
      // painted again up to the exact corner.
      if (e1.count == 0) {
        e1.Setup(C, B);
        int32_t cc[4];
        Channels(C, cc);
        if (!Row(y, e2.x.value, e2.Values(), C.x, cc, cc)) return 0;
      } else if (e2.count == 0) {
        // e1 cannot have turned yet, or both counts would have run out together, so its target is
        // still C.
        e2.Setup(B, *e1.target);
        int32_t bc[4];
        Channels(B, bc);
        int32_t c1[4];
        e1.Values(c1);
        if (!Row(y, B.x, bc, e1.x.value, c1, c1)) return 0;
      }
      --e1.count;
      --e2.count;
      ++y;
      // Kept from before the step, as the gaps need both ends of each edge's move.
      const int64_t px2 = e2.x.value, px1 = e1.x.value;
      int32_t pc2[4], pc1[4];
      e2.Values(pc2);
      e1.Values(pc1);
      e1.Step();
      e2.Step();
      int32_t c2[4], c1[4];
      e2.Values(c2);
      e1.Values(c1);
      // A flat edge can move several columns in one row. The near half of that move is painted on
      // the row just left, hence y - 1.
      if (std::llabs(e2.x.value - px2) > 1 && !FillMeshGap(y - 1, px2, pc2, e2.x.value, c2)) {
        return 0;
      }
      if (std::llabs(e1.x.value - px1) > 1 && !FillMeshGap(y - 1, px1, pc1, e1.x.value, c1)) {
        return 0;
      }
      if (!Row(y, e2.x.value, c2, e1.x.value, c1, c1)) return 0;
    }
  }

 private:
  struct Edge {
    Dda x;
    Dda ch[4];
    int64_t count = 0;
    const MeshVertex* target = nullptr;
    // A level edge gets a count of 0 and must be turned before it is stepped. The target points
    // into the caller's vertices.
    void Setup(const MeshVertex& from, const MeshVertex& to) {
      count = std::llabs(int64_t(to.y) - from.y);
      target = &to;
      x.Setup(from.x, to.x, count);
      for (int k = 0; k < N; ++k) ch[k].Setup(from.c[k], to.c[k], count);
    }
    void Step() {
      x.Step();
      for (int k = 0; k < N; ++k) ch[k].Step();
    }
    // Lowers the count itself, whereas Step leaves that to Fill.
    void Skip(int64_t rows) {
      x.Skip(rows);
      for (int k = 0; k < N; ++k) ch[k].Skip(rows);
      count -= rows;
    }
    void Values(int32_t* out) const {
      for (int k = 0; k < N; ++k) out[k] = int32_t(ch[k].value);
    }
    // The result lives in the edge's own buffer and lasts until the next call.
    const int32_t* Values() {
      Values(buffer);
      return buffer;
    }
    int32_t buffer[4];
  };

  static void Channels(const MeshVertex& v, int32_t* out) {
    for (int k = 0; k < N; ++k) out[k] = v.c[k];
  }

  // A span from (x0, a0) to (x1, a1), or the pixel x1 with `single` when
  // both x are equal.
  bool Row(int64_t y, int64_t x0, const int32_t* a0, int64_t x1, const int32_t* a1,
           const int32_t* single) {
    // FillMeshSpan needs two different columns.
    if (x0 == x1) return PutMeshPixel(x1, y, single);
    return FillMeshSpan(y, x0, a0, x1, a1);
  }

  // Writes x0 with a0, then `steps` pixels toward x1 with the channels
  // stepped by DDAs over n.
  bool Walk(int64_t y, int64_t x0, const int32_t* a0, const int32_t* a1, int64_t dir, int64_t n,
            int64_t steps) {
    const RECT& clip = s_.clip;
    if (y < clip.bottom || y > clip.top) return true;
    if (!PutMeshPixel(x0, y, a0)) return false;
    Dda d[4];
    // Set up over n even when fewer steps are walked, so that half a gap keeps the slope of the
    // whole.
    for (int k = 0; k < N; ++k) d[k].Setup(a0[k], a1[k], n);
    int32_t c[4];
    int64_t x = x0;
    int64_t i = 0;
    // Pixels before the clip are stepped over at once, the walk ends past it.
    const int64_t before = dir > 0 ? int64_t(clip.left) - 1 - x0 : x0 - (int64_t(clip.right) + 1);
    if (before > 0) {
      // From x0 = 0 with the clip's left at 100, 99 steps are skipped and the next pixel is 100. A
      // walk that ends before the clip skips all its steps and writes nothing more.
      const int64_t k = std::min(before, steps);
      for (int j = 0; j < N; ++j) d[j].Skip(k);
      x += dir * k;
      i = k;
    }
    for (; i < steps; ++i) {
      if (dir > 0 ? x >= clip.right : x <= clip.left) break;
      x += dir;
      for (int k = 0; k < N; ++k) {
        d[k].Step();
        c[k] = int32_t(d[k].value);
      }
      if (!PutMeshPixel(x, y, c)) return false;
    }
    return true;
  }

  MeshFillState& s_;
};

template <class W>
class ImageEnumerator final : public PolygonEnumerator {
 public:
  explicit ImageEnumerator(_RIMAGE* image) {
    state.image = image;
    // Rows count upwards, so top is the highest row; the borders are inclusive. If nothing is left
    // after the intersection, the clip is made empty and every pixel is skipped.
    RECT whole{0, image->height - 1, image->width - 1, 0};
    if (!RIPIntersectRRect(&state.clip, &whole, &image->clipRect)) state.clip = RECT{0, -1, -1, 0};
  }
  ~ImageEnumerator() override { (void)state.tile.Unlock(); }
  int Enumerate(PolygonNode* node) override {
    // A 0 ends the walk, and FillPolygonTree then marks the context lost.
    result = uint32_t(TriangleFill<W>(state).Fill(node->v));
    return int(result);
  }
  MeshFillState state;
};

}  // namespace

// The caller keeps the state and must set its image and clip first; the default clip paints
// nothing. The image type is not checked here or in the two variants below, so it must suit the
// writer.
int FillTriangleRGB(MeshFillState& state, const MeshVertex v[3]) {
  return TriangleFill<RGBWriter>(state).Fill(v);
}
int FillTriangleCMYK(MeshFillState& state, const MeshVertex v[3]) {
  return TriangleFill<CMYKWriter>(state).Fill(v);
}
int FillTriangleGray(MeshFillState& state, const MeshVertex v[3]) {
  return TriangleFill<GrayWriter>(state).Fill(v);
}

PolygonEnumerator* CreatePolygonEnumerator(_RIMAGE* image) {
  // Checked first, because the type is read from the image next.
  if (!HasTileGrid(image)) return nullptr;
  switch (image->type) {
    // These three share one writer, which picks the byte order per pixel from the type.
    case R_IMG_RGB24:
    case R_IMG_RGBA32:
    case R_IMG_BGRA32: return RipNew<ImageEnumerator<RGBWriter>>(image);
    case R_IMG_CMYK32: return RipNew<ImageEnumerator<CMYKWriter>>(image);
    case R_IMG_GRAY8:
    case R_IMG_SPOT8:
    case R_IMG_SOFTMASK: return RipNew<ImageEnumerator<GrayWriter>>(image);
    default: return nullptr;
  }
}
