// ImageReader and ImageWriter: pixel, sample, row and column access through a
// cached grid of tile references, every tile locked for the attachment.
#include "qmkrip/image_reader.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <type_traits>
#include <utility>

#include <smmintrin.h>

#include "core/coord/rect.h"
#include "core/reader/bilinear_runs.h"
#include "core/simd/instruction_level.h"
#include "core/format/pixel_format.h"
#include "qmkrip/image.h"
#include "qmkrip/tiles.h"

namespace {

// a + (b - a) f. Computing it from the smaller side, a - (a - b) f when
// a > b, gives the same double: a - b is exactly -(b - a) and rounding to
// nearest is symmetric, so one form serves both cases without a branch.
inline double Lerp(double a, double b, double f) { return a + (b - a) * f; }

// Rounds half away from zero.
inline double Round(double v) { return v < 0 ? std::trunc(v - 0.5) : std::trunc(v + 0.5); }

// Limits a coordinate to a range a little wider than [lo, hi], where every
// sample already equals the one at the limit; NaN goes to the lower limit.
// Keeps the conversion to int defined for any double.
inline double LimitCoordinate(double v, int32_t lo, int32_t hi) {
  const double low = static_cast<double>(lo) - 2.0;
  const double high = static_cast<double>(hi) + 2.0;
  if (!(v >= low)) return low;
  return v > high ? high : v;
}

inline int32_t RoundToInt(double v, int32_t lo, int32_t hi) {
  return static_cast<int32_t>(Round(LimitCoordinate(v, lo, hi)));
}

bool IsPalettedType(uint32_t type) {
  const PixelFormat& format = FormatOf(type);
  return format.oneBit || format.paletted;
}

int32_t BytesPerChannelOfType(uint32_t type) {
  const int32_t bytes = FormatOf(type).channelBits / 8;
  return bytes > 0 ? bytes : 1;  // values below a byte are read as bytes
}

template <class T>
inline double LoadChannel(const uint8_t* pixel, int32_t channel) {
  T value;
  std::memcpy(&value, pixel + channel * static_cast<int32_t>(sizeof(T)), sizeof(T));
  return static_cast<double>(value);
}

template <class T>
inline void StoreChannel(uint8_t* pixel, int32_t channel, double value) {
  T stored;
  if constexpr (std::is_floating_point_v<T>) {
    stored = static_cast<T>(value);
  } else {
    stored = static_cast<T>(static_cast<int64_t>(value));
  }
  std::memcpy(pixel + channel * static_cast<int32_t>(sizeof(T)), &stored, sizeof(T));
}

// Integer channels round every interpolation (their values are not negative,
// so half away from zero is half up); float channels keep it exact.
template <class T>
inline double Interpolate(double a, double b, double f) {
  if constexpr (std::is_floating_point_v<T>) {
    return Lerp(a, b, f);
  } else {
    return std::trunc(Lerp(a, b, f) + 0.5);
  }
}

// ---------------------------------------------------------------------------
// The bilinear blend of four neighbours, two channels to an SSE register.
// Every lane goes through the same IEEE double operations, in the same order,
// as Interpolate does one channel at a time (the build never contracts them
// into fused multiply-adds), so the results are the same bits.

// The first Size bytes at p in the low bytes of a register, the rest 0; reads
// only those bytes, in register-wide pieces (no store to memory and wide load
// back, which would stall on forwarding).
template <int Size>
inline __m128i LoadBytes(const uint8_t* p) {
  auto load16 = [](const uint8_t* q) {
    uint16_t v;
    std::memcpy(&v, q, sizeof(v));
    return static_cast<int32_t>(v);
  };
  auto load32 = [](const uint8_t* q) {
    int32_t v;
    std::memcpy(&v, q, sizeof(v));
    return v;
  };
  if constexpr (Size == 1) {
    return _mm_cvtsi32_si128(p[0]);
  } else if constexpr (Size == 2) {
    return _mm_cvtsi32_si128(load16(p));
  } else if constexpr (Size == 3) {
    return _mm_insert_epi8(_mm_cvtsi32_si128(load16(p)), p[2], 2);
  } else if constexpr (Size == 4) {
    return _mm_cvtsi32_si128(load32(p));
  } else if constexpr (Size == 6) {
    return _mm_insert_epi16(_mm_cvtsi32_si128(load32(p)), load16(p + 4), 2);
  } else if constexpr (Size == 8) {
    return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
  } else if constexpr (Size == 12) {
    return _mm_insert_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), load32(p + 8), 2);
  } else {
    static_assert(Size == 16);
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  }
}

