// The one error type of tavrel: an operating-system error code or a custom
// error with a kind and a message, passed up by value and rendered on one line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace tavrel {

// The classification of an error. The order is fixed and part of the contract.
enum class ErrorKind : std::uint8_t {
  NotFound,
  PermissionDenied,
  ConnectionRefused,
  ConnectionReset,
  ConnectionAborted,
  NotConnected,
  AddrInUse,
  AddrNotAvailable,
  BrokenPipe,
  AlreadyExists,
  WouldBlock,
  InvalidInput,
  InvalidData,
  TimedOut,
  WriteZero,
  Interrupted,
  Other,
  UnexpectedEof,  // the last: kErrorKindCount counts up to it
};

// The number of kinds, each of which has a name.
inline constexpr std::size_t kErrorKindCount =
    static_cast<std::size_t>(ErrorKind::UnexpectedEof) + 1;

// The name of `kind` as written in renderings, for example "NotFound".
std::string_view kind_name(ErrorKind kind);

// An error: either an operating-system code or a custom kind and message.
// Move-only: it is created where a failure happens and moved up unchanged.
class IoError {
 public:
  // An error the operating system reported with `code` (errno on Linux, the
  // system error code on Windows).
  static IoError os(std::int32_t code) { return IoError(code); }

  // An error of our own, with an owned UTF-8 `message`.
  static IoError custom(ErrorKind kind, std::string message) {
    return IoError(Custom{kind, std::move(message)});
  }

  IoError(IoError&&) noexcept = default;
  IoError& operator=(IoError&&) noexcept = default;
  IoError(const IoError&) = delete;
  IoError& operator=(const IoError&) = delete;

  // The stored kind of a custom error, or the platform's classification of an
  // operating-system code, worked out on each call.
  ErrorKind kind() const;

  bool is_os() const { return std::holds_alternative<std::int32_t>(payload_); }

  // The operating-system code. Only meaningful when is_os().
  std::int32_t os_code() const { return is_os() ? std::get<std::int32_t>(payload_) : 0; }

  // The custom message. Empty for an operating-system error.
  std::string_view message() const {
    return is_os() ? std::string_view{} : std::get<Custom>(payload_).message;
  }

 private:
  struct Custom {
    ErrorKind kind;
    std::string message;
  };

  explicit IoError(std::int32_t code) : payload_(code) {}
  explicit IoError(Custom custom) : payload_(std::move(custom)) {}

  std::variant<std::int32_t, Custom> payload_;
};

// Renders `error` as one line, without the "Error: " in front or a line end:
//   Os { code: 2, kind: NotFound, message: "No such file or directory" }
//   Custom { kind: UnexpectedEof, error: "Empty file" }
// Never fails.
std::string render(const IoError& error);

}  // namespace tavrel
