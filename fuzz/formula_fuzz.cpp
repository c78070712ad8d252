// libFuzzer target: any bytes as a formula, compiled and evaluated with the
// real module over a small sheet.
#include "addin/calls.h"
#include "sheet.h"

#include <cstdint>
#include <string>

using namespace zanbok;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static AddIn addin(ZANBOK_MODULE_PATH);
    static Sheet sheet = [] {
        Sheet s({{"1", "hello", "", "=A1*2"},
                 {"3", "-0", "=B1&A2", "=D1+1"},
                 {"'=x", "1e300", "2", ""}});
        s.compute(addin);
        return s;
    }();
    std::string text(reinterpret_cast<const char *>(data), size);
    try {
        sheet.evaluate_formula(text, addin);
    } catch (const std::runtime_error &) {
    }
    return 0;
}
