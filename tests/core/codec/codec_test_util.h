// Shared pieces of the codec tests: byte buffers and a compression state
// that lives for one test.
#pragma once

#include <vector>

#include "qmkrip/tiles.h"

namespace codec_test {

using Bytes = std::vector<unsigned char>;

// The bytes of one tile block.
constexpr int kBlockBytes = 65536;

// A compression state from RIPCompressionInit, ended with the test.
struct Info {
  RCOMPRESSINFO* info = RIPCompressionInit();
  Info() = default;
  Info(const Info&) = delete;
  Info& operator=(const Info&) = delete;
  ~Info() { RIPCompressionTerm(info); }
};

}  // namespace codec_test
