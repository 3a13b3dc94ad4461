// Fountain shaders and the fountain rasterizer context: shaded paths equal
// the rectangle fill, the shaders' parameters and ramp choice, the shader
// flushes' blends and weights, what keeps the stored colour, and ownership.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/library_session.h"
#include "common/tiled_fixture.h"
#include "fountain/shaders/fill_shaders.h"
#include "qmkrip/fountain.h"
#include "qmkrip/rasterizer.h"
#include "qmkrip/render_state.h"
#include "tests/fountain/fountain_test_util.h"

namespace {

using fountain_test::Point;
using qmkrip_test::TiledImagePtr;
using VectorFountain::FountainFillState;
using VectorFountain::FountainRamp;

// Tests that create images or call the library's entry points use this fixture. The ShaderValues
// tests fill a shader's state by hand and read one entry, so they go without it.
class ShaderTest : public qmkrip_test::LibraryTest {};

struct RsDeleter {
  void operator()(_RS* rs) const { RIPDestroyRS(rs); }
};
using RsPtr = std::unique_ptr<_RS, RsDeleter>;

// Yields an empty pointer when the state cannot be created, so a caller has to check it before
// use. unique_ptr skips its deleter when empty, so RIPDestroyRS does not see a null from here.
RsPtr RenderState(uint32_t rop) {
  RsPtr rs(RIPCreateRS());
  if (rs) RIPSetROP(rs.get(), rop);
  return rs;
}

// Picks stops in a colour form that suits the image type. The one-byte types share a grey ramp
// that stops short of 0 and 255, and types not named here get the RGB stops.
CLR_FOUNTCOLOR_ARRAY StopsFor(uint32_t type) {
  CLR_FOUNTCOLOR_ARRAY a;
  switch (type) {
    case R_IMG_CMYK32:
      // Zero inks at both ends, so that overprinting keeps channels.
      a.stops.push_back({CLR_COLORSPEC::MakeCMYK255(0, 200, 30, 0), 0.0});
      // Magenta falls to 0 here while cyan peaks, and the last ink is 0 at both this stop and the
      // first. Kept channels therefore turn up in different parts of the ramp and not only at its
      // ends.
      a.stops.push_back({CLR_COLORSPEC::MakeCMYK255(240, 0, 130, 0), 0.5});
      a.stops.push_back({CLR_COLORSPEC::MakeCMYK255(40, 60, 0, 90), 1.0});
      return a;
    case R_IMG_GRAY8:
    case R_IMG_SPOT8:
    case R_IMG_SOFTMASK: return fountain_test::GrayStops(10, 245);
    default: return fountain_test::RgbStops();
  }
}

// The points go to the fountain calls unchanged. For the radial kind p1 and p2 are the ends of the
// two half axes about p0: (58, 42) to (110, 42) is 52 across and (58, 42) to (58, 80) is 38 up.
struct KindCase {
  ClrFountainFillType kind;
  Point p0, p1, p2;
};
const KindCase kKinds[] = {
    {CLR_FOUNTAIN_LINEAR, {60.0, 40.0}, {100.0, 65.0}, {0.0, 0.0}},
    {CLR_FOUNTAIN_RADIAL, {58.0, 42.0}, {110.0, 42.0}, {58.0, 80.0}},
    {CLR_FOUNTAIN_SQUARE, {60.0, 41.0}, {85.0, 50.0}, {52.0, 70.0}},
};

// Larger than the tested path on each side, so that untouched pixels remain around it to compare
// with the pattern.
constexpr int32_t kW = 130, kH = 90;

// A path over the rectangle [10, 120) x [8, 80), filled through the
// fountain context, equals the rectangle fill on every fully covered pixel
// and leaves the pixels outside it.
TEST_F(ShaderTest, ShadedPathEqualsTheRectangleFill) {
  struct TypeCase {
    uint32_t type, rop;
  };
  const TypeCase types[] = {{R_IMG_RGB24, 0},  {R_IMG_CMYK32, 0},  {R_IMG_CMYK32, 37},
                            {R_IMG_GRAY8, 0},  {R_IMG_RGBA32, 0},  {R_IMG_SPOT8, 0},
                            {R_IMG_BGRA32, 0}, {R_IMG_SOFTMASK, 0}};
  // RECT lists left, top, right, bottom. Top holds the highest row, and the last column and row
  // are given as size minus one.
  const RECT whole{0, kH - 1, kW - 1, 0};
  for (const TypeCase& t : types) {
    for (const KindCase& k : kKinds) {
      SCOPED_TRACE("type " + std::to_string(t.type) + " rop " + std::to_string(t.rop) + " kind " +
                   std::to_string(k.kind));
      const CLR_FOUNTCOLOR_ARRAY stops = StopsFor(t.type);
      RsPtr rs = RenderState(t.rop);
      TiledImagePtr shaded = fountain_test::BufferImage(t.type, kW, kH);
      TiledImagePtr filled = fountain_test::BufferImage(t.type, kW, kH);
      ASSERT_TRUE(shaded && filled && rs);
      // A patterned destination shows which channels overprinting keeps.
      std::vector<uint8_t> before = qmkrip_test::ReadImagePixels(shaded.get());
      // The factor 7 is odd, so the byte values run through all 256 before they repeat: byte 0 is
      // 3, byte 36 is 255 and byte 37 wraps to 6.
      for (size_t i = 0; i < before.size(); ++i) before[i] = static_cast<uint8_t>(i * 7 + 3);
      ASSERT_TRUE(qmkrip_test::WriteImagePixels(shaded.get(), before));
      // The reference uses the same state, stops, rectangle and points as the context below. If
      // the two calls drift apart, the comparison no longer says anything about the shader.
      ASSERT_EQ(RIPVectorFountainFill(rs.get(), k.kind, stops, 0, filled.get(), &whole, k.p0, k.p1,
                                      k.p2, 0),
                1);
      std::unique_ptr<CRasterizerContext> rc =
          RIPGetFFRasterizer(rs.get(), k.kind, stops, 0, shaded.get(), &whole, k.p0, k.p1, k.p2, 0);
      ASSERT_NE(rc, nullptr);
      const POINT quad[4] = {{10, 8}, {120, 8}, {120, 80}, {10, 80}};
      ASSERT_EQ(rc->Polygon(quad, 4), 1);
      const std::vector<uint8_t> got = qmkrip_test::ReadImagePixels(shaded.get());
      const std::vector<uint8_t> fountain = qmkrip_test::ReadImagePixels(filled.get());
      const size_t bpp = static_cast<size_t>(shaded->bitsPerPlane) / 8;
      int changed = 0, mismatches = 0;
      for (int32_t y = 0; y < kH; ++y) {
        for (int32_t x = 0; x < kW; ++x) {
          // The pixel vector is indexed as rows of kW pixels with no padding between them.
          const size_t at = (static_cast<size_t>(y) * kW + x) * bpp;
          // The path covers columns 10 to 119 and rows 8 to 79. Taking one pixel off each side
          // leaves 108 x 70 = 7560 pixels that are surely fully covered. The outside test leaves a
          // similar gap, so edge pixels fall in neither group.
          const bool inside = x >= 11 && x < 119 && y >= 9 && y < 79;
          const bool outside = x < 9 || x > 120 || y < 7 || y > 80;
          for (size_t b = 0; b < bpp; ++b) {
            // Starting from the actual byte makes the rim pixels, which are neither inside nor
            // outside, match themselves. Their partial coverage is not judged here.
            uint8_t want = got[at + b];
            if (inside) {
              want = fountain[at + b];
              // Overprinting keeps a channel whose entry ink is 0.
              if (t.rop == 37 && want == 0) want = before[at + b];
            } else if (outside) {
              want = before[at + b];
            }
            // The increment runs only for a differing byte, so the total stays exact while just
            // the first three are reported in detail.
            if (got[at + b] != want && ++mismatches <= 3) {
              ADD_FAILURE() << "pixel (" << x << ", " << y << ") byte " << b << ": "
                            << int(got[at + b]) << " != " << int(want);
            }
            if (inside && got[at + b] != before[at + b]) ++changed;
          }
        }
      }
      EXPECT_EQ(mismatches, 0);
      EXPECT_GT(changed, 1000);  // the fill was graded, not a no-op
    }
  }
}

// A one-byte ramp of `count` entries whose entry i is i + 100.
FountainRamp CountingRamp(uint32_t count, double offset, double scale, uint8_t base = 100) {
  FountainRamp r;
  // The buffer passes to the ramp's owning pointer at once, so nothing here frees it.
  r.entries.reset(static_cast<uint8_t*>(std::malloc(count)));
  // Base plus count has to stay within 256 or the entry values would wrap and no longer identify
  // their index. The largest used here is 200 + 20 = 220.
  for (uint32_t i = 0; i < count; ++i) r.entries[i] = static_cast<uint8_t>(base + i);
  r.count = count;
  r.offset = offset;
  r.scale = scale;
  return r;
}

// The linear parameter is x / 10 along the x axis, so u = (x / 10 - offset)
// * scale; entries are read back as index + 100.
TEST(ShaderValues, LookupRoundsToEvenAndClamps) {
  struct Case {
    double offset, scale;
    int32_t x;
    int index;
  };
  // The expected index is u + 0.5 rounded to the nearest integer with ties to even, then limited
  // to 0 .. count - 1. So u = 2 gives 2.5 and index 2, u = 2.3 gives 2.8 and index 3, and u = 9
  // gives 9.5, which rounds to 10 and is limited to 9.
  const Case cases[] = {
      {0.0, 10.0, 2, 2},     // u = 2.0
      {0.0, 10.0, 3, 4},     // u = 3.0: 3.5 rounds to even
      {-0.23, 10.0, 0, 3},   // u = 2.3
      {0.07, 10.0, 0, 0},    // u = -0.7
      {0.0, 10.0, 9, 9},     // u = count - 1
      {0.0, 10.0, 500, 9},   // beyond
      {0.0, 10.0, -500, 0},  // below
  };
  for (const Case& c : cases) {
    VectorFountain::LinearFillShader shader;
    // With one byte per pixel the entry index is also the byte offset in the ramp, which lets the
    // test turn a value back into its index.
    shader.state.bytesPerPixel = 1;
    shader.state.linearOrigin[0] = shader.state.linearOrigin[1] = 0.0;
    shader.state.linearAxis[0] = 10.0;
    shader.state.linearAxis[1] = 0.0;
    shader.state.ramps.push_back(CountingRamp(10, c.offset, c.scale));
    // The row passed is arbitrary: the axis has no vertical part, so y adds nothing to the
    // parameter.
    EXPECT_EQ(*shader.ColorAt(c.x, 7) - 100, c.index) << "x " << c.x << " offset " << c.offset;
  }
  // A zero axis gives t = 0, not a division by zero: u = 5, odd, takes 6.
  VectorFountain::LinearFillShader flat;
  // The origin and axis keep their initial values here; only the ramp is set. With t = 0 the
  // offset alone gives u = (0 + 0.5) * 10 = 5.
  flat.state.bytesPerPixel = 1;
  flat.state.ramps.push_back(CountingRamp(10, -0.5, 10.0));
  EXPECT_EQ(*flat.ColorAt(37, -12) - 100, 6);
}

TEST_F(ShaderTest, LinearAndRadialParametersAtTheirControlPoints) {
  TiledImagePtr image = fountain_test::BufferImage(R_IMG_GRAY8, 100, 100);
  ASSERT_NE(image, nullptr);
  const CLR_FOUNTCOLOR_ARRAY stops = fountain_test::GrayStops(0, 255);
  const RECT whole{0, 99, 99, 0};
  {
    VectorFountain::LinearFillShader s;
    ASSERT_EQ(VectorFountain::SetupFountainFill(s.state, nullptr, CLR_FOUNTAIN_LINEAR, stops, 0,
                                                image.get(), &whole, {50, 40}, {70, 40}, {0, 0}, 0),
              1);
    // For the linear kind p0 is the middle of the ramp and p1 its end, so the start is p0
    // mirrored: 2 * 50 - 70 = 30. The parameter then runs over 40 columns, and x = 50 gives 20 /
    // 40 = 0.5.
    EXPECT_EQ(s.state.linearOrigin[0], 30.0);
    EXPECT_DOUBLE_EQ(VectorFountain::LinearParameter(s.state, 30, 40), 0.0);
    EXPECT_DOUBLE_EQ(VectorFountain::LinearParameter(s.state, 50, 40), 0.5);
    EXPECT_DOUBLE_EQ(VectorFountain::LinearParameter(s.state, 70, 40), 1.0);
    // A line across the axis shares one entry.
    for (int32_t y = 0; y < 100; y += 9) EXPECT_EQ(s.ColorAt(61, y), s.ColorAt(61, 40));
    // ColorAt returns a pointer into the ramp, so this compares addresses: both calls must reach
    // the same entry, not merely equal colours.
    EXPECT_EQ(s.ColorAt(50, 40),
              VectorFountain::RampEntry(s.state.ramps[0], 0.5, s.state.bytesPerPixel));
  }
  {
    VectorFountain::RadialFillShader s;
    ASSERT_EQ(
        VectorFountain::SetupFountainFill(s.state, nullptr, CLR_FOUNTAIN_RADIAL, stops, 0,
                                          image.get(), &whole, {50, 40}, {80, 40}, {50, 60}, 0),
        1);
    EXPECT_NEAR(VectorFountain::RadialParameter(s.state, 50, 40), 0.0, 1e-12);
    EXPECT_NEAR(VectorFountain::RadialParameter(s.state, 80, 40), 1.0, 1e-12);
    // (50, 20) is p2 mirrored through the centre and (20, 40) is p1 mirrored, so the parameter
    // depends on distance and not on direction. The half axes of 30 and 20 both map to 1.
    EXPECT_NEAR(VectorFountain::RadialParameter(s.state, 50, 20), 1.0, 1e-12);
    EXPECT_NEAR(VectorFountain::RadialParameter(s.state, 20, 40), 1.0, 1e-12);
    EXPECT_EQ(s.ColorAt(50, 40),
              VectorFountain::RampEntry(s.state.ramps[0], 0.0, s.state.bytesPerPixel));
  }
}

// u = (10, 0), w = (0, 10) about p0 = (20, 20): entries of the first ramp
// are 100 + i, of the second 200 + i; both map t in [-1, 1] to 0 .. 20.
TEST(ShaderValues, SquareChoosesItsRampByQuarter) {
  VectorFountain::SquareFillShader s;
  FountainFillState& st = s.state;
  st.bytesPerPixel = 1;
  st.p0 = Point{20.0, 20.0};
  // The diagonals are the sum and the difference of the two axes: u + w = (10, 10) and w - u =
  // (-10, 10). They are written out because no setup call derives them here, so a change to the
  // axes below needs a matching change in them.
  st.squareDiag1[0] = 10.0, st.squareDiag1[1] = 10.0;
  st.squareDiag2[0] = -10.0, st.squareDiag2[1] = 10.0;
  st.squareAxis1[0] = 10.0, st.squareAxis1[1] = 0.0;
  st.squareAxis2[0] = 0.0, st.squareAxis2[1] = 10.0;
  // Twenty-one entries with scale 10 put the tested parameters on even indexes. For example t = 1
  // gives u = (1 + 1) * 10 = 20, and 20.5 rounds to the even 20, so the half-way rule does not
  // shift the result.
  st.ramps.push_back(CountingRamp(21, -1.0, 10.0, 100));
  st.ramps.push_back(CountingRamp(21, -1.0, 10.0, 200));
  // The expected values fit one rule: the first ramp serves points where A and B are both positive
  // or both not, the second those where just one is. Within a ramp, t is the offset from p0
  // measured along that ramp's axis.
  EXPECT_EQ(*s.ColorAt(30, 20), 120);  // first ramp, t = 1
  EXPECT_EQ(*s.ColorAt(10, 20), 100);  // first ramp, t = -1
  EXPECT_EQ(*s.ColorAt(20, 30), 220);  // second ramp, t = 1
  EXPECT_EQ(*s.ColorAt(20, 10), 200);  // second ramp, t = -1
  EXPECT_EQ(*s.ColorAt(20, 20), 110);  // the centre: both products 0, first ramp
  // On the first diagonal A = 0 counts as not positive: at (10, 10) B > 0,
  // so the quarters differ (second ramp, t = -1); at (30, 30) B < 0 (first
  // ramp, t = 1).
  EXPECT_EQ(*s.ColorAt(10, 10), 200);
  EXPECT_EQ(*s.ColorAt(30, 30), 120);
  // (30, 10) lies on the second diagonal: B = 0, A < 0: first ramp, t = 1.
  EXPECT_EQ(*s.ColorAt(30, 10), 120);
}

// A shader that counts its calls and hands out one fixed entry.
struct CountingShader {
  // Mutable because ColorAt is const and the flushes reach the shader through a const reference.
  // The counts would otherwise be impossible to keep.
  mutable int calls = 0;
  mutable std::vector<std::pair<int32_t, int32_t>> asked;
  // Room for the widest pixel the sinks here use. A narrower sink fills only its first bytes and
  // the rest stay 0.
  uint8_t entry[4] = {0, 0, 0, 0};
  const uint8_t* ColorAt(int32_t x, int32_t y) const {
    ++calls;
    asked.emplace_back(x, y);
    return entry;
  }
};

}  // namespace

