// Selections by colour: one-bit images of the pixels whose colour lies in
// given colour ranges, or equals one palette index or level.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "core/color/color_convert.h"
#include "core/format/pixel_format.h"
#include "core/palette/palette_internal.h"
#include "core/progress/progress.h"
#include "masks/select/tile_pairs.h"
#include "qmkrip/blit.h"
#include "qmkrip/colormap.h"
#include "qmkrip/image.h"
#include "qmkrip/mask.h"
#include "qmkrip/paint.h"
#include "qmkrip/palette.h"
#include "qmkrip/render_state.h"
#include "qmkrip/rop.h"

namespace {

using ImagePtr = std::unique_ptr<_RIMAGE, CleanupRImage>;

// How the scan reads a source pixel.
enum class RangeLayout { kNone, kChannels, kTable8, kTable4, kTable1 };

// Filled once by RIPCreateColorMask and only read during the scan. kChannels uses the bounds or
// the bit tables; the three table layouts use `table`, indexed by the raw pixel value.
struct RangeScan {
  RangeLayout layout = RangeLayout::kNone;
  int32_t bytesPerPixel = 0;
  int32_t channels = 0;           // compared bytes per pixel
  std::vector<uint8_t> lows;      // count x channels, in pixel byte order
  std::vector<uint8_t> highs;
  int32_t count = 0;
  uint8_t table[256] = {};
  bool invert = false;
  // For up to 64 ranges: bit r of rangeBits[c][v] is set when value v of
  // channel c lies in range r, so a pixel is tested with one AND per channel.
  bool bitTables = false;
  uint64_t rangeBits[4][256] = {};
};

// The range bounds of a colour in the pixel's byte order.
void ChannelBytes(uint32_t type, const CLR_COLORSPEC& c, uint8_t* out) {
  // Each case must follow the byte order of the stored pixel, because InRange compares byte by
  // byte without knowing the type. RGB24 pixels start with blue, for example. The alpha of the
  // 32-bit types is not written, which matches their 3 compared channels.
  switch (type) {
    case R_IMG_RGB24:
      out[0] = c.GetBlue(), out[1] = c.GetGreen(), out[2] = c.GetRed();
      break;
    case R_IMG_CMYK32:
      out[0] = c.GetCyan255(), out[1] = c.GetMagenta255(), out[2] = c.GetYellow255(),
      out[3] = c.GetBlack255();
      break;
    case R_IMG_LAB24:
      out[0] = c.GetLAB255L(), out[1] = c.GetLAB255a(), out[2] = c.GetLAB255b();
      break;
    case R_IMG_RGBA32:
      out[0] = c.GetRGBARed(), out[1] = c.GetRGBAGreen(), out[2] = c.GetRGBABlue();
      break;
    case R_IMG_BGRA32:
      out[0] = c.GetBGRABlue(), out[1] = c.GetBGRAGreen(), out[2] = c.GetBGRARed();
      break;
    default: break;
  }
}

bool InRange(const RangeScan& s, const uint8_t* p) {
  if (s.bitTables) {
    // A range accepts the pixel only if its bit survives every AND. If the first byte lies in
    // ranges 0 and 1 (bits 11) and the second only in range 1 (bits 10), range 1 is left for the
    // third byte to decide.
    uint64_t m = s.rangeBits[0][p[0]] & s.rangeBits[1][p[1]] & s.rangeBits[2][p[2]];
    // With three channels the fourth table stays all zero, so ANDing it in would reject every
    // pixel.
    if (s.channels == 4) m &= s.rangeBits[3][p[3]];
    return m != 0;
  }
  // The path for more than 64 ranges. A range whose low bound is above its high bound accepts
  // nothing, here as in the bit tables.
  for (int32_t r = 0; r < s.count; ++r) {
    const uint8_t* lo = &s.lows[size_t(r) * s.channels];
    const uint8_t* hi = &s.highs[size_t(r) * s.channels];
    bool inside = true;
    for (int32_t c = 0; c < s.channels && inside; ++c) inside = lo[c] <= p[c] && p[c] <= hi[c];
    if (inside) return true;
  }
  return false;
}

// The layout is a template argument, so the choice is made at compile time and not once per pixel.
// `i` counts pixels from the tile's left edge.
template <RangeLayout L>
inline bool Matches(const RangeScan& s, const uint8_t* row, int32_t i) {
  if constexpr (L == RangeLayout::kChannels) return InRange(s, row + int64_t{i} * s.bytesPerPixel);
  if constexpr (L == RangeLayout::kTable8) return s.table[row[i]] != 0;
  if constexpr (L == RangeLayout::kTable4) {
    const uint8_t b = row[i >> 1];
    // Two pixels to a byte, the even one in the high four bits.
    return s.table[(i & 1) ? (b & 15) : (b >> 4)] != 0;
  }
  // The leftmost pixel is the highest bit: pixel 10 is in byte 1, shifted down by 7 - 2 = 5.
  if constexpr (L == RangeLayout::kTable1) return s.table[(row[i >> 3] >> (7 - (i & 7))) & 1] != 0;
  return false;
}

// The pixels of one common rectangle: matching pixels take the bit of a
// match. `sourceX` is the rectangle's left column counted in the source
// tile, `selectionX` in the selection tile. 0 when cancelled.
template <RangeLayout L>
int ScanRanges(_RS* rs, const RangeScan& s, const RECT& c, uint8_t* selection, int32_t selStride,
               int32_t selectionX, const uint8_t* source, int32_t srcStride, int32_t sourceX) {
  RPROGRESSTRACKER tracker;
  InitProgressTracker(&tracker, rs, uint32_t(RectHeight(c)));
  const int32_t w = int32_t(RectWidth(c));
  for (int64_t y = 0; y < RectHeight(c); ++y) {
    if (StepProgressTracker(&tracker)) return 0;
    uint8_t* sel = selection + y * selStride;
    const uint8_t* src = source + y * srcStride;
    int32_t x = 0;
    const auto one = [&](int32_t i) {
      if (!Matches<L>(s, src, sourceX + i)) return;
      const int32_t bit = selectionX + i;
      const uint8_t m = uint8_t(0x80 >> (bit & 7));
      // The image was filled beforehand with the answer for no match, so only matches are written:
      // they set the bit when inverted and clear it otherwise.
      if (s.invert) {
        sel[bit >> 3] |= m;
      } else {
        sel[bit >> 3] &= uint8_t(~m);
      }
    };
    // Single pixels until the selection column starts a byte. With selectionX 5 and w 20, x 0 to 2
    // go singly, 3 to 18 as two whole bytes, and 19 singly again.
    for (; x < w && ((selectionX + x) & 7) != 0; ++x) one(x);
    // Whole selection bytes: eight answers gathered, then one write.
    for (; x + 8 <= w; x += 8) {
      uint8_t hits = 0;
      // k 0 is the leftmost of the eight and lands in the highest bit, the same order that `one`
      // uses.
      for (int k = 0; k < 8; ++k) hits |= uint8_t(Matches<L>(s, src, sourceX + x + k) << (7 - k));
      uint8_t& b = sel[(selectionX + x) >> 3];
      b = s.invert ? uint8_t(b | hits) : uint8_t(b & ~hits);
    }
    for (; x < w; ++x) one(x);
  }
  return 1;
}

int ScanPair(_RS* rs, const RangeScan& s, WVMTileRef* selTile, WVMTileRef* srcTile,
             const RECT& c, int32_t bitsPerPixel) {
  uint8_t* sel = TileRowAddress(selTile, c.bottom);
  const uint8_t* src = TileRowAddress(srcTile, c.bottom);
  // The two tiles can start at different columns, so the common left edge is counted separately in
  // each.
  const int32_t selX = c.left - selTile->rect.left, srcX = c.left - srcTile->rect.left;
  const int32_t selStride = int32_t(selTile->bytesPerLine), srcStride = int32_t(srcTile->bytesPerLine);
  (void)bitsPerPixel;
  switch (s.layout) {
    case RangeLayout::kChannels:
      return ScanRanges<RangeLayout::kChannels>(rs, s, c, sel, selStride, selX, src, srcStride, srcX);
    case RangeLayout::kTable8:
      return ScanRanges<RangeLayout::kTable8>(rs, s, c, sel, selStride, selX, src, srcStride, srcX);
    case RangeLayout::kTable4:
      return ScanRanges<RangeLayout::kTable4>(rs, s, c, sel, selStride, selX, src, srcStride, srcX);
    case RangeLayout::kTable1:
      return ScanRanges<RangeLayout::kTable1>(rs, s, c, sel, selStride, selX, src, srcStride, srcX);
    // A scan without a layout reports 0, which the caller treats like a cancelled scan.
    default: return 0;
  }
}

// The nested progress ranges of the scan, put back on every way out.
struct ScanProgress {
  // The destructor pops the outer range without a test, so the outer push has to follow the
  // construction with no return between them. The inner range is nested in the outer one and is
  // popped first.
  _RS* rs;
  RPROGRESSRANGE outer{};
  RPROGRESSRANGE inner{};
  bool innerOn = false;
  ~ScanProgress() {
    if (innerOn) PopProgressSubRange(&inner, rs);
    PopProgressSubRange(&outer, rs);
  }
};

// Works in place: the caller's arrays hold the converted colours afterwards, and after a failure
// those converted so far.
bool ConvertRanges(_RS* rs, _RIMAGE* image, CLR_COLORSPEC* lows, CLR_COLORSPEC* highs,
                   int count) {
  const ColorSystem::ColorContext& context = rs->colorContext.Resolve();
  const bool paletted = image->type == R_IMG_PALETTED;
  const uint32_t target = RIPGetColorTypeForImageType(image->type);
  for (int i = 0; i < 2 * count; ++i) {
    // Takes the bounds in pairs: i 0 and 1 are the low and high of range 0, i 2 and 3 those of
    // range 1.
    CLR_COLORSPEC& v = i % 2 == 0 ? lows[i / 2] : highs[i / 2];
    if (paletted) {
      CLR_COLORSPEC out;
      // The ranges for a palette image are compared with the colours of its entries, so they
      // become RGB whatever type they came in.
      if (!image->palette || ConvertColorSpecToRGB(&out, image->palette, &v, &context) != 1) {
        return false;
      }
      v = out;
      continue;
    }
    if (v.GetType() == target) continue;
    // An index means nothing without a palette to look it up in.
    if (v.GetType() == CLR_COLORSPEC::kTypeIndex) return false;
    CLR_COLORSPEC out;
    if (!ConvertColorSpecToType(&out, target, &v, &context)) return false;
    v = out;
  }
  return true;
}

}  // namespace

