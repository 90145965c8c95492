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

// Whether `path` names a named pipe (\\.\pipe\NAME, \\?\pipe\NAME, or a pipe of
// another machine, \\SERVER\pipe\NAME, with either slash): opening one connects
// to the server that waits for a client, so such a path is told by its form.
inline bool is_pipe_path(std::wstring_view path) {
  auto slash = [](wchar_t c) { return c == L'\\' || c == L'/'; };
  if (path.size() < 2 || !slash(path[0]) || !slash(path[1])) return false;
  std::size_t at = 2;
  while (at < path.size() && !slash(path[at])) ++at;
  constexpr std::wstring_view kPipe = L"pipe";
  if (path.size() - at < kPipe.size() + 2) return false;
  for (std::size_t i = 0; i < kPipe.size(); ++i) {
    if (std::towlower(path[at + 1 + i]) != kPipe[i]) return false;
  }
  return slash(path[at + 1 + kPipe.size()]);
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
