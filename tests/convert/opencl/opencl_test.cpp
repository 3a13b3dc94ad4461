// Whole-image conversions and the tone curve on the OpenCL device, against a
// model of the kernels' arithmetic, on untiled and tiled images; the band
// sizes; the refusals and the fall-back to the processor conversion.
//
// Without an OpenCL device these tests skip, unless QMKRIP_REQUIRE_OPENCL=1
// asks for a device (continuous integration), under which they fail.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "common/tiled_fixture.h"
#include "convert/opencl_convert.h"
#include "platform/qmkopencl/qmkopencl.h"
#include "platform/zndpref/zndpref.h"
#include "qmkrip/convert.h"
#include "qmkrip/image.h"

namespace {

using Bytes = std::vector<uint8_t>;
using qmkrip_test::ReadImagePixels;
using qmkrip_test::TiledImagePtr;
using qmkrip_test::WriteImagePixels;

const wchar_t kEnableKey[] = L"Rendering/EnableOpenCL";

// Switching off removes the stored text instead of storing another value, so the preference
// returns to its default, which is off.
void EnableOpenCL(bool on) {
  if (on) {
    CAppPrefManager::GetInstance().SetStoredText(kEnableKey, L"1");
  } else {
    CAppPrefManager::GetInstance().ClearStoredText(kEnableKey);
  }
}

// The null check must come first, because a std::string cannot be built from a null pointer. Only
// the exact text 1 counts as a request.
bool DeviceRequired() {
  const char* require = std::getenv("QMKRIP_REQUIRE_OPENCL");
  return require != nullptr && std::string(require) == "1";
}

// This is a macro because FAIL and GTEST_SKIP return from the function they stand in; inside a
// helper they would leave the test body running. FAIL comes first, so a required device cannot
// turn into a skip.
#define QMKRIP_NEED_OPENCL_DEVICE()                                                    \
  do {                                                                                 \
    if (!QmkOpenCL::OpenCLDeviceAvailable()) {                                         \
      if (DeviceRequired()) FAIL() << "no OpenCL platform with a device was found";    \
      GTEST_SKIP() << "no OpenCL device: set QMKRIP_REQUIRE_OPENCL=1 to fail instead"; \
    }                                                                                  \
  } while (0)

TEST(OpenCLDevice, FoundWhereRequired) {
  if (!DeviceRequired()) GTEST_SKIP() << "QMKRIP_REQUIRE_OPENCL is not 1";
  EXPECT_TRUE(QmkOpenCL::OpenCLDeviceAvailable());
}

TEST(OpenCLBands, RowsPerBand) {
  struct Case {
    int64_t width, height, rows;
  };
  // The values fit the height divided by the whole millions of pixels. 2000 by 1500 is 3 million,
  // so 1500 / 3 = 500 rows; 60000 by 1000 gives 1000 / 60 = 16. Below one million the whole height
  // is one band, and a band has at least one row.
  for (const Case& c : {Case{1000, 1000, 1000}, Case{1001, 1000, 1000}, Case{2000, 1500, 500},
                        Case{60000, 1000, 16}, Case{2000001, 1, 1}, Case{3, 2, 2}}) {
    EXPECT_EQ(OpenCLBandRows(c.width, c.height), c.rows) << c.width << "x" << c.height;
  }
}

TEST(OpenCLPreference, OffByDefault) {
  // The preference is cleared before the first check, so a value left in the store cannot hide the
  // default, and cleared again at the end for the tests that follow.
  EnableOpenCL(false);
  EXPECT_FALSE(QmkOpenCL::OpenCLIsEnabled());
  EnableOpenCL(true);
  EXPECT_TRUE(QmkOpenCL::OpenCLIsEnabled());
  EnableOpenCL(false);
}

// The kernels' arithmetic on the host, in the same single-precision steps.
uint8_t ToByte(float v) { return static_cast<uint8_t>(std::clamp(v * 255.0f, 0.0f, 255.0f)); }
float Unit(uint8_t v) { return v / 255.0f; }
// Dividing by the sum of the weights looks redundant but belongs to the arithmetic being modelled,
// since the sum in single precision need not be exactly 1.
float Gray(float r, float g, float b) {
  return (0.299f * r + 0.587f * g + 0.114f * b) / (0.299f + 0.587f + 0.114f);
}

// Walks the source pixel by pixel, 3 bytes as B, G, R or 4 as C, M, Y, K, and appends the
// destination bytes. Results are truncated: pure red gives 0.299 * 255 = 76.2, hence gray 76.
Bytes ModelConvert(uint32_t srcType, uint32_t dstType, const Bytes& in) {
  Bytes out;
  const size_t step = srcType == R_IMG_RGB24 ? 3 : 4;
  for (size_t i = 0; i + step <= in.size(); i += step) {
    if (srcType == R_IMG_RGB24) {
      const float b = Unit(in[i]), g = Unit(in[i + 1]), r = Unit(in[i + 2]);
      if (dstType == R_IMG_GRAY8) {
        out.push_back(ToByte(Gray(r, g, b)));
      } else {
        // K is the smallest of the three inks and is taken out of each. Black gives k = 1 and no
        // other ink, so the bytes are 0, 0, 0, 255.
        const float k = std::min(std::min(1.0f - g, 1.0f - b), 1.0f - r);
        for (float v : {1.0f - r - k, 1.0f - g - k, 1.0f - b - k, k}) out.push_back(ToByte(v));
      }
    } else {
      const float c = Unit(in[i]), m = Unit(in[i + 1]), y = Unit(in[i + 2]), k = Unit(in[i + 3]);
      if (dstType == R_IMG_GRAY8) {
        out.push_back(k == 1.0f ? 0 : ToByte(Gray((1 - c) * (1 - k), (1 - m) * (1 - k),
                                                  (1 - y) * (1 - k))));
      } else {
        // Taking Y, M, C in this order writes B, G, R. The sum of ink and K is capped at 1, so 0.6
        // with K 0.7 gives 0 and not a negative value.
        for (float v : {y, m, c}) out.push_back(ToByte(1.0f - std::min(v + k, 1.0f)));
      }
    }
  }
  return out;
}

// Bytes equal within `tolerance` (division and pow may differ by an ulp
// between devices); the index of the first difference otherwise.
::testing::AssertionResult Near(const Bytes& got, const Bytes& want, int tolerance) {
  if (got.size() != want.size()) {
    return ::testing::AssertionFailure() << "sizes " << got.size() << " and " << want.size();
  }
  for (size_t i = 0; i < got.size(); ++i) {
    // The bytes are promoted to int before the subtraction, so 3 against 5 is -2 and cannot wrap
    // round.
    if (std::abs(got[i] - want[i]) > tolerance) {
      return ::testing::AssertionFailure() << "byte " << i << ": " << int{got[i]} << " against "
                                           << int{want[i]};
    }
  }
  return ::testing::AssertionSuccess();
}

// The multiplication wraps at 32 bits by design, and the top byte is used because the low bits of
// such a generator repeat after a short period.
Bytes Pattern(size_t size, uint32_t seed) {
  Bytes bytes(size);
  uint32_t s = seed;
  for (uint8_t& b : bytes) {
    s = s * 1664525u + 1013904223u;
    b = static_cast<uint8_t>(s >> 24);
  }
  return bytes;
}

// Types not named here count as one byte a pixel, which holds for the gray and mask images used
// below. A test with another wide type needs its size added.
size_t PixelBytes(uint32_t type) {
  return type == R_IMG_RGB24 ? 3 : type == R_IMG_CMYK32 ? 4 : 1;
}

// The preference goes on after the base fixture is set up and off before it is torn down, so each
// test starts with OpenCL enabled and leaves nothing behind for other suites.
class OpenCLTest : public qmkrip_test::TiledTest {
 protected:
  void SetUp() override {
    TiledTest::SetUp();
    EnableOpenCL(true);
  }
  void TearDown() override {
    EnableOpenCL(false);
    TiledTest::TearDown();
  }

