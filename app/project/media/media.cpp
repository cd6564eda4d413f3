// The media object: creation for a file, the time check that notices changes on disk, the
// reader opened through the FileIO manager, the stream list built from the reader, closing
// and destruction, the last error and the stream accessors. Peaks, memory copies and proxies
// are not here. UI thread and background worker, under the project writer lock.
#include "app/project/media/media.h"

#include "app/project/media/mediapeaks.h"

#include <cstdlib>
#include <cstring>

#include "kernel/foundation/kwstring.h"
#include "kernel/foundation/printf.h"
#include "kernel/media/fileio/fileioifaces.h"
#include "platform/files.h"
#include "platform/memory.h"
#include "platform/sync.h"
#include "platform/text.h"

namespace {

IKwFileIOManager* g_manager = nullptr;
KwMidiReaderFn g_midiReader = MidiFile_OpenReader;
LONG g_nextStreamId = 0;

const char kMsgMissing[] = "The media file could not be located.";
const char kMsgConflict[] =
    "The format of the media file conflicts with the way it was previously used in the current project. This could "
    "be due to the number and type of streams changing.";
const char kMsgError[] = "An error occurred opening the media file.";

DWORD FormatSize(DWORD type) {
    switch (type) {
        case KWSTREAM_AUDIO:
            return 18;
        case KWSTREAM_VIDEO:
            return 1064;
        case KWSTREAM_MIDI:
            return 16;
        default:
            return 0;
    }
}

DWORD FromReaderType(DWORD t) {
    switch (t) {
        case KWFIO_STREAM_AUDIO:
            return KWSTREAM_AUDIO;
        case KWFIO_STREAM_VIDEO:
            return KWSTREAM_VIDEO;
        case KWFIO_STREAM_MIDI:
            return KWSTREAM_MIDI;
        case KWFIO_STREAM_STILL:
            return KWSTREAM_STILL;
        default:
            return KWSTREAM_NONE;
    }
}

const char* MessageFor(HRESULT hr) {
    if (hr == KWMEDIA_E_MISSING) return kMsgMissing;
    if (hr == KWMEDIA_E_STREAMSCHANGED) return kMsgConflict;
    return kMsgError;
}

HRESULT StoreStreamMessage(tKWMEDIA* m, HRESULT hr, const char* fmt, LONG index) {
    char text[300];
    KwPrintFN(text, sizeof(text), fmt, index);
    Media_SetLastError(m, hr, text);
    return hr;
}

void CloseStream(tKWMEDIASTREAM* s) {
    if (s->iface) {
        s->iface->Release();
        s->iface = nullptr;
    }
}

// The stream object with its format record behind it in the same block.
HRESULT AppendStream(tKWMEDIA* m, DWORD type, tKWMEDIASTREAM** out) {
    const SIZE_T size = sizeof(tKWMEDIASTREAM) + FormatSize(type);
    void* item = nullptr;
    HRESULT hr = KwList_AllocItem(m->streams, size, &item);
    if (FAILED(hr)) return hr;
    std::memset(item, 0, size);
    auto* s = static_cast<tKWMEDIASTREAM*>(item);
    s->typeCode = KWTYPE_MEDIASTREAM;
    s->type = type;
    s->media = m;
    s->typeIndex = s->fileIndex = -1;
    s->streamId = InterlockedIncrement(&g_nextStreamId);
    s->format = FormatSize(type) ? reinterpret_cast<BYTE*>(s + 1) : nullptr;
    s->flags = KWSTREAM_ENABLED;
    hr = KwList_InsertList(m->streams, -1, nullptr, -1);
    if (FAILED(hr)) {
        KwList_DeleteList(m->streams, -1, -1, FALSE);  // frees the pending item
        return hr;
    }
    *out = s;
    return S_OK;
}

// A stream that plays from its proxy reads stream 0 of the proxy file instead.
HRESULT SetUpAudio(tKWMEDIA* m, tKWMEDIASTREAM* s) {
    IKwMediaFile* reader = (s->flags & KWSTREAM_ONPROXY) && s->proxyReader ? s->proxyReader : m->reader;
    const DWORD index = reader == m->reader ? static_cast<DWORD>(s->fileIndex) : 0;
    if (!reader) return E_FAIL;
    IKwReadAudioStream* as = nullptr;
    HRESULT hr = reader->OpenStream(index, IID_IKwReadAudioStream, reinterpret_cast<void**>(&as));
    if (FAILED(hr)) {
        s->flags |= KWSTREAM_CANNOTOPEN;
        if (hr == KWMEDIA_E_CODEC)
            return StoreStreamMessage(m, hr, "Stream %d cannot be opened because of a missing audio codec.",
                                      s->fileIndex);
        return StoreStreamMessage(m, hr, "Stream %d cannot be opened because of an unknown error.", s->fileIndex);
    }
    WAVEFORMATEX wfx{};
    ULONGLONG frames = 0;
    hr = as->GetFormat(&wfx);
    if (SUCCEEDED(hr)) hr = as->GetLength(&frames);
    if (FAILED(hr) || !wfx.nSamplesPerSec || !wfx.nBlockAlign) {
        as->Release();
        s->flags |= KWSTREAM_CANNOTOPEN;
        return StoreStreamMessage(m, KWMEDIA_E_CORRUPT,
                                  "Stream %d cannot be opened because the format was either unknown or corrupt.",
                                  s->fileIndex);
    }
    std::memcpy(s->format, &wfx, 18);
    s->iface = as;
    s->lengthFrames = static_cast<LONGLONG>(frames);
    s->sampleRate = wfx.nSamplesPerSec;
    s->blockAlign = wfx.nBlockAlign;
    s->length = static_cast<LONGLONG>(frames * 10000000ull / wfx.nSamplesPerSec);
    s->flags &= ~(KWSTREAM_UNUSABLE | KWSTREAM_CANNOTOPEN);
    return S_OK;
}

HRESULT SetUpStream(tKWMEDIA* m, tKWMEDIASTREAM* s) {
    s->flags |= KWSTREAM_UNUSABLE;
    if (s->type == KWSTREAM_AUDIO) return SetUpAudio(m, s);
    s->flags |= KWSTREAM_CANNOTOPEN;
    return StoreStreamMessage(m, KWMEDIA_E_CORRUPT,
                              "Stream %d cannot be opened because the format was either unknown or corrupt.",
                              s->fileIndex);
}

}  // namespace

