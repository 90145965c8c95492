// The entry of `tavrel FILE`: opens the file, makes one pick, prints the line or
// one "Error: " line, and exits 0 for a printed pick, 1 for any failure.
#include "src/cli/entry.h"
#include "src/errors/messages.h"
#include "tavrel/tavrel.h"

namespace tavrel {
namespace {

// Opens the file at `path` and picks one line of it. The file is closed on
// return, before anything is written.
std::expected<Bytes, IoError> pick_line(const PathChar* path) {
  auto file = open_file(path);
  if (!file) return std::unexpected(std::move(file.error()));
  auto reader = Tavrel::from_file(std::move(*file));
  if (!reader) return std::unexpected(std::move(reader.error()));
  return reader->read_line();
}

}  // namespace

// Only the first argument is used.
int run_command(int argc, PathChar** argv) {
  if (argc < 2 || argv[1] == nullptr) return report_failure(usage_error("Usage: tavrel FILE"));
  auto line = pick_line(argv[1]);
  if (!line) return report_failure(line.error());
  return exit_status(print_line(line->view()));
}

}  // namespace tavrel
