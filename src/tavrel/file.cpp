// open_file(), the same on every platform: the platform's file as the reader
// sees it, with read-ahead for the block searches across long lines; and the
// defaults of RandomAccessFile that a file may leave as they are.
#include "src/errors/messages.h"
#include "src/tavrel/os_file.h"
#include "src/tavrel/read_ahead.h"

namespace tavrel {

std::expected<std::size_t, IoError> RandomAccessFile::read_in_pieces(std::uint64_t offset,
                                                                     std::span<char> out,
                                                                     Pieces& pieces) {
  auto got = read_at(offset, out);
  if (got && *got != 0) pieces.arrived({out.data(), *got});
  return got;
}

void RandomAccessFile::will_need(std::uint64_t, std::uint64_t) {}

std::optional<FileIdentity> RandomAccessFile::identity() { return std::nullopt; }

std::expected<std::unique_ptr<RandomAccessFile>, IoError> open_file(const PathChar* path) {
  auto file = open_os_file(path);
  if (!file) return std::unexpected(std::move(file.error()));
  // Where the layer cannot be made, `file` is still ours and closed on return.
  return make_file<ReadAheadFile>(std::move(*file));
}

std::expected<std::unique_ptr<RandomAccessFile>, IoError> open_standard_input() {
  auto file = open_os_standard_input();
  if (!file) return std::unexpected(std::move(file.error()));
  return make_file<ReadAheadFile>(std::move(*file));
}

std::expected<std::unique_ptr<RandomAccessFile>, IoError> open_looked_up(const PathChar* path,
                                                                         const InputInfo& seen) {
  auto file = path != nullptr ? open_file(path) : open_standard_input();
  if (!file) return std::unexpected(std::move(file.error()));
  if (seen.identity && (*file)->identity() != seen.identity) {
    return std::unexpected(file_replaced());
  }
  return file;
}

}  // namespace tavrel
