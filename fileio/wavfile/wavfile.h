// The program's own audio file-format plug-in: WAV, Wave64 and AIFF/AIFC as three plug-in
// classes, each with a reader and a renderer, over the kernel's chunk functions (its own
// static copy). Declares what the units of the library share; nothing here is exported.
#pragma once

#include "kernel/media/fileio/fileioifaces.h"

namespace wavfile {

enum class Kind { Wav = 0, Wave64 = 1, Aiff = 2 };

struct KindInfo {
    Kind kind;
    GUID pluginClsid;
    GUID readerClsid;
    GUID rendererClsid;
    const char* name;        // display name of the class
    const char* extensions;  // extension patterns
    const char* dialogName;
};

const KindInfo* KindInfoOf(Kind kind);
const KindInfo* KindInfoOfPlugin(const GUID& clsid);
constexpr int kKindCount = 3;

// Module lock count for DllCanUnloadNow.
void LockModule();
void UnlockModule();

// True when the header bytes begin a file of this kind that we read.
bool HeaderIs(Kind kind, const BYTE* header, DWORD size);

HRESULT CreateReader(Kind kind, REFIID iid, void** out);
HRESULT CreateRenderer(Kind kind, REFIID iid, void** out);
HRESULT CreateProbe(REFIID iid, void** out);

// The render target for one file of the kind in format wfx (PCM or float, little-endian).
HRESULT CreateRenderTarget(Kind kind, const char* path, const WAVEFORMATEX& wfx, IKwRenderFile** out);

// The marker stream (as a metadata source's GetMarkerStream gives it) of the cue points,
// regions and sampler loops of the WAVE file at path, positions taken at rate;
// KWFIO_E_NOTFOUND when it has none.
HRESULT ReadWaveMarkers(const char* path, DWORD rate, IStream** out);

// Wide text helpers for GetInfo-style outputs: copies narrow text (ASCII) into a wide buffer.
void CopyToWide(WCHAR* out, DWORD length, const char* text);

}  // namespace wavfile
