// Display objects and the entry of the screen display: rectangles checked and
// clipped, the bleed painted, the destination mapped onto the source, and
// the visible part handed to the band pipeline.
#include <algorithm>
#include <cstring>

#include "core/alloc/alloc.h"
#include "core/coord/axis_map.h"
#include "core/coord/rect.h"
#include "core/rs/rs_owner.h"
#include "interop/display/display_bands.h"
#include "interop/display/saved_mapping.h"
#include "platform/skia/skia.h"
#include "platform/znd2d/znd2d.h"
#include "qmkrip/coords.h"
#include "qmkrip/display.h"
#include "qmkrip/image.h"
#include "qmkrip/render_state.h"

using ColorSystem::ColorContext;

namespace {

// Device rectangles include both edges, so equal left and right make a width of 1. The sums are
// 64-bit because the span of two 32-bit edges can exceed 32 bits.
int64_t DcWidth(const RECT& r) { return int64_t{r.right} - r.left + 1; }
int64_t DcHeight(const RECT& r) { return int64_t{r.bottom} - r.top + 1; }

// Device-context rectangle `dc` shows image rectangle `image`: its bottom row
// meets the image rectangle's bottom row.
int SetDisplayMapping(_RS* rs, const RECT& dc, const RECT& image) {
  // The logical height is negative because device rows grow downwards and image rows upwards.
  const int64_t logX = DcWidth(dc), logY = -DcHeight(dc);
  const int64_t devX = RectWidth(image), devY = RectHeight(image);
  // The extents are computed in 64 bits and must be checked before the narrowing casts below.
  if (!FitsInt32(logX) || !FitsInt32(logY) || !FitsInt32(devX) || !FitsInt32(devY)) return 0;
  if (RIPSetMapMode(rs, static_cast<RIPLong>(logX), static_cast<RIPLong>(logY),
                    static_cast<RIPLong>(devX), static_cast<RIPLong>(devY)) != 1) {
    return 0;
  }
  // The two bottom left corners are tied together. For a device rectangle of columns 0 to 199 and
  // rows 0 to 99 showing a 100 by 50 image from row 0, device row 99 maps to image row 0, and
  // device row 0 to (0 - 99) * 50 / -100 = 49.5.
  const POINT logOrigin{dc.left, dc.bottom};
  const POINT devOrigin{image.left, image.bottom};
  POINT old;
  RIPSetLogOriginPoint(&old, rs, &logOrigin);
  RIPSetDevOriginPoint(&old, rs, &devOrigin);
  return 1;
}

// With inclusive edges a one-pixel rectangle has equal sides, so just a strictly crossed pair
// counts as inverted. Top must not exceed bottom here, the reverse of image rectangles.
bool InvertedDc(const RECT& r) { return r.right < r.left || r.top > r.bottom; }

// With `inner` set, paints the frame of `paint` around `dest`, leaving `dest` itself untouched;
// otherwise fills all of `paint`.
void GdiBleed(const _RDISPLAY* display, HDC dc, const RECT& paint, const RECT& dest, bool inner) {
  HBRUSH brush = CreateSolidBrush(RGB(display->bleedRed, display->bleedGreen, display->bleedBlue));
  if (!brush) return;
  POINT oldOrigin;
  // The brush origin belongs to the caller's device context, so it is saved here and put back at
  // the end.
  SetBrushOrgEx(dc, 0, 0, &oldOrigin);
  HGDIOBJ old = SelectObject(dc, brush);
  auto band = [&](int64_t x, int64_t y, int64_t w, int64_t h) {
    PatBlt(dc, SaturateInt32(x), SaturateInt32(y), SaturateInt32(w), SaturateInt32(h), PATCOPY);
  };
  const int64_t paintWidth = DcWidth(paint);
  if (!inner) {
    band(paint.left, paint.top, paintWidth, DcHeight(paint));
  } else {
    // The top and bottom bands take the full paint width, corners included, and the side bands
    // just the rows of `dest`, so the bands do not overlap.
    if (paint.top < dest.top) band(paint.left, paint.top, paintWidth, int64_t{dest.top} - paint.top);
    if (paint.left < dest.left) {
      band(paint.left, dest.top, int64_t{dest.left} - paint.left, DcHeight(dest));
    }
    if (paint.right > dest.right) {
      // For paint columns 0 to 99 and destination columns 10 to 89, this band starts at 90 and is
      // 100 - 90 = 10 wide, since 99 - 89 = 10.
      band(int64_t{dest.right} + 1, dest.top, int64_t{paint.right} - dest.right, DcHeight(dest));
    }
    if (paint.bottom > dest.bottom) {
      band(paint.left, int64_t{dest.bottom} + 1, paintWidth, int64_t{paint.bottom} - dest.bottom);
    }
  }
  // The brush has to be deselected before DeleteObject, because GDI does not delete an object
  // still selected into a device context.
  SelectObject(dc, old);
  SetBrushOrgEx(dc, oldOrigin.x, oldOrigin.y, nullptr);
  DeleteObject(brush);
}

void SkiaBleed(const _RDISPLAY* display, SkCanvas* canvas, const RECT& paint, const RECT& dest,
               bool inner) {
  SkPaint fill;
  // Skia colours carry alpha in the top byte; 0xFF makes the bleed opaque.
  fill.setColor(0xFF000000u | uint32_t{display->bleedRed} << 16 |
                uint32_t{display->bleedGreen} << 8 | display->bleedBlue);
  fill.setStyle(SkPaint::kFill_Style);
  auto band = [&](int64_t l, int64_t t, int64_t r, int64_t b) {
    canvas->drawRect(SkRect::MakeLTRB(float(l), float(t), float(r), float(b)), fill);
  };
  // Skia rectangles end at the outer edge of the last pixel, so the inclusive right and bottom
  // edges move out by one.
  const int64_t right = int64_t{paint.right} + 1, bottom = int64_t{paint.bottom} + 1;
  if (!inner) {
    band(paint.left, paint.top, right, bottom);
    return;
  }
  if (paint.top < dest.top) band(paint.left, paint.top, right, dest.top);
  // The side bands run the full paint height and overlap the top and bottom bands at the corners.
  // The fill is opaque, so painting a corner twice gives the same colour.
  if (paint.left < dest.left) band(paint.left, paint.top, dest.left, bottom);
  if (paint.right > dest.right) band(int64_t{dest.right} + 1, paint.top, right, bottom);
  if (paint.bottom > dest.bottom) band(paint.left, int64_t{dest.bottom} + 1, right, bottom);
}

void FillDisplayBleed(const _RDISPLAY* display, const Framework::PDXCDC& dc, const RECT& paint,
                      const RECT& dest, bool inner) {
  if (!dc) return;
  // A context with a Skia canvas is painted through it even if it also has an HDC; one with
  // neither is left unpainted.
  if (dc->hasSkCanvas()) {
    SkiaBleed(display, dc->getSkCanvas(), paint, dest, inner);
  } else if (dc->hasPdxHDC()) {
    GdiBleed(display, dc->getPdxHDC(), paint, dest, inner);
  }
}

const ColorSystem::ProofColorSettings* SafeActiveProof() {
  return ColorSystem::ViewProofSettings::GetActiveViewSettings(nullptr)
      .GetSafeActiveProofSettings();
}

}  // namespace

