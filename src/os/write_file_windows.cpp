// Windows: the new file made with CREATE_NEW under a random name beside the
// path (deleted by a console control handler while it exists), written at
// offsets, flushed, and moved over the path with MOVEFILE_REPLACE_EXISTING;
// modification times from the file's attributes; scratch files made under a
// random name with FILE_FLAG_DELETE_ON_CLOSE, deleted when their handle closes.
#include <windows.h>

#include <atomic>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <span>
#include <string>
#include <utility>

#include "src/compress/write_file.h"
#include "src/errors/messages.h"
#include "src/errors/os.h"
#include "src/errors/path_name.h"
#include "src/os/windows_io.h"
#include "src/sample/scratch_file.h"
#include "src/tavrel/random.h"

namespace tavrel {
namespace {

// The names of the temporary files that exist now, for the control handler to
// delete: a few slots of fixed buffers, each taken by one file.
constexpr std::size_t kSlots = 8;
constexpr std::size_t kSlotChars = 32768;  // the longest path Windows takes
wchar_t slot_paths[kSlots][kSlotChars];
std::atomic<bool> slot_used[kSlots];
std::mutex handler_mutex;
std::size_t slots_taken = 0;

// Ctrl+C, Ctrl+Break, a closed console, a logoff or a shutdown: each named
// temporary file is deleted (its handle allows it; the file goes when the
// process ends), and the next handler, the system's, ends the process.
BOOL WINAPI delete_temporaries(DWORD) {
  for (std::size_t i = 0; i < kSlots; ++i) {
    if (slot_used[i].load(std::memory_order_acquire)) ::DeleteFileW(slot_paths[i]);
  }
  return FALSE;
}

// Keeps `path` for the handler, installing it with the first slot taken.
// Returns the slot, or -1 where every slot is taken.
int keep_for_ctrl(const std::wstring& path) {
  if (path.size() >= kSlotChars) return -1;
  const std::scoped_lock lock(handler_mutex);
  for (std::size_t i = 0; i < kSlots; ++i) {
    if (slot_used[i].load(std::memory_order_relaxed)) continue;
    std::memcpy(slot_paths[i], path.c_str(), (path.size() + 1) * sizeof(wchar_t));
    slot_used[i].store(true, std::memory_order_release);
    if (slots_taken++ == 0) ::SetConsoleCtrlHandler(delete_temporaries, TRUE);
    return static_cast<int>(i);
  }
  return -1;
}

// Frees `slot`, removing the handler with the last one.
void forget_for_ctrl(int slot) {
  if (slot < 0) return;
  const std::scoped_lock lock(handler_mutex);
  slot_used[slot].store(false, std::memory_order_release);
  if (--slots_taken == 0) ::SetConsoleCtrlHandler(delete_temporaries, FALSE);
}

// A name beside `path` that no other run picks: `path`.tmp. and 16 hex digits
// of the secure source, mixed with the clock and a count of the names made,
// so that each try gets another name even where the source fails or repeats.
std::wstring random_name(const std::wstring& path) {
  std::uint64_t bits = 0;
  (void)secure_random_bytes(std::as_writable_bytes(std::span(&bits, 1)));
  LARGE_INTEGER now{};
  ::QueryPerformanceCounter(&now);
  static std::atomic<std::uint64_t> made{0};
  bits ^= static_cast<std::uint64_t>(now.QuadPart) ^
          (std::uint64_t{::GetCurrentProcessId()} << 40) ^ (++made * 0x9E3779B97F4A7C15);
  static constexpr wchar_t kDigits[] = L"0123456789abcdef";
  std::wstring name = path + L".tmp.";
  for (int shift = 60; shift >= 0; shift -= 4) name += kDigits[(bits >> shift) & 0xF];
  return name;
}

// How many random names are tried before the last one's error is the error.
constexpr int kNameTries = 16;

}  // namespace

IoError AtomicFile::failed(std::int32_t code) const {
  return index_not_written(what_, path_name(path_.c_str()), IoError::os(code));
}

std::expected<AtomicFile, IoError> AtomicFile::create(const wchar_t* path, std::string_view what) {
  const std::wstring target(path);
  std::int32_t code = 0;
  for (int tries = 0; tries < kNameTries; ++tries) {
    std::wstring temporary = random_name(target);
    const int slot = keep_for_ctrl(temporary);
    const HANDLE handle =
        ::CreateFileW(temporary.c_str(), GENERIC_WRITE | DELETE, FILE_SHARE_DELETE, nullptr,
                      CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
      return AtomicFile(reinterpret_cast<std::intptr_t>(handle), target, std::move(temporary), what,
                        slot);
    }
    code = last_os_error();
    forget_for_ctrl(slot);
    if (code != ERROR_FILE_EXISTS && code != ERROR_ALREADY_EXISTS) break;
  }
  return std::unexpected(index_not_written(what, path_name(path), IoError::os(code)));
}

AtomicFile::~AtomicFile() {
  if (handle_ != kClosed) ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
  if (!temporary_.empty()) {
    ::DeleteFileW(temporary_.c_str());
    forget_for_ctrl(slot_);
  }
}

std::expected<void, IoError> AtomicFile::write_at(std::uint64_t offset, std::string_view bytes) {
  const auto handle = reinterpret_cast<HANDLE>(handle_);
  while (!bytes.empty()) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD wrote = 0;
    if (!::WriteFile(handle, bytes.data(), transfer_size(bytes.size()), &wrote, &at)) {
      return std::unexpected(failed(last_os_error()));
    }
    bytes.remove_prefix(wrote);
    offset += wrote;
  }
  return {};
}

