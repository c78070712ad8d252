// Checked reads of untrusted memory: the kernel copies the bytes (with
// process_vm_readv, or through a pipe where that is refused) and reports a bad
// address as an error instead of a fault.
#include "addin/checked_memory.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

namespace zanbok {
namespace {

// Chunks never cross a page, so a text that ends just before an unmapped page
// is read whole and one that runs into it fails only at that page.
constexpr std::size_t page = 4096;

bool vm_read(void *dst, const void *src, std::size_t size, bool &denied)
{
    iovec local{dst, size};
    iovec remote{const_cast<void *>(src), size};
    ssize_t n = process_vm_readv(getpid(), &local, 1, &remote, 1, 0);
    if (n < 0 && (errno == ENOSYS || errno == EPERM))
        denied = true;
    return n == static_cast<ssize_t>(size);
}

// A pipe whose ends stay open for the life of the process; the kernel copies
// from `src` into it and reports EFAULT for an address we may not read.
struct Pipe {
    int fd[2] = {-1, -1};
    Pipe()
    {
        if (pipe2(fd, O_CLOEXEC | O_NONBLOCK) != 0)
            fd[0] = fd[1] = -1;
    }
    bool usable() const { return fd[0] >= 0; }
};

// Empties the pipe after a write that stopped part way at a bad address.
void drain(int fd)
{
    char scrap[page];
    while (read(fd, scrap, sizeof scrap) > 0) {
    }
}

bool pipe_read(void *dst, const void *src, std::size_t size)
{
    static Pipe channel;
    if (!channel.usable())
        return false;
    auto *out = static_cast<char *>(dst);
    auto *in = static_cast<const char *>(src);
    while (size > 0) {
        std::size_t n = std::min(size, page); // at most PIPE_BUF: written whole or not at all
        // The system call itself, not the C library's write: the bytes past a
        // text's end are read on purpose, and a sanitizer's wrapper of write
        // would take that for an overflow.
        ssize_t w;
        do
            w = syscall(SYS_write, channel.fd[1], in, n);
        while (w < 0 && errno == EINTR);
        if (w != static_cast<ssize_t>(n)) {
            drain(channel.fd[0]);
            return false;
        }
        std::size_t got = 0;
        while (got < n) {
            ssize_t r = read(channel.fd[0], out + got, n - got);
            if (r < 0 && errno == EINTR)
                continue;
            if (r <= 0)
                return false;
            got += static_cast<std::size_t>(r);
        }
        in += n;
        out += n;
        size -= n;
    }
    return true;
}

ReadMethod probe_method()
{
    char probe = 0, copy = 1;
    bool denied = false;
    if (vm_read(&copy, &probe, 1, denied))
        return ReadMethod::ProcessVm;
    if (pipe_read(&copy, &probe, 1))
        return ReadMethod::Pipe;
    return ReadMethod::None;
}

} // namespace

ReadMethod read_method()
{
    static const ReadMethod method = probe_method();
    return method;
}

bool checked_read(void *dst, const void *src, std::size_t size)
{
    if (size == 0)
        return true;
    switch (read_method()) {
    case ReadMethod::ProcessVm: {
        bool denied = false;
        return vm_read(dst, src, size, denied);
    }
    case ReadMethod::Pipe:
        return pipe_read(dst, src, size);
    case ReadMethod::None:
        return false;
    }
    return false;
}

std::optional<std::string> checked_text(const char *p, std::size_t limit)
{
    std::string out;
    char chunk[page];
    for (;;) {
        auto address = reinterpret_cast<std::uintptr_t>(p);
        std::size_t n = page - address % page;
        n = std::min(n, limit - out.size() + 1); // room for the text and its NUL
        if (!checked_read(chunk, p, n))
            return std::nullopt;
        if (const void *nul = std::memchr(chunk, '\0', n)) {
            out.append(chunk, static_cast<const char *>(nul) - chunk);
            return out;
        }
        if (out.size() + n > limit)
            return std::nullopt;
        out.append(chunk, n);
        p += n;
    }
}

} // namespace zanbok
