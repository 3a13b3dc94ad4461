/*
 * Turns a seed colour and a fill mode's two tolerance colours into lookup tables that say which
 * component values a flood accepts, and prepares the one-bit image that limits where it may go.
 * BuildFloodToleranceTables picks a colour model, converts the seed to it, marks the accepted
 * ranges and returns the model. That model has to travel with the tables, since the same arrays
 * hold hue, saturation and brightness under HSB but plain components otherwise. The matching
 * functions read the tables for single colours. BuildFloodLimitImage is independent of them and
 * merges the source's mask and alpha with the caller's limit.
 */
#include "fills/flood/flood_tables.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "core/coord/rect.h"
#include "core/format/pixel_format.h"
#include "core/rs/rs_owner.h"
#include "qmkrip/blit.h"
#include "qmkrip/colormap.h"
#include "qmkrip/convert.h"
#include "qmkrip/mask.h"
#include "qmkrip/paint.h"
#include "qmkrip/palette.h"
#include "qmkrip/render_state.h"
#include "qmkrip/rop.h"

namespace {

using ImagePtr = std::unique_ptr<_RIMAGE, CleanupRImage>;

constexpr uint16_t kHSB = CLR_COLORSPEC::kTypeHSB;

// Marks seed - below to seed + above, cut to 0..255: seed 250 with 10 below and 20 above marks 240
// to 255. Both ends are included, so zero tolerances still accept the seed's own value.
void Window(uint8_t* table, int seed, int below, int above) {
  std::memset(table, 0, 256);
  const int from = std::max(seed - below, 0), to = std::min(seed + above, 255);
  for (int v = from; v <= to; ++v) table[v] = 1;
}

// Formats refused here keep their base model even when both tolerance colours are HSB. The default
// branch lets in paletted formats whose row format is not listed.
bool HasHSBForm(const PixelFormat& f) {
  switch (f.rowFormat) {
    case RowFormat::kRGB24:
    case RowFormat::kCMYK32:
    case RowFormat::kPaletted:
    case RowFormat::kLab24:
    case RowFormat::kRGB48:
    case RowFormat::kRGBA32:
    case RowFormat::kBGRA32: return true;
    default: return f.paletted && !f.creationAlias;
  }
}

// The order of the tests decides for formats with several of these properties, and a format that
// no test claims is handled as RGB.
int BaseModel(const PixelFormat& f) {
  if (f.cmyk && !f.sixteenBit) return kFloodModelCMYK;
  if (f.coverage || f.rowFormat == RowFormat::kGray16) return kFloodModelGray;
  if (f.oneBit) return kFloodModelBW;
  return kFloodModelRGB;
}

}  // namespace

FloodPixelKind FloodPixelKindOf(const _RIMAGE* image) {
  if (image == nullptr) return FloodPixelKind::kNone;
  const PixelFormat& f = FormatOf(image);
  // Palette formats are settled first, by index width, because their pixels are indices and not
  // colours. A palette depth other than 1, 4 or 8 gives kNone, for which the pixel test rejects
  // everything.
  if (f.paletted && !f.creationAlias) {
    switch (BitsPerPixel(image)) {
      case 1: return FloodPixelKind::kPal1;
      case 4: return FloodPixelKind::kPal4;
      case 8: return FloodPixelKind::kPal8;
      default: return FloodPixelKind::kNone;
    }
  }
  switch (f.rowFormat) {
    case RowFormat::kRGB24: return FloodPixelKind::kBGR;
    case RowFormat::kRGBA32: return FloodPixelKind::kRGBA;
    case RowFormat::kBGRA32: return FloodPixelKind::kBGRA;
    case RowFormat::kCMYK32: return FloodPixelKind::kCMYK;
    case RowFormat::kLab24: return FloodPixelKind::kLab;
    case RowFormat::kRGB48: return FloodPixelKind::kBGR48;
    case RowFormat::kGray8: return FloodPixelKind::kByte;
    case RowFormat::kGray16: return FloodPixelKind::kGray16;
    case RowFormat::kOneBit: return FloodPixelKind::kBit;
    default: return FloodPixelKind::kNone;
  }
}