// Stores the low Size bytes of v at p.
template <int Size>
inline void StoreBytes(uint8_t* p, __m128i v) {
  auto store16 = [](uint8_t* q, int32_t value) {
    const auto v16 = static_cast<uint16_t>(value);
    std::memcpy(q, &v16, sizeof(v16));
  };
  auto store32 = [](uint8_t* q, int32_t value) { std::memcpy(q, &value, sizeof(value)); };
  if constexpr (Size == 1) {
    p[0] = static_cast<uint8_t>(_mm_cvtsi128_si32(v));
  } else if constexpr (Size == 2) {
    store16(p, _mm_cvtsi128_si32(v));
  } else if constexpr (Size == 3) {
    store16(p, _mm_cvtsi128_si32(v));
    p[2] = static_cast<uint8_t>(_mm_extract_epi8(v, 2));
  } else if constexpr (Size == 4) {
    store32(p, _mm_cvtsi128_si32(v));
  } else if constexpr (Size == 6) {
    store32(p, _mm_cvtsi128_si32(v));
    store16(p + 4, _mm_extract_epi16(v, 2));
  } else if constexpr (Size == 8) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v);
  } else if constexpr (Size == 12) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v);
    store32(p + 8, _mm_extract_epi32(v, 2));
  } else {
    static_assert(Size == 16);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
  }
}

// Channels [0, N) of a pixel of channels T as doubles, channels 0 and 1 in
// `low` and 2 and 3 in `high`; lanes past N are 0. Reads only the N channels.
template <class T, int N>
inline void LoadChannels(const uint8_t* pixel, __m128d& low, __m128d& high) {
  static_assert(N >= 1 && N <= 4);
  const __m128i bytes = LoadBytes<N * sizeof(T)>(pixel);
  if constexpr (std::is_same_v<T, float>) {
    const __m128 v = _mm_castsi128_ps(bytes);
    low = _mm_cvtps_pd(v);
    if constexpr (N > 2) high = _mm_cvtps_pd(_mm_movehl_ps(v, v));
  } else {
    static_assert(std::is_same_v<T, uint8_t> || std::is_same_v<T, uint16_t>);
    const __m128i v =
        std::is_same_v<T, uint8_t> ? _mm_cvtepu8_epi32(bytes) : _mm_cvtepu16_epi32(bytes);
    low = _mm_cvtepi32_pd(v);
    if constexpr (N > 2) high = _mm_cvtepi32_pd(_mm_srli_si128(v, 8));
  }
}

// Stores lanes [0, N) as channels of T, as StoreChannel does: integers are
// truncated (the values are whole already) and cut to the channel width.
template <class T, int N>
inline void StoreChannels(uint8_t* pixel, __m128d low, __m128d high) {
  __m128i bytes;
  if constexpr (std::is_same_v<T, float>) {
    bytes = _mm_castps_si128(_mm_movelh_ps(_mm_cvtpd_ps(low), _mm_cvtpd_ps(high)));
  } else {
    // The values lie within the channel's range, far inside 32 bits.
    const __m128i words = _mm_unpacklo_epi64(_mm_cvttpd_epi32(low), _mm_cvttpd_epi32(high));
    const __m128i lowParts =
        std::is_same_v<T, uint8_t>
            ? _mm_setr_epi8(0, 4, 8, 12, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1)
            : _mm_setr_epi8(0, 1, 4, 5, 8, 9, 12, 13, -1, -1, -1, -1, -1, -1, -1, -1);
    bytes = _mm_shuffle_epi8(words, lowParts);
  }
  StoreBytes<N * sizeof(T)>(pixel, bytes);
}

