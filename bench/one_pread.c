/* The cold floor of an ordinary pick for bench/run: what a program must read
 * of a large file to print a line of it, at the least: one 4 KiB read of a
 * random page (open, lseek, getrandom, pread, write). Usage: one_pread FILE */
#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  int fd = open(argv[1], O_RDONLY);
  if (fd < 0) return 1;
  off_t size = lseek(fd, 0, SEEK_END);
  if (size <= 0) return 1;
  unsigned long long draw;
  if (getrandom(&draw, sizeof draw, 0) != sizeof draw) return 1;
  off_t pages = (size + 4095) / 4096;
  char page[4096];
  ssize_t got = pread(fd, page, sizeof page, (off_t)(draw % (unsigned long long)pages) * 4096);
  if (got <= 0) return 1;
  return write(STDOUT_FILENO, page, (size_t)got) < 0;
}
