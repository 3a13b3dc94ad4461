// A soft mask selecting where two images both have values inside trapezoid
// ranges, inside a base mask: every base byte is weighed by the ramp weights
// of both images' composite (gray) value and of each of their channels.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "core/alloc/alloc.h"
#include "core/coord/rect.h"
#include "core/format/pixel_format.h"
#include "core/rs/colour_context.h"
#include "core/services/convert_image.h"
#include "core/startup/tables.h"
#include "core/tiles/tile_grid.h"
#include "platform/zndclr/zndclr.h"
#include "qmkrip/effects.h"
#include "qmkrip/image.h"
#include "qmkrip/palette.h"
#include "qmkrip/pixeldata.h"
#include "qmkrip/tiles.h"

namespace {

using ImagePtr = std::unique_ptr<_RIMAGE, CleanupRImage>;

struct FreeMemory {
  void operator()(void* p) const { std::free(p); }
};

// The weight of value v on the ramp rising from a to full at b, full to d
// and falling to nothing at c; a ramp with c < a wraps round 255 to 0.
uint32_t MergeRangeWeight(uint32_t v, uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
  if (b <= v && v <= d) return 255;
  if (c >= a) {
    const uint32_t rise = v >= b ? 255 : v <= a ? 0 : (v - a) * 255 / (b - a);
    const uint32_t fall = v <= d ? 255 : v >= c ? 0 : (c - v) * 255 / (c - d);
    return Div255Table[rise * fall];
  }
  if (v <= d || v >= b) return 255;
  if (v < c) return (c - v) * 255 / (c - d);
  if (v <= a) return 0;
  return (v - a) * 255 / (b - a);
}

// Weight tables of one record: 256 entries per image.
struct RampTables {
  uint8_t second[256];
  uint8_t first[256];
};

void BuildRamps(const RIPMERGERANGESTYPE& r, RampTables* out) {
  for (uint32_t v = 0; v < 256; ++v) {
    out->second[v] = static_cast<uint8_t>(
        MergeRangeWeight(v, r.secondRiseStart, r.secondFullFrom, r.secondFallEnd, r.secondFullTo));
    out->first[v] = static_cast<uint8_t>(
        MergeRangeWeight(v, r.firstRiseStart, r.firstFullFrom, r.firstFallEnd, r.firstFullTo));
  }
}

// The composite values of one image: a gray-16 copy, read through its one
// buffer or, when that could not be had, a row at a time out of a tiled copy.
class GrayValues {
 public:
  // False when no copy can be made or the conversion fails.
  bool Make(_RS* rs, _RIMAGE* image) {
    copy_.reset(RIPCreateImageEx2(R_IMG_GRAY16, image->width, image->height, image->xPelsPerKM,
                                  image->yPelsPerKM, 2, nullptr, nullptr, nullptr));
    if (copy_ == nullptr) {
      copy_.reset(RIPCreateImageEx2(R_IMG_GRAY16, image->width, image->height, image->xPelsPerKM,
                                    image->yPelsPerKM, 1, nullptr, nullptr, nullptr));
      if (copy_ == nullptr) return false;
      row_.reset(static_cast<uint16_t*>(RipMalloc(size_t(image->width) * 2 + 4)));
      if (row_ == nullptr) return false;
    }
    return RIPConvertImageToImage(rs, copy_.get(), 0, 0, image, 0, 0, image->width,
                                  image->height) != 0;
  }
  // The values of pixels x .. x + count - 1 of row y; null when a tile of the
  // tiled copy cannot be read.
  const uint16_t* Row(int32_t x, int32_t y, int32_t count) {
    if (row_ == nullptr) {
      const WVMTileRef& tile = copy_->tiles[0][0];
      return reinterpret_cast<const uint16_t*>(tile.data + size_t(y) * tile.bytesPerLine) + x;
    }
    if (!RIPGetImageDataEx(copy_.get(), x, y, count, 1, count * 2 + 4,
                           reinterpret_cast<unsigned char*>(row_.get()))) {
      return nullptr;
    }
    return row_.get();
  }

