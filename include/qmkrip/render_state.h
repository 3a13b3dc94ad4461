// The render state: colours, raster operation and opacity, the map mode
// between logical and device coordinates, fill mode and effect brush,
// stretch and render modes, anti-aliasing, progress callback, colour context
// and proof settings of a drawing or copying operation.
//
// Render states are recycled through a pool of 10. Getters of a null render
// state give neutral values and setters then do nothing; value setters return
// the previous value.
#pragma once

#include <cstdint>

#include <qmkrip/convert.h>
#include <qmkrip/export.h>
#include <qmkrip/progress_types.h>
#include <qmkrip/types.h>

#include "platform/zndclr/zndclr.h"

struct _RIMAGE;
struct _RFILLMODE;
struct _REFFECTBRUSH;

// Resampling filters: the stretch mode of a render state.
enum R_STRETCH_ENUM : uint32_t {
  R_STRETCH_POINT = 1,   // point sampling
  R_STRETCH_LINEAR = 2,  // area average when reducing, linear interpolation when enlarging
  R_STRETCH_TENT = 3,    // tent filter
  R_STRETCH_CUBIC = 4,   // cubic filter
};

// Allocated by RIPCreateRS and returned with RIPDestroyRS. The host writes
// aaMode, progressProc and progressData directly; everything else goes
// through the functions below.
struct _RS {
  _REFFECTBRUSH* effectBrush;  // owned
  CLR_COLORSPEC bkColor;       // background colour
  CLR_COLORSPEC fgColor;       // foreground (pen) colour
  uint32_t renderType;         // R_RENDERTYPE (qmkrip/convert.h)
  uint32_t stretchMode;        // R_STRETCH_ENUM
  uint32_t rop;                // raster-operation code (low 16 bits)
  int32_t aaMode;              // 0 aliased, 1 anti-aliased, 2 sub-pixel
  uint8_t opacity;             // 255 opaque
  _RFILLMODE* fillMode;        // owned; kept across pooling
  POINT curPos;                // current position, device coordinates
  int32_t logExtX;             // map mode: logical and device extents
  int32_t logExtY;
  int32_t devExtX;
  int32_t devExtY;
  int32_t mapKindX;  // R_MAPKIND_ENUM of each axis
  int32_t mapKindY;
  double logPerDevX;  // |logical extent / device extent|
  double logPerDevY;
  double devPerLogX;  // |device extent / logical extent|
  double devPerLogY;
  POINT logOrigin;
  POINT devOrigin;
  RIPPROGRESSPROC progressProc;     // null: no reporting
  unsigned long long progressData;  // handed to progressProc
  uint32_t softMaskScan;            // nonzero: scan soft masks without run encoding into runs
  int32_t ditherIntensity;          // percent
  ColorSystem::ColorContext colorContext;                // empty: the active context
  const ColorSystem::ProofColorSettings* proofSettings;  // not owned
};

// ---- Creation and destruction --------------------------------------------------

// A render state in its default state, taken from the pool or allocated;
// null when memory runs out.
QMKRIP_API _RS* RIPCreateRS(const ColorSystem::ColorContext& context,
                            const ColorSystem::ProofColorSettings* proof);
// With the active view's proof settings.
QMKRIP_API _RS* RIPCreateRS(const ColorSystem::ColorContext& context);
// With an empty (active) context and the active view's proof settings.
QMKRIP_API _RS* RIPCreateRS();
// Returns the render state to the pool, or frees it when the pool is full.
// Always 1.
QMKRIP_API int RIPDestroyRS(_RS* rs);

// ---- Values (null render state: the value in brackets) -------------------------

