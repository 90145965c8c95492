// The reservoirs: Algorithm L for uniform distinct picks, Efraimidis-Spirakis
// keys for weighted distinct ones (drawn for every line, or by exponential
// jumps), and independent one-line samplers with thresholds and binomial
// counts for picks with replacement.
#include "src/sample/reservoirs.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "src/sample/binomial.h"
#include "src/sample/portable_math.h"

namespace tavrel {

std::optional<Table<std::size_t>> first_slots(std::uint64_t count) {
  Table<std::size_t> slots;
  if (!slots.resize(count)) return std::nullopt;
  for (std::size_t i = 0; i < slots.size(); ++i) slots[i] = i;
  return slots;
}

bool Reservoir::put_in_order(std::span<std::uint64_t> values, std::span<std::uint64_t> also) {
  std::optional<Table<std::size_t>> slots = order();
  Table<std::uint64_t> moved;
  if (!slots || !moved.resize(slots->size())) return false;
  for (std::span<std::uint64_t> table : {values, also}) {
    if (table.empty()) continue;
    for (std::size_t i = 0; i < moved.size(); ++i) moved[i] = table[(*slots)[i]];
    std::copy(moved.begin(), moved.end(), table.begin());
  }
  return true;
}

namespace {

// Fisher-Yates over `values` and `also` (empty, or as long) alike: the order
// that shuffling the slots [0, n) with the same draws gives.
void shuffle(Draws& draws, std::span<std::uint64_t> values, std::span<std::uint64_t> also) {
  for (std::size_t i = values.size(); i > 1; --i) {
    const auto j = static_cast<std::size_t>(draws.below(i));
    std::swap(values[i - 1], values[j]);
    if (!also.empty()) std::swap(also[i - 1], also[j]);
  }
}

// The slots of `heap` sorted by their keys, largest first.
std::optional<Table<std::size_t>> slots_by_key(const Table<KeyReservoir::Keyed>& heap) {
  auto slots = first_slots(heap.size());
  if (!slots) return slots;
  Table<KeyReservoir::Keyed> by_key;
  if (!by_key.reserve(heap.size())) return std::nullopt;
  for (const KeyReservoir::Keyed& keyed : heap) (void)by_key.push_back(keyed);  // room was made
  std::sort(by_key.begin(), by_key.end(), ahead);
  for (std::size_t i = 0; i < slots->size(); ++i) (*slots)[i] = by_key[i].slot;
  return slots;
}

}  // namespace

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

std::uint64_t UniformReservoir::lines_passed_over() const {
  if (count_ == 0) return std::numeric_limits<std::uint64_t>::max();
  if (offered_ < count_ || next_take_ <= offered_) return 0;
  return next_take_ - offered_;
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

bool UniformReservoir::put_in_order(std::span<std::uint64_t> values,
                                    std::span<std::uint64_t> also) {
  shuffle(draws_, values, also);
  return true;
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

std::optional<Table<std::size_t>> KeyReservoir::order() { return slots_by_key(heap_); }

// Weighted, distinct, by jumps.

void JumpKeyReservoir::draw_jump() {
  // The weight W at which the lines after the last taken all fall below the
  // smallest key kept, e^L, with probability r: W = ln(r) / L.
  const double smallest = heap_.front().key;
  const double up = portable::ln(unit_draw(draws_));
  // Past 2^64 bytes (or a smallest key of 0, which no key can pass): never.
  constexpr double kFar = 0x1p64;
  if (smallest == 0 || up / smallest >= kFar) {
    jump_left_ = std::numeric_limits<std::uint64_t>::max();
    return;
  }
  // The line that takes the slot is the first whose weight with those before
  // it reaches W, the integer ceil(W); at least the next line.
  const double jump = std::ceil(up / smallest);
  jump_left_ = jump < 1 ? 1 : static_cast<std::uint64_t>(jump);
}

std::optional<std::span<const std::size_t>> JumpKeyReservoir::offer(std::uint64_t weight) {
  if (count_ == 0) return std::span<const std::size_t>();
  const auto w = static_cast<double>(weight);
  if (heap_.size() < count_) {
    if (!heap_.push_back({portable::ln(unit_draw(draws_)) / w, heap_.size()})) {
      return std::nullopt;
    }
    std::push_heap(heap_.begin(), heap_.end(), ahead);
    if (heap_.size() == count_) draw_jump();
    slot_taken_[0] = heap_.size() - 1;
    return std::span<const std::size_t>(slot_taken_);
  }
  if (weight < jump_left_) {
    jump_left_ -= weight;
    return std::span<const std::size_t>();
  }
  // This line's key is above the smallest, L: its u^w is uniform in
  // (e^(wL), 1], which is 1 - (1 - e^(wL)) v for v uniform in [0, 1).
  const double smallest = heap_.front().key;
  const double below = portable::one_minus_exp(-w * smallest);
  const double v = static_cast<double>(draws_.below(std::uint64_t{1} << 53)) * 0x1p-53;
  // Rounding may put it a hair under the smallest, which it replaces.
  const double key = std::max(portable::ln_one_minus(below * v) / w, smallest);
  std::pop_heap(heap_.begin(), heap_.end(), ahead);
  heap_.back().key = key;
  slot_taken_[0] = heap_.back().slot;
  std::push_heap(heap_.begin(), heap_.end(), ahead);
  draw_jump();
  return std::span<const std::size_t>(slot_taken_);
}

std::optional<Table<std::size_t>> JumpKeyReservoir::order() { return slots_by_key(heap_); }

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

// With replacement over a known total.

std::optional<std::uint64_t> CountedPicks::reserve() {
  if (total_ == 0) return 0;
  // Uniform picks of half the lines or more: each pick's line drawn now.
  // Where the counts cannot be held, the lines' counts are drawn in turn.
  if (uniform_ && drawn_.empty() && count_ >= total_ / 2 + total_ % 2 &&
      count_ <= std::numeric_limits<std::uint32_t>::max() && drawn_.resize(total_)) {
    for (std::uint64_t pick = 0; pick < count_; ++pick) {
      ++drawn_[static_cast<std::size_t>(draws_.below(total_))];
    }
  }
  return count_;
}

bool CountedPicks::may_take_next() const {
  if (left_ == 0) return false;
  if (!drawn_.empty()) return seen_ >= total_ || drawn_[static_cast<std::size_t>(seen_)] != 0;
  // A uniform line weighs 1: it takes a pick only if the weight after it
  // falls below the mark. A weighted line's weight is known only at its end.
  return !uniform_ || !skip_drawn_ || seen_ + 1 >= total_ ||
         static_cast<double>(total_ - seen_ - 1) < below_;
}

std::uint64_t CountedPicks::lines_passed_over() const {
  if (left_ == 0 || seen_ >= total_) return std::numeric_limits<std::uint64_t>::max();
  // The uniform lines before the one whose weight after it falls below the
  // mark. Past 2^53 a count as a double is not exact: they are offered.
  if (!uniform_ || !skip_drawn_ || total_ >= (std::uint64_t{1} << 53)) return 0;
  const double ceiling = std::ceil(below_);
  const std::uint64_t mark = ceiling < 1 ? 1 : static_cast<std::uint64_t>(ceiling);
  // The line offered j lines on has total_ - seen_ - 1 - j after it.
  const std::uint64_t after_next = total_ - seen_ - 1;
  return after_next >= mark ? after_next - mark + 1 : 0;
}

std::optional<std::span<const std::size_t>> CountedPicks::offer(std::uint64_t weight) {
  slots_taken_.clear();
  const std::uint64_t w = uniform_ ? 1 : weight;
  if (left_ == 0 || seen_ >= total_) {
    seen_ += w;  // past the total: a file that changed, which total_met() tells
    return slots_taken_.view();
  }
  if (!drawn_.empty()) {
    const std::uint32_t drawn = drawn_[static_cast<std::size_t>(seen_)];
    seen_ += w;
    return drawn == 0 ? slots_taken_.view() : take(drawn);
  }
  const std::uint64_t before = total_ - seen_;
  seen_ += w;
  const std::uint64_t after = w >= before ? 0 : before - w;
  const double p = static_cast<double>(w) / static_cast<double>(before);
  const double q = static_cast<double>(after) / static_cast<double>(before);
  std::uint64_t taken = 0;
  if (!skip_drawn_ && after != 0 && 2 * static_cast<double>(left_) * p >= 1) {
    // Dense: this line's mean count is 1/2 or more, so a skip would mostly
    // land on it. Its count is drawn as it is, 0 included, which spares the
    // skip's two logarithms' worth of work on every line.
    taken = binomial(draws_, left_, p, q);
    if (taken == 0) return slots_taken_.view();
  } else {
    if (!skip_drawn_) {
      below_ = static_cast<double>(before) *
               portable::exp(portable::ln(unit_draw(draws_)) / static_cast<double>(left_));
      skip_drawn_ = true;
    }
    if (after != 0 && static_cast<double>(after) >= below_) return slots_taken_.view();
    taken = after == 0 ? left_ : binomial_not_zero(draws_, left_, p, q);
  }
  skip_drawn_ = false;
  return take(taken);
}

std::optional<std::span<const std::size_t>> CountedPicks::take(std::uint64_t taken) {
  left_ -= taken;
  if (!slots_taken_.resize(taken)) return std::nullopt;
  for (std::size_t i = 0; i < slots_taken_.size(); ++i) slots_taken_[i] = filled_ + i;
  filled_ += taken;
  return slots_taken_.view();
}

std::optional<Table<std::size_t>> CountedPicks::order() {
  auto slots = first_slots(filled_);
  if (!slots) return slots;
  for (std::size_t i = slots->size(); i > 1; --i) {
    std::swap((*slots)[i - 1], (*slots)[static_cast<std::size_t>(draws_.below(i))]);
  }
  return slots;
}

bool CountedPicks::put_in_order(std::span<std::uint64_t> values, std::span<std::uint64_t> also) {
  shuffle(draws_, values, also);
  return true;
}

}  // namespace tavrel
