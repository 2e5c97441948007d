/* Runs one program and reports what it cost: CPU time (user + system) in
 * seconds, peak resident memory in KiB, and how it ended.
 *
 *   run-stats TIMEOUT MEMORY INPUT PROGRAM [ARGUMENT...]
 *
 * INPUT becomes the program's standard input ("-" for none); its output is
 * thrown away. A program still running after TIMEOUT seconds is killed; its
 * address space is limited to MEMORY MiB (a program that asks for more
 * fails as out of memory, rather than the machine running out). 0 means no
 * limit, for either. Prints one line: "<cpu seconds> <peak KiB> <exit status>
 * <timed out: 0 or 1> <wall seconds>"; an exit status of -1 means a signal
 * ended it.
 *
 * The benchmark scripts start their programs through this small process
 * rather than from the interpreter that drives them: a child's peak memory
 * counts the memory of the process it was started from, and the
 * interpreter's would add to every figure. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static volatile sig_atomic_t timed_out = 0;
static pid_t child = 0;

static void on_alarm(int sig) {
    (void)sig;
    timed_out = 1;
    if (child > 0) kill(child, SIGKILL);
}

int main(int argc, char** argv) {
    if (argc < 5) {
        fputs("usage: run-stats TIMEOUT MEMORY INPUT PROGRAM [ARGUMENT...]\n", stderr);
        return 2;
    }
    const unsigned timeout = (unsigned)strtoul(argv[1], NULL, 10);
    const unsigned long memory_mib = strtoul(argv[2], NULL, 10);
    const char* input = argv[3];
    struct timespec start, end;
    clock_gettime(CLOCK_MONOTONIC, &start);
    child = fork();
    if (child < 0) {
        perror("run-stats: fork");
        return 2;
    }
    if (child == 0) {
        int in = open(input[0] == '-' && input[1] == 0 ? "/dev/null" : input, O_RDONLY | O_CLOEXEC);
        int out = open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (in < 0 || out < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(out, 2) < 0) _exit(127);
        if (memory_mib) {
            const struct rlimit limit = {(rlim_t)memory_mib << 20, (rlim_t)memory_mib << 20};
            if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(127);
        }
        execvp(argv[4], argv + 4);
        _exit(127);
    }
    struct sigaction sa = {0};
    sa.sa_handler = on_alarm;
    sigaction(SIGALRM, &sa, NULL);
    if (timeout) alarm(timeout);
    int status = 0;
    struct rusage usage;
    /* The child is reaped only here, so the alarm can never signal another
     * process that took its id. */
    while (wait4(child, &status, 0, &usage) < 0)
        if (errno != EINTR) {
            perror("run-stats: wait4");
            return 2;
        }
    clock_gettime(CLOCK_MONOTONIC, &end);
    alarm(0);
    const double cpu = (double)usage.ru_utime.tv_sec + (double)usage.ru_utime.tv_usec / 1e6 +
                       (double)usage.ru_stime.tv_sec + (double)usage.ru_stime.tv_usec / 1e6;
    const double wall = (double)(end.tv_sec - start.tv_sec) + (double)(end.tv_nsec - start.tv_nsec) / 1e9;
    printf("%.6f %ld %d %d %.6f\n", cpu, usage.ru_maxrss, WIFEXITED(status) ? WEXITSTATUS(status) : -1, (int)timed_out,
           wall);
    return 0;
}
