// Tinting an image toward a colour through gray coverage, clearing the
// channels a channel mask leaves out, and applying or removing a matte.
#include <algorithm>
#include <cstring>

#include "core/color/color_convert.h"
#include "core/coord/rect.h"
#include "core/format/exact_div.h"
#include "core/format/pixel_format.h"
#include "core/services/stretch_blit.h"
#include "core/startup/tables.h"
#include "core/tiles/tile_grid.h"
#include "masks/softmask.h"
#include "platform/zndclr/zndclr.h"
#include "qmkrip/colormap.h"
#include "qmkrip/convert.h"
#include "qmkrip/image.h"
#include "qmkrip/mask.h"
#include "qmkrip/paint.h"
#include "qmkrip/render_state.h"
#include "qmkrip/rop.h"

namespace {

// Coverage comes from gray pixels, channel bits or a matte, and each entry point turns it into
// work on whole tile pieces or blits. RIPTintImageWithGRAYImage first trims the request to the
// gray image, then either blends the pixels itself through DirectTint or hands the gray image to
// RIPScanlineROP as a soft mask. DirectTint converts the colour once, picks a TintRun made for the
// pixel layout and walks image tiles and gray tiles together. RIPTintInPlace clears bytes with a
// per-pixel pattern, and RIPObjectMatte runs one multiply or divide blit per channel. The small
// owner types release temporary images and states on every return.
struct ImageOwner {
  _RIMAGE* image;
  ~ImageOwner() {
    if (image) RIPDestroyImage(image);
  }
};

// It may start out null and be filled later, as the tint does when it needs a state; null is
// skipped at the end.
struct RenderStateOwner {
  _RS* rs;
  ~RenderStateOwner() {
    if (rs) RIPDestroyRS(rs);
  }
};

// The result is a reference, possibly into the render state, so it must not be used after that
// state is gone. A state with an empty context counts as having none.
const ColorSystem::ColorContext& ContextOf(const _RS* rs) {
  return rs && !rs->colorContext.IsEmpty() ? rs->colorContext
                                           : ColorSystem::ColorContext::GetActiveColorContext();
}

// The direct blend's colour components in pixel order, and how a pixel takes
// them: `count` channels of 8 bits (or 16 with `wide`), alpha byte 3 set to
// 255 with `opaqueAlpha`.
struct TintComponents {
  // Values run to 255, or to 65535 when wide. 32 bits leave room for the weighted sums in TintRun.
  uint32_t c[4] = {};
  int count = 0;
  bool wide = false;
  bool opaqueAlpha = false;
  int pixelBytes = 0;
};

// Components are listed in memory order, so c[0] belongs to the first byte or word of a pixel:
// blue for RGB24, red for RGBA32. The formats with alpha count three channels but four bytes,
// because alpha is set and not blended. An unlisted type returns false and leaves *out alone.
bool ComponentsFor(uint32_t type, const CLR_COLORSPEC& k, TintComponents* out) {
  TintComponents t;
  switch (type) {
    case R_IMG_RGB24: t = {{k.GetBlue(), k.GetGreen(), k.GetRed()}, 3, false, false, 3}; break;
    case R_IMG_CMYK32:
      t = {{k.GetCyan255(), k.GetMagenta255(), k.GetYellow255(), k.GetBlack255()}, 4, false, false, 4};
      break;
    case R_IMG_GRAY8:
    case R_IMG_SPOT8: t = {{k.GetGray()}, 1, false, false, 1}; break;
    case R_IMG_LAB24: t = {{k.GetLAB255L(), k.GetLAB255a(), k.GetLAB255b()}, 3, false, false, 3}; break;
    case R_IMG_RGB48: t = {{k.GetBlue16(), k.GetGreen16(), k.GetRed16()}, 3, true, false, 6}; break;
    case R_IMG_GRAY16: t = {{k.GetGray16()}, 1, true, false, 2}; break;
    case R_IMG_RGBA32:
      t = {{k.GetRGBARed(), k.GetRGBAGreen(), k.GetRGBABlue()}, 3, false, true, 4};
      break;
    case R_IMG_BGRA32:
      t = {{k.GetBGRABlue(), k.GetBGRAGreen(), k.GetBGRARed()}, 3, false, true, 4};
      break;
    default: return false;
  }
  *out = t;
  return true;
}

// One run of `count` pixels at p tinted with the gray values at g: the
// layout fixed at compile time so that the channel loop unrolls.
template <int kChannels, bool kWide, bool kOpaqueAlpha, int kPixelBytes>
void TintRun(uint8_t* p, const uint8_t* g, int32_t count, const TintComponents& t,
             uint8_t opacity) {
  // Local copies help the loop: writes through a byte pointer may alias t, which could otherwise
  // force the colour to be read again for each pixel.
  uint32_t c[kChannels];
  for (int k = 0; k < kChannels; ++k) c[k] = t.c[k];
  for (int32_t i = 0; i < count; ++i, p += kPixelBytes) {
    // Dark gray tints most: 0 applies the full opacity and 255 leaves the colour channels as they
    // are. The weights a and ia add up to 255, so an 8-bit sum never passes 255 * 255. With g =
    // 155 and opacity 255, a is 100 and ia is 155, so a channel of 255 tinted toward 0 becomes
    // 155.
    const uint32_t a = Div255Table[(255u - g[i]) * opacity], ia = 255 - a;
    for (int k = 0; k < kChannels; ++k) {
      if constexpr (kWide) {
        uint16_t d;
        // The copies avoid any demand on the alignment of p. A 16-bit sum can reach 65535 * 255,
        // far above the 8-bit case, so Div255Word divides it instead of the table.
        std::memcpy(&d, p + 2 * k, 2);
        const auto v = static_cast<uint16_t>(Div255Word(uint32_t{d} * ia + a * c[k]));
        std::memcpy(p + 2 * k, &v, 2);
      } else {
        p[k] = Div255Table[uint32_t{p[k]} * ia + a * c[k]];
      }
    }
    // This happens even where the gray value is 255 and no colour changes.
    if constexpr (kOpaqueAlpha) p[3] = 255;
  }
}

using TintRunProc = void (*)(uint8_t*, const uint8_t*, int32_t, const TintComponents&, uint8_t);

// The choice must agree with ComponentsFor, which yields wide layouts of one or three channels
// only. A new layout there needs its own instance here, or the step between pixels would be wrong.
TintRunProc TintRunFor(const TintComponents& t) {
  if (t.wide) return t.count == 1 ? TintRun<1, true, false, 2> : TintRun<3, true, false, 6>;
  switch (t.count) {
    case 1: return TintRun<1, false, false, 1>;
    case 4: return TintRun<4, false, false, 4>;
    default: return t.opaqueAlpha ? TintRun<3, false, true, 4> : TintRun<3, false, false, 3>;
  }
}

int DirectTint(_RS* rs, _RIMAGE* image, const RECT& target, _RIMAGE* gray, int64_t offsetX,
               int64_t offsetY, const CLR_COLORSPEC& colour, uint8_t opacity) {
  const ColorSystem::ColorContext& context = ContextOf(rs);
  const uint32_t colourType = FormatOf(image).paletted ? 5u : RIPGetColorTypeForImageType(image->type);
  CLR_COLORSPEC converted = colour;
  if (colour.GetType() != colourType) {
    if (colour.GetType() == 13) return 0;
    if (!ConvertColorSpecToType(&converted, colourType, &colour, &context)) return 0;
  }
  TintComponents t;
  // A type without a direct layout is left unpainted and reported as success.
  if (!ComponentsFor(image->type, converted, &t)) return 1;
  const TintRunProc run = TintRunFor(t);
  const RECT area =
      IntersectRects(IntersectRects(target, image->clipRect), ImageBounds(image));
  // Image pixels whose gray partner lies outside this limit stay untouched.
  const RECT grayLimit = IntersectRects(gray->clipRect, ImageBounds(gray));
  return ForEachTilePiece(
             image, area, PieceLock(R_TILELOCK_READWRITE),
             [&](WVMTileRef* tile, const RECT& piece) {
               // The offsets lead from image to gray coordinates. One image piece may cover
               // several gray tiles, hence the inner walk. Returning true for a piece that cannot
               // be moved skips it and lets the walk go on.
               RECT moved;
               if (!OffsetRect(piece, offsetX, offsetY, &moved)) return true;
               const RECT grayArea = IntersectRects(moved, grayLimit);
               return ForEachTilePiece(
                   gray, grayArea, PieceLock(R_TILELOCK_READ),
                   [&](WVMTileRef* grayTile, const RECT& part) {
                     for (int32_t gy = part.bottom; gy <= part.top; ++gy) {
                       const uint8_t* g = TilePixelAddress(grayTile, part.left, gy, 8, nullptr);
                       // Back from gray to image coordinates: with offsetX = -100, gray column 30
                       // belongs to image column 130.
                       const auto y = static_cast<int32_t>(gy - offsetY);
                       const auto x0 = static_cast<int32_t>(part.left - offsetX);
                       uint8_t* p = TilePixelAddress(tile, x0, y, t.pixelBytes * 8, nullptr);
                       run(p, g, part.right - part.left + 1, t, opacity);
                     }
                     return true;
                   });
             })
             ? 1
             : 0;
}

}  // namespace

