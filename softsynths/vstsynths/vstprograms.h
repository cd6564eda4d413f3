// An instrument's sound moved in and out of the plug-in: program (fxp) and bank (fxb) files in
// the plug-ins' published big-endian layout, and the state block the project keeps for a synth
// bus (little-endian). Every reader checks each count, size and index against the bytes present
// and against the plug-in's own numbers before it changes anything: a file or block it refuses
// leaves the instrument as it was.
#pragma once

#include <cstddef>
#include <mutex>
#include <vector>

#include "platform/com.h"
#include "softsynths/vstsynths/vstabi.h"

namespace vsti {

class VstSynth;

// Requests the instance posts to its editor page's window.
constexpr UINT kVstIdleMessage = 0x8002;
constexpr UINT kVstSizeMessage = 0x8003;

// A file or block that is not for this instrument (or does not hold what its header says).
constexpr HRESULT kVstNotForThis = static_cast<HRESULT>(0x0004E009u);
// A state block of another instrument: skipped, the load goes on.
constexpr HRESULT kVstOtherInstrument = static_cast<HRESULT>(0x0004E001u);

// What the program code uses of an instance: its plug-in through the fault guard, a count of the
// faults caught so far (a writer fails when a fault happens during its own call, whatever
// happened before), and the lock the render only tries.
class VstPlug {
public:
    virtual AEffect* Effect() const = 0;
    virtual VstIntPtr Call(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt) = 0;
    virtual float GetParameter(VstInt32 index) = 0;
    virtual void SetParameter(VstInt32 index, float value) = 0;
    virtual ULONG Faults() const = 0;
    virtual void IdleNow() = 0;
    virtual std::mutex& Lock() = 0;
    // The editor page's window that receives the idle (kVstIdleMessage) and size
    // (kVstSizeMessage) requests; null while no page shows the instance.
    virtual void SetPageWindow(HWND window) = 0;
    // Events on (effMainsChanged(1)) or off (effMainsChanged(0)), and whether they are on.
    virtual void SetEvents(bool on) = 0;
    virtual bool EventsOn() const = 0;
    // Whether an idle was asked for from a thread that may not call the plug-in's editor; the
    // page's window takes the request.
    virtual bool TakeIdleRequest() = 0;
    // The editor size asked for from another thread (0, 0: the display changed), once.
    virtual bool TakeSizeRequest(LONG* width, LONG* height) = 0;
    virtual const char* LibraryPath() const = 0;
    virtual const char* EffectName() const = 0;
    // The folder the four file commands last used (shared by them).
    virtual char* LastFolder() = 0;

protected:
    ~VstPlug() = default;
};

VstPlug* VstSynth_Plug(VstSynth* synth);

// The current program to or from a program file; all programs to or from a bank file. Files are
// written to a temporary file beside the target and renamed over it, so a failed save leaves
// the earlier file whole. S_OK; kVstNotForThis; kVstFaulted; a file error; E_OUTOFMEMORY.
HRESULT VstSynth_SaveProgramFile(VstSynth* synth, const char* path);
HRESULT VstSynth_LoadProgramFile(VstSynth* synth, const char* path);
HRESULT VstSynth_SaveBankFile(VstSynth* synth, const char* path);
HRESULT VstSynth_LoadBankFile(VstSynth* synth, const char* path);
// The same from and to memory (the files' whole contents).
HRESULT VstSynth_ReadProgramImage(VstSynth* synth, const BYTE* data, size_t size);
HRESULT VstSynth_ReadBankImage(VstSynth* synth, const BYTE* data, size_t size);

// One program record of the current program appended to `out` (S_FALSE: a chunk plug-in gave no
// chunk, nothing appended).
HRESULT VstSynth_WriteProgramRecord(VstSynth* synth, std::vector<BYTE>* out);
// One program record at `data`: checked, then given to the current program. `*used` is the
// record's length. `standalone` allows a file's extra trailing bytes.
HRESULT VstSynth_ReadProgramRecord(VstSynth* synth, const BYTE* data, size_t size, size_t* used);

// The state block at the stream's position, and back. LoadState always leaves the stream at the
// end of the block it read (an unknown tag: where it started).
HRESULT VstSynth_SaveState(VstSynth* synth, IStream* stream);
HRESULT VstSynth_LoadState(VstSynth* synth, IStream* stream);
// The part of the block from the unique ID on, in memory.
HRESULT VstSynth_WriteStateBody(VstSynth* synth, std::vector<BYTE>* out);
HRESULT VstSynth_ReadStateBody(VstSynth* synth, const BYTE* data, size_t size);

}  // namespace vsti
