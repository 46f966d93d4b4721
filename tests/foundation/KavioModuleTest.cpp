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

// The program's own definition of the module's function: a library the program loads in place
// of linking it must give way to it, as the link would have.
extern "C" int kavioTestModuleAnswer()
{
    return 7;
}

TEST(KavioModule, ARequiredLibraryGivesWayToTheProgramsOwnDefinitionOrEndsTheProgram)
{
    std::string error;
    const auto answer = [](void* function) { return reinterpret_cast<int (*)()>(function)(); };
    EXPECT_EQ(answer(KavioModule::function("libkavio-test-module.so", "kavioTestModuleAnswer", &error)), 42)
        << "a module's function is its own";
    EXPECT_EQ(answer(KavioModule::requiredFunction("libkavio-test-module.so", "kavioTestModuleAnswer", "the test")), 7)
        << "a required library's function took the place of the program's own";
    EXPECT_DEATH(KavioModule::requiredFunction("libkavio-no-such-module.so", "kavioTestModuleAnswer", "The test library"),
                 "The test library cannot be loaded: .*libkavio-no-such-module.so");
    EXPECT_DEATH(KavioModule::requiredFunction("libkavio-test-module.so", "kavioNoSuchFunction", "The test library"),
                 "The test library cannot be loaded: .*kavioNoSuchFunction");
}
