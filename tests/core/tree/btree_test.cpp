/*
 * Exercises a height-balanced binary tree whose links live inside the caller's own items. Items
 * sit in vectors or on the stack, KeyTree orders them by key, and the tree only links them, so
 * they must stay at the same address while they are in it. A walk with Collector yields the keys
 * in order, and CheckSubtree recomputes heights, balance and order from the links. Small trees pin
 * down exact shapes and tie-breaking, and a long random run is compared with a std::multiset.
 */
#include "core/tree/btree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <random>
#include <set>
#include <vector>

namespace {

struct Item {
  WBTreeNode node;  // first, so a node pointer is the item's
  int key = 0;
};

// The cast adds no offset, so it holds only as long as node stays the first member of Item.
Item* ItemOf(WBTreeNode* node) { return reinterpret_cast<Item*>(node); }

class KeyTree final : public WBTreeNA {
 public:
  // Comparing instead of subtracting avoids overflow for keys far apart. Equal keys give 0, which
  // Remove takes as a match and Insert settles by its own tie rule.
  int Compare(const Node* a, const Node* b) const override {
    const int ka = reinterpret_cast<const Item*>(a)->key;
    const int kb = reinterpret_cast<const Item*>(b)->key;
    return ka < kb ? -1 : (ka > kb ? 1 : 0);
  }
};

// Checks heights, balance and order; returns the subtree height.
int CheckSubtree(const WBTreeNA& tree, WBTreeNode* node, size_t* count) {
  // An empty subtree has height 0, which makes a leaf's height 1.
  if (node == nullptr) return 0;
  ++*count;
  const int hl = CheckSubtree(tree, node->left, count);
  const int hr = CheckSubtree(tree, node->right, count);
  EXPECT_LE(std::abs(hl - hr), 1);
  EXPECT_EQ(static_cast<int>(node->height), std::max(hl, hr) + 1);
  // Equal keys are allowed on both sides, since insertion can place them on either. Only direct
  // children are compared here; the order of the whole tree is checked through InOrder.
  if (node->left != nullptr) { EXPECT_LE(tree.Compare(node->left, node), 0); }
  if (node->right != nullptr) { EXPECT_GE(tree.Compare(node->right, node), 0); }
  return std::max(hl, hr) + 1;
}

// Gathers keys in visiting order and ends the walk by returning 0 once stopAt keys are held. The
// size is at least 1 when it is compared, so the default of 0 never matches and the walk runs to
// its end.
class Collector final : public WBTreeVisitor {
 public:
  explicit Collector(size_t stopAt = 0) : stopAt_(stopAt) {}
  int Visit(WBTreeNode* node) override {
    keys.push_back(ItemOf(node)->key);
    return keys.size() == stopAt_ ? 0 : 1;
  }
  std::vector<int> keys;

