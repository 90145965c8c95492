// Linux's side of the error record: errno codes classified by their meaning,
// and the C library's English text for them.
#include <cerrno>
#include <cstring>
#include <string>

#include "src/errors/os.h"
#include "src/text/white_space.h"

namespace tavrel {

ErrorKind classify_os_code(std::int32_t code) {
  switch (code) {
    case ENOENT:
      return ErrorKind::NotFound;
    case EACCES:
    case EPERM:
      return ErrorKind::PermissionDenied;
    case EEXIST:
      return ErrorKind::AlreadyExists;
    case EPIPE:
      return ErrorKind::BrokenPipe;
    case ETIMEDOUT:
    case ECANCELED:
      return ErrorKind::TimedOut;
    case EINVAL:
      return ErrorKind::InvalidInput;
    case EAGAIN:
      return ErrorKind::WouldBlock;
    case EADDRINUSE:
      return ErrorKind::AddrInUse;
    case EADDRNOTAVAIL:
      return ErrorKind::AddrNotAvailable;
    case ECONNABORTED:
      return ErrorKind::ConnectionAborted;
    case ECONNRESET:
      return ErrorKind::ConnectionReset;
    case ENOTCONN:
      return ErrorKind::NotConnected;
    case ECONNREFUSED:
      return ErrorKind::ConnectionRefused;
    default:
      return ErrorKind::Other;
  }
}

std::string os_error_message(std::int32_t code) {
  // strerrordesc_np is glibc's untranslated table: the same English text in any
  // locale, and safe to call from any thread. It knows no text for unknown codes.
  if (const char* text = strerrordesc_np(code)) {
    return std::string(text::trim_trailing_white_space(text));
  }
  return "Unknown error " + std::to_string(code);
}

std::int32_t out_of_memory_code() { return ENOMEM; }

std::int32_t last_os_error() { return errno; }

bool out_of_descriptors(std::int32_t code) { return code == EMFILE || code == ENFILE; }

}  // namespace tavrel
