// Internal pieces of the chroma keys, exposed for their tests.
#pragma once

#include <cstdint>
#include <functional>

#include "qmkrip/chroma_key.h"
#include "qmkrip/image.h"

namespace ColorSystem {
class ColorContext;
}

// The key ranges (count x channels each, channels in the model's order).
// 0 for a model without ranges or a colour that cannot be converted.
int BuildChromaRanges(const CLR_COLORSPEC* below, const CLR_COLORSPEC* keys,
                      const CLR_COLORSPEC* above, int count, uint32_t model,
                      const ColorSystem::ColorContext& context, int16_t* low, int16_t* centre,
                      int16_t* high);
// The falloff tables of every slot of every key (tables of equal distance
// shared) in one block from the library's allocator (std::free); null for
// memory or a negative distance.
uint8_t* BuildChromaFalloffTables(int count, int softness, int selectMatches, uint32_t model,
                                  const uint8_t** tables, int32_t* distances, const int16_t* low,
                                  const int16_t* centre, const int16_t* high);

// The mask value of a pixel from its channel values in the model's order;
// negative fails the walk.
using KeyEvaluation = std::function<int(const int32_t*)>;
// The walk over the mask's tiles meeting both clip rectangles and the
// source's tiles within them (solid source tiles evaluated once); `direct`
// reads RGB-family pixels into HSB by the plain formula.
int ChromaKeyWalk(_RS* rs, _RIMAGE* source, _RIMAGE* mask, uint32_t model, bool direct,
                  const KeyEvaluation& evaluate);
// mask byte = table[source byte] over the walk; a byte at or above `limit`
// fails it.
int ApplyChromaValueTable(_RS* rs, _RIMAGE* source, _RIMAGE* mask, const uint8_t* table,
                          int limit);
