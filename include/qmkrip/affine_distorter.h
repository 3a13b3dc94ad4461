// Applying a 2 x 2 linear map to an image in sharp steps: a vertical flip
// when the map mirrors, a resampling to its scale, a horizontal shear and a
// rotation. The last three are replaceable function objects, so a host can
// substitute its own resampler, shear or rotation.
#pragma once

#include <cstdint>
#include <functional>

#include <qmkrip/export.h>
#include <qmkrip/image.h>
#include <qmkrip/types.h>

struct _RS;
namespace ZndMath {
template <class T, int Kind>
struct vector2dT;
}

class QMKRIP_API CRipAffineDistorter {
 public:
  using Pivot = ZndMath::vector2dT<double, 1>;
  // The signature of RIPResample.
  using ResampleFunctor = std::function<RIPErrorCodeType(
      _RS*, _RIMAGE*, const RECT*, const RECT*, _RIMAGE*, const RECT*, _RIMAGE*, const RECT*,
      _RIMAGE*, const RECT*, uint32_t, int)>;
  // The signature of RIPShear.
  using ShearFunctor =
      std::function<RIPErrorCodeType(_RS*, _RIMAGE*, double, int, _RIMAGE**, unsigned, Pivot*)>;
  // The signature of RIPRotate2.
  using RotateFunctor =
      std::function<RIPErrorCodeType(_RS*, _RIMAGE*, double, _RIMAGE**, unsigned, Pivot*)>;

  // RIPResample, RIPShear and RIPRotate2.
  CRipAffineDistorter();
  CRipAffineDistorter(const CRipAffineDistorter& other);
  CRipAffineDistorter(CRipAffineDistorter&& other) noexcept;
  CRipAffineDistorter& operator=(const CRipAffineDistorter& other);
  CRipAffineDistorter& operator=(CRipAffineDistorter&& other) noexcept;
  ~CRipAffineDistorter();

  void SetResampleFunctor(const ResampleFunctor& f);
  void SetShearFunctor(const ShearFunctor& f);
  void SetRotateFunctor(const RotateFunctor& f);

  // Maps the source (cut to the box of its alpha image's coverage and to its
  // clip rectangle) by x' = a x + b y, y' = c x + d y into a new image that
  // carries its coverage as an alpha image (when the source has one or a
  // shear or rotation ran). `shearRotateMode` goes to the shear and rotate
  // steps, `resampleMode` to the resampling; the pivot, when given, follows
  // the image. RIP_OK with *out set; RIP_OK with *out null when the source's
  // coverage is empty or the scaled size is below one pixel; 6 for a null
  // source or out pointer, a map with det = 0 or an entry that is not finite,
  // an empty area or an unsupported type (9, 99 and the groups); 5 when an
  // image cannot be made; 9 when a conversion or flip fails; a step's own
  // failure. Calling a step whose function object is empty throws
  // std::bad_function_call, with everything made so far released.
  RIPErrorCodeType operator()(_RS* rs, _RIMAGE* source, double a, double b, double c, double d,
                              _RIMAGE** out, unsigned shearRotateMode, unsigned resampleMode,
                              Pivot* pivot) const;

 private:
  ResampleFunctor resample_;
  ShearFunctor shear_;
  RotateFunctor rotate_;
};

// RIPAffineDistort2 (qmkrip/transform.h) runs a default object.
