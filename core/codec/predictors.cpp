// Reversible predictors and the analysis that chooses a tile's method.
//
// Every difference uses the neighbour's value from before the transform and
// wraps modulo 256 (bytes) or 65536 (words); each inverse runs the other way.
#include <array>
#include <cstring>

#include "core/codec/bit_stream.h"
#include "core/codec/pixel_layout.h"
#include "core/codec/tile_codec.h"
#include "core/format/pixel_format.h"

namespace {

using codec::LoadWord;
using codec::PixelLayout;
using codec::StoreWord;

// Magnitude of a byte read as a signed value.
constexpr std::array<uint32_t, 256> MakeAbsoluteDifferenceTable() {
  std::array<uint32_t, 256> table{};
  for (uint32_t i = 0; i < 256; ++i) table[i] = i < 128 ? i : 256 - i;
  return table;
}
constexpr std::array<uint32_t, 256> kAbsoluteDifference = MakeAbsoluteDifferenceTable();

// Analysis thresholds on the summed magnitude of the predictor 3 differences.
constexpr uint64_t kNoisyCost = 0xA000000;
constexpr uint64_t kSmoothCost = 0x140001;

// Elements of one size: bytes or little-endian words.
struct Bytes {
  static constexpr size_t kSize = 1;
  static uint32_t Load(const unsigned char* p) { return *p; }
  static void Store(unsigned char* p, uint32_t v) { *p = static_cast<unsigned char>(v); }
  static uint32_t Magnitude(uint32_t d) { return kAbsoluteDifference[d & 0xFF]; }
};
struct Words {
  static constexpr size_t kSize = 2;
  static uint32_t Load(const unsigned char* p) { return LoadWord(p); }
  static void Store(unsigned char* p, uint32_t v) { StoreWord(p, v); }
  static uint32_t Magnitude(uint32_t d) {
    const int16_t s = static_cast<int16_t>(d);
    return static_cast<uint32_t>(s < 0 ? -int32_t(s) : int32_t(s));
  }
};

// A sequence of n elements starting at p.
template <typename E>
struct Elements {
  unsigned char* p;
  size_t n;
  uint32_t Get(size_t i) const { return E::Load(p + i * E::kSize); }
  void Set(size_t i, uint32_t v) const { E::Store(p + i * E::kSize, v); }
};

// x[i] -= x[i - stride] for i >= stride, on the old values; returns the sum
// of the magnitudes of the differences.
template <typename E>
uint64_t SubtractHorizontal(Elements<E> x, size_t stride) {
  uint64_t cost = 0;
  for (size_t i = x.n; i-- > stride;) {
    const uint32_t d = x.Get(i) - x.Get(i - stride);
    x.Set(i, d);
    cost += E::Magnitude(d);
  }
  return cost;
}
template <typename E>
void AddHorizontal(Elements<E> x, size_t stride) {
  for (size_t i = stride; i < x.n; ++i) x.Set(i, x.Get(i) + x.Get(i - stride));
}

// Row r minus row r - 1 of `previous` for r = last .. 1; `previous` is the
// buffer itself (rows above are still unchanged when a row is done) or a copy
// of its rows as they were. Returns the summed magnitudes.
template <typename E>
uint64_t SubtractVertical(unsigned char* data, const unsigned char* previous, size_t bytesPerLine,
                          size_t rows) {
  uint64_t cost = 0;
  const size_t n = bytesPerLine / E::kSize;
  for (size_t r = rows; r-- > 1;) {
    unsigned char* row = data + r * bytesPerLine;
    const unsigned char* above = previous + (r - 1) * bytesPerLine;
    for (size_t i = 0; i < n; ++i) {
      const uint32_t d = E::Load(row + i * E::kSize) - E::Load(above + i * E::kSize);
      E::Store(row + i * E::kSize, d);
      cost += E::Magnitude(d);
    }
  }
  return cost;
}
template <typename E>
void AddVertical(unsigned char* data, size_t bytesPerLine, size_t rows) {
  const size_t n = bytesPerLine / E::kSize;
  for (size_t r = 1; r < rows; ++r) {
    unsigned char* row = data + r * bytesPerLine;
    const unsigned char* above = row - bytesPerLine;
    for (size_t i = 0; i < n; ++i) {
      E::Store(row + i * E::kSize, E::Load(row + i * E::kSize) + E::Load(above + i * E::kSize));
    }
  }
}

// Predictor 1: within each row, or over the whole buffer for one-element
// pixels.
template <typename E>
void Horizontal(unsigned char* data, size_t bytesPerLine, size_t length, const PixelLayout& layout,
                bool undo) {
  auto run = [&](unsigned char* p, size_t bytes) {
    const Elements<E> x{p, bytes / E::kSize};
    if (undo) {
      AddHorizontal(x, layout.stride);
    } else {
      SubtractHorizontal(x, layout.stride);
    }
  };
  if (layout.stride == 1) {
    run(data, length);
    return;
  }
  const size_t rows = length / bytesPerLine;
  for (size_t r = 0; r < rows; ++r) run(data + r * bytesPerLine, bytesPerLine);
}

// Predictor 3: vertical differences below the first row, horizontal ones in
// it; the bytes beyond the last whole row become 0. Returns the cost.
template <typename E>
uint64_t Planar(unsigned char* data, size_t bytesPerLine, size_t length, size_t rows,
                const PixelLayout& layout) {
  uint64_t cost = SubtractVertical<E>(data, data, bytesPerLine, rows);
  cost += SubtractHorizontal(Elements<E>{data, bytesPerLine / E::kSize}, layout.stride);
  std::memset(data + rows * bytesPerLine, 0, length - rows * bytesPerLine);
  return cost;
}
template <typename E>
void UndoPlanar(unsigned char* data, size_t bytesPerLine, size_t rows, const PixelLayout& layout) {
  AddHorizontal(Elements<E>{data, bytesPerLine / E::kSize}, layout.stride);
  AddVertical<E>(data, bytesPerLine, rows);
}

bool ValidBuffer(const unsigned char* data, int bytesPerLine, int length) {
  return data && bytesPerLine > 0 && length >= 0;
}

}  // namespace

