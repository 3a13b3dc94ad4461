// Code 0 blits between types, 1:1 and point-sampled, on random rectangles,
// clip rectangles and destination masks, against a model: the source is first
// converted whole, row by row, through the pair's row converters (source to
// working type, working type to destination); every destination pixel inside
// the destination rectangle, the image, its clip rectangle and its mask then
// takes the converted pixel its centre samples, when that pixel lies inside
// the source image and its clip rectangle; all else stays. Same-type pairs
// (no converters) check the point-sampled stretch of every pixel width.
#include <cstring>
#include <random>

#include "blit_test_util.h"
#include "core/mask/mask_encode.h"
#include "core/mt/cpu_count.h"
#include "core/mask/run_table.h"
#include "paint/rowconv/row_convert.h"
#include "qmkrip/convert.h"
#include "qmkrip/mask.h"

namespace {

using namespace blit_test;

class ConvertingCopyModelTest : public qmkrip_test::TiledTest {
 protected:
  void TearDown() override {
    SetForcedCPUCount(0);
    qmkrip_test::TiledTest::TearDown();
  }
};

int Bits(const _RIMAGE* image) { return image->planes * image->bitsPerPlane; }

uint64_t PixelAt(const std::vector<uint8_t>& pixels, const _RIMAGE* image, int64_t x, int64_t y) {
  const int bits = Bits(image);
  const size_t at = static_cast<size_t>(y) * PackedRowBytes(image);
  if (bits == 1) return (pixels[at + static_cast<size_t>(x / 8)] >> (7 - x % 8)) & 1u;
  uint64_t value = 0;
  std::memcpy(&value, &pixels[at + static_cast<size_t>(x) * static_cast<size_t>(bits / 8)],
              static_cast<size_t>(bits / 8));
  return value;
}

void SetPixelAt(std::vector<uint8_t>& pixels, const _RIMAGE* image, int64_t x, int64_t y,
                uint64_t value) {
  const int bits = Bits(image);
  const size_t at = static_cast<size_t>(y) * PackedRowBytes(image);
  if (bits == 1) {
    uint8_t& byte = pixels[at + static_cast<size_t>(x / 8)];
    const auto mask = static_cast<uint8_t>(0x80u >> (x % 8));
    byte = value ? static_cast<uint8_t>(byte | mask) : static_cast<uint8_t>(byte & ~mask);
    return;
  }
  std::memcpy(&pixels[at + static_cast<size_t>(x) * static_cast<size_t>(bits / 8)], &value,
              static_cast<size_t>(bits / 8));
}

// The source pixels `from` converted into the destination's format (kept as
// they are between images of one type).
std::vector<uint8_t> ConvertWhole(const _RIMAGE* src, const std::vector<uint8_t>& from,
                                  const _RIMAGE* dst) {
  if (src->type == dst->type) return from;
  std::vector<uint8_t> out(PackedRowBytes(dst) * static_cast<size_t>(src->height), 0);
  const int fromIndex = GetRowConvertIndex(src), toIndex = GetRowConvertIndex(dst);
  EXPECT_GE(fromIndex, 0);
  EXPECT_GE(toIndex, 0);
  const RROWCONVERT& entry =
      RowConvertMatrix[static_cast<size_t>(fromIndex)][static_cast<size_t>(toIndex)];
  const ColorSystem::ColorContext context;
  RROWCONVERTCTX srcToWork{}, workToDst{};
  EXPECT_TRUE(InitRowConvertCtx(&srcToWork, src, nullptr, context));
  EXPECT_TRUE(InitRowConvertCtx(&workToDst, nullptr, dst, context));
  std::vector<uint8_t> work(static_cast<size_t>(src->width) * 8);
  for (int32_t y = 0; y < src->height; ++y) {
    const uint8_t* in = &from[static_cast<size_t>(y) * PackedRowBytes(src)];
    uint8_t* row = &out[static_cast<size_t>(y) * PackedRowBytes(dst)];
    const uint8_t* working = in;
    if (entry.srcToWork) {
      entry.srcToWork(&srcToWork, src->width, work.data(), in);
      working = work.data();
    }
    if (entry.workToDst) {
      entry.workToDst(&workToDst, src->width, row, working);
    } else {
      std::memcpy(row, working, PackedRowBytes(dst));
    }
  }
  return out;
}

// Unmasked 1:1 copies between types go through the image conversion, whose
// colour-model changes follow the colour system: the model takes that
// conversion of the whole source for them.
std::vector<uint8_t> ConvertWholeByEntry(const _RIMAGE* src, const std::vector<uint8_t>& from,
                                         const _RIMAGE* dst) {
  if (src->type == dst->type) return from;
  ImagePtr whole = MakeImage(src->type, src->width, src->height);
  ImagePtr out = MakeImage(dst->type, src->width, src->height);
  EXPECT_TRUE(whole && out);
  if (!whole || !out) return {};
  WritePixels(whole.get(), from);
  EXPECT_EQ(
      RIPConvertImageToImage(nullptr, out.get(), 0, 0, whole.get(), 0, 0, src->width, src->height),
      1);
  return ReadPixels(out.get());
}

// Source coordinate sampled by destination offset i of an axis.
int64_t Sampled(int64_t start, int64_t i, int64_t srcLength, int64_t dstLength) {
  return start + ((2 * i + 1) * srcLength) / (2 * dstLength);
}

bool Inside(const RECT& r, int64_t x, int64_t y) {
  return x >= r.left && x <= r.right && y >= r.bottom && y <= r.top;
}

struct Move {
  int32_t x, y, w, h, sx, sy, sw, sh;
};

std::vector<uint8_t> Model(const _RIMAGE* dst, std::vector<uint8_t> to, const _RIMAGE* src,
                           const std::vector<uint8_t>& converted, const Move& m,
                           const _RMASK* mask) {
  for (int64_t y = std::max(m.y, 0); y < std::min(m.y + m.h, dst->height); ++y) {
    const int64_t sy = Sampled(m.sy, y - m.y, m.sh, m.h);
    for (int64_t x = std::max(m.x, 0); x < std::min(m.x + m.w, dst->width); ++x) {
      const int64_t sx = Sampled(m.sx, x - m.x, m.sw, m.w);
      if (!Inside(dst->clipRect, x, y) ||
          (mask && !RIPIsMaskPixelON(mask, static_cast<RIPLong>(x), static_cast<RIPLong>(y))) ||
          sx < 0 || sx >= src->width || sy < 0 || sy >= src->height ||
          !Inside(src->clipRect, sx, sy)) {
        continue;
      }
      SetPixelAt(to, dst, x, y, PixelAt(converted, dst, sx, sy));
    }
  }
  return to;
}

// A mask of stripes and blocks over the whole image.
_RMASK* StripedMask(int32_t w, int32_t h, uint32_t seed) {
  ImagePtr bits = MakeImage(R_IMG_BW1, w, h);
  std::vector<uint8_t> packed(PackedRowBytes(bits.get()) * static_cast<size_t>(h), 0);
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      if (((x + static_cast<int32_t>(seed)) / 7 + y / 5) % 3 != 0) {
        packed[static_cast<size_t>(y) * PackedRowBytes(bits.get()) + static_cast<size_t>(x / 8)] |=
            static_cast<uint8_t>(0x80 >> (x % 8));
      }
    }
  }
  WritePixels(bits.get(), packed);
  _RMASK* mask = CreateEmptyMask(w, h);
  EXPECT_EQ(EncodeMaskFromBWImage(mask, bits.get(), nullptr), 1);
  return mask;
}

