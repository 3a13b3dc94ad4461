// The bounding box of the pixels outside a colour range. Rows are scanned from
// the bottom until one holds such a pixel, then from the top; the rows between
// are read only left of the leftmost and right of the rightmost column found
// so far. Tiles of one colour are judged once by their colour.
#include <cstdint>
#include <cstring>

#include "core/alloc/alloc.h"
#include "core/color/color_convert.h"
#include "core/coord/rect.h"
#include "core/format/pixel_format.h"
#include "core/palette/palette_internal.h"
#include "core/tiles/tile_grid.h"
#include "platform/zndclr/zndclr.h"
#include "qmkrip/colormap.h"
#include "qmkrip/effects.h"
#include "qmkrip/tiles.h"

namespace {

enum class ScanKind { kBytes, kWords, kBit, kIndex };

// The range test of one image type.
struct RangeTest {
  ScanKind kind = ScanKind::kBytes;
  int channels = 0;    // values compared (bytes or words)
  int pixelBytes = 0;  // bytes of one pixel (bytes and words)
  uint16_t low[4] = {};
  uint16_t high[4] = {};
  bool zeroOutside = false;  // one-bit: a 0 bit lies outside
  bool oneOutside = false;   // one-bit: a 1 bit lies outside
  bool indexOutside[256] = {};

  bool ValueOutside(int c, uint32_t v) const { return v < low[c] || v > high[c]; }

  // Whether the pixel at `p` (bit `bit` for one-bit images) lies outside.
  bool PixelOutside(const uint8_t* p, uint32_t bit) const {
    switch (kind) {
      case ScanKind::kBytes:
        for (int c = 0; c < channels; ++c) {
          if (ValueOutside(c, p[c])) return true;
        }
        return false;
      case ScanKind::kWords:
        for (int c = 0; c < channels; ++c) {
          uint16_t v;
          std::memcpy(&v, p + 2 * c, 2);
          if (ValueOutside(c, v)) return true;
        }
        return false;
      case ScanKind::kBit: return ((p[0] >> (7 - bit)) & 1) != 0 ? oneOutside : zeroOutside;
      case ScanKind::kIndex: return indexOutside[p[0]];
    }
    return false;
  }
};

// Converts `colour` to the image's colour type and stores its pixel bytes
// in `out`; false for a palette index or a failed conversion.
bool PixelOfColour(const _RIMAGE* image, uint32_t colorType, const CLR_COLORSPEC* colour,
                   CLR_COLORSPEC* converted) {
  if (colour->GetType() == 13) return false;
  if (colour->GetType() == colorType) {
    *converted = *colour;
    return true;
  }
  (void)image;
  return ConvertColorSpecToType(converted, colorType, colour, nullptr) != 0;
}

bool BuildRangeTest(const _RIMAGE* image, const CLR_COLORSPEC* lowColour,
                    const CLR_COLORSPEC* highColour, RangeTest* test) {
  const uint32_t type = image->type;
  const uint32_t colorType = type == R_IMG_PALETTED ? RIPGetColorTypeForImageType(R_IMG_RGB24)
                                                    : RIPGetColorTypeForImageType(type);
  if (colorType == 0) return false;
  CLR_COLORSPEC low, high;
  if (!PixelOfColour(image, colorType, lowColour, &low) ||
      !PixelOfColour(image, colorType, highColour, &high)) {
    return false;
  }
  const PixelFormat& format = FormatOf(type);
  switch (type) {
    case R_IMG_RGB24:
    case R_IMG_LAB24:
    case R_IMG_CMYK32:
    case R_IMG_GRAY8:
    case R_IMG_SPOT8:
    case R_IMG_SOFTMASK:
    case R_IMG_RGBA32:
    case R_IMG_BGRA32: {
      // The colour's pixel form orders the channels as the pixel does.
      uint8_t lo[kMaxPixelBytes] = {}, hi[kMaxPixelBytes] = {};
      if (EncodePixel(format, low, lo) == 0 || EncodePixel(format, high, hi) == 0) return false;
      test->kind = ScanKind::kBytes;
      test->pixelBytes = format.bytesPerPixel;
      test->channels = format.alpha ? 3 : format.channels;
      for (int c = 0; c < test->channels; ++c) {
        test->low[c] = lo[c];
        test->high[c] = hi[c];
      }
      return true;
    }
    case R_IMG_RGB48:
    case R_IMG_GRAY16: {
      test->kind = ScanKind::kWords;
      test->pixelBytes = format.bytesPerPixel;
      test->channels = format.channels;
      if (type == R_IMG_GRAY16) {
        test->low[0] = low.GetGray16();
        test->high[0] = high.GetGray16();
      } else {
        test->low[0] = low.GetBlue16();
        test->high[0] = high.GetBlue16();
        test->low[1] = low.GetGreen16();
        test->high[1] = high.GetGreen16();
        test->low[2] = low.GetRed16();
        test->high[2] = high.GetRed16();
      }
      return true;
    }
    case R_IMG_BW1: {
      const int lo = low.GetBW() != 0 ? 1 : 0, hi = high.GetBW() != 0 ? 1 : 0;
      test->kind = ScanKind::kBit;
      test->zeroOutside = lo > 0 || hi < 0;
      test->oneOutside = lo > 1 || hi < 1;
      return true;
    }
    case R_IMG_PALETTED: {
      // Only 8-bit indices are scanned; the entries must be RGB.
      if (BitsPerPixel(image) != 8 || !image->palette ||
          PaletteEntryKind(image->palette) != PalEntryKind::kRGB) {
        return false;
      }
      test->kind = ScanKind::kIndex;
      const RGBDATA* entries = PaletteRGBEntries(image->palette);
      const int count = image->palette->count;
      for (int i = 0; i < 256; ++i) {
        // An index past the entries reads as entry 0, as the lookups do.
        const RGBDATA& e = entries[i < count ? i : 0];
        test->indexOutside[i] = e.blue < low.GetBlue() || e.blue > high.GetBlue() ||
                                e.green < low.GetGreen() || e.green > high.GetGreen() ||
                                e.red < low.GetRed() || e.red > high.GetRed();
      }
      return true;
    }
    default: return false;
  }
}

// Scans row y between columns `from` and `to` of the image (inclusive, from
// may exceed to for a right-to-left sweep) for the first outside pixel in
// the sweep's direction. The guard keeps the current tile locked between
// calls. 1 found (*found set), 0 none, -1 when a tile cannot be locked.
//
// One lock is held per tile column, so that the rows of a tile row are
// scanned without locking their tiles again.
class RowScanner {
 public:
  RowScanner(_RIMAGE* image, const RangeTest& test)
      : image_(image),
        test_(test),
        lockMode_(image->type == R_IMG_PALETTED ? R_TILELOCK_READ : R_TILELOCK_READ_SOLID),
        guards_(RipNewArray<TileLockGuard>(static_cast<size_t>(image->numXTiles))) {}
  ~RowScanner() { (void)Finish(); }
  RowScanner(const RowScanner&) = delete;
  RowScanner& operator=(const RowScanner&) = delete;