// The caller owns the result and releases it with RIPShutdownDisplay. Null means out of memory or
// no device context to query.
_RDISPLAY* RIPInitializeDisplayEx(const Framework::PDXCDC& dc) {
  auto* display = RipNew<_RDISPLAY>();
  if (!display) return nullptr;
  display->screenWidth = display->screenHeight = 0;
  display->logPixelsX = display->logPixelsY = 0;
  display->colorCount = 0;
  display->grayPaletteMode = 0;
  display->displayChannels = 15;
  display->bleedBlue = display->bleedGreen = display->bleedRed = 0;
  const CLR_COLORSPEC white = CLR_COLORSPEC::MakeRGB(255, 255, 255);
  // The bleed was zeroed above because a failed conversion leaves it unchanged; it then stays
  // black.
  RIPSetBleedColor(display, &white, nullptr);
  display->checkerColor2 = white;
  display->checkerColor1 = CLR_COLORSPEC::MakeRGB(192, 192, 192);

  HDC hdc = dc && dc->hasPdxHDC() ? dc->getPdxHDC() : nullptr;
  HDC information = nullptr;
  // `information` is set just when the context is created here, so that the later DeleteDC never
  // touches the caller's HDC.
  if (!hdc) hdc = information = CreateICW(L"DISPLAY", nullptr, nullptr, nullptr);
  if (!hdc) {
    delete display;
    return nullptr;
  }
  display->screenWidth = static_cast<uint32_t>(GetDeviceCaps(hdc, HORZRES));
  display->screenHeight = static_cast<uint32_t>(GetDeviceCaps(hdc, VERTRES));
  display->logPixelsX = static_cast<uint32_t>(GetDeviceCaps(hdc, LOGPIXELSX));
  display->logPixelsY = static_cast<uint32_t>(GetDeviceCaps(hdc, LOGPIXELSY));
  const int64_t bits = int64_t{GetDeviceCaps(hdc, BITSPIXEL)} * GetDeviceCaps(hdc, PLANES);
  // The count is capped at 24 bits: 8 bits give 256 colours, and 32 bits give 16777216 instead of
  // a shift too wide for the type.
  display->colorCount = bits >= 0 && bits <= 24 ? 1u << bits : 1u << 24;
  if (information) DeleteDC(information);
  return display;
}

