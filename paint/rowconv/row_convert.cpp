// Cross-type row converters and the matrix that picks them.
#include "paint/rowconv/row_convert.h"

#include <algorithm>
#include <cstring>
#include <type_traits>
#include <utility>

#include <tmmintrin.h>

#include "core/format/pixel_format.h"
#include "core/palette/pal_lookup.h"
#include "core/palette/palette_internal.h"
#include "core/rowkernels/bw_rows.h"
#include "core/rowkernels/cmyk_rows.h"
#include "core/rowkernels/system_palette.h"
#include "qmkrip/image.h"

namespace {

// Row-format indices: the pixel-format table's row formats.
enum : int {
  kRGB24 = 0,
  kGray8 = 1,
  kCMYK32 = 2,
  kOneBit = 3,
  kPaletted = 4,
  kLab24 = 5,
  kRGB48 = 6,
  kGray16 = 7,
  kCMYK64 = 8,
  kRGBA32 = 9,
  kBGRA32 = 10,
};

static_assert(kRowConvertFormats == kRowFormatCount);
static_assert(kRGB24 == static_cast<int>(RowFormat::kRGB24) &&
              kGray8 == static_cast<int>(RowFormat::kGray8) &&
              kCMYK32 == static_cast<int>(RowFormat::kCMYK32) &&
              kOneBit == static_cast<int>(RowFormat::kOneBit) &&
              kPaletted == static_cast<int>(RowFormat::kPaletted) &&
              kLab24 == static_cast<int>(RowFormat::kLab24) &&
              kRGB48 == static_cast<int>(RowFormat::kRGB48) &&
              kGray16 == static_cast<int>(RowFormat::kGray16) &&
              kCMYK64 == static_cast<int>(RowFormat::kCMYK64) &&
              kRGBA32 == static_cast<int>(RowFormat::kRGBA32) &&
              kBGRA32 == static_cast<int>(RowFormat::kBGRA32));

constexpr uint32_t kFormatBits[kRowConvertFormats] = {24, 8, 32, 1, 8, 24, 48, 16, 64, 32, 32};
constexpr uint32_t kFormatImageType[kRowConvertFormats] = {
    R_IMG_RGB24, R_IMG_GRAY8,  R_IMG_CMYK32, R_IMG_BW1,    R_IMG_PALETTED, R_IMG_LAB24,
    R_IMG_RGB48, R_IMG_GRAY16, R_IMG_CMYK64, R_IMG_RGBA32, R_IMG_BGRA32};

static_assert([] {
  for (int i = 0; i < kRowConvertFormats; ++i) {
    if (static_cast<int>(FormatOf(kFormatImageType[i]).rowFormat) != i) return false;
  }
  return true;
}());

struct Rgb {
  uint8_t r, g, b;
};

// The gray of a colour with the weights 0.3, 0.6 and 0.1 (white stays 255).
inline uint8_t GrayOf(Rgb c) {
  return static_cast<uint8_t>((uint32_t(c.r + 2 * c.g) * 3 + c.b) * 3277 >> 15);
}

inline const uint8_t* PixelAt(const uint8_t* row, int32_t i, size_t bytes) {
  return row + size_t(i) * bytes;
}
inline uint8_t* PixelAt(uint8_t* row, int32_t i, size_t bytes) { return row + size_t(i) * bytes; }

// An 8-bit value as a little-endian 16-bit value v * 257.
inline void Widen(uint8_t* p, uint8_t v) { p[0] = p[1] = v; }

// ---------------------------------------------------------------------------
// Readers: pixel i of a source run as R, G, B. 16-bit values give their high
// byte (byte 1 of each little-endian value).

struct ReadRGB24 {
  const uint8_t* row;
  ReadRGB24(const RROWCONVERTCTX*, const uint8_t* src) : row(src) {}
  Rgb operator()(int32_t i) const {
    const uint8_t* p = PixelAt(row, i, 3);
    return {p[2], p[1], p[0]};
  }
};

struct ReadRGBA32 {
  const uint8_t* row;
  ReadRGBA32(const RROWCONVERTCTX*, const uint8_t* src) : row(src) {}
  Rgb operator()(int32_t i) const {
    const uint8_t* p = PixelAt(row, i, 4);
    return {p[0], p[1], p[2]};
  }
};

struct ReadBGRA32 {
  const uint8_t* row;
  ReadBGRA32(const RROWCONVERTCTX*, const uint8_t* src) : row(src) {}
  Rgb operator()(int32_t i) const {
    const uint8_t* p = PixelAt(row, i, 4);
    return {p[2], p[1], p[0]};
  }
};

struct ReadGray8 {
  const uint8_t* row;
  ReadGray8(const RROWCONVERTCTX*, const uint8_t* src) : row(src) {}
  Rgb operator()(int32_t i) const {
    const uint8_t v = row[i];
    return {v, v, v};
  }
};

struct ReadGray16 {
  const uint8_t* row;
  ReadGray16(const RROWCONVERTCTX*, const uint8_t* src) : row(src) {}
  Rgb operator()(int32_t i) const {
    const uint8_t v = PixelAt(row, i, 2)[1];
    return {v, v, v};
  }
};

struct ReadRGB48 {
  const uint8_t* row;
  ReadRGB48(const RROWCONVERTCTX*, const uint8_t* src) : row(src) {}
  Rgb operator()(int32_t i) const {
    const uint8_t* p = PixelAt(row, i, 6);
    return {p[5], p[3], p[1]};
  }
};

// One bit per pixel from the record's source bit offset; set bits are white.
struct ReadOneBit {
  const uint8_t* row;
  uint32_t firstBit;
  ReadOneBit(const RROWCONVERTCTX* ctx, const uint8_t* src)
      : row(src), firstBit(ctx->srcBitOffset) {}
  Rgb operator()(int32_t i) const {
    const size_t bit = firstBit + size_t(i);
    const uint8_t v = (row[bit >> 3] >> (7 - (bit & 7))) & 1 ? 255 : 0;
    return {v, v, v};
  }
};

// The palette entries as B, G, R: a palette's own entries, or for CMYK and
// colour-value palettes the RGB copy its nearest-colour lookup keeps. Null
// when there is no palette or the copy cannot be had.
const RGBDATA* PaletteEntriesAsRGB(__RPALETTE* pal) {
  if (!pal) return nullptr;
  if (PaletteEntryKind(pal) == PalEntryKind::kRGB) return PaletteRGBEntries(pal);
  return GetPalLookupEntries(pal, GetPalLookup(pal));
}

// Palette indices through the source palette: an index at or beyond the entry
// count reads entry 0; without entries every pixel is black.
struct ReadPaletted {
  const uint8_t* row;
  const RGBDATA* entries;
  int32_t count;
  ReadPaletted(const RROWCONVERTCTX* ctx, const uint8_t* src)
      : row(src),
        entries(PaletteEntriesAsRGB(ctx->srcPalette)),
        count(entries ? ctx->srcPalette->count : 0) {}
  Rgb operator()(int32_t i) const {
    if (!entries) return {0, 0, 0};
    const RGBDATA& e = entries[row[i] < count ? row[i] : 0];
    return {e.red, e.green, e.blue};
  }
};

// ---------------------------------------------------------------------------
// Writers: pixel i of a destination run from R, G, B.

struct WriteRGB24 {
  uint8_t* row;
  WriteRGB24(const RROWCONVERTCTX*, uint8_t* dst) : row(dst) {}
  void operator()(int32_t i, Rgb c) const {
    uint8_t* p = PixelAt(row, i, 3);
    p[0] = c.b;
    p[1] = c.g;
    p[2] = c.r;
  }
};

struct WriteRGBA32 {
  uint8_t* row;
  WriteRGBA32(const RROWCONVERTCTX*, uint8_t* dst) : row(dst) {}
  void operator()(int32_t i, Rgb c) const {
    uint8_t* p = PixelAt(row, i, 4);
    p[0] = c.r;
    p[1] = c.g;
    p[2] = c.b;
    p[3] = 255;
  }
};

struct WriteBGRA32 {
  uint8_t* row;
  WriteBGRA32(const RROWCONVERTCTX*, uint8_t* dst) : row(dst) {}
  void operator()(int32_t i, Rgb c) const {
    uint8_t* p = PixelAt(row, i, 4);
    p[0] = c.b;
    p[1] = c.g;
    p[2] = c.r;
    p[3] = 255;
  }
};

struct WriteGray8 {
  uint8_t* row;
  WriteGray8(const RROWCONVERTCTX*, uint8_t* dst) : row(dst) {}
  void operator()(int32_t i, Rgb c) const { row[i] = GrayOf(c); }
};

struct WriteGray16 {
  uint8_t* row;
  WriteGray16(const RROWCONVERTCTX*, uint8_t* dst) : row(dst) {}
  void operator()(int32_t i, Rgb c) const { Widen(PixelAt(row, i, 2), GrayOf(c)); }
};

struct WriteRGB48 {
  uint8_t* row;
  WriteRGB48(const RROWCONVERTCTX*, uint8_t* dst) : row(dst) {}
  void operator()(int32_t i, Rgb c) const {
    uint8_t* p = PixelAt(row, i, 6);
    Widen(p, c.b);
    Widen(p + 2, c.g);
    Widen(p + 4, c.r);
  }
};

// Palette indices of the destination palette: the system palette's own
// arithmetic, else the nearest entry through the palette's lookup (made on
// first use); index 0 without palette or lookup.
class WritePaletted {
 public:
  WritePaletted(const RROWCONVERTCTX* ctx, uint8_t* dst) : m_row(dst) {
    __RPALETTE* pal = ctx->dstPalette;
    if (!pal) return;
    if (pal->palType == R_PAL_SYSTEM) {
      m_system = true;
      return;
    }
    m_lookup = GetPalLookup(pal);
    m_entries = GetPalLookupEntries(pal, m_lookup);
  }
  void operator()(int32_t i, Rgb c) const {
    if (m_system)
      m_row[i] = RGBToSystemPaletteIndex(c.r, c.g, c.b);
    else if (m_entries)
      m_row[i] = static_cast<uint8_t>(GetNearestPalIndexCached(m_lookup, c.r, c.g, c.b, m_entries));
    else
      m_row[i] = 0;
  }

