// The mixer data record (version 5): the mixer properties and, optionally, the states of all
// buses. Used by the project file's mixer list and the undo snapshots. Reading checks the
// record's byte count against the stream and the counts against the limits before anything
// is sized from them. The short stream form of the properties (_tmixerprops::Create and
// Persist) is written and read here too. UI thread, or a load worker.
#pragma once

#include "app/render/mixer/projmixer.h"
#include "platform/com.h"

constexpr DWORD KWMIXERDATA_VERSION = 5;
constexpr DWORD KWMIXERDATA_SETTINGSONLY = 0x80000000u;
constexpr DWORD KWMIXERRECORD_SIZE = 1764;

// Writes version, length, the mixer record and with `withBuses` the bus states of the block's
// bus list (filtered by the block's removed-bus kind, which is cleared after a full write).
HRESULT ProjMixer_PersistBusStates(_tmixerprops* props, IStream* stream, BOOL withBuses, BOOL settingsOnly);
// Fills the defaults, then reads the record into the block; with `withBuses` the bus state
// records go into a new saved bus-state stream of the block.
HRESULT ProjMixer_CreateBusStates(IStream* stream, BOOL withBuses, _tmixerprops* props);
