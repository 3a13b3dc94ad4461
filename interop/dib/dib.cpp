// Images over, from and into device-independent bitmaps.
#include "qmkrip/dib.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "core/alloc/alloc.h"
#include "core/coord/rect.h"
#include "core/format/pixel_format.h"
#include "core/palette/palette_internal.h"
#include "core/tiles/image_memory.h"
#include "core/tiles/tile_grid.h"
#include "qmkrip/blit.h"
#include "qmkrip/convert.h"
#include "qmkrip/image.h"
#include "qmkrip/palette.h"
#include "qmkrip/tiles.h"

namespace {

// The fields of a checked DIB.
struct DibLayout {
  int32_t width = 0;
  int32_t height = 0;  // rows
  // Set for a negative height: the first row in memory is then the top row of the picture instead
  // of the bottom one.
  bool topDown = false;
  int bits = 0;
  uint32_t compression = BI_RGB;
  uint32_t xPelsPerKM = 0, yPelsPerKM = 0;
  const uint8_t* table = nullptr;
  int entrySize = 4;   // bytes of one table entry
  int entries = 0;     // entries of the palette made from the table
  // Three 32-bit masks in the order red, green, blue; null unless the compression is BI_BITFIELDS.
  const uint8_t* masks = nullptr;
  // Points into the caller's DIB, as do `table` and `masks`, so a layout is valid only as long as
  // that memory.
  uint8_t* pixels = nullptr;
  int64_t stride = 0;
};

// Pixels per metre become pixels per kilometre: 3780 gives 3,780,000. The product is formed in 64
// bits and capped, since values above 4,294,967 would not fit the result. Zero and negative
// resolutions give 0.
uint32_t PerKM(int32_t perMetre) {
  return perMetre > 0 ? static_cast<uint32_t>(std::min<int64_t>(int64_t{perMetre} * 1000, UINT32_MAX))
                      : 0;
}

// Reads either header form and derives where table, masks and pixels start. Only header fields are
// checked, so the block must really hold all that its header announces. On false, `out` may be
// partly filled and must not be used.
bool ReadLayout(const void* dib, DibLayout& out) {
  if (!dib) return false;
  const auto* base = static_cast<const uint8_t*>(dib);
  DWORD size;
  // The first four bytes give the header's size, which tells the two forms apart. Headers longer
  // than BITMAPINFOHEADER are read by their leading fields, and the data after them is found
  // through this size.
  std::memcpy(&size, base, 4);
  int64_t width, height;
  int planes, bits;
  DWORD compression = BI_RGB, sizeImage = 0, used = 0;
  if (size == sizeof(BITMAPCOREHEADER)) {
    BITMAPCOREHEADER h;
    std::memcpy(&h, base, sizeof h);
    width = h.bcWidth, height = h.bcHeight, planes = h.bcPlanes, bits = h.bcBitCount;
    // The table after the short header has entries of three bytes, without the fourth byte of the
    // longer form.
    out.entrySize = 3;
  } else if (size >= sizeof(BITMAPINFOHEADER)) {
    BITMAPINFOHEADER h;
    std::memcpy(&h, base, sizeof h);
    width = h.biWidth, height = h.biHeight, planes = h.biPlanes, bits = h.biBitCount;
    compression = h.biCompression, sizeImage = h.biSizeImage, used = h.biClrUsed;
    out.xPelsPerKM = PerKM(h.biXPelsPerMeter), out.yPelsPerKM = PerKM(h.biYPelsPerMeter);
    out.entrySize = 4;
  } else {
    return false;
  }
  // INT32_MIN is refused because its negation, needed for the row count of a top-down DIB, does
  // not fit 32 bits.
  if (planes != 1 || width <= 0 || height == 0 || height == INT32_MIN) return false;
  if (bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) {
    return false;
  }
  if (compression != BI_RGB && !(compression == BI_BITFIELDS && (bits == 16 || bits == 32))) {
    return false;
  }
  out.width = static_cast<int32_t>(width);
  out.topDown = height < 0;
  out.height = static_cast<int32_t>(height < 0 ? -height : height);
  out.bits = bits;
  out.compression = compression;
  const int64_t rowBytes = (width * bits + 7) >> 3;
  out.stride = (rowBytes + 3) & ~int64_t{3};
  // Rows are normally padded to 4 bytes. When the stated image size is too small for that, 2-byte
  // padding is tried: ten 8-bit rows of 5 pixels need 80 bytes at stride 8, but a stated size of
  // 60 is met by stride 6. Anything smaller is refused, and a stated size of 0 leaves the stride
  // at 4-byte padding.
  if (sizeImage != 0 && out.stride * out.height > sizeImage) {
    out.stride = (rowBytes + 1) & ~int64_t{1};
    if (out.stride * out.height > sizeImage) return false;
  }
  if (out.stride * out.height > INT32_MAX) return false;
  const uint8_t* after = base + size;
  if (bits <= 8) {
    const int64_t full = int64_t{1} << bits;
    if (used > full) return false;
    // A count of 0 stands for the full table, so 4 bits give 16 entries. The short header has no
    // count and takes this way too.
    out.entries = used != 0 ? static_cast<int>(used) : static_cast<int>(full);
    out.table = after;
    after += int64_t{out.entries} * out.entrySize;
  } else if (compression == BI_BITFIELDS) {
    out.masks = after;
    after += 12;
  }
  out.pixels = const_cast<uint8_t*>(after);
  return true;
}

// Both table forms store blue, green, red in this order; only the step between entries differs.
RGBDATA Entry(const DibLayout& d, int i) {
  const uint8_t* e = d.table + int64_t{i} * d.entrySize;
  return RGBDATA{e[0], e[1], e[2]};
}

bool IsBlack(const RGBDATA& e) { return e.blue == 0 && e.green == 0 && e.red == 0; }
bool IsWhite(const RGBDATA& e) { return e.blue >= 255 && e.green >= 255 && e.red >= 255; }

// A palette of the table's entries, typed by RIPDeterminePaletteType.
__RPALETTE* PaletteOf(const DibLayout& d) {
  // R_PAL_COLOR is provisional: HeaderOver and ChooseImageTypeForDIB settle the type afterwards.
  // The caller owns the palette.
  __RPALETTE* palette = RIPCreatePalette(R_PAL_COLOR, static_cast<int16_t>(d.entries));
  if (!palette) return nullptr;
  RGBDATA* entries = PaletteRGBEntries(palette);
  for (int i = 0; i < d.entries; ++i) entries[i] = Entry(d, i);
  return palette;
}

bool SameEntries(const __RPALETTE* a, const __RPALETTE* b) {
  // Null on either side counts as different, so a fixed palette that could not be created simply
  // does not match in PaletteTypeOf.
  return a && b && a->count == b->count &&
         std::memcmp(PaletteRGBEntries(a), PaletteRGBEntries(b), sizeof(RGBDATA) * a->count) == 0;
}

// Grey (2 or 3), fixed (5, 6) or colour (4) by the entries.
uint16_t PaletteTypeOf(const __RPALETTE* palette) {
  const RGBDATA* e = PaletteRGBEntries(palette);
  bool grey = true, ramp = true;
  for (int i = 0; i < palette->count; ++i) {
    grey = grey && e[i].blue == e[i].green && e[i].green == e[i].red;
    // Testing blue alone is enough, because `ramp` matters only when all three channels are equal.
    ramp = ramp && e[i].blue == i;
  }
  // The entries 0, 85, 170, 255 are grey but no ramp and give R_PAL_GRAY; 256 entries from 0 to
  // 255 give R_PAL_GRAYRAMP. Two grey entries count as R_PAL_GRAY whatever their values.
  if (grey) return palette->count == 2 || !ramp ? R_PAL_GRAY : R_PAL_GRAYRAMP;
  for (uint16_t fixed : {uint16_t{R_PAL_SYSTEM}, uint16_t{R_PAL_16COLOR}}) {
    std::unique_ptr<__RPALETTE, CleanupRPalette> known(RIPCreatePalette(fixed, 1));
    if (SameEntries(palette, known.get())) return fixed;
  }
  return R_PAL_COLOR;
}

// The header over the rows at `pixels` (bottom row first, `stride` apart).
_RIMAGE* HeaderOver(const DibLayout& d, uint8_t* pixels, bool* ok) {
  *ok = false;
  uint32_t type;
  __RPALETTE* palette = nullptr;
  if (d.bits <= 8) {
    // Only the short header form with black first and white second becomes a plain one-bit image;
    // other tables keep their palette.
    const bool blackWhite = d.entrySize == 3 && d.entries == 2 && IsBlack(Entry(d, 0)) &&
                            IsWhite(Entry(d, 1));
    if (blackWhite) {
      type = R_IMG_BW1;
    } else {
      palette = PaletteOf(d);
      if (!palette || RIPDeterminePaletteType(palette) != 1) {
        RIPDestroyPalette(palette);
        return nullptr;
      }
      type = R_IMG_PALETTED;
    }
  } else if (d.bits == 24) {
    type = R_IMG_RGB24;
  } else {
    // 16- and 32-bit pixels have no header form here; RIPCopyDIBtoImage sends them to
    // CopyBitfieldDIBToImage instead.
    return nullptr;
  }
  _RIMAGE* image = palette ? RIPCreatePalettedImageHeader(palette, d.width, d.height, d.bits, 1,
                                                          d.xPelsPerKM, d.yPelsPerKM, pixels)
                           : RIPCreateImageHeader(type, d.width, d.height, d.xPelsPerKM,
                                                  d.yPelsPerKM, pixels);
  if (!image) {
    RIPDestroyPalette(palette);
    return nullptr;
  }
  // The palette was made here for this image, so the image must count as its owner. Until the
  // header exists, the failure paths above destroy it.
  if (palette) image->flags &= ~RIMAGE_FLAG_PALETTE_NOT_OWNED;
  // The creation calls are given no stride, so the DIB's own is entered afterwards; it may have
  // only 2-byte padding. The data size has to follow it.
  image->tiles[0][0].bytesPerLine = static_cast<uint32_t>(d.stride);
  image->dataSize = static_cast<uint32_t>(d.stride * d.height);
  *ok = true;
  return image;
}

// The DIB's rows bottom-up in a new block (top-down DIBs).
uint8_t* BottomUpRows(const DibLayout& d) {
  auto* rows = static_cast<uint8_t*>(RipMalloc(static_cast<size_t>(d.stride * d.height)));
  if (!rows) return nullptr;
  for (int32_t r = 0; r < d.height; ++r) {
    std::memcpy(rows + int64_t{r} * d.stride, d.pixels + int64_t{d.height - 1 - r} * d.stride,
                static_cast<size_t>(d.stride));
  }
  return rows;
}

// A bottom-up DIB gets an image lying directly over its pixels; a top-down one is copied into a
// new image. With `takeOver` the DIB's memory passes to the callee on success only: on null it is
// still the caller's.
_RIMAGE* CreateImageHeaderForDIB(BITMAPINFOHEADER* dib, bool takeOver) {
  DibLayout d;
  if (!ReadLayout(dib, d)) return nullptr;
  bool ok;
  if (!d.topDown) {
    _RIMAGE* image = HeaderOver(d, d.pixels, &ok);
    if (!image) return nullptr;
    if (takeOver) {
      image->memType = R_MEM_OWNED_BUFFER;
      // The buffer to own starts at the DIB's header, not at its pixels, because header, table and
      // rows are one block.
      image->startBuf = reinterpret_cast<unsigned char*>(dib);
      AddTileManagerMemUsed(nullptr, image->dataSize);
    }
    return image;
  }
  // A top-down DIB: its rows turned bottom-up into a new image.
  std::unique_ptr<uint8_t, decltype(&std::free)> rows(BottomUpRows(d), &std::free);
  if (!rows) return nullptr;
  // Declared after `rows`, so the header is destroyed before the block its tile points into.
  std::unique_ptr<_RIMAGE, CleanupRImage> header(HeaderOver(d, rows.get(), &ok));
  if (!header) return nullptr;
  _RIMAGE* image = RIPCreateCompatibleImageEx(header.get(), d.width, d.height, 1, nullptr, nullptr,
                                              nullptr);
  if (!image) return nullptr;
  if (image->palette == header->palette && image->palette) {
    // The new image keeps a palette of its own.
    if (!RIPDuplicateAndOwnPalette(image)) {
      RIPDestroyImage(image);
      return nullptr;
    }
  }
  if (RIPConvertImageToImage(nullptr, image, 0, 0, header.get(), 0, 0, d.width, d.height) != 1) {
    RIPDestroyImage(image);
    return nullptr;
  }
  // The new image no longer needs the DIB. Freeing it last leaves it intact for the caller on the
  // failures above; the block must come from malloc.
  if (takeOver) std::free(dib);
  return image;
}

// Chooses the type of a new image for the DIB; `palette` receives an owned
// palette for paletted images.
int ChooseImageTypeForDIB(const DibLayout& d, uint32_t* type, __RPALETTE** palette) {
  *palette = nullptr;
  if (d.bits > 8) {
    *type = R_IMG_RGB24;
    return 1;
  }
  // The entries decide, not the pixel depth: an 8-bit DIB whose table holds just black and white
  // also becomes a one-bit image, in either order.
  if (d.entries == 2) {
    const RGBDATA a = Entry(d, 0), b = Entry(d, 1);
    if ((IsBlack(a) && IsWhite(b)) || (IsWhite(a) && IsBlack(b))) {
      *type = R_IMG_BW1;
      return 1;
    }
  }
  __RPALETTE* made = PaletteOf(d);
  if (!made) return 0;
  made->palType = PaletteTypeOf(made);
  // In a grey ramp each index equals its grey value, so the palette carries no information and an
  // 8-bit gray image can replace it.
  if (made->palType == R_PAL_GRAYRAMP) {
    RIPDestroyPalette(made);
    *type = R_IMG_GRAY8;
    return 1;
  }
  *palette = made;
  *type = R_IMG_PALETTED;
  return 1;
}

// 2^bits levels spread over 0..255.
std::unique_ptr<uint8_t[]> MakeLevelExpansionTable(int n) {
  if (n < 1 || n > 256) return nullptr;
  std::unique_ptr<uint8_t[]> table(RipNewArray<uint8_t>(static_cast<size_t>(n)));
  if (!table) return nullptr;
  // The ends map exactly to 0 and 255. For a 5-bit field n is 32: level 16 gives 16 * 255 / 31 =
  // 131 and level 31 gives 255. A single level is handled apart to avoid dividing by 0.
  for (int i = 0; i < n; ++i) table[i] = static_cast<uint8_t>(n == 1 ? 0 : i * 255 / (n - 1));
  return table;
}

struct Field {
  uint32_t mask = 0;
  int shift = 0;
  int width = 0;
  std::unique_ptr<uint8_t[]> levels;  // fields narrower than 8 bits
  // Brings one channel to 8 bits. Narrow fields go through the table; wider ones lose their low
  // bits, so a 10-bit 1023 becomes 1023 >> 2 = 255. Relies on `mask` being one unbroken run of
  // `width` bits, which keeps the table index in range.
  uint8_t Of(uint32_t pixel) const {
    if (mask == 0) return 0;
    const uint32_t v = (pixel & mask) >> shift;
    if (width < 8) return levels[v];
    return static_cast<uint8_t>(v >> (width - 8));
  }
};

// Unpacks 16- and 32-bit pixels straight into the tiles of a 24-bit, one-plane image of exactly
// the DIB's size. Without masks in the DIB, 5-5-5 or 8-8-8 fields are assumed.
int CopyBitfieldDIBToImage(const DibLayout& d, _RIMAGE* image) {
  if ((d.bits != 16 && d.bits != 32) || image->bitsPerPlane != 24 || image->planes != 1 ||
      image->width != d.width || image->height != d.height) {
    return 0;
  }
  uint32_t masks[3];  // red, green, blue
  if (d.compression == BI_BITFIELDS) {
    std::memcpy(masks, d.masks, sizeof masks);
  } else if (d.bits == 16) {
    masks[0] = 0x7C00, masks[1] = 0x3E0, masks[2] = 0x1F;
  } else {
    masks[0] = 0xFF0000, masks[1] = 0xFF00, masks[2] = 0xFF;
  }
  Field fields[3];
  for (int k = 0; k < 3; ++k) {
    Field& f = fields[k];
    f.mask = masks[k];
    if (f.mask == 0) continue;  // no field: the channel is 0
    // The lowest run of set bits defines the field: 0x7E0 gives shift 5 and width 6. A mask with
    // gaps is cut to that run, so 0xF0F becomes 0xF. Zero masks were skipped above, which keeps
    // the shift below 32.
    f.shift = std::countr_zero(f.mask);
    f.width = std::countr_one(f.mask >> f.shift);
    // A field of the full 32 bits needs its own case, since shifting 1u by 32 is undefined.
    f.mask = f.width >= 32 ? UINT32_MAX << f.shift : ((1u << f.width) - 1) << f.shift;
    if (f.width < 8) {
      f.levels = MakeLevelExpansionTable(1 << f.width);
      if (!f.levels) return 0;
    }
  }
  const int bytes = d.bits / 8;
  const bool ok = ForEachTilePiece(
      image, ImageBounds(image), PieceLock(R_TILELOCK_WRITEONLY),
      [&](WVMTileRef* tile, const RECT& piece) {
        for (int32_t y = piece.bottom; y <= piece.top; ++y) {
          // `y` counts from the bottom row. In a top-down DIB of 100 rows, image row 0 is
          // therefore memory row 99.
          const int64_t memoryRow = d.topDown ? d.height - 1 - y : y;
          const uint8_t* from = d.pixels + memoryRow * d.stride + int64_t{piece.left} * bytes;
          uint8_t* to = TilePixelAddress(tile, piece.left, y, 24, nullptr);
          for (int32_t x = piece.left; x <= piece.right; ++x, from += bytes, to += 3) {
            // Cleared for each pixel because a 16-bit pixel fills only two of the four bytes.
            uint32_t pixel = 0;
            std::memcpy(&pixel, from, static_cast<size_t>(bytes));
            // Image bytes run blue, green, red while the fields run red, green, blue, hence the
            // reversed indices. The 5-5-5 pixel 0x7C00 becomes 0, 0, 255.
            to[0] = fields[2].Of(pixel);
            to[1] = fields[1].Of(pixel);
            to[2] = fields[0].Of(pixel);
          }
        }
        return true;
      });
  return ok ? 1 : 0;
}

}  // namespace

