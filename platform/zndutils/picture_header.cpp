// Picture sizes from file headers, so that a picture too large for a bitmap
// is refused before a decoder allocates for it.
#include "platform/zndutils/picture_header.h"

#include <algorithm>
#include <initializer_list>

namespace ZndUtils {
namespace {

class Bytes {
 public:
  Bytes(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}

  bool Has(size_t at, size_t count) const { return at <= m_size && count <= m_size - at; }
  bool Starts(std::initializer_list<uint8_t> magic, size_t at = 0) const {
    return Has(at, magic.size()) && std::equal(magic.begin(), magic.end(), m_data + at);
  }
  uint8_t At(size_t at) const { return m_data[at]; }
  // Little- and big-endian words; the caller checks Has first.
  uint32_t Le(size_t at, int count) const {
    uint32_t v = 0;
    for (int i = count - 1; i >= 0; --i) v = v << 8 | m_data[at + size_t(i)];
    return v;
  }
  uint32_t Be(size_t at, int count) const {
    uint32_t v = 0;
    for (int i = 0; i < count; ++i) v = v << 8 | m_data[at + size_t(i)];
    return v;
  }

 private:
  const uint8_t* m_data;
  size_t m_size;
};

std::optional<PictureSize> Png(const Bytes& b) {
  // The first chunk is the image header: width and height, big-endian.
  if (!b.Starts({'I', 'H', 'D', 'R'}, 12) || !b.Has(16, 8)) return std::nullopt;
  return PictureSize{b.Be(16, 4), b.Be(20, 4)};
}

std::optional<PictureSize> Bmp(const Bytes& b) {
  if (!b.Has(14, 4)) return std::nullopt;
  const uint32_t header = b.Le(14, 4);
  if (header == 12) {  // the oldest header: 16-bit sizes
    if (!b.Has(18, 4)) return std::nullopt;
    return PictureSize{b.Le(18, 2), b.Le(20, 2)};
  }
  if (header < 36 || header > 0x7FFFFFFF || !b.Has(18, 8)) return std::nullopt;
  // Signed sizes; a negative height is a top-down picture.
  const int64_t width = int32_t(b.Le(18, 4)), height = int32_t(b.Le(22, 4));
  return PictureSize{uint64_t(std::max<int64_t>(width, 0)),
                     uint64_t(height < 0 ? -height : height)};
}

std::optional<PictureSize> Jpeg(const Bytes& b) {
  // Markers from the start of image to the first frame header; bytes between
  // segments are skipped as the decoder skips them.
  size_t at = 2;
  while (true) {
    while (b.Has(at, 1) && b.At(at) != 0xFF) ++at;
    while (b.Has(at, 1) && b.At(at) == 0xFF) ++at;
    if (!b.Has(at, 1)) return std::nullopt;
    const uint8_t marker = b.At(at++);
    if (marker == 0x00 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;
    if (marker == 0xD8 || marker == 0xD9 || marker == 0xDA) return std::nullopt;
    if (!b.Has(at, 2)) return std::nullopt;
    const uint32_t length = b.Be(at, 2);
    if (length < 2) return std::nullopt;
    const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 &&
                       marker != 0xCC;
    if (frame) {
      // Length, sample precision, then height and width.
      if (length < 7 || !b.Has(at, 7)) return std::nullopt;
      return PictureSize{b.Be(at + 5, 2), b.Be(at + 3, 2)};
    }
    at += length;
  }
}

std::optional<PictureSize> Tiff(const Bytes& b) {
  if (!b.Has(4, 4)) return std::nullopt;
  const bool little = b.At(0) == 'I';
  auto word = [&](size_t at, int count) { return little ? b.Le(at, count) : b.Be(at, count); };
  const size_t directory = word(4, 4);
  if (!b.Has(directory, 2)) return std::nullopt;
  const size_t entries = word(directory, 2);
  std::optional<uint64_t> width, height;
  for (size_t i = 0; i < entries; ++i) {
    const size_t entry = directory + 2 + i * 12;
    if (!b.Has(entry, 12)) return std::nullopt;
    const uint32_t tag = word(entry, 2);
    if (tag != 256 && tag != 257) continue;
    std::optional<uint64_t>& field = tag == 256 ? width : height;
    if (field) continue;  // the first of repeated entries counts
    // One value of an unsigned or signed byte, short or long, held in the entry.
    if (word(entry + 4, 4) != 1) return std::nullopt;
    int64_t value;
    switch (word(entry + 2, 2)) {
      case 1: value = b.At(entry + 8); break;
      case 3: value = word(entry + 8, 2); break;
      case 4: value = word(entry + 8, 4); break;
      case 6: value = int8_t(b.At(entry + 8)); break;
      case 8: value = int16_t(word(entry + 8, 2)); break;
      case 9: value = int32_t(word(entry + 8, 4)); break;
      default: return std::nullopt;
    }
    field = uint64_t(std::max<int64_t>(value, 0));
  }
  if (!width || !height) return std::nullopt;
  return PictureSize{*width, *height};
}

std::optional<PictureSize> WebP(const Bytes& b) {
  if (b.Starts({'V', 'P', '8', ' '}, 12)) {
    // A key frame: its start code, then 14-bit width and height.
    if (!b.Starts({0x9D, 0x01, 0x2A}, 23) || !b.Has(26, 4)) return std::nullopt;
    return PictureSize{b.Le(26, 2) & 0x3FFF, b.Le(28, 2) & 0x3FFF};
  }
  if (b.Starts({'V', 'P', '8', 'L'}, 12)) {
    if (!b.Starts({0x2F}, 20) || !b.Has(21, 4)) return std::nullopt;
    const uint32_t bits = b.Le(21, 4);
    return PictureSize{(bits & 0x3FFF) + 1u, (bits >> 14 & 0x3FFF) + 1u};
  }
  if (b.Starts({'V', 'P', '8', 'X'}, 12)) {
    if (!b.Has(24, 6)) return std::nullopt;
    return PictureSize{b.Le(24, 3) + 1u, b.Le(27, 3) + 1u};
  }
  return std::nullopt;
}

}  // namespace

std::optional<PictureSize> ReadPictureSize(const uint8_t* data, size_t size) {
  if (!data) return std::nullopt;
  const Bytes b(data, size);
  if (b.Starts({0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A})) return Png(b);
  if (b.Starts({0xFF, 0xD8, 0xFF})) return Jpeg(b);
  if (b.Starts({'B', 'M'})) return Bmp(b);
  if (b.Starts({'I', 'I', 0x2A, 0x00}) || b.Starts({'M', 'M', 0x00, 0x2A})) return Tiff(b);
  if (b.Starts({'R', 'I', 'F', 'F'}) && b.Starts({'W', 'E', 'B', 'P'}, 8)) return WebP(b);
  return std::nullopt;
}

}  // namespace ZndUtils
