// Reader and renderer lookup of the FileIO manager: class objects by class index, class id and
// extension, the three-pass search for the reader of a file (extension, default, list), opening
// a media file, the defaults, the plug-in queries, the reader option word and the temporary
// folder. Reads at most 512 header bytes of a file; the system's own files are never offered.
#include <cstring>

#include "kernel/foundation/bytefields.h"
#include "kernel/foundation/kwstring.h"
#include "kernel/media/fileio/fiomanager.h"

using namespace kwbytes;
using namespace kwfio;

namespace {

// Size of both the stack buffer in FindReader and the single read that fills it, so the two must
// change together.
constexpr DWORD kHeaderBytes = 512;
// FindReader gives this class a second chance: when the extension led to it and its header probe
// said no, an S_OK from ProbeName is enough.
constexpr GUID kByNameReader = {0x97D2FCE6, 0xD25F, 0x11D4, {0xB2, 0x6A, 0x00, 0xA0, 0xD2, 0x18, 0x83, 0x87}};
// SetDefaultReader ignores this class, and the list pass of FindReader refuses it once another
// reader has been remembered.
constexpr GUID kNeverDefault = {0xBFD5DB7F, 0xE73B, 0x41F9, {0xAF, 0x05, 0x61, 0x7C, 0x1D, 0x2E, 0x4A, 0x09}};

// A name that is null or cannot be converted sets the last error itself, so callers can turn every
// failure into a result with LastErrorResult. FILE_SHARE_READ lets others read the file meanwhile
// but not open it for writing.
HANDLE OpenForRead(const WCHAR* path) {
    char narrow[MAX_PATH * 3];
    if (!path || !KwWideToMultiByte(narrow, path, sizeof(narrow))) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    return CreateFileA(narrow, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN,
                       nullptr);
}

HRESULT ReadHeader(HANDLE file, BYTE* header, DWORD* read) {
    *read = 0;
    if (SetFilePointer(file, 0, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER && GetLastError() != 0)
        return LastErrorResult();
    // A file shorter than the buffer is no error: the read succeeds and the count tells how many
    // bytes are valid, down to 0 for an empty file.
    if (!ReadFile(file, header, kHeaderBytes, read, nullptr)) return LastErrorResult();
    return S_OK;
}

bool GuidAt(const BYTE* p, const GUID& g) {
    return GuidFromBytes(p) == g;
}

}  // namespace

// Twelve bytes are the minimum because the RIFF test reads the tag at 0, the length at 4 and the
// form at 8. A null or shorter header counts as not private.
BOOL FileIOIsPrivateFileHeader(DWORD size, const BYTE* h) {
    if (!h || size < 12) return FALSE;
    if (std::memcmp(h, "RIFF", 4) == 0) {
        // A RIFF length of zero is enough by itself, whatever form follows.
        if (GetLE32(h + 4) == 0) return TRUE;
        for (const char* form : {"KWXX", "TREL", "KWSS", "KWPL"})
            if (std::memcmp(h + 8, form, 4) == 0) return TRUE;
    }
    if (std::memcmp(h, "KWPK", 4) == 0 || std::memcmp(h, "MThd", 4) == 0) return TRUE;
    // The second GUID covers bytes 24 to 39, so it may be read only when the header reaches that
    // far.
    if (size > 40) {
        constexpr GUID kW64Riff = {0x66666972, 0x912E, 0x11CF, {0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00}};
        constexpr GUID kForm1 = {0x46C429EF, 0x904A, 0x11D2, {0x87, 0x22, 0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A}};
        constexpr GUID kForm2 = {0x4D60BD88, 0x7758, 0x11D4, {0x88, 0x3A, 0x00, 0xB0, 0xD0, 0x22, 0x3D, 0x2B}};
        if (GuidAt(h, kW64Riff) && (GuidAt(h + 24, kForm1) || GuidAt(h + 24, kForm2))) return TRUE;
    }
    return FALSE;
}

// The handle stays open on return, even when the seek or the read fails, so the caller has to
// close it whenever it is not INVALID_HANDLE_VALUE.
HRESULT FileIOReadFileHeader(const WCHAR* path, HANDLE* file, BYTE* buffer, DWORD size, DWORD* read) {
    *read = 0;
    *file = OpenForRead(path);
    if (*file == INVALID_HANDLE_VALUE) return LastErrorResult();
    if (SetFilePointer(*file, 0, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER && GetLastError() != 0)
        return LastErrorResult();
    if (!ReadFile(*file, buffer, size, read, nullptr)) return LastErrorResult();
    return S_OK;
}

// Plug-ins are loaded on first use: a record without an object is loaded only if that was never
// tried. When the load reports no error but this side still has no object, the answer is
// E_NOINTERFACE. The reference from QueryInterface belongs to the caller.
HRESULT CKwFileIOManager::CreateClassFromRecord(tKWFIOPLUGIN* r, DWORD access, void** out) {
    tKWFIOCLASS* slot = access == KWFIO_ACCESS_READER ? &r->reader : &r->renderer;
    HRESULT loadError = S_OK;
    if (!slot->object && slot->loadState == KWFIO_LOAD_NOTTRIED) loadError = FileIOPlugin_LoadClasses(this, r);
    if (!slot->object) return FAILED(loadError) ? loadError : E_NOINTERFACE;
    return slot->object->QueryInterface(access == KWFIO_ACCESS_READER ? IID_IKwReadFileClass : IID_IKwRenderFileClass,
                                        out);
}

HRESULT CKwFileIOManager::CreateByIndex(IKwFileClassEnum* list, DWORD access, DWORD index, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    tKWLIST* records = ListRecords(list);
    for (LONG i = 0; i < RecordCount(records); ++i) {
        tKWFIOPLUGIN* r = RecordAt(records, i);
        // The index is compared with the one stored in the record, not with the position in the
        // list.
        if ((access == KWFIO_ACCESS_READER ? r->reader.index : r->renderer.index) == index)
            return CreateClassFromRecord(r, access, out);
    }
    return E_NOINTERFACE;
}

HRESULT CKwFileIOManager::CreateByClsid(IKwFileClassEnum* list, DWORD access, const GUID* clsid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!clsid || SameGuid(*clsid, GUID_NULL)) return KWFIO_E_UNSUPPORTED;
    tKWLIST* records = ListRecords(list);
    // The first pass wants the whole id, the second settles for SameGuid10. An exact match in
    // record 3 therefore beats a looser one in record 0. The first hit ends the search, even if
    // its class cannot be created.
    for (int pass = 0; pass < 2; ++pass)
        for (LONG i = 0; i < RecordCount(records); ++i) {
            tKWFIOPLUGIN* r = RecordAt(records, i);
            const GUID& id = access == KWFIO_ACCESS_READER ? r->reader.clsid : r->renderer.clsid;
            if (pass == 0 ? SameGuid(id, *clsid) : SameGuid10(id, *clsid)) return CreateClassFromRecord(r, access, out);
        }
    return KWFIO_E_UNSUPPORTED;
}

// Takes the extension without its dot. The first record whose text contains it wins, so list order
// decides between plug-ins that share an extension.
HRESULT CKwFileIOManager::FindByExtension(IKwFileClassEnum* list, DWORD access, const WCHAR* ext, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!ext) return KWFIO_E_UNSUPPORTED;
    char wanted[261] = {};
    KwWideToMultiByte(wanted, ext, sizeof(wanted));
    // Upper case has to come first, since the proxy test and strstr are case-sensitive: "kwap3"
    // becomes "KWAP3", passes the test and is searched as "W64".
    UpperAscii(wanted);
    // strstr finds an empty string in any text, so without this check a name ending in a dot would
    // get the first record that has extensions.
    if (!wanted[0]) return KWFIO_E_UNSUPPORTED;
    // Audio proxies ("name.kwap<n>") are Wave64 files.
    if (access == KWFIO_ACCESS_READER && std::strlen(wanted) >= 5 && std::strncmp(wanted, "KWAP", 4) == 0 &&
        wanted[4] >= '0' && wanted[4] <= '9')
        KwStrCopy(wanted, "W64");
    tKWLIST* records = ListRecords(list);
    for (LONG i = 0; i < RecordCount(records); ++i) {
        tKWFIOPLUGIN* r = RecordAt(records, i);
        const char* text = access == KWFIO_ACCESS_READER ? r->reader.extensions : r->renderer.extensions;
        if (!text) continue;
        // Works on a copy, so the plug-in's own text keeps its case.
        char upper[260];
        KwStrCopyN(upper, text, sizeof(upper));
        UpperAscii(upper);
        if (std::strstr(upper, wanted)) return CreateClassFromRecord(r, access, out);
    }
    return KWFIO_E_UNSUPPORTED;
}

