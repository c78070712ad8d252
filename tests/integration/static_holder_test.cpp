// A module held by a static object that exists before the module is loaded,
// as a spreadsheet's add-in component holds it, and unloaded only when the
// program exits: the loader's own bookkeeping must still be there then. The
// test is its exit status (the sanitizers and valgrind see a use after free).
#include "loader/loader.h"

#include <cstdio>
#include <memory>

int main()
{
    static std::unique_ptr<zanbok::Module> held;
    held = std::make_unique<zanbok::Module>(ZANBOK_MODULE_PATH);
    if (held->directory() == nullptr) {
        std::puts("no directory");
        return 1;
    }
    return 0; // `held` unloads the module after main returns
}