  // An image of `type` holding `pixels` (or the pattern of `seed`).
  TiledImagePtr Filled(uint32_t type, int w, int h, uint32_t seed) {
    TiledImagePtr image = NewImage(type, w, h);
    // EXPECT is needed here, because the ASSERT forms return without a value and this function
    // returns an image. Callers test the pointer themselves.
    EXPECT_NE(image, nullptr);
    if (image) {
      EXPECT_TRUE(WriteImagePixels(image.get(), Pattern(PixelBytes(type) * w * h, seed)));
    }
    return image;
  }

  static constexpr int kW = 300, kH = 200;  // several tiles across and up
};

struct Pair {
  uint32_t src, dst;
};
// The four pairs for which the tests expect a device kernel. Gray to RGB and RGB to RGB are among
// the pairs that must be refused.
const Pair kPairs[] = {{R_IMG_RGB24, R_IMG_GRAY8},
                       {R_IMG_RGB24, R_IMG_CMYK32},
                       {R_IMG_CMYK32, R_IMG_GRAY8},
                       {R_IMG_CMYK32, R_IMG_RGB24}};

TEST_P(OpenCLTest, ConversionsFollowTheKernelArithmetic) {
  QMKRIP_NEED_OPENCL_DEVICE();
  for (const Pair& p : kPairs) {
    TiledImagePtr src = Filled(p.src, kW, kH, 7 + p.dst);
    // The destination starts with a different pattern, so pixels that the device leaves unwritten
    // show up as differences.
    TiledImagePtr dst = Filled(p.dst, kW, kH, 99);
    ASSERT_TRUE(src && dst);
    ASSERT_TRUE(OpenCLConvertImage(src.get(), dst.get())) << p.src << " to " << p.dst;
    const Bytes got = ReadImagePixels(dst.get());
    EXPECT_TRUE(Near(got, ModelConvert(p.src, p.dst, ReadImagePixels(src.get())), 1))
        << p.src << " to " << p.dst;
    // The entry takes the same road for whole images at the origin.
    TiledImagePtr viaEntry = Filled(p.dst, kW, kH, 5);
    ASSERT_EQ(RIPConvertImageToImage(nullptr, viaEntry.get(), 0, 0, src.get(), 0, 0, kW, kH), 1);
    // No tolerance is allowed here: the entry should take the same device path, so its bytes must
    // equal those of the direct call.
    EXPECT_EQ(ReadImagePixels(viaEntry.get()), got);
  }
}

TEST_P(OpenCLTest, ListedColours) {
  QMKRIP_NEED_OPENCL_DEVICE();
  struct Case {
    uint32_t srcType, dstType;
    Bytes pixel, want;
  };
  const Case cases[] = {
      {R_IMG_CMYK32, R_IMG_GRAY8, {0, 0, 0, 255}, {0}},
      {R_IMG_CMYK32, R_IMG_RGB24, {0, 0, 0, 255}, {0, 0, 0}},
      {R_IMG_CMYK32, R_IMG_RGB24, {0, 0, 0, 0}, {255, 255, 255}},
      {R_IMG_RGB24, R_IMG_CMYK32, {255, 255, 255}, {0, 0, 0, 0}},
      {R_IMG_RGB24, R_IMG_CMYK32, {0, 0, 0}, {0, 0, 0, 255}},
      {R_IMG_RGB24, R_IMG_GRAY8, {0, 0, 255}, {76}},  // bytes B, G, R: red
      {R_IMG_RGB24, R_IMG_GRAY8, {255, 255, 255}, {255}},
  };
  for (const Case& c : cases) {
    const int w = 120, h = 60;
    TiledImagePtr src = NewImage(c.srcType, w, h), dst = NewImage(c.dstType, w, h);
    ASSERT_TRUE(src && dst);
    Bytes pixels;
    for (int i = 0; i < w * h; ++i) pixels.insert(pixels.end(), c.pixel.begin(), c.pixel.end());
    ASSERT_TRUE(WriteImagePixels(src.get(), pixels));
    ASSERT_TRUE(OpenCLConvertImage(src.get(), dst.get()));
    const Bytes got = ReadImagePixels(dst.get());
    for (size_t i = 0; i < got.size(); i += c.want.size()) {
      // These colours are compared exactly, one destination pixel at a time, because their results
      // must not vary by even one step.
      ASSERT_EQ(Bytes(got.begin() + i, got.begin() + i + c.want.size()), c.want)
          << c.srcType << " to " << c.dstType << " at byte " << i;
    }
  }
}

TEST_P(OpenCLTest, EveryRowOfManyBandsIsConverted) {
  QMKRIP_NEED_OPENCL_DEVICE();
  // 21 million pixels: bands of 2 rows, 25 of them (22 would leave 6 rows).
  const int w = 420000, h = 50;
  TiledImagePtr src = NewImage(R_IMG_RGB24, w, h), dst = NewImage(R_IMG_GRAY8, w, h);
  ASSERT_TRUE(src && dst);
  ASSERT_TRUE(WriteImagePixels(src.get(), Bytes(size_t{3} * w * h, 255)));
  ASSERT_TRUE(OpenCLConvertImage(src.get(), dst.get()));
  const Bytes got = ReadImagePixels(dst.get());
  // A white source gives 255 in each of the 21,000,000 gray bytes, so rows dropped at the end of
  // the last band would lower the count.
  EXPECT_EQ(std::count(got.begin(), got.end(), 255), int64_t{w} * h);
}

TEST_P(OpenCLTest, AlphaOfTheDestinationLimitsTheWrite) {
  QMKRIP_NEED_OPENCL_DEVICE();
  TiledImagePtr src = Filled(R_IMG_RGB24, kW, kH, 3);
  TiledImagePtr dst = NewImage(R_IMG_GRAY8, kW, kH);
  ASSERT_TRUE(src && dst);
  // 77 marks the bytes that the conversion must not touch.
  ASSERT_TRUE(WriteImagePixels(dst.get(), Bytes(size_t{kW} * kH, 77)));
  // Alpha 0 on the left half, 255 on the right.
  TiledImagePtr alpha = NewImage(R_IMG_SOFTMASK, kW, kH);
  ASSERT_TRUE(alpha);
  Bytes cover(size_t{kW} * kH, 0);
  // Each row is filled from column 150 on, which leaves 150 columns without coverage.
  for (int y = 0; y < kH; ++y) std::fill_n(cover.begin() + y * kW + kW / 2, kW - kW / 2, 255);
  ASSERT_TRUE(WriteImagePixels(alpha.get(), cover));
  // release() gives the alpha image up to the destination, so the smart pointer must not destroy
  // it as well.
  RIPSetAlpha(nullptr, nullptr, dst.get(), alpha.release(), nullptr);
  ASSERT_TRUE(OpenCLConvertImage(src.get(), dst.get()));
  const Bytes got = ReadImagePixels(dst.get());
  const Bytes want = ModelConvert(R_IMG_RGB24, R_IMG_GRAY8, ReadImagePixels(src.get()));
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) {
      const size_t i = size_t{1} * y * kW + x;
      if (x < kW / 2) {
        ASSERT_EQ(got[i], 77) << x << "," << y;
      } else {
        ASSERT_LE(std::abs(got[i] - want[i]), 1) << x << "," << y;
      }
    }
  }
}

