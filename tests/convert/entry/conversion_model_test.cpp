// Conversions between every pair of the direct types against the per-pixel
// model: tiled images of several tiles, hand-made grids of small tiles, one-bit
// sources at every bit offset, and split areas on one and two threads.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "common/grid_image.h"
#include "common/tiled_fixture.h"
#include "conversion_model.h"
#include "core/format/pixel_format.h"
#include "core/mt/cpu_count.h"
#include "qmkrip/convert.h"
#include "qmkrip/palette.h"
#include "qmkrip/render_state.h"

namespace {

using namespace conversion_model;
using qmkrip_test::ReadImagePixels;
using qmkrip_test::WriteImagePixels;

// Compares image conversion with a model that works out one pixel at a time. A typical test
// creates a source and a destination, sets their float ranges, fills both with seeded random
// pixels and hands them to ConvertAndCheck or CheckPalettedToBW. Those helpers start the expected
// bytes from a snapshot of the destination, apply the model inside the rectangle, run the
// conversion and compare the whole image, so a stray write outside the rectangle shows up as well.
// A failed assert leaves just the helper, which is why the long loops look at HasFailure
// afterwards.
constexpr uint32_t kTypes[] = {R_IMG_RGB24,    R_IMG_CMYK32, R_IMG_GRAY8,   R_IMG_SPOT8,
                               R_IMG_SOFTMASK, R_IMG_BW1,    R_IMG_LAB24,   R_IMG_RGB48,
                               R_IMG_CMYK64,   R_IMG_GRAY16, R_IMG_FLOAT32, R_IMG_RGBA32,
                               R_IMG_BGRA32};

// Length of one row in the packed pixel buffers used here: the bits are rounded up to whole bytes,
// with no padding to four. A one-bit row of 61 pixels takes (61 + 7) / 8 = 8 bytes. The product is
// taken in size_t so that wide rows don't overflow int.
size_t RowBytes(const _RIMAGE* image) {
  return (static_cast<size_t>(image->width) * image->bitsPerPlane + 7) / 8;
}

// Returns the pixel's bytes, or for one-bit images a single byte of 0 or 1. Bits run from the high
// end of a byte: x = 10 reads byte 1 and shifts it right by 7 - 2 = 5. The caller keeps x and y
// inside the image, as nothing is checked here.
Bytes PixelOf(const _RIMAGE* image, const Bytes& pixels, int x, int y) {
  const uint8_t* row = &pixels[static_cast<size_t>(y) * RowBytes(image)];
  if (image->type == R_IMG_BW1) return {static_cast<uint8_t>((row[x / 8] >> (7 - x % 8)) & 1)};
  const size_t n = static_cast<size_t>(image->bitsPerPlane) / 8;
  return Bytes(row + x * n, row + (x + 1) * n);
}

// Works for whole-byte pixels only. With one bit per pixel n becomes 0 and nothing would be
// copied, so callers set bits of one-bit destinations themselves. The value must hold at least n
// bytes.
void PutPixel(const _RIMAGE* image, Bytes& pixels, int x, int y, const Bytes& value) {
  uint8_t* row = &pixels[static_cast<size_t>(y) * RowBytes(image)];
  const size_t n = static_cast<size_t>(image->bitsPerPlane) / 8;
  std::memcpy(row + x * n, value.data(), n);
}

// Random pixels; floats mostly inside a little more than their range, with
// NaN, infinities and range ends among them.
Bytes RandomPixels(const _RIMAGE* image, std::mt19937& rng) {
  // The buffer covers whole rows, so the unused bits at the end of a one-bit row are random too.
  Bytes pixels(RowBytes(image) * static_cast<size_t>(image->height));
  if (image->type != R_IMG_FLOAT32) {
    for (uint8_t& b : pixels) b = static_cast<uint8_t>(rng());
    return pixels;
  }
  // Values reach 0.25 past both ends, which exercises clamping. The image's range is read here, so
  // SetRanges has to run before the pixels are made.
  std::uniform_real_distribution<float> value(image->minFloat - 0.25f, image->maxFloat + 0.25f);
  const float specials[] = {
      std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
      -std::numeric_limits<float>::infinity(), image->minFloat, image->maxFloat};
  for (size_t i = 0; i < pixels.size(); i += 4) {
    // About one value in sixteen is a special one. The generator is seeded by the test, so a
    // failure repeats with the same pixels.
    const float f = rng() % 16 == 0 ? specials[rng() % 5] : value(rng);
    std::memcpy(&pixels[i], &f, 4);
  }
  return pixels;
}

// Gives float images ranges that differ between source and destination, so that a float to float
// conversion can't pass as a plain copy. Other types keep their fields, and the four values are
// handed on for the model to use.
void SetRanges(_RIMAGE* dst, _RIMAGE* src, Ranges* ranges) {
  if (dst->type == R_IMG_FLOAT32) dst->minFloat = -0.5f, dst->maxFloat = 2.0f;
  if (src->type == R_IMG_FLOAT32) src->minFloat = 0.25f, src->maxFloat = 0.75f;
  *ranges = {dst->minFloat, dst->maxFloat, src->minFloat, src->maxFloat};
}

// Converts the w x h rectangle of src at (sx, sy) into dst at (dx, dy) (all
// inside both images) and checks every byte of dst against the model.
// One-bit destinations follow the render type of `rs` (a created render
// state's without one: the ordered screen at strength 100).
void ConvertAndCheck(_RIMAGE* dst, int dx, int dy, _RIMAGE* src, int sx, int sy, int w, int h,
                     const Ranges& ranges, _RS* rs = nullptr) {
  uint32_t renderType = rs ? rs->renderType : R_RENDER_ORDERED;
  // Both values come from the render state before the call, since the model needs them while it
  // builds the expected bytes.
  const int strength = rs ? rs->ditherIntensity : 100;
  // Error diffusion has no converter into one bit here: render type 1.
  if (renderType == R_RENDER_FLOYD_STEINBERG || renderType >= R_RENDER_STUCKI) {
    // Only the model's local copy changes. The render state still goes into the call with its own
    // type, so the library has to make the same choice by itself.
    renderType = R_RENDER_NONE;
  }
  const Bytes from = ReadImagePixels(src);
  // Starting from the present content means that pixels outside the rectangle, and neighbouring
  // bits in a shared byte, are expected to stay as they are.
  Bytes expected = ReadImagePixels(dst);
  ASSERT_FALSE(from.empty());
  const Key fromKey = KeyOf(src->type), toKey = KeyOf(dst->type);
  // Turns false as soon as the model has no result for a pixel, which ends both loops and makes
  // the expected return value 0.
  bool converts = true;
  for (int y = 0; y < h && converts; ++y) {
    for (int x = 0; x < w; ++x) {
      const Bytes pixel = PixelOf(src, from, sx + x, sy + y);
      if (dst->type == R_IMG_BW1 && src->type != R_IMG_BW1) {
        const std::optional<BWLevel> level = LevelForBW(fromKey, pixel);
        if (!level) {
          converts = false;
          break;
        }
        uint8_t& byte = expected[static_cast<size_t>(dy + y) * RowBytes(dst) + (dx + x) / 8];
        // The mask follows the absolute destination column. For column 701 the byte is 701 / 8 =
        // 87 and the mask is 0x80 >> 5 = 0x04, so the other seven bits of that byte are kept.
        const auto m = static_cast<uint8_t>(0x80 >> ((dx + x) % 8));
        // The screen position is the destination coordinate, not the offset in the rectangle. With
        // x and y alone, the expected pattern would shift with the rectangle.
        byte = BWBit(*level, dx + x, dy + y, renderType, strength) ? byte | m : byte & ~m;
        continue;
      }
      const std::optional<Bytes> v = Convert(fromKey, toKey, pixel, ranges);
      if (!v) {
        converts = false;
        break;
      }
      // Only one-bit sources get here with a one-bit destination, because the other types took the
      // branch above. The bit is carried over by the model's Convert, without threshold or screen.
      if (dst->type == R_IMG_BW1) {
        uint8_t& byte = expected[static_cast<size_t>(dy + y) * RowBytes(dst) + (dx + x) / 8];
        const auto m = static_cast<uint8_t>(0x80 >> ((dx + x) % 8));
        byte = (*v)[0] ? byte | m : byte & ~m;
      } else {
        PutPixel(dst, expected, dx + x, dy + y, *v);
      }
    }
  }
  // Drops what the loops had already put in. The conversion hasn't run yet, so this reads the
  // untouched destination: a refused pair must return 0 and leave every byte alone.
  if (!converts) expected = ReadImagePixels(dst);
  ASSERT_EQ(RIPConvertImageToImage(rs, dst, dx, dy, src, sx, sy, w, h), converts ? 1 : 0);
  const Bytes got = ReadImagePixels(dst);
  ASSERT_EQ(got.size(), expected.size());
  for (size_t i = 0; i < got.size(); ++i) {
    ASSERT_EQ(got[i], expected[i]) << "byte " << i << " (row " << i / RowBytes(dst) << ")";
  }
  EXPECT_EQ(ReadImagePixels(src), from) << "the source changed";
}

class ConversionModelTest : public qmkrip_test::TiledTest {
 protected:
  // Google Test calls this after a failed assert as well, so a count forced by one test can't leak
  // into the next.
  void TearDown() override {
    SetForcedCPUCount(0);
    qmkrip_test::TiledTest::TearDown();
  }
};

TEST_P(ConversionModelTest, EveryPairMatchesTheModelAcrossTiles) {
  // One generator serves all pairs, so the pixels of a pair depend on those made before it.
  // Running a single pair alone would give it other data.
  std::mt19937 rng(42);
  for (uint32_t from : kTypes) {
    for (uint32_t to : kTypes) {
      SCOPED_TRACE(testing::Message() << "types " << from << " -> " << to);
      // One-bit tiles are 768 x 682: larger images, a smaller area around
      // their corner, and every source bit offset.
      const bool bits = from == R_IMG_BW1 || to == R_IMG_BW1;
      const int width = bits ? 1600 : 300, height = bits ? 750 : 320;
      qmkrip_test::TiledImagePtr src = NewImage(from, width, height);
      qmkrip_test::TiledImagePtr dst = NewImage(to, width, height);
      ASSERT_TRUE(src && dst);
      Ranges ranges;
      SetRanges(dst.get(), src.get(), &ranges);
      ASSERT_TRUE(WriteImagePixels(src.get(), RandomPixels(src.get(), rng)));
      ASSERT_TRUE(WriteImagePixels(dst.get(), RandomPixels(dst.get(), rng)));
      if (bits) {
        for (int offset = 0; offset < 8; ++offset) {
          // Columns 690 to 697 cover the eight bit positions of the source, while the destination
          // starts at bit 4, 5 or 6 of a byte. The area of 150 x 120 crosses column 768 and row
          // 682 in both images, so it touches four tiles on each side.
          ConvertAndCheck(dst.get(), 700 + offset % 3, 600, src.get(), 690 + offset, 590, 150, 120,
                          ranges);
        }
      } else {
        // The rectangle ends at column 300 and row 310 of the destination, which has 300 x 320
        // pixels. The two origins differ, so the pieces are cut at different places in source and
        // destination.
        ConvertAndCheck(dst.get(), 100, 140, src.get(), 60, 100, 200, 170, ranges);
      }
      if (HasFailure()) return;
    }
  }
}

struct RSDeleter {
  void operator()(_RS* rs) const { RIPDestroyRS(rs); }
};
using RSPtr = std::unique_ptr<_RS, RSDeleter>;

// Every render type into one bit from every source type: thresholds and
// screens anchored on the destination's coordinates, so pieces of different
// tiles join without seams; render types without a one-bit converter
// threshold, and unsupported ones fail. Render types 2, 7, 8 and 9 have
// whole-image converters (tests/convert/wholeimage).
TEST_P(ConversionModelTest, OneBitDestinationsFollowTheRenderType) {
  std::mt19937 rng(5);
  struct Mode {
    uint32_t renderType;
    int strength;
  };
  // Strength varies for render type 3 alone, with both ends and an odd value between them.
  const Mode kModes[] = {{1, 100}, {3, 100}, {3, 0}, {3, 37}, {4, 100}, {5, 100}, {6, 100}};
  for (uint32_t from : kTypes) {
    // One-bit sources keep their bits whatever the render type, so there is no threshold or screen
    // to check for them.
    if (from == R_IMG_BW1) continue;
    qmkrip_test::TiledImagePtr src = NewImage(from, 1600, 750);
    qmkrip_test::TiledImagePtr dst = NewImage(R_IMG_BW1, 1600, 750);
    ASSERT_TRUE(src && dst);
    Ranges ranges;
    SetRanges(dst.get(), src.get(), &ranges);
    ASSERT_TRUE(WriteImagePixels(src.get(), RandomPixels(src.get(), rng)));
    for (const Mode& mode : kModes) {
      SCOPED_TRACE(testing::Message() << "type " << from << " render type " << mode.renderType
                                      << " strength " << mode.strength);
      // Fresh pixels for each mode keep the bits of the previous mode from hiding a write that is
      // missing.
      ASSERT_TRUE(WriteImagePixels(dst.get(), RandomPixels(dst.get(), rng)));
      RSPtr rs(RIPCreateRS());
      ASSERT_TRUE(rs);
      RIPSetRenderType(rs.get(), mode.renderType);
      RIPSetDitherIntensity(rs.get(), mode.strength);
      // The start column moves with the mode: render type 3 gives 701 + 3 = 704, which is on a
      // byte boundary, and type 4 gives 701, which is bit 5 of a byte. Both aligned and unaligned
      // starts are therefore covered.
      ConvertAndCheck(dst.get(), 701 + mode.renderType % 4, 600, src.get(), 690, 589, 150, 120,
                      ranges, rs.get());
      // The conversion must hand back the caller's render type even where it works with another
      // one.
      EXPECT_EQ(rs->renderType, mode.renderType);
      if (HasFailure()) return;
    }
  }
}

// Paletted sources of 1, 4 and 8 bits into one bit against the per-entry
// model: indices beyond the count read entry 0; only 8-bit sources dither.
void CheckPalettedToBW(_RIMAGE* dst, int dx, int dy, _RIMAGE* src, int sx, int sy, int w, int h,
                       _RS* rs) {
  const Bytes from = ReadImagePixels(src);
  Bytes expected = ReadImagePixels(dst);
  const int bits = src->bitsPerPlane;
  // The entries follow the palette header directly, three bytes each in the order B, G, R.
  const auto* entries = reinterpret_cast<const uint8_t*>(src->palette + 1);
  const int count = src->palette->count;
  uint32_t renderType = rs->renderType;
  // The fallback to render type 1 depends on the source depth here, unlike in ConvertAndCheck.
  // Below 8 bits the ordered types are expected to give a plain threshold too.
  if (renderType == R_RENDER_FLOYD_STEINBERG || bits < 8) renderType = R_RENDER_NONE;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const size_t bit = static_cast<size_t>(sx + x) * bits;
      const uint8_t byte = from[static_cast<size_t>(sy + y) * RowBytes(src) + bit / 8];
      // Picks the index from the high end of the byte. With 4 bits and column 691 the bit position
      // is 2764, which is byte 345 and bit 4, so the shift is 8 - 4 - 4 = 0 and the low nibble is
      // read. With 8 bits the shift is 0 as well.
      int index = (byte >> (8 - bits - bit % 8)) & ((1 << bits) - 1);
      if (index >= count) index = 0;
      const uint8_t* e = entries + 3 * index;
      // The weighted sum stays undivided, while PalettedPixel divides the same sum by 10 to get an
      // 8-bit gray. Dividing here would lose the fraction that can decide a threshold.
      const BWLevel level{static_cast<int>(Sum(e[2], e[1], e[0])), true};
      uint8_t& out = expected[static_cast<size_t>(dy + y) * RowBytes(dst) + (dx + x) / 8];
      const auto m = static_cast<uint8_t>(0x80 >> ((dx + x) % 8));
      out = BWBit(level, dx + x, dy + y, renderType, rs->ditherIntensity) ? out | m : out & ~m;
    }
  }
  ASSERT_EQ(RIPConvertImageToImage(rs, dst, dx, dy, src, sx, sy, w, h), 1);
  const Bytes got = ReadImagePixels(dst);
  ASSERT_EQ(got.size(), expected.size());
  for (size_t i = 0; i < got.size(); ++i) {
    ASSERT_EQ(got[i], expected[i]) << "byte " << i << " (row " << i / RowBytes(dst) << ")";
  }
}

