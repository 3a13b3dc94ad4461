// Device contexts of the drawing framework: a __PDXDC holds either a GDI
// device context or a Skia canvas (with the surface that owns it), and
// Framework::PDXCDC is a shared handle to one. Each context also keeps a
// mapping state (map mode, window and viewport) and a stack of saved ones:
//
//   Framework::PDXCDC dc = PdxCreateMemoryPDXDC(640, 480);
//   PdxSaveDC(dc);
//   PdxSetMapMode(dc, PDX_MM_ANISOTROPIC);
//   ...
//   PdxRestoreDC(dc, -1);
#pragma once

#include <memory>
#include <new>
#include <vector>

#include <cstdint>

#include <qmkrip/export.h>
#include <qmkrip/types.h>

// From the GDI layer (platform/gdi/gdi.h).
struct GdiContext;
using HDC = GdiContext*;
QMKRIP_API int32_t DeleteDC(HDC dc);

class SkCanvas;
class SkSurface;

// Map modes.
constexpr int PDX_MM_TEXT = 1;
constexpr int PDX_MM_ANISOTROPIC = 8;

// What PdxSaveDC saves and PdxRestoreDC brings back.
struct PdxMappingState {
  int mapMode = PDX_MM_TEXT;
  SIZE windowExt{1, 1};
  POINT windowOrg{0, 0};
  SIZE viewportExt{1, 1};
  POINT viewportOrg{0, 0};
};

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

  // The mapping state and the saved ones, as the Pdx* mapping calls keep them.
  PdxMappingState mapping;
  std::vector<PdxMappingState> saved;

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

// A context over a new white 32-bit framebuffer of width x height (rows
// top-down, as the GDI stand-in keeps them); an empty handle for a size
// below 1, above 32767 or when memory runs out.
QMKRIP_API Framework::PDXCDC PdxCreateMemoryPDXDC(int32_t width, int32_t height);

// Pushes the mapping state; the new depth, 0 for a null handle.
QMKRIP_API int PdxSaveDC(const Framework::PDXCDC& dc);
// Pops to `level` (a negative level counts back from the top: -1 the last
// saved state); 1 on success, 0 for a null handle or a level not on the stack.
QMKRIP_API int PdxRestoreDC(const Framework::PDXCDC& dc, int level);
// The number of saved states.
QMKRIP_API int PdxGetSaveDepth(const Framework::PDXCDC& dc);
// The previous map mode, 0 for a null handle or a mode other than 1 or 8.
QMKRIP_API int PdxSetMapMode(const Framework::PDXCDC& dc, int mode);
// The setters return 1, 0 for a null handle; the extents only count under
// map mode 8, and a zero extent is refused (0).
QMKRIP_API int PdxSetWindowExt(const Framework::PDXCDC& dc, int cx, int cy);
QMKRIP_API int PdxSetWindowOrg(const Framework::PDXCDC& dc, int x, int y);
QMKRIP_API int PdxSetViewportExt(const Framework::PDXCDC& dc, int cx, int cy);
QMKRIP_API int PdxSetViewportOrg(const Framework::PDXCDC& dc, int x, int y);
// The current mapping state; a default state for a null handle.
QMKRIP_API PdxMappingState PdxGetMapping(const Framework::PDXCDC& dc);
// The pixel at (x, y) of the context's GDI framebuffer, rows counted from
// the top, as 0x00RRGGBB; 0xFFFFFFFF outside it or without one.
QMKRIP_API uint32_t PdxGetPixel(const Framework::PDXCDC& dc, int32_t x, int32_t y);
