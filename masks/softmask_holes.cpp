// Hole removal: the unselected regions of a soft mask that the image border
// does not reach are closed. The below-threshold pixels are flooded from
// every border pixel that no earlier flood reached, all into one one-bit
// image, so each outside region costs one flood of its own pixels.
#include <algorithm>
#include <memory>
#include <new>

#include "core/mask/mask_encode.h"
#include "core/progress/progress.h"
#include "core/rs/rs_owner.h"
#include "fills/flood/flood_fill.h"
#include "qmkrip/blit.h"
#include "qmkrip/convert.h"
#include "qmkrip/fill_mode.h"
#include "qmkrip/image.h"
#include "qmkrip/mask.h"
#include "qmkrip/paint.h"
#include "qmkrip/render_state.h"
#include "qmkrip/rop.h"

namespace {

using ImagePtr = std::unique_ptr<_RIMAGE, CleanupRImage>;

// The progress state's callback as it was, put back on every way out.
struct ProgressScope {
  _RS* rs;
  RPROGRESSRANGE range{};
  ~ProgressScope() { PopProgressSubRange(&range, rs); }
};

int RemoveHoles(_RS* callers, _RIMAGE* softMask, unsigned char threshold) {
  const int32_t w = softMask->width, h = softMask->height;
  const ColorSystem::ColorContext& context = callers != nullptr
                                                 ? callers->colorContext.Resolve()
                                                 : ColorSystem::ColorContext::GetActiveColorContext();
  const ColorSystem::ProofColorSettings* proof =
      ColorSystem::ViewProofSettings::GetActiveViewSettings(nullptr).GetSafeActiveProofSettings();
  RenderStatePtr fill(RIPCreateRS(context, proof));
  RenderStatePtr progress(RIPCreateRS(context, proof));
  if (!fill || !progress) return 0;
  // Zero tolerance around the seed: the flood takes the seed's value only.
  const CLR_COLORSPEC black = CLR_COLORSPEC::MakeGRAY(0);
  _RFILLMODE* fillMode = RIPCreateFillMode(R_FILL_UNIFORM, 1, 1, &black, nullptr, &black, &black,
                                           0, 0, 0, 0, nullptr, nullptr, 0);
  if (fillMode == nullptr) return 0;
  RIPDestroyFillMode(RIPSetFillMode(fill.get(), fillMode));
  if (callers != nullptr) {
    progress->progressProc = callers->progressProc;
    progress->progressData = callers->progressData;
  }
  ProgressScope scope{progress.get()};
  PushProgressSubRange(&scope.range, progress.get(), 1, 2);

  ImagePtr below(RIPCreateImageEx2(R_IMG_BW1, w, h, 0, 0, 1, nullptr, nullptr));
  if (!below || RIPSetBWImgFromGrayImg(below.get(), 0, 0, softMask, 0, 0, w, h, threshold) != 1 ||
      RIPStretchBlitInContext(fill.get(), below.get(), 0, 0, w, h, nullptr, below.get(), 0, 0, w,
                              h, nullptr, RIPROP_COPYINVERTED) == 0) {
    return 0;
  }
  scope.range.base += scope.range.part;
  scope.range.part = scope.range.whole - scope.range.part;

  // The outside: the below-threshold regions that hold a border pixel,
  // flooded into one one-bit image from each border pixel not yet reached.
  CLR_COLORSPEC off = CLR_COLORSPEC::MakeBW(0);
  ImagePtr outside(RIPCreateImageEx2(R_IMG_BW1, w, h, 0, 0, 1, &off, nullptr));
  if (!outside) return 0;
  RPROGRESSTRACKER tracker;
  InitProgressTracker(&tracker, progress.get(), uint32_t(h));
  for (int32_t y = 0; y < h; ++y) {
    if (StepProgressTracker(&tracker)) return 0;
    const bool wholeRow = y == 0 || y == h - 1;
    for (int32_t x = 0; x < w; x = wholeRow || x == w - 1 ? x + 1 : w - 1) {
      if (GetBWPixelBit(below.get(), x, y) == 0 || GetBWPixelBit(outside.get(), x, y) != 0) {
        continue;
      }
      const POINT seed = FloodSeedToDevice(fill.get(), POINT{x, y});
      int cancelled = 0;
      if (BuildBWFloodMask(nullptr, outside.get(), below.get(), nullptr, fillMode, seed.x, seed.y,
                           &cancelled) != 1) {
        return 0;
      }
    }
  }
  // 255 everywhere but outside.
  if (RIPStretchBlitInContext(fill.get(), outside.get(), 0, 0, w, h, nullptr, outside.get(), 0, 0,
                              w, h, nullptr, RIPROP_COPYINVERTED) == 0 ||
      RIPStretchBlitInContext(fill.get(), softMask, 0, 0, w, h, nullptr, outside.get(), 0, 0, w,
                              h, nullptr, RIPROP_IGNOREDSTMASK | RIPROP_IGNOREDSTSOFTMASK) == 0) {
    return 0;
  }
  if (softMask->rleMask != nullptr) EncodeSoftMaskRuns(softMask, nullptr);
  return 1;
}

}  // namespace

int RIPRemoveSoftMaskHoles(_RS* rs, _RIMAGE* softMask, unsigned char threshold) {
  if (softMask == nullptr || softMask->type != R_IMG_SOFTMASK || softMask->width < 1 ||
      softMask->height < 1) {
    return 0;
  }
  try {
    return RemoveHoles(rs, softMask, threshold);
  } catch (const std::bad_alloc&) { return 0; }
}