struct PaletteDeleter {
  void operator()(__RPALETTE* p) const { RIPDestroyPalette(p); }
};

// The caller owns the palette. The result is null when creation fails, so it has to be checked
// before use.
std::unique_ptr<__RPALETTE, PaletteDeleter> RandomPalette(int count, std::mt19937& rng) {
  std::unique_ptr<__RPALETTE, PaletteDeleter> pal(RIPCreatePalette(R_PAL_COLOR, count));
  if (pal) {
    auto* e = reinterpret_cast<uint8_t*>(pal.get() + 1);
    for (int i = 0; i < 3 * count; ++i) e[i] = static_cast<uint8_t>(rng());
  }
  return pal;
}

TEST_P(ConversionModelTest, PalettedSourcesIntoOneBit) {
  std::mt19937 rng(9);
  for (int bits : {1, 4, 8}) {
    // Fewer entries than indices, so that some read entry 0.
    auto palette = RandomPalette(bits == 1 ? 1 : bits == 4 ? 11 : 200, rng);
    ASSERT_TRUE(palette);
    qmkrip_test::TiledImagePtr src = Shared(qmkrip_test::TiledImagePtr(RIPCreatePalettedImageEx2(
        palette.get(), 1600, 750, bits, 1, 3780, 3780, 1, nullptr, nullptr)));
    qmkrip_test::TiledImagePtr dst = NewImage(R_IMG_BW1, 1600, 750);
    ASSERT_TRUE(src && dst);
    ASSERT_TRUE(WriteImagePixels(src.get(), RandomPixels(src.get(), rng)));
    for (uint32_t renderType : {1u, 2u, 3u, 4u, 5u, 6u}) {
      // 8-bit sources diffuse over the whole area with render type 2.
      if (bits == 8 && renderType == R_RENDER_FLOYD_STEINBERG) continue;
      SCOPED_TRACE(testing::Message() << bits << " bits, render type " << renderType);
      ASSERT_TRUE(WriteImagePixels(dst.get(), RandomPixels(dst.get(), rng)));
      RSPtr rs(RIPCreateRS());
      RIPSetRenderType(rs.get(), renderType);
      RIPSetDitherIntensity(rs.get(), 70);
      for (int offset = 0; offset < 8; offset += 3) {
        // The three rounds start at source columns 690, 693 and 696, the last one on a byte
        // boundary, and move the source rows up by the same offsets. The area still crosses column
        // 768 and row 682.
        CheckPalettedToBW(dst.get(), 700 + offset, 600, src.get(), 690 + offset, 589 - offset, 150,
                          120, rs.get());
      }
      if (HasFailure()) return;
    }
  }
}

