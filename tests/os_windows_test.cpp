// Windows' error codes under the real system API: classification, the message
// lookup compared with FormatMessageW called here, NTSTATUS codes, fallbacks;
// and the names told by their form: named pipes and the console.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "src/errors/os.h"
#include "src/errors/windows_codes.h"
#include "src/os/windows_io.h"
#include "src/text/utf16.h"
#include "src/text/white_space.h"
#include "tavrel/io_error.h"

namespace tavrel {
namespace {

// What FormatMessageW itself says for `code` from `module` (or the system).
std::optional<std::string> system_text(DWORD code, HMODULE module) {
  wchar_t buffer[2048];
  DWORD flags = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
  if (module) flags |= FORMAT_MESSAGE_FROM_HMODULE;
  const DWORD n = FormatMessageW(flags, module, code, 0x0800, buffer, 2048, nullptr);
  if (n == 0) return std::nullopt;
  return text::utf16_to_utf8({reinterpret_cast<const char16_t*>(buffer), n});
}

TEST(WindowsOsTest, ClassifiesByTheWindowsTable) {
  for (std::int32_t code : {2, 3, 5, 80, 109, 232, 995, 10013, 10061, 6, 0, -1}) {
    EXPECT_EQ(classify_os_code(code), classify_windows_code(code)) << code;
  }
}

TEST(WindowsOsTest, MessageIsTheSystemTextTrimmed) {
  for (DWORD code : {2u, 5u, 87u, 183u}) {
    const std::optional<std::string> raw = system_text(code, nullptr);
    ASSERT_TRUE(raw.has_value()) << code;
    const std::string message = os_error_message(static_cast<std::int32_t>(code));
    EXPECT_EQ(message, text::trim_trailing_white_space(*raw)) << code;
    EXPECT_FALSE(message.empty());
    EXPECT_NE(message.back(), '\n');
    EXPECT_NE(message.back(), '\r');
  }
  const std::string line = render(IoError::os(2));
  EXPECT_TRUE(line.starts_with("Os { code: 2, kind: NotFound, message: \"")) << line;
}

TEST(WindowsOsTest, NtStatusCodesAreLookedUpInNtdll) {
  const HMODULE ntdll = GetModuleHandleW(L"NTDLL.DLL");
  ASSERT_NE(ntdll, nullptr);
  const DWORD status = 0xC0000034;  // STATUS_OBJECT_NAME_NOT_FOUND
  const auto code = static_cast<std::int32_t>(status | 0x10000000);
  const std::optional<std::string> raw = system_text(status, ntdll);
  if (raw) {
    EXPECT_EQ(os_error_message(code), text::trim_trailing_white_space(*raw));
  } else {
    // The fallback names the code with the bit cleared.
    EXPECT_TRUE(os_error_message(code).starts_with(
        "OS Error " + std::to_string(static_cast<std::int32_t>(status)) +
        " (FormatMessageW() returned error "));
  }
}

TEST(WindowsOsTest, CodeWithoutAMessageGetsTheFallbackText) {
  const DWORD code = 0x0BADC0DE & ~0x10000000u;
  ASSERT_FALSE(system_text(code, nullptr).has_value());
  const DWORD lookup_error = GetLastError();
  EXPECT_EQ(os_error_message(static_cast<std::int32_t>(code)),
            "OS Error " + std::to_string(code) + " (FormatMessageW() returned error " +
                std::to_string(static_cast<std::int32_t>(lookup_error)) + ")");
}

// Every form of a named pipe's path is told before it is opened; names that
// only look alike are files.
TEST(WindowsOsTest, TellsNamedPipesAndTheConsoleByTheirPaths) {
  const struct {
    const wchar_t* path;
    bool pipe;
    bool console;
  } rows[] = {
      {L"\\\\.\\pipe\\name", true, false},
      {L"//./PIPE/name", true, false},
      {L"\\\\?\\pipe\\name", true, false},
      {L"\\\\server\\pipe\\name", true, false},
      {L"\\\\?\\UNC\\server\\pipe\\name", true, false},
      {L"\\\\.\\GLOBALROOT\\Device\\NamedPipe\\name", true, false},
      {L"\\\\server\\share\\pipe\\name", false, false},
      {L"C:\\pipe\\name", false, false},
      {L"\\\\.\\pipes\\name", false, false},
      {L"pipe", false, false},
      {L"CON", false, true},
      {L"conin$", false, true},
      {L"\\\\.\\CONOUT$", false, true},
      {L"con.txt", false, false},
      {L"CONSOLE", false, false},
  };
  for (const auto& row : rows) {
    const std::wstring path = row.path;
    EXPECT_EQ(is_pipe_path(path), row.pipe) << std::string(path.begin(), path.end());
    EXPECT_EQ(is_console_path(path), row.console) << std::string(path.begin(), path.end());
  }
}

}  // namespace
}  // namespace tavrel
