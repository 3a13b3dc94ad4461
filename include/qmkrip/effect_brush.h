// The effect brush: a tip image, cut by its run-length mask, that the host's
// callback fills from a source image before each dab.
#pragma once

#include <cstdint>

#include <qmkrip/export.h>
#include <qmkrip/types.h>

struct _RS;
struct _RIMAGE;
struct _RMASK;

// Fills the tip region starting at tipPoint from the source rectangle.
using EFFECTBRUSHPROC = int (*)(_RIMAGE* source, const RECT* sourceRect, _RIMAGE* tip,
                                const POINT* tipPoint, unsigned char* userData);

// Allocated with malloc; owns its tip image and the tip's run-length mask.
struct _REFFECTBRUSH {
  int16_t size;             // tip width in device pixels before turning, at least 1
  uint16_t shape;           // 0 ellipse, 1 rectangle, 2 custom mask
  int16_t aspect;           // tip height, percent of the size
  int16_t angle;            // turn of the tip, whole degrees
  _RIMAGE* tip;             // may be null
  unsigned char* userData;  // the host's, not owned
  EFFECTBRUSHPROC proc;
};

// A brush of `size` device pixels (at least 1) whose tip is an ellipse
// (shape 0) or rectangle (1) of size x ceil(size * aspect / 100), turned by
// `angle` degrees, or (shape 2) the caller's mask, copied; other shapes give
// a tip that copies nothing. Null for a size below 1 or a failure.
QMKRIP_API _REFFECTBRUSH* RIPCreateEffectBrush(short size, unsigned short shape, short aspect,
                                               short angle, _RMASK* mask, unsigned char* userData,
                                               EFFECTBRUSHPROC proc);
// One dab of the render state's brush: the callback fills the tip from the
// source around (sx, sy) (logical in srcRs; device pixels without one), then
// the tip, cut by its shape, is copied centred onto (x, y). A tip of the
// destination's type (and palette) is used, so the brush's own is never
// re-typed. 0 without a brush or callback, when the callback gives 0 or on
// failure; 1 for a dab outside the source or the destination.
QMKRIP_API int RIPDrawEffectBrushAt(_RS* rs, _RIMAGE* destination, RIPLong x, RIPLong y, _RS* srcRs,
                                    _RIMAGE* source, RIPLong sx, RIPLong sy);

// Destroys the tip's mask and the tip image and frees the brush. 1 when both
// destroys succeed; 0 for a null brush.
QMKRIP_API int RIPDestroyEffectBrush(_REFFECTBRUSH* brush);

// Hands the brush to the render state and returns the one it replaces, which
// the caller then owns (null for a null render state).
QMKRIP_API _REFFECTBRUSH* RIPSetEffectBrush(_RS* rs, _REFFECTBRUSH* brush);
// The render state's brush, or null.
QMKRIP_API _REFFECTBRUSH* RIPGetEffectBrush(_RS* rs);
