#include "effects/composite/composite.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <utility>

#include "core/services/convert_image.h"
#include "core/coord/rect.h"
#include "core/format/pixel_format.h"
#include "core/progress/progress.h"
#include "effects/composite/composite_ops.h"
#include "qmkrip/blit.h"
#include "qmkrip/convert.h"
#include "qmkrip/image.h"
#include "qmkrip/render_state.h"
#include "qmkrip/tile_parser.h"

// ---------------------------------------------------------------------------
// The operator tables.

namespace {

template <int Op>
uint8_t AlphaEntry(uint32_t aD, uint32_t aS, uint32_t* wD, uint32_t* wS) {
  return static_cast<uint8_t>(CompositeAlpha<Op>(Div255Table, aD, aS, *wD, *wS));
}

template <int Op, class T, uint32_t M>
T BlendEntry(uint32_t d, uint32_t s, uint32_t wD, uint32_t wS) {
  switch (CompositeColourOf<Op>()) {
    case CompositeColour::kSource: return static_cast<T>(s);
    case CompositeColour::kUnchanged: return Op == RIPCOMPOSITE_CLEAR ? T{0} : static_cast<T>(d);
    default: return static_cast<T>(CompositeBlendMean<M>(d, s, wD, wS));
  }
}

}  // namespace

const CompositeAlphaOp CompositeAlphaOps[kCompositeOperatorCount] = {
    AlphaEntry<0>,  AlphaEntry<1>,  AlphaEntry<2>, AlphaEntry<3>, AlphaEntry<4>,
    AlphaEntry<5>,  AlphaEntry<6>,  AlphaEntry<7>, AlphaEntry<8>, AlphaEntry<9>,
    AlphaEntry<10>, AlphaEntry<11>, AlphaEntry<12>};

#define QMKRIP_BLEND_ROW(T, M)                                                                \
  {                                                                                           \
    BlendEntry<0, T, M>, BlendEntry<1, T, M>, BlendEntry<2, T, M>, BlendEntry<3, T, M>,       \
        BlendEntry<4, T, M>, BlendEntry<5, T, M>, BlendEntry<6, T, M>, BlendEntry<7, T, M>,   \
        BlendEntry<8, T, M>, BlendEntry<9, T, M>, BlendEntry<10, T, M>, BlendEntry<11, T, M>, \
        BlendEntry<12, T, M>                                                                  \
  }
const CompositeBlendOp8 CompositeBlend8[kCompositeOperatorCount] = QMKRIP_BLEND_ROW(uint8_t, 255);
const CompositeBlendOp16 CompositeBlend16[kCompositeOperatorCount] =
    QMKRIP_BLEND_ROW(uint16_t, 65535);
#undef QMKRIP_BLEND_ROW

// ---------------------------------------------------------------------------
// The per-row workers, one per operator and pixel layout.

