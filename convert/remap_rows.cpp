// Index remapping rows through small tables.
#include "convert/remap_rows.h"

#include "convert/bit_writer.h"
#include "convert/bw_bits.h"
#include "core/progress/progress.h"

using namespace convert_detail;

namespace {

// Calls row(dstRow, srcRow) for every row, counting a progress step before
// each; 0 on a cancel.
template <class Row>
int RemapRows(_RS* rs, uint8_t* dst, int dstStride, const uint8_t* src, int srcStride, int width,
              int height, Row&& row) {
  // Returns before the tracker exists, so an empty block reports no progress, and the height cast
  // below is positive.
  if (width < 1 || height < 1) return 1;
  RPROGRESSTRACKER tracker;
  InitProgressTracker(&tracker, rs, static_cast<uint32_t>(height));
  for (int k = 0; k < height; ++k) {
    if (StepProgressTracker(&tracker)) return 0;
    // The product is formed in 64 bits, since a stride of 40000 times row 60000 is 2.4 billion,
    // more than an int holds. A negative stride steps towards lower addresses.
    row(dst + int64_t{dstStride} * k, src + int64_t{srcStride} * k);
  }
  return 1;
}

}  // namespace

int RemapPal1ToPal1(_RS* rs, uint8_t* dst, int dstBitOffset, int dstStride, const uint8_t* src,
                    int srcBitOffset, int srcStride, int width, int height, uint8_t newIndexOf0,
                    uint8_t newIndexOf1) {
  // Any nonzero index counts as 1 here, so a new index of 5 sets the bit.
  const bool zero = newIndexOf0 != 0, one = newIndexOf1 != 0;
  const int db = dstBitOffset & 7, sb = srcBitOffset & 7;
  // The lambdas in these functions capture by reference, which holds because RemapRows calls them
  // only before it returns.
  return RemapRows(rs, dst, dstStride, src, srcStride, width, height,
                   [&](uint8_t* d, const uint8_t* s) {
                     // Both indices map to the same value, so the source bits do not matter and
                     // the run is filled.
                     if (zero == one) {
                       SetBWBitRun(d, db, width, one ? 1 : 0);
                     } else if (one) {
                       // Here 0 maps to 0 and 1 to 1, so the bits carry over unchanged.
                       CopyBWBits(d, db, s, sb, width);
                     } else {
                       // What remains is 0 to 1 and 1 to 0, the inverse.
                       CopyBWBitsInverted(d, db, s, sb, width);
                     }
                   });
}

// The value for a set bit comes before the one for a clear bit, the reverse of RemapPal1ToBytes.
// Both are uint8_t, so the compiler does not notice swapped arguments.
int RemapPal1ToPal4(_RS* rs, uint8_t* dst, int dstNibbleOffset, int dstStride, const uint8_t* src,
                    int srcBitOffset, int srcStride, int width, int height, uint8_t indexForSet,
                    uint8_t indexForClear) {
  return RemapRows(rs, dst, dstStride, src, srcStride, width, height,
                   [&](uint8_t* d, const uint8_t* s) {
                     // A new writer for each row makes every row start at the same nibble offset;
                     // Finish must follow the last Put of the row.
                     NibbleRowWriter out(d, dstNibbleOffset);
                     for (int x = 0; x < width; ++x) {
                       out.Put(BitAt(s, srcBitOffset, x) ? indexForSet : indexForClear);
                     }
                     out.Finish();
                   });
}

int RemapPal1ToBytes(_RS* rs, uint8_t* dst, int dstStride, const uint8_t* src, int srcBitOffset,
                     int srcStride, int width, int height, uint8_t byteForClear,
                     uint8_t byteForSet) {
  return RemapRows(rs, dst, dstStride, src, srcStride, width, height,
                   [&](uint8_t* d, const uint8_t* s) {
                     for (int x = 0; x < width; ++x) {
                       // With 0 for clear and 255 for set, the bits 1, 0, 1 become the bytes 255,
                       // 0, 255.
                       d[x] = BitAt(s, srcBitOffset, x) ? byteForSet : byteForClear;
                     }
                   });
}

int RemapPal4ToPal1(_RS* rs, uint8_t* dst, int dstBitOffset, int dstStride, const uint8_t* src,
                    int srcNibbleOffset, int srcStride, int width, int height,
                    const uint8_t* table16) {
  return RemapRows(rs, dst, dstStride, src, srcStride, width, height,
                   [&](uint8_t* d, const uint8_t* s) {
                     BitRowWriter out(d, dstBitOffset);
                     for (int x = 0; x < width; ++x) {
                       // Only a table value of exactly 1 sets the bit; a 2 would clear it, unlike
                       // in RemapPal1ToPal1, where any nonzero index sets it.
                       out.Put(table16[NibbleAt(s, srcNibbleOffset, x)] == 1);
                     }
                     out.Finish();
                   });
}

// A nibble is 0 to 15, so 16 table entries cover every index. The output takes one byte per pixel,
// about twice the source row, so the two rows must not share memory.
int RemapPal4ToBytes(_RS* rs, uint8_t* dst, int dstStride, const uint8_t* src, int srcNibbleOffset,
                     int srcStride, int width, int height, const uint8_t* table16) {
  return RemapRows(rs, dst, dstStride, src, srcStride, width, height,
                   [&](uint8_t* d, const uint8_t* s) {
                     for (int x = 0; x < width; ++x)
                       d[x] = table16[NibbleAt(s, srcNibbleOffset, x)];
                   });
}

// Source bytes index the table unchecked, so it needs all 256 entries even when the image uses
// fewer colours.
int RemapPal8ToPal1(_RS* rs, uint8_t* dst, int dstBitOffset, int dstStride, const uint8_t* src,
                    int srcStride, int width, int height, const uint8_t* table256) {
  return RemapRows(rs, dst, dstStride, src, srcStride, width, height,
                   [&](uint8_t* d, const uint8_t* s) {
                     BitRowWriter out(d, dstBitOffset);
                     for (int x = 0; x < width; ++x) out.Put(table256[s[x]] == 1);
                     out.Finish();
                   });
}

int RemapPal8ToPal4(_RS* rs, uint8_t* dst, int dstNibbleOffset, int dstStride, const uint8_t* src,
                    int srcStride, int width, int height, const uint8_t* table256) {
  return RemapRows(rs, dst, dstStride, src, srcStride, width, height,
                   [&](uint8_t* d, const uint8_t* s) {
                     NibbleRowWriter out(d, dstNibbleOffset);
                     // Table values go to the writer as they are; the caller keeps them below 16
                     // so that each fits a nibble.
                     for (int x = 0; x < width; ++x) out.Put(table256[s[x]]);
                     out.Finish();
                   });
}

int RemapPal8ToBytes(_RS* rs, uint8_t* dst, int dstStride, const uint8_t* src, int srcStride,
                     int width, int height, const uint8_t* table256) {
  return RemapRows(rs, dst, dstStride, src, srcStride, width, height,
                   [&](uint8_t* d, const uint8_t* s) {
                     // Each byte is read before its own position is written, so source and
                     // destination may be the same rows with the same stride.
                     for (int x = 0; x < width; ++x) d[x] = table256[s[x]];
                   });
}
