#include "spreadsheet_functions.h"

#include "addin/value.h"

#include <algorithm>

namespace zanbok {

std::optional<std::string> spreadsheet_function_reason(std::string_view name)
{
    // Functions of LibreOffice Calc, Gnumeric and Excel alike, that people
    // type without a second thought.
    static constexpr std::string_view common[] = {
        "ABS",        "AND",       "AVERAGE", "AVERAGEIF",  "CEILING",     "CHAR",    "CHOOSE",
        "CODE",       "COLUMN",    "COLUMNS", "CONCAT",     "CONCATENATE", "COUNT",   "COUNTA",
        "COUNTBLANK", "COUNTIF",   "DATE",    "DAY",        "EXACT",       "EXP",     "FALSE",
        "FIND",       "FLOOR",     "HLOOKUP", "HOUR",       "IF",          "IFERROR", "INDEX",
        "INDIRECT",   "INT",       "ISBLANK", "ISERROR",    "ISNUMBER",    "ISTEXT",  "LARGE",
        "LEFT",       "LEN",       "LN",      "LOG",        "LOG10",       "LOOKUP",  "LOWER",
        "MATCH",      "MAX",       "MEDIAN",  "MID",        "MIN",         "MINUTE",  "MOD",
        "MONTH",      "NOT",       "NOW",     "OFFSET",     "OR",          "PI",      "POWER",
        "PRODUCT",    "PROPER",    "RAND",    "RANK",       "REPLACE",     "REPT",    "RIGHT",
        "ROUND",      "ROUNDDOWN", "ROUNDUP", "ROW",        "ROWS",        "SEARCH",  "SIGN",
        "SMALL",      "SQRT",      "STDEV",   "SUBSTITUTE", "SUM",         "SUMIF",   "SUMPRODUCT",
        "TEXT",       "TODAY",     "TRIM",    "TRUE",       "TRUNC",       "UPPER",   "VALUE",
        "VAR",        "VLOOKUP",   "WEEKDAY", "YEAR",
    };
    std::string upper = ascii_upper(name);
    if (std::find(std::begin(common), std::end(common), upper) == std::end(common))
        return std::nullopt;
    return "zanbok computes only the module's functions (zanbok list); " + upper +
           " and the other functions of a spreadsheet work beside ZANBOK's in LibreOffice Calc "
           "or Gnumeric, with ZANBOK's adapter for each";
}

} // namespace zanbok
