// A test library without DllMain that links the test plug-in: the module tests check that
// neither the dependency's DllMain nor its exports are taken for this library's own.
#define TESTPLAIN_EXPORT extern "C" __attribute__((visibility("default")))

extern "C" int TestPlug_Add(int a, int b);

TESTPLAIN_EXPORT int TestPlain_Twice(int x) {
    return TestPlug_Add(x, x);
}
