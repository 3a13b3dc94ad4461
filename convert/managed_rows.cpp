// The colour-managed kernels: the whole block goes to one raster-line
// conversion of the colour system.
#include "convert/kernel_util.h"
#include "convert/row_kernels.h"
#include "core/rowkernels/cmyk_rows.h"
#include "platform/zndclr/zndclr.h"

using namespace convert_detail;

namespace {

using Clr = CLR_COLORSPEC;

// Hands a block of rows to the colour system in a single ConvertRasterLines call, with the pixel
// layouts named by CLR type constants. Two macros stamp out the public kernels: the row form
// passes addresses and strides through ManagedRows, the tile form lets ManagedTile work them out
// from tile positions. CMYK to RGB, RGBA and BGRA go through CMYKRows to their own inner functions
// instead, and one-bit to Lab converts just two colours and copies them. The render state supplies
// the context and receives the progress in each of these paths.
int ManagedRows(_RS* rs, uint16_t srcType, uint16_t dstType, uint8_t* dst, int32_t dstStride,
                const uint8_t* src, int32_t srcStride, int32_t width, int32_t height) {
  // A copy per call: the halves of a split conversion never share one.
  const ColorSystem::ColorContext context(ContextOf(rs));
  // One step for the whole block: the callback is heard once, after the conversion, so a stop
  // request does not cut the work short.
  RPROGRESSTRACKER tracker;
  InitProgressTracker(&tracker, rs, 1);
  const ColorSystem::ColorConverter converter(context);
  // A negative height becomes 0 rows; the width is passed on as it is.
  const bool ok = converter.ConvertRasterLines(src, srcType, srcStride, dst, dstType, dstStride,
                                               width, height < 0 ? 0 : height);
  // The step is made even when the conversion failed. A stop gives 0 too, so a caller cannot tell
  // it from a failure, and the destination may already be written.
  if (StepProgressTracker(&tracker)) return 0;
  return ok ? 1 : 0;
}

// `srcBytes` and `dstBytes` must be the pixel sizes of `srcType` and `dstType`, because they only
// place the first pixel. With sx = 10, srow = 2, 6 bytes per pixel and 4096 bytes per line, the
// source starts at 2 * 4096 + 60 = 8252.
int ManagedTile(_RS* rs, uint16_t srcType, int32_t srcBytes, uint16_t dstType, int32_t dstBytes,
                WVMTileRef* dstTile, int32_t dx, int32_t drow, const WVMTileRef* srcTile,
                int32_t sx, int32_t srow, int32_t width, int32_t height) {
  RPROGRESSTRACKER tracker;
  InitProgressTracker(&tracker, rs, height > 0 ? static_cast<uint32_t>(height) : 0u);
  // A private copy of the context for this call, as in ManagedRows.
  const ColorSystem::ColorContext context(ContextOf(rs));
  const ColorSystem::ColorConverter converter(context);
  // The tiles' own line lengths serve as strides, so the block has to lie within one source and
  // one destination tile.
  const bool ok = converter.ConvertRasterLines(
      TileFirstRow(srcTile, sx, srow, srcBytes), srcType,
      static_cast<int32_t>(srcTile->bytesPerLine), TileFirstRow(dstTile, dx, drow, dstBytes),
      dstType, static_cast<int32_t>(dstTile->bytesPerLine), width, height < 0 ? 0 : height);
  if (StepProgressTracker(&tracker)) return 0;
  return ok ? 1 : 0;
}

// CMYK sources go through the inner functions the blit engine shares.
template <int (*Inner)(const ColorSystem::ColorContext&, uint8_t*, int32_t, const uint8_t*, int32_t,
                       int32_t, int32_t)>
int CMYKRows(_RS* rs, uint8_t* dst, int32_t dstStride, const uint8_t* src, int32_t srcStride,
             int32_t width, int32_t height) {
  // Same single step as in ManagedRows, so the callback is asked once after all rows.
  RPROGRESSTRACKER tracker;
  InitProgressTracker(&tracker, rs, 1);
  // The context goes in by reference, without the copy the managed kernels make. `Inner` is a
  // template argument, so each of the three kernels below is bound to its function at compile
  // time.
  const int ok =
      Inner(ContextOf(rs), dst, dstStride, src, srcStride, width, height < 0 ? 0 : height);
  if (StepProgressTracker(&tracker)) return 0;
  return ok;
}

}  // namespace

