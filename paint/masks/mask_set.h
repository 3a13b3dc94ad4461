// The masks one painting or blitting call walks with, gathered in one place
// so that every call treats them alike, and the row walker run over them.
//
// The destination side is the destination image's own run-length mask and
// alpha image, used unless RIPROP_IGNOREDSTMASK / RIPROP_IGNOREDSTSOFTMASK
// are set. The source side is what RIPROP_USEMASK / RIPROP_USESOFTMASK ask
// for: the caller's mask and second image (painting, destination
// coordinates) or the source image's own mask and alpha image (blits, source
// coordinates).
#pragma once

#include "core/rowwalker/row_walker.h"
#include "qmkrip/mask.h"
#include "qmkrip/rop.h"
#include "qmkrip/types.h"

struct _RIMAGE;
struct _RS;

struct RMaskSet {
  _RMASK* dstMask = nullptr;
  RECT dstMaskRect{};
  _RIMAGE* dstAlpha = nullptr;
  RECT dstAlphaRect{};
  _RMASK* srcMask = nullptr;
  RECT srcMaskRect{};
  _RIMAGE* srcSoft = nullptr;
  RECT srcSoftRect{};

  bool AnyRunMask() const { return dstMask || srcMask; }
  bool AnyCoverage() const { return dstAlpha || srcSoft; }
  bool Any() const { return AnyRunMask() || AnyCoverage(); }
};

// The masks of a call on `destination` with the flag bits of `rop`. An
// image's own mask takes part only when it is encoded (RIPMaskPresent); a
// source-side mask is taken as given, so that one without its runs makes the
// row walker refuse the call. A source-side mask or soft image without its
// rectangle takes no part. Every rectangle has its right and top limited to
// the size of what it places, so that a walk never leaves a mask.
RMaskSet GatherMaskSet(const _RIMAGE* destination, RIPROP rop, _RMASK* srcMask,
                       const RECT* srcMaskRect, _RIMAGE* srcSoft, const RECT* srcSoftRect);

// The source side of a blit: the source image's own mask (only when encoded)
// and alpha image with their rectangles.
RMaskSet GatherBlitMaskSet(const _RIMAGE* destination, const _RIMAGE* source, RIPROP rop);

// A row walker over a mask set, reused from piece to piece; it frees its
// arrays when it goes.
class RMaskWalker {
 public:
  RMaskWalker() = default;
  ~RMaskWalker() { FreeRowWalker(&walker_); }
  RMaskWalker(const RMaskWalker&) = delete;
  RMaskWalker& operator=(const RMaskWalker&) = delete;

  // Walks `dstPiece` (destination coordinates) with `callbacks` through the
  // masks of `masks`; `srcPiece` is the matching source piece of a blit, or
  // null when the source side lies in destination coordinates. 1 on
  // success, 0 when the walker cannot be set up or the run fails. `mixedRow`
  // (may be null) becomes the walker's mixed-row callback.
  int Run(const _RS* rs, const RROWCALLBACKS& callbacks, const RECT& dstPiece, const RECT* srcPiece,
          const RMaskSet& masks,
          int (*mixedRow)(void* userData, int x, int y, int count,
                          const uint8_t* coverage) = nullptr);

 private:
  RROWWALKER walker_{};
};
