// Taking a colour out of an image: each pixel is read as the colour laid
// with some opacity over a remainder; the opacity goes into a new soft mask
// and the remainder replaces the pixel.
#include <algorithm>
#include <cstdint>
#include <memory>

#include "core/color/color_convert.h"
#include "core/coord/rect.h"
#include "core/format/pixel_format.h"
#include "core/rs/colour_context.h"
#include "platform/zndclr/zndclr.h"
#include "qmkrip/colormap.h"
#include "qmkrip/effects.h"
#include "qmkrip/image.h"
#include "qmkrip/tile_parser.h"

namespace {

// Splits one colour out of the pixels of an area, using the largest share of it that each pixel
// could hold, narrowed by a tolerance. The entry function clips the area, packs tolerance and
// colour into a record, and runs a tile parser over the image and a new mask together. A callback
// picked by pixel layout then unmixes each piece in place. The record lives on the entry
// function's stack, so it must outlast Parse.
struct ExtractRecord {
  uint32_t tolerance;  // 0..255
  uint8_t colour[4];   // pixel bytes of the colour in the image's own layout
};

// Unmixes one pixel of `Channels` values in place and gives its opacity.
template <int Channels>
inline uint8_t UnmixPixel(uint8_t* pixel, const uint8_t* colour, uint32_t tolerance) {
  int d[Channels];
  bool same = true;
  for (int c = 0; c < Channels; ++c) {
    d[c] = int{colour[c]} - int{pixel[c]};
    same = same && d[c] == 0;
  }
  // An exact match is fully opaque and any remainder would fit, so each channel gets the far
  // extreme: 200 becomes 0, 100 becomes 255. Past this test at least one d is non-zero, which k
  // relies on.
  if (same) {
    for (int c = 0; c < Channels; ++c) pixel[c] = pixel[c] < 128 ? 255 : 0;
    return 255;
  }
  // How far the difference can be stretched before some channel of the
  // remainder leaves 0..255: between 1 and 255, so 256 never survives.
  float k = 256.0f;
  for (int c = 0; c < Channels; ++c) {
    if (d[c] == 0) continue;
    // The remainder is colour - k * d: a positive d reaches 0 at k = colour / d, a negative one
    // reaches 255 at k = (colour - 255) / d.
    const float q =
        static_cast<float>(int{colour[c]} - (d[c] > 0 ? 0 : 255)) / static_cast<float>(d[c]);
    k = std::min(k, q);
  }
  // k stands for 1 / (1 - opacity). Colour 200 and pixel 150 give d = 50, k = 4 and a = 191.25,
  // cut to 191.
  const float a = (k - 1.0f) * 255.0f / k;
  uint32_t opacity = a <= 0.0f ? 0u : a >= 255.0f ? 255u : static_cast<uint32_t>(a);
  // The band [255 - T, 255] is stretched over [0, 255]; below it nothing.
  if (opacity < 255u - tolerance) {
    opacity = 0;
  } else if (tolerance != 0) {
    // The test above keeps this unsigned subtraction from wrapping. With T = 100, 155 maps to 0
    // and 191 to 9180 / 100 = 91.
    opacity = ((opacity + tolerance) * 255u - 65025u) / tolerance;
  }
  // Opacity is at most 254 here, so the divisor is never 0. The factor uses the final opacity, not
  // k, so that mask and remainder still mix back to roughly the old pixel; opacity 0 leaves the
  // pixel unchanged.
  const float stretch = 255.0f / static_cast<float>(255u - opacity);
  for (int c = 0; c < Channels; ++c) {
    const float v = static_cast<float>(colour[c]) - stretch * static_cast<float>(d[c]);
    pixel[c] = v <= 0.0f ? 0 : v >= 255.0f ? 255 : static_cast<uint8_t>(v);
  }
  return static_cast<uint8_t>(opacity);
}

// One tile callback per pixel layout: `Channels` values unmixed out of
// pixels of `Bytes` bytes (the bytes past the channels, alpha, untouched).
template <int Channels, int Bytes>
int ExtractPiece(IRIPTileParser* parser, IRIPTileParserCallbackInfo* info) {
  void* data = nullptr;
  uint32_t width = 0, height = 0, imageBpl = 0, maskBpl = 0;
  uint8_t* image = nullptr;
  uint8_t* mask = nullptr;
  if (parser->GetCallbackData(&data) != S_OK || info->GetWidth(&width) != S_OK ||
      info->GetHeight(&height) != S_OK || info->GetData(0, &image) != S_OK ||
      info->GetData(1, &mask) != S_OK || info->GetBytesPerLine(0, &imageBpl) != S_OK ||
      info->GetBytesPerLine(1, &maskBpl) != S_OK) {
    return RIP_ERR_GENERAL;
  }
  const ExtractRecord& record = *static_cast<const ExtractRecord*>(data);
  uint8_t colour[Channels];
  for (int c = 0; c < Channels; ++c) colour[c] = record.colour[c];
  for (uint32_t y = 0; y < height; ++y) {
    uint8_t* pixel = image + size_t{y} * imageBpl;
    uint8_t* out = mask + size_t{y} * maskBpl;
    for (uint32_t x = 0; x < width; ++x, pixel += Bytes) {
      out[x] = UnmixPixel<Channels>(pixel, colour, record.tolerance);
    }
  }
  return 0;
}

// RGBA and BGRA can share a callback because the colour's bytes are already in the image's own
// order. Null means an unsupported layout.
RIPTileParserCallback CallbackFor(uint32_t type) {
  if (type == R_IMG_GRAY8 || type == R_IMG_SPOT8 || type == R_IMG_SOFTMASK) {
    return ExtractPiece<1, 1>;
  }
  if (type == R_IMG_RGB24 || type == R_IMG_LAB24) return ExtractPiece<3, 3>;
  if (type == R_IMG_RGBA32 || type == R_IMG_BGRA32) return ExtractPiece<3, 4>;
  if (type == R_IMG_CMYK32) return ExtractPiece<4, 4>;
  return nullptr;
}

struct ReleaseParser {
  void operator()(IRIPTileParser* parser) const { parser->Release(); }
};

}  // namespace