// Looks at the start colour alone and wants each component at its maximum: RGB 255, 255, 254
// already gives 0. For black and white, any nonzero value will do.
int FillModeAcceptsAll(const _RFILLMODE* fillMode) {
  if (fillMode == nullptr) return 0;
  const CLR_COLORSPEC& c = fillMode->startColor;
  switch (c.GetType()) {
    case CLR_COLORSPEC::kTypeCMYK255:
      return c.GetCyan255() == 255 && c.GetMagenta255() == 255 && c.GetYellow255() == 255 &&
             c.GetBlack255() == 255;
    case CLR_COLORSPEC::kTypeRGB:
      return c.GetRed() == 255 && c.GetGreen() == 255 && c.GetBlue() == 255;
    case CLR_COLORSPEC::kTypeHSB:
      return c.GetHue() == 360 && c.GetSaturation() == 255 && c.GetBrightness() == 255;
    case CLR_COLORSPEC::kTypeBW: return c.GetBW() != 0;
    case CLR_COLORSPEC::kTypeGray: return c.GetGray() == 255;
    case CLR_COLORSPEC::kTypeLab255:
      return c.GetLAB255L() == 255 && c.GetLAB255a() == 255 && c.GetLAB255b() == 255;
    default: return 0;
  }
}

// The start colour holds how far below the seed each component may lie, and the end colour how far
// above. Returns the model the tables were built for, or 0 without a fill mode or when the seed
// cannot be converted; in both cases `t` is left as it was.
int BuildFloodToleranceTables(uint32_t imageType, const __RPALETTE* palette,
                              FloodToleranceTables& t, const _RFILLMODE* fillMode,
                              CLR_COLORSPEC seed, const ColorSystem::ColorContext& context) {
  if (fillMode == nullptr) return 0;
  const PixelFormat& format = FormatOf(imageType);
  const CLR_COLORSPEC& lo = fillMode->startColor;
  const CLR_COLORSPEC& hi = fillMode->endColor;
  int model = BaseModel(format);
  // Both colours must be HSB, since one supplies the lower and the other the upper distance in the
  // same units.
  if (lo.GetType() == kHSB && hi.GetType() == kHSB && HasHSBForm(format)) model = kFloodModelHSB;

  CLR_COLORSPEC s = seed;
  // Outside the HSB model a Lab seed is used as passed, so the tables are in the units of the
  // stored Lab bytes and pixels need no conversion during the scan.
  const bool labAsIs = format.rowFormat == RowFormat::kLab24 && model != kFloodModelHSB;
  if (!labAsIs) {
    const ColorSystem::ColorConverter converter(context);
    // The model constants double as colour type codes here, so a new model needs a value the
    // converter accepts as its target type.
    if (!converter.Convert(seed, s, static_cast<uint16_t>(model), 0)) return 0;
  }
  // Zero means rejected, so the cases below only have to mark what is accepted.
  std::memset(&t, 0, sizeof(t));
  switch (model) {
    case kFloodModelRGB:
      Window(t.t1, s.GetRed(), lo.GetRed(), hi.GetRed());
      Window(t.t2, s.GetGreen(), lo.GetGreen(), hi.GetGreen());
      Window(t.t3, s.GetBlue(), lo.GetBlue(), hi.GetBlue());
      break;
    case kFloodModelCMYK:
      Window(t.t1, s.GetCyan255(), lo.GetCyan255(), hi.GetCyan255());
      Window(t.t2, s.GetMagenta255(), lo.GetMagenta255(), hi.GetMagenta255());
      Window(t.t3, s.GetYellow255(), lo.GetYellow255(), hi.GetYellow255());
      Window(t.t4, s.GetBlack255(), lo.GetBlack255(), hi.GetBlack255());
      break;
    case kFloodModelGray: Window(t.t1, s.GetGray(), lo.GetGray(), hi.GetGray()); break;
    case kFloodModelHSB: {
      Window(t.t2, s.GetSaturation(), lo.GetSaturation(), hi.GetSaturation());
      Window(t.t3, s.GetBrightness(), lo.GetBrightness(), hi.GetBrightness());
      const int below = lo.GetHue(), above = hi.GetHue();
      // Hue is a circle, so its range wraps where the others are cut off. Seed 350 with 20 below
      // and 30 above marks 330 to 359 and 0 to 20. The added 720 handles negative values, as %
      // keeps the sign: -10 becomes 710 and then 350. Distances that add up to 360 or more cover
      // the whole circle.
      if (below + above >= 360) {
        std::memset(t.t1, 1, 360);
      } else {
        for (int h = s.GetHue() - below; h <= s.GetHue() + above; ++h) {
          t.t1[((h % 360) + 720) % 360] = 1;
        }
      }
      break;
    }
    case kFloodModelBW:
      // With only two values there is no distance to measure: either both pass or just the seed's
      // own.
      if (FillModeAcceptsAll(fillMode)) {
        t.t1[0] = t.t1[1] = 1;
      } else {
        t.t1[s.GetBW() != 0 ? 1 : 0] = 1;
      }
      break;
  }
  if (format.paletted && palette != nullptr) {
    // Each palette entry is tested once here, and t1 then changes from a component table to one
    // answer per index. The answers are gathered in a separate array because t1 is still being
    // read as red or hue for the entries that follow.
    uint8_t accept[256] = {};
    const int count = std::clamp<int>(palette->count, 0, 256);
    for (int i = 0; i < count; ++i) {
      uint8_t r = 0, g = 0, b = 0;
      // An entry that cannot be read keeps its 0 and is never filled.
      if (!RIPGetPaletteEntry(palette, &r, &g, &b, static_cast<uint16_t>(i))) continue;
      accept[i] = model == kFloodModelHSB ? uint8_t(MatchHSBTolerance(r, g, b, t.t1, t.t2, t.t3))
                                          : uint8_t(t.t1[r] && t.t2[g] && t.t3[b]);
    }
    std::memcpy(t.t1, accept, size_t(count));
  }
  return model;
}

