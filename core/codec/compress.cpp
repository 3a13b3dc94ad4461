// RIPCompress, RIPDecompress and the compact tile form.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "qmkrip/compress.h"
#include "core/codec/bit_stream.h"
#include "core/codec/pixel_layout.h"
#include "core/codec/tile_codec.h"
#include "core/format/pixel_format.h"
#include "core/tiles/compression.h"
#include "core/tiles/solid_fill.h"
#include "platform/zndclr/zndclr.h"

namespace {

using codec::ImageTypeForBitsPerPixel;
using codec::LoadWord;
using codec::PixelLayout;
using codec::StoreWord;

// A compact form other than the stored one must be shorter than the stored
// length less this, so that a reader can always tell them apart by length.
constexpr uint32_t kStoredMargin = 4;

// True when the type's samples are 16-bit words; the bit packer then counts words, half as many as
// bytes.
bool WordData(uint32_t imageType) { return FormatOf(imageType).layout.words; }

// Decodes the body of a compact tile (everything after its header) with
// `method` into `length` bytes and undoes the predictor.
int DecodeBody(RCOMPRESSINFO* info, uint16_t method, uint16_t predictor,
               const unsigned char* source, size_t sourceLength, unsigned char* destination,
               int bytesPerLine, uint32_t imageType, uint32_t bitsPerPixel, int length) {
  const size_t count = static_cast<size_t>(length);
  switch (method) {
    case R_COMPR_STORED:
      // A longer body is accepted and its surplus ignored; a shorter one would leave pixels unset.
      if (sourceLength < count) return -1;
      if (count) std::memcpy(destination, source, count);
      break;
    case R_COMPR_LZW:
      if (DecodeLzw(info, source, sourceLength, destination, count) != 1) return -1;
      break;
    // The body is a colour record, not pixels: it is checked against the image type and then
    // painted over the whole length.
    case R_COMPR_SOLID: {
      CLR_COLORSPEC colour;
      if (sourceLength < kColourRecordBytes || !ReadTileColourRecord(source, imageType, &colour) ||
          FillSolidColor(imageType, destination, bytesPerLine, length, &colour, bitsPerPixel) !=
              0) {
        return -1;
      }
      break;
    }
    case R_COMPR_BITPACK: {
      const bool words = WordData(imageType);
      if (DecodeBitPacked(source, sourceLength, words, destination, words ? count / 2 : count) !=
          1) {
        return -1;
      }
      break;
    }
    default: return -1;
  }
  // Runs after every method, stored included, because the predictor is applied before encoding
  // whatever the method. On the failure paths above the destination may already be partly written.
  UndoPredictor(destination, bytesPerLine, imageType, length, predictor);
  return 1;
}

// Two little-endian words, method and then predictor, as DecompressTileData reads them back.
void WriteHeader(unsigned char* out, uint16_t method, uint16_t predictor) {
  StoreWord(out, method);
  StoreWord(out + 2, predictor);
}

}  // namespace

bool BlockColorFromPixel(uint32_t imageType, const unsigned char* p, CLR_COLORSPEC* colour) {
  if (!p || !colour) return false;
  // Types outside the row formats, and 16-bit CMYK, have no block colour.
  const PixelFormat& format = FormatOf(imageType);
  if (format.rowFormat == RowFormat::kNone || format.expandsSolid) return false;
  return DecodePixel(format, p, colour);
}

// Accepts a record only when its colour type suits the image type, so a CMYK record in an RGB tile
// is refused. The caller must provide the full record; it is copied into a local first, so it may
// lie at any alignment.
bool ReadTileColourRecord(const unsigned char* record, uint32_t imageType, CLR_COLORSPEC* colour) {
  if (!record || !colour) return false;
  CLR_COLORSPEC_125X stored;
  std::memcpy(stored.bytes, record, sizeof stored.bytes);
  const CLR_COLORSPEC read(stored);
  const uint16_t t = read.GetType();
  bool suits = false;
  switch (imageType) {
    case R_IMG_RGB24: suits = t == CLR_COLORSPEC::kTypeRGB; break;
    case R_IMG_CMYK32:
      suits = t == CLR_COLORSPEC::kTypeCMYK || t == CLR_COLORSPEC::kTypeCMYK255;
      break;
    case R_IMG_GRAY8:
    case R_IMG_PALETTED:
    case R_IMG_SPOT8:
    case R_IMG_SOFTMASK:
      suits = t == CLR_COLORSPEC::kTypeGray || t == CLR_COLORSPEC::kTypeIndex;
      break;
    case R_IMG_BW1: suits = t == CLR_COLORSPEC::kTypeBW; break;
    case R_IMG_LAB24:
      suits = t == CLR_COLORSPEC::kTypeLab || t == CLR_COLORSPEC::kTypeLab255;
      break;
    case R_IMG_RGB48: suits = t == CLR_COLORSPEC::kTypeRGB48; break;
    case R_IMG_CMYK64: suits = t == CLR_COLORSPEC::kTypeCMYK64; break;
    case R_IMG_GRAY16: suits = t == CLR_COLORSPEC::kTypeGray16; break;
    case R_IMG_FLOAT32: suits = t == CLR_COLORSPEC::kTypeGray; break;
    case R_IMG_RGBA32: suits = t == CLR_COLORSPEC::kTypeRGBA; break;
    case R_IMG_BGRA32: suits = t == CLR_COLORSPEC::kTypeBGRA; break;
    default: break;
  }
  // On a mismatch the caller's colour keeps its old value.
  if (suits) *colour = read;
  return suits;
}

