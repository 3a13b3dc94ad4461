// New one-buffer images cut out of or resampled from existing ones.

#include <cstdlib>
#include <memory>

#include "qmkrip/blit.h"
#include "qmkrip/effects.h"
#include "qmkrip/image.h"
#include "qmkrip/transform.h"

namespace {

using ImagePtr = std::unique_ptr<_RIMAGE, CleanupRImage>;

// A one-buffer image like `image` (type, palette, resolution and float
// range), zero-filled.
ImagePtr MakeLike(_RIMAGE* image, int64_t width, int64_t height) {
  if (width < 1 || height < 1 || width > INT32_MAX || height > INT32_MAX) return nullptr;
  ImagePtr made(RIPCreateCompatibleImageEx(image, static_cast<RIPLong>(width),
                                           static_cast<RIPLong>(height), 2, nullptr, nullptr,
                                           nullptr));
  if (made) {
    made->minFloat = image->minFloat;
    made->maxFloat = image->maxFloat;
  }
  return made;
}

}  // namespace

_RIMAGE* RIPCreateSubImage(_RIMAGE* image, const RECT& rect) {
  if (!image) return nullptr;
  const int64_t w = std::llabs(int64_t{rect.right} - rect.left);
  const int64_t h = std::llabs(int64_t{rect.bottom} - rect.top);
  ImagePtr sub = MakeLike(image, w, h);
  if (!sub) return nullptr;
  // A pixel-for-pixel copy of one format: every type, float and packed
  // indices included, copies exactly.
  if (RIPFastBlit(nullptr, sub.get(), 0, 0, static_cast<RIPLong>(w), static_cast<RIPLong>(h), image,
                  rect.left, rect.bottom) != RIP_OK) {
    return nullptr;
  }
  return sub.release();
}

_RIMAGE* RIPCreateResampledImage(_RIMAGE* image, int width, int height, uint32_t mode) {
  if (!image) return nullptr;
  ImagePtr made = MakeLike(image, width, height);
  if (!made) return nullptr;
  const RECT srcRect{0, image->height - 1, image->width - 1, 0};
  const RECT dstRect{0, height - 1, width - 1, 0};
  if (RIPResample(nullptr, made.get(), &dstRect, &dstRect, nullptr, nullptr, image, &srcRect,
                  nullptr, nullptr, mode, 0) != RIP_OK) {
    return nullptr;
  }
  return made.release();
}