// Interpolate<T> on two lanes.
template <class T>
inline __m128d InterpolateLanes(__m128d a, __m128d b, __m128d f) {
  const __m128d v = _mm_add_pd(a, _mm_mul_pd(_mm_sub_pd(b, a), f));
  if constexpr (std::is_floating_point_v<T>) {
    return v;
  } else {
    return _mm_round_pd(_mm_add_pd(v, _mm_set1_pd(0.5)), _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
  }
}

// Channels [0, N) of the bilinear blend: the rows first, each rounded for
// integer channels, then between them. Stores after every load, so `out` may
// be one of the neighbours.
template <class T, int N>
[[gnu::always_inline]] inline void BlendChannelsOfFour(uint8_t* out, const uint8_t* p00,
                                                       const uint8_t* p10, const uint8_t* p01,
                                                       const uint8_t* p11, __m128d fx, __m128d fy) {
  const __m128d zero = _mm_setzero_pd();
  __m128d a0 = zero, a1 = zero, b0 = zero, b1 = zero;
  __m128d c0 = zero, c1 = zero, d0 = zero, d1 = zero;
  LoadChannels<T, N>(p00, a0, a1);
  LoadChannels<T, N>(p10, b0, b1);
  LoadChannels<T, N>(p01, c0, c1);
  LoadChannels<T, N>(p11, d0, d1);
  const __m128d low =
      InterpolateLanes<T>(InterpolateLanes<T>(a0, b0, fx), InterpolateLanes<T>(c0, d0, fx), fy);
  __m128d high = zero;
  if constexpr (N > 2) {
    high =
        InterpolateLanes<T>(InterpolateLanes<T>(a1, b1, fx), InterpolateLanes<T>(c1, d1, fx), fy);
  }
  StoreChannels<T, N>(out, low, high);
}

// Every channel of the bilinear blend, four channels at a time;
// `fractions` holds fx in its low lane and fy in its high one.
template <class T>
[[gnu::always_inline]] inline void BlendFour(uint8_t* out, int32_t channels, const uint8_t* p00,
                                             const uint8_t* p10, const uint8_t* p01,
                                             const uint8_t* p11, __m128d fractions) {
  const __m128d fxs = _mm_unpacklo_pd(fractions, fractions);
  const __m128d fys = _mm_unpackhi_pd(fractions, fractions);
  int32_t c = 0;
  for (; channels - c > 4; c += 4) {
    const size_t at = static_cast<size_t>(c) * sizeof(T);
    BlendChannelsOfFour<T, 4>(out + at, p00 + at, p10 + at, p01 + at, p11 + at, fxs, fys);
  }
  const size_t at = static_cast<size_t>(c) * sizeof(T);
  switch (channels - c) {
    case 1:
      BlendChannelsOfFour<T, 1>(out + at, p00 + at, p10 + at, p01 + at, p11 + at, fxs, fys);
      break;
    case 2:
      BlendChannelsOfFour<T, 2>(out + at, p00 + at, p10 + at, p01 + at, p11 + at, fxs, fys);
      break;
    case 3:
      BlendChannelsOfFour<T, 3>(out + at, p00 + at, p10 + at, p01 + at, p11 + at, fxs, fys);
      break;
    default:
      BlendChannelsOfFour<T, 4>(out + at, p00 + at, p10 + at, p01 + at, p11 + at, fxs, fys);
      break;
  }
}

// A bilinear sampling position split into its lower neighbour (x0, y0) and
// the fractions (fx, fy), x in the low lane and y in the high one. Each
// coordinate is first limited as LimitCoordinate does (v >= low ? v : low,
// then v > high ? high : v), then x0 = trunc(x) for x >= 0, else
// trunc(x - 1), so that -1.0 gives -2 with the fraction 1; fx = x - x0.
struct SplitPosition {
  int32_t x0, y0;
  __m128d fractions;
};

inline SplitPosition SplitSamplePosition(double x, double y, const RECT& clip) {
  static_assert(sizeof(RECT) == 4 * sizeof(int32_t) && offsetof(RECT, left) == 0 &&
                offsetof(RECT, top) == 4 && offsetof(RECT, right) == 8 &&
                offsetof(RECT, bottom) == 12);
  // (left, bottom, right, top)
  const __m128i sides = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(&clip)),
                                          _MM_SHUFFLE(1, 2, 3, 0));
  const __m128d two = _mm_set1_pd(2.0);
  const __m128d low = _mm_sub_pd(_mm_cvtepi32_pd(sides), two);
  const __m128d high = _mm_add_pd(_mm_cvtepi32_pd(_mm_srli_si128(sides, 8)), two);
  __m128d v = _mm_setr_pd(x, y);
  v = _mm_blendv_pd(low, v, _mm_cmpge_pd(v, low));  // not-a-number goes low
  v = _mm_blendv_pd(v, high, _mm_cmpgt_pd(v, high));
  // v - 0 is v itself, signed zeros included.
  const __m128d below = _mm_and_pd(_mm_cmplt_pd(v, _mm_setzero_pd()), _mm_set1_pd(1.0));
  const __m128i lower =
      _mm_cvttpd_epi32(_mm_round_pd(_mm_sub_pd(v, below), _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC));
  return {_mm_cvtsi128_si32(lower), _mm_extract_epi32(lower, 1),
          _mm_sub_pd(v, _mm_cvtepi32_pd(lower))};
}

// Scratch room for one pixel: on the stack for the usual sizes.
class PixelScratch {
 public:
  explicit PixelScratch(int32_t bytes) {
    if (bytes > static_cast<int32_t>(small_.size())) large_.resize(static_cast<size_t>(bytes));
  }
  uint8_t* get() { return large_.empty() ? small_.data() : large_.data(); }

 private:
  std::array<uint8_t, 32> small_{};
  std::vector<uint8_t> large_;
};

}  // namespace

// ---------------------------------------------------------------------------
// Construction and lifetime

ImageReader::ImageReader() : ImageReader(true, std::nullopt) {}

ImageReader::ImageReader(bool bilinear, std::optional<std::vector<uint8_t>> outOfBounds)
    : ImageReader(1, nullptr, bilinear, std::move(outOfBounds)) {}

ImageReader::ImageReader(_RIMAGE* image, bool bilinear,
                         std::optional<std::vector<uint8_t>> outOfBounds)
    : ImageReader(1, image, bilinear, std::move(outOfBounds)) {}

ImageReader::ImageReader(uint32_t readOnly, _RIMAGE* image, bool bilinear,
                         std::optional<std::vector<uint8_t>> outOfBounds)
    : bilinear_(bilinear), outOfBounds_(std::move(outOfBounds)), readOnly_(readOnly) {
  SetImage(image);
}

ImageReader::ImageReader(const ImageReader& other)
    : image_(other.image_),
      tiles_(other.tiles_),
      width_(other.width_),
      height_(other.height_),
      tileColumns_(other.tileColumns_),
      tileRows_(other.tileRows_),
      tileWidth_(other.tileWidth_),
      tileHeight_(other.tileHeight_),
      columnOf_(other.columnOf_),
      rowOf_(other.rowOf_),
      channels_(other.channels_),
      bytesPerChannel_(other.bytesPerChannel_),
      bytesPerPixel_(other.bytesPerPixel_),
      bilinear_(other.bilinear_),
      clip_(other.clip_),
      outOfBounds_(other.outOfBounds_),
      readOnly_(other.readOnly_),
      sampler_(other.sampler_) {
  if (image_ != nullptr) LockGrid();
}

