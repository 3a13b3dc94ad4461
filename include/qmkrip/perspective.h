// Projective maps between quadrilaterals, perspective correction of images
// and packed pixel buffers, and the largest axis-aligned rectangle inside a
// convex quadrilateral.
//
// A map is eight coefficients {a, b, c, d, e, f, g, h}: (x, y) goes to
//   X = (a x + b y + c) / (g x + h y + 1),  Y = (d x + e y + f) / (g x + h y + 1).
// Integer results are truncated toward zero and clamped to the 32-bit range
// (a non-finite value gives INT32_MIN).
#pragma once

#include <array>
#include <cstdint>
#include <tuple>
#include <utility>

#include <qmkrip/export.h>
#include <qmkrip/image.h>
#include <qmkrip/types.h>

#include "platform/zndclr/zndclr.h"
#include "platform/zndmath/zndmath.h"

using PerspectiveCoefficients = std::array<double, 8>;

// The result of every projective and perspective operation.
struct QMKRIP_API PerspectiveCorrectionStatus {
  PerspectiveCoefficients coefficients{};  // the map the operation found
  PerspectiveCoefficients second{};        // always zero
  bool ok = false;                         // the operation's verdict

  PerspectiveCorrectionStatus() = default;
  PerspectiveCorrectionStatus(const PerspectiveCorrectionStatus&) = default;
  PerspectiveCorrectionStatus& operator=(const PerspectiveCorrectionStatus&) = default;
  virtual ~PerspectiveCorrectionStatus();

  explicit operator bool() const { return ok; }

  // The forward and the inverse map of a point, truncated toward zero.
  static POINT Transform(const PerspectiveCoefficients& c, POINT p);
  static POINT BackwardsTransform(const PerspectiveCoefficients& c, POINT p);
};

// A rectangle of the host framework: top <= bottom.
struct CRect {
  int32_t left = 0, top = 0, right = 0, bottom = 0;
  friend bool operator==(const CRect&, const CRect&) = default;
};

namespace QmkRip {

// A packed pixel buffer: `rows` rows of `rowLength` pixels of `bytesPerPixel`
// bytes, one after another without padding, row 0 first.
struct QMKRIP_API ImageBufferSlice {
  unsigned char* data = nullptr;
  int bytesPerPixel = 0;
  int rows = 0;
  int rowLength = 0;

  // The first byte of pixel (x, y), offsets computed in 64 bits.
  unsigned char* GetPixelBytes(int x, int y) const;
};

QMKRIP_API POINT Transform(const PerspectiveCoefficients& c, const POINT& p);
// Bounds of the mapped corners, top the larger y.
QMKRIP_API RECT Transform(const PerspectiveCoefficients& c, RECT r);
QMKRIP_API POINT TransformBackwards(const PerspectiveCoefficients& c, const POINT& p);
QMKRIP_API ZndMath::vector2dT<double, 0> TransformBackwards(const PerspectiveCoefficients& c,
                                                            const ZndMath::vector2dT<double, 0>& p);
QMKRIP_API RECT TransformBackwards(const PerspectiveCoefficients& c, RECT r);

// Straightens the quadrilateral `corners` of `source` (buffer coordinates,
// corners in any order) onto `destination`, nearest sampling, rows on up to
// 16 threads. With `crop` only the quadrilateral shows, else the whole
// corrected source; destination pixels outside the source keep their bytes.
// The default status for pixel sizes outside 1, 2, 3, 4, 8, differing pixel
// sizes, negative sizes and sources of at most 64 pixels; the map with ok
// false without data or for a quadrilateral of zero width or height.
QMKRIP_API PerspectiveCorrectionStatus PerspectiveCorrectionDistort(ImageBufferSlice destination,
                                                                    ImageBufferSlice source,
                                                                    std::array<POINT, 4> corners,
                                                                    bool crop, POINT centre);

// The largest axis-aligned rectangle inside a convex quadrilateral whose
// corners are given in order around its boundary.
class QMKRIP_API MaxRectInQuad {
 public:
  explicit MaxRectInQuad(const std::array<POINT, 4>& corners);
  explicit MaxRectInQuad(const RECT& rect);
  MaxRectInQuad(const MaxRectInQuad&) = default;
  MaxRectInQuad& operator=(const MaxRectInQuad&) = default;
  MaxRectInQuad& operator=(MaxRectInQuad&&) = default;

