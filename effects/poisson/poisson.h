// The Poisson blend's direct solver and its block step, for the tests.
#pragma once

#include <functional>
#include <vector>

#include "qmkrip/types.h"

struct _RIMAGE;

// One sparse system over every pixel of the three images (of one size):
// masked pixels solve the 4-neighbour Poisson equation guided by the
// source's Laplacian (plus `mix` times the target's), the others keep the
// target. A copy of the target holding the rounded solution; null for a
// source type without a variant or a target that cannot be copied. Throws
// std::bad_alloc when the system cannot be had.
_RIMAGE* PoissonSolveDirect(_RIMAGE* source, _RIMAGE* mask, _RIMAGE* target, double mix,
                            bool noGuidance);

// Called once per coarse-to-fine level with the level's size and the
// rectangles its blocks cut (inclusive), in block order; null for none.
using PoissonLevelObserver =
    std::function<void(int width, int height, const std::vector<RECT>& blocks)>;
void SetPoissonLevelObserver(PoissonLevelObserver observer);
