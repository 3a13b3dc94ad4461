/*
 * Moves pictures between encoded bytes and a packed 24- or 32-bit pixel array, with OpenCV as the
 * codec. A Stream shares a StreamBuffer, which is either a byte vector or an open file, and
 * loading and saving see only that interface. Loading reads the whole stream, checks the declared
 * size, decodes, brings the result to 8-bit colour and copies it row by row. Saving encodes into
 * memory and then writes once. Failures, including OpenCV exceptions and exhausted memory, come
 * back as null, false or a bitmap without pixels.
 */
#include "platform/zndutils/native_bitmap.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <new>
#include <optional>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "platform/zndutils/picture_header.h"
#include "platform/zndutils/utf8.h"

namespace ZndUtils {

class StreamBuffer {
 public:
  virtual ~StreamBuffer() = default;
  virtual bool usable() const = 0;
  virtual bool readAll(std::vector<uint8_t>& out) = 0;
  virtual bool write(const void* data, size_t size) = 0;
  // Null unless the bytes live in memory, so callers can tell a file stream by it.
  virtual const std::vector<uint8_t>* memory() const { return nullptr; }
};

namespace {

class MemoryBuffer : public StreamBuffer {
 public:
  explicit MemoryBuffer(std::vector<uint8_t> bytes) : m_bytes(std::move(bytes)) {}
  bool usable() const override { return true; }
  bool readAll(std::vector<uint8_t>& out) override {
    // Hands out only what was not read before: after three bytes are read and two more written,
    // the next call yields just those two, and a further one yields none but still succeeds.
    out.assign(m_bytes.begin() + static_cast<std::ptrdiff_t>(m_read), m_bytes.end());
    m_read = m_bytes.size();
    return true;
  }
  bool write(const void* data, size_t size) override {
    const auto* p = static_cast<const uint8_t*>(data);
    m_bytes.insert(m_bytes.end(), p, p + size);
    return true;
  }
  const std::vector<uint8_t>* memory() const override { return &m_bytes; }

 private:
  std::vector<uint8_t> m_bytes;
  size_t m_read = 0;
};

class FileBuffer : public StreamBuffer {
 public:
  FileBuffer(const std::string& path, bool write) : m_write(write) {
    // Opening for write creates the file or empties an existing one at once, before anything is
    // written. A failed open leaves a null handle, which usable() reports.
    m_file = std::fopen(path.c_str(), write ? "wb" : "rb");
  }
  ~FileBuffer() override {
    if (m_file) std::fclose(m_file);
  }
  bool usable() const override { return m_file != nullptr; }
  bool readAll(std::vector<uint8_t>& out) override {
    if (!m_file || m_write) return false;
    out.clear();
    uint8_t chunk[65536];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, m_file)) > 0) out.insert(out.end(), chunk, chunk + n);
    // fread returns 0 both at the end of the file and on an error; only ferror tells a complete
    // read from a broken one.
    return std::ferror(m_file) == 0;
  }
  bool write(const void* data, size_t size) override {
    // The flush makes an error in delivering buffered bytes show in this result instead of passing
    // unnoticed in the destructor's fclose.
    return m_file && m_write && std::fwrite(data, 1, size, m_file) == size &&
           std::fflush(m_file) == 0;
  }

 private:
  std::FILE* m_file = nullptr;
  bool m_write;
};

class RowAccess : public NativeBitmap::Pixels {
 public:
  RowAccess(uint8_t* base, size_t stride) : m_base(base), m_stride(stride) {}
  // Widening y first keeps the byte offset from wrapping in 32 bits. The row index is not checked,
  // so it must be below the bitmap's height.
  uint8_t* row(unsigned y) const override { return m_base + size_t(y) * m_stride; }

 private:
  uint8_t* m_base;
  size_t m_stride;
};

// The encoder's extension of a format name; empty for unknown names.
std::string Extension(const wchar_t* format) {
  std::string name;
  for (const wchar_t* p = format; p && *p; ++p) {
    if (*p > 127) return {};
    name += static_cast<char>(std::tolower(static_cast<int>(*p)));
  }
  // One leading dot is optional: ".PNG" and "png" both end as ".png". A null format gives an empty
  // name, which matches nothing below.
  if (!name.empty() && name[0] == '.') name.erase(0, 1);
  if (name == "png" || name == "bmp" || name == "jpg" || name == "jpeg" || name == "tif" ||
      name == "tiff") {
    return "." + name;
  }
  return {};
}

}  // namespace

Stream::Stream(std::shared_ptr<StreamBuffer> buffer) : m_buffer(std::move(buffer)) {}
Stream::~Stream() = default;
// Covers both a stream made without a buffer and one whose file did not open; ReadAll and Write
// test it before touching the buffer.
Stream::operator bool() const { return m_buffer && m_buffer->usable(); }
bool Stream::ReadAll(std::vector<uint8_t>& out) const {
  try {
    return *this && m_buffer->readAll(out);
  } catch (const std::bad_alloc&) {
    return false;
  }
}
bool Stream::Write(const void* data, size_t size) const {
  try {
    return *this && m_buffer->write(data, size);
  } catch (const std::bad_alloc&) {
    return false;
  }
}
Stream Stream::Memory(std::vector<uint8_t> bytes) {
  return Stream(std::make_shared<MemoryBuffer>(std::move(bytes)));
}
const std::vector<uint8_t>* Stream::MemoryBytes() const {
  return m_buffer ? m_buffer->memory() : nullptr;
}

