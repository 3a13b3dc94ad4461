// Anti-aliased fills through a context with fuzzed node types, counts,
// coordinates (huge, tiny, crossing, through zero), mappings and clip paths,
// into a small image with an alpha image; both live in caller buffers with
// guard bytes. No crash, no hang, nothing written outside the clip box.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "qmkrip/image.h"
#include "qmkrip/rasterizer.h"
#include "qmkrip/render_state.h"
#include "qmkrip/startup.h"
#include "rasterizer/sinks/rip_bitmap.h"

namespace {

// Drives one rasterizer context per input. A Reader consumes the bytes front to back: first the
// image type and size, then the optional clip, alpha, mapping and context modes, then up to three
// rounds that set a clip path or fill. Pixels sit between two runs of kGuard marker bytes. A copy
// of the target's pixels, taken before the context exists, is compared after the context is
// deleted, and a damaged guard or a changed pixel outside the clip box traps.
constexpr size_t kGuard = 64;
constexpr uint8_t kGuardByte = 0xA5;

class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  // Past the end this yields 0 for ever, so short inputs still run; loops need Done to stop.
  uint8_t Byte() { return pos_ < size_ ? data_[pos_++] : 0; }
  int32_t Word() {
    uint32_t v = 0;
    // Little-endian: bytes 01 02 00 00 give 0x0201 = 513. Unsigned arithmetic keeps the shift into
    // the top bit defined.
    for (int i = 0; i < 4; ++i) v |= uint32_t{Byte()} << (8 * i);
    return static_cast<int32_t>(v);
  }
  // Mostly small values around the image, sometimes the raw word.
  int32_t Coordinate() {
    const uint8_t kind = Byte();
    // A kind divisible by 8 takes four more bytes as a raw word. Otherwise the result lies between
    // -63 and 311: kind 65 and byte 3 give 65 - 64 + 24 = 25.
    if ((kind & 7) == 0) return Word();
    return static_cast<int32_t>(kind) - 64 + (Byte() & 15) * 8;
  }
  bool Done() const { return pos_ >= size_; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

struct GuardedImage {
  _RIMAGE* image = nullptr;
  std::vector<uint8_t> buffer;
  size_t bytes = 0;

  GuardedImage(uint32_t type, int32_t width, int32_t height) {
    // The probe has no pixels; it only supplies the line size needed to allocate the buffer.
    _RIMAGE* probe = RIPCreateImageHeader(type, width, height, 0, 0, nullptr);
    if (!probe) return;
    bytes = static_cast<size_t>(RIPGetBytesPerLine(probe)) * static_cast<size_t>(height);
    RIPDestroyImage(probe);
    // With 100 pixel bytes the buffer has 228: guard 0-63, pixels 64-163, guard 164-227.
    buffer.assign(bytes + 2 * kGuard, kGuardByte);
    for (size_t i = 0; i < bytes; ++i) buffer[kGuard + i] = static_cast<uint8_t>(i * 37);
    image = RIPCreateImageHeader(type, width, height, 0, 0, buffer.data() + kGuard);
  }
  ~GuardedImage() {
    // Whoever hands the header to another image must null this pointer first, or it is destroyed
    // twice.
    if (image) RIPDestroyImage(image);
  }
  bool GuardsIntact() const {
    // An empty buffer means the probe failed, and there are no guards to compare.
    for (size_t i = 0; i < kGuard && !buffer.empty(); ++i) {
      if (buffer[i] != kGuardByte || buffer[kGuard + bytes + i] != kGuardByte) return false;
    }
    return true;
  }
};

constexpr uint32_t kTypes[] = {R_IMG_RGB24, R_IMG_CMYK32, R_IMG_GRAY8,   R_IMG_RGBA32,
                               R_IMG_SPOT8, R_IMG_BGRA32, R_IMG_SOFTMASK};

void ReadPath(Reader& in, std::vector<POINT>& points, std::vector<NODETYPE>& types) {
  // An odd first byte gives 0 to 11 nodes, an even one a multiple of 3 up to 765. Both vectors
  // grow together, so one count serves both.
  const size_t count = in.Byte() % 2 ? in.Byte() % 12 : size_t(in.Byte()) * 3;
  for (size_t i = 0; i < count && !in.Done(); ++i) {
    points.push_back(POINT{in.Coordinate(), in.Coordinate()});
    types.push_back(in.Byte());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool started = RIPInitialize() == 1;
  if (!started) return 0;
  Reader in(data, size);
  const uint32_t type = kTypes[in.Byte() % (sizeof kTypes / sizeof kTypes[0])];
  const int32_t w = 1 + in.Byte() % 40, h = 1 + in.Byte() % 40;
  GuardedImage target(type, w, h);
  if (!target.image) return 0;
  // Bits 1, 2 and 4 enable clip rectangle, alpha and mapping; 8, 16 and 32 are passed to the
  // context's modes.
  const uint8_t flags = in.Byte();
  if (flags & 1) {
    const RECT clip{in.Coordinate(), in.Coordinate(), in.Coordinate(), in.Coordinate()};
    RIPSetClipRect(nullptr, target.image, &clip);
  }
  GuardedImage alpha(R_IMG_SOFTMASK, w, h);
  if ((flags & 2) && alpha.image) {
    // Order is left, top, right, bottom, with top the higher row. Left can be -2, and small images
    // can get inverted rectangles.
    const RECT rect{in.Byte() % 8 - 2, h - 1 - in.Byte() % 8, w - 1 - in.Byte() % 8, in.Byte() % 8};
    RIPSetAlpha(nullptr, nullptr, target.image, alpha.image, &rect);
    alpha.image = nullptr;  // the target owns the header now
  }
  // Taken once clip and alpha are set, before anything is drawn.
  const RECT box = SinkClipBox(target.image);
  const std::vector<uint8_t> before(target.buffer.begin() + kGuard,
                                    target.buffer.begin() + kGuard + target.bytes);

  CRasterizerContext* rc = CreateRC(target.image, nullptr);
  if (!rc) return 0;
  rc->SetColor(CLR_COLORSPEC::MakeRGB(in.Byte(), in.Byte(), in.Byte()));
  if (flags & 4) {
    // Zero, negative and huge extents included.
    const POINT wo{in.Coordinate(), in.Coordinate()}, vo{in.Coordinate(), in.Coordinate()};
    const SIZE we{in.Coordinate(), in.Coordinate()}, ve{in.Coordinate(), in.Coordinate()};
    rc->SetMappingMode(wo, vo, we, ve);
  }
  rc->SetOffsetHalfPixel(flags & 8);
  rc->SetAlignToPixel(flags & 16, (in.Byte() % 5) * 0.25);
  rc->SetFillMode(flags & 32);
  rc->SetAAMode(static_cast<RCAAMode>(in.Byte() % 4));
  // Runs from -0.64 to 1.91, so values outside 0 to 1 are tried too.
  rc->SetLineOpacity((in.Byte() - 64) / 100.0);
  for (int round = 0; round < 3 && !in.Done(); ++round) {
    std::vector<POINT> points;
    std::vector<NODETYPE> types;
    ReadPath(in, points, types);
    const uint8_t op = in.Byte();
    // The low two bits choose: 0 clips, 1 fills a polygon, 2 and 3 fill a path. Bit 8 drops the
    // node types, so op 10 passes null.
    if (op % 4 == 0) {
      rc->SetClipShape(in.Byte() % 4, points.data(), types.data(), unsigned(points.size()),
                       in.Byte() & 1);
    } else if (op % 4 == 1) {
      rc->Polygon(points.data(), int(points.size()));
    } else {
      rc->PolyFill(points.data(), (op & 8) ? nullptr : types.data(), (long long)points.size());
    }
  }
  DeleteRC(rc);

  if (!target.GuardsIntact() || !alpha.GuardsIntact()) __builtin_trap();
  // Nothing changed outside the clip box.
  const int bpp = target.image->bitsPerPlane / 8;
  const int32_t bpl = RIPGetBytesPerLine(target.image);
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      // The box includes its edges: left 2 and right 4 skip columns 2, 3 and 4. An inverted box
      // skips nothing.
      if (x >= box.left && x <= box.right && y >= box.bottom && y <= box.top) continue;
      const size_t at = size_t(y) * bpl + size_t(x) * bpp;
      if (std::memcmp(&before[at], &target.buffer[kGuard + at], bpp) != 0) __builtin_trap();
    }
  }
  return 0;
}
