// A growable array with room for N elements inside itself: the scan
// converters keep their per-row work in these, so that ordinary fills
// allocate nothing, and a larger array, once taken, is kept for later fills.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>

template <class T, size_t N>
class ScratchArray {
  static_assert(std::is_trivially_copyable_v<T>, "ScratchArray holds plain records");

 public:
  ScratchArray() = default;
  ScratchArray(const ScratchArray&) = delete;
  ScratchArray& operator=(const ScratchArray&) = delete;
  ~ScratchArray() {
    if (data_ != inline_) std::free(data_);
  }

  T* data() { return data_; }
  size_t size() const { return size_; }
  size_t capacity() const { return capacity_; }
  T& operator[](size_t i) { return data_[i]; }
  void clear() { size_ = 0; }
  // Throws std::bad_alloc when the array cannot grow.
  void push_back(const T& v) {
    if (size_ == capacity_) Grow(size_ + 1);
    data_[size_++] = v;
  }
  // Makes room for n elements; the contents are kept.
  void reserve(size_t n) {
    if (n > capacity_) Grow(n);
  }
  void resize(size_t n) {
    reserve(n);
    size_ = n;
  }

 private:
  void Grow(size_t need) {
    size_t cap = capacity_ * 2;
    if (cap < need) cap = need;
    if (cap > (~size_t{0}) / sizeof(T)) throw std::bad_alloc();
    T* bigger = static_cast<T*>(std::malloc(cap * sizeof(T)));
    if (bigger == nullptr) throw std::bad_alloc();
    if (size_ > 0) std::memcpy(static_cast<void*>(bigger), data_, size_ * sizeof(T));
    if (data_ != inline_) std::free(data_);
    data_ = bigger;
    capacity_ = cap;
  }

  T inline_[N];
  T* data_ = inline_;
  size_t size_ = 0;
  size_t capacity_ = N;
};
