// Bounded bit streams packed least significant bit first: a field of w bits
// at bit position p occupies bit (p mod 8) of byte p / 8 and upwards.
#pragma once

#include <cstddef>
#include <cstdint>

namespace codec {

// Writes fields into a buffer of fixed capacity. Put checks every field;
// PutFitted relies on an earlier Fits covering it. Once a field does not fit,
// the writer stays failed.
class BitWriter {
 public:
  BitWriter(unsigned char* out, size_t capacity) : m_out(out), m_capacity(capacity) {}

  // True when `bits` more bits still fit.
  bool Fits(uint64_t bits) const { return !m_failed && m_bits + bits <= uint64_t(m_capacity) * 8; }

  // Appends the low `bits` (at most 32) bits of `value`; false, and failed
  // from then on, when they do not fit.
  bool Put(uint32_t value, unsigned bits) {
    if (!Fits(bits)) {
      m_failed = true;
      return false;
    }
    PutFitted(value, bits);
    return true;
  }

  void PutFitted(uint32_t value, unsigned bits) {
    m_acc |= uint64_t(value & ((uint64_t(1) << bits) - 1)) << m_accBits;
    m_accBits += bits;
    m_bits += bits;
    if (m_accBits >= 32) {
      // Four whole bytes of the stream, all inside the capacity.
      for (int i = 0; i < 4; ++i) m_out[m_length++] = static_cast<unsigned char>(m_acc >> (8 * i));
      m_acc >>= 32;
      m_accBits -= 32;
    }
  }

  // Writes the last partial bytes; returns the stream length or -1.
  int64_t Finish() {
    if (m_failed) return -1;
    while (m_accBits > 0) {
      m_out[m_length++] = static_cast<unsigned char>(m_acc);
      m_acc >>= 8;
      m_accBits = m_accBits > 8 ? m_accBits - 8 : 0;
    }
    return static_cast<int64_t>(m_length);
  }

 private:
  unsigned char* m_out;
  size_t m_capacity;
  size_t m_length = 0;  // bytes written
  uint64_t m_bits = 0;  // bits put
  uint64_t m_acc = 0;   // bits not written yet
  unsigned m_accBits = 0;
  bool m_failed = false;
};

// Reads fields from a buffer of known length, never beyond it.
class BitReader {
 public:
  BitReader(const unsigned char* in, size_t length) : m_in(in), m_length(length) {}

  // Reads `bits` (at most 32) bits into `*value`; false when the source holds
  // fewer bits.
  bool Get(unsigned bits, uint32_t* value) {
    while (m_accBits < bits) {
      if (m_next == m_length) return false;
      m_acc |= uint64_t(m_in[m_next++]) << m_accBits;
      m_accBits += 8;
    }
    *value = static_cast<uint32_t>(m_acc & ((uint64_t(1) << bits) - 1));
    m_acc >>= bits;
    m_accBits -= bits;
    return true;
  }

  // Bits not read yet.
  uint64_t BitsLeft() const { return uint64_t(m_length - m_next) * 8 + m_accBits; }

 private:
  const unsigned char* m_in;
  size_t m_length;
  size_t m_next = 0;
  uint64_t m_acc = 0;
  unsigned m_accBits = 0;
};

// Little-endian 16-bit words at any alignment.
inline uint16_t LoadWord(const unsigned char* p) { return uint16_t(p[0] | (p[1] << 8)); }
inline void StoreWord(unsigned char* p, uint32_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
}

}  // namespace codec
