// The palette optimisers behind RIPGetOptimizedPaletteCallBack and its image
// forms, and the library's pixel source over an RGB 24 image. Each optimiser
// writes up to `count` entries (B, G, R) and answers how many it wrote.
#pragma once

#include <cstdint>

#include "qmkrip/convert.h"

class CLR_COLORSPEC;

// The library's pixel source; the method's user data is a ROPTPALREADER.
int OptPalBeginImage(RIPOPTPALMETHOD* method, void* reserved);
unsigned char* OptPalNextBlock(RIPOPTPALMETHOD* method, const ColorSystem::ColorContext* context);
int OptPalEndImage(RIPOPTPALMETHOD* method);

// The images of a chain one after the other: each included one (copied into
// RGB 24 when of another type) is put into the method's reader and handed to
// `visit(method)`, which answers false to stop. False when a copy cannot be
// made (the links before it were visited).
template <class Visit>
bool ForEachChainImage(RIPOPTPALMETHOD* method, Visit&& visit);
// The copy of a chained image of another type into RGB 24; null on failure.
_RIMAGE* CopyChainImageToRGB(_RIMAGE* image);

template <class Visit>
bool ForEachChainImage(RIPOPTPALMETHOD* method, Visit&& visit) {
  auto* reader = static_cast<ROPTPALREADER*>(method->user);
  for (ROPTPALIMAGE* link = method->chain; link; link = link->next) {
    if (!link->include) continue;
    _RIMAGE* image = link->image;
    if (!image) return false;
    _RIMAGE* copy = nullptr;
    if (image->type != R_IMG_RGB24) {
      copy = CopyChainImageToRGB(image);
      if (!copy) return false;
      image = copy;
    }
    reader->image = image;
    reader->rect = RECT{0, image->height - 1, image->width - 1, 0};
    const bool more = visit(method);
    if (copy) RIPDestroyImage(copy);
    if (!more) return true;
  }
  return true;
}

// The 15-bit cell histogram of a pixel source: 32768 saturating counters.
int CollectRGB555Histogram(RIPOPTPALMETHOD* method, unsigned* cells);
// Counts the blocks of one image into `cells` (begin already answered).
void CountRGB555Blocks(RIPOPTPALMETHOD* method, unsigned* cells);

// A box of the median cut.
struct RMEDIANBOX {
  uint64_t count;
  uint8_t minR, minG, minB;
  uint8_t maxR, maxG, maxB;
  uint8_t red, green, blue;
  int32_t splittable;
};

int MedianCutPalette(RIPOPTPALMETHOD* method, unsigned char* entries, int count);
int MedianCutFromHistogram(const unsigned* cells, unsigned char* entries, int count);
// Splits boxes until there are n (or no box can be split); the number of boxes.
int SplitMedianCutBoxes(const unsigned* cells, RMEDIANBOX* boxes, int n);
void AverageMedianCutBoxes(const unsigned* cells, RMEDIANBOX* boxes, int n, unsigned char* entries);
// -1 when its working memory cannot be had.
int PopularityPalette(RIPOPTPALMETHOD* method, unsigned char* entries, int count);
int CompareCountsDescending(const void* a, const void* b);

int OctreePalette(RIPOPTPALMETHOD* method, unsigned char* entries, int count, int weightMode,
                  const CLR_COLORSPEC* weightColour, int scaleL, int scaleA, int scaleB);
// CIE Lab from XYZ (white of X 0.95, Z 1.0877 in single precision).
void XYZToLab(double X, double Y, double Z, double* L, double* a, double* b);
// Lab of an RGB colour without gamma.
void RGBToLab(uint8_t r, uint8_t g, uint8_t b, double* L, double* a, double* bb);
