// The tests' instrument: a sine per held note at the note's pitch (A4 = 440 Hz, amplitude 0.5 at
// velocity 127, scaled by twice the program's first parameter), starting and ending at the
// event's frame; 2 programs "Bass" and "Lead" of 2 parameters. Output 1
// carries the sine, output 2 the sine at half amplitude, outputs 3 and up a constant 0.75 that
// no host should let through. What it was sent is kept for the tests
// (TestInstrument_Record). Variants by definition:
//   TI_OUTPUTS n        number of outputs (default 2)
//   TI_NO_EDITOR        no editor flag
//   TI_OLD_ENTRY        exports "main" instead of "VSTPluginMain"
//   TI_NO_ENTRY         exports no entry at all
//   TI_CRASH_MAIN       the entry faults
//   TI_HANG_MAIN        the entry never returns
//   TI_CRASH_PROCESS    processing faults once a note is held
//   TI_PLAIN            a library that is no plug-in: its "main" answers a record without the magic
//   TI_CHUNKS           keeps its programs as chunks (effGetChunk/effSetChunk)
//   TI_PROGRAMS n       number of programs (default 2; 0: none)
//   TI_NO_NAMES         programs without names until the host gives them one
//   TI_UNIQUE_ID n      another unique ID
// The editor (without TI_NO_EDITOR) is an X window of 320 x 200 in the parent the host gives,
// a coloured area with the current program's name; TestInstrument_AskSize makes the plug-in ask
// its host for another editor size.
// The tests can make getParameter fault for one program and effProcessEvents fault once
// (TestInstrumentRecord's fault fields).
#include <X11/Xlib.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "softsynths/vstsynths/vstabi.h"

#ifndef TI_OUTPUTS
#define TI_OUTPUTS 2
#endif
#ifndef TI_PROGRAMS
#define TI_PROGRAMS 2
#endif
#ifndef TI_UNIQUE_ID
#define TI_UNIQUE_ID 0x54734931  // 'TsI1'
#endif
constexpr int kPrograms = TI_PROGRAMS > 0 ? TI_PROGRAMS : 1;

#define TI_EXPORT extern "C" __attribute__((visibility("default")))

using namespace vsti;

// What the tests read back.
struct TestInstrumentRecord {
    int events;           // MIDI events received
    int eventData[4096];  // status | data1 << 8 | data2 << 16 of each
    int eventFrames[4096];
    long long framesBefore[4096];  // frames processed before the event's block
    long long framesProcessed;
    int processCalls;
    int processLevel;  // what the host answered during the last process
    int opens, closes;
    float sampleRate;
    int blockSize;
    int mainsChanges;
    int lastMains;              // value of the last effMainsChanged
    int faultGetParameterProgram;  // program + 1 whose getParameter faults; 0: none
    int faultProcessEvents;        // effProcessEvents faults once when set
    int chunkSets;                 // effSetChunk calls, with the last one's index, size and bytes
    int chunkIndex;
    int chunkSize;
    unsigned char chunk[256];
    int editOpens, editCloses, editIdles;
    int setProgramNames;
};