// `From` and `To` are the source and destination types, in the order of the kernel's name; they
// must agree with it, since nothing else checks them.
#define QMKRIP_MANAGED_ROW(Name, From, To)                                                  \
  int Name(_RS* rs, uint8_t* dst, int32_t dstStride, const uint8_t* src, int32_t srcStride, \
           int32_t width, int32_t height) {                                                 \
    return ManagedRows(rs, From, To, dst, dstStride, src, srcStride, width, height);        \
  }
// The tile form also needs the bytes per pixel of both types: 1 for gray, 2 for gray16, 4 for RGBA
// and BGRA, 6 for RGB48.
#define QMKRIP_MANAGED_TILE(Name, From, FromBytes, To, ToBytes)                                \
  int Name(_RS* rs, WVMTileRef* dstTile, int32_t dx, int32_t drow, const WVMTileRef* srcTile,  \
           int32_t sx, int32_t srow, int32_t width, int32_t height) {                          \
    return ManagedTile(rs, From, FromBytes, To, ToBytes, dstTile, dx, drow, srcTile, sx, srow, \
                       width, height);                                                         \
  }

// One line per pair of types. A kernel's form, row or tile, decides its signature, so moving a
// line to the other macro changes what its callers must pass.
QMKRIP_MANAGED_ROW(ConvertGrayToRGB, Clr::kTypeGray, Clr::kTypeRGB)
QMKRIP_MANAGED_ROW(ConvertGrayToLab, Clr::kTypeGray, Clr::kTypeLab)
QMKRIP_MANAGED_ROW(ConvertGrayToCMYK, Clr::kTypeGray, Clr::kTypeCMYK255)
QMKRIP_MANAGED_TILE(ConvertGrayToRGB48, Clr::kTypeGray, 1, Clr::kTypeRGB48, 6)
QMKRIP_MANAGED_TILE(ConvertGrayToRGBA, Clr::kTypeGray, 1, Clr::kTypeRGBA, 4)
QMKRIP_MANAGED_TILE(ConvertGrayToBGRA, Clr::kTypeGray, 1, Clr::kTypeBGRA, 4)
QMKRIP_MANAGED_ROW(ConvertGray16ToRGB, Clr::kTypeGray16, Clr::kTypeRGB)
QMKRIP_MANAGED_ROW(ConvertGray16ToLab, Clr::kTypeGray16, Clr::kTypeLab)
QMKRIP_MANAGED_ROW(ConvertGray16ToCMYK, Clr::kTypeGray16, Clr::kTypeCMYK255)
QMKRIP_MANAGED_TILE(ConvertGray16ToRGB48, Clr::kTypeGray16, 2, Clr::kTypeRGB48, 6)
QMKRIP_MANAGED_ROW(ConvertGray16ToRGBA, Clr::kTypeGray16, Clr::kTypeRGBA)
QMKRIP_MANAGED_ROW(ConvertGray16ToBGRA, Clr::kTypeGray16, Clr::kTypeBGRA)
QMKRIP_MANAGED_ROW(ConvertRGBToGray, Clr::kTypeRGB, Clr::kTypeGray)
QMKRIP_MANAGED_ROW(ConvertRGBToLab, Clr::kTypeRGB, Clr::kTypeLab)
QMKRIP_MANAGED_ROW(ConvertRGBToCMYK, Clr::kTypeRGB, Clr::kTypeCMYK255)
QMKRIP_MANAGED_ROW(ConvertLabToGray, Clr::kTypeLab, Clr::kTypeGray)
QMKRIP_MANAGED_ROW(ConvertLabToRGB, Clr::kTypeLab, Clr::kTypeRGB)
QMKRIP_MANAGED_ROW(ConvertLabToCMYK, Clr::kTypeLab, Clr::kTypeCMYK255)
QMKRIP_MANAGED_ROW(ConvertLabToRGBA, Clr::kTypeLab, Clr::kTypeRGBA)
QMKRIP_MANAGED_ROW(ConvertLabToBGRA, Clr::kTypeLab, Clr::kTypeBGRA)
QMKRIP_MANAGED_ROW(ConvertCMYKToGray, Clr::kTypeCMYK255, Clr::kTypeGray)
QMKRIP_MANAGED_ROW(ConvertCMYKToLab, Clr::kTypeCMYK255, Clr::kTypeLab)
QMKRIP_MANAGED_ROW(ConvertRGB48ToGray, Clr::kTypeRGB48, Clr::kTypeGray)
QMKRIP_MANAGED_ROW(ConvertRGBAToGray, Clr::kTypeRGBA, Clr::kTypeGray)
QMKRIP_MANAGED_ROW(ConvertRGBAToLab, Clr::kTypeRGBA, Clr::kTypeLab)
QMKRIP_MANAGED_ROW(ConvertRGBAToCMYK, Clr::kTypeRGBA, Clr::kTypeCMYK255)
QMKRIP_MANAGED_ROW(ConvertBGRAToGray, Clr::kTypeBGRA, Clr::kTypeGray)
QMKRIP_MANAGED_ROW(ConvertBGRAToLab, Clr::kTypeBGRA, Clr::kTypeLab)
QMKRIP_MANAGED_ROW(ConvertBGRAToCMYK, Clr::kTypeBGRA, Clr::kTypeCMYK255)

