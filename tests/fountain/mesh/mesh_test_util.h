// Helpers of the mesh tests: vertices, a recording enumerator and meshes of
// straight-sided patches.
#pragma once

#include <vector>

#include "fountain/mesh/coons_patch.h"
#include "fountain/mesh/polygon_tree.h"
#include "qmkrip/mesh.h"

namespace mesh_test {

inline MeshVertex V(int x, int y, int c0 = 0, int c1 = 0, int c2 = 0, int c3 = 0, double pos = 0,
                    double row = 0) {
  MeshVertex v;
  v.x = x;
  v.y = y;
  v.position = pos;
  v.rowParameter = row;
  v.c[0] = uint8_t(c0), v.c[1] = uint8_t(c1), v.c[2] = uint8_t(c2), v.c[3] = uint8_t(c3);
  return v;
}

// Keeps every triangle it is given, in order.
class Recorder final : public PolygonEnumerator {
 public:
  int Enumerate(PolygonNode* node) override {
    triangles.push_back({node->v[0], node->v[1], node->v[2]});
    return 1;
  }
  struct Triangle {
    MeshVertex v[3];
  };
  std::vector<Triangle> triangles;
};

// The twelve control points of a patch with straight sides between the
// corners bottom-left (x0, y0) and top-right (x1, y1), in P0..P11 order.
inline std::vector<POINT> SquarePatch(int x0, int y0, int x1, int y1) {
  const auto at = [](int a, int b, int i) { return a + (b - a) * i / 3; };
  std::vector<POINT> p;
  for (int i = 0; i < 3; ++i) p.push_back({x0, at(y0, y1, i)});  // left, upward
  for (int i = 0; i < 3; ++i) p.push_back({at(x0, x1, i), y1});  // top, rightward
  for (int i = 0; i < 3; ++i) p.push_back({x1, at(y1, y0, i)});  // right, downward
  for (int i = 0; i < 3; ++i) p.push_back({at(x1, x0, i), y0});  // bottom, leftward
  return p;
}

}  // namespace mesh_test
