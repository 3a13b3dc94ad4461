// Arbitrary bytes as an image file read from a stream.
//
// Input: the bytes of the stream.
#include <cstdint>
#include <vector>

#include "qmkrip/image.h"
#include "qmkrip/image_file.h"
#include "qmkrip/startup.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool started = RIPInitialize() == 1;
  if (!started) return 0;
  _RIMAGE* image =
      RIPReadImageFromStream(ZndUtils::Stream::Memory(std::vector<uint8_t>(data, data + size)));
  if (image) RIPDestroyImage(image);
  return 0;
}
