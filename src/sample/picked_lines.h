// The lines picked already, without replacement: each start with the start of
// the line after it, in order of start, held flat in blocks of sorted starts so
// that a look-up touches a few cache lines, with a bitmap of the stretches of
// the offsets that picked lines touch, so that most tries need one bit.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "tavrel/table.h"

namespace tavrel {

class PickedLines {
 public:
  // A line picked: its start and the start of the line after it.
  struct Line {
    std::uint64_t start = 0;
    std::uint64_t next = 0;
  };

  // Lines of a population of `length` bytes (0: not known), whose stretches
  // the bitmap covers; offsets at or past it are looked up in the blocks.
  explicit PickedLines(std::uint64_t length = 0) : length_(length) {}

  // The line with the greatest start at or before `offset`, if any.
  std::optional<Line> last_at_or_before(std::uint64_t offset) const {
    const std::uint64_t* firsts = firsts_.data();
    const std::uint64_t* past = std::upper_bound(firsts, firsts + firsts_.size(), offset);
    if (past == firsts) return std::nullopt;
    const Block& block = blocks_[order_[static_cast<std::size_t>(past - firsts) - 1]];
    // The block's first start is at or before `offset`: some start is.
    const std::uint64_t* at = std::upper_bound(block.starts, block.starts + block.size, offset) - 1;
    return Line{*at, block.nexts[at - block.starts]};
  }

  // The least start after `offset`, if any.
  std::optional<std::uint64_t> first_start_after(std::uint64_t offset) const {
    const std::uint64_t* firsts = firsts_.data();
    const std::uint64_t* past = std::upper_bound(firsts, firsts + firsts_.size(), offset);
    const auto index = static_cast<std::size_t>(past - firsts);
    if (index > 0) {
      const Block& block = blocks_[order_[index - 1]];
      const std::uint64_t* after =
          std::upper_bound(block.starts, block.starts + block.size, offset);
      if (after != block.starts + block.size) return *after;
    }
    if (index < firsts_.size()) return firsts_[index];
    return std::nullopt;
  }

  // Whether a picked line starts at `start`.
  bool contains(std::uint64_t start) const {
    if (!may_touch(start)) return false;
    const std::optional<Line> line = last_at_or_before(start);
    return line && line->start == start;
  }

  // Whether `offset` lies in a picked line: at or after its start, before the
  // next line's.
  bool covers(std::uint64_t offset) const {
    if (!may_touch(offset)) return false;
    const std::optional<Line> line = last_at_or_before(offset);
    return line && offset < line->next;
  }

  // Whether a picked line holds a byte of [first, last] (first <= last):
  // since picked lines do not overlap, whether the last one to start at or
  // before `last` ends after `first`.
  bool touches(std::uint64_t first, std::uint64_t last) const {
    if (!may_touch(first, last)) return false;
    const std::optional<Line> line = last_at_or_before(last);
    return line && first < line->next;
  }

  // Records the line at `start`, the next starting at `next` (replacing what
  // was recorded for `start`). Returns false, changing nothing, when the
  // memory cannot be had.
  [[nodiscard]] bool insert(std::uint64_t start, std::uint64_t next) {
    if (!insert_in_blocks(start, next)) return false;
    mark(start, next);
    return true;
  }

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

 private:
  // Starts a block holds at most: small enough that an insert moves about a
  // kilobyte, large enough that the blocks' firsts stay in the cache.
  static constexpr std::size_t kBlock = 64;
  // The bitmap's stretches are 2^kFinestStretch bytes or more, and it has at
  // most kMostBits bits (1 MiB).
  static constexpr unsigned kFinestStretch = 10;
  static constexpr std::uint64_t kMostBits = std::uint64_t{1} << 23;

  // Whether a picked line may touch `offset`: false only where the bitmap
  // says that none touches its stretch.
  bool may_touch(std::uint64_t offset) const {
    if (bits_.empty()) return true;
    const std::uint64_t stretch = offset >> shift_;
    if (stretch >= bits_.size() * 64) return true;
    return ((bits_[static_cast<std::size_t>(stretch / 64)] >> (stretch % 64)) & 1) != 0;
  }
  // The same for any byte of [first, last].
  bool may_touch(std::uint64_t first, std::uint64_t last) const {
    if (bits_.empty() || (last >> shift_) >= bits_.size() * 64) return true;
    for (std::uint64_t stretch = first >> shift_; stretch <= last >> shift_; ++stretch) {
      if (((bits_[static_cast<std::size_t>(stretch / 64)] >> (stretch % 64)) & 1) != 0) {
        return true;
      }
    }
    return false;
  }