// Hands out the manager's own enumerator with a new reference, not a clone, so its position is
// shared with FindReader, which resets and advances it.
HRESULT CKwFileIOManager::GetReaderClassList(IKwFileClassEnum** out) {
    if (!out || !readers_) return KWFIO_E_NOTFOUND;
    return readers_->QueryInterface(IID_IKwFileClassEnum, reinterpret_cast<void**>(out));
}

HRESULT CKwFileIOManager::GetRendererClassList(IKwFileClassEnum** out) {
    if (!out || !renderers_) return KWFIO_E_NOTFOUND;
    return renderers_->QueryInterface(IID_IKwFileClassEnum, reinterpret_cast<void**>(out));
}

HRESULT CKwFileIOManager::CreateReaderById(IKwReadFileClass** out, DWORD index) {
    return CreateByIndex(readers_, KWFIO_ACCESS_READER, index, reinterpret_cast<void**>(out));
}
HRESULT CKwFileIOManager::CreateRendererById(IKwRenderFileClass** out, DWORD index) {
    return CreateByIndex(renderers_, KWFIO_ACCESS_RENDERER, index, reinterpret_cast<void**>(out));
}
HRESULT CKwFileIOManager::CreateReaderByClsid(IKwReadFileClass** out, const GUID* clsid) {
    return CreateByClsid(readers_, KWFIO_ACCESS_READER, clsid, reinterpret_cast<void**>(out));
}
HRESULT CKwFileIOManager::CreateRendererByClsid(IKwRenderFileClass** out, const GUID* clsid) {
    return CreateByClsid(renderers_, KWFIO_ACCESS_RENDERER, clsid, reinterpret_cast<void**>(out));
}
// The default is kept as a class index and looked up anew on each call, so the manager holds no
// reference to the reader for it.
HRESULT CKwFileIOManager::CreateDefaultReader(IKwReadFileClass** out) {
    return CreateReaderById(out, DWORD(defaultReader_));
}
HRESULT CKwFileIOManager::CreateDefaultRenderer(IKwRenderFileClass** out) {
    return CreateRendererById(out, DWORD(defaultRenderer_));
}
HRESULT CKwFileIOManager::FindReaderByExtension(IKwReadFileClass** out, const WCHAR* ext) {
    return FindByExtension(readers_, KWFIO_ACCESS_READER, ext, reinterpret_cast<void**>(out));
}
HRESULT CKwFileIOManager::FindRendererByExtension(IKwRenderFileClass** out, const WCHAR* ext) {
    return FindByExtension(renderers_, KWFIO_ACCESS_RENDERER, ext, reinterpret_cast<void**>(out));
}