// The tables hold HSB ranges, so the colour goes through RGB under the given context first. A
// colour that cannot be converted counts as no match, not as an error the caller can tell apart.
int MatchCMYKHSBTolerance(uint8_t c, uint8_t m, uint8_t y, uint8_t k,
                          const FloodToleranceTables& t, const ColorSystem::ColorContext& context) {
  CLR_COLORSPEC rgb;
  if (!WClrConvert::ConvertColorSpec(rgb, CLR_COLORSPEC::kTypeRGB,
                                     CLR_COLORSPEC::MakeCMYK255(c, m, y, k), context)) {
    return 0;
  }
  return MatchHSBTolerance(rgb.GetRed(), rgb.GetGreen(), rgb.GetBlue(), t.t1, t.t2, t.t3);
}

int MatchLabHSBTolerance(uint8_t l, uint8_t a, uint8_t b, const FloodToleranceTables& t,
                         const ColorSystem::ColorContext& context) {
  CLR_COLORSPEC rgb;
  if (!WClrConvert::ConvertColorSpec(rgb, CLR_COLORSPEC::kTypeRGB,
                                     CLR_COLORSPEC::MakeLAB255(l, a, b), context)) {
    return 0;
  }
  return MatchHSBTolerance(rgb.GetRed(), rgb.GetGreen(), rgb.GetBlue(), t.t1, t.t2, t.t3);
}

// Answers for one colour what the scan would answer for a pixel holding it. The colour is first
// converted for the source image, so the lookups see values in the image's own form. `t` and
// `model` must come from the same BuildFloodToleranceTables call; a null source or failed
// conversion gives 0.
int SolidColorMatchesTolerance(_RIMAGE* source, const CLR_COLORSPEC& colour,
                               const FloodToleranceTables& t, int model,
                               const ColorSystem::ColorContext& context) {
  CLR_COLORSPEC c;
  if (source == nullptr || !RIPConvertColorForImage(context, &c, source, &colour)) return 0;
  const bool hsb = model == kFloodModelHSB;
  switch (FloodPixelKindOf(source)) {
    case FloodPixelKind::kBGR:
    case FloodPixelKind::kBGRA:
      return hsb ? MatchHSBTolerance(c.GetRed(), c.GetGreen(), c.GetBlue(), t.t1, t.t2, t.t3)
                 : t.t1[c.GetRed()] && t.t2[c.GetGreen()] && t.t3[c.GetBlue()];
    case FloodPixelKind::kRGBA:
      return hsb ? MatchHSBTolerance(c.GetRGBARed(), c.GetRGBAGreen(), c.GetRGBABlue(), t.t1,
                                     t.t2, t.t3)
                 : t.t1[c.GetRGBARed()] && t.t2[c.GetRGBAGreen()] && t.t3[c.GetRGBABlue()];
    case FloodPixelKind::kCMYK:
      return hsb ? MatchCMYKHSBTolerance(c.GetCyan255(), c.GetMagenta255(), c.GetYellow255(),
                                         c.GetBlack255(), t, context)
                 : t.t1[c.GetCyan255()] && t.t2[c.GetMagenta255()] && t.t3[c.GetYellow255()] &&
                       t.t4[c.GetBlack255()];
    case FloodPixelKind::kByte: return t.t1[c.GetGray()];
    case FloodPixelKind::kBit: return t.t1[c.GetBW() != 0 ? 1 : 0];
    // An index of 361 or more is turned down before it can reach the table.
    case FloodPixelKind::kPal8: return c.GetIndex() < 361 ? t.t1[c.GetIndex()] : 0;
    case FloodPixelKind::kLab:
      return hsb ? MatchLabHSBTolerance(c.GetLAB255L(), c.GetLAB255a(), c.GetLAB255b(), t, context)
                 : t.t1[c.GetLAB255b()] && t.t2[c.GetLAB255a()] && t.t3[c.GetLAB255L()];
    case FloodPixelKind::kBGR48: {
      // Keeps the high byte, as the scan does for 48-bit pixels: 0x80FF is looked up as 0x80.
      const uint32_t r = c.GetRed16() >> 8, g = c.GetGreen16() >> 8, b = c.GetBlue16() >> 8;
      return hsb ? MatchHSBTolerance(r, g, b, t.t1, t.t2, t.t3) : t.t1[r] && t.t2[g] && t.t3[b];
    }
    case FloodPixelKind::kGray16: return t.t1[c.GetGray16() >> 8];
    default: return 0;
  }
}

