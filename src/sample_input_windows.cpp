// Windows input of tavrel-sample: a path, or a standard input that is a disk
// file, goes through open_file() (standard input's by its final path name);
// a pipe or console on standard input is read with ReadFile.
#include <windows.h>

#include <string>

#include "src/errors/os.h"
#include "src/sample_input.h"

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
  std::wstring name(MAX_PATH, L'\0');
  DWORD length = ::GetFinalPathNameByHandleW(handle, name.data(), static_cast<DWORD>(name.size()),
                                             FILE_NAME_NORMALIZED);
  if (length >= name.size()) {
    name.resize(length + 1);
    length = ::GetFinalPathNameByHandleW(handle, name.data(), static_cast<DWORD>(name.size()),
                                         FILE_NAME_NORMALIZED);
  }
  if (length == 0 || length >= name.size()) return std::unexpected(IoError::os(last_os_error()));
  name.resize(length);
  return seekable_input(name.c_str());
}

}  // namespace tavrel