 private:
  uint8_t* m_row;
  bool m_system = false;
  RPALLOOKUP* m_lookup = nullptr;
  const RGBDATA* m_entries = nullptr;
};

template <class Reader, class Writer>
void ConvertPixelwise(const RROWCONVERTCTX* ctx, int32_t count, uint8_t* dst, const uint8_t* src) {
  if (count <= 0) return;
  const Reader read(ctx, src);
  const Writer write(ctx, dst);
  for (int32_t i = 0; i < count; ++i) write(i, read(i));
}

// ---------------------------------------------------------------------------
// SSSE3 forms of the busiest layout changes (the baseline instruction set).
// Each takes groups of pixels while its 16-byte reads stay inside the run and
// leaves the rest to the pixelwise loop.

// RGB24 into RGBA32 (kRGBA) or BGRA32 with alpha 255, four pixels a shuffle.
template <bool kRGBA>
void RGB24To32(const RROWCONVERTCTX* ctx, int32_t count, uint8_t* dst, const uint8_t* src) {
  if (count <= 0) return;
  const __m128i order = kRGBA ? _mm_setr_epi8(2, 1, 0, -1, 5, 4, 3, -1, 8, 7, 6, -1, 11, 10, 9, -1)
                              : _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
  const __m128i alpha = _mm_set1_epi32(static_cast<int>(0xFF000000u));
  int32_t i = 0;
  for (; i + 6 <= count; i += 4) {  // reads 16 of the 3 * (count - i) bytes left
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(PixelAt(src, i, 3)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(PixelAt(dst, i, 4)),
                     _mm_or_si128(_mm_shuffle_epi8(v, order), alpha));
  }
  using Writer = std::conditional_t<kRGBA, WriteRGBA32, WriteBGRA32>;
  ConvertPixelwise<ReadRGB24, Writer>(ctx, count - i, PixelAt(dst, i, 4), PixelAt(src, i, 3));
}

// RGBA32 (kRGBA) or BGRA32 into RGB24, alpha dropped, four pixels a shuffle.
template <bool kRGBA>
void RGB32To24(const RROWCONVERTCTX* ctx, int32_t count, uint8_t* dst, const uint8_t* src) {
  if (count <= 0) return;
  const __m128i order = kRGBA
                            ? _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1)
                            : _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
  int32_t i = 0;
  for (; i + 6 <= count; i += 4) {  // writes 16 of the 3 * (count - i) bytes left
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(PixelAt(src, i, 4)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(PixelAt(dst, i, 3)), _mm_shuffle_epi8(v, order));
  }
  using Reader = std::conditional_t<kRGBA, ReadRGBA32, ReadBGRA32>;
  ConvertPixelwise<Reader, WriteRGB24>(ctx, count - i, PixelAt(dst, i, 3), PixelAt(src, i, 4));
}

