// Lines, the lines of a sample held in one buffer: each line a record of its
// length and its bytes, and a table of where each line's record begins, so a
// sample of millions of lines costs a few allocations, not one per line. A
// long line handed over as Bytes keeps its own buffer instead of being copied.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include "tavrel/bytes.h"
#include "tavrel/table.h"

namespace tavrel {

class Lines {
 public:
  // Appends the record of `line` to `records`: its length as LEB128 (7 bits a
  // byte, low bits first), then its bytes. Returns the record's offset, or
  // nothing, changing nothing, when memory cannot be had.
  [[nodiscard]] static std::optional<std::uint64_t> append_record(Bytes& records,
                                                                  std::string_view line) {
    const std::size_t at = records.size();
    char head[10];
    std::size_t used = 0;
    std::uint64_t left = line.size();
    do {
      head[used++] = static_cast<char>((left & 0x7f) | (left > 0x7f ? 0x80 : 0));
      left >>= 7;
    } while (left != 0);
    if (!records.append({head, used})) return std::nullopt;
    if (!records.append(line)) {
      records.truncate(at);
      return std::nullopt;
    }
    return at;
  }

  // The line of the record at `at` of `records`, which append_record() wrote.
  static std::string_view record(const Bytes& records, std::uint64_t at) {
    const char* p = records.data() + at;
    std::uint64_t length = 0;
    for (int shift = 0;; shift += 7) {
      const auto byte = static_cast<unsigned char>(*p++);
      length |= std::uint64_t{byte & 0x7fu} << shift;
      if (byte < 0x80) break;
    }
    return {p, static_cast<std::size_t>(length)};
  }

  Lines() = default;
  // The lines whose records begin at the offsets `at` of `records`, in that
  // order; several offsets may name one record.
  Lines(Bytes records, Table<std::uint64_t> at)
      : records_(std::move(records)), at_(std::move(at)) {}

  // Lines of at least this many bytes handed over as Bytes keep their buffer:
  // a copy would cost as much again in fresh memory, where the table of
  // owned lines costs one entry.
  static constexpr std::size_t kKeepBufferFrom = 64 * 1024;

  // Adds `line` at the end. Returns false, changing nothing, when memory
  // cannot be had.
  [[nodiscard]] bool push_back(std::string_view line) {
    const std::size_t before = records_.size();
    const std::optional<std::uint64_t> at = append_record(records_, line);
    if (!at) return false;
    if (!at_.push_back(*at)) {
      records_.truncate(before);
      return false;
    }
    return true;
  }
  // Adds the line `line` holds at the end: one of kKeepBufferFrom bytes or
  // more keeps its buffer, moved in without copying its bytes; a shorter
  // one is copied into the records, as push_back(line.view()). Returns false,
  // changing nothing (`line` keeps its bytes), when memory cannot be had.
  [[nodiscard]] bool push_back(Bytes&& line) {
    if (line.size() < kKeepBufferFrom) return push_back(line.view());
    if (!at_.reserve(at_.size() + 1)) return false;
    if (!owned_.push_back(std::move(line))) return false;
    // Cannot fail: the room was made above.
    (void)at_.push_back(kOwned | (owned_.size() - 1));
    return true;
  }
  // Makes room for `count` lines in the table (their bytes grow as added).
  [[nodiscard]] bool reserve(std::uint64_t count) { return at_.reserve(count); }

  // Puts the lines in the order `order` gives: its i-th entry is the index of
  // the line to come i-th, each index below size() once. Returns false,
  // changing nothing, when memory cannot be had.
  [[nodiscard]] bool reorder(std::span<const std::size_t> order) {
    Table<std::uint64_t> at;
    if (!at.reserve(order.size())) return false;
    for (const std::size_t i : order) (void)at.push_back(at_[i]);  // room was made
    at_ = std::move(at);
    return true;
  }

  std::size_t size() const { return at_.size(); }
  bool empty() const { return at_.empty(); }
  std::string_view operator[](std::size_t i) const {
    const std::uint64_t at = at_[i];
    if ((at & kOwned) != 0) return owned_[static_cast<std::size_t>(at & ~kOwned)].view();
    return record(records_, at);
  }
  // Has the processor fetch the start of line `i` (< size()) into its caches,
  // for a reader going through the lines: in a shuffled sample one line's
  // record lies far from the one before, and fetches asked a few lines ahead
  // overlap instead of waiting one after another.
  void prefetch(std::size_t i) const {
    const std::uint64_t at = at_[i];
    if ((at & kOwned) != 0) return;  // a long line: its first bytes are the least of it
    __builtin_prefetch(records_.data() + at);
  }

  // The lines in order, as string views.
  class Iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = std::string_view;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = std::string_view;
    Iterator() = default;
    Iterator(const Lines* lines, std::size_t i) : lines_(lines), i_(i) {}
    std::string_view operator*() const { return (*lines_)[i_]; }
    Iterator& operator++() {
      ++i_;
      return *this;
    }
    Iterator operator++(int) {
      Iterator before = *this;
      ++i_;
      return before;
    }
    bool operator==(const Iterator& other) const { return i_ == other.i_; }

   private:
    const Lines* lines_ = nullptr;
    std::size_t i_ = 0;
  };
  Iterator begin() const { return {this, 0}; }
  Iterator end() const { return {this, size()}; }

 private:
  // An entry of at_ with this bit is the index of a line in owned_; records
  // never reach it.
  static constexpr std::uint64_t kOwned = std::uint64_t{1} << 63;

  Bytes records_;
  Table<std::uint64_t> at_;
  Table<Bytes> owned_;
};

}  // namespace tavrel