int RIPTintImageWithGRAYImage(_RS* rs, _RIMAGE* image, long x, long y, _RIMAGE* gray, long gx,
                              long gy, long w, long h, const CLR_COLORSPEC* colour,
                              unsigned char opacity, int direct) {
  if (!image || !colour) return 0;
  int64_t left = x, bottom = y, width = w, height = h, grayX = gx, grayY = gy;
  // A negative gray start is cut off and the image side moves along with it. With x = 10, gx = -4
  // and w = 20, the tint starts at column 14, is 16 wide and reads gray from column 0.
  if (grayX < 0) {
    left -= grayX;
    width += grayX;
    grayX = 0;
  }
  if (grayY < 0) {
    bottom -= grayY;
    height += grayY;
    grayY = 0;
  }
  // A null gray image counts as size 0, so it ends as an empty request with result 1 before its
  // type is checked.
  width = std::min<int64_t>(width, (gray ? gray->width : 0) - grayX);
  height = std::min<int64_t>(height, (gray ? gray->height : 0) - grayY);
  if (width < 1 || height < 1) return 1;
  if (!IsBytePerPixelMask(gray) || !HasTileGrid(image)) return 0;
  RECT target;
  if (!RectFromSize(left, bottom, width, height, &target)) return 0;
  if (direct) {
    return DirectTint(rs, image, target, gray, grayX - left, grayY - bottom, *colour, opacity);
  }
  RenderStateOwner temp{nullptr};
  // The caller's state supplies only the colour context. At opacity 255 the operation below runs
  // without a state.
  if (opacity < 255) {
    temp.rs = RIPCreateRS(ContextOf(rs));
    if (!temp.rs) return 0;
    temp.rs->opacity = opacity;
  }
  // This is where the whole gray image lies in image coordinates, so that its pixel (grayX, grayY)
  // falls on (left, bottom). With left = 10 and grayX = 5, it starts at column 5.
  const int64_t gl = left - grayX, gb = bottom - grayY;
  RECT grayRect;
  if (!RectFromSize(gl, gb, gray->width, gray->height, &grayRect)) return 0;
  return RIPScanlineROP(temp.rs, image, static_cast<RIPLong>(left), static_cast<RIPLong>(bottom),
                        static_cast<RIPLong>(width), static_cast<RIPLong>(height), nullptr,
                        nullptr, gray, &grayRect, colour,
                        RIPROP_COPY | RIPROP_USESOFTMASK | RIPROP_IGNOREDSTSOFTMASK);
}

