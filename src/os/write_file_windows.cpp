// Windows: the new file made with CREATE_NEW beside the path, written at
// offsets, flushed, and moved over the path with MOVEFILE_REPLACE_EXISTING;
// modification times from the file's attributes.
#include <windows.h>

#include <string>
#include <utility>

#include "src/compress/write_file.h"
#include "src/errors/os.h"
#include "src/os/windows_io.h"

namespace tavrel {

std::expected<AtomicFile, IoError> AtomicFile::create(const wchar_t* path) {
  std::wstring temporary = std::wstring(path) + L".tmp." + std::to_wstring(::GetCurrentProcessId());
  const HANDLE handle = ::CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return std::unexpected(IoError::os(last_os_error()));
  return AtomicFile(reinterpret_cast<std::intptr_t>(handle), path, std::move(temporary));
}

AtomicFile::~AtomicFile() {
  if (handle_ == kClosed) return;
  ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
  ::DeleteFileW(temporary_.c_str());
}

std::expected<void, IoError> AtomicFile::write_at(std::uint64_t offset, std::string_view bytes) {
  const auto handle = reinterpret_cast<HANDLE>(handle_);
  while (!bytes.empty()) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD wrote = 0;
    if (!::WriteFile(handle, bytes.data(), transfer_size(bytes.size()), &wrote, &at)) {
      return std::unexpected(IoError::os(last_os_error()));
    }
    bytes.remove_prefix(wrote);
    offset += wrote;
  }
  return {};
}

std::expected<void, IoError> AtomicFile::commit() {
  const auto handle = reinterpret_cast<HANDLE>(std::exchange(handle_, kClosed));
  std::int32_t code = 0;
  if (!::FlushFileBuffers(handle)) code = last_os_error();
  ::CloseHandle(handle);
  if (code == 0 && !::MoveFileExW(temporary_.c_str(), path_.c_str(),
                                  MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    code = last_os_error();
  }
  if (code == 0) return {};
  ::DeleteFileW(temporary_.c_str());
  return std::unexpected(IoError::os(code));
}

std::expected<std::int64_t, IoError> modified_time(const wchar_t* path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!::GetFileAttributesExW(path, GetFileExInfoStandard, &data)) {
    return std::unexpected(IoError::os(last_os_error()));
  }
  return static_cast<std::int64_t>(std::uint64_t{data.ftLastWriteTime.dwHighDateTime} << 32 |
                                   data.ftLastWriteTime.dwLowDateTime);
}

}  // namespace tavrel
