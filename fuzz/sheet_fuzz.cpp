// libFuzzer target: any bytes as a CSV sheet, read, computed and written out.
#include "addin.h"
#include "csv.h"
#include "output.h"
#include "sheet.h"

#include <cstdint>
#include <string_view>

using namespace zanbok;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static AddIn addin(ZANBOK_MODULE_PATH);
    std::string_view text(reinterpret_cast<const char *>(data), size);
    try {
        Sheet sheet(parse_csv(text));
        sheet.compute(addin);
        sheet_csv(sheet);
        sheet_table(sheet);
    } catch (const std::runtime_error &) {
    }
    return 0;
}
