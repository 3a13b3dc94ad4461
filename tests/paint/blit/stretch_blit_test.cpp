/*
 * Runs the blit and stretch calls on images holding patterns or solid colours and compares the
 * painted pixels with expected bytes. Those bytes come from snapshots read before the call, from
 * loops that place the pixels by hand, or from a span procedure of GetBlitSpanProcs run directly
 * on the same input. A snapshot therefore has to be read before the blit that changes its image.
 * The stretch tests go through ExpectPointStretch, which takes a 1:1 blit as its reference for
 * type conversion, so a broken plain copy shows up there too. Each test makes its own images, so
 * the tests share no pixels.
 */
#include <cstring>

#include "blit_test_util.h"
#include "core/mask/run_table.h"
#include "paint/spans/span_tables.h"
#include "qmkrip/palette.h"
#include "qmkrip/render_state.h"

namespace {

using namespace blit_test;

// The fixture's parameter selects the image storage, and tiled() reports it. Checks on shared
// blocks and solid tile colours run only when tiled() is true; the pixel checks run either way.
class StretchBlitTest : public qmkrip_test::TiledTest {};

// Maps a destination index to the source index under the destination pixel's centre. With 3 source
// and 6 destination pixels, i = 3 gives 7 * 3 / 12 = 1, so pixels 2 and 3 both read source pixel
// 1. With 6 source and 3 destination pixels, i = 0, 1, 2 give 1, 3, 5. For i from 0 to dstLength -
// 1 the result stays below srcLength; dstLength must not be 0.
int32_t Sample(int32_t i, int32_t srcLength, int32_t dstLength) {
  // The product is formed in 64 bits because twice the index times the length can exceed 32 bits
  // for large images. The quotient fits in 32 bits again.
  return static_cast<int32_t>((2 * static_cast<int64_t>(i) + 1) * srcLength /
                              (2 * static_cast<int64_t>(dstLength)));
}

// Separates the two results of a call that paints nothing: 1 when there is nothing to do, 0 when
// the image type is refused. The no-op codes, zero opacity, zero width, a null destination and an
// empty rectangle all count as success.
TEST_P(StretchBlitTest, EarlyExitsPaintNothing) {
  ImagePtr dst = MakeImage(R_IMG_GRAY8, 40, 30);
  ImagePtr src = MakeImage(R_IMG_GRAY8, 40, 30);
  FillPattern(dst.get(), 1);
  FillPattern(src.get(), 2);
  const auto before = ReadPixels(dst.get());
  _RS* rs = RIPCreateRS();
  RIPSetOpacity(rs, 0);
  // The left edge 30 lies right of the right edge 0, so this rectangle holds no pixels. It is
  // passed once on the destination side and once on the source side, each time with the plain
  // rectangle on the other.
  const RECT mirrored{30, 29, 0, 0};
  const RECT plain{0, 29, 39, 0};
  EXPECT_EQ(RIPStretchBlitInContext(nullptr, dst.get(), 0, 0, 40, 30, nullptr, src.get(), 0, 0, 40,
                                    30, nullptr, RIPROP_NOOP),
            1);
  EXPECT_EQ(RIPStretchBlitInContext(nullptr, dst.get(), 0, 0, 40, 30, nullptr, src.get(), 0, 0, 40,
                                    30, nullptr, RIPROP_NONE),
            1);
  EXPECT_EQ(RIPStretchBlitInContext(rs, dst.get(), 0, 0, 40, 30, nullptr, src.get(), 0, 0, 40, 30,
                                    nullptr, RIPROP_COPY),
            1);
  EXPECT_EQ(RIPStretchBlitInContext(nullptr, dst.get(), 0, 0, 0, 30, nullptr, src.get(), 0, 0, 40,
                                    30, nullptr, RIPROP_COPY),
            1);
  EXPECT_EQ(RIPStretchBlitInContext(nullptr, nullptr, 0, 0, 40, 30, nullptr, src.get(), 0, 0, 40,
                                    30, nullptr, RIPROP_COPY),
            1);
  EXPECT_EQ(RIPStretchBlitInContext(nullptr, dst.get(), 0, 0, 40, 30, &mirrored, src.get(), 0, 0, 0,
                                    0, &plain, RIPROP_COPY),
            1);
  EXPECT_EQ(RIPStretchBlitInContext(nullptr, dst.get(), 0, 0, 40, 30, &plain, src.get(), 0, 0, 0, 0,
                                    &mirrored, RIPROP_COPY),
            1);
  // One comparison covers all the calls above, because none of them may change a byte of dst.
  EXPECT_EQ(ReadPixels(dst.get()), before);
  // Float images are refused both as source and as destination, with 0 instead of the 1 of the
  // early exits.
  ImagePtr floats = MakeImage(R_IMG_FLOAT32, 40, 30);
  ASSERT_TRUE(floats);
  EXPECT_EQ(RIPStretchBlitInContext(nullptr, dst.get(), 0, 0, 40, 30, nullptr, floats.get(), 0, 0,
                                    40, 30, nullptr, RIPROP_COPY),
            0);
  EXPECT_EQ(RIPStretchBlitInContext(nullptr, floats.get(), 0, 0, 40, 30, nullptr, src.get(), 0, 0,
                                    40, 30, nullptr, RIPROP_COPY),
            0);
  RIPDestroyRS(rs);
}

TEST_P(StretchBlitTest, SameSizeCopySharesTilesAndOpacityBlendsPerPixel) {
  ImagePtr dst = MakeImage(R_IMG_GRAY8, 600, 600);
  ImagePtr src = MakeImage(R_IMG_GRAY8, 600, 600);
  FillPattern(dst.get(), 3);
  FillPattern(src.get(), 4);
  const auto d0 = ReadPixels(dst.get());
  const auto s0 = ReadPixels(src.get());
  // The plain copy goes to a duplicate, so that dst still holds d0 for the opacity blit further
  // down.
  ImagePtr copy(RIPDuplicateImage(dst.get(), true));
  ASSERT_EQ(BlitImageInContext(nullptr, copy.get(), 0, 0, 600, 600, src.get(), 0, 0, RIPROP_COPY),
            1);
  EXPECT_EQ(ReadPixels(copy.get()), s0);
  // A whole tile copied at full opacity is taken over by reference: both images then point to the
  // same block. Code that writes to a tile has to allow for a block that another image also uses.
  if (tiled()) { EXPECT_EQ(copy->tiles[0][0].block, src->tiles[0][0].block); }
  // Opacity 254 goes through the coverage procedure with coverage 254.
  _RS* rs = RIPCreateRS();
  RIPSetOpacity(rs, 254);
  ASSERT_EQ(BlitImageInContext(rs, dst.get(), 0, 0, 600, 600, src.get(), 0, 0, RIPROP_COPY), 1);
  std::vector<uint8_t> expected = d0;
  const std::vector<uint8_t> coverage(expected.size(), 254);
  // The last three numbers follow the pixel format: 1, 1, 1 for gray here, 3, 3, 3 for RGB24 and
  // 4, 4, 3 for RGBA32 in the tests below. They must match the type given to GetBlitSpanProcs.
  RBLITSPANCTX span{0, nullptr, 0, nullptr, 1, 1, 1};
  GetBlitSpanProcs(R_IMG_GRAY8, 8, RIPROP_COPY)
      ->coverage(&span, static_cast<int32_t>(expected.size()), expected.data(), s0.data(),
                 coverage.data());
  EXPECT_EQ(ReadPixels(dst.get()), expected);
  // Guards the test itself. If coverage 254 gave the source bytes, a blit that rounded the opacity
  // up to a plain copy would pass unnoticed.
  EXPECT_NE(expected, s0);
  RIPDestroyRS(rs);
}

// Point sampling: destination pixel i reads source pixel floor((2i + 1) S / 2D).
void ExpectPointStretch(uint32_t dstType, uint32_t srcType, int32_t sw, int32_t sh, int32_t dw,
                        int32_t dh) {
  ImagePtr src = MakeImage(srcType, sw, sh);
  ImagePtr dst = MakeImage(dstType, dw, dh);
  // An ASSERT leaves only the function it stands in, so a failure here returns to the calling
  // test, which goes on unless it asks HasFailure().
  ASSERT_TRUE(src && dst);
  FillPattern(src.get(), static_cast<uint32_t>(sw * 31 + sh));
  FillPattern(dst.get(), 99);
  ASSERT_EQ(StretchBlitImageInContext(nullptr, dst.get(), 0, 0, dw, dh, src.get(), 0, 0, sw, sh,
                                      RIPROP_COPY),
            1)
      << sw << "x" << sh << " -> " << dw << "x" << dh;
  // Expected: the sampled source image converted the way a 1:1 copy converts.
  ImagePtr sampled = MakeImage(srcType, dw, dh);
  const auto s = ReadPixels(src.get());
  std::vector<uint8_t> picked(PackedRowBytes(sampled.get()) * static_cast<size_t>(dh), 0);
  // The pixel size is counted in bits so that one loop serves 1-bit and multi-byte types alike. At
  // 24 bits, pixel x = 2 starts 48 bits, or 6 bytes, into its row.
  const int32_t bits = src->planes * src->bitsPerPlane;
  for (int32_t y = 0; y < dh; ++y) {
    for (int32_t x = 0; x < dw; ++x) {
      // Each row starts on a byte boundary, so the row offset is whole bytes times 8 and the pixel
      // offset is added in bits. Both offsets are 64-bit, since bit positions grow eight times
      // faster than byte positions.
      CopyBits(picked.data(),
               static_cast<uint64_t>(y) * PackedRowBytes(sampled.get()) * 8 +
                   static_cast<uint64_t>(x) * bits,
               s.data(),
               static_cast<uint64_t>(Sample(y, sh, dh)) * PackedRowBytes(src.get()) * 8 +
                   static_cast<uint64_t>(Sample(x, sw, dw)) * bits,
               bits);
    }
  }
  WritePixels(sampled.get(), picked);
  // Sampling happens in the source type and conversion afterwards. The stretch must therefore give
  // the same bytes as picking source pixels first and converting them second; a stretch that mixed
  // neighbouring pixels would differ.
  ImagePtr expected = MakeImage(dstType, dw, dh);
  ASSERT_EQ(
      BlitImageInContext(nullptr, expected.get(), 0, 0, dw, dh, sampled.get(), 0, 0, RIPROP_COPY),
      1);
  ASSERT_EQ(ReadPixels(dst.get()), ReadPixels(expected.get()))
      << sw << "x" << sh << " -> " << dw << "x" << dh;
}

// Tries 9^4 = 6561 size combinations less the 81 with equal sizes, each for a 24-bit and a 1-bit
// type. This reaches the rounding at both ends of a row, including lengths of 1, where every
// destination pixel reads source pixel 0.
TEST_P(StretchBlitTest, PointSamplingPicksExactPixelsForEverySmallSizePair) {
  for (int32_t sw = 1; sw <= 9; ++sw) {
    for (int32_t sh = 1; sh <= 9; ++sh) {
      for (int32_t dw = 1; dw <= 9; ++dw) {
        for (int32_t dh = 1; dh <= 9; ++dh) {
          if (sw == dw && sh == dh) continue;
          ExpectPointStretch(R_IMG_RGB24, R_IMG_RGB24, sw, sh, dw, dh);
          ExpectPointStretch(R_IMG_BW1, R_IMG_BW1, sw, sh, dw, dh);
          // Stops at the first wrong size pair. The ASSERT in the helper does not end this test,
          // and without the check one fault could be reported thousands of times.
          if (HasFailure()) return;
        }
      }
    }
  }
}

TEST_P(StretchBlitTest, PointSamplingAcrossTilesAndTypes) {
  ExpectPointStretch(R_IMG_RGB24, R_IMG_RGB24, 300, 200, 617, 433);  // enlargement
  ExpectPointStretch(R_IMG_GRAY8, R_IMG_GRAY8, 700, 650, 333, 251);  // reduction
  ExpectPointStretch(R_IMG_RGB24, R_IMG_GRAY8, 300, 280, 450, 140);  // through the converters
  // The width is halved while the height is doubled, so the two axes need separate scales. The
  // 1-bit case below does the reverse: it widens 900 to 1500 and halves the height.
  ExpectPointStretch(R_IMG_GRAY16, R_IMG_GRAY16, 260, 240, 130, 480);
  ExpectPointStretch(R_IMG_BW1, R_IMG_BW1, 900, 700, 1500, 350);
}

TEST_P(StretchBlitTest, TwiceEnlargementWritesEachSourcePixelTwice) {
  ImagePtr src = MakeImage(R_IMG_GRAY8, 3, 3);
  ImagePtr dst = MakeImage(R_IMG_GRAY8, 6, 6);
  WritePixels(src.get(), {1, 2, 3, 4, 5, 6, 7, 8, 9});
  ASSERT_EQ(
      StretchBlitImageInContext(nullptr, dst.get(), 0, 0, 6, 6, src.get(), 0, 0, 3, 3, RIPROP_COPY),
      1);
  const std::vector<uint8_t> expected{1, 1, 2, 2, 3, 3, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6,
                                      4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 7, 7, 8, 8, 9, 9};
  EXPECT_EQ(ReadPixels(dst.get()), expected);
  ImagePtr half = MakeImage(R_IMG_GRAY8, 3, 3);
  // Halving reads columns and rows 1, 3 and 5, the second of each doubled pair, and so gives back
  // the original nine values.
  ASSERT_EQ(StretchBlitImageInContext(nullptr, half.get(), 0, 0, 3, 3, dst.get(), 0, 0, 6, 6,
                                      RIPROP_COPY),
            1);
  EXPECT_EQ(ReadPixels(half.get()), ReadPixels(src.get()));
}

TEST_P(StretchBlitTest, OverlappingAreasOfOneImageCopyThroughATemporary) {
  ImagePtr image = MakeImage(R_IMG_RGB24, 400, 300);
  FillPattern(image.get(), 5);
  const auto before = ReadPixels(image.get());
  // With no source image the offsets 0, 0 do not move anything, although the destination starts at
  // 7, 5. The expected bytes below are built from the snapshot taken before this call, so a shift
  // made here would show in the final comparison.
  ASSERT_EQ(BlitImageInContext(nullptr, image.get(), 7, 5, 380, 280, nullptr, 0, 0, RIPROP_COPY),
            1);
  ASSERT_EQ(
      BlitImageInContext(nullptr, image.get(), 7, 5, 380, 280, image.get(), 0, 0, RIPROP_COPY), 1);
  std::vector<uint8_t> expected = before;
  for (int y = 0; y < 280; ++y) {
    // Rows are copied from the snapshot, not from the image, because source and destination
    // overlap and a direct forward copy would read pixels it had already replaced. Source row 0
    // lands at pixel 5 * 400 + 7 = 2007, which is byte 6021.
    std::memcpy(&expected[((y + 5) * 400 + 7) * 3], &before[(y * 400) * 3], 380 * 3);
  }
  EXPECT_EQ(ReadPixels(image.get()), expected);
  // A null source is the destination at the same place: nothing changes.
  EXPECT_EQ(BlitImageInContext(nullptr, image.get(), 0, 0, 400, 300, nullptr, 0, 0, RIPROP_COPY),
            1);
  EXPECT_EQ(ReadPixels(image.get()), expected);
}

TEST_P(StretchBlitTest, ChannelModeCopiesOneChannel) {
  ImagePtr rgb = MakeImage(R_IMG_RGB24, 50, 40);
  ImagePtr gray = MakeImage(R_IMG_GRAY8, 50, 40);
  FillPattern(rgb.get(), 6);
  // Channel numbers count from 1, and the source and destination selections sit in separate bit
  // fields of the code. Source channel 3 is the byte at offset 2 of an RGB24 pixel.
  const RIPROP third = (3u << kRIPROPSrcChannelShift) | (1u << kRIPROPDstChannelShift);
  ASSERT_EQ(
      BlitImageInContext(nullptr, gray.get(), 0, 0, 50, 40, rgb.get(), 0, 0, RIPROP_COPY | third),
      1);
  const auto c = ReadPixels(rgb.get());
  const auto g = ReadPixels(gray.get());
  for (size_t i = 0; i < g.size(); ++i) ASSERT_EQ(g[i], c[i * 3 + 2]);

  ImagePtr rgb48 = MakeImage(R_IMG_RGB48, 50, 40);
  ImagePtr cmyk64 = MakeImage(R_IMG_CMYK64, 50, 40);
  ImagePtr gray16 = MakeImage(R_IMG_GRAY16, 50, 40);
  FillPattern(rgb48.get(), 7);
  FillPattern(cmyk64.get(), 8);
  ASSERT_EQ(BlitImageInContext(nullptr, gray16.get(), 0, 0, 50, 40, rgb48.get(), 0, 0,
                               RIPROP_COPY | third),
            1);
  auto w = ReadPixels(rgb48.get());
  auto v = ReadPixels(gray16.get());
  // A 16-bit channel 3 starts at byte (3 - 1) * 2 = 4 of a 6-byte pixel. Comparing the two bytes
  // as memory keeps the check independent of byte order.
  for (size_t i = 0; i < v.size() / 2; ++i) ASSERT_EQ(std::memcmp(&v[i * 2], &w[i * 6 + 4], 2), 0);
  // Channel 4 of CMYK64 starts at byte 6 of its 8-byte pixel.
  const RIPROP black = (4u << kRIPROPSrcChannelShift) | (1u << kRIPROPDstChannelShift);
  ASSERT_EQ(BlitImageInContext(nullptr, gray16.get(), 0, 0, 50, 40, cmyk64.get(), 0, 0,
                               RIPROP_COPY | black),
            1);
  w = ReadPixels(cmyk64.get());
  v = ReadPixels(gray16.get());
  for (size_t i = 0; i < v.size() / 2; ++i) ASSERT_EQ(std::memcmp(&v[i * 2], &w[i * 8 + 6], 2), 0);

  // Invalid selections and mixed 8/16-bit channels fail and paint nothing.
  const auto before = ReadPixels(gray16.get());
  // A gray image has one channel, so destination channel 2 does not exist. The next selection
  // leaves the destination field at 0, and naming only one side is refused as well.
  const RIPROP second = (1u << kRIPROPSrcChannelShift) | (2u << kRIPROPDstChannelShift);
  const RIPROP onlySource = 1u << kRIPROPSrcChannelShift;
  EXPECT_EQ(BlitImageInContext(nullptr, gray16.get(), 0, 0, 50, 40, rgb48.get(), 0, 0,
                               RIPROP_COPY | second),
            0);
  EXPECT_EQ(BlitImageInContext(nullptr, gray16.get(), 0, 0, 50, 40, rgb48.get(), 0, 0,
                               RIPROP_COPY | onlySource),
            0);
  EXPECT_EQ(
      BlitImageInContext(nullptr, gray16.get(), 0, 0, 50, 40, rgb.get(), 0, 0, RIPROP_COPY | third),
      0);
  EXPECT_EQ(
      BlitImageInContext(nullptr, gray.get(), 0, 0, 50, 40, rgb48.get(), 0, 0, RIPROP_COPY | third),
      0);
  EXPECT_EQ(ReadPixels(gray16.get()), before);
}

__RPALETTE* SixteenColours() { return RIPCreatePalette(R_PAL_16COLOR, 16); }

TEST_P(StretchBlitTest, PalettedBlitsKeepIndicesOrConvertToTheNearest) {
  __RPALETTE* a = SixteenColours();
  __RPALETTE* b = SixteenColours();
  ASSERT_TRUE(a && b);
  uint8_t r, g, bl;
  ASSERT_EQ(RIPGetPaletteEntry(a, &r, &g, &bl, 5), 1);
  // Entry 5 of palette a was read just before, because its colour is what the blit has to look up
  // in palette b. The other entries stay equal in both palettes.
  ASSERT_EQ(RIPSetPaletteEntry(b, 5, 1, 2, 3), 1);  // one entry differs
  ImagePtr src(RIPCreatePalettedImageEx2(a, 20, 20, 8, 1, 0, 0, 1, nullptr, nullptr));
  ImagePtr same(RIPCreatePalettedImageEx2(a, 40, 40, 8, 1, 0, 0, 1, nullptr, nullptr));
  ImagePtr other(RIPCreatePalettedImageEx2(b, 40, 40, 8, 1, 0, 0, 1, nullptr, nullptr));
  std::vector<uint8_t> indices(400);
  // Even positions hold index 3, whose colour is the same in both palettes, and odd positions hold
  // index 5, whose colour differs.
  for (size_t i = 0; i < indices.size(); ++i) indices[i] = static_cast<uint8_t>(i % 2 ? 5 : 3);
  WritePixels(src.get(), indices);
  ASSERT_EQ(StretchBlitImageInContext(nullptr, same.get(), 0, 0, 40, 40, src.get(), 0, 0, 20, 20,
                                      RIPROP_COPY),
            1);
  ASSERT_EQ(StretchBlitImageInContext(nullptr, other.get(), 0, 0, 40, 40, src.get(), 0, 0, 20, 20,
                                      RIPROP_COPY),
            1);
  const auto s = ReadPixels(same.get());
  const auto o = ReadPixels(other.get());
  const int nearest = RIPGetNearestPalIndex(b, r, g, bl);
  for (int y = 0; y < 40; ++y) {
    for (int x = 0; x < 40; ++x) {
      // A 20 to 40 stretch repeats each index twice in both directions: x = 2 and x = 3 in row 0
      // both read indices[1], which is 5.
      const uint8_t index = indices[(y / 2) * 20 + x / 2];
      ASSERT_EQ(s[y * 40 + x], index);
      ASSERT_EQ(o[y * 40 + x], index == 3 ? 3 : nearest);
    }
  }
  // Shows that the conversion can be seen. If the nearest entry were 5 again, copying the indices
  // unchanged would pass the loop above.
  EXPECT_NE(nearest, 5);
  // Paletted images of 4 bits are not read as bytes, and a missing palette fails.
  ImagePtr four(RIPCreatePalettedImageEx2(a, 40, 40, 4, 1, 0, 0, 1, nullptr, nullptr));
  EXPECT_EQ(StretchBlitImageInContext(nullptr, four.get(), 0, 0, 40, 40, src.get(), 0, 0, 20, 20,
                                      RIPROP_COPY),
            0);
  EXPECT_EQ(BlitImageInContext(nullptr, four.get(), 0, 0, 20, 20, src.get(), 0, 0, RIPROP_XOR), 0);
  // The palette pointer is only set aside and is put back before src is released, so the image is
  // torn down in the state it was created in.
  __RPALETTE* kept = src->palette;
  src->palette = nullptr;
  EXPECT_EQ(BlitImageInContext(nullptr, other.get(), 0, 0, 20, 20, src.get(), 0, 0, RIPROP_XOR), 0);
  src->palette = kept;
  // The images refer to palettes a and b, so they go before the palettes are destroyed.
  src.reset();
  same.reset();
  other.reset();
  four.reset();
  RIPDestroyPalette(a);
  RIPDestroyPalette(b);
}

// Whole solid tiles combine as colours; partly covered tiles get the same
// value through their pixels.
TEST_P(StretchBlitTest, SolidTilesCombineAsColoursLikeTheirPixels) {
  struct Case {
    uint32_t type;
    RIPROP code;
    uint8_t dst, src;
  };
  // The colour values reach the ends of the byte range: 200 and 100 add up to more than 255, and
  // 60 less 100 falls below 0. The solid-colour path has to handle such results like the span
  // procedure does.
  const Case cases[] = {
      {R_IMG_GRAY8, RIPROP_SUBTRACT, 200, 100},  {R_IMG_GRAY8, RIPROP_ADD, 200, 100},
      {R_IMG_SPOT8, RIPROP_ADD, 200, 100},       {R_IMG_SPOT8, RIPROP_SUBTRACT, 60, 100},
      {R_IMG_GRAY8, RIPROP_XOR, 0xF0, 0x3C},     {R_IMG_SOFTMASK, RIPROP_AND, 0xF0, 0x3C},
      {R_IMG_GRAY8, RIPROP_COPYINVERTED, 10, 20}};
  for (const Case& c : cases) {
    CLR_COLORSPEC dc = CLR_COLORSPEC::MakeGRAY(c.dst), sc = CLR_COLORSPEC::MakeGRAY(c.src);
    ImagePtr dst(RIPCreateImageEx2(c.type, 800, 600, 0, 0, 1, &dc, nullptr));
    ImagePtr src(RIPCreateImageEx2(c.type, 800, 600, 0, 0, 1, &sc, nullptr));
    // Probes of the same colours give the pixel values (reading expands tiles).
    ImagePtr dstProbe(RIPCreateImageEx2(c.type, 8, 8, 0, 0, 1, &dc, nullptr));
    ImagePtr srcProbe(RIPCreateImageEx2(c.type, 8, 8, 0, 0, 1, &sc, nullptr));
    ASSERT_TRUE(dst && src && dstProbe && srcProbe);
    const uint8_t before = ReadPixels(dstProbe.get())[0];
    const uint8_t s = ReadPixels(srcProbe.get())[0];
    // Only rows 0 to 299 are painted. Tiles wholly inside can stay a single colour, while a tile
    // that crosses row 300 has to hold both the new and the old value.
    ASSERT_EQ(BlitImageInContext(nullptr, dst.get(), 0, 0, 800, 300, src.get(), 0, 0, c.code), 1);
    // One pixel through the span procedure gives the expected value.
    uint8_t expected = before;
    RBLITSPANCTX span{0, nullptr, 0, nullptr, 1, 1, 1};
    GetBlitSpanProcs(static_cast<int>(c.type), 8, static_cast<int>(c.code))
        ->plain(&span, 1, &expected, &s);
    if (tiled()) {
      // These checks come before dst is read, because reading expands a solid tile and its colour
      // would be gone.
      ASSERT_NE(RIPGetTileColor(&dst->tiles[0][0]), nullptr) << "a whole solid tile stays solid";
      ASSERT_NE(RIPGetTileColor(&src->tiles[0][0]), nullptr);
    }
    const auto d = ReadPixels(dst.get());
    for (int y = 0; y < 600; y += 7) {
      for (int x = 0; x < 800; x += 9)
        ASSERT_EQ(d[y * 800 + x], y < 300 ? expected : before) << c.type << "/" << c.code;
    }
  }
}

TEST_P(StretchBlitTest, InPlaceInvertKeepsSolidTilesAndHonoursChannels) {
  CLR_COLORSPEC gray = CLR_COLORSPEC::MakeGRAY(40);
  ImagePtr image(RIPCreateImageEx2(R_IMG_GRAY8, 700, 600, 0, 0, 1, &gray, nullptr));
  // Without a source the image is its own source. Gray 40 inverts to 255 - 40 = 215, and a solid
  // tile changes its colour instead of being expanded to pixels.
  ASSERT_EQ(BlitImageInContext(nullptr, image.get(), 0, 0, 700, 600, nullptr, 0, 0, RIPROP_INVERT),
            1);
  if (tiled()) { ASSERT_NE(RIPGetTileColor(&image->tiles[0][0]), nullptr); }
  EXPECT_EQ(ReadPixels(image.get()), std::vector<uint8_t>(700 * 600, 215));

  ImagePtr rgb = MakeImage(R_IMG_RGB24, 30, 20);
  FillPattern(rgb.get(), 9);
  const auto before = ReadPixels(rgb.get());
  const RIPROP green = (2u << kRIPROPSrcChannelShift) | (2u << kRIPROPDstChannelShift);
  ASSERT_EQ(
      BlitImageInContext(nullptr, rgb.get(), 0, 0, 30, 20, nullptr, 0, 0, RIPROP_INVERT | green),
      1);
  const auto after = ReadPixels(rgb.get());
  for (size_t i = 0; i < after.size(); ++i) {
    // Channel 2 is the byte at offset 1 of each pixel; the bytes at offsets 0 and 2 must come
    // through untouched.
    ASSERT_EQ(after[i], i % 3 == 1 ? static_cast<uint8_t>(~before[i]) : before[i]);
  }
  // RGBA inverts like its span procedure.
  ImagePtr rgba = MakeImage(R_IMG_RGBA32, 30, 20);
  FillPattern(rgba.get(), 10);
  std::vector<uint8_t> expected = ReadPixels(rgba.get());
  RBLITSPANCTX span{0, nullptr, 0, nullptr, 4, 4, 3};
  GetBlitSpanProcs(R_IMG_RGBA32, 32, RIPROP_INVERT)
      ->plain(&span, 600, expected.data(), expected.data());
  ASSERT_EQ(BlitImageInContext(nullptr, rgba.get(), 0, 0, 30, 20, nullptr, 0, 0, RIPROP_INVERT), 1);
  EXPECT_EQ(ReadPixels(rgba.get()), expected);
}

TEST_P(StretchBlitTest, RunLengthMasksLimitWhatChanges) {
  ImagePtr dst = MakeImage(R_IMG_GRAY8, 300, 200);
  ImagePtr src = MakeImage(R_IMG_GRAY8, 300, 200);
  FillPattern(src.get(), 11);
  _RMASK* mask = RIPCreateMask(300, 200);
  ASSERT_NE(mask, nullptr);
  RLEROW& row = mask->runs->rows[10];
  // Empties the row before new runs are added. The three runs then make up the full width, 100 +
  // 50 + 150 = 300, with columns 100 to 149 set.
  row.count = 0;
  row.length = 0;
  ASSERT_TRUE(AppendRun(&row, RLE_CLEAR, 100));
  ASSERT_TRUE(AppendRun(&row, RLE_SET, 50));
  ASSERT_TRUE(AppendRun(&row, RLE_CLEAR, 150));
  RIPSetMask(dst.get(), mask);
  ASSERT_EQ(BlitImageInContext(nullptr, dst.get(), 0, 0, 300, 200, src.get(), 0, 0, RIPROP_COPY),
            1);
  const auto s = ReadPixels(src.get());
  const auto d = ReadPixels(dst.get());
  // dst was never filled with a pattern, so a masked-out pixel still has its starting value 0.
  for (int x = 0; x < 300; ++x)
    ASSERT_EQ(d[10 * 300 + x], x >= 100 && x < 150 ? s[10 * 300 + x] : 0) << x;
  // Row 11 was not edited and still lets every pixel through, which shows that a new mask starts
  // out set.
  EXPECT_EQ(d[11 * 300 + 7], s[11 * 300 + 7]);
}

TEST_P(StretchBlitTest, SourceAlphaIsCoverageWhenAskedFor) {
  ImagePtr dst = MakeImage(R_IMG_RGB24, 300, 200);
  ImagePtr src = MakeImage(R_IMG_RGB24, 300, 200);
  ImagePtr alpha = MakeImage(R_IMG_SOFTMASK, 300, 200);
  FillPattern(dst.get(), 13);
  FillPattern(src.get(), 14);
  FillPattern(alpha.get(), 15);
  const auto d0 = ReadPixels(dst.get());
  const auto s0 = ReadPixels(src.get());
  const auto a0 = ReadPixels(alpha.get());
  // release() hands the alpha image over to src and leaves the local pointer null, which is why
  // its pixels were read into a0 before this line.
  RIPSetAlpha(nullptr, nullptr, src.get(), alpha.release(), nullptr);
  // Without the flag the alpha image is not used.
  ImagePtr plain(RIPDuplicateImage(dst.get(), true));
  ASSERT_EQ(BlitImageInContext(nullptr, plain.get(), 0, 0, 300, 200, src.get(), 0, 0, RIPROP_COPY),
            1);
  EXPECT_EQ(ReadPixels(plain.get()), s0);
  ASSERT_EQ(BlitImageInContext(nullptr, dst.get(), 0, 0, 300, 200, src.get(), 0, 0,
                               RIPROP_COPY | RIPROP_USESOFTMASK),
            1);
  std::vector<uint8_t> expected = d0;
  RBLITSPANCTX span{0, nullptr, 0, nullptr, 3, 3, 3};
  const RBLITSPANPROCS* procs = GetBlitSpanProcs(R_IMG_RGB24, 24, RIPROP_COPY);
  for (int y = 0; y < 200; ++y) {
    // A row takes 300 * 3 = 900 colour bytes but only 300 coverage bytes, one for each pixel. Row
    // 2 therefore starts at byte 1800 in the colours and at byte 600 in the alpha.
    procs->coverage(&span, 300, &expected[y * 900], &s0[y * 900], &a0[y * 300]);
  }
  EXPECT_EQ(ReadPixels(dst.get()), expected);
}

QMKRIP_INSTANTIATE_TILED(StretchBlitTest);

}  // namespace