_RDISPLAY* RIPInitializeDisplay() {
  __PDXDC* empty = PdxCreateEmptyPDXDC();
  if (!empty) return nullptr;
  Framework::PDXCDC wrapper(empty);
  return RIPInitializeDisplayEx(wrapper);
}

// A null display is accepted, since deleting null does nothing.
int RIPShutdownDisplay(_RDISPLAY* display) {
  delete display;
  return 1;
}

void RIPSetBleedColor(_RDISPLAY* display, const CLR_COLORSPEC* colour, _RS* rs) {
  if (!display || !colour) return;
  // The render state's colour context is preferred, but an absent state or an empty context falls
  // back to the active one.
  const ColorContext& context = rs && !rs->colorContext.IsEmpty()
                                    ? rs->colorContext
                                    : ColorContext::GetActiveColorContext();
  const ColorSystem::ColorConverter converter(context);
  CLR_COLORSPEC rgb;
  // A failed conversion keeps the previous bleed colour.
  if (!converter.Convert(*colour, rgb, CLR_COLORSPEC::kTypeRGB, 0)) return;
  display->bleedRed = rgb.GetRed();
  display->bleedGreen = rgb.GetGreen();
  display->bleedBlue = rgb.GetBlue();
}

void RIPGetBleedColor(_RDISPLAY* display, CLR_COLORSPEC* colour) {
  if (!display || !colour) return;
  *colour = CLR_COLORSPEC::MakeRGB(display->bleedRed, display->bleedGreen, display->bleedBlue);
}

void RIPSetCheckerboardColors(_RDISPLAY* display, const CLR_COLORSPEC* colour1,
                              const CLR_COLORSPEC* colour2) {
  // Both colours are needed: if either is null, neither is changed.
  if (!display || !colour1 || !colour2) return;
  display->checkerColor1 = *colour1;
  display->checkerColor2 = *colour2;
}

void RIPGetCheckerboardColors(_RDISPLAY* display, CLR_COLORSPEC* colour1, CLR_COLORSPEC* colour2) {
  if (!display || !colour1 || !colour2) return;
  *colour1 = display->checkerColor1;
  *colour2 = display->checkerColor2;
}

int RIPGetDisplayChannels(_RDISPLAY* display) { return display ? display->displayChannels : 0; }

// Returns the previous channels so that a caller can restore them. A return of 0 may mean a null
// display or a previous value of 0.
int RIPSetDisplayChannels(_RDISPLAY* display, int channels) {
  if (!display) return 0;
  const int old = display->displayChannels;
  display->displayChannels = channels;
  return old;
}