_RIMAGE* RIPCreateImageFromDIB(BITMAPINFOHEADER* dib) { return CreateImageHeaderForDIB(dib, true); }

// The DIB stays the caller's. A bottom-up DIB must outlive the image, which shares its pixels; for
// a top-down one the image is a separate copy, so changes to it do not reach the DIB.
_RIMAGE* RIPCreateImagePtrToDIB(BITMAPINFOHEADER* dib) {
  _RIMAGE* image = CreateImageHeaderForDIB(dib, false);
  if (image && image->memType == R_MEM_HEADER) image->startBuf = nullptr;
  return image;
}

// Leaves the DIB to the caller and copies its pixels, and also takes 16- and 32-bit DIBs, which
// become 24-bit RGB.
_RIMAGE* RIPCreateImageFromDIB_New(const BITMAPINFOHEADER* dib) {
  DibLayout d;
  if (!ReadLayout(dib, d)) return nullptr;
  uint32_t type;
  __RPALETTE* palette;
  if (ChooseImageTypeForDIB(d, &type, &palette) != 1) return nullptr;
  _RIMAGE* image;
  if (palette) {
    image = RIPCreatePalettedImageEx2(palette, d.width, d.height, d.bits, 1, d.xPelsPerKM,
                                      d.yPelsPerKM, 2, nullptr, nullptr);
    if (!image) {
      RIPDestroyPalette(palette);
      return nullptr;
    }
    // Ownership passes to the image only once it exists; before that, the failure path destroys
    // the palette.
    image->flags &= ~RIMAGE_FLAG_PALETTE_NOT_OWNED;
  } else {
    image = RIPCreateImageEx2(type, d.width, d.height, d.xPelsPerKM, d.yPelsPerKM, 2, nullptr,
                              nullptr);
    if (!image) return nullptr;
  }
  if (RIPCopyDIBtoImage(nullptr, image, dib) != 1) {
    RIPDestroyImage(image);
    return nullptr;
  }
  return image;
}

