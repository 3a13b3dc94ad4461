// The state of a bitmap pattern fill between RIPBitmapFillInit and
// RIPBitmapFillCleanup, and the set-up and drawing steps it goes through.
#pragma once

#include <cstdint>

#include "fills/pattern/fill_tile.h"
#include "platform/zndclr/zndclr.h"
#include "platform/zndmath/zndmath.h"
#include "qmkrip/pattern_fill.h"
#include "qmkrip/types.h"

enum RBitmapFillMode : uint32_t {
  kBitmapFillOrthogonal = 0,  // each cell mapped by an affine distortion
  kBitmapFillTransformed = 1,  // a pre-transformed block placed by blits
  kBitmapFillOneColour = 2,    // the pattern's average colour
};

struct _RBITMAPFILL {
  using Point = ZndMath::vector2dT<double, 1>;

  _RS* rs = nullptr;
  RECT area{};
  _RIMAGE* pattern = nullptr;
  MATRIX matrix;
  uint32_t flags = 0;
  uint32_t rowStagger = 0, columnStagger = 0;
  double staggerFraction = 0.0;
  uint32_t mirror = 0, flip = 0;
  uint32_t smooth = 0;
  uint32_t smoothPreparation = 0;
  uint32_t reduceFirst = 0;
  MATRIX workingMatrix;
  uint32_t mode = kBitmapFillOrthogonal;
  uint32_t rop = 0;
  uint8_t opacity = 255;
  _RIMAGE* destination = nullptr;
  _RIMAGE* alphaDestination = nullptr;
  RECT drawingRect{};
  RECT destinationRect{};
  int32_t chunkOffsetX = 0, chunkOffsetY = 0;
  int32_t bandOffsetX = 0, bandOffsetY = 0;
  uint32_t inBand = 0;
  int32_t cellWidth = 0, cellHeight = 0;
  int32_t flipPeriod = 1, mirrorPeriod = 1;
  Point areaCorners[4];
  double areaInPatternUnits = 0.0;
  RECT patternSpaceRect{};
  int32_t firstRow = 0, firstColumn = 0, rowCount = 0, columnCount = 0;
  uint32_t splitBase = 1, splitLevels = 1;
  Point cellCorners[4];
  double cellArea = 0.0, cellWidthAcross = 0.0, cellHeightAcross = 0.0;
  double blockPixelBudget = 65536.0;
  CFillTile* orthogonalTile = nullptr;
  int32_t blockRows = 1, blockColumns = 1;
  CFillTile* transformedTile = nullptr;
  uint32_t blockPreBuilt = 0;
  int32_t orthogonalBlockRows = 1, orthogonalBlockColumns = 1;
  CLR_COLORSPEC oneColour;
};

// Rows of the band image the band path draws a W x H area through into an
// image of `bitsPerPlane` bits: about 256 KB of pixels a band, or the whole
// height for areas wider than the band budget's square root.
int64_t BitmapFillBandHeight(int64_t W, int64_t H, int32_t bitsPerPlane);

// The colour context of a fill's operations: the render state's, or the
// active one.
ColorSystem::ColorContext BitmapFillContext(_RS* rs);
