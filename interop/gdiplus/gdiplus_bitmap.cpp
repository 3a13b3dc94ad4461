// Images exchanged with GDI+ bitmaps.
#include "qmkrip/gdiplus_bitmap.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "core/palette/palette_internal.h"
#include "platform/zndclr/zndclr.h"
#include "qmkrip/convert.h"
#include "qmkrip/image.h"
#include "qmkrip/palette.h"
#include "qmkrip/tiles.h"

using namespace Gdiplus;

namespace {

using ImageOwner = std::unique_ptr<_RIMAGE, CleanupRImage>;

// Converts between GDI+ bitmaps, locked as top-down rows, and images, whose rows run bottom-up, so
// both directions flip rows. Inwards, the bitmap is cloned if its format has no matching image
// type, locked, copied with alpha split into a separate image, and given its palette. Outwards,
// the image is converted if needed, staged in a top-down buffer, then copied or merged with its
// alpha into the locked bitmap, and the palette follows. Staged rows are padded to four bytes by
// the formula here: 5 pixels of 24 bits fill 15 bytes and take 16.
int64_t RowBytes(int64_t width, int bits) { return (((width * bits + 7) >> 3) + 3) & ~int64_t{3}; }

// The image type of a bitmap format and the format to clone to first (0:
// none).
uint32_t GetImageTypeForBitmap(PixelFormat format, PixelFormat* clone) {
  *clone = 0;
  // The type returned always describes the pixels after the clone, so a caller must clone before
  // it locks.
  switch (format) {
    case PixelFormat1bppIndexed: return R_IMG_BW1;
    case PixelFormat4bppIndexed: return R_IMG_PAL16_4;
    case PixelFormat8bppIndexed: return R_IMG_SYSPAL8;
    case PixelFormat16bppGrayScale: return R_IMG_GRAY16;
    case PixelFormat24bppRGB:
    case PixelFormat32bppARGB: return R_IMG_RGB24;
    case PixelFormat32bppCMYK: return R_IMG_CMYK32;
    case PixelFormat48bppRGB:
    case PixelFormat64bppARGB: return R_IMG_RGB48;
    // Packed 1555 and premultiplied pixels become plain ARGB first, because the alpha split copies
    // colour and alpha bytes as they stand.
    case PixelFormat16bppARGB1555:
    case PixelFormat32bppPARGB: *clone = PixelFormat32bppARGB; return R_IMG_RGB24;
    case PixelFormat64bppPARGB: *clone = PixelFormat64bppARGB; return R_IMG_RGB48;
    // Formats not listed, 32bppRGB among them, go through a 24-bit clone and arrive without alpha.
    default: *clone = PixelFormat24bppRGB; return R_IMG_RGB24;
  }
}

uint32_t PerKM(REAL dpi) {
  // An inch is 0.0254 m, so 1000 m hold 39370.0787 inches: 96 dpi gives 3779528. Zero and negative
  // resolutions give 0, and values too large for 32 bits stop at the maximum.
  const double v = std::round(double(dpi) * 39370.07874015748);
  return v <= 0 ? 0 : v >= 4294967295.0 ? UINT32_MAX : static_cast<uint32_t>(v);
}

// One-row header of the image's type over `row`.
ImageOwner RowHeader(_RIMAGE* like, RIPLong width, uint8_t* row, int bytesPerLine) {
  // The header is laid over the caller's memory, so that memory has to outlive it.
  return ImageOwner(RIPCreateCompatibleImageHeaderEx(like, width, 1, row, bytesPerLine));
}

bool CopyRowsIn(_RIMAGE* image, const BitmapData& bits) {
  const auto h = static_cast<int32_t>(bits.Height);
  for (int32_t r = 0; r < h; ++r) {
    // The 64-bit product cannot overflow on a large bitmap and stays right for a negative Stride,
    // which GDI+ uses for bottom-up data.
    uint8_t* row = static_cast<uint8_t*>(bits.Scan0) + int64_t{r} * bits.Stride;
    ImageOwner header = RowHeader(image, image->width, row, bits.Stride);
    // Row r from the top lands in image row h - 1 - r. Converting through a header leaves the
    // image's tile layout to the library.
    if (!header || RIPConvertImageToImage(nullptr, image, 0, h - 1 - r, header.get(), 0, 0,
                                          image->width, 1) != 1) {
      return false;
    }
  }
  return true;
}

// Colour bytes into the image, alpha into a new alpha image attached to it.
bool SplitAlphaFromBitmapData(_RIMAGE* image, const BitmapData& bits) {
  const bool wide = bits.PixelFormat == PixelFormat64bppARGB;
  // Alpha follows the colour in each pixel: 3 + 1 bytes in the 32-bit format, 6 + 2 in the 64-bit
  // one.
  const int pixel = wide ? 8 : 4, colour = wide ? 6 : 3;
  const int32_t w = image->width, h = image->height;
  // The headers below are created without a stride, so the buffers use the padded row length that
  // DIB rows have.
  const int64_t colourStride = RowBytes(w, colour * 8), alphaStride = RowBytes(w, 8);
  std::vector<uint8_t> colours, alphas;
  try {
    colours.assign(size_t(colourStride * h), 0);
    alphas.assign(size_t(alphaStride * h), 0);
  } catch (const std::bad_alloc&) {
    return false;
  }
  for (int32_t r = 0; r < h; ++r) {
    const uint8_t* from = static_cast<const uint8_t*>(bits.Scan0) + int64_t{r} * bits.Stride;
    // Both buffers are filled bottom-up to match the image's row order: with h = 3, bitmap row 0
    // goes to buffer row 2.
    uint8_t* c = &colours[size_t(int64_t{h - 1 - r} * colourStride)];
    uint8_t* a = &alphas[size_t(int64_t{h - 1 - r} * alphaStride)];
    for (int32_t x = 0; x < w; ++x, from += pixel) {
      std::memcpy(c + int64_t{x} * colour, from, size_t(colour));
      a[x] = wide ? from[7] : from[3];  // the high byte of a 16-bit alpha
    }
  }
  // The alpha image has memory of its own, as it must outlast this call; the two headers only wrap
  // the vectors, which are gone on return.
  ImageOwner alpha(RIPCreateImageEx2(R_IMG_SOFTMASK, w, h, 0, 0, 1, nullptr, nullptr));
  ImageOwner alphaHeader(RIPCreateImageHeader(R_IMG_SOFTMASK, w, h, 0, 0, alphas.data()));
  ImageOwner colourHeader(RIPCreateImageHeader(image->type, w, h, 0, 0, colours.data()));
  if (!alpha || !alphaHeader || !colourHeader ||
      RIPConvertImageToImage(nullptr, alpha.get(), 0, 0, alphaHeader.get(), 0, 0, w, h) != 1 ||
      RIPConvertImageToImage(nullptr, image, 0, 0, colourHeader.get(), 0, 0, w, h) != 1) {
    return false;
  }
  // Edges are inclusive and top is the larger number, so this covers the whole image.
  const RECT rect{0, h - 1, w - 1, 0};
  // release() gives up ownership here: from now on the alpha belongs to the image and not to this
  // function.
  RIPSetAlpha(nullptr, nullptr, image, alpha.release(), &rect);
  return true;
}

bool CarryPaletteIn(_RIMAGE* image, Bitmap* bitmap) {
  // The size is in bytes and covers the header and all entries, hence a raw block instead of a
  // ColorPalette, which declares a single entry.
  const INT size = bitmap->GetPaletteSize();
  if (size <= 0) return false;
  std::unique_ptr<uint8_t, decltype(&std::free)> block(static_cast<uint8_t*>(std::malloc(size_t(size))),
                                                       &std::free);
  if (!block) return false;
  auto* palette = reinterpret_cast<ColorPalette*>(block.get());
  if (bitmap->GetPalette(palette, size) != Ok || palette->Count < 1 || palette->Count > 256) {
    return false;
  }
  // The grey flag decides first. Two entries count as black and white only in the order black,
  // white; the reverse order stays a colour palette, so its indices keep their meaning.
  uint16_t type = R_PAL_COLOR;
  if (palette->Flags & PaletteFlagsGrayScale) {
    type = R_PAL_GRAY;
  } else if (palette->Count == 2 && palette->Entries[0] == 0xFF000000u &&
             palette->Entries[1] == 0xFFFFFFFFu) {
    type = R_PAL_BW;
  }
  __RPALETTE* made = RIPCreatePalette(type, static_cast<int16_t>(palette->Count));
  if (!made) return false;
  RGBDATA* entries = PaletteRGBEntries(made);
  for (int i = 0; i < made->count && i < int(palette->Count); ++i) {
    const ARGB e = palette->Entries[i];
    // An ARGB value has blue in its low byte: 0xFF102030 is stored as 0x30, 0x20, 0x10. The alpha
    // of the entry is dropped.
    entries[i] = RGBDATA{uint8_t(e), uint8_t(e >> 8), uint8_t(e >> 16)};
  }
  // A palette the image does not own is left alone. The new one is owned, so the flag is cleared
  // along with the swap; otherwise it would not be freed by this same test later.
  if (image->palette && !(image->flags & RIMAGE_FLAG_PALETTE_NOT_OWNED)) {
    RIPDestroyPalette(image->palette);
  }
  image->palette = made;
  image->flags &= ~RIMAGE_FLAG_PALETTE_NOT_OWNED;
  RIPResetPalLookup(made);
  return true;
}

// The bitmap format of an image; `copyType` receives the type the pixels
// are converted into first (0: taken from the image).
PixelFormat GetBitmapFormatForImage(const _RIMAGE* image, uint32_t* copyType) {
  *copyType = 0;
  // Type 0 answers with format 0, which the caller takes as failure. For RGB24 and RGB48 an
  // attached alpha image selects the format with an alpha channel.
  switch (image->type) {
    case 0: return 0;
    case R_IMG_RGB24: return image->alpha ? PixelFormat32bppARGB : PixelFormat24bppRGB;
    case R_IMG_CMYKGROUP:
    case R_IMG_CMYK64: *copyType = R_IMG_CMYK32; return PixelFormat32bppCMYK;
    case R_IMG_CMYK32: return PixelFormat32bppCMYK;
    case R_IMG_GRAY8: return PixelFormat8bppIndexed;
    case R_IMG_BW1: return PixelFormat1bppIndexed;
    case R_IMG_SYSPAL8:
    case R_IMG_PAL16_4:
    case R_IMG_PALETTED:
      // One-bit paletted rows keep their depth: their staged rows are bits.
      if (image->bitsPerPlane == 1) return PixelFormat1bppIndexed;
      return image->bitsPerPlane == 4 ? PixelFormat4bppIndexed : PixelFormat8bppIndexed;
    case R_IMG_RGB48: return image->alpha ? PixelFormat64bppARGB : PixelFormat48bppRGB;
    // This format carries no alpha, and its bytes run blue first, so the caller swaps red and blue
    // after copying.
    case R_IMG_RGBA32: return PixelFormat32bppRGB;
    case R_IMG_BGRA32: return PixelFormat32bppARGB;
    // Remaining types go through a fresh RGB24 copy, which has no alpha image attached, so the
    // result is a plain 24-bit bitmap.
    default: *copyType = R_IMG_RGB24; return PixelFormat24bppRGB;
  }
}

bool MergeAlphaIntoBitmapData(_RIMAGE* source, const uint8_t* staging, int64_t stagingStride,
                              const BitmapData& bits, bool clearTransparent) {
  _RIMAGE* alpha = source->alpha;
  // A larger alpha image is accepted, and its extra columns and rows are ignored; a smaller one
  // would leave pixels without a value.
  if (!alpha || alpha->width < source->width || alpha->height < source->height) return false;
  const bool wide = bits.PixelFormat == PixelFormat64bppARGB;
  const int colour = wide ? 6 : 3, pixel = wide ? 8 : 4;
  // The stride follows the alpha's own width, which may exceed the source's.
  const int64_t alphaStride = RowBytes(alpha->width, 8);
  std::vector<uint8_t> alphas;
  try {
    alphas.assign(size_t(alphaStride * alpha->height), 0);
  } catch (const std::bad_alloc&) {
    return false;
  }
  ImageOwner header(RIPCreateImageHeader(R_IMG_SOFTMASK, alpha->width, alpha->height, 0, 0,
                                         alphas.data()));
  if (!header || RIPConvertImageToImage(nullptr, header.get(), 0, 0, alpha, 0, 0, alpha->width,
                                        alpha->height) != 1) {
    return false;
  }
  const int32_t h = source->height;
  for (int32_t r = 0; r < h; ++r) {
    const uint8_t* c = staging + int64_t{r} * stagingStride;
    // The staging buffer is already top-down while this one is bottom-up, so only the alpha row is
    // flipped. A taller alpha is therefore matched from its bottom row.
    const uint8_t* a = &alphas[size_t(int64_t{h - 1 - r} * alphaStride)];
    uint8_t* to = static_cast<uint8_t*>(bits.Scan0) + int64_t{r} * bits.Stride;
    for (int32_t x = 0; x < source->width; ++x, c += colour, to += pixel) {
      const uint8_t v = a[x];
      // On request, fully transparent pixels lose their colour, so hidden picture content does not
      // reach the bitmap.
      if (clearTransparent && v == 0) {
        std::memset(to, 0, size_t(colour));
      } else {
        std::memcpy(to, c, size_t(colour));
      }
      if (wide) {
        // Multiplying by 257 repeats the byte in both halves: 128 becomes 0x8080 and 255 becomes
        // 0xFFFF. Taking the high byte, as the alpha split does, gives the same value back.
        const uint16_t word = static_cast<uint16_t>(v * 257);
        std::memcpy(to + 6, &word, 2);
      } else {
        to[3] = v;
      }
    }
  }
  return true;
}

bool SetBitmapPaletteFromRPalette(const __RPALETTE* palette, Bitmap* bitmap) {
  if (!palette || palette->count < 1) return false;
  const int n = palette->count;
  // Flags and Count, then n entries: room for more than the one entry that ColorPalette declares.
  std::vector<uint8_t> block(sizeof(UINT) * 2 + sizeof(ARGB) * size_t(n));
  auto* out = reinterpret_cast<ColorPalette*>(block.data());
  out->Flags = 0;
  out->Count = static_cast<UINT>(n);
  const ColorSystem::ColorContext& context = ColorSystem::ColorContext::GetActiveColorContext();
  for (int i = 0; i < n; ++i) {
    uint8_t red, green, blue;
    // Entries of these two kinds follow the palette header directly, four bytes each for CMYK and
    // a whole colour value otherwise. They need a conversion to RGB, and one that fails gives up
    // the palette.
    if (palette->palType == R_PAL_CMYK || palette->palType == R_PAL_COLORSPEC) {
      CLR_COLORSPEC spec;
      if (palette->palType == R_PAL_CMYK) {
        const uint8_t* e = reinterpret_cast<const uint8_t*>(palette + 1) + 4 * i;
        spec = CLR_COLORSPEC::MakeCMYK(e[0], e[1], e[2], e[3]);
      } else {
        spec = reinterpret_cast<const CLR_COLORSPEC*>(palette + 1)[i];
      }
      CLR_COLORSPEC rgb;
      if (!WClrConvert::ConvertColorSpec(rgb, CLR_COLORSPEC::kTypeRGB, spec, context)) return false;
      red = rgb.GetRed(), green = rgb.GetGreen(), blue = rgb.GetBlue();
    } else {
      const RGBDATA& e = PaletteRGBEntries(palette)[i];
      red = e.red, green = e.green, blue = e.blue;
    }
    // Every entry is made opaque; red 0x10, green 0x20, blue 0x30 give 0xFF102030.
    out->Entries[i] = 0xFF000000u | ARGB{red} << 16 | ARGB{green} << 8 | blue;
  }
  return bitmap->SetPalette(out) == Ok;
}

}  // namespace