int RIPCopyDIBtoImage(_RS* rs, _RIMAGE* image, const BITMAPINFOHEADER* dib) {
  DibLayout d;
  if (!image || !ReadLayout(dib, d)) return 0;
  // These depths are unpacked directly and need an image of the DIB's size; the others are
  // converted through an image header over the DIB.
  if (d.bits == 16 || d.bits == 32) return CopyBitfieldDIBToImage(d, image);
  std::unique_ptr<_RIMAGE, CleanupRImage> header(
      RIPCreateImagePtrToDIB(const_cast<BITMAPINFOHEADER*>(dib)));
  if (!header) return 0;
  return RIPConvertImageToImage(rs, image, 0, 0, header.get(), 0, 0, image->width,
                                image->height) == 1
             ? 1
             : 0;
}

// The DIB must come with a complete header and colour table, for they determine the format the
// image is converted to. DIBs of 16 and 32 bits give 0.
int RIPCopyImagetoDIB(_RS* rs, BITMAPINFOHEADER* dib, _RIMAGE* image) {
  DibLayout d;
  if (!image || !ReadLayout(dib, d)) return 0;
  bool ok;
  if (!d.topDown) {
    std::unique_ptr<_RIMAGE, CleanupRImage> header(HeaderOver(d, d.pixels, &ok));
    if (!header) return 0;
    return RIPConvertImageToImage(rs, header.get(), 0, 0, image, 0, 0, image->width,
                                  image->height);
  }
  // A top-down DIB receives the rows in its own order: converted bottom-up
  // into a copy of its rows, then written back reversed.
  std::unique_ptr<uint8_t, decltype(&std::free)> rows(BottomUpRows(d), &std::free);
  if (!rows) return 0;
  // The block begins as a copy of the DIB's rows, so pixels the conversion does not reach go back
  // unchanged.
  std::unique_ptr<_RIMAGE, CleanupRImage> header(HeaderOver(d, rows.get(), &ok));
  if (!header) return 0;
  const int result =
      RIPConvertImageToImage(rs, header.get(), 0, 0, image, 0, 0, image->width, image->height);
  // The DIB's pixels have not been written yet, so a failed conversion leaves them as they were.
  if (result != 1) return result;
  for (int32_t r = 0; r < d.height; ++r) {
    std::memcpy(d.pixels + int64_t{d.height - 1 - r} * d.stride, rows.get() + int64_t{r} * d.stride,
                static_cast<size_t>(d.stride));
  }
  return result;
}

