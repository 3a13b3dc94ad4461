// Chroma-key soft masks: key ranges and falloff tables built once per call,
// then one walk over the mask's and the source's tiles that gives every
// pixel the folded table value of the key colours whose ranges hold it.
#include "qmkrip/chroma_key.h"

#include "masks/chroma/chroma_internal.h"
#include "masks/chroma/key_box_rows.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/alloc/alloc.h"
#include "core/color/color_convert.h"
#include "core/coord/rect.h"
#include "core/format/pixel_format.h"
#include "core/progress/progress.h"
#include "core/tiles/tile_grid.h"
#include "masks/softmask.h"
#include "platform/zndclr/zndclr.h"
#include "qmkrip/colormap.h"
#include "qmkrip/image.h"
#include "qmkrip/paint.h"
#include "qmkrip/palette.h"
#include "qmkrip/render_state.h"
#include "qmkrip/tiles.h"

namespace {

constexpr int16_t kHueCircle = 360;

// What one model reads: its channels and falloff tables per key colour.
struct ModelShape {
  int channels = 0;
  int tablesPerKey = 0;
  bool hue = false;  // channel 0 is a hue
};

ModelShape ShapeOf(uint32_t model) {
  switch (model) {
    case R_CHROMA_HUE: return {1, 2, true};
    case R_CHROMA_SATURATION:
    case R_CHROMA_BRIGHTNESS:
    case R_CHROMA_GRAY: return {1, 2, false};
    case R_CHROMA_HSB: return {3, 8, true};
    case R_CHROMA_RGB:
    case R_CHROMA_PALETTE_RGB:
    case R_CHROMA_LAB: return {3, 8, false};
    case R_CHROMA_CMYK: return {4, 16, false};
    case R_CHROMA_HSB_HUE:
    case R_CHROMA_HSB_CHROMA: return {3, 8, true};
    default: return {};
  }
}

// Whether the context converts by the plain formulas alone: it carries no
// ICC profile, so the colour getters (which apply those formulas) answer as
// a conversion through it would.
bool PlainFormulas(const ColorSystem::ColorContext& context) {
  const ColorSystem::ColorContext& c = context.Resolve();
  for (ColorSystem::ColorModel m : {ColorSystem::kColorModelRGB, ColorSystem::kColorModelCMYK,
                                    ColorSystem::kColorModelGray, ColorSystem::kColorModelLab}) {
    if (c.GetColorProfile(m).IsICC()) return false;
  }
  return true;
}

// Whether the colour belongs to a colour model (palette indices, spot,
// DeviceN and invalid colours convert into none).
bool HasModel(const CLR_COLORSPEC& colour) {
  const uint16_t t = colour.GetType();
  return !colour.IsInvalid() && t != CLR_COLORSPEC::kTypeIndex && t != CLR_COLORSPEC::kTypeSpot &&
         t != CLR_COLORSPEC::kTypeDeviceN;
}

// The colour to read with the getters of `type` (a colour-spec type): the
// colour itself where the getters convert it as the context would, else its
// conversion through the context. False when it does not convert.
bool InType(const CLR_COLORSPEC& colour, uint16_t type, const ColorSystem::ColorContext& context,
            CLR_COLORSPEC* out) {
  if (colour.GetType() == type) {
    *out = colour;
    return true;
  }
  // The RGB getters keep a Lab colour's stored L, a, b order.
  const bool lab =
      colour.GetType() == CLR_COLORSPEC::kTypeLab || colour.GetType() == CLR_COLORSPEC::kTypeLab255;
  if (HasModel(colour) && !(lab && type == CLR_COLORSPEC::kTypeRGB) && PlainFormulas(context)) {
    *out = colour;
    return true;
  }
  return ColorSystem::ColorConverter(context).Convert(colour, *out, type, 0);
}

// Channel values of a key-side colour in the model's order (hue in degrees,
// 360 kept as given). `wide` reads 16-bit gray or RGB shifted down later.
bool Components(const CLR_COLORSPEC& colour, uint32_t model, bool wide,
                const ColorSystem::ColorContext& context, int32_t v[4]) {
  CLR_COLORSPEC c;
  switch (model) {
    case R_CHROMA_HUE:
    case R_CHROMA_SATURATION:
    case R_CHROMA_BRIGHTNESS:
    case R_CHROMA_HSB:
    case R_CHROMA_HSB_HUE:
    case R_CHROMA_HSB_CHROMA:
      if (!InType(colour, CLR_COLORSPEC::kTypeHSB, context, &c)) return false;
      if (model == R_CHROMA_SATURATION) {
        v[0] = c.GetSaturation();
      } else if (model == R_CHROMA_BRIGHTNESS) {
        v[0] = c.GetBrightness();
      } else {
        v[0] = c.GetHue() > kHueCircle ? c.GetHue() % kHueCircle : c.GetHue();
        v[1] = c.GetSaturation(), v[2] = c.GetBrightness();
      }
      return true;
    case R_CHROMA_GRAY:
      if (wide) {
        if (!InType(colour, CLR_COLORSPEC::kTypeGray16, context, &c)) return false;
        v[0] = c.GetGray16();
      } else {
        if (!InType(colour, CLR_COLORSPEC::kTypeGray, context, &c)) return false;
        v[0] = c.GetGray();
      }
      return true;
    case R_CHROMA_RGB:
    case R_CHROMA_PALETTE_RGB:
      if (wide) {
        if (!InType(colour, CLR_COLORSPEC::kTypeRGB48, context, &c)) return false;
        v[0] = c.GetRed16(), v[1] = c.GetGreen16(), v[2] = c.GetBlue16();
      } else {
        if (!InType(colour, CLR_COLORSPEC::kTypeRGB, context, &c)) return false;
        v[0] = c.GetRed(), v[1] = c.GetGreen(), v[2] = c.GetBlue();
      }
      return true;
    case R_CHROMA_LAB:
      if (!InType(colour, CLR_COLORSPEC::kTypeLab255, context, &c)) return false;
      v[0] = c.GetLAB255b(), v[1] = c.GetLAB255a(), v[2] = c.GetLAB255L();
      return true;
    case R_CHROMA_CMYK:
      if (!InType(colour, CLR_COLORSPEC::kTypeCMYK255, context, &c)) return false;
      v[0] = c.GetCyan255(), v[1] = c.GetMagenta255(), v[2] = c.GetYellow255(),
      v[3] = c.GetBlack255();
      return true;
    default: return false;
  }
}

}  // namespace

