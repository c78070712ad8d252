// libFuzzer target: the add-in layer's directory reader and prototype parser
// over a module that serves a fuzzed directory. Every directory is either
// read, with entries that keep the reader's promises, or refused with a
// ModuleError that names the module; none may crash the host.
#include "addin/calls.h"
#include "input.h"

#include <dlfcn.h>

#include <cstdint>
#include <set>
#include <string>

using namespace zanbok;

namespace {

using ServeFn = void (*)(const uint8_t *, size_t);

const std::string module_path = DIRECTORY_MODULE_PATH;

ServeFn serve_function()
{
    // One load held for the whole run, so that the module (and its coverage
    // counters) stays mapped between the loads the reader makes.
    static Module *held = new Module(module_path);
    (void)held;
    void *handle = dlopen(module_path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    FUZZ_CHECK(handle != nullptr);
    auto serve = reinterpret_cast<ServeFn>(dlsym(handle, "DirectoryFuzzServe"));
    FUZZ_CHECK(serve != nullptr);
    dlclose(handle);
    return serve;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static ServeFn serve = serve_function();
    serve(data, size);
    try {
        AddIn addin(module_path);
        const std::vector<DirectoryEntry> &entries = addin.entries();
        FUZZ_CHECK(entries.size() < static_cast<size_t>(max_directory_entries));
        std::set<std::string> names;
        for (uint32_t i = 0; i < entries.size(); i++) {
            const DirectoryEntry &e = entries[i];
            FUZZ_CHECK(e.location != nullptr);
            FUZZ_CHECK(names.insert(e.signature.name).second);
            FUZZ_CHECK(addin.find(e.signature.name) == i);
            // What was read parses back to the same signature.
            std::string prototype =
                "PURE " + std::string(type_name(e.signature.result)) + " " + e.signature.name + "(";
            for (size_t k = 0; k < e.signature.args.size(); k++)
                prototype += (k ? "," : "") + std::string(type_name(e.signature.args[k]));
            std::string why;
            auto again = parse_prototype(prototype + ")", why);
            FUZZ_CHECK(again && again->name == e.signature.name &&
                       again->args == e.signature.args && again->result == e.signature.result);
        }
    } catch (const ModuleError &e) {
        FUZZ_CHECK(std::string(e.what()).find(module_path) != std::string::npos);
    }
    // The parser on its own, over the raw input as one prototype.
    std::string why;
    Input in(data, size);
    std::string text = in.rest();
    if (auto sig = parse_prototype(text, why)) {
        FUZZ_CHECK(text.starts_with("PURE "));
        FUZZ_CHECK(!sig->name.empty());
    } else {
        FUZZ_CHECK(!why.empty());
    }
    return 0;
}
