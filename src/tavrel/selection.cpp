// The one-pass reservoirs: Algorithm L for uniform picks without replacement,
// Efraimidis-Spirakis keys for weighted ones, and independent one-line
// samplers with skips for picks with replacement.
#include "src/tavrel/selection.h"

#include <algorithm>
#include <limits>
#include <string>

#include "src/tavrel/portable_math.h"
#include "src/tavrel/room.h"

namespace tavrel {
namespace {

// Whether entry a ranks ahead of entry b: by a larger key, or by the lower
// slot where the keys are equal, so that no two entries tie and the order of
// equal keys is the same whatever the sort and heap algorithms do with them.
// As the heaps' order, it keeps the entry that ranks last on top.
bool ahead(const auto& a, const auto& b) {
  return a.key > b.key || (a.key == b.key && a.slot < b.slot);
}

}  // namespace

IoError too_many_picks(std::uint64_t count) {
  return IoError::custom(ErrorKind::Other, "The table of " + std::to_string(count) +
                                               " picks is too large to hold in memory");
}

Selection::Selection(const SampleRequest& request, const OriginDraw& draw)
    : draw_(draw),
      count_(request.count),
      weighting_(request.weighting),
      replace_(request.replace) {}

std::expected<std::uint64_t, IoError> Selection::reserve() {
  if (!replace_ || count_ == 0) return 0;
  if (!make_room(heap_, count_) || !make_room(taken_, count_)) {
    return std::unexpected(too_many_picks(count_));
  }
  return count_;
}

std::expected<double, IoError> Selection::unit() {
  auto bits = draw_(std::uint64_t{1} << 53);
  if (!bits) return std::unexpected(std::move(bits.error()));
  return static_cast<double>(*bits + 1) * 0x1p-53;
}

// W *= u^(1/k), then the skip floor(ln u' / ln(1 - W)) to the next line taken.
std::expected<void, IoError> Selection::draw_next_take() {
  auto u = unit();
  if (!u) return std::unexpected(std::move(u.error()));
  w_ = (seen_ == count_ ? 1 : w_) * portable::exp(portable::ln(*u) / static_cast<double>(count_));
  auto v = unit();
  if (!v) return std::unexpected(std::move(v.error()));
  const double up = portable::ln(*v);
  const double down = portable::ln_one_minus(w_);
  std::uint64_t skip = 0;
  constexpr double kFar = 0x1p63;
  if (up != 0)
    skip = down == 0 || up / down >= kFar ? std::uint64_t{1} << 63
                                          : static_cast<std::uint64_t>(up / down);
  next_take_ = seen_ + skip;  // seen_ counts the line just taken
  if (next_take_ < seen_) next_take_ = std::numeric_limits<std::uint64_t>::max();
  return {};
}

bool Selection::may_take_next() const {
  if (count_ == 0) return false;
  if (weighting_ == Weighting::kBytes || seen_ < count_) return true;
  if (!replace_) return seen_ == next_take_;
  return heap_.front().key < total_ + 1;
}

std::expected<std::span<const std::size_t>, IoError> Selection::offer(std::uint64_t weight) {
  taken_.clear();
  const std::uint64_t index = seen_++;
  const auto w = static_cast<double>(weighting_ == Weighting::kUniform ? 1 : weight);
  total_ += w;
  if (count_ == 0) return taken_;
  if (replace_) {
    // Sampler s last took a line when the total was T and waits for the first
    // line past its threshold T / u: it keeps its line through total X with
    // probability T / X, as taking line i with chance w_i / X_i gives.
    const bool first = heap_.empty();
    if (first) {
      if (!make_room(taken_, count_) || !make_room(heap_, count_)) {
        return std::unexpected(too_many_picks(count_));
      }
      for (std::size_t s = 0; s < count_; ++s) taken_.push_back(s);
    } else {
      while (!heap_.empty() && heap_.front().key < total_) {
        std::pop_heap(heap_.begin(), heap_.end(), ahead<Entry, Entry>);
        taken_.push_back(heap_.back().slot);
        heap_.pop_back();
      }
    }
    for (std::size_t s : taken_) {
      auto u = unit();
      if (!u) return std::unexpected(std::move(u.error()));
      heap_.push_back({total_ / *u, s});
      std::push_heap(heap_.begin(), heap_.end(), ahead<Entry, Entry>);
    }
    return taken_;
  }
  if (weighting_ == Weighting::kUniform) {
    if (!make_room(taken_, 1)) return std::unexpected(too_many_picks(count_));
    if (index < count_) {
      taken_.push_back(static_cast<std::size_t>(index));
      if (seen_ == count_) {
        if (auto ok = draw_next_take(); !ok) return std::unexpected(std::move(ok.error()));
      }
    } else if (index == next_take_) {
      auto slot = draw_(count_);
      if (!slot) return std::unexpected(std::move(slot.error()));
      taken_.push_back(static_cast<std::size_t>(*slot));
      if (auto ok = draw_next_take(); !ok) return std::unexpected(std::move(ok.error()));
    }
    return taken_;
  }
  // Weighted: the key ln(u) / w orders lines as u^(1/w) does.
  auto u = unit();
  if (!u) return std::unexpected(std::move(u.error()));
  const double key = portable::ln(*u) / w;
  if (!make_room(taken_, 1)) return std::unexpected(too_many_picks(count_));
  if (heap_.size() < count_) {
    if (!make_room(heap_, 1)) return std::unexpected(too_many_picks(count_));
    heap_.push_back({key, heap_.size()});
  } else if (key > heap_.front().key) {
    std::pop_heap(heap_.begin(), heap_.end(), ahead<Entry, Entry>);
    heap_.back().key = key;
  } else {
    return taken_;
  }
  taken_.push_back(heap_.back().slot);
  std::push_heap(heap_.begin(), heap_.end(), ahead<Entry, Entry>);
  return taken_;
}

std::expected<std::vector<std::size_t>, IoError> Selection::order() {
  const std::uint64_t filled = replace_ ? (seen_ == 0 ? 0 : count_) : std::min(seen_, count_);
  std::vector<std::size_t> slots;
  if (!make_room(slots, filled)) return std::unexpected(too_many_picks(count_));
  slots.resize(static_cast<std::size_t>(filled));
  for (std::size_t i = 0; i < slots.size(); ++i) slots[i] = i;
  if (replace_) return slots;
  if (weighting_ == Weighting::kBytes) {
    std::vector<Entry> by_key;
    if (!make_room(by_key, heap_.size())) return std::unexpected(too_many_picks(count_));
    by_key = heap_;
    std::sort(by_key.begin(), by_key.end(), ahead<Entry, Entry>);
    for (std::size_t i = 0; i < slots.size(); ++i) slots[i] = by_key[i].slot;
    return slots;
  }
  // Fisher-Yates: the reservoir is a uniform set, its order not yet uniform.
  for (std::size_t i = slots.size(); i > 1; --i) {
    auto j = draw_(i);
    if (!j) return std::unexpected(std::move(j.error()));
    std::swap(slots[i - 1], slots[static_cast<std::size_t>(*j)]);
  }
  return slots;
}

}  // namespace tavrel
