// Creation and destruction of compression states.
#include "core/tiles/compression.h"

#include <cstdlib>

// Only the work buffer is allocated here; calloc leaves the LZW table pointers null until first
// use. Returns null, with nothing left allocated, when either allocation fails.
RCOMPRESSINFO* RIPCompressionInit() {
  auto* info = static_cast<RCOMPRESSINFO*>(std::calloc(1, sizeof(RCOMPRESSINFO)));
  if (info == nullptr) return nullptr;
  info->work = static_cast<unsigned char*>(std::malloc(kCompressWorkBytes));
  if (info->work == nullptr) {
    std::free(info);
    return nullptr;
  }
  return info;
}

void RIPCompressionTerm(RCOMPRESSINFO* info) {
  if (info == nullptr) return;
  // Tables never made are still null, which free ignores.
  std::free(info->lzwHash);
  std::free(info->work);
  std::free(info->lzwStack);
  std::free(info->lzwSuffix);
  std::free(info->lzwPrefix);
  std::free(info->lzwStaging);
  std::free(info);
}
