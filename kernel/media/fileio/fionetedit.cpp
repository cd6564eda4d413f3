// The FileIO manager's work on its network reader and editor lists and on readers that are
// already loaded: network path and extension tests, opening a network file through the first
// network reader that takes it, opening a file for editing, and opening a file with loaded
// readers only (never loading another plug-in). UI thread; no locks.
#include <cstring>

#include "kernel/foundation/kwstring.h"
#include "kernel/media/fileio/fiomanager.h"

using namespace kwfio;

namespace {

// Finds a plug-in that accepts a given path or file and opens the file with it. Network requests
// are matched by extension or scheme against the text each reader reports, and then tried reader
// by reader; edit requests are settled by probing the file's first bytes and then its name.
// NetReaderOf and EditorOf load a plug-in's classes on first need and hand back a reference the
// caller releases, whereas OpenWithLoadedReader uses only readers whose state is already loaded.
// The searches run over the lists Init built, so Init must come first.
HRESULT NetReaderOf(IKwFileIOManager* m, tKWFIOPLUGIN* r, IKwNetReadFileClass** out) {
    *out = nullptr;
    // Only a record that has not been tried is loaded, so a plug-in whose state has moved on is
    // not loaded again at every search.
    if (!r->netReader.object && r->netReader.loadState == KWFIO_LOAD_NOTTRIED) FileIOPlugin_LoadClasses(m, r);
    if (!r->netReader.object) return E_NOINTERFACE;
    return r->netReader.object->QueryInterface(IID_IKwNetReadFileClass, reinterpret_cast<void**>(out));
}

HRESULT EditorOf(IKwFileIOManager* m, tKWFIOPLUGIN* r, IKwEditFileClass** out) {
    *out = nullptr;
    if (!r->editor.object && r->editor.loadState == KWFIO_LOAD_NOTTRIED) FileIOPlugin_LoadClasses(m, r);
    if (!r->editor.object) return E_NOINTERFACE;
    return r->editor.object->QueryInterface(IID_IKwEditFileClass, reinterpret_cast<void**>(out));
}

void Narrow(const WCHAR* wide, char* out, int size) {
    out[0] = 0;
    if (wide) KwWideToMultiByte(out, wide, size);
}

// Index in the network reader list of the first reader whose chosen text contains key.
LONG FindNetReader(IKwFileIOManager* m, tKWLIST* list, const char* key, bool scheme) {
    for (LONG i = 0; i < RecordCount(list); ++i) {
        IKwNetReadFileClass* reader = nullptr;
        if (FAILED(NetReaderOf(m, RecordAt(list, i), &reader)) || !reader) continue;
        WCHAR ext[260] = {}, text[260] = {}, dialog[260] = {};
        const HRESULT hr = reader->GetInfo(nullptr, 0, ext, 260, text, 260, dialog, 260);
        reader->Release();
        if (FAILED(hr)) continue;
        ext[259] = text[259] = 0;
        char narrow[800];
        Narrow(scheme ? text : ext, narrow, sizeof(narrow));
        UpperAscii(narrow);
        // A plain substring test on upper-case text, so a reader may list several extensions or
        // schemes in one string. The key must be upper-case as well.
        if (std::strstr(narrow, key)) return i;
    }
    return -1;
}

// The key keeps its dot and needs room for 260 bytes: talk.one.mp3 gives .MP3.
bool ExtensionKey(const WCHAR* path, char* key) {
    char narrow[MAX_PATH * 3];
    Narrow(path, narrow, sizeof(narrow));
    const char* dot = std::strrchr(narrow, '.');
    if (!dot) return false;
    KwStrCopyN(key, dot, 260);
    UpperAscii(key);
    return true;
}

// Takes the text before the first colon, so mms:live gives MMS. Drive letters are turned away
// because they put only one character before the colon, and a path with a leading backslash is not
// treated as a scheme.
bool SchemeKey(const WCHAR* path, char* key) {
    if (!path || path[0] == u'\\') return false;
    int n = 0;
    while (path[n] && path[n] != u':') ++n;
    if (n >= 260 || n < 3) return false;
    WCHAR prefix[260];
    for (int i = 0; i < n; ++i) prefix[i] = path[i];
    prefix[n] = 0;
    Narrow(prefix, key, 780);
    UpperAscii(key);
    return true;
}

}  // namespace

BOOL CKwFileIOManager::IsNetPath(const WCHAR* path) {
    char key[780];
    return SchemeKey(path, key) && FindNetReader(this, netReaders_, key, true) >= 0;
}

