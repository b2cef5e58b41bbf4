// Runs a command and reports its wall time and peak resident memory.
//
//   bench_time REPORT COMMAND [ARGUMENT...]
//
// Writes "SECONDS PEAK_KIB" to the file REPORT once the command has ended and
// exits with its status (128 + the signal if a signal ended it).  The peak is
// wait4's ru_maxrss: the largest resident set of the command or of any
// descendant it waited for, so `bench_time R sh -c 'a | b'` reports the larger
// of a and b; put bench_time inside the pipeline to measure one stage alone.
// Standard input, output and error stay the command's.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>

int main(int ArgumentCount, char** Arguments) {
    if (ArgumentCount < 3) {
        std::fprintf(stderr, "usage: bench_time REPORT COMMAND [ARGUMENT...]\n");
        return 2;
    }
    const auto Start = std::chrono::steady_clock::now();
    const pid_t Child = fork();
    if (Child < 0) {
        std::perror("bench_time: fork");
        return 2;
    }
    if (Child == 0) {
        execvp(Arguments[2], Arguments + 2);
        std::perror("bench_time: exec");
        _exit(127);
    }
    int Status = 0;
    rusage Usage{};
    while (wait4(Child, &Status, 0, &Usage) < 0)
        if (errno != EINTR) {
            std::perror("bench_time: wait4");
            return 2;
        }
    const double Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
    std::FILE* Report = std::fopen(Arguments[1], "w");
    if (!Report || std::fprintf(Report, "%.3f %ld\n", Seconds, Usage.ru_maxrss) < 0 || std::fclose(Report) != 0) {
        std::perror("bench_time: report");
        return 2;
    }
    return WIFEXITED(Status) ? WEXITSTATUS(Status) : 128 + WTERMSIG(Status);
}
