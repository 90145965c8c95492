// The three reservoirs: Algorithm L for uniform distinct picks, Efraimidis-
// Spirakis keys for weighted distinct ones, and independent one-line samplers
// with thresholds for picks with replacement.
#include "src/sample/reservoirs.h"

#include <algorithm>
#include <limits>

#include "src/sample/portable_math.h"

namespace tavrel {

std::optional<Table<std::size_t>> first_slots(std::uint64_t count) {
  Table<std::size_t> slots;
  if (!slots.resize(count)) return std::nullopt;
  for (std::size_t i = 0; i < slots.size(); ++i) slots[i] = i;
  return slots;
}

// Uniform, distinct.

void UniformReservoir::draw_next_take() {
  const double u = unit_draw(draws_);
  largest_kept_ = (offered_ == count_ ? 1 : largest_kept_) *
                  portable::exp(portable::ln(u) / static_cast<double>(count_));
  // The skip is floor(ln v / ln(1 - W)), capped far beyond any line count.
  const double up = portable::ln(unit_draw(draws_));
  const double down = portable::ln_one_minus(largest_kept_);
  constexpr double kFar = 0x1p63;
  std::uint64_t skip = 0;
  if (up != 0) {
    skip = down == 0 || up / down >= kFar ? std::uint64_t{1} << 63
                                          : static_cast<std::uint64_t>(up / down);
  }
  next_take_ = offered_ + skip;  // offered_ counts the line just taken
  if (next_take_ < offered_) next_take_ = std::numeric_limits<std::uint64_t>::max();
}

bool UniformReservoir::may_take_next() const {
  return count_ != 0 && (offered_ < count_ || offered_ == next_take_);
}

std::optional<std::span<const std::size_t>> UniformReservoir::offer(std::uint64_t) {
  const std::uint64_t index = offered_++;
  if (count_ != 0 && index < count_) {
    slot_taken_[0] = static_cast<std::size_t>(index);
    if (offered_ == count_) draw_next_take();
    return std::span<const std::size_t>(slot_taken_);
  }
  if (count_ != 0 && index == next_take_) {
    slot_taken_[0] = static_cast<std::size_t>(draws_.below(count_));
    draw_next_take();
    return std::span<const std::size_t>(slot_taken_);
  }
  return std::span<const std::size_t>();
}

std::optional<Table<std::size_t>> UniformReservoir::order() {
  auto slots = first_slots(std::min(offered_, count_));
  if (!slots) return slots;
  // Fisher-Yates: the reservoir is a uniform set, its order not yet uniform.
  for (std::size_t i = slots->size(); i > 1; --i) {
    std::swap((*slots)[i - 1], (*slots)[static_cast<std::size_t>(draws_.below(i))]);
  }
  return slots;
}

// Weighted, distinct.

std::optional<std::span<const std::size_t>> KeyReservoir::offer(std::uint64_t weight) {
  ++offered_;
  if (count_ == 0) return std::span<const std::size_t>();
  const double key = portable::ln(unit_draw(draws_)) / static_cast<double>(weight);
  if (heap_.size() < count_) {
    if (!heap_.push_back({key, heap_.size()})) return std::nullopt;
  } else if (key > heap_.front().key) {
    std::pop_heap(heap_.begin(), heap_.end(), ahead);
    heap_.back().key = key;
  } else {
    return std::span<const std::size_t>();
  }
  slot_taken_[0] = heap_.back().slot;
  std::push_heap(heap_.begin(), heap_.end(), ahead);
  return std::span<const std::size_t>(slot_taken_);
}

std::optional<Table<std::size_t>> KeyReservoir::order() {
  auto slots = first_slots(heap_.size());
  if (!slots) return slots;
  Table<Keyed> by_key;
  if (!by_key.reserve(heap_.size())) return std::nullopt;
  for (const Keyed& keyed : heap_) (void)by_key.push_back(keyed);  // room was made
  std::sort(by_key.begin(), by_key.end(), ahead);
  for (std::size_t i = 0; i < slots->size(); ++i) (*slots)[i] = by_key[i].slot;
  return slots;
}

// With replacement.

std::optional<std::uint64_t> IndependentSamplers::reserve() {
  if (count_ == 0) return 0;
  if (!heap_.reserve(count_) || !slots_taken_.reserve(count_)) return std::nullopt;
  return count_;
}

bool IndependentSamplers::may_take_next() const {
  if (count_ == 0) return false;
  if (!uniform_ || offered_ < count_) return true;
  // A uniform line adds 1 to the total: it takes a slot only if a threshold
  // lies below the total with it.
  return heap_.front().key < total_ + 1;
}

std::optional<std::span<const std::size_t>> IndependentSamplers::offer(std::uint64_t weight) {
  slots_taken_.clear();
  ++offered_;
  total_ += static_cast<double>(uniform_ ? 1 : weight);
  if (count_ == 0) return slots_taken_.view();
  // Each table holds `count` entries at most: room for them is made once.
  if (!heap_.reserve(count_) || !slots_taken_.reserve(count_)) return std::nullopt;
  if (heap_.empty()) {
    // The first line: every sampler takes it.
    for (std::size_t s = 0; s < count_; ++s) (void)slots_taken_.push_back(s);
  } else {
    while (!heap_.empty() && heap_.front().key < total_) {
      std::pop_heap(heap_.begin(), heap_.end(), ahead);
      (void)slots_taken_.push_back(heap_.back().slot);
      heap_.pop_back();
    }
  }
  for (std::size_t s : slots_taken_) {
    (void)heap_.push_back({total_ / unit_draw(draws_), s});
    std::push_heap(heap_.begin(), heap_.end(), ahead);
  }
  return slots_taken_.view();
}

std::optional<Table<std::size_t>> IndependentSamplers::order() {
  return first_slots(offered_ == 0 ? 0 : count_);
}

}  // namespace tavrel
