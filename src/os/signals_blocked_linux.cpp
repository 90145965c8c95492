// Linux: the calling thread's signal mask filled while threads are started,
// so that they inherit it, and put back after.
#include <pthread.h>
#include <signal.h>

#include "src/tavrel/signals_blocked.h"

namespace tavrel {

void with_signals_blocked(const std::function<void()>& start) {
  sigset_t all;
  sigset_t was;
  ::sigfillset(&all);
  const bool blocked = ::pthread_sigmask(SIG_SETMASK, &all, &was) == 0;
  start();
  if (blocked) ::pthread_sigmask(SIG_SETMASK, &was, nullptr);
}

}  // namespace tavrel