  // Moves the corners into a frame whose origin is their lower left bound.
  void Initialize();
  // Asks for a rectangle centred on `centre` (the local frame once
  // initialised).
  void SetRectCenter(const POINT& centre);
  // Rotates the corners about `pivot` by `angle` tenths of a degree
  // (counter-clockwise); before initialisation.
  void RotateQuad(int angle, const POINT& pivot);
  // In the local frame, top <= bottom; {0, 0, 0, 0} when nothing of positive
  // area fits. The same answer for every thread count.
  RECT ComputeMaxRect();

  struct QuadEdge {
    int32_t x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  };
  struct ResultVariables {
    double area = 0;
    int height = 0;
    int width = 0;
    POINT corner{0, 0};
  };
  struct BitOfWork {
    int first = 0;
    int end = 0;
  };

 protected:
  bool LineIntersect(const QuadEdge& e, const QuadEdge& f, POINT& out) const;
  std::tuple<int, int> GetYIntersect(int x);
  int GetXIntersect(int y) const;

 private:
  std::tuple<int, int> ColumnRange(int x) const;
  void Search(int x, int step, const int* right, ResultVariables& best, int64_t& bestArea,
              bool orderTies) const;

  RECT bounds_{0, 0, 0, 0};
  bool initialised_ = false;
  bool hasCentre_ = false;
  POINT centre_{0, 0};
  std::array<POINT, 4> corners_{};
  std::array<QuadEdge, 4> edges_{};
};

// The size of aspect w : h whose longer side is `size`: into *outWidth and
// *outHeight; nothing written for null pointers or w or h 0.
QMKRIP_API void FitRect(int w, int h, int size, int* outWidth, int* outHeight);

}  // namespace QmkRip

// The scaling map of one rectangle onto another (ok true).
QMKRIP_API PerspectiveCorrectionStatus RIPFindScalingTransformation(RECT from, RECT to);
QMKRIP_API PerspectiveCorrectionStatus
RIPFindScalingTransformation(const std::array<ZndMath::vector2dT<double, 0>, 4>& from,
                             const std::array<ZndMath::vector2dT<double, 0>, 4>& to);
// Reorders the points by angle about the centre of their bounds and returns
// the bounds (top <= bottom); {0, 0, 0, 0} for a null array or no points.
QMKRIP_API CRect RIPSortRDPOINTS(uint64_t count, POINT* points);
// Solves a fixed trapezoid onto a square and checks the corners.
QMKRIP_API PerspectiveCorrectionStatus RIPPerspectiveCorrectionDistortSelfTest();
// The destination size {0, 0, w, h} and the map of a correction of a
// width x height source, without touching pixels; the status is never ok.
QMKRIP_API std::pair<RECT, PerspectiveCorrectionStatus> RIPPerspectiveCorrectionPredictSize(
    int width, int height, std::array<POINT, 4> corners, bool crop);
// The image form of QmkRip::PerspectiveCorrectionDistort: both images of one
// pixel size; destination pixels the source does not cover take
// `background`. Throws std::bad_alloc when a pixel buffer cannot be made,
// leaving the destination unchanged.
QMKRIP_API PerspectiveCorrectionStatus
RIPPerspectiveCorrectionDistort(_RIMAGE* destination, _RIMAGE* source, std::array<POINT, 4> corners,
                                bool crop, CLR_COLORSPEC background, POINT centre);
