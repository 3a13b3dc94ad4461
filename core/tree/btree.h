// WBTreeNA: an intrusive height-balanced (AVL) binary search tree.
//
// The nodes live inside the caller's records; the tree allocates nothing and
// never frees a node. A subclass gives the order through Compare. Equal keys
// are allowed: a tie goes to the lower subtree, and between subtrees of equal
// height to alternating sides, so runs of equal keys stay balanced.
//
// Every operation works on a link (the root or a child field of a node), so
// the root of the subtree it works on can change.
#pragma once

#include <cstdint>

struct WBTreeNode {
  uint32_t height = 0;  // a leaf is 1; an absent child counts 0
  WBTreeNode* left = nullptr;
  WBTreeNode* right = nullptr;
};

// Called for each node of a walk, in order; returns nonzero to go on.
class WBTreeVisitor {
 public:
  virtual int Visit(WBTreeNode* node) = 0;

 protected:
  ~WBTreeVisitor() = default;
};

class WBTreeNA {
 public:
  using Node = WBTreeNode;

  WBTreeNA() = default;
  // Forgets the nodes; it does not touch them.
  virtual ~WBTreeNA() { root_ = nullptr; }

  WBTreeNA(const WBTreeNA&) = delete;
  WBTreeNA& operator=(const WBTreeNA&) = delete;

  // Below 0 when a orders before b, above 0 when after, 0 when equal.
  virtual int Compare(const Node* a, const Node* b) const = 0;

  // Enters node below link; nothing happens when link already holds it.
  void Insert(Node** link, Node* node);
  // Takes out the node that compares equal to node; null when there is none.
  Node* Remove(Node** link, Node* node);
  // Take out the lowest or highest node; null for an empty subtree.
  Node* RemoveMin(Node** link);
  Node* RemoveMax(Node** link);
  // Visits the subtree in order: 1 when every node was visited, 0 when the
  // visitor stopped the walk.
  static int Walk(Node* node, WBTreeVisitor& visitor);

  // The same operations on the whole tree.
  void Insert(Node* node) { Insert(&root_, node); }
  Node* Remove(Node* node) { return Remove(&root_, node); }
  Node* RemoveMin() { return RemoveMin(&root_); }
  Node* RemoveMax() { return RemoveMax(&root_); }
  int Walk(WBTreeVisitor& visitor) const { return Walk(root_, visitor); }

  Node* Root() const noexcept { return root_; }
  Node** RootLink() noexcept { return &root_; }

 private:
  // Flips the tie toggle; true when it is now nonzero.
  bool FlipToggle() noexcept { return (toggle_ ^= 1u) != 0; }

  Node* root_ = nullptr;
  uint32_t toggle_ = 0;
};
