// How the project file reader, writer and the older-project conversion reach the mixer model
// (app/render/mixer), which links this library: a table the mixer installs at start-up. Without
// it (a program with no mixer) the writer writes an empty mixer list, the reader keeps the
// defaults and the conversion makes no FX buses. Owns the table only; UI thread or load worker.
#pragma once

#include "app/project/files/filestream.h"
#include "app/project/files/projformat.h"
#include "app/project/model/modeltypes.h"

struct IKWFilterWrapper;

// One FX bus of an older project: its item's flags (bit 0 mute, bit 1 solo), two levels and
// FX data (not owned); `present` is FALSE for an index the file names no item for.
struct tKWLEGACYFXBUS {
    BOOL present;
    DWORD flags;
    float levels[2];
    const BYTE* fxData;
    DWORD fxBytes;
};

struct tKWFILEMIXERSERVICES {
    HRESULT (*writeMixerList)(HANDLE file, IStream* stream, tKWPROJECT* project);
    HRESULT(*readMixerList)
    (HANDLE file, tKWLOADJOB* job, CKwFileStream* stream, tKWPROJECT* project, LONGLONG listSize);
    // Default properties, the master and one FX bus state per entry, for the mixer to apply.
    HRESULT (*buildLegacyBuses)(tKWPROJECT* project, const tKWLEGACYFXBUS* buses, LONG count);
    // The mixer-state type codes of the persistence dispatcher: 2 mixer properties (object: the
    // block; deep: with the bus states), 5 one bus state (object: the engine bus), 6 an
    // FX graph, 7 an FX object.
    HRESULT (*persistState)(void* object, DWORD typeCode, IStream* stream, BOOL deep);
    HRESULT (*createState)(DWORD typeCode, tKWPROJECT* project, void* owner, IStream* stream, BOOL deep);
    // The project's bus of a kind (2 master, 3 sub bus by 0-based index, 4 FX, 5 soft synth,
    // 7 preview), as the object of type code 5; null when the mixer has no such bus.
    void* (*findBus)(tKWPROJECT* project, LONG kind, LONG index);
    // The plug-in at place `fx` of that bus's effect chain, as the object of type code 7, with a
    // reference the caller releases; null when the bus, its chain or the plug-in is not there.
    IKWFilterWrapper* (*findBusFx)(tKWPROJECT* project, LONG kind, LONG index, LONG fx);
};
void ProjFile_InstallMixerServices(const tKWFILEMIXERSERVICES* services);
const tKWFILEMIXERSERVICES* ProjFile_GetMixerServices();
