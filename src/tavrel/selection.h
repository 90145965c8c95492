// The reservoirs of the one-pass samplers: which of the lines offered in turn
// end up picked, and in what order, for each weighting with and without
// replacement. They see counts and weights only, never bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <vector>

#include "tavrel/io_error.h"
#include "tavrel/sample.h"
#include "tavrel/tavrel.h"

namespace tavrel {

// Other "The table of N picks is too large to hold in memory".
[[nodiscard]] IoError too_many_picks(std::uint64_t count);

// Holds `count` slots; a line offered may take some of them (each slot holds
// one line; with replacement one line may hold several). Draws come from the
// OriginDraw given, which must outlive it.
class Selection {
 public:
  Selection(const SampleRequest& request, const OriginDraw& draw);

  // Takes the memory that every line offered may need up front: with
  // replacement, a table of all `count` slots. Returns the number of slots
  // that are surely filled (count with replacement, else 0), for the caller to
  // make room for too. Fails with an `Other` error when the table cannot be
  // held in memory.
  [[nodiscard]] std::expected<std::uint64_t, IoError> reserve();

  // Whether the next line offered may take a slot whatever its weight turns
  // out to be: false only when it surely takes none (uniform weighting, where
  // the skip to the next line taken is drawn in advance). Lines for which it
  // is false need not be held while they are read.
  bool may_take_next() const;

  // Offers the next line, of `weight` >= 1, and returns the slots it takes.
  // Fails with the draw's error, or an `Other` error when the slots cannot be
  // held in memory.
  [[nodiscard]] std::expected<std::span<const std::size_t>, IoError> offer(std::uint64_t weight);

  // The filled slots in the order the picks were drawn: shuffled for uniform
  // picks without replacement, by key for weighted ones, as they stand with
  // replacement.
  [[nodiscard]] std::expected<std::vector<std::size_t>, IoError> order();

 private:
  struct Entry {
    double key;
    std::size_t slot;
  };

  // A double in (0, 1], in steps of 2^-53.
  [[nodiscard]] std::expected<double, IoError> unit();
  [[nodiscard]] std::expected<void, IoError> draw_next_take();

  const OriginDraw& draw_;
  std::uint64_t count_;
  Weighting weighting_;
  bool replace_;
  std::uint64_t seen_ = 0;          // lines offered
  double total_ = 0;                // their weight
  std::vector<Entry> heap_;         // the smallest key or threshold first (see ahead())
  std::vector<std::size_t> taken_;  // the slots the last offer took
  // Uniform without replacement (Algorithm L): the running W and the index
  // of the next line taken once the slots are full.
  double w_ = 0;
  std::uint64_t next_take_ = 0;
};

}  // namespace tavrel
