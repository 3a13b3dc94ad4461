// Pieces of the colour selections shared with their tests.
#pragma once

#include "qmkrip/image.h"
#include "qmkrip/mask.h"

// Declares functions that work on images, palette marks and pairs of byte colours with a
// tolerance. The types named here are passed only by pointer or reference, so including this
// header does not need their full definitions.
struct _RS;
struct __RPALETTE;
class CLR_COLORSPEC;

int AddFillModeTolerance(_RIMAGE* image, _RS* rs, unsigned int** tables);
void MarkPaletteEntriesInTolerance(unsigned int* marks, unsigned char index,
                                   const __RPALETTE* palette, const CLR_COLORSPEC& below,
                                   const CLR_COLORSPEC& above);
_RIMAGE* BuildSimilarColorBWImage(_RS* rs, _RIMAGE* image, unsigned int** tables);
unsigned char ColorSimilarity1(const unsigned char* a, const unsigned char* b, int tolerance);
unsigned char ColorSimilarity3(const unsigned char* a, const unsigned char* b, int tolerance);
unsigned char ColorSimilarity4(const unsigned char* a, const unsigned char* b, int tolerance);