RIPErrorCodeType RIPExtractColour(_RS* rs, _RIMAGE* image, const RECT* rect, _RIMAGE** maskOut,
                                  RECT* rectOut, const CLR_COLORSPEC* colour, int tolerance) {
  if (maskOut == nullptr) return RIP_ERR_INVALID_ARGUMENT;
  *maskOut = nullptr;
  if (image == nullptr || rectOut == nullptr || colour == nullptr) return RIP_ERR_INVALID_ARGUMENT;

  RECT area = ImageBounds(image);
  if (rect != nullptr) area = IntersectRects(area, *rect);
  area = IntersectRects(area, image->clipRect);
  // An empty area counts as success, with *maskOut null and *rectOut unwritten, so callers must
  // test the mask as well as the code.
  if (IsEmptyRect(area)) return RIP_OK;

  const int64_t width = RectWidth(area);
  const int64_t height = RectHeight(area);
  CLR_COLORSPEC black = CLR_COLORSPEC::MakeGRAY(0);
  const uint32_t maskColourType = RIPGetColorTypeForImageType(R_IMG_SOFTMASK);
  if (black.GetType() != maskColourType &&
      !ConvertColorSpecToType(&black, maskColourType, &black, nullptr)) {
    return RIP_ERR_OUT_OF_MEMORY;
  }
  std::unique_ptr<_RIMAGE, CleanupRImage> mask(
      RIPCreateImageEx2(R_IMG_SOFTMASK, width, height, 0, 0, 1, &black, nullptr));
  if (mask == nullptr) return RIP_ERR_OUT_OF_MEMORY;
  *rectOut = area;

  ExtractRecord record{};
  // Percent becomes 0..255, rounded down: 50 gives 12750 / 100 = 127.
  record.tolerance = static_cast<uint32_t>(std::clamp(tolerance, 0, 100)) * 255u / 100u;

  const ColorSystem::ColorContext& context = PaintColourContext(rs);
  const uint32_t wantedType = RIPGetColorTypeForImageType(image->type);
  CLR_COLORSPEC converted = *colour;
  if (colour->GetType() != wantedType) {
    if (colour->GetType() == CLR_COLORSPEC::kTypeIndex) return RIP_ERR_INVALID_ARGUMENT;
    if (!ConvertColorSpecToType(&converted, wantedType, colour, &context)) {
      return RIP_ERR_INVALID_ARGUMENT;
    }
  }
  uint8_t pixel[kMaxPixelBytes + 8] = {};
  if (!RIPGetPixelFromColorSpec(pixel, &converted)) return RIP_ERR_INVALID_ARGUMENT;
  // The buffer starts zeroed, so layouts shorter than four bytes can be copied the same way.
  std::copy(pixel, pixel + 4, record.colour);

  const RIPTileParserCallback callback = CallbackFor(image->type);
  if (callback == nullptr) return RIP_ERR_INVALID_ARGUMENT;

  IRIPTileParser* made = nullptr;
  // The parser comes initialised for its two images.
  if (RIPCreateTileParser2(&made, 2) != RIP_OK || made == nullptr) return RIP_ERR_OUT_OF_MEMORY;
  std::unique_ptr<IRIPTileParser, ReleaseParser> parser(made);
  RIPErrorCodeType err = RIP_OK;
  parser->SetWidth(static_cast<int32_t>(width));
  parser->SetHeight(static_cast<int32_t>(height));
  parser->SetCallbackData(&record);
  parser->SetCallback(callback);
  parser->SetImage(0, image);
  parser->SetImageX(0, area.left);
  parser->SetImageY(0, area.bottom);
  parser->SetImage(1, mask.get());
  // Mask pixel (0, 0) matches (area.left, area.bottom) in the image; *rectOut gives the caller
  // that offset.
  parser->SetImageX(1, 0);
  parser->SetImageY(1, 0);
  err = RIP_OK;
  // A failed Parse that leaves err at RIP_OK must not pass as success.
  if (parser->Parse(rs, &err) != S_OK && err == RIP_OK) err = RIP_ERR_GENERAL;
  if (err != RIP_OK) return err;
  *maskOut = mask.release();
  return RIP_OK;
}