int BuildChromaRanges(const CLR_COLORSPEC* below, const CLR_COLORSPEC* keys,
                      const CLR_COLORSPEC* above, int count, uint32_t model,
                      const ColorSystem::ColorContext& context, int16_t* low, int16_t* centre,
                      int16_t* high) {
  const ModelShape shape = ShapeOf(model);
  if (shape.channels == 0) return 0;
  // A first key of 16-bit gray or RGB reads every key with 16-bit components.
  const bool wide =
      (model == R_CHROMA_GRAY && keys[0].GetType() == CLR_COLORSPEC::kTypeGray16) ||
      ((model == R_CHROMA_RGB || model == R_CHROMA_PALETTE_RGB) &&
       keys[0].GetType() == CLR_COLORSPEC::kTypeRGB48);
  for (int i = 0; i < count; ++i) {
    int32_t l[4] = {}, k[4] = {}, h[4] = {};
    if (!Components(below[i], model, wide, context, l) ||
        !Components(keys[i], model, wide, context, k) ||
        !Components(above[i], model, wide, context, h)) {
      return 0;
    }
    for (int j = 0; j < shape.channels; ++j) {
      const size_t at = static_cast<size_t>(i) * shape.channels + j;
      int32_t lo, ce, hi;
      if (j == 0 && shape.hue) {
        ce = k[0];
        if (l[0] != kHueCircle) {
          lo = k[0] - l[0];
          if (lo < 0) lo += kHueCircle;
        } else {
          lo = k[0] == kHueCircle ? 0 : k[0] + 1;
        }
        if (h[0] != kHueCircle) {
          hi = k[0] + h[0];
          if (hi >= kHueCircle) hi -= kHueCircle;
        } else {
          hi = k[0] == 0 ? kHueCircle : k[0] - 1;
        }
      } else if (wide) {
        lo = (k[j] - l[j]) >> 8;  // arithmetic shift of the signed difference
        ce = k[j] >> 8;
        hi = (k[j] + h[j]) >> 8;
      } else {
        lo = k[j] - l[j];
        ce = k[j];
        hi = k[j] + h[j];
      }
      low[at] = static_cast<int16_t>(lo);
      centre[at] = static_cast<int16_t>(ce);
      high[at] = static_cast<int16_t>(hi);
    }
  }
  return 1;
}

