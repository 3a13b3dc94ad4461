/*
 * Draws rectangles, images and vertex-coloured triangles into four-byte pixels held in memory. A
 * bitmap's pixels are a shared vector, so a canvas, which keeps its own copy of the bitmap, writes
 * the same bytes that its surface shows; the pixels must therefore exist before the canvas is
 * made. Meshes go from MakeCopy to drawVertices, which maps each vertex by the current matrix, and
 * on to FillTriangle, which tests pixel centres within the clip and blends. Rectangles and images
 * bypass matrix and clip and share the source-over helper with the meshes.
 */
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
  // Each channel becomes s + d * (255 - alpha) / 255. Half-transparent white (128 in all four
  // bytes) over 255 gives 128 + 127 = 255. The minimum guards against wrapping when a source
  // channel exceeds its alpha.
  const uint32_t inverse = 255u - s[3];
  for (int k = 0; k < 4; ++k) d[k] = static_cast<uint8_t>(std::min<uint32_t>(255u, s[k] + Div255Round(d[k] * inverse)));
}

// Pixels whose centres lie in [from, to).
void CentreSpan(SkScalar from, SkScalar to, int limit, int* first, int* end) {
  // Pixel i has its centre at i + 0.5, so the first one kept is ceil(from - 0.5). From 0.5 to 2.5
  // gives 0 and 2: pixels 0 and 1, as centre 2.5 is excluded. Clamping to [0, limit] keeps the
  // span inside the bitmap.
  const double a = std::ceil(double{from} - 0.5), b = std::ceil(double{to} - 0.5);
  *first = static_cast<int>(std::clamp(a, 0.0, double(limit)));
  *end = static_cast<int>(std::clamp(b, 0.0, double(limit)));
}

// Shared by all bitmaps of the process; 0 means no limit.
std::atomic<int64_t> g_pixelLimit{0};

}  // namespace

// ---- SkMatrix -------------------------------------------------------------------

SkMatrix SkMatrix::Translate(SkScalar dx, SkScalar dy) {
  SkMatrix m;
  m.transX = dx;
  m.transY = dy;
  return m;
}

SkMatrix SkMatrix::Scale(SkScalar sx, SkScalar sy) {
  SkMatrix m;
  m.scaleX = sx;
  m.scaleY = sy;
  return m;
}

SkMatrix& SkMatrix::preConcat(const SkMatrix& o) {
  // Built in a separate matrix because each formula still reads the old members, and `o` may be
  // this very matrix.
  SkMatrix r;
  r.scaleX = scaleX * o.scaleX + skewX * o.skewY;
  r.skewX = scaleX * o.skewX + skewX * o.scaleY;
  // The other matrix's translation passes through this one's linear part before this translation
  // is added. Scale(2, 2) followed by preConcat(Translate(3, 0)) gives transX = 2 * 3 + 0 = 6.
  r.transX = scaleX * o.transX + skewX * o.transY + transX;
  r.skewY = skewY * o.scaleX + scaleY * o.skewY;
  r.scaleY = skewY * o.skewX + scaleY * o.scaleY;
  r.transY = skewY * o.transX + scaleY * o.transY + transY;
  *this = r;
  return *this;
}

SkPoint SkMatrix::mapXY(SkScalar x, SkScalar y) const {
  return {scaleX * x + skewX * y + transX, skewY * x + scaleY * y + transY};
}

bool SkMatrix::isIdentity() const {
  // Compares exactly, so a matrix that is off by a rounding error is not the identity.
  return scaleX == 1 && skewX == 0 && transX == 0 && skewY == 0 && scaleY == 1 && transY == 0;
}

// ---- SkBitmap -------------------------------------------------------------------

uint32_t SkBitmap::getColor32(int x, int y) const {
  uint32_t v;
  // Copied bytewise, which avoids reading a uint32_t through a pointer to bytes.
  std::memcpy(&v, getAddr(x, y), 4);
  return v;
}

void SkBitmap::setColor32(int x, int y, uint32_t value) const {
  std::memcpy(getAddr(x, y), &value, 4);
}

