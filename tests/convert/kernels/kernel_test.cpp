// The row kernels' progress rule, the values the conversions must give for
// chosen pixels, and the float kernels' edge cases.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

#include "common/library_session.h"
#include "common/tiled_fixture.h"
#include "convert/row_kernels.h"
#include "convert/sample_rows.h"
#include "core/progress/progress.h"
#include "qmkrip/convert.h"
#include "qmkrip/render_state.h"
#include "qmkrip/tiles.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Reports = std::vector<std::pair<unsigned, unsigned>>;

// Keeps the progress calls in order. cancelAt counts reports from 0; its default of -1 matches
// none, so nothing is cancelled unless a test asks for it.
struct Recorder {
  Reports reports;
  int cancelAt = -1;  // answer 0 to this report
};

// The recorder's address travels through the integer user data. The report is stored before the
// comparison, so the cancelled one is in the list too, and returning 0 is what asks the kernel to
// stop.
int Record(unsigned position, unsigned total, unsigned long long data) {
  auto* r = reinterpret_cast<Recorder*>(static_cast<uintptr_t>(data));
  r->reports.emplace_back(position, total);
  return static_cast<int>(r->reports.size()) - 1 == r->cancelAt ? 0 : 1;
}

// The render state holds the address of recorder_. Assigning an empty Recorder between steps
// therefore clears both the reports and cancelAt without connecting the callback again.
class KernelTest : public qmkrip_test::LibraryTest {
 protected:
  void SetUp() override {
    rs_ = RIPCreateRS();
    ASSERT_NE(rs_, nullptr);
    rs_->progressProc = Record;
    rs_->progressData = reinterpret_cast<uintptr_t>(&recorder_);
  }
  void TearDown() override { RIPDestroyRS(rs_); }

  _RS* rs_ = nullptr;
  Recorder recorder_;
};

TEST_F(KernelTest, RowLoopsReportAboutTwentyTimesAndStopOnCancel) {
  Bytes src(40 * 8, 7), dst(40 * 16, 0);
  // A height of 0 is a success with the opening report alone, (0, 0).
  EXPECT_EQ(ConvertGrayToGray16(rs_, dst.data(), 16, src.data(), 8, 8, 0), 1);
  EXPECT_EQ(recorder_.reports, (Reports{{0, 0}}));

  recorder_ = {};
  EXPECT_EQ(ConvertGrayToGray16(rs_, dst.data(), 16, src.data(), 8, 8, 40), 1);
  // 40 rows divided into 20 steps make a report due after each second row: the opening one, then
  // 2, 4 and so on up to 40, 21 in all.
  ASSERT_EQ(recorder_.reports.size(), 21u);
  EXPECT_EQ(recorder_.reports[1], std::make_pair(2u, 40u));
  EXPECT_EQ(recorder_.reports.back(), std::make_pair(40u, 40u));

  // Cancelled at the first due report: the rows of the first chunk are written.
  recorder_ = {};
  // Report 1 arrives after two rows. Row 1, at offset 16, has then been widened from 7, while row
  // 2, at offset 32, must still be zero.
  recorder_.cancelAt = 1;
  std::fill(dst.begin(), dst.end(), 0);
  EXPECT_EQ(ConvertGrayToGray16(rs_, dst.data(), 16, src.data(), 8, 8, 40), 0);
  EXPECT_EQ(dst[16], 7);
  EXPECT_EQ(dst[2 * 16], 0);
}

TEST_F(KernelTest, ContiguousCopiesAreOneStep) {
  Bytes src(64, 0x3C), dst(64, 0);
  // Rows of 2 times 4 bytes fill the stride of 8 on both sides, so the 8 rows form one run of 64
  // bytes and progress has a single step.
  EXPECT_EQ(CopyRowsSameType(rs_, dst.data(), 8, src.data(), 8, 2, 8, 4), 1);
  EXPECT_EQ(recorder_.reports, (Reports{{0, 1}, {1, 1}}));
  EXPECT_EQ(dst, src);
  recorder_ = {};
  Bytes bits(64, 0);
  EXPECT_EQ(CopyBWRows(rs_, bits.data(), 8, 0, src.data(), 8, 0, 64, 8), 1);
  EXPECT_EQ(recorder_.reports, (Reports{{0, 1}, {1, 1}}));
  EXPECT_EQ(bits, src);
  // Not contiguous: bit by bit between the offsets, row by row.
  recorder_ = {};
  Bytes shifted(64, 0);
  EXPECT_EQ(CopyBWRows(rs_, shifted.data(), 8, 3, src.data(), 8, 1, 40, 8), 1);
  // One opening report and one for each of the 8 rows.
  EXPECT_EQ(recorder_.reports.size(), 9u);
  EXPECT_EQ(shifted[0], 0x0F);  // source bits 1 to 5 of 0x3C at bits 3 to 7
}

