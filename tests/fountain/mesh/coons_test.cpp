// Coons-patch meshes painted into images: records, step counts, seams,
// colours, clipping and the tiled modes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>
#include <vector>

#include "common/tiled_fixture.h"
#include "core/alloc/alloc.h"
#include "qmkrip/image.h"
#include "qmkrip/mesh.h"
#include "qmkrip/render_state.h"
#include "qmkrip/tiles.h"
#include "tests/fountain/mesh/mesh_test_util.h"

namespace {

using mesh_test::Recorder;
using mesh_test::SquarePatch;
using qmkrip_test::TiledImagePtr;

PatchProperties Props(EdgeConnection c, bool top = false, bool left = false) {
  PatchProperties p;
  p = c;
  p.SetOuterTopPatch(top);
  p.SetOuterLeftPatch(left);
  return p;
}

std::vector<CLR_COLORSPEC> Grays(size_t n, uint8_t g) {
  return std::vector<CLR_COLORSPEC>(n, CLR_COLORSPEC::MakeGRAY(g));
}

TEST(CoonsRecords, ConnectionsShareSidesAndReadTheirPoints) {
  // Points numbered by their index; colours gray of the index.
  std::vector<POINT> pts;
  std::vector<CLR_COLORSPEC> cols;
  for (int i = 0; i < 40; ++i) {
    pts.push_back({i * 10, i * 10 + 1});
    cols.push_back(CLR_COLORSPEC::MakeGRAY(uint8_t(i)));
  }
  const PatchProperties props[] = {Props(kEdgeNone, true, false), Props(kEdgeLeft),
                                   Props(kEdgeNone), Props(kEdgeEnd)};
  MeshColorSource source;
  source.plateType = kDeviceNPlateColor;
  WClrColorSpaceDeviceN space;
  source.deviceN = &space;
  ASSERT_EQ(CountPatches(props), 3);
  PatchRecords rec;
  ASSERT_EQ(BuildCoonsPatchRecords(source, pts.data(), props, cols.data(), 3, rec), 0);
  const CoonsPatchRecord& a = rec.records[0];
  const CoonsPatchRecord& b = rec.records[1];
  EXPECT_TRUE(a.outerTop);
  EXPECT_FALSE(a.outerLeft);
  for (int i = 0; i < 12; ++i) {
    EXPECT_EQ(a.p[i].x, i * 10);
    EXPECT_EQ(a.p[i].c[0], i);
  }
  // Connection 2: P0..P3 are P9, P8, P7, P6 of the first; 8 new points.
  const int shared[4] = {9, 8, 7, 6};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(b.p[i].x, a.p[shared[i]].x);
  for (int i = 4; i < 12; ++i) {
    EXPECT_EQ(b.p[i].x, (12 + i - 4) * 10);
    EXPECT_EQ(b.p[i].y, (12 + i - 4) * 10 + 1);
    EXPECT_EQ(b.p[i].c[0], 12 + i - 4);
  }
  EXPECT_EQ(rec.records[2].p[0].x, 200);  // the third reads from index 20
  // A first patch with connection 1, 2 or 3 has its shared points at the
  // origin with all channels 0.
  const int firstShared[4][4] = {{}, {0, 11, 10, 9}, {0, 1, 2, 3}, {3, 4, 5, 6}};
  for (EdgeConnection c : {kEdgeBottom, kEdgeLeft, kEdgeTop}) {
    const PatchProperties one[] = {Props(c), Props(kEdgeEnd)};
    ASSERT_EQ(BuildCoonsPatchRecords(source, pts.data(), one, cols.data(), 1, rec), 0);
    for (int i : firstShared[c]) {
      EXPECT_EQ(rec.records[0].p[i].x, 0);
      EXPECT_EQ(rec.records[0].p[i].y, 0);
      for (double ch : rec.records[0].p[i].c) EXPECT_EQ(ch, 0);
    }
  }
  // Values outside 0 to 4 are refused.
  PatchProperties bad[] = {Props(kEdgeNone), Props(kEdgeEnd)};
  bad[0] = static_cast<EdgeConnection>(7);
  EXPECT_EQ(CountPatches(bad), -1);
}

TEST(CoonsRecords, ColoursByTypeAndPlate) {
  struct Case {
    CLR_COLORSPEC c;
    double want[4];
    uint32_t kind;
  };
  const Case cases[] = {
      {CLR_COLORSPEC::MakeGRAY(255), {255, 0, 0, 0}, kPatchOneChannel},
      {CLR_COLORSPEC::MakeGRAY(127), {127, 0, 0, 0}, kPatchOneChannel},
      {CLR_COLORSPEC::MakeRGB(10, 20, 30), {10, 20, 30, 0}, kPatchRGB},
      {CLR_COLORSPEC::MakeCMYK255(1, 2, 3, 4), {1, 2, 3, 4}, kPatchCMYK},
      {CLR_COLORSPEC::MakeCMYK(100, 50, 3, 4), {100, 50, 3, 4}, kPatchCMYK},
      {CLR_COLORSPEC::MakeBGRA(5, 6, 7, 8), {5, 6, 7, 8}, kPatchRGBA},
  };
  for (const Case& k : cases) {
    PatchPoint p;
    SetPatchPointColor(p, k.c);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(p.c[i], k.want[i]) << k.c.GetType();
    EXPECT_EQ(p.kind, k.kind);
  }
  PatchPoint untouched;
  untouched.c[0] = 9;
  SetPatchPointColor(untouched, CLR_COLORSPEC::MakeSPOT(3));
  EXPECT_EQ(untouched.c[0], 9);

  // Plates: a DeviceN space of a cyan ink and an opacity plate.
  const WClrColorSpaceDeviceN space({{kDeviceNPlateColor, CLR_COLORSPEC::MakeRGB(0, 255, 255)},
                                     {kDeviceNPlateOpacity, CLR_COLORSPEC::MakeGRAY(0)}});
  const WClrColorDeviceN tints(&space, {128, 51}, {255, 255});
  const std::vector<POINT> pts = SquarePatch(0, 0, 30, 30);
  std::vector<CLR_COLORSPEC> cols(12, CLR_COLORSPEC::MakeRGB(200, 100, 50));
  cols[1] = CLR_COLORSPEC::MakeDeviceN(&tints);
  const PatchProperties props[] = {Props(kEdgeNone), Props(kEdgeEnd)};
  PatchRecords rec;
  MeshColorSource source;
  source.deviceN = &space;
  // Plate type 17: every other colour is 255 in channel 0; the DeviceN one
  // takes its opacity tint.
  source.plateType = kDeviceNPlateOpacity;
  source.plateIndex = 1;
  ASSERT_EQ(BuildCoonsPatchRecords(source, pts.data(), props, cols.data(), 1, rec), 0);
  EXPECT_EQ(rec.records[0].p[0].c[0], 255);
  EXPECT_EQ(rec.records[0].p[0].kind, kPatchOneChannel);
  EXPECT_EQ(rec.records[0].p[1].c[0], 51);
  // Plate type 1: the DeviceN colour goes through its paint colour (white
  // with half the cyan ink laid over it) like any other.
  source.plateType = kDeviceNPlateColor;
  source.plateIndex = -1;
  ASSERT_EQ(BuildCoonsPatchRecords(source, pts.data(), props, cols.data(), 1, rec), 0);
  EXPECT_EQ(rec.records[0].p[0].c[0], 200);
  EXPECT_EQ(rec.records[0].p[1].c[0], 255 - 255 * 128 / 255);
  EXPECT_EQ(rec.records[0].p[1].c[1], 255);
  // No DeviceN space where one is needed.
  source.deviceN = nullptr;
  EXPECT_EQ(BuildCoonsPatchRecords(source, pts.data(), props, cols.data(), 1, rec), 2);
  source.plateType = kDeviceNPlateOpacity;
  const std::vector<CLR_COLORSPEC> plain(12, CLR_COLORSPEC::MakeRGB(1, 2, 3));
  EXPECT_EQ(BuildCoonsPatchRecords(source, pts.data(), props, plain.data(), 1, rec), 0);
}

TEST(CoonsGeometry, StepCountsAndBounds) {
  const PatchProperties props[] = {Props(kEdgeNone), Props(kEdgeEnd)};
  MeshColorSource source;
  source.plateType = kDeviceNPlateOpacity;
  const auto grays = Grays(12, 0);
  struct Case {
    int side;
    double scale;
    int n;
  };
  const Case cases[] = {{10, 1, 3}, {30, 1, 8}, {1000, 1, 20}, {100, 1, 8},
                        {50, 1, 8}, {50, 2, 7}, {1, 1, 1}};
  for (const Case& k : cases) {
    const std::vector<POINT> pts = SquarePatch(0, 0, k.side, k.side);
    PatchRecords rec;
    ASSERT_EQ(BuildCoonsPatchRecords(source, pts.data(), props, grays.data(), 1, rec), 0);
    EXPECT_NEAR(PatchSideLength(rec.records[0], 1), k.side, 1e-9);
    EXPECT_EQ(PatchStepCount(rec.records[0], 0, 2, k.scale), k.n) << k.side << " " << k.scale;
  }
  const std::vector<POINT> pts = SquarePatch(10, 20, 110, 70);
  PatchRecords rec;
  ASSERT_EQ(BuildCoonsPatchRecords(source, pts.data(), props, grays.data(), 1, rec), 0);
  const RECT b = PatchDeviceBounds(rec.records[0]);
  // Widened by ((101 * 102) / 1024 = 10) and ((51 * 102) / 1024 = 5).
  EXPECT_EQ(b.left, 0);
  EXPECT_EQ(b.right, 120);
  EXPECT_EQ(b.top, 75);
  EXPECT_EQ(b.bottom, 15);
  // A row on the bottom side runs from P0 to P9.
  MeshVertex row[9];
  ComputePatchRow(rec.records[0], 1.0, row, 8, true);
  EXPECT_EQ(row[0].x, 10);
  EXPECT_EQ(row[0].y, 20);
  EXPECT_EQ(row[8].x, 110);
  EXPECT_EQ(row[4].x, 60);
  EXPECT_EQ(row[4].position, 0.5);
  EXPECT_EQ(row[4].rowParameter, 1.0);
}

// The triangles of both passes over a mesh, in order.
std::vector<Recorder::Triangle> Triangles(const std::vector<POINT>& pts,
                                          const std::vector<PatchProperties>& props,
                                          double scale = 1.0) {
  MeshColorSource source;
  source.plateType = kDeviceNPlateOpacity;
  const auto grays = Grays(pts.size(), 0);
  PatchRecords rec;
  EXPECT_EQ(BuildCoonsPatchRecords(source, pts.data(), props.data(), grays.data(),
                                   CountPatches(props.data()), rec),
            0);
  Recorder r;
  MeshRenderContext context;
  context.scale = scale;
  const RECT clip{-1000, 1000, 1000, -1000};
  DrawPatchRecords(context, rec, clip, &r);
  return r.triangles;
}

bool IsSeam(const Recorder::Triangle& t) {
  return t.v[0].rowParameter == t.v[1].rowParameter && t.v[1].rowParameter == t.v[2].rowParameter &&
         (t.v[0].rowParameter == 0.0 || t.v[0].rowParameter == 1.0) &&
         // A seam row's inner and outer vertices share a position.
         (t.v[0].position == t.v[2].position || t.v[0].position == t.v[1].position);
}

TEST(CoonsGeometry, SeamsAlongTheSidesThenEveryInterior) {
  // Two patches side by side (connection 2), 90 by 90 each: 8 steps.
  std::vector<POINT> pts = SquarePatch(0, 0, 90, 90);
  const std::vector<POINT> second = SquarePatch(90, 0, 180, 90);
  for (int i = 4; i < 12; ++i) pts.push_back(second[size_t(i)]);
  for (bool outer : {false, true}) {
    const auto tris =
        Triangles(pts, {Props(kEdgeNone, outer, outer), Props(kEdgeLeft), Props(kEdgeEnd)});
    // Seams of the first patch: its bottom and right sides, and with the
    // flags its top and left; of the second its bottom and right.
    const int seams = (outer ? 4 : 2) * 16 + 2 * 16;
    ASSERT_EQ(tris.size(), size_t(seams + 2 * 128));
    for (int i = 0; i < seams; ++i) {
      EXPECT_TRUE(IsSeam(tris[size_t(i)])) << i;
      // Every vertex within 3 pixels of a side it may lie on.
      for (const MeshVertex& v : tris[size_t(i)].v) {
        const bool bottom = std::abs(v.y) <= 3,
                   right = std::abs(v.x - 90) <= 3 || std::abs(v.x - 180) <= 3;
        const bool top = std::abs(v.y - 90) <= 3, left = std::abs(v.x) <= 3;
        EXPECT_TRUE(bottom || right || (outer && (top || left))) << v.x << "," << v.y;
      }
    }
    for (size_t i = size_t(seams); i < tris.size(); ++i) EXPECT_FALSE(IsSeam(tris[i])) << i;
  }
  // An oblique side: the offset of 3 pixels along the normal is truncated
  // per component before it is added, so the strip lies symmetrically about
  // the side: (+-2, +-2) for a 45 degree side.
  // A diamond: every side at 45 degrees. Its bottom side runs from
  // (50, 0) to (100, 50) (x - y = 50), its right side from (50, 100) to
  // (100, 50) (x + y = 150).
  const auto third = [](POINT a, POINT b, int i) {
    return POINT{a.x + (b.x - a.x) * i / 3, a.y + (b.y - a.y) * i / 3};
  };
  const POINT corner[4] = {{50, 0}, {0, 50}, {50, 100}, {100, 50}};
  std::vector<POINT> diamond;
  for (int side = 0; side < 4; ++side) {
    for (int i = 0; i < 3; ++i) diamond.push_back(third(corner[side], corner[(side + 1) % 4], i));
  }
  const auto tris = Triangles(diamond, {Props(kEdgeNone), Props(kEdgeEnd)});
  int checked = 0;
  for (const auto& t : tris) {
    // Seam quads pair an inner and an outer vertex of one position as v0
    // and v2; the side point is their middle.
    if (!IsSeam(t) || t.v[0].position != t.v[2].position) continue;
    const int mx = t.v[0].x + t.v[2].x, my = t.v[0].y + t.v[2].y;
    EXPECT_TRUE(mx - my == 100 || mx + my == 300) << mx << "," << my;
    EXPECT_EQ(std::abs(t.v[2].x * 2 - mx), 4);
    EXPECT_EQ(std::abs(t.v[2].y * 2 - my), 4);
    ++checked;
  }
  EXPECT_GT(checked, 3);
}

class CoonsFillTest : public qmkrip_test::TiledTest {};

// A 3 by 2 mesh with curved sides and coloured corners.
struct Mesh {
  std::vector<POINT> points;
  std::vector<PatchProperties> props;
  std::vector<CLR_COLORSPEC> colours;
};

Mesh CurvedMesh(int x0, int y0, int cell) {
  Mesh m;
  const auto colour = [](int i) {
    return CLR_COLORSPEC::MakeRGB(uint8_t(i * 37), uint8_t(255 - i * 23), uint8_t(i * 11 + 40));
  };
  for (int row = 0; row < 2; ++row) {
    for (int col = 0; col < 3; ++col) {
      std::vector<POINT> p = SquarePatch(x0 + col * cell, y0 + row * cell, x0 + (col + 1) * cell,
                                         y0 + (row + 1) * cell);
      // Bend the inner control points of the top side.
      p[4].y += cell / 5;
      p[5].y -= cell / 3;
      for (int i = 0; i < 12; ++i) {
        m.points.push_back(p[size_t(i)]);
        m.colours.push_back(colour(int(m.points.size())));
      }
      m.props.push_back(Props(kEdgeNone, row == 1, col == 0));
    }
  }
  m.props.push_back(Props(kEdgeEnd));
  return m;
}

TEST_P(CoonsFillTest, SameBytesInEveryMemoryOnEveryType) {
  const Mesh m = CurvedMesh(4, 6, 30);
  for (uint32_t type : {1u, 3u, 5u, 17u, 19u, 20u, 99u}) {
    TiledImagePtr image = NewImage(type, 110, 80);
    TiledImagePtr plain(RIPCreateImageEx2(type, 110, 80, 3780, 3780, 2, nullptr, nullptr));
    ASSERT_NE(image, nullptr);
    ASSERT_NE(plain, nullptr);
    std::vector<uint8_t> start = qmkrip_test::ReadImagePixels(image.get());
    for (size_t i = 0; i < start.size(); ++i) start[i] = uint8_t((i * 2654435761u) >> 13);
    ASSERT_TRUE(qmkrip_test::WriteImagePixels(image.get(), start));
    ASSERT_TRUE(qmkrip_test::WriteImagePixels(plain.get(), start));
    WClrColorSpaceDeviceN space;
    for (_RIMAGE* img : {image.get(), plain.get()}) {
      EXPECT_TRUE(RIPDrawCoonsPatchFill(nullptr, img, nullptr, m.points.data(), m.props.data(),
                                        m.colours.data(), -1, kDeviceNPlateColor, &space));
    }
    const auto got = qmkrip_test::ReadImagePixels(image.get());
    EXPECT_EQ(got, qmkrip_test::ReadImagePixels(plain.get())) << type;
    EXPECT_NE(got, start) << type;
  }
}

TEST_P(CoonsFillTest, ClipArgumentsAndTheSavedClip) {
  const Mesh m = CurvedMesh(0, 0, 20);
  TiledImagePtr image = NewImage(R_IMG_GRAY8, 70, 50);
  ASSERT_NE(image, nullptr);
  const std::vector<uint8_t> zero(70 * 50, 0);
  WClrColorSpaceDeviceN space;
  const auto draw = [&](const RECT* rect, _RIMAGE* img = nullptr) {
    return RIPDrawCoonsPatchFill(nullptr, img ? img : image.get(), rect, m.points.data(),
                                 m.props.data(), m.colours.data(), -1, kDeviceNPlateColor, &space);
  };
  // Null arguments: false, nothing changed.
  EXPECT_FALSE(RIPDrawCoonsPatchFill(nullptr, nullptr, nullptr, m.points.data(), m.props.data(),
                                     m.colours.data(), 0, kDeviceNPlateColor, &space));
  EXPECT_FALSE(RIPDrawCoonsPatchFill(nullptr, image.get(), nullptr, nullptr, m.props.data(),
                                     m.colours.data(), 0, kDeviceNPlateColor, &space));
  EXPECT_FALSE(RIPDrawCoonsPatchFill(nullptr, image.get(), nullptr, m.points.data(), nullptr,
                                     m.colours.data(), 0, kDeviceNPlateColor, &space));
  EXPECT_FALSE(RIPDrawCoonsPatchFill(nullptr, image.get(), nullptr, m.points.data(), m.props.data(),
                                     nullptr, 0, kDeviceNPlateColor, &space));
  // An empty clip: true, nothing drawn.
  const RECT empty{30, 10, 20, 0};
  ASSERT_TRUE(qmkrip_test::WriteImagePixels(image.get(), zero));
  EXPECT_TRUE(draw(&empty));
  EXPECT_EQ(qmkrip_test::ReadImagePixels(image.get()), zero);
  // A clip rectangle: nothing outside it; the image's clip comes back
  // intersected with the image.
  image->clipRect = RECT{-5, 60, 40, 8};
  const RECT rect{10, 100, 200, -100};
  EXPECT_TRUE(draw(&rect));
  EXPECT_EQ(image->clipRect.left, 0);
  EXPECT_EQ(image->clipRect.top, 49);
  EXPECT_EQ(image->clipRect.right, 40);
  EXPECT_EQ(image->clipRect.bottom, 8);
  auto px = qmkrip_test::ReadImagePixels(image.get());
  for (int y = 0; y < 50; ++y) {
    for (int x = 0; x < 70; ++x) {
      if (x < 10 || x > 40 || y < 8) { EXPECT_EQ(px[size_t(y) * 70 + x], 0) << x << "," << y; }
    }
  }
  EXPECT_NE(px, zero);
  // A missing DeviceN space where one is needed: false, nothing drawn, the
  // clip restored.
  image->clipRect = RECT{0, 49, 69, 0};
  ASSERT_TRUE(qmkrip_test::WriteImagePixels(image.get(), zero));
  EXPECT_FALSE(RIPDrawCoonsPatchFill(nullptr, image.get(), nullptr, m.points.data(), m.props.data(),
                                     m.colours.data(), 0, kDeviceNPlateColor, nullptr));
  EXPECT_EQ(qmkrip_test::ReadImagePixels(image.get()), zero);
  EXPECT_EQ(image->clipRect.right, 69);
  // A list that ends at once: true; on a type without mesh painting false,
  // with the clip restored.
  const PatchProperties end[] = {Props(kEdgeEnd)};
  EXPECT_TRUE(RIPDrawCoonsPatchFill(nullptr, image.get(), nullptr, m.points.data(), end,
                                    m.colours.data(), 0, kDeviceNPlateColor, &space));
  TiledImagePtr other(RIPCreateImageEx2(R_IMG_CMYK64, 20, 20, 3780, 3780, 2, nullptr, nullptr));
  ASSERT_NE(other, nullptr);
  const RECT otherClip = other->clipRect;
  EXPECT_FALSE(RIPDrawCoonsPatchFill(nullptr, other.get(), nullptr, m.points.data(), end,
                                     m.colours.data(), 0, kDeviceNPlateColor, &space));
  EXPECT_EQ(std::memcmp(&other->clipRect, &otherClip, sizeof(RECT)), 0);
  // A connection outside 0 to 4: false.
  std::vector<PatchProperties> bad = m.props;
  bad[1] = static_cast<EdgeConnection>(9);
  EXPECT_FALSE(RIPDrawCoonsPatchFill(nullptr, image.get(), nullptr, m.points.data(), bad.data(),
                                     m.colours.data(), 0, kDeviceNPlateColor, &space));
  // Memory for the records runs out: false, the clip restored.
  FailAllocations(1, 1);
  EXPECT_FALSE(draw(nullptr));
  FailAllocations(0);
  EXPECT_EQ(image->clipRect.right, 69);
}

TEST_P(CoonsFillTest, RenderStateMapsThePoints) {
  // Ten logical units a pixel: the mesh at a tenth of its logical size.
  Mesh big = CurvedMesh(0, 0, 300);
  const Mesh small = CurvedMesh(0, 0, 30);
  _RS* rs = RIPCreateRS();
  ASSERT_NE(rs, nullptr);
  RIPSetMapMode(rs, 10, 10, 1, 1);
  WClrColorSpaceDeviceN space;
  TiledImagePtr a = NewImage(R_IMG_RGB24, 100, 70), b = NewImage(R_IMG_RGB24, 100, 70);
  const std::vector<uint8_t> zero(100 * 70 * 3, 0);
  ASSERT_TRUE(qmkrip_test::WriteImagePixels(a.get(), zero));
  ASSERT_TRUE(qmkrip_test::WriteImagePixels(b.get(), zero));
  ASSERT_TRUE(RIPDrawCoonsPatchFill(rs, a.get(), nullptr, big.points.data(), big.props.data(),
                                    big.colours.data(), -1, kDeviceNPlateColor, &space));
  ASSERT_TRUE(RIPDrawCoonsPatchFill(nullptr, b.get(), nullptr, small.points.data(),
                                    small.props.data(), small.colours.data(), -1,
                                    kDeviceNPlateColor, &space));
  EXPECT_EQ(qmkrip_test::ReadImagePixels(a.get()), qmkrip_test::ReadImagePixels(b.get()));
  EXPECT_NE(qmkrip_test::ReadImagePixels(a.get()), zero);
  RIPDestroyRS(rs);
}

QMKRIP_INSTANTIATE_TILED_SHARED(CoonsFillTest);

// The host supplies every tile but the one at (144, 0).
int RefuseOneTile(unsigned char* block, int left, int bottom, int*, int release, void*) {
  if (release != 0) return 1;
  if (left == 144 && bottom == 0) return 0;
  std::memset(block, 0, 65536);
  return 1;
}
int g_host = 0;

TEST(CoonsRefusedTile, BatchEndsPixelsStayNothingLocked) {
  qmkrip_test::LibrarySession session;
  ASSERT_TRUE(session.ok());
  ASSERT_EQ(RIPInitializeTileManager(0, 0, 65536, 4, 0, nullptr, nullptr, RefuseOneTile), 1);
  {
    TiledImagePtr image(RIPCreateImageEx2(R_IMG_RGB24, 288, 302, 3780, 3780, 1, nullptr, &g_host));
    ASSERT_NE(image, nullptr);
    ASSERT_EQ(image->tileWidth, 144);
    // One patch across both tiles of the bottom row.
    const std::vector<POINT> pts = SquarePatch(100, 10, 200, 60);
    const std::vector<CLR_COLORSPEC> cols(12, CLR_COLORSPEC::MakeRGB(255, 255, 255));
    const PatchProperties props[] = {Props(kEdgeNone), Props(kEdgeEnd)};
    WClrColorSpaceDeviceN space;
    EXPECT_FALSE(RIPDrawCoonsPatchFill(nullptr, image.get(), nullptr, pts.data(), props,
                                       cols.data(), -1, kDeviceNPlateColor, &space));
    for (int32_t ty = 0; ty < image->numYTiles; ++ty) {
      for (int32_t tx = 0; tx < image->numXTiles; ++tx) {
        EXPECT_EQ(image->tiles[ty][tx].lockCount, 0) << tx << "," << ty;
      }
    }
    // Pixels written before the refused tile stay.
    WVMTileRef* tile = &image->tiles[0][0];
    ASSERT_TRUE(LockTileInMode(tile, R_TILELOCK_READ));
    bool any = false;
    for (int y = 10; y <= 60 && !any; ++y) {
      const uint8_t* row = tile->data + size_t(y) * tile->bytesPerLine;
      for (int x = 100; x < 144 && !any; ++x) any = row[x * 3] == 255;
    }
    RIPUnlockTile(tile);
    EXPECT_TRUE(any);
  }
  RIPShutdownTileManager();
}

}  // namespace
