// The project file's mixer list: a mixer data chunk and one bus state chunk per bus, written
// from the project's block and bus list and read back into the block (its saved bus-state
// stream), and the previous version's list (older properties, bus data and FX bus chunks)
// converted into the same form. Load or save worker, on a project that is not current.
#pragma once

#include "app/project/files/filestream.h"
#include "app/project/files/mixerlink.h"
#include "app/project/files/projformat.h"
#include "app/render/mixer/projmixer.h"

inline constexpr GUID KWMX_MIXERDATA =
    KwGuid(0xF1FF1C46, 0xA61A, 0x4BCC, 0xBC, 0xF3, 0x24, 0x77, 0xD1, 0x38, 0xDB, 0x8A);
inline constexpr GUID KWMX_BUSSTATE =
    KwGuid(0x72B8749D, 0x14AB, 0x4588, 0x94, 0xA9, 0x39, 0x34, 0x3A, 0xEE, 0xF7, 0xCC);
// The previous version's chunks.
inline constexpr GUID KWMX_PREVPROPS =
    KwGuid(0x220D2BE2, 0x7FD3, 0x11D2, 0x87, 0x18, 0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A);
inline constexpr GUID KWMX_PREVDATA =
    KwGuid(0xFF4AAA40, 0x61F9, 0x11D2, 0x86, 0xF5, 0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A);
inline constexpr GUID KWMX_PREVFXBUS =
    KwGuid(0x983C103C, 0x6D07, 0x11D2, 0x87, 0x03, 0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A);
inline constexpr GUID KWMX_PREVFORMAT =
    KwGuid(0x93C8DF69, 0x6277, 0x4551, 0x8A, 0x89, 0x70, 0x74, 0xFE, 0xD0, 0x85, 0xDE);
inline constexpr GUID KWMX_PREVFXEXTRA1 =
    KwGuid(0x76FD27D2, 0xFAE6, 0x45FE, 0xBA, 0x34, 0x62, 0xF3, 0x62, 0x0C, 0x58, 0xED);
inline constexpr GUID KWMX_PREVFXEXTRA2 =
    KwGuid(0xEC29E8F0, 0x346C, 0x468F, 0x96, 0x2E, 0x6F, 0xB2, 0x51, 0x83, 0xCD, 0x6A);

// Writes the list at the file's position; `stream` writes through the same handle.
HRESULT ProjMixer_WriteMixerList(HANDLE file, IStream* stream, tKWPROJECT* project);
// Reads the list body (behind its type) of `listSize` bytes at the file's position into the
// project's block; 0x8004E008 when empty or unreadable.
HRESULT ProjMixer_ReadMixerList(HANDLE file, tKWLOADJOB* job, CKwFileStream* stream, tKWPROJECT* project,
                                LONGLONG listSize);
// When the block names another device than the preferred one, it takes the preferred device
// and outputs and routes every sub bus to the master; returns TRUE when it did.
BOOL ProjMixer_AdoptPreferredDevice(_tmixerprops* props);

// An older project's mixer: default properties, the FX bus count, and a saved bus-state
// stream holding the master and one FX bus state per entry (FX data as a raw block, the two
// levels, mute and solo from flag bits 0 and 1; an entry without an item gets level 1.0).
HRESULT ProjMixer_BuildLegacyBuses(tKWPROJECT* project, const tKWLEGACYFXBUS* buses, LONG count);