ImageReader& ImageReader::operator=(const ImageReader& other) {
  if (this == &other) return *this;
  Disconnect();
  ImageReader copy(other);  // takes its own locks
  MoveFrom(copy);
  return *this;
}

ImageReader::ImageReader(ImageReader&& other) noexcept { MoveFrom(other); }

ImageReader& ImageReader::operator=(ImageReader&& other) noexcept {
  if (this == &other) return *this;
  Disconnect();
  MoveFrom(other);
  return *this;
}

ImageReader::~ImageReader() { Disconnect(); }

void ImageReader::MoveFrom(ImageReader& other) noexcept {
  image_ = std::exchange(other.image_, nullptr);
  tiles_ = std::move(other.tiles_);
  other.tiles_.clear();
  width_ = std::exchange(other.width_, 0);
  height_ = std::exchange(other.height_, 0);
  tileColumns_ = std::exchange(other.tileColumns_, 0);
  tileRows_ = std::exchange(other.tileRows_, 0);
  tileWidth_ = std::exchange(other.tileWidth_, 0);
  tileHeight_ = std::exchange(other.tileHeight_, 0);
  columnOf_ = other.columnOf_;
  rowOf_ = other.rowOf_;
  channels_ = other.channels_;
  bytesPerChannel_ = other.bytesPerChannel_;
  bytesPerPixel_ = other.bytesPerPixel_;
  bilinear_ = other.bilinear_;
  clip_ = other.clip_;
  outOfBounds_ = std::exchange(other.outOfBounds_, std::nullopt);
  readOnly_ = other.readOnly_;
  sampler_ = other.sampler_;
}

// ---------------------------------------------------------------------------
// Attaching

void ImageReader::SetImage(_RIMAGE* image) {
  if (image_ != nullptr) Disconnect();
  if (image == nullptr || image->tiles == nullptr || image->width < 1 || image->height < 1 ||
      image->numXTiles < 1 || image->numYTiles < 1 || image->tileWidth < 1 ||
      image->tileHeight < 1) {
    return;
  }
  const int64_t bitsPerPixel = int64_t{image->planes} * image->bitsPerPlane;
  const int32_t bytesPerChannel = BytesPerChannelOfType(image->type);
  if (bitsPerPixel < 8 * bytesPerChannel || bitsPerPixel % (8 * bytesPerChannel) != 0) return;
  RECT clip = image->clipRect;
  if (!IntersectRect(clip, RECT{0, image->height - 1, image->width - 1, 0})) return;

  image_ = image;
  width_ = image->width;
  height_ = image->height;
  tileColumns_ = image->numXTiles;
  tileRows_ = image->numYTiles;
  tileWidth_ = image->tileWidth;
  tileHeight_ = image->tileHeight;
  columnOf_ = TileDivider::For(tileWidth_);
  rowOf_ = TileDivider::For(tileHeight_);
  bytesPerChannel_ = bytesPerChannel;
  channels_ = static_cast<int32_t>(bitsPerPixel / (8 * bytesPerChannel));
  bytesPerPixel_ = channels_ * bytesPerChannel_;
  clip_ = clip;
  // Every tile of the image, whatever the clip rectangle: rows and columns are
  // copied across the whole image.
  tiles_.assign(static_cast<size_t>(tileColumns_) * static_cast<size_t>(tileRows_), nullptr);
  for (int32_t row = 0; row < tileRows_; ++row) {
    for (int32_t column = 0; column < tileColumns_; ++column) {
      tiles_[static_cast<size_t>(row) * tileColumns_ + column] = &image->tiles[row][column];
    }
  }
  LockGrid();
  if (image_ == nullptr) return;

  if (IsPalettedType(image->type)) bilinear_ = false;
  switch (bytesPerChannel_) {
    case 1: sampler_ = bilinear_ ? kBilinear8 : kNearest8; break;
    case 2: sampler_ = bilinear_ ? kBilinear16 : kNearest16; break;
    default: sampler_ = bilinear_ ? kBilinearFloat : kNearestFloat; break;
  }
}

void ImageReader::LockGrid() {
  const int mode = readOnly_ ? R_TILELOCK_READ : R_TILELOCK_READWRITE;
  for (size_t i = 0; i < tiles_.size(); ++i) {
    if (tiles_[i] == nullptr || LockTileInMode(tiles_[i], mode)) continue;
    // Rolling back after the failure that leaves the reader without image.
    while (i-- > 0) {
      if (tiles_[i] != nullptr) static_cast<void>(RIPUnlockTile(tiles_[i]));
    }
    tiles_.clear();
    image_ = nullptr;
    Disconnect();
    return;
  }
}

void ImageReader::Disconnect() {
  // Disconnecting reports nothing: every lock is given back as far as it can be.
  for (WVMTileRef* tile : tiles_) {
    if (tile != nullptr) static_cast<void>(RIPUnlockTile(tile));
  }
  tiles_.clear();
  image_ = nullptr;
  width_ = height_ = 0;
  tileColumns_ = tileRows_ = 0;
  tileWidth_ = tileHeight_ = 0;
}

