// Histograms of image rectangles: luminance and channels, grouped bins, Lab
// and HSB, optionally under one or two coverage images. Tiles are read piece
// by piece; a solid tile is counted once with its pixel count as weight.
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>

#include "convert/histogram.h"
#include "core/alloc/alloc.h"
#include "core/coord/rect.h"
#include "core/format/pixel_format.h"
#include "core/palette/palette_internal.h"
#include "core/rowwalker/row_walker.h"
#include "core/tiles/tile_grid.h"
#include "platform/zndclr/zndclr.h"
#include "qmkrip/colormap.h"
#include "qmkrip/convert.h"
#include "qmkrip/image.h"
#include "qmkrip/palette.h"
#include "qmkrip/render_state.h"

namespace {

// Five blocks of 256 counters. The HSB count divides the same space as 256 for luminance, 512 for
// hue and 256 each for saturation and brightness. Callers must supply room for all of them.
constexpr int kCounterCount = 1280;

// Luminance of the channel histograms.
inline uint32_t Luminance(uint32_t r, uint32_t g, uint32_t b) {
  // The weights add up to 256, so white gives exactly 255 and the result can index a block of 256.
  return (77 * r + 150 * g + 29 * b) >> 8;
}

// Luminance of palette entries.
inline uint32_t PaletteLuminance(uint32_t r, uint32_t g, uint32_t b) {
  // Weights out of 100, close to Luminance but not equal to it: pure green gives 150 here and 149
  // there.
  return (30 * r + 59 * g + 11 * b) / 100;
}

// Adds `n` to the counters of one pixel: block 0 at `l`, then blocks 1 to 4.
inline void Add(int32_t* c, uint32_t n, uint32_t l, uint32_t b1, uint32_t b2, uint32_t b3) {
  c[l] += static_cast<int32_t>(n);
  c[256 + b1] += static_cast<int32_t>(n);
  c[512 + b2] += static_cast<int32_t>(n);
  c[768 + b3] += static_cast<int32_t>(n);
}

// The first pixel of the run at x of the current row, and the bit of a
// pixel below 8 bits (0 = most significant).
inline const uint8_t* RunStart(const RHISTOGRAMCTX* s, int x, uint32_t* bit) {
  // Bits are counted from the left edge of the current rows, whose first pixel may start inside a
  // byte. At 4 bits with bitOffset 4, the pixel three to the right is 4 + 12 = 16 bits in: byte 2,
  // bit 0.
  const int64_t bits =
      int64_t{s->bitOffset} + (int64_t{x} - s->rows.left) * int64_t{s->bitsPerPixel};
  *bit = static_cast<uint32_t>(bits & 7);
  return s->row + (bits >> 3);
}

// The weight of every pixel of a run: the repeat count for the single
// pixel of a solid tile, else 1.
inline uint32_t Weight(const RHISTOGRAMCTX* s, int count) {
  // The repeat count is zero outside solid tiles, so an ordinary run of a single pixel weighs 1.
  return s->repeat >= 1 && count == 1 ? s->repeat : 1;
}

inline void AddTotal(RHISTOGRAMCTX* s, int count) {
  // Uses the same test as Weight, so the total stays the sum of the weights counted.
  s->total += s->repeat >= 1 && count == 1 ? s->repeat : static_cast<uint32_t>(count);
}

// Counts a run of pixels whose four blocks come from `blocks(p, out)`.
template <int Bytes, class Blocks>
int CountRun(RHISTOGRAMCTX* s, int x, int count, Blocks&& blocks) {
  // A null row means there are no pixel data to read. The run is passed over as a success instead
  // of ending the whole count.
  if (!s->row || count <= 0) return 1;
  uint32_t bit = 0;
  const uint8_t* p = RunStart(s, x, &bit);
  const uint32_t n = Weight(s, count);
  int32_t* c = s->counters;
  for (int i = 0; i < count; ++i, p += Bytes) blocks(c, n, p);
  AddTotal(s, count);
  return 1;
}

// The pixel bytes of a solid tile in the image's layout, or false.
bool SolidPixel(const _RIMAGE* image, const CLR_COLORSPEC* colour, uint8_t* pixel) {
  // Indices are returned in the low bits of pixel[0]; for pixels below 8 bits CountRect moves them
  // to the top of the byte, where the counters look first.
  if (image->type == R_IMG_BW1 && colour->GetType() == CLR_COLORSPEC::kTypeBW) {
    pixel[0] = colour->GetBW() ? 1 : 0;
    return true;
  }
  if (RIPGetPixelFromColorSpec(pixel, colour)) {
    // For a paletted image with an index colour, the index itself is what has to be counted, so it
    // replaces whatever the call above put into the first byte.
    if (FormatOf(image).paletted && colour->GetType() == CLR_COLORSPEC::kTypeIndex) {
      pixel[0] = static_cast<uint8_t>(colour->GetIndex());
    }
    return true;
  }
  if (image->type == R_IMG_PALETTED) {
    pixel[0] = static_cast<uint8_t>(colour->GetIndex());
    return true;
  }
  return false;
}

// R, G, B of palette entry i; black for entries that have none.
void PaletteEntryRGB(const __RPALETTE* pal, int i, uint8_t* r, uint8_t* g, uint8_t* b) {
  *r = *g = *b = 0;
  switch (PaletteEntryKind(pal)) {
    case PalEntryKind::kRGB: {
      const RGBDATA& e = PaletteRGBEntries(pal)[i];
      *r = e.red, *g = e.green, *b = e.blue;
      return;
    }
    case PalEntryKind::kCMYK: {
      const CMYKDATA& e = PaletteCMYKEntries(pal)[i];
      CLR_COLORSPEC rgb;
      if (WClrConvert::ConvertCMYK255ToRGB(
              rgb, CLR_COLORSPEC::MakeCMYK255(e.cyan, e.magenta, e.yellow, e.black))) {
        *r = rgb.GetRed(), *g = rgb.GetGreen(), *b = rgb.GetBlue();
      }
      return;
    }
    case PalEntryKind::kColorSpec: {
      const CLR_COLORSPEC* specs = PaletteColorSpecs(pal);
      CLR_COLORSPEC rgb;
      if (specs && WClrConvert::ConvertColorSpec(rgb, CLR_COLORSPEC::kTypeRGB, specs[i],
                                                 ColorSystem::ColorContext())) {
        *r = rgb.GetRed(), *g = rgb.GetGreen(), *b = rgb.GetBlue();
      }
      return;
    }
  }
}

// Entries of a palette that per-index tables can hold.
int PaletteEntries(const __RPALETTE* pal) {
  // The cap matches the 256 counts per index that the callers keep; a missing or empty palette
  // gives 0, so no entry is looked at.
  if (!pal || pal->count < 1) return 0;
  return pal->count < 256 ? pal->count : 256;
}

}  // namespace