  bool ok() const { return guards_ != nullptr; }

  int Sweep(int32_t y, int32_t from, int32_t to, int32_t* found) {
    const int step = from <= to ? 1 : -1;
    int32_t x = from;
    while (step > 0 ? x <= to : x >= to) {
      TileLockGuard& guard = guards_[x / image_->tileWidth];
      if (!guard.Hold(image_, x, y, lockMode_)) return -1;
      const WVMTileRef* tile = guard.tile();
      const int32_t edge = step > 0 ? (tile->rect.right < to ? tile->rect.right : to)
                                    : (tile->rect.left > to ? tile->rect.left : to);
      if (const CLR_COLORSPEC* colour = RIPGetTileColor(tile)) {
        if (SolidOutside(*colour)) {
          *found = x;
          return 1;
        }
      } else if (ScanPixels(tile, y, x, edge, step, found)) {
        return 1;
      }
      x = edge + step;
    }
    return 0;
  }

  bool Finish() {
    if (!guards_) return true;
    bool unlocked = true;
    for (int32_t i = 0; i < image_->numXTiles; ++i) unlocked = guards_[i].Unlock() && unlocked;
    delete[] guards_;
    guards_ = nullptr;
    return unlocked;
  }

 private:
  bool SolidOutside(const CLR_COLORSPEC& colour) {
    uint8_t pixel[kMaxPixelBytes] = {};
    if (EncodePixel(image_, colour, pixel) == 0) return true;
    return test_.PixelOutside(pixel, 0);
  }

