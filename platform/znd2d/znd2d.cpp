/*
 * Implements the calls on shared context handles: making a white memory context, saving and
 * restoring its mapping state, changing that state and reading a pixel back. The mapping calls
 * work only on the state and stack stored in the context and do not touch the GDI device context.
 * Pixel reads take device coordinates straight to the framebuffer, so the mapping has no effect on
 * them. A null handle gives each call's failure or default result.
 */
#include "platform/znd2d/znd2d.h"

#include <cstring>
#include <new>

#include "platform/gdi/gdi.h"
#include "platform/znd2d/framebuffer_dc.h"

namespace {

__PDXDC* Target(const Framework::PDXCDC& dc) { return dc.get(); }

}  // namespace

Framework::PDXCDC PdxCreateMemoryPDXDC(int32_t width, int32_t height) {
  if (width < 1 || height < 1 || width > 32767 || height > 32767) return Framework::PDXCDC();
  Framework::PDXCDC dc = PdxCreateFramebufferPDXDC(width, height, GdiProfile32Bit());
  if (!dc) return dc;
  int w = 0, h = 0, stride = 0;
  uint8_t* pixels = GdiPixels(dc->getPdxHDC(), &w, &h, &stride);
  // Returning here drops the last handle, which deletes the context and the framebuffer it owns.
  if (pixels == nullptr) return Framework::PDXCDC();
  // Filling with 255 sets all four bytes of each pixel, so the fourth byte is 255 as well as the
  // colours.
  std::memset(pixels, 255, static_cast<size_t>(stride) * static_cast<size_t>(h));
  return dc;
}

int PdxSaveDC(const Framework::PDXCDC& dc) {
  __PDXDC* t = Target(dc);
  if (t == nullptr) return 0;
  try {
    // The push may have to allocate; when that fails the stack is unchanged and 0, never a valid
    // depth, is returned.
    t->saved.push_back(t->mapping);
  } catch (const std::bad_alloc&) { return 0; }
  return static_cast<int>(t->saved.size());
}

int PdxRestoreDC(const Framework::PDXCDC& dc, int level) {
  __PDXDC* t = Target(dc);
  if (t == nullptr) return 0;
  const int depth = static_cast<int>(t->saved.size());
  // A negative level counts from the top, a positive one names the depth
  // that PdxSaveDC returned.
  const int target = level < 0 ? depth + level + 1 : level;
  if (level == 0 || target < 1 || target > depth) return 0;
  t->mapping = t->saved[static_cast<size_t>(target - 1)];
  // The restored state is dropped along with those above it: restoring level 2 of 3 leaves one
  // saved state. The copy above must therefore come first.
  t->saved.resize(static_cast<size_t>(target - 1));
  return 1;
}

int PdxGetSaveDepth(const Framework::PDXCDC& dc) {
  const __PDXDC* t = Target(dc);
  return t ? static_cast<int>(t->saved.size()) : 0;
}

int PdxSetMapMode(const Framework::PDXCDC& dc, int mode) {
  __PDXDC* t = Target(dc);
  if (t == nullptr || (mode != PDX_MM_TEXT && mode != PDX_MM_ANISOTROPIC)) return 0;
  const int old = t->mapping.mapMode;
  // Only the mode changes; extents set earlier under mode 8 are kept and count again when that
  // mode returns.
  t->mapping.mapMode = mode;
  return old;
}

int PdxSetWindowExt(const Framework::PDXCDC& dc, int cx, int cy) {
  __PDXDC* t = Target(dc);
  if (t == nullptr || cx == 0 || cy == 0) return 0;
  // Under PDX_MM_TEXT the call still reports success but leaves the stored extent alone.
  if (t->mapping.mapMode == PDX_MM_ANISOTROPIC) t->mapping.windowExt = SIZE{cx, cy};
  return 1;
}

int PdxSetWindowOrg(const Framework::PDXCDC& dc, int x, int y) {
  __PDXDC* t = Target(dc);
  if (t == nullptr) return 0;
  t->mapping.windowOrg = POINT{x, y};
  return 1;
}

int PdxSetViewportExt(const Framework::PDXCDC& dc, int cx, int cy) {
  __PDXDC* t = Target(dc);
  if (t == nullptr || cx == 0 || cy == 0) return 0;
  if (t->mapping.mapMode == PDX_MM_ANISOTROPIC) t->mapping.viewportExt = SIZE{cx, cy};
  return 1;
}

int PdxSetViewportOrg(const Framework::PDXCDC& dc, int x, int y) {
  __PDXDC* t = Target(dc);
  if (t == nullptr) return 0;
  t->mapping.viewportOrg = POINT{x, y};
  return 1;
}

PdxMappingState PdxGetMapping(const Framework::PDXCDC& dc) {
  const __PDXDC* t = Target(dc);
  return t ? t->mapping : PdxMappingState{};
}

uint32_t PdxGetPixel(const Framework::PDXCDC& dc, int32_t x, int32_t y) {
  const __PDXDC* t = Target(dc);
  if (t == nullptr || !t->hasPdxHDC()) return 0xFFFFFFFFu;
  int w = 0, h = 0, stride = 0;
  const uint8_t* pixels = GdiPixels(t->getPdxHDC(), &w, &h, &stride);
  if (pixels == nullptr || x < 0 || y < 0 || x >= w || y >= h) return 0xFFFFFFFFu;
  const uint8_t* p = pixels + static_cast<size_t>(y) * static_cast<size_t>(stride) +
                     static_cast<size_t>(x) * 4;
  // The bytes lie blue, green, red in memory. The top byte of the result stays 0, so no pixel can
  // be mistaken for the failure value.
  return (uint32_t{p[2]} << 16) | (uint32_t{p[1]} << 8) | p[0];
}
