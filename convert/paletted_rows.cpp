// Paletted rows of 1, 4 or 8 bits expanded into the direct types: every
// index becomes a pixel of a 256-entry table made once per call from the
// palette (entry bytes, grays, or the colour system's CMYK and Lab of the
// entries). Indices at or beyond the count read entry 0, a missing or empty
// palette reads black.
#include <cstring>

#include "convert/bit_writer.h"
#include "convert/dither.h"
#include "convert/kernel_util.h"
#include "convert/paletted_rows.h"
#include "convert/row_kernels.h"
#include "core/progress/progress.h"
#include "qmkrip/image.h"

using namespace convert_detail;

namespace {

// The values index the byte counts in BytesOf, so a new destination needs its size added at the
// same position there, as well as a case in BuildTable.
enum class PalDest { kRGB, kRGBA, kBGRA, kGray, kGray16, kRGB48, kCMYK, kLab, kCMYK64 };

int BytesOf(PalDest d) {
  static constexpr int kBytes[] = {3, 4, 4, 1, 2, 6, 4, 3, 8};
  return kBytes[static_cast<int>(d)];
}

// The destination pixel of each index; false when the colour system fails.
bool BuildTable(_RS* rs, PalDest dest, __RPALETTE* palette, uint8_t (*table)[8]) {
  // Filled for all 256 indices, in B, G, R order, so the row loops can look up any 8-bit index
  // without a range check.
  uint8_t bgr[256][3];
  if (!PaletteColorsForIndices(palette, bgr)) return false;
  // The size is spelled out because table is a pointer here and sizeof would not give the whole
  // array.
  std::memset(table, 0, 256 * 8);
  if (dest == PalDest::kCMYK || dest == PalDest::kCMYK64 || dest == PalDest::kLab) {
    // One raster line of the 256 entries through the colour system.
    uint8_t out[256 * 4];
    const bool lab = dest == PalDest::kLab;
    // The output strides match the pixel sizes, 3 bytes for Lab and 4 for CMYK; Lab uses only the
    // first 768 bytes of out.
    const int ok = lab ? ConvertRGBToLab(rs, out, 256 * 3, &bgr[0][0], 256 * 3, 256, 1)
                       : ConvertRGBToCMYK(rs, out, 256 * 4, &bgr[0][0], 256 * 3, 256, 1);
    if (!ok) return false;
    for (int i = 0; i < 256; ++i) {
      if (lab) {
        std::memcpy(table[i], out + 3 * i, 3);
      } else if (dest == PalDest::kCMYK) {
        std::memcpy(table[i], out + 4 * i, 4);
      } else {
        // Writing the byte twice multiplies it by 257: 0x80 becomes 0x8080, and 255 becomes 65535.
        for (int c = 0; c < 4; ++c) table[i][2 * c] = table[i][2 * c + 1] = out[4 * i + c];
      }
    }
    return true;
  }
  for (int i = 0; i < 256; ++i) {
    const uint8_t b = bgr[i][0], g = bgr[i][1], r = bgr[i][2];
    // The weights add up to 10, so white gives 2550 / 10 = 255; the division truncates, so pure
    // red gives 765 / 10 = 76.
    const auto gray = static_cast<uint8_t>((3u * r + 6u * g + b) / 10);
    uint8_t* t = table[i];
    switch (dest) {
      case PalDest::kRGB: t[0] = b, t[1] = g, t[2] = r; break;
      case PalDest::kRGBA: t[0] = r, t[1] = g, t[2] = b, t[3] = 255; break;
      case PalDest::kBGRA: t[0] = b, t[1] = g, t[2] = r, t[3] = 255; break;
      case PalDest::kGray: t[0] = gray; break;
      case PalDest::kGray16: t[0] = t[1] = gray; break;  // gray * 257, little-endian
      case PalDest::kRGB48: t[0] = t[1] = b, t[2] = t[3] = g, t[4] = t[5] = r; break;
      default: break;
    }
  }
  return true;
}

// The pixel size is a template parameter, so the memcpy below has a constant length; table slots
// stay 8 bytes apart whatever the size.
template <int Bytes>
void ExpandRow(uint8_t* d, const uint8_t* s, int bits, int bitOffset, int width,
               const uint8_t (*table)[8]) {
  for (int x = 0; x < width; ++x, d += Bytes) {
    uint8_t index;
    if (bits == 8) {
      // Whole-byte indices ignore the bit offset; only the 4-bit and 1-bit branches use it.
      index = s[x];
    } else if (bits == 4) {
      index = NibbleAt(s, bitOffset, x);
    } else {
      index = BitAt(s, bitOffset, x) ? 1 : 0;
    }
    std::memcpy(d, table[index], Bytes);
  }
}

int ExpandPaletted(PalDest dest, _RS* rs, uint8_t* dst, int32_t dstStride, _RIMAGE* srcImage,
                   const uint8_t* src, int32_t srcStride, int32_t srcBitOffset, int32_t width,
                   int32_t height) {
  if (!srcImage) return 0;
  const int bits = srcImage->bitsPerPlane;
  if (bits != 1 && bits != 4 && bits != 8) return 0;
  // Checked after the image and its depth, so an empty block still gives 0 for a null image or a
  // depth of 2.
  if (width < 1 || height < 1) return 1;
  uint8_t table[256][8];
  // Built before the first row, so a failed colour conversion leaves the destination untouched.
  if (!BuildTable(rs, dest, srcImage->palette, table)) return 0;
  RPROGRESSTRACKER tracker;
  InitProgressTracker(&tracker, rs, static_cast<uint32_t>(height));
  // Only the position within a byte is kept, 12 becoming 4; src must already point at the byte
  // holding the first pixel.
  const int offset = srcBitOffset & 7;
  for (int32_t k = 0; k < height; ++k) {
    // A cancel at k = 3 leaves rows 0 to 2 written.
    if (StepProgressTracker(&tracker)) return 0;
    uint8_t* d = RowAt(dst, dstStride, k);
    const uint8_t* s = RowAt(src, srcStride, k);
    // Turns the run-time pixel size into the template argument; the default takes the one size
    // left, the 8 bytes of CMYK64.
    switch (BytesOf(dest)) {
      case 1: ExpandRow<1>(d, s, bits, offset, width, table); break;
      case 2: ExpandRow<2>(d, s, bits, offset, width, table); break;
      case 3: ExpandRow<3>(d, s, bits, offset, width, table); break;
      case 4: ExpandRow<4>(d, s, bits, offset, width, table); break;
      case 6: ExpandRow<6>(d, s, bits, offset, width, table); break;
      default: ExpandRow<8>(d, s, bits, offset, width, table); break;
    }
  }
  return 1;
}

}  // namespace

// The body forwards the parameters by the names given in PALETTED_ROW_ARGS, so renaming one in the
// header must be matched here.
#define QMKRIP_PAL_DRIVER(Name, Dest)                                                  \
  int Name(PALETTED_ROW_ARGS) {                                                        \
    return ExpandPaletted(PalDest::Dest, rs, dst, dstStride, srcImage, src, srcStride, \
                          srcBitOffset, width, height);                                \
  }

QMKRIP_PAL_DRIVER(ConvertPalettedToRGB, kRGB)
QMKRIP_PAL_DRIVER(ConvertPalettedToRGBA, kRGBA)
QMKRIP_PAL_DRIVER(ConvertPalettedToBGRA, kBGRA)
QMKRIP_PAL_DRIVER(ConvertPalettedToGray, kGray)
QMKRIP_PAL_DRIVER(ConvertPalettedToGray16, kGray16)
QMKRIP_PAL_DRIVER(ConvertPalettedToRGB48, kRGB48)
QMKRIP_PAL_DRIVER(ConvertPalettedToCMYK, kCMYK)
QMKRIP_PAL_DRIVER(ConvertPalettedToLab, kLab)
QMKRIP_PAL_DRIVER(ConvertPalettedToCMYK64, kCMYK64)
