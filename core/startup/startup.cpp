// Reference-counted start-up and shutdown of the library.
#include "qmkrip/startup.h"

#include <mutex>

#include "core/mt/cpu_count.h"
#include "core/rs/rs_pool.h"
#include "core/tiles/compression_pool.h"
#include "platform/zndpref/zndpref.h"
#include "qmkrip/threads.h"

namespace {

// Compression slots of a library without tile manager; the tile manager
// resizes the pool when it starts.
constexpr int kInitialCompressionSlots = 2;
constexpr uint32_t kInitialCompressionSlotSize = 0x18000;

// Serialises start-up and shutdown: the reference count, the first call's work,
// the pools and the multi-threading manager references.
std::mutex g_libraryLock;
int g_referenceCount = 0;

// "Rendering/ForceNumCPUs" becomes the processor-count override for threading
// (out-of-range values clear it).
void ReadForceNumCPUs() {
  CAppPrefObject<int> forceNumCPUs(L"Rendering", L"ForceNumCPUs", 0);
  SetForcedCPUCount(forceNumCPUs.GetValue());
}

// Everything a started library holds, apart from its manager reference.
void ReleaseLibraryState() {
  DestroyRenderStatePool();
  FreeCompressionPool();
}

}  // namespace

int RIPInitialize() {
  std::lock_guard<std::mutex> lock(g_libraryLock);
  const bool starting = g_referenceCount == 0;
  if (starting) {
    ReadForceNumCPUs();
    if (ResizeCompressionPool(kInitialCompressionSlots, kInitialCompressionSlotSize) == 0) {
      return 0;
    }
  }
  // A failure leaves the library as it was: not started, or started with the
  // references it had.
  if (MTInitializeMTMgr(nullptr) != 0) {
    if (starting) ReleaseLibraryState();
    return 0;
  }
  ++g_referenceCount;
  return 1;
}

int RIPShutdown() {
  std::lock_guard<std::mutex> lock(g_libraryLock);
  if (g_referenceCount == 0) return 1;
  --g_referenceCount;
  MTShutdownMTMgr();
  if (g_referenceCount == 0) ReleaseLibraryState();
  return 1;
}

// Debugging hooks of the host's interface: they do nothing.
void DebugOutputRimgeToFile(_RIMAGE*, const ZndStringT&) {}
void RIPTestDisplayImageEx(_RIMAGE*, int, int, int, _RDISPLAY*, const ColorSystem::ColorContext&) {}
void RIPTestDisplayMask(_RMASK*, int, int, int) {}