// The HSB of an RGB colour through a small cache: photos repeat colours,
// and the colour system's conversion is the costly part of the HSB count.
struct HsbCache {
  // Each colour has one possible slot and a later colour simply replaces the one found there, so a
  // collision costs a conversion but not a wrong answer. Keys and values together take 512 KB, too
  // much to place on the stack lightly.
  static constexpr uint32_t kSize = 65536;
  uint32_t keys[kSize];
  uint32_t values[kSize];  // hue + 1 (0 = none), saturation << 16, brightness << 24

  // A colour key uses only the low 24 bits, so an all-ones key matches no colour and marks the
  // slot as empty.
  HsbCache() { std::memset(keys, 0xFF, sizeof(keys)); }

  // Hue index (-1 when outside 0 to 511), saturation and brightness.
  void Get(uint8_t r, uint8_t g, uint8_t b, int32_t* hue, uint32_t* sat, uint32_t* bri) {
    const uint32_t key = uint32_t{r} << 16 | uint32_t{g} << 8 | b;
    // Multiplies modulo 2 to the 32 and keeps the top 16 bits, which always index within kSize.
    const uint32_t slot = (key * 2654435761u) >> 16;
    if (keys[slot] != key) {
      int16_t h = 0, s = 0, v = 0;
      WClrConvert::ConvertRGBCompToHSBComp(r, g, b, h, s, v);
      // The hue block holds indices 0 to 511; a hue outside it is not counted.
      const uint32_t hueField = h >= 0 && h <= 511 ? static_cast<uint32_t>(h) + 1 : 0;
      keys[slot] = key;
      // Hue 120 is stored as 121 and read back as 120, and a stored 0 reads back as -1. The
      // largest value, 512, fits below the saturation at bit 16.
      values[slot] = hueField | (uint32_t(uint8_t(s)) << 16) | (uint32_t(uint8_t(v)) << 24);
    }
    const uint32_t v = values[slot];
    *hue = static_cast<int32_t>(v & 0xFFFF) - 1;
    *sat = (v >> 16) & 0xFF;
    *bri = v >> 24;
  }
};

