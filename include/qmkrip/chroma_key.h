// Chroma-key soft masks: a soft mask keyed from the colours of a source
// image, selecting key colours or keying them out with a softness ramp.
#pragma once

#include <cstdint>
#include <qmkrip/export.h>

class CLR_COLORSPEC;
struct _RIMAGE;
struct _RS;

// The colour model of the key colours and tolerances.
enum R_CHROMAMODEL : uint32_t {
  R_CHROMA_BY_TYPE = 1,       // chosen by the source's type: RGB, CMYK, gray or Lab
  R_CHROMA_HUE = 2,           // hue in degrees (a tolerance of 360 is the whole circle)
  R_CHROMA_SATURATION = 3,
  R_CHROMA_BRIGHTNESS = 4,
  R_CHROMA_HSB = 5,           // hue, saturation, brightness
  R_CHROMA_RGB = 6,           // red, green, blue (16-bit when the first key is 48-bit RGB)
  R_CHROMA_GRAY = 7,          // gray (16-bit when the first key is 16-bit gray)
  R_CHROMA_CMYK = 8,
  R_CHROMA_PALETTE_RGB = 9,   // the RGB of the source's palette entries (keys may be indices)
  R_CHROMA_LAB = 10,          // b, a, L
  R_CHROMA_FLAGS = 11,        // not supported: 0 after the argument checks
  R_CHROMA_HSB_HUE = 12,      // HSB box, falloff by hue distance
  R_CHROMA_HSB_CHROMA = 13,   // HSB box, falloff by brightness-scaled saturation
};

// Writes `mask` (8-bit one-channel, null: nothing is written, 1) from
// `source`: a pixel whose channels lie within key colour i's ranges
// (keys[i] - tolBelow[i] .. keys[i] + tolAbove[i], channel by channel in
// `model`) takes the value of the key's falloff table at its distance from
// the key, ramping over the outer `softness` percent; over several keys the
// largest value wins with `selectMatches`, else the smallest. Every other
// pixel is 0 with `selectMatches` (keys selected) or 255 (keys keyed out).
// Sources: RGB 24, Lab 24, RGBA, BGRA for models 6 and 10; CMYK 32 for 8;
// gray, spot and soft masks for 7; those and 16-bit RGB and gray, CMYK and
// Lab for the HSB models (2 to 5, 12, 13), 8-bit paletted sources through
// their entries for those and model 9 (whose key arrays hold RGB colours
// afterwards). `directHSB` reads RGB-family pixels into HSB by the plain
// formula. 1 on success; 0 for a count below 1, null colour arrays, a
// negative softness, a mask or source the model does not read, model 11
// (unsupported), a colour that cannot be converted, memory, a tile failure
// or a cancel.
QMKRIP_API int RIPSetChromaSoftMask(_RS* rs, _RIMAGE* mask, _RIMAGE* source,
                                    CLR_COLORSPEC* tolBelow, CLR_COLORSPEC* keys,
                                    CLR_COLORSPEC* tolAbove, int count, int softness,
                                    int selectMatches, unsigned int model, int directHSB);
