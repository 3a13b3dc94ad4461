// The octree palette: runs of equal pixels go into an eight-level colour
// tree, optionally weighted by their Lab distance from a weight colour; the
// tree stays below 65536 nodes by collapsing its deepest level, is pruned
// to count + 16 colour nodes by a rising key threshold, and the colours left
// are merged pairwise by least cost down to count. Weights, keys and sums
// are 64-bit; keys saturate.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "convert/palette_optimize.h"
#include "core/alloc/alloc.h"
#include "platform/zndclr/zndclr.h"
#include "qmkrip/image.h"

// Reduces a stream of pixels to at most `count` colours. OctreePalette creates the tree with its
// root and key shifts, lets BuildPaletteOctree feed it runs through InsertRun, once per image for
// a chain, and then prunes, lists, merges and averages what is left. The tree is the shared state:
// its leaf list, node counts and depth have to agree after each insertion, collapse or pruning
// step. Nodes come from two pools owned by the tree, so they live exactly as long as it does.
struct RPALOCTNODE {
  // The slot in the parent's child array, needed to clear the right mask bit when the node is
  // merged away.
  uint8_t childIndex;
  uint8_t level;
  // Bit c is set while child c exists; a node with mask 0 acts as a leaf.
  uint8_t mask;
  // Weight shifted by level; pruning removes the nodes with small keys first.
  uint64_t key;
  uint64_t pixels;
  // Channel sums multiplied by weight, so that sum / pixels is the mean colour.
  uint64_t red, green, blue;
  RPALOCTNODE* parent;
  RPALOCTNODE* nextLeaf;  // also links free nodes of a pool
};

// Inner nodes carry the child array; leaves do not.
struct RPALOCTINNER : RPALOCTNODE {
  RPALOCTNODE* child[8];
};

namespace {

constexpr int kPoolBlock = 1024;
constexpr uint32_t kMaxNodes = 65535;

// A pool of nodes of one kind in blocks of 1024.
template <class Node>
struct NodePool {
  struct Block {
    Block* next;
    Node nodes[kPoolBlock];
  };
  // Free nodes of either kind are linked through the base type's nextLeaf.
  RPALOCTNODE* free = nullptr;
  Block* blocks = nullptr;

  // Frees whole blocks without visiting nodes, so every node pointer ends with the pool.
  ~NodePool() {
    while (blocks) {
      Block* next = blocks->next;
      std::free(blocks);
      blocks = next;
    }
  }

  Node* Take() {
    if (!free) {
      auto* block = static_cast<Block*>(RipMalloc(sizeof(Block)));
      if (!block) return nullptr;
      block->next = blocks;
      blocks = block;
      // Runs backwards so that the nodes are handed out in address order.
      for (int i = kPoolBlock - 1; i >= 0; --i) {
        block->nodes[i].nextLeaf = free;
        free = &block->nodes[i];
      }
    }
    Node* node = static_cast<Node*>(free);
    free = free->nextLeaf;
    // Has to come after the free link is read, since it clears that link as well; a fresh node has
    // an empty mask, zero sums and a zero key.
    std::memset(static_cast<void*>(node), 0, sizeof(Node));
    return node;
  }

  // The node must be of this pool's kind: Take casts it back, and a leaf has no room for the child
  // array.
  void Give(RPALOCTNODE* node) {
    node->nextLeaf = free;
    free = node;
  }
};

}  // namespace

struct RPALOCTREE {
  RPALOCTNODE* root = nullptr;
  RPALOCTNODE* leaves = nullptr;
  // The level at which leaves are made; it starts at 8 and drops by one with each collapse.
  uint32_t depth = 8;
  // Nodes that hold pixels, tracked during pruning.
  uint32_t colourNodes = 0;
  uint64_t previousThreshold = 0;
  uint64_t threshold = 0;
  // How many colour nodes the current pass still has to remove.
  uint32_t excess = 0;
  uint32_t innerNodes = 0;
  uint32_t leafNodes = 0;
  uint32_t keyShift[9] = {};
  NodePool<RPALOCTINNER> innerPool;
  NodePool<RPALOCTNODE> leafPool;
};

