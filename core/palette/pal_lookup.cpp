// The nearest-colour lookup of palettes.
//
// The RGB cube is split by a box tree: each node halves its box on every
// channel (octant 4 * upper red + 2 * upper green + upper blue) down to cells
// of 8 x 8 x 8 colours. A node keeps only the candidates of its parent that can
// be nearest to some colour in its box: its bound is the smallest, over the
// parent's candidates, of the squared distance to the farthest point of the
// box (so every colour in the box has an entry within the bound), and a
// candidate stays when its squared distance to the nearest point of the box is
// below that bound. A query descends to its cell once, caches the cell's
// candidate list, and then compares only against those candidates.
#include "core/palette/pal_lookup.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "core/alloc/alloc.h"
#include "core/palette/palette_internal.h"
#include "platform/kernel/critical_section.h"
#include "platform/zndclr/zndclr.h"

// Bookkeeping at the end of one allocation block.
struct PalLookupBlock {
  PalLookupBlock* next;  // the next older block
  uint32_t used;         // bytes taken from the block's start
};

// A box of the tree; its candidate indices follow it in memory.
struct PalLookupNode {
  PalLookupNode* parent;
  PalLookupNode* child[8];
  int32_t bound;
  uint16_t depth;
  uint16_t count;   // candidates, 0 until filtered
  uint16_t min[3];  // red, green, blue
  uint16_t max[3];
  uint32_t boundComputed;
};