namespace {

void AddHSB(RHISTOGRAMCTX* s, uint32_t n, uint32_t lum, uint8_t r, uint8_t g, uint8_t b) {
  int32_t hue;
  uint32_t sat, bri;
  s->hsb->Get(r, g, b, &hue, &sat, &bri);
  int32_t* c = s->counters;
  c[lum] += static_cast<int32_t>(n);
  // A colour without a countable hue is still counted in the other blocks, so the hue block may
  // add up to less than the total.
  if (hue >= 0) c[256 + hue] += static_cast<int32_t>(n);
  c[768 + sat] += static_cast<int32_t>(n);
  c[1024 + bri] += static_cast<int32_t>(n);
}

// Counts the whole rectangle of one tile piece through the walker.
int CountPiece(RHISTOGRAMCTX* s, RROWWALKER* walker, RHISTOGRAMCOUNTER counter, const RECT& piece,
               _RIMAGE* coverage1, const RECT* rect1, _RIMAGE* coverage2, const RECT* rect2) {
  // The walker calls plain functions, so the lambdas capture nothing and the state travels as
  // userData. s->tile must be set before, because BeginHistogramRows finds its pixels through it.
  RROWCALLBACKS callbacks{};
  callbacks.userData = s;
  callbacks.begin = [](void* u, const RECT* rows) {
    return BeginHistogramRows(static_cast<RHISTOGRAMCTX*>(u), *rows);
  };
  callbacks.rowDone = [](void* u) { NextHistogramRow(static_cast<RHISTOGRAMCTX*>(u)); };
  s->counter = counter;
  callbacks.row = [](void* u, int x, int y, int count, const uint8_t* coverage) {
    auto* state = static_cast<RHISTOGRAMCTX*>(u);
    // Coverage decides which runs arrive here. The counters ignore the coverage bytes, so a pixel
    // counts in full or not at all.
    return state->counter(state, x, y, count, coverage);
  };
  if (!InitRowWalker(walker, nullptr, &callbacks, &piece, nullptr, nullptr, nullptr, coverage1,
                     coverage1 ? rect1 : nullptr, nullptr, nullptr, nullptr, coverage2,
                     coverage2 ? rect2 : nullptr)) {
    return 0;
  }
  return RunRowWalker(walker, nullptr);
}

// The counting loop shared by RIPHistogram and RIPHistogramHSB.
int CountRect(RHISTOGRAMCTX* s, RHISTOGRAMCOUNTER counter, const RECT& rect, _RIMAGE* coverage1,
              const RECT& rect1, _RIMAGE* coverage2, const RECT& rect2) {
  _RIMAGE* image = s->image;
  if (!HasTileGrid(image)) return 0;
  // An area that is empty after clipping to the clip rectangle and the image counts as failure,
  // not as a histogram of zeros.
  const RECT area = IntersectRects(IntersectRects(rect, image->clipRect), ImageBounds(image));
  if (IsEmptyRect(area)) return 0;
  // A coverage RECT places its image's pixels from (0, 0): it may not reach
  // beyond them.
  auto fits = [](const _RIMAGE* coverage, const RECT& r) {
    return !coverage || (!IsEmptyRect(r) && RectWidth(r) <= coverage->width &&
                         RectHeight(r) <= coverage->height);
  };
  if (!fits(coverage1, rect1) || !fits(coverage2, rect2)) return 0;
  // Under coverage the pixels of a solid tile may differ in whether they count, so the one-colour
  // shortcut is asked for only without it.
  const bool covered = coverage1 || coverage2;
  // One walker is set up again for each piece and released once, after the loop, on success and
  // failure alike.
  RROWWALKER walker{};
  int result = 1;
  const bool walked = ForEachTilePiece(
      image, area, PieceLock(covered ? R_TILELOCK_READ : R_TILELOCK_READ_SOLID),
      [&](WVMTileRef* tile, const RECT& piece) {
        s->tile = tile;
        if (const CLR_COLORSPEC* colour = RIPGetTileColor(tile)) {
          uint8_t pixel[16] = {};
          if (!SolidPixel(image, colour, pixel)) return false;
          // The one pixel below stands for the whole piece: 64 x 32 pixels of one colour are
          // counted once with weight 2048.
          s->repeat = static_cast<uint32_t>(RectWidth(piece) * RectHeight(piece));
          s->row = pixel;
          s->bitOffset = 0;
          // With the left edge and bit offset at zero, x = 0 leads RunStart to the first byte of
          // pixel.
          s->rows = RECT{0, 0, 0, 0};
          const int32_t bits = s->bitsPerPixel;
          // A sub-byte index stands alone in its byte's top bits.
          if (bits < 8) pixel[0] = static_cast<uint8_t>(pixel[0] << (8 - bits));
          const int ok = counter(s, 0, 0, 1, nullptr);
          // Has to be cleared, or single-pixel runs in later tiles would take this tile's weight.
          s->repeat = 0;
          return ok != 0;
        }
        return CountPiece(s, &walker, counter, piece, coverage1, &rect1, coverage2, &rect2) != 0;
      });
  FreeRowWalker(&walker);
  if (!walked) result = 0;
  return result;
}

// The layout-specific part of an HSB count: the state's row buffer and
// converter for four-byte and Lab pixels.
struct HsbParts {
  // The state keeps raw pointers into these owners, so they must outlive the CountRect call and
  // the palette pass after it.
  std::unique_ptr<HsbCache> cache;
  std::unique_ptr<uint8_t[]> rowBuffer;
};

}  // namespace

