// Random access to the pixels of an image without handling its tiles.
//
// An ImageReader attached to an image holds one lock on every tile of it until
// it is disconnected or destroyed, and keeps the grid of tile references, so
// that the address of a pixel costs two divisions (done as multiplications)
// and a table lookup. It reads single pixels, samples at fractional positions
// (bilinear for 8-bit, 16-bit and float channels, nearest otherwise or when
// asked), blends pixels and copies whole rows and columns. An ImageWriter
// also writes rows and columns; it locks the tiles for reading and writing.
//
// Images of fewer than 8 bits per pixel are not attached (IsAttached() tells).
// Sampling and GetPixel treat positions outside the image's clip rectangle (as
// it was at attach time) as out of bounds: they give the out-of-bounds pixel
// when one is set, else the nearest pixel inside the clip rectangle. Rows and
// columns are copied across the whole image.
//
// A reader has no lock of its own: several readers may read one image from
// different threads; what a writer writes must not overlap what other threads
// read or write at the same time. The image must outlive the attachment.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include <qmkrip/export.h>
#include <qmkrip/types.h>

#include "platform/zndmath/zndmath.h"

struct _RIMAGE;
class WVMTileRef;

class QMKRIP_API ImageReader {
 public:
  // How samples are taken, chosen at attach time from the channel size and the
  // bilinear choice.
  enum Sampler : uint32_t {
    kBilinear8 = 0,
    kBilinear16 = 1,
    kNearest8 = 2,
    kNearest16 = 3,
    kBilinearFloat = 4,
    kNearestFloat = 5,
  };

  // Bilinear sampling, no out-of-bounds pixel, no image.
  ImageReader();
  ImageReader(bool bilinear, std::optional<std::vector<uint8_t>> outOfBounds);
  ImageReader(_RIMAGE* image, bool bilinear, std::optional<std::vector<uint8_t>> outOfBounds);
  // A copy takes its own lock on every tile it shares with the original.
  ImageReader(const ImageReader& other);
  ImageReader& operator=(const ImageReader& other);
  // The moved-from reader is left without image; no lock changes hands twice.
  ImageReader(ImageReader&& other) noexcept;
  ImageReader& operator=(ImageReader&& other) noexcept;
  virtual ~ImageReader();

  // Attaches `image` (disconnecting first). Null, an image without pixels or
  // of fewer than 8 bits per pixel, an empty clip rectangle or a tile that
  // cannot be locked leave the reader without image.
  void SetImage(_RIMAGE* image);
  // Releases every tile lock and forgets the image.
  void Disconnect();
  bool IsAttached() const { return image_ != nullptr; }
  // Replaces the out-of-bounds pixel; an empty optional removes it. A pixel
  // shorter than the image's pixel size is not used.
  void SetOutOfBoundsPixel(std::optional<std::vector<uint8_t>> outOfBounds);

  // Address of the pixel's bytes: the out-of-bounds pixel for a point outside
  // the clip rectangle when one is set, else the pixel at the point clamped to
  // the clip rectangle. Without image: the out-of-bounds pixel or null.
  const uint8_t* GetPixel(POINT point) const;
  const uint8_t* GetPixel(int x, int y) const;

  // Writes one sample of every channel to `out` (null writes nothing):
  // bilinear at (x, y), or nearest at (x, y) rounded half away from zero.
  void CopyPixel(uint8_t* out, double x, double y) const;
  void CopyPixel(uint8_t* out, const ZndMath::vector2dT<double, 1>& point) const;
  // Always the nearest pixel, clamped to the clip rectangle.
  void CopyPixel(uint8_t* out, const POINT& point) const;
  // Samples (xs[i], y) for i in [0, count) as CopyPixel does, one pixel after
  // another into `out` (null pointers write nothing). The sampler, the rows
  // and the tile runs are chosen once for the row rather than at every pixel.
  void CopyPixelRow(uint8_t* out, const double* xs, size_t count, double y) const;

  // Per channel, out = a + (b - a) t rounded half away from zero. Nothing
  // happens when a pointer is null.
  void BlendPixelData(uint8_t* out, double t, const uint8_t* a, const uint8_t* b) const;
  // Samples at a and at b (as CopyPixel does) and blends the two with weight t.
  void CopyBlendedPixels(uint8_t* out, double t, const ZndMath::vector2dT<double, 1>& a,
                         const ZndMath::vector2dT<double, 1>& b) const;

  // The whole row (width pixels, left first) or column (height pixels, bottom
  // first), back to back; nothing for a row or column outside the image.
  void CopyRow(uint8_t* out, size_t row) const;
  void CopyColumn(uint8_t* out, size_t column) const;

