// The one part of a discovery test plug-in built per behaviour: which one it is (PROBEFX_MODE, a
// ProbeFxMode) and the vendor string the kernel reads instead of a version resource.
#define PROBEFX_EXPORT extern "C" __attribute__((visibility("default")))

extern const int g_probeFxMode;
const int g_probeFxMode = PROBEFX_MODE;

#if PROBEFX_MODE == 2
PROBEFX_EXPORT const char KwVersion_CompanyName[] = "Vantorel Audio Labs";
#elif PROBEFX_MODE == 3
PROBEFX_EXPORT const char KwVersion_CompanyName[] = "Someone Else";
#endif