// RGB24 into gray8, eight pixels a step: 3 R + 6 G + B by byte products,
// then (x * 3277) >> 15 as the high half of x * 6554.
void RGB24ToGray8(const RROWCONVERTCTX* ctx, int32_t count, uint8_t* dst, const uint8_t* src) {
  if (count <= 0) return;
  const __m128i spread = _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
  const __m128i weights = _mm_setr_epi8(1, 6, 3, 0, 1, 6, 3, 0, 1, 6, 3, 0, 1, 6, 3, 0);
  const __m128i scale = _mm_set1_epi16(6554);
  int32_t i = 0;
  for (; i + 10 <= count; i += 8) {  // the second read ends 28 bytes past pixel i
    const uint8_t* p = PixelAt(src, i, 3);
    const __m128i lo =
        _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), spread);
    const __m128i hi =
        _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 12)), spread);
    const __m128i sums =
        _mm_hadd_epi16(_mm_maddubs_epi16(lo, weights), _mm_maddubs_epi16(hi, weights));
    const __m128i gray = _mm_mulhi_epu16(sums, scale);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + i), _mm_packus_epi16(gray, gray));
  }
  ConvertPixelwise<ReadRGB24, WriteGray8>(ctx, count - i, dst + i, PixelAt(src, i, 3));
}

