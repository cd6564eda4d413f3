// MIDI input: what the mixer's MIDI sources deliver goes to the MIDI plug-ins of every track
// (the engine's input queue, handed to each track's plug-in host once per block) and, for the
// input device the record dialog has armed, into the take: a new sequence written as a
// Standard MIDI File when the take ends. Runs on the kernel's input thread; the track list is
// only tried (an edit that holds it leaves that block's events out of the plug-ins).
#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

#include "app/midi/midifilewriter.h"
#include "app/midi/midiplugchain.h"
#include "app/midi/midisched.h"
#include "app/midi/miditrackhost.h"
#include "app/project/model/project.h"
#include "app/project/model/tempomap.h"
#include "kernel/engine/transport/transport.h"
#include "platform/dmusic.h"
#include "kernel/foundation/installcheck.h"

namespace {

std::atomic<MidiRecordDeviceTest> g_deviceTest{nullptr};

constexpr BYTE kSysEx = 0xF0;

LONGLONG InputTicks(tKWPROJECT* p, LONGLONG time) {
    LONGLONG t = 0;
    if (const KwTrel_TempoMap* map = p ? Project_GetTempoMap(p) : nullptr)
        TempoMap_TimeToTicks(map, time, &t);
    else
        TempoMap_CurrentTimeToTicks(time, &t);
    return std::max<LONGLONG>(t, 0);
}

// 1 to 3 bytes packed low byte first; 0 for other lengths.
DWORD PackShort(const BYTE* b, DWORD count) {
    if (!b || count < 1 || count > 3) return 0;
    DWORD m = 0;
    for (DWORD i = 0; i < count; ++i) m |= DWORD(b[i]) << (8 * i);
    return m;
}

// A long event of the system exclusive bytes in a block sized for what it stores: 0xF0 in
// front only when the bytes lack it.
KWMIDIEVENT* LongEvent(std::vector<DWORD>& block, const BYTE* bytes, DWORD count, DWORD tick, DWORD source) {
    const bool lead = count == 0 || bytes[0] != kSysEx;
    const DWORD stored = count + (lead ? 1 : 0);
    block.assign(KwMidiEvent_BlockSize(stored) / 4, 0);
    auto* e = reinterpret_cast<KWMIDIEVENT*>(block.data());
    e->owner = e->owner2 = source;
    e->time = tick;
    e->message = KWMIDIEVENT_LONG | stored;
    BYTE* to = KwMidiEvent_Bytes(e);
    if (lead) *to++ = kSysEx;
    if (count) std::memcpy(to, bytes, count);
    return e;
}

void QueueShort(MidiEngine* e, DWORD message, DWORD tick, LONG port) {
    if (!e->inputQueue || !message) return;
    KWMIDIEVENT ev{};
    ev.owner = ev.owner2 = DWORD(port);
    ev.time = tick;
    ev.message = message;
    e->inputQueue->AddRawEvent(&ev, port, 0);
}

HRESULT QueueSysEx(MidiEngine* e, const BYTE* bytes, DWORD count, DWORD tick, LONG port) {
    if (!e->inputQueue) return S_OK;
    try {
        std::vector<DWORD> block;
        e->inputQueue->AddRawEvent(LongEvent(block, bytes, count, tick, DWORD(port)), port, 0);
    } catch (...) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

// The queue through every track's plug-ins, then emptied. An edit holding the engine is
// waited for a while; one that holds it longer leaves the queue as it is, to go through with
// the next block's events.
constexpr LONG kInputLockWaitMs = 20;
void HandInputToPlugIns(MidiEngine* e, LONGLONG start, LONGLONG end) {
    if (!e->inputQueue) return;
    bool held = false;
    for (LONG i = 0; !(held = TryEnterCriticalSection(&e->lock) != FALSE) && i < kInputLockWaitMs; ++i) Sleep(1);
    if (!held) return;
    for (MidiTrackHost* h : e->hosts) {
        tKWOMPS_PROCESS_REC record{start, end, KWMIDIPLAY_KIND_PLAY, nullptr, KWMIDIPLAY_INPUT, 0};
        MidiTrackHost_RunPlugIns(h, &record, e->inputQueue);
    }
    LeaveCriticalSection(&e->lock);
    e->inputQueue->Flush(0);
}

}  // namespace

HRESULT Midi_ReceiveInputBlock(MidiEngine* e, tKWPROJECT* p, IDirectMusicBuffer* source, LONG port, LONGLONG time) {
    if (!e || !source) return E_POINTER;
    if (IKWTransport* t = e->transport.load()) t->OnMIDIInput(port, source);
    const HRESULT rewound = source->ResetReadPtr();
    if (FAILED(rewound)) return rewound;
    // Without a block time (the sources pass none) the block starts with its first event.
    LONGLONG start = time >= 0 ? InputTicks(p, time) : -1;
    LONGLONG end = start;
    REFERENCE_TIME at = 0;
    DWORD group = 0, count = 0;
    BYTE* bytes = nullptr;
    while (source->GetNextEvent(&at, &group, &count, &bytes) == S_OK) {
        const LONGLONG tick = InputTicks(p, at);
        if (start < 0) start = tick;
        if (count && bytes && bytes[0] == kSysEx) {
            QueueSysEx(e, bytes, count, DWORD(tick), port);
        } else {
            const DWORD m = PackShort(bytes, count);
            if (!m) continue;
            QueueShort(e, m, DWORD(tick), port);
        }
        end = tick;
    }
    HandInputToPlugIns(e, std::max<LONGLONG>(start, 0), std::max<LONGLONG>(end, 0));
    Midi_AddRecordedEvents(e, port, source);
    return rewound;
}

void Midi_InstallRecordDeviceTest(MidiRecordDeviceTest test) {
    g_deviceTest.store(test);
}
KW_INSTALL_SLOTS("MIDI record device test", g_deviceTest.load());

HRESULT Midi_BeginRecording(MidiEngine* e, LONG take) {
    if (!e) return E_POINTER;
    // One take at a time: the one still recording is saved under its own name first.
    if (e->recording) Midi_SaveRecording(e, e->take, e->takePath, nullptr, nullptr);
    if (e->recording) {
        MidiSeq_Release(e->recording);
        e->recording = nullptr;
    }
    MidiSeqData* seq = nullptr;
    const HRESULT hr = MidiSeq_CreateNamedNew(&seq);
    if (FAILED(hr)) {
        e->take = -1;
        return hr;
    }
    e->recording = seq;
    e->take = take;
    std::memcpy(e->takePath, e->context.recordingFile, sizeof e->takePath);
    e->takePath[sizeof e->takePath - 1] = 0;
    return S_OK;
}

HRESULT Midi_SaveRecording(MidiEngine* e, LONG take, const char* fileName, void*, void*) {
    if (!e) return E_POINTER;
    if (!e->recording || take != e->take) return S_OK;
    const HRESULT hr = MidiFile_WriteSequence(e->recording, fileName, FALSE);
    // A failed save keeps the take, so that it can be asked again.
    if (FAILED(hr)) return hr;
    MidiSeq_Release(e->recording);
    e->recording = nullptr;
    e->take = -1;
    e->takePath[0] = 0;
    return hr;
}

HRESULT Midi_AddRecordedEvents(MidiEngine* e, LONG take, IDirectMusicBuffer* source) {
    if (!e) return E_POINTER;
    if (!e->recording || take != e->take) return S_OK;
    if (!source) return E_POINTER;
    HRESULT hr = source->ResetReadPtr();
    if (FAILED(hr)) return hr;
    MidiSeqTrack* track = nullptr;
    hr = MidiSeq_GetTrack(e->recording, 1, &track);
    if (hr != S_OK) return hr;
    tKWPROJECT* p = Midi_Project(e->context.project);
    REFERENCE_TIME at = 0;
    DWORD group = 0, count = 0;
    BYTE* bytes = nullptr;
    std::vector<DWORD> block;
    while (source->GetNextEvent(&at, &group, &count, &bytes) == S_OK) {
        const DWORD tick = DWORD(InputTicks(p, at));
        LONG index = -1;
        if (count && bytes && bytes[0] == kSysEx) {
            try {
                MidiSeq_InsertEvent(e->recording, &index, track, LongEvent(block, bytes, count, tick, 1));
            } catch (...) {
                return E_OUTOFMEMORY;
            }
            continue;
        }
        KWMIDIEVENT ev{};
        ev.owner2 = 1;
        ev.time = tick;
        ev.message = PackShort(bytes, count);
        if (ev.message) MidiSeq_InsertEvent(e->recording, &index, track, &ev);
    }
    return hr;
}

HRESULT Midi_OnInputMessage(MidiEngine* e, tKWMIDICONTEXT* c, DWORD code, ULONG_PTR data, ULONG_PTR size, LONG port,
                            LONGLONG time) {
    if (!e) return E_POINTER;
    tKWPROJECT* p = Midi_Project(c ? c->project : nullptr);
    switch (code) {
        case 35:
            // Without a transport the input still reaches the tracks and the take.
            Midi_EngineBindTransport(e);
            return S_OK;
        case 39: return Midi_SaveRecording(e, port, c ? c->recordingFile : e->context.recordingFile, nullptr, nullptr);
        case 41: {
            const MidiRecordDeviceTest armed = g_deviceTest.load();
            return armed && armed(port) == S_OK ? Midi_BeginRecording(e, port) : S_OK;
        }
        case 43: return Midi_ReceiveInputBlock(e, p, reinterpret_cast<IDirectMusicBuffer*>(data), port, time);
        case 44:
            if (data) QueueShort(e, *reinterpret_cast<const DWORD*>(data), DWORD(InputTicks(p, time)), port);
            return S_OK;
        case 45:
            if (!data || !size) return S_OK;
            return QueueSysEx(e, reinterpret_cast<const BYTE*>(data), DWORD(size), DWORD(InputTicks(p, time)), port);
        default: return code >= 35 && code <= 46 ? S_OK : S_FALSE;
    }
}