uint32_t AnalyseTileData(unsigned char* data, int bytesPerLine, uint32_t imageType, int length,
                         unsigned char* work, uint16_t* predictor) {
  if (!predictor || !ValidBuffer(data, bytesPerLine, length)) return kAnalyseFailed;
  const PixelLayout layout = FormatOf(imageType).layout;
  if (layout.kind == PixelLayout::kStored) {
    *predictor = R_PREDICTOR_NONE;
    return R_COMPR_STORED;
  }
  const size_t bpl = static_cast<size_t>(bytesPerLine);
  const size_t len = static_cast<size_t>(length);
  const size_t rows = len / bpl;
  switch (*predictor) {
    case R_PREDICTOR_HORIZONTAL:
      if (layout.stride) {
        if (layout.words) {
          Horizontal<Words>(data, bpl, len, layout, false);
        } else {
          Horizontal<Bytes>(data, bpl, len, layout, false);
        }
      }
      return R_COMPR_BITPACK;
    case R_PREDICTOR_VERTICAL:
      if (!work) return kAnalyseFailed;
      std::memcpy(work, data, rows * bpl);
      if (layout.words) {
        SubtractVertical<Words>(data, work, bpl, rows);
      } else {
        SubtractVertical<Bytes>(data, work, bpl, rows);
      }
      return R_COMPR_BITPACK;
    case R_PREDICTOR_VERTICAL_FIRST_HORIZONTAL: {
      if (layout.kind != PixelLayout::kPixels || rows == 0) {
        *predictor = R_PREDICTOR_NONE;
        return R_COMPR_BITPACK;
      }
      const uint64_t cost = layout.words ? Planar<Words>(data, bpl, len, rows, layout)
                                         : Planar<Bytes>(data, bpl, len, rows, layout);
      if (cost == 0) return FormatOf(imageType).expandsSolid ? R_COMPR_BITPACK : R_COMPR_SOLID;
      if (cost > kNoisyCost) return R_COMPR_STORED;
      if (cost < kSmoothCost || layout.words) return R_COMPR_BITPACK;
      return R_COMPR_STORED;
    }
    default: return R_COMPR_BITPACK;
  }
}

int UndoPredictor(unsigned char* data, int bytesPerLine, uint32_t imageType, int length,
                  uint16_t predictor) {
  if (!ValidBuffer(data, bytesPerLine, length)) return 1;
  const PixelLayout layout = FormatOf(imageType).layout;
  if (layout.kind == PixelLayout::kStored) return 1;
  const size_t bpl = static_cast<size_t>(bytesPerLine);
  const size_t len = static_cast<size_t>(length);
  const size_t rows = len / bpl;
  switch (predictor) {
    case R_PREDICTOR_HORIZONTAL:
      if (layout.stride) {
        if (layout.words) {
          Horizontal<Words>(data, bpl, len, layout, true);
        } else {
          Horizontal<Bytes>(data, bpl, len, layout, true);
        }
      }
      break;
    case R_PREDICTOR_VERTICAL:
      if (layout.words) {
        AddVertical<Words>(data, bpl, rows);
      } else {
        AddVertical<Bytes>(data, bpl, rows);
      }
      break;
    case R_PREDICTOR_VERTICAL_FIRST_HORIZONTAL:
      if (layout.kind == PixelLayout::kPixels && rows > 0) {
        if (layout.words) {
          UndoPlanar<Words>(data, bpl, rows, layout);
        } else {
          UndoPlanar<Bytes>(data, bpl, rows, layout);
        }
      }
      break;
    default: break;
  }
  return 1;
}
