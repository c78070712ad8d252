// libFuzzer target: CENTER through the host operations, with a fuzzed list of
// optional arguments: any count, any type codes, texts past the 255-byte
// buffer, widths of any double, ranges of any size. The result must be an
// error text or the text's first bytes after the padding the width gives.
#include "input.h"
#include "module_entry.h"
#include "qpw/qpw_standin.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

qpw::Range empty_range(uint32_t rows, uint32_t cols)
{
    return {rows, cols, [](uint32_t, uint32_t) { return qpw::CellValue::empty(); }};
}

qpw::OptArg fuzzed_arg(Input &in)
{
    uint8_t kind = in.u8();
    switch (kind % 5) {
    case 0:
        return qpw::OptArg::of(in.f64());
    case 1: // a small whole or half width, the common case
        return qpw::OptArg::of(static_cast<int16_t>(in.u16()) / 2.0);
    case 2:
        return qpw::OptArg::of(in.bytes(in.u16() % 700));
    case 3:
        return qpw::OptArg::of(empty_range(in.u32() % 70001, in.u32() % 70001));
    default: { // a type code the host does not define
        qpw::OptArg odd = qpw::OptArg::of(in.bytes(in.u8()));
        odd.type = in.u16();
        return odd;
    }
    }
}

// The width CENTER must use: the number cut toward zero, or 14 positions per
// column of the range, as a 16-bit signed value; nothing when it is not one
// this check can work out simply.
bool expected_width(const std::vector<qpw::OptArg> &args, int16_t &width)
{
    if (args.size() == 2) {
        uint32_t cols = args[1].range.cols > 0xFFFF ? 0xFFFF : args[1].range.cols;
        width = static_cast<int16_t>(static_cast<uint16_t>(cols * 14u));
        return true;
    }
    double w = args[2].number;
    if (!(std::fabs(w) < 2147483648.0))
        return false;
    width = static_cast<int16_t>(static_cast<uint16_t>(static_cast<int64_t>(std::trunc(w))));
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static CenterFn center = module_function<CenterFn>("CENTER");
    Input in(data, size);
    std::vector<qpw::OptArg> args;
    for (uint8_t n = in.u8() % 6; n > 0; n--)
        args.push_back(fuzzed_arg(in));

    qpw::Call call;
    const char *result = center(call.args(args));
    FUZZ_CHECK(result != nullptr);
    size_t length = strnlen(result, 16512);
    FUZZ_CHECK(length <= 16510);
    std::string text(result, length);
    // A text argument may itself read like an error text, so the outcome is
    // told from the arguments, not from the result.
    if (args.size() != 2 && args.size() != 3) {
        FUZZ_CHECK(text == "Too Many/Few Args");
        return 0;
    }
    bool types_fit = args[0].type == OptValueTypeString && args[1].type == OptValueTypeRefHandle &&
                     (args.size() == 2 || args[2].type == OptValueTypeNumber);
    if (!types_fit) {
        FUZZ_CHECK(text == "Wrong Args/Arg Order");
        return 0;
    }

    // The text as CENTER read it: the host cuts a text of more than 254 bytes
    // before the character that byte 254 belongs to (before a whole run of
    // continuation bytes, in a text that is not UTF-8), and CENTER takes it
    // up to its first NUL. The result is the padding and then that text.
    const std::string &given = args[0].text;
    size_t cut = given.size();
    if (cut > 254)
        for (cut = 254; cut > 0 && (static_cast<unsigned char>(given[cut]) & 0xC0) == 0x80;)
            cut--;
    std::vector<size_t> lengths = {std::min(given.find('\0'), cut)};
    int16_t width = 0;
    bool width_known = expected_width(args, width);
    bool matched = false;
    for (size_t len : lengths) {
        if (text.size() < len || text.compare(text.size() - len, len, given, 0, len) != 0)
            continue;
        size_t padding = text.size() - len;
        if (text.find_first_not_of(' ') < padding)
            continue;
        int n = static_cast<int>(len);
        if (width_known && padding != (n > width ? 0u : static_cast<size_t>(width / 2 - n / 2)))
            continue;
        matched = true;
    }
    FUZZ_CHECK(matched);
    return 0;
}