namespace sinks {
// The specialisation has to be declared in the template's own namespace and before anything
// instantiates a sink with CountingShader. That is why the unnamed namespace is closed above and
// opened again below.
template <>
struct ColourOf<CountingShader> {
  using type = ShaderColour<CountingShader>;
  // Keeps a pointer to the shader and not a copy, so calls are counted on the sink's own source,
  // where the tests read them. The shader must outlive the colour object.
  static type Make(const CRIPBitmap&, const CountingShader& s) { return {&s}; }
};
}  // namespace sinks

namespace {

// Builds a sink directly, without a factory, so a test can choose the type, operation and pixel
// size itself. Bytes must match the pixel size of the image passed in.
template <uint32_t Type, int Op, int Bytes>
std::unique_ptr<CRIPBitmapT<CountingShader, Type, Op, Bytes>> CountingSink(_RIMAGE* image,
                                                                           const uint8_t* entry) {
  auto sink = std::make_unique<CRIPBitmapT<CountingShader, Type, Op, Bytes>>();
  sink->image = image;
  sink->hatchRef = sink->dottedRef = POINT{0, image->height};
  // Reads exactly Bytes bytes, which allows the spot test to pass the address of a single byte.
  std::copy(entry, entry + Bytes, sink->source.entry);
  return sink;
}

// Coverage 255 writes the entry solid (its alpha byte included), 254
// blends with 255 in the fourth byte; overprint keeps channels of zero ink
// at any coverage; the spot blend truncates toward zero.
TEST_F(ShaderTest, ShaderBlendsPerVariant) {
  TiledImagePtr rgba = fountain_test::BufferImage(R_IMG_RGBA32, 8, 4, 0x40);
  TiledImagePtr bgra = fountain_test::BufferImage(R_IMG_BGRA32, 8, 4, 0x40);
  for (_RIMAGE* image : {rgba.get(), bgra.get()}) {
    const uint8_t entry[4] = {200, 100, 50, 30};
    // The same variant serves both channel orders. Entry bytes reach the image in the order given,
    // so the expected pixel is identical for the two images.
    auto sink = CountingSink<17, 0, 4>(image, entry);
    // The arguments are x, y, coverage and length. Queued spans are drawn by the flush, so the
    // pixels may be read only after it.
    QueueCoverageSpan(sink.get(), 0, 0, 255, 3);
    QueueCoverageSpan(sink.get(), 0, 1, 254, 3);
    sink->FlushCoverageSpans();
    const std::vector<uint8_t> px = qmkrip_test::ReadImagePixels(image);
    EXPECT_EQ(fountain_test::PixelAt(image, px, 2, 0), (std::vector<uint8_t>{200, 100, 50, 30}));
    const uint8_t b = sinks::BlendByte(0x40, 200, 254);
    EXPECT_EQ(fountain_test::PixelAt(image, px, 1, 1)[0], b);
    EXPECT_EQ(fountain_test::PixelAt(image, px, 1, 1)[3], 255);
    // Two spans of three pixels: the shader is asked once per pixel, in the solid span as well as
    // the blended one.
    EXPECT_EQ(sink->source.calls, 6);
  }
  TiledImagePtr cmyk = fountain_test::BufferImage(R_IMG_CMYK32, 8, 4, 0x40);
  {
    const uint8_t entry[4] = {0, 180, 0, 90};
    auto sink = CountingSink<3, 37, 4>(cmyk.get(), entry);
    PushCoveragePixel(sink.get(), 0, 0, 255);
    PushCoveragePixel(sink.get(), 1, 0, 100);
    sink->FlushCoveragePixels();
    QueueCoverageSpan(sink.get(), 0, 1, 255, 2);
    QueueCoverageSpan(sink.get(), 2, 1, 17, 2);
    sink->FlushCoverageSpans();
    const std::vector<uint8_t> px = qmkrip_test::ReadImagePixels(cmyk.get());
    // One pixel from each push above: solid and partial coverage pixels, then the solid span and
    // the second pixel of the faint span that starts at x = 2. Even at coverage 17 the second ink
    // moves, from 64 towards 180 by about 116 * 17 / 255 = 7.
    for (auto [x, y] : {std::pair{0, 0}, {1, 0}, {0, 1}, {3, 1}}) {
      const std::vector<uint8_t> p = fountain_test::PixelAt(cmyk.get(), px, x, y);
      EXPECT_EQ(p[0], 0x40);
      EXPECT_EQ(p[2], 0x40);
      EXPECT_NE(p[1], 0x40);
    }
  }
  TiledImagePtr spot = fountain_test::BufferImage(R_IMG_SPOT8, 4, 1, 0);
  struct SpotCase {
    uint8_t s, d;
    int32_t a;
    uint8_t want;
  };
  // The first case fixes the rounding: (254 - 255) * 1 / 255 is a tiny negative number that
  // truncates to 0 and leaves 255, where rounding down would give 254. The other two check a full
  // replacement and a half-way blend.
  for (const SpotCase& c : {SpotCase{254, 255, 1, 255}, {0, 255, 255, 0}, {255, 0, 128, 128}}) {
    // The image is shared by the cases, so the destination byte is set again before each one.
    fountain_test::FillBytes(spot.get(), c.d);
    auto sink = CountingSink<19, 0, 1>(spot.get(), &c.s);
    QueueCoverageSpan(sink.get(), 0, 0, c.a, 1);
    sink->FlushCoverageSpans();
    EXPECT_EQ(qmkrip_test::ReadImagePixels(spot.get())[0], c.want) << int(c.s) << " " << int(c.d);
  }
}

// Under an alpha image, a pixel of weight 0 never changes, and the pixel,
// coverage-pixel, span and vertical-span flushes do not ask the shader for it.
TEST_F(ShaderTest, ZeroAlphaWeightIsNeitherAskedNorWritten) {
  TiledImagePtr image = fountain_test::BufferImage(R_IMG_BGRA32, 16, 8, 0x33);
  TiledImagePtr alpha = fountain_test::BufferImage(R_IMG_SOFTMASK, 16, 8, 255);
  ASSERT_TRUE(image && alpha);
  std::vector<uint8_t> a = qmkrip_test::ReadImagePixels(alpha.get());
  for (int32_t y = 0; y < 8; ++y) a[static_cast<size_t>(y) * 16 + 5] = 0;   // column 5
  for (int32_t x = 0; x < 16; ++x) a[static_cast<size_t>(3) * 16 + x] = 0;  // row 3
  a[static_cast<size_t>(6) * 16 + 9] = 77;
  // The weights must be written before the alpha image is handed over, because release below
  // leaves this pointer empty.
  ASSERT_TRUE(qmkrip_test::WriteImagePixels(alpha.get(), a));
  const RECT rect{0, 7, 15, 0};
  // Release gives the alpha image to the target, so the smart pointer no longer destroys it.
  RIPSetAlpha(nullptr, nullptr, image.get(), alpha.release(), &rect);
  const std::vector<uint8_t> before = qmkrip_test::ReadImagePixels(image.get());
  const uint8_t entry[4] = {1, 2, 3, 4};
  auto sink = CountingSink<20, 0, 4>(image.get(), entry);
  const auto zeroAsked = [&] {
    for (auto [x, y] : sink->source.asked)
      if (x == 5 || y == 3) return true;
    return false;
  };
  const auto flushes = {0, 1, 2, 3, 4};
  for (int f : flushes) {
    SCOPED_TRACE("flush " + std::to_string(f));
    // Clears the record of the previous flush, so the check on zero weights judges only the
    // current one.
    sink->source.asked.clear();
    switch (f) {
      case 0:
        PushCoveragePixel(sink.get(), 5, 1, 200);
        PushCoveragePixel(sink.get(), 6, 3, 255);
        // Weight 77 lies at (9, 6), so the flush has one pixel it must draw. Without it the later
        // check that the shader was asked at all would fail.
        PushCoveragePixel(sink.get(), 9, 6, 255);
        sink->FlushCoveragePixels();
        break;
      case 1:
        PushPixel(sink.get(), 5, 6);
        PushPixel(sink.get(), 2, 3);
        PushPixel(sink.get(), 9, 6);
        sink->FlushPixels();
        break;
      case 2:
        PushSpan(sink.get(), 0, 3, 16);
        // Row 6 crosses the zero column, so the flush has to leave out x = 5 in the middle of a
        // span and go on after it, while row 3 drops out entirely.
        PushSpan(sink.get(), 0, 6, 16);
        sink->FlushSpans();
        break;
      case 3:
        PushVerticalSpan(sink.get(), 5, 0, 8);
        // Column 9 meets the zero row at y = 3, the vertical counterpart of a gap inside a span.
        PushVerticalSpan(sink.get(), 9, 0, 8);
        sink->FlushVerticalSpans();
        break;
      default:
        QueueCoverageSpan(sink.get(), 0, 3, 255, 16);
        QueueCoverageSpan(sink.get(), 0, 4, 120, 16);
        sink->FlushCoverageSpans();
        break;
    }
    // Coverage spans are exempt: they may ask for the colour of a weight 0 pixel, but the
    // comparison below still requires that it stays unwritten.
    if (f < 4) { EXPECT_FALSE(zeroAsked()); }
    EXPECT_GT(sink->source.asked.size(), 0u);
    const std::vector<uint8_t> now = qmkrip_test::ReadImagePixels(image.get());
    for (int32_t y = 0; y < 8; ++y) {
      for (int32_t x = 0; x < 16; ++x) {
        // Drawn pixels pile up from one flush to the next and are not reset. That does no harm
        // here, since only weight 0 pixels are compared with the starting image.
        if (x != 5 && y != 3) continue;
        EXPECT_EQ(fountain_test::PixelAt(image.get(), now, x, y),
                  fountain_test::PixelAt(image.get(), before, x, y))
            << x << ", " << y;
      }
    }
  }
  // Weight 77 blends; weight 255 writes the entry solid.
  const std::vector<uint8_t> now = qmkrip_test::ReadImagePixels(image.get());
  // This pixel was painted by the vertical span in column 9; no other flush touches row 2.
  EXPECT_EQ(fountain_test::PixelAt(image.get(), now, 9, 2), (std::vector<uint8_t>{1, 2, 3, 4}));
  // The fourth byte is set to 255 outright and not mixed: four blends at weight 77 from 0x33 would
  // still fall well short of it.
  EXPECT_EQ(fountain_test::PixelAt(image.get(), now, 9, 6)[3], 255);
}

// Hatches, dotted lines and rectangle fills paint the stored colour: the
// factory default until SetColor.
TEST_F(ShaderTest, HatchDotsAndRectanglesKeepTheStoredColour) {
  const RECT whole{0, 39, 59, 0};
  TiledImagePtr image = fountain_test::BufferImage(R_IMG_RGB24, 60, 40, 0x77);
  ASSERT_NE(image, nullptr);
  std::unique_ptr<CRasterizerContext> rc =
      RIPGetFFRasterizer(nullptr, CLR_FOUNTAIN_LINEAR, fountain_test::RgbStops(), 0, image.get(),
                         &whole, {30, 20}, {50, 20}, {0, 0}, 0);
  ASSERT_NE(rc, nullptr);
  // Has to come before SetColor, since it shows the default colour. The later calls use rows 10
  // and up, so row 4 keeps what this call painted.
  ASSERT_EQ(rc->RectFill(RECT{0, 9, 59, 0}), 1);
  rc->SetColor(CLR_COLORSPEC::MakeRGB(9, 8, 7));
  ASSERT_EQ(rc->HatchRectFill(RECT{0, 29, 59, 10}), 1);
  ASSERT_EQ(rc->DottedLine(POINT{0, 35}, POINT{59, 35}), 1);
  const std::vector<uint8_t> px = qmkrip_test::ReadImagePixels(image.get());
  for (int32_t x = 0; x < 60; ++x) {
    EXPECT_EQ(fountain_test::PixelAt(image.get(), px, x, 4), (std::vector<uint8_t>{0, 0, 0}));
  }
  int hatched = 0, dotted = 0;
  for (int32_t y = 10; y < 40; ++y) {
    for (int32_t x = 0; x < 60; ++x) {
      const std::vector<uint8_t> p = fountain_test::PixelAt(image.get(), px, x, y);
      // Gaps in the hatch and between dots keep the initial fill and are skipped. A painted pixel
      // must then be exactly the set colour, so a graded one would fail.
      if (p == std::vector<uint8_t>{0x77, 0x77, 0x77}) continue;
      // The bytes are stored blue first, so red 9, green 8, blue 7 reads back as 7, 8, 9.
      EXPECT_EQ(p, (std::vector<uint8_t>{7, 8, 9})) << x << ", " << y;
      (y < 30 ? hatched : dotted)++;
    }
  }
  EXPECT_GT(hatched, 100);
  EXPECT_GT(dotted, 20);
}

TEST_F(ShaderTest, RefusedArgumentsGiveNull) {
  const RECT whole{0, 19, 19, 0};
  const CLR_FOUNTCOLOR_ARRAY stops = fountain_test::GrayStops(0, 255);
  TiledImagePtr gray = fountain_test::BufferImage(R_IMG_GRAY8, 20, 20);
  EXPECT_EQ(RIPGetFFRasterizer(nullptr, CLR_FOUNTAIN_CONICAL, stops, 0, gray.get(), &whole,
                               {10, 10}, {15, 10}, {10, 15}, 0),
            nullptr);
  EXPECT_EQ(RIPGetFFRasterizer(nullptr, static_cast<ClrFountainFillType>(9), stops, 0, gray.get(),
                               &whole, {10, 10}, {15, 10}, {10, 15}, 0),
            nullptr);
  EXPECT_EQ(RIPGetFFRasterizer(nullptr, CLR_FOUNTAIN_LINEAR, stops, 0, nullptr, &whole, {10, 10},
                               {15, 10}, {10, 15}, 0),
            nullptr);
  // Here p1 equals p0, which leaves a linear fountain with no length.
  EXPECT_EQ(RIPGetFFRasterizer(nullptr, CLR_FOUNTAIN_LINEAR, stops, 0, gray.get(), &whole, {10, 10},
                               {10, 10}, {10, 15}, 0),
            nullptr);
  for (uint32_t type : {11u, 12u, 14u}) {
    TiledImagePtr other = fountain_test::BufferImage(type, 20, 20);
    // A type for which no such image can be made is passed over and does not fail the test.
    if (!other) continue;
    EXPECT_EQ(RIPGetFFRasterizer(nullptr, CLR_FOUNTAIN_RADIAL, stops, 0, other.get(), &whole,
                                 {10, 10}, {15, 10}, {10, 15}, 0),
              nullptr)
        << type;
  }
  // A one-buffer image whose alpha image is held in tiles.
  TiledImagePtr alpha(RIPCreateImageEx2(R_IMG_SOFTMASK, 20, 20, 3780, 3780, 1, nullptr, nullptr));
  ASSERT_NE(alpha, nullptr);
  // The refusal applies only if the alpha image really is in tiles, so the check is skipped when
  // it came out as one buffer. It stays last because attaching the alpha changes the gray image
  // for good.
  if (!sinks::IsOneBuffer(alpha.get())) {
    RIPSetAlpha(nullptr, nullptr, gray.get(), alpha.release(), &whole);
    EXPECT_EQ(RIPGetFFRasterizer(nullptr, CLR_FOUNTAIN_LINEAR, stops, 0, gray.get(), &whole,
                                 {10, 10}, {15, 10}, {10, 15}, 0),
              nullptr);
  }
}

// The factory takes the state over: the caller's is left without ramps, and
// every refused image destroys it (AddressSanitizer sees no leak).
TEST_F(ShaderTest, FactoriesTakeTheStateOver) {
  const RECT whole{0, 19, 19, 0};
  const CLR_FOUNTCOLOR_ARRAY stops = fountain_test::GrayStops(0, 255);
  TiledImagePtr gray = fountain_test::BufferImage(R_IMG_GRAY8, 20, 20);
  using Factory = CRIPBitmap* (*)(_RIMAGE*, _RS*, FountainFillState);
  const std::pair<ClrFountainFillType, Factory> factories[] = {
      {CLR_FOUNTAIN_LINEAR, VectorFountain::CreateLinearShaderBitmap},
      {CLR_FOUNTAIN_RADIAL, VectorFountain::CreateRadialShaderBitmap},
      {CLR_FOUNTAIN_SQUARE, VectorFountain::CreateSquareShaderBitmap}};
  for (const auto& [kind, factory] : factories) {
    for (_RIMAGE* target : {gray.get(), static_cast<_RIMAGE*>(nullptr)}) {
      // A fresh state for each call, because the factory empties the one it receives. Setup uses
      // the gray image even when the target is null, so a refused call also has ramps to destroy.
      FountainFillState state;
      ASSERT_EQ(VectorFountain::SetupFountainFill(state, nullptr, kind, stops, 0, gray.get(),
                                                  &whole, {10, 10}, {15, 10}, {10, 15}, 0),
                1);
      // Without this check the later test for empty ramps could pass on a state that never had
      // any.
      ASSERT_FALSE(state.ramps.empty());
      std::unique_ptr<CRIPBitmap> sink(factory(target, nullptr, std::move(state)));
      // Reading the moved-from state is deliberate: empty ramps show that they went to the
      // factory, on success and on refusal alike.
      EXPECT_TRUE(state.ramps.empty());
      EXPECT_EQ(sink != nullptr, target != nullptr);
    }
  }
}

// On an image in tiles the context paints the default colour of the type.
class ShaderTiledTest : public qmkrip_test::TiledTest {};

TEST_P(ShaderTiledTest, TiledImagesGetTheFlatDefaultColour) {
  if (!tiled()) GTEST_SKIP() << "the shader path is covered on one-buffer images";
  const RECT whole{0, 299, 299, 0};
  TiledImagePtr image = NewImage(R_IMG_BGRA32, 300, 300);
  ASSERT_NE(image, nullptr);
  // With a single tile the context could take the shader path and the flat colour expected below
  // would be wrong.
  ASSERT_GT(image->numXTiles * image->numYTiles, 1);
  fountain_test::FillBytes(image.get(), 0x21);
  std::unique_ptr<CRasterizerContext> rc =
      RIPGetFFRasterizer(nullptr, CLR_FOUNTAIN_RADIAL, fountain_test::RgbStops(), 0, image.get(),
                         &whole, {150, 150}, {250, 150}, {150, 250}, 0);
  ASSERT_NE(rc, nullptr);
  const POINT quad[4] = {{20, 20}, {280, 20}, {280, 280}, {20, 280}};
  ASSERT_EQ(rc->Polygon(quad, 4), 1);
  const std::vector<uint8_t> px = qmkrip_test::ReadImagePixels(image.get());
  // Samples stay at least 10 pixels inside the path, clear of its partly covered edge. The uneven
  // steps of 17 and 13 spread them over the image without reading each pixel.
  for (int32_t y = 30; y < 270; y += 17) {
    for (int32_t x = 30; x < 270; x += 13) {
      EXPECT_EQ(fountain_test::PixelAt(image.get(), px, x, y),
                (std::vector<uint8_t>{0, 0, 0, 255}));
    }
  }
  // A pixel outside the path keeps the initial byte in each channel, which shows that the flat
  // colour was limited to the path.
  EXPECT_EQ(fountain_test::PixelAt(image.get(), px, 5, 5), (std::vector<uint8_t>(4, 0x21)));
}

// A parameterised suite runs only once it is instantiated; without this line its test would not be
// executed.
QMKRIP_INSTANTIATE_TILED_SHARED(ShaderTiledTest);

}  // namespace
