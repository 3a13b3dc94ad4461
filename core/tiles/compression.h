// The compression state handed to the tile codec: work tables made at
// creation or on first use, freed by RIPCompressionTerm.
#pragma once

#include <cstdint>

#include "qmkrip/tiles.h"

// Sizes of the state's buffers.
constexpr uint32_t kLzwHashEntries = 8191;
constexpr uint32_t kCompressWorkBytes = 16382;
constexpr uint32_t kLzwStackBytes = 4096;
constexpr uint32_t kLzwSuffixBytes = 4096;
constexpr uint32_t kLzwPrefixBytes = 8192;
constexpr uint32_t kLzwStagingBytes = 4097;

struct RCOMPRESSINFO {
  int32_t* lzwHash;           // LZW encoder's hash table, made on first use
  unsigned char* work;        // made at creation: LZW code table, predictor work rows
  unsigned char* lzwStack;    // LZW decoder: string stack, made on first use
  unsigned char* lzwSuffix;   // suffix table
  uint16_t* lzwPrefix;        // prefix table
  unsigned char* lzwStaging;  // output staging buffer
};
