// Windows input of tavrel-sample: a path goes through open_file(), a standard
// input that is a disk file through a copy of its own handle; a pipe or
// console on standard input is read with ReadFile.
#include <windows.h>

#include "src/errors/os.h"
#include "src/sample_input.h"
#include "src/tavrel/os_file.h"

namespace tavrel {
namespace {

class HandleStream final : public ByteStream {
 public:
  explicit HandleStream(HANDLE handle) : handle_(handle) {}

  std::expected<std::size_t, IoError> read(std::span<char> out) override {
    DWORD got = 0;
    const DWORD ask = static_cast<DWORD>(out.size() < 0x40000000u ? out.size() : 0x40000000u);
    if (!::ReadFile(handle_, out.data(), ask, &got, nullptr)) {
      // The writer of a pipe has closed its end: the stream has ended.
      if (::GetLastError() == ERROR_BROKEN_PIPE) return 0;
      return std::unexpected(IoError::os(last_os_error()));
    }
    return static_cast<std::size_t>(got);
  }

 private:
  HANDLE handle_;
};

}  // namespace

std::expected<SampleInput, IoError> open_sample_input(const wchar_t* path) {
  if (path != nullptr) return seekable_input(path);
  const HANDLE handle = ::GetStdHandle(STD_INPUT_HANDLE);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) {
    return std::unexpected(IoError::os(ERROR_INVALID_HANDLE));
  }
  if (::GetFileType(handle) != FILE_TYPE_DISK) {
    return SampleInput{nullptr, std::make_unique<HandleStream>(handle)};
  }
  auto file = open_standard_input();
  if (!file) return std::unexpected(std::move(file.error()));
  return SampleInput{std::move(*file), nullptr};
}

}  // namespace tavrel
