/* Runs a command and prints "cpu-seconds kilobytes": its user + system time to the microsecond
 * and its peak resident memory, from wait4. /usr/bin/time rounds the times to 10 ms, too coarse
 * for inputs that take a tenth of a second. Its standard output goes to /dev/null and its
 * standard error to the file named first. The exit status is the command's (127 when it cannot
 * be run, 128 + n when signal n ended it). */
#include <fcntl.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: cpu_time STDERR_FILE COMMAND [ARG...]\n");
    return 2;
  }
  pid_t pid = fork();
  if (pid < 0) return 127;
  if (pid == 0) {
    int out = open("/dev/null", O_WRONLY);
    int err = open(argv[1], O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) _exit(127);
    execvp(argv[2], argv + 2);
    _exit(127);
  }
  int status = 0;
  struct rusage u;
  if (wait4(pid, &status, 0, &u) < 0) return 127;
  printf("%.4f %ld\n",
         (double)(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
             (double)(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6,
         u.ru_maxrss);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WEXITSTATUS(status);
}
