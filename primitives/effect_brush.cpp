// Effect-brush ownership: destruction and the render state's brush slot.
#include "qmkrip/effect_brush.h"

#include <cstdlib>

#include "qmkrip/image.h"
#include "qmkrip/mask.h"
#include "qmkrip/render_state.h"

int RIPDestroyEffectBrush(_REFFECTBRUSH* brush) {
  if (brush == nullptr) return 0;
  bool destroyed = true;
  if (_RIMAGE* tip = brush->tip; tip != nullptr) {
    if (tip->mask != nullptr) {
      destroyed = RIPDestroyMask(tip->mask) != 0;
      tip->mask = nullptr;
    }
    destroyed = (RIPDestroyImage(tip) != 0) && destroyed;
  }
  std::free(brush);
  return destroyed ? 1 : 0;
}

_REFFECTBRUSH* RIPSetEffectBrush(_RS* rs, _REFFECTBRUSH* brush) {
  if (rs == nullptr) return nullptr;
  _REFFECTBRUSH* old = rs->effectBrush;
  rs->effectBrush = brush;
  return old;
}

_REFFECTBRUSH* RIPGetEffectBrush(_RS* rs) { return rs != nullptr ? rs->effectBrush : nullptr; }
