// The conical fountain: bands of equal angle around a centre, drawn as runs
// between precomputed band boundaries per octant, and averaged near the
// centre when smoothing.
#pragma once

#include "fountain/engine/fountain_state.h"

namespace VectorFountain {

// SetupConicalFountain is declared with the other kinds' set-ups.
int BuildConicalOctantTables(FountainFillState& state);
void ComputeConicalInnerRect(FountainFillState& state, bool& hasInner, bool& hasOuter);
int DrawConicalChunk(FountainFillState* state, const RECT* r, uint8_t* p, int32_t stride);
int RenderConicalRuns(FountainFillState* state, const RECT* r, uint8_t* p, int32_t stride);
int RenderConicalSmooth(FountainFillState* state, const RECT* r, uint8_t* p, int32_t stride);
void ConicalCleanup(FountainFillState* state);

}  // namespace VectorFountain
