// The random origin of a pick: a per-thread generator seeded from the operating
// system's secure source, drawing without bias from [0, n).
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>

#include "tavrel/io_error.h"

namespace tavrel {

// A uniformly distributed integer in [0, n), every value equally likely.
// Requires n >= 1. The calling thread's generator is seeded on first use; if
// the operating system's source fails then, its error is returned and the
// next call tries again.
[[nodiscard]] std::expected<std::uint64_t, IoError> random_below(std::uint64_t n);

// Fills `out` from the operating system's secure random source. Implemented
// once per platform.
[[nodiscard]] std::expected<void, IoError> secure_random_bytes(std::span<std::byte> out);

}  // namespace tavrel
