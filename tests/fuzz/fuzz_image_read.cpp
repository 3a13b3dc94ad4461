// Arbitrary bytes as an image file read from a stream.
//
// Input: the bytes of the stream.
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/zndutils/picture_header.h"
#include "qmkrip/image.h"
#include "qmkrip/image_file.h"
#include "qmkrip/startup.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool started = RIPInitialize() == 1;
  if (!started) return 0;
  // Pictures up to 16384 x 16384 are read in full, and a few hundred bytes
  // of a compressed format can declare one: that costs seconds and
  // gigabytes a run. Headers that declare more than 4096 x 4096 pixels but
  // no more than a bitmap holds are left out; larger ones still run, and
  // must be refused before any decoder allocates for them.
  const std::optional<ZndUtils::PictureSize> declared = ZndUtils::ReadPictureSize(data, size);
  if (declared && declared->width * declared->height > (uint64_t{1} << 24) &&
      ZndUtils::FitsBitmap(declared->width, declared->height)) {
    return 0;
  }
  _RIMAGE* image =
      RIPReadImageFromStream(ZndUtils::Stream::Memory(std::vector<uint8_t>(data, data + size)));
  if (image) RIPDestroyImage(image);
  return 0;
}
