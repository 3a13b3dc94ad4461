// Mask operations that draw masks into one-bit images, combine or stretch
// the images with the blit, and encode the result again.

#include "core/mask/mask_blit.h"

#include <memory>

#include "core/coord/rect.h"
#include "core/mask/mask_encode.h"
#include "core/mask/run_table.h"
#include "core/services/stretch_blit.h"
#include "qmkrip/blit.h"
#include "qmkrip/image.h"
#include "qmkrip/render_state.h"

namespace {

using ImagePtr = std::unique_ptr<_RIMAGE, CleanupRImage>;

// A cleared one-bit image (every pixel off), tiled when the manager runs.
ImagePtr NewBitImage(int32_t width, int32_t height) {
  return ImagePtr(RIPCreateImageEx2(R_IMG_BW1, width, height, 0, 0, 1, nullptr, nullptr));
}

}  // namespace

int ScaleMask(_RMASK* newMask, const RECT* newRect, const RECT* dstClip, const _RMASK* source,
              const RECT* srcRect, const RECT* srcClip) {
  if (!newMask || !newRect || !dstClip || !source || !srcRect || !srcClip) return 0;
  // Sizes beyond the 32-bit range stop at its end, which no image takes.
  const int32_t newWidth = SaturateInt32(RectWidth(*newRect));
  const int32_t newHeight = SaturateInt32(RectHeight(*newRect));
  ImagePtr sourceImage =
      NewBitImage(SaturateInt32(RectWidth(*srcRect)), SaturateInt32(RectHeight(*srcRect)));
  ImagePtr newImage = NewBitImage(newWidth, newHeight);
  RECT dstMapping{}, srcMapping{};
  // DrawMaskToBWImage puts the corner of srcRect at image (0, 0), so each clip is moved to the
  // origin of its own rectangle: with srcRect.left 100, a srcClip.left of 120 becomes 20. The
  // negation is widened to 64 bits because the negative of the smallest 32-bit value does not fit
  // in 32 bits.
  if (!sourceImage || !newImage || !DrawMaskToBWImage(source, srcRect, sourceImage.get()) ||
      !OffsetRect(*dstClip, -int64_t{newRect->left}, -int64_t{newRect->bottom}, &dstMapping) ||
      !OffsetRect(*srcClip, -int64_t{srcRect->left}, -int64_t{srcRect->bottom}, &srcMapping)) {
    return 0;
  }
  if (!RIPStretchBlitInContext(nullptr, newImage.get(), 0, 0, newWidth, newHeight, &dstMapping,
                               sourceImage.get(), 0, 0, 0, 0, &srcMapping, RIPROP_COPY)) {
    return 0;
  }
  // newMask changes only from here on, after the source has been drawn and stretched, so an
  // earlier failure leaves it as it was.
  newMask->width = newWidth;
  newMask->height = newHeight;
  // The old table has the row count and width of the old size, and EncodeMaskFromBWImage keeps a
  // table it finds, so a new one must be in place first.
  if (!ResetRLEMask(&newMask->runs, newWidth, newHeight, nullptr, 128)) return 0;
  return EncodeMaskFromBWImage(newMask, newImage.get(), nullptr);
}

int RIPMergeMask(_RMASK* dst, RIPLong x, RIPLong y, RIPLong width, RIPLong height, _RMASK* src,
                 RIPLong srcX, RIPLong srcY, unsigned rop) {
  if (!dst || !src) return 0;
  ImagePtr dstImage = NewBitImage(dst->width, dst->height);
  ImagePtr srcImage = NewBitImage(src->width, src->height);
  _RS* rs = RIPCreateRS();
  int result = 0;
  // Both masks become images before the blit, and dst is rewritten only when each step succeeded.
  // A mask without a run table ends here with 0, since DrawMaskToBWImage refuses it.
  if (dstImage && srcImage && rs && DrawMaskToBWImage(dst, nullptr, dstImage.get()) &&
      DrawMaskToBWImage(src, nullptr, srcImage.get()) &&
      StretchBlitImageInContext(rs, dstImage.get(), x, y, width, height, srcImage.get(), srcX, srcY,
                                width, height, rop)) {
    result = EncodeMaskFromBWImage(dst, dstImage.get(), nullptr);
  }
  RIPDestroyRS(rs);
  return result;
}
