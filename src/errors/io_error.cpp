// The error record's kinds and its one-line rendering; texts inside it are
// quoted by errors/quote.h.
#include "tavrel/io_error.h"

#include <array>
#include <charconv>

#include "src/errors/os.h"
#include "src/errors/quote.h"

namespace tavrel {
namespace {

constexpr std::array<std::string_view, kErrorKindCount> kKindNames = {
    "NotFound",
    "PermissionDenied",
    "ConnectionRefused",
    "ConnectionReset",
    "ConnectionAborted",
    "NotConnected",
    "AddrInUse",
    "AddrNotAvailable",
    "BrokenPipe",
    "AlreadyExists",
    "WouldBlock",
    "InvalidInput",
    "InvalidData",
    "TimedOut",
    "WriteZero",
    "Interrupted",
    "Other",
    "UnexpectedEof",
};
// A kind without a name leaves an empty entry at the end.
static_assert(!kKindNames.back().empty(), "every ErrorKind needs its name in kKindNames");

}  // namespace

std::string_view kind_name(ErrorKind kind) {
  const auto index = static_cast<std::size_t>(kind);
  if (index >= kKindNames.size()) return "Other";
  return kKindNames[index];
}

ErrorKind IoError::kind() const {
  if (const auto* code = std::get_if<std::int32_t>(&payload_)) return classify_os_code(*code);
  return std::get<Custom>(payload_).kind;
}

std::string render(const IoError& error) {
  std::string out;
  if (error.is_os()) {
    char digits[16];
    auto [end, ec] = std::to_chars(digits, digits + sizeof digits, error.os_code());
    (void)ec;  // sixteen digits hold any 32-bit value
    out += "Os { code: ";
    out.append(digits, end);
    out += ", kind: ";
    out += kind_name(error.kind());
    out += ", message: ";
    out += quote(os_error_message(error.os_code()));
    out += " }";
  } else {
    out += "Custom { kind: ";
    out += kind_name(error.kind());
    out += ", error: ";
    out += quote(error.message());
    out += " }";
  }
  return out;
}

}  // namespace tavrel
