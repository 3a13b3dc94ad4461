// Meshes drawn onto the canvas stand-in, and the canvas itself.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <stdexcept>
#include <vector>

#include "platform/skia/skia.h"
#include "tests/fountain/mesh/mesh_test_util.h"

namespace {

using mesh_test::SquarePatch;

PatchProperties Props(EdgeConnection c, bool top = false, bool left = false) {
  PatchProperties p;
  p = c;
  p.SetOuterTopPatch(top);
  p.SetOuterLeftPatch(left);
  return p;
}

struct Mesh {
  std::vector<POINT> points;
  std::vector<PatchProperties> props;
  std::vector<CLR_COLORSPEC> colours;
  void Add(int x0, int y0, int side, bool outer, const CLR_COLORSPEC& c) {
    const std::vector<POINT> p = SquarePatch(x0, y0, x0 + side, y0 + side);
    points.insert(points.end(), p.begin(), p.end());
    colours.insert(colours.end(), 12, c);
    props.push_back(Props(kEdgeNone, outer, outer));
  }
  void End() { props.push_back(Props(kEdgeEnd)); }
};

const RECT kAll{-10000, 10000, 10000, -10000};

TEST(Vertices, BatchesOf512Triangles) {
  SkBitmap bitmap;
  ASSERT_TRUE(bitmap.tryAllocN32Pixels(400, 200));
  // Sides of 99: 8 steps; a patch gives 2 seams of 16 triangles and an
  // interior of 128, with the outer flags 4 seams: 160 and 192 triangles.
  const auto draw = [&](int patches) {
    SkCanvas canvas(bitmap);
    canvas.setRecording(true);
    Mesh m;
    for (int i = 0; i < patches; ++i) {
      m.Add(i * 110, 10, 99, i == 0, CLR_COLORSPEC::MakeRGB(10, 20, 30));
    }
    m.End();
    RIPDrawVertices(&canvas, kAll, 1.0, m.points.data(), m.props.data(), m.colours.data(),
                    ColorSystem::ColorContext::GetActiveColorContext());
    std::vector<size_t> sizes;
    for (const auto& d : canvas.drawn()) {
      sizes.push_back(d.positions.size());
      EXPECT_EQ(d.vertexMode, SkBlendMode::kDst);
      EXPECT_EQ(d.paintMode, SkBlendMode::kSrc);
      for (SkColor c : d.colors) EXPECT_EQ(c, 0xFF0A141Eu);
    }
    EXPECT_EQ(int(sizes.size()), canvas.drawVerticesCalls());
    return sizes;
  };
  EXPECT_EQ(draw(2), (std::vector<size_t>{3 * (192 + 160)}));  // fewer: one draw at the end
  EXPECT_EQ(draw(3), (std::vector<size_t>{1536}));             // exactly one full batch
  EXPECT_EQ(draw(4), (std::vector<size_t>{1536, 3 * 160}));
}

TEST(Vertices, DeviceNOpacityScaleAndCulling) {
  SkBitmap bitmap;
  ASSERT_TRUE(bitmap.tryAllocN32Pixels(200, 200));
  const WClrColorSpaceDeviceN space({{kDeviceNPlateColor, CLR_COLORSPEC::MakeRGB(0, 0, 0)},
                                     {kDeviceNPlateOpacity, CLR_COLORSPEC::MakeGRAY(0)}});
  const WClrColorDeviceN tints(&space, {10, 128}, {255, 255});
  Mesh m;
  m.Add(20, 20, 99, false, CLR_COLORSPEC::MakeDeviceN(&tints));
  m.End();
  {
    SkCanvas canvas(bitmap);
    canvas.setRecording(true);
    RIPDrawVertices(&canvas, kAll, 1.0, m.points.data(), m.props.data(), m.colours.data(),
                    ColorSystem::ColorContext::GetActiveColorContext());
    ASSERT_EQ(canvas.drawn().size(), 1u);
    for (SkColor c : canvas.drawn()[0].colors) EXPECT_EQ(c >> 24, 128u);
  }
  // An opacity plate beyond the colour's tints: out of range.
  const WClrColorDeviceN short1(&space, {10}, {255});
  m.colours[3] = CLR_COLORSPEC::MakeDeviceN(&short1);
  {
    SkCanvas canvas(bitmap);
    EXPECT_THROW(RIPDrawVertices(&canvas, kAll, 1.0, m.points.data(), m.props.data(),
                                 m.colours.data(), ColorSystem::ColorContext()),
                 std::out_of_range);
  }
  // Scale 2: 49-unit sides take 7 steps (7 steps of at least 8 units, where
  // scale 1 takes 8), and the seams are 12 units wide (6 each side).
  Mesh g;
  g.Add(20, 20, 49, false, CLR_COLORSPEC::MakeRGB(1, 2, 3));
  g.End();
  {
    SkCanvas canvas(bitmap);
    canvas.setRecording(true);
    RIPDrawVertices(&canvas, kAll, 2.0, g.points.data(), g.props.data(), g.colours.data(),
                    ColorSystem::ColorContext());
    ASSERT_EQ(canvas.drawn().size(), 1u);
    const auto& pos = canvas.drawn()[0].positions;
    EXPECT_EQ(pos.size(), size_t(3 * (2 * 2 * 7 + 2 * 7 * 7)));
    // The seams come first: each triangle pairs an inner and an outer
    // vertex (v0, v2) 12 units apart across the bottom or the right side.
    for (size_t i = 0; i < 2 * 2 * 7 * 3; i += 3) {
      const float dx = std::fabs(pos[i].fX - pos[i + 2].fX);
      const float dy = std::fabs(pos[i].fY - pos[i + 2].fY);
      EXPECT_TRUE((dx == 0 && dy == 12) || (dx == 12 && dy == 0)) << i << " " << dx << " " << dy;
    }
  }
  // A rectangle whose top is below its bottom: no interior, only seam
  // triangles with a vertex inside it.
  {
    SkCanvas canvas(bitmap);
    canvas.setRecording(true);
    const RECT inverted{0, 10, 200, 40};
    RIPDrawVertices(&canvas, inverted, 1.0, g.points.data(), g.props.data(), g.colours.data(),
                    ColorSystem::ColorContext());
    size_t triangles = 0;
    for (const auto& d : canvas.drawn()) {
      for (size_t i = 0; i < d.positions.size(); i += 3) {
        bool inside = false;
        for (size_t k = i; k < i + 3; ++k) {
          inside = inside || (d.positions[k].fX >= 0 && d.positions[k].fX <= 200 &&
                              d.positions[k].fY >= 10 && d.positions[k].fY <= 40);
        }
        EXPECT_TRUE(inside);
        ++triangles;
      }
    }
    EXPECT_GT(triangles, 0u);
    EXPECT_LE(triangles, size_t(2 * 2 * 7));
  }
  // Refused input draws nothing.
  SkCanvas canvas(bitmap);
  RIPDrawVertices(&canvas, kAll, 0.0, g.points.data(), g.props.data(), g.colours.data(),
                  ColorSystem::ColorContext());
  RIPDrawVertices(&canvas, kAll, NAN, g.points.data(), g.props.data(), g.colours.data(),
                  ColorSystem::ColorContext());
  RIPDrawVertices(nullptr, kAll, 1.0, g.points.data(), g.props.data(), g.colours.data(),
                  ColorSystem::ColorContext());
  std::vector<PatchProperties> bad = g.props;
  bad[0] = static_cast<EdgeConnection>(-1);
  RIPDrawVertices(&canvas, kAll, 1.0, g.points.data(), bad.data(), g.colours.data(),
                  ColorSystem::ColorContext());
  EXPECT_EQ(canvas.drawVerticesCalls(), 0);
}

// The canvas stand-in: pixel centres inside, the top-left rule on shared
// edges, the matrix and the clip.
TEST(Canvas, TrianglesFillTheirPixelCentresOnce) {
  SkBitmap bitmap;
  ASSERT_TRUE(bitmap.tryAllocN32Pixels(40, 30));
  SkCanvas canvas(bitmap);
  const SkPoint tri[3] = {{2.3f, 1.7f}, {31.6f, 9.2f}, {11.1f, 27.4f}};
  const SkColor red[3] = {0xFFFF0000u, 0xFFFF0000u, 0xFFFF0000u};
  SkPaint paint;
  paint.setBlendMode(SkBlendMode::kSrc);
  canvas.drawVertices(
      SkVertices::MakeCopy(SkVertices::kTriangles_VertexMode, 3, tri, nullptr, red, 0, nullptr),
      SkBlendMode::kDst, paint);
  const auto inside = [&](double x, double y) {
    const auto e = [&](int a, int b) {
      return (tri[b].fX - tri[a].fX) * (y - tri[a].fY) - (tri[b].fY - tri[a].fY) * (x - tri[a].fX);
    };
    const double e0 = e(0, 1), e1 = e(1, 2), e2 = e(2, 0);
    return (e0 > 0 && e1 > 0 && e2 > 0) || (e0 < 0 && e1 < 0 && e2 < 0);
  };
  for (int y = 0; y < 30; ++y) {
    for (int x = 0; x < 40; ++x) {
      EXPECT_EQ(bitmap.getColor32(x, y), inside(x + 0.5, y + 0.5) ? 0xFFFF0000u : 0u)
          << x << "," << y;
    }
  }
  // Two triangles sharing edges through pixel centres, laid over with half
  // alpha: a pixel written twice would come out darker.
  SkBitmap b2;
  ASSERT_TRUE(b2.tryAllocN32Pixels(20, 20));
  SkCanvas c2(b2);
  const SkPoint quad[6] = {{2.5f, 2.5f},   {16.5f, 2.5f}, {2.5f, 16.5f},
                           {16.5f, 16.5f}, {2.5f, 16.5f}, {16.5f, 2.5f}};
  const SkColor half[6] = {0x80FFFFFFu, 0x80FFFFFFu, 0x80FFFFFFu,
                           0x80FFFFFFu, 0x80FFFFFFu, 0x80FFFFFFu};
  SkPaint over;
  over.setBlendMode(SkBlendMode::kSrcOver);
  c2.drawVertices(
      SkVertices::MakeCopy(SkVertices::kTriangles_VertexMode, 6, quad, nullptr, half, 0, nullptr),
      SkBlendMode::kDst, over);
  const uint32_t once = 0x80808080u;
  int covered = 0;
  for (int y = 0; y < 20; ++y) {
    for (int x = 0; x < 20; ++x) {
      const uint32_t v = b2.getColor32(x, y);
      EXPECT_TRUE(v == 0 || v == once) << x << "," << y << " " << std::hex << v;
      covered += v != 0;
    }
  }
  EXPECT_EQ(covered, 14 * 14);
  // The matrix moves the triangles and the clip cuts them; restore brings
  // both back.
  SkBitmap b3;
  ASSERT_TRUE(b3.tryAllocN32Pixels(20, 20));
  SkCanvas c3(b3);
  const SkPoint unit[6] = {{0, 0}, {4, 0}, {0, 4}, {4, 4}, {0, 4}, {4, 0}};
  const SkColor blue[6] = {0xFF0000FFu, 0xFF0000FFu, 0xFF0000FFu,
                           0xFF0000FFu, 0xFF0000FFu, 0xFF0000FFu};
  c3.save();
  c3.translate(2, 3);
  c3.scale(2, 2);
  c3.clipRect(SkRect::MakeLTRB(0, 0, 3, 8));
  c3.drawVertices(
      SkVertices::MakeCopy(SkVertices::kTriangles_VertexMode, 6, unit, nullptr, blue, 0, nullptr),
      SkBlendMode::kDst, paint);
  c3.restore();
  EXPECT_TRUE(c3.getTotalMatrix().isIdentity());
  EXPECT_EQ(c3.getDeviceClipBounds().fRight, 20);
  for (int y = 0; y < 20; ++y) {
    for (int x = 0; x < 20; ++x) {
      const bool in = x >= 2 && x < 8 && y >= 3 && y < 11;
      EXPECT_EQ(b3.getColor32(x, y), in ? 0xFF0000FFu : 0u) << x << "," << y;
    }
  }
}

}  // namespace
