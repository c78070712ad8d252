#include "pager.h"

#include "errors.h"
#include "printable.h"
#include "table_writer.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char **environ;

namespace zanbok {
namespace {

// Whether the table takes more lines than the screen shows beside the line
// a pager or the shell's prompt takes.
bool taller_than(const Sheet &sheet, std::size_t line_width, std::size_t height)
{
    if (std::size_t{sheet.rows()} + 1 >= height) // the column letters, then the rows
        return true;
    std::string table = sheet_table(sheet, line_width); // short: its blocks are counted
    return static_cast<std::size_t>(std::count(table.begin(), table.end(), '\n')) >= height;
}

// The pager's command: $PAGER through the shell, as git runs it, else less.
// Empty when PAGER asks for none.
std::vector<std::string> pager_command()
{
    const char *pager = std::getenv("PAGER");
    if (!pager)
        return {"less", "-FRSX"};
    std::string_view asked = pager;
    if (asked.find_first_not_of(" \t") == std::string_view::npos || asked == "cat")
        return {};
    return {"/bin/sh", "-c", std::string(asked)};
}

// The environment of the pager: less, unless told otherwise, quits when the
// text fits the screen, keeps what it showed, and cuts long lines.
std::vector<std::string> pager_environment()
{
    std::vector<std::string> env;
    for (char **e = environ; *e; e++)
        env.emplace_back(*e);
    if (!std::getenv("LESS"))
        env.emplace_back("LESS=FRSX");
    return env;
}

std::vector<char *> pointers(std::vector<std::string> &words)
{
    std::vector<char *> out;
    for (std::string &w : words)
        out.push_back(w.data());
    out.push_back(nullptr);
    return out;
}

// The signals a person's keys send go to the pager while it runs; the table
// is written on if they come, and a pager that quits early takes no more.
class HeldSignals {
public:
    HeldSignals()
    {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        for (std::size_t i = 0; i < std::size(signals_); i++)
            sigaction(signals_[i], &ignore, &before_[i]);
    }
    ~HeldSignals()
    {
        for (std::size_t i = 0; i < std::size(signals_); i++)
            sigaction(signals_[i], &before_[i], nullptr);
    }
    HeldSignals(const HeldSignals &) = delete;
    HeldSignals &operator=(const HeldSignals &) = delete;

private:
    static constexpr int signals_[] = {SIGPIPE, SIGINT, SIGQUIT};
    struct sigaction before_[std::size(signals_)]{};
};

// Text to the pager's standard input, in blocks; once the pager has quit,
// the rest is dropped.
class PagerInput {
public:
    explicit PagerInput(int fd) : fd_(fd) {}
    ~PagerInput() { close(fd_); }
    PagerInput(const PagerInput &) = delete;
    PagerInput &operator=(const PagerInput &) = delete;

    void write(std::string_view text)
    {
        buffer_ += text;
        if (buffer_.size() >= 1 << 16)
            flush();
    }
    void flush()
    {
        for (std::size_t at = 0; at < buffer_.size() && !quit_;) {
            ssize_t n = ::write(fd_, buffer_.data() + at, buffer_.size() - at);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                quit_ = true; // EPIPE: the person has seen enough
                break;
            }
            at += static_cast<std::size_t>(n);
        }
        buffer_.clear();
    }

private:
    int fd_;
    bool quit_ = false;
    std::string buffer_;
};

// Starts the pager with its standard input from a pipe: the pipe's end to
// write, or -1 when the pager could not be started.
int start_pager(std::vector<std::string> command, pid_t &pid)
{
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0)
        return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ends[0], STDIN_FILENO);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int s : {SIGPIPE, SIGINT, SIGQUIT})
        sigaddset(&defaults, s);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
    std::vector<std::string> env = pager_environment();
    int error = posix_spawnp(&pid, command[0].c_str(), &actions, &attr, pointers(command).data(),
                             pointers(env).data());
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    close(ends[0]);
    if (error != 0) {
        close(ends[1]);
        return -1;
    }
    return ends[1];
}

} // namespace

std::size_t terminal_height()
{
    winsize size{};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0)
        return size.ws_row;
    return 0;
}

bool page_table(const Sheet &sheet, std::size_t line_width, std::size_t paged_width,
                std::size_t height)
{
    // A terminal that cannot place the cursor gets no pager, as systemd's
    // tools have it: less would only ask for RETURN there.
    const char *term = std::getenv("TERM");
    if (!term || std::string_view(term) == "dumb")
        return false;
    if (height == 0 || !taller_than(sheet, line_width, height))
        return false;
    std::vector<std::string> command = pager_command();
    if (command.empty())
        return false;
    std::fflush(stdout);
    pid_t pid = -1;
    int fd = start_pager(command, pid);
    if (fd < 0)
        return false; // no less on this machine: the table as it is
    // The pager is waited for however the writing ends, so that the shell's
    // prompt never comes back while it still holds the terminal.
    HeldSignals held;
    auto wait_for_pager = [pid] {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return status;
    };
    try {
        PagerInput input(fd);
        write_table(
            sheet, [&input](std::string_view s) { input.write(s); }, paged_width);
        input.flush();
    } catch (...) {
        wait_for_pager(); // the pipe is closed by now: the pager has all there is
        throw;
    }
    int status = wait_for_pager();
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
        return true;
    // The shell's own statuses for a command it found no program for, or
    // could not run: the pager never showed the table, which comes straight.
    if (WIFEXITED(status) && (WEXITSTATUS(status) == 127 || WEXITSTATUS(status) == 126)) {
        std::fprintf(stderr, "zanbok: the pager '%s' could not be run (status %d); the table "
                             "follows without it\n",
                     printable(command.back()).c_str(), WEXITSTATUS(status));
        return false;
    }
    std::string how = WIFEXITED(status)
                          ? "ended with status " + std::to_string(WEXITSTATUS(status))
                          : std::string("was ended by signal ") + std::to_string(WTERMSIG(status));
    throw OutputError("the pager '" + command.back() + "' " + how +
                      "; --no-pager writes the table straight");
}

} // namespace zanbok