BOOL CKwFileIOManager::IsNetExtension(const WCHAR* path) {
    char key[260];
    return ExtensionKey(path, key) && FindNetReader(this, netReaders_, key, false) >= 0;
}

// Tries the reader matched by extension, then the one matched by scheme, then the rest in list
// order. With four readers, byExt 2 and byPath 0, the order is 2, 0, 1, 3.
HRESULT CKwFileIOManager::OpenNetFile(const WCHAR* path, DWORD a, IUnknown* callback, DWORD b) {
    if (!netReaders_) return KWFIO_E_NOTFOUND;
    char key[780];
    const LONG byExt = ExtensionKey(path, key) ? FindNetReader(this, netReaders_, key, false) : -1;
    const LONG byPath = SchemeKey(path, key) ? FindNetReader(this, netReaders_, key, true) : -1;
    IKwFioNetCallback* notify = nullptr;
    if (callback) callback->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&notify));
    auto tell = [&]() {
        if (notify) notify->Notify(12, 0, 0);
    };
    auto attempt = [&](LONG i, bool pathReader) -> HRESULT {
        IKwNetReadFileClass* reader = nullptr;
        if (FAILED(NetReaderOf(this, RecordAt(netReaders_, i), &reader)) || !reader) return KWFIO_E_NOTFOUND;
        if (callback) reader->SetCallback(callback);
        HRESULT hr = reader->Open(a, path, b);
        reader->Release();
        const DWORD code = DWORD(hr);
        // These results end the search: success, busy and, for the reader chosen by scheme, the
        // codes 0x8004E143 to 0x8004E145. Any other failure becomes KWFIO_E_NOTFOUND, which tells
        // the caller of this lambda to go on.
        if (SUCCEEDED(hr) || hr == KWFIO_E_BUSY || (pathReader && code > 0x8004E142u && code <= 0x8004E145u)) return hr;
        return KWFIO_E_NOTFOUND;
    };
    HRESULT result = KWFIO_E_NOTFOUND;
    bool done = false;
    tell();
    if (byExt >= 0) {
        result = attempt(byExt, false);
        done = result != KWFIO_E_NOTFOUND;
    }
    if (!done && byPath >= 0 && byPath != byExt) {
        result = attempt(byPath, true);
        done = result != KWFIO_E_NOTFOUND;
    }
    for (LONG i = 0; !done && i < RecordCount(netReaders_); ++i) {
        if (i == byExt || i == byPath) continue;
        tell();
        result = attempt(i, false);
        done = result != KWFIO_E_NOTFOUND;
    }
    if (notify) notify->Release();
    return done ? result : KWFIO_E_NOTFOUND;
}

