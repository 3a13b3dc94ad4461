// A drawing-framework context over an in-memory GDI framebuffer, for code
// that draws into memory and reads the pixels back (tests, examples).
#pragma once

#include <new>

#include "platform/gdi/gdi.h"
#include "platform/znd2d/znd2d.h"

// A context over a new in-memory GDI framebuffer (see GdiCreateFramebufferDC)
// that it owns; an empty handle when it cannot be made.
inline Framework::PDXCDC PdxCreateFramebufferPDXDC(int width, int height,
                                                   const GdiDeviceProfile& profile) {
  HDC dc = GdiCreateFramebufferDC(width, height, profile);
  if (!dc) return Framework::PDXCDC();
  __PDXDC* pdx = new (std::nothrow) __PDXDC(dc, true);
  if (!pdx) {
    DeleteDC(dc);
    return Framework::PDXCDC();
  }
  return Framework::PDXCDC(pdx);
}
