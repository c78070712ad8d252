// Modules other than ZANBOK: a fixture with prototypes of its own, called
// without any code that knows them, and malformed directories refused.
#include "eval_helper.h"

#include <gtest/gtest.h>

namespace {

using namespace zanbok;

const std::string fixtures = FIXTURE_DIR;

TEST(OtherModule, CalledByItsOwnPrototypes)
{
    AddIn addin(fixtures + "/fixture_other.so");
    ASSERT_EQ(addin.entries().size(), 6u);
    EXPECT_EQ(addin.entries()[1].signature.name, "REPEAT");
    EXPECT_FALSE(addin.module().has_load_entry());
    EXPECT_FALSE(addin.module().header().declared);

    struct Case {
        const char *formula, *expected;
    } cases[] = {
        {"ADD3(1, 2, 3.5)", "6.5"},
        {"ADD3(1, 2)", "#VALUE!"},
        {"REPEAT(3, 7)", "777"},
        {"REPEAT(40000, 7)", "#NUM!"},
        {"AREA(A1:A4, A1:C1)", "12"},
        {"AREA(A1:A65535, A1:C1)", "196605"}, // the largest count of rows in 16 bits
        {"AREA(A2:B65536, B1:B1)", "65535"},
        {"AREA(A1:A65536, A1:C1)", "#REF!"},
        {"AREA(A1, B1:B65536)", "#REF!"},
        {"KINDS(1, \"x\", A1:B2, B3)", "nsrr"},
        {"KINDS()", ""},
        {"HALF(-3.9)", "-1.5"},
        {"FAIL()", "ERR"},
        {"TRUNCATE(1, 2)", "#NAME?"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(eval_with(addin, c.formula), c.expected) << c.formula;
}

TEST(BadModule, RefusedWithTheModuleAndTheEntry)
{
    struct Case {
        const char *file;
        const char *message;
    } cases[] = {
        {"bad_no_terminator.so", "no terminator within 1024 entries"},
        {"bad_prototype.so", "directory entry 2: prototype \"PURE double BAD(double\""},
        {"bad_duplicate.so", "directory entry 2: duplicate name TWICE"},
        {"bad_null_address.so",
         "directory entry 1: \"PURE double NOWHERE(double)\" has a null address"},
        {"bad_data_address.so",
         "directory entry 1: \"PURE double DATA(double)\" has an address outside executable code"},
        {"bad_prototype_pointer.so", "directory entry 1: prototype is unreadable"},
        {"bad_oahandle_with_others.so", "OAHandle must be the only argument"},
        {"bad_unreadable.so", "directory entry 1: lies in unreadable memory"},
        {"bad_load_entry.so", "its load entry failed"},
        {"bad_data_directory.so", "DLLFUNCTIONDIRECTORY is not a function"},
        {"bad_terminator_address.so", "directory entry 2: has an address but no prototype"},
        {"bad_large_note.so", "in the file (at most 65536)"},
    };
    for (const Case &c : cases) {
        std::string path = fixtures + "/" + c.file;
        try {
            AddIn addin(path);
            ADD_FAILURE() << c.file << " was accepted";
        } catch (const ModuleError &e) {
            std::string message = e.what();
            EXPECT_NE(message.find(c.message), std::string::npos) << message;
            EXPECT_NE(message.find(path), std::string::npos) << message;
        }
    }
}

TEST(Prototype, Parses)
{
    std::string why;
    auto sig = parse_prototype("PURE double MEDIAN(RefHandle,int)", why);
    ASSERT_TRUE(sig);
    EXPECT_EQ(sig->name, "MEDIAN");
    EXPECT_EQ(sig->args, (std::vector<ArgType>{ArgType::RefHandle, ArgType::Int}));
    ASSERT_TRUE(parse_prototype("PURE asciiz AUTHOR()", why));
    std::string sixteen = "PURE double F(double";
    for (int i = 1; i < 16; i++)
        sixteen += ",double";
    auto most = parse_prototype(sixteen + ")", why);
    ASSERT_TRUE(most) << "the largest number of arguments: " << why;
    EXPECT_EQ(most->args.size(), max_function_arguments);
    EXPECT_FALSE(parse_prototype(sixteen + ",double)", why));
    EXPECT_EQ(why, "more than 16 arguments");

    for (const char *bad :
         {"", "PURE", "double F(double)", "PURE float F(double)", "PURE double F(double",
          "PURE double f(double)", "PURE double 2F(double)", "PURE double F(double, int)",
          "PURE double F(double,)", "PURE double F(,double)", "PURE double F(long)",
          "PURE double F()x", "PURE  double F()", "PURE double F(OAHandle,OAHandle)",
          "PURE double F(double,double,double,double,double,double,double,double,double,double,"
          "double,double,double,double,double,double,double)"})
        EXPECT_FALSE(parse_prototype(bad, why)) << bad;
}

} // namespace