RECT RandomRect(std::mt19937& rng, int32_t w, int32_t h) {
  const int32_t left = static_cast<int32_t>(rng() % static_cast<uint32_t>(w)) - w / 4;
  const int32_t bottom = static_cast<int32_t>(rng() % static_cast<uint32_t>(h)) - h / 4;
  return RECT{left, bottom + static_cast<int32_t>(rng() % static_cast<uint32_t>(h)),
              left + static_cast<int32_t>(rng() % static_cast<uint32_t>(w)), bottom};
}

struct Pair {
  uint32_t from, to;
};

// Every stage shape: source stage only, destination stage only, both, the
// swap pair, one-bit sources and destinations, 16-bit sides; then same-type
// pairs of every pixel width.
const Pair kPairs[] = {
    {R_IMG_RGB24, R_IMG_GRAY8},   {R_IMG_RGB24, R_IMG_CMYK32},  {R_IMG_CMYK32, R_IMG_GRAY16},
    {R_IMG_RGBA32, R_IMG_BGRA32}, {R_IMG_BW1, R_IMG_RGB24},     {R_IMG_GRAY8, R_IMG_BW1},
    {R_IMG_RGB48, R_IMG_RGB24},   {R_IMG_GRAY8, R_IMG_CMYK64},  {R_IMG_BGRA32, R_IMG_GRAY8},
    {R_IMG_GRAY8, R_IMG_GRAY8},   {R_IMG_GRAY16, R_IMG_GRAY16}, {R_IMG_RGB24, R_IMG_RGB24},
    {R_IMG_CMYK32, R_IMG_CMYK32}, {R_IMG_RGB48, R_IMG_RGB48},   {R_IMG_CMYK64, R_IMG_CMYK64},
};

