// The reader's sampling against a plain reference sampler: every sample of
// CopyPixel must match it byte for byte, on random positions inside the clip
// rectangle, on and beyond its edges, far outside, across tile boundaries,
// with and without an out-of-bounds pixel, for 8-bit, 16-bit and float
// channels, untiled and tiled.
//
// The reference is the straightforward form of the sampler (one channel at a
// time, in exact arithmetic where the reader rounds, every address looked up
// through the image's tile table); the reader's own code is free to be faster
// as long as the bytes agree.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <random>
#include <type_traits>
#include <vector>

#include "common/library_session.h"
#include "common/tiled_fixture.h"
#include "core/reader/reader_test_images.h"
#include "core/simd/instruction_level.h"
#include "qmkrip/image.h"
#include "qmkrip/image_reader.h"
#include "qmkrip/tiles.h"

namespace {

namespace reference {

// What the reference needs to know about an attached reader.
struct Setup {
  _RIMAGE* image;
  RECT clip;  // the image's clip rectangle within the image
  int32_t channels;
  int32_t bytesPerPixel;
  const uint8_t* outOfBounds;  // null when none (or too short) is set
};

// The reference computes in its own arithmetic from the reader's documented
// rules: positions and fractions exactly, integer channels as exact
// rationals rounded half away from zero, float channels by the documented
// double formula.

// A sampling position on one axis of [lo, hi]: x0 = trunc(x) for x >= 0,
// else trunc(x - 1) (so -1.0 gives -2 with the fraction 1), and the exact
// fraction x - x0. Every position at or beyond a pixel outside the range
// samples as that pixel does (both neighbours lie outside and are clamped
// alike), so those positions, NaN and the infinities among them, stand at
// one pixel past the range with no fraction.
struct AxisPosition {
  int32_t x0;
  double fraction;  // exact: x - x0 has fewer bits than x
};

AxisPosition Position(double x, int32_t lo, int32_t hi) {
  if (!(x > lo - 1.0)) return {lo - 2, 0.0};  // NaN too
  if (x >= hi + 1.0) return {hi + 1, 0.0};
  double whole = std::floor(x);
  if (x < 0 && whole == x) whole -= 1.0;
  return {static_cast<int32_t>(whole), x - whole};
}

// The nearest pixel of [lo, hi] to x, halves away from zero.
int32_t Nearest(double x, int32_t lo, int32_t hi) {
  if (!(x >= lo)) return lo;  // NaN too
  if (x >= hi) return hi;
  return static_cast<int32_t>(std::round(x));
}

// a + (b - a) f rounded half away from zero, exactly: f = m 2^-k with m a
// 53-bit integer, so the value is a + d m / 2^k with d = b - a, and its
// rounding (the value is not negative) is a + floor((d m + 2^(k-1)) / 2^k).
int64_t ExactRoundedLerp(int64_t a, int64_t b, double f) {
  const int64_t d = b - a;
  if (f == 0.0 || d == 0) return a;
  int e = 0;
  const double m = std::frexp(f, &e);  // f = m 2^e, 0.5 <= m < 1
  const auto mantissa = static_cast<int64_t>(std::ldexp(m, 53));
  const int k = 53 - e;
  if (k <= 0) return a + d * (mantissa << -k);
  // |d m| < 2^69: beyond 2^100 the product is far below a half.
  if (k > 100) return a;
  const __int128 numerator =
      static_cast<__int128>(d) * mantissa + (static_cast<__int128>(1) << (k - 1));
  return a + static_cast<int64_t>(numerator >> k);  // arithmetic shift: floor
}

// Float channels as the reader documents them: a + (b - a) f in doubles,
// each operation rounded (the sign of a zero follows from that).
double DoubleLerp(double a, double b, double f) {
  const double difference = b - a;
  const double step = difference * f;
  return a + step;
}

template <class T>
T LoadChannel(const uint8_t* pixel, int32_t channel) {
  T value;
  std::memcpy(&value, pixel + channel * static_cast<int32_t>(sizeof(T)), sizeof(T));
  return value;
}

template <class T>
void StoreChannel(uint8_t* pixel, int32_t channel, T value) {
  std::memcpy(pixel + channel * static_cast<int32_t>(sizeof(T)), &value, sizeof(T));
}

// Pixel (x, y) of the image, (x, y) inside it.
const uint8_t* PixelAddress(const Setup& s, int32_t x, int32_t y) {
  const WVMTileRef& tile = s.image->tiles[y / s.image->tileHeight][x / s.image->tileWidth];
  return tile.data + static_cast<size_t>(y - tile.rect.bottom) * tile.bytesPerLine +
         static_cast<size_t>(x - tile.rect.left) * s.bytesPerPixel;
}

template <class T>
void SampleNearest(const Setup& s, uint8_t* out, int32_t x, int32_t y) {
  const uint8_t* pixel = PixelAddress(s, std::clamp(x, s.clip.left, s.clip.right),
                                      std::clamp(y, s.clip.bottom, s.clip.top));
  std::memcpy(out, pixel, static_cast<size_t>(s.channels) * sizeof(T));
}

template <class T>
void SampleBilinear(const Setup& s, uint8_t* out, double x, double y) {
  const RECT& clip = s.clip;
  const AxisPosition px = Position(x, clip.left, clip.right);
  const AxisPosition py = Position(y, clip.bottom, clip.top);
  // The neighbours: a coordinate outside the clip rectangle is clamped, and
  // the neighbour becomes the out-of-bounds pixel when one is set.
  auto neighbour = [&](int32_t nx, int32_t ny) {
    const bool outside = nx < clip.left || nx > clip.right || ny < clip.bottom || ny > clip.top;
    if (outside && s.outOfBounds != nullptr) return s.outOfBounds;
    return PixelAddress(s, std::clamp(nx, clip.left, clip.right),
                        std::clamp(ny, clip.bottom, clip.top));
  };
  const uint8_t* p00 = neighbour(px.x0, py.x0);
  const uint8_t* p10 = neighbour(px.x0 + 1, py.x0);
  const uint8_t* p01 = neighbour(px.x0, py.x0 + 1);
  const uint8_t* p11 = neighbour(px.x0 + 1, py.x0 + 1);
  for (int32_t c = 0; c < s.channels; ++c) {
    if constexpr (std::is_floating_point_v<T>) {
      // Float channels are not rounded between the steps.
      const double r0 = DoubleLerp(LoadChannel<T>(p00, c), LoadChannel<T>(p10, c), px.fraction);
      const double r1 = DoubleLerp(LoadChannel<T>(p01, c), LoadChannel<T>(p11, c), px.fraction);
      StoreChannel<T>(out, c, static_cast<T>(DoubleLerp(r0, r1, py.fraction)));
    } else {
      // The rows are rounded to whole values before the vertical step.
      const int64_t r0 =
          ExactRoundedLerp(LoadChannel<T>(p00, c), LoadChannel<T>(p10, c), px.fraction);
      const int64_t r1 =
          ExactRoundedLerp(LoadChannel<T>(p01, c), LoadChannel<T>(p11, c), px.fraction);
      StoreChannel<T>(out, c, static_cast<T>(ExactRoundedLerp(r0, r1, py.fraction)));
    }
  }
}

template <class T>
void CopyPixel(const Setup& s, ImageReader::Sampler sampler, uint8_t* out, double x, double y) {
  const bool bilinear = sampler == ImageReader::kBilinear8 || sampler == ImageReader::kBilinear16 ||
                        sampler == ImageReader::kBilinearFloat;
  if (bilinear) {
    SampleBilinear<T>(s, out, x, y);
  } else {
    SampleNearest<T>(s, out, Nearest(x, s.clip.left, s.clip.right),
                     Nearest(y, s.clip.bottom, s.clip.top));
  }
}

}  // namespace reference

using reader_test::GridImage;

template <class T>
T RandomChannel(std::mt19937& rng) {
  if constexpr (std::is_floating_point_v<T>) {
    // Ordinary values, signed zeros, denormals and values near the float limit.
    static const float kSpecial[] = {0.0f, -0.0f, 1.0e-40f, -3.0e-39f, 3.0e38f, -3.0e38f, 1.0f};
    if (rng() % 8 == 0) return kSpecial[rng() % std::size(kSpecial)];
    return std::uniform_real_distribution<float>(-1000.0f, 1000.0f)(rng);
  } else {
    return static_cast<T>(rng());
  }
}

// Fills every pixel of the image (`channels` channels of T) with random values.
template <class T>
void FillRandom(_RIMAGE* image, int32_t channels, std::mt19937& rng) {
  const int32_t bytesPerPixel = channels * static_cast<int32_t>(sizeof(T));
  for (int32_t ty = 0; ty < image->numYTiles; ++ty) {
    for (int32_t tx = 0; tx < image->numXTiles; ++tx) {
      WVMTileRef* tile = &image->tiles[ty][tx];
      ASSERT_EQ(RIPLockTile(tile), 1);
      for (int32_t y = tile->rect.bottom; y <= tile->rect.top; ++y) {
        uint8_t* row = tile->data + static_cast<size_t>(y - tile->rect.bottom) * tile->bytesPerLine;
        for (int32_t x = 0; x <= tile->rect.right - tile->rect.left; ++x) {
          for (int32_t c = 0; c < channels; ++c) {
            const T value = RandomChannel<T>(rng);
            std::memcpy(row + x * bytesPerPixel + c * static_cast<int32_t>(sizeof(T)), &value,
                        sizeof(T));
          }
        }
      }
      RIPUnlockTile(tile);
    }
  }
}

// Sampling positions: random ones over the clip rectangle and a margin around
// it, whole and half pixels, the edges of the clip rectangle and of every
// tile (within a pixel either side), far away, infinite and not-a-number.
std::vector<std::pair<double, double>> Positions(const _RIMAGE* image, const RECT& clip,
                                                 std::mt19937& rng) {
  std::vector<std::pair<double, double>> positions;
  std::uniform_real_distribution<double> xs(clip.left - 3.0, clip.right + 3.0);
  std::uniform_real_distribution<double> ys(clip.bottom - 3.0, clip.top + 3.0);
  std::uniform_real_distribution<double> near(-1.0, 1.0);
  for (int i = 0; i < 3000; ++i) positions.emplace_back(xs(rng), ys(rng));
  for (int i = 0; i < 300; ++i) {
    positions.emplace_back(std::floor(xs(rng)), std::floor(ys(rng)));
    positions.emplace_back(std::floor(xs(rng)) + 0.5, std::floor(ys(rng)) - 0.5);
  }
  const std::vector<double> xEdges = {clip.left - 1.0,
                                      clip.left - 0.5,
                                      clip.left - 1e-12,
                                      clip.left + 0.0,
                                      clip.right + 0.0,
                                      clip.right + 0.5,
                                      clip.right + 1.0,
                                      -1.0,
                                      -0.0};
  const std::vector<double> yEdges = {clip.bottom - 1.0,
                                      clip.bottom - 0.5,
                                      clip.bottom + 0.0,
                                      clip.top + 0.0,
                                      clip.top + 1e-9,
                                      clip.top + 0.5,
                                      clip.top + 1.0,
                                      -1.0,
                                      -0.0};
  for (double x : xEdges) {
    for (double y : yEdges) positions.emplace_back(x, y);
    positions.emplace_back(x, ys(rng));
    positions.emplace_back(xs(rng), x - clip.left + clip.bottom);
  }
  for (double y : yEdges) positions.emplace_back(xs(rng), y);
  for (int32_t x = image->tileWidth; x < image->width; x += image->tileWidth) {
    for (int i = 0; i < 20; ++i) positions.emplace_back(x + near(rng), ys(rng));
  }
  for (int32_t y = image->tileHeight; y < image->height; y += image->tileHeight) {
    for (int i = 0; i < 20; ++i) positions.emplace_back(xs(rng), y + near(rng));
    for (int32_t x = image->tileWidth; x < image->width; x += image->tileWidth) {
      positions.emplace_back(x - 0.5, y - 0.5);
      positions.emplace_back(x + near(rng), y + near(rng));
    }
  }
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (double far : {-1e300, 1e300, -inf, inf, nan, -3e9, 3e9}) {
    positions.emplace_back(far, ys(rng));
    positions.emplace_back(xs(rng), far);
    positions.emplace_back(far, far);
  }
  return positions;
}

// Compares the reader's samples with the reference for every position, with
// and without an out-of-bounds pixel, bilinear and nearest.
template <class T>
void ExpectSamplesMatch(_RIMAGE* image, int32_t channels, std::mt19937& rng) {
  const int32_t bytesPerPixel = channels * static_cast<int32_t>(sizeof(T));
  std::vector<uint8_t> outside(static_cast<size_t>(bytesPerPixel));
  for (int32_t c = 0; c < channels; ++c) {
    const T value = RandomChannel<T>(rng);
    std::memcpy(outside.data() + c * static_cast<int32_t>(sizeof(T)), &value, sizeof(T));
  }
  RECT clip = image->clipRect;
  ASSERT_TRUE(IntersectRect(clip, RECT{0, image->height - 1, image->width - 1, 0}));
  const std::vector<std::pair<double, double>> positions = Positions(image, clip, rng);
  const std::optional<std::vector<uint8_t>> outOfBoundsChoices[] = {
      std::nullopt, outside, std::vector<uint8_t>(outside.begin(), outside.end() - 1)};
  for (bool bilinear : {true, false}) {
    for (const std::optional<std::vector<uint8_t>>& outOfBounds : outOfBoundsChoices) {
      ImageReader reader(image, bilinear, outOfBounds);
      ASSERT_TRUE(reader.IsAttached());
      ASSERT_EQ(reader.GetBytesPerPixel(), bytesPerPixel);
      const bool longEnough = outOfBounds && outOfBounds->size() >= outside.size();
      const reference::Setup setup{image, clip, channels, bytesPerPixel,
                                   longEnough ? outOfBounds->data() : nullptr};
      std::vector<uint8_t> expected(static_cast<size_t>(bytesPerPixel) + 1, 0xA5);
      std::vector<uint8_t> actual(expected.size(), 0xA5);
      for (const auto& [x, y] : positions) {
        reference::CopyPixel<T>(setup, reader.GetSampler(), expected.data(), x, y);
        reader.CopyPixel(actual.data(), x, y);
        ASSERT_EQ(actual, expected) << "at (" << x << ", " << y << "), bilinear " << bilinear
                                    << ", out-of-bounds pixel " << longEnough;
      }
      // Rows of the same positions at one y each: every pixel as CopyPixel
      // gives it, wherever the row crosses tiles or the clip rectangle.
      // In random order and ascending (long runs in one tile).
      std::vector<double> xs;
      for (const auto& position : positions) xs.push_back(position.first);
      std::vector<double> ascending = xs;
      std::sort(ascending.begin(), ascending.end());
      std::vector<double> ys;
      for (size_t r = 0; r < 16; ++r) ys.push_back(positions[r * 7].second);
      // Rows on both sides of tile rows: the lower or upper neighbour row
      // crosses into the next tile.
      for (int32_t ty = image->tileHeight; ty < image->height; ty += image->tileHeight) {
        ys.insert(ys.end(), {ty - 0.5, ty - 1.0, ty - 1.25, ty + 0.0});
      }
      // Every instruction level this processor runs has its own row kernels.
      std::vector<uint8_t> rowExpected(xs.size() * bytesPerPixel);
      std::vector<uint8_t> rowActual(rowExpected.size());
      const RInstructionLevel active = ActiveInstructionLevel();
      for (const std::vector<double>* row : {&xs, &ascending}) {
        for (double y : ys) {
          for (size_t i = 0; i < row->size(); ++i) {
            reader.CopyPixel(rowExpected.data() + i * bytesPerPixel, (*row)[i], y);
          }
          for (RInstructionLevel level : {RInstructionLevel::kBaseline, RInstructionLevel::kAVX2}) {
            if (level > ProcessorInstructionLevel()) continue;
            SetMaxInstructionLevel(level);
            std::fill(rowActual.begin(), rowActual.end(), uint8_t{0xA5});
            reader.CopyPixelRow(rowActual.data(), row->data(), row->size(), y);
            SetMaxInstructionLevel(active);
            ASSERT_EQ(rowActual, rowExpected) << "row at y " << y << ", bilinear " << bilinear
                                              << ", level " << static_cast<int>(level);
          }
        }
      }
      // Whole positions through the POINT form: always the nearest pixel.
      for (int i = 0; i < 200; ++i) {
        const POINT point{static_cast<int32_t>(positions[i].first),
                          static_cast<int32_t>(positions[i].second)};
        reference::SampleNearest<T>(setup, expected.data(), point.x, point.y);
        reader.CopyPixel(actual.data(), point);
        ASSERT_EQ(actual, expected) << "at (" << point.x << ", " << point.y << ")";
      }
    }
  }
}

struct ImageCase {
  uint32_t type;
  int32_t channelBytes;  // 1, 2 or 4 (float)
  int32_t channels;
};

const ImageCase kLibraryImages[] = {
    {R_IMG_GRAY8, 1, 1},  {R_IMG_RGB24, 1, 3}, {R_IMG_CMYK32, 1, 4}, {R_IMG_RGBA32, 1, 4},
    {R_IMG_GRAY16, 2, 1}, {R_IMG_RGB48, 2, 3}, {R_IMG_CMYK64, 2, 4}, {R_IMG_FLOAT32, 4, 1},
};

template <class Run>
void ForChannelType(int32_t channelBytes, Run run) {
  switch (channelBytes) {
    case 1: run(uint8_t{}); break;
    case 2: run(uint16_t{}); break;
    default: run(float{}); break;
  }
}

class SamplerReference : public qmkrip_test::TiledTest {};

TEST_P(SamplerReference, LibraryImagesSampleAsTheReference) {
  std::mt19937 rng(1234);
  for (const ImageCase& c : kLibraryImages) {
    SCOPED_TRACE(testing::Message() << "type " << c.type);
    // Large enough to be cut into several tiles when the tile manager runs.
    qmkrip_test::TiledImagePtr image = NewImage(c.type, 301, 203);
    ASSERT_NE(image, nullptr);
    if (tiled()) { ASSERT_GT(image->numXTiles * image->numYTiles, 1); }
    ForChannelType(c.channelBytes, [&](auto zero) {
      using T = decltype(zero);
      FillRandom<T>(image.get(), c.channels, rng);
      ExpectSamplesMatch<T>(image.get(), c.channels, rng);
      // The same with a clip rectangle inside the image.
      image->clipRect = RECT{37, 150, 260, 11};
      ExpectSamplesMatch<T>(image.get(), c.channels, rng);
    });
  }
}

QMKRIP_INSTANTIATE_TILED(SamplerReference);

// Small odd tiles with padded rows, and channel counts no library type has.
class SamplerReferenceGrid : public qmkrip_test::LibraryTest {};

TEST_F(SamplerReferenceGrid, SmallTilesAndUnusualChannelCounts) {
  std::mt19937 rng(99);
  // Rows without padding end each tile's buffer at its last pixel, so that
  // reading past a pixel shows under the address sanitizer.
  const struct GridCase {
    int32_t channelBytes;
    int32_t channels;
    int32_t tileWidth, tileHeight;
    int32_t pad;
  } cases[] = {
      {1, 1, 5, 3, 0}, {1, 2, 7, 4, 3}, {1, 3, 16, 8, 0}, {1, 3, 7, 5, 3}, {1, 4, 3, 5, 0},
      {1, 5, 6, 6, 0}, {1, 8, 9, 2, 3}, {2, 1, 4, 4, 0},  {2, 2, 5, 7, 3}, {2, 3, 8, 3, 0},
      {2, 4, 7, 7, 3}, {2, 5, 3, 9, 0}, {4, 1, 6, 5, 0},  {4, 3, 5, 5, 0}, {4, 2, 41, 29, 0},
  };
  for (const GridCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.channelBytes << " bytes x " << c.channels << ", tiles "
                                    << c.tileWidth << "x" << c.tileHeight << " + " << c.pad);
    const uint32_t type = c.channelBytes == 1   ? R_IMG_GRAY8
                          : c.channelBytes == 2 ? R_IMG_GRAY16
                                                : R_IMG_FLOAT32;
    GridImage grid(type, c.channels * c.channelBytes, 41, 29, c.tileWidth, c.tileHeight, c.pad);
    ForChannelType(c.channelBytes, [&](auto zero) {
      using T = decltype(zero);
      FillRandom<T>(grid.get(), c.channels, rng);
      ExpectSamplesMatch<T>(grid.get(), c.channels, rng);
      grid.get()->clipRect = RECT{3, 20, 30, 4};
      ExpectSamplesMatch<T>(grid.get(), c.channels, rng);
    });
  }
}

}  // namespace
