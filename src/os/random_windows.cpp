// Windows' secure random source for the generator's seed: BCryptGenRandom with
// the system's preferred generator.
#include <windows.h>
// bcrypt.h needs the types that windows.h defines.
#include <bcrypt.h>

#include "src/tavrel/random.h"

namespace tavrel {

std::expected<void, IoError> secure_random_bytes(std::span<std::byte> out) {
  const NTSTATUS status =
      ::BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(out.data()),
                        static_cast<ULONG>(out.size()), BCRYPT_USE_SYSTEM_PREFERRED_RNG);
  // An NTSTATUS is not a system error code; the 0x10000000 bit marks it as one
  // whose text NTDLL.DLL holds.
  if (status < 0) {
    return std::unexpected(IoError::os(static_cast<std::int32_t>(status | 0x10000000)));
  }
  return {};
}

}  // namespace tavrel
