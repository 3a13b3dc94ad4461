// The row mappers of the general affine path: each fills one destination row
// between two columns from a source position stepped in 18.14 fixed point,
// by the nearest source pixel or bilinearly.
#include <algorithm>
#include <cstring>

#include "core/coord/rect.h"
#include "core/format/pixel_format.h"
#include "core/palette/pal_lookup.h"
#include "core/tiles/tile_grid.h"
#include "qmkrip/palette.h"
#include "transform/affine/affine_internal.h"

namespace affine {
namespace {

constexpr int64_t kUnit = kFixedOne;
constexpr int64_t kMask = kFixedOne - 1;

// The source tile of the last sample, kept locked for reading while samples
// stay inside it.
class SourceCursor {
 public:
  SourceCursor(const _RIMAGE* image, int bytesPerPixel) : image_(image), bpp_(bytesPerPixel) {}
  // Address of pixel (x, y), which must lie in the image; null when a lock fails.
  const uint8_t* At(int64_t x, int64_t y) {
    if (!(x >= left_ && x <= right_ && y >= bottom_ && y <= top_)) {
      if (!guard_.Hold(image_, x, y, R_TILELOCK_READ)) return nullptr;
      const WVMTileRef* t = guard_.tile();
      left_ = t->rect.left, right_ = t->rect.right, bottom_ = t->rect.bottom, top_ = t->rect.top;
      data_ = t->data;
      bpl_ = t->bytesPerLine;
    }
    return data_ + (y - bottom_) * bpl_ + (x - left_) * bpp_;
  }
  bool Contains(int64_t x, int64_t y) const {
    return x >= left_ && x <= right_ && y >= bottom_ && y <= top_;
  }
  // Whether (x + 1, y + 1) lies in the tile of the last sample.
  bool HasRightAbove(int64_t x, int64_t y) const { return x < right_ && y < top_; }
  int64_t bytesPerLine() const { return bpl_; }
  bool Finish() { return guard_.Unlock(); }

 private:
  const _RIMAGE* image_;
  int64_t bpp_;
  TileLockGuard guard_;
  int64_t left_ = 1, right_ = 0, bottom_ = 1, top_ = 0;
  const uint8_t* data_ = nullptr;
  int64_t bpl_ = 0;
};

// Destination tiles of the row, walked from left to right.
class DestinationCursor {
 public:
  explicit DestinationCursor(_RIMAGE* image) : image_(image) {}
  // Holds the tile of column x in row y; false when a lock fails.
  bool Hold(int64_t x, int64_t y) { return guard_.Hold(image_, x, y, R_TILELOCK_READWRITE); }
  int64_t right() const { return guard_.tile()->rect.right; }
  uint8_t* Row(int32_t y) const { return guard_.Row(y); }
  int64_t left() const { return guard_.tile()->rect.left; }
  bool Finish() { return guard_.Unlock(); }

