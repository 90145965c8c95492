// Windows files for the reader: a handle opened with every share right,
// measured with SetFilePointerEx and read at offsets with ReadFile.
#include <windows.h>

#include <cstdint>
#include <limits>

#include "src/errors/os.h"
#include "src/os/windows_io.h"
#include "src/tavrel/os_file.h"

namespace tavrel {
namespace {

// One ReadFile request asks for at most this many bytes (its count is a DWORD).
constexpr std::size_t kMaxReadRequest = 0xFFFFFFFFu;
// The largest offset a file of Windows can have (its positions are signed).
constexpr std::uint64_t kMaxOffset = std::numeric_limits<std::int64_t>::max();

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
    const auto size =
        static_cast<DWORD>(read_request_size(offset, out.size(), kMaxReadRequest, kMaxOffset));
    if (size == 0 && !out.empty()) return 0;  // at or past the largest offset: nothing there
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

  std::optional<FileIdentity> identity() override {
    BY_HANDLE_FILE_INFORMATION info;
    if (!::GetFileInformationByHandle(handle_, &info)) return std::nullopt;
    return FileIdentity{info.dwVolumeSerialNumber,
                        (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
  }

 private:
  HANDLE handle_;
};

}  // namespace

std::expected<std::unique_ptr<RandomAccessFile>, IoError> open_os_file(const wchar_t* path) {
  // A named pipe is refused before it is opened, so that a server waiting for
  // a client is not let go: the twin of a FIFO on Linux. So is the console,
  // which cannot seek, as a terminal cannot on Linux.
  if (is_pipe_path(path) || is_console_path(path)) {
    return std::unexpected(IoError::os(ERROR_SEEK_ON_DEVICE));
  }
  const HANDLE handle =
      ::CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return std::unexpected(IoError::os(last_os_error()));
  // What cannot seek is refused: a console opened by another name, and a pipe
  // whose path does not say it is one (opening it has connected to its server,
  // which then sees its client go at once). Other devices (NUL, say) are
  // measured.
  DWORD mode = 0;
  const DWORD type = ::GetFileType(handle);
  if (type == FILE_TYPE_PIPE || (type == FILE_TYPE_CHAR && ::GetConsoleMode(handle, &mode))) {
    ::CloseHandle(handle);
    return std::unexpected(IoError::os(ERROR_SEEK_ON_DEVICE));
  }
  auto file = make_file<WindowsFile>(handle);
  if (!file) ::CloseHandle(handle);
  return file;
}

// Standard input's own handle, duplicated with the same access: nothing is
// opened by name again.
std::expected<std::unique_ptr<RandomAccessFile>, IoError> open_os_standard_input() {
  const HANDLE input = standard_handle(STD_INPUT_HANDLE);
  if (input == nullptr) return std::unexpected(IoError::os(ERROR_INVALID_HANDLE));
  HANDLE handle = nullptr;
  if (!::DuplicateHandle(::GetCurrentProcess(), input, ::GetCurrentProcess(), &handle, 0, FALSE,
                         DUPLICATE_SAME_ACCESS)) {
    return std::unexpected(IoError::os(last_os_error()));
  }
  auto file = make_file<WindowsFile>(handle);
  if (!file) ::CloseHandle(handle);
  return file;
}

// Windows' cache manager reads ahead of sequential reads by itself.
bool system_reads_ahead(RandomAccessFile&, bool) { return false; }

std::size_t files_to_keep_open() { return 1024; }

}  // namespace tavrel
