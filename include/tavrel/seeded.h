// The generator of the samplers: seeded draws that give the same numbers on
// every platform, compiler and build (xoshiro256** and a bounded draw without
// bias), or draws seeded once from the operating system's secure source.
#pragma once

#include <array>
#include <cstdint>
#include <expected>

#include "tavrel/io_error.h"

namespace tavrel {

// xoshiro256** (Blackman and Vigna), 256 bits of state, period 2^256 - 1.
// Draws from [0, n) use Lemire's multiply-and-reject method: the high word of
// the 128-bit product x * n, with the products whose low word would favour
// some results rejected, so each value has probability exactly 1/n. Only
// integer arithmetic of fixed width is used, so a seed gives the same
// sequence everywhere. Not thread-safe.
class SeededGenerator {
 public:
  // The generator whose state is the first four outputs of SplitMix64
  // started at `seed` (x += 0x9e3779b97f4a7c15, then the two xor-shift
  // multiplies of SplitMix64 on a copy). Every seed gives a usable state.
  explicit SeededGenerator(std::uint64_t seed);

  // The generator with exactly `state` (words s[0] to s[3]); an all-zero
  // state, which xoshiro256** cannot leave, is taken as {1, 0, 0, 0}.
  static SeededGenerator from_state(const std::array<std::uint64_t, 4>& state);

  // The generator whose state comes from the operating system's secure random
  // source, for draws no seed repeats. Fails with the source's error.
  [[nodiscard]] static std::expected<SeededGenerator, IoError> from_secure_source();

  // The next 64-bit output: rotl(s[1] * 5, 7) * 9, then the state advances.
  std::uint64_t next();

  // An integer in [0, n), each value with probability exactly 1/n, for
  // n >= 1. Takes one output, and more only when one is rejected (fewer than
  // n in 2^64 of them are).
  std::uint64_t below(std::uint64_t n);

 private:
  SeededGenerator() = default;
  std::array<std::uint64_t, 4> s_{};
};

}  // namespace tavrel
