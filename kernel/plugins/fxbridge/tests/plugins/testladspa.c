/* The bridge tests' LADSPA library: a mono gain, a mono delay of a whole number of frames, a
 * look-ahead that reports its delay through a "latency" port, a stereo swap, an instrument-like
 * plug-in without audio input, two plug-ins that fault: one when made, one when run, and a mono
 * one that reverses each run's frames (so it cannot run with its input and output in one buffer,
 * and says so). */
#include <ladspa.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

/* The kind is also the identity: a descriptor's UniqueID is 9100 plus its kind, and Make subtracts
   9100 to get it back. kCount sizes kPlugins, so a kind added here without a table entry would
   leave a zeroed descriptor that ladspa_descriptor still hands out. */
enum { kGain, kDelay, kLookahead, kSwap, kSource, kFaultRun, kFaultMake, kReverse, kCount };
enum { kMaxDelay = 8192, kLookaheadFrames = 64 };

typedef struct {
    int kind;
    /* Indexed by LADSPA port number. The buffers belong to the host, so Cleanup leaves them alone. */
    LADSPA_Data* port[6];
    /* Ring of kMaxDelay frames, allocated for kDelay and kLookahead and null for the other kinds. */
    float* line;
    /* Next ring slot to write, from 0 to kMaxDelay - 1. It persists between runs so that a delay
       can span block boundaries. */
    unsigned long at;
} Plugin;

static void Fault(void) {
    /* A write to an unmapped page, its address read at run time. */
    volatile uintptr_t unmapped = 0x40;
    *(volatile int*)unmapped = 1;
}

static LADSPA_Handle Make(const LADSPA_Descriptor* d, unsigned long rate) {
    (void)rate;
    /* Faults before anything is allocated: UniqueID 9106 gives 6, which is kFaultMake. */
    if ((int)d->UniqueID - 9100 == kFaultMake) Fault();
    Plugin* p = calloc(1, sizeof *p);
    p->kind = (int)d->UniqueID - 9100;
    if (p->kind == kDelay || p->kind == kLookahead) p->line = calloc(kMaxDelay, sizeof(float));
    return p;
}

static void Connect(LADSPA_Handle h, unsigned long port, LADSPA_Data* where) {
    ((Plugin*)h)->port[port] = where;
}

static void Activate(LADSPA_Handle h) {
    Plugin* p = h;
    /* Silences the ring so that a reactivated instance doesn't replay audio from before. */
    if (p->line) memset(p->line, 0, kMaxDelay * sizeof(float));
    p->at = 0;
}

static void Run(LADSPA_Handle h, unsigned long n) {
    Plugin* p = h;
    switch (p->kind) {
    case kGain:
        for (unsigned long i = 0; i < n; ++i) p->port[2][i] = p->port[1][i] * *p->port[0];
        break;
    case kDelay:
    case kLookahead: {
        /* The look-ahead keeps this fixed delay and rewrites its latency port on each run, even
           when n is 0. */
        unsigned long delay = kLookaheadFrames;
        if (p->kind == kDelay) {
            const float d = *p->port[0];
            /* Clamped before the cast, since converting a negative or oversized float to unsigned
               is undefined. 2.7 becomes 2 and 10000 becomes 8191, the longest delay the ring can
               hold. */
            delay = d < 0 ? 0 : d > kMaxDelay - 1 ? kMaxDelay - 1 : (unsigned long)d;
        } else {
            *p->port[0] = kLookaheadFrames;
        }
        for (unsigned long i = 0; i < n; ++i) {
            /* Stored before the read, so a delay of 0 returns the current frame, and input and
               output may share a buffer. */
            p->line[p->at] = p->port[1][i];
            /* Adding kMaxDelay first keeps the unsigned subtraction from wrapping: at 10 with a
               delay of 64, the slot is (10 + 8192 - 64) % 8192 = 8138. */
            p->port[2][i] = p->line[(p->at + kMaxDelay - delay) % kMaxDelay];
            p->at = (p->at + 1) % kMaxDelay;
        }
        break;
    }
    case kSwap:
        for (unsigned long i = 0; i < n; ++i) {
            /* Both inputs are read before either output is written, so the swap also works in
               place. */
            const float l = p->port[0][i], r = p->port[1][i];
            p->port[3][i] = l;
            p->port[2][i] = r;
        }
        break;
    case kSource:
        for (unsigned long i = 0; i < n; ++i) p->port[0][i] = 0.5f;
        break;
    case kFaultRun:
        Fault();
        break;
    case kReverse:
        /* Reverses within one call, so the result depends on the block size. In a shared buffer, a
           b c d would become d c c d, because the early writes destroy frames still to be read. */
        for (unsigned long i = 0; i < n; ++i) p->port[1][i] = p->port[0][n - 1 - i];
        break;
    }
}

static void Cleanup(LADSPA_Handle h) {
    Plugin* p = h;
    /* The ring is null for kinds without one, which free accepts. */
    free(p->line);
    free(p);
}