 private:
  _RIMAGE* image_;
  TileLockGuard guard_;
};

inline bool Outside(int64_t px, int64_t py, int64_t w, int64_t h) {
  return px < 0 || py < 0 || (px >> kFixedShift) >= w || (py >> kFixedShift) >= h;
}

// Nearest member for whole-byte pixels; `Opaque` sets byte 3 to 255.
template <int Bytes, bool Opaque>
int NearestRow(_RIMAGE* dst, _RIMAGE* src, const RowJob& job) {
  const int64_t w = src->width, h = src->height;
  SourceCursor source(src, Bytes);
  DestinationCursor dest(dst);
  int64_t px = job.sx, py = job.sy;
  const int32_t y = job.y;
  for (int64_t x = job.x0; x <= job.x1;) {
    if (!dest.Hold(x, y)) return 0;
    const int64_t end = std::min<int64_t>(dest.right(), job.x1);
    uint8_t* d = dest.Row(y) + (x - dest.left()) * Bytes;
    for (; x <= end; ++x, d += Bytes, px += job.dxx, py += job.dxy) {
      if (Outside(px, py, w, h)) continue;
      const uint8_t* s = source.At(px >> kFixedShift, py >> kFixedShift);
      if (!s) return 0;
      std::memcpy(d, s, Bytes);
      if constexpr (Opaque) d[3] = 255;
    }
  }
  return dest.Finish() && source.Finish() ? 1 : 0;
}

// One-bit member (also one-bit paletted images), with or without bilinear.
int OneBitRow(_RIMAGE* dst, _RIMAGE* src, const RowJob& job) {
  const int64_t w = src->width, h = src->height;
  TileLockGuard source;
  DestinationCursor dest(dst);
  int64_t px = job.sx, py = job.sy;
  const int32_t y = job.y;
  for (int64_t x = job.x0; x <= job.x1;) {
    if (!dest.Hold(x, y)) return 0;
    const int64_t end = std::min<int64_t>(dest.right(), job.x1);
    uint8_t* row = dest.Row(y);
    for (; x <= end; ++x, px += job.dxx, py += job.dxy) {
      if (Outside(px, py, w, h)) continue;
      const int64_t sx = px >> kFixedShift, sy = py >> kFixedShift;
      if (!source.Hold(src, sx, sy, R_TILELOCK_READ)) return 0;
      const int64_t sbit = sx - source.tile()->rect.left;
      const uint8_t* srow = source.Row(static_cast<int32_t>(sy));
      const bool on = (srow[sbit >> 3] & (0x80 >> (sbit & 7))) != 0;
      const int64_t dbit = x - dest.left();
      const uint8_t m = static_cast<uint8_t>(0x80 >> (dbit & 7));
      row[dbit >> 3] = static_cast<uint8_t>(on ? row[dbit >> 3] | m : row[dbit >> 3] & ~m);
    }
  }
  return dest.Finish() && source.Unlock() ? 1 : 0;
}

// ---------------------------------------------------------------------------
// Bilinear members.

// The bounds B of the bilinear members and the alpha image, if any.
struct SourceBounds {
  RECT b;
  const _RIMAGE* alpha = nullptr;
  int64_t alphaDx = 0, alphaDy = 0;  // source position minus alpha-image position
};

SourceBounds BoundsOf(const _RIMAGE* src) {
  SourceBounds s;
  s.b = ImageBounds(src);
  if (src->alpha && HasTileGrid(src->alpha)) {
    s.alpha = src->alpha;
    s.alphaDx = src->alphaRect.left;
    s.alphaDy = src->alphaRect.bottom;
    s.b = IntersectRects(s.b, src->alphaRect);
    s.b = IntersectRects(s.b, OffsetRect(ImageBounds(src->alpha), s.alphaDx, s.alphaDy));
  }
  return s;
}

// The four neighbours of a bilinear sample, in the order (x0, y0),
// (x0 + 1, y0), (x0, y0 + 1), (x0 + 1, y0 + 1), with their weights.
struct Neighbourhood {
  int64_t x0, y0;
  int64_t weight[4];
  bool in[4];
  uint8_t alpha[4];
  uint8_t pixel[4][kMaxPixelBytes];
};

// The source tiles of one row: the tile of each sample's first neighbour,
// and a second one for neighbours across a tile edge, so that a
// neighbourhood spanning two tiles does not lock them in turn.
struct SourceTiles {
  SourceCursor main, spill;
  SourceTiles(const _RIMAGE* image, int bytesPerPixel)
      : main(image, bytesPerPixel), spill(image, bytesPerPixel) {}
  const uint8_t* At(int i, int64_t x, int64_t y) {
    return i == 0 || main.Contains(x, y) ? main.At(x, y) : spill.At(x, y);
  }
  bool Finish() { return main.Finish() && spill.Finish(); }
};

// Reads the neighbours that lie in B (their pixels and alpha values). False
// when a lock fails.
template <int Bytes>
bool ReadNeighbours(Neighbourhood& n, int64_t px, int64_t py, const SourceBounds& sb,
                    SourceTiles& source, SourceTiles* alpha) {
  n.x0 = px >> kFixedShift;
  n.y0 = py >> kFixedShift;
  const int64_t fx = px & kMask, fy = py & kMask;
  n.weight[0] = (kUnit - fx) * (kUnit - fy);
  n.weight[1] = fx * (kUnit - fy);
  n.weight[2] = (kUnit - fx) * fy;
  n.weight[3] = fx * fy;
  for (int i = 0; i < 4; ++i) {
    const int64_t x = n.x0 + (i & 1), y = n.y0 + (i >> 1);
    n.in[i] = RectContains(sb.b, x, y);
    n.alpha[i] = 255;
    if (!n.in[i]) continue;
    const uint8_t* p = source.At(i, x, y);
    if (!p) return false;
    std::memcpy(n.pixel[i], p, Bytes);
    if (alpha) {
      const uint8_t* a = alpha->At(i, x - sb.alphaDx, y - sb.alphaDy);
      if (!a) return false;
      n.alpha[i] = *a;
    }
  }
  return true;
}

template <bool Wide>
inline int64_t Channel(const uint8_t* p, int c) {
  if constexpr (Wide) {
    uint16_t v;
    std::memcpy(&v, p + 2 * c, 2);
    return v;
  } else {
    return p[c];
  }
}
template <bool Wide>
inline void PutChannel(uint8_t* p, int c, int64_t v) {
  if constexpr (Wide) {
    const uint16_t w = static_cast<uint16_t>(v);
    std::memcpy(p + 2 * c, &w, 2);
  } else {
    p[c] = static_cast<uint8_t>(v);
  }
}

// An edge pixel of the 8- and 16-bit members into `d`; nothing when no
// neighbour lies in B.
template <int Channels, int Bytes, bool Wide>
void EdgePixel(uint8_t* d, const Neighbourhood& n, bool withAlpha, const uint8_t* background) {
  if (!n.in[0] && !n.in[1] && !n.in[2] && !n.in[3]) return;
  if (!withAlpha) {
    for (int c = 0; c < Channels; ++c) {
      int64_t sum = 0;
      for (int i = 0; i < 4; ++i) {
        sum +=
            n.weight[i] * (n.in[i] ? Channel<Wide>(n.pixel[i], c) : Channel<Wide>(background, c));
      }
      PutChannel<Wide>(d, c, sum / (kUnit * kUnit));
    }
    return;
  }
  int64_t total = 0;
  for (int i = 0; i < 4; ++i) {
    if (n.in[i]) total += n.weight[i] * n.alpha[i];
  }
  if (total == 0) {
    const uint8_t* copy = background;
    for (int i = 0; i < 4; ++i) {
      if (n.in[i] && n.alpha[i] == 0) {
        copy = n.pixel[i];
        break;
      }
    }
    for (int c = 0; c < Channels; ++c) PutChannel<Wide>(d, c, Channel<Wide>(copy, c));
    return;
  }
  for (int c = 0; c < Channels; ++c) {
    int64_t sum = 0;
    for (int i = 0; i < 4; ++i) {
      if (n.in[i]) sum += n.weight[i] * n.alpha[i] * Channel<Wide>(n.pixel[i], c);
    }
    PutChannel<Wide>(d, c, sum / total);
  }
  (void)Bytes;
}

// The integer formula of interior samples.
template <int Channels, bool Wide>
inline void InteriorPixel(uint8_t* d, const uint8_t* p00, const uint8_t* p10, const uint8_t* p01,
                          const uint8_t* p11, int64_t fx, int64_t fy) {
  for (int c = 0; c < Channels; ++c) {
    const int64_t l = (Channel<Wide>(p00, c) * (kUnit - fy) + Channel<Wide>(p01, c) * fy) >> 14;
    const int64_t r = (Channel<Wide>(p10, c) * (kUnit - fy) + Channel<Wide>(p11, c) * fy) / kUnit;
    PutChannel<Wide>(d, c, (r * fx + l * (kUnit - fx)) / kUnit);
  }
}

template <int Channels, int Bytes, bool Wide, bool Opaque>
int BilinearRow(_RIMAGE* dst, _RIMAGE* src, const RowJob& job) {
  const SourceBounds sb = BoundsOf(src);
  const bool withAlpha = sb.alpha != nullptr;
  SourceTiles tiles(src, Bytes);
  SourceCursor& source = tiles.main;
  SourceTiles alphaCursor(sb.alpha, 1);
  DestinationCursor dest(dst);
  int64_t px = job.sx, py = job.sy;
  const int32_t y = job.y;
  Neighbourhood n;
  for (int64_t x = job.x0; x <= job.x1;) {
    if (!dest.Hold(x, y)) return 0;
    const int64_t end = std::min<int64_t>(dest.right(), job.x1);
    uint8_t* d = dest.Row(y) + (x - dest.left()) * Bytes;
    for (; x <= end; ++x, d += Bytes, px += job.dxx, py += job.dxy) {
      const int64_t x0 = px >> kFixedShift, y0 = py >> kFixedShift;
      const bool interior =
          !withAlpha && x0 >= sb.b.left && y0 >= sb.b.bottom && x0 < sb.b.right && y0 < sb.b.top;
      if (interior) {
        // The same arithmetic wherever the tiles' edges lie.
        const uint8_t* p00 = source.At(x0, y0);
        if (!p00) return 0;
        if (source.HasRightAbove(x0, y0)) {
          const int64_t bpl = source.bytesPerLine();
          InteriorPixel<Channels, Wide>(d, p00, p00 + Bytes, p00 + bpl, p00 + bpl + Bytes,
                                        px & kMask, py & kMask);
        } else {
          if (!ReadNeighbours<Bytes>(n, px, py, sb, tiles, nullptr)) return 0;
          InteriorPixel<Channels, Wide>(d, n.pixel[0], n.pixel[1], n.pixel[2], n.pixel[3],
                                        px & kMask, py & kMask);
        }
      } else {
        if (x0 + 1 < sb.b.left || x0 > sb.b.right || y0 + 1 < sb.b.bottom || y0 > sb.b.top) {
          continue;  // no neighbour in B: the pixel stays
        }
        if (!ReadNeighbours<Bytes>(n, px, py, sb, tiles, withAlpha ? &alphaCursor : nullptr)) {
          return 0;
        }
        EdgePixel<Channels, Bytes, Wide>(d, n, withAlpha, job.background);
      }
      if constexpr (Opaque) d[3] = 255;
    }
  }
  return dest.Finish() && tiles.Finish() && alphaCursor.Finish() ? 1 : 0;
}

// Paletted member: palette colours blended, the nearest entry written.
int PalettedBilinearRow(_RIMAGE* dst, _RIMAGE* src, const RowJob& job) {
  __RPALETTE* pal = src->palette;
  if (!pal || pal->lookupKind != 1 || !pal->lookup) return 0;
  RPALLOOKUP* lookup = pal->lookup;
  const RGBDATA* entries = GetPalLookupEntries(pal, lookup);
  const int64_t count = pal->count;
  if (!entries || count < 1) return 0;
  const SourceBounds sb = BoundsOf(src);
  SourceTiles source(src, 1);
  SourceTiles alphaCursor(sb.alpha, 1);
  DestinationCursor dest(dst);
  int64_t px = job.sx, py = job.sy;
  const int32_t y = job.y;
  Neighbourhood n;
  for (int64_t x = job.x0; x <= job.x1;) {
    if (!dest.Hold(x, y)) return 0;
    const int64_t end = std::min<int64_t>(dest.right(), job.x1);
    uint8_t* d = dest.Row(y) + (x - dest.left());
    for (; x <= end; ++x, ++d, px += job.dxx, py += job.dxy) {
      const int64_t x0 = px >> kFixedShift, y0 = py >> kFixedShift;
      if (x0 + 1 < sb.b.left || x0 > sb.b.right || y0 + 1 < sb.b.bottom || y0 > sb.b.top) continue;
      if (!ReadNeighbours<1>(n, px, py, sb, source, sb.alpha ? &alphaCursor : nullptr)) return 0;
      const RGBDATA* e[4] = {};
      int64_t total = 0;
      int first = -1;
      for (int i = 0; i < 4; ++i) {
        if (!n.in[i]) continue;
        e[i] = &entries[std::min<int64_t>(n.pixel[i][0], count - 1)];
        if (first < 0) first = i;
        if (n.alpha[i] != 0) total += n.weight[i];
      }
      uint8_t rgb[3];  // blue, green, red
      for (int c = 0; c < 3; ++c) {
        auto component = [&](const RGBDATA* entry) {
          return c == 0 ? entry->blue : c == 1 ? entry->green : entry->red;
        };
        if (total == 0) {
          rgb[c] = component(e[first]);
          continue;
        }
        int64_t sum = 0;
        for (int i = 0; i < 4; ++i) {
          if (n.in[i] && n.alpha[i] != 0) sum += n.weight[i] * component(e[i]);
        }
        rgb[c] = static_cast<uint8_t>(sum / total);
      }
      *d = static_cast<uint8_t>(GetNearestPalIndexCached(lookup, rgb[2], rgb[1], rgb[0], entries));
    }
  }
  return dest.Finish() && source.Finish() && alphaCursor.Finish() ? 1 : 0;
}

}  // namespace

AffineRowMapper SelectRowMapper(const _RIMAGE* image, bool bilinear) {
  if (!image) return nullptr;
  const int bits = BitsPerPixel(image);
  switch (image->type) {
    case R_IMG_RGB24:
    case R_IMG_LAB24: return bilinear ? BilinearRow<3, 3, false, false> : NearestRow<3, false>;
    case R_IMG_CMYK32: return bilinear ? BilinearRow<4, 4, false, false> : NearestRow<4, false>;
    case R_IMG_RGBA32:
    case R_IMG_BGRA32: return bilinear ? BilinearRow<3, 4, false, true> : NearestRow<4, true>;
    case R_IMG_GRAY8:
    case R_IMG_SPOT8:
    case R_IMG_SOFTMASK: return bilinear ? BilinearRow<1, 1, false, false> : NearestRow<1, false>;
    case R_IMG_RGB48: return bilinear ? BilinearRow<3, 6, true, false> : NearestRow<6, false>;
    case R_IMG_CMYK64: return bilinear ? BilinearRow<4, 8, true, false> : NearestRow<8, false>;
    case R_IMG_GRAY16: return bilinear ? BilinearRow<1, 2, true, false> : NearestRow<2, false>;
    case R_IMG_BW1: return OneBitRow;
    case R_IMG_PALETTED:
      if (bits == 1) return OneBitRow;
      if (bits == 8) return bilinear ? PalettedBilinearRow : NearestRow<1, false>;
      return nullptr;
    default: return nullptr;
  }
}

}  // namespace affine
