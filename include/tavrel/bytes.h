// Bytes, the reader's owned byte buffer: zero-filled when made, and made
// without exceptions, so a buffer that memory cannot hold is an ordinary result.
// Its memory is the C allocator's, or memory another part handed over with the
// function that gives it back (the reader's buffer of a long line).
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
    bytes.data_ = static_cast<char*>(std::calloc(size, 1));
    if (!bytes.data_) return std::nullopt;
    bytes.size_ = size;
    bytes.capacity_ = size;
    return bytes;
  }

  // Memory handed over: `release(memory, memory_size)` gives it back when the
  // bytes are dropped. The bytes are the `size` at `data`, which lies inside
  // it with `capacity` bytes of room from `data` on (at least `size`).
  using Release = void (*)(void* memory, std::size_t memory_size);
  [[nodiscard]] static Bytes adopt(char* data, std::size_t size, std::size_t capacity, void* memory,
                                   std::size_t memory_size, Release release) {
    Bytes bytes;
    bytes.data_ = data;
    bytes.size_ = size;
    bytes.capacity_ = capacity;
    bytes.memory_ = memory;
    bytes.memory_size_ = memory_size;
    bytes.release_ = release;
    return bytes;
  }

  Bytes() = default;
  Bytes(const Bytes&) = delete;
  Bytes& operator=(const Bytes&) = delete;
  Bytes(Bytes&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)),
        size_(std::exchange(other.size_, 0)),
        capacity_(std::exchange(other.capacity_, 0)),
        memory_(std::exchange(other.memory_, nullptr)),
        memory_size_(std::exchange(other.memory_size_, 0)),
        release_(std::exchange(other.release_, nullptr)) {}
  Bytes& operator=(Bytes&& other) noexcept {
    if (this != &other) {
      drop();
      data_ = std::exchange(other.data_, nullptr);
      size_ = std::exchange(other.size_, 0);
      capacity_ = std::exchange(other.capacity_, 0);
      memory_ = std::exchange(other.memory_, nullptr);
      memory_size_ = std::exchange(other.memory_size_, 0);
      release_ = std::exchange(other.release_, nullptr);
    }
    return *this;
  }
  ~Bytes() { drop(); }

  // Adds `more` at the end. When the memory held is too small, it grows to at
  // least one and a half times the new size, so that appending in steps costs
  // time in proportion to the bytes. Returns false, changing nothing, when
  // memory for the bytes cannot be obtained.
  [[nodiscard]] bool append(std::string_view more) {
    if (more.size() > capacity_ - size_) {
      if (more.size() > kMost - size_) return false;
      const std::size_t needed = size_ + more.size();
      const std::size_t roomy = needed > kMost / 3 * 2 ? kMost : needed + needed / 2;
      if (release_ != nullptr) {
        // Handed-over memory does not grow: the bytes move to the allocator's.
        Bytes moved;
        void* fresh = std::malloc(roomy);
        std::size_t capacity = roomy;
        if (fresh == nullptr) {
          fresh = std::malloc(needed);
          capacity = needed;
        }
        if (fresh == nullptr) return false;
        moved.data_ = static_cast<char*>(fresh);
        moved.capacity_ = capacity;
        if (size_ != 0) std::memcpy(moved.data_, data_, size_);
        moved.size_ = size_;
        *this = std::move(moved);
      } else {
        void* grown = std::realloc(data_, roomy);
        std::size_t capacity = roomy;
        if (grown == nullptr) {
          grown = std::realloc(data_, needed);
          capacity = needed;
        }
        if (grown == nullptr) return false;
        data_ = static_cast<char*>(grown);  // realloc has moved or kept it
        capacity_ = capacity;
      }
    }
    if (!more.empty()) std::memcpy(data_ + size_, more.data(), more.size());
    size_ += more.size();
    return true;
  }

  // Keeps the first `size` bytes (all of them when there are no more), and
  // the memory.
  void truncate(std::size_t size) { size_ = std::min(size, size_); }

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  char* data() { return data_; }
  const char* data() const { return data_; }
  std::span<char> span() { return {data_, size_}; }
  std::string_view view() const { return {data_, size_}; }

 private:
  // Gives the memory back and holds nothing.
  void drop() noexcept {
    if (release_ != nullptr) {
      release_(memory_, memory_size_);
    } else {
      std::free(data_);
    }
    data_ = nullptr;
    size_ = 0;
    capacity_ = 0;
    memory_ = nullptr;
    memory_size_ = 0;
    release_ = nullptr;
  }

  static constexpr std::size_t kMost = PTRDIFF_MAX;
  char* data_ = nullptr;  // the allocator's, unless release_ is set
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;  // the bytes of memory from data_ on
  void* memory_ = nullptr;    // handed-over memory, and its size
  std::size_t memory_size_ = 0;
  Release release_ = nullptr;
};

}  // namespace tavrel
