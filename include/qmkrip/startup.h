// Library start-up and shutdown, and the exports that do nothing.
#pragma once

#include <qmkrip/export.h>
#include <qmkrip/types.h>

struct _RIMAGE;
struct _RMASK;
struct _RDISPLAY;
struct PerspectiveCorrectionStatus;
namespace ColorSystem {
class ColorContext;
}

// Starts the library or adds a reference to it: 1 on success, 0 on failure
// (the reference count is then unchanged). The call that finds the count at 0
// reads the preference "Rendering/ForceNumCPUs" and builds the compression
// slots; every successful call makes sure the lookup tables and the render-state
// pool exist and adds a reference to the multi-threading manager.
QMKRIP_API int RIPInitialize();

// Releases one reference; the call that brings the count to 0 frees the lookup
// tables, the pooled render states and the compression slots. A call without a
// matching RIPInitialize does nothing. Always 1.
QMKRIP_API int RIPShutdown();

// Debugging hooks kept for the host's interface; they do nothing.
QMKRIP_API void DebugOutputRimgeToFile(_RIMAGE* image, const ZndStringT& path);
QMKRIP_API void RIPTestDisplayImageEx(_RIMAGE* image, int x, int y, int flags, _RDISPLAY* display,
                                      const ColorSystem::ColorContext& context);
QMKRIP_API void RIPTestDisplayMask(_RMASK* mask, int x, int y, int flags);