int CMYKToGrayLevel(unsigned char c, unsigned char m, unsigned char y, unsigned char k) {
  double black = 1.0 - k / 255.0;
  if (black <= 1e-6 && black >= -1e-6) black = 1.0;
  auto level = [&](unsigned char v) {
    // Each ink is turned into its light and then dimmed by black: c = 0 with k = 0 gives 255, and
    // c = 255 gives 0.
    const auto t = static_cast<int64_t>((1.0 - v / 255.0) * 255.0 * black);
    return static_cast<int32_t>(((t % 256) + 256) % 256);
  };
  // Multiplying by 3277 and shifting by 15 stands for a division by 10. Full cyan alone leaves (6
  // + 1) * 255 = 1785, which gives 178; no ink gives 255.
  return ((3 * level(c) + 6 * level(m) + level(y)) * 3277) >> 15;
}

int BeginHistogramRows(RHISTOGRAMCTX* s, const RECT& rows) {
  s->rows = rows;
  // Cleared before the checks so that rows without readable data do not go on using the pointer of
  // the previous piece. The counters take a null row as nothing to count.
  s->row = nullptr;
  const WVMTileRef* tile = s->tile;
  if (!tile || !tile->data || !RectContains(tile->rect, rows.left, rows.bottom)) return 1;
  uint32_t bit = 0;
  // For pixels below 8 bits, left may fall inside a byte; the remainder is kept for RunStart.
  s->row = TilePixelAddress(tile, rows.left, rows.bottom, s->bitsPerPixel, &bit);
  s->bitOffset = bit;
  return 1;
}

void NextHistogramRow(RHISTOGRAMCTX* s) {
  // Only the byte pointer moves. The bit offset is the same for each row of the piece, and a null
  // row must stay null.
  if (s->row && s->tile) s->row += s->tile->bytesPerLine;
}

namespace {

// A run of colour pixels of `Bytes` bytes, red, green and blue at bytes R, G
// and B.
template <int Bytes, int R, int G, int B>
int CountColourRun(RHISTOGRAMCTX* s, int x, int count) {
  // The byte positions are template arguments, so one body serves the four layouts below and puts
  // red, green and blue into blocks 1, 2 and 3 for each of them. A byte not named, such as alpha,
  // is not counted.
  return CountRun<Bytes>(s, x, count, [](int32_t* c, uint32_t n, const uint8_t* p) {
    Add(c, n, Luminance(p[R], p[G], p[B]), p[R], p[G], p[B]);
  });
}

}  // namespace

int CountRunRGB24(RHISTOGRAMCTX* s, int x, int, int count, const unsigned char*) {
  return CountColourRun<3, 2, 1, 0>(s, x, count);
}

