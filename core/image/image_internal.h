// Internal image helpers shared by the library's subsystems.
#pragma once

#include "qmkrip/image.h"

// A header (memory type 3) of the model's type, palette (not owned), resolution
// and float range over the caller's buffer with the caller's row length; null
// on failure. RIPDestroyImage frees only the header. Exported as
// RIPCreateCompatibleImageHeaderEx.
_RIMAGE* CreateCompatibleImageHeader(_RIMAGE* model, RIPLong width, RIPLong height, void* buffer,
                                     RIPLong bytesPerLine);
