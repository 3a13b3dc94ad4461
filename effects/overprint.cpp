// Simulated printing of separations: a base composite or paper white, then
// every plate multiplied in with its ink, the plate's bytes as coverage.
#include <memory>

#include "core/rs/rs_owner.h"
#include "platform/zndclr/zndclr.h"
#include "qmkrip/blit.h"
#include "qmkrip/effects.h"
#include "qmkrip/image.h"
#include "qmkrip/paint.h"
#include "qmkrip/render_state.h"
#include "qmkrip/rop.h"

namespace {

// Callers can ask for these five layouts alone. R_IMG_SPOT8 is not among them, so a spot plate can
// never be taken for a base composite of the output type.
bool IsOutputType(unsigned type) {
  return type == R_IMG_RGB24 || type == R_IMG_CMYK32 || type == R_IMG_GRAY8 ||
         type == R_IMG_RGBA32 || type == R_IMG_BGRA32;
}

// White depends on the colour model: no ink (0, 0, 0, 0) in CMYK, full 255 in the light-based
// types, with opaque alpha where there is one. The default serves gray, the one accepted type left
// over.
CLR_COLORSPEC PaperWhite(unsigned type) {
  switch (type) {
    case R_IMG_CMYK32: return CLR_COLORSPEC::MakeCMYK255(0, 0, 0, 0);
    case R_IMG_RGB24: return CLR_COLORSPEC::MakeRGB(255, 255, 255);
    case R_IMG_RGBA32: return CLR_COLORSPEC::MakeRGBA(255, 255, 255, 255);
    case R_IMG_BGRA32: return CLR_COLORSPEC::MakeBGRA(255, 255, 255, 255);
    default: return CLR_COLORSPEC::MakeGRAY(255);
  }
}

// Reads both headers without a null test, so callers check the pointers first.
bool SameSize(const _RIMAGE* a, const _RIMAGE* b) {
  return a->width == b->width && a->height == b->height;
}

// Gives a plate header the coverage type for one paint and puts its own
// type back on every way out.
class CoverageType {
 public:
  explicit CoverageType(_RIMAGE* header) : header_(header), type_(header->type) {
    header_->type = R_IMG_SOFTMASK;
  }
  ~CoverageType() { header_->type = type_; }
  // A copy would write the saved type back a second time, possibly after the header is gone.
  CoverageType(const CoverageType&) = delete;
  CoverageType& operator=(const CoverageType&) = delete;

 private:
  _RIMAGE* header_;
  uint32_t type_;
};

}  // namespace

// Checks arguments, makes `result` if the caller passed null, lays down the base or paper, then
// multiplies the plates in order. An image created here stays in `result` even when a later step
// returns an error, and plates are checked one at a time, so a bad third plate leaves the first
// two painted.
RIPErrorCodeType RIPOverprint(_RS* rs, unsigned outputType, _RIMAGE*& result, unsigned count,
                              const CLR_COLORSPEC* colours, _RIMAGE* const* plates) {
  if (!IsOutputType(outputType)) return RIP_ERR_INVALID_ARGUMENT;
  if (count > 0 && (plates == nullptr || colours == nullptr)) return RIP_ERR_INVALID_ARGUMENT;
  // A supplied result fixes size and type, so zero plates are then allowed and simply give blank
  // paper. Without one, the first plate is needed for its dimensions.
  if (result != nullptr) {
    if (result->type != outputType) return RIP_ERR_INVALID_ARGUMENT;
  } else if (count == 0 || plates[0] == nullptr) {
    return RIP_ERR_INVALID_ARGUMENT;
  }

  if (result == nullptr) {
    const _RIMAGE* first = plates[0];
    const bool oneBuffer = outputType == R_IMG_RGBA32 || outputType == R_IMG_BGRA32 ||
                           first->memType == R_MEM_OWNED_BUFFER || first->memType == R_MEM_HEADER ||
                           first->memType == R_MEM_SHARED_BUFFER;
    result = RIPCreateImageEx2(outputType, first->width, first->height, first->xPelsPerKM,
                               first->yPelsPerKM, oneBuffer ? 2 : 1, nullptr, nullptr, nullptr);
    if (result == nullptr) return RIP_ERR_OUT_OF_MEMORY;
  }
  const RIPLong width = result->width;
  const RIPLong height = result->height;

  unsigned next = 0;
  // Any first plate that is not R_IMG_SPOT8 counts as the base and must match the output type. A
  // gray plate in first place is therefore a base for gray output and an error for CMYK output.
  // Null also enters here, to be refused below.
  if (count > 0 && (plates[0] == nullptr || plates[0]->type != R_IMG_SPOT8)) {
    _RIMAGE* base = plates[0];
    if (base == nullptr || !SameSize(base, result) || base->type != outputType) {
      return RIP_ERR_INVALID_ARGUMENT;
    }
    // The caller may pass the result itself as the base; its pixels are then already in place.
    if (base != result && !RIPStretchBlitInContext(rs, result, 0, 0, width, height, nullptr, base,
                                                   0, 0, width, height, nullptr, RIPROP_COPY)) {
      return RIP_ERR_GENERAL;
    }
    // The base takes slot 0 of both arrays, so colours[0] goes unused and plate 1 still pairs with
    // colours[1].
    next = 1;
  } else {
    const CLR_COLORSPEC paper = PaperWhite(outputType);
    if (!RIPClearImage(rs, result, &paper)) return RIP_ERR_GENERAL;
  }

  for (unsigned i = next; i < count; ++i) {
    _RIMAGE* plate = plates[i];
    if (plate == nullptr || !SameSize(plate, result) ||
        (plate->type != R_IMG_SPOT8 && plate->type != R_IMG_GRAY8)) {
      return RIP_ERR_INVALID_ARGUMENT;
    }
    // The type is switched on a duplicate header, which leaves the caller's plate header as it
    // was.
    std::unique_ptr<_RIMAGE, CleanupRImage> header(RIPDuplicateImageHeader(plate, false));
    if (header == nullptr) return RIP_ERR_GENERAL;
    RECT clip = result->clipRect;
    int painted;
    {
      // The inner scope ends before `header` is released, so the header has its own type again by
      // the time it is cleaned up.
      CoverageType coverage(header.get());
      painted = RIPScanlineROP(rs, result, 0, 0, width, height, nullptr, nullptr, header.get(),
                               &clip, &colours[i], RIPROP_MULTIPLY | RIPROP_USESOFTMASK);
    }
    if (!painted) return RIP_ERR_GENERAL;
  }
  return RIP_OK;
}

// Builds a render state from the given colour context and the active proof settings, and holds it
// just for the one call.
RIPErrorCodeType RIPOverprint(unsigned outputType, _RIMAGE*& result, unsigned count,
                              const CLR_COLORSPEC* colours, _RIMAGE* const* plates,
                              const ColorSystem::ColorContext& context) {
  const ColorSystem::ViewProofSettings& view =
      ColorSystem::ViewProofSettings::GetActiveViewSettings(nullptr);
  RenderStatePtr rs(RIPCreateRS(context, view.GetSafeActiveProofSettings()));
  if (rs == nullptr) return RIP_ERR_OUT_OF_MEMORY;
  return RIPOverprint(rs.get(), outputType, result, count, colours, plates);
}