// Stands in as the second step of a chain and fails at once without reporting, so the reports seen
// come from the first step.
int FailingKernel(_RS*, uint8_t*, int32_t, const uint8_t*, int32_t, int32_t, int32_t) { return 0; }

TEST_F(KernelTest, TwoStepChainsReportIntoHalvesAndPutTheCallbackBack) {
  Bytes src(40 * 4, 200), dst(40 * 8, 0);
  EXPECT_EQ(ConvertRowsTwoStep(rs_, dst.data(), 8, src.data(), 4, 4, 40, ConvertSpotToRGB,
                               ConvertRGBToGray16, 3),
            1);
  EXPECT_EQ(rs_->progressProc, Record);
  EXPECT_EQ(rs_->progressData, reinterpret_cast<uintptr_t>(&recorder_));
  ASSERT_FALSE(recorder_.reports.empty());
  // The two steps share a scale of 256: the first moves from 0 to 128 and the second from 128 to
  // 256. A position above 128 therefore proves that the second step reported.
  EXPECT_EQ(recorder_.reports.front(), std::make_pair(0u, 256u));
  EXPECT_EQ(recorder_.reports.back(), std::make_pair(256u, 256u));
  bool second = false;
  unsigned last = 0;
  for (const auto& [position, total] : recorder_.reports) {
    EXPECT_EQ(total, 256u);
    EXPECT_GE(position, last);
    if (position > 128) second = true;
    last = position;
  }
  EXPECT_TRUE(second);
  // Widening 200 to 16 bits repeats the byte, giving 200 * 257 = 51400, stored low byte first.
  EXPECT_EQ(dst[0] | dst[1] << 8, 200 * 257);

  // Inside an enclosing range (the second half of the whole): into 128..256.
  recorder_ = {};
  RPROGRESSRANGE outer{};
  PushProgressSubRange(&outer, rs_, 1, 2);
  outer.base += outer.part;
  EXPECT_EQ(ConvertRowsTwoStep(rs_, dst.data(), 8, src.data(), 4, 4, 40, ConvertSpotToRGB,
                               FailingKernel, 3),
            0);
  // After the failure the chain must have removed its own ranges and no more: the enclosing range
  // is still installed, and only its own pop brings Record back.
  EXPECT_EQ(rs_->progressProc, ForwardSubRangeProgress);
  PopProgressSubRange(&outer, rs_);
  EXPECT_EQ(rs_->progressProc, Record);
  ASSERT_FALSE(recorder_.reports.empty());
  for (const auto& [position, total] : recorder_.reports) {
    EXPECT_EQ(total, 256u);
    EXPECT_GE(position, 128u);
    // The chain has 128 to 256 to itself, so its first step ends at 192. The second step failed
    // silently, and nothing may go beyond that.
    EXPECT_LE(position, 192u);
  }
}

TEST_F(KernelTest, ColourManagedKernelsReportOnceOrTwice) {
  // Tile form: tracker over the height, stepped once.
  Bytes gray(40 * 4, 90), rgba(40 * 16, 0);
  WVMTileRef src{}, dst{};
  src.data = gray.data();
  src.bytesPerLine = 4;
  dst.data = rgba.data();
  dst.bytesPerLine = 16;
  EXPECT_EQ(ConvertGrayToRGBA(rs_, &dst, 0, 0, &src, 0, 0, 4, 40), 1);
  // At height 40 a report falls due every 2 rows, so the single step is not enough to cause one.
  // At height 20 each step is due, which adds (1, 20).
  EXPECT_EQ(recorder_.reports, (Reports{{0, 40}}));
  recorder_ = {};
  EXPECT_EQ(ConvertGrayToRGBA(rs_, &dst, 0, 0, &src, 0, 0, 4, 20), 1);
  EXPECT_EQ(recorder_.reports, (Reports{{0, 20}, {1, 20}}));
  // Row form: (0, 1) and (1, 1); a cancel at the end fails the written block.
  recorder_ = {};
  recorder_.cancelAt = 1;
  Bytes rgb(40 * 12, 0);
  EXPECT_EQ(ConvertGrayToRGB(rs_, rgb.data(), 12, gray.data(), 4, 4, 40), 0);
  EXPECT_EQ(recorder_.reports, (Reports{{0, 1}, {1, 1}}));
  // Without a render state: the active context, no reports; equal pixels.
  Bytes quiet(40 * 12, 0);
  recorder_ = {};
  EXPECT_EQ(ConvertGrayToRGB(nullptr, quiet.data(), 12, gray.data(), 4, 4, 40), 1);
  EXPECT_TRUE(recorder_.reports.empty());
  // The cancelled call had already written its whole block, so its pixels equal those of the call
  // without a render state.
  EXPECT_EQ(quiet, rgb);
}