TEST_P(OpenCLTest, ToneCurve) {
  QMKRIP_NEED_OPENCL_DEVICE();
  EnableOpenCL(false);  // the tone curve does not ask the preference
  const int w = 256, h = 70;
  TiledImagePtr src = NewImage(R_IMG_RGB24, w, h), dst = NewImage(R_IMG_RGB24, w, h);
  ASSERT_TRUE(src && dst);
  Bytes pixels;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      // The sum wraps at 256. A row has 256 columns, so each channel meets all 256 values in each
      // row, shifted differently from row to row.
      for (int c = 0; c < 3; ++c) pixels.push_back(static_cast<uint8_t>(x + c * y));
    }
  }
  ASSERT_TRUE(WriteImagePixels(src.get(), pixels));
  ASSERT_TRUE(OpenCLToneCurveAdjust(src.get(), dst.get()));
  const Bytes got = ReadImagePixels(dst.get());
  for (size_t i = 0; i < got.size(); ++i) {
    const uint8_t want = ToByte(std::pow(Unit(pixels[i]), 1.5f));
    ASSERT_LE(std::abs(got[i] - want), 1) << "byte " << i << " of " << int{pixels[i]};
    // The listed points, exact: truncation of 90.7 and the fixed ends.
    const int exact = pixels[i] == 128 ? 90 : pixels[i] == 255 ? 255 : pixels[i] == 0 ? 0 : -1;
    // A value of -1 means that the input has no exact expectation and only the tolerance above
    // applies.
    if (exact >= 0) {
      ASSERT_EQ(got[i], exact) << "of " << int{pixels[i]};
    }
  }
  // In place, through the band copies.
  ASSERT_TRUE(OpenCLToneCurveAdjust(src.get(), src.get()));
  // Source and destination were one image in this call, so equality shows that no band read pixels
  // already changed by the curve.
  EXPECT_EQ(ReadImagePixels(src.get()), got);
}

