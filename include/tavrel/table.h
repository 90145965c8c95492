// Table, a growable array for the sampler's tables and results whose growth
// reports failure instead of throwing, so that a table memory cannot hold is an
// ordinary result, as a buffer of Bytes is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <span>
#include <type_traits>
#include <utility>

namespace tavrel {

// The elements must be default-constructible and moved without throwing.
template <typename T>
class Table {
  static_assert(std::is_nothrow_move_constructible_v<T>);
  static_assert(alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);

 public:
  Table() = default;
  Table(Table&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)),
        size_(std::exchange(other.size_, 0)),
        capacity_(std::exchange(other.capacity_, 0)) {}
  Table& operator=(Table&& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    std::swap(capacity_, other.capacity_);
    return *this;
  }
  Table(const Table&) = delete;
  Table& operator=(const Table&) = delete;
  ~Table() {
    clear();
    ::operator delete(data_);
  }

  // Makes room for at least `capacity` elements. Returns false, changing
  // nothing, when the memory cannot be had.
  [[nodiscard]] bool reserve(std::uint64_t capacity) {
    if (capacity <= capacity_) return true;
    if (capacity > kMost) return false;
    const auto wanted = static_cast<std::size_t>(capacity);
    T* grown = static_cast<T*>(::operator new(wanted * sizeof(T), std::nothrow));
    if (grown == nullptr) return false;
    for (std::size_t i = 0; i < size_; ++i) {
      ::new (grown + i) T(std::move(data_[i]));
      data_[i].~T();
    }
    ::operator delete(data_);
    data_ = grown;
    capacity_ = wanted;
    return true;
  }

  // Adds `value` at the end, growing to twice the capacity when it is full.
  // Returns false, changing nothing, when the memory cannot be had.
  [[nodiscard]] bool push_back(T value) {
    if (size_ == capacity_ && !grow_for(1)) return false;
    ::new (data_ + size_) T(std::move(value));
    ++size_;
    return true;
  }

  // Makes the table `size` elements long: new ones are default-constructed,
  // surplus ones destroyed. Returns false, changing nothing, when the memory
  // cannot be had.
  [[nodiscard]] bool resize(std::uint64_t size) {
    if (size > kMost) return false;
    const auto wanted = static_cast<std::size_t>(size);
    if (wanted > capacity_ && !grow_for(wanted - size_)) return false;
    while (size_ < wanted) ::new (data_ + size_++) T();
    while (size_ > wanted) data_[--size_].~T();
    return true;
  }

  void pop_back() { data_[--size_].~T(); }
  void clear() {
    while (size_ > 0) pop_back();
  }

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  T* data() { return data_; }
  const T* data() const { return data_; }
  T* begin() { return data_; }
  T* end() { return data_ + size_; }
  const T* begin() const { return data_; }
  const T* end() const { return data_ + size_; }
  T& operator[](std::size_t i) { return data_[i]; }
  const T& operator[](std::size_t i) const { return data_[i]; }
  T& front() { return data_[0]; }
  const T& front() const { return data_[0]; }
  T& back() { return data_[size_ - 1]; }
  const T& back() const { return data_[size_ - 1]; }
  std::span<const T> view() const { return {data_, size_}; }

 private:
  static constexpr std::size_t kMost = PTRDIFF_MAX / sizeof(T);

  // Room for `extra` more elements: at least twice the capacity, so that
  // growing step by step costs time in proportion to the elements. No smaller
  // step is tried when that fails: growing by one each time would move the
  // whole table for every element.
  [[nodiscard]] bool grow_for(std::size_t extra) {
    if (extra > kMost - size_) return false;
    const std::size_t needed = size_ + extra;
    const std::size_t doubled = capacity_ > kMost / 2 ? kMost : capacity_ * 2;
    return reserve(doubled > needed ? doubled : needed);
  }

  T* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

}  // namespace tavrel
