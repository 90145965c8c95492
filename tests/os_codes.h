// Operating-system codes the reader's tests inject, in the platform's own
// numbering: a read error, a seek error and a broken pipe.
#pragma once

#include <cstdint>

#if defined(_WIN32)
namespace tavrel::testing {
inline constexpr std::int32_t kReadErrorCode = 1117;  // ERROR_IO_DEVICE
inline constexpr std::int32_t kSeekErrorCode = 132;   // ERROR_SEEK_ON_DEVICE
inline constexpr std::int32_t kBrokenPipeCode = 109;  // ERROR_BROKEN_PIPE
}  // namespace tavrel::testing
#else
#include <cerrno>
namespace tavrel::testing {
inline constexpr std::int32_t kReadErrorCode = EIO;
inline constexpr std::int32_t kSeekErrorCode = ESPIPE;
inline constexpr std::int32_t kBrokenPipeCode = EPIPE;
}  // namespace tavrel::testing
#endif
