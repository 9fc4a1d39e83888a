// A growable byte buffer for building serialised records. Appends are inline and unchecked once
// space is ensured, which matters because a record is assembled from dozens of tiny pieces;
// clear() keeps the capacity so a reused buffer stops allocating after the longest record.
#pragma once
#include <cstddef>
#include <cstring>
#include <memory>
#include <string_view>
#include <utility>

namespace quorvane::output {

class ByteBuffer {
 public:
  ByteBuffer() = default;
  // A moved-from buffer is empty and usable.
  ByteBuffer(ByteBuffer&& other) noexcept
      : data_(std::move(other.data_)),
        size_(std::exchange(other.size_, 0)),
        capacity_(std::exchange(other.capacity_, 0)) {}
  ByteBuffer& operator=(ByteBuffer&& other) noexcept {
    data_ = std::move(other.data_);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
    return *this;
  }

  void append(const char* p, std::size_t n) {
    char* dst = ensure(n);
    std::memcpy(dst, p, n);
    size_ += n;
  }
  void append(std::string_view s) { append(s.data(), s.size()); }
  void push_back(char c) {
    *ensure(1) = c;
    ++size_;
  }
  // Space for at least n more bytes at the end; commit(k) then takes k of them (k <= n).
  char* ensure(std::size_t n) {
    if (capacity_ - size_ < n) grow(n);
    return data_.get() + size_;
  }
  void commit(std::size_t n) { size_ += n; }

  void clear() { size_ = 0; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const char* data() const { return data_.get(); }
  std::string_view view() const { return std::string_view(data_.get(), size_); }

 private:
  void grow(std::size_t n) {
    std::size_t cap = capacity_ < 256 ? 256 : capacity_ * 2;
    while (cap - size_ < n) cap *= 2;
    auto bigger = std::make_unique_for_overwrite<char[]>(cap);
    if (size_ != 0) std::memcpy(bigger.get(), data_.get(), size_);
    data_ = std::move(bigger);
    capacity_ = cap;
  }

  std::unique_ptr<char[]> data_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

}  // namespace quorvane::output