// Returns S_OK even when the default stays as it was: for null, for a reader that cannot give its
// class id, and for kNeverDefault.
HRESULT CKwFileIOManager::SetDefaultReader(IKwReadFileClass* reader) {
    GUID id{};
    if (reader && SUCCEEDED(reader->GetClassId(&id)) && !SameGuid10(id, kNeverDefault))
        defaultReader_ = LONG(reader->GetClassIndex());
    return S_OK;
}

HRESULT CKwFileIOManager::SetDefaultRenderer(IKwRenderFileClass* renderer) {
    if (renderer) defaultRenderer_ = LONG(renderer->GetClassIndex());
    return S_OK;
}

// Passes run in order until one sets taken. A reader answering KWFIO_E_NOTINITIALISED is only
// remembered, as a fallback if nobody accepts the file. With byHandle the readers judge the
// header, otherwise just the name, and the handle is not touched.
HRESULT CKwFileIOManager::FindReader(HANDLE file, const WCHAR* name, DWORD* index, bool byHandle) {
    if (index) *index = DWORD(-1);
    HRESULT result = KWFIO_E_UNSUPPORTED;
    LONG remembered = -1;
    HRESULT rememberedCode = S_OK;
    BYTE header[kHeaderBytes];
    DWORD got = 0;
    if (byHandle) {
        if (HRESULT hr = ReadHeader(file, header, &got); FAILED(hr)) return hr;
        // Ends the search before any reader is asked; OpenFile and ApplyToFile take this code as
        // final and do not retry by name.
        if (FileIOIsPrivateFileHeader(got, header)) return KWFIO_E_NOTMEDIA;
    }
    auto ask = [&](IKwReadFileClass* reader) {
        if (byHandle) {
            // Each reader gets the handle itself and may move its position, so the next one must
            // start from the beginning again.
            SetFilePointer(file, 0, nullptr, FILE_BEGIN);
            return reader->ProbeHeader(file, header, got, 0);
        }
        return reader->ProbeName(name);
    };
    LONG taken = -1;
    // Class index of the reader found by extension, kept so that the later passes do not ask it
    // twice; -1 if there was none.
    LONG extIndex = -1;
    const WCHAR* dot = nullptr;
    // Runs to the end to keep the last dot: "take.01.wav" gives "wav".
    for (const WCHAR* p = name; p && *p; ++p)
        if (*p == u'.') dot = p;
    if (dot) {
        IKwReadFileClass* reader = nullptr;
        if (SUCCEEDED(FindReaderByExtension(&reader, dot + 1)) && reader) {
            extIndex = LONG(reader->GetClassIndex());
            HRESULT a = ask(reader);
            if (a == S_OK) {
                taken = extIndex;
            } else if (a == KWFIO_E_NOTINITIALISED) {
                remembered = extIndex;
                rememberedCode = a;
            } else if (byHandle) {
                GUID id{};
                if (SUCCEEDED(reader->GetClassId(&id)) && SameGuid10(id, kByNameReader) &&
                    reader->ProbeName(name) == S_OK)
                    taken = extIndex;
            }
            reader->Release();
        }
    }
    if (taken < 0) {
        IKwReadFileClass* reader = nullptr;
        if (SUCCEEDED(CreateDefaultReader(&reader)) && reader) {
            const LONG idx = LONG(reader->GetClassIndex());
            if (idx != extIndex) {
                HRESULT a = ask(reader);
                if (a == S_OK)
                    taken = idx;
                else if (a == KWFIO_E_NOTINITIALISED && byHandle) {
                    // Replaces a reader remembered by the extension pass, but only when probing
                    // headers. The list pass does the reverse: it remembers only when probing
                    // names, and only if nothing is remembered yet.
                    remembered = idx;
                    rememberedCode = a;
                }
            }
            reader->Release();
        }
    }
    if (taken < 0 && readers_) {
        // An earlier search stops right after its hit and leaves the enumerator mid-list, so it
        // has to be rewound.
        readers_->Reset();
        for (;;) {
            IUnknown* object = nullptr;
            DWORD fetched = 0;
            if (readers_->Next(1, &object, &fetched) != S_OK || !object) break;
            IKwReadFileClass* reader = nullptr;
            object->QueryInterface(IID_IKwReadFileClass, reinterpret_cast<void**>(&reader));
            // The reader pointer holds its own reference, so this one can go at once, also when
            // the query failed.
            object->Release();
            if (!reader) continue;
            const LONG idx = LONG(reader->GetClassIndex());
            if (idx != defaultReader_ && idx != extIndex) {
                HRESULT a = ask(reader);
                GUID id{};
                // With a reader already remembered, kNeverDefault may not take the file; the
                // remembered index and its code are returned instead, unless a later reader
                // accepts.
                if (a == S_OK && SUCCEEDED(reader->GetClassId(&id)) &&
                    !(remembered >= 0 && SameGuid10(id, kNeverDefault)))
                    taken = idx;
                else if (a == KWFIO_E_NOTINITIALISED && !byHandle && remembered < 0) {
                    remembered = idx;
                    rememberedCode = a;
                }
            }
            reader->Release();
            if (taken >= 0) break;
        }
    }
    // If reader 4 was remembered and reader 7 accepted, the index is 7 and the result
    // KWFIO_S_SECONDREADER, which tells the caller that another reader had answered first.
    if (taken >= 0) {
        if (index) *index = DWORD(taken);
        return remembered >= 0 ? KWFIO_S_SECONDREADER : S_OK;
    }
    // The index is filled in along with the code, so the caller learns which reader is not
    // initialised.
    if (remembered >= 0) {
        if (index) *index = DWORD(remembered);
        return rememberedCode;
    }
    return result;
}