// ---------------------------------------------------------------------------
// Byte-level converters.

// RGBA32 <-> BGRA32: bytes 0 and 2 exchanged, green and alpha kept (also in
// place).
void SwapRedBlue32(const RROWCONVERTCTX*, int32_t count, uint8_t* dst, const uint8_t* src) {
  const __m128i order = _mm_setr_epi8(2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15);
  int32_t i = 0;
  for (; i + 4 <= count; i += 4) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(PixelAt(src, i, 4)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(PixelAt(dst, i, 4)), _mm_shuffle_epi8(v, order));
  }
  for (; i < count; ++i) {
    const uint8_t* s = PixelAt(src, i, 4);
    uint8_t* d = PixelAt(dst, i, 4);
    const uint8_t first = s[0];
    d[0] = s[2];
    d[1] = s[1];
    d[2] = first;
    d[3] = s[3];
  }
}

void CMYK32ToCMYK64(const RROWCONVERTCTX*, int32_t count, uint8_t* dst, const uint8_t* src) {
  if (count <= 0) return;
  const size_t values = size_t(count) * 4;
  for (size_t i = 0; i < values; ++i) Widen(dst + 2 * i, src[i]);
}

// Narrows `values` little-endian 16-bit values to their high bytes, sixteen
// at a time.
void NarrowHighBytes(uint8_t* dst, const uint8_t* src, size_t values) {
  size_t i = 0;
  for (; i + 16 <= values; i += 16) {
    const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 2 * i));
    const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 2 * i + 16));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i),
                     _mm_packus_epi16(_mm_srli_epi16(lo, 8), _mm_srli_epi16(hi, 8)));
  }
  for (; i < values; ++i) dst[i] = src[2 * i + 1];
}

// RGB48 into RGB24 and CMYK64 into CMYK32: every value's high byte, order kept.
template <size_t kValuesPerPixel>
void NarrowPixels(const RROWCONVERTCTX*, int32_t count, uint8_t* dst, const uint8_t* src) {
  if (count > 0) NarrowHighBytes(dst, src, size_t(count) * kValuesPerPixel);
}

// 128 or more sets the bit, at the record's destination bit offset.
void Gray8ToOneBit(const RROWCONVERTCTX* ctx, int32_t count, uint8_t* dst, const uint8_t* src) {
  if (count <= 0) return;
  PackGrayToBWBits(dst + (ctx->dstBitOffset >> 3), int(ctx->dstBitOffset & 7), src, count);
}

// RGB24 into one-bit: the gray of each pixel, packed as gray8 is, in pieces
// on the stack.
void RGB24ToOneBit(const RROWCONVERTCTX* ctx, int32_t count, uint8_t* dst, const uint8_t* src) {
  constexpr int32_t kPiece = 256;
  uint8_t gray[kPiece];
  for (int32_t done = 0; done < count;) {
    const int32_t n = std::min(kPiece, count - done);
    RGB24ToGray8(ctx, n, gray, PixelAt(src, done, 3));
    const size_t bit = ctx->dstBitOffset + size_t(done);
    PackGrayToBWBits(dst + (bit >> 3), int(bit & 7), gray, n);
    done += n;
  }
}