namespace {

// How the worked type lays out a pixel: pixel size in bytes, sample width and
// the channels the operator writes (from the first).
enum CompositeLayout : uint32_t {
  kGray8,   // gray, gray with palette, spot, soft mask (and one-bit in gray)
  kRGB24,   // RGB, Lab (and paletted in RGB)
  kRGBA32,  // RGBA, BGRA: the alpha byte is not touched
  kCMYK32,
  kGray16,
  kRGB48,
  kCMYK64,
  kLayoutCount,
};

struct LayoutShape {
  uint32_t pixelBytes;
  bool sixteenBit;
  uint32_t written;
};
constexpr LayoutShape kShapes[kLayoutCount] = {{1, false, 1}, {3, false, 3}, {4, false, 3},
                                               {4, false, 4}, {2, true, 1},  {6, true, 3},
                                               {8, true, 4}};

// One row of the piece: `width` pixels; the source and its alpha advance by
// their steps (0 over a solid tile), the destination alpha by one byte.
using CompositeRowFn = void (*)(uint8_t* d, uint8_t* da, const uint8_t* s, uint32_t sStep,
                                const uint8_t* sa, uint32_t saStep, uint32_t width);

template <int Op, class T, uint32_t PixelBytes, uint32_t Channels>
void CompositeRow(uint8_t* d, uint8_t* da, const uint8_t* s, uint32_t sStep, const uint8_t* sa,
                  uint32_t saStep, uint32_t width) {
  if constexpr (Op == RIPCOMPOSITE_CLEAR) {
    (void)d, (void)s, (void)sStep, (void)sa, (void)saStep;
    std::memset(da, 0, width);
  } else if (Op == RIPCOMPOSITE_SOURCE && saStep == 1 && sStep == PixelBytes &&
             PixelBytes == Channels * sizeof(T)) {
    // The source alpha becomes the destination alpha, and the source colour
    // is copied in runs of nonzero alpha.
    std::memcpy(da, sa, width);
    for (uint32_t x = 0; x < width;) {
      while (x < width && sa[x] == 0) ++x;
      if (x == width) break;
      const void* zero = std::memchr(sa + x, 0, width - x);
      const uint32_t end =
          zero != nullptr ? static_cast<uint32_t>(static_cast<const uint8_t*>(zero) - sa) : width;
      std::memcpy(d + size_t{x} * PixelBytes, s + size_t{x} * PixelBytes,
                  size_t{end - x} * PixelBytes);
      x = end;
    }
  } else {
    constexpr uint32_t kMax = sizeof(T) == 1 ? 255u : 65535u;
    constexpr CompositeColour kColour = CompositeColourOf<Op>();
    const uint8_t* t = Div255Table;
    for (uint32_t x = 0; x < width; ++x, d += PixelBytes, s += sStep, sa += saStep) {
      uint32_t wD = 0, wS = 0;
      const uint32_t a = CompositeAlpha<Op>(t, da[x], *sa, wD, wS);
      da[x] = static_cast<uint8_t>(a);
      if (a == 0 || kColour == CompositeColour::kUnchanged) continue;
      T* dc = reinterpret_cast<T*>(d);
      const T* sc = reinterpret_cast<const T*>(s);
      if constexpr (kColour == CompositeColour::kMean) {
        // The mean of a zero weight is exactly the other value.
        if (wS == 0) continue;
        if (wD != 0) {
          for (uint32_t c = 0; c < Channels; ++c) {
            dc[c] = static_cast<T>(CompositeBlendMean<kMax>(dc[c], sc[c], wD, wS));
          }
          continue;
        }
      }
      for (uint32_t c = 0; c < Channels; ++c) dc[c] = sc[c];
    }
  }
}

template <int Op>
constexpr std::array<CompositeRowFn, kLayoutCount> RowsOf() {
  return {CompositeRow<Op, uint8_t, 1, 1>,  CompositeRow<Op, uint8_t, 3, 3>,
          CompositeRow<Op, uint8_t, 4, 3>,  CompositeRow<Op, uint8_t, 4, 4>,
          CompositeRow<Op, uint16_t, 2, 1>, CompositeRow<Op, uint16_t, 6, 3>,
          CompositeRow<Op, uint16_t, 8, 4>};
}

template <size_t... Op>
constexpr auto MakeRowTable(std::index_sequence<Op...>) {
  return std::array<std::array<CompositeRowFn, kLayoutCount>, sizeof...(Op)>{RowsOf<Op>()...};
}
constexpr auto kRows = MakeRowTable(std::make_index_sequence<kCompositeOperatorCount>());

// The step context: the worked type, the operator's table entries and the
// row worker chosen for them.
struct CompositeStepContext {
  uint32_t workedType;
  CompositeAlphaOp alpha;
  CompositeBlendOp8 blend8;
  CompositeBlendOp16 blend16;
  CompositeLayout layout;
  CompositeRowFn row;
};

struct WorkedType {
  uint32_t type;  // the type the operator runs on
  CompositeLayout layout;
  int32_t bitsPerPixel;  // of the caller's images; 0 for any depth (paletted)
};

// The layout of a type worked as itself: by sample width, pixel size and the
// channels written (all but an alpha byte).
std::optional<CompositeLayout> LayoutOf(const PixelFormat& f) {
  const int written = f.alpha ? f.channels - 1 : f.channels;
  for (uint32_t l = 0; l < kLayoutCount; ++l) {
    const LayoutShape& shape = kShapes[l];
    if (shape.pixelBytes == f.bytesPerPixel && shape.sixteenBit == f.sixteenBit &&
        static_cast<int>(shape.written) == written) {
      return static_cast<CompositeLayout>(l);
    }
  }
  return std::nullopt;
}

// Every stored type but float: one-bit images are worked in gray, paletted
// ones in RGB.
std::optional<WorkedType> WorkedTypeOf(uint32_t type) {
  const PixelFormat& f = FormatOf(type);
  if (!f.valid || f.isFloat || f.creationAlias) return std::nullopt;
  if (f.oneBit) return WorkedType{R_IMG_GRAY8, kGray8, f.bitsPerPixel};
  if (f.paletted) return WorkedType{R_IMG_RGB24, kRGB24, 0};
  const std::optional<CompositeLayout> layout = LayoutOf(f);
  if (!layout) return std::nullopt;
  return WorkedType{type, *layout, f.bitsPerPixel};
}

struct ParserRelease {
  void operator()(IRIPTileParser* parser) const { parser->Release(); }
};
using ImageOwner = std::unique_ptr<_RIMAGE, CleanupRImage>;

// The offset of an image placed at `base - origin`: beyond the 32-bit range
// it cannot meet the area, and neither can the nearest offset in range.
int32_t PlacedOffset(int64_t base, int64_t origin) { return SaturateInt32(base - origin); }

// A working copy of `image` in `type`, with the image's clip rectangle so
// that the parse clips as it would on the image.
RIPErrorCodeType MakeWorkingCopy(_RIMAGE* image, uint32_t type, ImageOwner* copy) {
  copy->reset(
      RIPCreateImageEx2(type, image->width, image->height, 0, 0, 1, nullptr, nullptr, nullptr));
  if (*copy == nullptr) return RIP_ERR_OUT_OF_MEMORY;
  (*copy)->clipRect = image->clipRect;
  return RIP_OK;
}

}  // namespace