// The destination pixel of a palette entry (B, G, R).
std::optional<Bytes> PalettedPixel(const uint8_t* e, Key to, const Ranges& ranges) {
  const uint32_t gray = Sum(e[2], e[1], e[0]) / 10;
  switch (to) {
    case kGray:
    case kSpot: return Bytes{static_cast<uint8_t>(gray)};
    case kGray16: return Word(gray * 257);
    case kFloat: return std::nullopt;
    default: return Convert(kRGB, to, Bytes{e[0], e[1], e[2]}, ranges);
  }
}

// Paletted sources of 1, 4 and 8 bits into every direct type: indices
// beyond the count read entry 0.
TEST_P(ConversionModelTest, PalettedSourcesIntoDirectTypes) {
  std::mt19937 rng(21);
  for (int bits : {1, 4, 8}) {
    auto palette = RandomPalette(bits == 1 ? 2 : bits == 4 ? 13 : 230, rng);
    ASSERT_TRUE(palette);
    qmkrip_test::TiledImagePtr src = Shared(qmkrip_test::TiledImagePtr(RIPCreatePalettedImageEx2(
        palette.get(), 1000, 720, bits, 1, 3780, 3780, 1, nullptr, nullptr)));
    ASSERT_TRUE(src);
    ASSERT_TRUE(WriteImagePixels(src.get(), RandomPixels(src.get(), rng)));
    // One snapshot serves all destination types, as the source is not written again.
    const Bytes from = ReadImagePixels(src.get());
    const auto* entries = reinterpret_cast<const uint8_t*>(palette.get() + 1);
    for (uint32_t to : kTypes) {
      if (to == R_IMG_BW1) continue;
      SCOPED_TRACE(testing::Message() << bits << " bits into type " << to);
      qmkrip_test::TiledImagePtr dst = NewImage(to, 300, 320);
      ASSERT_TRUE(dst);
      Ranges ranges;
      SetRanges(dst.get(), src.get(), &ranges);
      ASSERT_TRUE(WriteImagePixels(dst.get(), RandomPixels(dst.get(), rng)));
      Bytes expected = ReadImagePixels(dst.get());
      // The start column is 691 for 1 and 4 bits and 692 for 8 bits. That is bit 3 of a byte in
      // the first case and the low nibble in the second, so the first byte is used only in part.
      const int dx = 20, dy = 30, sx = 690 + bits % 3, sy = 330, w = 250, h = 270;
      bool converts = true;
      for (int y = 0; y < h && converts; ++y) {
        for (int x = 0; x < w; ++x) {
          const size_t bit = static_cast<size_t>(sx + x) * bits;
          const uint8_t byte = from[static_cast<size_t>(sy + y) * RowBytes(src.get()) + bit / 8];
          int index = (byte >> (8 - bits - bit % 8)) & ((1 << bits) - 1);
          if (index >= palette->count) index = 0;
          const std::optional<Bytes> v = PalettedPixel(entries + 3 * index, KeyOf(to), ranges);
          if (!v) {
            converts = false;
            break;
          }
          PutPixel(dst.get(), expected, dx + x, dy + y, *v);
        }
      }
      // As in ConvertAndCheck, a type without conversion is expected to leave the destination as
      // it was.
      if (!converts) expected = ReadImagePixels(dst.get());
      ASSERT_EQ(RIPConvertImageToImage(nullptr, dst.get(), dx, dy, src.get(), sx, sy, w, h),
                converts ? 1 : 0);
      const Bytes got = ReadImagePixels(dst.get());
      ASSERT_EQ(got.size(), expected.size());
      for (size_t i = 0; i < got.size(); ++i) {
        ASSERT_EQ(got[i], expected[i])
            << "byte " << i << " (row " << i / RowBytes(dst.get()) << ")";
      }
    }
  }
}

