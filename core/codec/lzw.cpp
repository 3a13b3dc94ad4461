// The LZW coder (method 2). The library reads LZW tiles; the encoder exists
// for RIPCompress and writes exactly what the decoder reads: a clear code
// first, the end code last, and a clear code whenever its next free code
// would be 4094.
#include <cstdlib>
#include <cstring>

#include "core/codec/bit_stream.h"
#include "core/codec/tile_codec.h"
#include "core/tiles/compression.h"

namespace {

using codec::BitReader;
using codec::BitWriter;

constexpr uint32_t kClearCode = 256;
constexpr uint32_t kEndCode = 257;
constexpr uint32_t kFirstFreeCode = 258;
constexpr uint32_t kTableEntries = 4095;  // codes 0 .. 4094
constexpr uint32_t kEncoderClearAt = 4094;
constexpr unsigned kStartWidth = 9;
constexpr unsigned kMaxWidth = 12;

template <typename T>
bool MakeOnFirstUse(T*& table, size_t bytes) {
  if (!table) table = static_cast<T*>(std::malloc(bytes));
  return table != nullptr;
}

// The code width both sides use: it grows once the decoder's next free code
// reaches 2^width - 1.
struct CodeWidth {
  uint32_t next = kFirstFreeCode;
  unsigned width = kStartWidth;

  void Reset() {
    next = kFirstFreeCode;
    width = kStartWidth;
  }
  // The decoder's table gained an entry.
  void Grow() {
    if (next < kTableEntries) ++next;
    if (next == (1u << width) - 1 && width < kMaxWidth) ++width;
  }
};

}  // namespace

int32_t EncodeLzw(RCOMPRESSINFO* info, const unsigned char* source, size_t length,
                  unsigned char* destination, size_t capacity) {
  if (!info || !info->work || (!source && length) || (!destination && capacity)) return -1;
  if (!MakeOnFirstUse(info->lzwHash, kLzwHashEntries * sizeof(int32_t))) return -1;
  // Open-addressed hash of (prefix code, byte) keys; the code of each key
  // lives in the state's work buffer at the same slot.
  int32_t* keys = info->lzwHash;
  uint16_t* codes = reinterpret_cast<uint16_t*>(info->work);
  static_assert(kCompressWorkBytes >= kLzwHashEntries * sizeof(uint16_t));

  BitWriter out(destination, capacity);
  CodeWidth decoder;       // what the decoder's width is when it reads the next code
  bool afterClear = true;  // the next code is read as a literal: no entry is added
  uint32_t next = kFirstFreeCode;
  auto clear = [&] {
    std::memset(keys, 0xFF, kLzwHashEntries * sizeof(int32_t));
    next = kFirstFreeCode;
  };
  auto emit = [&](uint32_t code) {
    if (!out.Put(code, decoder.width)) return;
    if (code == kClearCode) {
      decoder.Reset();
      afterClear = true;
    } else if (afterClear) {
      afterClear = false;
    } else {
      decoder.Grow();
    }
  };

  clear();
  emit(kClearCode);
  if (length) {
    uint32_t prefix = source[0];
    for (size_t i = 1; i < length; ++i) {
      if (!out.Fits(0)) return -1;
      const uint32_t c = source[i];
      const int32_t key = static_cast<int32_t>((prefix << 8) | c);
      uint32_t slot = ((c << 4) ^ prefix) % kLzwHashEntries;
      const uint32_t step = slot == 0 ? 1 : kLzwHashEntries - slot;
      while (keys[slot] != -1 && keys[slot] != key) {
        slot = slot >= step ? slot - step : slot + kLzwHashEntries - step;
      }
      if (keys[slot] == key) {
        prefix = codes[slot];
        continue;
      }
      emit(prefix);
      keys[slot] = key;
      codes[slot] = static_cast<uint16_t>(next++);
      if (next == kEncoderClearAt) {
        emit(kClearCode);
        clear();
      }
      prefix = c;
    }
    emit(prefix);
  }
  emit(kEndCode);
  const int64_t written = out.Finish();
  return written > INT32_MAX ? -1 : static_cast<int32_t>(written);
}

int32_t DecodeLzw(RCOMPRESSINFO* info, const unsigned char* source, size_t sourceLength,
                  unsigned char* destination, size_t destinationLength) {
  if (!info || (!source && sourceLength) || (!destination && destinationLength)) return -1;
  if (!MakeOnFirstUse(info->lzwStack, kLzwStackBytes) ||
      !MakeOnFirstUse(info->lzwSuffix, kLzwSuffixBytes) ||
      !MakeOnFirstUse(info->lzwPrefix, kLzwPrefixBytes)) {
    return -1;
  }
  unsigned char* stack = info->lzwStack;
  unsigned char* suffix = info->lzwSuffix;
  uint16_t* prefix = info->lzwPrefix;
  for (uint32_t i = 0; i < 256; ++i) suffix[i] = static_cast<unsigned char>(i);

  BitReader in(source, sourceLength);
  CodeWidth table;
  size_t written = 0;
  uint32_t previous = kClearCode;  // kClearCode: the next code is a literal
  unsigned char previousFirst = 0;
  uint32_t code;
  while (in.Get(table.width, &code)) {
    if (code == kEndCode) break;
    if (code == kClearCode) {
      table.Reset();
      previous = kClearCode;
      continue;
    }
    if (previous == kClearCode) {
      if (code > 255 || written == destinationLength) return -1;
      destination[written++] = static_cast<unsigned char>(code);
      previous = code;
      previousFirst = static_cast<unsigned char>(code);
      continue;
    }
    // A code not yet in the table can only be the entry about to be made:
    // the previous string followed by its own first byte.
    if (code > table.next || (code == table.next && table.next >= kTableEntries) ||
        code == kEndCode || code == kClearCode) {
      return -1;
    }
    size_t depth = 0;
    uint32_t walk = code;
    if (code == table.next) {
      stack[depth++] = previousFirst;
      walk = previous;
    }
    while (walk >= kFirstFreeCode) {
      if (depth == kLzwStackBytes) return -1;
      stack[depth++] = suffix[walk];
      walk = prefix[walk];
    }
    if (walk > 255 || depth == kLzwStackBytes) return -1;
    stack[depth++] = static_cast<unsigned char>(walk);
    if (depth > destinationLength - written) return -1;
    const unsigned char first = static_cast<unsigned char>(walk);
    while (depth) destination[written++] = stack[--depth];
    if (table.next < kTableEntries) {
      prefix[table.next] = static_cast<uint16_t>(previous);
      suffix[table.next] = first;
    }
    table.Grow();
    previous = code;
    previousFirst = first;
  }
  return written == destinationLength ? 1 : -1;
}
