/* The floor of printing a long line, for bench/run --only long: the whole file
 * read into a fresh buffer that the line must be held in before it is printed
 * (an anonymous mapping aligned to 2 MiB and advised for huge pages), filled by
 * pread in requests of 1 MiB and written once. Usage: line_floor FILE. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdint.h>
#include <sys/mman.h>
#include <unistd.h>

#define HUGE_PAGE ((size_t)2 << 20)
#define REQUEST ((size_t)1 << 20)

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  int fd = open(argv[1], O_RDONLY);
  if (fd < 0) return 1;
  off_t size = lseek(fd, 0, SEEK_END);
  if (size <= 0) return 1;

  size_t length = ((size_t)size + HUGE_PAGE - 1) / HUGE_PAGE * HUGE_PAGE;
  char* got = mmap(NULL, length + HUGE_PAGE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                   -1, 0);
  if (got == MAP_FAILED) return 1;
  char* buffer = (char*)(((uintptr_t)got + HUGE_PAGE - 1) & ~(uintptr_t)(HUGE_PAGE - 1));
  madvise(buffer, length, MADV_HUGEPAGE);

  size_t filled = 0;
  while (filled < (size_t)size) {
    size_t want = (size_t)size - filled < REQUEST ? (size_t)size - filled : REQUEST;
    ssize_t n = pread(fd, buffer + filled, want, (off_t)filled);
    if (n <= 0) return 1;
    filled += (size_t)n;
  }
  for (size_t written = 0; written < filled;) {
    ssize_t n = write(STDOUT_FILENO, buffer + written, filled - written);
    if (n <= 0) return 1;
    written += (size_t)n;
  }
  return 0;
}