// ---------------------------------------------------------------------------
// Colour-system converters. The converter is made for every run from the
// record's colour context; its result is not looked at (a failure leaves the
// destination as the colour system left it).

void ConvertRun(const RROWCONVERTCTX* ctx, int32_t count, void* dst, uint16_t dstType,
                const void* src, uint16_t srcType) {
  const ColorSystem::ColorConverter converter(ctx->colorContext);
  converter.ConvertPixels(src, srcType, dst, dstType, count, 1);
}

template <uint16_t SrcType, uint16_t DstType>
void ThroughColorSystem(const RROWCONVERTCTX* ctx, int32_t count, uint8_t* dst,
                        const uint8_t* src) {
  if (count > 0) ConvertRun(ctx, count, dst, DstType, src, SrcType);
}

// Into CMYK64: CMYK bytes into the first 4 * count bytes of the destination
// run, then widened in place from the last byte down, so that no byte is
// overwritten before it is read.
template <uint16_t SrcType>
void IntoCMYK64(const RROWCONVERTCTX* ctx, int32_t count, uint8_t* dst, const uint8_t* src) {
  if (count <= 0) return;
  ConvertRun(ctx, count, dst, CLR_COLORSPEC::kTypeCMYK, src, SrcType);
  for (size_t i = size_t(count) * 4; i-- > 0;) Widen(dst + 2 * i, dst[i]);
}

// gray8 into CMYK32 without scratch: the grays become RGB triplets at the
// start of the destination run, which the colour system then converts in
// place (same start, as its raster-line conversion allows: it widens from
// the last pixel down).
void Gray8ToCMYK32(const RROWCONVERTCTX* ctx, int32_t count, uint8_t* dst, const uint8_t* src) {
  if (count <= 0) return;
  ConvertPixelwise<ReadGray8, WriteRGB24>(ctx, count, dst, src);
  ConvertRun(ctx, count, dst, CLR_COLORSPEC::kTypeCMYK, dst, CLR_COLORSPEC::kTypeRGB);
}

using CMYKRowKernel = int (*)(const ColorSystem::ColorContext&, uint8_t*, int32_t, const uint8_t*,
                              int32_t, int32_t, int32_t);

// CMYK32 into RGB24, RGBA32 or BGRA32: one row of count pixels.
template <CMYKRowKernel Kernel>
void FromCMYK32(const RROWCONVERTCTX* ctx, int32_t count, uint8_t* dst, const uint8_t* src) {
  if (count > 0) Kernel(ctx->colorContext, dst, 0, src, 0, count, 1);
}

// CMYK64 into RGB24, RGBA32 or BGRA32: narrowed to CMYK32 (high bytes) in
// pieces on the stack, each converted as a CMYK32 run is.
template <CMYKRowKernel Kernel, size_t DstBytes>
void FromCMYK64(const RROWCONVERTCTX* ctx, int32_t count, uint8_t* dst, const uint8_t* src) {
  constexpr int32_t kPiece = 256;
  uint8_t narrow[4 * kPiece];
  for (int32_t done = 0; done < count;) {
    const int32_t n = std::min(kPiece, count - done);
    NarrowHighBytes(narrow, PixelAt(src, done, 8), size_t(n) * 4);
    Kernel(ctx->colorContext, PixelAt(dst, done, DstBytes), 0, narrow, 0, n, 1);
    done += n;
  }
}

// ---------------------------------------------------------------------------
// The converter from one row format to another, null where the matrix needs
// none. One routine serves RGBA32 and BGRA32 where both layouts get the same
// bytes (grays and one-bit pixels).

constexpr uint16_t kCsRGB = CLR_COLORSPEC::kTypeRGB;
constexpr uint16_t kCsRGBA = CLR_COLORSPEC::kTypeRGBA;
constexpr uint16_t kCsBGRA = CLR_COLORSPEC::kTypeBGRA;
constexpr uint16_t kCsLab = CLR_COLORSPEC::kTypeLab;
constexpr uint16_t kCsGray = CLR_COLORSPEC::kTypeGray;
constexpr uint16_t kCsCMYK = CLR_COLORSPEC::kTypeCMYK;

