// An in-memory stand-in for the parts of Skia that the display code calls:
// raster bitmaps of four bytes per pixel (N32 premultiplied B, G, R, A, or
// R, G, B, A), a canvas that draws into one, solid rectangles, and images
// drawn at integer offsets with premultiplied source-over.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include <qmkrip/export.h>

// Shared ownership, as Skia's reference-counted pointer gives it.
template <class T>
using sk_sp = std::shared_ptr<T>;

using SkColor = uint32_t;  // 0xAARRGGBB, unpremultiplied
using SkScalar = float;

enum SkColorType { kUnknown_SkColorType, kRGBA_8888_SkColorType, kBGRA_8888_SkColorType };
constexpr SkColorType kN32_SkColorType = kBGRA_8888_SkColorType;
enum SkAlphaType { kUnknown_SkAlphaType, kOpaque_SkAlphaType, kPremul_SkAlphaType };

struct SkRect {
  SkScalar fLeft, fTop, fRight, fBottom;  // half-open: right and bottom excluded
  static constexpr SkRect MakeLTRB(SkScalar l, SkScalar t, SkScalar r, SkScalar b) {
    return SkRect{l, t, r, b};
  }
};

struct SkImageInfo {
  int width = 0;
  int height = 0;
  SkColorType colorType = kUnknown_SkColorType;
  SkAlphaType alphaType = kUnknown_SkAlphaType;
  static SkImageInfo Make(int w, int h, SkColorType ct, SkAlphaType at) {
    return SkImageInfo{w, h, ct, at};
  }
  static SkImageInfo MakeN32Premul(int w, int h) {
    return SkImageInfo{w, h, kN32_SkColorType, kPremul_SkAlphaType};
  }
};

class SkPaint {
 public:
  enum Style { kFill_Style, kStroke_Style };
  void setColor(SkColor colour) { m_colour = colour; }
  SkColor getColor() const { return m_colour; }
  void setStyle(Style style) { m_style = style; }
  Style getStyle() const { return m_style; }

 private:
  SkColor m_colour = 0xFF000000;
  Style m_style = kFill_Style;
};

class SkImage;

// Pixels rows top-down, rowBytes() = width x 4. Copies share the pixels.
class QMKRIP_API SkBitmap {
 public:
  // False for sizes below 1, other colour types or when memory runs out.
  bool tryAllocPixels(const SkImageInfo& info);
  // N32 premultiplied (or opaque) pixels of width x height.
  bool tryAllocN32Pixels(int width, int height, bool isOpaque = false);
  // Test seam: allocations of more than `pixels` pixels fail (0: no limit,
  // negative: every allocation fails).
  static void SetAllocationLimitForTests(int64_t pixels);
  int width() const { return m_info.width; }
  int height() const { return m_info.height; }
  SkColorType colorType() const { return m_info.colorType; }
  const SkImageInfo& info() const { return m_info; }
  size_t rowBytes() const { return size_t(m_info.width) * 4; }
  void* getPixels() const { return m_pixels ? m_pixels->data() : nullptr; }
  uint8_t* getAddr(int x, int y) const {
    return m_pixels->data() + size_t(y) * rowBytes() + size_t(x) * 4;
  }
  void setImmutable() { m_immutable = true; }
  bool isImmutable() const { return m_immutable; }
  // The pixels as an image: shared when immutable, else copied; null
  // without pixels or when memory runs out.
  sk_sp<SkImage> asImage() const;

 private:
  SkImageInfo m_info;
  std::shared_ptr<std::vector<uint8_t>> m_pixels;
  bool m_immutable = false;
};

class QMKRIP_API SkImage {
 public:
  int width() const { return m_bitmap.width(); }
  int height() const { return m_bitmap.height(); }
  const SkBitmap& bitmap() const { return m_bitmap; }

 private:
  friend class SkBitmap;
  SkBitmap m_bitmap;
};

// Draws into a bitmap's pixels; everything is clipped to the bitmap.
class QMKRIP_API SkCanvas {
 public:
  explicit SkCanvas(const SkBitmap& bitmap) : m_bitmap(bitmap) {}
  // Pixels whose centres lie in the half-open rectangle take the paint's
  // colour, over the pixels below when it is not opaque.
  void drawRect(const SkRect& rect, const SkPaint& paint);
  // The image's premultiplied pixels over the canvas with (x, y) its top left
  // corner; offsets are rounded to whole pixels.
  void drawImage(const SkImage* image, SkScalar x, SkScalar y);
  void drawImage(const sk_sp<SkImage>& image, SkScalar x, SkScalar y) {
    drawImage(image.get(), x, y);
  }
  const SkBitmap& bitmap() const { return m_bitmap; }

 private:
  SkBitmap m_bitmap;
};

// A raster surface: a bitmap and a canvas over it.
class QMKRIP_API SkSurface {
 public:
  static sk_sp<SkSurface> MakeRaster(const SkImageInfo& info);
  static sk_sp<SkSurface> MakeRasterN32Premul(int width, int height) {
    return MakeRaster(SkImageInfo::MakeN32Premul(width, height));
  }
  SkCanvas* getCanvas() { return m_canvas.get(); }
  const SkBitmap& bitmap() const { return m_bitmap; }

 private:
  SkBitmap m_bitmap;
  std::unique_ptr<SkCanvas> m_canvas;
};