std::expected<void, IoError> AtomicFile::flush() {
  if (!::FlushFileBuffers(reinterpret_cast<HANDLE>(handle_))) {
    return std::unexpected(failed(last_os_error()));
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
  // The destructor deletes the temporary file that was not moved.
  if (code != 0) return std::unexpected(failed(code));
  temporary_.clear();
  forget_for_ctrl(std::exchange(slot_, -1));
  return {};
}

std::expected<std::int64_t, IoError> modified_time(const wchar_t* path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!::GetFileAttributesExW(path, GetFileExInfoStandard, &data)) {
    return std::unexpected(IoError::os(last_os_error()));
  }
  return static_cast<std::int64_t>(std::uint64_t{data.ftLastWriteTime.dwHighDateTime} << 32 |
                                   data.ftLastWriteTime.dwLowDateTime);
}

std::expected<ScratchFile, IoError> ScratchFile::create(const wchar_t* directory) {
  std::wstring folder =
      directory != nullptr ? std::wstring(directory) : default_scratch_directory();
  if (!folder.empty() && folder.back() != L'\\' && folder.back() != L'/') folder += L'\\';
  std::int32_t code = 0;
  for (int tries = 0; tries < kNameTries; ++tries) {
    const std::wstring temporary = random_name(folder + L"tavrel-shuffle");
    const HANDLE handle = ::CreateFileW(
        temporary.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, FILE_SHARE_DELETE, nullptr,
        CREATE_NEW, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (handle != INVALID_HANDLE_VALUE) return ScratchFile(reinterpret_cast<std::intptr_t>(handle));
    code = last_os_error();
    if (code != ERROR_FILE_EXISTS && code != ERROR_ALREADY_EXISTS) break;
  }
  return std::unexpected(IoError::os(code));
}

ScratchFile::~ScratchFile() {
  if (handle_ != kClosed) ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

std::expected<void, IoError> ScratchFile::append(std::string_view bytes) {
  const auto handle = reinterpret_cast<HANDLE>(handle_);
  while (!bytes.empty()) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(size_);
    at.OffsetHigh = static_cast<DWORD>(size_ >> 32);
    DWORD wrote = 0;
    if (!::WriteFile(handle, bytes.data(), transfer_size(bytes.size()), &wrote, &at)) {
      return std::unexpected(IoError::os(last_os_error()));
    }
    if (wrote == 0) return std::unexpected(IoError::os(ERROR_DISK_FULL));
    bytes.remove_prefix(wrote);
    size_ += wrote;
  }
  return {};
}

std::expected<std::size_t, IoError> ScratchFile::read_at(std::uint64_t offset,
                                                         std::span<char> out) {
  const auto handle = reinterpret_cast<HANDLE>(handle_);
  std::size_t got = 0;
  while (got < out.size()) {
    OVERLAPPED at{};
    const std::uint64_t from = offset + got;
    at.Offset = static_cast<DWORD>(from);
    at.OffsetHigh = static_cast<DWORD>(from >> 32);
    DWORD read = 0;
    if (!::ReadFile(handle, out.data() + got, transfer_size(out.size() - got), &read, &at)) {
      const std::int32_t code = last_os_error();
      if (code == ERROR_HANDLE_EOF) break;
      return std::unexpected(IoError::os(code));
    }
    if (read == 0) break;
    got += read;
  }
  return got;
}

std::wstring default_scratch_directory() {
  wchar_t buffer[MAX_PATH + 1];
  const DWORD length = ::GetTempPathW(MAX_PATH + 1, buffer);
  if (length == 0 || length > MAX_PATH) return L".";
  return std::wstring(buffer, length);
}

}  // namespace tavrel
