// Where a computed sheet goes: standard output, a device, or a regular file
// replaced in one step through a hidden file beside it, which a failure, a
// signal or a crash never leaves behind.
#include "output_file.h"

#include <fcntl.h>
#include <pthread.h>
#include <link.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <utility>
#include <vector>

namespace zanbok {
namespace {

// The hidden file to remove when a signal ends the command: every signal
// whose default action ends the process (SIGKILL cannot be caught), a fault in
// a module's code among them. The handler may only use what is safe in a
// signal handler, so the name is kept in a fixed buffer.
constexpr int fixed_cleanup_signals[] = {
    SIGHUP,  SIGINT,  SIGQUIT, SIGILL,  SIGTRAP, SIGABRT,   SIGBUS,  SIGFPE, SIGUSR1,
    SIGSEGV, SIGUSR2, SIGPIPE, SIGALRM, SIGTERM, SIGXCPU,   SIGXFSZ, SIGVTALRM, SIGPROF,
    SIGIO,   SIGPWR,  SIGSYS,
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
};
char pending_temp[PATH_MAX];
volatile std::sig_atomic_t temp_pending = 0;
struct sigaction saved_actions[NSIG];
bool replaced[NSIG];

template <class F> void for_each_cleanup_signal(F f)
{
    for (int sig : fixed_cleanup_signals)
        f(sig);
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; sig++)
        f(sig);
}

// A fault raised by the processor comes again when the faulting instruction
// runs again, now with the earlier action; any other signal is sent again.
extern "C" void remove_pending_temp(int sig, siginfo_t *info, void *)
{
    int saved_errno = errno;
    if (temp_pending)
        unlink(pending_temp);
    temp_pending = 0;
    sigaction(sig, &saved_actions[sig], nullptr);
    bool fault = (sig == SIGSEGV || sig == SIGBUS || sig == SIGILL || sig == SIGFPE) &&
                 info != nullptr && info->si_code > 0;
    if (!fault)
        raise(sig); // delivered when the handler returns: the usual ending
    errno = saved_errno;
}

// Holds off the cleanup signals while a step that must not be cut runs, such
// as making the hidden file and arming its removal. The fault signals are
// held too: one sent by another process then waits for the handler, while a
// real fault in these few system calls ends the process as it would anyway.
class SignalsHeld {
public:
    SignalsHeld()
    {
        sigset_t set;
        sigemptyset(&set);
        for_each_cleanup_signal([&](int sig) { sigaddset(&set, sig); });
        pthread_sigmask(SIG_BLOCK, &set, &old_);
    }
    ~SignalsHeld() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
    SignalsHeld(const SignalsHeld &) = delete;
    SignalsHeld &operator=(const SignalsHeld &) = delete;

private:
    sigset_t old_;
};

// A CPU-time limit whose soft value is its hard one ends the process with
// SIGKILL, which no handler sees; while a hidden file is pending the soft
// limit is a second lower, so that SIGXCPU comes first and is cleaned up.
rlimit saved_cpu_limit;
bool lowered_cpu_limit = false;

void lower_cpu_limit()
{
    rlimit cpu{};
    lowered_cpu_limit = false;
    if (getrlimit(RLIMIT_CPU, &cpu) != 0 || cpu.rlim_max == RLIM_INFINITY ||
        cpu.rlim_cur < cpu.rlim_max || cpu.rlim_max == 0)
        return;
    saved_cpu_limit = cpu;
    cpu.rlim_cur = cpu.rlim_max - 1;
    lowered_cpu_limit = setrlimit(RLIMIT_CPU, &cpu) == 0;
}

// Call with the signals held.
void arm_cleanup(const std::string &temp)
{
    std::snprintf(pending_temp, sizeof pending_temp, "%s", temp.c_str());
    temp_pending = 1;
    lower_cpu_limit();
    for_each_cleanup_signal([](int sig) {
        sigaction(sig, nullptr, &saved_actions[sig]);
        replaced[sig] = saved_actions[sig].sa_handler != SIG_IGN;
        if (!replaced[sig])
            return; // a signal the caller ignores stays ignored
        struct sigaction action {};
        action.sa_sigaction = remove_pending_temp;
        action.sa_flags = SA_SIGINFO;
        sigemptyset(&action.sa_mask);
        sigaction(sig, &action, nullptr);
    });
}

void disarm_cleanup()
{
    SignalsHeld held;
    temp_pending = 0;
    if (lowered_cpu_limit)
        setrlimit(RLIMIT_CPU, &saved_cpu_limit);
    lowered_cpu_limit = false;
    for_each_cleanup_signal([](int sig) {
        if (replaced[sig])
            sigaction(sig, &saved_actions[sig], nullptr);
        replaced[sig] = false;
    });
}

std::string cannot_write(const std::string &shown, const std::string &what)
{
    return "cannot write " + (shown == "standard output" ? "to " + shown : "'" + shown + "'") +
           ": " + what;
}

} // namespace