HRESULT CKwFileIOManager::FindReaderForHandle(HANDLE file, const WCHAR* name, DWORD* index) {
    return FindReader(file, name, index, true);
}

HRESULT CKwFileIOManager::FindReaderForName(const WCHAR* name, DWORD* index) {
    return FindReader(INVALID_HANDLE_VALUE, name, index, false);
}

// On success the file handle is left open for the media file, and the result is that of the
// search, so KWFIO_S_SECONDREADER reaches the caller. Every failure after the open closes the
// handle and leaves *out null.
HRESULT CKwFileIOManager::OpenFile(const WCHAR* path, IKwMediaFile** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    HANDLE file = OpenForRead(path);
    if (file == INVALID_HANDLE_VALUE) return LastErrorResult();
    DWORD index = DWORD(-1);
    HRESULT found = FindReaderForHandle(file, path, &index);
    // The name is tried only if the header gave no clear verdict. If that fails too, the code from
    // the header search is the one reported.
    if (FAILED(found) && found != KWFIO_E_NOTMEDIA && found != KWFIO_E_NOTINITIALISED) {
        const HRESULT byName = FindReaderForName(path, &index);
        if (SUCCEEDED(byName) || byName == KWFIO_E_NOTINITIALISED) found = byName;
    }
    if (FAILED(found)) {
        CloseHandle(file);
        return found;
    }
    IKwReadFileClass* reader = nullptr;
    HRESULT hr = CreateReaderById(&reader, index);
    if (SUCCEEDED(hr) && reader) {
        IKwFioReaderOptions* options = nullptr;
        if (SUCCEEDED(reader->QueryInterface(IID_IKwFioReaderOptions, reinterpret_cast<void**>(&options))) && options) {
            // Must come before the reader opens the file, so that the option word is already set
            // by then; readers without this interface are opened without it.
            options->SetOption(readerOption_);
            options->Release();
        }
        SetFilePointer(file, 0, nullptr, FILE_BEGIN);
        hr = reader->OpenFile(out, file, path, 1);
        // The reader that last opened a file becomes the default, and so is asked right after the
        // extension reader next time.
        if (SUCCEEDED(hr) && *out) SetDefaultReader(reader);
        reader->Release();
    }
    // Also catches a success code that came without an object, which is reported as E_FAIL.
    if (FAILED(hr) || !*out) {
        CloseHandle(file);
        if (*out) (*out)->Release();
        *out = nullptr;
        return FAILED(hr) ? hr : E_FAIL;
    }
    return found;
}

