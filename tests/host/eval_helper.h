// Formulas evaluated against small computed sheets, as text.
#ifndef ZANBOK_TEST_EVAL_HELPER_H
#define ZANBOK_TEST_EVAL_HELPER_H

#include "addin/calls.h"
#include "sheet.h"

#include <string>
#include <vector>

inline std::string eval_with(zanbok::AddIn &addin, const std::string &formula,
                             std::vector<std::vector<std::string>> rows = {})
{
    zanbok::Sheet sheet(std::move(rows));
    sheet.compute(addin);
    return zanbok::to_text(sheet.evaluate_formula(formula, addin));
}

using Rows = std::vector<std::vector<std::string>>;

// The ZANBOK module beside the tests, loaded once for all of them.
inline zanbok::AddIn &zanbok_addin()
{
    static zanbok::AddIn addin(ZANBOK_MODULE_PATH);
    return addin;
}

inline std::string eval(const std::string &formula, Rows rows = {})
{
    return eval_with(zanbok_addin(), formula, std::move(rows));
}

// Every formula cell of a computed sheet as text; other cells as written.
inline Rows computed(Rows rows)
{
    zanbok::Sheet sheet(std::move(rows));
    sheet.compute(zanbok_addin());
    Rows out(sheet.rows(), std::vector<std::string>(sheet.cols()));
    for (uint32_t r = 0; r < sheet.rows(); r++)
        for (uint32_t c = 0; c < sheet.cols(); c++)
            out[r][c] = sheet.is_formula(r, c) ? zanbok::to_text(sheet.value_at(r, c))
                                               : std::string(sheet.source(r, c));
    return out;
}

#endif
