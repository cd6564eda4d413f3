// The record callback of the project's mixer properties: the engine's record messages, which
// its input ports' workers send while an input is opened, records and stops, turned into the
// take writer's calls. The take to write (its file, its channel mode, where it starts) is in the
// mixer client context, filled by the transport front end when it starts a recording. What
// belongs to the record dialog (which input is armed, the finished take, the time recorded so
// far) is asked of the hooks the dialog installs.
#pragma once

#include "kernel/engine/mixer.h"
#include "platform/types.h"

// The record dialog's side of the callback. Every hook runs on the input's worker thread.
struct tKWRECORDDLGHOOKS {
    // Whether `device` (the input port's assignment) is the input the dialog has chosen and
    // armed; the engine opens only such an input.
    BOOL (*isDeviceArmed)(LONG device);
    // A take ended: its file (the name it was written under), its start and its recorded
    // length (100 ns).
    void (*setTakeResult)(const char* path, LONGLONG start, LONGLONG length);
    // The time recorded so far (100 ns), after every block.
    void (*showElapsed)(LONGLONG elapsed);
    // The input `device` was closed (monitoring or recording over); may be null.
    void (*inputClosed)(LONG device) = nullptr;
    // Whether the MIDI input `device` (its place in the project's MIDI inputs) is the one the
    // dialog is starting a take on; null: the armed answer above stands for MIDI inputs too.
    BOOL (*isMidiDeviceArmed)(LONG device) = nullptr;
};
// Installs the dialog's hooks (null takes them out). Without them no input is armed, so the
// engine records nothing.
void RecordDlg_InstallHooks(const tKWRECORDDLGHOOKS* hooks);
// 0 when the dialog is starting a take on the MIDI input `device` (a MIDI input device's take
// is recorded only then), 1 otherwise.
HRESULT RecordDlg_IsDeviceFree(LONG device);

// The callback (context: the mixer client context). 45, an input is about to open: the armed
// answer. 46, the input is open (flags KWREC_FOR_RECORDING when for recording): the take's
// file starts. 48, a recorded block: appended to the take. 42, recording or monitoring
// stopped: the take is finished and handed to the dialog; a take that could not be written
// leaves the render state's write fault set, which the transport front end reports after the
// stop. 41, the input closed: told to the dialog. Other messages answer 0.
LONG RecordDlg_OnEngineRecord(IKWMixer* mixer, LONG message, void* context, const WAVEFORMATEX* format, void* data,
                              LONG assignment, DWORD flags, LONGLONG position, DWORD frames, DWORD reserved);

// Installs the record callback that project mixer properties made from then on carry; the
// program's start-up and the tests that need it call it.
void RecordCallback_Install();
