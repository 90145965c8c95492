// The table of Windows system error codes that have an ErrorKind of their own;
// every other code is Other.
#include "src/errors/windows_codes.h"

namespace tavrel {

ErrorKind classify_windows_code(std::int32_t code) {
  switch (code) {
    case 2:  // ERROR_FILE_NOT_FOUND
    case 3:  // ERROR_PATH_NOT_FOUND
      return ErrorKind::NotFound;
    case 5:      // ERROR_ACCESS_DENIED
    case 10013:  // WSAEACCES
      return ErrorKind::PermissionDenied;
    case 80:   // ERROR_FILE_EXISTS
    case 183:  // ERROR_ALREADY_EXISTS
      return ErrorKind::AlreadyExists;
    case 109:  // ERROR_BROKEN_PIPE
    case 232:  // ERROR_NO_DATA (the pipe is being closed)
      return ErrorKind::BrokenPipe;
    case 995:    // ERROR_OPERATION_ABORTED
    case 10060:  // WSAETIMEDOUT
      return ErrorKind::TimedOut;
    case 10022:  // WSAEINVAL
      return ErrorKind::InvalidInput;
    case 10035:  // WSAEWOULDBLOCK
      return ErrorKind::WouldBlock;
    case 10048:  // WSAEADDRINUSE
      return ErrorKind::AddrInUse;
    case 10049:  // WSAEADDRNOTAVAIL
      return ErrorKind::AddrNotAvailable;
    case 10053:  // WSAECONNABORTED
      return ErrorKind::ConnectionAborted;
    case 10054:  // WSAECONNRESET
      return ErrorKind::ConnectionReset;
    case 10057:  // WSAENOTCONN
      return ErrorKind::NotConnected;
    case 10061:  // WSAECONNREFUSED
      return ErrorKind::ConnectionRefused;
    default:
      return ErrorKind::Other;
  }
}

}  // namespace tavrel
