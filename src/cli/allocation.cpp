// The allocation functions of both commands, tavrel and tavrel-sample, in place
// of the C++ library's operator new and delete: a nothrow allocation that fails
// gives a null pointer and nothing else, and any other falls back on a small
// reserve, so that an error line can still be made.
//
// The library reports a failed allocation by throwing, and builds its nothrow
// form on the throwing one. Under a tight address-space limit even the
// exception object cannot be had (its emergency pool is itself allocated at
// start-up), and the process would end in std::terminate. So here nothing
// throws: the reader's own allocations are nothrow and fail as values, and the
// few strings of an error message come from the reserve if malloc has nothing.
// Where even the reserve is used up, the out-of-memory error line, made from
// the reserve when malloc first had nothing, is written as it is, and the
// command ends with status 1.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include <string>

#include "src/cli/console.h"
#include "src/errors/os.h"
#include "tavrel/io_error.h"

namespace {

// Many times what the strings of one error line take. The tool has one thread.
constexpr std::size_t kReserveBytes = 16 * 1024;
constexpr std::size_t kAlignment = __STDCPP_DEFAULT_NEW_ALIGNMENT__;
alignas(kAlignment) unsigned char reserve[kReserveBytes];
std::size_t reserve_used = 0;

// The line written when no memory is left, made before the reserve is used.
char last_line[256];
std::size_t last_line_size = 0;
bool making_last_line = false;

bool in_reserve(const void* p) {
  const auto at = reinterpret_cast<std::uintptr_t>(p);
  const auto start = reinterpret_cast<std::uintptr_t>(reserve);
  return at >= start && at - start < kReserveBytes;
}

// `size` bytes of the reserve, or nullptr once it is used up. Its memory is
// never given back: it only has to last until the error line is written.
void* take_from_reserve(std::size_t size) {
  const std::size_t rounded = (size + kAlignment - 1) / kAlignment * kAlignment;
  if (size > kReserveBytes || rounded > kReserveBytes - reserve_used) return nullptr;
  void* taken = reserve + reserve_used;
  reserve_used += rounded;
  return taken;
}

void* allocate(std::size_t size) noexcept { return std::malloc(size == 0 ? 1 : size); }

// Renders the out-of-memory error line into last_line. Its strings come from
// the reserve, which is untouched until then, where malloc has nothing.
void make_last_line() noexcept {
  making_last_line = true;
  const std::string line =
      "Error: " + tavrel::render(tavrel::IoError::os(tavrel::out_of_memory_code()));
  last_line_size = line.size() < sizeof last_line ? line.size() : sizeof last_line;
  std::memcpy(last_line, line.data(), last_line_size);
  making_last_line = false;
}

void* allocate_without_failing(std::size_t size) noexcept {
  if (void* p = allocate(size)) return p;
  if (last_line_size == 0 && !making_last_line) make_last_line();
  if (void* p = take_from_reserve(size)) return p;
  // Not even the error line can be made: the one kept for this is written, and
  // the status says the command failed.
  tavrel::write_error_without_memory({last_line, last_line_size});
  std::_Exit(1);
}

void release(void* p) noexcept {
  if (!in_reserve(p)) std::free(p);
}

}  // namespace

void* operator new(std::size_t size) { return allocate_without_failing(size); }
void* operator new[](std::size_t size) { return allocate_without_failing(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { release(p); }