// Keeps at most 259 characters plus the terminator. Null or an empty string clears the folder, and
// the next GetTempFolder then takes the system's.
HRESULT CKwFileIOManager::SetTempFolder(const WCHAR* folder) {
    tempFolder_[0] = 0;
    if (folder) {
        int n = 0;
        for (; n < 259 && folder[n]; ++n) tempFolder_[n] = folder[n];
        tempFolder_[n] = 0;
    }
    return S_OK;
}

// The system folder is fetched once and stored, so later calls return the same path until
// SetTempFolder changes it. A null buffer or zero length still fills that store.
HRESULT CKwFileIOManager::GetTempFolder(WCHAR* buffer, DWORD length) {
    if (!tempFolder_[0]) {
        char temp[MAX_PATH];
        if (!GetTempPathA(MAX_PATH, temp)) return E_UNEXPECTED;
        KwMultiByteToWide(tempFolder_, temp, 260);
    }
    if (!buffer || length == 0) return S_OK;
    DWORD i = 0;
    // The length includes the terminator: with length 4, "C:\Temp" comes back as "C:\".
    for (; i + 1 < length && tempFolder_[i]; ++i) buffer[i] = tempFolder_[i];
    buffer[i] = 0;
    // Writes the last element even for a short path, so the buffer must really hold length
    // characters.
    buffer[length - 1] = 0;
    return S_OK;
}

