// Sixteen bytes at a time for runs of one 3- or 4-byte pixel: the lanes that
// spread one pixel over registers of 16 bytes, and the fill that writes a
// run from them. Shared by the solid pixel runs and the span procedures.
#pragma once

#include <emmintrin.h>
#include <smmintrin.h>
#include <tmmintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/tiles/streaming_stores.h"

namespace pixel_runs {

// Where the bytes of 16 pixels of Bytes (3 or 4) bytes, Bytes registers of
// 16 bytes, come from: byte j of register r is byte (16 r + j) % Bytes of its
// pixel (16 r + j) / Bytes. `repeat` picks the pixel byte out of a register
// holding one pixel; `spread[2 r + h]` puts the coverage byte of the pixels
// of bytes 8 h .. 8 h + 7 of register r into words (0x80 zeroes the high
// byte).
template <int Bytes>
struct PixelLanes {
  static_assert(Bytes == 3 || Bytes == 4);
  struct Tables {
    alignas(16) uint8_t repeat[Bytes][16];
    alignas(16) uint8_t spread[2 * Bytes][16];
  };
  static constexpr Tables Make() {
    Tables t{};
    for (int j = 0; j < 16 * Bytes; ++j) {
      t.repeat[j / 16][j % 16] = static_cast<uint8_t>(j % Bytes);
      const int half = (j % 16) / 8, word = j % 8;
      t.spread[2 * (j / 16) + half][2 * word] = static_cast<uint8_t>(j / Bytes);
      t.spread[2 * (j / 16) + half][2 * word + 1] = 0x80;
    }
    return t;
  }
  static constexpr Tables kTables = Make();

  static __m128i Repeat(__m128i pixel, int r) {
    return _mm_shuffle_epi8(pixel,
                            _mm_load_si128(reinterpret_cast<const __m128i*>(kTables.repeat[r])));
  }
  static __m128i Spread(int index) {
    return _mm_load_si128(reinterpret_cast<const __m128i*>(kTables.spread[index]));
  }
};

// One pixel of the bytes colour[0..Bytes-1] in the low bytes of a register.
template <int Bytes>
inline __m128i PixelRegister(const int* colour) {
  uint32_t packed = 0;
  for (int c = 0; c < Bytes; ++c) packed |= static_cast<uint32_t>(colour[c] & 0xFF) << (8 * c);
  return _mm_cvtsi32_si128(static_cast<int>(packed));
}

// Writes the pixel colour[0..Bytes-1] (Bytes 3 or 4) `count` times from dst:
// groups of 16 pixels by unaligned stores of the repeated pixel, the rest
// from a copy of one group; runs of kStreamingStoreBytes or more with
// streaming stores.
template <int Bytes>
void FillPattern(uint8_t* dst, int32_t count, const int* colour) {
  using Lanes = PixelLanes<Bytes>;
  if (count <= 0) return;
  const __m128i pixel = PixelRegister<Bytes>(colour);
  __m128i s[Bytes];
  for (int r = 0; r < Bytes; ++r) s[r] = Lanes::Repeat(pixel, r);
  const size_t bytes = static_cast<size_t>(count) * Bytes;
  if (bytes >= kStreamingStoreBytes) {
    alignas(16) uint8_t twice[32 * Bytes];
    for (int r = 0; r < 2 * Bytes; ++r) {
      _mm_store_si128(reinterpret_cast<__m128i*>(twice) + r, s[r % Bytes]);
    }
    StreamingFill(dst, bytes, twice, 16 * Bytes);
    return;
  }
  size_t i = 0;
  for (; i + 16 * Bytes <= bytes; i += 16 * Bytes) {
    auto* out = reinterpret_cast<__m128i*>(dst + i);
    for (int r = 0; r < Bytes; ++r) _mm_storeu_si128(out + r, s[r]);
  }
  if (i < bytes) {
    alignas(16) uint8_t group[16 * Bytes];
    for (int r = 0; r < Bytes; ++r) _mm_store_si128(reinterpret_cast<__m128i*>(group) + r, s[r]);
    std::memcpy(dst + i, group, bytes - i);
  }
}

}  // namespace pixel_runs
