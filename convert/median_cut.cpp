// Median-cut and popularity palettes over a 15-bit cell histogram (5 bits
// per channel, red highest). Sums and counts are 64-bit: a host source may
// hand over more pixels than 32 bits count.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>

#include "convert/palette_optimize.h"
#include "core/alloc/alloc.h"
#include "platform/zndclr/zndclr.h"
#include "qmkrip/blit.h"
#include "qmkrip/image.h"
#include "qmkrip/rop.h"

namespace {

// Builds palettes from a histogram with one counter for each of the 32 * 32 * 32 cells. A pixel
// source is opened, read block by block and closed, and its counters then feed one of two choices.
// Median cut starts with one box over the whole cube, keeps splitting the fullest box, and
// averages each box into an entry. Popularity takes the cells with the highest counters. Both
// write entries as blue, green, red and return how many there are.
constexpr int kCells = 32768;
// Counters stop at this value instead of wrapping to 0, which would make the commonest colour look
// absent.
constexpr unsigned kFull = 0xFFFFFFFFu;

// Channels must be at most 255, or they spill into the next field. (255, 128, 8) gives 31 << 10 |
// 16 << 5 | 1 = 32257.
inline uint32_t CellOf(uint32_t r, uint32_t g, uint32_t b) {
  return ((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3);
}

// Matches RipNewArray, so the block goes back by delete[].
struct CellsDeleter {
  void operator()(unsigned* p) const { delete[] p; }
};
using CellArray = std::unique_ptr<unsigned[], CellsDeleter>;

}  // namespace

// The caller owns the copy and has to destroy it; null means that it could not be made or filled.
_RIMAGE* CopyChainImageToRGB(_RIMAGE* image) {
  _RIMAGE* copy =
      RIPCreateImageEx2(R_IMG_RGB24, image->width, image->height, 0, 0, 1, nullptr, nullptr);
  if (!copy) return nullptr;
  if (!RIPStretchBlitInContext(nullptr, copy, 0, 0, copy->width, copy->height, nullptr, image, 0, 0,
                               image->width, image->height, nullptr,
                               RIPROP_COPY | RIPROP_IGNOREDSTMASK | RIPROP_IGNOREDSTSOFTMASK)) {
    RIPDestroyImage(copy);
    return nullptr;
  }
  return copy;
}

// Adds to whatever `cells` already holds, which lets the images of a chain share one histogram.
// The caller does begin and end around it.
void CountRGB555Blocks(RIPOPTPALMETHOD* method, unsigned* cells) {
  const ColorSystem::ColorContext* context = &ColorSystem::ColorContext::GetActiveColorContext();
  while (const unsigned char* block = method->next(method, context)) {
    // A solid block stands for `solidCount` pixels of one colour and has no rows to read.
    if (method->solid) {
      unsigned& cell = cells[CellOf(method->red & 255, method->green & 255, method->blue & 255)];
      // Compared by subtraction so that the sum cannot wrap: 4294967290 plus 10 becomes kFull.
      cell = cell < kFull - method->solidCount ? cell + method->solidCount : kFull;
      continue;
    }
    const int32_t width = method->width;
    for (int32_t y = 0; y < method->rows; ++y) {
      const unsigned char* p = block + int64_t{y} * method->stride;
      for (int32_t x = 0; x < width; ++x, p += 3) {
        // Pixels are stored blue, green, red.
        unsigned& cell = cells[CellOf(p[2], p[1], p[0])];
        cell += cell != kFull ? 1u : 0u;
      }
    }
  }
}

int CollectRGB555Histogram(RIPOPTPALMETHOD* method, unsigned* cells) {
  const int begun = method->begin(method, nullptr);
  if (begun) CountRGB555Blocks(method, cells);
  // The end call is made even when begin failed.
  const int ended = method->end(method);
  return begun && ended ? 1 : 0;
}

// boxes[0] must come in filled, and `boxes` needs room for n. Each round adds one box or marks one
// as unsplittable, so the loop ends; the result is below n when no splittable box is left.
int SplitMedianCutBoxes(const unsigned* cells, RMEDIANBOX* boxes, int n) {
  int boxCount = 1;
  if (n < 2) return boxCount;
  uint64_t pr[32], pg[32], pb[32];
  while (boxCount < n) {
    int chosen = -1;
    for (int i = 0; i < boxCount; ++i) {
      // The fullest box goes next; on equal counts the lower index wins.
      if (boxes[i].splittable && (chosen < 0 || boxes[i].count > boxes[chosen].count)) chosen = i;
    }
    if (chosen < 0) break;
    RMEDIANBOX& box = boxes[chosen];
    const uint64_t half = box.count >> 1;
    // Totals per level along each axis, from which come both the occupied range and the cut.
    std::fill(pr, pr + 32, 0);
    std::fill(pg, pg + 32, 0);
    std::fill(pb, pb + 32, 0);
    for (int r = box.minR; r <= box.maxR; ++r) {
      for (int g = box.minG; g <= box.maxG; ++g) {
        const unsigned* row = cells + (r << 10) + (g << 5);
        for (int b = box.minB; b <= box.maxB; ++b) {
          const unsigned v = row[b];
          pr[r] += v, pg[g] += v, pb[b] += v;
        }
      }
    }
    auto first = [](const uint64_t* p) {
      for (int i = 0; i < 31; ++i) {
        if (p[i]) return i;
      }
      return 31;
    };
    auto last = [](const uint64_t* p) {
      for (int i = 31; i >= 1; --i) {
        if (p[i]) return i;
      }
      return 0;
    };
    const int fr = first(pr), lr = last(pr), fg = first(pg), lg = last(pg), fb = first(pb),
              lb = last(pb);
    // A single occupied cell cannot be divided, so the box is retired without using up an entry.
    if (fr == lr && fg == lg && fb == lb) {
      box.splittable = 0;
      continue;
    }
    const int er = lr - fr, eg = lg - fg, eb = lb - fb;
    RMEDIANBOX added = box;
    const uint64_t* p;
    int from, to;
    uint8_t *chosenMax, *addedMin;
    // The axis with the widest occupied range is cut. Red must be strictly widest and blue wins a
    // tie with green: ranges 4, 4, 4 cut blue, while 5, 5, 3 cut green.
    if (er > eg && er > eb) {
      p = pr, from = fr, to = lr, chosenMax = &box.maxR, addedMin = &added.minR;
    } else if (eg <= eb) {
      p = pb, from = fb, to = lb, chosenMax = &box.maxB, addedMin = &added.minB;
    } else {
      p = pg, from = fg, to = lg, chosenMax = &box.maxG, addedMin = &added.minG;
    }
    // The walk stops by the axis's last occupied index whatever the sums say.
    uint64_t sum = 0;
    int i = from;
    for (; i <= to; ++i) {
      sum += p[i];
      if (sum >= half) break;
    }
    if (i > to) i = to;
    // The last occupied level stays with the new box, so neither side is empty. With totals 1, 0,
    // 9 and half = 5 the walk stops at the third level and steps back: 1 pixel stays here and 9 go
    // to the new box.
    if (sum == box.count || i == to) {
      sum -= p[i];
      --i;
    }
    *chosenMax = static_cast<uint8_t>(i);
    *addedMin = static_cast<uint8_t>(i + 1);
    // The two counts still add up to the old one.
    added.count = box.count - sum;
    box.count = sum;
    boxes[boxCount++] = added;
  }
  return boxCount;
}

void AverageMedianCutBoxes(const unsigned* cells, RMEDIANBOX* boxes, int n,
                           unsigned char* entries) {
  for (int i = 0; i < n; ++i) {
    RMEDIANBOX& box = boxes[i];
    uint64_t sr = 0, sg = 0, sb = 0;
    for (int r = box.minR; r <= box.maxR; ++r) {
      for (int g = box.minG; g <= box.maxG; ++g) {
        const unsigned* row = cells + (r << 10) + (g << 5);
        for (int b = box.minB; b <= box.maxB; ++b) {
          const uint64_t v = row[b];
          sr += v * static_cast<uint64_t>(r);
          sg += v * static_cast<uint64_t>(g);
          sb += v * static_cast<uint64_t>(b);
        }
      }
    }
    const uint64_t count = box.count;
    if (count != 0) {
      const double d = static_cast<double>(count) * 31.0;
      // Mean level scaled from 0..31 to 0..255 and rounded: three pixels at 30 and one at 31 give
      // 121 * 255 / 124 + 0.5, so 249.
      box.red = static_cast<uint8_t>(static_cast<double>(sr) * 255.0 / d + 0.5);
      box.green = static_cast<uint8_t>(static_cast<double>(sg) * 255.0 / d + 0.5);
      box.blue = static_cast<uint8_t>(static_cast<double>(sb) * 255.0 / d + 0.5);
    } else {
      box.red = box.green = box.blue = 0;
    }
  }
  // Brighter boxes come first, by a weighted sum of the channels.
  auto keyOf = [](const RMEDIANBOX& b) { return 30 * b.red + 59 * b.green + 11 * b.blue; };
  for (int i = 0; i + 1 < n; ++i) {
    for (int j = i + 1; j < n; ++j) {
      if (keyOf(boxes[j]) > keyOf(boxes[i])) std::swap(boxes[i], boxes[j]);
    }
  }
  for (int i = 0; i < n; ++i) {
    entries[3 * i] = boxes[i].blue;
    entries[3 * i + 1] = boxes[i].green;
    entries[3 * i + 2] = boxes[i].red;
  }
}

int MedianCutFromHistogram(const unsigned* cells, unsigned char* entries, int count) {
  if (count < 1) return 0;
  std::unique_ptr<RMEDIANBOX[]> boxes(RipNewArray<RMEDIANBOX>(static_cast<size_t>(count)));
  if (!boxes) return 0;
  int occupied = 0;
  uint64_t total = 0;
  for (int i = 0; i < kCells; ++i) {
    occupied += cells[i] != 0 ? 1 : 0;
    total += cells[i];
  }
  // More boxes than occupied cells could not all hold pixels.
  const int n = std::min(count, occupied);
  if (n == 0) return 0;
  // The whole cube, levels 0..31 on each axis, holding all the counts and open to splitting.
  boxes[0] = RMEDIANBOX{total, 0, 0, 0, 31, 31, 31, 0, 0, 0, 1};
  const int made = SplitMedianCutBoxes(cells, boxes.get(), n);
  AverageMedianCutBoxes(cells, boxes.get(), made, entries);
  return made;
}

int MedianCutPalette(RIPOPTPALMETHOD* method, unsigned char* entries, int count) {
  CellArray cells(RipNewArray<unsigned>(kCells));
  if (!cells) return 0;
  if (!method->chain) {
    (void)CollectRGB555Histogram(method, cells.get());
  } else {
    (void)ForEachChainImage(method, [&](RIPOPTPALMETHOD* m) {
      // An image that fails to begin adds no counts but is still ended, and the palette is made
      // from whatever the others gave.
      if (m->begin(m, m->user)) CountRGB555Blocks(m, cells.get());
      (void)m->end(m);
      return true;
    });
  }
  return MedianCutFromHistogram(cells.get(), entries, count);
}

// Compares instead of subtracting, because the difference of two unsigned counts need not fit an
// int.
int CompareCountsDescending(const void* a, const void* b) {
  const unsigned x = *static_cast<const unsigned*>(a), y = *static_cast<const unsigned*>(b);
  return x < y ? 1 : x > y ? -1 : 0;
}

// -1 means no memory and 0 means nothing was counted; otherwise the number of entries.
int PopularityPalette(RIPOPTPALMETHOD* method, unsigned char* entries, int count) {
  CellArray cells(RipNewArray<unsigned>(kCells));
  CellArray sorted(cells ? RipNewArray<unsigned>(kCells) : nullptr);
  if (!cells || !sorted) return -1;
  (void)CollectRGB555Histogram(method, cells.get());
  int occupied = 0;
  for (int i = 0; i < kCells; ++i) occupied += cells[i] != 0 ? 1 : 0;
  const int k = std::min(count, occupied);
  if (k <= 0) return 0;
  // The selection reorders its array, while in `cells` the index is the colour, so it works on a
  // copy.
  std::memcpy(sorted.get(), cells.get(), sizeof(unsigned) * kCells);
  // Only the k-th largest counter is needed.
  std::nth_element(sorted.get(), sorted.get() + (k - 1), sorted.get() + kCells,
                   [](unsigned a, unsigned b) { return a > b; });
  // At least 1, since k is no more than the number of occupied cells; empty cells therefore never
  // pass.
  const unsigned threshold = sorted[k - 1];
  int written = 0;
  // Ties at the threshold can let more than `count` cells pass, so the number written is bounded
  // too.
  for (int i = 0; i < kCells && written < count; ++i) {
    if (cells[i] < threshold) continue;
    const int r = i >> 10, g = (i >> 5) & 31, b = i & 31;
    // 5 bits to 8, rounded down: level 16 gives 131.
    entries[3 * written] = static_cast<unsigned char>(b * 255 / 31);
    entries[3 * written + 1] = static_cast<unsigned char>(g * 255 / 31);
    entries[3 * written + 2] = static_cast<unsigned char>(r * 255 / 31);
    ++written;
  }
  return k;
}
