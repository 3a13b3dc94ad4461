// The exact Gaussian blur: its weights, the line convolution against the
// plain loop, whole images against that loop and against OpenCV, thread
// counts, memory modes and the inputs that leave the image alone.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "common/tiled_fixture.h"
#include "effects/blur/perfect_gaussian.h"
#include "platform/zndutils/zndutils.h"
#include "platform/zndutl/cpuid.h"
#include "qmkrip/effects.h"
#include "qmkrip/image.h"

namespace {

using qmkrip_test::ReadImagePixels;
using qmkrip_test::TiledImagePtr;
using qmkrip_test::WriteImagePixels;

// The 2r + 1 weights exactly as the blur defines them, and their raw sum.
std::vector<float> FullWeights(float sigma, unsigned radius, float* rawSum) {
  std::vector<float> w(2 * radius + 1);
  float s = 0.0f;
  for (unsigned i = 0; i <= 2 * radius; ++i) {
    // The cast comes before the subtraction: in unsigned arithmetic i = 0 with radius 3 would wrap
    // round instead of giving offset -3.
    w[i] = GaussianRawWeight(sigma, static_cast<int64_t>(i) - radius);
    // Added up in float from the left end to the right. One test compares this sum with the
    // kernel's rawSum by EXPECT_EQ, so another order or a double sum could fail it in the last
    // bit.
    s += w[i];
  }
  // The weights are normalised whatever the caller's keep flag is. Without keep, the raw sum is
  // handed on as well and the line result is divided by it a second time.
  for (float& v : w) v /= s;
  *rawSum = s;
  return w;
}

// Runs the fast line convolution on `in` with scratch sized for the line.
template <class T, int C>
std::vector<T> FastLine(const GaussianKernel& kernel, const std::vector<T>& in,
                        GaussianSumsFn sums) {
  // n counts pixels, not samples: 12 samples of 3 channels are a line of 4.
  const uint32_t n = static_cast<uint32_t>(in.size() / C);
  std::vector<uint8_t> line(in.size() * sizeof(T));
  // Room for reach pixels on both sides of the line plus the slack. The fill is -1 rather than 0,
  // so an outside sample that the convolution did not set to zero itself would change the sums.
  std::vector<float> padded((n + 2 * kernel.reach) * C + kGaussianSlack, -1.0f);
  std::vector<float> out(n * C + kGaussianSlack);
  // The scratch holds bare pointers into the three vectors, which must therefore keep their size
  // and outlive the call below.
  GaussianScratch scratch{line.data(), padded.data(), out.data()};
  std::vector<T> result(in.size());
  GaussianConvolveLine<T, C>(kernel, in.data(), result.data(), n, scratch, sums);
  return result;
}

TEST(GaussianKernelTest, SigmaOneRadiusOneGivesTheListedWeights) {
  GaussianKernel k;
  ASSERT_TRUE(BuildGaussianKernel(&k, 1.0f, 1, true, 100));
  EXPECT_EQ(k.taps, 3u);
  EXPECT_EQ(k.reach, 1u);
  EXPECT_NEAR(GaussianRawWeight(1.0f, -1), 0.24197f, 1e-5);
  EXPECT_NEAR(GaussianRawWeight(1.0f, 0), 0.39894f, 1e-5);
  // 0.24197 + 0.39894 + 0.24197 = 0.88288; dividing by it gives the weights below, 0.24197 /
  // 0.88288 = 0.27407 and 0.39894 / 0.88288 = 0.45186.
  EXPECT_NEAR(k.rawSum, 0.88288f, 1e-5);
  ASSERT_EQ(k.weights.size(), 3u);
  EXPECT_NEAR(k.weights[0], 0.27407f, 1e-5);
  EXPECT_NEAR(k.weights[1], 0.45186f, 1e-5);
  EXPECT_EQ(k.weights[0], k.weights[2]);
}

TEST(GaussianKernelTest, RefusesWhatCannotMakeFiniteWeights) {
  GaussianKernel k;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // Two of these are finite and positive but still out of range: 1e-30 squared is below the
  // smallest float, and 3e38 times 2.5066283 is above the largest.
  for (float sigma : {0.0f, -1.0f, nan, inf, -inf, 1e-30f, 3e38f}) {
    EXPECT_FALSE(BuildGaussianKernel(&k, sigma, 3, true, 100)) << sigma;
  }
  // 2 * 0x80000000 + 1 is 0x100000001, which needs 33 bits.
  EXPECT_FALSE(BuildGaussianKernel(&k, 1.0f, 0x80000000u, true, 100));
  EXPECT_FALSE(BuildGaussianKernel(&k, 1.0f, 0xFFFFFFFFu, true, 100));
  // The largest radius whose taps fit 32 bits is built, keeping only the
  // taps that can matter.
  ASSERT_TRUE(BuildGaussianKernel(&k, 2.0f, 0x7FFFFFFFu, true, 100000));
  EXPECT_EQ(k.taps, 0xFFFFFFFFull);
  // A line of 100000 samples would allow offsets up to 99999, so this bound shows that far weights
  // are dropped for their size too. At offset 200 with sigma 2 the exponent is -5000, which is
  // zero in float.
  EXPECT_LT(k.reach, 200u);
}

TEST(GaussianKernelTest, KeepsTheRawSumOfAllTapsButOnlyReachableWeights) {
  GaussianKernel k;
  // 121 taps are asked for, but a line of 10 can meet just the 19 at offsets -9 to 9. The raw sum
  // must still cover all 121: normalising by the 19 alone would give larger weights, and short
  // lines brighter than the plain loop's.
  ASSERT_TRUE(BuildGaussianKernel(&k, 20.0f, 60, false, 10));
  float full = 0.0f;
  FullWeights(20.0f, 60, &full);
  EXPECT_EQ(k.rawSum, full);
  EXPECT_EQ(k.reach, 9u);  // a line of 10 samples reaches offsets up to 9
}

TEST(GaussianLineTest, ListedLinesSigmaOneRadiusOne) {
  struct Case {
    std::vector<uint8_t> in;
    // True leaves the normalised result as it is, 255 * 0.45186 = 115.2, stored as 115. False
    // divides it by the raw sum, 115.2 / 0.88288 = 130.5, stored as 131.
    bool keep;
    // Samples outside the line count as zero, so the ends of a flat line get darker: 100 *
    // (0.45186 + 0.27407) = 72.6, stored as 73.
    std::vector<uint8_t> out;
  } cases[] = {
      {{0, 255, 0}, true, {70, 115, 70}},
      {{0, 255, 0}, false, {79, 131, 79}},
      {{100, 100, 100, 100, 100}, true, {73, 100, 100, 100, 73}},
      {{100, 100, 100, 100, 100}, false, {82, 113, 113, 113, 82}},
      // A line of one sample takes only the centre weight.
      {{200}, true, {90}},
  };
  for (const Case& c : cases) {
    GaussianKernel k;
    ASSERT_TRUE(BuildGaussianKernel(&k, 1.0f, 1, c.keep, 10));
    // The fast path and the plain loop are both held to the listed bytes, so the loop can serve as
    // the reference in the tests further down.
    EXPECT_EQ((FastLine<uint8_t, 1>(k, c.in, GetGaussianSums())), c.out);
    float s = 0.0f;
    const std::vector<float> w = FullWeights(1.0f, 1, &s);
    std::vector<uint8_t> ref(c.in.size());
    GaussianConvolveLineReference<uint8_t, 1>(w, s, c.keep, c.in.data(), ref.data(),
                                              static_cast<uint32_t>(c.in.size()));
    EXPECT_EQ(ref, c.out);
  }
}

// Every vector kernel gives the plain loop's bytes for every group, over
// lines shorter and longer than the kernel.
template <class T, int C>
void CheckAgainstReference(std::mt19937& random, GaussianSumsFn sums) {
  // The extremes matter here: radius 40 at sigma 3 reaches more than 13 sigmas out, where weights
  // almost vanish, and radius 0 leaves the centre tap alone.
  const struct {
    float sigma;
    unsigned radius;
    bool keep;
  } kernels[] = {{0.6f, 2, true},   {1.0f, 3, false},  {4.0f, 12, true},
                 {16.0f, 48, true}, {3.0f, 40, false}, {0.2f, 0, false}};
  for (const auto& kc : kernels) {
    // Radius 48 has 97 taps, so the lengths hold a line just as long as that kernel as well as
    // shorter and longer ones.
    for (uint32_t n : {1u, 2u, 7u, 50u, 97u, 300u}) {
      std::vector<T> in(size_t{n} * C);
      // Adding 1u makes the modulus 256 or 65536, so the largest sample value can occur too.
      for (T& v : in) v = static_cast<T>(random() % (std::numeric_limits<T>::max() + 1u));
      GaussianKernel k;
      // Built anew for each length, because the reach that is kept depends on the line.
      ASSERT_TRUE(BuildGaussianKernel(&k, kc.sigma, kc.radius, kc.keep, n));
      float s = 0.0f;
      const std::vector<float> w = FullWeights(kc.sigma, kc.radius, &s);
      std::vector<T> ref(in.size());
      GaussianConvolveLineReference<T, C>(w, s, kc.keep, in.data(), ref.data(), n);
      // The extra parentheses keep the comma between the template arguments from splitting the
      // macro's arguments.
      ASSERT_EQ((FastLine<T, C>(k, in, sums)), ref)
          << "sigma " << kc.sigma << " radius " << kc.radius << " n " << n << " channels " << C;
    }
  }
}

TEST(GaussianLineTest, VectorKernelsEqualThePlainLoop) {
  std::vector<GaussianSumsFn> kernels = {GaussianSumsPlain, GaussianSumsSSE41};
  // AVX2 code stops with an illegal instruction on a processor without it, so it joins the list
  // after a check. The SSE4.1 form is run unconditionally.
  if (GetCpuID().HasAVX2()) kernels.push_back(GaussianSumsAVX2);
  for (GaussianSumsFn sums : kernels) {
    // Seeded again for each kernel, so they are all compared on the same lines.
    std::mt19937 random(7);
    CheckAgainstReference<uint8_t, 1>(random, sums);
    CheckAgainstReference<uint8_t, 3>(random, sums);
    CheckAgainstReference<uint8_t, 4>(random, sums);
    CheckAgainstReference<uint16_t, 1>(random, sums);
    CheckAgainstReference<uint16_t, 3>(random, sums);
    CheckAgainstReference<uint16_t, 4>(random, sums);
  }
}

TEST(GaussianLineTest, VectorConversionsEqualThePlainLoops) {
  std::mt19937 random(9);
  std::vector<float> sums;
  // Halves, values just below them, the sample limits and beyond, and noise.
  for (float v : {0.0f, 0.5f, 1.5f, 254.5f, 255.0f, 255.49998f, 255.5f, 256.0f, 300.0f, 65534.5f,
                  65535.49f, 65535.5f, 70000.0f, 1e9f}) {
    sums.push_back(v);
    // The neighbour below 0.5 shows why this matters: 0.49999997 + 0.5 rounds to 1 in float, so
    // rounding done in float would store 1, while the same sum in double stays below 1 and gives
    // 0.
    sums.push_back(std::nextafter(v, 0.0f));
  }
  // The noise runs up to about 72165, past the 16-bit limit. With the 28 values above the list has
  // 5029 entries, 5 more than a multiple of 8, so the leftover after the last full vector is
  // tested too.
  for (int i = 0; i < 5001; ++i) sums.push_back(static_cast<float>(random() % 7000000) / 97.0f);
  // Taken before the resize, so the padding is neither converted by count nor compared.
  const size_t n = sums.size();
  sums.resize(n + 8, 0.0f);  // what the vector forms may read past the count
  using From8 = void (*)(const float*, uint8_t*, size_t, bool, float);
  using From16 = void (*)(const float*, uint16_t*, size_t, bool, float);
  using To8 = void (*)(const uint8_t*, float*, size_t);
  using To16 = void (*)(const uint16_t*, float*, size_t);
  // The SSE4.1 name is overloaded; the element type of each list selects the 8-bit or the 16-bit
  // form.
  std::vector<From8> from8 = {GaussianFromSumsSSE41};
  std::vector<From16> from16 = {GaussianFromSumsSSE41};
  std::vector<To8> to8 = {GaussianToFloatsSSE41};
  std::vector<To16> to16 = {GaussianToFloatsSSE41};
  if (GetCpuID().HasAVX2()) {
    from8.push_back(GaussianFromSumsAVX2);
    from16.push_back(GaussianFromSumsAVX2);
    to8.push_back(GaussianToFloatsAVX2);
    to16.push_back(GaussianToFloatsAVX2);
  }
  for (bool keep : {true, false}) {
    // 0.88288 is the raw sum of sigma 1 with radius 1, a divisor that the blur really meets.
    const float divisor = keep ? 1.0f : 0.88288f;
    // The outputs have exactly n elements: unlike the sums, they offer no spare room for a write
    // past the count.
    std::vector<uint8_t> want8(n), got8(n);
    GaussianFromSumsPlain(sums.data(), want8.data(), n, keep, divisor);
    for (From8 f : from8) {
      f(sums.data(), got8.data(), n, keep, divisor);
      EXPECT_EQ(got8, want8);
    }
    std::vector<uint16_t> want16(n), got16(n);
    GaussianFromSumsPlain(sums.data(), want16.data(), n, keep, divisor);
    for (From16 f : from16) {
      f(sums.data(), got16.data(), n, keep, divisor);
      EXPECT_EQ(got16, want16);
    }
  }
  // 1037 is 129 groups of 8 with 5 left over. Neither input list has slack at its end, so the
  // conversions to float must not count on any.
  std::vector<uint16_t> samples(1037);
  for (uint16_t& v : samples) v = static_cast<uint16_t>(random());
  std::vector<uint8_t> bytes(1037);
  for (uint8_t& v : bytes) v = static_cast<uint8_t>(random());
  std::vector<float> want(samples.size()), got(samples.size());
  GaussianToFloatsPlain(samples.data(), want.data(), samples.size());
  for (To16 f : to16) {
    f(samples.data(), got.data(), samples.size());
    EXPECT_EQ(got, want);
  }
  // want and got are used again; both inputs have 1037 samples, so comparing the whole vectors
  // still holds.
  GaussianToFloatsPlain(bytes.data(), want.data(), bytes.size());
  for (To8 f : to8) {
    f(bytes.data(), got.data(), bytes.size());
    EXPECT_EQ(got, want);
  }
}

// ---------------------------------------------------------------------------
// Whole images.

constexpr int32_t kWidth = 260;
// The size has to give more than one tile in the tiled set-ups, or no line would cross a tile
// border; EveryGroupEqualsThePlainLoop checks this.
constexpr int32_t kHeight = 190;

struct TypeCase {
  uint32_t type;
  int sampleBytes;
  int channels;
};
// Several tests pick entries by position: 0 is 8-bit gray, 3 RGB24, 5 RGB48 and 7 RGBA32. New
// types therefore belong at the end.
constexpr TypeCase kTypes[] = {
    {R_IMG_GRAY8, 1, 1},  {R_IMG_SOFTMASK, 1, 1}, {R_IMG_GRAY16, 2, 1}, {R_IMG_RGB24, 1, 3},
    {R_IMG_LAB24, 1, 3},  {R_IMG_RGB48, 2, 3},    {R_IMG_CMYK32, 1, 4}, {R_IMG_RGBA32, 1, 4},
    {R_IMG_BGRA32, 1, 4}, {R_IMG_CMYK64, 2, 4},
};

// Smooth gradients with noise, so that every channel (alpha too) changes.
std::vector<uint8_t> Pattern(const TypeCase& t, unsigned seed) {
  std::mt19937 random(seed);
  const int pixel = t.sampleBytes * t.channels;
  std::vector<uint8_t> bytes(static_cast<size_t>(kWidth) * kHeight * pixel);
  for (int32_t y = 0; y < kHeight; ++y) {
    for (int32_t x = 0; x < kWidth; ++x) {
      for (int c = 0; c < t.channels; ++c) {
        // Each channel gets its own slopes, so mixed-up channels show. At x = 10, y = 20, channel
        // 1 gets 60 + 80 = 140 plus noise of 0 to 63; channel 3 has no slope along y, just the
        // noise.
        const unsigned v = (x * (c + 1) * 3 + y * (3 - c) * 2 + random() % 64) % 256;
        uint8_t* p = &bytes[(static_cast<size_t>(y) * kWidth + x) * pixel + c * t.sampleBytes];
        if (t.sampleBytes == 1) {
          p[0] = static_cast<uint8_t>(v);
        } else {
          // v * 257 repeats the byte, 1 becoming 0x0101. The noise makes the two halves differ, so
          // losing or swapping the low byte is noticed.
          const uint16_t s = static_cast<uint16_t>(v * 257 + random() % 200);
          // Copied as bytes because the buffer is an array of uint8_t, which must not be written
          // through a uint16_t pointer.
          std::memcpy(p, &s, 2);
        }
      }
    }
  }
  return bytes;
}

// The blur by the plain loop: rows, then columns.
template <class T>
std::vector<uint8_t> ReferenceBlur(const std::vector<uint8_t>& bytes, int channels, float sigma,
                                   unsigned radius, bool keep) {
  float s = 0.0f;
  const std::vector<float> w = FullWeights(sigma, radius, &s);
  std::vector<T> img(bytes.size() / sizeof(T));
  std::memcpy(img.data(), bytes.data(), bytes.size());
  std::vector<T> line, out;
  // The channel count is a template argument of the loop, so the run-time value has to be turned
  // into one of three fixed calls. Counts other than 1 and 3 are taken as 4.
  auto conv = [&](uint32_t n) {
    out.resize(line.size());
    switch (channels) {
      case 1: GaussianConvolveLineReference<T, 1>(w, s, keep, line.data(), out.data(), n); break;
      case 3: GaussianConvolveLineReference<T, 3>(w, s, keep, line.data(), out.data(), n); break;
      default: GaussianConvolveLineReference<T, 4>(w, s, keep, line.data(), out.data(), n); break;
    }
  };
  line.resize(static_cast<size_t>(kWidth) * channels);
  for (int32_t y = 0; y < kHeight; ++y) {
    // The row is copied out first, so that the convolution reads unblurred samples while the
    // result goes back into img.
    std::copy_n(&img[static_cast<size_t>(y) * kWidth * channels], line.size(), line.begin());
    conv(kWidth);
    std::copy(out.begin(), out.end(), &img[static_cast<size_t>(y) * kWidth * channels]);
  }
  // The columns start from rows already rounded to T. This rounding between the passes is part of
  // the expected bytes; carrying floats through both passes would give slightly different ones.
  line.resize(static_cast<size_t>(kHeight) * channels);
  for (int32_t x = 0; x < kWidth; ++x) {
    for (int32_t y = 0; y < kHeight; ++y) {
      for (int c = 0; c < channels; ++c) {
        line[y * channels + c] = img[(static_cast<size_t>(y) * kWidth + x) * channels + c];
      }
    }
    conv(kHeight);
    for (int32_t y = 0; y < kHeight; ++y) {
      for (int c = 0; c < channels; ++c) {
        img[(static_cast<size_t>(y) * kWidth + x) * channels + c] = out[y * channels + c];
      }
    }
  }
  std::vector<uint8_t> result(bytes.size());
  std::memcpy(result.data(), img.data(), bytes.size());
  return result;
}

class PerfectGaussianBlurTest : public qmkrip_test::TiledTest {
 protected:
  void TearDown() override {
    // The cap is shared by the whole process. Putting it back here, not at the end of the test
    // that sets it, keeps a cap of 64 out of later tests even if that test stops early.
    ZndUtils::StdThread::ForceCapConcurrency(0);
    qmkrip_test::TiledTest::TearDown();
  }