// ---- Chosen pixels through the conversion entry --------------------------------

Bytes ConvertPixels(uint32_t from, const Bytes& pixels, uint32_t to, int width, int sx = 0) {
  qmkrip_test::TiledImagePtr src(RIPCreateImageEx2(from, width, 1, 0, 0, 2, nullptr, nullptr));
  qmkrip_test::TiledImagePtr dst(RIPCreateImageEx2(to, width - sx, 1, 0, 0, 2, nullptr, nullptr));
  EXPECT_TRUE(src && dst);
  if (!src || !dst) return {};
  EXPECT_TRUE(qmkrip_test::WriteImagePixels(src.get(), pixels));
  EXPECT_EQ(RIPConvertImageToImage(nullptr, dst.get(), 0, 0, src.get(), sx, 0, width - sx, 1), 1);
  return qmkrip_test::ReadImagePixels(dst.get());
}

// Lays out 16-bit samples low byte first, as the images store them.
Bytes Words(std::initializer_list<uint16_t> words) {
  Bytes out;
  for (uint16_t w : words) out.insert(out.end(), {uint8_t(w), uint8_t(w >> 8)});
  return out;
}

TEST_F(KernelTest, ChosenPixelsGiveTheirValues) {
  EXPECT_EQ(ConvertPixels(R_IMG_RGBA32, {10, 20, 30, 40}, R_IMG_BGRA32, 1),
            (Bytes{30, 20, 10, 40}));
  // Alpha values of 0 and 77 make no difference to the mask: the white colour alone decides, and
  // both pixels give 255.
  EXPECT_EQ(ConvertPixels(R_IMG_RGBA32, {255, 255, 255, 0, 255, 255, 255, 77}, R_IMG_SOFTMASK, 2),
            (Bytes{255, 255}));
  EXPECT_EQ(ConvertPixels(R_IMG_RGBA32, {255, 255, 255, 0}, R_IMG_GRAY16, 1), Words({65535}));
  // The piece starts at bit 3: its first pixel is bit 4 (value 16).
  EXPECT_EQ(ConvertPixels(R_IMG_BW1, {0x10}, R_IMG_GRAY8, 8, 3), (Bytes{255, 0, 0, 0, 0}));
  // The set bit is white and gives no ink; the clear bit is black and gives full ink in all four
  // channels, not in K alone.
  EXPECT_EQ(ConvertPixels(R_IMG_BW1, {0x80}, R_IMG_CMYK64, 2),
            Words({0, 0, 0, 0, 65535, 65535, 65535, 65535}));
  // Narrowing keeps the high byte without rounding, so 0x00FF becomes 0.
  EXPECT_EQ(ConvertPixels(R_IMG_GRAY16, Words({0x00FF, 0xFF00}), R_IMG_GRAY8, 2), (Bytes{0, 255}));
  // RGB pixels are B, G, R: white, red, green, blue.
  EXPECT_EQ(
      ConvertPixels(R_IMG_RGB24, {255, 255, 255, 0, 0, 255, 0, 255, 0, 255, 0, 0}, R_IMG_GRAY16, 4),
      Words({65535, 19660, 39321, 6553}));
  EXPECT_EQ(ConvertPixels(R_IMG_SPOT8, {200}, R_IMG_CMYK32, 1), (Bytes{0, 0, 0, 200}));
  EXPECT_EQ(ConvertPixels(R_IMG_BW1, {0x40}, R_IMG_RGBA32, 2),
            (Bytes{0, 0, 0, 255, 255, 255, 255, 255}));
  // Blue weighs one tenth: 25.5 is cut to 25. The 16-bit values above follow the same weights of
  // 0.3, 0.6 and 0.1.
  EXPECT_EQ(ConvertPixels(R_IMG_RGB24, {255, 0, 0}, R_IMG_SOFTMASK, 1), (Bytes{25}));
}

// The index counts floats, not bytes. Copying the bytes avoids reading a float through a pointer
// of another type.
float FloatAt(const Bytes& b, size_t i) {
  float f;
  std::memcpy(&f, &b[i * 4], 4);
  return f;
}
Bytes Floats(std::initializer_list<float> values) {
  Bytes out(values.size() * 4);
  size_t i = 0;
  for (float f : values) std::memcpy(&out[4 * i++], &f, 4);
  return out;
}

