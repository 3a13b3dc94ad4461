// Fill tiles of the bitmap pattern fill: the image that is repeated over an
// area with the geometry of the repetition (origin of the pattern inside
// the image, steps to the next tile, stagger between lines of tiles), and
// the building of such images from a pattern: blocks of cells with stagger,
// mirrored columns and flipped rows and margins taken from the neighbouring
// cells, and blocks mapped once through the fill's matrix.
#pragma once

#include <cstdint>

#include "fills/pattern/grid_iterator.h"
#include "platform/zndclr/zndclr.h"
#include "platform/zndmath/zndmath.h"
#include "qmkrip/palette.h"
#include "qmkrip/types.h"

struct _RIMAGE;

class CFillTile {
 public:
  using Point = ZndMath::vector2dT<double, 1>;
  using Vector = ZndMath::vector2dT<double, 0>;

  explicit CFillTile(const ColorSystem::ColorContext& context) : colourContext(context) {}
  virtual ~CFillTile();
  CFillTile(const CFillTile&) = delete;
  CFillTile& operator=(const CFillTile&) = delete;

  virtual void GetOrigin(POINT& origin) = 0;
  virtual void GetOriginPoint(Point& origin) = 0;
  virtual void GetXStep(Vector& step) = 0;
  virtual void GetYStep(Vector& step) = 0;
  virtual void GetStagger(POINT& stagger) = 0;
  virtual void GetStaggerVector(Vector& stagger) = 0;

  _RIMAGE* tileImage = nullptr;
  _RIMAGE* destinationCopy = nullptr;  // the tile image in the last destination's type
  _RIMAGE* coverageImage = nullptr;    // one-bit, 1 where the tile holds pattern
  _RIMAGE* alphaImage = nullptr;       // the pattern's transparency, laid out like the tile
  double staggerFraction = 0.0;
  uint32_t rowMajor = 1;
  uint32_t ownsTileImage = 1;
  ColorSystem::ColorContext colourContext;
};

class COrthogonalTile : public CFillTile {
 public:
  using CFillTile::CFillTile;
  void GetOrigin(POINT& origin) override { origin = POINT{originX, originY}; }
  void GetOriginPoint(Point& origin) override { origin = Point{double(originX), double(originY)}; }
  void GetXStep(Vector& step) override { step = Vector{double(xStep), 0.0}; }
  void GetYStep(Vector& step) override { step = Vector{0.0, double(yStep)}; }
  void GetStagger(POINT& stagger) override {
    stagger = rowMajor ? POINT{staggerLength, 0} : POINT{0, staggerLength};
  }
  void GetStaggerVector(Vector& stagger) override {
    POINT p;
    GetStagger(p);
    stagger = Vector{double(p.x), double(p.y)};
  }

  int32_t xStep = 0, yStep = 0;
  int32_t originX = 0, originY = 0;
  int32_t staggerLength = 0;
};

// A built block: the tile image is owned.
class CTiledOrthogonalTile : public COrthogonalTile {
 public:
  using COrthogonalTile::COrthogonalTile;
};

class CTransformedTile : public CFillTile {
 public:
  // Builds the block of *rows x *columns cells of `pattern` (cells of
  // cellWidth x cellHeight) mapped through `cellMatrix`; without a tile
  // image afterwards the construction failed.
  CTransformedTile(int* rows, int* columns, const _RTILINGOPTS* options, _RIMAGE* pattern,
                   int maximumCount, int cellWidth, int cellHeight, const MATRIX& cellMatrix,
                   int smooth, int smoothPreparation, int reduceFirst,
                   const ColorSystem::ColorContext& context);
  void GetOrigin(POINT& o) override;
  void GetOriginPoint(Point& o) override { o = origin; }
  void GetXStep(Vector& step) override { step = xStep; }
  void GetYStep(Vector& step) override { step = yStep; }
  void GetStagger(POINT& s) override;
  void GetStaggerVector(Vector& s) override { s = staggerVector; }

  Vector xStep{}, yStep{};
  Point origin{};
  Vector staggerVector{};
};

// Half away from zero.
inline int64_t RoundHalfAway(double v) { return static_cast<int64_t>(v < 0 ? v - 0.5 : v + 0.5); }

// Tile image management.
void ReleaseTileImages(CFillTile* tile);
// The image to draw into `destination`: the tile image or a copy converted to
// the destination's type (and palette); a one-bit destination thresholds a
// gray tile at `threshold` (above 255: no threshold). Null on failure.
_RIMAGE* TileImageForDestination(CFillTile* tile, _RIMAGE* destination, uint32_t threshold);
// Converts the tile image in place to `type`; 0, the tile unchanged, on failure.
int ConvertTileImage(CFillTile* tile, uint32_t type);
// Gives `image` the tile image's mask and alpha image (not owned).
void ShareMaskAndAlpha(CFillTile* tile, _RIMAGE* image);
// Takes the borrowed mask and alpha image off `image` again.
void UnshareMaskAndAlpha(_RIMAGE* image);

// Pattern images.
_RIMAGE* CreatePatternWorkImage(uint32_t type, int64_t width, int64_t height,
                                __RPALETTE* palette, int sharePalette,
                                const ColorSystem::ColorContext& context);
_RIMAGE* ResizePatternImage(_RIMAGE* source, int width, int height, int smooth, int reduceFirst,
                            const ColorSystem::ColorContext& context);
_RIMAGE* ConvertPatternImage(uint32_t type, __RPALETTE* palette, _RIMAGE* source,
                             const ColorSystem::ColorContext& context, uint32_t threshold);
// Moves every edge of a convex quadrilateral outward by `distance`; 0 when
// neighbouring edges end up parallel or an edge has no length.
int OffsetQuadOutward(CFillTile::Point points[4], double distance);
// base^levels >= n with base at most 16 where possible and the fewest levels.
void SplitCount(uint32_t n, uint32_t& base, uint32_t& levels);

// Tile building.
int BuildTileBlock(COrthogonalTile* tile, int rows, int columns, int marginX, int marginY,
                   _RIMAGE* pattern, const _RTILINGOPTS* options, int transformedMode,
                   int keepCoverageImage, int growX, int growY, int sizeFromBounds);
int ChooseSubBlock(int& subRows, int& subColumns, int rows, int columns, int maximumCount,
                   int cellWidth, int cellHeight, int mirror, int flip);
int BuildTileImage(COrthogonalTile* tile, int* rows, int* columns, int marginX, int marginY,
                   _RIMAGE* pattern, int maximumCount, const _RTILINGOPTS* options,
                   int transformedMode, int keepCoverageImage, int growX, int growY,
                   int sizeFromBounds);
int BuildRepeatedTileBlock(COrthogonalTile* tile, int* rows, int* columns, int marginX,
                           int marginY, _RIMAGE* pattern, const _RTILINGOPTS* options,
                           int transformedMode, int keepCoverageImage, int growX, int growY,
                           int sizeFromBounds, int subRows, int subColumns);
int BuildScaledTileImage(COrthogonalTile* tile, int* rows, int* columns, int marginX, int marginY,
                         _RIMAGE* pattern, int cellWidth, int cellHeight, int smooth,
                         int reduceFirst, int maximumCount, const _RTILINGOPTS* options, int growX,
                         int growY);
void StaggerScaleFactors(int& kx, int& ky, int rows, int columns, int cellWidth, int cellHeight,
                         const _RTILINGOPTS* options);

// Largest side of a pattern work image and of a block.
constexpr int64_t kMaxPatternSide = 30000;
