// The entry points of palette optimisation and the library's pixel source
// over RGB 24 images. Every optimisation runs under one process-wide lock.
#include <cstdint>
#include <cstring>
#include <memory>

#include "convert/palette_optimize.h"
#include "core/coord/rect.h"
#include "core/region/tile_region.h"
#include "core/tiles/tile_grid.h"
#include "platform/kernel/critical_section.h"
#include "platform/zndclr/zndclr.h"
#include "qmkrip/blit.h"
#include "qmkrip/image.h"
#include "qmkrip/palette.h"
#include "qmkrip/render_state.h"
#include "qmkrip/rop.h"

// Serialises every optimisation in the process. Re-entrant, so a pixel
// source may itself ask for an optimisation on its own thread.
WCriticalSection PaletteOptimizationLock;

namespace {

// Holds the process-wide lock for one scope, so each way out of an optimisation, an exception
// included, gives it back.
class OptimizationHold {
 public:
  OptimizationHold() {
    // A successful TryEnter already owns the lock; otherwise Enter blocks until it is free. Either
    // way exactly one entry is made, matched by the one Leave in the destructor.
    if (!PaletteOptimizationLock.TryEnter()) PaletteOptimizationLock.Enter();
  }
  ~OptimizationHold() { PaletteOptimizationLock.Leave(); }
  // A copy would call Leave a second time for a single entry.
  OptimizationHold(const OptimizationHold&) = delete;
  OptimizationHold& operator=(const OptimizationHold&) = delete;
};

struct PaletteDeleter {
  void operator()(__RPALETTE* p) const { RIPDestroyPalette(p); }
};
using PalettePtr = std::unique_ptr<__RPALETTE, PaletteDeleter>;

// The colour entries start directly behind the palette header, three bytes each, so pal + 1 is the
// address of entry 0.
unsigned char* PaletteBytes(__RPALETTE* pal) { return reinterpret_cast<unsigned char*>(pal + 1); }

// The final palette of the first n entries of the working one; null for
// none or no memory.
__RPALETTE* FinishPalette(__RPALETTE* working, int answer) {
  // Takes ownership at once, so the working palette is freed on every return below. The caller
  // must not touch it afterwards.
  PalettePtr owned(working);
  const auto n = static_cast<int16_t>(answer);
  if (n <= 0) return nullptr;
  __RPALETTE* result = RIPCreatePalette(R_PAL_COLOR, n);
  if (!result) return nullptr;
  // The optimiser may find fewer colours than asked for. With count 256 and answer 40, a new
  // palette of 40 entries receives the first 120 bytes.
  std::memcpy(PaletteBytes(result), PaletteBytes(working), static_cast<size_t>(n) * 3);
  return result;
}

// The method record of the library's pixel source over a whole image.
void InitImageMethod(RIPOPTPALMETHOD* method, ROPTPALREADER* reader, _RIMAGE* image,
                     ROPTPALIMAGE* chain) {
  std::memset(method, 0, sizeof(*method));
  std::memset(static_cast<void*>(reader), 0, sizeof(*reader));
  // The product is formed in 64 bits before it is narrowed to the 32-bit total. A null image gives
  // 0 and leaves the reader empty, which OptPalBeginImage then refuses.
  method->total = image ? static_cast<uint32_t>(int64_t{image->width} * image->height) : 0;
  method->begin = OptPalBeginImage;
  method->next = OptPalNextBlock;
  method->end = OptPalEndImage;
  method->user = reader;
  method->chain = chain;
  reader->image = image;
  // The edges are inclusive and top is the larger row number: an image of 100 x 50 gives left 0,
  // top 49, right 99, bottom 0.
  if (image) reader->rect = RECT{0, image->height - 1, image->width - 1, 0};
}

// Which way an image reaches the optimisers.
enum class ImageRoute { kConvert, kStretch, kBlackWhite, kPalette, kDirect };

// A null image counts as type 0 and takes the direct route, so the other routes may read the image
// without a test. Types not listed also go direct, where OptPalBeginImage accepts RGB 24 alone.
ImageRoute RouteOf(const _RIMAGE* image) {
  switch (image ? image->type : 0u) {
    case 3:
    case 11:
    case 12:
    case 13:
    case 14:
    case 17:
    case 20: return ImageRoute::kConvert;
    case 5:
    case 19:
    case 99: return ImageRoute::kStretch;
    case 6: return ImageRoute::kBlackWhite;
    case 10: return ImageRoute::kPalette;
    default: return ImageRoute::kDirect;
  }
}

// The RGB 24 copy of an image, through a render state or a plain blit.
_RIMAGE* RGBCopy(_RIMAGE* image, _RS* rs, bool stretch) {
  _RIMAGE* copy =
      RIPCreateImageEx2(R_IMG_RGB24, image->width, image->height, 0, 0, 1, nullptr, nullptr);
  if (!copy) return nullptr;
  // Source and destination have the same size, so the stretch blit does not scale. It takes no
  // render state, which is why OptimizeImage creates none for that route.
  const int ok =
      stretch
          ? RIPStretchBlitInContext(nullptr, copy, 0, 0, copy->width, copy->height, nullptr, image,
                                    0, 0, image->width, image->height, nullptr,
                                    RIPROP_COPY | RIPROP_IGNOREDSTMASK | RIPROP_IGNOREDSTSOFTMASK)
          : RIPConvertImageToImage(rs, copy, 0, 0, image, 0, 0, image->width, image->height);
  // A half-filled copy is destroyed here, so the caller owns either a complete image or nothing.
  if (!ok) {
    RIPDestroyImage(copy);
    return nullptr;
  }
  return copy;
}

// The image forms: conversion into RGB 24 first where needed, then `direct`.
template <class Direct, class Again>
__RPALETTE* OptimizeImage(_RIMAGE* image, short count, const ColorSystem::ColorContext& context,
                          Direct&& direct, Again&& again) {
  const ImageRoute route = RouteOf(image);
  // Tested before the count, so a black and white image gets its fixed palette even when count is
  // 0 or negative.
  if (route == ImageRoute::kBlackWhite) return RIPCreatePalette(R_PAL_BW, 0);
  if (count < 1) return nullptr;
  if (route == ImageRoute::kDirect) return direct();
  // An indexed image whose palette already fits needs no optimisation: with count 256 and 16
  // entries the caller gets a duplicate of those 16. With count 8 it goes on to the RGB copy.
  if (route == ImageRoute::kPalette && image->palette && count >= image->palette->count) {
    return RIPDuplicatePalette(image->palette);
  }
  _RS* rs = nullptr;
  if (route == ImageRoute::kConvert) {
    // The convert route also takes the active view's proof settings into its render state; the
    // palette route uses the colour context alone.
    rs = RIPCreateRS(context, ColorSystem::ViewProofSettings::GetActiveViewSettings(nullptr)
                                  .GetSafeActiveProofSettings());
    if (!rs) return nullptr;
  } else if (route == ImageRoute::kPalette) {
    rs = RIPCreateRS(context);
    if (!rs) return nullptr;
  }
  _RIMAGE* copy = RGBCopy(image, rs, route == ImageRoute::kStretch);
  // The render state is needed for the copy alone and is released before the copy is tested, so a
  // failed copy does not leak it.
  if (rs) RIPDestroyRS(rs);
  if (!copy) return nullptr;
  // Calls the same entry point again with the RGB 24 copy. The copy can be destroyed afterwards
  // because the palette is an object of its own.
  __RPALETTE* result = again(copy);
  RIPDestroyImage(copy);
  return result;
}

}  // namespace