constexpr RowConverter IntoRGB24(int from) {
  switch (from) {
    case kGray8: return ConvertPixelwise<ReadGray8, WriteRGB24>;
    case kCMYK32: return FromCMYK32<ConvertCMYKRowsToRGB>;
    case kOneBit: return ConvertPixelwise<ReadOneBit, WriteRGB24>;
    case kPaletted: return ConvertPixelwise<ReadPaletted, WriteRGB24>;
    case kLab24: return ThroughColorSystem<kCsLab, kCsRGB>;
    case kRGB48: return NarrowPixels<3>;
    case kGray16: return ConvertPixelwise<ReadGray16, WriteRGB24>;
    case kCMYK64: return FromCMYK64<ConvertCMYKRowsToRGB, 3>;
    case kRGBA32: return RGB32To24<true>;
    case kBGRA32: return RGB32To24<false>;
    default: return nullptr;
  }
}

constexpr RowConverter IntoGray8(int from) {
  switch (from) {
    case kRGB24: return RGB24ToGray8;
    case kCMYK32: return ThroughColorSystem<kCsCMYK, kCsGray>;
    case kOneBit: return ConvertPixelwise<ReadOneBit, WriteGray8>;
    case kPaletted: return ConvertPixelwise<ReadPaletted, WriteGray8>;
    case kRGBA32: return ConvertPixelwise<ReadRGBA32, WriteGray8>;
    case kBGRA32: return ConvertPixelwise<ReadBGRA32, WriteGray8>;
    default: return nullptr;
  }
}

constexpr RowConverter IntoCMYK32(int from) {
  switch (from) {
    case kGray8: return Gray8ToCMYK32;
    case kCMYK64: return NarrowPixels<4>;
    default: return nullptr;
  }
}

constexpr RowConverter IntoRGBA32(int from) {
  switch (from) {
    case kRGB24: return RGB24To32<true>;
    case kGray8: return ConvertPixelwise<ReadGray8, WriteRGBA32>;
    case kCMYK32: return FromCMYK32<ConvertCMYKRowsToRGBA>;
    case kOneBit: return ConvertPixelwise<ReadOneBit, WriteRGBA32>;
    case kPaletted: return ConvertPixelwise<ReadPaletted, WriteRGBA32>;
    case kLab24: return ThroughColorSystem<kCsLab, kCsRGBA>;
    case kRGB48: return ConvertPixelwise<ReadRGB48, WriteRGBA32>;
    case kGray16: return ConvertPixelwise<ReadGray16, WriteRGBA32>;
    case kCMYK64: return FromCMYK64<ConvertCMYKRowsToRGBA, 4>;
    case kBGRA32: return SwapRedBlue32;
    default: return nullptr;
  }
}

constexpr RowConverter IntoBGRA32(int from) {
  switch (from) {
    case kRGB24: return RGB24To32<false>;
    case kCMYK32: return FromCMYK32<ConvertCMYKRowsToBGRA>;
    case kPaletted: return ConvertPixelwise<ReadPaletted, WriteBGRA32>;
    case kLab24: return ThroughColorSystem<kCsLab, kCsBGRA>;
    case kRGB48: return ConvertPixelwise<ReadRGB48, WriteBGRA32>;
    case kCMYK64: return FromCMYK64<ConvertCMYKRowsToBGRA, 4>;
    case kRGBA32: return SwapRedBlue32;
    case kGray8:
    case kOneBit:
    case kGray16: return IntoRGBA32(from);  // v, v, v, 255 in either layout
    default: return nullptr;
  }
}

constexpr RowConverter FromRGB24(int to) {
  switch (to) {
    case kGray8: return IntoGray8(kRGB24);
    case kCMYK32: return ThroughColorSystem<kCsRGB, kCsCMYK>;
    case kOneBit: return RGB24ToOneBit;
    case kPaletted: return ConvertPixelwise<ReadRGB24, WritePaletted>;
    case kLab24: return ThroughColorSystem<kCsRGB, kCsLab>;
    case kRGB48: return ConvertPixelwise<ReadRGB24, WriteRGB48>;
    case kGray16: return ConvertPixelwise<ReadRGB24, WriteGray16>;
    case kCMYK64: return IntoCMYK64<kCsRGB>;
    case kRGBA32: return IntoRGBA32(kRGB24);
    case kBGRA32: return IntoBGRA32(kRGB24);
    default: return nullptr;
  }
}

constexpr RowConverter FromGray8(int to) {
  switch (to) {
    case kRGB24: return IntoRGB24(kGray8);
    case kCMYK32: return IntoCMYK32(kGray8);
    case kOneBit: return Gray8ToOneBit;
    case kRGBA32: return IntoRGBA32(kGray8);
    case kBGRA32: return IntoBGRA32(kGray8);
    default: return nullptr;
  }
}

