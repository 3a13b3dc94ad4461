// The row procedures of the edge detection: each computes one neighbourhood rule for a row of
// output bytes from three rows of source bits that the caller has already aligned to the
// destination's bytes.
#pragma once

#include <cstdint>

// What a row procedure works on. Each row buffer holds source bits aligned so
// that byte k + 1 holds the source pixels of output byte k, byte k the pixels
// before them and byte k + 2 those after: output byte k reads the window of
// bytes k, k + 1 and k + 2 of each row.
struct EdgeRowContext {
  const uint8_t* below;  // row y - 1
  const uint8_t* at;     // row y
  const uint8_t* above;  // row y + 1
  uint8_t* out;          // the destination bytes, merged in place
  uint8_t leftShift;     // left neighbours: window >> leftShift (2)
  uint8_t rightShift;    // right neighbours: window >> rightShift... (0)
  uint8_t firstMask;     // destination bits of the first output byte
  uint8_t lastMask;      // of the last (both ANDed for a single byte)
  uint8_t byteMask;      // 0xFF
  uint8_t closingMask;   // the output bit of source column 0 for the closing rules, else 0
  int32_t sourceBytes;   // source bytes the rectangle's columns span
};

using EdgeRowProc = void (*)(const EdgeRowContext* ctx, int32_t outputBytes);

// Six tables of four procedures, entry (wide window ? 2 : 0) + (replace ? 1 :
// 0): differing-neighbour; two-row closing column -1 for a one-byte
// destination; outer-ring; outer-ring (replace entry reading past the
// window); two-row closing column -1; two-row. Entries 0 and 2 OR edges into
// the output, 1 and 3 write the result under the masks.
extern const EdgeRowProc EdgeDetectProcTables[6][4];