 private:
  ImagePtr copy_;
  std::unique_ptr<uint16_t, FreeMemory> row_;
};

// The bytes of a paletted image's entries, blue, green, red, with the
// count of entries that can be read.
struct PaletteBytes {
  uint8_t bgr[256][3] = {};
  uint32_t count = 0;
  bool Read(const __RPALETTE* palette) {
    const int32_t entries = palette->count < 256 ? palette->count : 256;
    for (int32_t i = 0; i < entries; ++i) {
      uint8_t r, g, b;
      if (!RIPGetPaletteEntry(palette, &r, &g, &b, static_cast<uint16_t>(i))) return false;
      bgr[i][0] = b;
      bgr[i][1] = g;
      bgr[i][2] = r;
    }
    count = entries > 0 ? static_cast<uint32_t>(entries) : 0;
    return true;
  }
};

struct MergeJob {
  _RIMAGE* first;
  _RIMAGE* second;
  _RIMAGE* base;
  _RIMAGE* result;
  int64_t dx1, dy1;  // first-image pixel = second-image pixel + (dx1, dy1)
  int64_t x3, y3;    // base pixel = second-image pixel - (x3, y3)
  int channels;
  int pixelBytes;
  bool paletted;
  const RampTables* ramps;  // channels + 1
  GrayValues* gray1;
  GrayValues* gray2;
  const uint16_t* grayTable;  // paletted: gray of the second palette's entries
  uint32_t grayCount;
  const PaletteBytes* pal1;
  const PaletteBytes* pal2;
  // Non-paletted pixels, chosen by channel count and sample size.
  void (*mergePixels)(const RampTables*, const uint8_t*, const uint8_t*, const uint16_t*,
                      const uint16_t*, const uint8_t*, uint8_t*, int32_t, int);
};

// The weights of pixels of `Channels` byte channels (16-bit samples read by
// their high byte, `Step` 2) of two images without palettes, times the base.
template <int Channels, int Step>
void MergePixels(const RampTables* ramps, const uint8_t* p1, const uint8_t* p2, const uint16_t* g1,
                 const uint16_t* g2, const uint8_t* base, uint8_t* out, int32_t count,
                 int pixelBytes) {
  const uint8_t* t = Div255Table;
  const int offset = Step - 1;
  for (int32_t i = 0; i < count; ++i, p1 += pixelBytes, p2 += pixelBytes) {
    uint32_t v = base[i];
    if (v != 0) {
      v = t[v * t[ramps[0].second[g2[i] >> 8] * ramps[0].first[g1[i] >> 8]]];
      for (int k = 0; k < Channels; ++k) {
        const RampTables& r = ramps[k + 1];
        v = t[v * t[r.second[p2[k * Step + offset]] * r.first[p1[k * Step + offset]]]];
      }
    }
    out[i] = static_cast<uint8_t>(v);
  }
}

using MergePixelsFn = void (*)(const RampTables*, const uint8_t*, const uint8_t*, const uint16_t*,
                               const uint16_t*, const uint8_t*, uint8_t*, int32_t, int);

MergePixelsFn MergePixelsFor(int channels, bool sixteenBit) {
  if (sixteenBit) {
    if (channels == 1) return MergePixels<1, 2>;
    if (channels == 3) return MergePixels<3, 2>;
    if (channels == 4) return MergePixels<4, 2>;
    return nullptr;
  }
  if (channels == 1) return MergePixels<1, 1>;
  if (channels == 3) return MergePixels<3, 1>;
  if (channels == 4) return MergePixels<4, 1>;
  return nullptr;
}

// Paletted pixels: channel values from each image's own palette, composite
// values from the gray of the second palette's entries. False on an index
// beyond a palette.
bool MergePalettedPixels(const MergeJob& job, const uint8_t* p1, const uint8_t* p2,
                         const uint8_t* base, uint8_t* out, int32_t count) {
  const uint8_t* t = Div255Table;
  for (int32_t i = 0; i < count; ++i) {
    uint32_t v = base[i];
    if (v != 0) {
      const uint32_t i1 = p1[i], i2 = p2[i];
      if (i1 >= job.grayCount || i2 >= job.grayCount || i1 >= job.pal1->count ||
          i2 >= job.pal2->count) {
        return false;
      }
      const uint8_t* s1 = job.pal1->bgr[i1];
      const uint8_t* s2 = job.pal2->bgr[i2];
      v = t[v * t[job.ramps[0].second[job.grayTable[i2]] * job.ramps[0].first[job.grayTable[i1]]]];
      for (int k = 0; k < 3; ++k) {
        const RampTables& r = job.ramps[k + 1];
        v = t[v * t[r.second[s2[k]] * r.first[s1[k]]]];
      }
    }
    out[i] = static_cast<uint8_t>(v);
  }
  return true;
}

// One row of an innermost piece: `count` pixels from second-image pixel
// (x, y). False on a palette index beyond its palette or a failed read.
bool MergeRow(MergeJob& job, const WVMTileRef* t1, const WVMTileRef* t2, const WVMTileRef* tb,
              WVMTileRef* tr, int64_t x, int64_t y, int64_t count) {
  const int32_t x1 = static_cast<int32_t>(x + job.dx1), y1 = static_cast<int32_t>(y + job.dy1);
  const int32_t xb = static_cast<int32_t>(x - job.x3), yb = static_cast<int32_t>(y - job.y3);
  const uint8_t* p1 = TilePixelAddress(t1, x1, y1, job.pixelBytes * 8, nullptr);
  const uint8_t* p2 = TilePixelAddress(t2, static_cast<int32_t>(x), static_cast<int32_t>(y),
                                       job.pixelBytes * 8, nullptr);
  const uint8_t* pb = TilePixelAddress(tb, xb, yb, 8, nullptr);
  uint8_t* out = TilePixelAddress(tr, xb, yb, 8, nullptr);
  const int32_t n = static_cast<int32_t>(count);
  if (job.paletted) return MergePalettedPixels(job, p1, p2, pb, out, n);
  const uint16_t* g2 = job.gray2->Row(static_cast<int32_t>(x), static_cast<int32_t>(y), n);
  if (g2 == nullptr) return false;
  const uint16_t* g1 = job.gray1->Row(x1, y1, n);
  if (g1 == nullptr) return false;
  job.mergePixels(job.ramps, p1, p2, g1, g2, pb, out, n, job.pixelBytes);
  return true;
}

bool RunMerge(MergeJob& job, const RECT& area2) {
  // Walk the first image's tiles, within each the second's, within each the
  // base mask's, within each the result's; every input locked for reading.
  const RECT area1 = OffsetRect(area2, job.dx1, job.dy1);
  return ForEachTilePiece(
      job.first, area1, PieceLock(R_TILELOCK_READ), [&](WVMTileRef* t1, const RECT& piece1) {
        const RECT piece2 = OffsetRect(piece1, -job.dx1, -job.dy1);
        return ForEachTilePiece(
            job.second, piece2, PieceLock(R_TILELOCK_READ), [&](WVMTileRef* t2, const RECT& p2) {
              const RECT pieceB = OffsetRect(p2, -job.x3, -job.y3);
              return ForEachTilePiece(job.base, pieceB, PieceLock(R_TILELOCK_READ),
                                      [&](WVMTileRef* tb, const RECT& pb) {
                                        return ForEachTilePiece(
                                            job.result, pb, PieceLock(R_TILELOCK_READWRITE),
                                            [&](WVMTileRef* tr, const RECT& pr) {
                                              for (int32_t y = pr.bottom; y <= pr.top; ++y) {
                                                if (!MergeRow(job, t1, t2, tb, tr, pr.left + job.x3,
                                                              y + job.y3, RectWidth(pr))) {
                                                  return false;
                                                }
                                              }
                                              return true;
                                            });
                                      });
            });
      });
}

}  // namespace