Stream FileStream::OpenForRead(const wchar_t* path) {
  if (!path) return Stream();
  return Stream(std::make_shared<FileBuffer>(DataEncoding::Utf8Encode(path), false));
}
Stream FileStream::Create(const wchar_t* path) {
  if (!path) return Stream();
  return Stream(std::make_shared<FileBuffer>(DataEncoding::Utf8Encode(path), true));
}

std::string DataEncoding::Utf8Encode(const wchar_t* text) {
  std::string out;
  for (const wchar_t* p = text; p && *p; ++p) {
    uint32_t c = static_cast<uint32_t>(*p);
    // Surrogates and values above 0x10FFFF have no valid UTF-8 form, so each becomes the
    // replacement character U+FFFD.
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
    AppendUtf8(out, c);
  }
  return out;
}

NativeBitmap::NativeBitmap(unsigned width, unsigned height, unsigned bitsPerPixel, bool)
    : m_width(width), m_height(height), m_bits(bitsPerPixel) {
  // On a refused depth or size, or when memory runs out, the array stays empty while the width,
  // height and depth keep the requested values. An empty array is thus the sign of failure that
  // the other methods test.
  if ((bitsPerPixel != 24 && bitsPerPixel != 32) || !FitsBitmap(width, height)) {
    return;
  }
  try {
    // Rows are packed without padding and start zeroed: 3 by 2 pixels at 24 bits take 18 bytes, 9
    // for each row.
    m_pixels.assign(size_t(width) * height * (bitsPerPixel / 8), 0);
  } catch (const std::bad_alloc&) {
    m_pixels.clear();
  }
}
NativeBitmap::~NativeBitmap() = default;
NativeBitmap::Pixels::~Pixels() = default;

std::unique_ptr<NativeBitmap::Pixels> NativeBitmap::getPixelsReadonly() const {
  if (m_pixels.empty()) return nullptr;
  // The cast lets one row class serve both getters; callers must leave these rows unwritten. The
  // returned object points into the bitmap's array and must not outlive the bitmap.
  return std::make_unique<RowAccess>(const_cast<uint8_t*>(m_pixels.data()),
                                     size_t(m_width) * (m_bits / 8));
}
std::unique_ptr<NativeBitmap::Pixels> NativeBitmap::getPixelsWritable() {
  if (m_pixels.empty()) return nullptr;
  return std::make_unique<RowAccess>(m_pixels.data(), size_t(m_width) * (m_bits / 8));
}

std::unique_ptr<NativeBitmap> NativeBitmap::loadImage(Stream stream) {
  try {
    std::vector<uint8_t> bytes;
    if (!stream.ReadAll(bytes)) return nullptr;
    // Only the formats the layer writes are read: the decoder knows many
    // more, some of whose readers abort the process on malformed input, and
    // tries them all when no signature matches. A picture is refused before
    // decoding when its header declares more pixels than a bitmap holds, so
    // that a few bytes cannot make the decoder allocate gigabytes.
    const std::optional<PictureSize> declared = ReadPictureSize(bytes.data(), bytes.size());
    if (!declared || !FitsBitmap(declared->width, declared->height)) return nullptr;
    cv::Mat decoded = cv::imdecode(bytes, cv::IMREAD_UNCHANGED);
    if (decoded.empty() || decoded.dims != 2) return nullptr;
    if (decoded.depth() == CV_16U) {
      // 257 is 65535 / 255, so the full 16-bit range maps onto the 8-bit one: 65535 becomes 255
      // and 32896 becomes 128.
      decoded.convertTo(decoded, CV_8U, 1.0 / 257.0);
    } else if (decoded.depth() != CV_8U) {
      return nullptr;
    }
    // Grey is spread over three channels and two channels are refused, so the depth chosen below
    // only has to tell four channels from three.
    if (decoded.channels() == 1) {
      cv::cvtColor(decoded, decoded, cv::COLOR_GRAY2BGR);
    } else if (decoded.channels() == 2) {
      return nullptr;
    }
    const unsigned bits = decoded.channels() == 4 ? 32 : 24;
    auto bitmap = std::make_unique<NativeBitmap>(unsigned(decoded.cols), unsigned(decoded.rows),
                                                 bits, true);
    // The constructor cannot return an error, so a failed allocation is noticed here, before the
    // copy writes into the array.
    if (!bitmap->hasPixels()) return nullptr;
    const size_t rowBytes = size_t(decoded.cols) * (bits / 8);
    for (int y = 0; y < decoded.rows; ++y) {
      // Copying by row takes each source address from the decoder's matrix, whose rows may be
      // spaced wider than the packed ones here.
      std::memcpy(bitmap->m_pixels.data() + size_t(y) * rowBytes, decoded.ptr(y), rowBytes);
    }
    return bitmap;
  } catch (const cv::Exception&) {
    return nullptr;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

bool NativeBitmap::saveImage(const wchar_t* format, Stream stream) const {
  const std::string extension = Extension(format);
  if (extension.empty() || m_pixels.empty() || !stream) return false;
  try {
    // The matrix borrows the bitmap's array without copying it, with the packed row length as its
    // step. The const_cast only satisfies the constructor, as encoding just reads the pixels.
    const cv::Mat rows(int(m_height), int(m_width), m_bits == 32 ? CV_8UC4 : CV_8UC3,
                       const_cast<uint8_t*>(m_pixels.data()), size_t(m_width) * (m_bits / 8));
    std::vector<uint8_t> encoded;
    if (!cv::imencode(extension, rows, encoded)) return false;
    // Since the picture is fully encoded by now, a failed encoding has written nothing to the
    // stream.
    return stream.Write(encoded.data(), encoded.size());
  } catch (const cv::Exception&) {
    return false;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

}  // namespace ZndUtils