namespace {

// The side extents of channel j of key i.
int32_t ExtentBelow(const int16_t* low, const int16_t* centre, size_t at, bool hue) {
  return centre[at] - low[at] + (hue && low[at] > centre[at] ? kHueCircle : 0);
}
int32_t ExtentAbove(const int16_t* centre, const int16_t* high, size_t at, bool hue) {
  return high[at] - centre[at] + (hue && centre[at] > high[at] ? kHueCircle : 0);
}

void FillTable(uint8_t* t, int32_t d, int softness, bool select) {
  const int32_t s = static_cast<int32_t>(int64_t{d} * softness / 100);
  const int32_t start = s > 0 ? d - s : 0;
  const double step = s > 0 ? 255.0 / s : 0.0;
  for (int32_t i = 0; i <= d; ++i) {
    if (i <= start) {
      t[i] = select ? 255 : 0;
    } else {
      const double ramp = (i - start) * step;
      t[i] = static_cast<uint8_t>(select ? static_cast<int>(255.0 - ramp) : static_cast<int>(ramp));
    }
  }
}

}  // namespace

uint8_t* BuildChromaFalloffTables(int count, int softness, int selectMatches, uint32_t model,
                                  const uint8_t** tables, int32_t* distances, const int16_t* low,
                                  const int16_t* centre, const int16_t* high) {
  const ModelShape shape = ShapeOf(model);
  if (shape.channels == 0 || count < 1) return nullptr;
  const int slots = shape.tablesPerKey;
  // Distances of every slot: the sum of the side extents of its channels.
  int64_t size = 0;
  for (int i = 0; i < count; ++i) {
    for (int t = 0; t < slots; ++t) {
      int64_t d = 0;
      const size_t base = static_cast<size_t>(i) * shape.channels;
      if (model == R_CHROMA_HSB_HUE) {
        const int32_t c = std::abs(centre[base] - low[base]);
        d = c > 180 ? kHueCircle - c : c;
      } else if (model == R_CHROMA_HSB_CHROMA) {
        d = std::abs(centre[base + 1] - low[base + 1]);
      }
      for (int j = 0; j < shape.channels && model != R_CHROMA_HSB_HUE &&
                      model != R_CHROMA_HSB_CHROMA;
           ++j) {
        const size_t at = static_cast<size_t>(i) * shape.channels + j;
        const bool hue = j == 0 && shape.hue;
        d += (t >> j) & 1 ? ExtentAbove(centre, high, at, hue) : ExtentBelow(low, centre, at, hue);
      }
      if (d < 0 || d > INT32_MAX / 2) return nullptr;  // no table for a negative distance
      distances[static_cast<size_t>(i) * slots + t] = static_cast<int32_t>(d);
      size += d + 1;
    }
  }
  auto* block = static_cast<uint8_t*>(RipMalloc(static_cast<size_t>(size)));
  if (!block) return nullptr;
  uint8_t* cursor = block;
  const int total = count * slots;
  for (int n = 0; n < total; ++n) {
    const int32_t d = distances[n];
    const uint8_t* shared = nullptr;
    for (int m = 0; m < n && !shared; ++m) {
      if (distances[m] == d) shared = tables[m];
    }
    if (shared) {
      tables[n] = shared;
      continue;
    }
    FillTable(cursor, d, softness, selectMatches != 0);
    tables[n] = cursor;
    cursor += d + 1;
  }
  return block;
}

namespace {

// The key test of one pixel given its channel values in the model's order.
struct KeyTester {
  const uint8_t* const* tables;
  const int16_t *low, *centre, *high;
  const int32_t* distances;  // of every slot
  int count, channels, slots;
  bool hue, select;
  uint8_t defaultValue;
  uint32_t model;

