// -w: the weight of each line read from a field, and the picks drawn from
// those weights in one pass: Efraimidis-Spirakis keys with exponential jumps
// for distinct lines, independent one-line samplers for picks with
// replacement.
#include "src/sample/weights.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <numeric>

#include "src/errors/messages.h"
#include "src/sample/portable_math.h"

namespace tavrel {
namespace {

// Whether `a` ranks ahead of `b`: by a larger key, or by the lower slot where
// keys are equal; as a heap's order it keeps the one that ranks last on top.
template <typename Keyed>
bool ahead_of(const Keyed& a, const Keyed& b) {
  return a.key > b.key || (a.key == b.key && a.slot < b.slot);
}

// The pass: each line's weight read, offered, and the line kept in the slots
// it takes.
class Picker final : public LineSink {
 public:
  Picker(const WeightedRequest& request, std::span<const std::string> names, Draws& draws)
      : request_(request),
        names_(names),
        picks_(request.count, request.replace, draws),
        numbers_(request.header),
        header_due_(request.header) {}

  std::expected<void, IoError> set_up() {
    if (request_.header) return {};
    auto index = field_index(request_.field, std::nullopt, request_.delimiter);
    if (!index) return std::unexpected(std::move(index.error()));
    field_ = *index;
    return {};
  }

  std::expected<void, IoError> take(std::string_view line, std::size_t input) override {
    if (header_due_) {
      header_due_ = false;
      sample_.header = std::string(line);
      sample_.header_input = input;
      auto index = field_index(request_.field, line, request_.delimiter);
      if (!index) return std::unexpected(std::move(index.error()));
      field_ = *index;
      return {};
    }
    const std::uint64_t number = numbers_.next(input);
    const auto field = field_at(line, field_, request_.delimiter);
    if (!field)
      return std::unexpected(field_missing(names_[input], number, request_.field.shown()));
    const auto weight = weight_of(*field);
    if (!weight) {
      return std::unexpected(
          bad_weight(names_[input], number, request_.field.shown(), weight.error(), *field));
    }
    const std::uint64_t place = offered_++;
    const std::span<const std::size_t> taken = picks_.offer(*weight);
    if (picks_.overflowed()) return std::unexpected(weights_overflow());
    for (const std::size_t slot : taken) {
      if (slot >= held_.size()) held_.resize(slot + 1);
      held_[slot] = {.pick = {.line = std::string(line), .input = input}, .place = place};
    }
    return {};
  }

  std::expected<WeightedSample, IoError> finish() {
    if (request_.replace && request_.count > 0 && picks_.filled() == 0) {
      return std::unexpected(no_lines());
    }
    std::vector<std::size_t> slots = picks_.order();
    if (request_.in_order) {
      std::sort(slots.begin(), slots.end(),
                [&](std::size_t a, std::size_t b) { return held_[a].place < held_[b].place; });
    }
    sample_.lines.reserve(slots.size());
    for (const std::size_t slot : slots) sample_.lines.push_back(std::move(held_[slot].pick));
    return std::move(sample_);
  }

 private:
  struct Held {
    WeightedPick pick;
    std::uint64_t place = 0;  // among the lines offered
  };