LONG Media_NextId = 1;

void Media_SetMidiFileReader(KwMidiReaderFn reader) {
    g_midiReader = reader ? reader : MidiFile_OpenReader;
}

HRESULT MidiFile_OpenReader(const char*, IKwMediaFile** out) {
    if (out) *out = nullptr;
    return S_FALSE;
}

const char* Media_BaseName(const char* path) {
    if (!path) return "";
    const char* base = path;
    for (const char* p = path; *p; ++p)
        if (*p == '/' || *p == '\\') base = p + 1;
    return base;
}

void Media_SetFileIOManager(IKwFileIOManager* manager) {
    g_manager = manager;
}
IKwFileIOManager* Media_GetFileIOManager() {
    return g_manager;
}

HRESULT Media_SetLastError(tKWMEDIA* m, HRESULT status, const char* text) {
    if (!m) return E_POINTER;
    m->lastStatus = status;
    std::free(m->lastMessage);
    m->lastMessage = nullptr;
    if (!text) return S_OK;
    m->lastMessage = static_cast<char*>(std::malloc(std::strlen(text) + 1));
    if (!m->lastMessage) return E_OUTOFMEMORY;
    std::memcpy(m->lastMessage, text, std::strlen(text) + 1);
    return S_OK;
}

HRESULT Media_GetLastError(const tKWMEDIA* m, HRESULT* status, char* text, DWORD size) {
    if (!m) return E_POINTER;
    if (status) *status = m->lastStatus;
    if (!text || !size) return S_OK;
    const char* msg = m->lastMessage ? m->lastMessage : "";
    if (std::strlen(msg) >= size) {
        text[0] = 0;
        return E_INVALIDARG;
    }
    std::memcpy(text, msg, std::strlen(msg) + 1);
    return S_OK;
}

const char* Media_GetFileName(const tKWMEDIA* m) {
    return m ? m->fileName : "";
}

void Media_SetSourcePath(tKWMEDIA* m, const char* path) {
    if (m && path) KwStrCopyN(m->sourcePath, path, sizeof(m->sourcePath));
}

