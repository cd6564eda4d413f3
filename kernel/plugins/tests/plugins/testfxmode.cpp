// The one part of a test effect library built per behaviour: which one it is (TESTFX_MODE, a
// TestFxMode). The effect's code is compiled once and reads this when it runs.
extern const int g_testFxMode;
const int g_testFxMode = TESTFX_MODE;
