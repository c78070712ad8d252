// A signature written back as prototype text must be the text it was parsed
// from: the Calc component compares the module's directory with the one it
// was generated from by that text, so a difference there would refuse the
// module and give #NAME? for every function.
#include "addin/calls.h"

#include <gtest/gtest.h>

namespace zanbok {
namespace {

TEST(Prototype, WrittenBackAsParsed)
{
    for (const char *text :
         {"PURE asciiz AUTHOR()", "PURE double TRUNCATE(double,int)",
          "PURE double MEDIAN(RefHandle,int)", "PURE asciiz CENTER(OAHandle)",
          "PURE double F16(double,double,double,double,double,double,double,double,double,double,"
          "double,double,double,double,double,double)"}) {
        SCOPED_TRACE(text);
        std::string why;
        auto sig = parse_prototype(text, why);
        ASSERT_TRUE(sig) << why;
        EXPECT_EQ(format_prototype(*sig), text);
    }
}

TEST(Prototype, EveryFunctionOfTheModuleReadsBackTheSame)
{
    AddIn addin(ZANBOK_MODULE);
    for (const DirectoryEntry &e : addin.entries()) {
        SCOPED_TRACE(e.signature.name);
        std::string why;
        auto again = parse_prototype(format_prototype(e.signature), why);
        ASSERT_TRUE(again) << why;
        EXPECT_EQ(again->name, e.signature.name);
        EXPECT_EQ(again->result, e.signature.result);
        EXPECT_EQ(again->args, e.signature.args);
        EXPECT_EQ(takes_optional_list(e.signature), e.signature.name == "CENTER");
    }
}

} // namespace
} // namespace zanbok