constexpr RowConverter FromCMYK32(int to) {
  switch (to) {
    case kRGB24: return IntoRGB24(kCMYK32);
    case kGray8: return IntoGray8(kCMYK32);
    case kCMYK64: return CMYK32ToCMYK64;
    case kRGBA32: return IntoRGBA32(kCMYK32);
    case kBGRA32: return IntoBGRA32(kCMYK32);
    default: return nullptr;
  }
}

constexpr RowConverter FromRGBA32(int to) {
  switch (to) {
    case kRGB24: return IntoRGB24(kRGBA32);
    case kGray8: return IntoGray8(kRGBA32);
    case kCMYK32: return ThroughColorSystem<kCsRGBA, kCsCMYK>;
    case kPaletted: return ConvertPixelwise<ReadRGBA32, WritePaletted>;
    case kLab24: return ThroughColorSystem<kCsRGBA, kCsLab>;
    case kRGB48: return ConvertPixelwise<ReadRGBA32, WriteRGB48>;
    case kGray16: return ConvertPixelwise<ReadRGBA32, WriteGray16>;
    case kCMYK64: return IntoCMYK64<kCsRGBA>;
    case kBGRA32: return SwapRedBlue32;
    default: return nullptr;
  }
}

constexpr RowConverter FromBGRA32(int to) {
  switch (to) {
    case kRGB24: return IntoRGB24(kBGRA32);
    case kGray8: return IntoGray8(kBGRA32);
    case kCMYK32: return ThroughColorSystem<kCsBGRA, kCsCMYK>;
    case kPaletted: return ConvertPixelwise<ReadBGRA32, WritePaletted>;
    case kLab24: return ThroughColorSystem<kCsBGRA, kCsLab>;
    case kRGB48: return ConvertPixelwise<ReadBGRA32, WriteRGB48>;
    case kGray16: return ConvertPixelwise<ReadBGRA32, WriteGray16>;
    case kCMYK64: return IntoCMYK64<kCsBGRA>;
    case kRGBA32: return SwapRedBlue32;
    default: return nullptr;
  }
}

// The converter of a stage: into a working format, or out of one.
constexpr RowConverter StageConverter(int from, int to) {
  switch (from) {
    case kRGB24: return FromRGB24(to);
    case kGray8: return FromGray8(to);
    case kCMYK32: return FromCMYK32(to);
    case kRGBA32: return FromRGBA32(to);
    case kBGRA32: return FromBGRA32(to);
    default: break;
  }
  switch (to) {
    case kRGB24: return IntoRGB24(from);
    case kGray8: return IntoGray8(from);
    case kCMYK32: return IntoCMYK32(from);
    case kRGBA32: return IntoRGBA32(from);
    case kBGRA32: return IntoBGRA32(from);
    default: return nullptr;
  }
}

// ---------------------------------------------------------------------------
// The matrix. kWorkFormat names the working format of every pair; the stages
// follow from it: a source not of the working format gets its converter into
// it, a destination not of the working format its pair into and out of it.

constexpr int W0 = kRGB24, W1 = kGray8, W2 = kCMYK32, W9 = kRGBA32, WA = kBGRA32;
constexpr int kWorkFormat[kRowConvertFormats][kRowConvertFormats] = {
    //  RGB gray CMYK bit pal Lab RGB48 g16 CMYK64 RGBA BGRA
    {W0, W1, W0, W1, W0, W0, W0, W0, W0, W9, WA},  // RGB24
    {W0, W1, W2, W1, W0, W0, W0, W0, W2, W9, WA},  // gray8
    {W0, W1, W0, W1, W0, W0, W0, W0, W2, W9, WA},  // CMYK32
    {W0, W1, W0, W1, W0, W0, W0, W0, W0, W9, WA},  // one-bit
    {W0, W1, W0, W1, W0, W0, W0, W0, W0, W9, WA},  // paletted
    {W0, W0, W0, W0, W0, W0, W0, W0, W0, W9, WA},  // Lab24
    {W0, W0, W0, W0, W0, W0, W0, W0, W0, W9, WA},  // RGB48
    {W0, W0, W0, W0, W0, W0, W0, W0, W0, W9, WA},  // gray16
    {W0, W0, W2, W0, W0, W0, W0, W0, W0, W9, WA},  // CMYK64
    {W0, W1, W9, W1, W9, W9, W9, W9, W9, W9, W9},  // RGBA32
    {W0, W1, WA, W1, WA, WA, WA, WA, WA, WA, WA},  // BGRA32
};

