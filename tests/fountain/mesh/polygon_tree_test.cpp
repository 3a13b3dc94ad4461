// Ordering, culling and the integer triangle fills of mesh batches.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "common/tiled_fixture.h"
#include "core/alloc/alloc.h"
#include "qmkrip/image.h"
#include "tests/fountain/mesh/mesh_test_util.h"

namespace {

using mesh_test::Recorder;
using mesh_test::V;
using qmkrip_test::TiledImagePtr;

TEST(PolygonTree, OrderByRowThenPositionEqualKeysInInsertionOrder) {
  MeshRenderContext context;
  Recorder rec;
  ResetPolygonTree(context, RECT{0, 100, 100, 0}, &rec);
  // Tags in c0; keys (row, position) per vertex.
  const struct {
    double row, pos;
    int tag;
  } order[] = {{0.5, 0.1, 1}, {0.2, 0.9, 2}, {0.5, 0.1, 3}, {0.2, 0.3, 4},
               {0.5, 0.1, 5}, {0.9, 0.0, 6}, {0.5, 0.0, 7}};
  for (const auto& o : order) {
    const MeshVertex v = V(10, 10, o.tag, 0, 0, 0, o.pos, o.row);
    ASSERT_TRUE(InsertTriangle(context, v, v, v));
  }
  FillPolygonTree(context, true);
  std::vector<int> tags;
  for (const auto& t : rec.triangles) tags.push_back(t.v[0].c[0]);
  EXPECT_EQ(tags, (std::vector<int>{4, 2, 7, 1, 3, 5, 6}));
  EXPECT_EQ(context.tree.Root(), nullptr);
  // Compare is never 0, even for a node against an equal one.
  PolygonNode a, b;
  EXPECT_NE(context.tree.Compare(&a, &b), 0);
  // A failed batch is emptied without painting.
  rec.triangles.clear();
  const MeshVertex v = V(10, 10);
  ASSERT_TRUE(InsertTriangle(context, v, v, v));
  FillPolygonTree(context, false);
  EXPECT_TRUE(rec.triangles.empty());
  EXPECT_TRUE(context.lost);
}

TEST(PolygonTree, NodeBlocksAreReusedAndAllocationFailureReported) {
  MeshRenderContext context;
  Recorder rec;
  for (int batch = 0; batch < 3; ++batch) {
    ResetPolygonTree(context, RECT{0, 100, 100, 0}, &rec);
    for (int i = 0; i < 3100; ++i) {
      const MeshVertex v = V(5, 5, 0, 0, 0, 0, i * 1e-4, 0);
      ASSERT_TRUE(InsertTriangle(context, v, v, v));
    }
    FillPolygonTree(context, true);
  }
  EXPECT_EQ(context.tree.blockCount, 3);
  EXPECT_EQ(rec.triangles.size(), 9300u);
  FreePolygonNodeBlocks(context.tree);
  ResetPolygonTree(context, RECT{0, 100, 100, 0}, &rec);
  FailAllocations(1);
  const MeshVertex v = V(5, 5);
  EXPECT_FALSE(InsertTriangle(context, v, v, v));
  FailAllocations(0);
  // Culled triangles need no node.
  FailAllocations(1);
  EXPECT_TRUE(InsertTriangle(context, V(200, 5), V(201, 5), V(200, 6)));
  FailAllocations(0);
}

TEST(PolygonTree, Culling) {
  const RECT clip{10, 50, 40, 20};
  struct Case {
    MeshVertex a, b, c;
    bool meets;
  };
  const Case cases[] = {
      {V(15, 25), V(100, 100), V(100, 0), true},  // a vertex inside
      {V(0, 0), V(100, 0), V(50, 100), true},     // covers the clip
      // Box only touching the clip's last column, no vertex inside.
      {V(40, 60), V(60, 10), V(70, 60), false},
      {V(39, 60), V(60, 10), V(70, 60), true},
      {V(0, 0), V(5, 0), V(0, 5), false},  // beside
  };
  for (const Case& k : cases) {
    EXPECT_EQ(TriangleMeetsClip(k.a, k.b, k.c, clip), k.meets) << k.a.x << "," << k.a.y;
  }
  // Rows between top and bottom in either order count for the vertices.
  EXPECT_TRUE(TriangleMeetsClip(V(15, 25), V(15, 25), V(15, 25), RECT{10, 20, 40, 50}));
}

TEST(PolygonTree, DdaReachesItsEnd) {
  const int table[][3] = {{0, 5, 3}, {10, 0, 4}, {7, 7, 1}, {0, 255, 20}, {255, 0, 7}, {3, 4, 9}};
  for (const auto& t : table) {
    MeshDda d;
    d.Setup(t[0], t[1], t[2]);
    int64_t previous = t[0];
    for (int i = 0; i < t[2]; ++i) {
      d.Step();
      EXPECT_TRUE(t[1] >= t[0] ? d.value >= previous : d.value <= previous);
      previous = d.value;
    }
    EXPECT_EQ(d.value, t[1]) << t[0] << " " << t[1] << " " << t[2];
    // Skipping gives the same state as stepping.
    for (int k = 0; k <= t[2]; ++k) {
      MeshDda a, b;
      a.Setup(t[0], t[1], t[2]);
      b.Setup(t[0], t[1], t[2]);
      for (int i = 0; i < k; ++i) a.Step();
      b.Skip(k);
      EXPECT_EQ(a.value, b.value);
      EXPECT_EQ(a.e, b.e);
    }
  }
}

class TriangleFillTest : public qmkrip_test::TiledTest {
 protected:
  // Fills the triangles into a fresh image of `type` (zeros) and returns its
  // bytes.
  std::vector<uint8_t> Fill(uint32_t type, int w, int h,
                            const std::vector<std::vector<MeshVertex>>& tris) {
    TiledImagePtr image = NewImage(type, w, h);
    EXPECT_NE(image, nullptr);
    std::vector<uint8_t> zero(qmkrip_test::ReadImagePixels(image.get()).size(), 0);
    EXPECT_TRUE(qmkrip_test::WriteImagePixels(image.get(), zero));
    PolygonEnumerator* e = CreatePolygonEnumerator(image.get());
    EXPECT_NE(e, nullptr);
    MeshRenderContext context;
    ResetPolygonTree(context, RECT{0, h - 1, w - 1, 0}, e);
    for (const auto& t : tris) EXPECT_TRUE(InsertTriangle(context, t[0], t[1], t[2]));
    FillPolygonTree(context, true);
    EXPECT_FALSE(context.lost);
    delete e;
    return qmkrip_test::ReadImagePixels(image.get());
  }
  static int Gray(const std::vector<uint8_t>& px, int w, int x, int y) {
    return px[size_t(y) * w + x];
  }
};

TEST_P(TriangleFillTest, FlatTrianglesSpansAndOrderOfRows) {
  const int w = 16, h = 12;
  // A flat triangle paints only its top vertex, the one with the smallest x.
  auto px = Fill(R_IMG_GRAY8, w, h, {{V(9, 4, 90), V(3, 4, 30), V(6, 4, 60)}});
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) EXPECT_EQ(Gray(px, w, x, y), x == 3 && y == 4 ? 30 : 0);
  }
  // A span two columns apart: three pixels, the middle the truncated mean.
  px = Fill(R_IMG_GRAY8, w, h, {{V(2, 5, 10), V(4, 5, 21), V(2, 6, 10)}});
  EXPECT_EQ(Gray(px, w, 2, 5), 10);
  EXPECT_EQ(Gray(px, w, 3, 5), 15);
  EXPECT_EQ(Gray(px, w, 4, 5), 21);
  // A flat top: row 2 from A to C is painted before the rows below it, and
  // the triangle covers exactly its rows between the edges.
  px = Fill(R_IMG_GRAY8, w, h, {{V(1, 2, 200), V(7, 8, 100), V(13, 2, 50)}});
  for (int x = 1; x <= 13; ++x) EXPECT_GT(Gray(px, w, x, 2), 0) << x;
  EXPECT_EQ(Gray(px, w, 1, 2), 200);
  EXPECT_EQ(Gray(px, w, 13, 2), 50);
  EXPECT_EQ(Gray(px, w, 7, 8), 100);
  for (int y = 3; y <= 8; ++y) {
    const int half = 8 - y;  // the edges close in by one column a row
    for (int x = 0; x < w; ++x) {
      const bool in = x >= 7 - half && x <= 7 + half;
      EXPECT_EQ(Gray(px, w, x, y) > 0, in) << x << "," << y;
    }
  }
  for (int x = 0; x < w; ++x) EXPECT_EQ(Gray(px, w, x, 9), 0);
  // Edges jumping columns fill the half of the jump next to their previous
  // column on the row before: 0 to 6 gives columns 0..2 on row 0, 6 to 12
  // and 0 to 12 give 6..8 and 0..5 on row 1.
  px = Fill(R_IMG_GRAY8, w, h, {{V(0, 0, 80), V(12, 2, 80), V(0, 1, 80)}});
  for (int x = 0; x < w; ++x) {
    EXPECT_EQ(Gray(px, w, x, 0) != 0, x <= 2) << x;
    EXPECT_EQ(Gray(px, w, x, 1) != 0, x <= 8) << x;
    EXPECT_EQ(Gray(px, w, x, 2) != 0, x == 12) << x;
  }
}

