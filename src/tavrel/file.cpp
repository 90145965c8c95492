// open_file(), the same on every platform: the platform's file as the reader
// sees it.
#include "tavrel/os_file.h"

namespace tavrel {

std::expected<std::unique_ptr<RandomAccessFile>, IoError> open_file(const PathChar* path) {
  return open_os_file(path);
}

}  // namespace tavrel