void ImageReader::SetOutOfBoundsPixel(std::optional<std::vector<uint8_t>> outOfBounds) {
  outOfBounds_ = std::move(outOfBounds);
}

const uint8_t* ImageReader::OutOfBoundsPixel() const {
  if (!outOfBounds_ || outOfBounds_->size() < static_cast<size_t>(bytesPerPixel_)) return nullptr;
  return outOfBounds_->data();
}

// ---------------------------------------------------------------------------
// Addresses

WVMTileRef* ImageReader::GetTile(int column, int row) const {
  if (column < 0 || row < 0 || column >= tileColumns_ || row >= tileRows_) return nullptr;
  return tiles_[static_cast<size_t>(row) * tileColumns_ + column];
}

ImageReader::TileDivider ImageReader::TileDivider::For(int32_t divisor) {
  // With n < 2^31, m d = 2^shift + e and 0 <= e < d <= 2^l, the product
  // n m / 2^shift exceeds n / d by less than 1 / d: its floor is n / d.
  uint32_t l = 0;
  while ((int64_t{1} << l) < divisor) ++l;
  TileDivider divider;
  divider.shift = 31 + l;
  divider.multiplier = ((uint64_t{1} << divider.shift) + static_cast<uint64_t>(divisor) - 1) /
                       static_cast<uint64_t>(divisor);
  return divider;
}

inline const WVMTileRef* ImageReader::TileAt(int x, int y) const {
  if (tiles_.size() == 1) return tiles_[0];
  return tiles_[static_cast<size_t>(rowOf_.Divide(y)) * tileColumns_ + columnOf_.Divide(x)];
}

uint8_t* ImageReader::PixelAddress(int x, int y) const {
  const WVMTileRef* tile = TileAt(x, y);
  return tile->data + static_cast<size_t>(y - tile->rect.bottom) * tile->bytesPerLine +
         static_cast<size_t>(x - tile->rect.left) * bytesPerPixel_;
}

const uint8_t* ImageReader::GetPixel(POINT point) const { return GetPixel(point.x, point.y); }

const uint8_t* ImageReader::GetPixel(int x, int y) const {
  if (image_ == nullptr) return OutOfBoundsPixel();
  const bool outside = x < clip_.left || x > clip_.right || y < clip_.bottom || y > clip_.top;
  if (outside) {
    if (const uint8_t* pixel = OutOfBoundsPixel()) return pixel;
  }
  return PixelAddress(std::clamp(x, clip_.left, clip_.right),
                      std::clamp(y, clip_.bottom, clip_.top));
}

// ---------------------------------------------------------------------------
// Sampling

template <class T>
void ImageReader::SampleNearest(uint8_t* out, int x, int y) const {
  if (out == nullptr || image_ == nullptr) return;
  const uint8_t* pixel =
      PixelAddress(std::clamp(x, clip_.left, clip_.right), std::clamp(y, clip_.bottom, clip_.top));
  std::memcpy(out, pixel, static_cast<size_t>(channels_) * sizeof(T));
}

// The hot path, inlined into CopyPixel: the four neighbours inside the clip
// rectangle and in one tile, found with one grid lookup. Everything else (the
// edges of the clip rectangle and of tiles) goes to SampleBilinearNearEdges.
template <class T>
[[gnu::always_inline]] inline void ImageReader::SampleBilinear(uint8_t* out, double x,
                                                               double y) const {
  if (out == nullptr || image_ == nullptr) return;
  const SplitPosition at = SplitSamplePosition(x, y, clip_);
  const int32_t x0 = at.x0;
  const int32_t y0 = at.y0;
  // x0 and x0 + 1 (and y0 and y0 + 1) inside the clip rectangle...
  if (x0 >= clip_.left && x0 < clip_.right && y0 >= clip_.bottom && y0 < clip_.top) {
    const WVMTileRef* tile = TileAt(x0, y0);
    // ... and inside the tile of (x0, y0).
    if (x0 < tile->rect.right && y0 < tile->rect.top) {
      const uint8_t* p00 = tile->data +
                           static_cast<size_t>(y0 - tile->rect.bottom) * tile->bytesPerLine +
                           static_cast<size_t>(x0 - tile->rect.left) * bytesPerPixel_;
      const uint8_t* p01 = p00 + tile->bytesPerLine;
      BlendFour<T>(out, channels_, p00, p00 + bytesPerPixel_, p01, p01 + bytesPerPixel_,
                   at.fractions);
      return;
    }
  }
  SampleBilinearNearEdges<T>(out, x0, y0, _mm_cvtsd_f64(at.fractions),
                             _mm_cvtsd_f64(_mm_unpackhi_pd(at.fractions, at.fractions)));
}

