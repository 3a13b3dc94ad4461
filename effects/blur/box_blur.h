// The box blur: three running-sum box filters along rows (whole radius) and
// then along columns (fractional radius), rows and columns spread over the
// parallel loop.
#pragma once

#include <cstdint>

#include "qmkrip/image.h"

// RIPGaussianBlur with a result: 1 when the image was blurred or had nothing
// to do (radius below 0.5, unsupported type, null image), 0 when the
// temporary image, a buffer or the copy back failed.
int BoxBlurImage(_RIMAGE* image, double radius);

// The line filters over `channels` interleaved samples of type T per pixel;
// `t` and `s` are distinct lines of n pixels.
template <class T>
void BoxFilterLine(T* t, const T* s, int32_t n, int32_t channels, int32_t r);
template <class T>
void BoxFilterLineFractional(T* t, const T* s, int32_t n, int32_t channels, double d);