QMKRIP_API uint32_t RIPGetROP(_RS* rs);                // [42]
QMKRIP_API uint32_t RIPSetROP(_RS* rs, uint32_t rop);  // stores the low 16 bits
QMKRIP_API uint8_t RIPGetOpacity(_RS* rs);             // [255]
QMKRIP_API uint8_t RIPSetOpacity(_RS* rs, uint8_t opacity);
QMKRIP_API uint8_t RIPGetTransparency(_RS* rs);  // [0], 255 - opacity
QMKRIP_API uint8_t RIPSetTransparency(_RS* rs, uint8_t transparency);
QMKRIP_API uint32_t RIPGetStretchMode(_RS* rs);  // [0]
QMKRIP_API uint32_t RIPSetStretchMode(_RS* rs, uint32_t mode);
QMKRIP_API uint32_t RIPSetRenderType(_RS* rs, uint32_t renderType);  // [0xFFFFFFFF]
QMKRIP_API int RIPGetDitherIntensity(_RS* rs);                       // [100]
QMKRIP_API int RIPSetDitherIntensity(_RS* rs, int intensity);
QMKRIP_API _RFILLMODE* RIPGetFillMode(_RS* rs);  // [null]
// The render state takes the new fill mode; the caller owns the returned old one.
QMKRIP_API _RFILLMODE* RIPSetFillMode(_RS* rs, _RFILLMODE* fillMode);

// The render state's context, or the active one for a null render state or
// an empty context.
QMKRIP_API const ColorSystem::ColorContext& RIPGetColorContext(_RS* rs);
QMKRIP_API void RIPSetColorContext(_RS* rs, const ColorSystem::ColorContext& context);
QMKRIP_API const ColorSystem::ProofColorSettings* RIPGetProofColorSettings(_RS* rs);
QMKRIP_API void RIPSetProofColorSettings(_RS* rs, const ColorSystem::ProofColorSettings* proof);

// ---- Colours and points (the old value goes to the first argument) ------------

QMKRIP_API void RIPSetBackgroundClr(CLR_COLORSPEC* old, _RS* rs, const CLR_COLORSPEC* color);
QMKRIP_API void RIPSetForegroundClr(CLR_COLORSPEC* old, _RS* rs, const CLR_COLORSPEC* color);
QMKRIP_API void RIPGetBackgroundClr(CLR_COLORSPEC* out, _RS* rs);
QMKRIP_API void RIPGetForegroundClr(CLR_COLORSPEC* out, _RS* rs);
QMKRIP_API void RIPSetLogOriginPoint(POINT* old, _RS* rs, const POINT* origin);
QMKRIP_API void RIPSetDevOriginPoint(POINT* old, _RS* rs, const POINT* origin);
QMKRIP_API void RIPGetLogOriginPoint(POINT* out, _RS* rs);
QMKRIP_API void RIPGetDevOriginPoint(POINT* out, _RS* rs);
// Stores a logical point as the current position in device coordinates.
// 0 when either pointer is null.
QMKRIP_API int RIPSetCurrentPosition(_RS* rs, const POINT* position);
// The current position in logical coordinates.
QMKRIP_API void RIPGetCurrentPosition(POINT* out, _RS* rs);

// ---- Map mode ------------------------------------------------------------------

// Stores the four extents and derives each axis's kind and scales. 1 when
// neither axis is degenerate (the extents are stored all the same).
QMKRIP_API int RIPSetMapMode(_RS* rs, RIPLong logX, RIPLong logY, RIPLong devX, RIPLong devY);
QMKRIP_API void RIPGetMapMode(_RS* rs, RIPLong* logX, RIPLong* logY, RIPLong* devX, RIPLong* devY);
// Maps the logical rectangle onto the device rectangle (inclusive sizes with
// sign); a nonzero flag makes a logical rectangle of zero height flip y.
QMKRIP_API void RIPSetContextMap(_RS* rs, const RECT* device, const RECT* logical, int flag);
// Copies extents and origins. 0 when either render state is null.
QMKRIP_API int RIPCopyMappingMode(_RS* destination, _RS* source);

// Fills the whole image with the render state's fill mode. 0 without a fill mode.
QMKRIP_API int RIPImageFill(_RS* rs, _RIMAGE* image);