  // The tile references by tile row (bottom first, each from the left) and by
  // tile column (left first, each from the bottom).
  std::vector<std::vector<WVMTileRef*>> GetRowsOfTiles() const;
  std::vector<std::vector<WVMTileRef*>> GetColumnsOfTiles() const;

  int GetBytesPerPixel() const { return bytesPerPixel_; }
  int GetWidth() const { return width_; }
  int GetHeight() const { return height_; }
  Sampler GetSampler() const { return static_cast<Sampler>(sampler_); }

 protected:
  ImageReader(uint32_t readOnly, _RIMAGE* image, bool bilinear,
              std::optional<std::vector<uint8_t>> outOfBounds);

  // The tile reference at (column, row) of the grid; null outside it.
  WVMTileRef* GetTile(int column, int row) const;
  // The address of pixel (x, y), which must lie in the image.
  uint8_t* PixelAddress(int x, int y) const;
  // Calls visit(bytes of the row in one tile, byte count) tile by tile from
  // the left; nothing for a row outside the image.
  template <class Visit>
  void VisitRow(size_t row, Visit visit) const;
  // Calls visit(pixel) for each pixel of the column from the bottom.
  template <class Visit>
  void VisitColumn(size_t column, Visit visit) const;

 private:
  // The tile holding pixel (x, y), which must lie in the image (inline in the
  // library, so not part of the exported interface).
  const WVMTileRef* TileAt(int x, int y) const;
  template <class T>
  void SampleBilinear(uint8_t* out, double x, double y) const;
  template <class T, int N>
  void SampleBilinearRow(uint8_t* out, const double* xs, size_t count, double y) const;
  template <class T>
  void SampleBilinearRowOf(uint8_t* out, const double* xs, size_t count, double y) const;
  template <class T>
  void SampleBilinearNearEdges(uint8_t* out, int32_t x0, int32_t y0, double fx, double fy) const;
  template <class T>
  void SampleNearest(uint8_t* out, int x, int y) const;
  template <class T>
  void BlendChannels(uint8_t* out, double t, const uint8_t* a, const uint8_t* b) const;
  void SampleNearestAt(uint8_t* out, int x, int y) const;
  const uint8_t* OutOfBoundsPixel() const;
  // Takes a lock on every tile of the grid; on a failure releases them again
  // and forgets the image.
  void LockGrid();
  void MoveFrom(ImageReader& other) noexcept;

  // Divides a coordinate in [0, 2^31) by a tile size with a multiply and a
  // shift: multiplier = ceil(2^shift / divisor), shift = 31 + ceil(log2
  // divisor), exact over that range.
  struct TileDivider {
    uint64_t multiplier = 1;
    uint32_t shift = 0;
    static TileDivider For(int32_t divisor);
    int32_t Divide(int32_t value) const {
      return static_cast<int32_t>((static_cast<uint64_t>(value) * multiplier) >> shift);
    }
  };

  _RIMAGE* image_ = nullptr;
  std::vector<WVMTileRef*> tiles_;  // row-major from the bottom-left tile
  int32_t width_ = 0;
  int32_t height_ = 0;
  int32_t tileColumns_ = 0;
  int32_t tileRows_ = 0;
  int32_t tileWidth_ = 0;
  int32_t tileHeight_ = 0;
  TileDivider columnOf_;  // x / tileWidth_
  TileDivider rowOf_;     // y / tileHeight_
  int32_t channels_ = 0;
  int32_t bytesPerChannel_ = 0;
  int32_t bytesPerPixel_ = 0;
  bool bilinear_ = true;
  RECT clip_{0, -1, -1, 0};
  std::optional<std::vector<uint8_t>> outOfBounds_;
  uint32_t readOnly_ = 1;
  uint32_t sampler_ = kBilinear8;
};

class QMKRIP_API ImageWriter : public ImageReader {
 public:
  ImageWriter();
  ImageWriter(_RIMAGE* image, bool bilinear, std::optional<std::vector<uint8_t>> outOfBounds);
  ImageWriter(const ImageWriter& other) = default;
  ImageWriter& operator=(const ImageWriter& other) = default;
  ImageWriter(ImageWriter&& other) noexcept = default;
  ImageWriter& operator=(ImageWriter&& other) noexcept = default;
  ~ImageWriter() override = default;

  // The other way round from CopyRow and CopyColumn.
  void WriteRow(const uint8_t* in, size_t row);
  void WriteColumn(const uint8_t* in, size_t column);
};
