// The new, empty MIDI file: the header chunk, then the conductor track and "Track 1", each
// holding a track name event at time 0 and the end of track one bar later, at 24576 ticks
// per quarter note like the program's own time.
#include "app/midi/midifile.h"

#include <cstring>
#include <vector>

#include "app/midi/midiseq.h"
#include "app/project/model/shell_services.h"
#include "kernel/foundation/bytefields.h"
#include "platform/files.h"
#include "platform/handle.h"

using kwbytes::AppendBE32;

namespace {

constexpr UINT kNewTrackNameText = 2293;  // "New MIDI Track"
constexpr int kTrackCount = 2;            // the conductor and one track
constexpr WORD kDivision = 0x6000;        // 24576 ticks per quarter note

void PutVarLen(std::vector<BYTE>& b, DWORD v) {
    BYTE bytes[5];
    int n = 0;
    do {
        bytes[n++] = BYTE(v & 0x7F);
        v >>= 7;
    } while (v && n < 5);
    while (n > 1) b.push_back(BYTE(bytes[--n] | 0x80));
    b.push_back(bytes[0]);
}

}  // namespace

HRESULT MidiFile_WriteEmpty(const char* path) {
    if (!path || !path[0]) return E_INVALIDARG;
    const char* name = App_GetString(kNewTrackNameText);
    if (!name[0]) name = "New MIDI Track";
    const size_t nameBytes = std::strlen(name) > 127 ? 127 : std::strlen(name);

    std::vector<BYTE> file = {'M', 'T', 'h', 'd'};
    AppendBE32(file, 6);
    file.insert(file.end(), {0, 1, 0, BYTE(kTrackCount), BYTE(kDivision >> 8), BYTE(kDivision & 0xFF)});
    for (int t = 0; t < kTrackCount; ++t) {
        std::vector<BYTE> track = {0, 0xFF, 0x03, BYTE(nameBytes)};
        track.insert(track.end(), name, name + nameBytes);
        PutVarLen(track, static_cast<DWORD>(KWMIDI_BAR_TICKS));
        track.insert(track.end(), {0xFF, 0x2F, 0x00});
        file.insert(file.end(), {'M', 'T', 'r', 'k'});
        AppendBE32(file, static_cast<DWORD>(track.size()));
        file.insert(file.end(), track.begin(), track.end());
    }

    HANDLE f =
        CreateFileA(path, GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) return static_cast<HRESULT>(0x8004E006u);
    DWORD written = 0;
    const BOOL ok = WriteFile(f, file.data(), static_cast<DWORD>(file.size()), &written, nullptr);
    CloseHandle(f);
    if (!ok || written != file.size()) {
        DeleteFileA(path);
        return static_cast<HRESULT>(0x8004E009u);
    }
    return S_OK;
}
