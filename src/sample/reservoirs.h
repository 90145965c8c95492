// The reservoirs of the one-pass samplers: which of the lines offered in turn
// end up picked, and in what order. Each holds `count` slots, one line per slot;
// they see weights only, never bytes, and draw from the draws they are given.
// Their only failure is memory that cannot be had: an empty optional.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>

#include "src/sample/draws.h"
#include "tavrel/table.h"

namespace tavrel {

class Reservoir {
 public:
  virtual ~Reservoir() = default;

  // Takes the memory every line offered may need up front, and returns the
  // number of slots surely filled (for the caller to make room for too).
  [[nodiscard]] virtual std::optional<std::uint64_t> reserve() { return 0; }

  // Whether the next line offered may take a slot whatever its weight: false
  // only when it surely takes none, so that its bytes need not be held.
  virtual bool may_take_next() const = 0;

  // Offers the next line, of `weight` >= 1, and returns the slots it takes,
  // valid until the next offer.
  [[nodiscard]] virtual std::optional<std::span<const std::size_t>> offer(std::uint64_t weight) = 0;

  // How many of the next lines surely take no slot whatever their weights,
  // so that they need not be offered one by one (0 when that is not known).
  virtual std::uint64_t lines_passed_over() const { return 0; }
  // How many of the next bytes surely hold no line that takes a slot: the
  // lines that end within them, their LFs included, take none, however many
  // they are (0 when that is not known).
  virtual std::uint64_t bytes_passed_over() const { return 0; }
  // Counts the next `lines` (at most lines_passed_over(), or lines within
  // bytes_passed_over()), of `bytes` in all, as offered.
  virtual void pass_over(std::uint64_t lines, std::uint64_t bytes) {
    (void)lines;
    (void)bytes;
  }

  // The filled slots in the order the picks were drawn.
  [[nodiscard]] virtual std::optional<Table<std::size_t>> order() = 0;

  // Puts `values`, one per filled slot, in the order order() gives, as
  // order() would with the same draws, and `also` (empty, or as long) with
  // them. Returns false, having changed nothing, when memory cannot be had.
  [[nodiscard]] virtual bool put_in_order(std::span<std::uint64_t> values,
                                          std::span<std::uint64_t> also);
};

// Uniform, distinct: Li's Algorithm L. The first `count` lines fill the slots;
// then a skip drawn ahead says which line next replaces a slot drawn at
// random, so the lines between are never held. order() shuffles the slots.
class UniformReservoir final : public Reservoir {
 public:
  UniformReservoir(std::uint64_t count, Draws& draws) : draws_(draws), count_(count) {}
  bool may_take_next() const override;
  std::optional<std::span<const std::size_t>> offer(std::uint64_t weight) override;
  std::uint64_t lines_passed_over() const override;
  void pass_over(std::uint64_t lines, std::uint64_t) override { offered_ += lines; }
  std::optional<Table<std::size_t>> order() override;
  bool put_in_order(std::span<std::uint64_t> values, std::span<std::uint64_t> also) override;

 private:
  // W *= u^(1/count), then the skip to the next line that takes a slot.
  void draw_next_take();

  Draws& draws_;
  std::uint64_t count_;
  std::uint64_t offered_ = 0;
  double largest_kept_ = 0;  // Algorithm L's W: the largest of the kept lines' variates
  std::uint64_t next_take_ = 0;
  std::array<std::size_t, 1> slot_taken_{};
};

// Weighted, distinct: Efraimidis-Spirakis keys ln(u) / w (ordered as u^(1/w)),
// the lines of the `count` largest keys kept in a heap. order() sorts them by
// key, largest first: the order of successive sampling. A key is drawn for
// every line: the pass over a file, whose seeds keep their lines (streams
// jump: JumpKeyReservoir).
class KeyReservoir final : public Reservoir {
 public:
  KeyReservoir(std::uint64_t count, Draws& draws) : draws_(draws), count_(count) {}
  bool may_take_next() const override { return count_ != 0; }
  std::optional<std::span<const std::size_t>> offer(std::uint64_t weight) override;
  std::optional<Table<std::size_t>> order() override;