namespace {

constexpr size_t kBlockBytes = 16024;
constexpr size_t kBlockArea = kBlockBytes - sizeof(PalLookupBlock);
static_assert(kBlockArea % alignof(PalLookupBlock) == 0);
constexpr int32_t kNoBound = 0x30000;  // above any squared distance (at most 3 * 255 * 255)
constexpr int kMaxEntries = 256;
constexpr uint16_t kCellSize = 8;
constexpr int kBoundDepth = 3;  // BoundSubtree bounds boxes of 32 levels per channel

// Guards every lookup's tree, cache and blocks.
WCriticalSection& PalLookupSection() {
  static WCriticalSection section;
  return section;
}

// Serialises making a palette's lookup on its first query.
std::mutex& PalLookupCreationMutex() {
  static std::mutex mutex;
  return mutex;
}

uint8_t* Candidates(PalLookupNode* node) { return reinterpret_cast<uint8_t*>(node + 1); }

uint8_t Channel(const RGBDATA& e, int c) { return c == 0 ? e.red : c == 1 ? e.green : e.blue; }

uint8_t* BlockBase(PalLookupBlock* block) { return reinterpret_cast<uint8_t*>(block) - kBlockArea; }

bool NewLookupBlock(RPALLOOKUP* lookup) {
  auto* memory = static_cast<uint8_t*>(RipMalloc(kBlockBytes));
  if (!memory) return false;
  auto* block = reinterpret_cast<PalLookupBlock*>(memory + kBlockArea);
  block->next = lookup->blocks;
  block->used = 0;
  lookup->blocks = block;
  return true;
}

void FreeLookupBlocks(RPALLOOKUP* lookup) {
  while (PalLookupBlock* block = lookup->blocks) {
    lookup->blocks = block->next;
    std::free(BlockBase(block));
  }
}

// n bytes from the newest block, or from a new one when they do not fit. A
// block keeps (count + 1) bytes, the largest candidate list, in reserve.
void* LookupBlockAlloc(RPALLOOKUP* lookup, size_t n) {
  const size_t size = (n + 7) & ~size_t{7};  // nodes hold pointers: keep 8-byte alignment
  const size_t usable = kBlockArea - (lookup->count + 1);
  if (size > usable) return nullptr;
  if (!lookup->blocks || lookup->blocks->used + size > usable) {
    if (!NewLookupBlock(lookup)) return nullptr;
  }
  uint8_t* p = BlockBase(lookup->blocks) + lookup->blocks->used;
  lookup->blocks->used += static_cast<uint32_t>(size);
  return p;
}

// A node with room for `capacity` candidates, no children, bound, candidates.
PalLookupNode* NewLookupNode(RPALLOOKUP* lookup, uint32_t capacity) {
  auto* node =
      static_cast<PalLookupNode*>(LookupBlockAlloc(lookup, sizeof(PalLookupNode) + capacity));
  if (!node) return nullptr;
  std::memset(node, 0, sizeof(PalLookupNode));
  node->bound = kNoBound;
  return node;
}

// The whole cube with every palette index as a candidate.
PalLookupNode* NewLookupRoot(RPALLOOKUP* lookup) {
  PalLookupNode* root = NewLookupNode(lookup, lookup->count);
  if (!root) return nullptr;
  for (int c = 0; c < 3; ++c) root->max[c] = 255;
  root->count = static_cast<uint16_t>(lookup->count);
  for (uint32_t i = 0; i < lookup->count; ++i) Candidates(root)[i] = static_cast<uint8_t>(i);
  return root;
}

PalLookupNode* NewLookupChild(RPALLOOKUP* lookup, PalLookupNode* node, int octant) {
  PalLookupNode* child = NewLookupNode(lookup, node->count);
  if (!child) return nullptr;
  for (int c = 0; c < 3; ++c) {
    const auto middle = static_cast<uint16_t>((node->min[c] + node->max[c] + 1) / 2);
    const bool upper = octant & (4 >> c);
    child->min[c] = upper ? middle : node->min[c];
    child->max[c] = upper ? node->max[c] : static_cast<uint16_t>(middle - 1);
  }
  child->parent = node;
  child->depth = static_cast<uint16_t>(node->depth + 1);
  node->child[octant] = child;
  return child;
}

// Smallest squared distance, over the parent's candidates, to the farthest
// point of the node's box.
void ComputeNodeBound(const RPALLOOKUP* lookup, PalLookupNode* node, const RGBDATA* entries) {
  PalLookupNode* parent = node->parent;
  int32_t bound = kNoBound;
  for (int i = 0; i < parent->count; ++i) {
    const RGBDATA& e = entries[Candidates(parent)[i]];
    int32_t far = 0;
    for (int c = 0; c < 3; ++c) {
      const int v = Channel(e, c);
      far += static_cast<int32_t>(
          lookup->square[std::max(std::abs(v - node->min[c]), std::abs(v - node->max[c]))]);
    }
    bound = std::min(bound, far);
  }
  node->bound = bound;
  node->boundComputed = 1;
}

// Keeps, in order, the parent's candidates whose squared distance to the
// nearest point of the box is below the node's bound.
void FilterNodeCandidates(const RPALLOOKUP* lookup, PalLookupNode* node, const RGBDATA* entries) {
  PalLookupNode* parent = node->parent;
  uint16_t kept = 0;
  for (int i = 0; i < parent->count; ++i) {
    const uint8_t index = Candidates(parent)[i];
    const RGBDATA& e = entries[index];
    int32_t near = 0;
    for (int c = 0; c < 3; ++c) {
      const int v = Channel(e, c);
      const int d = v < node->min[c] ? node->min[c] - v : v > node->max[c] ? v - node->max[c] : 0;
      near += static_cast<int32_t>(lookup->square[d]);
    }
    if (near < node->bound) Candidates(node)[kept++] = index;
  }
  node->count = kept;
}

// The child in `octant`, made, bounded and filtered when needed.
PalLookupNode* PreparedChild(RPALLOOKUP* lookup, PalLookupNode* node, int octant,
                             const RGBDATA* entries) {
  PalLookupNode* child = node->child[octant];
  if (!child && !(child = NewLookupChild(lookup, node, octant))) return nullptr;
  if (!child->boundComputed) ComputeNodeBound(lookup, child, entries);
  if (child->count == 0) FilterNodeCandidates(lookup, child, entries);
  return child;
}

bool EnsureRoot(RPALLOOKUP* lookup) {
  return lookup->root || (lookup->root = NewLookupRoot(lookup)) != nullptr;
}

// Bounds all children down to depth 3; the node's bound becomes their largest.
bool BoundSubtree(RPALLOOKUP* lookup, PalLookupNode* node, const RGBDATA* entries) {
  int32_t bound = 0;
  for (int octant = 0; octant < 8; ++octant) {
    PalLookupNode* child = PreparedChild(lookup, node, octant, entries);
    if (!child) return false;
    if (child->depth < kBoundDepth && !BoundSubtree(lookup, child, entries)) return false;
    bound = std::max(bound, child->bound);
  }
  node->bound = bound;
  node->boundComputed = 1;
  return true;
}

// The candidate list of the cell holding the colour, made on first use.
const uint8_t* CellCandidates(RPALLOOKUP* lookup, uint8_t red, uint8_t green, uint8_t blue,
                              const RGBDATA* entries) {
  const uint32_t key = uint32_t(red & 0xF8) << 7 | uint32_t(green & 0xF8) << 2 | blue >> 3;
  if (lookup->cache[key]) return lookup->cache[key];
  if (!EnsureRoot(lookup)) return nullptr;
  const int cell[3] = {red & ~7, green & ~7, blue & ~7};
  PalLookupNode* node = lookup->root;
  while (node->max[0] - node->min[0] >= kCellSize) {
    int octant = 0;
    for (int c = 0; c < 3; ++c) {
      if (cell[c] >= (node->min[c] + node->max[c] + 1) / 2) octant |= 4 >> c;
    }
    node = PreparedChild(lookup, node, octant, entries);
    if (!node) return nullptr;
  }
  auto* list = static_cast<uint8_t*>(LookupBlockAlloc(lookup, node->count + 1u));
  if (!list) return nullptr;
  list[0] = static_cast<uint8_t>(node->count - 1);
  std::memcpy(list + 1, Candidates(node), node->count);
  lookup->cache[key] = list;
  return list;
}

void DestroyLookup(RPALLOOKUP* lookup) {
  if (!lookup) return;
  FreeLookupBlocks(lookup);
  std::free(lookup->cache);
  std::free(lookup->rgbEntries);
  std::free(lookup);
}

// A lookup for `count` entries with its squares, empty cache and first block.
RPALLOOKUP* CreatePalLookup(uint32_t count) {
  auto* lookup = static_cast<RPALLOOKUP*>(RipCalloc(1, sizeof(RPALLOOKUP)));
  if (!lookup) return nullptr;
  lookup->count = count;
  lookup->cellSize = kCellSize;
  lookup->keyBits = 5;
  for (int d = -255; d <= 255; ++d) lookup->squares[d + 255] = static_cast<uint32_t>(d * d);
  lookup->square = lookup->squares + 255;
  lookup->cacheSize = kPalLookupCells * sizeof(uint8_t*);
  lookup->cache = static_cast<uint8_t**>(RipCalloc(kPalLookupCells, sizeof(uint8_t*)));
  if (!lookup->cache || !NewLookupBlock(lookup)) {
    DestroyLookup(lookup);
    return nullptr;
  }
  return lookup;
}

// For CMYK and colour-value palettes: their entries as RGB, through the
// colour system. Null for other palettes, on a failed conversion or no memory.
RGBDATA* MakeRGBCopy(const __RPALETTE* pal) {
  std::unique_ptr<__RPALETTE, CleanupRPalette> values(RIPConvertPaletteToCS(pal));
  auto* rgb = static_cast<RGBDATA*>(RipMalloc(sizeof(RGBDATA) * static_cast<size_t>(pal->count)));
  if (!values || !rgb) {
    std::free(rgb);
    return nullptr;
  }
  const ColorSystem::ColorConverter converter(ColorSystem::ColorContext::GetActiveColorContext());
  for (int i = 0; i < pal->count; ++i) {
    CLR_COLORSPEC out;
    if (!converter.Convert(PaletteColorSpecs(values.get())[i], out, CLR_COLORSPEC::kTypeRGB, 0)) {
      std::free(rgb);
      return nullptr;
    }
    rgb[i] = RGBDATA{out.GetBlue(), out.GetGreen(), out.GetRed()};
  }
  return rgb;
}

bool NeedsRGBCopy(const __RPALETTE* pal) { return PaletteEntryKind(pal) != PalEntryKind::kRGB; }

bool HasLookup(const __RPALETTE* pal) { return pal && pal->lookupKind == 1 && pal->lookup; }

}  // namespace