  bool ScanPixels(const WVMTileRef* tile, int32_t y, int32_t from, int32_t to, int step,
                  int32_t* found) const {
    const uint8_t* row = TileRowAddress(tile, y);
    const int32_t left = tile->rect.left;
    if (test_.kind == ScanKind::kBit) {
      if (!test_.zeroOutside && !test_.oneOutside) return false;
      for (int32_t x = from; step > 0 ? x <= to : x >= to;) {
        const int32_t rel = x - left;
        const uint8_t byte = row[rel >> 3];
        // Whole bytes whose pixels all lie inside are passed at once.
        if ((byte == 0 && !test_.zeroOutside) || (byte == 0xFF && !test_.oneOutside)) {
          x = step > 0 ? left + (rel | 7) + 1 : left + (rel & ~7) - 1;
          continue;
        }
        if (test_.PixelOutside(row + (rel >> 3), static_cast<uint32_t>(rel & 7))) {
          *found = x;
          return true;
        }
        x += step;
      }
      return false;
    }
    if (test_.kind == ScanKind::kBytes && test_.channels == 1 && step > 0) {
      const uint8_t lo = static_cast<uint8_t>(test_.low[0]);
      const uint8_t hi = static_cast<uint8_t>(test_.high[0]);
      const uint8_t* p = row + (from - left);
      const uint8_t* end = row + (to - left) + 1;
      if (lo == 0 && hi == 0) {
        // Non-zero bytes, eight at a time.
        while (end - p >= 8) {
          uint64_t word;
          std::memcpy(&word, p, 8);
          if (word != 0) break;
          p += 8;
        }
      }
      for (; p < end; ++p) {
        if (*p < lo || *p > hi) {
          *found = left + static_cast<int32_t>(p - row);
          return true;
        }
      }
      return false;
    }
    const int bytes = test_.kind == ScanKind::kIndex ? 1 : test_.pixelBytes;
    for (int32_t x = from; step > 0 ? x <= to : x >= to; x += step) {
      if (test_.PixelOutside(row + int64_t{x - left} * bytes, 0)) {
        *found = x;
        return true;
      }
    }
    return false;
  }

  _RIMAGE* image_;
  const RangeTest& test_;
  int lockMode_;
  TileLockGuard* guards_;
};

// The row scanner of the search: widens [*min, *max] (columns relative to
// the area's left edge, area width W) with row y's outside pixels left of
// *min and right of *max. 1 found, 0 none, -1 on a lock failure.
int ScanRow(RowScanner& scanner, int32_t left, int32_t width, int32_t y, int32_t* min,
            int32_t* max) {
  bool found = false;
  if (*min >= 1) {
    int32_t column = 0;
    const int r = scanner.Sweep(y, left, left + *min - 1, &column);
    if (r < 0) return -1;
    if (r > 0) {
      *min = column - left;
      if (*max < *min) *max = *min;
      found = true;
    }
  }
  if (!found && *min == width) return 0;
  if (width - 1 > *max) {
    int32_t column = 0;
    const int r = scanner.Sweep(y, left + width - 1, left + *max + 1, &column);
    if (r < 0) return -1;
    if (r > 0) {
      *max = column - left;
      return 1;
    }
  }
  return found ? 1 : 0;
}

}  // namespace

int RIPGetImageBBox(_RIMAGE* image, RECT* box, RIPLong x, RIPLong y, RIPLong width, RIPLong height,
                    const CLR_COLORSPEC* low, const CLR_COLORSPEC* high) {
  if (!image || !low || !high || !HasTileGrid(image) || width < 1 || height < 1) return 0;
  const RECT wanted = SaturatedRectFromSize(x, y, width, height);
  const RECT area = IntersectRects(IntersectRects(wanted, ImageBounds(image)), image->clipRect);
  if (IsEmptyRect(area)) return 0;
  RangeTest test;
  if (!BuildRangeTest(image, low, high, &test)) return 0;

  const int32_t w = static_cast<int32_t>(RectWidth(area));
  const int32_t n = static_cast<int32_t>(RectHeight(area));
  RowScanner scanner(image, test);
  if (!scanner.ok()) return 0;
  int32_t minA = w, maxA = -1;
  int32_t b = -1;
  for (int32_t i = 0; i < n; ++i) {
    const int r = ScanRow(scanner, area.left, w, area.bottom + i, &minA, &maxA);
    if (r < 0) return (void)scanner.Finish(), 0;
    if (r > 0) {
      b = i;
      break;
    }
  }
  if (b < 0) {
    if (!scanner.Finish()) return 0;
    if (box) *box = RECT{area.left, area.bottom, area.left - 1, area.bottom};
    return 0;
  }
  int32_t minB = w, maxB = -1;
  int32_t t = b;
  for (int32_t i = n - 1; i > b; --i) {
    const int r = ScanRow(scanner, area.left, w, area.bottom + i, &minB, &maxB);
    if (r < 0) return (void)scanner.Finish(), 0;
    if (r > 0) {
      t = i;
      break;
    }
  }
  if (minB < minA) minA = minB;
  if (maxB > maxA) maxA = maxB;
  for (int32_t i = b + 1; i < t; ++i) {
    if (ScanRow(scanner, area.left, w, area.bottom + i, &minA, &maxA) < 0) {
      return (void)scanner.Finish(), 0;
    }
  }
  if (!scanner.Finish()) return 0;
  if (box) *box = RECT{area.left + minA, area.bottom + t, area.left + maxA, area.bottom + b};
  return 1;
}