_RIMAGE* RIPCreateColorMask(_RS* rs, _RIMAGE* image, CLR_COLORSPEC* lows, CLR_COLORSPEC* highs,
                            int count, int invert) {
  if (rs == nullptr || image == nullptr || lows == nullptr || highs == nullptr || count < 1 ||
      !HasTileGrid(image)) {
    return nullptr;
  }
  if (!ConvertRanges(rs, image, lows, highs, count)) return nullptr;

  RangeScan scan;
  scan.invert = invert != 0;
  scan.count = count;
  const PixelFormat& format = FormatOf(image);
  const int32_t bits = image->type == R_IMG_PALETTED ? BitsPerPixel(image) : image->bitsPerPlane;
  switch (image->type) {
    case R_IMG_RGB24:
    case R_IMG_LAB24:
    case R_IMG_CMYK32:
    case R_IMG_RGBA32:
    case R_IMG_BGRA32:
      scan.layout = RangeLayout::kChannels;
      scan.bytesPerPixel = format.bytesPerPixel;
      scan.channels = image->type == R_IMG_CMYK32 ? 4 : 3;
      scan.lows.resize(size_t(count) * scan.channels);
      scan.highs.resize(size_t(count) * scan.channels);
      for (int r = 0; r < count; ++r) {
        ChannelBytes(image->type, lows[r], &scan.lows[size_t(r) * scan.channels]);
        ChannelBytes(image->type, highs[r], &scan.highs[size_t(r) * scan.channels]);
      }
      // One bit per range in a 64-bit word sets this limit; larger counts use the comparison loop
      // in InRange.
      if (count <= 64) {
        scan.bitTables = true;
        for (int r = 0; r < count; ++r) {
          for (int c = 0; c < scan.channels; ++c) {
            const uint8_t lo = scan.lows[size_t(r) * scan.channels + c];
            const uint8_t hi = scan.highs[size_t(r) * scan.channels + c];
            // Range 2 with bounds 10 to 12 sets the bit of value 4 in entries 10, 11 and 12 of
            // this channel.
            for (int v = lo; v <= hi; ++v) scan.rangeBits[c][v] |= uint64_t{1} << r;
          }
        }
      }
      break;
    case R_IMG_GRAY8:
    case R_IMG_SPOT8:
    case R_IMG_SOFTMASK:
      for (int v = 0; v < 256; ++v) {
        // Deciding all 256 values beforehand leaves one lookup per pixel, whatever the number of
        // ranges. The loop stops at the first range that accepts the value.
        for (int r = 0; r < count && !scan.table[v]; ++r) {
          scan.table[v] = lows[r].GetGray() <= v && v <= highs[r].GetGray();
        }
      }
      break;
    case R_IMG_PALETTED: {
      if (image->palette == nullptr) return nullptr;
      // Clamped to the size of `table`. Indexes past the palette's end, and entries that cannot be
      // read, stay at 0 and do not match.
      const int entries = std::clamp<int>(image->palette->count, 0, 256);
      for (int k = 0; k < entries; ++k) {
        uint8_t red = 0, green = 0, blue = 0;
        if (!RIPGetPaletteEntry(image->palette, &red, &green, &blue, uint16_t(k))) continue;
        for (int r = 0; r < count && !scan.table[k]; ++r) {
          scan.table[k] = lows[r].GetBlue() <= blue && blue <= highs[r].GetBlue() &&
                          lows[r].GetGreen() <= green && green <= highs[r].GetGreen() &&
                          lows[r].GetRed() <= red && red <= highs[r].GetRed();
        }
      }
      break;
    }
    default: return nullptr;
  }
  // The value tables say nothing of how pixels are packed, so the layout follows from the bit
  // count.
  if (scan.layout == RangeLayout::kNone) {
    switch (bits) {
      case 8: scan.layout = RangeLayout::kTable8; break;
      case 4: scan.layout = RangeLayout::kTable4; break;
      case 1: scan.layout = RangeLayout::kTable1; break;
      default: return nullptr;
    }
  }

  ImagePtr selection(RIPCreateImageEx2(R_IMG_BW1, image->width, image->height, 0, 0, 1, nullptr,
                                       nullptr));
  // Starts with the answer for no match, since the scan writes only the matches: 255 normally, 0
  // when inverted.
  if (!selection || RIPMemsetData(selection.get(), invert ? 0 : 255) != 1) return nullptr;

  // One- and two-entry palettes that answer alike for every pixel.
  if (image->type == R_IMG_PALETTED) {
    const int entries = image->palette->count;
    if (entries == 1 || (entries == 2 && scan.table[0] == scan.table[1])) {
      // With one answer for every entry, the pixels need not be read; a match just swaps the fill
      // for the opposite value.
      const bool match = scan.table[0] != 0;
      if (match && RIPMemsetData(selection.get(), invert ? 255 : 0) != 1) return nullptr;
      return selection.release();
    }
  }

  ScanProgress progress{rs};
  const RECT whole = ImageBounds(selection.get());
  PushProgressSubRange(&progress.outer, rs, 1,
                       uint32_t(std::max<int64_t>(1, TilePieceCount(selection.get(), whole))));
  bool firstTile = true;
  const bool walked = ForEachTilePair(
      selection.get(), PieceLock(R_TILELOCK_READWRITE), image, R_TILELOCK_READ, whole,
      image->clipRect,
      [&](WVMTileRef*, const RECT&, int64_t sources) {
        // Called once for each selection tile. The finished tile's share is added before the next
        // one starts, so the first tile adds nothing.
        if (!firstTile) progress.outer.base += progress.outer.part;
        firstTile = false;
        // The previous tile's inner range has to go before a new one is pushed, or the nesting
        // would deepen with every tile.
        if (progress.innerOn) PopProgressSubRange(&progress.inner, rs);
        progress.inner = RPROGRESSRANGE{};
        PushProgressSubRange(&progress.inner, rs, 1, uint32_t(std::max<int64_t>(1, sources)));
        progress.innerOn = true;
        return true;
      },
      [&](WVMTileRef* selTile, WVMTileRef* srcTile, const RECT& common) {
        const int ok = ScanPair(rs, scan, selTile, srcTile, common, bits);
        progress.inner.base += progress.inner.part;
        return ok == 1;
      });
  // On failure or cancellation `selection` frees the half-written image.
  if (!walked) return nullptr;
  return selection.release();
}

