// The conical fountain: bands, repeat modes, mirrored frames, the inner
// square and its smoothing, and the split of chunks.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "core/coord/rect.h"
#include "fountain/conical/conical.h"
#include "fountain/fountain_test_util.h"
#include "platform/zndmath/frame_geometry.h"

namespace {

using namespace fountain_test;
using qmkrip_test::ReadImagePixels;
using VectorFountain::FountainFillState;

// Conical fills are tested in two ways. Fill paints a whole gray image through the public call and
// returns its pixels, while Setup only prepares a FountainFillState, so that a test can read its
// period, colour table and inner square or swap its renderers. Tests that need both call them with
// the same arguments. The colour array is a member and so is still alive while a test goes on
// using the state after Setup returns.
class ConicalTest : public qmkrip_test::LibraryTest {
 protected:
  // Sets a conical state up on `image` over `rect`; gray colours 0 .. 240.
  bool Setup(FountainFillState& state, _RIMAGE* image, const RECT& rect, int steps, Point p0,
             Point p1, Point p2, unsigned flags) {
    colours_ = GrayStops(0, 240);
    return VectorFountain::SetupFountainFill(state, nullptr, CLR_FOUNTAIN_CONICAL, colours_, steps,
                                             image, &rect, p0, p1, p2, flags) == 1;
  }
  std::vector<uint8_t> Fill(int32_t w, int32_t h, int steps, Point p0, Point p1, Point p2,
                            unsigned flags) {
    auto image = BufferImage(R_IMG_GRAY8, w, h);
    // Rectangles are left, top, right, bottom with both ends included and top the larger y, so
    // this one covers all w by h pixels.
    const RECT rect{0, h - 1, w - 1, 0};
    colours_ = GrayStops(0, 240);
    EXPECT_EQ(RIPVectorFountainFill(nullptr, CLR_FOUNTAIN_CONICAL, colours_, steps, image.get(),
                                    &rect, p0, p1, p2, flags),
              1);
    return ReadImagePixels(image.get());
  }