// This test does not ask for a device: the refusals must hold with or without one.
TEST_P(OpenCLTest, RefusalsLeaveTheDestination) {
  TiledImagePtr rgb = Filled(R_IMG_RGB24, kW, kH, 1), gray = Filled(R_IMG_GRAY8, kW, kH, 2);
  TiledImagePtr small = Filled(R_IMG_GRAY8, kW, kH - 1, 3), rgb2 = Filled(R_IMG_RGB24, kW, kH, 4);
  TiledImagePtr cmyk = Filled(R_IMG_CMYK32, kW, kH, 5);
  ASSERT_TRUE(rgb && gray && small && rgb2 && cmyk);
  // Copies taken before the calls prove that a refusal wrote nothing, which the return value alone
  // would not show.
  const Bytes grayBefore = ReadImagePixels(gray.get()), rgb2Before = ReadImagePixels(rgb2.get());
  EXPECT_FALSE(OpenCLConvertImage(nullptr, gray.get()));
  EXPECT_FALSE(OpenCLConvertImage(rgb.get(), nullptr));
  EXPECT_FALSE(OpenCLConvertImage(rgb.get(), small.get()));  // unequal heights
  EXPECT_FALSE(OpenCLConvertImage(gray.get(), rgb2.get()));  // no kernel for the pair
  EXPECT_FALSE(OpenCLConvertImage(rgb.get(), rgb2.get()));
  // A clip rectangle short of the whole image, on either side.
  const RECT part{0, kH - 2, kW - 1, 0};
  RECT old;
  // The clip rectangle leaves out just the top row, 199 of 200, and that is enough for a refusal.
  ASSERT_EQ(RIPSetClipRect(&old, rgb.get(), &part), 1);
  EXPECT_FALSE(OpenCLConvertImage(rgb.get(), gray.get()));
  // A null rectangle restores the whole image, so the next check depends on the destination's clip
  // alone.
  ASSERT_EQ(RIPSetClipRect(nullptr, rgb.get(), nullptr), 1);
  ASSERT_EQ(RIPSetClipRect(&old, gray.get(), &part), 1);
  EXPECT_FALSE(OpenCLConvertImage(rgb.get(), gray.get()));
  ASSERT_EQ(RIPSetClipRect(nullptr, gray.get(), nullptr), 1);
  // OpenCL off.
  EnableOpenCL(false);
  EXPECT_FALSE(OpenCLConvertImage(rgb.get(), gray.get()));
  EXPECT_EQ(ReadImagePixels(gray.get()), grayBefore);
  EXPECT_EQ(ReadImagePixels(rgb2.get()), rgb2Before);

  // The tone curve takes RGB 24 images of one size and row length only.
  EXPECT_FALSE(OpenCLToneCurveAdjust(nullptr, rgb2.get()));
  EXPECT_FALSE(OpenCLToneCurveAdjust(rgb.get(), nullptr));
  EXPECT_FALSE(OpenCLToneCurveAdjust(rgb.get(), gray.get()));
  EXPECT_FALSE(OpenCLToneCurveAdjust(cmyk.get(), cmyk.get()));
  // The image header created next uses this memory for its pixels. The buffer is declared first so
  // that it outlives the image. Its rows are 908 bytes long, 8 more than 300 pixels need.
  Bytes buffer(size_t{kW * 3 + 8} * kH);
  TiledImagePtr wide(
      RIPCreateCompatibleImageHeaderEx(rgb.get(), kW, kH, buffer.data(), kW * 3 + 8));
  ASSERT_TRUE(wide);
  EXPECT_FALSE(OpenCLToneCurveAdjust(rgb.get(), wide.get()));
  EXPECT_EQ(ReadImagePixels(rgb2.get()), rgb2Before);
}

