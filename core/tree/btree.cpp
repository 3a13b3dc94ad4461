/*
 * Keeps a height-balanced search tree through pointers to the field that holds each subtree, so a
 * rotation or removal can replace the top node in place. Insert and the removals recurse down,
 * make their change, and rebalance the links they came through on the way back up. Stored heights
 * drive this, so children must be right before their parent is handled.
 */
#include "core/tree/btree.h"

namespace {

using Node = WBTreeNode;

int Height(const Node* node) { return node == nullptr ? 0 : static_cast<int>(node->height); }

void UpdateHeight(Node* node) {
  const int hl = Height(node->left);
  const int hr = Height(node->right);
  node->height = static_cast<uint32_t>((hl > hr ? hl : hr) + 1);
}

// The right child moves up into the link; the node takes its inner subtree.
void RotateLeft(Node** link) {
  Node* node = *link;
  Node* child = node->right;
  node->right = child->left;
  child->left = node;
  *link = child;
  // The old top now hangs below child, so its height is settled first; child's height is computed
  // from it.
  UpdateHeight(node);
  UpdateHeight(child);
}

void RotateRight(Node** link) {
  Node* node = *link;
  Node* child = node->left;
  node->left = child->right;
  child->right = node;
  *link = child;
  UpdateHeight(node);
  UpdateHeight(child);
}

void Rebalance(Node** link) {
  Node* node = *link;
  const int hl = Height(node->left);
  const int hr = Height(node->right);
  if (hr - hl > 1) {
    // A right child that leans inward is turned outward first: with left 1, inner 2 and outer 1, a
    // single rotation would only move the excess to the other side.
    if (Height(node->right->left) > Height(node->right->right)) RotateRight(&node->right);
    RotateLeft(link);
  } else if (hl - hr > 1) {
    if (Height(node->left->right) > Height(node->left->left)) RotateLeft(&node->left);
    RotateRight(link);
  } else {
    node->height = static_cast<uint32_t>((hl > hr ? hl : hr) + 1);
  }
}

}  // namespace

void WBTreeNA::Insert(Node** link, Node* node) {
  Node* here = *link;
  if (here == node) return;
  if (here == nullptr) {
    node->height = 1;
    node->left = nullptr;
    node->right = nullptr;
    *link = node;
    return;
  }
  const int c = Compare(here, node);
  bool goRight;
  if (c != 0) {
    goRight = c < 0;
  } else {
    const int hl = Height(here->left);
    const int hr = Height(here->right);
    goRight = hl != hr ? hl > hr : FlipToggle();
  }
  Insert(goRight ? &here->right : &here->left, node);
  Rebalance(link);
}

WBTreeNA::Node* WBTreeNA::Remove(Node** link, Node* node) {
  Node* here = *link;
  if (here == nullptr) return nullptr;
  if (here != node) {
    const int c = Compare(here, node);
    // A tie with another record takes out that record, so the returned pointer can differ from
    // node.
    if (c != 0) {
      Node* removed = Remove(c > 0 ? &here->left : &here->right, node);
      if (removed != nullptr) Rebalance(link);
      return removed;
    }
  }
  // Take out the node in the link.
  if (here->left == nullptr) {
    *link = here->right;
  } else if (here->right == nullptr) {
    *link = here->left;
  } else {
    const int hl = Height(here->left);
    const int hr = Height(here->right);
    const bool takePredecessor = hl != hr ? hl > hr : FlipToggle();
    // Done before here's children are copied, since this call can change the top of that side.
    Node* replacement = takePredecessor ? RemoveMax(&here->left) : RemoveMin(&here->right);
    replacement->left = here->left;
    replacement->right = here->right;
    replacement->height = here->height;
    *link = replacement;
    // The replacement came from a side at least as high as the other, so this only recomputes the
    // height.
    Rebalance(link);
  }
  return here;
}

WBTreeNA::Node* WBTreeNA::RemoveMin(Node** link) {
  Node* here = *link;
  if (here == nullptr) return nullptr;
  if (here->left == nullptr) {
    *link = here->right;
    return here;
  }
  Node* lowest = RemoveMin(&here->left);
  Rebalance(link);
  return lowest;
}

WBTreeNA::Node* WBTreeNA::RemoveMax(Node** link) {
  Node* here = *link;
  if (here == nullptr) return nullptr;
  if (here->right == nullptr) {
    *link = here->left;
    return here;
  }
  Node* highest = RemoveMax(&here->right);
  Rebalance(link);
  return highest;
}

// Recursion goes down left children only; the loop follows the right ones. node->right is read
// after Visit, so a visitor must not free or relink the node.
int WBTreeNA::Walk(Node* node, WBTreeVisitor& visitor) {
  for (; node != nullptr; node = node->right) {
    if (Walk(node->left, visitor) == 0) return 0;
    if (visitor.Visit(node) == 0) return 0;
  }
  return 1;
}
