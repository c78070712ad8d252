// The command's process: its set-up, and how a command ends.
#include "process.h"

#include "limits_table.h"
#include "printable.h"

#include <fcntl.h>
#include <malloc.h>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>

namespace zanbok {
namespace {

// A closed standard stream would hand its number to the next file opened,
// and the output could land in the input. Each gets /dev/null opened the
// wrong way round, so that using it fails (EBADF) instead of passing quietly.
void hold_standard_streams()
{
    for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO})
        if (fcntl(fd, F_GETFD) < 0 && errno == EBADF) {
            int held = open("/dev/null", fd == STDIN_FILENO ? O_WRONLY : O_RDONLY);
            if (held >= 0 && held != fd) {
                dup2(held, fd);
                close(held);
            }
        }
}

std::string unfinished_output;

Sheet *left_to_exit = nullptr;

} // namespace

std::string exit_status_text(std::span<const ExitStatus> statuses)
{
    std::string text = "Exit status:";
    for (const ExitStatus &s : statuses)
        text += "\n  " + std::to_string(static_cast<int>(s.code)) + "  " + std::string(s.meaning);
    return text;
}

void set_up_process()
{
    // Large buffers come straight from the system and go back to it when
    // freed, so the working space of one step is not still held by the next;
    // the C library would otherwise raise this threshold as it goes.
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
    // The threads that compile allocate little beyond their large buffers,
    // so they share the main arena rather than each reserving one of its own.
    mallopt(M_ARENA_MAX, 1);
    // Worker threads parse, check and format without deep recursion: a
    // small stack each keeps a thread per core within a limit on address
    // space (ulimit -v), where the default would reserve 8 MiB a thread.
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) == 0) {
        if (pthread_attr_setstacksize(&attr, std::size_t{1} << 20) == 0)
            pthread_setattr_default_np(&attr);
        pthread_attr_destroy(&attr);
    }
    // Past a file size limit a write then fails with EFBIG, which is reported
    // and cleaned up, instead of the signal ending the command mid-file.
    std::signal(SIGXFSZ, SIG_IGN);
    hold_standard_streams();
}

int finish_output(int status)
{
    errno = 0;
    bool failed = std::fflush(stdout) != 0 || std::ferror(stdout);
    int error = errno;
    std::cout.flush();
    failed = failed || !std::cout;
    if (!failed)
        return status;
    std::fprintf(stderr, "zanbok: cannot write to standard output: %s\n",
                 std::strerror(error ? error : EIO));
    return exit_failed;
}

int run_command(const std::function<int()> &command)
{
    try {
        return command();
    } catch (const std::bad_alloc &) {
        // Within a limit on address space, say which: it is the likely cause.
        rlimit limit{};
        std::string within = getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY
                                 ? " within the limit on address space (ulimit -v), " +
                                       size_text(static_cast<std::size_t>(limit.rlim_cur))
                                 : std::string();
        std::fprintf(stderr, "zanbok: out of memory%s\n", within.c_str());
    } catch (const std::exception &e) {
        // Module errors quote the module's texts and formula errors the formula.
        std::fprintf(stderr, "zanbok: %s\n", printable(e.what()).c_str());
    }
    if (!unfinished_output.empty())
        std::fprintf(stderr, "zanbok: %s\n", printable(unfinished_output).c_str());
    return exit_failed;
}

void leave_unfinished(std::string words) { unfinished_output = std::move(words); }

void leave_to_exit(std::unique_ptr<Sheet> sheet)
{
    delete left_to_exit;
    left_to_exit = sheet.release();
}

} // namespace zanbok