// Writes header and colour record and returns their joint length, for which `out` must have room.
// A null context stands for a default-constructed one.
uint32_t WriteSolidTile(unsigned char* out, const CLR_COLORSPEC& colour,
                        const ColorSystem::ColorContext* context) {
  WriteHeader(out, R_COMPR_SOLID, R_PREDICTOR_NONE);
  const CLR_COLORSPEC_125X record =
      colour.SaveIn12(context ? *context : ColorSystem::ColorContext(), false);
  std::memcpy(out + kTileHeaderBytes, record.bytes, kColourRecordBytes);
  return kSolidTileBytes;
}

// Tries a solid tile, then bit packing, then a plain copy, so valid arguments always give 1. `out`
// must hold `length` bytes, the size of the plain copy; the other forms are shorter. Bad arguments
// give 0 with *size set to 0.
uint32_t CompressTileData(unsigned char* out, const unsigned char* data, int bytesPerLine,
                          uint32_t imageType, uint32_t* size, int length,
                          const ColorSystem::ColorContext* context) {
  if (size) *size = 0;
  if (!out || !data || !size || bytesPerLine <= 0 || length <= 0) return 0;
  const size_t stored = static_cast<size_t>(length);
  // The predictor runs on a copy: the caller's pixels stay untouched, also for
  // other threads that read them meanwhile.
  std::unique_ptr<unsigned char[]> work;
  if (FormatOf(imageType).layout.kind != PixelLayout::kStored) {
    // A failed allocation is no error: without the work copy the tile falls through to the plain
    // copy.
    work.reset(new (std::nothrow) unsigned char[stored]);
  }
  if (work) {
    std::memcpy(work.get(), data, stored);
    uint16_t predictor = R_PREDICTOR_VERTICAL_FIRST_HORIZONTAL;
    const uint32_t method =
        AnalyseTileData(work.get(), bytesPerLine, imageType, length, nullptr, &predictor);
    CLR_COLORSPEC colour;
    // The colour is taken from `data`, since the work copy may hold differences by now. A solid
    // tile is used only when it beats the stored length by more than the margin; otherwise the
    // same data can still be bit-packed below.
    if (method == R_COMPR_SOLID && kSolidTileBytes + kStoredMargin < stored &&
        BlockColorFromPixel(imageType, data, &colour)) {
      *size = WriteSolidTile(out, colour, context);
      return 1;
    }
    // Header and stream together must stay below length - 4.
    const bool words = WordData(imageType);
    // An odd length cannot be split into whole words. The last test keeps the unsigned subtraction
    // below from wrapping and leaves at least one byte of capacity.
    if ((method == R_COMPR_SOLID || method == R_COMPR_BITPACK) && !(words && stored % 2) &&
        stored > kStoredMargin + kTileHeaderBytes + 1) {
      // With a length of 100 and a 4-byte header the stream may take 100 - 4 - 4 - 1 = 91 bytes,
      // so the tile has at most 95, below 96.
      const size_t capacity = stored - kStoredMargin - kTileHeaderBytes - 1;
      const int32_t body = EncodeBitPacked(work.get(), words ? stored / 2 : stored, words,
                                           out + kTileHeaderBytes, capacity);
      // A negative result means that the stream outgrew the capacity; whatever it left in `out` is
      // overwritten by the copy below.
      if (body >= 0) {
        WriteHeader(out, R_COMPR_BITPACK, predictor);
        *size = kTileHeaderBytes + static_cast<uint32_t>(body);
        return 1;
      }
    }
  }
  // The original pixels, without header or predictor. The size being equal to the length is what
  // marks this form.
  std::memcpy(out, data, stored);
  *size = static_cast<uint32_t>(stored);
  return 1;
}