void SkBitmap::SetAllocationLimitForTests(int64_t pixels) { g_pixelLimit = pixels; }

bool SkBitmap::tryAllocN32Pixels(int width, int height, bool isOpaque) {
  return tryAllocPixels(SkImageInfo::Make(width, height, kN32_SkColorType,
                                          isOpaque ? kOpaque_SkAlphaType : kPremul_SkAlphaType));
}

bool SkBitmap::tryAllocPixels(const SkImageInfo& info) {
  const int64_t limit = g_pixelLimit;
  // The product is taken in 64 bits so that it cannot wrap. A refusal here or below leaves the
  // bitmap as it was, while running out of memory drops its old pixels.
  if (limit != 0 && int64_t{info.width} * info.height > limit) return false;
  if (info.width < 1 || info.height < 1 ||
      (info.colorType != kRGBA_8888_SkColorType && info.colorType != kBGRA_8888_SkColorType) ||
      int64_t{info.width} * info.height > (int64_t{1} << 28)) {
    return false;
  }
  try {
    // A fresh zeroed vector: copies of this bitmap that share the former pixels keep them
    // unchanged.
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
    // A mutable bitmap may still be drawn into, so the image gets its own pixels. The image's
    // bitmap is marked immutable, so asking it for an image again shares them.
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
  // Premultiplied once for the whole rectangle, as Over expects premultiplied source bytes.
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
      // At alpha 255 Over would add nothing from the pixel below, so a plain copy gives the same
      // bytes.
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
  // The two layouts differ only in where red and blue sit; alpha is byte 3 in both, so swapping
  // bytes 0 and 2 converts either way.
  const bool swap = src.colorType() != m_bitmap.colorType();
  // Halves round away from zero: 2.5 becomes 3 and -2.5 becomes -3. The 64-bit sums below cannot
  // overflow before the bounds test.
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
    // Must come before the canvas, which copies the bitmap and takes its starting clip from the
    // size.
    if (!surface->m_bitmap.tryAllocPixels(info)) return nullptr;
    surface->m_canvas = std::make_unique<SkCanvas>(surface->m_bitmap);
    return surface;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

// ---- SkVertices -----------------------------------------------------------------

sk_sp<SkVertices> SkVertices::MakeCopy(VertexMode mode, int vertexCount,
                                       const SkPoint positions[], const SkPoint*,
                                       const SkColor colors[], int indexCount,
                                       const uint16_t indices[]) {
  if (vertexCount < 0 || (vertexCount > 0 && positions == nullptr) || indexCount < 0) return {};
  sk_sp<SkVertices> v;
  try {
    // The constructor is private, so make_shared cannot reach it.
    v.reset(new SkVertices());
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  v->m_mode = mode;
  v->m_positions.assign(positions, positions + vertexCount);
  if (colors != nullptr) {
    v->m_colors.assign(colors, colors + vertexCount);
  } else {
    // There is one colour per position in either case; drawVertices relies on this when it checks
    // an index against the positions alone.
    v->m_colors.assign(size_t(vertexCount), 0xFF000000u);
  }
  // An empty index list means that the vertices are taken in their own order.
  if (indices != nullptr && indexCount > 0) v->m_indices.assign(indices, indices + indexCount);
  return v;
}

// ---- SkCanvas -------------------------------------------------------------------

void SkCanvas::translate(SkScalar dx, SkScalar dy) {
  m_state.matrix.preConcat(SkMatrix::Translate(dx, dy));
}
void SkCanvas::scale(SkScalar sx, SkScalar sy) { m_state.matrix.preConcat(SkMatrix::Scale(sx, sy)); }
void SkCanvas::concat(const SkMatrix& matrix) { m_state.matrix.preConcat(matrix); }
void SkCanvas::setMatrix(const SkMatrix& matrix) { m_state.matrix = matrix; }

int SkCanvas::save() {
  m_saved.push_back(m_state);
  // Equals the value getSaveCount gave before this call: 1 for the first save.
  return int(m_saved.size());
}

void SkCanvas::restore() {
  // A restore without a matching save changes nothing.
  if (m_saved.empty()) return;
  m_state = m_saved.back();
  m_saved.pop_back();
}

void SkCanvas::clipRect(const SkRect& rect) {
  // All four corners are mapped, because a rotation, skew or negative scale can make any of them
  // the extreme one. The clip then is their bounding box, not the turned shape.
  const SkPoint c[4] = {m_state.matrix.mapXY(rect.fLeft, rect.fTop),
                        m_state.matrix.mapXY(rect.fRight, rect.fTop),
                        m_state.matrix.mapXY(rect.fLeft, rect.fBottom),
                        m_state.matrix.mapXY(rect.fRight, rect.fBottom)};
  double l = c[0].fX, r = c[0].fX, t = c[0].fY, b = c[0].fY;
  for (const SkPoint& p : c) {
    l = std::min(l, double(p.fX));
    r = std::max(r, double(p.fX));
    t = std::min(t, double(p.fY));
    b = std::max(b, double(p.fY));
  }
  // Pixel i is kept when its centre i + 0.5 lies in [l, r).
  const auto first = [](double v) { return std::clamp(std::ceil(v - 0.5), -1e9, 1e9); };
  SkIRect& k = m_state.clip;
  // The clip can only shrink, so it stays within the bitmap it started from and FillTriangle needs
  // no bounds check of its own.
  k.fLeft = std::max(k.fLeft, int32_t(first(l)));
  k.fTop = std::max(k.fTop, int32_t(first(t)));
  k.fRight = std::min(k.fRight, int32_t(first(r)));
  k.fBottom = std::min(k.fBottom, int32_t(first(b)));
  // Zeroing an empty clip keeps it empty: later calls cannot lower the left edge below 0 or raise
  // the right edge above 0.
  if (k.isEmpty()) k = {0, 0, 0, 0};
}

void SkCanvas::drawVertices(const SkVertices* vertices, SkBlendMode mode, const SkPaint& paint) {
  if (vertices == nullptr) return;
  // Counted, and recorded below, even when the mesh is of a kind that is not drawn.
  ++m_calls;
  if (m_recording) {
    m_drawn.push_back({vertices->positions(), vertices->colors(), mode, paint.getBlendMode()});
  }
  if (vertices->mode() != SkVertices::kTriangles_VertexMode) return;
  const auto& pos = vertices->positions();
  const auto& col = vertices->colors();
  const auto& idx = vertices->indices();
  const size_t n = idx.empty() ? pos.size() : idx.size();
  // One or two left-over vertices are dropped: with 7, triangles start at 0 and 3 only.
  for (size_t i = 0; i + 2 < n; i += 3) {
    SkPoint p[3];
    SkColor c[3];
    bool ok = true;
    for (int k = 0; k < 3; ++k) {
      const size_t j = idx.empty() ? i + k : idx[i + k];
      // An index beyond the vertices skips its own triangle; the following ones are still drawn.
      if (j >= pos.size()) {
        ok = false;
        break;
      }
      p[k] = m_state.matrix.mapXY(pos[j].fX, pos[j].fY);
      c[k] = col[j];
    }
    if (ok) FillTriangle(p, c, paint.getBlendMode());
  }
}

namespace {

uint8_t Premultiplied(int c, int a) { return uint8_t((c * a + 127) / 255); }

}  // namespace

void SkCanvas::FillTriangle(const SkPoint pin[3], const SkColor cin[3], SkBlendMode mode) {
  if (mode == SkBlendMode::kDst || !m_bitmap.getPixels()) return;
  double x[3], y[3];
  SkColor c[3] = {cin[0], cin[1], cin[2]};
  for (int k = 0; k < 3; ++k) {
    x[k] = pin[k].fX;
    y[k] = pin[k].fY;
    if (!std::isfinite(x[k]) || !std::isfinite(y[k])) return;
  }
  // Twice the signed area. Swapping two vertices with their colours makes it positive, so inside
  // means a positive value for each edge; a degenerate triangle paints nothing.
  double area = (x[1] - x[0]) * (y[2] - y[0]) - (y[1] - y[0]) * (x[2] - x[0]);
  if (area == 0) return;
  if (area < 0) {
    std::swap(x[1], x[2]);
    std::swap(y[1], y[2]);
    std::swap(c[1], c[2]);
    area = -area;
  }
  const SkIRect& clip = m_state.clip;
  const double minX = std::min({x[0], x[1], x[2]}), maxX = std::max({x[0], x[1], x[2]});
  const double minY = std::min({y[0], y[1], y[2]}), maxY = std::max({y[0], y[1], y[2]});
  // Pixel range of the triangle cut to the clip. Here the last column and row are included, hence
  // the - 1; an empty clip gives an end below its start and the loops do not run.
  const int32_t x0 = int32_t(std::max<double>(clip.fLeft, std::floor(minX - 0.5)));
  const int32_t x1 = int32_t(std::min<double>(clip.fRight - 1, std::ceil(maxX)));
  const int32_t y0 = int32_t(std::max<double>(clip.fTop, std::floor(minY - 0.5)));
  const int32_t y1 = int32_t(std::min<double>(clip.fBottom - 1, std::ceil(maxY)));
  // Edge k runs from vertex k to vertex k + 1; it owns its centres when it
  // runs down, or exactly leftward on a row.
  bool owns[3];
  for (int k = 0; k < 3; ++k) {
    const int j = (k + 1) % 3;
    const double dx = x[j] - x[k], dy = y[j] - y[k];
    // Neighbouring triangles in the same winding run along their shared edge in opposite
    // directions, so just one of them owns the centres on it.
    owns[k] = dy > 0 || (dy == 0 && dx < 0);
  }
  for (int32_t py = y0; py <= y1; ++py) {
    for (int32_t px = x0; px <= x1; ++px) {
      const double cx = px + 0.5, cy = py + 0.5;
      double w[3];
      bool inside = true;
      for (int k = 0; k < 3 && inside; ++k) {
        const int j = (k + 1) % 3;
        // The cross product is positive on the inner side and equals twice the area between edge
        // and centre. For (0,0), (4,0), (0,4) and centre (0.5,0.5) the edges give 2, 12 and 2,
        // which sum to the area value 16; vertex 0 weighs 12/16.
        const double e = (x[j] - x[k]) * (cy - y[k]) - (y[j] - y[k]) * (cx - x[k]);
        inside = e > 0 || (e == 0 && owns[k]);
        w[(k + 2) % 3] = e;  // the weight of the vertex opposite edge k
      }
      // The edge loop stops at the first failure, so the weights are complete only past this
      // point.
      if (!inside) continue;
      int ch[4];
      for (int s = 0; s < 4; ++s) {
        const int shift = 24 - 8 * s;  // A, R, G, B
        double v = 0;
        for (int k = 0; k < 3; ++k) v += w[k] * double((c[k] >> shift) & 0xFF);
        // Dividing by the area turns the weights into fractions that sum to 1; the clamp absorbs
        // rounding at the ends of the range.
        ch[s] = std::clamp(int(std::lround(v / area)), 0, 255);
      }
      uint8_t src[4];
      // Colours are interpolated before premultiplying, so the colour of a transparent vertex
      // still affects its neighbourhood.
      const uint8_t r = Premultiplied(ch[1], ch[0]), g = Premultiplied(ch[2], ch[0]);
      const uint8_t b = Premultiplied(ch[3], ch[0]);
      if (m_bitmap.colorType() == kBGRA_8888_SkColorType) {
        src[0] = b, src[1] = g, src[2] = r;
      } else {
        src[0] = r, src[1] = g, src[2] = b;
      }
      src[3] = uint8_t(ch[0]);
      uint8_t* dst = m_bitmap.getAddr(px, py);
      if (mode == SkBlendMode::kClear) {
        std::memset(dst, 0, 4);
      } else if (mode == SkBlendMode::kSrcOver) {
        Over(dst, src);
      } else {
        std::memcpy(dst, src, 4);
      }
    }
  }
}