TEST_P(ConvertingCopyModelTest, CopiesBetweenTypesMatchTheModel) {
  constexpr int32_t kW = 460, kH = 170;  // partial tiles at the right and the top
  std::mt19937 rng(2024);
  for (const Pair& pair : kPairs) {
    for (int round = 0; round < 8; ++round) {
      SCOPED_TRACE(testing::Message()
                   << "types " << pair.from << " -> " << pair.to << ", round " << round);
      // Some sources have patterned pixels only in their lower left part and
      // keep their initial colour elsewhere (solid tiles when tiled).
      const bool solid = round % 3 == 2;
      CLR_COLORSPEC gray = CLR_COLORSPEC::MakeGRAY(static_cast<uint8_t>(40 + 50 * round));
      ImagePtr src(RIPCreateImageEx2(pair.from, kW, kH, 0, 0, 1, solid ? &gray : nullptr, nullptr));
      ImagePtr dst = MakeImage(pair.to, kW, kH);
      ASSERT_TRUE(src && dst);
      ImagePtr pattern = MakeImage(pair.from, kW, kH);
      ASSERT_TRUE(pattern);
      FillPattern(pattern.get(), static_cast<uint32_t>(round * 31 + pair.from));
      ASSERT_EQ(RIPFastBlit(nullptr, src.get(), 0, 0, solid ? kW / 3 : kW, solid ? kH / 3 : kH,
                            pattern.get(), 0, 0),
                RIP_OK);
      // (Gray is no one-bit colour; CMYK64 tiles are not kept solid.)
      if (solid && tiled() && pair.from != R_IMG_BW1 && pair.from != R_IMG_CMYK64) {
        ASSERT_NE(RIPGetTileColor(&src->tiles[src->numYTiles - 1][src->numXTiles - 1]), nullptr);
      }
      FillPattern(dst.get(), static_cast<uint32_t>(round * 17 + pair.to));
      if (round % 3 == 1) {
        src->clipRect = RandomRect(rng, kW, kH);
        dst->clipRect = RandomRect(rng, kW, kH);
      }
      _RMASK* mask = nullptr;
      if (round % 4 == 2) {
        mask = StripedMask(kW, kH, static_cast<uint32_t>(round));
        RIPSetMask(dst.get(), mask);
      }
      Move m{};
      m.x = static_cast<int32_t>(rng() % (kW + kW / 2)) - kW / 4;
      m.y = static_cast<int32_t>(rng() % (kH + kH / 2)) - kH / 4;
      m.w = 1 + static_cast<int32_t>(rng() % kW);
      m.h = 1 + static_cast<int32_t>(rng() % kH);
      m.sx = static_cast<int32_t>(rng() % kW) - kW / 8;
      m.sy = static_cast<int32_t>(rng() % kH) - kH / 8;
      const bool stretch = round % 2 == 1;
      m.sw = stretch ? 1 + static_cast<int32_t>(rng() % kW) : m.w;
      m.sh = stretch ? 1 + static_cast<int32_t>(rng() % kH) : m.h;

      const std::vector<uint8_t> from = ReadPixels(src.get());
      const std::vector<uint8_t> converted = mask == nullptr && !stretch
                                                 ? ConvertWholeByEntry(src.get(), from, dst.get())
                                                 : ConvertWhole(src.get(), from, dst.get());
      const std::vector<uint8_t> expected =
          Model(dst.get(), ReadPixels(dst.get()), src.get(), converted, m, mask);
      const int done =
          stretch ? StretchBlitImageInContext(nullptr, dst.get(), m.x, m.y, m.w, m.h, src.get(),
                                              m.sx, m.sy, m.sw, m.sh, RIPROP_COPY)
                  : BlitImageInContext(nullptr, dst.get(), m.x, m.y, m.w, m.h, src.get(), m.sx,
                                       m.sy, RIPROP_COPY);
      ASSERT_EQ(done, 1);
      const std::vector<uint8_t> got = ReadPixels(dst.get());
      size_t diff = 0;
      while (diff < got.size() && got[diff] == expected[diff]) ++diff;
      ASSERT_EQ(diff, got.size()) << "move " << m.x << "," << m.y << " " << m.w << "x" << m.h
                                  << " from " << m.sx << "," << m.sy << " " << m.sw << "x" << m.sh
                                  << ": byte " << diff << " of row "
                                  << diff / PackedRowBytes(dst.get()) << " is " << int(got[diff])
                                  << ", not " << int(expected[diff]);
      EXPECT_EQ(ReadPixels(src.get()), from);
    }
  }
}

