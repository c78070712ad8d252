// The journal of the QPW stand-in as short texts without handles:
// "GETOPTVALUETYPE(1)", "GETOPTSTRING(0,255)", "COLUMNCOUNT()".
#ifndef ZANBOK_TEST_QPW_CALLS_H
#define ZANBOK_TEST_QPW_CALLS_H

#include "qpw/qpw_standin.h"

#include <string>
#include <vector>

inline std::vector<std::string> host_calls()
{
    std::vector<std::string> out;
    for (const qpw::JournalEntry &e : qpw::journal()) {
        std::string text = e.op + "(";
        for (std::size_t i = 1; i < e.args.size(); i++)
            text += (i > 1 ? "," : "") + std::to_string(e.args[i]);
        out.push_back(text + ")");
    }
    return out;
}

#endif
