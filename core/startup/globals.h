// Process-wide objects made when the library is loaded and destroyed when it
// is unloaded, in reverse order. Each accessor may also be called before load
// finishes (the object is then made on that first call).
#pragma once

#include <cstdint>

#include "platform/kernel/critical_section.h"

// Guards the slots of the render-state pool.
WCriticalSection& RenderStatePoolLock();
// Guards the creation of palettes' nearest-colour lookups.
WCriticalSection& PaletteLookupLock();
// Serialises palette optimisation.
WCriticalSection& PaletteOptimizationLock();

// Limit of each of the two pools of wait events of the tile manager: twice the
// hardware concurrency, fixed at load (it does not follow "ForceNumCPUs").
uint32_t WaitEventPoolLimit();
