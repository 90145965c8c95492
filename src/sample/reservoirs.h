// The reservoirs of the one-pass samplers: which of the lines offered in turn
// end up picked, and in what order. Each holds `count` slots, one line per slot;
// they see weights only, never bytes, and draw from the draws they are given.
// Their only failure is memory that cannot be had: an empty optional.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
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

  // The filled slots in the order the picks were drawn.
  [[nodiscard]] virtual std::optional<Table<std::size_t>> order() = 0;
};

// Uniform, distinct: Li's Algorithm L. The first `count` lines fill the slots;
// then a skip drawn ahead says which line next replaces a slot drawn at
// random, so the lines between are never held. order() shuffles the slots.
class UniformReservoir final : public Reservoir {
 public:
  UniformReservoir(std::uint64_t count, Draws& draws) : draws_(draws), count_(count) {}
  bool may_take_next() const override;
  std::optional<std::span<const std::size_t>> offer(std::uint64_t weight) override;
  std::optional<Table<std::size_t>> order() override;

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
// key, largest first: the order of successive sampling.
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

 private:
  Draws& draws_;
  std::uint64_t count_;
  bool uniform_;
  std::uint64_t offered_ = 0;
  double total_ = 0;                 // the weight of the lines offered
  Table<KeyReservoir::Keyed> heap_;  // by threshold, the smallest on top
  Table<std::size_t> slots_taken_;   // by the last offer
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