_RIMAGE* RIPCreateRangedMergeSoftmask(_RS* rs, _RIMAGE* first, RIPLong x1, RIPLong y1,
                                      RIPLong width, RIPLong height, _RIMAGE* second, RIPLong x2,
                                      RIPLong y2, _RIMAGE* baseMask, RIPLong x3, RIPLong y3,
                                      const RIPMERGERANGESTYPE* ranges) {
  if (first == nullptr || second == nullptr || baseMask == nullptr || ranges == nullptr) {
    return nullptr;
  }
  if (first->type != second->type) return nullptr;
  const PixelFormat& format = FormatOf(first);
  // One-bit and float images have no byte channels; paletted images below
  // 8 bits and base masks that are not one byte per pixel would be read past
  // their rows.
  if (!format.valid || format.oneBit || format.isFloat || format.creationAlias) return nullptr;
  const bool paletted = first->type == R_IMG_PALETTED;
  if (paletted && (BitsPerPixel(first) != 8 || BitsPerPixel(second) != 8)) return nullptr;
  if (BitsPerPixel(baseMask) != 8 || !HasTileGrid(first) || !HasTileGrid(second) ||
      !HasTileGrid(baseMask)) {
    return nullptr;
  }
  const int channels = paletted ? 3 : format.channels;

  // The compared rectangle must lie in both images, and the base mask must
  // cover it in the second image.
  const int64_t w = width, h = height;
  if (x1 < 0 || y1 < 0 || int64_t{x1} + w > first->width || int64_t{y1} + h > first->height ||
      x2 < 0 || y2 < 0 || int64_t{x2} + w > second->width || int64_t{y2} + h > second->height ||
      x3 > x2 || y3 > y2 || int64_t{x2} + w > int64_t{baseMask->width} + x3 ||
      int64_t{y2} + h > int64_t{baseMask->height} + y3) {
    return nullptr;
  }

  MergeJob job{};
  job.first = first;
  job.second = second;
  job.base = baseMask;
  job.channels = channels;
  job.pixelBytes = format.bytesPerPixel;
  job.mergePixels = MergePixelsFor(channels, format.sixteenBit);
  if (!paletted && job.mergePixels == nullptr) return nullptr;
  job.paletted = paletted;

  GrayValues gray1, gray2;
  std::unique_ptr<uint16_t, FreeMemory> grayTable;
  auto pal1 = std::unique_ptr<PaletteBytes>(RipNew<PaletteBytes>());
  auto pal2 = std::unique_ptr<PaletteBytes>(RipNew<PaletteBytes>());
  if (pal1 == nullptr || pal2 == nullptr) return nullptr;
  if (paletted) {
    if (first->palette == nullptr || second->palette == nullptr) return nullptr;
    if (!pal1->Read(first->palette) || !pal2->Read(second->palette)) return nullptr;
    // The composite values of both images come from the gray of the second
    // image's entries; an entry whose conversion fails reads 0.
    const int32_t count = second->palette->count > 0 ? second->palette->count : 0;
    grayTable.reset(static_cast<uint16_t*>(RipCalloc(size_t(count + 1) / 2 * 2 + 2, 2)));
    if (grayTable == nullptr) return nullptr;
    const ColorSystem::ColorConverter converter(PaintColourContext(rs));
    for (int32_t i = 0; i < count && i < 256; ++i) {
      CLR_COLORSPEC gray;
      const CLR_COLORSPEC rgb =
          CLR_COLORSPEC::MakeRGB(pal2->bgr[i][2], pal2->bgr[i][1], pal2->bgr[i][0]);
      if (converter.Convert(rgb, gray, CLR_COLORSPEC::kTypeGray, 0)) {
        grayTable.get()[i] = gray.GetGray();
      }
    }
    job.grayTable = grayTable.get();
    job.grayCount = static_cast<uint32_t>(count);
  } else {
    if (!gray2.Make(rs, second) || !gray1.Make(rs, first)) return nullptr;
    job.gray1 = &gray1;
    job.gray2 = &gray2;
  }
  job.pal1 = pal1.get();
  job.pal2 = pal2.get();

  RampTables* ramps = RipNewArray<RampTables>(size_t(channels) + 1);
  if (ramps == nullptr) return nullptr;
  std::unique_ptr<RampTables[]> rampOwner(ramps);
  for (int r = 0; r <= channels; ++r) BuildRamps(ranges[r], &ramps[r]);
  job.ramps = ramps;

  CLR_COLORSPEC black = CLR_COLORSPEC::MakeGRAY(0);
  ImagePtr result(RIPCreateImageEx2(R_IMG_SOFTMASK, baseMask->width, baseMask->height, 0, 0, 1,
                                    &black, nullptr));
  if (result == nullptr) return nullptr;
  job.result = result.get();
  if (w <= 0 || h <= 0) return result.release();

  // The compared rectangle in second-image pixels, inside every clip
  // rectangle.
  job.dx1 = int64_t{x1} - x2;
  job.dy1 = int64_t{y1} - y2;
  job.x3 = x3;
  job.y3 = y3;
  RECT area2 = SaturatedRectFromSize(x2, y2, w, h);
  area2 = IntersectRects(area2, second->clipRect);
  area2 = IntersectRects(area2, OffsetRect(first->clipRect, -job.dx1, -job.dy1));
  area2 = IntersectRects(area2, OffsetRect(baseMask->clipRect, x3, y3));
  area2 = IntersectRects(area2, ImageBounds(second));
  if (IsEmptyRect(area2)) return result.release();
  if (!RunMerge(job, area2)) return nullptr;
  return result.release();
}
