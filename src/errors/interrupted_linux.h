// The one rule for system calls that a signal interrupts: Linux reports them
// with EINTR, having done nothing, so the same call is simply made again.
#pragma once

#include <cerrno>

namespace tavrel {

// Calls `call`, a system call that returns a negative value and sets errno when
// it fails, until it fails with something other than EINTR or succeeds, and
// returns its last result (errno still holds that call's code).
template <typename Call>
auto retry_interrupted(Call call) -> decltype(call()) {
  decltype(call()) result;
  do {
    result = call();
  } while (result < 0 && errno == EINTR);
  return result;
}

}  // namespace tavrel
