#include "platform/skia/skia.h"

#include <algorithm>
#include <cmath>
#include <new>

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
  SkMatrix r;
  r.scaleX = scaleX * o.scaleX + skewX * o.skewY;
  r.skewX = scaleX * o.skewX + skewX * o.scaleY;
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
  return scaleX == 1 && skewX == 0 && transX == 0 && skewY == 0 && scaleY == 1 && transY == 0;
}

// ---- SkBitmap -------------------------------------------------------------------

bool SkBitmap::tryAllocN32Pixels(int width, int height) {
  if (width <= 0 || height <= 0 || int64_t(width) * height > (int64_t(1) << 28)) return false;
  try {
    m_pixels.assign(size_t(width) * size_t(height), 0u);
  } catch (const std::bad_alloc&) {
    return false;
  }
  m_width = width;
  m_height = height;
  return true;
}

// ---- SkVertices -----------------------------------------------------------------

sk_sp<SkVertices> SkVertices::MakeCopy(VertexMode mode, int vertexCount,
                                       const SkPoint positions[], const SkPoint*,
                                       const SkColor colors[], int indexCount,
                                       const uint16_t indices[]) {
  if (vertexCount < 0 || (vertexCount > 0 && positions == nullptr) || indexCount < 0) return {};
  sk_sp<SkVertices> v(new (std::nothrow) SkVertices());
  if (!v) return {};
  v->m_mode = mode;
  v->m_positions.assign(positions, positions + vertexCount);
  if (colors != nullptr) {
    v->m_colors.assign(colors, colors + vertexCount);
  } else {
    v->m_colors.assign(size_t(vertexCount), 0xFF000000u);
  }
  if (indices != nullptr && indexCount > 0) v->m_indices.assign(indices, indices + indexCount);
  return v;
}

// ---- SkCanvas -------------------------------------------------------------------

SkCanvas::SkCanvas(SkBitmap& bitmap) : m_bitmap(&bitmap) {
  m_state.clip = {0, 0, bitmap.width(), bitmap.height()};
}

void SkCanvas::translate(SkScalar dx, SkScalar dy) {
  m_state.matrix.preConcat(SkMatrix::Translate(dx, dy));
}
void SkCanvas::scale(SkScalar sx, SkScalar sy) { m_state.matrix.preConcat(SkMatrix::Scale(sx, sy)); }
void SkCanvas::concat(const SkMatrix& matrix) { m_state.matrix.preConcat(matrix); }
void SkCanvas::setMatrix(const SkMatrix& matrix) { m_state.matrix = matrix; }

int SkCanvas::save() {
  m_saved.push_back(m_state);
  return int(m_saved.size());
}

void SkCanvas::restore() {
  if (m_saved.empty()) return;
  m_state = m_saved.back();
  m_saved.pop_back();
}

void SkCanvas::clipRect(const SkRect& rect) {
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
  k.fLeft = std::max(k.fLeft, int32_t(first(l)));
  k.fTop = std::max(k.fTop, int32_t(first(t)));
  k.fRight = std::min(k.fRight, int32_t(first(r)));
  k.fBottom = std::min(k.fBottom, int32_t(first(b)));
  if (k.isEmpty()) k = {0, 0, 0, 0};
}

void SkCanvas::drawVertices(const SkVertices* vertices, SkBlendMode mode, const SkPaint& paint) {
  if (vertices == nullptr) return;
  ++m_calls;
  if (m_recording) {
    m_drawn.push_back({vertices->positions(), vertices->colors(), mode, paint.getBlendMode()});
  }
  if (vertices->mode() != SkVertices::kTriangles_VertexMode) return;
  const auto& pos = vertices->positions();
  const auto& col = vertices->colors();
  const auto& idx = vertices->indices();
  const size_t n = idx.empty() ? pos.size() : idx.size();
  for (size_t i = 0; i + 2 < n; i += 3) {
    SkPoint p[3];
    SkColor c[3];
    bool ok = true;
    for (int k = 0; k < 3; ++k) {
      const size_t j = idx.empty() ? i + k : idx[i + k];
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

uint32_t Premultiply(int a, int r, int g, int b) {
  const auto mul = [a](int c) { return uint32_t((c * a + 127) / 255); };
  return uint32_t(a) << 24 | mul(r) << 16 | mul(g) << 8 | mul(b);
}

uint32_t SourceOver(uint32_t src, uint32_t dst) {
  const uint32_t inv = 255 - (src >> 24);
  uint32_t out = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    const uint32_t s = (src >> shift) & 0xFF, d = (dst >> shift) & 0xFF;
    out |= std::min<uint32_t>(255, s + (d * inv + 127) / 255) << shift;
  }
  return out;
}

}  // namespace

void SkCanvas::FillTriangle(const SkPoint pin[3], const SkColor cin[3], SkBlendMode mode) {
  if (mode == SkBlendMode::kDst) return;
  double x[3], y[3];
  SkColor c[3] = {cin[0], cin[1], cin[2]};
  for (int k = 0; k < 3; ++k) {
    x[k] = pin[k].fX;
    y[k] = pin[k].fY;
    if (!std::isfinite(x[k]) || !std::isfinite(y[k])) return;
  }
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
    owns[k] = dy > 0 || (dy == 0 && dx < 0);
  }
  for (int32_t py = y0; py <= y1; ++py) {
    for (int32_t px = x0; px <= x1; ++px) {
      const double cx = px + 0.5, cy = py + 0.5;
      double w[3];
      bool inside = true;
      for (int k = 0; k < 3 && inside; ++k) {
        const int j = (k + 1) % 3;
        const double e = (x[j] - x[k]) * (cy - y[k]) - (y[j] - y[k]) * (cx - x[k]);
        inside = e > 0 || (e == 0 && owns[k]);
        w[(k + 2) % 3] = e;  // the weight of the vertex opposite edge k
      }
      if (!inside) continue;
      int ch[4];
      for (int s = 0; s < 4; ++s) {
        const int shift = 24 - 8 * s;  // A, R, G, B
        double v = 0;
        for (int k = 0; k < 3; ++k) v += w[k] * double((c[k] >> shift) & 0xFF);
        ch[s] = std::clamp(int(std::lround(v / area)), 0, 255);
      }
      const uint32_t src = Premultiply(ch[0], ch[1], ch[2], ch[3]);
      uint32_t* dst = m_bitmap->getAddr32(px, py);
      if (mode == SkBlendMode::kClear) {
        *dst = 0;
      } else if (mode == SkBlendMode::kSrcOver) {
        *dst = SourceOver(src, *dst);
      } else {
        *dst = src;
      }
    }
  }
}
