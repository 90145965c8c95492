// The entry of `tavrel FILE`: opens the file, makes one pick, prints the line or
// one "Error: " line, and exits 0 for a printed pick, 1 for any failure.
#include <expected>

#include "src/console.h"
#include "tavrel/file.h"
#include "tavrel/io_error.h"
#include "tavrel/tavrel.h"

namespace {

using tavrel::ErrorKind;
using tavrel::IoError;
using tavrel::Stream;

// Writes the error line. A missing standard error drops it and one that
// refuses it loses it; the status says what happened all the same.
int report_failure(const IoError& error) {
  (void)tavrel::write_line(Stream::kError, "Error: " + tavrel::render(error));
  return 1;
}

// Opens the file at `path` and picks one line of it. The file is closed on
// return, before anything is written.
std::expected<tavrel::Bytes, IoError> pick_line(const tavrel::PathChar* path) {
  auto file = tavrel::open_file(path);
  if (!file) return std::unexpected(std::move(file.error()));
  auto reader = tavrel::Tavrel::from_file(std::move(*file));
  if (!reader) return std::unexpected(std::move(reader.error()));
  return reader->read_line();
}

int run(const tavrel::PathChar* path) {
  auto line = pick_line(path);
  if (!line) return report_failure(line.error());
  // A missing standard output drops the line (Written::kNoSuchStream): the pick
  // still succeeded. An output that is there but refuses the line loses it,
  // and that is not a success.
  auto written = tavrel::write_line(Stream::kOutput, line->view());
  if (!written) return report_failure(written.error());
  return 0;
}

// The arguments come as the platform gives them: bytes on Linux, UTF-16 on
// Windows. Only the first one is used.
int entry(int argc, tavrel::PathChar** argv) {
  if (argc < 2 || argv[1] == nullptr) {
    return report_failure(IoError::custom(ErrorKind::InvalidInput, "Usage: tavrel FILE"));
  }
  return run(argv[1]);
}

}  // namespace

#if defined(_WIN32)
int wmain(int argc, wchar_t** argv) { return entry(argc, argv); }
#else
int main(int argc, char** argv) { return entry(argc, argv); }
#endif