// Areas above the split threshold, with one worker and with two: both give
// the model's bytes.
TEST_P(ConvertingCopyModelTest, SplitCopiesMatchTheModel) {
  constexpr int32_t kW = 530, kH = 410;
  const struct {
    Pair pair;
    Move move;
  } kCases[] = {
      {{R_IMG_RGB24, R_IMG_GRAY8}, {-3, 2, 520, 405, 0, 0, 520, 405}},
      {{R_IMG_GRAY8, R_IMG_CMYK64}, {5, -4, 510, 400, 7, 1, 510, 400}},
      {{R_IMG_RGB24, R_IMG_RGB24}, {1, 3, 521, 404, 0, -2, 1042, 808}},
      {{R_IMG_GRAY16, R_IMG_GRAY16}, {-2, 0, 530, 399, 3, 5, 265, 205}},
      {{R_IMG_CMYK32, R_IMG_GRAY8}, {0, 0, 530, 410, -9, 4, 1000, 701}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::Message() << "types " << c.pair.from << " -> " << c.pair.to);
    ImagePtr src = MakeImage(c.pair.from, kW, kH);
    ASSERT_TRUE(src);
    FillPattern(src.get(), c.pair.from * 7 + c.pair.to);
    const std::vector<uint8_t> from = ReadPixels(src.get());
    for (int workers : {1, 2}) {
      SetForcedCPUCount(workers);
      ImagePtr dst = MakeImage(c.pair.to, kW, kH);
      ASSERT_TRUE(dst);
      FillPattern(dst.get(), 5);
      const Move& m = c.move;
      const bool oneToOne = m.w == m.sw && m.h == m.sh;
      const std::vector<uint8_t> expected =
          Model(dst.get(), ReadPixels(dst.get()), src.get(),
                oneToOne ? ConvertWholeByEntry(src.get(), from, dst.get())
                         : ConvertWhole(src.get(), from, dst.get()),
                m, nullptr);
      ASSERT_EQ(StretchBlitImageInContext(nullptr, dst.get(), m.x, m.y, m.w, m.h, src.get(), m.sx,
                                          m.sy, m.sw, m.sh, RIPROP_COPY),
                1);
      ASSERT_EQ(ReadPixels(dst.get()), expected) << workers << " workers";
    }
  }
}

QMKRIP_INSTANTIATE_TILED(ConvertingCopyModelTest);

}  // namespace
