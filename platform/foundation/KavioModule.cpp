#include "KavioModule.h"

#include <dlfcn.h>

void* KavioModule::function(const char* library, const char* name, std::string* error)
{
    // Never closed: the program holds objects and functions of it until it ends. A second call
    // finds the library loaded.
    void* handle = ::dlopen(library, RTLD_NOW | RTLD_LOCAL);
    void* found = handle ? ::dlsym(handle, name) : nullptr;
    if (!found && error) {
        const char* reason = ::dlerror();
        *error = reason ? reason : std::string(name) + " is missing from " + library;
    }
    return found;
}