// Alpha is not asked for: the formats with alpha need only the low three bits. Null and types
// outside the list count as fully on, which lets RIPTintInPlace stop early.
int RIPTintAllChannelsOn(_RIMAGE* image, int channelMask) {
  if (!image) return 1;
  switch (image->type) {
    case R_IMG_RGB24:
    case R_IMG_LAB24:
    case R_IMG_RGB48:
    case R_IMG_RGBA32:
    case R_IMG_BGRA32: return (channelMask & 7) == 7 ? 1 : 0;
    case R_IMG_CMYK32: return (channelMask & 15) == 15 ? 1 : 0;
    default: return 1;
  }
}

int RIPTintInPlace(_RIMAGE* image, int channelMask) {
  if (!image) return 0;
  int channels, wordBytes;
  switch (image->type) {
    case R_IMG_RGB24:
    case R_IMG_LAB24:
    case R_IMG_RGBA32:
    case R_IMG_BGRA32: channels = 3, wordBytes = 1; break;
    case R_IMG_CMYK32: channels = 4, wordBytes = 1; break;
    case R_IMG_RGB48: channels = 3, wordBytes = 2; break;
    default: return 1;
  }
  if (RIPTintAllChannelsOn(image, channelMask)) return 1;
  if (!HasTileGrid(image)) return 0;
  const int pixelBytes = image->bitsPerPlane / 8;
  // The bytes of one pixel that stay: 0xFF for a kept channel's bytes and
  // for the bytes that are not channels (alpha).
  uint8_t keep[8];
  // Bit 0 stands for the first channel in memory. For RGB48 with mask 5, channel 1 is dropped, so
  // bytes 2 and 3 become 0 and the other bytes stay 0xFF. The largest pixel handled here has 6
  // bytes.
  std::memset(keep, 0xFF, sizeof keep);
  for (int c = 0; c < channels; ++c) {
    if ((channelMask >> c) & 1) continue;
    for (int b = 0; b < wordBytes; ++b) keep[c * wordBytes + b] = 0;
  }
  // The walk covers the whole image and does not look at its clip rectangle.
  return ForEachTilePiece(image, ImageBounds(image), PieceLock(R_TILELOCK_READWRITE),
                          [&](WVMTileRef* tile, const RECT& piece) {
                            const int32_t count = static_cast<int32_t>(RectWidth(piece));
                            for (int32_t y = piece.bottom; y <= piece.top; ++y) {
                              uint8_t* p = TilePixelAddress(tile, piece.left, y, pixelBytes * 8,
                                                            nullptr);
                              for (int32_t i = 0; i < count; ++i, p += pixelBytes) {
                                for (int b = 0; b < pixelBytes; ++b) p[b] &= keep[b];
                              }
                            }
                            return true;
                          })
             ? 1
             : 0;
}

