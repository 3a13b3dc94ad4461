#include "platform/skia/skia.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <new>

namespace {

// x / 255 rounded to nearest, for x up to 255 * 255.
inline uint8_t Div255Round(uint32_t x) { return static_cast<uint8_t>((x + 128 + ((x + 128) >> 8)) >> 8); }

// Premultiplied source-over of four bytes whose alpha is byte 3.
inline void Over(uint8_t* d, const uint8_t* s) {
  const uint32_t inverse = 255u - s[3];
  for (int k = 0; k < 4; ++k) d[k] = static_cast<uint8_t>(std::min<uint32_t>(255u, s[k] + Div255Round(d[k] * inverse)));
}

// Pixels whose centres lie in [from, to).
void CentreSpan(SkScalar from, SkScalar to, int limit, int* first, int* end) {
  const double a = std::ceil(double{from} - 0.5), b = std::ceil(double{to} - 0.5);
  *first = static_cast<int>(std::clamp(a, 0.0, double(limit)));
  *end = static_cast<int>(std::clamp(b, 0.0, double(limit)));
}

std::atomic<int64_t> g_pixelLimit{0};

}  // namespace

void SkBitmap::SetAllocationLimitForTests(int64_t pixels) { g_pixelLimit = pixels; }

bool SkBitmap::tryAllocN32Pixels(int width, int height, bool isOpaque) {
  return tryAllocPixels(SkImageInfo::Make(width, height, kN32_SkColorType,
                                          isOpaque ? kOpaque_SkAlphaType : kPremul_SkAlphaType));
}

bool SkBitmap::tryAllocPixels(const SkImageInfo& info) {
  const int64_t limit = g_pixelLimit;
  if (limit != 0 && int64_t{info.width} * info.height > limit) return false;
  if (info.width < 1 || info.height < 1 ||
      (info.colorType != kRGBA_8888_SkColorType && info.colorType != kBGRA_8888_SkColorType) ||
      int64_t{info.width} * info.height > (int64_t{1} << 28)) {
    return false;
  }
  try {
    m_pixels = std::make_shared<std::vector<uint8_t>>(size_t(info.width) * info.height * 4, 0);
  } catch (const std::bad_alloc&) {
    m_pixels.reset();
    return false;
  }
  m_info = info;
  m_immutable = false;
  return true;
}

sk_sp<SkImage> SkBitmap::asImage() const {
  if (!m_pixels) return nullptr;
  try {
    auto image = std::make_shared<SkImage>();
    image->m_bitmap = *this;
    if (!m_immutable) {
      image->m_bitmap.m_pixels = std::make_shared<std::vector<uint8_t>>(*m_pixels);
    }
    image->m_bitmap.m_immutable = true;
    return image;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

void SkCanvas::drawRect(const SkRect& rect, const SkPaint& paint) {
  if (!m_bitmap.getPixels() || paint.getStyle() != SkPaint::kFill_Style) return;
  int x0, x1, y0, y1;
  CentreSpan(rect.fLeft, rect.fRight, m_bitmap.width(), &x0, &x1);
  CentreSpan(rect.fTop, rect.fBottom, m_bitmap.height(), &y0, &y1);
  const SkColor c = paint.getColor();
  const uint8_t a = static_cast<uint8_t>(c >> 24);
  const uint8_t r = Div255Round(((c >> 16) & 0xFF) * a), g = Div255Round(((c >> 8) & 0xFF) * a),
                b = Div255Round((c & 0xFF) * a);
  uint8_t px[4];
  if (m_bitmap.colorType() == kBGRA_8888_SkColorType) {
    px[0] = b, px[1] = g, px[2] = r;
  } else {
    px[0] = r, px[1] = g, px[2] = b;
  }
  px[3] = a;
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x) {
      uint8_t* d = m_bitmap.getAddr(x, y);
      if (a == 255) {
        std::memcpy(d, px, 4);
      } else {
        Over(d, px);
      }
    }
  }
}

void SkCanvas::drawImage(const SkImage* image, SkScalar x, SkScalar y) {
  if (!image || !m_bitmap.getPixels() || !image->bitmap().getPixels()) return;
  const SkBitmap& src = image->bitmap();
  const bool swap = src.colorType() != m_bitmap.colorType();
  const int64_t ox = std::lround(x), oy = std::lround(y);
  for (int r = 0; r < src.height(); ++r) {
    const int64_t dy = oy + r;
    if (dy < 0 || dy >= m_bitmap.height()) continue;
    for (int c = 0; c < src.width(); ++c) {
      const int64_t dx = ox + c;
      if (dx < 0 || dx >= m_bitmap.width()) continue;
      uint8_t s[4];
      std::memcpy(s, src.getAddr(c, r), 4);
      if (swap) std::swap(s[0], s[2]);
      Over(m_bitmap.getAddr(static_cast<int>(dx), static_cast<int>(dy)), s);
    }
  }
}

sk_sp<SkSurface> SkSurface::MakeRaster(const SkImageInfo& info) {
  try {
    auto surface = std::make_shared<SkSurface>();
    if (!surface->m_bitmap.tryAllocPixels(info)) return nullptr;
    surface->m_canvas = std::make_unique<SkCanvas>(surface->m_bitmap);
    return surface;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
