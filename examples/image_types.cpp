// Creates an image of every pixel type with the same initial colour, reads a
// pixel of each back as a colour, and writes the swatches side by side as
// out/image_types.png (each labelled with its image type).
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "qmkrip/qmkrip.h"

namespace {

// Creates a small image per type number, decodes its first pixel with PixelAsRGB and paints the
// result as a labelled swatch on an OpenCV sheet. Paletted, one-bit and float images are decoded
// by hand; the other types go through a colour spec and the colour converter. A type that fails is
// reported and counted, keeps its label without a swatch, and makes the exit code 1.
constexpr int kSwatch = 96;

// The colour of pixel (0, 0) as RGB, read through the image's own colour form.
bool PixelAsRGB(_RIMAGE* image, uint8_t rgb[3]) {
  WVMTileRef* tile = &image->tiles[0][0];
  // The tile's data is read only while locked; past this point no branch returns early, so the
  // unlock at the end is always reached.
  if (!RIPLockTileForRead(tile)) return false;
  const unsigned char* pixel = tile->data;
  CLR_COLORSPEC colour;
  bool ok = true;
  const uint32_t type = RIPGetImageType(image);
  if (type == R_IMG_PALETTED) {
    const int bits = RIPGetBitsPerPlane(image);
    // The first pixel occupies the top bits of the byte: with 4 bits per pixel the shift is 4,
    // with 8 it is 0.
    const uint16_t index = static_cast<uint16_t>(pixel[0] >> (8 - bits));
    ok = RIPGetPaletteEntry(RIPGetPalette(image), &rgb[0], &rgb[1], &rgb[2], index) == 1;
  } else if (type == R_IMG_BW1) {
    const uint8_t v = (pixel[0] & 0x80) ? 255 : 0;
    rgb[0] = rgb[1] = rgb[2] = v;
  } else if (type == R_IMG_FLOAT32) {
    float value;
    // Copying the bytes avoids reading a float through a pointer that may not be aligned for it.
    std::memcpy(&value, pixel, sizeof value);
    const float lo = RIPGetRIMAGEMinFloat(image), hi = RIPGetRIMAGEMaxFloat(image);
    const float gray = (value - lo) * 255.0f / (hi - lo);
    // Clamping comes before the rounding half is added, so 255 becomes 255.5 and truncates back to
    // 255 instead of overflowing the byte.
    rgb[0] = rgb[1] = rgb[2] = static_cast<uint8_t>(gray < 0 ? 0 : gray > 255 ? 255 : gray + 0.5f);
  } else {
    ok = RIPSetColorSpecFromPixelEx(&colour, pixel, type) == 1;
    CLR_COLORSPEC out;
    ColorSystem::ColorConverter converter(ColorSystem::ColorContext::GetActiveColorContext());
    // The converter is skipped if the pixel could not be read, and rgb then keeps the caller's
    // values.
    ok = ok && converter.Convert(colour, out, 5, 0);
    if (ok) {
      rgb[0] = static_cast<uint8_t>(out.GetRed());
      rgb[1] = static_cast<uint8_t>(out.GetGreen());
      rgb[2] = static_cast<uint8_t>(out.GetBlue());
    }
  }
  RIPUnlockTile(tile);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string outDir = argc > 1 ? argv[1] : "out";
  if (RIPInitialize() != 1) {
    std::fprintf(stderr, "RIPInitialize failed\n");
    return 1;
  }
  const uint32_t types[] = {1, 3, 5, 6, 8, 9, 11, 12, 14, 15, 17, 19, 20, 99};
  const int count = static_cast<int>(std::size(types));
  cv::Mat sheet(kSwatch + 24, count * kSwatch, CV_8UC3, cv::Scalar(255, 255, 255));
  int failures = 0;
  for (int i = 0; i < count; ++i) {
    CLR_COLORSPEC orange = CLR_COLORSPEC::MakeRGB(230, 120, 40);
    _RIMAGE* image = RIPCreateImageEx2(types[i], 64, 64, 3780000, 3780000, 1, &orange, nullptr);
    uint8_t rgb[3] = {0, 0, 0};
    if (!image || !PixelAsRGB(image, rgb)) {
      std::fprintf(stderr, "type %u: could not create or read\n", types[i]);
      ++failures;
    } else {
      std::printf("type %2u: %3d x %3d, %2d bits, bytes per line %4d -> RGB %3d %3d %3d\n",
                  types[i], RIPGetWidth(image), RIPGetHeight(image), RIPGetBitsPerPlane(image),
                  RIPGetBytesPerLine(image), rgb[0], rgb[1], rgb[2]);
      // OpenCV expects blue, green, red, hence the reversed indices.
      cv::rectangle(sheet, cv::Rect(i * kSwatch + 4, 4, kSwatch - 8, kSwatch - 8),
                    cv::Scalar(rgb[2], rgb[1], rgb[0]), cv::FILLED);
      cv::rectangle(sheet, cv::Rect(i * kSwatch + 4, 4, kSwatch - 8, kSwatch - 8),
                    cv::Scalar(0, 0, 0), 1);
    }
    cv::putText(sheet, std::to_string(types[i]), cv::Point(i * kSwatch + 30, kSwatch + 16),
                cv::FONT_HERSHEY_SIMPLEX, 0.5, cv::Scalar(0, 0, 0), 1);
    RIPDestroyImage(image);
  }
  RIPShutdown();
  const std::string path = outDir + "/image_types.png";
  if (!cv::imwrite(path, sheet)) {
    std::fprintf(stderr, "could not write %s\n", path.c_str());
    return 1;
  }
  std::printf("wrote %s\n", path.c_str());
  return failures == 0 ? 0 : 1;
}
