// A non-owning view of a run of bytes: a pointer and a length.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ZndUtils {

template <class T>
class array_view {
 public:
  array_view() noexcept = default;
  array_view(T* data, size_t size) noexcept : data_(data), size_(size) {}

  T* data() const noexcept { return data_; }
  size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  T& operator[](size_t i) const noexcept { return data_[i]; }
  T* begin() const noexcept { return data_; }
  T* end() const noexcept { return data_ + size_; }

 private:
  T* data_ = nullptr;
  size_t size_ = 0;
};

}  // namespace ZndUtils
