// The shared entry layer: the error lines (a failure's, and a usage error's in
// Unix form), the lines printed with a missing standard output taken as
// success, and the exit status.
#include "src/cli/entry.h"

#include <cstring>
#include <optional>
#include <string>

#include "src/cli/console.h"
#include "src/errors/messages.h"

namespace tavrel {
namespace {

// Writes `text` and its LF to standard output; says whether the output is missing.
std::expected<bool, IoError> write_output(std::string_view text) {
  auto written = write_line(Stream::kOutput, text);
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
  lines += error.message();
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

std::expected<void, IoError> print_lines(std::span<const Bytes> lines) {
  constexpr std::size_t kJoin = 64 * 1024;
  std::optional<Bytes> buffer = Bytes::zeroed(kJoin);
  if (!buffer) return std::unexpected(cannot_allocate(kJoin, "write the lines"));
  std::size_t used = 0;  // the lines joined, with an LF between two, none after the last
  bool joined = false;
  // Writes `text`; false once the output is missing, when nothing more is written.
  auto write = [](std::string_view text) -> std::expected<bool, IoError> {
    auto missing = write_output(text);
    if (!missing) return std::unexpected(std::move(missing.error()));
    return !*missing;
  };
  for (const Bytes& line : lines) {
    if (joined && line.size() >= kJoin - used) {
      auto more = write({buffer->data(), used});
      if (!more) return std::unexpected(std::move(more.error()));
      if (!*more) return {};
      used = 0;
      joined = false;
    }
    if (line.size() >= kJoin) {
      auto more = write(line.view());
      if (!more) return std::unexpected(std::move(more.error()));
      if (!*more) return {};
      continue;
    }
    if (joined) buffer->data()[used++] = '\n';
    if (!line.empty()) std::memcpy(buffer->data() + used, line.data(), line.size());
    used += line.size();
    joined = true;
  }
  if (joined) return print_line({buffer->data(), used});
  return {};
}

int exit_status(const std::expected<void, IoError>& done) {
  return done ? 0 : report_failure(done.error());
}

}  // namespace tavrel