// The caller owns the returned image. Null means that the clone, the lock, the copy or the palette
// failed.
_RIMAGE* CreateRimageFromBitmap(Bitmap* bitmap) {
  if (!bitmap) return nullptr;
  PixelFormat cloneFormat;
  const uint32_t type = GetImageTypeForBitmap(bitmap->GetPixelFormat(), &cloneFormat);
  std::unique_ptr<Bitmap> clone;
  if (cloneFormat) {
    clone.reset(bitmap->Clone(0, 0, INT(bitmap->GetWidth()), INT(bitmap->GetHeight()), cloneFormat));
    if (!clone) return nullptr;
  }
  Bitmap* working = clone ? clone.get() : bitmap;
  const UINT width = working->GetWidth(), height = working->GetHeight();
  const PixelFormat format = working->GetPixelFormat();
  // Size and format come from the working bitmap, the resolution from the one passed in.
  ImageOwner image(RIPCreateImageEx2(type, RIPLong(width), RIPLong(height),
                                     PerKM(bitmap->GetHorizontalResolution()),
                                     PerKM(bitmap->GetVerticalResolution()), 1, nullptr, nullptr));
  if (!image) return nullptr;
  BitmapData bits{};
  const Rect whole{0, 0, INT(width), INT(height)};
  // Locking in the bitmap's own format hands out the pixels without a conversion by GDI+.
  if (working->LockBits(&whole, ImageLockModeRead, format, &bits) != Ok) return nullptr;
  const bool copied = (format & PixelFormatAlpha) ? SplitAlphaFromBitmapData(image.get(), bits)
                                                  : CopyRowsIn(image.get(), bits);
  // Unlocked before the result is looked at, so a failed copy does not leave the bitmap locked.
  working->UnlockBits(&bits);
  if (!copied) return nullptr;
  if ((format & PixelFormatIndexed) && !CarryPaletteIn(image.get(), working)) return nullptr;
  return image.release();
}

