// RIPDecompress on any stream, with every method, depth and predictor.
//
// Input: byte 0 picks the bits per pixel, byte 1 the method (0-7, so unknown
// methods too), byte 2 the predictor (0-7), bytes 3-4 bytes per line and
// bytes 5-6 the destination length (little-endian); the rest is the source.
#include <cstdlib>
#include <cstring>
#include <memory>

#include "fuzz_common.h"
#include "qmkrip/compress.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  constexpr size_t kHeader = 7;
  if (size < kHeader) return 0;
  static constexpr int kDepths[] = {1, 8, 16, 24, 32, 48, 64};
  const int bitsPerPixel = kDepths[data[0] % 7];
  const unsigned short method = data[1] & 7;
  const unsigned short predictor = data[2] & 7;
  const int bytesPerLine = data[3] | data[4] << 8;
  const size_t destinationLength = size_t(data[5] | data[6] << 8);
  const size_t sourceLength = size - kHeader;

  // Exact-size copies, so that any access beyond them is caught.
  std::unique_ptr<unsigned char[]> source(new unsigned char[sourceLength ? sourceLength : 1]);
  if (sourceLength) std::memcpy(source.get(), data + kHeader, sourceLength);
  std::unique_ptr<unsigned char[]> destination(
      new unsigned char[destinationLength ? destinationLength : 1]);
  const RIPLong r =
      RIPDecompress(fuzz::State(), destination.get(), source.get(), bytesPerLine, bitsPerPixel,
                    RIPLong(sourceLength), RIPLong(destinationLength), predictor, method);
  if (r != 1 && r != -1) std::abort();
  return 0;
}
