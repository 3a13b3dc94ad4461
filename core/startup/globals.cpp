// The library's load-time objects, made in one fixed order when the library
// is loaded.
#include "core/startup/globals.h"

#include "core/startup/preferences.h"
#include "platform/zndutils/zndutils.h"

WCriticalSection& RenderStatePoolLock() {
  static WCriticalSection lock;
  return lock;
}

WCriticalSection& PaletteLookupLock() {
  static WCriticalSection lock;
  return lock;
}

WCriticalSection& PaletteOptimizationLock() {
  static WCriticalSection lock;
  return lock;
}

uint32_t WaitEventPoolLimit() {
  static const uint32_t limit = 2 * ZndUtils::StdThread::GetCapConcurrency();
  return limit;
}

CAppPrefObject<bool>& AllowAVX2AntialiasDownsample() {
  static CAppPrefObject<bool> preference(L"Optimization", L"AllowAVX2AntialiasDownsample", false);
  return preference;
}

namespace {

// Makes every load-time object at load, in this order; they are destroyed at
// unload in the reverse order.
[[maybe_unused]] const bool g_madeAtLoad = [] {
  RenderStatePoolLock();
  PaletteLookupLock();
  PaletteOptimizationLock();
  WaitEventPoolLimit();
  AllowAVX2AntialiasDownsample();
  return true;
}();

}  // namespace