// Paletted into 8-bit gray split over two threads gives the bytes of one.
TEST_P(ConversionModelTest, PalettedSourcesSplitOverThreads) {
  std::mt19937 rng(23);
  auto palette = RandomPalette(100, rng);
  qmkrip_test::TiledImagePtr src = Shared(qmkrip_test::TiledImagePtr(
      RIPCreatePalettedImageEx2(palette.get(), 430, 330, 8, 1, 3780, 3780, 1, nullptr, nullptr)));
  ASSERT_TRUE(src);
  ASSERT_TRUE(WriteImagePixels(src.get(), RandomPixels(src.get(), rng)));
  Bytes results[2];
  for (int workers : {1, 2}) {
    SetForcedCPUCount(workers);
    qmkrip_test::TiledImagePtr dst = NewImage(R_IMG_GRAY8, 440, 320);
    ASSERT_TRUE(dst);
    // The area has 420 x 315 = 132300 pixels, enough to be split in two. The forced count is set
    // before the call, since it decides whether the second thread is used.
    ASSERT_EQ(RIPConvertImageToImage(nullptr, dst.get(), 3, 1, src.get(), 5, 2, 420, 315), 1);
    results[workers - 1] = ReadImagePixels(dst.get());
  }
  EXPECT_EQ(results[0], results[1]);
}