 private:
  size_t stopAt_;
};

std::vector<int> InOrder(const WBTreeNA& tree) {
  Collector all;
  EXPECT_EQ(tree.Walk(all), 1);
  return all.keys;
}

// Gives item i the key i + 1, so items[5] holds key 6.
std::vector<Item> MakeItems(int n) {
  std::vector<Item> items(n);
  for (int i = 0; i < n; ++i) items[i].key = i + 1;
  return items;
}

// Without rebalancing, ascending keys would form a chain of height 7. Rotations on the way leave a
// full tree of height 3 with the middle key 4 at the root.
TEST(WBTreeNA, AscendingInsertsStayBalanced) {
  std::vector<Item> items = MakeItems(7);
  KeyTree tree;
  for (Item& item : items) tree.Insert(&item.node);
  ASSERT_NE(tree.Root(), nullptr);
  EXPECT_EQ(tree.Root()->height, 3u);
  EXPECT_EQ(ItemOf(tree.Root())->key, 4);
  EXPECT_EQ(InOrder(tree), (std::vector<int>{1, 2, 3, 4, 5, 6, 7}));

  // Entering the root again changes nothing.
  tree.Insert(tree.Root());
  EXPECT_EQ(ItemOf(tree.Root())->key, 4);
  EXPECT_EQ(InOrder(tree).size(), 7u);
}

TEST(WBTreeNA, EqualKeysAlternateSidesThroughTheToggle) {
  Item root, a, b;
  root.key = a.key = b.key = 5;
  KeyTree tree;
  tree.Insert(&root.node);
  tree.Insert(&a.node);  // children of equal height: toggle 0 -> 1, right
  EXPECT_EQ(root.node.right, &a.node);
  // The key equals the root's, but a is the rightmost node and so counts as the maximum. Taking it
  // out makes the sides equal again for the next insert.
  EXPECT_EQ(tree.RemoveMax(), &a.node);
  tree.Insert(&b.node);  // toggle 1 -> 0, left
  EXPECT_EQ(root.node.left, &b.node);
  tree.Insert(&a.node);  // the right side is lower: right, no toggle
  EXPECT_EQ(root.node.right, &a.node);
  size_t count = 0;
  CheckSubtree(tree, tree.Root(), &count);
  EXPECT_EQ(count, 3u);
}

TEST(WBTreeNA, RemovingABalancedInnerNodeAlternatesPredecessorAndSuccessor) {
  std::vector<Item> items = MakeItems(3);
  KeyTree tree;
  for (Item& item : items) tree.Insert(&item.node);
  ASSERT_EQ(ItemOf(tree.Root())->key, 2);

  EXPECT_EQ(tree.Remove(&items[1].node), &items[1].node);
  EXPECT_EQ(ItemOf(tree.Root())->key, 1);  // predecessor took its place
  // Key 2 goes in below 3 on the right of root 1, and rebalancing lifts it back to the root. That
  // restores the balanced shape needed for the second removal.
  tree.Insert(&items[1].node);
  ASSERT_EQ(ItemOf(tree.Root())->key, 2);

  EXPECT_EQ(tree.Remove(&items[1].node), &items[1].node);
  EXPECT_EQ(ItemOf(tree.Root())->key, 3);  // successor this time
  EXPECT_EQ(InOrder(tree), (std::vector<int>{1, 3}));
}

TEST(WBTreeNA, RemoveFindsTheNodeByItsKey) {
  std::vector<Item> items = MakeItems(7);
  KeyTree tree;
  for (Item& item : items) tree.Insert(&item.node);
  Item probe;
  probe.key = 6;
  // The probe was never inserted; it only lends its key, and the node returned is the stored one.
  EXPECT_EQ(tree.Remove(&probe.node), &items[5].node);
  probe.key = 42;
  EXPECT_EQ(tree.Remove(&probe.node), nullptr);
  EXPECT_EQ(InOrder(tree), (std::vector<int>{1, 2, 3, 4, 5, 7}));
}

TEST(WBTreeNA, WalkStopsWhenTheVisitorSaysSo) {
  std::vector<Item> items = MakeItems(7);
  KeyTree tree;
  for (Item& item : items) tree.Insert(&item.node);
  Collector firstThree(3);
  EXPECT_EQ(tree.Walk(firstThree), 0);
  EXPECT_EQ(firstThree.keys, (std::vector<int>{1, 2, 3}));
  KeyTree empty;
  Collector none;
  // Walking an empty tree counts as complete, so 1 is returned without a visit.
  EXPECT_EQ(empty.Walk(none), 1);
  EXPECT_TRUE(none.keys.empty());
}

TEST(WBTreeNA, EmptyTreeGivesNothing) {
  KeyTree tree;
  Item probe;
  EXPECT_EQ(tree.RemoveMin(), nullptr);
  EXPECT_EQ(tree.RemoveMax(), nullptr);
  EXPECT_EQ(tree.Remove(&probe.node), nullptr);
  EXPECT_EQ(tree.Root(), nullptr);
}

TEST(WBTreeNA, RandomOperationsMatchAMultiset) {
  // The fixed seed makes each run repeat the same operations.
  std::mt19937 random(0x5eed);
  constexpr int kItems = 3000;
  std::vector<Item> items(kItems);
  std::vector<bool> inTree(kItems, false);
  std::multiset<int> reference;
  KeyTree tree;
  for (int round = 0; round < 20000; ++round) {
    const int i = static_cast<int>(random() % kItems);
    Item& item = items[i];
    const unsigned action = random() % 8;
    if (!inTree[i]) {
      // The key changes only while the item is outside the tree; changing it inside would break
      // the order the tree relies on.
      item.key = static_cast<int>(random() % 500);  // many equal keys
      tree.Insert(&item.node);
      reference.insert(item.key);
      inTree[i] = true;
    } else if (action == 0 || action == 1) {
      // Item i is known to be in the tree here, so the tree is not empty and a node must come
      // back. With action 1 it is the highest one.
      WBTreeNode* lowest = action == 0 ? tree.RemoveMin() : tree.RemoveMax();
      ASSERT_NE(lowest, nullptr);
      const int expected = action == 0 ? *reference.begin() : *reference.rbegin();
      EXPECT_EQ(ItemOf(lowest)->key, expected);
      reference.erase(action == 0 ? reference.begin() : std::prev(reference.end()));
      // The node taken out need not be item i, so its index is worked out from its address in the
      // vector.
      inTree[static_cast<size_t>(ItemOf(lowest) - items.data())] = false;
    } else {
      // Removes a node of equal key, possibly another one.
      WBTreeNode* removed = tree.Remove(&item.node);
      ASSERT_NE(removed, nullptr);
      EXPECT_EQ(ItemOf(removed)->key, item.key);
      // Erasing through an iterator drops one copy; erasing by key would drop every equal one and
      // upset the count.
      reference.erase(reference.find(item.key));
      inTree[static_cast<size_t>(ItemOf(removed) - items.data())] = false;
    }
    if (round % 1000 == 0) {
      size_t count = 0;
      CheckSubtree(tree, tree.Root(), &count);
      ASSERT_EQ(count, reference.size());
    }
  }
  EXPECT_EQ(InOrder(tree), std::vector<int>(reference.begin(), reference.end()));
  // Emptying the tree from the low end must give the same sorted sequence, which also tests
  // removal down to the last node.
  std::vector<int> drained;
  while (WBTreeNode* node = tree.RemoveMin()) drained.push_back(ItemOf(node)->key);
  EXPECT_EQ(drained, std::vector<int>(reference.begin(), reference.end()));
}

}  // namespace