// Neighbours clamped to the clip rectangle, or the out-of-bounds pixel (when
// set) for a neighbour that had to be moved; each looked up on its own, so
// the four may lie in different tiles.
template <class T>
void ImageReader::SampleBilinearNearEdges(uint8_t* out, int32_t x0, int32_t y0, double fx,
                                          double fy) const {
  int32_t x1 = x0 + 1;
  int32_t y1 = y0 + 1;
  const bool x0Moved = x0 < clip_.left || x0 > clip_.right;
  const bool x1Moved = x1 < clip_.left || x1 > clip_.right;
  const bool y0Moved = y0 < clip_.bottom || y0 > clip_.top;
  const bool y1Moved = y1 < clip_.bottom || y1 > clip_.top;
  x0 = std::clamp(x0, clip_.left, clip_.right);
  x1 = std::clamp(x1, clip_.left, clip_.right);
  y0 = std::clamp(y0, clip_.bottom, clip_.top);
  y1 = std::clamp(y1, clip_.bottom, clip_.top);
  const uint8_t* outside = OutOfBoundsPixel();
  auto neighbour = [&](int32_t px, bool xMoved, int32_t py, bool yMoved) {
    return (outside != nullptr && (xMoved || yMoved)) ? outside : PixelAddress(px, py);
  };
  BlendFour<T>(out, channels_, neighbour(x0, x0Moved, y0, y0Moved),
               neighbour(x1, x1Moved, y0, y0Moved), neighbour(x0, x0Moved, y1, y1Moved),
               neighbour(x1, x1Moved, y1, y1Moved), _mm_setr_pd(fx, fy));
}

void ImageReader::SampleNearestAt(uint8_t* out, int x, int y) const {
  switch (bytesPerChannel_) {
    case 1: SampleNearest<uint8_t>(out, x, y); break;
    case 2: SampleNearest<uint16_t>(out, x, y); break;
    default: SampleNearest<float>(out, x, y); break;
  }
}

void ImageReader::CopyPixel(uint8_t* out, double x, double y) const {
  switch (sampler_) {
    case kBilinear8: SampleBilinear<uint8_t>(out, x, y); break;
    case kBilinear16: SampleBilinear<uint16_t>(out, x, y); break;
    case kBilinearFloat: SampleBilinear<float>(out, x, y); break;
    default:
      SampleNearestAt(out, RoundToInt(x, clip_.left, clip_.right),
                      RoundToInt(y, clip_.bottom, clip_.top));
      break;
  }
}

namespace {

// A run of positions whose neighbours lie in one tile and the clip
// rectangle, blended as the per-pixel hot path blends them.
template <class T, int N>
size_t BaselineBilinearRun(uint8_t* out, const double* xs, size_t count, const BilinearRun& run) {
  const size_t stride = static_cast<size_t>(N > 0 ? N : run.channels) * sizeof(T);
  const __m128d fys = _mm_set1_pd(run.fy);
  size_t i = 0;
  for (; i < count; ++i, out += stride) {
    // The x lane of SplitSamplePosition, the same operations one at a time.
    double v = xs[i];
    v = v >= run.lowX ? v : run.lowX;
    v = v > run.highX ? run.highX : v;
    const double below = v < 0.0 ? 1.0 : 0.0;
    const auto x0 = static_cast<int32_t>(std::trunc(v - below));
    if (x0 < run.runLeft || x0 >= run.runEnd) break;
    const double fx = v - static_cast<double>(x0);
    const size_t at = static_cast<size_t>(x0 - run.origin) * stride;
    const uint8_t* p00 = run.line0 + at;
    const uint8_t* p01 = run.line1 + at;
    if constexpr (N > 0) {
      BlendChannelsOfFour<T, N>(out, p00, p00 + stride, p01, p01 + stride, _mm_set1_pd(fx), fys);
    } else {
      BlendFour<T>(out, run.channels, p00, p00 + stride, p01, p01 + stride,
                   _mm_setr_pd(fx, run.fy));
    }
  }
  return i;
}

// Whether the AVX2 run kernels are in use, by the instruction level.
bool g_bilinearRunsAVX2 = false;

void FillBilinearRunKernels(RInstructionLevel level) {
  g_bilinearRunsAVX2 = level >= RInstructionLevel::kAVX2;
}

bool BilinearRunsAVX2() {
  static const bool registered = RegisterKernelTable(FillBilinearRunKernels);
  (void)registered;
  return g_bilinearRunsAVX2;
}

}  // namespace