// Areas of more than 90000 pixels run as two halves with two processors.
TEST_P(ConversionModelTest, SplitAreasGiveTheSameBytes) {
  const uint32_t kPairs[][2] = {{R_IMG_RGB24, R_IMG_GRAY8},     {R_IMG_RGBA32, R_IMG_BGRA32},
                                {R_IMG_BW1, R_IMG_RGB24},       {R_IMG_GRAY16, R_IMG_FLOAT32},
                                {R_IMG_FLOAT32, R_IMG_FLOAT32}, {R_IMG_CMYK32, R_IMG_RGB48},
                                {R_IMG_BW1, R_IMG_BW1}};
  std::mt19937 rng(7);
  for (const auto& pair : kPairs) {
    SCOPED_TRACE(testing::Message() << "types " << pair[0] << " -> " << pair[1]);
    qmkrip_test::TiledImagePtr src = NewImage(pair[0], 430, 330);
    ASSERT_TRUE(src);
    for (int workers : {1, 2}) {
      SetForcedCPUCount(workers);
      qmkrip_test::TiledImagePtr dst = NewImage(pair[1], 440, 320);
      ASSERT_TRUE(dst);
      Ranges ranges;
      SetRanges(dst.get(), src.get(), &ranges);
      // The generator restarts for each count, so both runs convert the same source. The
      // destination's pixels differ between the runs, which does no harm because each run is
      // compared with the model.
      std::mt19937 same(11);
      ASSERT_TRUE(WriteImagePixels(src.get(), RandomPixels(src.get(), same)));
      ASSERT_TRUE(WriteImagePixels(dst.get(), RandomPixels(dst.get(), rng)));
      ConvertAndCheck(dst.get(), 3, 1, src.get(), 5, 2, 420, 315, ranges);
    }
  }
}

