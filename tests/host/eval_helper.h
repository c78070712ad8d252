// A formula evaluated against a small computed sheet, as text.
#ifndef ZANBOK_TEST_EVAL_HELPER_H
#define ZANBOK_TEST_EVAL_HELPER_H

#include "addin.h"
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

#endif
