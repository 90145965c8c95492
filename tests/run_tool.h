// Runs the built tavrel as a child process with chosen standard streams and
// captures what it writes and how it ends, for the end-to-end tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tavrel::testing {

// What a standard stream of the child is connected to. Standard input takes
// only kClosed and kReadOnly (an empty file there).
enum class Sink {
  kCapture,     // a file whose content is returned
  kClosed,      // no descriptor at all
  kDevFull,     // /dev/full: every write fails with ENOSPC (Linux)
  kClosedPipe,  // a pipe whose reading end is already closed
  kReadOnly,    // the capture file opened for reading only; its content is returned
  kDirectory,   // a directory opened for reading (Linux)
  kPathOnly,    // an O_PATH descriptor of the capture file (Linux)
  // A non-blocking pipe that is full when the child starts, and that the runner
  // empties a few KiB at a time once the child sleeps (waiting for room) or has
  // ended; what the child wrote to it is returned (Linux).
  kSlowPipe,
  // As kSlowPipe, but the runner closes its end once it has taken 64 KiB of
  // the child's bytes; nothing is returned (Linux).
  kQuittingPipe,
};

struct RunOptions {
  std::vector<std::string> args = {};  // after the program's name; any bytes
  Sink in = Sink::kClosed;
  Sink out = Sink::kCapture;
  Sink err = Sink::kCapture;
  bool ignore_sigpipe = false;                 // start the child with SIGPIPE ignored
  std::optional<unsigned> uid = std::nullopt;  // run as this user (Linux, needs root)
  std::string cwd = {};                        // working directory, if not empty
  int timeout_seconds = 10;                    // the child is killed after this long
  std::vector<std::string> env = {};           // NAME=VALUE settings added for the child (Linux)
  std::optional<std::uint64_t> address_space_limit = std::nullopt;  // bytes (Linux)
  // Descriptors (Linux); the child then holds none beyond the standard streams.
  std::optional<std::uint64_t> open_files_limit = std::nullopt;
};

struct RunResult {
  std::string out;
  std::string err;
  int exit_code = -1;  // when it exited
  int signal = 0;      // when a signal ended it
  bool timed_out = false;
  // The child's minor page faults, where the platform tells them (Linux).
  std::optional<std::uint64_t> minor_faults = std::nullopt;
};

// Runs `program` with `options` and waits for it. Arguments are UTF-8 on
// Windows, where they are passed on as UTF-16.
RunResult run_tool(const std::string& program, const RunOptions& options);

// How a run should end: what its two streams got, and its status or the
// signal that ended it.
struct Outcome {
  std::string out;
  std::string err;
  int exit_code = 0;
  int signal = 0;
};

// The outcome of a run that printed `line` and its LF and succeeded.
inline Outcome printed(const std::string& line) { return {line + "\n", "", 0, 0}; }

// The outcome of a run that failed with exactly the error line "Error: " + `error`.
inline Outcome failed(const std::string& error) { return {"", "Error: " + error + "\n", 1, 0}; }

// Checks that a run ended, in time, as `expected`.
inline void expect_outcome(const RunResult& r, const Outcome& expected) {
  EXPECT_EQ(r.out, expected.out);
  EXPECT_EQ(r.err, expected.err);
  EXPECT_EQ(r.exit_code, expected.signal == 0 ? expected.exit_code : -1);
  EXPECT_EQ(r.signal, expected.signal);
  EXPECT_FALSE(r.timed_out);
}

// Checks that a run printed `line` and its LF, nothing else, and succeeded.
inline void expect_line(const RunResult& r, const std::string& line) {
  expect_outcome(r, printed(line));
}

// Checks that a run failed with exactly the error line "Error: " + `error`.
inline void expect_error(const RunResult& r, const std::string& error) {
  expect_outcome(r, failed(error));
}

}  // namespace tavrel::testing
