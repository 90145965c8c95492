// Bytes, the reader's owned byte buffer: zero-filled when made, and made
// without exceptions, so a buffer that memory cannot hold is an ordinary result.
#pragma once

#include <cstddef>
#include <cstdlib>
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
    return bytes;
  }

  Bytes() = default;
  Bytes(Bytes&& other) noexcept
      : data_(std::move(other.data_)), size_(std::exchange(other.size_, 0)) {}
  Bytes& operator=(Bytes&& other) noexcept {
    data_ = std::move(other.data_);
    size_ = std::exchange(other.size_, 0);
    return *this;
  }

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
  std::unique_ptr<char, Free> data_;
  std::size_t size_ = 0;
};

}  // namespace tavrel