HRESULT CKwFileIOManager::OpenForEdit(const WCHAR* path, IUnknown** out, DWORD access, DWORD share) {
    if (!out) return E_POINTER;
    *out = nullptr;
    char narrow[MAX_PATH * 3];
    Narrow(path, narrow, sizeof(narrow));
    // This handle serves only for probing. The defaults replace a zero access or share here, while
    // the editor later gets the caller's own values.
    HANDLE file = CreateFileA(narrow, access ? access : GENERIC_READ, share ? share : FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (file == INVALID_HANDLE_VALUE) return LastErrorResult();
    IKwEditFileClass* editor = nullptr;
    HRESULT hr = KWFIO_E_UNSUPPORTED;
    if (editors_) {
        BYTE header[512];
        DWORD got = 0;
        SetFilePointer(file, 0, nullptr, FILE_BEGIN);
        // A file shorter than 512 bytes is no error; got tells the probes how many bytes are real.
        if (!ReadFile(file, header, sizeof(header), &got, nullptr)) {
            hr = LastErrorResult();
            CloseHandle(file);
            return hr;
        }
        // Such a file is refused outright: KWFIO_E_NOTMEDIA also keeps the search by name below
        // from running.
        if (FileIOIsPrivateFileHeader(got, header)) {
            hr = KWFIO_E_NOTMEDIA;
        } else {
            for (LONG i = 0; i < RecordCount(editors_) && !editor; ++i) {
                IKwEditFileClass* e = nullptr;
                if (FAILED(EditorOf(this, RecordAt(editors_, i), &e)) || !e) continue;
                // A probe may move the file position, so each one starts from the beginning.
                SetFilePointer(file, 0, nullptr, FILE_BEGIN);
                // S_FALSE is a success code too, so only S_OK counts as acceptance. The reference
                // then moves to editor, which ends the loop.
                if (e->ProbeHeader(file, header, got, 0) == S_OK)
                    editor = e;
                else
                    e->Release();
            }
        }
    }
    if (!editor && hr != KWFIO_E_NOTMEDIA) {
        for (LONG i = 0; i < RecordCount(editors_) && !editor; ++i) {
            IKwEditFileClass* e = nullptr;
            if (FAILED(EditorOf(this, RecordAt(editors_, i), &e)) || !e) continue;
            if (e->ProbeName(path) == S_OK)
                editor = e;
            else
                e->Release();
        }
    }
    // Closed before the editor opens the path, because a handle that shares only reading would
    // make Windows refuse a second open for writing.
    CloseHandle(file);
    if (!editor) return hr == KWFIO_E_NOTMEDIA ? hr : KWFIO_E_UNSUPPORTED;
    IKwFioReaderOptions* options = nullptr;
    if (SUCCEEDED(editor->QueryInterface(IID_IKwFioReaderOptions, reinterpret_cast<void**>(&options))) && options) {
        options->SetOption(readerOption_);
        options->Release();
    }
    hr = editor->OpenForEdit(out, path, access, share);
    editor->Release();
    return hr;
}

HRESULT CKwFileIOManager::OpenWithLoadedReader(const WCHAR* path, IKwMediaFile** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    tKWLIST* records = ListRecords(readers_);
    HANDLE file = INVALID_HANDLE_VALUE;
    BYTE header[512];
    DWORD got = 0;
    bool haveHeader = false;
    HRESULT result = KWFIO_E_UNSUPPORTED;
    auto tryReader = [&](tKWFIOPLUGIN* r) -> bool {
        // Reading waits for the first candidate, so the file is not opened at all when no loaded
        // reader is there to try.
        if (!haveHeader) {
            HRESULT hr = FileIOReadFileHeader(path, &file, header, sizeof(header), &got);
            haveHeader = true;
            if (FAILED(hr)) {
                result = hr;
                return false;
            }
        }
        IKwReadFileClass* reader = nullptr;
        if (!r->reader.object ||
            FAILED(r->reader.object->QueryInterface(IID_IKwReadFileClass, reinterpret_cast<void**>(&reader))) ||
            !reader) {
            result = KWFIO_E_UNSUPPORTED;
            return false;
        }
        SetFilePointer(file, 0, nullptr, FILE_BEGIN);
        HRESULT hr = reader->ProbeHeader(file, header, got, 0);
        if (hr == S_OK) {
            IKwFioReaderOptions* options = nullptr;
            if (SUCCEEDED(reader->QueryInterface(IID_IKwFioReaderOptions, reinterpret_cast<void**>(&options))) &&
                options) {
                options->SetOption(readerOption_);
                options->Release();
            }
            SetFilePointer(file, 0, nullptr, FILE_BEGIN);
            hr = reader->OpenFile(out, file, path, 1);
            if (SUCCEEDED(hr) && *out) {
                SetDefaultReader(reader);
                file = INVALID_HANDLE_VALUE;  // the file object owns it now
            }
        }
        reader->Release();
        // S_FALSE would pass as success, so a reader's refusal is turned into an error.
        result = hr == S_FALSE ? KWFIO_E_UNSUPPORTED : hr;
        return SUCCEEDED(hr) && *out;
    };
    char key[260];
    LONG remembered = -1;
    bool opened = false;
    if (ExtensionKey(path, key)) {
        const char* ext = key + 1;
        for (LONG i = 0; i < RecordCount(records); ++i) {
            tKWFIOPLUGIN* r = RecordAt(records, i);
            if (!r->reader.extensions) continue;
            char upper[260];
            KwStrCopyN(upper, r->reader.extensions, sizeof(upper));
            UpperAscii(upper);
            if (!std::strstr(upper, ext)) continue;
            // Noted so that the second loop does not try the same reader twice. Only the first
            // record that lists the extension counts here.
            remembered = i;
            if (r->reader.loadState == KWFIO_LOAD_LOADED) opened = tryReader(r);
            break;
        }
    }
    for (LONG i = 0; !opened && i < RecordCount(records); ++i) {
        tKWFIOPLUGIN* r = RecordAt(records, i);
        if (r->reader.loadState != KWFIO_LOAD_LOADED) break;
        if (i == remembered) continue;
        opened = tryReader(r);
    }
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    // A failed search returns the result of the last attempt, or KWFIO_E_UNSUPPORTED when there
    // was none.
    return opened ? S_OK : result;
}
