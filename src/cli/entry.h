// The entry layer both commands share: the platform's main, which hands the
// arguments to the command's run_command(), and the one way a command prints
// its lines or its error and turns the outcome into the exit status.
#pragma once

#include <expected>
#include <span>
#include <string_view>

#include "tavrel/bytes.h"
#include "tavrel/file.h"
#include "tavrel/io_error.h"

namespace tavrel {

// The command itself, defined once by each command: the arguments as the
// platform gives them (bytes on Linux, UTF-16 on Windows), argv[0] first.
// Returns the exit status.
int run_command(int argc, PathChar** argv);

// Writes "Error: " and the rendering of `error` as one line on standard error,
// and returns 1. A missing standard error drops the line, and one that refuses
// it loses it; the status says what happened all the same.
int report_failure(const IoError& error);

// Writes a usage error as Unix commands do, two lines on standard error:
// "PROGRAM: MESSAGE" with the message of `error` as shown_name() shows it (the
// arguments it names may hold any bytes), and "Try 'PROGRAM
// --help' for more information."; returns 1. The streams are taken as
// report_failure() takes them.
int report_usage_error(std::string_view program, const IoError& error);

// Writes `line` and an LF on standard output. A missing standard output drops
// it, which is no failure: the pick succeeded. An output that is there but
// refuses the line is a failure.
[[nodiscard]] std::expected<void, IoError> print_line(std::string_view line);

// report_failure() of an error about the input named `name`, which the line
// names first: "Error: NAME: " and the rendering, NAME as shown_name() shows
// it (control characters and ill-formed bytes escaped).
int report_failure(std::string_view name, const IoError& error);

// Lines written to standard output as print_line() writes each, the short
// ones joined in a buffer of up to 64 KiB, grown as they come, so that many
// lines leave in few writes, the long ones as they are. Once the output is
// missing, lines are dropped without failing.
class LinePrinter {
 public:
  // Lines ended by `end`: an LF, or another byte (NUL) in its place.
  explicit LinePrinter(char end = '\n') : end_(end) {}

  // Writes `prefix` and `line` as one line, when the buffer is full or at
  // flush(). Fails with the stream's error, or `Other` when the buffer (or a
  // long line with its prefix) cannot be allocated.
  [[nodiscard]] std::expected<void, IoError> add(std::string_view prefix, std::string_view line);
  // Writes the lines joined so far.
  [[nodiscard]] std::expected<void, IoError> flush();

 private:
  static constexpr std::size_t kJoin = 64 * 1024;
  std::expected<void, IoError> write(std::string_view text);

  Bytes buffer_;  // the lines joined, with an LF between two, none after the last
  char end_;
  bool joined_ = false;
  bool missing_ = false;
};

// print_line() for each of `lines`, the short ones joined in a buffer of
// 64 KiB so that many lines leave in few writes, the long ones as they are so
// that no line is held twice. Fails with the stream's error, or `Other` when
// the buffer cannot be allocated.
[[nodiscard]] std::expected<void, IoError> print_lines(std::span<const Bytes> lines);

// 0 for `done`, else report_failure() of its error.
int exit_status(const std::expected<void, IoError>& done);

}  // namespace tavrel
