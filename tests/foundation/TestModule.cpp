// A module library for KavioModuleTest.
extern "C" __attribute__((visibility("default"))) int kavioTestModuleAnswer()
{
    return 42;
}