// ---------------------------------------------------------------------------
// The library's pixel source.

int OptPalBeginImage(RIPOPTPALMETHOD* method, void*) {
  if (!method || !method->user) return 0;
  auto* reader = static_cast<ROPTPALREADER*>(method->user);
  // Clears what an earlier pass left behind, so a method record can be run through more than once
  // and a failed start leaves no stale tile.
  reader->kept = nullptr;
  std::memset(&reader->region, 0, sizeof(reader->region));
  if (!reader->image || reader->image->type != R_IMG_RGB24) return 0;
  // Opening the region already yields its first tile. It is kept for the first OptPalNextBlock
  // call, which would otherwise skip it; no tile means the start failed.
  reader->kept =
      InitTileRegionWithMode(&reader->region, reader->image, &reader->rect, R_TILELOCK_READ_SOLID);
  return reader->kept ? 1 : 0;
}

unsigned char* OptPalNextBlock(RIPOPTPALMETHOD* method, const ColorSystem::ColorContext* context) {
  auto* reader = static_cast<ROPTPALREADER*>(method->user);
  WVMTileRef* tile = reader->kept;
  reader->kept = nullptr;
  if (!tile) tile = GetNextTileInRegion(&reader->region);
  if (!tile) return nullptr;
  // Tiles at the edge may reach beyond the region, so the block is cut to the part both share and
  // its width and row count come from that part.
  const RECT group = IntersectRects(tile->rect, reader->region.region);
  method->width = static_cast<int32_t>(RectWidth(group));
  method->rows = static_cast<int32_t>(RectHeight(group));
  // The stride is that of the whole tile, even when the block is narrower, because its rows still
  // lie in the tile's memory.
  method->stride = static_cast<int32_t>(tile->bytesPerLine);
  const CLR_COLORSPEC* colour = RIPGetTileColor(tile);
  if (!colour) {
    method->solid = 0;
    // The block starts at the bottom left pixel of the shared part, with 24 bits per pixel.
    return TilePixelAddress(tile, group.left, group.bottom, 24, nullptr);
  }
  CLR_COLORSPEC rgb = *colour;
  if (rgb.GetType() != CLR_COLORSPEC::kTypeRGB) {
    // A solid colour may be held in another colour type, so it is converted to RGB through the
    // given context, or the active one when none is passed.
    const ColorSystem::ColorConverter converter(
        context ? *context : ColorSystem::ColorContext::GetActiveColorContext());
    if (!converter.Convert(*colour, rgb, CLR_COLORSPEC::kTypeRGB, 0)) return nullptr;
  }
  // One colour stands for the whole block, so its pixel count goes along as the weight: a 64 x 64
  // block counts as 4096 pixels.
  method->solidCount = static_cast<uint32_t>(int64_t{method->width} * method->rows);
  method->red = rgb.GetRed();
  method->green = rgb.GetGreen();
  method->blue = rgb.GetBlue();
  method->solid = 1;
  // Any non-null value: the bytes of a solid block are not read.
  return reinterpret_cast<unsigned char*>(method);
}