// On success `*limit` is a new image the caller must destroy, the caller's own `callerLimit`, or
// null. Compare it with `callerLimit` before destroying it. On failure it is null, unless an
// argument check failed, in which case the outputs are untouched.
int BuildFloodLimitImage(_RIMAGE** limit, int* empty, _RIMAGE* source, _RIMAGE* callerLimit,
                         const ColorSystem::ColorContext& context) {
  if (limit == nullptr || empty == nullptr || source == nullptr) return 0;
  *limit = nullptr;
  *empty = 0;
  RenderStatePtr rs(RIPCreateRS(
      context,
      ColorSystem::ViewProofSettings::GetActiveViewSettings(nullptr).GetSafeActiveProofSettings()));
  if (!rs) return 0;
  ImagePtr built;
  if (source->mask != nullptr || source->alpha != nullptr) {
    // Starts with all bits clear, so whatever lies outside the mask and alpha rectangles stays
    // closed to the fill.
    CLR_COLORSPEC off = CLR_COLORSPEC::MakeBW(0);
    built.reset(RIPCreateImageEx2(R_IMG_BW1, source->width, source->height, 0, 0, 1, &off,
                                  nullptr));
    if (!built) return 0;
    RECT r = ImageBounds(source);
    if (source->mask != nullptr) r = IntersectRects(r, source->maskRect);
    if (source->alpha != nullptr) r = IntersectRects(r, source->alphaRect);
    // Nothing can be filled, yet this is a success with a null limit. `*empty` must be checked
    // first, or the null would read as no limit at all.
    if (IsEmptyRect(r)) {
      *empty = 1;
      return 1;
    }
    const int32_t w = RectWidth(r), h = RectHeight(r);
    // `r` is in image coordinates, while the alpha image starts at its own rectangle: with
    // alphaRect.left 20 and r.left 30, reading starts at alpha column 10.
    if (source->alpha != nullptr &&
        RIPSetBWImgFromGrayImg(built.get(), r.left, r.bottom, source->alpha,
                               r.left - source->alphaRect.left,
                               r.bottom - source->alphaRect.bottom, w, h, 1) != 1) {
      return 0;
    }
    if (source->mask != nullptr) {
      RECT maskRect = source->maskRect;
      // Without alpha the bits are still clear, so ones are painted through the mask. With alpha,
      // painting ones would reopen pixels the alpha has closed, so that branch may only clear
      // bits.
      if (source->alpha == nullptr) {
        const CLR_COLORSPEC on = CLR_COLORSPEC::MakeBW(1);
        if (RIPScanlineROP(rs.get(), built.get(), r.left, r.bottom, w, h, source->mask, &maskRect,
                           nullptr, nullptr, &on, RIPROP_COPY | RIPROP_USEMASK) != 1) {
          return 0;
        }
      } else {
        // Clear what the mask does not allow, through an inverted copy: the
        // caller's mask is never written.
        _RMASK* inverted = RIPDuplicateMask(source->mask);
        if (inverted == nullptr) return 0;
        int ok = RIPInvertMask(inverted);
        const CLR_COLORSPEC offColour = CLR_COLORSPEC::MakeBW(0);
        if (ok == 1) {
          ok = RIPScanlineROP(rs.get(), built.get(), r.left, r.bottom, w, h, inverted, &maskRect,
                              nullptr, nullptr, &offColour, RIPROP_COPY | RIPROP_USEMASK);
        }
        // Destroyed before `ok` is tested, so the copy is released on failure as well.
        RIPDestroyMask(inverted);
        if (ok != 1) return 0;
      }
    }
  }
  // With neither mask nor alpha the caller's limit is handed on without a copy, and it may be
  // null.
  if (!built) {
    *limit = callerLimit;
    return 1;
  }
  // The AND keeps a pixel open only where both images have it set. The blit covers the source's
  // full width and height from 0, 0, so the caller's limit has to be of that size.
  if (callerLimit != nullptr &&
      RIPStretchBlitInContext(rs.get(), built.get(), 0, 0, source->width, source->height, nullptr,
                              callerLimit, 0, 0, source->width, source->height, nullptr,
                              RIPROP_AND | RIPROP_IGNOREDSTMASK | RIPROP_IGNOREDSTSOFTMASK) == 0) {
    return 0;
  }
  *limit = built.release();
  return 1;
}