  uint8_t operator()(const int32_t* pixel) const {
    int32_t p[4] = {pixel[0], channels > 1 ? pixel[1] : 0, channels > 2 ? pixel[2] : 0,
                    channels > 3 ? pixel[3] : 0};
    if (model == R_CHROMA_HSB_HUE) {
      // Grays take the first key's hue (or its opposite for a colourful key).
      const int32_t h1 = centre[0], s1 = centre[1], b1 = centre[2];
      if (s1 * b1 < 6502) {
        if (p[1] * p[2] < 6502) p[0] = h1;
      } else if (p[1] == 0) {
        p[0] = (h1 + 180) % kHueCircle;
      }
    } else if (model == R_CHROMA_HSB_CHROMA) {
      p[1] = p[1] * p[2] / 255;
    }
    uint8_t value = defaultValue;
    auto fold = [&](uint8_t v) { value = select ? std::max(value, v) : std::min(value, v); };
    for (int k = 0; k < count; ++k) {
      const size_t base = static_cast<size_t>(k) * channels;
      int octant = 0;
      int32_t distance = 0;
      bool inside = true;
      for (int j = hue ? 1 : 0; j < channels && inside; ++j) {
        const int32_t v = p[j];
        if (v < low[base + j] || v > high[base + j]) inside = false;
        if (v >= centre[base + j]) octant |= 1 << j;
        distance += std::abs(v - centre[base + j]);
      }
      if (!inside) continue;
      const uint8_t* const* own = tables + static_cast<size_t>(k) * slots;
      if (!hue) {
        fold(own[octant][distance]);
        continue;
      }
      // Hue: each side that holds it gives its own lookup.
      const int32_t h = p[0], lo = low[base], ce = centre[base], hi = high[base];
      const bool belowHolds = lo <= ce ? lo <= h && h <= ce : h <= ce || h >= lo;
      const bool aboveHolds = ce <= hi ? ce <= h && h <= hi : h >= ce || h <= hi;
      auto lookUp = [&](int side, int32_t hueDistance) {
        const int t = octant | side;
        if (model == R_CHROMA_HSB_HUE || model == R_CHROMA_HSB_CHROMA) {
          int32_t d;
          if (model == R_CHROMA_HSB_HUE) {
            const int32_t c = std::abs(ce - h);
            d = c > 180 ? kHueCircle - c : c;
          } else {
            d = std::abs(p[1] - centre[base + 1]);
          }
          // The one distance of the key's tables bounds the look-up.
          fold(own[t][std::min(d, distances[static_cast<size_t>(k) * slots + t])]);
        } else {
          fold(own[t][distance + hueDistance]);
        }
      };
      if (belowHolds) lookUp(0, ce - h + (lo > ce && h > ce ? kHueCircle : 0));
      if (aboveHolds) lookUp(1, h - ce + (hi < ce && h < ce ? kHueCircle : 0));
    }
    return value;
  }
};

// The walk's reading of raw palette indices.
constexpr uint32_t kIndexModel = 1000;

// Channel values of one source pixel in the model's order; false for a
// pixel the model does not read.
// The walk's conversions of pixel colours into HSB: through the context's
// profiles when it has any, else RGB colours by the plain integer formula
// straight from their components (what a conversion without profiles does).
struct HsbConversion {
  explicit HsbConversion(const ColorSystem::ColorContext& context)
      : converter(context), plain(PlainFormulas(context)) {}
  ColorSystem::ColorConverter converter;
  bool plain;
};

using PixelReader = bool (*)(const uint8_t* pixel, uint32_t type, uint32_t model,
                             const HsbConversion& converter, int32_t* out);

bool HsbOf(const CLR_COLORSPEC& colour, const HsbConversion& conversion, int32_t* hsb) {
  if (conversion.plain && colour.GetType() == CLR_COLORSPEC::kTypeRGB) {
    int16_t h, s, b;
    WClrConvert::ConvertRGBCompToHSBComp(colour.GetRed(), colour.GetGreen(), colour.GetBlue(), h,
                                         s, b);
    hsb[0] = h % kHueCircle, hsb[1] = s, hsb[2] = b;
    return true;
  }
  CLR_COLORSPEC out;
  if (!conversion.converter.Convert(colour, out, CLR_COLORSPEC::kTypeHSB, 0)) return false;
  hsb[0] = out.GetHue() % kHueCircle;  // a hue of 360 is hue 0
  hsb[1] = out.GetSaturation();
  hsb[2] = out.GetBrightness();
  return true;
}

// Of hue, saturation and brightness what the model reads: one of them for the
// saturation and brightness models, all three otherwise.
void HsbModelValues(uint32_t model, const int32_t* hsb, int32_t* v) {
  if (model == R_CHROMA_SATURATION) {
    v[0] = hsb[1];
  } else if (model == R_CHROMA_BRIGHTNESS) {
    v[0] = hsb[2];
  } else {
    v[0] = hsb[0], v[1] = hsb[1], v[2] = hsb[2];
  }
}

// The pixel as a colour of its type, as the HSB reader builds it.
bool PixelColour(const uint8_t* p, uint32_t type, CLR_COLORSPEC* c) {
  auto word = [p](int i) { return static_cast<uint16_t>(p[2 * i] | p[2 * i + 1] << 8); };
  switch (type) {
    case R_IMG_RGB24:
    case R_IMG_BGRA32: *c = CLR_COLORSPEC::MakeRGB(p[2], p[1], p[0]); return true;
    case R_IMG_RGBA32: *c = CLR_COLORSPEC::MakeRGB(p[0], p[1], p[2]); return true;
    case R_IMG_CMYK32: *c = CLR_COLORSPEC::MakeCMYK255(p[0], p[1], p[2], p[3]); return true;
    case R_IMG_GRAY8:
    case R_IMG_SPOT8:
    case R_IMG_SOFTMASK: *c = CLR_COLORSPEC::MakeGRAY(p[0]); return true;
    case R_IMG_LAB24: *c = CLR_COLORSPEC::MakeLAB255(p[0], p[1], p[2]); return true;
    case R_IMG_RGB48: *c = CLR_COLORSPEC::MakeRGB48(word(2), word(1), word(0)); return true;
    case R_IMG_GRAY16: *c = CLR_COLORSPEC::MakeGRAY16(word(0)); return true;
    default: return false;
  }
}

bool ReadChannels(const uint8_t* p, uint32_t type, uint32_t model, bool direct,
                  const HsbConversion& converter, int32_t* v) {
  switch (model) {
    case kIndexModel: v[0] = p[0]; return true;
    case R_CHROMA_RGB:
    case R_CHROMA_LAB:
      if (type == R_IMG_RGBA32) {
        v[0] = p[0], v[1] = p[1], v[2] = p[2];
      } else {
        v[0] = p[2], v[1] = p[1], v[2] = p[0];
      }
      return true;
    case R_CHROMA_CMYK: v[0] = p[0], v[1] = p[1], v[2] = p[2], v[3] = p[3]; return true;
    case R_CHROMA_GRAY: v[0] = p[0]; return true;
    default: {
      CLR_COLORSPEC c;
      int32_t hsb[3];
      const bool rgbFamily = type == R_IMG_RGB24 || type == R_IMG_RGBA32 || type == R_IMG_BGRA32 ||
                             type == R_IMG_GRAY8 || type == R_IMG_SPOT8 || type == R_IMG_SOFTMASK;
      if (direct && rgbFamily) {
        // The plain RGB -> HSB formula straight from the pixel.
        const bool gray = type == R_IMG_GRAY8 || type == R_IMG_SPOT8 || type == R_IMG_SOFTMASK;
        const uint8_t r = gray ? p[0] : type == R_IMG_RGBA32 ? p[0] : p[2];
        const uint8_t g = gray ? p[0] : p[1];
        const uint8_t b = gray ? p[0] : type == R_IMG_RGBA32 ? p[2] : p[0];
        int16_t hh, ss, bb;
        WClrConvert::ConvertRGBCompToHSBComp(r, g, b, hh, ss, bb);
        hsb[0] = hh % kHueCircle, hsb[1] = ss, hsb[2] = bb;
      } else if (!PixelColour(p, type, &c) || !HsbOf(c, converter, hsb)) {
        return false;
      }
      HsbModelValues(model, hsb, v);
      return true;
    }
  }
}

// Whether the model reads the source's layout.
bool ModelReads(uint32_t model, uint32_t type) {
  switch (model) {
    case R_CHROMA_RGB:
    case R_CHROMA_LAB:
      return type == R_IMG_RGB24 || type == R_IMG_LAB24 || type == R_IMG_RGBA32 ||
             type == R_IMG_BGRA32;
    case R_CHROMA_CMYK: return type == R_IMG_CMYK32;
    case R_CHROMA_GRAY: return type == R_IMG_GRAY8 || type == R_IMG_SPOT8 || type == R_IMG_SOFTMASK;
    case kIndexModel: return type == R_IMG_PALETTED;
    case R_CHROMA_HUE:
    case R_CHROMA_SATURATION:
    case R_CHROMA_BRIGHTNESS:
    case R_CHROMA_HSB:
    case R_CHROMA_HSB_HUE:
    case R_CHROMA_HSB_CHROMA: {
      CLR_COLORSPEC c;
      const uint8_t zero[8] = {};
      return PixelColour(zero, type, &c);
    }
    default: return false;
  }
}

}  // namespace

