// The small rules of Windows calls that every file of ours follows: which
// standard handles count as there, and how much one ReadFile or WriteFile moves.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cwctype>
#include <string_view>

namespace tavrel {

// The most bytes one ReadFile or WriteFile of ours moves: a pipe or console
// may refuse much larger requests, and the count is a DWORD.
inline constexpr std::size_t kMaxTransfer = 0x40000000;

// The count of one transfer for `size` bytes wanted.
inline DWORD transfer_size(std::size_t size) {
  return static_cast<DWORD>(size < kMaxTransfer ? size : kMaxTransfer);
}

// The standard handle `which` (STD_INPUT_HANDLE...), or null when the process
// has none: no handle, or one that is invalid.
inline HANDLE standard_handle(DWORD which) {
  const HANDLE handle = ::GetStdHandle(which);
  return handle == INVALID_HANDLE_VALUE ? nullptr : handle;
}

// Whether `path` names a named pipe, by its form: \\.\pipe\NAME, \\?\pipe\NAME,
// a pipe of another machine (\\SERVER\pipe\NAME, \\?\UNC\SERVER\pipe\NAME), or
// the device itself (...\Device\NamedPipe\NAME), with either slash. Opening one
// connects to the server that waits for a client, so it is told by its name.
inline bool is_pipe_path(std::wstring_view path) {
  auto slash = [](wchar_t c) { return c == L'\\' || c == L'/'; };
  // Whether `path` holds `word` at `at`, in any case, followed by a slash.
  auto holds = [&](std::size_t at, std::wstring_view word) {
    if (path.size() < at + word.size() + 1 || !slash(path[at + word.size()])) return false;
    for (std::size_t i = 0; i < word.size(); ++i) {
      if (std::towlower(path[at + i]) != word[i]) return false;
    }
    return true;
  };
  for (std::size_t i = 0; i + 1 < path.size(); ++i) {
    if (slash(path[i]) && holds(i + 1, L"device") && holds(i + 8, L"namedpipe")) return true;
  }
  if (path.size() < 2 || !slash(path[0]) || !slash(path[1])) return false;
  std::size_t at = 2;
  if (holds(2, L"?") && holds(4, L"unc")) at = 8;  // \\?\UNC\SERVER\...
  while (at < path.size() && !slash(path[at])) ++at;
  return holds(at + 1, L"pipe");
}

// Whether `path` names the console (CON, CONIN$ or CONOUT$, in any case, also
// as \\.\CON and the like), which cannot seek.
inline bool is_console_path(std::wstring_view path) {
  if (path.size() >= 4 && (path[0] == L'\\' || path[0] == L'/') &&
      (path[1] == L'\\' || path[1] == L'/') && (path[2] == L'.' || path[2] == L'?') &&
      (path[3] == L'\\' || path[3] == L'/')) {
    path.remove_prefix(4);
  }
  for (std::wstring_view name : {L"con", L"conin$", L"conout$"}) {
    if (path.size() != name.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < name.size(); ++i) same = same && std::towlower(path[i]) == name[i];
    if (same) return true;
  }
  return false;
}

}  // namespace tavrel