namespace {

TestInstrumentRecord g_record;
AEffect* g_lastEffect = nullptr;

// The editor: a connection of its own to the display and a window in the host's.
struct Editor {
    Display* display = nullptr;
    ::Window window = 0;
    GC gc = nullptr;
    int width = 320, height = 200;
};
Editor g_editor;

void DrawEditor(const char* name) {
    if (!g_editor.display) return;
    XSetForeground(g_editor.display, g_editor.gc, 0x2E8B57);
    XFillRectangle(g_editor.display, g_editor.window, g_editor.gc, 0, 0, unsigned(g_editor.width), unsigned(g_editor.height));
    XSetForeground(g_editor.display, g_editor.gc, 0xFFFFFF);
    XDrawString(g_editor.display, g_editor.window, g_editor.gc, 20, 40, name, int(std::strlen(name)));
    XFlush(g_editor.display);
}

bool OpenEditor(unsigned long parent) {
    Display* d = XOpenDisplay(nullptr);
    if (!d) return false;
    g_editor.display = d;
    g_editor.window = XCreateSimpleWindow(d, parent, 0, 0, unsigned(g_editor.width), unsigned(g_editor.height), 0, 0, 0x2E8B57);
    g_editor.gc = XCreateGC(d, g_editor.window, 0, nullptr);
    XMapWindow(d, g_editor.window);
    XSync(d, False);
    return true;
}

void CloseEditor() {
    if (!g_editor.display) return;
    XFreeGC(g_editor.display, g_editor.gc);
    XDestroyWindow(g_editor.display, g_editor.window);
    XCloseDisplay(g_editor.display);
    g_editor = Editor{};
}
volatile std::uintptr_t g_nowhere = 0;

[[maybe_unused]] void Fault() { *reinterpret_cast<volatile int*>(g_nowhere) = 1; }

struct Instrument {
    AEffect effect;
    HostCallback host;
    float rate = 44100.0f;
    double phase[128] = {};
    float velocity[128] = {};  // 0: not held
    int program = 0;
    float params[kPrograms][2] = {};
    char names[kPrograms][32] = {};
    // Events of the next block, in order.
    int pendingCount = 0;
    int pendingData[4096];
    int pendingFrames[4096];
};

void Apply(Instrument* self, int data) {
    const int status = data & 0xF0, key = (data >> 8) & 0x7F, vel = (data >> 16) & 0x7F;
    if (status == 0x90 && vel > 0) {
        self->velocity[key] = float(vel) / 127.0f;
        self->phase[key] = 0;
    } else if (status == 0x80 || status == 0x90) {
        self->velocity[key] = 0;
    } else if (status == 0xB0 && key == 123) {
        for (float& v : self->velocity) v = 0;
    }
}

void Render(Instrument* self, float** outputs, int from, int to) {
    for (int i = from; i < to; ++i) {
        float sum = 0;
        for (int k = 0; k < 128; ++k) {
            if (self->velocity[k] <= 0) continue;
            const double hz = 440.0 * std::pow(2.0, (k - 69) / 12.0);
            sum += float(0.5 * self->velocity[k] * std::sin(self->phase[k]));
            self->phase[k] += 2 * M_PI * hz / self->rate;
            if (self->phase[k] > 2 * M_PI) self->phase[k] -= 2 * M_PI;
        }
        outputs[0][i] = sum * 2.0f * self->params[self->program][0];
        if (TI_OUTPUTS > 1) outputs[1][i] = outputs[0][i] * 0.5f;
        for (int o = 2; o < TI_OUTPUTS; ++o) outputs[o][i] = 0.75f;
    }
}

void Process(AEffect* effect, float**, float** outputs, VstInt32 frames) {
    auto* self = static_cast<Instrument*>(effect->object);
#ifdef TI_CRASH_PROCESS
    if (self->pendingCount > 0) Fault();
#endif
    g_record.processLevel = int(self->host(effect, audioMasterGetCurrentProcessLevel, 0, 0, nullptr, 0));
    int at = 0;
    for (int e = 0; e < self->pendingCount; ++e) {
        const int frame = std::min<int>(std::max(self->pendingFrames[e], 0), frames);
        Render(self, outputs, at, frame);
        at = frame;
        Apply(self, self->pendingData[e]);
    }
    self->pendingCount = 0;
    Render(self, outputs, at, frames);
    g_record.framesProcessed += frames;
    ++g_record.processCalls;
}

VstIntPtr Dispatch(AEffect* effect, VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt) {
    auto* self = static_cast<Instrument*>(effect->object);
    switch (opcode) {
    case effOpen: ++g_record.opens; return 0;
    case effClose:
        ++g_record.closes;
        if (g_lastEffect == effect) g_lastEffect = nullptr;
        delete self;
        return 0;
    case effSetProgram:
        if (value >= 0 && value < TI_PROGRAMS) self->program = int(value);
        return 0;
    case effGetProgram: return self->program;
    case effGetProgramName: std::strcpy(static_cast<char*>(ptr), self->names[self->program]); return 0;
    case effSetProgramName:
        ++g_record.setProgramNames;
        std::strncpy(self->names[self->program], static_cast<const char*>(ptr), 24);
        self->names[self->program][24] = 0;
        return 0;
    case effGetProgramNameIndexed:
        if (index < 0 || index >= TI_PROGRAMS || !self->names[index][0]) return 0;
        std::strcpy(static_cast<char*>(ptr), self->names[index]);
        return 1;
    case effGetChunk: {
        // index 1: the current program's two values; 0: every program's.
        static float image[kPrograms * 2];
        const int from = index ? self->program : 0, count = index ? 1 : kPrograms;
        for (int p = 0; p < count; ++p)
            for (int i = 0; i < 2; ++i) image[p * 2 + i] = self->params[from + p][i];
        *static_cast<void**>(ptr) = image;
        return VstIntPtr(sizeof(float) * 2 * size_t(count));
    }
    case effSetChunk: {
        ++g_record.chunkSets;
        g_record.chunkIndex = index;
        g_record.chunkSize = int(value);
        std::memcpy(g_record.chunk, ptr, std::min<size_t>(size_t(value), sizeof g_record.chunk));
        const int from = index ? self->program : 0, count = index ? 1 : kPrograms;
        if (size_t(value) != sizeof(float) * 2 * size_t(count)) return 0;
        for (int p = 0; p < count; ++p)
            std::memcpy(self->params[from + p], static_cast<const float*>(ptr) + p * 2, sizeof(float) * 2);
        return 1;
    }
    case effEditOpen:
        ++g_record.editOpens;
        if (!OpenEditor(reinterpret_cast<unsigned long>(ptr))) return 0;
        DrawEditor(self->names[self->program]);
        return 1;
    case effEditClose:
        ++g_record.editCloses;
        CloseEditor();
        return 0;
    case effEditIdle:
        ++g_record.editIdles;
        DrawEditor(self->names[self->program]);
        return 0;
    case effEditGetRect: {
        static struct { short top, left, bottom, right; } rect;
        rect = {0, 0, short(g_editor.height), short(g_editor.width)};
        *static_cast<void**>(ptr) = &rect;
        return 1;
    }
    case effGetParamName: std::strcpy(static_cast<char*>(ptr), index ? "Tone" : "Level"); return 0;
    case effSetSampleRate:
        self->rate = opt;
        g_record.sampleRate = opt;
        return 0;
    case effSetBlockSize: g_record.blockSize = int(value); return 0;
    case effMainsChanged:
        ++g_record.mainsChanges;
        g_record.lastMains = int(value);
        return 0;
    case effProcessEvents: {
        if (g_record.faultProcessEvents) {
            g_record.faultProcessEvents = 0;
            Fault();
        }
        auto* list = static_cast<VstEvents*>(ptr);
        self->pendingCount = 0;
        for (int i = 0; i < list->numEvents && self->pendingCount < 4096; ++i) {
            const VstEvent* e = list->events[i];
            if (e->type != kVstMidiType) continue;
            const auto* m = reinterpret_cast<const VstMidiEvent*>(e);
            const int data = int((unsigned char)m->midiData[0]) | int((unsigned char)m->midiData[1]) << 8 |
                             int((unsigned char)m->midiData[2]) << 16;
            self->pendingData[self->pendingCount] = data;
            self->pendingFrames[self->pendingCount] = m->deltaFrames;
            ++self->pendingCount;
            if (g_record.events < 4096) {
                g_record.eventData[g_record.events] = data;
                g_record.eventFrames[g_record.events] = m->deltaFrames;
                g_record.framesBefore[g_record.events] = g_record.framesProcessed;
                ++g_record.events;
            }
        }
        return 1;
    }
    case effGetEffectName: std::strcpy(static_cast<char*>(ptr), "Test Sine"); return 1;
    case effGetVendorString: std::strcpy(static_cast<char*>(ptr), "Trel Tests"); return 1;
    case effGetProductString: std::strcpy(static_cast<char*>(ptr), "Test Sine Instrument"); return 1;
    case effGetVendorVersion: return 1001;
    default: return 0;
    }
}

void SetParameter(AEffect* effect, VstInt32 index, float value) {
    auto* self = static_cast<Instrument*>(effect->object);
    if (index >= 0 && index < 2) self->params[self->program][index] = value;
}

float GetParameter(AEffect* effect, VstInt32 index) {
    auto* self = static_cast<Instrument*>(effect->object);
    if (g_record.faultGetParameterProgram == self->program + 1) Fault();
    return index >= 0 && index < 2 ? self->params[self->program][index] : 0.0f;
}

AEffect* Make(HostCallback host) {
#ifdef TI_CRASH_MAIN
    Fault();
#endif
#ifdef TI_HANG_MAIN
    for (;;) pause();
#endif
    if (!host || host(nullptr, audioMasterVersion, 0, 0, nullptr, 0) == 0) return nullptr;
#ifdef TI_PLAIN
    // No host will close what is no plug-in.
    static Instrument kept;
    auto* self = &kept;
#else
    auto* self = new Instrument;
#endif
    std::memset(&self->effect, 0, sizeof self->effect);
    self->host = host;
    AEffect& e = self->effect;
#ifdef TI_PLAIN
    e.magic = 0x12345678;
#else
    e.magic = kEffectMagic;
#endif
    e.dispatcher = Dispatch;
    e.setParameter = SetParameter;
    e.getParameter = GetParameter;
    const float values[2][2] = {{0.5f, 0.25f}, {0.75f, 1.0f}};
    for (int p = 0; p < kPrograms; ++p) {
        self->program = 0;
        std::memcpy(self->params[p], values[p & 1], sizeof values[0]);
        for (float& v : self->velocity) v = 0;
    }
#ifndef TI_NO_NAMES
    std::strcpy(self->names[0], "Bass");
    if (kPrograms > 1) std::strcpy(self->names[1], "Lead");
#endif
    e.numPrograms = TI_PROGRAMS;
    e.numParams = 2;
    e.numInputs = 0;
    e.numOutputs = TI_OUTPUTS;
    e.flags = effFlagsIsSynth | effFlagsCanReplacing;
#ifndef TI_NO_EDITOR
    e.flags |= effFlagsHasEditor;
#endif
    e.object = self;
    g_lastEffect = &e;
    e.uniqueID = TI_UNIQUE_ID;
#ifdef TI_CHUNKS
    e.flags |= effFlagsProgramChunks;
#endif
    e.version = 1;
    e.processReplacing = Process;
    return &e;
}

}  // namespace

TI_EXPORT TestInstrumentRecord* TestInstrument_Record() { return &g_record; }

// The plug-in asks its host to give its editor this size.
TI_EXPORT void TestInstrument_AskSize(int width, int height) {
    auto* self = g_lastEffect ? static_cast<Instrument*>(g_lastEffect->object) : nullptr;
    if (!self) return;
    g_editor.width = width;
    g_editor.height = height;
    if (g_editor.display) XResizeWindow(g_editor.display, g_editor.window, unsigned(width), unsigned(height));
    self->host(g_lastEffect, audioMasterSizeWindow, width, height, nullptr, 0);
}

#if defined(TI_OLD_ENTRY) || defined(TI_PLAIN)
// The older entry's name, which C++ keeps for the program's own.
TI_EXPORT AEffect* OldEntry(HostCallback host) __asm__("main");
AEffect* OldEntry(HostCallback host) { return Make(host); }
#elif !defined(TI_NO_ENTRY)
TI_EXPORT AEffect* VSTPluginMain(HostCallback host) { return Make(host); }
#else
TI_EXPORT AEffect* TestInstrument_Make(HostCallback host) { return Make(host); }
#endif
