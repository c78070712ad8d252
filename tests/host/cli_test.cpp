// The zanbok command as a user runs it: sheets under tests/data against their
// expected output, and every kind of bad input ending in status 2 and one
// clear message.
#include "file_text.h"
#include "random_sheet.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Outcome {
    int status;
    std::string out, err;
};

std::string quoted(const std::string &s)
{
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

void spit(const fs::path &p, const std::string &text)
{
    std::ofstream(p, std::ios::binary) << text;
}

std::string command_line(const std::vector<std::string> &args)
{
    std::string command = quoted(ZANBOK_COMMAND);
    for (const std::string &a : args)
        command += " " + quoted(a);
    return command;
}

// Starts the command with every signal at its default action and none
// blocked, and no core file however it ends.
pid_t spawn_zanbok(std::vector<std::string> args)
{
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    rlimit core{}, no_core{};
    getrlimit(RLIMIT_CORE, &core);
    no_core.rlim_max = core.rlim_max;
    setrlimit(RLIMIT_CORE, &no_core);
    args.insert(args.begin(), ZANBOK_COMMAND);
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    int error = posix_spawn(&pid, ZANBOK_COMMAND, nullptr, &attr, argv.data(), environ);
    setrlimit(RLIMIT_CORE, &core);
    posix_spawnattr_destroy(&attr);
    return error == 0 ? pid : -1;
}

// Each test works in a folder of its own, removed when it ends.
class Cli : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string t = (fs::temp_directory_path() / "zanbok-cli-XXXXXX").string();
        ASSERT_NE(mkdtemp(t.data()), nullptr);
        dir_ = t;
    }
    void TearDown() override
    {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    const fs::path &scratch() const { return dir_; }

    // Runs the command through the shell; `prefix` goes before it, as in
    // "ulimit -f 8;", and `redirects` after the usual ones, which it overrides
    // (">/dev/full", "<&-").
    Outcome zanbok(const std::vector<std::string> &args, const std::string &input = "",
                   const std::string &prefix = "", const std::string &redirects = "") const
    {
        fs::path in = dir_ / "stdin", out = dir_ / "stdout", err = dir_ / "stderr";
        spit(in, input);
        // In the test's folder, so that a stray file lands there.
        std::string command = "cd " + quoted(dir_) + " && " + prefix + "exec " +
                              command_line(args) + " <" + quoted(in) + " >" + quoted(out) + " 2>" +
                              quoted(err) + " " + redirects;
        int raw = std::system(command.c_str());
        return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, file_text(out), file_text(err)};
    }

    // Hidden files that --out left in the folder.
    std::vector<std::string> leftovers() const
    {
        std::vector<std::string> found;
        for (const auto &e : fs::recursive_directory_iterator(dir_))
            if (e.path().filename().string().starts_with('.'))
                found.push_back(e.path().filename().string());
        return found;
    }

private:
    fs::path dir_;
};

TEST_F(Cli, SheetsComputeToTheirExpectedOutput)
{
    int sheets = 0;
    for (const auto &entry : fs::directory_iterator(TEST_DATA_DIR)) {
        fs::path sheet = entry.path();
        if (sheet.extension() != ".csv" || sheet.stem().extension() == ".expected")
            continue;
        fs::path expected = sheet;
        expected.replace_extension(".expected.csv");
        SCOPED_TRACE(sheet.filename().string());
        Outcome r = zanbok({"calc", "--format", "csv", sheet.string()});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, file_text(expected));
        sheets++;
    }
    EXPECT_GE(sheets, 3);
}