TEST_F(KernelTest, FloatKernelsKeepTheirRanges) {
  const Bytes f = ConvertPixels(R_IMG_GRAY8, {0, 255}, R_IMG_FLOAT32, 2);
  EXPECT_EQ(FloatAt(f, 0), 0.0f);
  EXPECT_EQ(FloatAt(f, 1), 1.0f);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // NaN becomes 0, values outside 0 to 1 are clamped, and 0.5 gives 127 because 127.5 is
  // truncated.
  EXPECT_EQ(ConvertPixels(R_IMG_FLOAT32, Floats({nan, -0.5f, 2.0f, 0.5f}), R_IMG_GRAY8, 4),
            (Bytes{0, 0, 255, 127}));
  EXPECT_EQ(ConvertPixels(R_IMG_FLOAT32, Floats({nan, 1.0f}), R_IMG_GRAY16, 2), Words({0, 65535}));
  // Lab into float reads only L.
  const Bytes lab = ConvertPixels(R_IMG_LAB24, {51, 0, 255, 51, 255, 0}, R_IMG_FLOAT32, 2);
  EXPECT_EQ(FloatAt(lab, 0), FloatAt(lab, 1));

  // Float into float: rescaled and clamped, NaN kept; equal ranges copy bits.
  Bytes in = Floats({0.5f, 2.0f, nan, -1.0f});
  // A quiet NaN with extra bits set, so the copy between equal ranges can be checked bit for bit
  // and not just for being NaN.
  const uint32_t payload = 0x7FC01234;
  std::memcpy(&in[8], &payload, 4);
  Bytes out(16, 0);
  WVMTileRef s{}, d{};
  s.data = in.data();
  s.bytesPerLine = 16;
  d.data = out.data();
  d.bytesPerLine = 16;
  // The destination range 0 to 2 comes before the source range 0 to 1. So 0.5 becomes 1.0, 2.0
  // would become 4.0 and is held at 2.0, and -1.0 is held at 0.
  ASSERT_EQ(ConvertFloatToFloat(nullptr, &d, 0, 0, &s, 0, 0, 4, 1, 0.0f, 2.0f, 0.0f, 1.0f), 1);
  EXPECT_EQ(FloatAt(out, 0), 1.0f);
  EXPECT_EQ(FloatAt(out, 1), 2.0f);
  EXPECT_TRUE(std::isnan(FloatAt(out, 2)));
  EXPECT_EQ(FloatAt(out, 3), 0.0f);
  // With equal ranges nothing is clamped: 2.0 and -1.0 come through unchanged.
  ASSERT_EQ(ConvertFloatToFloat(nullptr, &d, 0, 0, &s, 0, 0, 4, 1, 0.0f, 1.0f, 0.0f, 1.0f), 1);
  EXPECT_EQ(out, in);
  // A source whose minimum equals its maximum gives gray 0.
  Bytes gray(4, 9);
  WVMTileRef g{};
  g.data = gray.data();
  g.bytesPerLine = 4;
  ASSERT_EQ(ConvertFloatToGray(nullptr, &g, 0, 0, &s, 0, 0, 4, 1, 0.5f, 0.5f), 1);
  EXPECT_EQ(gray, (Bytes{0, 0, 0, 0}));
}

}  // namespace

namespace {

TEST(SampleRows, VectorLoopsEqualThePlainOnes) {
  std::vector<uint8_t> src(300);
  for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>(i * 37 + 11);
  // The lengths lie on and around multiples of 16, where a vector loop hands over to its
  // remainder. At 150 the narrowing reads exactly the 300 source bytes.
  for (int32_t n : {0, 1, 15, 16, 17, 31, 32, 33, 100, 150}) {
    // Three marker bytes follow the result, so a vector loop that writes past 2 * n bytes no
    // longer matches the plain one.
    std::vector<uint8_t> a(2 * n + 3, 0xA5), b = a;
    WidenSamplesPlain(a.data(), src.data(), n);
    WidenSamplesSSSE3(b.data(), src.data(), n);
    EXPECT_EQ(a, b) << n;
    std::vector<uint8_t> c(n + 3, 0x5A), d = c;
    NarrowSamplesPlain(c.data(), src.data(), n);
    NarrowSamplesSSSE3(d.data(), src.data(), n);
    EXPECT_EQ(c, d) << n;
  }
}

}  // namespace