// A row of samples at one y: the two source rows are found once, and their
// tiles once for a run of positions (the rows may lie in two tile rows). A
// position whose neighbours all lie in the clip rectangle and in the run's
// tile column takes the same blend as the per-pixel hot path; one whose
// neighbours straddle two tile columns the same blend of the four pixels
// found directly; every other one the careful path, so the bytes are those
// of CopyPixel at each position.
template <class T, int N>
void ImageReader::SampleBilinearRow(uint8_t* out, const double* xs, size_t count,
                                    double y) const {
  BilinearRunKernel kernel = nullptr;
  if constexpr (!std::is_floating_point_v<T>) {
    if (BilinearRunsAVX2()) kernel = BilinearRunKernelAVX2(sizeof(T), channels_);
    if (kernel == nullptr) kernel = BilinearRunKernelBaseline(sizeof(T), channels_);
  }
  if (kernel == nullptr) kernel = BaselineBilinearRun<T, N>;
  const auto stride = static_cast<size_t>(bytesPerPixel_);
  const SplitPosition row = SplitSamplePosition(0.0, y, clip_);
  const int32_t y0 = row.y0;
  const double fy = _mm_cvtsd_f64(_mm_unpackhi_pd(row.fractions, row.fractions));
  const bool oneTile = tiles_.size() == 1;
  // Offsets in the grid of the tile rows of y0 and y0 + 1, or -1 when the two
  // rows are not both inside the clip rectangle.
  ptrdiff_t gridRow0 = -1, gridRow1 = -1;
  if (y0 >= clip_.bottom && y0 < clip_.top) {
    gridRow0 = oneTile ? 0 : static_cast<ptrdiff_t>(rowOf_.Divide(y0)) * tileColumns_;
    gridRow1 = oneTile ? 0 : static_cast<ptrdiff_t>(rowOf_.Divide(y0 + 1)) * tileColumns_;
  }
  // Row y of `tile`, at its first pixel.
  auto lineOf = [](const WVMTileRef* tile, int32_t y) {
    return tile->data + static_cast<size_t>(y - tile->rect.bottom) * tile->bytesPerLine;
  };
  const int32_t clipLeft = clip_.left, clipRight = clip_.right;
  BilinearRun run{nullptr, nullptr, 1, 0, 0, static_cast<double>(clipLeft) - 2.0,
                  static_cast<double>(clipRight) + 2.0, fy, channels_};
  size_t i = 0;
  while (i < count) {
    if (run.runLeft < run.runEnd) {
      const size_t taken = kernel(out, xs + i, count - i, run);
      i += taken;
      out += taken * stride;
      if (i == count) break;
    }
    // The x lane of SplitSamplePosition, the same operations one at a time.
    double v = xs[i];
    v = v >= run.lowX ? v : run.lowX;
    v = v > run.highX ? run.highX : v;
    const double below = v < 0.0 ? 1.0 : 0.0;
    const auto x0 = static_cast<int32_t>(std::trunc(v - below));
    const double fx = v - static_cast<double>(x0);
    if (gridRow0 >= 0 && x0 >= clipLeft && x0 < clipRight) {
      const ptrdiff_t column = oneTile ? 0 : static_cast<ptrdiff_t>(columnOf_.Divide(x0));
      const WVMTileRef* tile0 = tiles_[static_cast<size_t>(gridRow0 + column)];
      const WVMTileRef* tile1 = tiles_[static_cast<size_t>(gridRow1 + column)];
      const bool sameColumns =
          tile0->rect.left == tile1->rect.left && tile0->rect.right == tile1->rect.right;
      if (sameColumns && x0 < tile0->rect.right) {
        // A new run, which takes position i at least.
        run.runLeft = std::max(tile0->rect.left, clipLeft);
        run.runEnd = std::min(tile0->rect.right, clipRight);
        run.origin = tile0->rect.left;
        run.line0 = lineOf(tile0, y0);
        run.line1 = lineOf(tile1, y0 + 1);
        continue;
      }
      if (sameColumns && x0 == tile0->rect.right && column + 1 < tileColumns_) {
        const WVMTileRef* next0 = tiles_[static_cast<size_t>(gridRow0 + column + 1)];
        const WVMTileRef* next1 = tiles_[static_cast<size_t>(gridRow1 + column + 1)];
        if (next0->rect.left == x0 + 1 && next1->rect.left == x0 + 1) {
          const size_t at = static_cast<size_t>(x0 - tile0->rect.left) * stride;
          BlendFour<T>(out, channels_, lineOf(tile0, y0) + at, lineOf(next0, y0),
                       lineOf(tile1, y0 + 1) + at, lineOf(next1, y0 + 1), _mm_setr_pd(fx, fy));
          ++i;
          out += stride;
          continue;
        }
      }
    }
    SampleBilinearNearEdges<T>(out, x0, y0, fx, fy);
    ++i;
    out += stride;
  }
}

template <class T>
void ImageReader::SampleBilinearRowOf(uint8_t* out, const double* xs, size_t count,
                                      double y) const {
  switch (channels_) {
    case 1: SampleBilinearRow<T, 1>(out, xs, count, y); break;
    case 2: SampleBilinearRow<T, 2>(out, xs, count, y); break;
    case 3: SampleBilinearRow<T, 3>(out, xs, count, y); break;
    case 4: SampleBilinearRow<T, 4>(out, xs, count, y); break;
    default: SampleBilinearRow<T, 0>(out, xs, count, y); break;
  }
}

void ImageReader::CopyPixelRow(uint8_t* out, const double* xs, size_t count, double y) const {
  if (out == nullptr || xs == nullptr || image_ == nullptr) return;
  switch (sampler_) {
    case kBilinear8: SampleBilinearRowOf<uint8_t>(out, xs, count, y); break;
    case kBilinear16: SampleBilinearRowOf<uint16_t>(out, xs, count, y); break;
    case kBilinearFloat: SampleBilinearRowOf<float>(out, xs, count, y); break;
    default: {
      const int32_t yi = RoundToInt(y, clip_.bottom, clip_.top);
      const auto stride = static_cast<size_t>(bytesPerPixel_);
      for (size_t i = 0; i < count; ++i, out += stride) {
        SampleNearestAt(out, RoundToInt(xs[i], clip_.left, clip_.right), yi);
      }
      break;
    }
  }
}

void ImageReader::CopyPixel(uint8_t* out, const ZndMath::vector2dT<double, 1>& point) const {
  CopyPixel(out, point.x, point.y);
}