int RIPCopyImagetoDIB(_RS*, std::vector<uint8_t>& packed, _RIMAGE* image) {
  if (!image || image->width < 1 || image->height < 1) return 0;
  const int bits = image->bitsPerPlane * image->planes;
  const int64_t stride = PaddedRowBytes(image->width, bits);
  const int64_t size = stride * image->height;
  if (size > INT32_MAX) return 0;
  int n = 0;
  std::vector<RGBQUAD> table;
  try {
    if (image->palette) {
      // Entries of these palette kinds cannot be read as the RGB triples a DIB table needs.
      if (image->palette->palType == R_PAL_CMYK || image->palette->palType == R_PAL_COLORSPEC) {
        return 0;
      }
      n = image->palette->count;
      const RGBDATA* e = PaletteRGBEntries(image->palette);
      for (int i = 0; i < n; ++i) table.push_back(RGBQUAD{e[i].blue, e[i].green, e[i].red, 0});
    } else if (bits <= 8) {
      // Readers find the pixels where the header says: a grey table.
      n = 1 << bits;
      for (int i = 0; i < n; ++i) {
        // Spreads the levels evenly over 0 to 255: one bit gives 0 and 255, four bits give steps
        // of 17. `n` is at least 2 here.
        const uint8_t v = static_cast<uint8_t>(i * 255 / (n - 1));
        table.push_back(RGBQUAD{v, v, v, 0});
      }
    }
    // Header, table and rows share one block. An 8-bit gray image of 8 x 10 pixels with 8-byte
    // rows takes 40 + 1024 + 80 = 1144 bytes.
    std::vector<uint8_t> out(static_cast<size_t>(40 + 4 * n + size), 0);
    const BITMAPINFOHEADER header{40, image->width, image->height,
                                  static_cast<WORD>(image->planes),
                                  static_cast<WORD>(image->bitsPerPlane), BI_RGB,
                                  static_cast<DWORD>(size), 100, 100, static_cast<DWORD>(n), 0};
    std::memcpy(out.data(), &header, sizeof header);
    if (n) std::memcpy(out.data() + 40, table.data(), size_t(n) * 4);
    DibLayout d;
    // Parsing the block just built yields the layout HeaderOver needs. It also turns away images
    // of several planes or of depths a DIB cannot have.
    if (!ReadLayout(out.data(), d)) return 0;
    bool ok;
    std::unique_ptr<_RIMAGE, CleanupRImage> over(HeaderOver(d, d.pixels, &ok));
    if (!over) return 0;
    const int result =
        RIPConvertImageToImage(nullptr, over.get(), 0, 0, image, 0, 0, image->width, image->height);
    // The caller's vector changes only on success; until then the result lives in `out`.
    if (result == 1) packed.swap(out);
    return result;
  } catch (const std::bad_alloc&) {
    return 0;
  }
}