// RGBA32 and BGRA32 onto each other: the source is swapped into the
// destination's byte order and combined in the destination's memory.
constexpr bool IsSwapPair(int src, int dst) {
  return (src == kRGBA32 && dst == kBGRA32) || (src == kBGRA32 && dst == kRGBA32);
}

constexpr RROWCONVERT MakeEntry(int src, int dst) {
  const int work = kWorkFormat[src][dst];
  RROWCONVERT entry{nullptr,          nullptr,           nullptr,
                    kFormatBits[dst], kFormatBits[work], kFormatImageType[work]};
  if (src == dst && dst == work) {
    // Nothing converts; the working type's table is the type's own.
    entry.dstBitsPerPixel = entry.workBitsPerPixel = 0;
  } else if (IsSwapPair(src, dst)) {
    entry.srcToWork = StageConverter(src, dst);
  } else {
    if (src != work) entry.srcToWork = StageConverter(src, work);
    if (dst != work) {
      entry.dstToWork = StageConverter(dst, work);
      entry.workToDst = StageConverter(work, dst);
    }
  }
  return entry;
}

template <size_t... I>
constexpr RowConvertTable MakeMatrix(std::index_sequence<I...>) {
  return {{{MakeEntry(int(I), 0), MakeEntry(int(I), 1), MakeEntry(int(I), 2), MakeEntry(int(I), 3),
            MakeEntry(int(I), 4), MakeEntry(int(I), 5), MakeEntry(int(I), 6), MakeEntry(int(I), 7),
            MakeEntry(int(I), 8), MakeEntry(int(I), 9), MakeEntry(int(I), 10)}...}};
}

constexpr RowConvertTable kMatrix = MakeMatrix(std::make_index_sequence<kRowConvertFormats>());

}  // namespace

const RowConvertTable RowConvertMatrix = kMatrix;

int GetRowConvertIndexForType(uint32_t imageType) {
  return static_cast<int>(FormatOf(imageType).rowFormat);
}

int GetRowConvertIndex(const _RIMAGE* image) {
  if (!image) return -1;
  // The paletted converters handle one byte per pixel; rows of 1 or 4 bits
  // would be read and written past their end.
  if (FormatOf(image).paletted && image->bitsPerPlane != 8) return -1;
  return GetRowConvertIndexForType(image->type);
}

bool InitRowConvertCtx(RROWCONVERTCTX* ctx, const _RIMAGE* from, const _RIMAGE* to,
                       const ColorSystem::ColorContext& context) {
  if (!ctx) return false;
  // A paletted image must bring its palette; any other needs none.
  const auto usable = [](const _RIMAGE* image) {
    if (!image) return true;
    const int index = GetRowConvertIndex(image);
    return index >= 0 && (index != kPaletted || image->palette);
  };
  if (!usable(from) || !usable(to)) return false;
  ctx->srcBitOffset = 0;
  ctx->srcPalette = from ? from->palette : nullptr;
  ctx->dstBitOffset = 0;
  ctx->dstPalette = to ? to->palette : nullptr;
  ctx->colorContext = context;
  return true;
}

void WriteBackChangedPixels(const RROWCONVERT& entry, RROWCONVERTCTX* ctx, int32_t count,
                            uint8_t* dst, uint32_t dstBitOffset, const uint8_t* work,
                            const uint8_t* before) {
  if (!entry.workToDst || !ctx || count <= 0) return;
  const size_t workBytes = entry.workBitsPerPixel / 8;
  const auto changed = [&](int32_t i) {
    return std::memcmp(PixelAt(work, i, workBytes), PixelAt(before, i, workBytes), workBytes) != 0;
  };
  for (int32_t i = 0; i < count;) {
    if (!changed(i)) {
      ++i;
      continue;
    }
    const int32_t start = i;
    while (i < count && changed(i)) ++i;
    ctx->srcBitOffset = 0;
    uint8_t* first;
    if (entry.dstBitsPerPixel == 1) {
      const size_t bit = dstBitOffset + size_t(start);
      first = dst + (bit >> 3);
      ctx->dstBitOffset = uint32_t(bit & 7);
    } else {
      first = PixelAt(dst, start, entry.dstBitsPerPixel / 8);
      ctx->dstBitOffset = 0;
    }
    entry.workToDst(ctx, i - start, first, PixelAt(work, start, workBytes));
  }
}
