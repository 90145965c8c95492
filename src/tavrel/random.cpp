// xoshiro256** per thread, seeded from the secure source, with Lemire's
// multiply-and-reject method for draws from [0, n) without modulo bias.
#include "tavrel/random.h"

#include <cstring>

namespace tavrel {
namespace {

__extension__ typedef unsigned __int128 uint128;

struct Generator {
  bool seeded = false;
  std::uint64_t s[4] = {};

  static std::uint64_t rotl(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }

  std::uint64_t next() {
    const std::uint64_t result = rotl(s[1] * 5, 7) * 9;
    const std::uint64_t t = s[1] << 17;
    s[2] ^= s[0];
    s[3] ^= s[1];
    s[1] ^= s[2];
    s[0] ^= s[3];
    s[2] ^= t;
    s[3] = rotl(s[3], 45);
    return result;
  }
};

thread_local Generator generator;

}  // namespace

std::expected<std::uint64_t, IoError> random_below(std::uint64_t n) {
  Generator& g = generator;
  if (!g.seeded) {
    std::byte seed[sizeof g.s];
    if (auto ok = secure_random_bytes(seed); !ok) return std::unexpected(std::move(ok.error()));
    std::memcpy(g.s, seed, sizeof seed);
    // The all-zero state is the one state the generator cannot leave.
    if ((g.s[0] | g.s[1] | g.s[2] | g.s[3]) == 0) g.s[0] = 1;
    g.seeded = true;
  }
  // The high word of x * n is uniform over [0, n) once the low words that
  // would favour some results (fewer than 2^64 mod n of them) are rejected.
  uint128 m = static_cast<uint128>(g.next()) * n;
  auto low = static_cast<std::uint64_t>(m);
  if (low < n) {
    const std::uint64_t threshold = (0 - n) % n;
    while (low < threshold) {
      m = static_cast<uint128>(g.next()) * n;
      low = static_cast<std::uint64_t>(m);
    }
  }
  return static_cast<std::uint64_t>(m >> 64);
}

}  // namespace tavrel