// The step's result when the progress callback asked to stop.
constexpr RIPErrorCodeType kCancelled = static_cast<RIPErrorCodeType>(1);

int CompositeTileStep(IRIPTileParser* parser, IRIPTileParserCallbackInfo* info) {
  _RS* rs = nullptr;
  uint32_t width = 0, height = 0;
  uint8_t* data[4] = {};
  uint32_t bytesPerLine[4] = {};
  uint32_t pixelBytes[4] = {};
  void* callbackData = nullptr;
  if (info->GetRenderState(&rs) != S_OK || info->GetWidth(&width) != S_OK ||
      info->GetHeight(&height) != S_OK || parser->GetCallbackData(&callbackData) != S_OK ||
      callbackData == nullptr) {
    return RIP_ERR_GENERAL;
  }
  for (uint32_t i = 0; i < 4; ++i) {
    if (info->GetData(i, &data[i]) != S_OK || info->GetBytesPerLine(i, &bytesPerLine[i]) != S_OK ||
        info->GetPixelSize(i, nullptr, &pixelBytes[i]) != S_OK || data[i] == nullptr) {
      return RIP_ERR_GENERAL;
    }
  }
  const auto& context = *static_cast<const CompositeStepContext*>(callbackData);
  const uint32_t layoutBytes = kShapes[context.layout].pixelBytes;
  // The destination and its alpha are locked for writing, so never solid;
  // the source and its alpha may stand for a solid tile with steps of 0.
  if (pixelBytes[0] != layoutBytes || pixelBytes[1] != 1 ||
      (pixelBytes[2] != layoutBytes && pixelBytes[2] != 0) || pixelBytes[3] > 1) {
    return RIP_ERR_INVALID_ARGUMENT;
  }

  RPROGRESSTRACKER tracker;
  InitProgressTracker(&tracker, rs, height);
  for (uint32_t y = 0; y < height; ++y) {
    context.row(data[0] + size_t{y} * bytesPerLine[0], data[1] + size_t{y} * bytesPerLine[1],
                data[2] + size_t{y} * bytesPerLine[2], pixelBytes[2],
                data[3] + size_t{y} * bytesPerLine[3], pixelBytes[3], width);
    if (StepProgressTracker(&tracker)) return kCancelled;
  }
  return 0;
}

