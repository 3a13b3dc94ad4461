// The sinks of the linear fountain shader over the eight image variants.
#include "fountain/shaders/fill_shaders.h"

#define QMKRIP_SHADER_SINK(type, op, bytes) \
  template class CRIPBitmapT<VectorFountain::LinearFillShader, type, op, bytes>;
QMKRIP_SINK_CLASSES(QMKRIP_SHADER_SINK)
#undef QMKRIP_SHADER_SINK
