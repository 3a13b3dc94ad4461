// The state and row callbacks of the histograms, for their tests.
#pragma once

#include <cstdint>

#include "platform/zndclr/zndclr.h"
#include "qmkrip/types.h"

struct _RIMAGE;
class WVMTileRef;

struct HsbCache;

struct RHISTOGRAMCTX;
// A run counter: `count` pixels from x of the current row.
using RHISTOGRAMCOUNTER = int (*)(RHISTOGRAMCTX* state, int x, int y, int count,
                                  const unsigned char* coverage);

// The state of one count, shared with the row callbacks.
struct RHISTOGRAMCTX {
  _RIMAGE* image;
  WVMTileRef* tile;    // the tile being counted
  const uint8_t* row;  // pixel at the left edge of the current row
  uint8_t* rowBuffer;  // B, G, R of converted pixels (HSB of four-byte and Lab pixels)
  RECT rows;           // rows rectangle given to the begin callback
  int32_t* counters;   // 1280 counters
  uint32_t total;      // pixels counted
  uint32_t repeat;     // weight of the single pixel of a solid tile, else 0
  ColorSystem::ColorContext context;
  int32_t bitsPerPixel;
  uint32_t bitOffset;       // of the row's first pixel below 8 bits
  uint16_t pixelColorType;  // colour type of converted pixels
  HsbCache* hsb;
  RHISTOGRAMCOUNTER
      counter;  // of the current walk            // HSB of RGB colours (HSB counts only)
};

int BeginHistogramRows(RHISTOGRAMCTX* state, const RECT& rows);
void NextHistogramRow(RHISTOGRAMCTX* state);

int CountRunRGB24(RHISTOGRAMCTX*, int x, int y, int count, const unsigned char* coverage);
int CountRunRGBA(RHISTOGRAMCTX*, int x, int y, int count, const unsigned char* coverage);
int CountRunBGRA(RHISTOGRAMCTX*, int x, int y, int count, const unsigned char* coverage);
int CountRunRGB48(RHISTOGRAMCTX*, int x, int y, int count, const unsigned char* coverage);
int CountRunLab(RHISTOGRAMCTX*, int x, int y, int count, const unsigned char* coverage);
int CountRunCMYK(RHISTOGRAMCTX*, int x, int y, int count, const unsigned char* coverage);
int CountRun8Bit(RHISTOGRAMCTX*, int x, int y, int count, const unsigned char* coverage);
int CountRunGray16(RHISTOGRAMCTX*, int x, int y, int count, const unsigned char* coverage);
int CountHSBRun3(RHISTOGRAMCTX*, int x, int y, int count, const unsigned char* coverage);
int CountHSBRun4(RHISTOGRAMCTX*, int x, int y, int count, const unsigned char* coverage);
int CountHSBRun1(RHISTOGRAMCTX*, int x, int y, int count, const unsigned char* coverage);

// The gray level of a CMYK pixel in the histograms.
int CMYKToGrayLevel(unsigned char c, unsigned char m, unsigned char y, unsigned char k);
