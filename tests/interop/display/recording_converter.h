// A display converter for tests: records every raster-line call and can
// invert the colour bytes it writes, so a test sees which rows were converted,
// between which types and at which size.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/zndclr/zndclr.h"

namespace display_test {

// Watches colour conversion from inside a test by standing in for the display converter. While a
// ScopedRecording lives, the converter factory makes RecordingConverter objects, which log a
// RasterCall, let the base class convert and then optionally invert the result. Log and switches
// are static and shared by all converters, so recordings must not overlap.
struct RasterCall {
  // Pointers are logged as values only; the buffers may be gone by the time a test reads the
  // record.
  const void* src;
  uint16_t srcType;
  int32_t srcStride;
  void* dst;
  uint16_t dstType;
  int32_t dstStride;
  int32_t width;
  int32_t height;
};

class RecordingConverter : public ColorSystem::DisplayColorConverter {
 public:
  using DisplayColorConverter::DisplayColorConverter;

  // A function-local static gives one shared list across all source files that include this
  // header, created at first use.
  static std::vector<RasterCall>& Calls() {
    static std::vector<RasterCall> calls;
    return calls;
  }
  static bool& Invert() {
    static bool invert = false;
    return invert;
  }
  // When set, Make returns null, which lets a test act out a converter that cannot be created.
  static bool& Refuse() {
    static bool refuse = false;
    return refuse;
  }

  bool ConvertRasterLines(const void* src, uint16_t srcType, int32_t srcStride, void* dst,
                          uint16_t dstType, int32_t dstStride, int32_t width,
                          int32_t height) const override {
    // Logged before converting, so a call that the base class rejects still appears in the record.
    Calls().push_back({src, srcType, srcStride, dst, dstType, dstStride, width, height});
    if (!DisplayColorConverter::ConvertRasterLines(src, srcType, srcStride, dst, dstType, dstStride,
                                                   width, height)) {
      return false;
    }
    if (Invert()) {
      // Type 5 has three bytes a pixel and other types are taken as four. Only the first three are
      // flipped, so alpha survives: in a four-byte row pixel 2 changes bytes 8 to 10 and keeps
      // byte 11.
      const int bytes = dstType == 5 ? 3 : 4, colour = 3;
      for (int32_t y = 0; y < height; ++y) {
        // Widening before the multiplication keeps large offsets from overflowing 32 bits.
        auto* row = static_cast<uint8_t*>(dst) + static_cast<std::ptrdiff_t>(y) * dstStride;
        for (int32_t x = 0; x < width; ++x) {
          for (int b = 0; b < colour; ++b) row[x * bytes + b] ^= 0xFF;
        }
      }
    }
    return true;
  }

  static std::shared_ptr<DisplayColorConverter> Make(const ColorSystem::ColorContext& context,
                                                     const ColorSystem::ProofColorSettings* proof) {
    if (Refuse()) return nullptr;
    return std::make_shared<RecordingConverter>(context, proof);
  }
};

// Installs the recording converter for its lifetime, with an empty record.
class ScopedRecording {
 public:
  explicit ScopedRecording(bool invert = false) {
    RecordingConverter::Calls().clear();
    RecordingConverter::Invert() = invert;
    RecordingConverter::Refuse() = false;
    ColorSystem::DisplayColorConverter::SetFactory(&RecordingConverter::Make);
  }
  // Removes the factory and resets the switches, but leaves the record, which the next recording
  // clears.
  ~ScopedRecording() {
    ColorSystem::DisplayColorConverter::SetFactory(nullptr);
    RecordingConverter::Invert() = false;
    RecordingConverter::Refuse() = false;
  }
  // A copy's destructor would remove the factory while the original was still recording.
  ScopedRecording(const ScopedRecording&) = delete;
  ScopedRecording& operator=(const ScopedRecording&) = delete;

  const std::vector<RasterCall>& calls() const { return RecordingConverter::Calls(); }
};

}  // namespace display_test
