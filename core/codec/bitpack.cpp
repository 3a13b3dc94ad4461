// The bit-packed difference coder (method 5).
//
// The encoder cuts the values into runs of one field width. A run costs an
// 8-bit header plus count fields of width + 1 bits; zero runs (width 0) cost
// the header alone. Runs hold at most 32 bytes or 16 words. A value narrower
// than the run is taken in unless the run has wasted at least 11 bits and the
// value is at least 3 bits narrower; a wider value widens the run when that
// costs at most 8 bits (count x extra width), else it starts a new run.
#include <array>

#include "core/codec/bit_stream.h"
#include "core/codec/tile_codec.h"

namespace {

using codec::BitReader;
using codec::BitWriter;
using codec::LoadWord;

// Field width n of a byte taken as a signed value s: the value fits in n + 1
// bits; 0 only for s = 0.
constexpr std::array<uint8_t, 256> MakeByteWidthTable() {
  std::array<uint8_t, 256> table{};
  for (int i = 0; i < 256; ++i) {
    const int s = i < 128 ? i : i - 256;
    int n = 0;
    if (s > 0) {
      n = 1;
      while ((1 << n) <= s) ++n;
    } else if (s < 0) {
      const int m = -s;
      if (m <= 2) {
        n = 1;
      } else {
        n = 2;
        while ((1 << n) < m) ++n;
      }
    }
    table[i] = static_cast<uint8_t>(n);
  }
  return table;
}
constexpr std::array<uint8_t, 256> kByteWidth = MakeByteWidthTable();

// Field width of a word taken as a signed value: the bit length of its
// magnitude, a negative w counting as ~w and -1 as 1.
inline unsigned WordWidth(uint32_t w) {
  uint32_t magnitude = w;
  if (w & 0x8000u) magnitude = (w == 0xFFFFu) ? 1u : (~w & 0xFFFFu);
  unsigned n = 0;
  while (magnitude) {
    ++n;
    magnitude >>= 1;
  }
  return n;
}

// The traits of the two value kinds.
struct ByteValues {
  static constexpr unsigned kMaxRun = 32;
  static constexpr unsigned kWidthShift = 5;
  static constexpr unsigned kElementBytes = 1;
  static uint32_t Load(const unsigned char* p) { return *p; }
  static unsigned Width(uint32_t v) { return kByteWidth[v]; }
  static void Store(unsigned char* p, uint32_t v) { *p = static_cast<unsigned char>(v); }
};
struct WordValues {
  static constexpr unsigned kMaxRun = 16;
  static constexpr unsigned kWidthShift = 4;
  static constexpr unsigned kElementBytes = 2;
  static uint32_t Load(const unsigned char* p) { return LoadWord(p); }
  static unsigned Width(uint32_t v) { return WordWidth(v); }
  static void Store(unsigned char* p, uint32_t v) { codec::StoreWord(p, v); }
};

template <typename V>
bool WriteRun(BitWriter& out, const unsigned char* first, unsigned count, unsigned width) {
  const unsigned bits = width + 1;
  if (!out.Fits(8 + (width ? uint64_t(count) * bits : 0))) return false;
  out.PutFitted((count - 1) | (width << V::kWidthShift), 8);
  if (width) {
    for (unsigned i = 0; i < count; ++i) out.PutFitted(V::Load(first + i * V::kElementBytes), bits);
  }
  return true;
}

template <typename V>
int32_t Encode(const unsigned char* source, size_t count, unsigned char* destination,
               size_t capacity) {
  BitWriter out(destination, capacity);
  const unsigned char* runStart = source;
  unsigned runCount = 0;
  unsigned width = 0;
  unsigned waste = 0;
  for (size_t i = 0; i < count; ++i) {
    const unsigned char* value = source + i * V::kElementBytes;
    const unsigned n = V::Width(V::Load(value));
    bool startsRun = runCount == 0;
    if (!startsRun) {
      if (n == width) {
        waste = 0;
      } else if (n < width) {
        waste += width - n;
        startsRun = waste >= 11 && width - n >= 3;
      } else if (runCount * (n - width) > 8) {
        startsRun = true;
      } else {
        width = n;
        waste = 0;
      }
      if (startsRun && !WriteRun<V>(out, runStart, runCount, width)) return -1;
    }
    if (startsRun) {
      runStart = value;
      runCount = 1;
      width = n;
      waste = 0;
    } else {
      ++runCount;
    }
    if (runCount == V::kMaxRun) {
      if (!WriteRun<V>(out, runStart, runCount, width)) return -1;
      runCount = 0;
    }
  }
  if (runCount && !WriteRun<V>(out, runStart, runCount, width)) return -1;
  const int64_t length = out.Finish();
  return length > INT32_MAX ? -1 : static_cast<int32_t>(length);
}

template <typename V>
int32_t Decode(const unsigned char* source, size_t sourceLength, unsigned char* destination,
               size_t count) {
  BitReader in(source, sourceLength);
  size_t done = 0;
  while (done < count) {
    uint32_t header;
    if (!in.Get(8, &header)) return -1;
    const unsigned k = header >> V::kWidthShift;
    const size_t runCount = (header & (V::kMaxRun - 1)) + 1;
    if (runCount > count - done) return -1;
    unsigned char* out = destination + done * V::kElementBytes;
    if (k == 0) {
      for (size_t i = 0; i < runCount; ++i) V::Store(out + i * V::kElementBytes, 0);
    } else {
      const unsigned bits = k + 1;
      const uint32_t sign = 1u << k;
      for (size_t i = 0; i < runCount; ++i) {
        uint32_t field;
        if (!in.Get(bits, &field)) return -1;
        // Sign-extend bit k; the store keeps the low 8 or 16 bits.
        V::Store(out + i * V::kElementBytes, (field ^ sign) - sign);
      }
    }
    done += runCount;
  }
  return 1;
}

}  // namespace

int32_t EncodeBitPacked(const unsigned char* source, size_t count, bool words,
                        unsigned char* destination, size_t capacity) {
  if ((!source && count) || (!destination && capacity)) return -1;
  return words ? Encode<WordValues>(source, count, destination, capacity)
               : Encode<ByteValues>(source, count, destination, capacity);
}

int32_t DecodeBitPacked(const unsigned char* source, size_t sourceLength, bool words,
                        unsigned char* destination, size_t count) {
  if ((!source && sourceLength) || (!destination && count)) return -1;
  return words ? Decode<WordValues>(source, sourceLength, destination, count)
               : Decode<ByteValues>(source, sourceLength, destination, count);
}
