// A pool of fixed-size elements in blocks that never shrink while in use:
// the scan converters take their edge records from it, give single ones
// back, and reset it at the end of a fill, keeping or releasing blocks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>

class WMemPool {
 public:
  struct WAllocationException {};

  // Block allocation passes through this hook when it is set (tests inject
  // failures with it): null means the allocation failed.
  using AllocHook = void* (*)(size_t bytes);
  static inline thread_local AllocHook allocHook = nullptr;

  // firstBlock (of firstCount elements) is storage of the owner, not freed
  // by the pool; null lets the pool allocate its first block itself.
  WMemPool(uint32_t elementSize, uint32_t firstCount, uint32_t furtherCount, void* firstBlock,
           bool throwOnFailure)
      : elementSize_(Rounded(elementSize)),
        firstCount_(firstCount),
        furtherCount_(furtherCount),
        first_(static_cast<uint8_t*>(firstBlock)),
        ownsFirst_(firstBlock == nullptr),
        throw_(throwOnFailure) {
    Reset(false);
  }
  WMemPool(const WMemPool&) = delete;
  WMemPool& operator=(const WMemPool&) = delete;
  ~WMemPool() { Reset(true); }

  void* Alloc() {
    if (freeHead_ != nullptr) {
      FreeLink* e = freeHead_;
      freeHead_ = e->next;
      if (freeHead_ == nullptr) freeTail_ = nullptr;
      return e;
    }
    if (used_ < capacity_) return current_ + size_t{used_++} * elementSize_;
    return NewBlock();
  }

  void Free(void* element) {
    FreeLink* e = static_cast<FreeLink*>(element);
    e->next = freeHead_;
    freeHead_ = e;
    if (freeTail_ == nullptr) freeTail_ = e;
  }

  // Forgets every element. With release every block but the owner's first
  // one is freed; without, the further blocks are kept for reuse.
  uint32_t Reset(bool release) {
    freeHead_ = freeTail_ = nullptr;
    if (release) {
      FreeList(extraHead_);
      FreeList(spareHead_);
      extraHead_ = extraTail_ = spareHead_ = spareTail_ = nullptr;
      if (ownsFirst_ && first_ != nullptr) {
        std::free(first_);
        first_ = nullptr;
      }
    } else if (extraHead_ != nullptr) {
      if (spareTail_ != nullptr) {
        spareTail_->next = extraHead_;
      } else {
        spareHead_ = extraHead_;
      }
      spareTail_ = extraTail_;
      extraHead_ = extraTail_ = nullptr;
    }
    current_ = first_;
    capacity_ = firstCount_;
    used_ = first_ != nullptr ? 0 : firstCount_;
    return used_;
  }

 private:
  struct FreeLink {
    FreeLink* next;
  };
  struct BlockLink {
    BlockLink* next;
  };
  static constexpr size_t kLinkBytes = 16;  // keeps elements 16-byte aligned

  static uint32_t Rounded(uint32_t size) {
    const uint32_t min = sizeof(FreeLink);
    const uint32_t s = size < min ? min : size;
    return (s + 7u) & ~7u;
  }
  static void* RawAlloc(size_t bytes) {
    if (allocHook != nullptr) return allocHook(bytes);
    return std::malloc(bytes);
  }
  static void FreeList(BlockLink* b) {
    while (b != nullptr) {
      BlockLink* next = b->next;
      std::free(b);
      b = next;
    }
  }

  void* NewBlock() {
    if (first_ == nullptr) {
      void* block = RawAlloc(size_t{firstCount_} * elementSize_);
      if (block == nullptr) return Fail();
      first_ = static_cast<uint8_t*>(block);
      current_ = first_;
      capacity_ = firstCount_;
      used_ = 1;
      return current_;
    }
    BlockLink* block = spareHead_;
    if (block != nullptr) {
      spareHead_ = block->next;
      if (spareHead_ == nullptr) spareTail_ = nullptr;
    } else {
      block = static_cast<BlockLink*>(RawAlloc(kLinkBytes + size_t{furtherCount_} * elementSize_));
      if (block == nullptr) return Fail();
    }
    block->next = nullptr;
    if (extraTail_ != nullptr) {
      extraTail_->next = block;
    } else {
      extraHead_ = block;
    }
    extraTail_ = block;
    current_ = reinterpret_cast<uint8_t*>(block) + kLinkBytes;
    capacity_ = furtherCount_;
    used_ = 1;
    return current_;
  }
  void* Fail() {
    if (throw_) throw WAllocationException{};
    return nullptr;
  }

  FreeLink* freeHead_ = nullptr;
  FreeLink* freeTail_ = nullptr;
  BlockLink* spareHead_ = nullptr;
  BlockLink* spareTail_ = nullptr;
  BlockLink* extraHead_ = nullptr;
  BlockLink* extraTail_ = nullptr;
  uint32_t elementSize_;
  uint32_t firstCount_;
  uint32_t furtherCount_;
  uint8_t* first_;
  uint8_t* current_ = nullptr;
  uint32_t used_ = 0;
  uint32_t capacity_ = 0;
  bool ownsFirst_;
  bool throw_;
};
