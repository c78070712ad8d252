// ZANBOK.so loaded once through the loader for the whole run (never closed,
// so its coverage counters stay mapped), and a function found by name in its
// directory.
#ifndef ZANBOK_FUZZ_MODULE_ENTRY_H
#define ZANBOK_FUZZ_MODULE_ENTRY_H

#include "input.h"
#include "loader/loader.h"

#include <string>

template <typename F> F module_function(const std::string &name)
{
    static zanbok::Module *module = new zanbok::Module(ZANBOK_MODULE_PATH);
    for (const SelfDefStructure *e = module->directory(0); e->ProcPrototype != nullptr; e++) {
        std::string prototype = e->ProcPrototype;
        if (prototype.find(" " + name + "(") != std::string::npos)
            return reinterpret_cast<F>(e->ProcLocation);
    }
    FUZZ_CHECK(!"function missing from the directory");
    return nullptr;
}

#endif
