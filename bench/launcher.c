/* mivo-bench-launch COMMAND [ARGS...]: starts one server for the driver so
 * that the server's peak RSS is its own. A process's peak RSS as wait4()
 * reports it includes the memory of whatever process it was forked from, up
 * to its exec; the driver holds every answer in memory, so servers are forked
 * from this small process instead.
 *
 * Descriptors: 0 and 1 are handed to the server; the driver writes one byte
 * to descriptor 3 to say "start now" (so the start-up of this launcher is not
 * timed); on descriptor 4 this writes "ready\n" once it waits for that byte,
 * and at the end one line: the server's wait status and its peak RSS in KiB. */
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: %s COMMAND [ARGS...]\n", argv[0]);
    return 2;
  }
  if (write(4, "ready\n", 6) != 6) return 1;
  char go;
  if (read(3, &go, 1) != 1) return 1;
  const pid_t launcher = getpid();
  pid_t pid = fork();
  if (pid < 0) return 1;
  if (pid == 0) {
    /* The driver kills this launcher when a run passes its deadline; the
     * server must not outlive it and load the runs that follow. */
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != launcher) _exit(127);
    close(3);
    close(4);
    execvp(argv[1], argv + 1);
    fprintf(stderr, "mivo-bench-launch: %s: %s\n", argv[1], strerror(errno));
    _exit(127);
  }
  /* The server alone holds its pipes, so its exit is what ends the output. */
  close(0);
  close(1);
  int status = 0;
  struct rusage usage;
  memset(&usage, 0, sizeof usage);
  while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  char report[64];
  int n = snprintf(report, sizeof report, "%d %ld\n", status, usage.ru_maxrss);
  return write(4, report, (size_t)n) == n ? 0 : 1;
}
