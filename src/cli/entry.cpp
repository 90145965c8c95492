// The shared entry layer: the error lines (a failure's, and a usage error's in
// Unix form, their names escaped by shown_name()), the lines printed with a
// missing standard output taken as success, and the exit status.
#include "src/cli/entry.h"

#include <string>
#include <utility>

#include "src/cli/console.h"
#include "src/errors/messages.h"
#include "src/errors/quote.h"

namespace tavrel {
namespace {

// Writes `text` and its LF (or `end`) to standard output; says whether the output is missing.
std::expected<bool, IoError> write_output(std::string_view text, char end = '\n') {
  auto written = write_line(Stream::kOutput, text, end);
  if (!written) return std::unexpected(std::move(written.error()));
  return *written == Written::kNoSuchStream;
}

}  // namespace

int report_failure(const IoError& error) {
  (void)write_line(Stream::kError, "Error: " + render(error));
  return 1;
}

int report_usage_error(std::string_view program, const IoError& error) {
  // One write for both lines, so that they leave together.
  std::string lines(program);
  lines += ": ";
  // The message names arguments as they were given: escaped, so that none
  // brings a line break or a terminal's control sequence with it.
  lines += shown_name(error.message());
  lines += "\nTry '";
  lines += program;
  lines += " --help' for more information.";
  (void)write_line(Stream::kError, lines);
  return 1;
}

std::expected<void, IoError> print_line(std::string_view line) {
  auto missing = write_output(line);
  if (!missing) return std::unexpected(std::move(missing.error()));
  return {};
}

std::expected<void, IoError> LinePrinter::write(std::string_view text) {
  auto missing = write_output(text, end_);
  if (!missing) return std::unexpected(std::move(missing.error()));
  missing_ = *missing;
  return {};
}

std::expected<void, IoError> LinePrinter::add(std::string_view prefix, std::string_view line) {
  if (missing_) return {};
  const std::size_t size = prefix.size() + line.size();
  if (joined_ && size >= kJoin - buffer_.size()) {
    if (auto done = flush(); !done) return done;
    if (missing_) return {};
  }
  if (size >= kJoin) {
    if (prefix.empty()) return write(line);
    // A long line with a prefix goes out as one text, as every line does.
    Bytes whole;
    if (!whole.append(prefix) || !whole.append(line)) {
      return std::unexpected(cannot_allocate(size, "write the lines"));
    }
    return write(whole.view());
  }
  // The buffer grows as lines join it, so that a run printing a few short
  // lines touches no more memory than they take.
  const std::size_t used = buffer_.size();
  if ((joined_ && !buffer_.append(std::string_view(&end_, 1))) || !buffer_.append(prefix) ||
      !buffer_.append(line)) {
    buffer_.truncate(used);
    return std::unexpected(cannot_allocate(kJoin, "write the lines"));
  }
  joined_ = true;
  return {};
}

std::expected<void, IoError> LinePrinter::flush() {
  if (!joined_ || missing_) return {};
  joined_ = false;
  auto written = write(buffer_.view());
  buffer_.truncate(0);
  return written;
}

std::expected<void, IoError> print_lines(std::span<const Bytes> lines) {
  LinePrinter printer;
  for (const Bytes& line : lines) {
    if (auto added = printer.add({}, line.view()); !added) return added;
  }
  return printer.flush();
}

int report_failure(std::string_view name, const IoError& error) {
  (void)write_line(Stream::kError, "Error: " + shown_name(name) + ": " + render(error));
  return 1;
}

int exit_status(const std::expected<void, IoError>& done) {
  return done ? 0 : report_failure(done.error());
}

}  // namespace tavrel
