// Runs the built tavrel as a child process with chosen standard streams and
// captures what it writes and how it ends, for the end-to-end tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tavrel::testing {

// What a standard stream of the child is connected to.
enum class Sink {
  kCapture,     // a file whose content is returned
  kClosed,      // no descriptor at all
  kDevFull,     // /dev/full: every write fails with ENOSPC (Linux)
  kClosedPipe,  // a pipe whose reading end is already closed
};

struct RunOptions {
  std::vector<std::string> args = {};  // after the program's name; any bytes
  Sink out = Sink::kCapture;
  Sink err = Sink::kCapture;
  bool ignore_sigpipe = false;                 // start the child with SIGPIPE ignored
  std::optional<unsigned> uid = std::nullopt;  // run as this user (Linux, needs root)
  std::string cwd = {};                        // working directory, if not empty
  int timeout_seconds = 10;                    // the child is killed after this long
  std::vector<std::string> env = {};           // NAME=VALUE settings added for the child (Linux)
  std::optional<std::uint64_t> address_space_limit = std::nullopt;  // bytes (Linux)
};

struct RunResult {
  std::string out;
  std::string err;
  int exit_code = -1;  // when it exited
  int signal = 0;      // when a signal ended it
  bool timed_out = false;
};

// Runs `program` with `options` and waits for it. Arguments are UTF-8 on
// Windows, where they are passed on as UTF-16.
RunResult run_tool(const std::string& program, const RunOptions& options);

// Checks that a run printed `line` and its LF, nothing else, and succeeded.
inline void expect_line(const RunResult& r, const std::string& line) {
  EXPECT_EQ(r.out, line + "\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_FALSE(r.timed_out);
}

// Checks that a run failed with exactly the error line "Error: " + `error`.
inline void expect_error(const RunResult& r, const std::string& error) {
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Error: " + error + "\n");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_FALSE(r.timed_out);
}

}  // namespace tavrel::testing
