// The 2-D device-context library as far as the library's display code needs
// it: a device context whose target is an in-memory pixel buffer, a mapping
// state (map mode, window and viewport) and a stack of saved mapping states.
//
//   Framework::PDXCDC dc = PdxCreateMemoryPDXDC(640, 480);
//   PdxSaveDC(dc);
//   PdxSetMapMode(dc, PDX_MM_ANISOTROPIC);
//   ...
//   PdxRestoreDC(dc, -1);
//
// The pixel buffer holds 3 bytes a pixel (blue, green, red), rows padded to 4
// bytes and stored bottom row first, as a bottom-up device-independent bitmap;
// device coordinates count rows from the top. Handles are shared: copies of a
// PDXCDC name the same device context, which lives until the last copy goes.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <qmkrip/export.h>
#include <qmkrip/types.h>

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

struct __PDXDC {
  int32_t width = 0;  // 0 x 0: an empty context without target
  int32_t height = 0;
  int32_t bytesPerLine = 0;
  std::vector<uint8_t> pixels;
  PdxMappingState mapping;
  std::vector<PdxMappingState> saved;
};

namespace Framework {

class PDXCDC {
 public:
  PDXCDC() = default;
  explicit PDXCDC(std::shared_ptr<__PDXDC> dc) : dc_(std::move(dc)) {}
  __PDXDC* get() const { return dc_.get(); }
  explicit operator bool() const { return dc_ != nullptr; }
  // A context with a pixel target stands for a GDI device context; the
  // canvas form is not available in this build.
  bool hasPdxHDC() const { return dc_ && dc_->width > 0 && dc_->height > 0; }
  __PDXDC* getPdxHDC() const { return hasPdxHDC() ? dc_.get() : nullptr; }
  bool hasSkCanvas() const { return false; }

 private:
  std::shared_ptr<__PDXDC> dc_;
};

}  // namespace Framework

// A context without target (null handle when memory runs out).
QMKRIP_API Framework::PDXCDC PdxCreateEmptyPDXDC();
// A context over a new white pixel buffer of width x height; a null handle
// for a size below 1, above 32767 or when memory runs out.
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
// The device pixel at (x, y), rows counted from the top, as 0x00RRGGBB;
// 0xFFFFFFFF outside the target.
QMKRIP_API uint32_t PdxGetPixel(const Framework::PDXCDC& dc, int32_t x, int32_t y);
