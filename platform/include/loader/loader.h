// The library loader: opens a function-directory module, enters its start
// address with the heap size its header declares, and at unload calls WEP and
// closes it. Every host loads modules through it.
#ifndef ZANBOK_LOADER_H
#define ZANBOK_LOADER_H

#include "zanbok/module.h"

#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace zanbok {

// The facts a module declares in its header note. A module without the note
// declares no heap, and neither does one whose HEAPSIZE is not a decimal
// number from 0 to 65535: a larger one is ignored, never cut to 16 bits.
struct ModuleHeader {
    bool declared = false;
    std::string name;
    std::string description;
    std::string expected_version;
    uint16_t heap_size = 0;
};

// A module that could not be loaded; what() names the module and the cause.
class ModuleError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// True when `address` lies in an executable segment of a loaded object, in
// any link-map namespace.
bool is_code_address(const void *address);

// The readable segments, first and one past last byte, of the loaded object
// one of whose segments holds `address`; none when no object's does.
std::vector<std::pair<const char *, const char *>> readable_segments(const void *address);

// Where a module is loaded: in the process's own link-map namespace, where
// it is one object however often it is opened, or as a copy in a new
// namespace of its own (dlmopen), with its own data and its own copies of
// the libraries it needs (the C library and the stand-ins among them), so
// that each copy can be called by a thread of its own.
enum class LinkMap { Shared, Own };

// The ZANBOK module's file name, as the build puts it beside every host.
constexpr const char *zanbok_module_name = "ZANBOK.so";

// The ZANBOK module in the folder of the loaded file whose code holds
// `address` (a host passes one of its own functions): the command, the C
// interface and the Calc component each find it beside themselves.
std::string module_beside(const void *address);

class Module {
public:
    // Loads the module at `path` (a path without a slash means the current
    // directory, never a search of the system's library paths). Throws
    // ModuleError when the file is missing, is not a shared object, is built
    // for another machine, is cut short, has segments outside itself or over
    // one another, or a dynamic section whose tables lie outside its segments
    // (all checked before anything is mapped), offers no DLLFUNCTIONDIRECTORY, or
    // its load entry returns 0, or, for a copy of its own, when the system
    // loads no more copies (glibc makes at most 15 namespaces, fewer where
    // its static TLS runs out) or the process is built with a sanitizer
    // whose runtime cannot be loaded twice.
    explicit Module(const std::string &path, LinkMap where = LinkMap::Shared);
    ~Module();
    Module(const Module &) = delete;
    Module &operator=(const Module &) = delete;

    const std::string &path() const { return path_; }
    const ModuleHeader &header() const { return header_; }
    bool has_load_entry() const { return entry_ != nullptr; }

    // The module's directory as DLLFUNCTIONDIRECTORY returns it, unchecked.
    LPSelfDefStructure directory(zint version = 0) const { return directory_(version); }

    // The address of `name` in the module or in the libraries it needs, as
    // loaded for it; null when none defines it.
    void *symbol(const char *name) const;

    // Calls WEP (when the module has one) and closes the module; returns what
    // WEP returned, or 1. Later calls do nothing and return 1.
    zint unload();

private:
    std::string path_;
    void *handle_ = nullptr;
    DirectoryProc directory_ = nullptr;
    WepProc wep_ = nullptr;
    LoadEntryProc entry_ = nullptr;
    ModuleHeader header_;
};

} // namespace zanbok

#endif
