// Windows files for the reader: a handle opened with every share right,
// measured with SetFilePointerEx and read at offsets with ReadFile.
#include <windows.h>

#include "errors/os.h"
#include "tavrel/os_file.h"

namespace tavrel {
namespace {

// One ReadFile request asks for at most this many bytes (its count is a DWORD).
constexpr std::size_t kMaxReadRequest = 0xFFFFFFFFu;

class WindowsFile final : public RandomAccessFile {
 public:
  explicit WindowsFile(HANDLE handle) : handle_(handle) {}
  ~WindowsFile() override { ::CloseHandle(handle_); }

  std::expected<std::uint64_t, IoError> measure() override {
    LARGE_INTEGER zero{};
    LARGE_INTEGER end{};
    if (!::SetFilePointerEx(handle_, zero, &end, FILE_END))
      return std::unexpected(IoError::os(last_os_error()));
    return static_cast<std::uint64_t>(end.QuadPart);
  }

  std::expected<std::size_t, IoError> read_at(std::uint64_t offset, std::span<char> out) override {
    const DWORD size =
        static_cast<DWORD>(out.size() < kMaxReadRequest ? out.size() : kMaxReadRequest);
    // On a handle opened for plain reads, the offset in OVERLAPPED positions the read.
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD got = 0;
    if (!::ReadFile(handle_, out.data(), size, &got, &at)) {
      if (::GetLastError() == ERROR_HANDLE_EOF) return 0;
      return std::unexpected(IoError::os(last_os_error()));
    }
    return static_cast<std::size_t>(got);
  }

 private:
  HANDLE handle_;
};

}  // namespace

std::expected<std::unique_ptr<RandomAccessFile>, IoError> open_os_file(const wchar_t* path) {
  const HANDLE handle =
      ::CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return std::unexpected(IoError::os(last_os_error()));
  return std::make_unique<WindowsFile>(handle);
}

}  // namespace tavrel
