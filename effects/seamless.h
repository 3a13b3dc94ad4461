// Per-channel statistics and the seamless-tile helpers shared by the blends
// and the tile adjustments.
#pragma once

#include <cstdint>
#include <vector>

#include "qmkrip/types.h"

struct _RIMAGE;

// Sums, means, squared deviations and spreads of up to four channels.
struct RCHANNELSTATS {
  int32_t channels = 0;
  double sum[4] = {};
  double mean[4] = {};
  double squares[4] = {};
  double deviation[4] = {};
  uint64_t count = 0;
};

// Channels of 8 bits, or 16 for the 16-bit types; 1 below 8 bits per pixel.
int32_t StatisticsChannelCount(const _RIMAGE* image);
// The statistics of the pixels of `rect` (inclusive, cut to the image); no
// pixel is visited below 8 bits per pixel. False when a tile cannot be locked.
bool ChannelStatistics(_RIMAGE* image, const RECT& rect, RCHANNELSTATS* stats);
// 1 at both ends falling to 0 from 40 % to 60 % of n.
std::vector<double> EdgeMatchRamp(int n);
// The radial mask of the radial blend: 0 at the edges rising to 255 at 90 %
// of the way to the centre. Null when it cannot be made.
_RIMAGE* RadialBlendMask(int32_t width, int32_t height);