// The level alone decides the kind: at the tree's depth it is a leaf and goes to the head of the
// leaf list, above that it is an inner node. The caller links the child into its parent, and null
// leaves the tree unchanged.
RPALOCTNODE* NewOctreeNode(RPALOCTREE* tree, int childIndex, int level, RPALOCTNODE* parent) {
  RPALOCTNODE* node;
  if (static_cast<uint32_t>(level) != tree->depth) {
    node = tree->innerPool.Take();
    if (!node) return nullptr;
    ++tree->innerNodes;
  } else {
    node = tree->leafPool.Take();
    if (!node) return nullptr;
    ++tree->leafNodes;
    node->nextLeaf = tree->leaves;
    tree->leaves = node;
  }
  node->childIndex = static_cast<uint8_t>(childIndex);
  node->level = static_cast<uint8_t>(level);
  node->parent = parent;
  return node;
}

// The weight factors of run colours, remembered per call.
struct WeightMemo {
  static constexpr uint32_t kSize = 4096;
  uint32_t keys[kSize];
  double factors[kSize];
  // All ones cannot equal a 24-bit colour, so a factor is never read before it is stored.
  WeightMemo() { std::memset(keys, 0xFF, sizeof(keys)); }
};

namespace {

inline RPALOCTINNER* Inner(RPALOCTNODE* node) { return static_cast<RPALOCTINNER*>(node); }

// Adds the weight shifted to a key, saturating.
inline void AddKey(uint64_t* key, uint64_t w, uint32_t shift) {
  // Shifting by 64 or more is undefined in C++, so it adds nothing. With shift 60 a weight of 16
  // exceeds 15 and saturates.
  const uint64_t add = shift >= 64 ? 0 : (w > (UINT64_MAX >> shift) ? UINT64_MAX : w << shift);
  *key = *key > UINT64_MAX - add ? UINT64_MAX : *key + add;
}

// One colour of the final list.
struct OctColour {
  uint64_t red, green, blue, pixels;
};

// Collapses the deepest level into its parents.
void CollapseDeepestLevel(RPALOCTREE* tree) {
  // The last leaf that stays in the list, whose link is patched when a later one is removed.
  RPALOCTNODE* prev = nullptr;
  for (RPALOCTNODE* leaf = tree->leaves; leaf;) {
    RPALOCTNODE* next = leaf->nextLeaf;
    RPALOCTNODE* parent = leaf->parent;
    // Siblings merge into the parent one by one; whichever leaf empties the mask is the last and
    // already finds their sums there.
    parent->mask = static_cast<uint8_t>(parent->mask & ~(1u << leaf->childIndex));
    if (parent->mask == 0) {
      // The last child takes its parent's place.
      leaf->pixels += parent->pixels;
      leaf->red += parent->red;
      leaf->green += parent->green;
      leaf->blue += parent->blue;
      leaf->childIndex = parent->childIndex;
      leaf->level = parent->level;
      leaf->parent = parent->parent;
      // It also takes the parent's key, as it now stands at the parent's level. Its own list link
      // is untouched, so the walk can go on.
      leaf->key = parent->key;
      Inner(leaf->parent)->child[leaf->childIndex] = leaf;
      tree->innerPool.Give(parent);
      --tree->innerNodes;
      prev = leaf;
    } else {
      parent->pixels += leaf->pixels;
      parent->red += leaf->red;
      parent->green += leaf->green;
      parent->blue += leaf->blue;
      (prev ? prev->nextLeaf : tree->leaves) = next;
      tree->leafPool.Give(leaf);
      --tree->leafNodes;
    }
    leaf = next;
  }
  // From now on new leaves are made one level higher, at the same level as the ones just moved up.
  --tree->depth;
}

struct BuildState {
  // 1 turns weighting off, 0 uses the distance alone.
  int weightMode;
  double l0, a0, b0;
  double scaleL, scaleA, scaleB;
  // The leaf of the previous run, from which the next search starts instead of from the root.
  RPALOCTNODE* current;
  uint8_t pr, pg, pb;
  WeightMemo* memo;
};

double WeightFactor(BuildState& s, uint8_t r, uint8_t g, uint8_t b) {
  const uint32_t key = uint32_t{r} << 16 | uint32_t{g} << 8 | b;
  WeightMemo* memo = s.memo;
  // The top 12 bits of the 32-bit product give a slot from 0 to 4095. A colliding colour simply
  // replaces the older one.
  const uint32_t slot = (key * 2654435761u) >> 20;
  if (memo && memo->keys[slot] == key) return memo->factors[slot];
  double L, A, B;
  RGBToLab(r, g, b, &L, &A, &B);
  const double d = (L - s.l0) * (L - s.l0) / s.scaleL + (A - s.a0) * (A - s.a0) / s.scaleA +
                   (B - s.b0) * (B - s.b0) / s.scaleB;
  // Mode 0 gives d and mode 1 gives 1. The result is held to 1..1000; a zero scale with no
  // difference is 0 / 0, and that NaN becomes 1000.
  double f = (1 - s.weightMode) * d + s.weightMode;
  if (std::isnan(f)) {
    f = 1000;
  } else if (f < 1) {
    f = 1;
  } else if (f > 1000) {
    f = 1000;
  }
  if (memo) {
    memo->keys[slot] = key;
    memo->factors[slot] = f;
  }
  return f;
}

// Inserts a run of m pixels of one colour; false when no node can be had.
bool InsertRun(RPALOCTREE* tree, BuildState& s, uint64_t m, uint8_t r, uint8_t g, uint8_t b) {
  // Checked before inserting, so one run may pass the limit by the few nodes on its path. Depth 2
  // is the floor.
  if (tree->innerNodes + tree->leafNodes > kMaxNodes && tree->depth > 2) {
    CollapseDeepestLevel(tree);
    // The collapse may have given the remembered leaf back to the pool, so the search restarts at
    // the root.
    s.current = tree->root;
  }
  uint64_t w = m;
  if (s.weightMode != 1) {
    // 10 pixels with factor 2.26 weigh 22.6, rounded to 23.
    w = static_cast<uint64_t>(static_cast<double>(m) * WeightFactor(s, r, g, b) + 0.5);
  }
  RPALOCTNODE* node = s.current;
  if (node != tree->root) {
    // Level L tests bit 8 - L, so the highest differing bit h shows how far up the two paths part.
    // From a leaf at level 8 with h = 3 the climb is 4 steps, to level 4, where bits 7 to 4 agree.
    const uint32_t diff = uint32_t(r ^ s.pr) | uint32_t(g ^ s.pg) | uint32_t(b ^ s.pb);
    int h = 0;
    for (int bit = 7; bit >= 1; --bit) {
      if (diff & (1u << bit)) {
        h = bit;
        break;
      }
    }
    int up = int{node->level} - 7 + h;
    // At least one step, even for an equal colour, so that the descent below runs and adds to the
    // leaf's key.
    if (up < 1) up = 1;
    while (up-- > 0 && node != tree->root) node = node->parent;
  }
  for (uint32_t level = node->level + 1u; level <= tree->depth; ++level) {
    const uint32_t bit = 1u << (8 - level);
    // Red gives 1, green 2 and blue 4. At level 1, red 0x80, green 0 and blue 0xFF go to child 5.
    const int c = ((r & bit) ? 1 : 0) | ((g & bit) ? 2 : 0) | ((b & bit) ? 4 : 0);
    RPALOCTINNER* inner = Inner(node);
    if (!(node->mask & (1u << c))) {
      RPALOCTNODE* child = NewOctreeNode(tree, c, static_cast<int>(level), node);
      if (!child) return false;
      // Set only after the child exists, so a failed allocation leaves no bit without a node.
      node->mask = static_cast<uint8_t>(node->mask | (1u << c));
      inner->child[c] = child;
    }
    node = inner->child[c];
    AddKey(&node->key, w, tree->keyShift[level]);
  }
  node->pixels += w;
  node->red += uint64_t{r} * w;
  node->green += uint64_t{g} * w;
  node->blue += uint64_t{b} * w;
  s.current = node;
  s.pr = r, s.pg = g, s.pb = b;
  return true;
}

void CollectOctreeColors(std::vector<OctColour>& list, RPALOCTNODE* node, uint32_t depth) {
  // Leaves never have a child bit set.
  for (int c = 0; c < 8; ++c) {
    if (node->mask & (1u << c)) CollectOctreeColors(list, Inner(node)->child[c], depth);
  }
  // Inner nodes count too when they have taken in merged children. Nodes without pixels are left
  // out, which keeps the later divisions from dividing by zero.
  if (node->pixels != 0) list.push_back({node->red, node->green, node->blue, node->pixels});
}

// Each round scans all pairs, so the time grows with the square of the list; pruning has to
// shorten it first.
void MergeOctreeColors(std::vector<OctColour>& list, int merges) {
  for (; merges > 0 && list.size() >= 2; --merges) {
    size_t bi = 0, bj = 1;
    double best = INFINITY;
    bool found = false;
    for (size_t i = 0; i < list.size(); ++i) {
      const double ni = static_cast<double>(list[i].pixels);
      for (size_t j = i + 1; j < list.size(); ++j) {
        const double nj = static_cast<double>(list[j].pixels);
        auto term = [&](uint64_t si, uint64_t sj) {
          // Together with the division below this is ni * nj * (difference of means) squared. Sums
          // 20 over 2 and 36 over 3 give (60 - 72)^2 / 6 = 24, the same as 2 * 3 * 2^2. Small or
          // close colours merge first.
          const double t = nj * static_cast<double>(si) - ni * static_cast<double>(sj);
          return t * t;
        };
        const double cost = (term(list[i].red, list[j].red) + term(list[i].green, list[j].green) +
                             term(list[i].blue, list[j].blue)) /
                            (ni * nj);
        if (!found || cost < best) {
          best = cost, bi = i, bj = j;
          found = true;
        }
      }
    }
    OctColour& a = list[bi];
    const OctColour& b = list[bj];
    a.red += b.red, a.green += b.green, a.blue += b.blue, a.pixels += b.pixels;
    // The last colour fills the gap. bi is below bj, so the merged colour itself is never the one
    // moved.
    if (bj != list.size() - 1) list[bj] = list.back();
    list.pop_back();
  }
}

}  // namespace

