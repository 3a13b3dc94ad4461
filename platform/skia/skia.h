// An in-memory stand-in for the parts of Skia that the library calls:
// raster bitmaps of four bytes per pixel (N32 premultiplied B, G, R, A, or
// R, G, B, A), a canvas that draws into one, solid rectangles, images drawn
// at integer offsets with premultiplied source-over, and triangle meshes with
// per-vertex colours under the canvas's matrix and clip.
//
// drawVertices maps each vertex through the canvas matrix and fills, without
// anti-aliasing, the pixels whose centres (x + 0.5, y + 0.5) lie inside the
// triangle; a centre on an edge belongs to the one triangle on the side the
// edge's direction gives (edges of the triangle put in one winding own their
// centres when they run down the bitmap, or exactly leftward), so two
// triangles sharing an edge write each of its pixels once. The four channels
// of the unpremultiplied vertex colours are interpolated by barycentric
// weights and rounded to nearest, then premultiplied with (c a + 127) / 255.
// The paint's blend mode kSrc replaces the pixel, alpha included; kSrcOver
// lays the colour over it; kDst leaves it; kClear zeroes it. The rows of a
// bitmap run downward (row 0 is the top).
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

struct SkPoint {
  SkScalar fX = 0, fY = 0;
  static constexpr SkPoint Make(SkScalar x, SkScalar y) { return {x, y}; }
  SkScalar x() const { return fX; }
  SkScalar y() const { return fY; }
};

// Pixel bounds, right and bottom excluded.
struct SkIRect {
  int32_t fLeft = 0, fTop = 0, fRight = 0, fBottom = 0;
  bool isEmpty() const { return fRight <= fLeft || fBottom <= fTop; }
};

enum class SkBlendMode : int32_t {
  kClear = 0,
  kSrc = 1,
  kDst = 2,
  kSrcOver = 3,
};

// x' = scaleX x + skewX y + transX, y' = skewY x + scaleY y + transY.
class QMKRIP_API SkMatrix {
 public:
  static SkMatrix I() { return SkMatrix(); }
  static SkMatrix Translate(SkScalar dx, SkScalar dy);
  static SkMatrix Scale(SkScalar sx, SkScalar sy);
  // this = this * other (other applies first).
  SkMatrix& preConcat(const SkMatrix& other);
  SkPoint mapXY(SkScalar x, SkScalar y) const;
  bool isIdentity() const;

  SkScalar scaleX = 1, skewX = 0, transX = 0;
  SkScalar skewY = 0, scaleY = 1, transY = 0;
};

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
  void setBlendMode(SkBlendMode mode) { m_mode = mode; }
  SkBlendMode getBlendMode() const { return m_mode; }

 private:
  SkColor m_colour = 0xFF000000;
  Style m_style = kFill_Style;
  SkBlendMode m_mode = SkBlendMode::kSrcOver;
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
  // The four bytes of a pixel as one little-endian value (for N32:
  // A << 24 | R << 16 | G << 8 | B), and their replacement.
  uint32_t getColor32(int x, int y) const;
  void setColor32(int x, int y, uint32_t value) const;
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

// A mesh of triangles with a colour per vertex.
class QMKRIP_API SkVertices {
 public:
  enum VertexMode { kTriangles_VertexMode = 0, kTriangleStrip_VertexMode, kTriangleFan_VertexMode };

  // Copies the arrays (the caller may reuse them at once). Texture
  // coordinates are ignored; null colours paint opaque black. Null for a
  // negative count, null positions or when memory runs out.
  static sk_sp<SkVertices> MakeCopy(VertexMode mode, int vertexCount, const SkPoint positions[],
                                    const SkPoint texs[], const SkColor colors[], int indexCount,
                                    const uint16_t indices[]);

  VertexMode mode() const { return m_mode; }
  int vertexCount() const { return int(m_positions.size()); }
  const std::vector<SkPoint>& positions() const { return m_positions; }
  const std::vector<SkColor>& colors() const { return m_colors; }
  const std::vector<uint16_t>& indices() const { return m_indices; }

 private:
  SkVertices() = default;
  VertexMode m_mode = kTriangles_VertexMode;
  std::vector<SkPoint> m_positions;
  std::vector<SkColor> m_colors;
  std::vector<uint16_t> m_indices;
};

// Draws into a bitmap's pixels; everything is clipped to the bitmap. Only
// the meshes follow the matrix and the clip rectangle.
class QMKRIP_API SkCanvas {
 public:
  explicit SkCanvas(const SkBitmap& bitmap)
      : m_bitmap(bitmap), m_state{SkMatrix(), SkIRect{0, 0, bitmap.width(), bitmap.height()}} {}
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

  void translate(SkScalar dx, SkScalar dy);
  void scale(SkScalar sx, SkScalar sy);
  void concat(const SkMatrix& matrix);
  void setMatrix(const SkMatrix& matrix);
  const SkMatrix& getTotalMatrix() const { return m_state.matrix; }
  // Saves the matrix and the clip; restore brings back the last saved.
  int save();
  void restore();
  int getSaveCount() const { return int(m_saved.size()) + 1; }
  // Intersects the clip with the bounds of the rectangle mapped by the
  // matrix, keeping the pixels whose centres lie inside.
  void clipRect(const SkRect& rect);
  SkIRect getDeviceClipBounds() const { return m_state.clip; }

  // Triangles (mode kTriangles_VertexMode, indices honoured) in their vertex
  // colours, whatever `mode`, written by the paint's blend mode.
  void drawVertices(const SkVertices* vertices, SkBlendMode mode, const SkPaint& paint);
  void drawVertices(const sk_sp<SkVertices>& vertices, SkBlendMode mode, const SkPaint& paint) {
    drawVertices(vertices.get(), mode, paint);
  }

  // Test hooks: the number of drawVertices calls, and, while recording,
  // each call's vertices (positions before the matrix) and blend modes.
  struct DrawnVertices {
    std::vector<SkPoint> positions;
    std::vector<SkColor> colors;
    SkBlendMode vertexMode;
    SkBlendMode paintMode;
  };
  int drawVerticesCalls() const { return m_calls; }
  void setRecording(bool on) { m_recording = on; }
  const std::vector<DrawnVertices>& drawn() const { return m_drawn; }

 private:
  struct State {
    SkMatrix matrix;
    SkIRect clip;
  };
  void FillTriangle(const SkPoint p[3], const SkColor c[3], SkBlendMode mode);

  SkBitmap m_bitmap;
  State m_state;
  std::vector<State> m_saved;
  int m_calls = 0;
  bool m_recording = false;
  std::vector<DrawnVertices> m_drawn;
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