// Each failure of the device road leaves the conversion to the processor:
// the entry then gives the bytes it gives with OpenCL off.
TEST_P(OpenCLTest, FailuresFallBackToTheProcessor) {
  QMKRIP_NEED_OPENCL_DEVICE();
  for (const Pair& p : kPairs) {
    TiledImagePtr src = Filled(p.src, kW, kH, 11);
    ASSERT_TRUE(src);
    // Each call converts into a new destination filled from the same seed, so two results can
    // differ only through the path taken.
    auto convert = [&]() {
      TiledImagePtr dst = Filled(p.dst, kW, kH, 12);
      EXPECT_EQ(RIPConvertImageToImage(nullptr, dst.get(), 0, 0, src.get(), 0, 0, kW, kH), 1);
      return ReadImagePixels(dst.get());
    };
    EnableOpenCL(false);
    // The reference is made with OpenCL off, so it comes from the processor and may differ
    // slightly from the device's own result.
    const Bytes cpu = convert();
    EnableOpenCL(true);
    for (QmkOpenCL::FailPoint point :
         {QmkOpenCL::FailPoint::kBuild, QmkOpenCL::FailPoint::kRun,
          QmkOpenCL::FailPoint::kResult}) {
      QmkOpenCL::FailNextForTesting(point);
      EXPECT_EQ(convert(), cpu) << p.src << " to " << p.dst << ", failure " << int(point);
      TiledImagePtr dst = Filled(p.dst, kW, kH, 12);
      // The failure applies to the next run only and was used up by the conversion above, so it is
      // armed again. The direct call reports false, where the entry hid the failure behind the
      // processor path.
      QmkOpenCL::FailNextForTesting(point);
      EXPECT_FALSE(OpenCLConvertImage(src.get(), dst.get()));
    }
    // The tone curve gives false on the same failures.
    TiledImagePtr rgb = Filled(R_IMG_RGB24, kW, kH, 13), out = Filled(R_IMG_RGB24, kW, kH, 14);
    QmkOpenCL::FailNextForTesting(QmkOpenCL::FailPoint::kRun);
    EXPECT_FALSE(OpenCLToneCurveAdjust(rgb.get(), out.get()));
  }
}

