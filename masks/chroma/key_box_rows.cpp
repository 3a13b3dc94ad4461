// The plain box test of RGB keys and the choice of its form.
#include "masks/chroma/key_box_rows.h"

#include "core/simd/instruction_level.h"

// Tests a pixel against the keys in turn until one box holds it, so a count of 0 fills the row
// with outside. KeyBoxRowKernel hands out a vector form instead, chosen by instruction level.
void KeyBoxRow(const uint8_t* src, int pixelBytes, const uint8_t* lo, const uint8_t* hi, int count,
               uint8_t inside, uint8_t outside, uint8_t* mask, int32_t width) {
  for (int32_t i = 0; i < width; ++i, src += pixelBytes) {
    bool any = false;
    for (int k = 0; k < count && !any; ++k) {
      const uint8_t* l = lo + 4 * k;
      const uint8_t* h = hi + 4 * k;
      bool in = true;
      // Both bounds are inclusive: with lo 10 and hi 20, bytes 10 and 20 pass and 21 fails.
      for (int b = 0; b < pixelBytes; ++b) in = in && l[b] <= src[b] && src[b] <= h[b];
      any = in;
    }
    mask[i] = any ? inside : outside;
  }
}

namespace {

KeyBoxRowProc g_keyBoxRow = KeyBoxRowSSE41;

void FillKeyBoxKernels(RInstructionLevel level) {
  g_keyBoxRow = level >= RInstructionLevel::kAVX2 ? KeyBoxRowAVX2 : KeyBoxRowSSE41;
}

}  // namespace

KeyBoxRowProc KeyBoxRowKernel() {
  // The static makes registration run once, on the first call, before the pointer is read.
  static const bool registered = RegisterKernelTable(FillKeyBoxKernels);
  (void)registered;
  return g_keyBoxRow;
}