HRESULT CKwFileIOManager::IsPluginRegistered(const GUID* clsid) {
    if (!pluginEnum_) return E_FAIL;
    tKWFIOPLUGININFO info{};
    info.size = sizeof(info);
    // An unknown plug-in gives S_FALSE, which passes SUCCEEDED; callers have to compare with S_OK.
    return SUCCEEDED(pluginEnum_->FindByClsid(clsid, &info)) ? S_OK : S_FALSE;
}

// The caller gets its own reference and must release it; without an enumerator *out is null and
// the result E_FAIL.
HRESULT CKwFileIOManager::GetPluginEnum(IKwFioPluginEnum** out) {
    if (!out) return E_POINTER;
    *out = pluginEnum_;
    if (!pluginEnum_) return E_FAIL;
    pluginEnum_->AddRef();
    return S_OK;
}

HRESULT CKwFileIOManager::FindPluginInfo(const GUID* clsid, tKWFIOPLUGININFO* info) {
    return pluginEnum_ ? pluginEnum_->FindByClsid(clsid, info) : E_FAIL;
}

// Only stores the word; OpenFile passes it to the reader it picks.
HRESULT CKwFileIOManager::SetOption(DWORD value) {
    readerOption_ = value;
    return S_OK;
}

HRESULT CKwFileIOManager::GetOption(DWORD* value) {
    if (!value) return E_POINTER;
    *value = readerOption_;
    return S_OK;
}

HRESULT CKwFileIOManager::ApplyToFile(const WCHAR* path) {
    HANDLE file = OpenForRead(path);
    if (file == INVALID_HANDLE_VALUE) return LastErrorResult();
    DWORD index = DWORD(-1);
    HRESULT hr = FindReaderForHandle(file, path, &index);
    // Unlike OpenFile, this also retries by name after KWFIO_E_NOTINITIALISED, and the result of
    // the retry replaces the first one.
    if (FAILED(hr) && hr != KWFIO_E_NOTMEDIA) hr = FindReaderForName(path, &index);
    IKwReadFileClass* reader = nullptr;
    if (SUCCEEDED(hr)) hr = CreateReaderById(&reader, index);
    if (SUCCEEDED(hr) && reader) {
        IKwFioReaderOptions* options = nullptr;
        if (SUCCEEDED(reader->QueryInterface(IID_IKwFioReaderOptions, reinterpret_cast<void**>(&options))) && options) {
            hr = options->ApplyToFile(path);
            options->Release();
        } else {
            // S_FALSE means a reader was found but has no options interface, so nothing was
            // applied.
            hr = S_FALSE;
        }
        reader->Release();
    }
    CloseHandle(file);
    return hr;
}

HRESULT CKwFileIOManager::Unused6() {
    return E_NOTIMPL;
}
HRESULT CKwFileIOManager::Unused7() {
    return E_NOTIMPL;
}
HRESULT CKwFileIOManager::Unused28(DWORD) {
    return E_NOTIMPL;
}