int CountRunRGBA(RHISTOGRAMCTX* s, int x, int, int count, const unsigned char*) {
  return CountColourRun<4, 0, 1, 2>(s, x, count);
}

int CountRunBGRA(RHISTOGRAMCTX* s, int x, int, int count, const unsigned char*) {
  return CountColourRun<4, 2, 1, 0>(s, x, count);
}

int CountRunRGB48(RHISTOGRAMCTX* s, int x, int, int count, const unsigned char*) {
  // Words low byte first: blue, green, red; only the high bytes count.
  return CountColourRun<6, 5, 3, 1>(s, x, count);
}

int CountRunLab(RHISTOGRAMCTX* s, int x, int, int count, const unsigned char*) {
  // The three bytes go as they are into blocks 0, 1 and 2; no luminance is derived, and blocks 3
  // and 4 stay zero.
  return CountRun<3>(s, x, count, [](int32_t* c, uint32_t n, const uint8_t* p) {
    c[p[0]] += static_cast<int32_t>(n);
    c[256 + p[1]] += static_cast<int32_t>(n);
    c[512 + p[2]] += static_cast<int32_t>(n);
  });
}

int CountRunCMYK(RHISTOGRAMCTX* s, int x, int, int count, const unsigned char*) {
  return CountRun<4>(s, x, count, [](int32_t* c, uint32_t n, const uint8_t* p) {
    // Cyan, magenta and yellow take the blocks that red, green and blue use elsewhere, and black
    // goes into block 4. Block 0 holds the gray of the four inks together.
    Add(c, n, static_cast<uint32_t>(CMYKToGrayLevel(p[0], p[1], p[2], p[3])), p[0], p[1], p[2]);
    c[1024 + p[3]] += static_cast<int32_t>(n);
  });
}

int CountRun8Bit(RHISTOGRAMCTX* s, int x, int, int count, const unsigned char*) {
  if (!s->row || count <= 0) return 1;
  const uint32_t n = Weight(s, count);
  uint32_t bit = 0;
  const uint8_t* p = RunStart(s, x, &bit);
  int32_t* c = s->counters;
  const int32_t bits = s->bitsPerPixel;
  if (bits >= 8) {
    // Only block 0 is filled. For a paletted image these are counts by index, which RIPHistogram
    // spreads over the colour blocks afterwards.
    for (int i = 0; i < count; ++i) c[p[i]] += static_cast<int32_t>(n);
  } else {
    // Indices of 1 or 4 bits, most significant first.
    const uint32_t mask = (1u << bits) - 1;
    for (int i = 0; i < count; ++i) {
      // With 4-bit indices the byte 0xA7 gives 10 at bit 0 and 7 at bit 4. Widths of 1 and 4
      // divide 8, so an index does not straddle two bytes.
      c[(*p >> (8 - bits - bit)) & mask] += static_cast<int32_t>(n);
      bit += static_cast<uint32_t>(bits);
      if (bit >= 8) bit = 0, ++p;
    }
  }
  AddTotal(s, count);
  return 1;
}

int CountRunGray16(RHISTOGRAMCTX* s, int x, int, int count, const unsigned char*) {
  // The words are stored low byte first, so p[1] is the high byte and the 65536 levels fall into
  // 256 bins.
  return CountRun<2>(s, x, count,
                     [](int32_t* c, uint32_t n, const uint8_t* p) { c[p[1]] += int32_t(n); });
}

namespace {

// Counts `count` blue, green, red triples from p, each of weight n.
void CountHSBTriples(RHISTOGRAMCTX* s, uint32_t n, const uint8_t* p, int count) {
  for (int i = 0; i < count; ++i, p += 3) {
    // The weight is applied per triple and the total added once. The count must be the one Weight
    // was asked with, or a solid tile would be weighted in the blocks but not in the total.
    AddHSB(s, n, Luminance(p[2], p[1], p[0]), p[2], p[1], p[0]);
  }
  AddTotal(s, count);
}

}  // namespace

