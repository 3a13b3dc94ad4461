// Soft masks holding a simple gradient: a fill mode of the colours drawn over
// the whole new mask as a shape fill centred in it.
#include "masks/softmask.h"
#include "qmkrip/fill_mode.h"
#include "qmkrip/image.h"
#include "qmkrip/mask.h"
#include "qmkrip/render_state.h"

_RIMAGE* RIPCreateSoftMaskWithSimpleGradient(int width, int height, unsigned int fillType,
                                             std::vector<CLR_COLORSPEC>& colours,
                                             std::vector<unsigned int>* positions, int angle) {
  if (width < 1 || height < 1 || colours.size() < 2) return nullptr;
  if (positions != nullptr && positions->size() != colours.size()) return nullptr;
  if (colours.size() > RFILLMODE_MAX_STOPS) return nullptr;
  _RIMAGE* softMask = CreateSoftMaskImage(width, height);
  if (softMask == nullptr) return nullptr;
  TempRenderState rs;
  _RFILLMODE* fill =
      rs ? RIPCreateFillMode(fillType, 256, static_cast<uint32_t>(colours.size()), colours.data(),
                             positions != nullptr ? positions->data() : nullptr, nullptr, nullptr,
                             angle, 0, 0, 0, softMask, nullptr, 0)
         : nullptr;
  int drawn = 0;
  if (fill != nullptr) {
    _RFILLMODE* own = RIPSetFillMode(rs.get(), fill);
    // The two values make the fill a shape fill of the whole mask.
    const double first = width * 0.5, second = height * 0.5;
    drawn = RIPDrawFill(rs.get(), softMask, nullptr, nullptr, nullptr, &first, &second, nullptr);
    RIPSetFillMode(rs.get(), own);
    RIPDestroyFillMode(fill);
  }
  if (drawn != 1) {
    RIPDestroyImage(softMask);
    return nullptr;
  }
  return softMask;
}
