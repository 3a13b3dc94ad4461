// The 4000 x 3000 photo of FillPhoto and libimagequant's 256 colours for it,
// made once per program, for the benchmarks that convert into a palette.
#pragma once

#include <libimagequant.h>

#include <cstdint>
#include <vector>

#include "bench_util.h"
#include "core/palette/palette_internal.h"
#include "qmkrip/qmkrip.h"

namespace bench {

constexpr int kPhotoWidth = 4000, kPhotoHeight = 3000;

// B, G, R rows, packed.
inline const std::vector<uint8_t>& Photo() {
  static const std::vector<uint8_t> photo = PhotoBytes(kPhotoWidth, kPhotoHeight);
  return photo;
}

// The photo as R, G, B, A (opaque), what libimagequant reads.
inline const std::vector<uint8_t>& PhotoRGBA() {
  static const std::vector<uint8_t> rgba = [] {
    std::vector<uint8_t> out(size_t(kPhotoWidth) * kPhotoHeight * 4);
    const std::vector<uint8_t>& p = Photo();
    for (size_t i = 0; i < size_t(kPhotoWidth) * kPhotoHeight; ++i) {
      out[4 * i] = p[3 * i + 2];
      out[4 * i + 1] = p[3 * i + 1];
      out[4 * i + 2] = p[3 * i];
      out[4 * i + 3] = 255;
    }
    return out;
  }();
  return rgba;
}

// libimagequant's 256 colours for the photo at speed 3.
inline const liq_palette& QuantPalette() {
  static const liq_palette palette = [] {
    liq_palette out{};
    liq_attr* attr = liq_attr_create();
    liq_set_speed(attr, 3);
    liq_set_max_colors(attr, 256);
    liq_image* image =
        liq_image_create_rgba(attr, PhotoRGBA().data(), kPhotoWidth, kPhotoHeight, 0);
    liq_result* result = nullptr;
    if (liq_image_quantize(image, attr, &result) == LIQ_OK) {
      out = *liq_get_palette(result);
      liq_result_destroy(result);
    }
    liq_image_destroy(image);
    liq_attr_destroy(attr);
    return out;
  }();
  return palette;
}

// QuantPalette as a palette of the library (at least one entry).
inline __RPALETTE* Palette256() {
  static __RPALETTE* pal = [] {
    const liq_palette& q = QuantPalette();
    const int count = q.count ? static_cast<int>(q.count) : 1;
    __RPALETTE* p = RIPCreatePalette(R_PAL_COLOR, static_cast<int16_t>(count));
    RGBDATA* e = PaletteRGBEntries(p);
    for (int i = 0; i < count; ++i) e[i] = {q.entries[i].b, q.entries[i].g, q.entries[i].r};
    return p;
  }();
  return pal;
}

}  // namespace bench
