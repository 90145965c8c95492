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
  // Reads `handle`, and closes it when destroyed if it is `owned`.
  HandleStream(HANDLE handle, bool owned) : handle_(handle), owned_(owned) {}
  ~HandleStream() override {
    if (owned_) ::CloseHandle(handle_);
  }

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
  bool owned_;
};

std::expected<Input, IoError> stream_of(HANDLE handle, bool owned) {
  auto stream = std::unique_ptr<ByteStream>(new (std::nothrow) HandleStream(handle, owned));
  if (!stream) {
    if (owned) ::CloseHandle(handle);
    return std::unexpected(IoError::os(out_of_memory_code()));
  }
  return stream;
}

// Opens the named pipe or console at `path` for reading, as a stream: a pipe
// connects to its server, since reading it is what was asked.
std::expected<Input, IoError> open_stream(const wchar_t* path) {
  const HANDLE handle =
      ::CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return std::unexpected(IoError::os(last_os_error()));
  return stream_of(handle, true);
}

std::expected<Input, IoError> seekable(
    std::expected<std::unique_ptr<RandomAccessFile>, IoError> file) {
  if (!file) return std::unexpected(std::move(file.error()));
  return std::move(*file);
}

// What look_up_input() tells of the file that seeks `file` opens to.
std::expected<InputInfo, IoError> measured(
    std::expected<std::unique_ptr<RandomAccessFile>, IoError> file) {
  if (!file) return std::unexpected(std::move(file.error()));
  auto length = (*file)->measure();
  if (!length) return std::unexpected(std::move(length.error()));
  return InputInfo{.stream = false, .length = *length, .identity = (*file)->identity()};
}

}  // namespace

std::expected<InputInfo, IoError> look_up_input(const wchar_t* path) {
  if (path != nullptr) {
    auto file = open_file(path);
    if (!file && file.error().is_os() && file.error().os_code() == ERROR_SEEK_ON_DEVICE) {
      return InputInfo{.stream = true, .length = 0, .identity = std::nullopt};
    }
    return measured(std::move(file));
  }
  const HANDLE handle = standard_handle(STD_INPUT_HANDLE);
  if (handle == nullptr) return std::unexpected(IoError::os(ERROR_INVALID_HANDLE));
  if (::GetFileType(handle) == FILE_TYPE_DISK) return measured(open_standard_input());
  return InputInfo{.stream = true, .length = 0, .identity = std::nullopt};
}

std::expected<Input, IoError> open_input(const wchar_t* path) {
  if (path != nullptr) {
    // What open_file() refuses because it cannot seek (a named pipe, a
    // console) is read as a stream.
    auto file = open_file(path);
    if (!file && file.error().is_os() && file.error().os_code() == ERROR_SEEK_ON_DEVICE) {
      return open_stream(path);
    }
    return seekable(std::move(file));
  }
  const HANDLE handle = standard_handle(STD_INPUT_HANDLE);
  if (handle == nullptr) return std::unexpected(IoError::os(ERROR_INVALID_HANDLE));
  if (::GetFileType(handle) == FILE_TYPE_DISK) return seekable(open_standard_input());
  return stream_of(handle, false);
}

// The file open_file() opens is the one looked up: it is kept.
std::expected<std::optional<OpenedInput>, IoError> look_up_and_open_file(const wchar_t* path) {
  auto file = open_file(path);
  if (!file && file.error().is_os() && file.error().os_code() == ERROR_SEEK_ON_DEVICE) {
    return OpenedInput{.info = {.stream = true, .length = 0, .identity = std::nullopt},
                       .file = nullptr};
  }
  if (!file) return std::unexpected(std::move(file.error()));
  auto length = (*file)->measure();
  if (!length) return std::unexpected(std::move(length.error()));
  InputInfo info{.stream = false, .length = *length, .identity = (*file)->identity()};
  return OpenedInput{.info = info, .file = std::move(*file)};
}

std::size_t look_up_threads(std::size_t) { return 0; }

bool make_room_for_descriptors(std::size_t) { return true; }

std::expected<OpenedInput, IoError> look_up_and_open(const wchar_t* path) {
  if (path != nullptr) {
    auto found = look_up_and_open_file(path);
    if (!found) return std::unexpected(std::move(found.error()));
    return std::move(**found);
  }
  auto seen = look_up_input(path);
  if (!seen) return std::unexpected(std::move(seen.error()));
  if (seen->stream) return OpenedInput{.info = *seen, .file = nullptr};
  auto file = open_looked_up(path, *seen);
  if (!file) return std::unexpected(std::move(file.error()));
  return OpenedInput{.info = *seen, .file = std::move(*file)};
}

}  // namespace tavrel
