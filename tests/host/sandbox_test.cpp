// Checked reads where a sandbox denies process_vm_readv: the reads fall back to
// a pipe, which still reports a bad address, so malformed modules are refused
// as before and none of them faults. The filter is installed before any test
// runs, with the errno named by SANDBOX_ERRNO (EPERM or ENOSYS), and denies
// pipes as well when SANDBOX_DENY_PIPES is set.
#include "addin/calls.h"
#include "addin/checked_memory.h"
#include "eval_helper.h"

#include <dlfcn.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace {

// Set by a test: the next write made through syscall() stops after half its
// bytes, as a write into a pipe could if the kernel ever took a part of it.
std::atomic<bool> next_write_stops_part_way{false};

} // namespace

// The checked reads write into their pipe with syscall(); this one, in the
// program, comes before the C library's.
extern "C" long syscall(long number, ...)
{
    va_list list;
    va_start(list, number);
    long a[6];
    for (long &arg : a)
        arg = va_arg(list, long);
    va_end(list);
    using Syscall = long (*)(long, ...);
    static const auto real = reinterpret_cast<Syscall>(dlsym(RTLD_NEXT, "syscall"));
    if (number == SYS_write && a[2] > 1 && next_write_stops_part_way.exchange(false))
        a[2] /= 2;
    return real(number, a[0], a[1], a[2], a[3], a[4], a[5]);
}

namespace {

using namespace zanbok;

// process_vm_readv fails with `error`, and so do pipes when `pipes` is set.
bool deny_process_vm_readv(int error, bool pipes)
{
    const unsigned deny = SECCOMP_RET_ERRNO | (static_cast<unsigned>(error) & 0xFFFF);
    const unsigned vm_readv = SYS_process_vm_readv;
    const unsigned pipe2 = pipes ? SYS_pipe2 : vm_readv, pipe = pipes ? SYS_pipe : vm_readv;
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, vm_readv, 3, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, pipe2, 2, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, pipe, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_RET | BPF_K, deny),
    };
    sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

TEST(Sandbox, ChecksStillHoldThroughThePipe)
{
    ASSERT_EQ(read_method(), ReadMethod::Pipe);
    char dst[16] = {};
    const char src[] = "readable";
    EXPECT_TRUE(checked_read(dst, src, sizeof src));
    EXPECT_STREQ(dst, "readable");
    EXPECT_FALSE(checked_read(dst, reinterpret_cast<const void *>(64), 8));

    // A text that runs into an unmapped page fails; one that ends before it
    // is read whole, and a failure leaves nothing behind for the next read.
    long page = sysconf(_SC_PAGESIZE);
    auto *p = static_cast<char *>(
        mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(p, MAP_FAILED);
    munmap(p + page, page);
    std::memset(p, 'x', page);
    EXPECT_FALSE(checked_text(p, 100000));
    p[page - 1] = '\0';
    auto text = checked_text(p + page - 4, 100);
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, "xxx");
    EXPECT_EQ(checked_text(src, 100), std::optional<std::string>("readable"));
    // A read that straddles the unmapped page fails, and the bytes of it the
    // pipe took before the page are not what the next read gets.
    char straddled[8];
    EXPECT_FALSE(checked_read(straddled, p + page - 4, sizeof straddled));
    char next[sizeof src] = {};
    EXPECT_TRUE(checked_read(next, src, sizeof src));
    EXPECT_STREQ(next, "readable");
    munmap(p, page);
}

// A write into the pipe that stops part way fails the read, and what it left
// in the pipe is not what the next read gets: neither a plain read nor a
// text read as a module's result text outside its segments is.
TEST(Sandbox, AWriteThatStopsPartWayLeavesNothingBehind)
{
    ASSERT_EQ(read_method(), ReadMethod::Pipe);
    const char stale[] = "stale bytes", fresh[] = "fresh bytes";
    char dst[sizeof fresh] = {};
    next_write_stops_part_way = true;
    EXPECT_FALSE(checked_read(dst, stale, sizeof stale));
    EXPECT_TRUE(checked_read(dst, fresh, sizeof fresh));
    EXPECT_STREQ(dst, "fresh bytes");

    const std::string first(100, 'a'), second = "a result text";
    next_write_stops_part_way = true;
    EXPECT_EQ(checked_text(first.c_str(), 32767), std::nullopt);
    EXPECT_EQ(checked_text(second.c_str(), 32767), second);
}

TEST(Sandbox, MalformedModulesAreRefused)
{
    struct Case {
        const char *file, *message;
    } cases[] = {
        {"bad_unreadable.so", "directory entry 1: lies in unreadable memory"},
        {"bad_prototype_pointer.so", "directory entry 1: prototype is unreadable"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        try {
            AddIn addin(std::string(FIXTURE_DIR) + "/" + c.file);
            ADD_FAILURE() << "accepted";
        } catch (const ModuleError &e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
}

TEST(Sandbox, ResultTextsAreStillChecked)
{
    AddIn bad(std::string(FIXTURE_DIR) + "/bad_results.so");
    EXPECT_EQ(eval_with(bad, "UNMAPPED()&RUNOFF()"), "#VALUE!");
    EXPECT_EQ(eval_with(bad, "GOOD()"), "fine");

    AddIn zanbok(ZANBOK_MODULE_PATH);
    EXPECT_EQ(eval_with(zanbok, "RADIX(-1, 16)"), "ffff");
    EXPECT_EQ(eval_with(zanbok, "CENTER(\"Hi\", A1, 6)"), "  Hi");
}

// With pipes denied too, nothing can check a module's memory: every module is
// refused, saying why, rather than read unchecked.
TEST(SandboxWithoutPipes, ModulesAreRefusedSayingWhy)
{
    ASSERT_EQ(read_method(), ReadMethod::None);
    char dst[8];
    EXPECT_FALSE(checked_read(dst, "readable", 8));
    try {
        AddIn zanbok(ZANBOK_MODULE_PATH);
        ADD_FAILURE() << "accepted";
    } catch (const ModuleError &e) {
        EXPECT_NE(std::string(e.what()).find("cannot be checked here"), std::string::npos)
            << e.what();
    }
}

} // namespace

int main(int argc, char **argv)
{
    testing::InitGoogleTest(&argc, argv);
    const char *name = std::getenv("SANDBOX_ERRNO");
    int error = name && std::strcmp(name, "ENOSYS") == 0 ? ENOSYS : EPERM;
    if (!deny_process_vm_readv(error, std::getenv("SANDBOX_DENY_PIPES") != nullptr)) {
        std::perror("seccomp");
        return 1;
    }
    return RUN_ALL_TESTS();
}
