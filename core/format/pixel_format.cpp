/*
 * Converts between one pixel's bytes and a CLR_COLORSPEC, in both directions, steered by the flags
 * of a PixelFormat entry. One-bit, paletted and float pixels are recognised by flag and handled
 * first; EncodePixel then copies the colour's stored bytes, while DecodePixel picks a constructor
 * by row format. The overloads taking an image look up its format, depth and float range and
 * forward to the others. Nothing is kept between calls.
 */
#include "core/format/pixel_format.h"

#include <cmath>
#include <cstring>

#include "platform/zndclr/zndclr.h"

namespace {

// Copies the word out because p is a byte pointer with no promise of 16-bit alignment; index
// counts words, not bytes.
uint16_t Word(const uint8_t* p, int index) {
  uint16_t w;
  std::memcpy(&w, p + 2 * index, 2);
  return w;
}

// The depth of a pixel of `format`: the caller's for paletted formats.
int DepthOf(const PixelFormat& format, int bitsPerPixel) {
  // A depth of 0 falls back to the table's; for formats that are not paletted the caller's depth
  // is ignored.
  return format.paletted && bitsPerPixel != 0 ? bitsPerPixel : format.bitsPerPixel;
}

}  // namespace

int EncodePixel(const PixelFormat& format, const CLR_COLORSPEC& colour, uint8_t* out,
                int bitsPerPixel, float minFloat, float maxFloat) {
  if (!format.valid || out == nullptr) return 0;
  // The colour's stored bytes are the pixel's for every byte format: the
  // colour value keeps its components in the order of the matching pixels.
  const uint8_t* stored = colour.GetRAWColor();
  // Gray 51 in the range 0 to 1 gives 51 x (1 / 255) = 0.2, which DecodePixel turns back into 51.
  if (format.isFloat) {
    const float value =
        static_cast<float>(colour.GetGray()) * ((maxFloat - minFloat) / 255.0f) + minFloat;
    std::memcpy(out, &value, sizeof value);
    return 4;
  }
  if (format.oneBit) {
    out[0] = colour.GetBW() != 0 ? 0xFF : 0x00;
    return 1;
  }
  if (format.paletted) {
    const uint8_t index = stored[0];
    switch (DepthOf(format, bitsPerPixel)) {
      case 1: out[0] = (index & 1) != 0 ? 0xFF : 0x00; return 1;
      // Multiplying by 0x11 repeats the nibble: index 0x3A keeps 0x0A and gives 0xAA.
      case 4: out[0] = static_cast<uint8_t>((index & 0x0F) * 0x11); return 1;
      case 8: out[0] = index; return 1;
      default: return 0;
    }
  }
  std::memcpy(out, stored, format.bytesPerPixel);
  return format.bytesPerPixel;
}

int EncodePixel(const _RIMAGE* image, const CLR_COLORSPEC& colour, uint8_t* out) {
  if (!image) return 0;
  return EncodePixel(FormatOf(image), colour, out, BitsPerPixel(image), image->minFloat,
                     image->maxFloat);
}

bool DecodePixel(const PixelFormat& format, const uint8_t* p, CLR_COLORSPEC* out,
                 uint32_t bitOffset, int bitsPerPixel, float minFloat, float maxFloat) {
  if (!format.valid || p == nullptr || out == nullptr) return false;
  // bitOffset may run past the first byte: offset 10 reads byte 1 and shifts it right by 5, since
  // bit 0 is the most significant.
  if (format.oneBit) {
    *out = CLR_COLORSPEC::MakeBW((p[bitOffset >> 3] >> (7 - (bitOffset & 7))) & 1);
    return true;
  }
  if (format.paletted) {
    const uint8_t byte = p[bitOffset >> 3];
    const uint32_t bit = bitOffset & 7;
    switch (DepthOf(format, bitsPerPixel)) {
      case 1: *out = CLR_COLORSPEC::MakeINDEX((byte >> (7 - bit)) & 1); return true;
      case 4: *out = CLR_COLORSPEC::MakeINDEX(bit < 4 ? byte >> 4 : byte & 0x0F); return true;
      case 8: *out = CLR_COLORSPEC::MakeINDEX(byte); return true;
      default: return false;
    }
  }
  if (format.isFloat) {
    float value;
    std::memcpy(&value, p, sizeof value);
    // Widened before subtracting, so that extreme float limits do not overflow to infinity.
    const double range = double{maxFloat} - double{minFloat};
    double level = range > 0 ? (double{value} - minFloat) * 255.0 / range : 0.0;
    // Written as a negation because every comparison with NaN is false; level must be a number
    // within 0..255 before lround and the narrowing cast.
    if (!(level > 0)) level = 0;  // NaN too
    if (level > 255) level = 255;
    *out = CLR_COLORSPEC::MakeGRAY(static_cast<uint8_t>(std::lround(level)));
    return true;
  }
  switch (format.rowFormat) {
    case RowFormat::kRGB24: *out = CLR_COLORSPEC::MakeRGB(p[2], p[1], p[0]); return true;
    case RowFormat::kLab24: *out = CLR_COLORSPEC::MakeLAB255(p[0], p[1], p[2]); return true;
    case RowFormat::kCMYK32: *out = CLR_COLORSPEC::MakeCMYK255(p[0], p[1], p[2], p[3]); return true;
    case RowFormat::kRGBA32: *out = CLR_COLORSPEC::MakeRGBA(p[0], p[1], p[2], p[3]); return true;
    case RowFormat::kBGRA32: *out = CLR_COLORSPEC::MakeBGRA(p[2], p[1], p[0], p[3]); return true;
    case RowFormat::kRGB48:
      *out = CLR_COLORSPEC::MakeRGB48(Word(p, 2), Word(p, 1), Word(p, 0));
      return true;
    case RowFormat::kCMYK64:
      *out = CLR_COLORSPEC::MakeCMYK64(Word(p, 0), Word(p, 1), Word(p, 2), Word(p, 3));
      return true;
    case RowFormat::kGray16: *out = CLR_COLORSPEC::MakeGRAY16(Word(p, 0)); return true;
    // The size check keeps a wider format without a case of its own from being read as gray.
    default:
      // Gray levels: gray, spot plates, soft masks and gray under a palette.
      if (format.bytesPerPixel != 1) return false;
      *out = CLR_COLORSPEC::MakeGRAY(p[0]);
      return true;
  }
}

bool DecodePixel(const _RIMAGE* image, const uint8_t* pixel, CLR_COLORSPEC* out,
                 uint32_t bitOffset) {
  if (!image) return false;
  return DecodePixel(FormatOf(image), pixel, out, bitOffset, BitsPerPixel(image), image->minFloat,
                     image->maxFloat);
}
