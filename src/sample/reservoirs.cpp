// The three reservoirs: Algorithm L for uniform distinct picks, Efraimidis-
// Spirakis keys for weighted distinct ones, and independent one-line samplers
// with thresholds for picks with replacement.
#include "src/sample/reservoirs.h"

#include <algorithm>
#include <limits>

#include "src/errors/messages.h"
#include "src/sample/portable_math.h"
#include "src/sample/tables.h"

namespace tavrel {

std::expected<std::vector<std::size_t>, IoError> first_slots(std::uint64_t count) {
  std::vector<std::size_t> slots;
  if (!make_room(slots, count)) return std::unexpected(too_many_picks(count));
  slots.resize(static_cast<std::size_t>(count));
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

std::expected<std::span<const std::size_t>, IoError> UniformReservoir::offer(std::uint64_t) {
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

std::expected<std::vector<std::size_t>, IoError> UniformReservoir::order() {
  auto slots = first_slots(std::min(offered_, count_));
  if (!slots) return slots;
  // Fisher-Yates: the reservoir is a uniform set, its order not yet uniform.
  for (std::size_t i = slots->size(); i > 1; --i) {
    std::swap((*slots)[i - 1], (*slots)[static_cast<std::size_t>(draws_.below(i))]);
  }
  return slots;
}

// Weighted, distinct.

std::expected<std::span<const std::size_t>, IoError> KeyReservoir::offer(std::uint64_t weight) {
  ++offered_;
  if (count_ == 0) return std::span<const std::size_t>();
  const double key = portable::ln(unit_draw(draws_)) / static_cast<double>(weight);
  if (heap_.size() < count_) {
    if (!make_room(heap_, 1)) return std::unexpected(too_many_picks(count_));
    heap_.push_back({key, heap_.size()});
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

std::expected<std::vector<std::size_t>, IoError> KeyReservoir::order() {
  auto slots = first_slots(heap_.size());
  if (!slots) return slots;
  std::vector<Keyed> by_key;
  if (!make_room(by_key, heap_.size())) return std::unexpected(too_many_picks(count_));
  by_key = heap_;
  std::sort(by_key.begin(), by_key.end(), ahead);
  for (std::size_t i = 0; i < slots->size(); ++i) (*slots)[i] = by_key[i].slot;
  return slots;
}

// With replacement.

std::expected<std::uint64_t, IoError> IndependentSamplers::reserve() {
  if (count_ == 0) return 0;
  if (!make_room(heap_, count_) || !make_room(slots_taken_, count_)) {
    return std::unexpected(too_many_picks(count_));
  }
  return count_;
}

bool IndependentSamplers::may_take_next() const {
  if (count_ == 0) return false;
  if (!uniform_ || offered_ < count_) return true;
  // A uniform line adds 1 to the total: it takes a slot only if a threshold
  // lies below the total with it.
  return heap_.front().key < total_ + 1;
}

std::expected<std::span<const std::size_t>, IoError> IndependentSamplers::offer(
    std::uint64_t weight) {
  slots_taken_.clear();
  ++offered_;
  total_ += static_cast<double>(uniform_ ? 1 : weight);
  if (count_ == 0) return slots_taken_;
  if (heap_.empty()) {
    // The first line: every sampler takes it.
    if (!make_room(slots_taken_, count_) || !make_room(heap_, count_)) {
      return std::unexpected(too_many_picks(count_));
    }
    for (std::size_t s = 0; s < count_; ++s) slots_taken_.push_back(s);
  } else {
    while (!heap_.empty() && heap_.front().key < total_) {
      std::pop_heap(heap_.begin(), heap_.end(), ahead);
      slots_taken_.push_back(heap_.back().slot);
      heap_.pop_back();
    }
  }
  for (std::size_t s : slots_taken_) {
    heap_.push_back({total_ / unit_draw(draws_), s});
    std::push_heap(heap_.begin(), heap_.end(), ahead);
  }
  return slots_taken_;
}

std::expected<std::vector<std::size_t>, IoError> IndependentSamplers::order() {
  return first_slots(offered_ == 0 ? 0 : count_);
}

}  // namespace tavrel
