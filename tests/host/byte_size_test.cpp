// Sizes of memory from the command line, and the words for each wrong one.
#include "byte_size.h"

#include <gtest/gtest.h>

namespace {

TEST(ByteSize, ReadsUnitsOf1024AndSaysWhatIsWrong)
{
    struct Case {
        const char *text;
        std::size_t bytes; // 0: refused
        const char *why;
    } cases[] = {
        {"1048576", 1048576, ""},
        {"512M", std::size_t{512} << 20, ""},
        {"4g", std::size_t{4} << 30, ""},
        {" 5 KiB ", 5120, ""},
        {"7b", 7, ""},
        {"15E", std::size_t{15} << 60, ""},
        {"-5M", 0, "the size '-5M' is not a count of bytes (512M, 4G)"},
        {"", 0, "the size '' is not a count of bytes"},
        {"0", 0, "the size '0' leaves no memory for a sheet"},
        {"0K", 0, "the size '0K' leaves no memory for a sheet"},
        {"16E", 0, "the size '16E' is more bytes than a size of memory can be"},
        {"18446744073709551616", 0, "the size '18446744073709551616' is more bytes than"},
        {"1.5M", 0, "the size '1.5M' is not a whole count of bytes"},
        {"5X", 0, "the size '5X' has a unit that is none of B, K, M, G, T, P and E"},
        {"5MM", 0, "the size '5MM' has a unit that is none of"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        std::string why;
        std::optional<std::size_t> bytes = zanbok::parse_byte_size(c.text, why);
        EXPECT_EQ(bytes.value_or(0), c.bytes);
        EXPECT_EQ(why.substr(0, std::string_view(c.why).size()), c.why) << why;
        EXPECT_EQ(why.empty(), bytes.has_value());
    }
}

} // namespace