int CountHSBRun3(RHISTOGRAMCTX* s, int x, int, int count, const unsigned char*) {
  if (!s->row || count <= 0) return 1;
  const uint32_t n = Weight(s, count);
  uint32_t bit = 0;
  const uint8_t* p = RunStart(s, x, &bit);
  // Set for Lab only; RGB24 pixels already lie in blue, green, red order and are read in place.
  // The run is converted at once, so count must fit the buffer of image width + 1 pixels.
  if (s->rowBuffer) {
    // Lab bytes go through the colour system into B, G, R first.
    ColorSystem::ColorConverter converter(s->context);
    if (!converter.ConvertPixels(p, CLR_COLORSPEC::kTypeLab, s->rowBuffer, CLR_COLORSPEC::kTypeRGB,
                                 count, 1)) {
      return 0;
    }
    p = s->rowBuffer;
  }
  CountHSBTriples(s, n, p, count);
  return 1;
}

int CountHSBRun4(RHISTOGRAMCTX* s, int x, int, int count, const unsigned char*) {
  if (!s->row || count <= 0) return 1;
  const uint32_t n = Weight(s, count);
  uint32_t bit = 0;
  const uint8_t* src = RunStart(s, x, &bit);
  ColorSystem::ColorConverter converter(s->context);
  // RIPHistogramHSB sets pixelColorType and rowBuffer together before choosing this counter. A
  // failed conversion ends the whole histogram.
  if (!converter.ConvertPixels(src, s->pixelColorType, s->rowBuffer, CLR_COLORSPEC::kTypeRGB, count,
                               1)) {
    return 0;
  }
  const uint8_t* p = s->rowBuffer;
  CountHSBTriples(s, n, p, count);
  return 1;
}

int CountHSBRun1(RHISTOGRAMCTX* s, int x, int, int count, const unsigned char*) {
  if (!s->row || count <= 0) return 1;
  const uint32_t n = Weight(s, count);
  uint32_t bit = 0;
  const uint8_t* p = RunStart(s, x, &bit);
  const int32_t bits = s->bitsPerPixel;
  const _RIMAGE* image = s->image;
  for (int i = 0; i < count; ++i) {
    uint32_t v;
    if (bits == 32) {
      // Floats count as the gray of their value in the image's range.
      float f;
      // Copied out because the pixel bytes need not be aligned for a float.
      std::memcpy(&f, p, 4);
      p += 4;
      const float lo = image->minFloat, hi = image->maxFloat;
      // With a range of 0 to 2, a value of 0.5 gives 63.75 and counts as 63. An empty or reversed
      // range makes the scale 0, so finite values count as black; values outside the range are
      // held at 0 or 255.
      const float g = (f - lo) * (lo < hi ? 255.0f / (hi - lo) : 0.0f);
      v = g > 255.0f ? 255u : g > 0.0f ? static_cast<uint32_t>(g) : 0u;
    } else if (bits >= 8) {
      v = *p++;
    } else {
      v = (*p >> (8 - bits - bit)) & ((1u << bits) - 1);
      bit += static_cast<uint32_t>(bits);
      if (bit >= 8) bit = 0, ++p;
      // One-bit images count as black and white; paletted indices as indices.
      if (image->type == R_IMG_BW1) v = v ? 255 : 0;
    }
    const auto c = static_cast<uint8_t>(v);
    // Red, green and blue are equal, so v serves as the luminance directly. For paletted images it
    // is still an index, and block 0 then holds the counts by index.
    AddHSB(s, n, v, c, c, c);
  }
  AddTotal(s, count);
  return 1;
}

// ---------------------------------------------------------------------------
// Exported operations.

