// DIB headers, colour tables and bit fields as a host hands them over: made
// into new images and copied into an existing one.
//
// Input: a DIB block (header, table or masks, rows). The harness works out
// from the header alone how many bytes the block must hold and refuses
// shorter inputs, so that every read stays inside the input.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "qmkrip/dib.h"
#include "qmkrip/image.h"
#include "qmkrip/startup.h"

namespace {

// The block's size as the header describes it; 0 when it cannot be sized.
size_t BlockBytes(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  uint32_t header;
  std::memcpy(&header, data, 4);
  int64_t width, height, bits, used = 0, compression = 0, sizeImage = 0;
  int64_t entry = 4;
  if (header == 12) {
    if (size < 12) return 0;
    uint16_t w, h, b;
    std::memcpy(&w, data + 4, 2), std::memcpy(&h, data + 6, 2), std::memcpy(&b, data + 10, 2);
    width = w, height = h, bits = b, entry = 3;
  } else if (header >= 40 && header < 4096) {
    if (size < 40) return 0;
    int32_t w, h;
    uint16_t b;
    uint32_t c, s, u;
    std::memcpy(&w, data + 4, 4), std::memcpy(&h, data + 8, 4), std::memcpy(&b, data + 14, 2);
    std::memcpy(&c, data + 16, 4), std::memcpy(&s, data + 20, 4), std::memcpy(&u, data + 32, 4);
    width = w, height = h, bits = b, compression = c, sizeImage = s, used = u;
  } else {
    return 0;
  }
  if (width <= 0 || height == 0 || bits <= 0 || bits > 32 || used > 256) return 0;
  const int64_t rows = height < 0 ? -height : height;
  // Larger sides could not be held in the input anyway; bounding them keeps
  // the sizes below from overflowing.
  if (width > (int64_t{1} << 26) || rows > (int64_t{1} << 26)) return 0;
  const int64_t stride = (((width * bits + 7) >> 3) + 3) & ~int64_t{3};
  int64_t table = bits <= 8 ? (used ? used : int64_t{1} << bits) * entry : 0;
  if (compression == 3) table = 12;
  int64_t pixels = stride * rows;
  if (sizeImage != 0 && sizeImage < pixels) pixels = sizeImage;  // 2-byte rows
  const int64_t total = header + table + pixels;
  return total > (int64_t{1} << 26) ? 0 : static_cast<size_t>(total);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool started = RIPInitialize() == 1;
  if (!started) return 0;
  const size_t need = BlockBytes(data, size);
  if (need == 0 || size < need) return 0;
  // An aligned copy of the block, as a host's heap block would be.
  std::vector<uint32_t> block((size + 3) / 4);
  std::memcpy(block.data(), data, size);
  auto* dib = reinterpret_cast<const BITMAPINFOHEADER*>(block.data());
  if (_RIMAGE* image = RIPCreateImageFromDIB_New(dib)) RIPDestroyImage(image);
  if (_RIMAGE* target = RIPCreateImageEx2(R_IMG_RGB24, 16, 16, 0, 0, 2, nullptr, nullptr)) {
    RIPCopyDIBtoImage(nullptr, target, dib);
    RIPDestroyImage(target);
  }
  return 0;
}