namespace {

// The keys of a hard RGB test (softness 0) as byte boxes in the source's
// pixel order, for the row kernels; keys whose box holds no byte value are
// left out. Up to kMaxKeys keys; more take the per-pixel test.
struct ByteBoxes {
  static constexpr int kMaxKeys = 16;
  uint8_t lo[4 * kMaxKeys];
  uint8_t hi[4 * kMaxKeys];
  int count = 0;
  int pixelBytes = 0;
  uint8_t inside = 0, outside = 0;
};

bool BuildByteBoxes(const _RIMAGE* source, const int16_t* low, const int16_t* high, int count,
                    bool select, ByteBoxes* boxes) {
  if (count > ByteBoxes::kMaxKeys) return false;
  const bool rgba = source->type == R_IMG_RGBA32;
  boxes->pixelBytes = source->type == R_IMG_RGB24 || source->type == R_IMG_LAB24 ? 3 : 4;
  boxes->inside = select ? 255 : 0;
  boxes->outside = select ? 0 : 255;
  boxes->count = 0;
  for (int k = 0; k < count; ++k) {
    uint8_t* lo = boxes->lo + 4 * boxes->count;
    uint8_t* hi = boxes->hi + 4 * boxes->count;
    lo[3] = 0, hi[3] = 255;  // alpha, or the spare slot of a three-byte pixel
    bool holds = true;
    for (int j = 0; j < 3; ++j) {
      const int32_t l = std::max<int32_t>(low[3 * k + j], 0);
      const int32_t h = std::min<int32_t>(high[3 * k + j], 255);
      holds = holds && l <= h;
      const int at = rgba ? j : 2 - j;  // channels come red first
      lo[at] = static_cast<uint8_t>(std::clamp<int32_t>(l, 0, 255));
      hi[at] = static_cast<uint8_t>(std::clamp<int32_t>(h, 0, 255));
    }
    if (holds) ++boxes->count;
  }
  return true;
}

// The walk with its evaluation inlined. With `byteTable` the source holds one
// byte per pixel and the mask byte is byteTable[byte], a byte at or above
// `limit` failing the walk.
template <class Eval>
int WalkKeys(_RS* rs, _RIMAGE* source, _RIMAGE* mask, uint32_t model, bool direct,
             const Eval& evaluate, const uint8_t* byteTable, int limit,
             const ByteBoxes* boxes = nullptr) {
  if (!mask || !source) return 1;
  const RECT area = IntersectRects(IntersectRects(source->clipRect, ImageBounds(source)),
                                   IntersectRects(mask->clipRect, ImageBounds(mask)));
  if (IsEmptyRect(area)) return 1;
  const int32_t bits = source->bitsPerPlane;
  const int32_t pixelBytes = std::max(1, bits / 8);
  const HsbConversion converter(
      rs && !rs->colorContext.IsEmpty() ? rs->colorContext
                                        : ColorSystem::ColorContext::GetActiveColorContext());
  RPROGRESSTRACKER tracker;
  InitProgressTracker(&tracker, rs, static_cast<uint32_t>(TilePieceCount(mask, area)));
  // A mask tile wholly inside the area is written only, unless the mask is
  // also the source.
  const PieceLock maskLock = mask == source
                                 ? PieceLock(R_TILELOCK_READWRITE)
                                 : PieceLock(R_TILELOCK_READWRITE, R_TILELOCK_WRITEONLY);
  int32_t channels[4];
  const KeyBoxRowProc boxRow = boxes ? KeyBoxRowKernel() : nullptr;
  return ForEachTilePiece(mask, area, maskLock, [&](WVMTileRef* maskTile, const RECT& piece) {
           if (StepProgressTracker(&tracker)) return false;
           return ForEachTilePiece(
               source, piece, PieceLock(R_TILELOCK_READ_SOLID),
               [&](WVMTileRef* tile, const RECT& part) {
                 const int32_t width = static_cast<int32_t>(RectWidth(part));
                 if (const CLR_COLORSPEC* solid = RIPGetTileColor(tile)) {
                   uint8_t bytes[16] = {};
                   if (!RIPGetPixelFromColorSpec(bytes, solid) ||
                       !ReadChannels(bytes, source->type, model, direct, converter, channels)) {
                     return false;
                   }
                   const int value = evaluate(channels);
                   if (value < 0) return false;
                   for (int32_t y = part.bottom; y <= part.top; ++y) {
                     std::memset(TilePixelAddress(maskTile, part.left, y, 8, nullptr), value,
                                 static_cast<size_t>(width));
                   }
                   return true;
                 }
                 if (!tile->data) return false;
                 for (int32_t y = part.bottom; y <= part.top; ++y) {
                   const uint8_t* p = TilePixelAddress(tile, part.left, y, bits, nullptr);
                   uint8_t* m = TilePixelAddress(maskTile, part.left, y, 8, nullptr);
                   if (boxRow) {
                     boxRow(p, boxes->pixelBytes, boxes->lo, boxes->hi, boxes->count,
                            boxes->inside, boxes->outside, m, width);
                     continue;
                   }
                   if (byteTable) {
                     for (int32_t i = 0; i < width; ++i) {
                       if (p[i] >= limit) return false;
                       m[i] = byteTable[p[i]];
                     }
                     continue;
                   }
                   for (int32_t i = 0; i < width; ++i, p += pixelBytes) {
                     if (!ReadChannels(p, source->type, model, direct, converter, channels))
                       return false;
                     const int value = evaluate(channels);
                     if (value < 0) return false;
                     m[i] = static_cast<uint8_t>(value);
                   }
                 }
                 return true;
               });
         })
             ? 1
             : 0;
}

}  // namespace

