// The tests' instruments (built beside the tests, one library per variant) and what they
// record of the calls they get.
#pragma once

#include <dlfcn.h>

#include <cstring>
#include <string>

struct TestInstrumentRecord {
    int events;
    int eventData[4096];
    int eventFrames[4096];
    long long framesBefore[4096];
    long long framesProcessed;
    int processCalls;
    int processLevel;
    int opens, closes;
    float sampleRate;
    int blockSize;
    int mainsChanges;
    int lastMains;
    int faultGetParameterProgram;  // program + 1 whose getParameter faults; 0: none
    int faultProcessEvents;        // effProcessEvents faults once when set
    int chunkSets;                 // effSetChunk calls, with the last one's index, size and bytes
    int chunkIndex;
    int chunkSize;
    unsigned char chunk[256];
    int editOpens, editCloses, editIdles;
    int setProgramNames;
};

namespace vstitest {

inline std::string Instrument(const char* stem) { return std::string(KW_VSTI_DIR "/") + stem + ".so"; }

// The record of an instrument library this process has loaded (null when it is not loaded).
inline TestInstrumentRecord* RecordOf(const char* stem) {
    void* library = dlopen(Instrument(stem).c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (!library) return nullptr;
    auto get = reinterpret_cast<TestInstrumentRecord* (*)()>(dlsym(library, "TestInstrument_Record"));
    TestInstrumentRecord* record = get ? get() : nullptr;
    dlclose(library);
    return record;
}

}  // namespace vstitest