void XYZToLab(double X, double Y, double Z, double* L, double* a, double* b) {
  const double x = X / static_cast<double>(0.95f), y = Y, z = Z / static_cast<double>(1.0877f);
  // The two branches meet near 0.08, so there is no jump at the limit. The factor 1.16 is already
  // in here, which is why a and b use 431 and 172.4, about 500 / 1.16 and 200 / 1.16.
  auto f = [](double t) { return t <= 0.008856 ? t * 9.033 : std::pow(t, 0.333333) * 1.16 - 0.16; };
  *L = 100 * f(y);
  *a = 431 * (f(x) - f(y));
  *b = 172.4 * (f(y) - f(z));
}

void RGBToLab(uint8_t R, uint8_t G, uint8_t B, double* L, double* a, double* bb) {
  // The channels go into the matrix as plain fractions, with no gamma step.
  const double r = R / 255.0, g = G / 255.0, b = B / 255.0;
  const double X = 0.412453 * r + 0.35758 * g + 0.180423 * b;
  const double Y = 0.212671 * r + 0.71516 * g + 0.072169 * b;
  const double Z = 0.019334 * r + 0.119193 * g + 0.950227 * b;
  XYZToLab(X, Y, Z, L, a, bb);
}

// Adds one source to a tree that may already hold others. 0 means no usable weight colour, a
// failed begin or end, or no memory for a node; the tree may then be partly filled.
int BuildPaletteOctree(RPALOCTREE* tree, RIPOPTPALMETHOD* method, int weightMode,
                       const CLR_COLORSPEC* weightColour, int scaleL, int scaleA, int scaleB,
                       WeightMemo* memo) {
  // Needed even when weighting is off.
  if (!weightColour) return 0;
  CLR_COLORSPEC rgb = *weightColour;
  if (rgb.GetType() != CLR_COLORSPEC::kTypeRGB &&
      !WClrConvert::ConvertColorSpec(rgb, CLR_COLORSPEC::kTypeRGB, *weightColour,
                                     ColorSystem::ColorContext::GetActiveColorContext())) {
    return 0;
  }
  BuildState s{};
  s.weightMode = weightMode;
  RGBToLab(rgb.GetRed(), rgb.GetGreen(), rgb.GetBlue(), &s.l0, &s.a0, &s.b0);
  s.scaleL = scaleL, s.scaleA = scaleA, s.scaleB = scaleB;
  s.memo = memo;
  const int begun = method->begin(method, nullptr);
  if (!begun) {
    (void)method->end(method);
    return 0;
  }
  const ColorSystem::ColorContext* context = &ColorSystem::ColorContext::GetActiveColorContext();
  // The remembered leaf is not carried over from an earlier source.
  s.current = tree->root;
  bool ok = true;
  while (ok) {
    const unsigned char* block = method->next(method, context);
    if (!block) break;
    if (method->solid) {
      ok = InsertRun(tree, s, method->solidCount, static_cast<uint8_t>(method->red),
                     static_cast<uint8_t>(method->green), static_cast<uint8_t>(method->blue));
      continue;
    }
    for (int32_t y = 0; ok && y < method->rows; ++y) {
      const unsigned char* p = block + int64_t{y} * method->stride;
      const unsigned char* end = p + int64_t{method->width} * 3;
      while (p < end) {
        // Runs stop at the row's end. Five equal pixels put q 15 bytes on, so m = 5, and they cost
        // one insertion.
        const unsigned char* q = p + 3;
        while (q < end && q[0] == p[0] && q[1] == p[1] && q[2] == p[2]) q += 3;
        if (!InsertRun(tree, s, static_cast<uint64_t>((q - p) / 3), p[2], p[1], p[0])) {
          ok = false;
          break;
        }
        p = q;
      }
    }
  }
  // Reached after a failed insertion as well, so a source that began is always ended.
  const int ended = method->end(method);
  return ok && ended ? 1 : 0;
}

