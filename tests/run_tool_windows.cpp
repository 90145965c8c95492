// Windows' child-process runner for the end-to-end tests: CreateProcessW with
// the standard handles redirected to files, and a wait with a time limit.
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "run_tool.h"
#include "src/text/utf16.h"

namespace tavrel::testing {
namespace {

// Each UTF-16 unit is copied into one wchar_t, which has 16 bits on Windows, so a surrogate pair
// stays two units.
std::wstring wide(const std::string& utf8) {
  const std::u16string u16 = text::utf8_to_utf16(utf8);
  return {u16.begin(), u16.end()};
}

// Quotes one argument so that the child's command-line parser gives it back.
void append_quoted(std::wstring& line, const std::wstring& arg) {
  // The quotes are added even where none seem needed: an empty argument would otherwise vanish
  // from the command line and one with a space would split in two.
  line += L'"';
  std::size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes are literal to the parser unless a quote follows them. So a\b keeps its single
    // backslash, while one backslash before a quote becomes three and the quote: a pair read as
    // one backslash, then an escaped quote.
    line.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    line += c;
  }
  line.append(backslashes * 2, L'\\');
  line += L'"';
}

// The capture file at `path`, created empty and opened for `access` only.
HANDLE capture_file(const std::wstring& path, DWORD access) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  return CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                     CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

std::string slurp(const std::wstring& path) {
  std::ifstream in(std::filesystem::path(path), std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

}  // namespace

RunResult run_tool(const std::string& program, const RunOptions& options) {
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  const std::wstring base = std::wstring(temp) + L"tavrel-run-" +
                            std::to_wstring(GetCurrentProcessId()) + L"-" +
                            std::to_wstring(GetTickCount64());
  const std::wstring out_path = base + L".out";
  const std::wstring err_path = base + L".err";

  HANDLE pipe_read = nullptr;
  HANDLE pipe_write = nullptr;
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  CreatePipe(&pipe_read, &pipe_write, &inherit, 0);
  // With the only reading end gone, whatever the child writes to the pipe fails. The writing end
  // stays open here because either stream, or both, may be given it.
  CloseHandle(pipe_read);  // nobody will ever read it

  auto handle_for = [&](Sink sink, const std::wstring& path) -> HANDLE {
    switch (sink) {
      case Sink::kCapture:
        return capture_file(path, GENERIC_WRITE);
      case Sink::kReadOnly:
        return capture_file(path, GENERIC_READ);
      case Sink::kClosedPipe:
        return pipe_write;
      default:
        return nullptr;
    }
  };
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = nullptr;
  startup.hStdOutput = handle_for(options.out, out_path);
  startup.hStdError = handle_for(options.err, err_path);

  // The program is quoted like the arguments: CreateProcessW gets no application name below and
  // takes it from the first token of this line.
  std::wstring line;
  append_quoted(line, wide(program));
  for (const std::string& arg : options.args) {
    line += L' ';
    append_quoted(line, wide(arg));
  }
  const std::wstring cwd = wide(options.cwd);
  PROCESS_INFORMATION process{};
  RunResult result;
  // CreateProcessW may write into the command line, hence the mutable data(). TRUE lets the child
  // inherit the handles that were created inheritable.
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                      cwd.empty() ? nullptr : cwd.c_str(), &startup, &process)) {
    result.err = "CreateProcessW failed with " + std::to_string(GetLastError());
  } else {
    if (WaitForSingleObject(process.hProcess, options.timeout_seconds * 1000) == WAIT_TIMEOUT) {
      TerminateProcess(process.hProcess, 255);
      // TerminateProcess returns before the process is gone, so this waits for its end before the
      // exit code and the files are read.
      WaitForSingleObject(process.hProcess, INFINITE);
      result.timed_out = true;
    }
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    result.exit_code = static_cast<int>(code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
  }
  // The pipe's writing end is skipped because it may stand in both streams and is closed once
  // below.
  for (HANDLE h : {startup.hStdOutput, startup.hStdError}) {
    if (h != nullptr && h != INVALID_HANDLE_VALUE && h != pipe_write) CloseHandle(h);
  }
  CloseHandle(pipe_write);
  auto captured = [](Sink sink) { return sink == Sink::kCapture || sink == Sink::kReadOnly; };
  if (captured(options.out)) result.out = slurp(out_path);
  // Appended, so that a CreateProcessW failure noted above survives.
  if (captured(options.err)) result.err += slurp(err_path);
  DeleteFileW(out_path.c_str());
  DeleteFileW(err_path.c_str());
  return result;
}

}  // namespace tavrel::testing
