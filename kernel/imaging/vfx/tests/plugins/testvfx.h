// The test video plug-in library: its class ids and the record it keeps of what the host told
// it, read by the tests through exported functions.
#pragma once

#include "platform/com.h"

// An invert effect with a description (kind 2), keyframe blending, saved state and a property
// page; a transition without a description (a cross-fade); a procedural surface; a class
// whose creation faults; the invert's property page. Ids of the fade's with last bytes 0x10 to
// 0xFF are further cross-fades.
DEFINE_GUID(CLSID_TestVfxInvert, 0x7E57F0A1, 0x0001, 0x4000, 0x80, 0, 0, 0, 0, 0, 0, 0x01);
DEFINE_GUID(CLSID_TestVfxFade, 0x7E57F0A1, 0x0001, 0x4000, 0x80, 0, 0, 0, 0, 0, 0, 0x02);
DEFINE_GUID(CLSID_TestVfxProcedural, 0x7E57F0A1, 0x0001, 0x4000, 0x80, 0, 0, 0, 0, 0, 0, 0x03);
DEFINE_GUID(CLSID_TestVfxCrash, 0x7E57F0A1, 0x0001, 0x4000, 0x80, 0, 0, 0, 0, 0, 0, 0x04);
DEFINE_GUID(CLSID_TestVfxInvertPage, 0x7E57F0A1, 0x0001, 0x4000, 0x80, 0, 0, 0, 0, 0, 0, 0x05);

struct TestVfxRecord {
    long created;          // objects made since load (every class)
    double quality;        // last SetQuality
    float progress;        // last put_Progress
    double blendFactor;    // last SetBlendFactor
    double blendParamsFactor;  // last BlendParams factor
    unsigned keyA, keyB;   // sizes of the last SetKeyParams blocks
    int enableBlend;       // last EnableBlend
    unsigned setupInputs;  // inputs of the last successful Setup
    int placed;            // the last Execute had a placement
    double generatorRate;  // last SetGeneratorState frame rate
    double generatorProgress;
    long long generatorTime;
    int pageShown;         // the property page's last Show command
    void* pageWindow;      // the property page's window
};

using TestVfxRecordFn = TestVfxRecord* (*)();