// Null is returned only up to the creation of the bitmap. A later failure still returns a bitmap,
// with an error status, so a non-null result alone does not prove success.
std::unique_ptr<Bitmap> CreateBitmapFromRimage(_RIMAGE* image, bool clearTransparent) {
  if (!image) return nullptr;
  uint32_t copyType;
  const PixelFormat format = GetBitmapFormatForImage(image, &copyType);
  if (format == 0) return nullptr;
  ImageOwner copy;
  _RIMAGE* source = image;
  if (copyType) {
    copy.reset(RIPCreateImageEx2(copyType, image->width, image->height, image->xPelsPerKM,
                                 image->yPelsPerKM, 1, nullptr, nullptr));
    if (!copy || RIPConvertImageToImage(nullptr, copy.get(), 0, 0, image, 0, 0, image->width,
                                        image->height) != 1) {
      return nullptr;
    }
    source = copy.get();
  }
  std::unique_ptr<Bitmap> bitmap(new (std::nothrow) Bitmap(source->width, source->height, format));
  if (!bitmap || bitmap->GetLastStatus() != Ok) return nullptr;
  const int bits = source->bitsPerPlane * source->planes;
  // GDI+ pads its rows to four bytes too, which lets the staging buffer be copied in one block
  // further down.
  const int64_t stagingStride = RowBytes(source->width, bits);
  std::vector<uint8_t> staging;
  bool ok = true;
  try {
    staging.assign(size_t(stagingStride * source->height), 0);
  } catch (const std::bad_alloc&) {
    ok = false;
  }
  const int32_t h = source->height;
  for (int32_t r = 0; ok && r < h; ++r) {
    // Image row r is converted into buffer row h - 1 - r, so the buffer ends up top-down like the
    // locked bits.
    ImageOwner header =
        RowHeader(source, source->width, &staging[size_t(int64_t{h - 1 - r} * stagingStride)],
                  static_cast<int>(stagingStride));
    ok = header && RIPConvertImageToImage(nullptr, header.get(), 0, 0, source, 0, r,
                                          source->width, 1) == 1;
  }
  BitmapData locked{};
  const Rect whole{0, 0, source->width, source->height};
  if (ok && bitmap->LockBits(&whole, ImageLockModeWrite, format, &locked) == Ok) {
    // Only these types keep alpha in a separate image. BGRA32 also maps to an alpha format, but
    // its fourth byte travels with the pixel in the plain copy.
    if ((format & PixelFormatAlpha) &&
        (source->type == R_IMG_RGB24 || source->type == R_IMG_RGB48)) {
      ok = MergeAlphaIntoBitmapData(source, staging.data(), stagingStride, locked, clearTransparent);
    } else if (locked.Stride != stagingStride) {
      ok = false;
    } else {
      std::memcpy(locked.Scan0, staging.data(), staging.size());
      if (source->type == R_IMG_RGBA32) {
        auto* p = static_cast<uint8_t*>(locked.Scan0);
        // Swaps the first and third byte of each pixel, R G B x to B G R x. Rows of four-byte
        // pixels have no padding, so steps of four stay on pixel starts.
        for (size_t i = 0; i + 3 < staging.size(); i += 4) std::swap(p[i], p[i + 2]);
      }
    }
    bitmap->UnlockBits(&locked);
  } else {
    ok = false;
  }
  if (ok && (format & PixelFormatIndexed)) {
    // Grey pixels are stored as indices, so entry i must be grey level i: 128 maps to 0xFF808080.
    if (source->type == R_IMG_GRAY8) {
      std::vector<uint8_t> block(sizeof(UINT) * 2 + sizeof(ARGB) * 256);
      auto* grey = reinterpret_cast<ColorPalette*>(block.data());
      grey->Flags = 0;
      grey->Count = 256;
      for (ARGB i = 0; i < 256; ++i) grey->Entries[i] = 0xFF000000u | i << 16 | i << 8 | i;
      ok = bitmap->SetPalette(grey) == Ok;
    } else if (source->type != R_IMG_BW1) {
      ok = SetBitmapPaletteFromRPalette(source->palette, bitmap.get());
    }
  }
  // Every failed transfer shows in the status, also when the library's own
  // steps failed.
  if (!ok) bitmap->SetStatus(GenericError);
  return bitmap;
}