int RIPHistogram(_RIMAGE* image, RECT rect, _RIMAGE* coverage1, RECT rect1, _RIMAGE* coverage2,
                 RECT rect2, int32_t* counters, unsigned int* total,
                 const ColorSystem::ColorContext& context) {
  if (!image || !counters || !total) return 0;
  // The counters are cleared before the type is examined, so a later failure does not leave the
  // caller's old numbers there. They may then hold a partial count, while the total stays 0 until
  // success.
  std::memset(counters, 0, sizeof(int32_t) * kCounterCount);
  *total = 0;
  RHISTOGRAMCTX s{};
  s.image = image;
  s.counters = counters;
  s.context = context;
  // Gives the bits of one whole pixel; a plane count of 0 is taken as 1.
  s.bitsPerPixel = image->bitsPerPlane * (image->planes > 0 ? image->planes : 1);
  RHISTOGRAMCOUNTER counter = nullptr;
  switch (image->type) {
    case R_IMG_RGB24: counter = CountRunRGB24; break;
    case R_IMG_RGBA32: counter = CountRunRGBA; break;
    case R_IMG_BGRA32: counter = CountRunBGRA; break;
    case R_IMG_RGB48: counter = CountRunRGB48; break;
    case R_IMG_LAB24: counter = CountRunLab; break;
    case R_IMG_CMYK32: counter = CountRunCMYK; break;
    case R_IMG_GRAY8:
    case R_IMG_SPOT8:
    case R_IMG_SOFTMASK: counter = CountRun8Bit; break;
    case R_IMG_PALETTED:
      // CountRun8Bit reads indices that fit evenly in a byte; other depths leave counter null and
      // are refused below.
      if (s.bitsPerPixel == 1 || s.bitsPerPixel == 4 || s.bitsPerPixel == 8) counter = CountRun8Bit;
      break;
    case R_IMG_GRAY16: counter = CountRunGray16; break;
    default: break;
  }
  if (!counter) return 0;
  if (!CountRect(&s, counter, rect, coverage1, rect1, coverage2, rect2)) return 0;
  *total = s.total;
  // The count so far is by index in block 0. It is set aside and each entry's count moved to its
  // colour: 40 pixels of an entry 5 that is pure red go to luminance 76, red 255, green 0, blue 0
  // and index 5. Indices beyond the palette remain in the total but appear in no block.
  if (image->type == R_IMG_PALETTED) {
    int32_t perIndex[256];
    std::memcpy(perIndex, counters, sizeof(perIndex));
    // Clearing four blocks is enough, since the 8-bit counter does not write to the fifth.
    std::memset(counters, 0, sizeof(int32_t) * 1024);
    const int entries = PaletteEntries(image->palette);
    for (int i = 0; i < entries; ++i) {
      const int32_t n = perIndex[i];
      uint8_t r, g, b;
      PaletteEntryRGB(image->palette, i, &r, &g, &b);
      counters[PaletteLuminance(r, g, b)] += n;
      counters[256 + r] += n;
      counters[512 + g] += n;
      counters[768 + b] += n;
      counters[1024 + i] += n;
    }
  }
  return 1;
}

int RIPHistogramEx(_RIMAGE* image, RECT rect, _RIMAGE* coverage1, RECT rect1, _RIMAGE* coverage2,
                   RECT rect2, int32_t* counters, unsigned int* total, int groups,
                   const ColorSystem::ColorContext& context) {
  const int result =
      RIPHistogram(image, rect, coverage1, rect1, coverage2, rect2, counters, total, context);
  // A null image has already given 0, so the result must be tested before the image's type is
  // read.
  if (result == 0 || image->type != R_IMG_RGB24 || groups < 1 || groups > 255) return result;
  // Bins per group, rounded down. For 16 groups, group 1 sums bins 16 to 31. From 129 groups on
  // this is 1 and the counts stay as they are.
  const int g = 256 / groups;
  if (g == 1) return result;
  for (int block = 0; block < 4; ++block) {
    int32_t* c = counters + 256 * block;
    // In increasing k the sources k * g onwards are never below k.
    for (int k = 0; k < groups; ++k) {
      int32_t sum = 0;
      for (int j = 0; j < g; ++j) sum += c[k * g + j];
      // Written back in place. Bins from groups upwards are not cleared, so only the first groups
      // counters of a block hold sums.
      c[k] = sum;
    }
  }
  return result;
}

int RIPHistogramLAB(_RIMAGE* image, RECT rect, _RIMAGE* coverage1, RECT rect1, _RIMAGE* coverage2,
                    RECT rect2, int32_t* counters, unsigned int* total,
                    const ColorSystem::ColorContext& context) {
  if (!image || !counters || !total) return 0;
  // Such an image needs no conversion, so the render state and the copy are avoided.
  if (image->type == R_IMG_LAB24) {
    return RIPHistogram(image, rect, coverage1, rect1, coverage2, rect2, counters, total, context);
  }
  _RS* rs = RIPCreateRS(
      context,
      ColorSystem::ViewProofSettings::GetActiveViewSettings(nullptr).GetSafeActiveProofSettings());
  if (!rs) return 0;
  // The copy has the size and origin of the image, so the caller's rectangles and coverage apply
  // to it unchanged.
  _RIMAGE* lab =
      RIPCreateImageEx2(R_IMG_LAB24, image->width, image->height, 0, 0, 1, nullptr, nullptr);
  int result = 0;
  if (lab && RIPConvertImageToImage(rs, lab, 0, 0, image, 0, 0, image->width, image->height)) {
    result = RIPHistogram(lab, rect, coverage1, rect1, coverage2, rect2, counters, total, context);
  }
  // Conversion and counting failures also pass through here, so the copy and the render state are
  // released on each path.
  if (lab) RIPDestroyImage(lab);
  RIPDestroyRS(rs);
  return result;
}

