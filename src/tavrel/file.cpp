// open_file(), the same on every platform: the platform's file as the reader
// sees it, with read-ahead for the block searches across long lines.
#include "src/tavrel/os_file.h"
#include "src/tavrel/read_ahead.h"

namespace tavrel {

std::expected<std::unique_ptr<RandomAccessFile>, IoError> open_file(const PathChar* path) {
  auto file = open_os_file(path);
  if (!file) return std::unexpected(std::move(file.error()));
  // Where the layer cannot be made, `file` is still ours and closed on return.
  return make_file<ReadAheadFile>(std::move(*file));
}

}  // namespace tavrel
