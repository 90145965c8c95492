// Bytes, the reader's owned byte buffer: zero-filled when made, and made
// without exceptions, so a buffer that memory cannot hold is an ordinary result.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

namespace tavrel {

class Bytes {
 public:
  // `size` zero bytes, or nothing when memory for them cannot be obtained.
  [[nodiscard]] static std::optional<Bytes> zeroed(std::size_t size) {
    Bytes bytes;
    if (size == 0) return bytes;
    // calloc hands large sizes fresh zero pages, so nothing is written up front.
    bytes.data_.reset(static_cast<char*>(std::calloc(size, 1)));
    if (!bytes.data_) return std::nullopt;
    bytes.size_ = size;
    bytes.capacity_ = size;
    return bytes;
  }

  Bytes() = default;
  Bytes(Bytes&& other) noexcept
      : data_(std::move(other.data_)),
        size_(std::exchange(other.size_, 0)),
        capacity_(std::exchange(other.capacity_, 0)) {}
  Bytes& operator=(Bytes&& other) noexcept {
    data_ = std::move(other.data_);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
    return *this;
  }

  // Adds `more` at the end. When the memory held is too small, it grows to at
  // least one and a half times the new size, so that appending in steps costs
  // time in proportion to the bytes. Returns false, changing nothing, when
  // memory for the bytes cannot be obtained.
  [[nodiscard]] bool append(std::string_view more) {
    if (more.size() > capacity_ - size_) {
      if (more.size() > kMost - size_) return false;
      const std::size_t needed = size_ + more.size();
      const std::size_t roomy = needed > kMost / 3 * 2 ? kMost : needed + needed / 2;
      void* grown = std::realloc(data_.get(), roomy);
      std::size_t capacity = roomy;
      if (grown == nullptr) {
        grown = std::realloc(data_.get(), needed);
        capacity = needed;
      }
      if (grown == nullptr) return false;
      (void)data_.release();  // realloc has moved or kept it
      data_.reset(static_cast<char*>(grown));
      capacity_ = capacity;
    }
    if (!more.empty()) std::memcpy(data_.get() + size_, more.data(), more.size());
    size_ += more.size();
    return true;
  }

  // Keeps the first `size` bytes (all of them when there are no more), and
  // the memory.
  void truncate(std::size_t size) { size_ = std::min(size, size_); }

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  char* data() { return data_.get(); }
  const char* data() const { return data_.get(); }
  std::span<char> span() { return {data_.get(), size_}; }
  std::string_view view() const { return {data_.get(), size_}; }

 private:
  struct Free {
    void operator()(char* p) const { std::free(p); }
  };
  static constexpr std::size_t kMost = PTRDIFF_MAX;
  std::unique_ptr<char, Free> data_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;  // the bytes of memory at data_
};

}  // namespace tavrel
