// A small raster canvas with the interface of the suite's canvas library,
// enough for vertex meshes and raster surfaces: 32-bit pixels, an affine
// matrix with save and restore, a clip rectangle and triangle meshes with
// per-vertex colours.
//
// Pixels (N32) are premultiplied B, G, R, A bytes in memory, that is the
// 32-bit value A << 24 | R << 16 | G << 8 | B on this little-endian machine.
// Colours (SkColor) are unpremultiplied 32-bit ARGB, alpha in the top byte.
//
// drawVertices maps each vertex through the canvas matrix and fills, without
// anti-aliasing, the pixels whose centres (x + 0.5, y + 0.5) lie inside the
// triangle; a centre on an edge belongs to the triangle on the side the
// edge's direction gives (for the triangle in clockwise order on the
// screen, edges running down, or exactly to the left), so two triangles
// sharing an edge write each of its pixels once. The four channels are
// interpolated linearly (barycentric weights) and rounded to nearest, then
// premultiplied with (c * a + 127) / 255. Blend mode kSrc replaces the
// pixel, alpha included; kSrcOver lays the colour over it; kDst leaves it.
// Rows grow downward (row 0 is the top of the bitmap).
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include <qmkrip/export.h>

using SkScalar = float;
using SkColor = uint32_t;

struct SkPoint {
  SkScalar fX = 0, fY = 0;
  static constexpr SkPoint Make(SkScalar x, SkScalar y) { return {x, y}; }
  SkScalar x() const { return fX; }
  SkScalar y() const { return fY; }
};

struct SkRect {
  SkScalar fLeft = 0, fTop = 0, fRight = 0, fBottom = 0;
  static constexpr SkRect MakeLTRB(SkScalar l, SkScalar t, SkScalar r, SkScalar b) {
    return {l, t, r, b};
  }
  static constexpr SkRect MakeWH(SkScalar w, SkScalar h) { return {0, 0, w, h}; }
};

struct SkIRect {
  int32_t fLeft = 0, fTop = 0, fRight = 0, fBottom = 0;  // right and bottom exclusive
  bool isEmpty() const { return fRight <= fLeft || fBottom <= fTop; }
};

enum class SkBlendMode : int32_t {
  kClear = 0,
  kSrc = 1,
  kDst = 2,
  kSrcOver = 3,
};

// Reference counting as the canvas library does it.
class QMKRIP_API SkRefCnt {
 public:
  SkRefCnt() = default;
  SkRefCnt(const SkRefCnt&) = delete;
  SkRefCnt& operator=(const SkRefCnt&) = delete;
  void ref() const { ++m_refs; }
  void unref() const {
    if (--m_refs == 0) delete this;
  }
  int refCount() const { return m_refs; }

 protected:
  virtual ~SkRefCnt() = default;

 private:
  mutable int m_refs = 1;
};

template <class T>
class sk_sp {
 public:
  sk_sp() = default;
  explicit sk_sp(T* p) : m_p(p) {}  // adopts the reference
  sk_sp(const sk_sp& o) : m_p(o.m_p) {
    if (m_p) m_p->ref();
  }
  sk_sp(sk_sp&& o) noexcept : m_p(std::exchange(o.m_p, nullptr)) {}
  sk_sp& operator=(sk_sp o) noexcept {
    std::swap(m_p, o.m_p);
    return *this;
  }
  ~sk_sp() {
    if (m_p) m_p->unref();
  }
  T* get() const { return m_p; }
  T* operator->() const { return m_p; }
  explicit operator bool() const { return m_p != nullptr; }
  void reset() { sk_sp().swap(*this); }
  void swap(sk_sp& o) noexcept { std::swap(m_p, o.m_p); }

 private:
  T* m_p = nullptr;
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

class QMKRIP_API SkPaint {
 public:
  SkPaint() = default;
  void setBlendMode(SkBlendMode mode) { m_mode = mode; }
  SkBlendMode getBlendMode() const { return m_mode; }

 private:
  SkBlendMode m_mode = SkBlendMode::kSrcOver;
};

class QMKRIP_API SkBitmap {
 public:
  SkBitmap() = default;
  // Premultiplied N32 pixels, zero-filled. False for a size that is not
  // positive or too large, or when memory runs out.
  bool tryAllocN32Pixels(int width, int height);
  int width() const { return m_width; }
  int height() const { return m_height; }
  size_t rowBytes() const { return size_t(m_width) * 4; }
  void* getPixels() { return m_pixels.empty() ? nullptr : m_pixels.data(); }
  const void* getPixels() const { return m_pixels.empty() ? nullptr : m_pixels.data(); }
  uint32_t* getAddr32(int x, int y) { return m_pixels.data() + size_t(y) * m_width + x; }
  uint32_t getColor32(int x, int y) const { return m_pixels[size_t(y) * m_width + x]; }

 private:
  int m_width = 0, m_height = 0;
  std::vector<uint32_t> m_pixels;
};

class QMKRIP_API SkVertices : public SkRefCnt {
 public:
  enum VertexMode { kTriangles_VertexMode = 0, kTriangleStrip_VertexMode, kTriangleFan_VertexMode };

  // Copies the arrays (the caller may reuse them at once). Texture
  // coordinates are ignored; null colours paint opaque black. Null for a
  // negative count or null positions.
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

class QMKRIP_API SkCanvas {
 public:
  // Draws into the bitmap's pixels (not owned; the bitmap must outlive the
  // canvas and keep its size).
  explicit SkCanvas(SkBitmap& bitmap);

  void translate(SkScalar dx, SkScalar dy);
  void scale(SkScalar sx, SkScalar sy);
  void concat(const SkMatrix& matrix);
  void setMatrix(const SkMatrix& matrix);
  const SkMatrix& getTotalMatrix() const { return m_state.matrix; }
  // Saves the matrix and the clip; restore brings back the last saved.
  int save();
  void restore();
  int getSaveCount() const { return int(m_saved.size()) + 1; }
  // Intersects the clip with the rectangle mapped by the matrix (its
  // bounds), taking the pixels whose centres lie inside.
  void clipRect(const SkRect& rect);
  SkIRect getDeviceClipBounds() const { return m_state.clip; }

  // Triangles only (mode kTriangles_VertexMode, indices honoured); the
  // vertex colours are painted as they are, whatever `mode`.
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

  SkBitmap* m_bitmap;
  State m_state;
  std::vector<State> m_saved;
  int m_calls = 0;
  bool m_recording = false;
  std::vector<DrawnVertices> m_drawn;
};
