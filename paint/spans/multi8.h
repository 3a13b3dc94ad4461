// Building blocks of the span procedures of multi-channel 8-bit images: the
// pixel layouts (where the colour's components go) and the per-channel loops.
#pragma once

#include <cstring>

#include "core/format/pixel_format.h"
#include "paint/spans/channel8.h"
#include "paint/spans/span_math.h"

namespace spans {

// The colour as the bytes of one pixel of `Type`, 0 past its last byte.
template <uint32_t Type>
inline void PixelColour(const CLR_COLORSPEC& c, int s[4]) {
  uint8_t bytes[kMaxPixelBytes] = {};
  EncodePixel(FormatOf(Type), c, bytes);
  for (int i = 0; i < 4; ++i) s[i] = bytes[i];
}

// Luminance and lightness of pixels whose red, green and blue bytes lie at
// R, G and B.
template <int R, int G, int B>
struct RGBOrder {
  static constexpr int kRed = R, kGreen = G, kBlue = B;
  template <class T>
  static float Lum(const T* p) {
    return SpanLuminance(p[kRed], p[kGreen], p[kBlue]);
  }
  template <class T>
  static int Lightness(const T* p) {
    return RGBLightness(static_cast<uint8_t>(p[kRed]), static_cast<uint8_t>(p[kGreen]),
                        static_cast<uint8_t>(p[kBlue]));
  }
};

// RGB 24 (and Lab 24 through the RGB accessors): blue, green, red.
struct LayoutRGB24 : RGBOrder<2, 1, 0> {
  static constexpr int kBytes = 3;
  static constexpr int kColours = 3;
  static constexpr bool kAlpha = false;
  static void Colour(const CLR_COLORSPEC& c, int s[4]) { PixelColour<R_IMG_RGB24>(c, s); }
};

// Lab 24: L, a, b; pixels compare by their L byte.
struct LayoutLab24 {
  static constexpr int kBytes = 3;
  static constexpr int kColours = 3;
  static constexpr bool kAlpha = false;
  static void Colour(const CLR_COLORSPEC& c, int s[4]) { PixelColour<R_IMG_LAB24>(c, s); }
  template <class T>
  static float Lum(const T* p) {
    return static_cast<float>(p[0]);
  }
};

// CMYK 32: cyan, magenta, yellow, black.
struct LayoutCMYK32 {
  static constexpr int kBytes = 4;
  static constexpr int kColours = 4;
  static constexpr bool kAlpha = false;
  static void Colour(const CLR_COLORSPEC& c, int s[4]) { PixelColour<R_IMG_CMYK32>(c, s); }
  // Luminance of the RGB that the inks leave.
  template <class T>
  static float Lum(const T* p) {
    const int k = p[3];
    auto left = [k](int ink) { return 255 - (ink + k > 255 ? 255 : ink + k); };
    return SpanLuminance(left(p[0]), left(p[1]), left(p[2]));
  }
  // (max + min) / 2 over the four inks.
  template <class T>
  static int Lightness(const T* p) {
    int mx = p[0], mn = p[0];
    for (int c = 1; c < 4; ++c) {
      mx = p[c] > mx ? p[c] : mx;
      mn = p[c] < mn ? p[c] : mn;
    }
    return (mx + mn) / 2;
  }
};

// RGBA 32: red, green, blue, alpha.
struct LayoutRGBA32 : RGBOrder<0, 1, 2> {
  static constexpr int kBytes = 4;
  static constexpr int kColours = 3;
  static constexpr bool kAlpha = true;
  static void Colour(const CLR_COLORSPEC& c, int s[4]) { PixelColour<R_IMG_RGBA32>(c, s); }
};

// BGRA 32: blue, green, red, alpha.
struct LayoutBGRA32 : RGBOrder<2, 1, 0> {
  static constexpr int kBytes = 4;
  static constexpr int kColours = 3;
  static constexpr bool kAlpha = true;
  static void Colour(const CLR_COLORSPEC& c, int s[4]) { PixelColour<R_IMG_BGRA32>(c, s); }
};

// Solid colour, every colour channel by Op; pixels with alpha become opaque.
template <class L, class Op>
struct PerChannelFill {
  static void Plain(const RSPANCTX* ctx, int32_t count, uint8_t* dst) {
    int s[4];
    L::Colour(ctx->color, s);
    const uint8_t* t = Div255Table;
    for (int32_t i = 0; i < count; ++i, dst += L::kBytes) {
      for (int c = 0; c < L::kColours; ++c)
        dst[c] = static_cast<uint8_t>(Op::Plain(t, dst[c], s[c]));
      if constexpr (L::kAlpha) dst[3] = 255;
    }
  }
  static void Cov(const RSPANCTX* ctx, int32_t count, uint8_t* dst, const uint8_t* coverage) {
    int s[4];
    L::Colour(ctx->color, s);
    const uint8_t* t = Div255Table;
    for (int32_t i = 0; i < count; ++i, dst += L::kBytes) {
      const int a = coverage[i];
      for (int c = 0; c < L::kColours; ++c)
        dst[c] = static_cast<uint8_t>(Op::Cov(t, dst[c], s[c], a));
      if constexpr (L::kAlpha) dst[3] = 255;
    }
  }
};

// Image source of the same layout, every colour channel by Op.
template <class L, class Op>
struct PerChannelBlit {
  static void Plain(const RBLITSPANCTX*, int32_t count, uint8_t* dst, const uint8_t* src) {
    const uint8_t* t = Div255Table;
    for (int32_t i = 0; i < count; ++i, dst += L::kBytes, src += L::kBytes) {
      for (int c = 0; c < L::kColours; ++c)
        dst[c] = static_cast<uint8_t>(Op::Plain(t, dst[c], kReadsOperand<Op> ? src[c] : 0));
      if constexpr (L::kAlpha) dst[3] = 255;
    }
  }
  static void Cov(const RBLITSPANCTX*, int32_t count, uint8_t* dst, const uint8_t* src,
                  const uint8_t* coverage) {
    const uint8_t* t = Div255Table;
    for (int32_t i = 0; i < count; ++i, dst += L::kBytes, src += L::kBytes) {
      const int a = coverage[i];
      for (int c = 0; c < L::kColours; ++c)
        dst[c] = static_cast<uint8_t>(Op::Cov(t, dst[c], kReadsOperand<Op> ? src[c] : 0, a));
      if constexpr (L::kAlpha) dst[3] = 255;
    }
  }
};

// Block copy of whole pixels (the image-source COPY of every layout).
template <int Bytes>
void BlockCopyPixels(const RBLITSPANCTX*, int32_t count, uint8_t* dst, const uint8_t* src) {
  if (count > 0) std::memmove(dst, src, static_cast<size_t>(count) * Bytes);
}

// How LIGHTER and DARKER decide to replace a pixel from the operand's and the
// pixel's luminance.
enum class Compare { kGreater, kNotGreater, kLess };
inline bool Replaces(Compare mode, float operand, float pixel) {
  switch (mode) {
    case Compare::kGreater: return operand > pixel;
    case Compare::kNotGreater: return !(operand > pixel);
    case Compare::kLess: return operand < pixel;
  }
  return false;
}

// LIGHTER / DARKER: the whole pixel is replaced (colour channels, alpha 255)
// by the operand, or by the per-channel blend toward it under coverage.
template <class L, Compare Mode>
struct LumReplaceFill {
  static void Plain(const RSPANCTX* ctx, int32_t count, uint8_t* dst) {
    int s[4];
    L::Colour(ctx->color, s);
    const float lo = L::Lum(s);
    for (int32_t i = 0; i < count; ++i, dst += L::kBytes) {
      if (!Replaces(Mode, lo, L::Lum(dst))) continue;
      for (int c = 0; c < L::kColours; ++c) dst[c] = static_cast<uint8_t>(s[c]);
      if constexpr (L::kAlpha) dst[3] = 255;
    }
  }
  static void Cov(const RSPANCTX* ctx, int32_t count, uint8_t* dst, const uint8_t* coverage) {
    int s[4];
    L::Colour(ctx->color, s);
    const uint8_t* t = Div255Table;
    for (int32_t i = 0; i < count; ++i, dst += L::kBytes) {
      int b[4] = {0, 0, 0, 0};
      for (int c = 0; c < L::kColours; ++c) b[c] = Blend(t, dst[c], s[c], coverage[i]);
      if (!Replaces(Mode, L::Lum(b), L::Lum(dst))) continue;
      for (int c = 0; c < L::kColours; ++c) dst[c] = static_cast<uint8_t>(b[c]);
      if constexpr (L::kAlpha) dst[3] = 255;
    }
  }
};

template <class L, Compare Mode>
struct LumReplaceBlit {
  static void Plain(const RBLITSPANCTX*, int32_t count, uint8_t* dst, const uint8_t* src) {
    for (int32_t i = 0; i < count; ++i, dst += L::kBytes, src += L::kBytes) {
      if (!Replaces(Mode, L::Lum(src), L::Lum(dst))) continue;
      for (int c = 0; c < L::kColours; ++c) dst[c] = src[c];
      if constexpr (L::kAlpha) dst[3] = 255;
    }
  }
  static void Cov(const RBLITSPANCTX*, int32_t count, uint8_t* dst, const uint8_t* src,
                  const uint8_t* coverage) {
    const uint8_t* t = Div255Table;
    for (int32_t i = 0; i < count; ++i, dst += L::kBytes, src += L::kBytes) {
      int b[4] = {0, 0, 0, 0};
      for (int c = 0; c < L::kColours; ++c) b[c] = Blend(t, dst[c], src[c], coverage[i]);
      if (!Replaces(Mode, L::Lum(b), L::Lum(dst))) continue;
      for (int c = 0; c < L::kColours; ++c) dst[c] = static_cast<uint8_t>(b[c]);
      if constexpr (L::kAlpha) dst[3] = 255;
    }
  }
};

// MULTIPLYLIGHTNESS: every colour channel multiplied by the operand's
// lightness m (Op gives the channel formula from d and m).
template <class L, class Op>
struct LightnessFill {
  static void Plain(const RSPANCTX* ctx, int32_t count, uint8_t* dst) {
    int s[4];
    L::Colour(ctx->color, s);
    const int m = L::Lightness(s);
    const uint8_t* t = Div255Table;
    for (int32_t i = 0; i < count; ++i, dst += L::kBytes) {
      for (int c = 0; c < L::kColours; ++c) dst[c] = static_cast<uint8_t>(Op::Plain(t, dst[c], m));
      if constexpr (L::kAlpha) dst[3] = 255;
    }
  }
  static void Cov(const RSPANCTX* ctx, int32_t count, uint8_t* dst, const uint8_t* coverage) {
    int s[4];
    L::Colour(ctx->color, s);
    const int m = L::Lightness(s);
    const uint8_t* t = Div255Table;
    for (int32_t i = 0; i < count; ++i, dst += L::kBytes) {
      for (int c = 0; c < L::kColours; ++c)
        dst[c] = static_cast<uint8_t>(Op::Cov(t, dst[c], m, coverage[i]));
      if constexpr (L::kAlpha) dst[3] = 255;
    }
  }
};

template <class L, class Op>
struct LightnessBlit {
  static void Plain(const RBLITSPANCTX*, int32_t count, uint8_t* dst, const uint8_t* src) {
    const uint8_t* t = Div255Table;
    for (int32_t i = 0; i < count; ++i, dst += L::kBytes, src += L::kBytes) {
      const int m = L::Lightness(src);
      for (int c = 0; c < L::kColours; ++c) dst[c] = static_cast<uint8_t>(Op::Plain(t, dst[c], m));
      if constexpr (L::kAlpha) dst[3] = 255;
    }
  }
  static void Cov(const RBLITSPANCTX*, int32_t count, uint8_t* dst, const uint8_t* src,
                  const uint8_t* coverage) {
    const uint8_t* t = Div255Table;
    for (int32_t i = 0; i < count; ++i, dst += L::kBytes, src += L::kBytes) {
      const int m = L::Lightness(src);
      for (int c = 0; c < L::kColours; ++c)
        dst[c] = static_cast<uint8_t>(Op::Cov(t, dst[c], m, coverage[i]));
      if constexpr (L::kAlpha) dst[3] = 255;
    }
  }
};

// One byte of each pixel (the channel codes); the other bytes, alpha
// included, stay.
template <class L, int Offset>
struct SingleByteFill {
  static void Plain(const RSPANCTX* ctx, int32_t count, uint8_t* dst) {
    int s[4];
    L::Colour(ctx->color, s);
    for (int32_t i = 0; i < count; ++i, dst += L::kBytes)
      dst[Offset] = static_cast<uint8_t>(s[Offset]);
  }
  static void Cov(const RSPANCTX* ctx, int32_t count, uint8_t* dst, const uint8_t* coverage) {
    int s[4];
    L::Colour(ctx->color, s);
    const uint8_t* t = Div255Table;
    for (int32_t i = 0; i < count; ++i, dst += L::kBytes)
      dst[Offset] = static_cast<uint8_t>(Blend(t, dst[Offset], s[Offset], coverage[i]));
  }
};

// The image-source twin: byte Offset of pixels Bytes wide. One instance
// serves every type with that byte and width.
template <int Offset, int Bytes>
struct SingleByteBlit {
  static void Plain(const RBLITSPANCTX*, int32_t count, uint8_t* dst, const uint8_t* src) {
    for (int32_t i = 0; i < count; ++i, dst += Bytes, src += Bytes) dst[Offset] = src[Offset];
  }
  static void Cov(const RBLITSPANCTX*, int32_t count, uint8_t* dst, const uint8_t* src,
                  const uint8_t* coverage) {
    const uint8_t* t = Div255Table;
    for (int32_t i = 0; i < count; ++i, dst += Bytes, src += Bytes)
      dst[Offset] = static_cast<uint8_t>(Blend(t, dst[Offset], src[Offset], coverage[i]));
  }
};

// DISSOLVE coverage: one draw per pixel; a painted pixel gets the colour
// (alpha 255) or the source pixel's first Bytes bytes.
template <class L>
void DissolveFillCov(const RSPANCTX* ctx, int32_t count, uint8_t* dst, const uint8_t* coverage) {
  int s[4];
  L::Colour(ctx->color, s);
  for (int32_t i = 0; i < count; ++i, dst += L::kBytes) {
    if (DissolveDraw() > coverage[i]) continue;
    for (int c = 0; c < L::kColours; ++c) dst[c] = static_cast<uint8_t>(s[c]);
    if constexpr (L::kAlpha) dst[3] = 255;
  }
}

template <int Bytes>
void DissolveBlitCov(const RBLITSPANCTX*, int32_t count, uint8_t* dst, const uint8_t* src,
                     const uint8_t* coverage) {
  for (int32_t i = 0; i < count; ++i, dst += Bytes, src += Bytes)
    if (DissolveDraw() <= coverage[i]) std::memcpy(dst, src, Bytes);
}

// REMOVEMATTE coverage of a solid colour: the first N bytes of each pixel
// against the colour's components (alpha against the colour's alpha);
// pixels step by the image's bytes per pixel.
template <class L, int N>
void RemoveMatteFillCov(const RSPANCTX* ctx, int32_t count, uint8_t* dst, const uint8_t* coverage) {
  int m[4];
  L::Colour(ctx->color, m);
  for (int32_t i = 0; i < count; ++i, dst += ctx->bytesPerPixel)
    for (int c = 0; c < N; ++c)
      dst[c] =
          static_cast<uint8_t>(Op8<RIPROP_REMOVEMATTE>::Cov(nullptr, dst[c], m[c], coverage[i]));
}

// REMOVEMATTE coverage of an image source: N bytes of Bytes-wide pixels
// against the source's bytes when the context's steps are Bytes and its
// channel count is N, else the shared channel procedure.
template <int Bytes, int N>
void RemoveMatteBlitCov(const RBLITSPANCTX* ctx, int32_t count, uint8_t* dst, const uint8_t* src,
                        const uint8_t* coverage) {
  if (ctx->srcStep != Bytes || ctx->dstStep != Bytes || ctx->channelCount != N) {
    Channel8Procs<RIPROP_REMOVEMATTE>::Cov(ctx, count, dst, src, coverage);
    return;
  }
  for (int32_t i = 0; i < count; ++i, dst += Bytes, src += Bytes)
    for (int c = 0; c < N; ++c)
      dst[c] =
          static_cast<uint8_t>(Op8<RIPROP_REMOVEMATTE>::Cov(nullptr, dst[c], src[c], coverage[i]));
}

// HSB codes (COLOR, HUE, SATURATION, BRIGHTNESS) through the colour system.
struct HsbValue {
  int hue;         // 0..359
  int saturation;  // 0..255
  int brightness;  // 0..255
};
HsbValue RGBToHsb(int red, int green, int blue);
void HsbToRGB(const HsbValue& hsb, uint8_t& red, uint8_t& green, uint8_t& blue);
// The pixel's HSB d changed by the code toward the operand's s, without
// (Plain) and with coverage a.
HsbValue ApplyHsbPlain(int code, const HsbValue& d, const HsbValue& s);
HsbValue ApplyHsbCov(int code, const HsbValue& d, const HsbValue& s, int a);

template <class L, int Code>
struct HsbFill {
  static void Plain(const RSPANCTX* ctx, int32_t count, uint8_t* dst) {
    Run(ctx, count, dst, nullptr);
  }
  static void Cov(const RSPANCTX* ctx, int32_t count, uint8_t* dst, const uint8_t* coverage) {
    Run(ctx, count, dst, coverage);
  }
  static void Run(const RSPANCTX* ctx, int32_t count, uint8_t* dst, const uint8_t* coverage) {
    int s[4];
    L::Colour(ctx->color, s);
    const HsbValue hs = RGBToHsb(s[L::kRed], s[L::kGreen], s[L::kBlue]);
    for (int32_t i = 0; i < count; ++i, dst += L::kBytes) {
      const HsbValue hd = RGBToHsb(dst[L::kRed], dst[L::kGreen], dst[L::kBlue]);
      const HsbValue r =
          coverage ? ApplyHsbCov(Code, hd, hs, coverage[i]) : ApplyHsbPlain(Code, hd, hs);
      HsbToRGB(r, dst[L::kRed], dst[L::kGreen], dst[L::kBlue]);
      if constexpr (L::kAlpha) dst[3] = 255;
    }
  }
};

template <class L, int Code>
struct HsbBlit {
  static void Plain(const RBLITSPANCTX*, int32_t count, uint8_t* dst, const uint8_t* src) {
    Run(count, dst, src, nullptr);
  }
  static void Cov(const RBLITSPANCTX*, int32_t count, uint8_t* dst, const uint8_t* src,
                  const uint8_t* coverage) {
    Run(count, dst, src, coverage);
  }
  static void Run(int32_t count, uint8_t* dst, const uint8_t* src, const uint8_t* coverage) {
    for (int32_t i = 0; i < count; ++i, dst += L::kBytes, src += L::kBytes) {
      const HsbValue hs = RGBToHsb(src[L::kRed], src[L::kGreen], src[L::kBlue]);
      const HsbValue hd = RGBToHsb(dst[L::kRed], dst[L::kGreen], dst[L::kBlue]);
      const HsbValue r =
          coverage ? ApplyHsbCov(Code, hd, hs, coverage[i]) : ApplyHsbPlain(Code, hd, hs);
      HsbToRGB(r, dst[L::kRed], dst[L::kGreen], dst[L::kBlue]);
      if constexpr (L::kAlpha) dst[3] = 255;
    }
  }
};

}  // namespace spans
