// Byte streams over memory and files, UTF-8 encoding of wide text, and the
// bitmap codec layer: bitmaps of 24 or 32 bits a pixel (B, G, R or B, G, R, X,
// rows top-down) decoded from and encoded into streams.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <qmkrip/export.h>

namespace ZndUtils {

class StreamBuffer;

// A byte source or sink with shared ownership: copies use the same bytes.
class QMKRIP_API Stream {
 public:
  Stream() = default;
  explicit Stream(std::shared_ptr<StreamBuffer> buffer);
  ~Stream();
  Stream(const Stream&) = default;
  Stream& operator=(const Stream&) = default;

  // True when the stream can be read or written.
  explicit operator bool() const;
  // The bytes from the current position to the end; false for a sink.
  bool ReadAll(std::vector<uint8_t>& out) const;
  // Appends the bytes; false for a source or when writing fails.
  bool Write(const void* data, size_t size) const;

  // A stream over bytes in memory: read from the start; writes append.
  static Stream Memory(std::vector<uint8_t> bytes = {});
  // The bytes of a memory stream (null for other streams).
  const std::vector<uint8_t>* MemoryBytes() const;

 private:
  std::shared_ptr<StreamBuffer> m_buffer;
};

class QMKRIP_API FileStream {
 public:
  // A stream reading the file at the path (UTF-32 text, opened as UTF-8);
  // one that tests false when it cannot be opened.
  static Stream OpenForRead(const wchar_t* path);
  // A stream writing a new (or emptied) file at the path.
  static Stream Create(const wchar_t* path);
};

class QMKRIP_API DataEncoding {
 public:
  // Wide (UTF-32) text as UTF-8; characters outside Unicode become U+FFFD.
  static std::string Utf8Encode(const wchar_t* text);
};

class QMKRIP_API NativeBitmap {
 public:
  // Pixels of width x height at 24 or 32 bits a pixel, all 0; a bitmap of
  // another depth, of a size below 1 or above 2^28 pixels, or without memory,
  // holds no pixels.
  NativeBitmap(unsigned width, unsigned height, unsigned bitsPerPixel, bool topDown);
  ~NativeBitmap();
  NativeBitmap(const NativeBitmap&) = delete;
  NativeBitmap& operator=(const NativeBitmap&) = delete;

  unsigned getWidth() const { return m_width; }
  unsigned getHeight() const { return m_height; }
  unsigned getBitsPerPixel() const { return m_bits; }
  bool hasPixels() const { return !m_pixels.empty(); }

  // Access to the rows; row 0 is the top row, rows width x bytes apart.
  class QMKRIP_API Pixels {
   public:
    virtual ~Pixels();
    virtual uint8_t* row(unsigned y) const = 0;
  };
  std::unique_ptr<Pixels> getPixelsReadonly() const;
  std::unique_ptr<Pixels> getPixelsWritable();

  // The image the stream holds (PNG, BMP, JPEG, TIFF or WebP), at 24 bits a
  // pixel, or 32 for images with four channels; null when nothing can be
  // decoded or the header declares a picture larger than a bitmap holds.
  static std::unique_ptr<NativeBitmap> loadImage(Stream stream);
  // Encodes as "png", "jpg" or "jpeg", "bmp", "tif" or "tiff" (any case,
  // with or without a dot) and writes the bytes; false for another name or
  // when encoding or writing fails.
  bool saveImage(const wchar_t* format, Stream stream) const;

 private:
  unsigned m_width = 0, m_height = 0, m_bits = 0;
  std::vector<uint8_t> m_pixels;
};

}  // namespace ZndUtils