int RIPCreatePalLookup(__RPALETTE* pal, uint16_t kind) {
  if (!pal || kind != 1 || pal->count < 1 || pal->count > kMaxEntries) return 0;
  RGBDATA* rgbCopy = nullptr;
  if (NeedsRGBCopy(pal) && !(rgbCopy = MakeRGBCopy(pal))) return 0;
  WCriticalSectionGuard guard(PalLookupSection());
  RPALLOOKUP* lookup = CreatePalLookup(static_cast<uint32_t>(pal->count));
  if (!lookup) {
    std::free(rgbCopy);
    return 0;
  }
  lookup->rgbEntries = rgbCopy;
  RIPDestroyPalLookup(pal);
  pal->lookup = lookup;
  pal->lookupKind = 1;
  return 1;
}

int RIPDestroyPalLookup(__RPALETTE* pal) {
  if (!pal) return 0;
  WCriticalSectionGuard guard(PalLookupSection());
  if (pal->lookupKind == 1) DestroyLookup(pal->lookup);
  pal->lookup = nullptr;
  pal->lookupKind = 0;
  return 1;
}

int RIPResetPalLookup(__RPALETTE* pal) {
  if (!HasLookup(pal)) return 0;
  RGBDATA* rgbCopy = nullptr;
  if (NeedsRGBCopy(pal) && !(rgbCopy = MakeRGBCopy(pal))) return 0;
  WCriticalSectionGuard guard(PalLookupSection());
  RPALLOOKUP* lookup = pal->lookup;
  std::memset(lookup->cache, 0, lookup->cacheSize);
  lookup->root = nullptr;
  FreeLookupBlocks(lookup);
  if (rgbCopy) {
    std::free(lookup->rgbEntries);
    lookup->rgbEntries = rgbCopy;
  }
  return NewLookupBlock(lookup) ? 1 : 0;
}