std::string output_target(const std::string &path)
{
    namespace fs = std::filesystem;
    fs::path p = path;
    for (int links = 0;; links++) {
        struct stat st {};
        if (lstat(p.c_str(), &st) != 0) {
            if (errno == ENOENT)
                return p.string(); // written as a new file
            throw OutputError(cannot_write(path, std::strerror(errno)));
        }
        if (!S_ISLNK(st.st_mode))
            return p.string();
        if (links == 40)
            throw OutputError(cannot_write(path, std::strerror(ELOOP)));
        std::error_code ec;
        fs::path link = fs::read_symlink(p, ec);
        if (ec)
            throw OutputError(cannot_write(path, ec.message()));
        p = link.is_absolute() ? link : p.parent_path() / link;
    }
}

void refuse_code_in_use(const std::string &path)
{
    struct stat out {};
    if (path == "-" || stat(output_target(path).c_str(), &out) != 0)
        return;
    std::vector<std::string> loaded = {"/proc/self/exe"};
    dl_iterate_phdr(
        [](dl_phdr_info *info, std::size_t, void *names) {
            if (info->dlpi_name != nullptr && info->dlpi_name[0] != '\0')
                static_cast<std::vector<std::string> *>(names)->push_back(info->dlpi_name);
            return 0;
        },
        &loaded);
    for (const std::string &name : loaded) {
        struct stat code {};
        if (stat(name.c_str(), &code) == 0 && code.st_dev == out.st_dev &&
            code.st_ino == out.st_ino)
            throw OutputError(cannot_write(
                path, "it is code in use by this command ('" +
                          (name == "/proc/self/exe" ? std::string("zanbok") : name) +
                          "'); writing it would replace it with the sheet"));
    }
}

