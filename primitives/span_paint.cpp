// The span painter of the drawing primitives.
#include "primitives/span_paint.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "core/rs/colour_context.h"
#include "core/startup/tables.h"
#include "qmkrip/image.h"
#include "primitives/prim_common.h"
#include "qmkrip/render_state.h"
#include "qmkrip/rop.h"

namespace {

// Pixels painted by one procedure call when the working route or the run of
// opacity bytes bounds it.
constexpr int32_t kPiece = 256;

// The size is a template argument so that each memcpy has a length fixed at compile time, which
// compilers turn into plain moves.
template <int Size>
inline void WritePixelsOf(uint8_t* dst, const uint8_t* pixel, int64_t count) {
  for (int64_t i = 0; i < count; ++i, dst += Size) std::memcpy(dst, pixel, Size);
}
// The default case stands for 8-byte pixels and steps by 8, so another pixel size needs a case of
// its own.
inline void WritePixels(uint8_t* dst, const uint8_t* pixel, int32_t size, int64_t count) {
  switch (size) {
    case 1: std::memset(dst, pixel[0], static_cast<size_t>(count)); break;
    case 2: WritePixelsOf<2>(dst, pixel, count); break;
    case 3: WritePixelsOf<3>(dst, pixel, count); break;
    case 4: WritePixelsOf<4>(dst, pixel, count); break;
    case 6: WritePixelsOf<6>(dst, pixel, count); break;
    default: WritePixelsOf<8>(dst, pixel, count); break;
  }
}

}  // namespace

int SpanPainter::Setup(_RS* rs, _RIMAGE* image, const CLR_COLORSPEC* colour, RIPROP rop,
                       bool coverage, int* noOp) {
  *noOp = 0;
  image_ = image;
  bits_ = image->bitsPerPlane;
  const uint8_t opacity = rs ? rs->opacity : 255;
  // Opacity is applied as constant coverage: 256 equal bytes stand in for coverage from the
  // caller, so one piece of a run can use at most kPiece of them.
  useOpacity_ = !coverage && opacity != 255;
  if (useOpacity_) std::memset(opacity_, opacity, sizeof opacity_);
  painter_.coverageNeeded = coverage || useOpacity_;
  if (!SetupPainter(&painter_, image, colour, static_cast<uint16_t>(RIPROPCode(rop)), noOp,
                    PaintColourContext(rs))) {
    return 0;
  }
  // A code that changes nothing is a success, but the procedures below are not taken, so there is
  // nothing for Paint to call.
  if (*noOp) return 1;
  painter_.plain = painter_.pair->plain;
  painter_.coverage = painter_.pair->coverage;
  // The work row holds kPiece pixels; Paint must cut its runs to that length whenever `working` is
  // set.
  if (painter_.working) {
    if (!PrimitiveAcquire() || !AllocatePainterWorkRow(&painter_, kPiece)) return 0;
  }
  // Short runs of an opaque copy in whole bytes are written as the bytes the
  // plain procedure writes for one pixel.
  if (!coverage && !useOpacity_ && !painter_.working && RIPROPCode(rop) == RIPROP_COPY &&
      bits_ % 8 == 0 && bits_ >= 8 && bits_ <= 64) {
    // Painting one pixel at bit offset 0 into pixel_ captures the colour in the image's own
    // layout. pixel_ has 8 bytes, hence the limit of 64 bits.
    copyBytes_ = true;
    pixelSize_ = bits_ / 8;
    painter_.span.bitOffset = 0;
    painter_.plain(&painter_.span, 1, pixel_);
  }
  // The blend of one pixel by the copy code's coverage procedure, for the
  // byte-per-channel types whose procedure blends every byte alike.
  if (coverage && !painter_.working && RIPROPCode(rop) == RIPROP_COPY &&
      (image->type == R_IMG_RGB24 || image->type == R_IMG_BGRA32 || image->type == R_IMG_GRAY8)) {
    blendBytes_ = true;
    pixelSize_ = bits_ / 8;
    alphaByte_ = image->type == R_IMG_BGRA32 ? 3 : -1;
    painter_.span.bitOffset = 0;
    painter_.plain(&painter_.span, 1, pixel_);
  }
  return 1;
}

bool SpanPainter::PaintPixel(int64_t x, int64_t y, uint8_t c) {
  // Full coverage goes on as null, so Paint takes the plain procedure, or the opacity bytes if
  // useOpacity_ is set.
  if (!blendBytes_) return Paint(x, y, 1, c == 255 ? nullptr : &c);
  if (!tile_.Hold(image_, x, y, R_TILELOCK_READWRITE)) return false;
  const WVMTileRef* t = tile_.tile();
  uint8_t* dst = TileRowAddress(t, static_cast<int32_t>(y)) + (x - t->rect.left) * pixelSize_;
  if (c == 255) {
    // Full coverage paints with the plain procedure: the colour's bytes.
    WritePixels(dst, pixel_, pixelSize_, 1);
    return true;
  }
  // The weights add up to 255, so the table index stays within 255 * 255 = 65025. With d = 100, s
  // = 200 and c = 128 it is 100 * 127 + 200 * 128 = 38300.
  const unsigned keep = 255u - c;
  for (int32_t k = 0; k < pixelSize_; ++k) {
    dst[k] = k == alphaByte_ ? 255 : Div255Table[dst[k] * keep + pixel_[k] * c];
  }
  return true;
}

bool SpanPainter::Paint(int64_t x, int64_t y, int64_t count, const uint8_t* coverage) {
  RPAINTER& p = painter_;
  uint8_t* work = p.workRow.get();
  uint8_t* before = work ? work + p.workRowSize : nullptr;
  // Without a bounding buffer the limit is still the int32_t maximum, because the run length is
  // narrowed to that type for PaintRun.
  const int64_t limit =
      (p.working || (useOpacity_ && !coverage)) ? kPiece : std::numeric_limits<int32_t>::max();
  while (count > 0) {
    if (!tile_.Hold(image_, x, y, R_TILELOCK_READWRITE)) return false;
    const WVMTileRef* t = tile_.tile();
    // The tile's right edge is inclusive. The test is repeated for each tile, so the tail of a
    // longer run can end here too.
    if (copyBytes_ && !coverage && count <= 16 && x + count - 1 <= t->rect.right) {
      uint8_t* dst = TileRowAddress(t, static_cast<int32_t>(y)) + (x - t->rect.left) * pixelSize_;
      WritePixels(dst, pixel_, pixelSize_, count);
      return true;
    }
    // With right = 255, x = 250 and count = 20, this tile takes 6 pixels and the next round starts
    // at x = 256 with 14 left.
    int64_t inTile = std::min<int64_t>(count, int64_t{t->rect.right} - x + 1);
    while (inTile > 0) {
      const int64_t n = std::min(inTile, limit);
      uint32_t bitOffset = 0;
      uint8_t* dst =
          tile_.Pixel(static_cast<int32_t>(x), static_cast<int32_t>(y), bits_, &bitOffset);
      // Coverage from the caller moves on with x below; opacity_ does not, since its bytes are
      // equal and n is at most 256.
      const uint8_t* cov = coverage ? coverage : (useOpacity_ ? opacity_ : nullptr);
      PaintRun(p.plain, p.coverage, &p.span, p.convert, &p.ctxIn, &p.ctxOut, dst, bitOffset,
               static_cast<int32_t>(n), cov, work, before);
      if (coverage) coverage += n;
      x += n;
      count -= n;
      inTile -= n;
    }
  }
  return true;
}
