// Writers of one-bit and four-bit rows, pixel by pixel: whole bytes in the
// middle of a run, the first and last byte merged with the bits outside it.
#pragma once

#include <cstdint>

namespace convert_detail {

class BitRowWriter {
 public:
  BitRowWriter(uint8_t* row, int bitOffset) : out_(row), pos_(bitOffset & 7) {}
  void Put(bool white) {
    const auto bit = static_cast<uint8_t>(0x80u >> pos_);
    mask_ |= bit;
    if (white) acc_ |= bit;
    if (++pos_ == 8) Flush();
  }
  void Finish() {
    if (mask_) Flush();
  }

 private:
  void Flush() {
    *out_ = mask_ == 0xFF ? acc_ : static_cast<uint8_t>((*out_ & ~mask_) | acc_);
    ++out_;
    pos_ = 0;
    mask_ = 0;
    acc_ = 0;
  }
  uint8_t* out_;
  int pos_;
  uint8_t mask_ = 0, acc_ = 0;
};

// Nibble offset 0 starts at the high nibble of the first byte, 4 at its low.
class NibbleRowWriter {
 public:
  NibbleRowWriter(uint8_t* row, int nibbleOffset) : out_(row), low_(nibbleOffset != 0) {}
  void Put(uint8_t index) {
    index &= 0x0F;
    if (low_) {
      acc_ |= index;
      mask_ |= 0x0F;
      Flush();
    } else {
      acc_ = static_cast<uint8_t>(index << 4);
      mask_ = 0xF0;
      low_ = true;
    }
  }
  void Finish() {
    if (mask_) Flush();
  }

 private:
  void Flush() {
    *out_ = mask_ == 0xFF ? acc_ : static_cast<uint8_t>((*out_ & ~mask_) | acc_);
    ++out_;
    low_ = false;
    mask_ = 0;
    acc_ = 0;
  }
  uint8_t* out_;
  bool low_;
  uint8_t mask_ = 0, acc_ = 0;
};

// Reads 4-bit indices from a nibble offset (4: the low nibble first).
inline uint8_t NibbleAt(const uint8_t* row, int nibbleOffset, int x) {
  const int n = (nibbleOffset ? 1 : 0) + x;
  const uint8_t b = row[n >> 1];
  return (n & 1) ? (b & 0x0F) : (b >> 4);
}

inline bool BitAt(const uint8_t* row, int bitOffset, int x) {
  const int n = (bitOffset & 7) + x;
  return (row[n >> 3] >> (7 - (n & 7))) & 1;
}

}  // namespace convert_detail