namespace {

RIPErrorCodeType Composite(_RS* rs, _RIMAGE* destination, RIPLong dx, RIPLong dy,
                           _RIMAGE* destinationAlpha, int dax, int day, _RIMAGE* source, RIPLong sx,
                           RIPLong sy, _RIMAGE* sourceAlpha, int sax, int say, RIPLong width,
                           RIPLong height, RIPCompositeOperationType op, uint32_t threading) {
  if (destination == nullptr || destinationAlpha == nullptr || source == nullptr ||
      sourceAlpha == nullptr) {
    return RIP_ERR_INVALID_ARGUMENT;
  }
  if (destination->type != source->type) return RIP_ERR_INVALID_ARGUMENT;
  const std::optional<WorkedType> worked = WorkedTypeOf(destination->type);
  if (!worked || op >= static_cast<uint32_t>(kCompositeOperatorCount)) {
    return RIP_ERR_INVALID_ARGUMENT;
  }
  // Headers whose depth does not match their type would be walked with the
  // wrong pixel size; the destination alpha is written one byte per pixel.
  if (worked->bitsPerPixel != 0 && (BitsPerPixel(destination) != worked->bitsPerPixel ||
                                    BitsPerPixel(source) != worked->bitsPerPixel)) {
    return RIP_ERR_INVALID_ARGUMENT;
  }
  if (BitsPerPixel(destinationAlpha) != 8 || BitsPerPixel(sourceAlpha) != 8) {
    return RIP_ERR_INVALID_ARGUMENT;
  }

  _RIMAGE* workedDestination = destination;
  _RIMAGE* workedSource = source;
  _RIMAGE* workedAlpha = destinationAlpha;
  ImageOwner workingDestination, workingSource, workingAlpha;
  if (worked->type != destination->type) {
    if (RIPErrorCodeType r = MakeWorkingCopy(source, worked->type, &workingSource)) return r;
    if (RIPErrorCodeType r = MakeWorkingCopy(destination, worked->type, &workingDestination)) {
      return r;
    }
    // The alpha is composited in a copy too (sharing its blocks until they
    // are written), so that a copy back that fails leaves both as they were.
    workingAlpha.reset(RIPDuplicateImage(destinationAlpha, false));
    if (workingAlpha == nullptr) return RIP_ERR_OUT_OF_MEMORY;
    if (!RIPConvertImageToImage(nullptr, workingSource.get(), 0, 0, source, 0, 0, source->width,
                                source->height) ||
        !RIPConvertImageToImage(nullptr, workingDestination.get(), 0, 0, destination, 0, 0,
                                destination->width, destination->height)) {
      return RIP_ERR_OUT_OF_RANGE;
    }
    workedDestination = workingDestination.get();
    workedSource = workingSource.get();
    workedAlpha = workingAlpha.get();
  }

  CompositeStepContext context{worked->type,        CompositeAlphaOps[op],
                               CompositeBlend8[op], CompositeBlend16[op],
                               worked->layout,      kRows[op][worked->layout]};

  IRIPTileParser* created = nullptr;
  if (const RIPErrorCodeType r = RIPCreateTileParser2(&created, 4)) return r;
  std::unique_ptr<IRIPTileParser, ParserRelease> parser(created);
  parser->SetWidth(width);
  parser->SetHeight(height);
  parser->SetCallback(CompositeTileStep);
  parser->SetCallbackData(&context);
  parser->SetThreading(threading);
  const struct {
    _RIMAGE* image;
    int32_t x, y;
    uint32_t readOnly;
  } placed[4] = {
      {workedDestination, dx, dy, 0},
      {workedAlpha, PlacedOffset(dx, dax), PlacedOffset(dy, day), 0},
      {workedSource, sx, sy, 1},
      {sourceAlpha, PlacedOffset(sx, sax), PlacedOffset(sy, say), 1},
  };
  for (uint32_t i = 0; i < 4; ++i) {
    parser->SetImage(i, placed[i].image);
    parser->SetImageX(i, placed[i].x);
    parser->SetImageY(i, placed[i].y);
    parser->SetReadOnly(i, placed[i].readOnly);
    parser->SetAcceptSolid(i, placed[i].readOnly);
  }
  RIPErrorCodeType result = RIP_OK;
  parser->Parse(rs, &result);
  if (workingDestination == nullptr) return result;

  // Back from the working copies: the colour on success; the alpha on
  // success and after a cancel, which keeps the pieces done in the alpha
  // while the colour stays as it was.
  if (result == RIP_OK) {
    // A render state of its own with render type 1: one-bit destinations
    // come back by a threshold, not by the default ordered dither.
    _RS* plain = RIPCreateRS();
    if (plain == nullptr) return RIP_ERR_OUT_OF_MEMORY;
    RIPSetRenderType(plain, R_RENDER_NONE);
    const int back = RIPConvertImageToImage(plain, destination, 0, 0, workingDestination.get(), 0,
                                            0, destination->width, destination->height);
    RIPDestroyRS(plain);
    if (!back) return RIP_ERR_OUT_OF_RANGE;
  }
  if (result == RIP_OK || result == kCancelled) {
    const RIPErrorCodeType copied =
        RIPFastBlit(nullptr, destinationAlpha, 0, 0, destinationAlpha->width,
                    destinationAlpha->height, workingAlpha.get(), 0, 0);
    if (copied != RIP_OK && result == RIP_OK) result = RIP_ERR_OUT_OF_RANGE;
  }
  return result;
}

}  // namespace

