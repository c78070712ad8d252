// A sheet computed and written where no thread can be started (a limit on
// tasks, as a container's pids limit or RLIMIT_NPROC sets): the parts that
// would go to threads are done on the calling one, with the same results.
// The filter lasts for the process, so this runs as one plain command.
#include "eval_helper.h"
#include "csv_writer.h"

#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/syscall.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <string>

namespace {

using namespace zanbok;

// A new thread fails with EAGAIN, as it does past a limit on tasks. clone3
// is refused as missing, so that the C library falls back to clone, whose
// flags the filter can see; other clones (a sanitizer's tracer at exit) pass.
bool deny_new_threads()
{
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_clone3, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_clone, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])),
        BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, CLONE_THREAD, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EAGAIN),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

TEST(NoThreads, LargeSheetIsComputedAndWritten)
{
    // Enough formulas for several compile parts and rows for several output
    // blocks; each row reads the next, so the parts depend on one another.
    constexpr int n = 70000;
    Rows rows(n);
    for (int r = 0; r < n; r++)
        rows[r] = {r == n / 2 ? "=1+" : "=" + std::to_string(r),
                   "=A" + std::to_string(r + 2) + "*2"};
    Sheet sheet(std::move(rows));
    ASSERT_NO_THROW(sheet.compute(zanbok_addin()));
    ASSERT_EQ(sheet.diagnostics().size(), 1u);
    EXPECT_EQ(sheet.diagnostics()[0].row, static_cast<uint32_t>(n / 2));
    std::string csv;
    ASSERT_NO_THROW(csv = sheet_csv(sheet));
    std::string expected;
    for (int r = 0; r < n; r++) {
        std::string a = r == n / 2 ? "#ERROR!" : std::to_string(r);
        std::string b = r + 1 == n / 2 ? "#ERROR!" : r + 1 == n ? "0" : std::to_string(2 * (r + 1));
        expected += a + "," + b + "\n";
    }
    EXPECT_EQ(csv, expected);
}

} // namespace

int main(int argc, char **argv)
{
    testing::InitGoogleTest(&argc, argv);
    if (!deny_new_threads()) {
        std::perror("seccomp");
        return 1;
    }
    return RUN_ALL_TESTS();
}
