#pragma once
// Libraries only some shows need (Qt WebEngine, ...) stay out of the program's start: the code
// that uses them is built into a module library of its own, loaded on first use and kept loaded
// until the program ends. Module libraries lie in the program's private library folder once
// installed, and in the build's module folder (KAVIO_MODULE_BUILD_DIR) before: both are on the
// run path of the program and the tests, so a module is asked for by its file name alone.

#include <string>

namespace KavioModule {

// The exported function `name` of the module library `library` ("libkavio-web.so"), loading the
// library on the first call. Nullptr, with the loader's reason in `error`, when the library or
// the function is missing. Any thread.
void* function(const char* library, const char* name, std::string* error);

// The same for a library the installation must have (FFmpeg's, libjack), loaded in place of
// linking it: a definition the process's global scope already holds (the library linked by
// another part, or the program's own) comes first, as it would have at link time. When the
// library or the function is missing the installation is broken: the program says which (`what`)
// and ends, as the dynamic loader would have at its start.
void* requiredFunction(const char* library, const char* name, const char* what);

}  // namespace KavioModule