// Reverses CompressTileData; `length` must be the uncompressed length, as it also tells the forms
// apart. Answers 1, or -1 on failure.
int DecompressTileData(RCOMPRESSINFO* info, const unsigned char* tile, uint32_t size,
                       unsigned char* out, int bytesPerLine, uint32_t imageType,
                       uint32_t bitsPerPixel, int length) {
  if (!tile || !out || bytesPerLine <= 0 || length <= 0) return -1;
  // Must be tested before the header is read, because in a plain copy the first bytes are pixels
  // and could pass for a method.
  if (size == static_cast<uint32_t>(length)) {
    std::memcpy(out, tile, size);
    return 1;
  }
  if (size < kTileHeaderBytes) return -1;
  return DecodeBody(info, LoadWord(tile), LoadWord(tile + 2), tile + kTileHeaderBytes,
                    size - kTileHeaderBytes, out, bytesPerLine, imageType, bitsPerPixel, length);
}

// Returns the length of the stream, or -1 when it fails or would not be smaller than the input. No
// header is written, so the caller has to keep method and predictor for RIPDecompress. The
// predictor works on `source` itself, which may hold differences afterwards, unlike in
// CompressTileData.
RIPLong RIPCompress(RCOMPRESSINFO* info, unsigned char* destination, unsigned char* source,
                    int bytesPerLine, int bitsPerPixel, RIPLong size, unsigned short predictor,
                    unsigned short method) {
  const uint32_t imageType = ImageTypeForBitsPerPixel(bitsPerPixel);
  if (!info || !destination || !source || imageType == 0 || bytesPerLine <= 0 || size < 0) {
    return -1;
  }
  const size_t length = static_cast<size_t>(size);
  // Predictor 2 works against a copy of the rows: the state's work buffer
  // when it is large enough, else a buffer of our own.
  std::unique_ptr<unsigned char, decltype(&std::free)> ownWork(nullptr, &std::free);
  unsigned char* work = nullptr;
  if (predictor == R_PREDICTOR_VERTICAL) {
    // Buffers up to this size need no allocation, but two calls sharing one `info` would then
    // share its work buffer.
    if (length <= kCompressWorkBytes) {
      work = info->work;
    } else {
      ownWork.reset(static_cast<unsigned char*>(std::malloc(length)));
      work = ownWork.get();
    }
    if (!work) return -1;
  }
  uint16_t applied = predictor;
  if (AnalyseTileData(source, bytesPerLine, imageType, size, work, &applied) == kAnalyseFailed) {
    return -1;
  }
  // The output must come out smaller than the input.
  const size_t capacity = length ? length - 1 : 0;
  switch (method) {
    // Stored data cannot come out smaller, so the answer is -1 although the bytes, predictor
    // applied, have been copied. memmove allows the two buffers to overlap.
    case R_COMPR_STORED:
      if (destination != source) std::memmove(destination, source, length);
      return -1;
    // An empty input has no smaller form, so it ends in -1 here and for bit packing.
    case R_COMPR_LZW: return length ? EncodeLzw(info, source, length, destination, capacity) : -1;
    case R_COMPR_BITPACK: {
      if (!length) return -1;
      const bool words = WordData(imageType);
      return EncodeBitPacked(source, words ? length / 2 : length, words, destination, capacity);
    }
    default: return -1;
  }
}

// Decodes a bare body without the tile header; method and predictor must be those used for
// compressing, and `destinationLength` the exact uncompressed length. A null buffer is accepted
// only with a length of 0. Answers 1 or -1, not a byte count.
RIPLong RIPDecompress(RCOMPRESSINFO* info, unsigned char* destination, const unsigned char* source,
                      int bytesPerLine, int bitsPerPixel, RIPLong sourceLength,
                      RIPLong destinationLength, unsigned short predictor, unsigned short method) {
  const uint32_t imageType = ImageTypeForBitsPerPixel(bitsPerPixel);
  if (!info || imageType == 0 || bytesPerLine <= 0 || sourceLength < 0 || destinationLength < 0 ||
      (!source && sourceLength) || (!destination && destinationLength)) {
    return -1;
  }
  return DecodeBody(info, method, predictor, source, static_cast<size_t>(sourceLength), destination,
                    bytesPerLine, imageType, static_cast<uint32_t>(bitsPerPixel),
                    destinationLength);
}