void ImageReader::CopyPixel(uint8_t* out, const POINT& point) const {
  SampleNearestAt(out, point.x, point.y);
}

// ---------------------------------------------------------------------------
// Blending

template <class T>
void ImageReader::BlendChannels(uint8_t* out, double t, const uint8_t* a, const uint8_t* b) const {
  for (int32_t c = 0; c < channels_; ++c) {
    StoreChannel<T>(out, c, Interpolate<T>(LoadChannel<T>(a, c), LoadChannel<T>(b, c), t));
  }
}

void ImageReader::BlendPixelData(uint8_t* out, double t, const uint8_t* a, const uint8_t* b) const {
  if (out == nullptr || a == nullptr || b == nullptr) return;
  switch (bytesPerChannel_) {
    case 1: BlendChannels<uint8_t>(out, t, a, b); break;
    case 2: BlendChannels<uint16_t>(out, t, a, b); break;
    default: BlendChannels<float>(out, t, a, b); break;
  }
}

void ImageReader::CopyBlendedPixels(uint8_t* out, double t, const ZndMath::vector2dT<double, 1>& a,
                                    const ZndMath::vector2dT<double, 1>& b) const {
  if (out == nullptr || image_ == nullptr) return;
  PixelScratch first(bytesPerPixel_);
  PixelScratch second(bytesPerPixel_);
  CopyPixel(first.get(), a);
  CopyPixel(second.get(), b);
  BlendPixelData(out, t, first.get(), second.get());
}

// ---------------------------------------------------------------------------
// Rows and columns

template <class Visit>
void ImageReader::VisitRow(size_t row, Visit visit) const {
  if (image_ == nullptr || row >= static_cast<size_t>(height_)) return;
  const auto y = static_cast<int32_t>(row);
  const int32_t tileRow = y / tileHeight_;
  for (int32_t column = 0; column < tileColumns_; ++column) {
    const WVMTileRef* tile = GetTile(column, tileRow);
    visit(tile->data + static_cast<size_t>(y - tile->rect.bottom) * tile->bytesPerLine,
          static_cast<size_t>(RectWidth(tile->rect)) * bytesPerPixel_);
  }
}

template <class Visit>
void ImageReader::VisitColumn(size_t column, Visit visit) const {
  if (image_ == nullptr || column >= static_cast<size_t>(width_)) return;
  const auto x = static_cast<int32_t>(column);
  const int32_t tileColumn = x / tileWidth_;
  for (int32_t row = 0; row < tileRows_; ++row) {
    const WVMTileRef* tile = GetTile(tileColumn, row);
    uint8_t* pixel = tile->data + static_cast<size_t>(x - tile->rect.left) * bytesPerPixel_;
    for (int32_t y = tile->rect.bottom; y <= tile->rect.top; ++y, pixel += tile->bytesPerLine) {
      visit(pixel);
    }
  }
}

void ImageReader::CopyRow(uint8_t* out, size_t row) const {
  if (out == nullptr) return;
  VisitRow(row, [&out](const uint8_t* line, size_t bytes) {
    std::memcpy(out, line, bytes);
    out += bytes;
  });
}

void ImageReader::CopyColumn(uint8_t* out, size_t column) const {
  if (out == nullptr) return;
  const auto bytes = static_cast<size_t>(bytesPerPixel_);
  VisitColumn(column, [&out, bytes](const uint8_t* pixel) {
    std::memcpy(out, pixel, bytes);
    out += bytes;
  });
}

std::vector<std::vector<WVMTileRef*>> ImageReader::GetRowsOfTiles() const {
  std::vector<std::vector<WVMTileRef*>> rows(static_cast<size_t>(tileRows_));
  for (int32_t row = 0; row < tileRows_; ++row) {
    for (int32_t column = 0; column < tileColumns_; ++column) {
      rows[row].push_back(GetTile(column, row));
    }
  }
  return rows;
}

std::vector<std::vector<WVMTileRef*>> ImageReader::GetColumnsOfTiles() const {
  std::vector<std::vector<WVMTileRef*>> columns(static_cast<size_t>(tileColumns_));
  for (int32_t column = 0; column < tileColumns_; ++column) {
    for (int32_t row = 0; row < tileRows_; ++row) {
      columns[column].push_back(GetTile(column, row));
    }
  }
  return columns;
}

// ---------------------------------------------------------------------------
// ImageWriter

ImageWriter::ImageWriter() : ImageReader(0, nullptr, true, std::nullopt) {}

ImageWriter::ImageWriter(_RIMAGE* image, bool bilinear,
                         std::optional<std::vector<uint8_t>> outOfBounds)
    : ImageReader(0, image, bilinear, std::move(outOfBounds)) {}

void ImageWriter::WriteRow(const uint8_t* in, size_t row) {
  if (in == nullptr) return;
  VisitRow(row, [&in](uint8_t* line, size_t bytes) {
    std::memcpy(line, in, bytes);
    in += bytes;
  });
}

void ImageWriter::WriteColumn(const uint8_t* in, size_t column) {
  if (in == nullptr) return;
  const auto bytes = static_cast<size_t>(GetBytesPerPixel());
  VisitColumn(column, [&in, bytes](uint8_t* pixel) {
    std::memcpy(pixel, in, bytes);
    in += bytes;
  });
}