int RIPObjectMatte(_RIMAGE* image, _RIMAGE* matte, int apply,
                   const ColorSystem::ColorContext& context) {
  if (!matte) return 1;
  if (!image || !HasTileGrid(image) || matte->type != R_IMG_SOFTMASK || !HasTileGrid(matte)) return 0;
  // Equal sizes let every blit below use the same coordinates for matte and image.
  if (matte->width != image->width || matte->height != image->height) return 0;
  static constexpr int kThree[] = {2, 1, 0}, kFour[] = {3, 2, 1, 0}, kOne[] = {0};
  const int* order;
  int count;
  switch (image->type) {
    case R_IMG_RGB24:
    case R_IMG_LAB24:
    case R_IMG_RGB48: order = kThree, count = 3; break;
    case R_IMG_CMYK32:
    case R_IMG_CMYK64:
    case R_IMG_RGBA32:
    case R_IMG_BGRA32: order = kFour, count = 4; break;
    case R_IMG_GRAY8:
    case R_IMG_GRAY16:
    case R_IMG_SPOT8:
    case R_IMG_SOFTMASK: order = kOne, count = 1; break;
    default: return 0;
  }
  // CMYK32 swaps the two operations: a nonzero apply divides there and multiplies for the other
  // types.
  const bool multiply = image->type == R_IMG_CMYK32 ? apply == 0 : apply != 0;
  // Channel fields hold the index plus one, so the 1 here selects the matte's only channel, index
  // 0.
  const RIPROP rop = (multiply ? RIPROP_MULTIPLY : RIPROP_DIVIDE) | RIPROP_IGNOREDSTMASK |
                     RIPROP_IGNOREDSTSOFTMASK | (RIPROP{1} << kRIPROPSrcChannelShift);
  // A null state is refused only on the 16-bit path, where the conversion needs it.
  RenderStateOwner rs{RIPCreateRS(context)};
  const RECT area = IntersectRects(ImageBounds(image), image->clipRect);
  if (IsEmptyRect(area)) return 1;
  const auto aw = static_cast<RIPLong>(RectWidth(area)), ah = static_cast<RIPLong>(RectHeight(area));
  ImageOwner wide{nullptr};
  _RIMAGE* source = matte;
  // A channel blit cannot mix 8-bit and 16-bit channels, so the matte is first widened to 16-bit
  // gray. Only the clipped area is converted, since nothing else is read.
  if (image->type == R_IMG_RGB48 || image->type == R_IMG_CMYK64 || image->type == R_IMG_GRAY16) {
    if (!rs.rs) return 0;
    wide.image = RIPCreateImageEx2(R_IMG_GRAY16, matte->width, matte->height, 0, 0, 1, nullptr,
                                   nullptr);
    if (!wide.image ||
        !RIPConvertImageToImage(rs.rs, wide.image, area.left, area.bottom, matte, area.left,
                                area.bottom, aw, ah)) {
      return 0;
    }
    source = wide.image;
  }
  for (int i = 0; i < count; ++i) {
    const RIPROP channel = static_cast<RIPROP>(order[i] + 1) << kRIPROPDstChannelShift;
    // Each pass changes one destination channel in place. If a later pass fails, the channels
    // already done keep their new values.
    if (!BlitImageInContext(rs.rs, image, area.left, area.bottom, aw, ah, source, area.left,
                            area.bottom, rop | channel)) {
      return 0;
    }
  }
  return 1;
}