int ChromaKeyWalk(_RS* rs, _RIMAGE* source, _RIMAGE* mask, uint32_t model, bool direct,
                  const KeyEvaluation& evaluate) {
  return WalkKeys(rs, source, mask, model, direct, evaluate, nullptr, 0);
}

int ApplyChromaValueTable(_RS* rs, _RIMAGE* source, _RIMAGE* mask, const uint8_t* table,
                          int limit) {
  return WalkKeys(
      rs, source, mask, kIndexModel, false,
      [&](const int32_t* v) { return v[0] < limit ? int{table[v[0]]} : -1; }, table, limit);
}

namespace {

// The RGB bytes of palette entry i (CMYK and colour-value palettes through
// colour values converted under the context).
bool PaletteEntryRGB(const __RPALETTE* palette, const __RPALETTE* values, int i,
                     const ColorSystem::ColorContext& context, int32_t rgb[3]) {
  if (values) {
    CLR_COLORSPEC c, out;
    if (!RIPGetPaletteEntry(values, c, static_cast<uint16_t>(i)) ||
        !InType(c, CLR_COLORSPEC::kTypeRGB, context, &out)) {
      return false;
    }
    rgb[0] = out.GetRed(), rgb[1] = out.GetGreen(), rgb[2] = out.GetBlue();
    return true;
  }
  uint8_t r, g, b;
  if (!RIPGetPaletteEntry(palette, &r, &g, &b, static_cast<uint16_t>(i))) return false;
  rgb[0] = r, rgb[1] = g, rgb[2] = b;
  return true;
}

}  // namespace

