// The per-thread fits of one-colour mixes (see trans_colour_fit.h).
#include "paint/trans/trans_colour_fit.h"

#include <emmintrin.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace {

constexpr size_t kSets = 256, kWays = 4;

// The entries, and beside them each way's tag (the key's hash, odd; 0 for a
// way without a key), so that a lookup reads one line of tags and only the
// entry it finds: the entries are too many for the first-level cache.
struct ColourFitCache {
  struct alignas(16) Tags {
    uint32_t tag[kWays];
  };
  Tags tags[kSets] = {};
  uint8_t next[kSets] = {};  // the way a set gives away next
  alignas(64) ColourFit entries[kSets][kWays] = {};
};

uint32_t HashOf(const uint32_t key[kColourFitKeyWords]) {
  uint32_t h = key[0];
  for (int i = 1; i < kColourFitKeyWords; ++i) h = (h ^ key[i]) * 0x9E3779B1u;
  return (h ^ (h >> 15)) | 1;
}

// Each thread's cache, on the heap, made by the first composite of a thread
// that needs it (not through the library's allocator: a cache that cannot be
// made only costs speed, and must not take a failure meant for the
// operation). The pointer is read for every run, so it lives in the static
// thread storage; its owner frees the cache when the thread ends.
thread_local ColourFitCache* tCache __attribute__((tls_model("initial-exec"))) = nullptr;

struct CacheOwner {
  ColourFitCache* cache = nullptr;
  ~CacheOwner() {
    delete cache;
    tCache = nullptr;
  }
};

ColourFitCache* MakeCache() {
  thread_local CacheOwner owner;
  if (!owner.cache) owner.cache = new (std::nothrow) ColourFitCache;
  tCache = owner.cache;
  return tCache;
}

static_assert(kColourFitKeyWords == 5);
bool SameKey(const uint32_t* a, const uint32_t* b) {
  return ((a[0] ^ b[0]) | (a[1] ^ b[1]) | (a[2] ^ b[2]) | (a[3] ^ b[3]) | (a[4] ^ b[4])) == 0;
}

}  // namespace

ColourFit* ColourFitSlot(const uint32_t key[kColourFitKeyWords]) {
  ColourFitCache* cache = tCache ? tCache : MakeCache();
  if (!cache) return nullptr;
  const uint32_t hash = HashOf(key);
  const size_t set = (hash >> 1) % kSets;
  uint32_t* tags = cache->tags[set].tag;
  ColourFit* ways = cache->entries[set];
  // The four tags at once: which way holds a key is not predictable.
  static_assert(kWays == 4);
  const __m128i match = _mm_cmpeq_epi32(_mm_load_si128(reinterpret_cast<const __m128i*>(tags)),
                                        _mm_set1_epi32(static_cast<int>(hash)));
  for (auto m = static_cast<uint32_t>(_mm_movemask_ps(_mm_castsi128_ps(match))); m; m &= m - 1) {
    ColourFit* way = &ways[__builtin_ctz(m)];
    if (way->state != ColourFit::kEmpty && SameKey(way->key, key)) return way;
  }
  size_t way = kWays;
  for (size_t w = 0; w < kWays && way == kWays; ++w) {
    if (tags[w] == 0) way = w;
  }
  if (way == kWays) {
    way = cache->next[set];
    cache->next[set] = static_cast<uint8_t>((way + 1) % kWays);
  }
  // The caller gives the entry its key.
  tags[way] = hash;
  ways[way].state = ColourFit::kEmpty;
  return &ways[way];
}

void FitColourTable(ColourFit* fit, const uint32_t key[kColourFitKeyWords], const uint32_t* share,
                    size_t n, uint32_t weight, uint32_t divisor, const uint8_t* table) {
  std::memcpy(fit->key, key, sizeof(fit->key));
  fit->state = ColourFit::kKnown;
  fit->fitted = false;
  fit->exceptions = 0;
  const uint64_t e = uint64_t{255} * divisor;
  const uint64_t multiplier = ((uint64_t{weight} << 31) + e - 1) / e;
  fit->multiplier = static_cast<uint32_t>(multiplier);
  for (size_t k = 0; k < n; ++k) {
    // Without a destination term the result is one value, which the offset
    // then holds exactly (a share of 255 D would otherwise be one too many
    // everywhere).
    const uint64_t offset =
        weight == 0 ? uint64_t{table[k]} << 23 : ((uint64_t{share[k]} << 31) + e - 1) / e;
    fit->offset[k] = static_cast<uint32_t>(offset);
    int found = 0;
    for (int j = 0; j < kColourFitExceptions; ++j) fit->exception[j][k] = kNoColourFitException;
    for (uint32_t v = 0; v < 256; ++v) {
      const uint64_t sum = v * multiplier + offset;
      if (sum >> 32) return;
      const auto f = static_cast<uint32_t>(sum >> 23);
      const uint32_t q = table[v * n + k];
      // The lanes narrow with saturation: 256 stores 255.
      if (f == q || (f == 256 && q == 255)) continue;
      if (f != q + 1 || found == kColourFitExceptions) return;
      fit->exception[found++][k] = static_cast<uint16_t>(v);
    }
    fit->exceptions = static_cast<uint8_t>(std::max<int>(fit->exceptions, found));
  }
  for (size_t k = n; k < 4; ++k) {
    fit->offset[k] = 0;
    for (int j = 0; j < kColourFitExceptions; ++j) fit->exception[j][k] = kNoColourFitException;
  }
  fit->fitted = true;
}
