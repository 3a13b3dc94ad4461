// Device contexts of the drawing framework: a __PDXDC holds either a GDI
// device context or a Skia canvas (with the surface that owns it), and
// Framework::PDXCDC is a shared handle to one.
#pragma once

#include <memory>
#include <new>

#include <cstdint>

#include <qmkrip/export.h>

// From the GDI layer (platform/gdi/gdi.h).
struct GdiContext;
using HDC = GdiContext*;
QMKRIP_API int32_t DeleteDC(HDC dc);

class SkCanvas;
class SkSurface;

class __PDXDC {
 public:
  __PDXDC() = default;
  // Over a GDI device context; with `owns` the context is deleted with it.
  explicit __PDXDC(HDC dc, bool owns = false) : m_hdc(dc), m_ownsHdc(owns) {}
  ~__PDXDC() {
    if (m_ownsHdc && m_hdc) DeleteDC(m_hdc);
  }
  __PDXDC(const __PDXDC&) = delete;
  __PDXDC& operator=(const __PDXDC&) = delete;

  bool hasPdxHDC() const { return m_hdc != nullptr; }
  HDC getPdxHDC() const { return m_hdc; }
  bool hasSkCanvas() const { return m_canvas != nullptr; }
  SkCanvas* getSkCanvas() const { return m_canvas; }
  // A canvas that someone else keeps alive.
  void SetSkCanvas(SkCanvas* canvas) { m_canvas = canvas; }
  // A surface kept alive by this context, whose canvas it draws on (the
  // caller passes the surface's canvas along).
  void SetSkSurface(std::shared_ptr<SkSurface> surface, SkCanvas* canvas) {
    m_surface = std::move(surface);
    m_canvas = canvas;
  }

 private:
  HDC m_hdc = nullptr;
  bool m_ownsHdc = false;
  SkCanvas* m_canvas = nullptr;
  std::shared_ptr<SkSurface> m_surface;
};

namespace Framework {

class PDXCDC {
 public:
  PDXCDC() = default;
  // Takes ownership of `dc`.
  explicit PDXCDC(__PDXDC* dc) : m_dc(dc) {}
  explicit PDXCDC(std::shared_ptr<__PDXDC> dc) : m_dc(std::move(dc)) {}

  __PDXDC* get() const { return m_dc.get(); }
  __PDXDC* operator->() const { return m_dc.get(); }
  explicit operator bool() const { return m_dc != nullptr; }
  void reset() { m_dc.reset(); }

 private:
  std::shared_ptr<__PDXDC> m_dc;
};

}  // namespace Framework

// A context with neither a GDI device context nor a canvas; null when
// memory runs out.
inline __PDXDC* PdxCreateEmptyPDXDC() { return new (std::nothrow) __PDXDC; }