  CLR_FOUNTCOLOR_ARRAY colours_;
};

// p1 gives the direction of band 0 and p2 the side towards which the angle grows. Moving p2 from
// above the centre to below it reverses the turn: bands 1 and 3 change places, while 0 and 2 stay.
TEST_F(ConicalTest, FourBandsAroundTheAxesAndTheMirroredFrame) {
  const int w = 101;
  const auto plain = Fill(w, w, 4, {50, 50}, {60, 50}, {50, 60}, 0);
  const auto mirrored = Fill(w, w, 4, {50, 50}, {60, 50}, {50, 40}, 0);
  // Colours 0, 80, 160, 240 for bands 0 .. 3.
  const auto band = [](const std::vector<uint8_t>& px, int x, int y) {
    // The four colours are 80 apart, so dividing a pixel by 80 gives its band number.
    return px[y * 101 + x] / 80;
  };
  for (int y = 0; y < w; ++y) {
    for (int x = 0; x < w; ++x) {
      const int dx = x - 50, dy = y - 50;
      if (std::abs(dx) == std::abs(dy)) continue;  // the boundaries
      // Bands are centred on the axes, so the larger of the two offsets decides: right is 0, up is
      // 1, left is 2 and down is 3.
      const int side = std::abs(dx) > std::abs(dy) ? (dx > 0 ? 0 : 2) : (dy > 0 ? 1 : 3);
      ASSERT_EQ(band(plain, x, y), side) << x << "," << y;
      ASSERT_EQ(band(mirrored, x, y), (4 - side) % 4) << x << "," << y;
    }
  }
  // On the diagonals the octant drawn last (the one at the larger angle) wins.
  EXPECT_EQ(band(plain, 60, 60), 1);
  EXPECT_EQ(band(plain, 40, 60), 2);
  EXPECT_EQ(band(plain, 40, 40), 3);
  // Here bands 3 and 0 meet. The larger angle is the full turn, so band 0 wins over band 3.
  EXPECT_EQ(band(plain, 60, 40), 0);
  EXPECT_EQ(band(plain, 50, 50), 0);  // quadrant 3 writes the centre last
}

// Without repeat the period equals the steps. Mirrored repeat leaves out both end colours on the
// way back, so 3 steps give 2 * 3 - 2 = 4 bands; plain repeat doubles the steps to 6, and setting
// both flags gives the same. On the small rectangle 256 steps are reduced to 31 colours, 240 / 30
// = 8 apart, with a period of 2 * 31 - 2 = 60.
TEST_F(ConicalTest, PeriodsAndColourTables) {
  auto image = BufferImage(R_IMG_GRAY8, 101, 101);
  const RECT whole{0, 100, 100, 0};
  const struct {
    int steps;
    unsigned flags;
    RECT rect;
    int32_t period;
    uint32_t colours;
    std::vector<uint8_t> table;  // the first entries
  } cases[] = {
      {3, 1, whole, 4, 3, {0, 120, 240, 120}},
      {3, 2, whole, 6, 3, {0, 120, 240, 0, 120, 240}},
      {3, 3, whole, 6, 3, {0, 120, 240, 0, 120, 240}},
      {4, 0, whole, 4, 4, {0, 80, 160, 240}},
      {256, 1, RECT{40, 60, 60, 40}, 60, 31, {0, 8, 16}},
      {256, 0, whole, 256, 256, {0, 1, 2}},
  };
  for (const auto& c : cases) {
    FountainFillState state;
    ASSERT_TRUE(Setup(state, image.get(), c.rect, c.steps, {50, 50}, {60, 50}, {50, 60}, c.flags));
    EXPECT_EQ(state.conicalPeriod, c.period) << c.steps << " " << c.flags;
    EXPECT_EQ(state.conicalColorCount, c.colours);
    for (size_t i = 0; i < c.table.size(); ++i) EXPECT_EQ(state.conicalRamp[i], c.table[i]) << i;
    // A conical state keeps its colours in conicalRamp and leaves the ramps of the other kinds
    // empty.
    EXPECT_TRUE(state.ramps.empty());
    for (const auto& table : state.octantTables) {
      ASSERT_FALSE(table.empty());
      // Tangent 1.0 is the 45 degree edge of an octant, so the last entry closes the table.
      EXPECT_EQ(table.back().tangent, 1.0);
    }
  }
}

TEST_F(ConicalTest, InnerSquareAndCentre) {
  auto image = BufferImage(R_IMG_GRAY8, 501, 501);
  const RECT whole{0, 500, 500, 0};
  FountainFillState smooth, plain;
  ASSERT_TRUE(Setup(smooth, image.get(), whole, 256, {250, 250}, {260, 250}, {250, 260}, 4));
  ASSERT_TRUE(Setup(plain, image.get(), whole, 256, {250, 250}, {260, 250}, {250, 260}, 0));
  // Both squares are centred on pixel 250. With smoothing the square reaches 39 pixels each way,
  // without it 202.
  EXPECT_TRUE(RectsEqual(smooth.innerRect, RECT{211, 289, 289, 211}));
  EXPECT_TRUE(RectsEqual(plain.innerRect, RECT{48, 452, 452, 48}));
  EXPECT_EQ(smooth.innerRenderer, &VectorFountain::RenderConicalSmooth);
  EXPECT_EQ(plain.innerRenderer, &VectorFountain::RenderConicalRuns);

  FountainFillState offset;
  ASSERT_TRUE(Setup(offset, image.get(), whole, 8, {10.5, -2.5}, {20, 0}, {10, 10}, 0));
  // Halves are rounded away from zero: 10.5 becomes 11 and -2.5 becomes -3. The centre may lie
  // outside the image.
  EXPECT_EQ(offset.centerX, 11);
  EXPECT_EQ(offset.centerY, -3);

  // 16 colours 0, 16, .. 240: the smoothed centre is their mean, the plain
  // one band 0 (quadrant 3 writes it last).
  const auto smoothed = Fill(41, 41, 16, {20, 20}, {30, 20}, {20, 30}, 4);
  const auto runs = Fill(41, 41, 16, {20, 20}, {30, 20}, {20, 30}, 0);
  EXPECT_EQ(smoothed[20 * 41 + 20], 120);
  EXPECT_EQ(runs[20 * 41 + 20], 0);
  // Away from the centre and the band edges both agree.
  EXPECT_EQ(smoothed[20 * 41 + 40], runs[20 * 41 + 40]);
  // Sixteen bands are 22.5 degrees wide, so the pixels straight along p1 and p2 are in the middle
  // of bands 0 and 4, as far from a band edge as they can be.
  EXPECT_EQ(smoothed[40 * 41 + 20], runs[40 * 41 + 20]);
}

// The renderers are plain function pointers and cannot carry a test object, so the two recorders
// share this list. It has to be cleared before each draw.
std::vector<RECT> gCalls;
// Records the rectangle instead of drawing. The shifted left edge tells its calls from those of
// RecordOuter, and returning 1 lets the chunk go on to its next part.
int RecordInner(FountainFillState*, const RECT* r, uint8_t*, int32_t) {
  gCalls.push_back(*r);
  gCalls.back().left += 100000;  // marks the inner renderer
  return 1;
}
int RecordOuter(FountainFillState*, const RECT* r, uint8_t*, int32_t) {
  gCalls.push_back(*r);
  return 1;
}

TEST_F(ConicalTest, ChunksSplitAroundTheInnerSquare) {
  auto image = BufferImage(R_IMG_GRAY8, 501, 501);
  const RECT whole{0, 500, 500, 0};
  FountainFillState state;
  ASSERT_TRUE(Setup(state, image.get(), whole, 256, {250, 250}, {260, 250}, {250, 260}, 4));
  // Swapped in after Setup, which has already chosen the real renderers and worked out the inner
  // square, 211 to 289 both ways.
  state.innerRenderer = RecordInner;
  state.outerRenderer = RecordOuter;
  gCalls.clear();
  // Lies wholly within the square, so it is passed on whole in a single inner call.
  const RECT inside{220, 280, 270, 230};
  ASSERT_EQ(RIPFountainFillDrawChunk(&state, &inside), 1);
  ASSERT_EQ(gCalls.size(), 1u);
  EXPECT_TRUE(RectsEqual(gCalls[0], RECT{100220, 280, 270, 230}));

  gCalls.clear();
  const RECT around{200, 300, 300, 200};
  ASSERT_EQ(RIPFountainFillDrawChunk(&state, &around), 1);
  // The square comes first, then the four strips. Below and above take the full width, left and
  // right only the height of the square, so no pixel is drawn twice or missed: 79 * 79 + 2 * 11 *
  // 101 + 2 * 11 * 79 = 101 * 101.
  const RECT want[] = {{100211, 289, 289, 211},
                       {200, 210, 300, 200},   // below
                       {200, 289, 210, 211},   // left
                       {290, 289, 300, 211},   // right
                       {200, 300, 300, 290}};  // above
  ASSERT_EQ(gCalls.size(), 5u);
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(RectsEqual(gCalls[i], want[i])) << i;

  gCalls.clear();
  const RECT corner{280, 320, 320, 280};  // only right and above remain
  ASSERT_EQ(RIPFountainFillDrawChunk(&state, &corner), 1);
  // The chunk starts inside the square at 280, so the strips below and to the left are empty and
  // get no call.
  const RECT want2[] = {{100280, 289, 289, 280}, {290, 289, 320, 280}, {280, 320, 320, 290}};
  ASSERT_EQ(gCalls.size(), 3u);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(RectsEqual(gCalls[i], want2[i])) << i;
}

TEST_F(ConicalTest, WithoutSmoothingTheSplitIsInvisible) {
  auto image = BufferImage(R_IMG_RGB24, 501, 401);
  auto direct = BufferImage(R_IMG_RGB24, 501, 401);
  const RECT whole{0, 400, 500, 0};
  colours_ = RgbStops();
  for (unsigned flags : {0u, 1u, 2u}) {
    ASSERT_EQ(RIPVectorFountainFill(nullptr, CLR_FOUNTAIN_CONICAL, colours_, 0, image.get(), &whole,
                                    {260.4, 190.6}, {300, 230}, {200, 250}, flags),
              1);
    FountainFillState state;
    ASSERT_EQ(VectorFountain::SetupFountainFill(state, nullptr, CLR_FOUNTAIN_CONICAL, colours_, 0,
                                                direct.get(), &whole, {260.4, 190.6}, {300, 230},
                                                {200, 250}, flags),
              1);
    // With an empty square the chunk would not be split and the comparison would prove nothing.
    ASSERT_FALSE(IsEmptyRect(state.innerRect));
    // With repeat the bands are narrower: the inner square covers the area.
    ASSERT_EQ(RectsEqual(state.innerRect, state.area), flags != 0);
    // The image is one buffer, so the first tile holds all of it. Calling the run renderer on the
    // whole rectangle goes round the split that the public fill makes.
    WVMTileRef& tile = direct->tiles[0][0];
    ASSERT_EQ(VectorFountain::RenderConicalRuns(&state, &whole, tile.data, tile.bytesPerLine), 1);
    EXPECT_EQ(ReadImagePixels(image.get()), ReadImagePixels(direct.get())) << flags;
  }
}

// Each pixel away from the band edges takes the band of its direction: band
// j is centred on the fill angle j * 2 pi / P, with the colours of the
// repeat mode, in plain and mirrored frames.
TEST_F(ConicalTest, PixelsTakeTheBandOfTheirDirection) {
  const int w = 121;
  const Point p0{60.3, 59.8};  // centre pixel (60, 60)
  for (int period : {4, 5, 6, 8, 12, 60}) {
    for (unsigned mode : {0u, 1u, 2u, 3u}) {
      // Repeated periods are even, both as 2 * steps - 2 and as 2 * steps, so period 5 is only
      // tested without repeat.
      if (mode != 0 && period % 2 != 0) continue;
      // Inverts the period rules: for a period of 12 the steps are 12 without repeat, 7 when
      // mirrored and 6 when repeated.
      const int steps = mode == 0 ? period : (mode == 1 ? (period + 2) / 2 : period / 2);
      for (bool mirror : {false, true}) {
        for (unsigned smooth : {0u, 4u}) {
          SCOPED_TRACE(testing::Message() << "P " << period << " mode " << mode << " mirrored "
                                          << mirror << " smooth " << smooth);
          const Point p1{p0.x + 10, p0.y + 3};
          // The two axes are neither perpendicular nor of equal length, so the bands are also
          // tested in a skewed frame. The mirrored p2 lies on the other side of the p1 axis.
          const Point p2 = mirror ? Point{p0.x + 2, p0.y - 8} : Point{p0.x - 2, p0.y + 8};
          const auto px = Fill(w, w, steps, p0, p1, p2, mode | smooth);
          auto image = BufferImage(R_IMG_GRAY8, w, w);
          FountainFillState state;
          ASSERT_TRUE(Setup(state, image.get(), RECT{0, w - 1, w - 1, 0}, steps, p0, p1, p2,
                            mode | smooth));
          ASSERT_EQ(state.conicalPeriod, period);
          const MATRIX frame =
              ZndMath::ConstructMatrix({10, 3}, {p2.x - p0.x, p2.y - p0.y}, Point{0, 0});
          const double step = 2.0 * std::numbers::pi / period;
          std::vector<MATRIX::Vector> edges;
          for (int j = 0; j < period; ++j) {
            // Band edges lie half a step past each band centre. They are taken through the frame
            // into image directions and scaled to length 1, so that the cross product below is a
            // distance in pixels.
            const MATRIX::Vector d = frame(ZndMath::Radians::AngleToVector((j + 0.5) * step));
            const double length = std::hypot(d.x, d.y);
            edges.push_back({d.x / length, d.y / length});
          }
          int checked = 0;
          for (int y = 0; y < w; ++y) {
            for (int x = 0; x < w; ++x) {
              const double qx = x - 60, qy = y - 60;
              // Smoothed pixels inside the square are blends and have no single band.
              if (smooth && RectContains(state.innerRect, x, y)) continue;
              bool nearEdge = qx == 0 && qy == 0;
              for (const auto& e : edges) {
                // The dot product keeps only the half of the line that leaves the centre along the
                // edge; the cross product then drops pixels closer than 1.5 to it.
                if (e.x * qx + e.y * qy > -1.0 && std::fabs(e.x * qy - e.y * qx) < 1.5) {
                  nearEdge = true;
                }
              }
              if (nearEdge) continue;
              const double phi =
                  frame.GetUntransformedRadians(ZndMath::Radians::VectorToAngle({qx, qy}));
              // The added half makes bands centred on their angle, and the remainder brings the
              // last half band back to 0. With period 4, 350 degrees gives 350 / 90 + 0.5 = 4.39,
              // so band 4 becomes band 0.
              const int j = int(std::floor(phi / step + 0.5)) % period;
              int colour = j;
              // On the way back the colours run down again: with 7 steps, band 7 takes colour 14 -
              // 2 - 7 = 5.
              if (mode == 1 && j >= steps) colour = 2 * steps - 2 - j;
              if (mode >= 2) colour = j % steps;
              const int gray = int(std::floor(240.0 * colour / (steps - 1) + 0.5));
              ASSERT_EQ(px[y * w + x], gray) << x << "," << y;
              ++checked;
            }
          }
          // Makes sure that the skipped pixels near edges and in the square did not leave the test
          // almost empty.
          EXPECT_GT(checked, w * w / 3);
        }
      }
    }
  }
}

}  // namespace
