// Saving, reloading and replacing a track's media (tpmedia.h). Every rewrite of a file goes
// through a file beside it that is renamed over it once complete (the kernel's metadata
// update, the MIDI writer), so the probe of the folder asks for exactly that.
#include "app/tracklist/props/tpmedia.h"

#include <sys/stat.h>

#include <cstring>

#include "app/base/appbase.h"
#include "app/midi/midifilewriter.h"
#include "app/midi/miditrackhost.h"
#include "app/project/document/current.h"
#include "app/project/media/media.h"
#include "app/project/media/medialoop.h"
#include "app/project/media/mediapeaks.h"
#include "app/project/media/mediapool.h"
#include "app/project/media/mediaproxy.h"
#include "app/project/media/mediajobs.h"
#include "app/project/model/midi_services.h"
#include "app/project/model/project.h"
#include "app/project/model/track.h"
#include "app/project/model/trackmedia.h"
#include "app/render/loopinfo.h"
#include "kernel/engine/transport/engineapi.h"
#include "kernel/foundation/errors.h"
#include "kernel/foundation/kwstring.h"
#include "kernel/foundation/msgbox.h"
#include "platform/files.h"

namespace {

constexpr UINT_PTR kOpSaveFiles = 23;  // "An error occurred while saving one or more files."
constexpr DWORD kChgMediaReloaded = 0x4000000;

HRESULT LastErrorResult() {
    const HRESULT hr = KwErrorHandler_TranslateWin32Error(GetLastError());
    return FAILED(hr) ? hr : E_FAIL;
}

// Two names of one file (the same path, a link to it, another spelling of its folder): saving
// "as" such a name must rewrite the file, never copy it onto itself.
bool SameFile(const char* a, const char* b) {
    struct stat sa{}, sb{};
    if (::stat(a, &sa) != 0 || ::stat(b, &sb) != 0) return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// Where a save writes and whether it may: the source path when the media has one (its folder
// probed), else the file itself, which the media must be allowed to change and whose folder
// must take the rewrite's temporary file.
bool SaveTargetWritable(const tKWMEDIA* m) {
    if (m->sourcePath[0]) return TrackProps_CanWriteFolder(m->sourcePath);
    return m->writable && TrackProps_CanWriteFolder(m->fileName);
}

HWND OwnerWindow() {
    return Project_GetFrameWindow();
}

// "Read-only; save as a different file?" Yes: TRUE.
bool AskSaveAsInstead() {
    return KwMsgBox(OwnerWindow(), MB_YESNO | MB_ICONQUESTION, "%s", App_GetString(1744)) == IDYES;
}

// Without the shell's save dialog installed nothing is chosen.
BOOL DefaultSaveAsDialog(tKWTRACK*, HWND, const char*, char*, DWORD) {
    return FALSE;
}

// Holds the transport while it lives: the media's file is closed and opened again meanwhile,
// and play must not read its streams as they go.
struct TransportHold {
    TransportHold() { Transport_Suspend(); }
    ~TransportHold() { Transport_Resume(0); }
    TransportHold(const TransportHold&) = delete;
    TransportHold& operator=(const TransportHold&) = delete;
};

// The loop information and the markers into the media's file. The marker write reports its
// own failure and the loop information is still written; either failure fails the save.
HRESULT SaveAudioInto(tKWMEDIA* m, tKWTRACK* t) {
    TransportHold hold;
    const HRESULT markers = TrackProps_WriteMarkersToMedia(m, t);
    const HRESULT loop = Media_SaveLoopInfo(m, &t->loopInfo.chunk, &t->loopInfo.markers);
    if (FAILED(loop)) return loop;
    return FAILED(markers) ? markers : loop;
}

// A proposal for the new file: the folder of the media with the track's name.
void ProposeName(const tKWTRACK* t, const tKWMEDIA* m, const char* extension, char* out, DWORD size) {
    out[0] = '\0';
    KwStrCopyN(out, m->fileName, size);
    char* slash = std::strrchr(out, '/');
    char* name = slash ? slash + 1 : out;
    const char* base = t->name && t->name[0] ? t->name : Media_BaseName(m->fileName);
    const size_t room = size - static_cast<size_t>(name - out);
    KwStrCopyN(name, base, static_cast<int>(room));
    if (extension && !std::strrchr(name, '.') && std::strlen(out) + std::strlen(extension) < size)
        std::strcat(out, extension);
}

// Opens the new file in the process-wide pool under the project lock.
HRESULT OpenIntoPool(tKWTRACK* t, const char* path, tKWMEDIA** out) {
    tKWMEDIAPOOL* global = MediaPool_GetGlobal();
    if (!global) return E_OUTOFMEMORY;
    ProjectWriteLock lock(t->project);
    return MediaPool_OpenMedia(global, path, out, 0, nullptr);
}

// The track's MIDI host (a reference on its object for the caller to give back), or null.
MidiTrackHost* MidiHostOf(tKWTRACK* t, tKWMIDIOBJECT** object) {
    *object = Track_GetMidiObject(t);
    return *object ? MidiTrackHost_FromObject(*object) : nullptr;
}

bool IsRmidFile(const char* path) {
    HANDLE f = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE) return false;
    char head[12] = {};
    DWORD read = 0;
    const bool ok = ReadFile(f, head, sizeof head, &read, nullptr) && read == sizeof head;
    CloseHandle(f);
    return ok && !std::memcmp(head, "RIFF", 4) && !std::memcmp(head + 8, "RMID", 4);
}

// The MIDI data written over the media's own file, its files closed meanwhile.
HRESULT SaveMidiInPlace(tKWTRACK* t, MidiTrackHost* host, const char* path) {
    tKWMEDIA* m = t->media;
    if (IsRmidFile(path)) return KWTP_E_RMID;
    TransportHold hold;
    HRESULT hr = Media_CloseFile(m, FALSE);
    if (SUCCEEDED(hr)) hr = MidiTrackHost_SaveMidiFile(host, path, KWMIDIWRITE_SMF1, -1, -1);
    const HRESULT reopened = Media_Open(m);
    return FAILED(hr) ? hr : FAILED(reopened) ? reopened : S_OK;
}

}  // namespace

