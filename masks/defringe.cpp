// Defringe: the selected pixels within a width of the selection's edge, along
// rows and columns, take the colours of the nearest selected pixels deeper
// inside.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include "core/coord/rect.h"
#include "core/format/pixel_format.h"
#include "core/tiles/tile_grid.h"
#include "masks/softmask.h"
#include "qmkrip/image.h"
#include "qmkrip/mask.h"
#include "qmkrip/tiles.h"

namespace {

constexpr uint8_t kSelected = 1, kLeft = 16, kRight = 32, kBottom = 64, kTop = 128;

// Raw pixels of the image, one tile held locked for reading and writing.
class PixelAccess {
 public:
  PixelAccess(_RIMAGE* image, int32_t bits) : image_(image), bits_(bits) {}
  bool Get(int32_t x, int32_t y, uint8_t* colour) {
    if (!guard_.Hold(image_, x, y, R_TILELOCK_READWRITE)) return false;
    uint32_t bit = 0;
    const uint8_t* p = guard_.Pixel(x, y, bits_, &bit);
    if (bits_ == 1) {
      colour[0] = (*p >> (7 - bit)) & 1;
    } else {
      std::memcpy(colour, p, static_cast<size_t>(bits_ / 8));
    }
    return true;
  }
  bool Put(int32_t x, int32_t y, const uint8_t* colour) {
    if (!guard_.Hold(image_, x, y, R_TILELOCK_READWRITE)) return false;
    uint32_t bit = 0;
    uint8_t* p = guard_.Pixel(x, y, bits_, &bit);
    if (bits_ == 1) {
      const auto mask = static_cast<uint8_t>(0x80 >> bit);
      *p = static_cast<uint8_t>(colour[0] ? *p | mask : *p & ~mask);
    } else {
      std::memcpy(p, colour, static_cast<size_t>(bits_ / 8));
    }
    return true;
  }
  bool Release() { return guard_.Unlock(); }

 private:
  _RIMAGE* image_;
  int32_t bits_;
  TileLockGuard guard_;
};

// Pixel bits of the types the defringe reads, 0 for the others.
int32_t DefringeBits(const _RIMAGE* image) {
  switch (image->type) {
    case R_IMG_BW1: return 1;
    case R_IMG_GRAY8:
    case R_IMG_SPOT8:
    case R_IMG_SOFTMASK: return 8;
    case R_IMG_PALETTED: return image->bitsPerPlane == 8 ? 8 : 0;
    case R_IMG_GRAY16: return 16;
    case R_IMG_RGB24:
    case R_IMG_LAB24: return 24;
    case R_IMG_CMYK32:
    case R_IMG_RGBA32:
    case R_IMG_BGRA32: return 32;
    case R_IMG_RGB48: return 48;
    case R_IMG_CMYK64: return 64;
    default: return 0;
  }
}

// The flags of the working mask along one line: `at(i)` is the flag byte of
// position i of n.
template <class At>
void MarkLine(At at, int32_t n, int32_t r, uint8_t low, uint8_t high) {
  for (int32_t i = 0; i < n;) {
    if (at(i) == 0) {
      ++i;
      continue;
    }
    int32_t end = i;
    while (end < n && at(end) != 0) ++end;
    const int32_t length = end - i;
    if (length >= 3) {
      const int32_t first = length >= 2 * r + 1 ? r : (length - 1) / 2;
      const int32_t last = length >= 2 * r + 1 ? r : length - 1 - (length - 1) / 2;
      for (int32_t k = 0; k < first; ++k) at(i + k) |= low;
      for (int32_t k = 0; k < last; ++k) at(end - 1 - k) |= high;
    }
    i = end;
  }
}

// One row or column pass over a line: the band at the run's start takes the
// colour of the source just after it, the band reaching the run's end the
// colour of the source just before it. `pixel(i)` gives the image position.
template <class At, class Pixel>
bool FillLine(At at, Pixel pixel, int32_t n, uint8_t low, uint8_t high, PixelAccess& access) {
  uint8_t colour[8];
  auto fill = [&](int32_t from, int32_t to, int32_t source) {
    const auto [sx, sy] = pixel(source);
    if (!access.Get(sx, sy, colour)) return false;
    for (int32_t k = from; k <= to; ++k) {
      const auto [px, py] = pixel(k);
      if (!access.Put(px, py, colour)) return false;
      at(k) = kSelected;
    }
    return true;
  };
  for (int32_t i = 0; i < n;) {
    if (at(i) == 0) {
      ++i;
      continue;
    }
    int32_t end = i;
    while (end < n && at(end) != 0) ++end;
    if (at(i) & low) {
      int32_t band = i;
      while (band < end && (at(band) & low)) ++band;
      if (band < end && at(band) == kSelected && !fill(i, band - 1, band)) return false;
    }
    if (at(end - 1) & high) {
      int32_t band = end - 1;
      while (band >= i && (at(band) & high)) --band;
      if (band >= i && at(band) == kSelected && !fill(band + 1, end - 1, band)) return false;
    }
    i = end;
  }
  return true;
}

}  // namespace

