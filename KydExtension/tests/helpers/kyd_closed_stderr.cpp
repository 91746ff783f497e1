// Runs a program with its standard error on a pipe whose reading end is closed, so that its
// first write there fails (EPIPE): kyd_closed_stderr program [argument...].
#include <unistd.h>

int main(int argc, char* argv[]) {
    if (argc < 2) return 2;
    int ends[2];
    if (::pipe(ends) != 0) return 2;
    ::close(ends[0]);
    if (::dup2(ends[1], STDERR_FILENO) < 0) return 2;
    ::close(ends[1]);
    ::execv(argv[1], argv + 1);
    return 127;
}
