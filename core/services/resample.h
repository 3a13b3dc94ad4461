// Resampling entry points used by the stretch blit, implemented in
// transform/ above the blit engine that calls them. This build samples by
// point only: the point-resampling handle is made for stretch mode 1 (the
// stretch blit samples those rows itself), every filtered mode is refused, so
// filtered stretches fail instead of silently point-sampling.
#pragma once
#include <cstdint>
#include "qmkrip/image.h"
#include "qmkrip/types.h"

struct _RS;

// Resamples the source rectangle onto the destination rectangle inside the
// clip rectangle. Not available: RIP_ERR_INVALID_ARGUMENT for missing
// arguments, else RIP_ERR_GENERAL.
RIPErrorCodeType RIPResample(_RS* rs, _RIMAGE* destination, const RECT* clip,
                             const RECT* destinationRect, _RIMAGE* destinationMask,
                             const RECT* destinationMaskRect, _RIMAGE* source,
                             const RECT* sourceRect, _RIMAGE* sourceMask,
                             const RECT* sourceMaskRect, uint32_t mode, int composite);

// Makes a point-resampling handle: RIP_OK with *handle set for mode 1;
// RIP_ERR_INVALID_ARGUMENT for a null handle pointer or source or a mode
// outside 1..4; RIP_ERR_GENERAL for the filtered modes 2..4.
RIPErrorCodeType RIPResamplePointSetup(void** handle, _RIMAGE* source, const RECT* sourceRect,
                                       _RIMAGE* mask, const RECT* maskRect, uint32_t mode,
                                       int clip, _RIMAGE* typeImage, uint32_t outputType);

// Samples one point: not available, RIP_ERR_GENERAL (RIP_ERR_INVALID_ARGUMENT
// for a null handle or output).
RIPErrorCodeType RIPResamplePoint(uint8_t* pixel, uint8_t* maskByte, float scaleX, float scaleY,
                                  float x, float y, void* handle);

// Frees a handle: RIP_OK, or RIP_ERR_INVALID_ARGUMENT for null.
RIPErrorCodeType RIPResamplePointTeardown(void* handle);
