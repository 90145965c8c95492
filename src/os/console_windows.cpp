// Windows' standard streams for the entry: a console gets the line as UTF-16
// through WriteConsoleW, a file or pipe gets its UTF-8 bytes unchanged.
#include <windows.h>

#include <string>

#include "src/cli/console.h"
#include "src/errors/messages.h"
#include "src/errors/os.h"
#include "src/os/windows_io.h"
#include "src/text/utf16.h"

namespace tavrel {
namespace {

// Lines up to this size go out with their LF in one write.
constexpr std::size_t kJoinLimit = 64 * 1024;
// WriteConsoleW is handed at most this many UTF-16 units at a time.
constexpr std::size_t kConsoleChunk = 16 * 1024;

// A failure of the first write with ERROR_INVALID_HANDLE on a handle the
// process does not hold means there is no stream. A handle that is there but
// refuses writes fails (a file opened for reading with ERROR_ACCESS_DENIED, or
// under Wine a Linux descriptor open for reading, with ERROR_INVALID_HANDLE).
std::expected<Written, IoError> failure(HANDLE handle, bool wrote_any) {
  const std::int32_t code = last_os_error();
  DWORD flags = 0;
  if (!wrote_any && code == ERROR_INVALID_HANDLE && !::GetHandleInformation(handle, &flags)) {
    return Written::kNoSuchStream;
  }
  return std::unexpected(IoError::os(code));
}

std::expected<Written, IoError> write_console(HANDLE handle, std::string_view text) {
  std::u16string wide = text::utf8_to_utf16(text);
  wide += u'\n';
  std::size_t done = 0;
  bool wrote_any = false;
  while (done < wide.size()) {
    const std::size_t left = wide.size() - done;
    std::size_t count = left < kConsoleChunk ? left : kConsoleChunk;
    // Keep a surrogate pair in one call. cppcheck 2.10 takes kConsoleChunk for 0 here:
    // cppcheck-suppress knownConditionTrueFalse
    if (count < left && wide[done + count - 1] >= 0xD800 && wide[done + count - 1] <= 0xDBFF) {
      --count;
    }
    DWORD written = 0;
    if (!::WriteConsoleW(handle, wide.data() + done, static_cast<DWORD>(count), &written,
                         nullptr)) {
      return failure(handle, wrote_any);
    }
    if (written == 0) return std::unexpected(stream_took_nothing());
    wrote_any = true;
    done += written;
  }
  return Written::kWritten;
}

std::expected<Written, IoError> write_bytes(HANDLE handle, std::string_view bytes,
                                            bool& wrote_any) {
  while (!bytes.empty()) {
    DWORD written = 0;
    if (!::WriteFile(handle, bytes.data(), transfer_size(bytes.size()), &written, nullptr)) {
      return failure(handle, wrote_any);
    }
    if (written == 0) return std::unexpected(stream_took_nothing());
    wrote_any = true;
    bytes.remove_prefix(written);
  }
  return Written::kWritten;
}

}  // namespace

std::expected<Written, IoError> write_line(Stream stream, std::string_view text, char end) {
  const HANDLE handle =
      standard_handle(stream == Stream::kOutput ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
  if (handle == nullptr) return Written::kNoSuchStream;
  DWORD mode = 0;
  // A console takes lines as text; items ended otherwise go out as their bytes.
  if (end == '\n' && ::GetConsoleMode(handle, &mode)) return write_console(handle, text);

  bool wrote_any = false;
  if (text.size() < kJoinLimit) {
    std::string joined(text);
    joined += end;
    return write_bytes(handle, joined, wrote_any);
  }
  auto body = write_bytes(handle, text, wrote_any);
  if (!body || *body == Written::kNoSuchStream) return body;
  return write_bytes(handle, std::string_view(&end, 1), wrote_any);
}

void write_error_without_memory(std::string_view line) noexcept {
  const HANDLE handle = standard_handle(STD_ERROR_HANDLE);
  if (handle == nullptr) return;
  // The line is short and ASCII: one write each takes it, a console too.
  DWORD written = 0;
  (void)::WriteFile(handle, line.data(), transfer_size(line.size()), &written, nullptr);
  (void)::WriteFile(handle, "\n", 1, &written, nullptr);
}

}  // namespace tavrel
