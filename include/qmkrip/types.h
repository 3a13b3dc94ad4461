// Basic value types of the QmkRip interface.
//
// The interface keeps the data model the host suite was written for: every
// `long` of the interface is 32 bits wide and every `unsigned long` too, so
// they are spelled RIPLong and RIPULong here. Rectangles are inclusive
// {left, top, right, bottom} with top the larger y; row 0 of an image is its
// bottom row.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include <qmkrip/export.h>

using RIPLong = int32_t;
using RIPULong = uint32_t;

struct RECT {
  int32_t left;
  int32_t top;
  int32_t right;
  int32_t bottom;
};

struct POINT {
  int32_t x;
  int32_t y;
};

struct SIZE {
  int32_t cx;
  int32_t cy;
};

// Wide strings of the host's platform layer.
using ZndStringT = std::wstring;