  const WeightedRequest& request_;
  std::span<const std::string> names_;
  WeightedPicks picks_;
  LineNumbers numbers_;
  bool header_due_;
  std::size_t field_ = 0;
  std::uint64_t offered_ = 0;
  std::vector<Held> held_;
  WeightedSample sample_;
};

}  // namespace

std::expected<double, std::string_view> weight_of(std::string_view field) {
  double value = 0;
#if defined(__cpp_lib_to_chars)
  const char* end = field.data() + field.size();
  auto [stop, error] = std::from_chars(field.data(), end, value, std::chars_format::general);
#else
  // LLVM's libc++ 16 has no std::from_chars for double: strtod, in the C
  // locale the commands never leave, on the characters from_chars reads.
  if (field.empty() ||
      field.find_first_not_of("0123456789.eE+-infatyINFATY") != std::string_view::npos ||
      field.front() == '+' || field.find_first_of("xX") != std::string_view::npos) {
    return std::unexpected("not a number");
  }
  const std::string copy(field);
  char* copy_end = nullptr;
  errno = 0;
  value = std::strtod(copy.c_str(), &copy_end);
  const char* end = copy.c_str() + copy.size();
  const char* stop = copy_end;
  const std::errc error = errno == ERANGE ? std::errc::result_out_of_range : std::errc();
#endif
  if (error == std::errc::result_out_of_range && stop == end) {
    // Beyond a double: too large is not finite, too small (a negative
    // exponent) is 0, which from_chars leaves to its caller.
    if (field.starts_with('-')) return std::unexpected("negative");
    const bool tiny =
        field.find("e-") != std::string_view::npos || field.find("E-") != std::string_view::npos;
    if (!tiny) return std::unexpected("not finite");
    return 0.0;
  }
  if (error != std::errc() || stop != end) return std::unexpected("not a number");
  if (!std::isfinite(value)) return std::unexpected("not finite");
  if (std::signbit(value) && value != 0) return std::unexpected("negative");
  return value == 0 ? 0.0 : value;
}

std::span<const std::size_t> WeightedPicks::offer(double weight) {
  taken_.clear();
  if (count_ == 0 || !(weight > 0)) return taken_;
  auto ahead = ahead_of<Keyed>;
  if (replace_) {
    total_ += weight;
    if (heap_.empty()) {
      // The first line that weighs: every sampler takes it.
      for (std::uint64_t s = 0; s < count_; ++s) taken_.push_back(static_cast<std::size_t>(s));
    } else {
      while (heap_.front().key < total_) {
        std::pop_heap(heap_.begin(), heap_.end(), ahead);
        taken_.push_back(heap_.back().slot);
        heap_.pop_back();
        if (heap_.empty()) break;
      }
    }
    for (const std::size_t s : taken_) {
      heap_.push_back({total_ / unit_draw(draws_), s});
      std::push_heap(heap_.begin(), heap_.end(), ahead);
    }
    return taken_;
  }
  if (heap_.size() < count_) {
    heap_.push_back({portable::ln(unit_draw(draws_)) / weight, heap_.size()});
    std::push_heap(heap_.begin(), heap_.end(), ahead);
    if (heap_.size() == count_) draw_jump();
    taken_.push_back(heap_.size() - 1);
    return taken_;
  }
  if (weight < jump_left_) {
    jump_left_ -= weight;
    return taken_;
  }
  // The line's key is above the smallest kept, L: its u^w is uniform in
  // (e^(wL), 1], 1 - (1 - e^(wL)) v for v uniform in [0, 1).
  const double smallest = heap_.front().key;
  const double below = portable::one_minus_exp(-weight * smallest);
  const double v = static_cast<double>(draws_.below(std::uint64_t{1} << 53)) * 0x1p-53;
  const double key = std::max(portable::ln_one_minus(below * v) / weight, smallest);
  std::pop_heap(heap_.begin(), heap_.end(), ahead);
  heap_.back().key = key;
  taken_.push_back(heap_.back().slot);
  std::push_heap(heap_.begin(), heap_.end(), ahead);
  draw_jump();
  return taken_;
}

void WeightedPicks::draw_jump() {
  // The lines after the last taken, weighing W together, all fall below the
  // smallest key kept e^L with chance e^(WL): the next to take a slot is the
  // first at which W reaches ln(r) / L.
  const double smallest = heap_.front().key;
  const double up = portable::ln(unit_draw(draws_));
  jump_left_ = smallest == 0 ? std::numeric_limits<double>::infinity() : up / smallest;
}

std::vector<std::size_t> WeightedPicks::order() const {
  std::vector<std::size_t> slots(heap_.size());
  if (replace_) {
    std::iota(slots.begin(), slots.end(), std::size_t{0});
    return slots;
  }
  std::vector<Keyed> by_key = heap_;
  std::sort(by_key.begin(), by_key.end(), ahead_of<Keyed>);
  for (std::size_t i = 0; i < by_key.size(); ++i) slots[i] = by_key[i].slot;
  return slots;
}

std::expected<WeightedSample, InputsFailure> sample_weighted(std::span<const PathChar* const> paths,
                                                             std::span<const std::string> names,
                                                             const WeightedRequest& request,
                                                             SeededGenerator& generator,
                                                             InputOpener& opener) {
  auto general = [](IoError error) { return std::unexpected(InputsFailure{std::move(error), {}}); };
  // So many picks with replacement cannot be held, as every line that
  // weighs takes them all at first.
  constexpr std::uint64_t kMostReplaced = std::uint64_t{1} << 28;
  if (request.replace && request.count > kMostReplaced) {
    return general(too_many_picks(request.count));
  }
  GeneratorDraws draws(generator);
  Picker picker(request, names, draws);
  if (auto set = picker.set_up(); !set) return general(std::move(set.error()));
  // Every line is read: keep_each() keeping each with probability 1 draws
  // nothing from the generator.
  const KeepRequest every{.probability = 1, .header = request.header};
  if (auto read = keep_each(paths, every, generator, picker, opener); !read) {
    return std::unexpected(std::move(read.error()));
  }
  auto picked = picker.finish();
  if (!picked) return general(std::move(picked.error()));
  return std::move(*picked);
}

}  // namespace tavrel
