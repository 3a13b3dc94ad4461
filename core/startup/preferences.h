// The library's preferences.
#pragma once

#include "platform/zndpref/zndpref.h"

// "Optimization/AllowAVX2AntialiasDownsample" (default false): the resampler
// takes its AVX2 anti-aliased down-sampling kernel only when this is true and
// the processor has AVX2. Made at load; read its GetValue() on every use.
CAppPrefObject<bool>& AllowAVX2AntialiasDownsample();
