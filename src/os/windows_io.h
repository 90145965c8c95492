// The small rules of Windows calls that every file of ours follows: which
// standard handles count as there, and how much one ReadFile or WriteFile moves.
#pragma once

#include <windows.h>

#include <cstddef>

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

}  // namespace tavrel
