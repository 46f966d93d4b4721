// Module libraries: loaded by the first call for one of their functions, never before; a missing
// library or function answers nothing with the loader's reason, for the caller's message.

#include "KavioModule.h"
#include "MappedLibraries.h"

#include <gtest/gtest.h>

TEST(KavioModule, LoadsOnTheFirstCallOrSaysWhyNot)
{
    EXPECT_FALSE(isMapped("libkavio-test-module.so")) << "loaded before it was asked for";
    struct Case {
        const char* library;
        const char* function;
        bool found;
        const char* reasonNames;
    };
    const Case cases[] = {
        {"libkavio-test-module.so", "kavioTestModuleAnswer", true, ""},
        {"libkavio-test-module.so", "kavioTestModuleAnswer", true, ""},  // loaded already
        {"libkavio-test-module.so", "kavioNoSuchFunction", false, "kavioNoSuchFunction"},
        {"libkavio-no-such-module.so", "kavioTestModuleAnswer", false, "libkavio-no-such-module.so"},
    };
    for (const Case& c : cases) {
        std::string error;
        void* function = KavioModule::function(c.library, c.function, &error);
        EXPECT_EQ(function != nullptr, c.found) << c.library << " " << c.function << ": " << error;
        EXPECT_EQ(error.empty(), c.found) << error;
        EXPECT_NE(error.find(c.reasonNames), std::string::npos) << error;
        if (function) {
            EXPECT_EQ(reinterpret_cast<int (*)()>(function)(), 42);
        }
    }
    EXPECT_TRUE(isMapped("libkavio-test-module.so"));
}
