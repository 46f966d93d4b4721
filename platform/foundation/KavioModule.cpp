#include "KavioModule.h"

#include "Log.h"

#include <cstdio>
#include <cstdlib>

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

void* KavioModule::requiredFunction(const char* library, const char* name, const char* what)
{
    std::string error;
    void* found = function(library, name, &error);
    if (!found) {
        KLOG_ERROR("{} cannot be loaded: {}", what, error);
        std::fprintf(stderr, "kavio: %s cannot be loaded: %s\n", what, error.c_str());
        std::abort();
    }
    void* first = ::dlsym(RTLD_DEFAULT, name);
    return first ? first : found;
}