int OctreePalette(RIPOPTPALMETHOD* method, unsigned char* entries, int count, int weightMode,
                  const CLR_COLORSPEC* weightColour, int scaleL, int scaleA, int scaleB) {
  if (count < 1) return 0;
  std::unique_ptr<RPALOCTREE> tree(RipNew<RPALOCTREE>());
  if (!tree) return 0;
  tree->root = NewOctreeNode(tree.get(), 0, 0, nullptr);
  if (!tree->root) return 0;
  tree->root->parent = tree->root;
  // The highest key keeps the root above every threshold, so it is never merged into a parent.
  tree->root->key = UINT64_MAX;
  int bits = 0;
  for (uint32_t t = method->total; t; t >>= 1) ++bits;
  const int shift = 64 - bits;
  for (int level = 0; level <= 8; ++level) {
    // For a total of 1000, 10 bits long, shift is 54: level 1 shifts by 53 and level 8 by 46. The
    // same weight counts double one level higher, so deeper nodes tend to go first.
    tree->keyShift[level] = static_cast<uint32_t>(shift - level > 0 ? shift - level : 0);
  }
  std::unique_ptr<WeightMemo> memo;
  if (weightMode != 1) memo.reset(RipNew<WeightMemo>());
  if (weightMode != 1 && !memo) return 0;
  bool built = false;
  if (!method->chain) {
    if (!BuildPaletteOctree(tree.get(), method, weightMode, weightColour, scaleL, scaleA, scaleB,
                            memo.get())) {
      return 0;
    }
    built = true;
  } else {
    bool failed = false;
    (void)ForEachChainImage(method, [&](RIPOPTPALMETHOD* m) {
      if (!BuildPaletteOctree(tree.get(), m, weightMode, weightColour, scaleL, scaleA, scaleB,
                              memo.get())) {
        failed = true;
        return false;
      }
      built = true;
      return true;
    });
    if (failed) return 0;
  }
  if (!built) return 0;
  // Pruning to count + 16 colour nodes.
  RPALOCTREE& t = *tree;
  // 16 colours more than wanted are left for the pairwise merge, which chooses by colour and not
  // just by weight.
  const uint32_t target = static_cast<uint32_t>(count) + 16;
  t.threshold = 1;
  t.colourNodes = t.leafNodes;
  while (t.colourNodes > target) {
    t.excess = t.colourNodes - target;
    t.previousThreshold = t.threshold;
    // Starts just under the root's key and sinks to the smallest key that survives, which becomes
    // the next pass's limit.
    t.threshold = t.root->key - 1;
    RPALOCTNODE* kept = nullptr;
    bool merged = false;
    for (RPALOCTNODE* node = t.leaves; node;) {
      RPALOCTNODE* next = node->nextLeaf;
      if (node->key > t.previousThreshold) {
        if (node->key < t.threshold) t.threshold = node->key;
        kept = node;
        node = next;
        continue;
      }
      // The target was reached in the middle of a pass.
      if (t.excess == 0) break;
      merged = true;
      RPALOCTNODE* parent = node->parent;
      parent->mask = static_cast<uint8_t>(parent->mask & ~(1u << node->childIndex));
      // Only a parent that already has pixels makes the number of colours fall; otherwise it just
      // replaces its child as a colour.
      if (parent->pixels != 0) {
        --t.colourNodes;
        --t.excess;
      }
      parent->pixels += node->pixels;
      parent->red += node->red;
      parent->green += node->green;
      parent->blue += node->blue;
      // The node leaves the list; an emptied parent takes its place.
      (kept ? kept->nextLeaf : t.leaves) = next;
      if (parent->mask == 0) {
        parent->nextLeaf = next;
        (kept ? kept->nextLeaf : t.leaves) = parent;
        // Stepping past the parent keeps it from being merged again in this pass; its key still
        // counts towards the next threshold.
        kept = parent;
        if (parent->key < t.threshold) t.threshold = parent->key;
      }
      node = next;
    }
    // Keys that saturated at the root's cannot be pruned further.
    if (!merged && t.threshold <= t.previousThreshold) break;
  }
  std::vector<OctColour> list;
  try {
    list.reserve(t.colourNodes + 1);
    CollectOctreeColors(list, t.root, t.depth);
  } catch (const std::bad_alloc&) { return 0; }
  const int merges = static_cast<int>(list.size()) - count;
  MergeOctreeColors(list, merges > 0 ? merges : 0);
  const int n = static_cast<int>(list.size());
  for (int i = 0; i < n; ++i) {
    // Entries are written from the end of the list to its start.
    const OctColour& c = list[static_cast<size_t>(n - 1 - i)];
    // Rounded mean: a sum of 505 over 2 pixels gives 253.
    entries[3 * i] = static_cast<unsigned char>((c.blue + c.pixels / 2) / c.pixels);
    entries[3 * i + 1] = static_cast<unsigned char>((c.green + c.pixels / 2) / c.pixels);
    entries[3 * i + 2] = static_cast<unsigned char>((c.red + c.pixels / 2) / c.pixels);
  }
  return n;
}