TEST_P(TriangleFillTest, BytesPerImageTypeWhateverTheColourKind) {
  const std::vector<std::vector<MeshVertex>> tri = {
      {V(1, 1, 10, 20, 30, 40), V(3, 1, 10, 20, 30, 40), V(1, 3, 10, 20, 30, 40)}};
  struct Case {
    uint32_t type;
    int bytes;
    std::vector<uint8_t> want;
  };
  const Case cases[] = {
      {R_IMG_RGB24, 3, {30, 20, 10}},
      {R_IMG_RGBA32, 4, {10, 20, 30, 255}},
      {R_IMG_BGRA32, 4, {30, 20, 10, 255}},
      {R_IMG_CMYK32, 4, {10, 20, 30, 40}},
      {R_IMG_GRAY8, 1, {10}},
      {R_IMG_SPOT8, 1, {10}},
      {R_IMG_SOFTMASK, 1, {10}},
  };
  for (const Case& k : cases) {
    const auto px = Fill(k.type, 6, 6, tri);
    const size_t at = (size_t(1) * 6 + 1) * k.bytes;
    EXPECT_EQ(std::vector<uint8_t>(px.begin() + at, px.begin() + at + k.bytes), k.want) << k.type;
    // Outside the triangle nothing.
    const size_t out = (size_t(5) * 6 + 5) * k.bytes;
    for (int b = 0; b < k.bytes; ++b) EXPECT_EQ(px[out + b], 0);
  }
  EXPECT_EQ(CreatePolygonEnumerator(nullptr), nullptr);
  TiledImagePtr other(RIPCreateImageEx2(R_IMG_CMYK64, 4, 4, 3780, 3780, 2, nullptr, nullptr));
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(CreatePolygonEnumerator(other.get()), nullptr);
}

TEST_P(TriangleFillTest, HugeTrianglesStayCheap) {
  // Vertices a billion pixels away: only the clip's pixels cost anything.
  const int w = 20, h = 20;
  const int far = 1 << 30;
  const auto px = Fill(R_IMG_GRAY8, w, h, {{V(-far, -far, 50), V(far, -far, 50), V(0, far, 50)}});
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) EXPECT_EQ(Gray(px, w, x, y), 50) << x << "," << y;
  }
}

QMKRIP_INSTANTIATE_TILED_SHARED(TriangleFillTest);

}  // namespace
