// Curve-library types of the geometry layer: the one-byte node type of a
// node-typed path (an array of points with one node type per point).
#pragma once

#include <cstdint>

// Bits 6 and 7 give the kind of the node, bit 3 marks a node of a closed
// sub-path; the other bits are not read.
using NODETYPE = uint8_t;

namespace QmkCrv {

enum NodeKind : uint8_t {
  kNodeMoveTo = 0,   // starts a sub-path
  kNodeLineTo = 1,   // a line from the previous point
  kNodeNoDraw = 2,   // no drawing kind; each reader says how it treats it
  kNodeCurveTo = 3,  // first point of a cubic Bezier; the next two complete it
};

inline constexpr NODETYPE kNodeKindMask = 0xC0;
inline constexpr NODETYPE kNodeClosed = 0x08;

constexpr NodeKind GetNodeKind(NODETYPE type) { return static_cast<NodeKind>(type >> 6); }
constexpr bool IsNodeClosed(NODETYPE type) { return (type & kNodeClosed) != 0; }
constexpr NODETYPE MakeNodeType(NodeKind kind, bool closed) {
  return static_cast<NODETYPE>((kind << 6) | (closed ? kNodeClosed : 0));
}

}  // namespace QmkCrv
