// Where the samplers' random numbers come from: integers below a bound, from
// the seeded generator in the library, from a fixed sequence in tests.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "tavrel/seeded.h"

namespace tavrel {

// Integers below a bound. Not thread-safe.
class Draws {
 public:
  // An integer in [0, n), each value equally likely, for n >= 1. Never fails.
  virtual std::uint64_t below(std::uint64_t n) = 0;

  // What the next calls of below(n) will return, into the front of `ahead`,
  // drawing none of them; returns how many it knows. By default none.
  virtual std::size_t peek_below(std::uint64_t /*n*/, std::span<std::uint64_t> /*ahead*/) {
    return 0;
  }

 protected:
  ~Draws() = default;
};

// The draws of a SeededGenerator.
class GeneratorDraws final : public Draws {
 public:
  explicit GeneratorDraws(SeededGenerator& generator) : generator_(generator) {}
  std::uint64_t below(std::uint64_t n) override { return generator_.below(n); }
  // Draws them from a copy of the generator, which is all its state.
  std::size_t peek_below(std::uint64_t n, std::span<std::uint64_t> ahead) override {
    SeededGenerator copy = generator_;
    std::generate(ahead.begin(), ahead.end(), [&] { return copy.below(n); });
    return ahead.size();
  }

 private:
  SeededGenerator& generator_;
};

// A double in (0, 1], in steps of 2^-53: one draw.
inline double unit_draw(Draws& draws) {
  return static_cast<double>(draws.below(std::uint64_t{1} << 53) + 1) * 0x1p-53;
}

}  // namespace tavrel