TEST_P(OpenCLTest, ThreadsShareTheManager) {
  QMKRIP_NEED_OPENCL_DEVICE();
  constexpr int kThreads = 4;
  std::vector<TiledImagePtr> sources, outputs;
  // All images are made before the first thread starts, so the vectors do not grow while threads
  // read them.
  for (int i = 0; i < kThreads; ++i) {
    sources.push_back(Filled(R_IMG_CMYK32, kW, kH, 20 + i));
    outputs.push_back(NewImage(R_IMG_RGB24, kW, kH));
    ASSERT_TRUE(sources.back() && outputs.back());
  }
  // One int for each thread gives each its own memory to write. A vector of bool packs its
  // elements into shared words, and the writes would race.
  std::vector<int> ok(kThreads, 0);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    // The index is captured by value because the loop changes i while earlier threads may still be
    // starting.
    threads.emplace_back([&, i] { ok[i] = OpenCLConvertImage(sources[i].get(), outputs[i].get()); });
  }
  // The results are read only after all threads have been joined, and the assertions stay on the
  // main thread.
  for (std::thread& t : threads) t.join();
  for (int i = 0; i < kThreads; ++i) {
    ASSERT_TRUE(ok[i]);
    EXPECT_TRUE(Near(ReadImagePixels(outputs[i].get()),
                     ModelConvert(R_IMG_CMYK32, R_IMG_RGB24, ReadImagePixels(sources[i].get())),
                     1));
  }
}

QMKRIP_INSTANTIATE_TILED_SHARED(OpenCLTest);

}  // namespace