  TiledImagePtr Filled(const TypeCase& t, const std::vector<uint8_t>& bytes) {
    TiledImagePtr image = NewImage(t.type, kWidth, kHeight);
    EXPECT_NE(image, nullptr);
    // ASSERT_NE returns void and cannot be used in a function with a result, so the null image is
    // handed back by hand before the write.
    if (image == nullptr) return image;
    EXPECT_TRUE(WriteImagePixels(image.get(), bytes));
    return image;
  }
};

TEST_P(PerfectGaussianBlurTest, EveryGroupEqualsThePlainLoop) {
  for (const TypeCase& t : kTypes) {
    const std::vector<uint8_t> bytes = Pattern(t, t.type);
    // The parity of the type's number spreads two kernels over the groups: sigma 1.7 with radius
    // 5, or sigma 3 with radius 9.
    const float sigma = t.type % 2 ? 1.7f : 3.0f;
    const unsigned radius = t.type % 2 ? 5 : 9;
    // One group runs without keep, so the second division by the raw sum is covered on whole
    // images too.
    const bool keep = t.type != R_IMG_LAB24;
    TiledImagePtr image = Filled(t, bytes);
    if (tiled()) { EXPECT_GT(image->numXTiles * image->numYTiles, 1) << t.type; }
    RIPPerfectGaussianBlur(image.get(), sigma, radius, keep);
    const std::vector<uint8_t> expected =
        t.sampleBytes == 1 ? ReferenceBlur<uint8_t>(bytes, t.channels, sigma, radius, keep)
                           : ReferenceBlur<uint16_t>(bytes, t.channels, sigma, radius, keep);
    EXPECT_EQ(ReadImagePixels(image.get()), expected) << "type " << t.type;
  }
}

TEST_P(PerfectGaussianBlurTest, WithinOneOfOpenCVSeparableFilter) {
  for (const TypeCase& t : {kTypes[3], kTypes[5], kTypes[7]}) {
    const std::vector<uint8_t> bytes = Pattern(t, 11);
    TiledImagePtr image = Filled(t, bytes);
    for (const auto& [sigma, radius] : {std::pair{1.0f, 3u}, std::pair{4.0f, 12u}}) {
      // Read again for each kernel: the image is not refilled, so the second blur works on the
      // output of the first and OpenCV must start from the same pixels.
      const std::vector<uint8_t> before = ReadImagePixels(image.get());
      RIPPerfectGaussianBlur(image.get(), sigma, radius, true);
      const std::vector<uint8_t> after = ReadImagePixels(image.get());
      const int depth = t.sampleBytes == 1 ? CV_8U : CV_16U;
      cv::Mat src(kHeight, kWidth, CV_MAKETYPE(depth, t.channels),
                  const_cast<uint8_t*>(before.data()));
      cv::Mat f;
      // Filtering in float keeps OpenCV from rounding between its two passes.
      src.convertTo(f, CV_32F);
      float s = 0.0f;
      const std::vector<float> w = FullWeights(sigma, radius, &s);
      const cv::Mat kernel(1, static_cast<int>(w.size()), CV_32F, const_cast<float*>(w.data()));
      cv::Mat blurred;
      // A constant border is zero by default, which matches outside samples counting as nothing.
      // The point (-1, -1) puts the anchor at the kernel's centre.
      cv::sepFilter2D(f, blurred, CV_32F, kernel, kernel, cv::Point(-1, -1), 0,
                      cv::BORDER_CONSTANT);
      const float* b = blurred.ptr<float>();
      const double maximum = t.sampleBytes == 1 ? 255.0 : 65535.0;
      int worst = 0;
      for (size_t i = 0; i < blurred.total() * t.channels; ++i) {
        const double v = std::clamp(std::trunc(double{b[i]} + 0.5), 0.0, maximum);
        int got = 0;
        if (t.sampleBytes == 1) {
          got = after[i];
        } else {
          uint16_t g;
          std::memcpy(&g, &after[2 * i], 2);
          got = g;
        }
        worst = std::max(worst, static_cast<int>(std::abs(got - v)));
      }
      // One step is allowed because the blur rounds after the rows and OpenCV does not. That
      // rounding moves a sample by at most a half, and weights summing to 1 cannot enlarge it, but
      // it can tip the final rounding to the next value.
      EXPECT_LE(worst, 1) << "type " << t.type << " sigma " << sigma;
    }
  }
}

TEST_P(PerfectGaussianBlurTest, OneThreadAndManyGiveTheSameBytes) {
  const TypeCase t = kTypes[3];
  const std::vector<uint8_t> bytes = Pattern(t, 5);
  std::vector<std::vector<uint8_t>> results;
  for (unsigned threads : {1u, 3u, 8u, 64u}) {
    ZndUtils::StdThread::ForceCapConcurrency(threads);
    TiledImagePtr image = Filled(t, bytes);
    RIPPerfectGaussianBlur(image.get(), 2.5f, 7, true);
    results.push_back(ReadImagePixels(image.get()));
  }
  for (size_t i = 1; i < results.size(); ++i) EXPECT_EQ(results[i], results[0]);
  // Without this, a blur that did nothing at any thread count would pass.
  EXPECT_NE(results[0], bytes);
}

TEST_P(PerfectGaussianBlurTest, LinesOfOnePixelTakeTheCentreWeight) {
  // A column image: rows of one sample each; the columns blur normally.
  TiledImagePtr column = NewImage(R_IMG_GRAY8, 1, 300);
  std::vector<uint8_t> bytes(300);
  // The product wraps at 256, so the column has sharp drops: 36 * 7 = 252 is followed by 259,
  // stored as 3.
  for (int i = 0; i < 300; ++i) bytes[i] = static_cast<uint8_t>(i * 7);
  ASSERT_TRUE(WriteImagePixels(column.get(), bytes));
  RIPPerfectGaussianBlur(column.get(), 1.0f, 1, true);
  float s = 0.0f;
  const std::vector<float> w = FullWeights(1.0f, 1, &s);
  std::vector<uint8_t> expected(300), centre(300);
  for (int i = 0; i < 300; ++i) {
    // The row pass sees lines of one sample, which keep just the centre weight: 200 becomes 200 *
    // 0.45186 = 90.4, stored as 90.
    GaussianConvolveLineReference<uint8_t, 1>(w, s, true, &bytes[i], &centre[i], 1);
  }
  GaussianConvolveLineReference<uint8_t, 1>(w, s, true, centre.data(), expected.data(), 300);
  EXPECT_EQ(ReadImagePixels(column.get()), expected);
}

TEST_P(PerfectGaussianBlurTest, InputsThatLeaveTheImageUnchanged) {
  const TypeCase t = kTypes[3];
  const std::vector<uint8_t> bytes = Pattern(t, 3);
  TiledImagePtr image = Filled(t, bytes);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Radius 0 with keep is a valid kernel whose one weight is 1, so it copies the pixels. The other
  // cases have a sigma or a tap count from which no kernel can be built.
  const struct {
    float sigma;
    unsigned radius;
    bool keep;
  } cases[] = {{1.0f, 0, true},    {0.0f, 3, true},           {-2.0f, 3, true},  {nan, 3, false},
               {1e-30f, 3, false}, {1.0f, 0x80000000u, true}, {1.0f, ~0u, false}};
  for (const auto& c : cases) {
    // The cases share one image without a refill, so a change made by one of them would show in
    // the later checks as well.
    RIPPerfectGaussianBlur(image.get(), c.sigma, c.radius, c.keep);
    EXPECT_EQ(ReadImagePixels(image.get()), bytes) << c.sigma << " " << c.radius;
  }
  RIPPerfectGaussianBlur(nullptr, 1.0f, 3, true);

  // Types outside the groups.
  for (uint32_t type : {R_IMG_BW1, R_IMG_PALETTED, R_IMG_FLOAT32, R_IMG_SPOT8, R_IMG_GRAYPAL8}) {
    TiledImagePtr other(RIPCreateImageEx2(type == R_IMG_PALETTED ? R_IMG_SYSPAL8 : type, 200, 100,
                                          0, 0, 1, nullptr, nullptr));
    if (other == nullptr) continue;  // a type that needs a palette of its own
    std::vector<uint8_t> pixels = ReadImagePixels(other.get());
    // 31 is odd, so any 256 bytes in a row are all different, and a blur that ran by mistake would
    // be seen.
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i * 31);
    qmkrip_test::ClearRowTails(other.get(), pixels);
    ASSERT_TRUE(WriteImagePixels(other.get(), pixels));
    RIPPerfectGaussianBlur(other.get(), 2.0f, 4, true);
    EXPECT_EQ(ReadImagePixels(other.get()), pixels) << "type " << type;
  }
}