BOOL (*TrackProps_SaveAsDialog)(tKWTRACK*, HWND, const char*, char*, DWORD) = DefaultSaveAsDialog;

BOOL TrackProps_CanWriteFolder(const char* path) {
    if (!path || !path[0]) return FALSE;
    char folder[MAX_PATH];
    KwStrCopyN(folder, path, sizeof folder);
    char* slash = std::strrchr(folder, '/');
    if (slash)
        slash[1] = '\0';
    else
        std::strcpy(folder, "./");
    char temp[MAX_PATH];
    if (!GetTempFileNameA(folder, "MOO", 0, temp)) return FALSE;
    HANDLE f = CreateFileA(temp, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
    BOOL ok = f != INVALID_HANDLE_VALUE;
    if (ok) {
        // A byte really written: a folder whose files cannot grow is no place for a rewrite.
        DWORD written = 0;
        ok = WriteFile(f, "M", 1, &written, nullptr) && written == 1 && FlushFileBuffers(f);
        CloseHandle(f);
    }
    DeleteFileA(temp);
    return ok;
}

HRESULT TrackProps_WriteMarkersToMedia(tKWMEDIA* m, tKWTRACK* t) {
    if (!m || !t) return E_POINTER;
    HRESULT hr = S_OK;
    const DWORD kind = t->kind == KWTRACK_MIDI ? KWSTREAM_MIDI : KWSTREAM_AUDIO;
    const tKWMEDIASTREAM* s = Media_GetFirstStreamOfType(m, kind);
    if (m->flags & (KWMEDIA_OFFLINE | KWMEDIA_UNAVAILABLE))
        hr = KWMEDIA_E_OPEN;
    else if (!m->writable || !m->readerHasFormat)
        hr = KWMEDIA_E_UNSUPPORTED;
    else if (!s)
        hr = KWERR_NOMEDIASTREAM;
    else if (Media_HasPeakBuild(m) || (s->flags & KWSTREAM_PROXYBUILD))
        hr = KWMEDIA_E_INUSE;
    if (FAILED(hr)) {
        // Not written is not saved: the user hears of it and the save fails.
        KwErrorHandler_MsgBox(nullptr, 0, kOpSaveFiles, hr, m->fileName, FALSE);
        return hr;
    }
    return Media_WriteRecordedMetadata(m, t->markers);
}

HRESULT TrackProps_SaveAudioMedia(tKWTRACK* t, BOOL saveAs) {
    if (!t || !t->media) return E_POINTER;
    if (t->kind != KWTRACK_AUDIO) return E_UNEXPECTED;
    tKWMEDIA* m = t->media;
    if (!saveAs) {
        if (SaveTargetWritable(m)) return SaveAudioInto(m, t);
        if (!AskSaveAsInstead()) return KWTP_S_CANCELLED;
    }
    char path[MAX_PATH];
    ProposeName(t, m, ".wav", path, sizeof path);
    if (!TrackProps_SaveAsDialog(t, OwnerWindow(), nullptr, path, sizeof path)) return KWTP_S_CANCELLED;
    // The file itself under another name: copying it onto itself would cut it; save in place.
    if (SameFile(path, m->fileName)) return SaveAudioInto(m, t);
    if (!CopyFileA(m->fileName, path, FALSE)) return LastErrorResult();
    SetFileAttributesA(path, FILE_ATTRIBUTE_NORMAL);
    tKWMEDIA* copy = nullptr;
    HRESULT hr = OpenIntoPool(t, path, &copy);
    if (FAILED(hr)) return hr;
    hr = SaveAudioInto(copy, t);
    if (FAILED(hr)) return hr;
    ProjectWriteLock lock(t->project);
    return Track_AssignMedia(t, copy, 0, 0, TRUE);
}

HRESULT TrackProps_SaveMidiMedia(HWND owner, tKWTRACK* t, BOOL saveAs) {
    if (!t) return E_POINTER;
    if (t->kind != KWTRACK_MIDI) return E_UNEXPECTED;
    tKWMEDIA* m = t->media;
    if (!m) return E_POINTER;
    const char* current = m->sourcePath[0] ? m->sourcePath : m->fileName;
    char path[MAX_PATH];
    KwStrCopyN(path, m->fileName, sizeof path);
    if (!saveAs && !SaveTargetWritable(m)) {
        if (!AskSaveAsInstead()) return KWTP_S_CANCELLED;
        if (!TrackProps_SaveAsDialog(t, owner, nullptr, path, sizeof path)) return KWTP_S_CANCELLED;
        saveAs = TRUE;
    } else if (saveAs) {
        if (!TrackProps_SaveAsDialog(t, owner, App_GetString(2209), path, sizeof path)) return KWTP_S_CANCELLED;
    }
    // The current file chosen again (also through a link): a plain save.
    if (saveAs && (!std::strcmp(path, current) || SameFile(path, current))) saveAs = FALSE;
    tKWMIDIOBJECT* object = nullptr;
    MidiTrackHost* host = MidiHostOf(t, &object);
    HRESULT hr = host ? S_OK : E_UNEXPECTED;
    if (SUCCEEDED(hr) && !saveAs) hr = SaveMidiInPlace(t, host, saveAs ? path : current);
    if (SUCCEEDED(hr) && saveAs) {
        hr = MidiTrackHost_SaveMidiFile(host, path, KWMIDIWRITE_SMF1, -1, -1);
        tKWMEDIA* copy = nullptr;
        if (SUCCEEDED(hr)) hr = OpenIntoPool(t, path, &copy);
        if (SUCCEEDED(hr)) {
            ProjectWriteLock lock(t->project);
            hr = Track_AssignMedia(t, copy, 0, 0, FALSE);
        }
    }
    if (object) object->ops->release(object);
    return hr;
}

HRESULT TrackProps_ReloadMedia(tKWTRACK* t) {
    if (!t || !t->media) return E_POINTER;
    tKWMEDIA* m = t->media;
    tKWPROJECT* p = t->project;
    HRESULT hr = S_OK;
    // Closed and opened again: a file changed on disk gets its streams (and length) anew.
    TransportHold hold;
    Media_CloseFile(m, FALSE);
    hr = Media_Open(m);
    if (FAILED(hr)) return hr;
    if (t->kind == KWTRACK_MIDI) {
        tKWMIDIOBJECT* object = Track_GetMidiObject(t);
        if (object) {
            ProjectWriteLock lock(p);
            hr = object->ops->setData(object, Media_GetFirstStreamOfType(m, KWSTREAM_MIDI));
            object->ops->release(object);
        }
    } else {
        tKWMEDIASTREAM* s = Media_GetFirstStreamOfType(m, KWSTREAM_AUDIO);
        if (s && (s->flags & (KWSTREAM_NEEDSPROXY | KWSTREAM_ONPROXY))) Media_BuildAudioProxy(p, m, TRUE);
        hr = Track_ReloadMedia(t);
        if (SUCCEEDED(hr)) {
            ProjectWriteLock lock(p);
            hr = Track_AssignMedia(t, m, 1, 1, TRUE);
        }
        if (s && !s->peak && !Media_HasPeakBuild(m)) Media_BuildPeaks(s);
    }
    if (p) Project_SetChanged(p, kChgMediaReloaded);
    return hr;
}

HRESULT ExtEditor_ReplaceTrackMedia(tKWTRACK* t, const char* path) {
    if (!t || !path) return E_POINTER;
    tKWMEDIA* m = nullptr;
    HRESULT hr = OpenIntoPool(t, path, &m);
    if (FAILED(hr)) return hr;
    ProjectWriteLock lock(t->project);
    return Track_AssignMedia(t, m, 1, 1, TRUE);
}
