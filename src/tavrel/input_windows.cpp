// Windows inputs: a path goes through open_file(), a standard input that is a
// disk file through a copy of its own handle; a pipe or console on standard
// input is read with ReadFile.
#include <windows.h>

#include "src/errors/os.h"
#include "src/os/windows_io.h"
#include "src/tavrel/os_file.h"

namespace tavrel {
namespace {

class HandleStream final : public ByteStream {
 public:
  explicit HandleStream(HANDLE handle) : handle_(handle) {}

  std::expected<std::size_t, IoError> read(std::span<char> out) override {
    DWORD got = 0;
    if (!::ReadFile(handle_, out.data(), transfer_size(out.size()), &got, nullptr)) {
      // The writer of a pipe has closed its end: the stream has ended.
      if (::GetLastError() == ERROR_BROKEN_PIPE) return 0;
      return std::unexpected(IoError::os(last_os_error()));
    }
    return static_cast<std::size_t>(got);
  }

 private:
  HANDLE handle_;
};

std::expected<Input, IoError> seekable(
    std::expected<std::unique_ptr<RandomAccessFile>, IoError> file) {
  if (!file) return std::unexpected(std::move(file.error()));
  return std::move(*file);
}

}  // namespace

std::expected<Input, IoError> open_input(const wchar_t* path) {
  if (path != nullptr) return seekable(open_file(path));
  const HANDLE handle = standard_handle(STD_INPUT_HANDLE);
  if (handle == nullptr) return std::unexpected(IoError::os(ERROR_INVALID_HANDLE));
  if (::GetFileType(handle) == FILE_TYPE_DISK) return seekable(open_standard_input());
  auto stream = std::unique_ptr<ByteStream>(new (std::nothrow) HandleStream(handle));
  if (!stream) return std::unexpected(IoError::os(out_of_memory_code()));
  return stream;
}

}  // namespace tavrel
