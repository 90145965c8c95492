// Windows: the new file made with CREATE_NEW beside the path, written in
// full, flushed, and moved over the path with MOVEFILE_REPLACE_EXISTING.
#include <windows.h>

#include <string>

#include "src/compress/write_file.h"
#include "src/errors/os.h"
#include "src/os/windows_io.h"

namespace tavrel {

// Writes the bytes to a temporary sibling, flushes and closes it, then moves it over the path, so
// that a failure before the move leaves the old file as it was.
std::expected<void, IoError> write_file_atomically(const wchar_t* path, std::string_view bytes) {
  const std::wstring temporary =
      std::wstring(path) + L".tmp." + std::to_wstring(::GetCurrentProcessId());
  // CREATE_NEW fails where the name is taken, and the return below then leaves that other file
  // alone.
  const HANDLE handle = ::CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return std::unexpected(IoError::os(last_os_error()));
  auto fail = [&](std::int32_t code) {
    ::CloseHandle(handle);
    ::DeleteFileW(temporary.c_str());
    return std::unexpected(IoError::os(code));
  };
  while (!bytes.empty()) {
    DWORD wrote = 0;
    if (!::WriteFile(handle, bytes.data(), transfer_size(bytes.size()), &wrote, nullptr)) {
      return fail(last_os_error());
    }
    bytes.remove_prefix(wrote);
  }
  if (!::FlushFileBuffers(handle)) return fail(last_os_error());
  ::CloseHandle(handle);
  // The handle must be closed by now: it was opened with no sharing, so the move would fail while
  // it is open.
  if (!::MoveFileExW(temporary.c_str(), path, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    // Saved before DeleteFileW, which may set an error of its own.
    const std::int32_t code = last_os_error();
    ::DeleteFileW(temporary.c_str());
    return std::unexpected(IoError::os(code));
  }
  return {};
}

}  // namespace tavrel