QMKRIP_INSTANTIATE_TILED_SHARED(ConversionModelTest);

// Hand-made grids of small tiles, different for source and destination, so
// that every piece straddles tiles of the other image.
TEST(ConversionOnGrids, EveryPairMatchesTheModel) {
  qmkrip_test::LibrarySession session;
  // These tests have no fixture, so the session has to be up before any image is made.
  ASSERT_TRUE(session.ok());
  std::mt19937 rng(3);
  for (uint32_t from : kTypes) {
    for (uint32_t to : kTypes) {
      SCOPED_TRACE(testing::Message() << "types " << from << " -> " << to);
      const int srcBits = FormatOf(from).bitsPerPixel, dstBits = FormatOf(to).bitsPerPixel;
      // One-bit tiles start on whole bytes, as the tile layouts have them.
      const int srcTile = from == R_IMG_BW1 ? 16 : 7, dstTile = to == R_IMG_BW1 ? 24 : 11;
      // The last argument is the length of a tile row rounded up to four bytes, with four more for
      // the source. A tile of 7 RGB pixels has 168 bits, which gives 24 + 4 = 28 bytes. The extra
      // bytes catch code that takes the row length from the width.
      qmkrip_test::GridImage src(from, srcBits, 61, 43, srcTile, 5,
                                 (srcTile * srcBits + 31) / 32 * 4 + 4);
      qmkrip_test::GridImage dst(to, dstBits, 58, 40, dstTile, 3,
                                 (dstTile * dstBits + 31) / 32 * 4);
      Ranges ranges;
      SetRanges(dst.get(), src.get(), &ranges);
      ASSERT_TRUE(WriteImagePixels(src.get(), RandomPixels(src.get(), rng)));
      ASSERT_TRUE(WriteImagePixels(dst.get(), RandomPixels(dst.get(), rng)));
      // Only a one-bit source has bit positions to go through, so the other types need a single
      // round. The largest offset ends at column 8 + 47 = 55 of 61, inside the grid.
      for (int offset = 0; offset < (from == R_IMG_BW1 ? 8 : 1); ++offset) {
        ConvertAndCheck(dst.get(), 2 + offset % 5, 3, src.get(), 1 + offset, 4, 47, 33, ranges);
      }
      if (::testing::Test::HasFailure()) return;
    }
  }
}