  struct Keyed {
    double key;
    std::size_t slot;
  };

 private:
  Draws& draws_;
  std::uint64_t count_;
  std::uint64_t offered_ = 0;
  Table<Keyed> heap_;  // the smallest key on top
  std::array<std::size_t, 1> slot_taken_{};
};

// Weighted, distinct: the keys of KeyReservoir, with the lines that take no
// slot jumped over (Efraimidis and Spirakis's exponential jumps, A-ExpJ), so
// that a line costs a subtraction, and only a line that takes a slot draws
// (its key and the next jump). With the smallest key kept T = e^L, the lines
// after the last taken that weigh W together all fall below it with
// probability T^W, so the line that next takes a slot is the first at which W
// reaches ln(r) / L, r uniform; its key is then ln(u) / w drawn above L, u
// uniform in (e^(wL), 1]. Keys stay logarithms and 1 - e^(wL) is taken
// without cancelling, so that neither a heavy line nor a key near 0 (many
// lines, few picks) loses them to rounding. The picks and their order are
// distributed as KeyReservoir's, from other draws: a seed gives other lines,
// save where every line is kept (the jumps never start).
class JumpKeyReservoir final : public Reservoir {
 public:
  JumpKeyReservoir(std::uint64_t count, Draws& draws) : draws_(draws), count_(count) {}
  bool may_take_next() const override { return count_ != 0; }
  std::optional<std::span<const std::size_t>> offer(std::uint64_t weight) override;
  // With no slot every line; else none by their number, but once the slots
  // are full, the bytes before the line that takes the next slot.
  std::uint64_t lines_passed_over() const override {
    return count_ == 0 ? std::numeric_limits<std::uint64_t>::max() : 0;
  }
  std::uint64_t bytes_passed_over() const override {
    return count_ != 0 && heap_.size() == count_ ? jump_left_ - 1 : 0;
  }
  void pass_over(std::uint64_t, std::uint64_t bytes) override {
    if (count_ != 0) jump_left_ -= bytes;
  }
  std::optional<Table<std::size_t>> order() override;

 private:
  // Draws jump_left_ from the smallest key kept.
  void draw_jump();

  Draws& draws_;
  std::uint64_t count_;
  Table<KeyReservoir::Keyed> heap_;  // the smallest key on top
  // The weight still to come up to the line that takes the next slot: the
  // line that weighs at least this takes it, and a lighter one subtracts its
  // weight. 1 names the next line, as every line weighs 1 or more.
  std::uint64_t jump_left_ = 0;
  std::array<std::size_t, 1> slot_taken_{};
};

// With replacement, either weighting: `count` independent one-line samplers.
// Sampler s last took a line when the total weight was T and waits for the
// first line past its threshold T / u: it keeps its line through total X with
// probability T / X, as taking line i with chance w_i / X_i gives. order()
// keeps the slots as they stand.
class IndependentSamplers final : public Reservoir {
 public:
  IndependentSamplers(std::uint64_t count, bool uniform, Draws& draws)
      : draws_(draws), count_(count), uniform_(uniform) {}
  std::optional<std::uint64_t> reserve() override;
  bool may_take_next() const override;
  std::optional<std::span<const std::size_t>> offer(std::uint64_t weight) override;
  std::optional<Table<std::size_t>> order() override;
  bool put_in_order(std::span<std::uint64_t>, std::span<std::uint64_t>) override { return true; }