  // Marks the stretches the line [start, next) touches, making the bitmap at
  // the first line. Without memory for it, there is none: every look-up then
  // goes to the blocks.
  void mark(std::uint64_t start, std::uint64_t next) {
    if (length_ == 0 || no_bitmap_) return;
    if (bits_.empty()) {
      while (shift_ < 63 && ((length_ - 1) >> shift_) >= kMostBits) ++shift_;
      const std::uint64_t stretches = ((length_ - 1) >> shift_) + 1;
      if (!bits_.resize((stretches + 63) / 64)) {
        no_bitmap_ = true;
        return;
      }
      std::fill(bits_.begin(), bits_.end(), std::uint64_t{0});
      // The lines inserted before: none, since the bitmap is made at the first.
    }
    const std::uint64_t last_bit = bits_.size() * 64 - 1;
    const std::uint64_t first = start >> shift_;
    if (first > last_bit) return;
    const std::uint64_t last =
        std::min(((next > start ? next : start + 1) - 1) >> shift_, last_bit);
    for (std::uint64_t stretch = first; stretch <= last; ++stretch) {
      bits_[static_cast<std::size_t>(stretch / 64)] |= std::uint64_t{1} << (stretch % 64);
    }
  }

  // insert() into the blocks alone.
  [[nodiscard]] bool insert_in_blocks(std::uint64_t start, std::uint64_t next) {
    if (firsts_.empty()) {
      if (!blocks_.push_back(Block{})) return false;
      if (!order_.push_back(0)) {
        blocks_.pop_back();
        return false;
      }
      if (!firsts_.push_back(start)) {
        order_.pop_back();
        blocks_.pop_back();
        return false;
      }
      blocks_[0].put(0, start, next);
      ++size_;
      return true;
    }
    const std::uint64_t* firsts = firsts_.data();
    const std::uint64_t* past = std::upper_bound(firsts, firsts + firsts_.size(), start);
    // The block that holds the greatest start below it, or the first block.
    std::size_t index = past == firsts ? 0 : static_cast<std::size_t>(past - firsts) - 1;
    Block* block = &blocks_[order_[index]];
    std::size_t at = block->place_of(start);
    if (at < block->size && block->starts[at] == start) {
      block->nexts[at] = next;
      return true;
    }
    if (block->size == kBlock) {
      if (!split(index)) return false;
      // The upper half is the block after it now.
      const Block& lower = blocks_[order_[index]];
      if (at > lower.size) {
        at -= lower.size;
        ++index;
      }
      block = &blocks_[order_[index]];
    }
    block->put(at, start, next);
    if (at == 0) firsts_[index] = start;
    ++size_;
    return true;
  }

  struct Block {
    std::uint64_t starts[kBlock] = {};
    std::uint64_t nexts[kBlock] = {};
    std::size_t size = 0;

    // Where `start` goes: the first place whose start is not below it.
    std::size_t place_of(std::uint64_t start) const {
      return static_cast<std::size_t>(std::lower_bound(starts, starts + size, start) - starts);
    }
    // Puts a line at place `at`, moving the ones from there up; size < kBlock.
    void put(std::size_t at, std::uint64_t start, std::uint64_t next) {
      std::copy_backward(starts + at, starts + size, starts + size + 1);
      std::copy_backward(nexts + at, nexts + size, nexts + size + 1);
      starts[at] = start;
      nexts[at] = next;
      ++size;
    }
  };

  // Splits the full block at `index` in order: its upper half becomes a new
  // block after it. Returns false, changing nothing, when the memory cannot
  // be had.
  [[nodiscard]] bool split(std::size_t index) {
    if (!blocks_.push_back(Block{})) return false;
    if (!order_.push_back(0)) {
      blocks_.pop_back();
      return false;
    }
    if (!firsts_.push_back(0)) {
      order_.pop_back();
      blocks_.pop_back();
      return false;
    }
    const auto added = static_cast<std::uint32_t>(blocks_.size() - 1);
    Block& full = blocks_[order_[index]];
    Block& upper = blocks_[added];
    const std::size_t keep = kBlock / 2;
    upper.size = kBlock - keep;
    std::copy(full.starts + keep, full.starts + kBlock, upper.starts);
    std::copy(full.nexts + keep, full.nexts + kBlock, upper.nexts);
    full.size = keep;
    std::copy_backward(order_.begin() + index + 1, order_.end() - 1, order_.end());
    std::copy_backward(firsts_.begin() + index + 1, firsts_.end() - 1, firsts_.end());
    order_[index + 1] = added;
    firsts_[index + 1] = upper.starts[0];
    return true;
  }

  // The blocks, in the order they were made; `order_` gives them in order of
  // their starts, and `firsts_` the first start of each in that order.
  Table<Block> blocks_;
  Table<std::uint32_t> order_;
  Table<std::uint64_t> firsts_;
  std::size_t size_ = 0;
  // The bitmap: bit i is set when a picked line touches the stretch
  // [i << shift_, (i + 1) << shift_) of the population's `length_` bytes.
  std::uint64_t length_ = 0;
  unsigned shift_ = kFinestStretch;
  Table<std::uint64_t> bits_;
  bool no_bitmap_ = false;
};

}  // namespace tavrel
