// Raster-operation values (RIPROP): how a painted colour, or a source pixel,
// is combined with a destination pixel.
//
// A RIPROP value is 32 bits: the code in bits 0-15 (0 to 41, 42 meaning "no
// operation set"), flag bits in 16-20 and, for single-channel blits, the
// destination and source channels (channel + 1, 0 for all channels) in bits
// 24-27 and 28-31.
#pragma once

#include <cstdint>

using RIPROP = uint32_t;

// Codes (bits 0-15). Codes 18 to 21 name channels by colour, not by storage
// position; CMYK and spot images apply the lightness-dependent codes to
// inverse values.
inline constexpr RIPROP RIPROP_COPY = 0;
inline constexpr RIPROP RIPROP_AND = 1;
inline constexpr RIPROP RIPROP_OR = 2;
inline constexpr RIPROP RIPROP_XOR = 3;
inline constexpr RIPROP RIPROP_ANDNOT = 4;
inline constexpr RIPROP RIPROP_INVERT = 5;
inline constexpr RIPROP RIPROP_COPYINVERTED = 6;
inline constexpr RIPROP RIPROP_ADD = 7;
inline constexpr RIPROP RIPROP_SUBTRACTINVERSE = 8;
inline constexpr RIPROP RIPROP_MULTIPLY = 9;
inline constexpr RIPROP RIPROP_DIVIDE = 10;
inline constexpr RIPROP RIPROP_LIGHTER = 11;
inline constexpr RIPROP RIPROP_DARKER = 12;
inline constexpr RIPROP RIPROP_MULTIPLYLIGHTNESS = 13;
inline constexpr RIPROP RIPROP_COLOR = 14;
inline constexpr RIPROP RIPROP_HUE = 15;
inline constexpr RIPROP RIPROP_SATURATION = 16;
inline constexpr RIPROP RIPROP_BRIGHTNESS = 17;
inline constexpr RIPROP RIPROP_CHANNEL1 = 18;
inline constexpr RIPROP RIPROP_CHANNEL2 = 19;
inline constexpr RIPROP RIPROP_CHANNEL3 = 20;
inline constexpr RIPROP RIPROP_CHANNEL4 = 21;
inline constexpr RIPROP RIPROP_RESERVED22 = 22;
inline constexpr RIPROP RIPROP_RESERVED23 = 23;
inline constexpr RIPROP RIPROP_DIFFERENCE = 24;
inline constexpr RIPROP RIPROP_SUBTRACT = 25;
inline constexpr RIPROP RIPROP_MULTIPLYINVERSE = 26;
inline constexpr RIPROP RIPROP_OUTSIDE = 27;
inline constexpr RIPROP RIPROP_SCREEN = 28;
inline constexpr RIPROP RIPROP_OVERLAY = 29;
inline constexpr RIPROP RIPROP_SOFTLIGHT = 30;
inline constexpr RIPROP RIPROP_HARDLIGHT = 31;
inline constexpr RIPROP RIPROP_DISSOLVE = 32;
inline constexpr RIPROP RIPROP_DODGE = 33;
inline constexpr RIPROP RIPROP_BURN = 34;
inline constexpr RIPROP RIPROP_NOOP = 35;
inline constexpr RIPROP RIPROP_EXCLUSION = 36;
inline constexpr RIPROP RIPROP_OVERPRINT = 37;
inline constexpr RIPROP RIPROP_UNBLEND = 38;
inline constexpr RIPROP RIPROP_UNSUPPORTED39 = 39;
inline constexpr RIPROP RIPROP_SUBTRACTCOVERAGE = 40;
inline constexpr RIPROP RIPROP_REMOVEMATTE = 41;
inline constexpr RIPROP RIPROP_NONE = 42;  // no operation set (RIPGetROP of a null render state)

// Number of codes that span tables hold (0 to 41).
inline constexpr int kRIPROPCodeCount = 42;

// Flag bits.
inline constexpr RIPROP RIPROP_CODEMASK = 0x0000FFFFu;
// Use the operation's _RMASK argument; without it the argument is ignored.
inline constexpr RIPROP RIPROP_USEMASK = 0x00010000u;
// Use the second image argument (an 8-bit image) as per-pixel coverage.
inline constexpr RIPROP RIPROP_USESOFTMASK = 0x00020000u;
// Ignore the destination's own run-length mask; RIPScanlineROP then skips
// only its early clip-rectangle test (painting stays inside the clip).
inline constexpr RIPROP RIPROP_IGNOREDSTMASK = 0x00040000u;
// Ignore the destination's alpha (soft-mask) image.
inline constexpr RIPROP RIPROP_IGNOREDSTSOFTMASK = 0x00080000u;
// Read only by the stretch core: a source alpha image weights the filter.
inline constexpr RIPROP RIPROP_SRCALPHA = 0x00100000u;
// The flags RIPScanTrans hands on.
inline constexpr RIPROP RIPROP_FLAGMASK = 0x001F0000u;
// Channel + 1 of single-channel blits, 0 for all channels.
inline constexpr RIPROP RIPROP_DSTCHANNEL = 0x0F000000u;
inline constexpr RIPROP RIPROP_SRCCHANNEL = 0xF0000000u;

inline constexpr int kRIPROPDstChannelShift = 24;
inline constexpr int kRIPROPSrcChannelShift = 28;

// The code of a value (low 16 bits).
constexpr uint32_t RIPROPCode(RIPROP rop) { return rop & RIPROP_CODEMASK; }
// The selected channel (0-based), or -1 when the value selects all channels.
constexpr int RIPROPDstChannel(RIPROP rop) {
  return static_cast<int>((rop & RIPROP_DSTCHANNEL) >> kRIPROPDstChannelShift) - 1;
}
constexpr int RIPROPSrcChannel(RIPROP rop) {
  return static_cast<int>((rop & RIPROP_SRCCHANNEL) >> kRIPROPSrcChannelShift) - 1;
}