TEST_F(Cli, DemoUsesEveryFunctionWithoutAnError)
{
    Outcome r = zanbok({"calc", "--format", "csv", EXAMPLES_DIR "/demo.csv"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out.find('#'), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("ERR"), std::string::npos) << r.out;
    std::string demo = file_text(EXAMPLES_DIR "/demo.csv");
    for (const char *name :
         {"AUTHOR(", "LIST(", "TRUNCATE(", "C2F(", "F2C(", "C2I(", "I2C(", "M2K(", "K2M(", "F2M(",
          "M2F(", "K2P(", "P2K(", "L2G(", "G2L(", "MEDIAN(", "RADIX(", "CENTER("})
        EXPECT_NE(demo.find(std::string("=") + name), std::string::npos) << name;

    Outcome table = zanbok({"calc", "--format", "table", EXAMPLES_DIR "/demo.csv"});
    EXPECT_EQ(table.status, 0);
    EXPECT_NE(table.out.find("K. Dorvane"), std::string::npos);
    EXPECT_NE(table.out.find(" 1.14"), std::string::npos) << table.out;
    EXPECT_EQ(table.out.find("1.1400000000000001"), std::string::npos)
        << "fewer digits in the table";
}

TEST_F(Cli, ListEvalAndStandardInput)
{
    Outcome list = zanbok({"list", "--prototypes"});
    EXPECT_EQ(list.status, 0);
    EXPECT_NE(list.out.find(" 3  TRUNCATE  double  double,int\n"), std::string::npos) << list.out;
    EXPECT_NE(list.out.find("18  CENTER    asciiz  OAHandle\n"), std::string::npos) << list.out;
    Outcome words = zanbok({"list"});
    EXPECT_NE(words.out.find(" 3  TRUNCATE  number   number, whole number\n"), std::string::npos)
        << words.out;
    EXPECT_NE(words.out.find("18  CENTER    text     text, range[, number]\n"), std::string::npos)
        << words.out;

    EXPECT_EQ(zanbok({"eval", "=TRUNCATE(1.15,2)"}).out, "1.1400000000000001\n");
    spit(scratch() / "s.csv", "2,4\n6,=A1*B1\n");
    Outcome with_sheet =
        zanbok({"eval", "--sheet", (scratch() / "s.csv").string(), "MEDIAN(B1:B2,0)"});
    EXPECT_EQ(with_sheet.out, "6\n") << with_sheet.err;
    Outcome piped = zanbok({"calc", "-"}, "1,=A1+1\n");
    EXPECT_EQ(piped.out, "1,2\n");
    EXPECT_EQ(zanbok({"--version"}).out, "zanbok 1.0.0\n");
    EXPECT_EQ(zanbok({"calc", "--help"}).status, 0);
    Outcome other = zanbok({"eval", "--module", FIXTURE_DIR "/fixture_other.so", "ADD3(1,2,3)"});
    EXPECT_EQ(other.out, "6\n") << other.err;
}

TEST_F(Cli, BadInputEndsWithStatusTwoAndOneMessage)
{
    spit(scratch() / "latin1.csv", "caf\xE9\n");
    spit(scratch() / "open.csv", "\"never closed\n");
    spit(scratch() / "text.so", "not a module\n");
    spit(scratch() / "tall.csv", std::string(1'048'577, '\n'));
    spit(scratch() / "wide.csv", std::string(16'384, ',') + "\n");
    struct Case {
        std::vector<std::string> args;
        const char *message;
    } cases[] = {
        {{}, "no command given; the commands are list, help, eval and calc"},
        {{"frobnicate"}, "no command 'frobnicate'; the commands are list, help, eval and calc"},
        {{"calc"}, "sheet is required"},
        {{"calc", "--format", "xml", "x.csv"}, "xml"},
        {{"calc", "--out", "", "x.csv"}, "--out: the file name is empty"},
        {{"calc", "--width", "-3", "x.csv"}, "the width '-3' is not a count of columns"},
        {{"calc", "--width", "18446744073709551617", "x.csv"}, "is not a count of columns"},
        {{"calc", "--max-memory", "-5", "x.csv"}, "the size '-5' is not a count of bytes"},
        {{"calc", "--max-memory", "-5M", "x.csv"}, "the size '-5M' is not a count of bytes"},
        {{"calc", "--max-memory", "0", "x.csv"}, "the size '0' leaves no memory for a sheet"},
        {{"calc", "/nonexistent.csv"}, "cannot read '/nonexistent.csv'"},
        {{"calc", scratch().string()}, "it is a directory"},
        {{"calc", (scratch() / "latin1.csv").string()}, "line 1, character 4: invalid UTF-8"},
        {{"calc", (scratch() / "open.csv").string()},
         "line 1, character 1: quoted field is not closed"},
        // A NUL byte ends the reading: /dev/zero was read for 1 GiB before its refusal.
        {{"calc", "/dev/zero"}, "/dev/zero: line 1, character 1: NUL byte"},
        {{"eval", "--sheet", "/dev/zero", "A1"}, "/dev/zero: line 1, character 1: NUL byte"},
        {{"calc", (scratch() / "tall.csv").string()},
         "tall.csv: line 1048577, character 1: more than 1048576 rows"},
        {{"calc", (scratch() / "wide.csv").string()},
         "wide.csv: line 1, character 16385: more than 16384 columns"},
        {{"list", "--module", "/nonexistent.so"}, "module '/nonexistent.so': cannot open"},
        {{"list", "--module", (scratch() / "text.so").string()}, "not a loadable shared object"},
        {{"list", "--module", FIXTURE_DIR "/bad_duplicate.so"}, "duplicate name TWICE"},
        {{"eval", "1+"}, "formula: formula ends where a value is expected at character 3"},
        {{"eval", std::string(9000, '1')}, "formula longer than 8192 characters"},
    };
    for (const Case &c : cases) {
        Outcome r = zanbok(c.args);
        std::string line =
            c.args.empty() ? "(none)" : c.args[0] + " " + (c.args.size() > 1 ? c.args[1] : "");
        EXPECT_EQ(r.status, 2) << line;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << line << ": " << r.err;
        EXPECT_EQ(r.out, "") << line;
    }
}

TEST_F(Cli, OutReplacesTheFileOnlyWhenComplete)
{
    fs::path sheet = scratch() / "in.csv", out = scratch() / "out.csv";
    spit(sheet, "\"=RADIX(255,16)\"\n");
    spit(out, "precious\n");
    chmod(out.c_str(), 0640);

    spit(scratch() / "broken.csv", "\"open\n");
    Outcome failed = zanbok({"calc", "--out", out.string(), (scratch() / "broken.csv").string()});
    EXPECT_EQ(failed.status, 2);
    EXPECT_EQ(file_text(out), "precious\n") << "a failed run keeps the old file";

    Outcome ok = zanbok({"calc", "--out", out.string(), sheet.string()});
    EXPECT_EQ(ok.status, 0) << ok.err;
    EXPECT_EQ(ok.out, "");
    EXPECT_EQ(file_text(out), "ff\n");
    struct stat st {};
    stat(out.c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0640u) << "the file keeps its mode";

    Outcome nowhere =
        zanbok({"calc", "--out", (scratch() / "no/such/dir/x.csv").string(), sheet.string()});
    EXPECT_EQ(nowhere.status, 2);
    EXPECT_NE(nowhere.err.find("cannot write"), std::string::npos) << nowhere.err;

    EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

// The hidden name beside a target of the longest name a folder allows is cut
// to fit, for a new file and for one replaced.
TEST_F(Cli, OutTakesNamesOfTheLongestLength)
{
    fs::path sheet = scratch() / "in.csv";
    spit(sheet, "1,=A1+1\n");
    for (std::size_t length : {247, 248, 250, 255}) {
        for (bool exists : {false, true}) {
            SCOPED_TRACE(std::to_string(length) + (exists ? " bytes, replaced" : " bytes, new"));
            fs::path out = scratch() / std::string(length, 'n');
            if (exists)
                spit(out, "old\n");
            Outcome r = zanbok({"calc", "--out", out.string(), sheet.string()});
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(file_text(out), "1,2\n");
            EXPECT_EQ(leftovers(), std::vector<std::string>{});
            fs::remove(out);
        }
    }
}

// A writable file in a folder that takes no new file: the message blames the
// folder, not the file. Run as an ordinary user, since root passes any
// folder's permissions.
TEST_F(Cli, OutNamesAFolderThatTakesNoNewFile)
{
    fs::path folder = scratch() / "locked", out = folder / "out.csv", sheet = scratch() / "in.csv";
    fs::create_directory(folder);
    spit(out, "old\n");
    spit(sheet, "1\n");
    chmod(out.c_str(), 0666);
    chmod(sheet.c_str(), 0644);
    chmod(folder.c_str(), 0555);
    chmod(scratch().c_str(), 0755);
    // As root, the ordinary user runs a copy of the command and the libraries
    // beside it, since the build may lie in a folder only its owner can enter
    // (root's home); the words after the prefix, "exec zanbok ...", are the
    // arguments of sh, which runs the copy with the arguments of zanbok.
    std::string as_user;
    if (geteuid() == 0) {
        fs::path copy = scratch() / "command";
        fs::create_directory(copy);
        for (const auto &e : fs::directory_iterator(fs::path(ZANBOK_COMMAND).parent_path())) {
            std::string name = e.path().filename().string();
            if (name == "zanbok" || name == "ZANBOK.so" ||
                (name.starts_with("lib") && name.ends_with(".so")))
                fs::copy_file(e.path(), copy / name);
        }
        as_user = "setpriv --reuid=65534 --regid=65534 --clear-groups sh -c 'shift 2; exec " +
                  (copy / "zanbok").string() + " \"$@\"' sh ";
    }
    struct Case {
        std::string out, prefix, message;
    } cases[] = {
        {out.string(), as_user,
         "cannot write '" + out.string() + "': its folder '" + folder.string() +
             "' does not allow a new file in it (Permission denied); --out writes the result to a "
             "new file beside it"},
        {"/proc/self/status", "",
         "cannot write '/proc/self/status': its folder '/proc/self' does not allow a new file in "
         "it"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.out);
        Outcome r = zanbok({"calc", "--out", c.out, sheet.string()}, "", c.prefix);
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
    EXPECT_EQ(file_text(out), "old\n");
    chmod(folder.c_str(), 0755);
}

TEST_F(Cli, OutFollowsLinksAndWritesDevicesStraight)
{
    fs::path sheet = scratch() / "in.csv";
    spit(sheet, "1,=A1+1\n");
    const std::string result = "1,2\n";

    spit(scratch() / "real.csv", "old\n");
    fs::create_symlink("real.csv", scratch() / "link.csv");
    spit(scratch() / "first.csv", "old\n");
    fs::create_hard_link(scratch() / "first.csv", scratch() / "second.csv");
    fs::create_symlink("made.csv", scratch() / "dangling.csv");
    fs::create_directory(scratch() / "sub");
    spit(scratch() / "sub" / "real.csv", "old\n");
    fs::create_symlink("real.csv", scratch() / "sub" / "link.csv");
    struct Case {
        const char *what, *out, *holds_result;
    } cases[] = {
        {"symbolic link: the file it names is written", "link.csv", "real.csv"},
        {"hard link: every name sees the new text", "second.csv", "first.csv"},
        {"link to no file yet: that file is made", "dangling.csv", "made.csv"},
        {"relative link in a folder: read from the link's folder", "sub/link.csv", "sub/real.csv"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Outcome r = zanbok({"calc", "--out", (scratch() / c.out).string(), sheet.string()});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(file_text(scratch() / c.holds_result), result);
        EXPECT_EQ(file_text(scratch() / c.out), result);
    }
    EXPECT_TRUE(fs::is_symlink(scratch() / "link.csv"));
    EXPECT_TRUE(fs::is_symlink(scratch() / "dangling.csv"));
    EXPECT_EQ(fs::hard_link_count(scratch() / "first.csv"), 2u);

    // A FIFO with a reader already waiting gets the text and stays a FIFO.
    fs::path fifo = scratch() / "fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    Outcome to_fifo = zanbok({"calc", "--out", fifo.string(), sheet.string()});
    EXPECT_EQ(to_fifo.status, 0) << to_fifo.err;
    char got[64] = {};
    EXPECT_EQ(read(reader, got, sizeof got), static_cast<ssize_t>(result.size()));
    EXPECT_EQ(std::string(got), result);
    close(reader);
    EXPECT_TRUE(fs::is_fifo(fifo));

    // A device node like /dev/null, made here where the test may (as root).
    fs::path null = scratch() / "null";
    if (mknod(null.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0) {
        Outcome to_null = zanbok({"calc", "--out", null.string(), sheet.string()});
        EXPECT_EQ(to_null.status, 0) << to_null.err;
        EXPECT_TRUE(fs::is_character_file(null)) << "the device was replaced";
    }
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

TEST_F(Cli, OutRefusesWhatIsNotAFile)
{
    fs::path sheet = scratch() / "in.csv";
    spit(sheet, "1\n");
    fs::create_directory(scratch() / "folder");
    fs::create_symlink("folder", scratch() / "to-folder");
    fs::path socket_path = scratch() / "socket";
    int sock = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", socket_path.c_str());
    ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    struct Case {
        const char *out, *message;
    } cases[] = {
        {"folder", "it is a directory"},
        {"to-folder", "it is a directory"},
        {"socket", "it is not a regular file, a device or a FIFO"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.out);
        Outcome r = zanbok({"calc", "--out", (scratch() / c.out).string(), sheet.string()});
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
    close(sock);
    EXPECT_TRUE(fs::is_directory(scratch() / "folder"));
    EXPECT_TRUE(fs::is_empty(scratch() / "folder"));
    EXPECT_TRUE(fs::is_socket(socket_path));
}

TEST_F(Cli, OutRefusesTheSheetBeingRead)
{
    fs::path sheet = scratch() / "s.csv";
    const std::string formulas = "=1+1\n";
    spit(sheet, formulas);
    fs::create_symlink("s.csv", scratch() / "alias.csv");
    fs::create_hard_link(sheet, scratch() / "hard.csv");
    struct Case {
        const char *what;
        std::string out, in;
    } cases[] = {
        {"the same name", sheet.string(), sheet.string()},
        {"a symbolic link to it", (scratch() / "alias.csv").string(), sheet.string()},
        {"a hard link to it", (scratch() / "hard.csv").string(), sheet.string()},
        {"the file on standard input", (scratch() / "stdin").string(), "-"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Outcome r = zanbok({"calc", "--out", c.out, c.in}, formulas);
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find("is the sheet being read"), std::string::npos) << r.err;
        EXPECT_EQ(file_text(sheet), formulas);
    }
    Outcome asked = zanbok({"calc", "--overwrite-input", "--out", sheet.string(), sheet.string()});
    EXPECT_EQ(asked.status, 0) << asked.err;
    EXPECT_EQ(file_text(sheet), "2\n");

    Outcome dash = zanbok({"calc", "--out", "-", sheet.string()});
    EXPECT_EQ(dash.status, 0) << dash.err;
    EXPECT_EQ(dash.out, "2\n");
    EXPECT_FALSE(fs::exists(scratch() / "-"));
}

// The module and every library the command has loaded are refused as --out,
// by name, through a link of either kind, so writing never replaces (or
// rewrites while mapped) the code being run. The module is a copy with the
// kernel stand-in beside it, which it loads from its own folder.
TEST_F(Cli, OutRefusesTheModuleAndTheLibrariesInUse)
{
    fs::path sheet = scratch() / "s.csv", module = scratch() / "mod.so";
    fs::path kernel = scratch() / "libKERNEL.so";
    spit(sheet, "1,2\n");
    const std::string module_bytes = file_text(ZANBOK_MODULE_PATH);
    const std::string kernel_bytes =
        file_text(fs::path(ZANBOK_MODULE_PATH).parent_path() / "libKERNEL.so");
    spit(module, module_bytes);
    spit(kernel, kernel_bytes);
    fs::create_symlink("mod.so", scratch() / "link.so");
    fs::create_hard_link(module, scratch() / "hard.so");
    struct Case {
        const char *what, *out;
    } cases[] = {
        {"the module", "mod.so"},
        {"a symbolic link to the module", "link.so"},
        {"a hard link to the module", "hard.so"},
        {"a library the module loads", "libKERNEL.so"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Outcome r = zanbok({"calc", "--module", module.string(), "--out",
                            (scratch() / c.out).string(), sheet.string()});
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find("is code in use"), std::string::npos) << r.err;
        EXPECT_TRUE(file_text(module) == module_bytes) << "the module was written";
        EXPECT_TRUE(file_text(kernel) == kernel_bytes) << "the library was written";
        EXPECT_EQ(leftovers(), std::vector<std::string>{});
    }
}

// A file with other hard links is rewritten in place under an advisory lock:
// a second writer (here the test, holding the lock) makes the command wait,
// and it writes once the lock is free.
TEST_F(Cli, OutInPlaceWaitsForTheTargetsLock)
{
    fs::path sheet = scratch() / "in.csv", out = scratch() / "out.csv";
    spit(sheet, "1,=A1+1\n");
    spit(out, "old\n");
    fs::create_hard_link(out, scratch() / "other-name.csv");
    int held = open(out.c_str(), O_RDONLY | O_CLOEXEC); // not shared with the command
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    pid_t pid = spawn_zanbok({"calc", "--out", out.string(), sheet.string()});
    ASSERT_GT(pid, 0);
    int status = 0;
    pid_t ended = 0;
    for (int i = 0; i < 50 && ended == 0; i++) {
        usleep(10'000);
        ended = waitpid(pid, &status, WNOHANG);
    }
    EXPECT_EQ(ended, 0) << "written while another held the lock";
    EXPECT_EQ(file_text(out), "old\n");
    close(held);
    if (ended == 0)
        waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(file_text(scratch() / "other-name.csv"), "1,2\n");
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

// A file size limit makes the write fail after part of the text is written.
TEST_F(Cli, OutKeepsTheOldFileWhenTheWriteFailsPartWay)
{
    fs::path sheet = scratch() / "big.csv";
    std::string rows;
    for (int i = 0; i < 20000; i++)
        rows += "some text in a cell," + std::to_string(i) + ",=B" + std::to_string(i + 1) + "*2\n";
    spit(sheet, rows);
    spit(scratch() / "out.csv", "precious\n");
    spit(scratch() / "linked.csv", "precious\n");
    fs::create_hard_link(scratch() / "linked.csv", scratch() / "other-name.csv");
    for (const char *out : {"out.csv", "linked.csv"}) {
        SCOPED_TRACE(out);
        Outcome r = zanbok({"calc", "--out", (scratch() / out).string(), sheet.string()}, "",
                           "ulimit -f 16; ");
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find("cannot write '" + (scratch() / out).string() + "': File too large"),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(file_text(scratch() / out), "precious\n");
        EXPECT_EQ(leftovers(), std::vector<std::string>{});
    }
}

// The command waits for its input on a FIFO with the hidden file already made,
// and is stopped there by each signal whose default action ends a process.
TEST_F(Cli, SignalDuringOutRemovesTheHiddenFile)
{
    fs::path fifo = scratch() / "in.fifo", out = scratch() / "out.csv";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    spit(out, "precious\n");
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGALRM, SIGXCPU, SIGUSR1, SIGUSR2, SIGPIPE,
                    SIGVTALRM, SIGPROF, SIGABRT, SIGSEGV, SIGRTMIN + 2}) {
        SCOPED_TRACE(strsignal(sig));
        pid_t pid = spawn_zanbok({"calc", "--out", out.string(), fifo.string()});
        ASSERT_GT(pid, 0);
        bool made = false;
        for (int i = 0; i < 2000 && !made; i++) {
            made = !leftovers().empty();
            if (!made)
                usleep(10'000);
        }
        EXPECT_TRUE(made) << "no hidden file while the input is awaited";
        kill(pid, made ? sig : SIGKILL);
        int status = 0;
        waitpid(pid, &status, 0);
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
        if (sig == SIGSEGV) // the sanitizer's own handler reports it and exits
            EXPECT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        else
#endif
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
        EXPECT_EQ(leftovers(), std::vector<std::string>{});
        EXPECT_EQ(file_text(out), "precious\n");
    }
}

// A CPU-time limit ends the command with SIGXCPU, which takes the hidden file
// with it: a soft limit below the hard one, and one soft limit that is the
// hard one too (which would end it with SIGKILL).
TEST_F(Cli, CpuTimeLimitDuringOutRemovesTheHiddenFile)
{
    fs::path sheet = scratch() / "in.csv", out = scratch() / "out.csv";
    spit(sheet, "1,=A1+1\n=SPIN(A1)\n");
    spit(out, "precious\n");
    for (const char *limit : {"ulimit -St 1; ", "ulimit -t 2; "}) {
        SCOPED_TRACE(limit);
        Outcome r = zanbok({"calc", "--module", FIXTURE_DIR "/bad_results.so", "--out",
                            out.string(), sheet.string()},
                           "", limit);
        EXPECT_EQ(r.status, -1) << "ended by a signal";
        EXPECT_EQ(leftovers(), std::vector<std::string>{});
        EXPECT_EQ(file_text(out), "precious\n");
    }
}

// A module function that faults ends the command with its signal, and takes
// the hidden file with it.
TEST_F(Cli, CrashInAModuleCallRemovesTheHiddenFile)
{
    fs::path sheet = scratch() / "in.csv", out = scratch() / "out.csv";
    spit(sheet, "1,=A1+1\n=CRASH(A1)\n");
    spit(out, "precious\n");
    pid_t pid = spawn_zanbok(
        {"calc", "--module", FIXTURE_DIR "/bad_results.so", "--out", out.string(), sheet.string()});
    ASSERT_GT(pid, 0);
    int status = 0;
    waitpid(pid, &status, 0);
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    EXPECT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the sanitizer reports it";
#else
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV) << status;
#endif
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
    EXPECT_EQ(file_text(out), "precious\n");
}

TEST_F(Cli, ReadErrorsEndTheCommandAndKeepTheOutput)
{
    fs::path keep = scratch() / "keep.csv";
    spit(keep, "precious\n");
    fs::create_directory(scratch() / "folder");
    const std::string folder = quoted(scratch() / "folder");
    struct Case {
        std::vector<std::string> args;
        std::string redirects, message;
    } cases[] = {
        {{"calc", "--out", keep.string(), "-"},
         "<" + folder,
         "cannot read standard input: it is a directory"},
        {{"calc", "-"}, "<&-", "cannot read standard input: Bad file descriptor"},
        {{"calc", "--out", keep.string(), "-"},
         "<&-",
         "cannot read standard input: Bad file descriptor"},
        {{"calc", "--out", keep.string(), "/proc/self/mem"},
         "",
         "cannot read '/proc/self/mem': Input/output error"},
        {{"eval", "--sheet", "-", "A1"},
         "<" + folder,
         "cannot read standard input: it is a directory"},
        {{"eval", "--sheet", "/proc/self/mem", "A1"},
         "",
         "cannot read '/proc/self/mem': Input/output error"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args.back() + " " + c.redirects);
        Outcome r = zanbok(c.args, "", "", c.redirects);
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(file_text(keep), "precious\n");
    }
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

TEST_F(Cli, EveryCommandReportsAFailedWrite)
{
    spit(scratch() / "s.csv", "1,=A1+1\n");
    const std::string sheet = (scratch() / "s.csv").string();
    struct Case {
        std::vector<std::string> args;
        std::string redirects, message;
    } cases[] = {
        {{"eval", "1+1"}, ">/dev/full", "No space left on device"},
        {{"list"}, ">/dev/full", "No space left on device"},
        {{"calc", sheet}, ">/dev/full", "No space left on device"},
        {{"calc", "--format", "table", sheet}, ">/dev/full", "No space left on device"},
        {{"calc", "--out", "-", sheet}, ">/dev/full", "No space left on device"},
        {{"--help"}, ">/dev/full", "No space left on device"},
        {{"eval", "1+1"}, ">&-", "Bad file descriptor"},
        {{"list"}, ">&-", "Bad file descriptor"},
        {{"calc", sheet}, ">&-", "Bad file descriptor"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args.front() + " " + c.redirects);
        Outcome r = zanbok(c.args, "", "", c.redirects);
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find("cannot write to standard output: " + c.message), std::string::npos)
            << r.err;
    }
}

// A text that another spreadsheet would run as a formula is written with the
// text marker, and reads back as the same text.
TEST_F(Cli, TextsThatWouldRunAsFormulasAreMarked)
{
    struct Case {
        const char *what, *cell, *written;
    } cases[] = {
        {"computed =", "\"=\"\"=1+1\"\"\"", "'=1+1"},
        {"computed @", "\"=\"\"@SUM(A1)\"\"\"", "'@SUM(A1)"},
        {"computed -", "\"=\"\"-2+3+cmd|x\"\"\"", "'-2+3+cmd|x"},
        {"computed +", "\"=\"\"+A1\"\"\"", "'+A1"},
        {"computed tab", "\"=\"\"\t=1\"\"\"", "'\t=1"},
        {"computed CR", "\"=\"\"\r=1\"\"\"", "\"'\r=1\""},
        {"computed text starting with the marker", "\"=\"\"'x\"\"\"", "''x"},
        {"plain text that would run", "-2+3+cmd|x", "'-2+3+cmd|x"},
        {"plain @", "@x", "'@x"},
        {"a lone minus", "-", "'-"},
        {"computed text that is a number", "\"=\"\"-32768\"\"\"", "-32768"},
        {"RADIX result", "=RADIX(12;2)", "1100"},
        {"number", "-5", "-5"},
        {"text already marked", "'=1", "'=1"},
        {"text with = later", "=\"a=b\"", "a=b"},
    };
    std::string sheet;
    for (const Case &c : cases)
        sheet += std::string(c.cell) + "\n";
    Outcome r = zanbok({"calc", "--format", "csv", "-"}, sheet);
    ASSERT_EQ(r.status, 0) << r.err;
    std::istringstream lines(r.out);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string line;
        std::getline(lines, line);
        EXPECT_EQ(line, c.written);
    }
    Outcome again = zanbok({"calc", "--format", "csv", "-"}, r.out);
    EXPECT_EQ(again.out, r.out) << "read back as the same cells";
}

// The marker takes a text of the longest length one byte past the field
// limit; calc still reads its own output back.
TEST_F(Cli, MarkedTextsOfTheLongestLengthReadBack)
{
    std::string text = "+" + std::string(32766, 'x');
    Outcome r = zanbok({"calc", "--format", "csv", "-"},
                       text + ",\"=\"\"=\"\"&B2\"\n," + std::string(32766, 'y'));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "'" + text + ",'=" + std::string(32766, 'y') + "\n," +
                         std::string(32766, 'y') + "\n");
    Outcome again = zanbok({"calc", "--format", "csv", "-"}, r.out);
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(again.out, r.out);
}

TEST_F(Cli, FormulasMayStartWithAMinusAndTheModuleComeFirst)
{
    spit(scratch() / "s.csv", "2,3\n");
    const std::string sheet = (scratch() / "s.csv").string();
    struct Case {
        std::vector<std::string> args;
        const char *out;
    } cases[] = {
        {{"eval", "--sheet", sheet, "-A1"}, "-2\n"},
        {{"eval", "-A1*B1", "--sheet", sheet}, "-6\n"},
        {{"eval", "--sheet", sheet, "--", "-$B$1"}, "-3\n"},
        {{"eval", "-1+2"}, "1\n"},
        {{"eval", "=-(1)"}, "-1\n"},
        {{"--module", FIXTURE_DIR "/fixture_other.so", "eval", "ADD3(1,2,3)"}, "6\n"},
        {{"eval", "--module", FIXTURE_DIR "/fixture_other.so", "ADD3(1,2,3)"}, "6\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args[c.args.size() - 1]);
        Outcome r = zanbok(c.args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, c.out);
    }
    Outcome first = zanbok({"--module", FIXTURE_DIR "/fixture_other.so", "list"});
    EXPECT_NE(first.out.find("ADD3"), std::string::npos) << first.err;

    struct Bad {
        std::vector<std::string> args;
        const char *message;
    } bad[] = {
        {{"eval"}, "formula is required"},
        {{"eval", "1", "-A1"}, "one argument too many: -A1; eval takes one formula"},
        {{"eval", "--sheat", sheet}, "no option --sheat; did you mean --sheet?"},
    };
    for (const Bad &c : bad) {
        SCOPED_TRACE(c.args.back());
        Outcome r = zanbok(c.args);
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
}

// A module's prototype texts and a formula's characters reach the terminal in
// messages; control characters there are shown as escapes.
TEST_F(Cli, MessagesEscapeControlCharacters)
{
    // A module whose prototype holds ESC [ J (clear the screen): the fixture
    // with a bad prototype, one name changed in place to keep the file valid.
    std::string module = file_text(FIXTURE_DIR "/bad_prototype.so");
    std::size_t at = module.find("PURE double BAD(double");
    ASSERT_NE(at, std::string::npos);
    module.replace(at + 12, 3, "\x1b[J");
    spit(scratch() / "escape.so", module);

    struct Case {
        std::vector<std::string> args;
        std::string input, message;
    } cases[] = {
        {{"list", "--module", (scratch() / "escape.so").string()},
         "",
         "prototype \"PURE double \\x1B[J(double\""},
        {{"eval", "\x1b[31mX"}, "", "unexpected '\\x1B'"},
        {{"eval", "1+\x07"}, "", "unexpected '\\x07'"},
        {{"calc", "-"}, "\"=1+\x01\"\n", "A1: unexpected '\\x01' (at character 4)"},
        {{"calc", "-"}, "\"=\"\"a\"\"\x7f\"\n", "A1: unexpected '\\x7F'"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message);
        Outcome r = zanbok(c.args, c.input);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(std::count_if(r.err.begin(), r.err.end(),
                                [](char ch) {
                                    return (static_cast<unsigned char>(ch) < 0x20 && ch != '\n') ||
                                           ch == 0x7F;
                                }),
                  0)
            << r.err;
    }
}

// What the command writes to a terminal of `rows` by `cols` (0: a size not
// known), and its exit status: run on a pseudo-terminal, in `dir` when one is
// given, with `env` ("NAME=value" sets, "NAME" unsets) on top of the test's.
struct OnTerminal {
    std::string shown; // the lines with "\n", not the terminal's "\r\n"
    int status;
};

OnTerminal run_on_terminal(std::vector<std::string> args, unsigned short rows = 0,
                           unsigned short cols = 0, const std::vector<std::string> &env = {},
                           const fs::path &dir = {})
{
    int master = -1;
    winsize size{};
    size.ws_row = rows;
    size.ws_col = cols;
    pid_t pid = forkpty(&master, nullptr, nullptr, &size);
    if (pid == 0) {
        for (const std::string &e : env)
            if (auto eq = e.find('='); eq == std::string::npos)
                unsetenv(e.c_str());
            else
                setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
        if (!dir.empty() && chdir(dir.c_str()) != 0)
            _exit(126);
        args.insert(args.begin(), ZANBOK_COMMAND);
        std::vector<char *> argv;
        for (std::string &a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(ZANBOK_COMMAND, argv.data());
        _exit(127);
    }
    std::string shown;
    char block[4096];
    ssize_t n;
    while ((n = read(master, block, sizeof block)) > 0) // EIO once the command has ended
        shown.append(block, static_cast<std::size_t>(n));
    close(master);
    int status = 0;
    waitpid(pid, &status, 0);
    for (std::size_t at; (at = shown.find("\r\n")) != std::string::npos;)
        shown.erase(at, 1);
    return {shown, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

std::string on_terminal(std::vector<std::string> args) { return run_on_terminal(args).shown; }

// A module's result texts reach the terminal from eval and the table with no
// control character left in them (ESC, BEL, the C1 CSI).
TEST_F(Cli, ResultTextsOnATerminalHoldNoControlCharacters)
{
    spit(scratch() / "s.csv", "=CONTROLS()\n");
    const std::string module = FIXTURE_DIR "/bad_results.so";
    struct Case {
        std::vector<std::string> args;
        const char *shows;
    } cases[] = {
        {{"eval", "--module", module, "CONTROLS()"}, "a\\x1B[2Jb\\x07c\\u009B0m"},
        {{"calc", "--module", module, (scratch() / "s.csv").string()}, "a [2Jb c 0m"},
        {{"calc", "--format", "csv", "--module", module, (scratch() / "s.csv").string()},
         "a\\x1B[2Jb\\x07c\\u009B0m"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args[0]);
        std::string shown = on_terminal(c.args);
        EXPECT_NE(shown.find(c.shows), std::string::npos) << shown;
        for (char ch : {'\x1b', '\x07'})
            EXPECT_EQ(shown.find(ch), std::string::npos) << shown;
        EXPECT_EQ(shown.find("\xC2\x9B"), std::string::npos) << shown;
    }
    // Piped, the text is written as the module gave it.
    EXPECT_EQ(zanbok({"eval", "--module", module, "CONTROLS()"}).out, "a\x1B[2Jb\ac\xC2\x9B"
                                                                      "0m\n");
}

// Texts that would show something other than what they hold on a terminal
// (a right-to-left override, zero-width and tag characters) are shown as
// escapes by eval, the table and csv; a character with thousands of marks
// makes no long line. Piped, each is written as it is.
TEST_F(Cli, TextsOnATerminalShowWhatTheyHold)
{
    std::string marks;
    for (int k = 0; k < 5000; k++)
        marks += "\u0301";
    spit(scratch() / "s.csv",
         "\"=\"\"price: \"\"&\"\"\u202E\"\"&\"\"0051\"\"\",a\u200Bb\U000E0041,e" + marks + "\n");
    const std::string sheet = (scratch() / "s.csv").string();
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> shows;
    } cases[] = {
        {{"eval", "\"price: \"&\"\u202E\"&\"0051\""}, {"price: \\u202E0051"}},
        {{"eval", "\"a\u00A0b\""}, {"a\u00A0b"}}, // a no-break space is no control
        {{"calc", sheet}, {"price: \\u202E0051", "a\\u200Bb\\U000E0041"}},
        {{"calc", "--format", "csv", sheet}, {"price: \\u202E0051", "a\\u200Bb\\U000E0041"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        std::string shown = on_terminal(c.args);
        for (const std::string &escape : c.shows)
            EXPECT_NE(shown.find(escape), std::string::npos) << shown.substr(0, 200);
        for (const char *raw : {"\u202E", "\u200B", "\U000E0041"})
            EXPECT_EQ(shown.find(raw), std::string::npos) << shown.substr(0, 200);
    }
    std::istringstream table(on_terminal({"calc", sheet}));
    for (std::string line; std::getline(table, line);)
        EXPECT_LT(line.size(), 200u) << line.substr(0, 200);
    EXPECT_EQ(zanbok({"eval", "\"a\u200Bb\u202E\""}).out, "a\u200Bb\u202E\n");
    EXPECT_NE(zanbok({"calc", sheet}).out.find("price: \u202E0051"), std::string::npos);
}

// Each text is bounded; all of them together are too, before they fill memory.
TEST_F(Cli, ComputedTextsAreBoundedInAll)
{
    std::string sheet = "a," + std::string(32767, 'x') + "\n";
    for (int i = 0; i < 8200; i++)
        sheet += "=$B$1\n";
    // On several threads, the cell named is the one where one thread stops.
    for (const char *threads : {"1", "4"}) {
        SCOPED_TRACE(threads);
        Outcome r = zanbok({"calc", "--threads", threads, "-"}, sheet);
        EXPECT_EQ(r.status, 2);
        // 8192 copies fit in 256 MiB; the 8193rd, in row 8194, does not.
        EXPECT_NE(r.err.find("texts come to more than 256 MiB in all (at A8194)"),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(r.out, "");
    }
}

TEST_F(Cli, LargeSheetRunsWithinALimitOnAddressSpace)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizer's shadow memory needs more address space than any limit";
#else
    // Half a million formulas, enough that a thread starts on every core (of
    // up to 16), in 150 MB of address space.
    fs::path sheet = scratch() / "large.csv";
    std::string rows;
    for (int r = 1; r <= 100000; r++) {
        std::string n = std::to_string(r);
        rows += std::to_string(r % 1000) + ",\"=TRUNCATE(A" + n + "*1.15,2)\",=C2F(B" + n +
                "),\"=RADIX(A" + n + ",16)\",\"=MEDIAN(A" + std::to_string(r > 4 ? r - 4 : 1) +
                ":A" + n + ",0)\",\"=CENTER(\"\"x\"\",A1:B1," + std::to_string(r % 30) + ")\"\n";
    }
    spit(sheet, rows);
    Outcome r = zanbok({"calc", "--out", (scratch() / "out.csv").string(), sheet.string()}, "",
                       "ulimit -v 150000; ");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    std::string out = file_text(scratch() / "out.csv");
    EXPECT_EQ(out.substr(0, out.find('\n')), "1,1.1400000000000001,34.0519,1,1,x");
    // Within too small a limit, the message names it; the old file stays.
    Outcome short_of = zanbok({"calc", "--out", (scratch() / "out.csv").string(), sheet.string()},
                              "", "ulimit -v 60000; ");
    EXPECT_EQ(short_of.status, 2);
    EXPECT_EQ(short_of.err,
              "zanbok: out of memory within the limit on address space (ulimit -v), 60000 KiB\n");
    EXPECT_EQ(file_text(scratch() / "out.csv"), out);
    EXPECT_TRUE(leftovers().empty());
#endif
}

// Memory that runs out while standard output is being written leaves it cut
// after a whole row, and stderr says so and where.
TEST_F(Cli, OutputCutShortIsToldWithWhereItStops)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizer's runtime takes every allocation itself";
#else
    // Texts that grow row by row, in more blocks of rows than the csv writer
    // makes at once: the blocks made after the first is written need more
    // memory than those before.
    std::string sheet;
    for (int r = 1; r <= 140000; r++)
        sheet += "a text of row " + std::to_string(r) + std::string(r / 2000, 'x') + "\n";
    for (const char *format : {"csv", "table"}) {
        SCOPED_TRACE(format);
        Outcome whole = zanbok({"calc", "--format", format, "-"}, sheet);
        Outcome cut = zanbok({"calc", "--format", format, "-"}, sheet,
                             "export LD_PRELOAD=" FIXTURE_DIR "/fail_once_after_output.so; ");
        EXPECT_EQ(cut.status, 2);
        ASSERT_GT(cut.out.size(), 0u);
        EXPECT_LT(cut.out.size(), whole.out.size());
        EXPECT_EQ(whole.out.substr(0, cut.out.size()), cut.out);
        EXPECT_EQ(cut.out.back(), '\n');
        EXPECT_EQ(cut.err, "zanbok: out of memory\nzanbok: standard output is incomplete: it "
                           "stops after its first " +
                               std::to_string(cut.out.size()) + " bytes, at the end of a row\n");
    }
#endif
}

TEST_F(Cli, OutWrittenWhileComputingMatchesStandardOutput)
{
    // A file written as its rows become final holds what standard output gets
    // once all are: for sheets in the order of their cells, with a formula
    // that reads ahead, with early rows that read later formulas (computed in
    // another order, so no row is final before the end), with rows of several
    // formulas that cross the steps in which rows are told final, with rows of plain cells
    // after the formulas, and with texts long enough to be written row by row.
    auto rows = [](int count, auto cell) {
        std::string text;
        for (int r = 1; r <= count; r++)
            text += cell(r) + "\n";
        return text;
    };
    auto n = [](int r) { return std::to_string(r); };
    struct Case {
        const char *name;
        std::string sheet;
    } cases[] = {
        {"in cell order",
         rows(30000,
              [&](int r) { return n(r) + ",=A" + n(r) + "*2,\"=RADIX(A" + n(r) + ",16)\""; })},
        {"reading ahead",
         rows(30000, [&](int r) { return n(r) + ",=A" + n(r + 1) + "+1,=B" + n(r) + "&\"!\""; })},
        {"reading later formulas",
         rows(30000,
              [&](int r) { return r < 30000 ? "=A" + n(r + 1) + "+1,=" + n(r) + "*3" : "=1"; })},
        {"three formulas a row, so that rows cross the steps of the computation",
         rows(30000,
              [&](int r) {
                  return n(r) + ",=A" + n(r) + "*2,=B" + n(r) + "+1,\"=RADIX(A" + n(r) + ",16)\"";
              })},
        {"plain rows after",
         rows(9000, [&](int r) { return r <= 5000 ? "=" + n(r) + "/4" : n(r) + ",text"; })},
        {"long texts",
         "a," + std::string(32000, 'x') + "\n" +
             rows(600, [&](int r) { return "=$B$1&" + n(r) + ",=A" + n(r) + "&\"\""; })},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fs::path sheet = scratch() / "sheet.csv", out = scratch() / "out.csv";
        spit(sheet, c.sheet);
        spit(out, "old\n");
        Outcome to_file = zanbok({"calc", "--out", out.string(), sheet.string()});
        Outcome to_stdout = zanbok({"calc", "--format", "csv", sheet.string()});
        EXPECT_EQ(to_file.status, 0) << to_file.err;
        EXPECT_EQ(to_stdout.status, 0) << to_stdout.err;
        EXPECT_GT(to_stdout.out.size(), 20000u);
        EXPECT_TRUE(file_text(out) == to_stdout.out);
    }
}

TEST_F(Cli, FailureWhileWritingAsComputedKeepsTheOldFile)
{
    // The rows before the failing cell are already in the hidden file.
    std::string sheet = "a," + std::string(32767, 'x') + "\n";
    for (int i = 0; i < 8200; i++)
        sheet += "=$B$1,=A" + std::to_string(i + 2) + "&\"\"\n";
    spit(scratch() / "sheet.csv", sheet);
    spit(scratch() / "out.csv", "precious\n");
    Outcome r = zanbok(
        {"calc", "--out", (scratch() / "out.csv").string(), (scratch() / "sheet.csv").string()});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("texts come to more than 256 MiB"), std::string::npos) << r.err;
    EXPECT_EQ(file_text(scratch() / "out.csv"), "precious\n");
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

TEST_F(Cli, HelpNamesEveryLimit)
{
    Outcome help = zanbok({"calc", "--help"});
    EXPECT_EQ(help.status, 0);
    for (const char *limit :
         {"input: 1 GiB", "rows: 1048576", "columns: 16384", "cells: as many as fit in memory",
          "a field: 32767 bytes", "a formula: 8192 characters; longer is #ERROR!",
          "nesting in a formula: 64 levels", "arguments of a call: 255",
          "a text a formula computes: 32767 bytes", "all formulas: 256 MiB", "100000000"})
        EXPECT_NE(help.out.find(limit), std::string::npos) << limit << "\n" << help.out;
}

TEST_F(Cli, CellErrorsStillComputeTheSheet)
{
    Outcome r = zanbok({"calc", "-"}, "=1+,=A1,=NOPE()\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "#ERROR!,#ERROR!,#NAME?\n");
    EXPECT_NE(r.err.find("A1: formula ends where a value is expected (at character 4)"),
              std::string::npos)
        << r.err;
}

// Each kind of mistake a user makes, and what the command says of it.
TEST_F(Cli, MessagesSayWhatAndWhere)
{
    spit(scratch() / "book.ods", std::string("PK\x03\x04\x14\0\0\0\0\0", 10) +
                                     "mimetypeapplication/vnd.oasis.opendocument.spreadsheet");
    spit(scratch() / "book.xlsx", std::string("PK\x03\x04", 4) + "[Content_Types].xml xl/");
    spit(scratch() / "book.xls", "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1");
    spit(scratch() / "s.csv", "5\n");
    struct Case {
        std::vector<std::string> args;
        std::string input;
        int status;
        const char *says; // on stderr
    } cases[] = {
        {{"clac", "x.csv"}, "", 2, "zanbok: no command 'clac'; did you mean calc?"},
        {{"--module", FIXTURE_DIR "/fixture_other.so", "lsit"},
         "",
         2,
         "no command 'lsit'; did you mean list?"},
        {{"calc", (scratch() / "book.ods").string()},
         "",
         2,
         "book.ods is an OpenDocument spreadsheet (.ods), not CSV: convert it with 'soffice "
         "--headless --convert-to csv FILE'"},
        {{"calc", (scratch() / "book.xlsx").string()},
         "",
         2,
         "is an Excel workbook (.xlsx), not CSV"},
        {{"calc", (scratch() / "book.xls").string()},
         "",
         2,
         "is an Excel 97-2003 workbook (.xls), not CSV"},
        {{"eval", "A1"},
         "",
         2,
         "A1 is a cell, and there is no sheet to read it from; give one with --sheet FILE"},
        {{"eval", "C2F(B2:B3)"}, "", 2, "B2 is a cell, and there is no sheet"},
        {{"calc", "-"},
         "1,=Sheet2!A1\n",
         0,
         "B1: 'Sheet2!' names another sheet; zanbok reads one sheet"},
        {{"calc", "-"},
         "a;b\n1;2\n",
         0,
         "hint: every row is one field that holds ';'; if that separates the fields, give "
         "--separator ';'"},
        {{"calc", "-"},
         "a;b\n\n1;2\n", // a blank line between
         0,
         "hint: every row is one field that holds ';'"},
        {{"calc", "-"},
         "a\tb\n1\t2\n",
         0,
         "holds a tab; if that separates the fields, give "
         "--separator tab"},
        {{"help", "MEDAIN"}, "", 2, "no function named MEDAIN (did you mean MEDIAN?)"},
        // options mistyped, and arguments past those a command takes
        {{"calc", "--widht", "3", "f.csv"},
         "",
         2,
         "zanbok: no option --widht; did you mean --width?\n"},
        {{"calc", "--width=3", "--stirct", "f.csv"},
         "",
         2,
         "no option --stirct; did you mean --strict?"},
        {{"--modul", "x", "list"}, "", 2, "no option --modul; did you mean --module?"},
        // a value or a command mistyped or left out
        {{"calc", "--format", "tabel", "f.csv"},
         "",
         2,
         "zanbok: --format: 'tabel' is no format; did you mean table?\n"},
        {{"calc", "--format", "xml", "f.csv"}, "", 2, "'xml' is no format; it is table or csv"},
        {{"--module", "x"}, "", 2, "no command given; the commands are list, help, eval and calc"},
        {{"eval", "--shet", "s.csv", "A1"}, "", 2, "no option --shet; did you mean --sheet?"},
        {{"calc", "--frob", "f.csv"},
         "",
         2,
         "no option --frob for calc; zanbok calc --help lists them"},
        {{"calc", "--out", "--o.csv", "--frob", "f.csv"}, "", 2, "no option --frob for calc"},
        {{"eval", "--1"},
         "",
         2,
         "no option --1 for eval; a formula that starts with - goes after --: zanbok eval -- "
         "'--1'"},
        {{"calc", "f.csv", "g.csv"}, "", 2, "one argument too many: g.csv; calc takes one sheet"},
        {{"calc", "--", "f.csv", "--g"}, "", 2, "one argument too many: --g; calc takes one sheet"},
        {{"list", "x"}, "", 2, "one argument too many: x; list takes only options"},
        {{"eval", "A1", "B1"}, "", 2, "one argument too many: B1; eval takes one formula"},
        {{"calc", "-"},
         "=B1,=A1,=B2\n1,=C1+1\n",
         0,
         "zanbok: A1, B1: circular reference A1 -> B1 -> A1\n"
         "zanbok: C1, B2: circular reference C1 -> B2 -> C1\n"},
        {{"calc", "-"},
         [] {
             std::string cycle;
             for (int r = 1; r <= 20; r++)
                 cycle += "=A" + std::to_string(r % 20 + 1) + "\n";
             return cycle;
         }(),
         0,
         "zanbok: A1, A2, A3, A4, A5, A6, A7, A8, A9, A10: circular reference of 20 cells: "
         "A1 -> A2 -> A3 -> ... -> A18 -> A19 -> A20 -> A1\n"
         "zanbok: ... and 10 more (--errors all tells them all)\n"},
        {{"eval", "1 +"}, "", 2, "formula ends where a value is expected at character 4"},
        // eval's value is an error: why, as after calc
        {{"eval", "C2FF(1)"}, "", 0, "zanbok: no function named C2FF (did you mean C2F?)\n"},
        // a spreadsheet's function, and quotes a word processor puts
        {{"eval", "SUM(1, 2)"},
         "",
         0,
         "zanbok: no function named SUM: zanbok computes only the module's functions (zanbok "
         "list); SUM and the other functions of a spreadsheet work beside ZANBOK's in "
         "LibreOffice Calc or Gnumeric, with ZANBOK's adapter for each\n"},
        {{"calc", "-"}, "=round(A2)\n", 0, "A1: no function named round: zanbok computes only"},
        {{"eval", "\u201C1\u201D"},
         "",
         2,
         "the quote \u201C is a typographic one: quotes in a formula must be plain \" "
         "(\"text\") at character 1"},
        {{"calc", "-"}, "=1&\u2019a\u2019\n", 0, "A1: the quote \u2019 is a typographic one"},
        {{"eval", "--sheet", (scratch() / "s.csv").string(), "A1:A2*2"},
         "",
         0,
         "zanbok: A1:A2 is a range where one value belongs, and a formula outside the sheet "
         "has no row or column of its own to take it from\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args.back());
        Outcome r = zanbok(c.args, c.input);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("not expected"), std::string::npos) << r.err;
    }
}

TEST_F(Cli, WhatIsRightSaysNothing)
{
    spit(scratch() / "s.csv", "5\n");
    struct Case {
        std::vector<std::string> args;
        std::string input, out;
    } cases[] = {
        {{"eval", "CENTER(\"Hi\", A1:B1)"}, "", "             Hi\n"},
        {{"eval", "--sheet", (scratch() / "s.csv").string(), "A1*2"}, "", "10\n"},
        {{"calc", "-"}, "a;b,1\nc,=B1+1\n", "a;b,1\nc,2\n"},
        {{"calc", "--separator", ";", "-"}, "1;=A1+1;\"x;y\";a,b\n", "1;2;\"x;y\";a,b\n"},
        {{"calc", "--separator", "tab", "-"}, "1\t=A1+1\n", "1\t2\n"},
        {{"calc", "-"},
         "\xEF\xBB\xBF"
         "a,=1+1\r\nb,2\r\n",
         "\xEF\xBB\xBF"
         "a,2\r\nb,2\r\n"},
        {{"calc", "--strict", "-"}, "1,=A1+1\n", "1,2\n"},
        {{"calc", "-"}, "x,\"a\r\nb\"\n1,=A2\n", "x,\"a\r\nb\"\n1,1\n"},
        {{"calc", "-"}, "=\"a \",=\" a\"\n", "\"a \",\" a\"\n"}, // readers may trim spaces
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args.back() + " " + c.input);
        Outcome r = zanbok(c.args, c.input);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, "");
    }
}

TEST_F(Cli, StrictEndsWithStatusOneForAnErrorValue)
{
    const char *sheet = "1,=A1/0\n=NOPE(),\"=C2F(1,2)\"\n";
    Outcome plain = zanbok({"calc", "-"}, sheet);
    EXPECT_EQ(plain.status, 0);
    Outcome strict = zanbok({"calc", "--strict", "-"}, sheet);
    EXPECT_EQ(strict.status, 1);
    EXPECT_EQ(zanbok({"calc", "--strict", "-"}, "1,=A1/0\n").status, 1) << "one error cell";
    EXPECT_EQ(strict.out, plain.out) << "the sheet is written all the same";
    EXPECT_EQ(strict.err, plain.err);
    EXPECT_NE(strict.err.find("3 formula cells hold an error value: 1 #NAME?, 1 #VALUE!, "
                              "1 #DIV/0!"),
              std::string::npos)
        << strict.err;
}

TEST_F(Cli, HelpForTheFunctions)
{
    struct Case {
        std::vector<std::string> args;
        const char *says;
    } cases[] = {
        {{"help", "c2f"},
         "C2F(celsius)\n  Degrees Celsius to degrees Fahrenheit: celsius * 1.8 + 32"},
        {{"help", "CENTER"}, "CENTER(text, range[, width])\n"},
        {{"help", "MEDIAN"}, "It neither sorts nor checks the order"},
        {{"help"}, "zanbok help FUNCTION describes one"},
        {{"list", "--long"}, "\nRADIX(value, radix)\n"},
        {{"help", "--module", FIXTURE_DIR "/fixture_other.so", "ADD3"},
         "No description: the module's directory gives only its types."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args.back());
        Outcome r = zanbok(c.args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
    }
    Outcome all = zanbok({"list", "--long"});
    EXPECT_EQ(std::count(all.out.begin(), all.out.end(), '\n') > 18 * 5, true);
    for (const char *name : {"LIST()", "TRUNCATE(number, places)", "G2L(gallons)"})
        EXPECT_NE(all.out.find(std::string("\n") + name + "\n"), std::string::npos) << name;
}

TEST_F(Cli, HelpTextsFitEightyColumnsWithStatusesAndExamples)
{
    for (const char *command : {"", "list", "help", "eval", "calc"}) {
        SCOPED_TRACE(command);
        std::vector<std::string> args;
        if (*command)
            args.push_back(command);
        args.push_back("--help");
        Outcome r = zanbok(args);
        EXPECT_EQ(r.status, 0);
        std::istringstream lines(r.out);
        for (std::string line; std::getline(lines, line);)
            EXPECT_LE(line.size(), 80u) << line;
        EXPECT_NE(r.out.find("Exit status:\n  0  "), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("  2  a usage, file or module error"), std::string::npos);
        EXPECT_NE(r.out.find("Examples:\n  zanbok "), std::string::npos) << r.out;
    }
    Outcome top = zanbok({"--help"});
    for (const char *named : {"TRUE", "FALSE", "%", "<>", "<=", "&", "^"})
        EXPECT_NE(top.out.find(named), std::string::npos) << named;
    EXPECT_NE(zanbok({"calc", "--help"}).out.find("1  with --strict"), std::string::npos);
}

TEST_F(Cli, SheetPastTheMemoryBoundIsRefusedEarly)
{
    // 100000 rows of 10 cells, 16 bytes a cell at least beside 1.1 MB of text:
    // past 8 MiB ((8 MiB - 1100000) / 16 = 455538 cells), within 64.
    std::string rows;
    for (int r = 0; r < 100000; r++)
        rows += "1,,,,,,,,,\n";
    spit(scratch() / "big.csv", rows);
    Outcome refused = zanbok({"calc", "--max-memory", "8M", "--out",
                              (scratch() / "out.csv").string(), (scratch() / "big.csv").string()});
    EXPECT_EQ(refused.status, 2);
    EXPECT_NE(refused.err.find("big.csv: line 45554, character 1: more than 455538 cells (what 8 "
                               "MiB of memory holds beside the input, at 16 bytes a cell; "
                               "--max-memory sets the bound)"),
              std::string::npos)
        << refused.err;
    // Formula cells take more: 100000 of =1 in 300000 bytes, within 4 MiB by
    // their cells, are refused once their count is known.
    std::string formulas;
    for (int r = 0; r < 100000; r++)
        formulas += "=1\n";
    spit(scratch() / "formulas.csv", formulas);
    Outcome compiled = zanbok({"calc", "--max-memory", "4M", (scratch() / "formulas.csv").string()});
    EXPECT_EQ(compiled.status, 2);
    EXPECT_EQ(compiled.err, "zanbok: " + (scratch() / "formulas.csv").string() +
                                ": 100000 formula cells among 100000 take at least 7 MiB with "
                                "the input (16 bytes a cell, 64 a formula cell), more than the 4 "
                                "MiB of memory; --max-memory sets the bound\n");
    EXPECT_EQ(zanbok({"calc", "--max-memory", "64M", (scratch() / "formulas.csv").string()}).status,
              0);
    // Text that alone fills the bound is refused by its size, not at a line.
    Outcome text = zanbok({"calc", "--max-memory", "1M", (scratch() / "big.csv").string()});
    EXPECT_EQ(text.status, 2);
    EXPECT_NE(text.err.find("big.csv: 1100000 bytes of text, more than the 1 MiB of memory a sheet "
                            "may take with its cells; --max-memory sets the bound"),
              std::string::npos)
        << text.err;
    // Just below the bound, the text leaves no room for a cell: refused by its size too.
    spit(scratch() / "almost.csv", std::string(1048569, '1') + "\n");
    Outcome almost = zanbok({"calc", "--max-memory", "1M", (scratch() / "almost.csv").string()});
    EXPECT_EQ(almost.status, 2);
    EXPECT_EQ(almost.err, "zanbok: " + (scratch() / "almost.csv").string() +
                              ": 1048570 bytes of text, more than the 1 MiB of memory a sheet may "
                              "take with its cells; --max-memory sets the bound\n");
    Outcome fits = zanbok({"calc", "--max-memory", "64M", "--out", (scratch() / "out.csv").string(),
                           (scratch() / "big.csv").string()});
    EXPECT_EQ(fits.status, 0) << fits.err;
    EXPECT_EQ(file_text(scratch() / "out.csv"), rows);
}

TEST_F(Cli, ATypoInALargeSheetIsNamedWithItsCellAndWhy)
{
    std::string sheet;
    for (int r = 1; r <= 10000; r++)
        sheet += std::to_string(r) +
                 (r == 7777 ? ",=C2FF(A7777)\n" : ",=C2F(A" + std::to_string(r) + ")\n");
    Outcome r = zanbok({"calc", "-"}, sheet);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "zanbok: 1 formula cell holds an error value: 1 #NAME?\n"
                     "zanbok: B7777: no function named C2FF (did you mean C2F?)\n");
    Outcome clean = zanbok({"calc", "-"}, "1,=C2F(A1)\n");
    EXPECT_EQ(clean.err, "") << "nothing when every cell is fine";
    std::string many;
    for (int k = 0; k < 12; k++)
        many += "=1/0\n";
    Outcome more = zanbok({"calc", "-"}, many);
    EXPECT_NE(more.err.find("zanbok: 12 formula cells hold an error value: 12 #DIV/0!\n"
                            "zanbok: A1: division by zero\n"),
              std::string::npos)
        << more.err;
    EXPECT_NE(more.err.find("zanbok: A10: division by zero\nzanbok: ... and 2 more (--errors all "
                            "tells them all)\n"),
              std::string::npos)
        << more.err;
}

// Sheets computed on every thread that copies of the module load give what
// one thread gives, byte for byte: the output, written at the end or as rows
// become final, the messages and the status.
TEST_F(Cli, ThreadsGiveWhatOneThreadGives)
{
    struct Case {
        std::string what, csv, module = ZANBOK_MODULE_PATH;
    };
    std::vector<Case> cases;
    for (const char *name : {"functions", "formulas", "ranges", "conventions", "line_ends_crlf"})
        cases.push_back({name, file_text(fs::path(TEST_DATA_DIR) / (std::string(name) + ".csv"))});
    cases.push_back({"random, in the cells' order", random_sheet::make(20000, 8, 11, 0)});
    cases.push_back({"random, reading ahead", random_sheet::make(3000, 8, 12, 16)});
    std::string bad;
    for (int r = 1; r <= 3000; r++)
        bad += r % 997 == 0  ? "=NOTUTF8(1),=A" + std::to_string(r + 1) + "\n"
               : r % 401 == 0 ? "=NULLTEXT(),=GOOD()\n"
                              : "=GOOD(),=LONGTEXT()\n";
    cases.push_back({"bad result texts", bad, std::string(FIXTURE_DIR) + "/bad_results.so"});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        spit(scratch() / "sheet.csv", c.csv);
        auto run = [&](const char *threads, bool out) {
            std::vector<std::string> args{"calc", "--module", c.module, "--threads", threads};
            if (out)
                args.insert(args.end(), {"--out", (scratch() / "out.csv").string()});
            args.push_back((scratch() / "sheet.csv").string());
            Outcome r = zanbok(args);
            if (out)
                r.out = file_text(scratch() / "out.csv");
            return r;
        };
        for (bool out : {false, true}) {
            Outcome one = run("1", out), all = run("15", out);
            EXPECT_EQ(all.status, one.status);
            EXPECT_EQ(all.out, one.out);
            EXPECT_EQ(all.err, one.err);
            EXPECT_GT(one.out.size(), 0u);
        }
    }
}

// --verbose tells how many threads compute and why fewer than asked.
TEST_F(Cli, VerboseTellsTheThreads)
{
    spit(scratch() / "sheet.csv", "1,=C2F(A1)\n");
    spit(scratch() / "twice.csv", "1,=TWICE(A1)\n");
    struct Case {
        std::string module, sheet, threads;
        std::vector<std::string> told; // in this order, the last at the end
    } cases[] = {
        {ZANBOK_MODULE_PATH, "sheet.csv", "1", {"zanbok: computing on 1 thread\n"}},
        {std::string(FIXTURE_DIR) + "/fixture_once.so", "twice.csv", "4",
         {"zanbok: the module cannot be loaded more than once (module '",
          "); computing on 1 thread\n"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.module);
        Outcome r = zanbok({"calc", "--verbose", "--module", c.module, "--threads", c.threads,
                            (scratch() / c.sheet).string()});
        EXPECT_EQ(r.status, 0);
        std::size_t at = 0;
        for (const std::string &part : c.told) {
            at = r.err.find(part, at);
            EXPECT_NE(at, std::string::npos) << part << " in " << r.err;
        }
        EXPECT_TRUE(r.err.starts_with(c.told.front()) && r.err.ends_with(c.told.back())) << r.err;
    }
    // As many as the system loads, which on glibc is 2 to 15.
    Outcome most = zanbok({"calc", "--verbose", "--threads", "15", (scratch() / "sheet.csv").string()});
    EXPECT_EQ(most.status, 0);
    EXPECT_NE(most.err.find("; computing on "), std::string::npos) << most.err;
    EXPECT_EQ(zanbok({"calc", "--threads", "16", "-"}).status, 2);
    EXPECT_EQ(zanbok({"calc", "--threads", "0", "-"}).status, 2);
}

// Copies of the module load while a large file is read, as many as its size
// suggests; a file of long texts and few formulas still computes on one
// thread, the copies it did not want unused. --times tells each phase's time,
// on a line of its own after the rest.
TEST_F(Cli, ALargeFileOfFewFormulasComputesOnOneThread)
{
    std::string sheet;
    const std::string text(1000, 't');
    for (int r = 1; r <= 12000; r++)
        sheet += text + (r % 1000 == 0 ? ",=C2F(" + std::to_string(r) + ")\n" : "\n");
    spit(scratch() / "sheet.csv", sheet);
    Outcome r = zanbok({"calc", "--verbose", "--out", (scratch() / "out.csv").string(),
                        (scratch() / "sheet.csv").string()});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "zanbok: computing on 1 thread\n");
    EXPECT_NE(file_text(scratch() / "out.csv").find("t,1832\n"), std::string::npos) << "C2F(1000)";

    Outcome timed = zanbok({"calc", "--times", "--out", (scratch() / "out.csv").string(),
                            (scratch() / "sheet.csv").string()});
    EXPECT_EQ(timed.status, 0);
    std::size_t at = 0;
    for (const char *phase : {"zanbok: took read ", " ms, fields ", " ms, cells ", " ms, module ",
                              " ms, compile ", " ms, order ", " ms, values ", " ms, computing ",
                              " ms, output ", " ms, errors ", " ms in all\n"}) {
        at = timed.err.find(phase, at);
        EXPECT_NE(at, std::string::npos) << phase << " in " << timed.err;
    }
    EXPECT_TRUE(timed.err.starts_with("zanbok: took read ") && timed.err.ends_with(" ms in all\n") &&
                std::count(timed.err.begin(), timed.err.end(), '\n') == 1)
        << timed.err;
}

// By default, one thread a CPU the process may use, for a sheet large enough.
TEST_F(Cli, ThreadsFollowTheCpusTheProcessMayUse)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer's runtime cannot be loaded a second time, so no copy loads";
#else
    if (std::system("command -v taskset > /dev/null") != 0 || sysconf(_SC_NPROCESSORS_ONLN) < 2)
        GTEST_SKIP() << "no taskset, or one CPU";
    // Enough formulas for two threads.
    std::string sheet;
    for (int r = 1; r <= 140000; r++)
        sheet += std::to_string(r) + ",=C2F(A" + std::to_string(r) + "),=B" + std::to_string(r) + "*2\n";
    spit(scratch() / "sheet.csv", sheet);
    Outcome r = zanbok({"calc", "--verbose", "--out", (scratch() / "out.csv").string(),
                        (scratch() / "sheet.csv").string()},
                       "", "taskset -p -c 0,1 $$ > /dev/null && ");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "zanbok: computing on 2 threads\n");
#endif
}

} // namespace

// --errors sets how many cells' reasons follow the counts: ten by default.
TEST_F(Cli, ErrorsSetsHowManyReasonsAreTold)
{
    std::string sheet;
    for (int k = 0; k < 23; k++)
        sheet += "=1/0\n";
    struct Case {
        std::vector<std::string> options;
        int reasons;      // lines "zanbok: A<n>: division by zero"
        const char *more; // the last line, or nothing
    } cases[] = {
        {{}, 10, "zanbok: ... and 13 more (--errors all tells them all)\n"},
        {{"--errors", "3"}, 3, "zanbok: ... and 20 more (--errors all tells them all)\n"},
        {{"--errors", "0"}, 0, "zanbok: ... and 23 more (--errors all tells them all)\n"},
        {{"--errors", "all"}, 23, ""},
        {{"--errors", "23"}, 23, ""},
        {{"--errors=40"}, 23, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.options.empty() ? "(default)" : c.options.back());
        std::vector<std::string> args{"calc"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back("-");
        Outcome r = zanbok(args, sheet);
        EXPECT_EQ(r.status, 0) << r.err;
        std::string expected = "zanbok: 23 formula cells hold an error value: 23 #DIV/0!\n";
        for (int k = 1; k <= c.reasons; k++)
            expected += "zanbok: A" + std::to_string(k) + ": division by zero\n";
        EXPECT_EQ(r.err, expected + c.more);
    }
    for (const char *bad : {"-1", "some", "", "1e3"}) {
        Outcome r = zanbok({"calc", "--errors", bad, "-"}, sheet);
        EXPECT_EQ(r.status, 2) << bad;
        EXPECT_NE(r.err.find("--errors: '" + std::string(bad) +
                             "' is not a count of cells (0 to 999999999) or all"),
                  std::string::npos)
            << r.err;
    }
    // The cells of one cycle share a line, found among 10^5 lines as they come
    // (looking through the lines before took 29 s).
    std::string pairs;
    for (int r = 1; r <= 100000; r++)
        pairs += "=B" + std::to_string(r) + ",=A" + std::to_string(r) + "\n";
    Outcome all = zanbok({"calc", "--errors", "all", "-"}, pairs);
    EXPECT_EQ(all.status, 0);
    EXPECT_EQ(std::count(all.err.begin(), all.err.end(), '\n'), 100001);
    EXPECT_TRUE(all.err.ends_with("zanbok: A99999, B99999: circular reference A99999 -> B99999 -> "
                                  "A99999\nzanbok: A100000, B100000: circular reference A100000 -> "
                                  "B100000 -> A100000\n"))
        << all.err.substr(all.err.size() - std::min<std::size_t>(all.err.size(), 300));
}

// A table taller than a terminal of 24 lines by 80 columns goes to the pager
// in one piece; one that fits, --no-pager, --out and PAGER= or cat keep the
// blocks within the line.
TEST_F(Cli, ATallTableOnATerminalGoesThroughThePager)
{
    auto sheet = [](int rows, int cols) {
        std::string text;
        for (int r = 1; r <= rows; r++)
            for (int c = 0; c < cols; c++)
                text +=
                    (c ? "," : "") +
                    (c ? "text" + std::to_string(r * 100 + c) : "=C2F(" + std::to_string(r) + ")") +
                    (c + 1 == cols ? "\n" : "");
        return text;
    };
    spit(scratch() / "tall.csv", sheet(30, 12));
    spit(scratch() / "short.csv", sheet(5, 12));
    spit(scratch() / "wide.csv", sheet(8, 40)); // its blocks pass 24 lines
    auto table = [&](const char *name, const char *width) {
        return zanbok({"calc", "--format", "table", "--width", width, name}, "",
                      "cd " + quoted(scratch()) + " && ")
            .out;
    };
    const std::string paged = "PAGER=cat > " + quoted((scratch() / "paged").string());
    struct Case {
        std::vector<std::string> args, env;
        std::string pager_got, shown; // the table as the pager read it, as the terminal got it
    } cases[] = {
        {{"tall.csv"}, {paged}, table("tall.csv", "0"), ""},
        {{"wide.csv"}, {paged}, table("wide.csv", "0"), ""},
        {{"--width", "50", "tall.csv"}, {paged}, table("tall.csv", "50"), ""},
        {{"short.csv"}, {paged}, "", table("short.csv", "80")},
        {{"--no-pager", "tall.csv"}, {paged}, "", table("tall.csv", "80")},
        {{"tall.csv"}, {"PAGER="}, "", table("tall.csv", "80")},
        {{"tall.csv"}, {"PAGER=cat"}, "", table("tall.csv", "80")},
        {{"tall.csv"}, {"PAGER", "PATH=/nonexistent"}, "", table("tall.csv", "80")}, // no less
        {{"tall.csv"}, {paged, "TERM=dumb"}, "", table("tall.csv", "80")},
        {{"tall.csv"}, {paged, "TERM"}, "", table("tall.csv", "80")},
        {{"--out", "out.txt", "--format", "table", "tall.csv"}, {paged}, "", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.env[0]);
        fs::remove(scratch() / "paged");
        std::vector<std::string> args{"calc"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        std::vector<std::string> env{"TERM=xterm"};
        env.insert(env.end(), c.env.begin(), c.env.end());
        OnTerminal r = run_on_terminal(args, 24, 80, env, scratch());
        EXPECT_EQ(r.status, 0) << r.shown;
        EXPECT_EQ(fs::exists(scratch() / "paged") ? file_text(scratch() / "paged") : "", c.pager_got);
        EXPECT_EQ(r.shown, c.shown);
    }
    EXPECT_EQ(file_text(scratch() / "out.txt"), table("tall.csv", "80"));
    // A pager that names no program is told, and the table comes without it.
    for (const char *missing : {"no-such-pager -R", "'/no/such pager'", "/dev/null"}) {
        OnTerminal r = run_on_terminal({"calc", "tall.csv"}, 24, 80,
                                       {"TERM=xterm", std::string("PAGER=") + missing}, scratch());
        EXPECT_EQ(r.status, 0) << missing;
        EXPECT_NE(r.shown.find("zanbok: the pager '" + std::string(missing) + "' could not be run"),
                  std::string::npos)
            << r.shown;
        EXPECT_TRUE(r.shown.ends_with(table("tall.csv", "80"))) << r.shown;
    }
    // A pager that fails is an output that failed.
    OnTerminal failed =
        run_on_terminal({"calc", "tall.csv"}, 24, 80, {"TERM=xterm", "PAGER=exit 3"}, scratch());
    EXPECT_EQ(failed.status, 2);
    EXPECT_NE(failed.shown.find("zanbok: the pager 'exit 3' ended with status 3; --no-pager "
                                "writes the table straight\n"),
              std::string::npos)
        << failed.shown;
}

// As a person meets it: a terminal of 80 by 24 (tmux), less installed and
// PAGER unset; the first screen of a 2000-row sheet is its first rows under
// the column letters.
TEST_F(Cli, ALongSheetStartsAtRowOneOnTheFirstScreen)
{
    ASSERT_EQ(std::system("command -v tmux >/dev/null && command -v less >/dev/null"), 0)
        << "tmux and less are needed (make setup installs them)";
    std::string sheet;
    for (int r = 1; r <= 2000; r++)
        sheet += std::to_string(r) + ",=C2F(A" + std::to_string(r) + ")," + std::string(30, 'a') +
                 "," + std::string(30, 'b') + "\n";
    spit(scratch() / "big.csv", sheet);
    std::string tmux = "tmux -S " + quoted((scratch() / "tmux").string()) + " -f /dev/null";
    const std::string run = "cd " + quoted(scratch()) + " && " + quoted(ZANBOK_COMMAND) +
                            " calc big.csv; exec sleep 600"; // the pane stays if the command ends
    ASSERT_EQ(std::system(("env -u PAGER -u LESS -u TMUX LESSHISTFILE=- TERM=xterm " + tmux +
                           " new-session -d -x 80 -y 24 " + quoted(run))
                              .c_str()),
              0);
    // The screen, once less shows its prompt on the last line.
    std::vector<std::string> screen;
    for (int tries = 0; tries < 600; tries++) {
        FILE *pane = popen((tmux + " capture-pane -p 2>/dev/null").c_str(), "r");
        std::string text;
        char block[4096];
        for (std::size_t n; pane && (n = fread(block, 1, sizeof block, pane)) > 0;)
            text.append(block, n);
        if (pane)
            pclose(pane);
        screen.clear();
        std::istringstream lines(text);
        for (std::string line; std::getline(lines, line);)
            screen.push_back(line);
        if (screen.size() == 24 && screen.back() == ":")
            break;
        usleep(50'000);
    }
    std::system((tmux + " kill-server 2>/dev/null").c_str());
    ASSERT_GE(screen.size(), 2u);
    EXPECT_EQ(screen[0].substr(0, 25), "      A     B          C ");
    EXPECT_EQ(screen[1].substr(0, 25), "   1     1    33.7999  aa");
    EXPECT_EQ(screen.back(), ":");
}

// A formula whose value is one of the fixed error texts of a function it calls
// is told with the function and what the text means, and counted by --strict;
// the csv keeps the text. The same text from elsewhere is a text.
TEST_F(Cli, TheModulesErrorTextsAreToldAndCounted)
{
    const std::string sheet =
        "\"=RADIX(5,40)\",\"=CENTER(\"\"a\"\")\",\"=CENTER(1,A1:B1)\",=\"Error!\"\n"
        "Error!,\"=RADIX(5,16)\",\"=RADIX(5,40)&\"\"\"\"\",=1/0\n";
    Outcome r = zanbok({"calc", "--strict", "-"}, sheet);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out,
              "Error!,Too Many/Few Args,Wrong Args/Arg Order,Error!\nError!,5,Error!,#DIV/0!\n");
    EXPECT_EQ(r.err,
              "zanbok: 5 formula cells hold an error value or error text: 1 #DIV/0!, 2 Error! "
              "from RADIX, 1 Too Many/Few Args from CENTER, 1 Wrong Args/Arg Order from CENTER\n"
              "zanbok: A1: Error! from RADIX: the radix is outside 2 to 36\n"
              "zanbok: B1: Too Many/Few Args from CENTER: CENTER takes 2 or 3 arguments: a text, "
              "a range and a width\n"
              "zanbok: C1: Wrong Args/Arg Order from CENTER: CENTER takes a text, a range and a "
              "number, in that order; a cell's text goes as B1&\"\"\n"
              "zanbok: C2: Error! from RADIX: the radix is outside 2 to 36\n"
              "zanbok: D2: division by zero\n");
    struct Case {
        std::vector<std::string> args;
        std::string input;
        int status;
        std::string out, err;
    } cases[] = {
        {{"calc", "--strict", "-"}, "=\"Error!\",Error!\n", 0, "Error!,Error!\n", ""},
        {{"calc", "--errors", "0", "-"},
         "\"=RADIX(1,1)\"\n",
         0,
         "Error!\n",
         "zanbok: 1 formula cell holds an error value or error text: 1 Error! from RADIX\n"
         "zanbok: ... and 1 more (--errors all tells them all)\n"},
        {{"eval", "RADIX(5, 40)"},
         "",
         0,
         "Error!\n",
         "zanbok: Error! from RADIX: the radix is outside 2 to 36\n"},
        {{"eval", "\"Error!\""}, "", 0, "Error!\n", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args.back() + " " + c.input);
        Outcome o = zanbok(c.args, c.input);
        EXPECT_EQ(o.status, c.status);
        EXPECT_EQ(o.out, c.out);
        EXPECT_EQ(o.err, c.err);
    }
}

// eval --sheet tells a formula of the sheet that does not parse where the
// value meets it, once, and says nothing of it otherwise.
TEST_F(Cli, EvalTellsTheSheetsParseErrorsOnlyWhereTheValueMeetsThem)
{
    spit(scratch() / "s.csv", "1,=1+\n=B1,=A2\n");
    const std::string why = "formula does not parse: formula ends where a value is expected (at "
                            "character 4)\n";
    struct Case {
        std::string formula, out, err;
    } cases[] = {
        {"A1+1", "2\n", ""},
        {"B1", "#ERROR!\n", "zanbok: B1 holds #ERROR!: its " + why},
        {"B2", "#ERROR!\n", "zanbok: B2 holds #ERROR!, from B1, whose " + why},
        {"C2F(B1)+C2F(A2)", "#ERROR!\n", "zanbok: B1 holds #ERROR!: its " + why},
        {"C2F(A2)", "#ERROR!\n", "zanbok: A2 holds #ERROR!, from B1, whose " + why},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.formula);
        Outcome r = zanbok({"eval", "--sheet", (scratch() / "s.csv").string(), c.formula});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
    }
}
