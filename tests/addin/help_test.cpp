// The help table must describe exactly the module's functions: a function
// Calc would offer without a description, or an entry for a function that is
// gone, fails here (and stops the build of the add-in's interface).
#include "addin/calls.h"
#include "addin/help.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace zanbok {
namespace {

std::vector<DirectoryEntry> module_entries()
{
    AddIn addin(ZANBOK_MODULE);
    return addin.entries();
}

Signature parsed(const std::string &prototype)
{
    std::string why;
    auto sig = parse_prototype(prototype, why);
    EXPECT_TRUE(sig) << prototype << ": " << why;
    return sig.value_or(Signature{});
}

TEST(CalcHelp, DescribesEveryFunctionOfTheModule)
{
    EXPECT_EQ(help_mismatch(module_entries()), "");
}

TEST(CalcHelp, CallsOnlyMedianByAnotherName)
{
    for (const FunctionHelp &help : function_help()) {
        SCOPED_TRACE(std::string(help.name));
        if (help.name == "MEDIAN")
            EXPECT_EQ(help.spreadsheet_name, "ORDEREDMEDIAN");
        else
            EXPECT_EQ(help.spreadsheet_name, help.name);
        EXPECT_FALSE(help.description.empty());
        for (const ArgumentHelp &arg : help.args)
            EXPECT_FALSE(arg.name.empty() || arg.description.empty());
    }
}

struct Case {
    const char *what;
    const char *remove;  // a function taken out of the directory, or null
    const char *add;     // a prototype put in (replacing one of its name), or null
    const char *message; // what the mismatch must say
};

const Case cases[] = {
    {"a function without help", nullptr, "PURE double F2K(double)",
     "function F2K has no help entry"},
    {"help for a function that is gone", "RADIX", nullptr,
     "help entry RADIX names no function of the directory"},
    {"fewer parameters than the help names", "TRUNCATE", "PURE double TRUNCATE(double)",
     "help of TRUNCATE names 2 arguments; the directory declares 1"},
    {"a value where the help passes a range", "MEDIAN", "PURE double MEDIAN(double,int)",
     "help of MEDIAN: argument range is passed otherwise than the directory declares"},
    {"a range where the help passes a value", "C2F", "PURE double C2F(RefHandle)",
     "help of C2F: argument celsius is passed otherwise than the directory declares"},
    {"fixed parameters where the help has a list", "CENTER", "PURE asciiz CENTER(int,int,int)",
     "help of CENTER: argument width is passed otherwise than the directory declares"},
    {"a list where the help has fixed parameters", "RADIX", "PURE asciiz RADIX(OAHandle)",
     "help of RADIX must end its optional-argument list with the rest of the arguments"},
};

TEST(CalcHelp, NamesEachMismatch)
{
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        auto entries = module_entries();
        if (c.remove)
            std::erase_if(entries,
                          [&](const DirectoryEntry &e) { return e.signature.name == c.remove; });
        if (c.add)
            entries.push_back({parsed(c.add), nullptr});
        EXPECT_NE(help_mismatch(entries).find(c.message), std::string::npos)
            << help_mismatch(entries);
    }
}

} // namespace
} // namespace zanbok
