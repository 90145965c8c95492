// One-byte reads of a Linux file made together, through an io_uring of the
// calling thread: one system call for a batch of tries instead of a pread
// each. Where the system has no such ring, the caller reads on its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace tavrel {

// The most reads one read_bytes_together() call makes.
inline constexpr std::size_t kMostReadTogether = 64;

// Reads the byte at each of `offsets` (at most kMostReadTogether, each below
// the largest offset Linux takes) of the descriptor `fd` into the same place
// of `bytes`, all submitted in one call, and sets the same place of `results`
// to what that read returned: 1, 0 past the end of the file, or -errno.
// Returns false when this thread has no ring and cannot set one up (the
// system refuses them, say), or its ring failed: `bytes` and `results` are
// then not to be used, the caller reads each byte itself, and every later
// call of the thread returns false as well. Each thread has its own ring, set
// up at its first call and kept for the next; a child that fork() made sets
// up its own.
[[nodiscard]] bool read_bytes_together(int fd, std::span<const std::uint64_t> offsets,
                                       std::span<char> bytes, std::span<int> results);

// Whether this thread has a ring set up already, so that a caller may use it
// for a batch that would not pay for setting one up.
[[nodiscard]] bool thread_has_read_ring();

}  // namespace tavrel
