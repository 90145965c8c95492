// Linux's secure random source for the generator's seed: the kernel's getrandom.
#include <sys/random.h>

#include "src/os/posix_io.h"
#include "src/tavrel/random.h"

namespace tavrel {

std::expected<void, IoError> secure_random_bytes(std::span<std::byte> out) {
  std::size_t filled = 0;
  while (filled < out.size()) {
    const ssize_t got =
        retry_interrupted([&] { return ::getrandom(out.data() + filled, out.size() - filled, 0); });
    if (got < 0) return std::unexpected(IoError::os(errno));
    filled += static_cast<std::size_t>(got);
  }
  return {};
}

}  // namespace tavrel