_RIMAGE* RIPCreateMaskFromIndex(_RS* rs, _RIMAGE* image, unsigned int index, int invert) {
  if (rs == nullptr || image == nullptr || index > 255) return nullptr;
  const uint32_t type = image->type;
  if (type != R_IMG_GRAY8 && type != R_IMG_BW1 && type != R_IMG_PALETTED && type != R_IMG_SPOT8 &&
      type != R_IMG_SOFTMASK) {
    return nullptr;
  }
  if (type == R_IMG_PALETTED &&
      (image->palette == nullptr || int(index) >= image->palette->count)) {
    return nullptr;
  }
  if (type == R_IMG_BW1 && index >= 2) return nullptr;
  // The type field reads 6 or 5 while the work runs, and is written back on
  // every way out.
  struct TypeScope {
    _RIMAGE* image;
    uint32_t type;
    ~TypeScope() { image->type = type; }
  } scope{image, type};

  if (image->bitsPerPlane == 1) {
    // The copy is made while the type reads BW1, so the palette of a one-bit palette image has no
    // part in the result.
    image->type = R_IMG_BW1;
    ImagePtr copy(RIPDuplicateImage(image, false));
    image->type = type;
    if (!copy) return nullptr;
    if (copy->palette != nullptr) {
      // The copy's palette is destroyed only when the copy owns it; the pointer is dropped in both
      // cases.
      if (!(copy->flags & RIMAGE_FLAG_PALETTE_NOT_OWNED)) RIPDestroyPalette(copy->palette);
      copy->palette = nullptr;
      copy->flags &= ~RIMAGE_FLAG_PALETTE_NOT_OWNED;
    }
    // Matches must read 0, or 1 when inverted, as in RIPCreateColorMask. Index 1 without invert
    // flips the copy, so ones become 0; index 1 with invert, or index 0 without, already has the
    // right bits.
    if ((index == 1) != (invert != 0) &&
        RIPStretchBlitInContext(rs, copy.get(), 0, 0, copy->width, copy->height, nullptr,
                                copy.get(), 0, 0, copy->width, copy->height, nullptr,
                                RIPROP_COPYINVERTED) == 0) {
      return nullptr;
    }
    return copy.release();
  }
  // As gray, the raw pixel values are compared with the index. As a palette image, the colours of
  // the entries would be compared, and other entries of the same colour would match too.
  image->type = R_IMG_GRAY8;
  CLR_COLORSPEC level = CLR_COLORSPEC::MakeGRAY(uint8_t(index));
  // The same level serves as both bounds, so exactly one value is accepted.
  return RIPCreateColorMask(rs, image, &level, &level, 1, invert);
}
