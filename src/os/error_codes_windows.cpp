// Windows' side of the error record: system error codes classified by the
// Windows table, and their texts from the system message table.
#include <windows.h>

#include <string>

#include "src/errors/os.h"
#include "src/errors/windows_codes.h"
#include "src/text/utf16.h"
#include "src/text/white_space.h"

namespace tavrel {

ErrorKind classify_os_code(std::int32_t code) { return classify_windows_code(code); }

std::string os_error_message(std::int32_t code) {
  // Codes with this bit set carry an NTSTATUS, whose texts live in NTDLL.DLL.
  constexpr DWORD kNtStatusBit = 0x10000000;
  constexpr DWORD kLanguage = 0x0800;  // neutral language, system default sublanguage
  constexpr DWORD kBufferUnits = 2048;

  DWORD lookup = static_cast<DWORD>(code);
  DWORD flags = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
  HMODULE module = nullptr;
  if (lookup & kNtStatusBit) {
    module = ::GetModuleHandleW(L"NTDLL.DLL");
    if (module != nullptr) {
      flags |= FORMAT_MESSAGE_FROM_HMODULE;
      lookup &= ~kNtStatusBit;
    }
  }
  const std::string shown = std::to_string(static_cast<std::int32_t>(lookup));

  wchar_t buffer[kBufferUnits];
  const DWORD units =
      ::FormatMessageW(flags, module, lookup, kLanguage, buffer, kBufferUnits, nullptr);
  if (units == 0) {
    const auto error = static_cast<std::int32_t>(::GetLastError());
    return "OS Error " + shown + " (FormatMessageW() returned error " + std::to_string(error) + ")";
  }
  const std::optional<std::string> text =
      text::utf16_to_utf8({reinterpret_cast<const char16_t*>(buffer), units});
  if (!text) return "OS Error " + shown + " (FormatMessageW() returned invalid UTF-16)";
  return std::string(text::trim_trailing_white_space(*text));
}

std::int32_t out_of_memory_code() { return ERROR_NOT_ENOUGH_MEMORY; }

std::int32_t last_os_error() { return static_cast<std::int32_t>(::GetLastError()); }

bool out_of_descriptors(std::int32_t code) { return code == ERROR_TOO_MANY_OPEN_FILES; }

}  // namespace tavrel
