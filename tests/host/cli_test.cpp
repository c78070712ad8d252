// The zanbok command as a user runs it: sheets under tests/data against their
// expected output, and every kind of bad input ending in status 2 and one
// clear message.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <sstream>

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

std::string slurp(const fs::path &p)
{
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void spit(const fs::path &p, const std::string &text)
{
    std::ofstream(p, std::ios::binary) << text;
}

fs::path scratch()
{
    static fs::path dir = [] {
        std::string t = (fs::temp_directory_path() / "zanbok-cli-XXXXXX").string();
        return fs::path(mkdtemp(t.data()));
    }();
    return dir;
}

Outcome zanbok(const std::vector<std::string> &args, const std::string &input = "")
{
    fs::path in = scratch() / "stdin", out = scratch() / "stdout", err = scratch() / "stderr";
    spit(in, input);
    std::string command = quoted(ZANBOK_COMMAND);
    for (const std::string &a : args)
        command += " " + quoted(a);
    command += " <" + quoted(in) + " >" + quoted(out) + " 2>" + quoted(err);
    int raw = std::system(command.c_str());
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, slurp(out), slurp(err)};
}

TEST(Cli, SheetsComputeToTheirExpectedOutput)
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
        EXPECT_EQ(r.out, slurp(expected));
        sheets++;
    }
    EXPECT_GE(sheets, 3);
}

TEST(Cli, DemoUsesEveryFunctionWithoutAnError)
{
    Outcome r = zanbok({"calc", "--format", "csv", EXAMPLES_DIR "/demo.csv"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out.find('#'), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("ERR"), std::string::npos) << r.out;
    std::string demo = slurp(EXAMPLES_DIR "/demo.csv");
    for (const char *name :
         {"AUTHOR(", "LIST(", "TRUNCATE(", "C2F(", "F2C(", "C2I(", "I2C(", "M2K(", "K2M(", "F2M(",
          "M2F(", "K2P(", "P2K(", "L2G(", "G2L(", "MEDIAN(", "RADIX(", "CENTER("})
        EXPECT_NE(demo.find(std::string("=") + name), std::string::npos) << name;

    Outcome table = zanbok({"calc", "--format", "table", EXAMPLES_DIR "/demo.csv"});
    EXPECT_EQ(table.status, 0);
    EXPECT_NE(table.out.find("K. Dorvane"), std::string::npos);
    EXPECT_NE(table.out.find(" 1.14 "), std::string::npos) << "fewer digits in the table";
}

TEST(Cli, ListEvalAndStandardInput)
{
    Outcome list = zanbok({"list"});
    EXPECT_EQ(list.status, 0);
    EXPECT_NE(list.out.find(" 3  TRUNCATE  double  double,int\n"), std::string::npos) << list.out;
    EXPECT_NE(list.out.find("18  CENTER    asciiz  OAHandle\n"), std::string::npos) << list.out;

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

TEST(Cli, BadInputEndsWithStatusTwoAndOneMessage)
{
    spit(scratch() / "latin1.csv", "caf\xE9\n");
    spit(scratch() / "open.csv", "\"never closed\n");
    spit(scratch() / "text.so", "not a module\n");
    struct Case {
        std::vector<std::string> args;
        const char *message;
    } cases[] = {
        {{}, "A subcommand is required"},
        {{"frobnicate"}, "subcommand"},
        {{"calc"}, "sheet is required"},
        {{"calc", "--format", "xml", "x.csv"}, "xml"},
        {{"calc", "/nonexistent.csv"}, "cannot read '/nonexistent.csv'"},
        {{"calc", scratch().string()}, "it is a directory"},
        {{"calc", (scratch() / "latin1.csv").string()}, "line 1, column 4: invalid UTF-8"},
        {{"calc", (scratch() / "open.csv").string()},
         "line 1, column 1: quoted field is not closed"},
        {{"list", "--module", "/nonexistent.so"}, "module '/nonexistent.so': cannot open"},
        {{"list", "--module", (scratch() / "text.so").string()}, "not a loadable shared object"},
        {{"list", "--module", FIXTURE_DIR "/bad_duplicate.so"}, "duplicate name TWICE"},
        {{"eval", "1+"}, "formula: formula ends where a value is expected at column 3"},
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

TEST(Cli, OutReplacesTheFileOnlyWhenComplete)
{
    fs::path sheet = scratch() / "in.csv", out = scratch() / "out.csv";
    spit(sheet, "\"=RADIX(255,16)\"\n");
    spit(out, "precious\n");
    chmod(out.c_str(), 0640);

    spit(scratch() / "broken.csv", "\"open\n");
    Outcome failed = zanbok({"calc", "--out", out.string(), (scratch() / "broken.csv").string()});
    EXPECT_EQ(failed.status, 2);
    EXPECT_EQ(slurp(out), "precious\n") << "a failed run keeps the old file";

    Outcome ok = zanbok({"calc", "--out", out.string(), sheet.string()});
    EXPECT_EQ(ok.status, 0) << ok.err;
    EXPECT_EQ(ok.out, "");
    EXPECT_EQ(slurp(out), "ff\n");
    struct stat st {};
    stat(out.c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0640u) << "the file keeps its mode";

    Outcome nowhere =
        zanbok({"calc", "--out", (scratch() / "no/such/dir/x.csv").string(), sheet.string()});
    EXPECT_EQ(nowhere.status, 2);
    EXPECT_NE(nowhere.err.find("cannot write"), std::string::npos) << nowhere.err;

    for (const auto &e : fs::directory_iterator(scratch()))
        EXPECT_EQ(e.path().filename().string().find(".out.csv."), std::string::npos)
            << "temporary file left behind: " << e.path();
}

TEST(Cli, CellErrorsStillComputeTheSheet)
{
    Outcome r = zanbok({"calc", "-"}, "=1+,=A1,=NOPE()\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "#ERROR!,#ERROR!,#NAME?\n");
    EXPECT_NE(r.err.find("A1: formula ends where a value is expected (column 4)"),
              std::string::npos)
        << r.err;
}

} // namespace