OutputFile::OutputFile(const std::string &path) : shown_(path == "-" ? "standard output" : path)
{
    buffer_.reserve(std::size_t{1} << 16);
    if (path == "-") {
        fd_ = STDOUT_FILENO;
        return;
    }
    auto refuse = [&](const std::string &what) { throw OutputError(cannot_write(shown_, what)); };
    struct stat st {};
    if (stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        if (S_ISDIR(st.st_mode))
            refuse("it is a directory");
        if (!S_ISCHR(st.st_mode) && !S_ISBLK(st.st_mode) && !S_ISFIFO(st.st_mode))
            refuse("it is not a regular file, a device or a FIFO");
        fd_ = open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
        if (fd_ < 0)
            fail(errno);
        kind_ = Kind::Straight;
        return;
    }

    target_ = output_target(path);
    kind_ = Kind::Replace;
    if (stat(target_.c_str(), &st) == 0) {
        // Renaming over a file would pass over its own permissions.
        if (access(target_.c_str(), W_OK) != 0)
            fail(errno);
        mode_ = st.st_mode & 07777;
        uid_ = st.st_uid;
        gid_ = st.st_gid;
        if (st.st_nlink > 1)
            kind_ = Kind::InPlace;
    } else if (errno != ENOENT) {
        fail(errno);
    } else {
        mode_t mask = umask(0);
        umask(mask);
        mode_ = 0666 & ~mask;
        uid_ = geteuid();
        gid_ = getegid();
    }

    std::filesystem::path t(target_);
    std::filesystem::path dir = t.has_parent_path() ? t.parent_path() : ".";
    // The hidden name adds 8 bytes; the target's name is cut to leave room.
    long name_max = pathconf(dir.c_str(), _PC_NAME_MAX);
    std::string name = t.filename().string();
    std::size_t room = static_cast<std::size_t>(name_max > 8 ? name_max : NAME_MAX) - 8;
    temp_ = (dir / ("." + name.substr(0, room) + ".XXXXXX")).string();
    if (temp_.size() >= sizeof pending_temp)
        fail(ENAMETOOLONG);
    SignalsHeld held;
    fd_ = mkostemp(temp_.data(), O_CLOEXEC);
    if (fd_ < 0) {
        int error = errno;
        temp_.clear();
        // The file itself may be writable while its folder takes no new file.
        struct stat folder {};
        if ((error == EACCES || error == EPERM || error == ENOENT) &&
            stat(dir.c_str(), &folder) == 0 && S_ISDIR(folder.st_mode))
            throw OutputError(cannot_write(
                shown_, "its folder '" + dir.string() + "' does not allow a new file in it (" +
                            std::strerror(error) +
                            "); --out writes the result to a new file beside it and renames "
                            "that over it"));
        fail(error);
    }
    arm_cleanup(temp_);
}

OutputFile::~OutputFile() { discard(); }

void OutputFile::discard()
{
    if (fd_ >= 0 && kind_ != Kind::Stdout)
        close(fd_);
    fd_ = -1;
    if (!temp_.empty()) {
        unlink(temp_.c_str());
        temp_.clear();
        disarm_cleanup();
    }
}

std::string OutputFile::unfinished() const
{
    if (hidden_until_commit() || written_ == 0 || committed_)
        return "";
    return (kind_ == Kind::Stdout ? shown_ : "'" + shown_ + "'") +
           " is incomplete: it stops after its first " + std::to_string(written_) +
           " bytes, at the end of a row";
}

void OutputFile::fail(int error) const
{
    throw OutputError(cannot_write(shown_, std::strerror(error)));
}

namespace {

// Every byte, or the errno of the write that failed.
int write_all(int fd, const char *p, std::size_t n)
{
    while (n > 0) {
        ssize_t done = ::write(fd, p, n);
        if (done < 0 && errno == EINTR)
            continue;
        if (done <= 0)
            return done < 0 ? errno : EIO;
        p += done;
        n -= static_cast<std::size_t>(done);
    }
    return 0;
}

} // namespace

// Small pieces gather in the buffer; a piece of a buffer's size or more goes
// straight out after it, without a copy.
void OutputFile::write(std::string_view text)
{
    constexpr std::size_t chunk = std::size_t{1} << 16;
    if (buffer_.size() + text.size() < chunk) {
        buffer_.append(text);
        return;
    }
    flush();
    if (text.size() < chunk) {
        buffer_.append(text);
        return;
    }
    if (int error = write_all(fd_, text.data(), text.size()))
        fail(error);
    wrote(text.size());
}

void OutputFile::begin_placed() { flush(); }

void OutputFile::write_placed(std::size_t offset, std::string_view text) const
{
    const char *p = text.data();
    std::size_t n = text.size();
    off_t at = written_ + static_cast<off_t>(offset);
    while (n > 0) {
        ssize_t done = pwrite(fd_, p, n, at);
        if (done < 0 && errno == EINTR)
            continue;
        if (done <= 0)
            fail(done < 0 ? errno : EIO);
        p += done;
        n -= static_cast<std::size_t>(done);
        at += done;
    }
}

