// The exported painting and blit functions driven with fuzzed image types,
// sizes (images with and without pixel memory), rectangles, codes and flags.
// Images with pixels live in caller buffers with guard bytes on both sides:
// no call may write outside an image, crash or trip a sanitizer.
//
// Input: byte 0 picks the call, bytes 1-2 the destination and source types,
// byte 3 which images have no pixel memory, then little-endian 32-bit words
// for positions, sizes, rectangles, codes and flags (missing bytes are 0).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "fuzz_common.h"
#include "platform/zndclr/zndclr.h"
#include "qmkrip/blit.h"
#include "qmkrip/effects.h"
#include "qmkrip/image.h"
#include "qmkrip/paint.h"
#include "qmkrip/pixeldata.h"
#include "qmkrip/render_state.h"
#include "qmkrip/rop.h"
#include "qmkrip/startup.h"
#include "qmkrip/transparency.h"

namespace {

constexpr size_t kGuard = 64;
constexpr uint8_t kGuardByte = 0xA5;

class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint8_t Byte() { return pos_ < size_ ? data_[pos_++] : 0; }
  int32_t Word() {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= uint32_t{Byte()} << (8 * i);
    return static_cast<int32_t>(v);
  }
  // Mostly small values, sometimes the raw word (the ends of the range).
  int32_t Coordinate() {
    const int32_t w = Word();
    return (w & 0x100) != 0 ? w : (w & 0xFF) - 16;
  }
  RECT Rect() { return RECT{Coordinate(), Coordinate(), Coordinate(), Coordinate()}; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

// An image over a guarded caller buffer, or a header without pixel memory.
struct GuardedImage {
  _RIMAGE* image = nullptr;
  std::vector<uint8_t> buffer;
  size_t bytes = 0;

  GuardedImage(uint32_t type, int32_t width, int32_t height, bool withMemory) {
    _RIMAGE* probe = RIPCreateImageHeader(type, width, height, 0, 0, nullptr);
    if (!probe) return;
    if (!withMemory) {
      image = probe;
      return;
    }
    bytes = static_cast<size_t>(RIPGetBytesPerLine(probe)) * static_cast<size_t>(height);
    RIPDestroyImage(probe);
    buffer.assign(bytes + 2 * kGuard, kGuardByte);
    for (size_t i = 0; i < bytes; ++i) buffer[kGuard + i] = static_cast<uint8_t>(i * 37);
    image = RIPCreateImageHeader(type, width, height, 0, 0, buffer.data() + kGuard);
  }
  ~GuardedImage() {
    if (image) RIPDestroyImage(image);
  }
  bool GuardsIntact() const {
    for (size_t i = 0; i < kGuard; ++i) {
      if (buffer.size() && (buffer[i] != kGuardByte || buffer[kGuard + bytes + i] != kGuardByte)) {
        return false;
      }
    }
    return true;
  }
};

constexpr uint32_t kTypes[] = {R_IMG_RGB24,   R_IMG_CMYK32, R_IMG_GRAY8,  R_IMG_BW1,
                               R_IMG_LAB24,   R_IMG_RGB48,  R_IMG_CMYK64, R_IMG_GRAY16,
                               R_IMG_FLOAT32, R_IMG_RGBA32, R_IMG_SPOT8,  R_IMG_BGRA32,
                               R_IMG_SOFTMASK};
constexpr size_t kTypeCount = sizeof kTypes / sizeof kTypes[0];

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool started = RIPInitialize() == 1;
  if (!started) return 0;
  Reader in(data, size);
  const uint8_t call = in.Byte();
  const uint32_t dstType = kTypes[in.Byte() % kTypeCount];
  const uint32_t srcType = kTypes[in.Byte() % kTypeCount];
  const uint8_t noMemory = in.Byte();
  const int32_t w = 1 + (in.Byte() & 63), h = 1 + (in.Byte() & 63);
  // Declared first so that its buffer outlives the destination that owns
  // its header.
  std::unique_ptr<GuardedImage> alpha;
  GuardedImage dst(dstType, w, h, (noMemory & 1) == 0);
  GuardedImage src(srcType, 1 + (in.Byte() & 63), 1 + (in.Byte() & 63), (noMemory & 2) == 0);
  GuardedImage soft(R_IMG_SOFTMASK, 1 + (in.Byte() & 63), 1 + (in.Byte() & 63),
                    (noMemory & 4) == 0);
  if (!dst.image || !src.image || !soft.image) return 0;
  if ((noMemory & 8) != 0) {
    const RECT r = in.Rect();
    RIPSetClipRect(nullptr, dst.image, &r);
  }
  if ((noMemory & 16) != 0) {
    alpha = std::make_unique<GuardedImage>(R_IMG_GRAY8, w, h, (noMemory & 32) == 0);
    const RECT r = in.Rect();
    if (alpha->image) RIPSetAlpha(nullptr, nullptr, dst.image, alpha->image, &r);
    alpha->image = nullptr;  // the destination owns the header now
  }
  _RS* rs = RIPCreateRS();
  if (!rs) return 0;
  RIPSetOpacity(rs, in.Byte());
  const CLR_COLORSPEC colour = CLR_COLORSPEC::MakeRGB(in.Byte(), in.Byte(), in.Byte());
  const int32_t x = in.Coordinate(), y = in.Coordinate();
  const int32_t cw = in.Coordinate(), ch = in.Coordinate();
  const int32_t sx = in.Coordinate(), sy = in.Coordinate();
  const RIPROP rop = static_cast<RIPROP>(static_cast<uint32_t>(in.Word()) & 0xFFFF00FFu);
  RECT r1 = in.Rect(), r2 = in.Rect();
  switch (call % 10) {
    case 0:
      RIPScanlineROP(rs, dst.image, x, y, cw, ch, nullptr, nullptr, soft.image, &r1, &colour, rop);
      break;
    case 1: RIPFastBlit(rs, dst.image, x, y, cw, ch, src.image, sx, sy); break;
    case 2:
      RIPStretchBlitInContext(rs, dst.image, x, y, cw, ch, (call & 16) ? &r1 : nullptr, src.image,
                              sx, sy, in.Coordinate(), in.Coordinate(), (call & 16) ? &r2 : nullptr,
                              rop);
      break;
    case 3:
      RIPScanTrans(rs, dst.image, soft.image, (call & 16) ? &r1 : nullptr, x, y, cw, ch, nullptr,
                   nullptr, nullptr, nullptr, &colour, rop, call & 32);
      break;
    case 4:
      RIPBlitTransEx(rs, dst.image, x, y, cw, ch, soft.image, nullptr, src.image, sx, sy,
                     (call & 16) ? soft.image : nullptr, nullptr, rop, call & 32);
      break;
    case 5: RIPDrawSoftMask(rs, dst.image, x, y, cw, ch, soft.image, sx, sy, &colour); break;
    case 6:
      SetPixelROP(dst.image, x, y, &colour, RIPGetOpacity(rs), rop, ColorSystem::ColorContext());
      break;
    case 7:
      RIPSplitImage(rs, dst.image, x, y, cw, ch, src.image, sx, sy, call >> 4, call & 8);
      break;
    case 8: {
      std::vector<uint8_t> buffer(64 * 64 * 16, 0x5A);
      RIPSetImageData(dst.image, x & 63, y & 63, cw & 63, ch & 63, 64 * 16, buffer.data(), rop);
      break;
    }
    default: RIPClearImage(rs, dst.image, &colour); break;
  }
  RIPDestroyRS(rs);
  if (!dst.GuardsIntact() || !src.GuardsIntact() || !soft.GuardsIntact() ||
      (alpha && !alpha->GuardsIntact())) {
    std::abort();
  }
  return 0;
}