// `paint` is the part of the device to cover and `destination` is where the whole of `source`
// would land; both have inclusive edges. Returns 0 for missing or inverted input and for failed
// set-up, otherwise the result of the band pipeline, or 1 when no image pixel is to be shown.
int RIPDisplay(_RS* rs, _RDISPLAY* display, const Framework::PDXCDC& dc, _RIMAGE* image,
               _RIMAGE* mask, const RECT* paint, const RECT* destination, const RECT* source) {
  if (!display || !destination || !image) return 0;
  const RECT paintRect = paint ? *paint : *destination;
  const RECT dest = *destination;
  if (InvertedDc(paintRect) || InvertedDc(dest)) return 0;
  // Image rectangles have their top row above the bottom one in value, so the whole image runs
  // from height - 1 down to 0.
  const RECT sourceRect = source ? *source : RECT{0, image->height - 1, image->width - 1, 0};
  // With nothing to show, the whole paint rectangle becomes bleed.
  if (IsEmptyRect(sourceRect)) {
    FillDisplayBleed(display, dc, paintRect, dest, false);
    return 1;
  }
  const RECT visible{std::max(paintRect.left, dest.left), std::max(paintRect.top, dest.top),
                     std::min(paintRect.right, dest.right), std::min(paintRect.bottom, dest.bottom)};
  const bool visibleEmpty = InvertedDc(visible);
  // Bleed is needed just where `paint` reaches beyond the destination. If the two do not meet,
  // `inner` is false and all of `paint` is filled.
  if (!RectsEqual(visible, paintRect)) {
    FillDisplayBleed(display, dc, paintRect, dest, !visibleEmpty);
  }
  if (visibleEmpty) return 1;

  RenderStatePtr temporary;
  if (!rs) {
    temporary.reset(RIPCreateRS(ColorContext::GetActiveColorContext(), SafeActiveProof()));
    if (!temporary) return 0;
    rs = temporary.get();
  }
  // Declared after `temporary`, so it is destroyed first, while the render state it refers to
  // still exists.
  SavedMapping saved(rs);
  // The mapping uses the full destination, not `visible`, so the image's scale and position do not
  // change when `paint` cuts part of it off.
  if (SetDisplayMapping(rs, dest, sourceRect) != 1) return 0;
  return DisplayImageBands(rs, display, dc, image, mask, visible, dest, sourceRect);
}

// The destination doubles as the paint rectangle, so no frame is painted; bleed appears just when
// the source is empty.
int RIPDisplayImageRect(_RDISPLAY* display, const Framework::PDXCDC& dc, _RIMAGE* image,
                        const RECT* destination, const RECT* source) {
  return RIPDisplay(nullptr, display, dc, image, nullptr, destination, destination, source);
}

int RIPDisplayImageRectEx(_RDISPLAY* display, const Framework::PDXCDC& dc, _RIMAGE* image,
                          const RECT* destination, const RECT* source, _RS* rs) {
  return RIPDisplay(rs, display, dc, image, nullptr, destination, destination, source);
}

void RIPCalcDispContext(_RS* rs, RDISPDIMS* dims, const RECT* imageRect) {
  if (!rs || !dims || !imageRect) return;
  // Stored before the conversion, so dims->image is updated even if the screen rectangle cannot be
  // worked out.
  dims->image = *imageRect;
  if (DevRectToRationalLogRect(&dims->screen, nullptr, rs, imageRect) != 1) return;
  // Keeps the rectangle at least one pixel in size. A tiny image rectangle that rounds to left 10
  // and right 9 becomes column 10, and a crossed top moves to the bottom row, the edge
  // SetDisplayMapping anchors to.
  if (dims->screen.right < dims->screen.left) dims->screen.right = dims->screen.left;
  if (dims->screen.top > dims->screen.bottom) dims->screen.top = dims->screen.bottom;
}

void RIPDispLogRectToDevRect(RDISPDIMS* dims, RECT* out, const RECT* in) {
  if (!out || !in) return;
  RenderStatePtr rs(RIPCreateRS(ColorContext(), SafeActiveProof()));
  if (!rs) return;
  // Without `dims` the new render state's own mapping applies. If the mapping cannot be set, `out`
  // is left as it was.
  if (dims && SetDisplayMapping(rs.get(), dims->screen, dims->image) != 1) return;
  (void)RIPLogRectToRationalDevRect(out, nullptr, rs.get(), in);
}

void RIPTestDisplayImage(_RIMAGE*, int, int, int) {
  (void)ColorContext::GetDisplayColorContext(0);
}
