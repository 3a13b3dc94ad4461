// The colour context an operation works in.
#pragma once

#include "platform/zndclr/zndclr.h"

struct _RS;

// The colour context of an operation: the render state's when it has one,
// else the active context.
const ColorSystem::ColorContext& PaintColourContext(const _RS* rs);
