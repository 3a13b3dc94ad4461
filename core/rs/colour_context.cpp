// The colour context an operation works in.
#include "core/rs/colour_context.h"

#include "qmkrip/render_state.h"

const ColorSystem::ColorContext& PaintColourContext(const _RS* rs) {
  return rs ? rs->colorContext.Resolve() : ColorSystem::ColorContext::GetActiveColorContext();
}