 private:
  Draws& draws_;
  std::uint64_t count_;
  bool uniform_;
  std::uint64_t offered_ = 0;
  double total_ = 0;                 // the weight of the lines offered
  Table<KeyReservoir::Keyed> heap_;  // by threshold, the smallest on top
  Table<std::size_t> slots_taken_;   // by the last offer
};

// With replacement, either weighting, over lines whose total weight (their
// bytes, or their number when uniform) is known before the pass: the count of
// each line in turn is Binomial(picks left, w / W), W the weight of it and the
// lines after it, which given the counts before it is the count of line i in
// `count` independent picks (the multinomial, drawn as conditional binomials).
// The runs of lines whose count is 0 are skipped in one draw: lines a..i all
// get 0 with chance ((W_a - e_i) / W_a)^k, e_i the weight up to the end of
// line i, so the first line with a count is the first whose weight after it
// falls below W_a u^(1/k); its count is the binomial conditioned on not being
// 0. Where a line's mean count k w / W is 1/2 or more, the skip would mostly
// land on it, and its count is drawn as the binomial itself, 0 included: the
// same distribution. Uniform picks as many as half the lines or more are
// drawn before the pass instead, each a line number below `total`, and
// counted (the multinomial by its definition), where the counts fit in
// memory. The slots of a line's count are the next ones, and order() shuffles them
// (Fisher-Yates), so the picks come out in an order as random as independent
// picks'. The lines must weigh `total` together: total_met() says whether
// they did.
class CountedPicks final : public Reservoir {
 public:
  CountedPicks(std::uint64_t count, std::uint64_t total, bool uniform, Draws& draws)
      : draws_(draws), count_(count), total_(total), uniform_(uniform), left_(count) {}
  std::optional<std::uint64_t> reserve() override;
  bool may_take_next() const override;
  std::optional<std::span<const std::size_t>> offer(std::uint64_t weight) override;
  std::uint64_t lines_passed_over() const override;
  void pass_over(std::uint64_t lines, std::uint64_t bytes) override {
    seen_ += uniform_ ? lines : bytes;
  }
  std::optional<Table<std::size_t>> order() override;
  bool put_in_order(std::span<std::uint64_t> values, std::span<std::uint64_t> also) override;
  // Whether the lines offered weighed `total` and took every pick.
  bool total_met() const { return seen_ == total_ && (left_ == 0 || count_ == 0); }
  // The weight of the lines offered.
  std::uint64_t seen() const { return seen_; }

 private:
  Draws& draws_;
  std::uint64_t count_;
  std::uint64_t total_;
  bool uniform_;
  std::uint64_t left_;      // the picks not yet given to a line
  std::uint64_t seen_ = 0;  // the weight of the lines offered
  std::uint64_t filled_ = 0;
  bool skip_drawn_ = false;
  double below_ = 0;  // the next line with a count is the first whose weight after it is below this
  Table<std::uint32_t> drawn_;      // each line's count, where they were drawn up front
  Table<std::size_t> slots_taken_;  // by the last offer

  // Gives the next `taken` slots to the line offered.
  std::optional<std::span<const std::size_t>> take(std::uint64_t taken);
};

// The lines of a pass counted, none taken.
class LineCount final : public Reservoir {
 public:
  bool may_take_next() const override { return false; }
  std::optional<std::span<const std::size_t>> offer(std::uint64_t) override {
    ++lines_;
    return std::span<const std::size_t>();
  }
  std::uint64_t lines_passed_over() const override {
    return std::numeric_limits<std::uint64_t>::max();
  }
  void pass_over(std::uint64_t lines, std::uint64_t) override { lines_ += lines; }
  std::optional<Table<std::size_t>> order() override { return Table<std::size_t>(); }
  std::uint64_t lines() const { return lines_; }

 private:
  std::uint64_t lines_ = 0;
};

// Whether `a` ranks ahead of `b`: by a larger key, or by the lower slot where
// the keys are equal, so that no two tie and equal keys come out in the same
// order whatever the sort and heap algorithms do with them. As a heap's order,
// it keeps the one that ranks last on top.
inline bool ahead(const KeyReservoir::Keyed& a, const KeyReservoir::Keyed& b) {
  return a.key > b.key || (a.key == b.key && a.slot < b.slot);
}

// The slots [0, count) in order, or nothing when they cannot be held.
[[nodiscard]] std::optional<Table<std::size_t>> first_slots(std::uint64_t count);

}  // namespace tavrel
