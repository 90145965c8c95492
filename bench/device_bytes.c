/* Device bytes for bench/run: runs a command with its output thrown away, and
 * prints the bytes it had read from the storage device (read_bytes of its
 * /proc/PID/io, read once it has exited but before it is reaped).
 * Usage: device_bytes COMMAND [ARG...] */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  pid_t pid = fork();
  if (pid < 0) return 1;
  if (pid == 0) {
    int null = open("/dev/null", O_WRONLY);
    if (null < 0 || dup2(null, STDOUT_FILENO) < 0) _exit(127);
    execvp(argv[1], argv + 1);
    _exit(127);
  }
  siginfo_t info;
  if (waitid(P_PID, (id_t)pid, &info, WEXITED | WNOWAIT) != 0) return 1;
  char path[64];
  snprintf(path, sizeof path, "/proc/%d/io", (int)pid);
  FILE* io = fopen(path, "r");
  long long bytes = -1;
  char line[128];
  while (io != NULL && fgets(line, sizeof line, io) != NULL) {
    if (sscanf(line, "read_bytes: %lld", &bytes) == 1) break;
  }
  if (io != NULL) fclose(io);
  int status;
  if (waitpid(pid, &status, 0) != pid) return 1;
  if (bytes < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return 1;
  printf("%lld\n", bytes);
  return 0;
}