TEST_P(PerfectGaussianBlurTest, RadiusZeroWithoutKeepScalesByTheRawSum) {
  const TypeCase t = kTypes[0];
  std::vector<uint8_t> bytes(static_cast<size_t>(kWidth) * kHeight);
  // Values below 120 cover both outcomes of the two divisions by 0.39894: 40 gives 100 and then
  // 251, while 41 gives 103 and then 258, which is held at 255.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i % 120);
  TiledImagePtr image = Filled(t, bytes);
  RIPPerfectGaussianBlur(image.get(), 1.0f, 0, false);
  // Twice divided by S = 1 / (sigma * 2.5066283): once per pass.
  const float s = GaussianRawWeight(1.0f, 0);
  std::vector<uint8_t> expected(bytes.size());
  for (size_t i = 0; i < bytes.size(); ++i) {
    // The single normalised weight is 1, hence the factor 1.0f. Adding the half in double and
    // cutting off the fraction rounds to the nearest, and the minimum holds the result at 255.
    auto once = [s](float v) { return std::min(255.0, std::trunc(double{v * 1.0f / s} + 0.5)); };
    // The first pass must end in a whole number before the second begins: 1 gives 2.51, stored as
    // 3, and then 7.52, stored as 8; unrounded it would end at 6.
    const float first = static_cast<float>(once(static_cast<float>(bytes[i])));
    expected[i] = static_cast<uint8_t>(once(first));
  }
  EXPECT_EQ(ReadImagePixels(image.get()), expected);
}

QMKRIP_INSTANTIATE_TILED_SHARED(PerfectGaussianBlurTest);

}  // namespace