RIPErrorCodeType CompositeImages(_RS* rs, _RIMAGE* destination, RIPLong dx, RIPLong dy,
                                 _RIMAGE* destinationAlpha, int dax, int day, _RIMAGE* source,
                                 RIPLong sx, RIPLong sy, _RIMAGE* sourceAlpha, int sax, int say,
                                 RIPLong width, RIPLong height, RIPCompositeOperationType op,
                                 uint32_t threading) {
  // Image creation and conversion may throw when memory runs out; the owners
  // free what was made.
  try {
    return Composite(rs, destination, dx, dy, destinationAlpha, dax, day, source, sx, sy,
                     sourceAlpha, sax, say, width, height, op, threading);
  } catch (const std::bad_alloc&) { return RIP_ERR_OUT_OF_MEMORY; }
}

RIPErrorCodeType RIPCompositeImages(_RS* rs, _RIMAGE* destination, RIPLong dx, RIPLong dy,
                                    _RIMAGE* destinationAlpha, int dax, int day, _RIMAGE* source,
                                    RIPLong sx, RIPLong sy, _RIMAGE* sourceAlpha, int sax, int say,
                                    RIPLong width, RIPLong height, RIPCompositeOperationType op) {
  return CompositeImages(rs, destination, dx, dy, destinationAlpha, dax, day, source, sx, sy,
                         sourceAlpha, sax, say, width, height, op, 1);
}
