// ImageReader and ImageWriter: pixel, sample, row and column access through a
// cached grid of tile references, every tile locked for the attachment.
#include "qmkrip/image_reader.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <type_traits>
#include <utility>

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

// The lower neighbour of a sampling position: trunc(v) for v >= 0, else
// trunc(v - 1), so that -1.0 gives -2 (with the fraction 1).
inline int32_t Floor(double v) {
  return static_cast<int32_t>(v >= 0 ? std::trunc(v) : std::trunc(v - 1.0));
}

bool IsPalettedType(uint32_t type) {
  return type == R_IMG_BW1 || type == R_IMG_SYSPAL8 || type == R_IMG_PAL16_4 ||
         type == R_IMG_PALETTED;
}

int32_t BytesPerChannelOfType(uint32_t type) {
  switch (type) {
    case R_IMG_RGB48:
    case R_IMG_CMYK64:
    case R_IMG_GRAY16:
      return 2;
    case R_IMG_FLOAT32:
      return 4;
    default:
      return 1;
  }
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

// The bilinear blend of four neighbours, channel by channel: the rows first,
// each rounded for integer channels, then between them. KChannels fixes the
// channel count at compile time (0: `channels` at run time) so that the
// usual counts are unrolled.
template <class T, int Kchannels>
inline void BlendFour(uint8_t* out, int32_t channels, const uint8_t* p00, const uint8_t* p10,
                      const uint8_t* p01, const uint8_t* p11, double fx, double fy) {
  const int32_t count = Kchannels > 0 ? Kchannels : channels;
  double result[Kchannels > 0 ? Kchannels : 1];
#pragma GCC unroll 4
  for (int32_t c = 0; c < count; ++c) {
    const double r0 = Interpolate<T>(LoadChannel<T>(p00, c), LoadChannel<T>(p10, c), fx);
    const double r1 = Interpolate<T>(LoadChannel<T>(p01, c), LoadChannel<T>(p11, c), fx);
    const double v = Interpolate<T>(r0, r1, fy);
    if constexpr (Kchannels > 0) {
      result[c] = v;
    } else {
      StoreChannel<T>(out, c, v);
    }
  }
  // Stores after every load: `out` may not alias the neighbours then.
  if constexpr (Kchannels > 0) {
    for (int32_t c = 0; c < Kchannels; ++c) StoreChannel<T>(out, c, result[c]);
  }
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
    case 1:
      sampler_ = bilinear_ ? kBilinear8 : kNearest8;
      break;
    case 2:
      sampler_ = bilinear_ ? kBilinear16 : kNearest16;
      break;
    default:
      sampler_ = bilinear_ ? kBilinearFloat : kNearestFloat;
      break;
  }
}

void ImageReader::LockGrid() {
  const int mode = readOnly_ ? R_TILELOCK_READ : R_TILELOCK_READWRITE;
  for (size_t i = 0; i < tiles_.size(); ++i) {
    if (tiles_[i] == nullptr || LockTileInMode(tiles_[i], mode)) continue;
    while (i-- > 0) {
      if (tiles_[i] != nullptr) RIPUnlockTile(tiles_[i]);
    }
    tiles_.clear();
    image_ = nullptr;
    Disconnect();
    return;
  }
}

void ImageReader::Disconnect() {
  for (WVMTileRef* tile : tiles_) {
    if (tile != nullptr) RIPUnlockTile(tile);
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

const WVMTileRef* ImageReader::TileAt(int x, int y) const {
  if (tiles_.size() == 1) return tiles_[0];
  return tiles_[static_cast<size_t>(y / tileHeight_) * tileColumns_ + x / tileWidth_];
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

template <class T>
void ImageReader::SampleBilinear(uint8_t* out, double x, double y) const {
  if (out == nullptr || image_ == nullptr) return;
  x = LimitCoordinate(x, clip_.left, clip_.right);
  y = LimitCoordinate(y, clip_.bottom, clip_.top);
  int32_t x0 = Floor(x);
  int32_t y0 = Floor(y);
  const double fx = x - x0;
  const double fy = y - y0;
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

  const uint8_t* p00;
  const uint8_t* p10;
  const uint8_t* p01;
  const uint8_t* p11;
  const WVMTileRef* tile = TileAt(x0, y0);
  if (!(x0Moved || x1Moved || y0Moved || y1Moved) && x1 <= tile->rect.right &&
      y1 <= tile->rect.top) {
    // All four neighbours inside the image and in one tile.
    p00 = tile->data + static_cast<size_t>(y0 - tile->rect.bottom) * tile->bytesPerLine +
          static_cast<size_t>(x0 - tile->rect.left) * bytesPerPixel_;
    p10 = p00 + bytesPerPixel_;
    p01 = p00 + tile->bytesPerLine;
    p11 = p01 + bytesPerPixel_;
  } else {
    const uint8_t* outside = OutOfBoundsPixel();
    auto neighbour = [&](int32_t px, bool xMoved, int32_t py, bool yMoved) {
      return (outside != nullptr && (xMoved || yMoved)) ? outside : PixelAddress(px, py);
    };
    p00 = neighbour(x0, x0Moved, y0, y0Moved);
    p10 = neighbour(x1, x1Moved, y0, y0Moved);
    p01 = neighbour(x0, x0Moved, y1, y1Moved);
    p11 = neighbour(x1, x1Moved, y1, y1Moved);
  }
  switch (channels_) {
    case 1:
      BlendFour<T, 1>(out, 1, p00, p10, p01, p11, fx, fy);
      break;
    case 3:
      BlendFour<T, 3>(out, 3, p00, p10, p01, p11, fx, fy);
      break;
    case 4:
      BlendFour<T, 4>(out, 4, p00, p10, p01, p11, fx, fy);
      break;
    default:
      BlendFour<T, 0>(out, channels_, p00, p10, p01, p11, fx, fy);
      break;
  }
}

void ImageReader::SampleNearestAt(uint8_t* out, int x, int y) const {
  switch (bytesPerChannel_) {
    case 1:
      SampleNearest<uint8_t>(out, x, y);
      break;
    case 2:
      SampleNearest<uint16_t>(out, x, y);
      break;
    default:
      SampleNearest<float>(out, x, y);
      break;
  }
}

void ImageReader::CopyPixel(uint8_t* out, double x, double y) const {
  switch (sampler_) {
    case kBilinear8:
      SampleBilinear<uint8_t>(out, x, y);
      break;
    case kBilinear16:
      SampleBilinear<uint16_t>(out, x, y);
      break;
    case kBilinearFloat:
      SampleBilinear<float>(out, x, y);
      break;
    default:
      SampleNearestAt(out, RoundToInt(x, clip_.left, clip_.right),
                      RoundToInt(y, clip_.bottom, clip_.top));
      break;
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

void ImageReader::BlendPixelData(uint8_t* out, double t, const uint8_t* a,
                                 const uint8_t* b) const {
  if (out == nullptr || a == nullptr || b == nullptr) return;
  switch (bytesPerChannel_) {
    case 1:
      BlendChannels<uint8_t>(out, t, a, b);
      break;
    case 2:
      BlendChannels<uint16_t>(out, t, a, b);
      break;
    default:
      BlendChannels<float>(out, t, a, b);
      break;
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
          static_cast<size_t>(tile->rect.right - tile->rect.left + 1) * bytesPerPixel_);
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
