/* The start-up floor for bench/run: the least a static program can do to print
 * a line of a small file (open, lseek, pread, write), with no C++ runtime and
 * no random draw. Usage: floor FILE; prints the line around the middle byte. */
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  int fd = open(argv[1], O_RDONLY);
  if (fd < 0) return 1;
  off_t size = lseek(fd, 0, SEEK_END);
  if (size <= 0) return 1;

  /* One 200-byte block centred on the middle byte, as the reader's scans read. */
  char block[200];
  off_t middle = size / 2;
  off_t from = middle >= 100 ? middle - 100 : 0;
  ssize_t got = pread(fd, block, sizeof block, from);
  if (got <= 0) return 1;

  size_t at = (size_t)(middle - from);
  size_t start = at;
  while (start > 0 && block[start - 1] != '\n') --start;
  const char* lf = memchr(block + at, '\n', (size_t)got - at);
  size_t end = lf != NULL ? (size_t)(lf - block) + 1 : (size_t)got;
  return write(STDOUT_FILENO, block + start, end - start) < 0;
}