/* Port order must match the indexes Run uses: 0 control, 1 input, 2 output. */
static const LADSPA_PortDescriptor kGainPorts[] = {LADSPA_PORT_INPUT | LADSPA_PORT_CONTROL,
                                                   LADSPA_PORT_INPUT | LADSPA_PORT_AUDIO,
                                                   LADSPA_PORT_OUTPUT | LADSPA_PORT_AUDIO};
static const char* const kGainNames[] = {"Gain", "Input", "Output"};
static const LADSPA_PortRangeHint kGainHints[] = {
    {LADSPA_HINT_BOUNDED_BELOW | LADSPA_HINT_BOUNDED_ABOVE | LADSPA_HINT_DEFAULT_1, 0, 4}, {0, 0, 0}, {0, 0, 0}};

static const LADSPA_PortDescriptor kDelayPorts[] = {LADSPA_PORT_INPUT | LADSPA_PORT_CONTROL,
                                                    LADSPA_PORT_INPUT | LADSPA_PORT_AUDIO,
                                                    LADSPA_PORT_OUTPUT | LADSPA_PORT_AUDIO};
static const char* const kDelayNames[] = {"Delay (frames)", "Input", "Output"};
static const LADSPA_PortRangeHint kDelayHints[] = {
    {LADSPA_HINT_BOUNDED_BELOW | LADSPA_HINT_BOUNDED_ABOVE | LADSPA_HINT_INTEGER | LADSPA_HINT_DEFAULT_100, 0, 4096},
    {0, 0, 0},
    {0, 0, 0}};

static const LADSPA_PortDescriptor kLookaheadPorts[] = {LADSPA_PORT_OUTPUT | LADSPA_PORT_CONTROL,
                                                        LADSPA_PORT_INPUT | LADSPA_PORT_AUDIO,
                                                        LADSPA_PORT_OUTPUT | LADSPA_PORT_AUDIO};
static const char* const kLookaheadNames[] = {"latency", "Input", "Output"};
/* Four empty hints, enough for the swap's four ports; plug-ins with fewer ports share the array. */
static const LADSPA_PortRangeHint kNoHints[] = {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}};

static const LADSPA_PortDescriptor kSwapPorts[] = {LADSPA_PORT_INPUT | LADSPA_PORT_AUDIO,
                                                   LADSPA_PORT_INPUT | LADSPA_PORT_AUDIO,
                                                   LADSPA_PORT_OUTPUT | LADSPA_PORT_AUDIO,
                                                   LADSPA_PORT_OUTPUT | LADSPA_PORT_AUDIO};
static const char* const kSwapNames[] = {"In L", "In R", "Out L", "Out R"};

static const LADSPA_PortDescriptor kReversePorts[] = {LADSPA_PORT_INPUT | LADSPA_PORT_AUDIO,
                                                      LADSPA_PORT_OUTPUT | LADSPA_PORT_AUDIO};
static const char* const kReverseNames[] = {"Input", "Output"};

static const LADSPA_PortDescriptor kSourcePorts[] = {LADSPA_PORT_OUTPUT | LADSPA_PORT_AUDIO};
static const char* const kSourceNames[] = {"Output"};

/* Initialises by position, so the arguments must follow the field order of LADSPA_Descriptor. The
   NULLs after Run leave out run_adding, set_run_adding_gain and deactivate. */
#define PLUGIN_WITH(kind, properties, label, name, ports, names, hints, count)                                   \
    {9100 + kind, label, properties, name, "Kw Test Works", "None", count, ports, names, hints, NULL, Make, Connect, \
     Activate, Run, NULL, NULL, NULL, Cleanup}
#define PLUGIN(kind, label, name, ports, names, hints, count) \
    PLUGIN_WITH(kind, 0, label, name, ports, names, hints, count)

static const LADSPA_Descriptor kPlugins[kCount] = {
    PLUGIN(kGain, "kw_test_gain", "Kw Test Gain", kGainPorts, kGainNames, kGainHints, 3),
    PLUGIN(kDelay, "kw_test_delay", "Kw Test Delay", kDelayPorts, kDelayNames, kDelayHints, 3),
    PLUGIN(kLookahead, "kw_test_lookahead", "Kw Test Lookahead", kLookaheadPorts, kLookaheadNames, kNoHints, 3),
    PLUGIN(kSwap, "kw_test_swap", "Kw Test Swap", kSwapPorts, kSwapNames, kNoHints, 4),
    PLUGIN(kSource, "kw_test_source", "Kw Test Source", kSourcePorts, kSourceNames, kNoHints, 1),
    PLUGIN(kFaultRun, "kw_test_fault_run", "Kw Test Fault Run", kGainPorts, kGainNames, kGainHints, 3),
    PLUGIN(kFaultMake, "kw_test_fault_make", "Kw Test Fault Make", kGainPorts, kGainNames, kGainHints, 3),
    PLUGIN_WITH(kReverse, LADSPA_PROPERTY_INPLACE_BROKEN, "kw_test_reverse", "Kw Test Reverse", kReversePorts,
                kReverseNames, kNoHints, 2),
};

/* Exported under the name LADSPA hosts look up. They count up from index 0 until NULL marks the
   end. */
__attribute__((visibility("default"))) const LADSPA_Descriptor* ladspa_descriptor(unsigned long index) {
    return index < kCount ? &kPlugins[index] : NULL;
}
