// Sub-paths of a node-typed path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/qmkcrv/qmkcrv.h"

namespace QmkCrv {

// One sub-path inside a node-typed path: its first point and node type
// (pointers into the caller's arrays) and its number of points.
template <class P>
struct ConstDrawCurveT {
  const P* points = nullptr;
  const NODETYPE* types = nullptr;
  int32_t count = 0;
};

// Splits the path into sub-paths, each starting at a move-to node (the first
// node starts one whatever its kind) and running to the node before the next
// move-to. `maxSubPaths` below 0 means no limit. False for null arrays or a
// count below 1, or when the vector cannot grow (out then holds what was
// found so far).
template <class P>
bool GetSubPaths(const P* points, const NODETYPE* types, int64_t count,
                 std::vector<ConstDrawCurveT<P>>& out, int maxSubPaths) {
  out.clear();
  if (points == nullptr || types == nullptr || count < 1) return false;
  try {
    int64_t start = 0;
    for (int64_t i = 1; i <= count; ++i) {
      if (i == count || GetNodeKind(types[i]) == kNodeMoveTo) {
        if (maxSubPaths >= 0 && static_cast<int64_t>(out.size()) >= maxSubPaths) return true;
        out.push_back({points + start, types + start, static_cast<int32_t>(i - start)});
        start = i;
      }
    }
  } catch (...) { return false; }
  return true;
}

}  // namespace QmkCrv

namespace QmkCrv {

// The same walk without a vector: calls fn(first point index, point count)
// for every sub-path in order.
template <class Fn>
void ForEachSubPath(const NODETYPE* types, int64_t count, Fn&& fn) {
  if (count < 1) return;
  int64_t start = 0;
  for (int64_t i = 1; i <= count; ++i) {
    if (i == count || (types != nullptr && GetNodeKind(types[i]) == kNodeMoveTo)) {
      fn(start, i - start);
      start = i;
    }
  }
}

}  // namespace QmkCrv