int OptPalEndImage(RIPOPTPALMETHOD* method) {
  auto* reader = static_cast<ROPTPALREADER*>(method->user);
  // Closes the region opened by OptPalBeginImage; a reader without an image never opened one.
  if (reader->image) (void)UninitTileRegionSingle(&reader->region);
  reader->kept = nullptr;
  return 1;
}

// ---------------------------------------------------------------------------
// Entry points.

__RPALETTE* RIPGetOptimizedPaletteCallBack(RIPOPTPALMETHOD* method, unsigned int methodKind,
                                           short count) {
  // All three callbacks are required up front, since the optimisers receive the method record
  // without further checks here.
  if (!method || count < 1 || !method->begin || !method->next || !method->end) return nullptr;
  __RPALETTE* working = RIPCreatePalette(R_PAL_COLOR, count);
  if (!working) return nullptr;
  int answer = 0;
  {
    // The hold covers the optimiser run alone; it ends with this block, before FinishPalette
    // allocates and copies the result.
    OptimizationHold hold;
    unsigned char* entries = PaletteBytes(working);
    static const CLR_COLORSPEC kGray = CLR_COLORSPEC::MakeRGB(128, 128, 128);
    switch (methodKind) {
      case RIPOPTPAL_MEDIANCUT: answer = MedianCutPalette(method, entries, count); break;
      case RIPOPTPAL_OCTREE:
        answer = OctreePalette(method, entries, count, 1, &kGray, 100, 100, 100);
        break;
      case RIPOPTPAL_POPULARITY: answer = PopularityPalette(method, entries, count); break;
      // An unknown kind leaves answer at 0, so FinishPalette frees the working palette and returns
      // null.
      default: break;
    }
  }
  return FinishPalette(working, answer);
}

__RPALETTE* RIPGetOptimizedPaletteRImage(_RIMAGE* image, unsigned int methodKind, short count) {
  return OptimizeImage(
      image, count, ColorSystem::ColorContext(),
      [&]() {
        RIPOPTPALMETHOD method;
        ROPTPALREADER reader;
        // The reader and method live on this stack frame, which is enough because the optimisation
        // finishes before the call returns.
        InitImageMethod(&method, &reader, image, nullptr);
        return RIPGetOptimizedPaletteCallBack(&method, methodKind, count);
      },
      [&](_RIMAGE* copy) { return RIPGetOptimizedPaletteRImage(copy, methodKind, count); });
}

__RPALETTE* RIPGetWeighedPaletteRImage(_RIMAGE* image, unsigned int methodKind, short count,
                                       int weightMode, const CLR_COLORSPEC* weightColour,
                                       int scaleL, int scaleA, int scaleB, int reserved1,
                                       unsigned char* chain, int reserved2,
                                       const ColorSystem::ColorContext& context) {
  return OptimizeImage(
      image, count, context,
      [&]() -> __RPALETTE* {
        RIPOPTPALMETHOD method;
        ROPTPALREADER reader;
        // The chain is handed on through the method record as it came; no ownership is taken here.
        InitImageMethod(&method, &reader, image, reinterpret_cast<ROPTPALIMAGE*>(chain));
        __RPALETTE* working = RIPCreatePalette(R_PAL_COLOR, count);
        if (!working) return nullptr;
        int answer = 0;
        {
          OptimizationHold hold;
          unsigned char* entries = PaletteBytes(working);
          // Two kinds are handled here. Any other, popularity included, leaves answer at 0 and
          // yields null. The weighting arguments affect the octree alone.
          if (methodKind == RIPOPTPAL_MEDIANCUT) {
            answer = MedianCutPalette(&method, entries, count);
          } else if (methodKind == RIPOPTPAL_OCTREE) {
            answer = OctreePalette(&method, entries, count, weightMode, weightColour, scaleL,
                                   scaleA, scaleB);
          }
        }
        return FinishPalette(working, answer);
      },
      [&](_RIMAGE* copy) {
        // Every argument is passed on unchanged, so the second pass over the copy differs from the
        // first in the image alone.
        return RIPGetWeighedPaletteRImage(copy, methodKind, count, weightMode, weightColour, scaleL,
                                          scaleA, scaleB, reserved1, chain, reserved2, context);
      });
}