int RIPDefringe(_RIMAGE* image, _RMASK* mask, unsigned char width) {
  if (!image || !mask || width == 0 || !HasTileGrid(image)) return 0;
  const int32_t bits = DefringeBits(image);
  if (bits == 0) return 0;
  const int32_t w = mask->width, h = mask->height;
  if (w < 1 || h < 1 || w > image->width || h > image->height) return 0;

  // The working mask: 1 where the mask selects.
  std::vector<uint8_t> flags;
  {
    _RIMAGE* working = CreateSoftMaskImage(w, h);
    if (!working) return 0;
    bool ok = RIPSetMaskToSoftMask(working, mask, 0, 0, w, h, kSelected, 1) != 0;
    try {
      if (ok) flags.resize(static_cast<size_t>(w) * static_cast<size_t>(h));
    } catch (const std::bad_alloc&) {
      ok = false;
    }
    ok = ok && ForEachTilePiece(working, ImageBounds(working), PieceLock(R_TILELOCK_READ),
                                [&](WVMTileRef* tile, const RECT& piece) {
                                  for (int32_t y = piece.bottom; y <= piece.top; ++y) {
                                    std::memcpy(&flags[static_cast<size_t>(y) * w + piece.left],
                                                TilePixelAddress(tile, piece.left, y, 8, nullptr),
                                                static_cast<size_t>(RectWidth(piece)));
                                  }
                                  return true;
                                });
    RIPDestroyImage(working);
    if (!ok) return 0;
  }
  auto flag = [&](int32_t x, int32_t y) -> uint8_t& { return flags[static_cast<size_t>(y) * w + x]; };
  const int32_t r = width;
  for (int32_t y = 0; y < h; ++y) {
    MarkLine([&](int32_t i) -> uint8_t& { return flag(i, y); }, w, r, kLeft, kRight);
  }
  for (int32_t x = 0; x < w; ++x) {
    MarkLine([&](int32_t i) -> uint8_t& { return flag(x, i); }, h, r, kBottom, kTop);
  }

  PixelAccess access(image, bits);
  auto rowPass = [&] {
    for (int32_t y = 0; y < h; ++y) {
      if (!FillLine([&](int32_t i) -> uint8_t& { return flag(i, y); },
                    [y](int32_t i) { return std::pair<int32_t, int32_t>{i, y}; }, w, kLeft,
                    kRight, access)) {
        return false;
      }
    }
    return true;
  };
  auto columnPass = [&] {
    for (int32_t x = 0; x < w; ++x) {
      if (!FillLine([&](int32_t i) -> uint8_t& { return flag(x, i); },
                    [x](int32_t i) { return std::pair<int32_t, int32_t>{x, i}; }, h, kBottom,
                    kTop, access)) {
        return false;
      }
    }
    return true;
  };
  if (!rowPass() || !columnPass() || !rowPass() || !columnPass()) {
    (void)access.Release();
    return 0;
  }

  // The final pass: the band pixels left take the nearest source by the row
  // and column searches.
  std::vector<int32_t> rowLeft, columnLow;
  try {
    rowLeft.assign(static_cast<size_t>(h), -1);
    columnLow.assign(static_cast<size_t>(w), -1);
  } catch (const std::bad_alloc&) {
    (void)access.Release();
    return 0;
  }
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      if (flag(x, y) != kSelected) continue;
      if (rowLeft[size_t(y)] < 0) rowLeft[size_t(y)] = x;
      if (columnLow[size_t(x)] < 0) columnLow[size_t(x)] = y;
    }
  }
  struct Candidate {
    int32_t x = 0, y = 0;
    int64_t d2 = -1;  // -1: none
  };
  auto distance = [](int64_t dx, int64_t dy) { return dx * dx + dy * dy; };
  // The source nearest position p of a line of n positions whose first
  // source is at `first`; the lower one of two as near.
  auto nearestOnLine = [](int32_t first, int32_t p, int32_t n, auto isSource) {
    if (first >= p) return first;
    int32_t below = p - 1;
    while (below >= 0 && !isSource(below)) --below;
    int32_t above = p + 1;
    while (above < n && !isSource(above)) ++above;
    return above < n && (below < 0 || above - p < p - below) ? above : below;
  };
  // The nearest source of column c for pixel (x, y).
  auto inColumn = [&](int32_t c, int32_t x, int32_t y) {
    Candidate k;
    k.x = c;
    k.y = nearestOnLine(columnLow[size_t(c)], y, h,
                        [&](int32_t v) { return flag(c, v) == kSelected; });
    k.d2 = distance(x - c, y - k.y);
    return k;
  };
  auto inRow = [&](int32_t row, int32_t x, int32_t y) {
    Candidate k;
    k.y = row;
    k.x = nearestOnLine(rowLeft[size_t(row)], x, w,
                        [&](int32_t v) { return flag(v, row) == kSelected; });
    k.d2 = distance(x - k.x, y - row);
    return k;
  };
  // The better candidate of the nearest marked lines at or before and at or
  // after `at` (of n lines); d2 < 0 when no line is marked.
  auto nearestLine = [](const std::vector<int32_t>& marks, int32_t at, int32_t n, auto in) {
    Candidate best;
    int32_t before = at;
    while (before >= 0 && marks[size_t(before)] < 0) --before;
    int32_t after = at;
    while (after < n && marks[size_t(after)] < 0) ++after;
    if (before >= 0) best = in(before);
    if (after < n && after != before) {
      const Candidate other = in(after);
      if (best.d2 < 0 || other.d2 < best.d2) best = other;
    }
    return best;
  };
  uint8_t colour[8];
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      if (flag(x, y) <= 15) continue;
      const Candidate column = nearestLine(columnLow, x, w, [&](int32_t c) {
        return inColumn(c, x, y);
      });
      const Candidate row = nearestLine(rowLeft, y, h, [&](int32_t r) { return inRow(r, x, y); });
      Candidate pick = row;
      if (pick.d2 < 0 || (column.d2 >= 0 && column.d2 < row.d2)) pick = column;
      if (pick.d2 < 0) continue;  // no source anywhere
      if (!access.Get(pick.x, pick.y, colour) || !access.Put(x, y, colour)) {
        (void)access.Release();
        return 0;
      }
      flag(x, y) = kSelected;
      if (rowLeft[size_t(y)] < 0 || x < rowLeft[size_t(y)]) rowLeft[size_t(y)] = x;
      if (columnLow[size_t(x)] < 0 || y < columnLow[size_t(x)]) columnLow[size_t(x)] = y;
    }
  }
  return access.Release() ? 1 : 0;
}
