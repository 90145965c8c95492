// The platform's own files, opened without any buffering of ours: one file per
// platform (file_linux.cpp, file_windows.cpp) implements this.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <new>
#include <optional>
#include <utility>

#include "src/errors/os.h"
#include "tavrel/file.h"

namespace tavrel {

// Opens the existing file at `path` as open_file() promises, and returns the
// platform's file itself: each read_at() is one read call of the system.
[[nodiscard]] std::expected<std::unique_ptr<RandomAccessFile>, IoError> open_os_file(
    const PathChar* path);

// Standard input, which must be a file that seeks (the caller has seen that),
// as the platform's file: a copy of its own descriptor or handle, so that it
// is read as it was handed down, without opening anything by name again;
// its reads at offsets ignore its position. Refuses a directory.
[[nodiscard]] std::expected<std::unique_ptr<RandomAccessFile>, IoError> open_os_standard_input();

// An input looked up and, where it is a file that seeks, opened in the same
// step: what look_up_input() says of it, and the file that open_looked_up()
// would open (null for a stream, which is opened when it is read).
struct OpenedInput {
  InputInfo info;
  std::unique_ptr<RandomAccessFile> file;
};

// look_up_input() and open_looked_up() of `path` (standard input when null)
// at once, with their errors: on Linux a regular file with bytes is found,
// looked at and opened with one fstat and one open of it, and a FIFO is not
// opened (others take the steps one by one).
[[nodiscard]] std::expected<OpenedInput, IoError> look_up_and_open(const PathChar* path);

// look_up_and_open() of the path `path` where it names a regular file with
// bytes or a FIFO (which is not opened); on Linux, for anything else (a
// device, a file that says it has no bytes) nothing is opened or asked beyond
// the one look, and the result is none: look_up_input() and open_looked_up()
// then take the steps in turn. On Linux several threads may call it at once;
// on Windows it is look_up_and_open() of a path, and never none.
[[nodiscard]] std::expected<std::optional<OpenedInput>, IoError> look_up_and_open_file(
    const PathChar* path);

// How many threads besides the caller's may look up and open `files` files
// at once (look_up_and_open_file()): on Linux one for each 32 files, at most
// 5 and one fewer than the processors the process may run on, and none where
// that is fewer than 2 (fewer than 64 files, or two processors); on Windows none.
[[nodiscard]] std::size_t look_up_threads(std::size_t files);

// Whether the process may have `count` descriptors open at once, beside those
// it has open already (on Linux, counted in /proc/self/fd); if so, its
// table of descriptors is grown to hold them before threads open them: Linux
// waits for a grace period of its own (milliseconds) at each growth of the
// table of a process of several threads, and at none of one thread. Windows,
// whose handles have no such limit, does nothing and says yes.
[[nodiscard]] bool make_room_for_descriptors(std::size_t count);

// How many files a sample of many files may keep open at once: on Linux a
// quarter of the descriptors the process may have (its soft RLIMIT_NOFILE),
// from 16 to 1024; on Windows, whose handles have no such limit, 1024.
[[nodiscard]] std::size_t files_to_keep_open();

// Turns the system's own read-ahead on (`on`: a long read forward follows) or
// back to none (reads at random), for the platform's file that a path opened,
// alone or under the read-ahead layer. Returns whether it did: false for any
// other file (standard input's, whose advice is its opener's, or a test's), and
// on Windows, where files opened by path keep the system's read-ahead. Only
// advice: it changes nothing a read returns.
bool system_reads_ahead(RandomAccessFile& file, bool on);

// open_os_standard_input() with the read-ahead that open_file() gives a path.
[[nodiscard]] std::expected<std::unique_ptr<RandomAccessFile>, IoError> open_standard_input();

// A file of type `File` made from `args`, or the platform's out-of-memory error
// when memory for it cannot be had; then nothing was made from `args`.
template <typename File, typename... Args>
[[nodiscard]] std::expected<std::unique_ptr<RandomAccessFile>, IoError> make_file(Args&&... args) {
  std::unique_ptr<RandomAccessFile> made(new (std::nothrow) File(std::forward<Args>(args)...));
  if (!made) return std::unexpected(IoError::os(out_of_memory_code()));
  return made;
}

// How many bytes one read call may ask for when `size` are wanted at `offset`:
// at most `most`, the system's limit per call, and none at or past `end`, the
// largest offset the system takes, so that a request near the top of the range
// reads what lies below it (a file holds nothing above).
constexpr std::size_t read_request_size(std::uint64_t offset, std::size_t size, std::size_t most,
                                        std::uint64_t end) {
  if (offset >= end) return 0;
  if (size > most) size = most;
  return end - offset < size ? static_cast<std::size_t>(end - offset) : size;
}

}  // namespace tavrel
