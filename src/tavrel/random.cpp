// The seeded generator (xoshiro256** seeded by SplitMix64, Lemire's bounded
// draw), and the per-thread one seeded from the secure source behind random_below.
#include "src/tavrel/random.h"

#include <cstring>
#include <optional>

#include "tavrel/seeded.h"

namespace tavrel {
namespace {

__extension__ typedef unsigned __int128 uint128;

std::uint64_t rotl(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }

thread_local std::optional<SeededGenerator> thread_generator;

}  // namespace

SeededGenerator::SeededGenerator(std::uint64_t seed) {
  for (std::uint64_t& word : s_) {
    seed += 0x9e3779b97f4a7c15;
    std::uint64_t z = seed;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9;
    z = (z ^ (z >> 27)) * 0x94d049bb133111eb;
    word = z ^ (z >> 31);
  }
  // SplitMix64's output is a bijection of its counter, so four successive
  // outputs are never all zero: every seed gives a state xoshiro256** can use.
}

SeededGenerator SeededGenerator::from_state(const std::array<std::uint64_t, 4>& state) {
  SeededGenerator g;
  g.s_ = state;
  if ((state[0] | state[1] | state[2] | state[3]) == 0) g.s_[0] = 1;
  return g;
}

std::uint64_t SeededGenerator::next() {
  const std::uint64_t result = rotl(s_[1] * 5, 7) * 9;
  const std::uint64_t t = s_[1] << 17;
  s_[2] ^= s_[0];
  s_[3] ^= s_[1];
  s_[1] ^= s_[2];
  s_[0] ^= s_[3];
  s_[2] ^= t;
  s_[3] = rotl(s_[3], 45);
  return result;
}

std::uint64_t SeededGenerator::below(std::uint64_t n) {
  // The high word of x * n is uniform over [0, n) once the low words that
  // would favour some results (fewer than 2^64 mod n of them) are rejected.
  uint128 m = static_cast<uint128>(next()) * n;
  auto low = static_cast<std::uint64_t>(m);
  if (low < n) {
    const std::uint64_t threshold = (0 - n) % n;
    while (low < threshold) {
      m = static_cast<uint128>(next()) * n;
      low = static_cast<std::uint64_t>(m);
    }
  }
  return static_cast<std::uint64_t>(m >> 64);
}

std::expected<SeededGenerator, IoError> SeededGenerator::from_secure_source() {
  std::array<std::uint64_t, 4> state;
  std::byte seed[sizeof state];
  if (auto ok = secure_random_bytes(seed); !ok) return std::unexpected(std::move(ok.error()));
  std::memcpy(state.data(), seed, sizeof seed);
  return from_state(state);
}

std::expected<std::uint64_t, IoError> random_below(std::uint64_t n) {
  if (!thread_generator) {
    auto seeded = SeededGenerator::from_secure_source();
    if (!seeded) return std::unexpected(std::move(seeded.error()));
    thread_generator = *seeded;
  }
  return thread_generator->below(n);
}

}  // namespace tavrel
