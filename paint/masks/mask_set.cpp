// The mask set of a painting or blitting call and its row walker.
#include "paint/masks/mask_set.h"

#include "paint/painter/painter.h"
#include "qmkrip/image.h"

namespace {

// Collects the masks of a call into one RMaskSet and drives the row walker over them.
// GatherBlitMaskSet hands the source image's own masks to GatherMaskSet, which fills the
// destination side and then, as the flags ask, the source side. An entry left null takes no part,
// and RMaskWalker::Run passes a null rectangle along with it.
void TakeDestinationSide(RMaskSet* set, const _RIMAGE* destination, RIPROP rop) {
  _RMASK* mask = destination->mask;
  if (mask && mask->runs && !(rop & RIPROP_IGNOREDSTMASK)) {
    set->dstMask = mask;
    set->dstMaskRect = LimitRectToSize(destination->maskRect, mask->width, mask->height);
  }
  _RIMAGE* alpha = destination->alpha;
  if (alpha && !(rop & RIPROP_IGNOREDSTSOFTMASK)) {
    set->dstAlpha = alpha;
    set->dstAlphaRect = LimitRectToSize(destination->alphaRect, alpha->width, alpha->height);
  }
}

}  // namespace

RMaskSet GatherMaskSet(const _RIMAGE* destination, RIPROP rop, _RMASK* srcMask,
                       const RECT* srcMaskRect, _RIMAGE* srcSoft, const RECT* srcSoftRect) {
  RMaskSet set;
  TakeDestinationSide(&set, destination, rop);
  if ((rop & RIPROP_USEMASK) && srcMask && srcMaskRect) {
    set.srcMask = srcMask;
    set.srcMaskRect = LimitRectToSize(*srcMaskRect, srcMask->width, srcMask->height);
  }
  if ((rop & RIPROP_USESOFTMASK) && srcSoft && srcSoftRect) {
    set.srcSoft = srcSoft;
    set.srcSoftRect = LimitRectToSize(*srcSoftRect, srcSoft->width, srcSoft->height);
  }
  return set;
}

RMaskSet GatherBlitMaskSet(const _RIMAGE* destination, const _RIMAGE* source, RIPROP rop) {
  // The runs are checked here because GatherMaskSet accepts a source mask without looking at them.
  _RMASK* mask = source->mask && source->mask->runs ? source->mask : nullptr;
  return GatherMaskSet(destination, rop, mask, &source->maskRect, source->alpha,
                       &source->alphaRect);
}

int RMaskWalker::Run(const _RS* rs, const RROWCALLBACKS& callbacks, const RECT& dstPiece,
                     const RECT* srcPiece, const RMaskSet& m,
                     int (*mixedRow)(void* userData, int x, int y, int count,
                                     const uint8_t* coverage)) {
  // Without a source piece the source masks lie in destination coordinates, so one rectangle
  // serves both sides.
  const RECT* src = srcPiece ? srcPiece : &dstPiece;
  if (!InitRowWalker(&walker_, rs, &callbacks, &dstPiece, src, m.dstMask,
                     m.dstMask ? &m.dstMaskRect : nullptr, m.dstAlpha,
                     m.dstAlpha ? &m.dstAlphaRect : nullptr, nullptr, m.srcMask,
                     m.srcMask ? &m.srcMaskRect : nullptr, m.srcSoft,
                     m.srcSoft ? &m.srcSoftRect : nullptr)) {
    return 0;
  }
  // Set after InitRowWalker has succeeded and before the run, for every piece, as the walker is
  // reused.
  SetRowWalkerMixedRow(&walker_, mixedRow);
  return RunRowWalker(&walker_, rs) ? 1 : 0;
}