int ConvertCMYKToRGB(_RS* rs, uint8_t* dst, int32_t dstStride, const uint8_t* src,
                     int32_t srcStride, int32_t width, int32_t height) {
  return CMYKRows<ConvertCMYKRowsToRGB>(rs, dst, dstStride, src, srcStride, width, height);
}
int ConvertCMYKToRGBA(_RS* rs, uint8_t* dst, int32_t dstStride, const uint8_t* src,
                      int32_t srcStride, int32_t width, int32_t height) {
  return CMYKRows<ConvertCMYKRowsToRGBA>(rs, dst, dstStride, src, srcStride, width, height);
}
int ConvertCMYKToBGRA(_RS* rs, uint8_t* dst, int32_t dstStride, const uint8_t* src,
                      int32_t srcStride, int32_t width, int32_t height) {
  return CMYKRows<ConvertCMYKRowsToBGRA>(rs, dst, dstStride, src, srcStride, width, height);
}

// The colour system sees only black and white; the rows are then filled by copying one of the two
// Lab results, which keeps the cost per pixel to a bit test and a 3-byte copy.
int ConvertBWToLab(_RS* rs, uint8_t* dst, int32_t dstStride, const uint8_t* src, int32_t srcStride,
                   int32_t srcBitOffset, int32_t width, int32_t height) {
  // Two Lab pixels: black in bytes 0..2, white in bytes 3..5.
  uint8_t lab[6];
  {
    // The inner scope ends the context copy and the converter before the pixel loop starts.
    const ColorSystem::ColorContext context(ContextOf(rs));
    const ColorSystem::ColorConverter converter(context);
    static constexpr uint8_t kBlackWhite[6] = {0, 0, 0, 255, 255, 255};
    // A raster of 2 pixels by 1 row, so the strides are never needed to reach another row and can
    // be 0.
    if (!converter.ConvertRasterLines(kBlackWhite, Clr::kTypeRGB, 0, lab, Clr::kTypeLab, 0, 2, 1)) {
      return 0;
    }
  }
  // A set bit is white. Only the low three bits of `srcBitOffset` count: 10 starts at mask 0x20 of
  // the first byte, so `src` must already point at the byte that holds the first pixel.
  return ExpandBits<3>(
      rs, dst, dstStride, src, srcStride, srcBitOffset, width, height,
      [&](uint8_t* d) { std::memcpy(d, lab + 3, 3); }, [&](uint8_t* d) { std::memcpy(d, lab, 3); });
}