int RIPSetChromaSoftMask(_RS* rs, _RIMAGE* mask, _RIMAGE* source, CLR_COLORSPEC* tolBelow,
                         CLR_COLORSPEC* keys, CLR_COLORSPEC* tolAbove, int count, int softness,
                         int selectMatches, unsigned int model, int directHSB) {
  if (model == R_CHROMA_FLAGS) {
    // The per-pixel flag has no definition: the checks, then no mask.
    if (!source || (source->type != R_IMG_RGB24 && source->type != R_IMG_LAB24 &&
                    source->type != R_IMG_RGBA32 && source->type != R_IMG_BGRA32)) {
      return 0;
    }
    if (!mask) return 1;
    const RECT area = IntersectRects(source->clipRect, mask->clipRect);
    return IsEmptyRect(area) ? 1 : 0;
  }
  if (model == R_CHROMA_BY_TYPE) {
    if (!source) return 0;
    switch (source->type) {
      case R_IMG_RGB24:
      case R_IMG_RGBA32:
      case R_IMG_BGRA32: model = R_CHROMA_RGB; break;
      case R_IMG_CMYK32: model = R_CHROMA_CMYK; break;
      case R_IMG_GRAY8:
      case R_IMG_SPOT8:
      case R_IMG_SOFTMASK: model = R_CHROMA_GRAY; break;
      case R_IMG_SYSPAL8:
      case R_IMG_PALETTED: model = R_CHROMA_PALETTE_RGB; break;
      case R_IMG_LAB24: model = R_CHROMA_LAB; break;
      default: return 0;
    }
  }
  const ModelShape shape = ShapeOf(model);
  // Checked before anything is allocated or written.
  if (shape.channels == 0 || count < 1 || !tolBelow || !keys || !tolAbove || softness < 0) return 0;
  if (mask && !IsBytePerPixelMask(mask)) return 0;
  if (!source || !HasTileGrid(source)) return 0;
  // Paletted sources of 8 bits are keyed through a table over their entries.
  const bool paletted = source->type == R_IMG_PALETTED;
  const bool byEntries = paletted || model == R_CHROMA_PALETTE_RGB;
  if (byEntries && (!source->palette || source->bitsPerPlane != 8 ||
                    model == R_CHROMA_RGB || model == R_CHROMA_GRAY || model == R_CHROMA_CMYK ||
                    model == R_CHROMA_LAB)) {
    return 0;
  }
  if (!byEntries && !ModelReads(model, source->type)) return 0;
  const ColorSystem::ColorContext& context =
      rs && !rs->colorContext.IsEmpty() ? rs->colorContext
                                        : ColorSystem::ColorContext::GetActiveColorContext();
  if (model == R_CHROMA_PALETTE_RGB) {
    // The caller's colours become RGB, palette indices through the palette.
    for (int i = 0; i < count; ++i) {
      for (CLR_COLORSPEC* c : {&tolBelow[i], &keys[i], &tolAbove[i]}) {
        CLR_COLORSPEC rgb;
        if (!ConvertColorSpecToRGB(&rgb, source->palette, c, &context)) return 0;
        *c = rgb;
      }
    }
  }
  const size_t values = static_cast<size_t>(count) * shape.channels;
  std::vector<int16_t> low, centre, high;
  std::vector<const uint8_t*> tables;
  std::vector<int32_t> distances;
  try {
    low.resize(values), centre.resize(values), high.resize(values);
    tables.resize(static_cast<size_t>(count) * shape.tablesPerKey);
    distances.resize(tables.size());
  } catch (const std::bad_alloc&) {
    return 0;
  }
  if (!BuildChromaRanges(tolBelow, keys, tolAbove, count, model, context, low.data(),
                         centre.data(), high.data())) {
    return 0;
  }
  const uint8_t defaultValue = selectMatches ? 0 : 255;
  uint8_t* block = BuildChromaFalloffTables(count, softness, selectMatches, model, tables.data(),
                                            distances.data(), low.data(), centre.data(),
                                            high.data());
  if (!block) return 0;
  // Filled only once the tables exist, so that a call refused for memory
  // leaves the mask as it was.
  if (mask) (void)RIPMemsetData(mask, defaultValue);
  const KeyTester tester{tables.data(), low.data(), centre.data(), high.data(), distances.data(),
                         count, shape.channels, shape.tablesPerKey, shape.hue, selectMatches != 0,
                         defaultValue, model};
  int result = 0;
  if (byEntries) {
    // One value per palette entry, then the entries' values by index.
    const __RPALETTE* palette = source->palette;
    __RPALETTE* values = palette->palType == R_PAL_CMYK || palette->palType == R_PAL_COLORSPEC
                             ? RIPConvertPaletteToCS(palette)
                             : nullptr;
    const bool needValues = palette->palType == R_PAL_CMYK || palette->palType == R_PAL_COLORSPEC;
    uint8_t table[256] = {};
    const int entries = std::min<int>(palette->count, 256);
    const HsbConversion converter(context);
    bool ok = !needValues || values;
    for (int i = 0; ok && i < entries; ++i) {
      int32_t rgb[3], v[3];
      ok = PaletteEntryRGB(palette, values, i, context, rgb);
      if (!ok) break;
      if (model == R_CHROMA_PALETTE_RGB) {
        table[i] = tester(rgb);
        continue;
      }
      int32_t hsb[3];
      ok = HsbOf(CLR_COLORSPEC::MakeRGB(uint8_t(rgb[0]), uint8_t(rgb[1]), uint8_t(rgb[2])),
                 converter, hsb);
      if (!ok) break;
      HsbModelValues(model, hsb, v);
      table[i] = tester(v);
    }
    if (values) RIPDestroyPalette(values);
    if (ok) result = ApplyChromaValueTable(rs, source, mask, table, entries);
  } else if (shape.channels == 1) {
    // One channel: every channel value folded once into a value table.
    uint8_t table[kHueCircle];
    const int values = shape.hue ? kHueCircle : 256;
    for (int32_t v = 0; v < values; ++v) table[v] = tester(&v);
    if (model == R_CHROMA_GRAY) {
      const int limit = source->palette ? std::min<int>(source->palette->count, 256) : 256;
      result = ApplyChromaValueTable(rs, source, mask, table, limit);
    } else {
      result = WalkKeys(
          rs, source, mask, model, directHSB != 0,
          [&](const int32_t* p) { return int{table[std::clamp(p[0], 0, values - 1)]}; }, nullptr,
          0);
    }
  } else {
    // Hard RGB keys: inside a box or not, row by row in the kernels.
    ByteBoxes boxes;
    const bool hard = model == R_CHROMA_RGB && softness == 0 &&
                      BuildByteBoxes(source, low.data(), high.data(), count, selectMatches != 0,
                                     &boxes);
    result = WalkKeys(
        rs, source, mask, model, directHSB != 0, [&](const int32_t* p) { return int{tester(p)}; },
        nullptr, 0, hard ? &boxes : nullptr);
  }
  std::free(block);
  return result;
}