HRESULT Media_CheckFileTime(tKWMEDIA* m) {
    if (!m) return E_POINTER;
    HANDLE h = CreateFileA(m->fileName, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    BOOL writable = h != INVALID_HANDLE_VALUE;
    // Another program writing the file (a recording) still lets it be read.
    if (!writable)
        h = CreateFileA(m->fileName, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                        nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        m->fileTime = FILETIME{};
        return KWMEDIA_E_MISSING;
    }
    m->writable = writable;
    FILETIME t{};
    const BOOL ok = GetFileTime(h, nullptr, nullptr, &t);
    CloseHandle(h);
    if (!ok) return E_FAIL;
    const bool same = t.dwLowDateTime == m->fileTime.dwLowDateTime && t.dwHighDateTime == m->fileTime.dwHighDateTime;
    m->fileTime = t;
    return same ? 1 : 0;
}

HRESULT Media_OpenReader(tKWMEDIA* m, IKwMediaFile** out) {
    if (out) *out = nullptr;
    if (!m) return E_POINTER;
    if (!m->reader) {
        IKwMediaFile* midi = nullptr;
        if (g_midiReader(m->fileName, &midi) == S_OK && midi) {
            m->reader = midi;
            m->readerHasFormat = FALSE;
        }
    }
    if (!m->reader) {
        if (!g_manager) return E_FAIL;
        WCHAR wide[KW_NAME_MAX];
        if (!MultiByteToWideChar(CP_ACP, 0, m->fileName, -1, wide, KW_NAME_MAX)) return E_INVALIDARG;
        HRESULT hr = g_manager->OpenFile(wide, &m->reader);
        if (FAILED(hr)) {
            m->reader = nullptr;
            return hr;
        }
        if (!m->reader) return E_FAIL;
        m->readerHasFormat = FALSE;
    }
    if (out) {
        m->reader->AddRef();
        *out = m->reader;
    }
    return S_OK;
}

HRESULT Media_BuildStreamList(tKWMEDIA* m) {
    if (!m) return E_POINTER;
    HRESULT hr = Media_OpenReader(m, nullptr);
    if (FAILED(hr)) return hr;
    DWORD n = 0;
    hr = m->reader->GetStreamCount(&n);
    if (FAILED(hr)) return hr;
    if (n > 4096) return KWMEDIA_E_CORRUPT;  // a reader's count is outside input; keep it bounded
    if (!m->streams) {
        hr = KwList_CreateExZ(&m->streams, sizeof(void*), 0, 0, KWLIST_HEAPITEMS | KWLIST_ANYTHREAD, 0, 0, 0);
        if (FAILED(hr)) return hr;
    } else if (Media_GetStreamCount(m) != static_cast<LONG>(n)) {
        return KWMEDIA_E_STREAMSCHANGED;
    }
    bool warning = false;
    LONG typeCounts[6] = {};
    for (DWORD i = 0; i < n; ++i) {
        DWORD readerType = 0;
        WAVEFORMATEX wfx{};
        hr = m->reader->GetStreamInfo(i, &readerType, &wfx);
        const DWORD type = SUCCEEDED(hr) ? FromReaderType(readerType) : KWSTREAM_NONE;
        const LONG typeIndex = typeCounts[type]++;
        tKWMEDIASTREAM* s = Media_GetStreamOfType(m, type, typeIndex);
        if (s) {
            if (type == KWSTREAM_AUDIO) CloseStream(s);
        } else {
            hr = AppendStream(m, type, &s);
            if (FAILED(hr)) return hr;
        }
        s->fileIndex = static_cast<LONG>(i);
        s->typeIndex = typeIndex;
        if (type == KWSTREAM_NONE) {
            s->flags |= KWSTREAM_UNUSABLE | KWSTREAM_CANNOTOPEN;
            warning = true;
            continue;
        }
        if (FAILED(SetUpStream(m, s))) warning = true;
    }
    m->flags &= ~KWMEDIA_OFFLINE;
    return warning ? KWMEDIA_S_WARNINGS : S_OK;
}

HRESULT Media_Create(const char* fileName, tKWMEDIA** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    auto* m = static_cast<tKWMEDIA*>(GlobalAlloc(GPTR, sizeof(tKWMEDIA)));
    if (!m) return E_OUTOFMEMORY;
    m->typeCode = KWTYPE_MEDIA;
    m->flags = KWMEDIA_USED | KWMEDIA_OFFLINE;
    m->id = InterlockedIncrement(&Media_NextId) - 1;
    *out = m;
    if (!fileName) return S_OK;
    if (std::strlen(fileName) >= sizeof(m->fileName)) {
        Media_SetLastError(m, KWMEDIA_E_OPEN, kMsgError);
        return KWMEDIA_E_OPEN;
    }
    KwStrCopyN(m->fileName, fileName, sizeof(m->fileName));
    KwStrCopyN(m->sourcePath, fileName, sizeof(m->sourcePath));
    m->hasFile = TRUE;
    HRESULT hr = Media_CheckFileTime(m);
    if (SUCCEEDED(hr)) hr = Media_BuildStreamList(m);
    if (FAILED(hr)) {
        const char* msg = MessageFor(hr);
        if (hr != KWMEDIA_E_MISSING) hr = KWMEDIA_E_OPEN;
        Media_SetLastError(m, hr, msg);
        m->flags |= KWMEDIA_OFFLINE;
        return hr;
    }
    if (hr == KWMEDIA_S_WARNINGS)
        m->lastStatus = hr;
    else
        Media_SetLastError(m, S_OK, nullptr);
    return hr;
}

HRESULT Media_Open(tKWMEDIA* m) {
    if (!m) return E_POINTER;
    if (m->flags & KWMEDIA_UNAVAILABLE) return KWMEDIA_E_UNAVAILABLE;
    HRESULT hr = Media_CheckFileTime(m);
    if (FAILED(hr)) {
        // Gone (or unreadable): nothing may keep reading it; the streams stay for the project.
        Media_StopPeakBuilds(m);
        Media_ReleasePeaks(m);
        Media_FreeMemoryData(m);
        m->flags |= KWMEDIA_CHANGED;
        Media_SetLastError(m, hr, MessageFor(hr));
        return hr;
    }
    const bool changed = hr == 0;
    Media_StopPeakBuilds(m);
    if (changed) {
        m->flags |= KWMEDIA_CHANGED;
        Media_ReleasePeaks(m);
    }
    hr = Media_OpenReader(m, nullptr);
    if (SUCCEEDED(hr) && (changed || !m->streams)) hr = Media_BuildStreamList(m);
    if (FAILED(hr)) {
        if (hr == KWMEDIA_E_STREAMSCHANGED) {
            Media_SetLastError(m, KWMEDIA_E_OPEN, kMsgConflict);
            return KWMEDIA_E_OPEN;
        }
        Media_SetLastError(m, hr, MessageFor(hr));
        return hr;
    }
    m->flags &= ~(KWMEDIA_OFFLINE | KWMEDIA_QUIET);
    m->flags |= KWMEDIA_USED;
    if (hr == KWMEDIA_S_WARNINGS)
        m->lastStatus = hr;
    else
        Media_SetLastError(m, S_OK, nullptr);
    return hr;
}

HRESULT Media_CloseFile(tKWMEDIA* m, BOOL closeProxies) {
    if (!m) return E_POINTER;
    if (m->flags & KWMEDIA_UNAVAILABLE) return KWMEDIA_E_UNAVAILABLE;
    // A peak build reads the file on the worker: closing it under the build is refused.
    if (Media_HasPeakBuild(m)) return KWMEDIA_E_INUSE;
    for (LONG i = 0; i < Media_GetStreamCount(m); ++i) {
        tKWMEDIASTREAM* s = Media_GetStream(m, i);
        CloseStream(s);
        if (closeProxies && s->proxyReader) {
            s->proxyReader->Release();
            s->proxyReader = nullptr;
        }
        if (m->useCount == 0 && (s->flags & KWSTREAM_PROXYFAILED))
            s->flags &= ~(KWSTREAM_UNUSABLE | KWSTREAM_CANNOTOPEN | KWSTREAM_PROXYFAILED);
    }
    if (m->reader) {
        m->reader->Release();
        m->reader = nullptr;
    }
    m->flags |= KWMEDIA_OFFLINE | KWMEDIA_USED;
    return S_OK;
}

HRESULT Media_Destroy(tKWMEDIA* m) {
    if (!m) return S_OK;
    if (m->memData) GlobalFree(m->memData);
    Media_StopPeakBuilds(m);
    Media_ReleasePeaks(m);
    for (LONG i = 0; i < Media_GetStreamCount(m); ++i) {
        tKWMEDIASTREAM* s = Media_GetStream(m, i);
        CloseStream(s);
        if (s->proxyReader) s->proxyReader->Release();
        s->proxyReader = nullptr;
    }
    if (m->reader) m->reader->Release();
    if (m->streams) KwList_Destroy(m->streams);
    if (m->markerCache) KwList_Destroy(m->markerCache);
    std::free(m->lastMessage);
    GlobalFree(m);
    return S_OK;
}

LONG Media_CountUsableStreams(const tKWMEDIA* m) {
    LONG n = 0;
    for (LONG i = 0; i < Media_GetStreamCount(m); ++i)
        if (!(Media_GetStream(m, i)->flags & KWSTREAM_CANNOTOPEN)) ++n;
    return n;
}

DWORD Media_GetPrimaryKind(const tKWMEDIA* m) {
    if (Media_GetFirstStreamOfType(m, KWSTREAM_AUDIO)) return 2;
    if (Media_GetFirstStreamOfType(m, KWSTREAM_MIDI)) return 4;
    return 0;
}

HRESULT Media_AddStream(tKWMEDIA* m, DWORD type, tKWMEDIASTREAM** out) {
    if (out) *out = nullptr;
    if (!m) return E_POINTER;
    if (!m->streams) {
        HRESULT hr = KwList_CreateExZ(&m->streams, sizeof(void*), 0, 0, KWLIST_HEAPITEMS | KWLIST_ANYTHREAD, 0, 0, 0);
        if (FAILED(hr)) return hr;
    }
    LONG earlier = 0;
    for (LONG i = 0; i < Media_GetStreamCount(m); ++i)
        if (Media_GetStream(m, i)->type == type) ++earlier;
    const LONG position = Media_GetStreamCount(m);
    tKWMEDIASTREAM* s = nullptr;
    HRESULT hr = AppendStream(m, type, &s);
    if (FAILED(hr)) return hr;
    s->fileIndex = position;
    s->typeIndex = earlier;
    if (out) *out = s;
    return S_OK;
}

HRESULT Media_CopyStreamFlags(tKWMEDIA* m, const tKWMEDIA* other) {
    if (!m || !other) return E_POINTER;
    const LONG n = Media_GetStreamCount(m);
    if (n == 0 || n != Media_GetStreamCount(other)) return E_FAIL;
    for (LONG i = 0; i < n; ++i) {
        tKWMEDIASTREAM* s = Media_GetStream(m, i);
        const tKWMEDIASTREAM* o = Media_GetStreamOfType(other, s->type, s->typeIndex);
        if (o) s->flags = (s->flags & ~KWSTREAM_ENABLED) | (o->flags & KWSTREAM_ENABLED);
    }
    return S_OK;
}

HRESULT Media_GetAudioStreamInterface(tKWMEDIASTREAM* s, IKwReadAudioStream** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!s) return E_POINTER;
    if (s->type != KWSTREAM_AUDIO) return KWMEDIA_E_BADTYPE;
    if (!s->iface) {
        if (!(s->flags & KWSTREAM_ONPROXY) || !s->proxyReader) {
            HRESULT hr = Media_OpenReader(s->media, nullptr);
            if (FAILED(hr)) return hr;
        }
        HRESULT hr = SetUpAudio(s->media, s);
        if (FAILED(hr)) return hr;
    }
    s->iface->AddRef();
    *out = static_cast<IKwReadAudioStream*>(s->iface);
    return S_OK;
}

void Media_FreeMemoryData(tKWMEDIA* m) {
    if (!m) return;
    if (m->memData) GlobalFree(m->memData);
    m->memData = nullptr;
    m->memSize = 0;
    m->memHeld = FALSE;
}

HRESULT Media_SetUpAudioStream(tKWMEDIA* m, tKWMEDIASTREAM* s) {
    if (!m || !s) return E_POINTER;
    CloseStream(s);
    s->flags |= KWSTREAM_UNUSABLE;
    return SetUpAudio(m, s);
}

void Media_CloseStream(tKWMEDIASTREAM* s) {
    if (s) CloseStream(s);
}