RPALLOOKUP* GetPalLookup(__RPALETTE* pal) {
  if (!pal) return nullptr;
  std::lock_guard<std::mutex> lock(PalLookupCreationMutex());
  if (!HasLookup(pal) && !RIPCreatePalLookup(pal, 1)) return nullptr;
  return pal->lookup;
}

const RGBDATA* GetPalLookupEntries(const __RPALETTE* pal, const RPALLOOKUP* lookup) {
  if (!pal || !lookup) return nullptr;
  return NeedsRGBCopy(pal) ? lookup->rgbEntries : PaletteRGBEntries(pal);
}

uint16_t GetNearestPalIndexCached(RPALLOOKUP* lookup, uint8_t red, uint8_t green, uint8_t blue,
                                  const RGBDATA* entries) {
  WCriticalSectionGuard guard(PalLookupSection());
  if (!lookup || !entries || lookup->count < 1 || lookup->count > kMaxEntries) return 0;
  const uint8_t* list = CellCandidates(lookup, red, green, blue, entries);
  if (!list) return 0;
  const int count = list[0] + 1;
  if (count == 1) return list[1];
  const uint32_t* square = lookup->square;
  uint32_t best = kNoBound;
  uint16_t bestIndex = 0;
  for (int i = 1; i <= count; ++i) {
    const RGBDATA& e = entries[list[i]];
    uint32_t d = square[e.red - red];
    if (d >= best) continue;
    d += square[e.green - green];
    if (d >= best) continue;
    d += square[e.blue - blue];
    if (d < best) {
      best = d;
      bestIndex = list[i];
    }
  }
  return bestIndex;
}

int GetPalLookupCellCandidates(RPALLOOKUP* lookup, uint8_t red, uint8_t green, uint8_t blue,
                               const RGBDATA* entries, uint8_t* out, int capacity) {
  WCriticalSectionGuard guard(PalLookupSection());
  if (!lookup || !entries || lookup->count < 1 || lookup->count > kMaxEntries) return 0;
  const uint8_t* list = CellCandidates(lookup, red, green, blue, entries);
  if (!list) return 0;
  const int count = list[0] + 1;
  std::memcpy(out, list + 1, static_cast<size_t>(std::min(count, std::max(capacity, 0))));
  return count;
}

int GetPalLookupErrorBound(RPALLOOKUP* lookup, const RGBDATA* entries) {
  WCriticalSectionGuard guard(PalLookupSection());
  if (!lookup || !entries || !EnsureRoot(lookup)) return kNoBound;
  if (!lookup->root->boundComputed && !BoundSubtree(lookup, lookup->root, entries)) return kNoBound;
  return lookup->root->bound;
}

uint16_t RIPGetNearestPalIndex(__RPALETTE* pal, uint8_t red, uint8_t green, uint8_t blue) {
  RPALLOOKUP* lookup = GetPalLookup(pal);
  return GetNearestPalIndexCached(lookup, red, green, blue, GetPalLookupEntries(pal, lookup));
}

void RIPGetNearestPalColor(__RPALETTE* pal, const RGBDATA* in, RGBDATA* out) {
  if (!in || !out) return;
  RPALLOOKUP* lookup = GetPalLookup(pal);
  const RGBDATA* entries = GetPalLookupEntries(pal, lookup);
  if (!entries) return;
  const uint16_t index = GetNearestPalIndexCached(lookup, in->red, in->green, in->blue, entries);
  if (index < pal->count) *out = entries[index];
}