// Paletted grids of small tiles into one-bit grids: pieces at every bit and
// nibble offset of the source.
TEST(ConversionOnGrids, PalettedSourcesIntoOneBit) {
  qmkrip_test::LibrarySession session;
  ASSERT_TRUE(session.ok());
  std::mt19937 rng(13);
  for (int bits : {1, 4, 8}) {
    // Nine entries are few for 4 and 8 bits, so many of the random indices lie beyond the count
    // and must read entry 0.
    auto palette = RandomPalette(bits == 1 ? 2 : 9, rng);
    ASSERT_TRUE(palette);
    // Sixteen pixels fill whole bytes at 1 and 4 bits. At 8 bits any width does, so 7 is used to
    // get uneven pieces.
    const int srcTile = bits == 8 ? 7 : 16;
    qmkrip_test::GridImage src(R_IMG_PALETTED, bits, 61, 43, srcTile, 5,
                               (srcTile * bits + 31) / 32 * 4 + 4);
    src.get()->palette = palette.get();
    qmkrip_test::GridImage dst(R_IMG_BW1, 1, 58, 40, 24, 3, 4);
    ASSERT_TRUE(WriteImagePixels(src.get(), RandomPixels(src.get(), rng)));
    for (uint32_t renderType : {1u, 3u, 5u}) {
      SCOPED_TRACE(testing::Message() << bits << " bits, render type " << renderType);
      // The strength is left as created, and the model reads it from the same render state.
      RSPtr rs(RIPCreateRS());
      RIPSetRenderType(rs.get(), renderType);
      ASSERT_TRUE(WriteImagePixels(dst.get(), RandomPixels(dst.get(), rng)));
      for (int offset = 0; offset < 8; ++offset) {
        CheckPalettedToBW(dst.get(), 2 + offset % 5, 3, src.get(), 1 + offset, 4, 47, 33, rs.get());
      }
      src.get()->palette = palette.get();
      if (::testing::Test::HasFailure()) return;
    }
    // The palette was only lent to the grid and belongs to the smart pointer, so the grid lets go
    // of it before both are destroyed.
    src.get()->palette = nullptr;
  }
}

}  // namespace
