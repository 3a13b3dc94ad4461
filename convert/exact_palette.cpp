// Exact palettes: the distinct pixel values of an image, sorted, when there
// are few enough of them, and the lossless 8-bit paletted copy over such a
// palette.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/coord/rect.h"
#include "core/format/pixel_format.h"
#include "core/palette/palette_internal.h"
#include "core/tiles/tile_grid.h"
#include "platform/zndclr/zndclr.h"
#include "qmkrip/colormap.h"
#include "qmkrip/convert.h"
#include "qmkrip/image.h"
#include "qmkrip/palette.h"

namespace {

// Palettes count their entries in 16 signed bits.
constexpr uint32_t kMaxKeys = 32767;

inline uint32_t Key3(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16;
}
inline uint32_t Key4(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// The key of a pixel by its image type.
uint32_t PixelKey(uint32_t type, const uint8_t* p) {
  switch (type) {
    case R_IMG_GRAY8: return p[0];
    case R_IMG_RGB24:
    case R_IMG_LAB24: return Key3(p);
    default: return Key4(p);
  }
}

// Keys seen recently with a value each (the key's index, or 0 for present):
// a direct-mapped memo in front of the binary search.
class KeyMemo {
 public:
  KeyMemo() : slots_(kSlots, 0) {}
  // The value of `key`, or -1 when it is not remembered.
  int64_t Find(uint32_t key) const {
    const uint64_t slot = slots_[Slot(key)];
    return (slot & 0xFFFFFFFFu) == key && slot >> 32 ? static_cast<int64_t>(slot >> 32) - 1 : -1;
  }
  void Put(uint32_t key, uint32_t value) { slots_[Slot(key)] = (uint64_t{value} + 1) << 32 | key; }

 private:
  static constexpr size_t kSlots = 4096;
  static size_t Slot(uint32_t key) { return (key * 2654435761u) >> 20; }
  std::vector<uint64_t> slots_;
};

// Walks the pixels of the image's clip rectangle piece by piece:
// visit(x, y, pixel run start, count) for each row of each piece.
template <class Visit>
bool WalkRows(_RIMAGE* image, int lockMode, Visit&& visit) {
  const RECT area = IntersectRects(ImageBounds(image), image->clipRect);
  if (IsEmptyRect(area)) return true;
  const int32_t bytes = FormatOf(image).bytesPerPixel;
  return ForEachTilePiece(
      image, area, PieceLock(lockMode), [&](WVMTileRef* tile, const RECT& piece) {
        for (int32_t y = piece.bottom; y <= piece.top; ++y) {
          const uint8_t* p = TilePixelAddress(tile, piece.left, y, bytes * 8, nullptr);
          if (!visit(piece.left, y, p, static_cast<int32_t>(RectWidth(piece)))) { return false; }
        }
        return true;
      });
}

// The scan shared by every type: keys gathered into `keys`; false when there
// are more than `limit` (then `overflow` is set) or a tile fails.
template <int Bytes, class KeyOf>
bool ScanKeysOf(_RIMAGE* image, uint32_t limit, std::vector<uint32_t>& keys, bool* overflow,
                KeyOf&& keyOf) {
  KeyMemo memo;
  return WalkRows(image, R_TILELOCK_READ, [&](int32_t, int32_t, const uint8_t* p, int32_t n) {
    for (int32_t i = 0; i < n; ++i, p += Bytes) {
      const uint32_t key = keyOf(p);
      // Keys once in the set stay there.
      if (memo.Find(key) >= 0) continue;
      const auto at = std::lower_bound(keys.begin(), keys.end(), key);
      if (at == keys.end() || *at != key) {
        if (keys.size() >= limit) {
          *overflow = true;
          return false;
        }
        keys.insert(at, key);
      }
      memo.Put(key, 0);
    }
    return true;
  });
}

bool ScanKeys(_RIMAGE* image, uint32_t limit, std::vector<uint32_t>& keys, bool* overflow) {
  switch (image->type) {
    case R_IMG_GRAY8:
      return ScanKeysOf<1>(image, limit, keys, overflow, [](const uint8_t* p) { return p[0]; });
    case R_IMG_RGB24:
    case R_IMG_LAB24: return ScanKeysOf<3>(image, limit, keys, overflow, Key3);
    default: return ScanKeysOf<4>(image, limit, keys, overflow, Key4);
  }
}

// The palette of a key set by image type; null for an empty set.
__RPALETTE* PaletteOfKeys(uint32_t type, const std::vector<uint32_t>& keys) {
  if (keys.empty()) return nullptr;
  const auto count = static_cast<int16_t>(keys.size());
  switch (type) {
    case R_IMG_RGB24:
    case R_IMG_RGBA32:
    case R_IMG_BGRA32: {
      __RPALETTE* pal = RIPCreatePalette(R_PAL_COLOR, count);
      if (!pal) return nullptr;
      RGBDATA* e = PaletteRGBEntries(pal);
      for (size_t i = 0; i < keys.size(); ++i) {
        const uint32_t k = keys[i];
        const uint8_t b0 = k & 255, b1 = (k >> 8) & 255, b2 = (k >> 16) & 255;
        // RGBA keys hold R in their lowest byte.
        if (type == R_IMG_RGBA32) {
          e[i] = RGBDATA{b2, b1, b0};
        } else {
          e[i] = RGBDATA{b0, b1, b2};
        }
      }
      return pal;
    }
    case R_IMG_CMYK32: {
      __RPALETTE* pal = RIPCreatePalette(R_PAL_CMYK, count);
      if (!pal) return nullptr;
      CMYKDATA* e = PaletteCMYKEntries(pal);
      for (size_t i = 0; i < keys.size(); ++i) std::memcpy(&e[i], &keys[i], 4);
      return pal;
    }
    default: {
      __RPALETTE* pal = RIPCreatePalette(R_PAL_COLORSPEC, count);
      if (!pal) return nullptr;
      const uint16_t colourType =
          type == R_IMG_GRAY8 ? CLR_COLORSPEC::kTypeGray : CLR_COLORSPEC::kTypeLab255;
      for (size_t i = 0; i < keys.size(); ++i) {
        uint8_t bytes[4];
        std::memcpy(bytes, &keys[i], 4);
        CLR_COLORSPEC colour;
        colour.SetType(colourType);
        (void)RIPSetColorSpecFromPixel(&colour, bytes);
        (void)RIPSetPaletteEntry(pal, static_cast<uint16_t>(i), colour);
      }
      return pal;
    }
  }
}

int ScanExactColors(_RIMAGE* image, __RPALETTE** palette, uint32_t limit) {
  if (!HasTileGrid(image)) return 0;
  if (limit > kMaxKeys) limit = kMaxKeys;
  std::vector<uint32_t> keys;
  try {
    keys.reserve(limit);
  } catch (const std::bad_alloc&) { return 0; }
  bool overflow = false;
  const bool walked = ScanKeys(image, limit, keys, &overflow);
  if (overflow) return 0;
  if (palette) *palette = PaletteOfKeys(image->type, keys);
  return walked ? 1 : 0;
}

// The writer's keys of a palette's entries for the image type; empty when
// the palette does not hold the entry kind the type needs.
std::vector<uint32_t> PaletteKeys(uint32_t type, const __RPALETTE* pal) {
  std::vector<uint32_t> keys;
  const bool cmyk = type == R_IMG_CMYK32;
  if ((PaletteEntryKind(pal) == PalEntryKind::kCMYK) != cmyk ||
      PaletteEntryKind(pal) == PalEntryKind::kColorSpec) {
    return keys;
  }
  keys.resize(static_cast<size_t>(pal->count));
  for (int i = 0; i < pal->count; ++i) {
    if (cmyk) {
      std::memcpy(&keys[static_cast<size_t>(i)], &PaletteCMYKEntries(pal)[i], 4);
      continue;
    }
    const RGBDATA& e = PaletteRGBEntries(pal)[i];
    const uint32_t b = e.blue, g = e.green, r = e.red;
    switch (type) {
      case R_IMG_RGB24: keys[static_cast<size_t>(i)] = b | g << 8 | r << 16; break;
      case R_IMG_RGBA32: keys[static_cast<size_t>(i)] = r | g << 8 | b << 16 | 255u << 24; break;
      default: keys[static_cast<size_t>(i)] = b | g << 8 | r << 16 | 255u << 24; break;
    }
  }
  return keys;
}

_RIMAGE* WriteExactIndices(_RIMAGE* image, __RPALETTE* palette) {
  if (!palette || palette->count < 1 || !HasTileGrid(image)) return nullptr;
  std::vector<uint32_t> keys;
  try {
    keys = PaletteKeys(image->type, palette);
  } catch (const std::bad_alloc&) { return nullptr; }
  if (keys.empty()) return nullptr;
  _RIMAGE* created =
      RIPCreatePalettedImageEx2(palette, image->width, image->height, 8, 1, image->xPelsPerKM,
                                image->yPelsPerKM, 1, nullptr, nullptr);
  if (!created) return nullptr;
  created->flags &= ~RIMAGE_FLAG_PALETTE_NOT_OWNED;
  const uint32_t type = image->type;
  const int32_t bytes = FormatOf(image).bytesPerPixel;
  KeyMemo memo;
  // Every pixel lands in the new image at its own place; the new image has
  // no clip, mask or alpha, so its bytes are written directly.
  TileLockGuard out;
  const bool walked =
      WalkRows(image, R_TILELOCK_READ, [&](int32_t x, int32_t y, const uint8_t* p, int32_t n) {
        int32_t i = 0;
        while (i < n) {
          if (!out.Hold(created, x + i, y, R_TILELOCK_READWRITE)) return false;
          WVMTileRef* tile = out.tile();
          const int32_t end = std::min<int32_t>(n, tile->rect.right - x + 1);
          uint8_t* d = TilePixelAddress(tile, x + i, y, 8, nullptr);
          for (; i < end; ++i, p += bytes) {
            const uint32_t key = PixelKey(type, p);
            int64_t index = memo.Find(key);
            if (index < 0) {
              const auto at = std::lower_bound(keys.begin(), keys.end(), key);
              index = at - keys.begin();
              memo.Put(key, static_cast<uint32_t>(index));
            }
            *d++ = static_cast<uint8_t>(index % 256);
          }
        }
        return true;
      });
  if (!out.Unlock() || !walked) {
    created->flags |= RIMAGE_FLAG_PALETTE_NOT_OWNED;
    RIPDestroyImage(created);
    return nullptr;
  }
  return created;
}

}  // namespace

int ScanExactColorsRGB24(_RIMAGE* image, __RPALETTE** palette, unsigned int limit) {
  return ScanExactColors(image, palette, limit);
}
int ScanExactColorsRGBA(_RIMAGE* image, __RPALETTE** palette, unsigned int limit) {
  return ScanExactColors(image, palette, limit);
}
int ScanExactColorsBGRA(_RIMAGE* image, __RPALETTE** palette, unsigned int limit) {
  return ScanExactColors(image, palette, limit);
}
int ScanExactColorsCMYK(_RIMAGE* image, __RPALETTE** palette, unsigned int limit) {
  return ScanExactColors(image, palette, limit);
}
int ScanExactColorsGray(_RIMAGE* image, __RPALETTE** palette, unsigned int limit) {
  return ScanExactColors(image, palette, limit);
}
int ScanExactColorsLab(_RIMAGE* image, __RPALETTE** palette, unsigned int limit) {
  return ScanExactColors(image, palette, limit);
}

_RIMAGE* WriteExactIndicesRGB24(_RIMAGE* image, __RPALETTE* palette) {
  return WriteExactIndices(image, palette);
}
_RIMAGE* WriteExactIndicesRGBA(_RIMAGE* image, __RPALETTE* palette) {
  return WriteExactIndices(image, palette);
}
_RIMAGE* WriteExactIndicesBGRA(_RIMAGE* image, __RPALETTE* palette) {
  return WriteExactIndices(image, palette);
}
_RIMAGE* WriteExactIndicesCMYK(_RIMAGE* image, __RPALETTE* palette) {
  return WriteExactIndices(image, palette);
}

int RIPCreateExactPalette(_RIMAGE* image, __RPALETTE** palette, unsigned int limit) {
  if (!image) return 0;
  switch (image->type) {
    case R_IMG_RGB24: return ScanExactColorsRGB24(image, palette, limit);
    case R_IMG_RGBA32: return ScanExactColorsRGBA(image, palette, limit);
    case R_IMG_BGRA32: return ScanExactColorsBGRA(image, palette, limit);
    case R_IMG_CMYK32: return ScanExactColorsCMYK(image, palette, limit);
    case R_IMG_GRAY8: return ScanExactColorsGray(image, palette, limit);
    case R_IMG_LAB24: return ScanExactColorsLab(image, palette, limit);
    default: return 0;
  }
}

_RIMAGE* RIPCreateExactPalettedImage(_RIMAGE* image, __RPALETTE* palette,
                                     const ColorSystem::ColorContext& /*context*/) {
  if (!image) return nullptr;
  switch (image->type) {
    case R_IMG_RGB24: return WriteExactIndicesRGB24(image, palette);
    case R_IMG_RGBA32: return WriteExactIndicesRGBA(image, palette);
    case R_IMG_BGRA32: return WriteExactIndicesBGRA(image, palette);
    case R_IMG_CMYK32: return WriteExactIndicesCMYK(image, palette);
    default: return nullptr;
  }
}