int RIPHistogramHSB(_RIMAGE* image, RECT rect, _RIMAGE* coverage1, RECT rect1, _RIMAGE* coverage2,
                    RECT rect2, int32_t* counters, unsigned int* total,
                    const ColorSystem::ColorContext& context) {
  if (!image || !counters || !total) return 0;
  // Refused before the counters are cleared, so the caller's arrays keep their contents.
  if (image->type == R_IMG_RGB48 || image->type == R_IMG_CMYK64 || image->type == R_IMG_GRAY16) {
    return 0;
  }
  std::memset(counters, 0, sizeof(int32_t) * kCounterCount);
  *total = 0;
  RHISTOGRAMCTX s{};
  s.image = image;
  s.counters = counters;
  s.context = context;
  s.bitsPerPixel = image->bitsPerPlane * (image->planes > 0 ? image->planes : 1);
  HsbParts parts;
  parts.cache.reset(RipNew<HsbCache>());
  if (!parts.cache) return 0;
  s.hsb = parts.cache.get();
  // The counter for one value per pixel is the default: gray, one-bit, paletted and float images.
  // The switch replaces it for colour layouts.
  RHISTOGRAMCOUNTER counter = CountHSBRun1;
  uint16_t pixelType = 0;
  switch (image->type) {
    case R_IMG_RGB24: counter = CountHSBRun3; break;
    case R_IMG_LAB24:
      counter = CountHSBRun3;
      pixelType = CLR_COLORSPEC::kTypeLab;
      break;
    case R_IMG_CMYK32: pixelType = CLR_COLORSPEC::kTypeCMYK255; break;
    case R_IMG_RGBA32: pixelType = CLR_COLORSPEC::kTypeRGBA; break;
    case R_IMG_BGRA32: pixelType = CLR_COLORSPEC::kTypeBGRA; break;
    default: break;
  }
  if (pixelType != 0) {
    // Lab keeps the three-byte counter, which recognises it by the row buffer set below; the
    // four-byte layouts get their own.
    if (image->type != R_IMG_LAB24) counter = CountHSBRun4;
    s.pixelColorType = pixelType;
    // Room for one converted row of the image at three bytes per pixel, plus one pixel.
    const size_t bytes = (static_cast<size_t>(image->width) + 1) * 3;
    parts.rowBuffer.reset(RipNewArray<uint8_t>(bytes));
    if (!parts.rowBuffer) return 0;
    s.rowBuffer = parts.rowBuffer.get();
  } else if (image->type == R_IMG_PALETTED || image->type == R_IMG_BW1) {
    if (s.bitsPerPixel != 1 && s.bitsPerPixel != 4 && s.bitsPerPixel != 8) return 0;
  } else if (s.bitsPerPixel != 8 && s.bitsPerPixel != 32 && counter == CountHSBRun1) {
    return 0;
  }
  if (!CountRect(&s, counter, rect, coverage1, rect1, coverage2, rect2)) return 0;
  *total = s.total;
  if (image->type == R_IMG_PALETTED) {
    // The counts by index come from the luminance block.
    int32_t perIndex[256];
    std::memcpy(perIndex, counters, sizeof(perIndex));
    // All five blocks are cleared, because the first pass also counted the hue, saturation and
    // brightness of the indices taken as grays.
    std::memset(counters, 0, sizeof(int32_t) * kCounterCount);
    const int entries = PaletteEntries(image->palette);
    for (int i = 0; i < entries; ++i) {
      uint8_t r, g, b;
      PaletteEntryRGB(image->palette, i, &r, &g, &b);
      // Counts each entry's real colour with its number of pixels as weight. AddHSB leaves the
      // total alone, so it keeps the value from the first pass.
      AddHSB(&s, static_cast<uint32_t>(perIndex[i]), PaletteLuminance(r, g, b), r, g, b);
    }
  }
  return 1;
}
