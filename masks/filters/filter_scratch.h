// Scratch owners of the soft-mask filters: a byte buffer and an image, both
// released with the scope.
#pragma once

#include <cstdint>
#include <cstdlib>

#include "core/alloc/alloc.h"
#include "qmkrip/image.h"

// A byte buffer from the library's allocator; null for no bytes or an
// implausible count.
struct ScratchBytes {
  uint8_t* data = nullptr;
  explicit ScratchBytes(uint64_t count) {
    if (count > 0 && count < (uint64_t{1} << 48)) {
      data = static_cast<uint8_t*>(RipMalloc(static_cast<size_t>(count)));
    }
  }
  ~ScratchBytes() { std::free(data); }
  ScratchBytes(const ScratchBytes&) = delete;
  ScratchBytes& operator=(const ScratchBytes&) = delete;
  explicit operator bool() const { return data != nullptr; }
};

// Owns an image until the scope ends.
struct ScopedImage {
  _RIMAGE* image;
  ~ScopedImage() {
    if (image) RIPDestroyImage(image);
  }
};