void OutputFile::end_placed(std::size_t bytes)
{
    if (lseek(fd_, written_ + static_cast<off_t>(bytes), SEEK_SET) < 0)
        fail(errno);
    wrote(bytes);
}

void OutputFile::flush()
{
    if (int error = write_all(fd_, buffer_.data(), buffer_.size()))
        fail(error);
    wrote(buffer_.size());
    buffer_.clear();
}

// A hidden file is written back to disk as it grows, so that the fsync of
// commit() has little left to wait for. Only a hint: fsync reports errors.
void OutputFile::wrote(std::size_t bytes)
{
    constexpr off_t step = off_t{256} << 10;
    written_ += static_cast<off_t>(bytes);
    if ((kind_ != Kind::Replace && kind_ != Kind::InPlace) || written_ - synced_ < step)
        return;
    sync_file_range(fd_, synced_, written_ - synced_, SYNC_FILE_RANGE_WRITE);
    synced_ = written_;
}

void OutputFile::commit()
{
    flush();
    committed_ = true;
    switch (kind_) {
    case Kind::Stdout:
        return;
    case Kind::Straight: {
        int fd = std::exchange(fd_, -1);
        if (close(fd) != 0)
            fail(errno);
        return;
    }
    case Kind::Replace:
        // The owner first: a change of owner clears the set-user-ID bits.
        if (fchown(fd_, uid_, gid_) != 0) {
            // Only root may give a file away; others keep the file as theirs.
        }
        if (fchmod(fd_, mode_) != 0)
            fail(errno);
        if (fsync(fd_) != 0)
            fail(errno);
        if (close(std::exchange(fd_, -1)) != 0)
            fail(errno);
        if (rename(temp_.c_str(), target_.c_str()) != 0)
            fail(errno);
        temp_.clear();
        disarm_cleanup();
        return;
    case Kind::InPlace:
        if (fsync(fd_) != 0)
            fail(errno);
        copy_in_place();
        return;
    }
}

// The complete text is in the hidden file; the target gets its blocks reserved
// first, so that a full disk or a file size limit is found while the old text
// is still whole. An advisory lock (flock) on the target keeps two commands
// that rewrite it at once from mixing their bytes: the second waits, and a
// signal still ends it while it waits.
void OutputFile::copy_in_place()
{
    int out = open(target_.c_str(), O_WRONLY | O_CLOEXEC);
    if (out < 0)
        fail(errno);
    int locked;
    do
        locked = flock(out, LOCK_EX);
    while (locked != 0 && errno == EINTR);
    if (locked != 0) {
        int error = errno;
        close(out);
        fail(error);
    }
    SignalsHeld held;
    struct stat st {};
    off_t size = lseek(fd_, 0, SEEK_END);
    if (size < 0 || fstat(out, &st) != 0) {
        int error = errno;
        close(out);
        fail(error);
    }
    if (size > 0) {
        if (int error = posix_fallocate(out, 0, size)) {
            if (ftruncate(out, st.st_size) != 0) {
                // The old text is whole; only reserved blocks stay past its end.
            }
            close(out);
            fail(error);
        }
    }
    char block[1 << 16];
    off_t at = 0;
    int error = 0;
    while (at < size && error == 0) {
        ssize_t n = pread(fd_, block, sizeof block, at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            error = n < 0 ? errno : EIO;
            break;
        }
        error = write_all(out, block, static_cast<std::size_t>(n));
        at += n;
    }
    if (error == 0 && ftruncate(out, size) != 0)
        error = errno;
    if (error == 0 && fsync(out) != 0)
        error = errno;
    if (close(out) != 0 && error == 0)
        error = errno;
    if (error != 0) {
        // The old text is partly overwritten: keep the complete one for the user.
        close(std::exchange(fd_, -1));
        std::string kept = std::exchange(temp_, {});
        disarm_cleanup();
        throw OutputError(cannot_write(shown_, std::string(std::strerror(error)) +
                                                   "; the complete result is in '" + kept + "'"));
    }
    discard();
}

} // namespace zanbok
