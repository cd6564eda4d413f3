// Templates of the FileIO manager: user templates of each renderer class stored per user in
// the registry (small ones as binary values, large ones in ".kwt" files in the template folder
// named by the reduced template name), one index space over built-in and user templates, the
// template queries and properties, and the renderer's source format. UI thread; no locks.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "kernel/foundation/bytefields.h"
#include "kernel/foundation/kernelstrings.h"
#include "kernel/foundation/kwstring.h"
#include "kernel/foundation/paths.h"
#include "kernel/media/fileio/fiomanager.h"
#include "platform/memory.h"
#include "platform/module.h"
#include "platform/registry.h"

using namespace kwbytes;
using namespace kwfio;

namespace {

// Keeps, finds and applies the templates of renderer classes. Indexes below the renderer's
// built-in count go to the renderer; higher ones, less that count, are the values under the
// class's registry key in enumeration order, so they hold only until a template is saved or
// deleted. SaveTemplate writes the renderer's stream into a value or a file, and ReadValueStream
// hides that difference from LoadTemplate and ReadStoredTemplate. The description, version and
// format queries read fixed places of that stream. OpenRendererKey gives the key that all of them
// work on.
constexpr const char* kTemplatesKey = "Software\\Vantorel\\FileIO\\Templates";
// Largest stream kept in the registry value itself: 1024 bytes stay there, 1025 go to a file.
constexpr DWORD kInlineLimit = 1024;
// 64 MiB; larger files are refused before any memory is taken for them.
constexpr DWORD kMaxTemplateFile = 64u << 20;

// A REG_SZ value names a template file only when it is one of ours: ".kwt" files are all the
// manager reads or deletes through the store, whatever else the value holds.
bool IsTemplateFile(const char* path) {
    // Needs at least one character before the extension: a.kwt passes, .kwt alone does not. Upper
    // and lower case are equal.
    const size_t n = std::strlen(path);
    return n > 4 && KwStrCompareNoCase(path + n - 4, ".kwt") == 0;
}

HRESULT ReadWholeFile(const char* path, std::vector<BYTE>* out) {
    if (!IsTemplateFile(path)) return KWFIO_E_CANTOPEN;
    // Share mode 0 makes the open fail while another handle has the file open.
    HANDLE f = CreateFileA(path, GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) return KWFIO_E_CANTOPEN;
    DWORD high = 0;
    const DWORD size = GetFileSize(f, &high);
    // A nonzero high part means 4 GiB or more. A failed size query returns 0xFFFFFFFF, which is
    // above the limit as well.
    if (high || size > kMaxTemplateFile) {
        CloseHandle(f);
        return KWFIO_E_CORRUPT;
    }
    out->assign(size, 0);
    DWORD got = 0;
    // An empty file succeeds with no bytes; a read that returns fewer bytes than the size fails.
    const BOOL ok = size == 0 || (ReadFile(f, out->data(), size, &got, nullptr) && got == size);
    CloseHandle(f);
    return ok ? S_OK : KWFIO_E_CANTOPEN;
}

// The stored bytes of one value: the stream itself, or the stream in the file it names.
HRESULT ReadValueStream(HKEY key, const char* name, std::vector<BYTE>* out, DWORD* type) {
    DWORD size = 0;
    *type = 0;
    // The first query asks for the size alone. A missing value and an empty one give the same
    // error.
    if (RegQueryValueExA(key, name, nullptr, type, nullptr, &size) != ERROR_SUCCESS || size == 0) return E_UNEXPECTED;
    // One byte more than reported, so that a string stored without its terminator can get one
    // below.
    std::vector<BYTE> data(size + 1, 0);
    // One byte or less counts as empty; for a string, that byte is just the terminator.
    if (RegQueryValueExA(key, name, nullptr, type, data.data(), &size) != ERROR_SUCCESS || size <= 1)
        return E_UNEXPECTED;
    // type stays REG_SZ after the file is read, so callers have to accept that type besides
    // REG_BINARY.
    if (*type == REG_SZ) {
        data[size] = 0;
        return ReadWholeFile(reinterpret_cast<const char*>(data.data()), out);
    }
    // Drops the spare byte, so that the result has the length of the stored stream.
    data.resize(size);
    *out = std::move(data);
    return S_OK;
}

// text needs 40 bytes.
HRESULT GuidTextOf(IKwRenderFileClass* renderer, char* text) {
    GUID id{};
    if (HRESULT hr = renderer->GetClassId(&id); FAILED(hr)) return hr;
    return PlatformGuidToStringA(id, text, 40) > 0 ? S_OK : E_FAIL;
}

// Leaves the stream at its start, ready for reading.
ULONGLONG StreamSize(IStream* s) {
    LARGE_INTEGER zero{};
    ULARGE_INTEGER end{};
    s->Seek(zero, STREAM_SEEK_END, &end);
    s->Seek(zero, STREAM_SEEK_SET, nullptr);
    return end.QuadPart;
}

// The template's name from its stream head (bytes 8 to 527), in the ANSI code page.
void ReadTemplateName(IStream* s, char* name) {
    LARGE_INTEGER at{};
    at.QuadPart = 8;
    s->Seek(at, STREAM_SEEK_SET, nullptr);
    // The zero fill makes a stream that ends early give a short or empty name. 520 bytes are 260
    // characters of two bytes.
    BYTE b[520] = {};
    ULONG got = 0;
    s->Read(b, sizeof(b), &got);
    WCHAR wide[260];
    // Puts each character together from its low and high byte, whatever the machine's byte order:
    // 41 00 gives 0x0041.
    for (int i = 0; i < 260; ++i) wide[i] = WCHAR(b[2 * i] | b[2 * i + 1] << 8);
    wide[259] = 0;
    name[0] = 0;
    KwWideToMultiByte(name, wide, 260);
    // Goes back to the start, where SaveTemplate then reads the whole stream.
    at.QuadPart = 0;
    s->Seek(at, STREAM_SEEK_SET, nullptr);
}

// Same string id and fallback text as the template frame uses, so a template the frame calls
// untitled is found here under that name.
const char* UntitledName() {
    const char* text = kwf::KernelString(48287);
    return *text ? text : "(Untitled)";
}

// Application data folder of the user (XDG layout).
bool AppDataFolder(char* out) {
    // XDG_CONFIG_HOME comes first, then .config below HOME: with HOME=/home/u the result is
    // /home/u/.config. With neither set or both empty, there is no folder.
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    const char* home = std::getenv("HOME");
    if (xdg && *xdg)
        std::snprintf(out, MAX_PATH, "%s", xdg);
    else if (home && *home)
        std::snprintf(out, MAX_PATH, "%s/.config", home);
    else
        return false;
    // The result is ignored because the folder may exist already; the attribute test decides.
    KwCreateDirectory(out, nullptr);
    DWORD attributes = GetFileAttributesA(out);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool IsDirectory(const char* path) {
    const DWORD a = GetFileAttributesA(path);
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace

// On success the caller owns the key and must close it. clsidText may be null, else it needs 40
// bytes. Any registry error is reported as KWFIO_E_NOTFOUND, which several callers take to mean
// that the class has no user templates.
HRESULT CKwFileIOManager::OpenRendererKey(IKwRenderFileClass* renderer, bool create, HKEY* key, char* clsidText) {
    *key = nullptr;
    if (!renderer) return E_POINTER;
    char id[40];
    if (HRESULT hr = GuidTextOf(renderer, id); FAILED(hr)) return hr;
    if (clsidText) KwStrCopy(clsidText, id);
    char path[MAX_PATH];
    std::snprintf(path, sizeof(path), "%s\\%s", kTemplatesKey, id);
    // SaveTemplate is the caller that passes create; the readers leave the registry as it is when
    // the class has no key.
    const LONG e = create
                       ? RegCreateKeyExA(HKEY_CURRENT_USER, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, key, nullptr)
                       : RegOpenKeyExA(HKEY_CURRENT_USER, path, 0, KEY_ALL_ACCESS, key);
    return e == ERROR_SUCCESS ? S_OK : KWFIO_E_NOTFOUND;
}

// Gives the folder for one class in folder, which needs MAX_PATH bytes. The application data
// folder wins when it is writable, then the stored DefLocation, then a folder beside the module,
// and last one below /tmp. The class id is appended at the end, but that last level is not created
// here.
HRESULT CKwFileIOManager::TemplateFolder(const char* clsidText, char* folder) {
    folder[0] = 0;
    HKEY root = nullptr;
    RegCreateKeyExA(HKEY_CURRENT_USER, kTemplatesKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &root, nullptr);
    char stored[MAX_PATH] = {};
    bool found = false;
    if (root) {
        // One byte less than the buffer holds, so the text stays terminated.
        DWORD type = 0, size = sizeof(stored) - 1;
        if (RegQueryValueExA(root, "DefLocation", nullptr, &type, reinterpret_cast<BYTE*>(stored), &size) ==
                ERROR_SUCCESS &&
            (type == REG_EXPAND_SZ || type == REG_SZ)) {
            stored[sizeof(stored) - 1] = 0;
            KwStrCopyN(folder, stored, MAX_PATH);
            found = folder[0] != 0;
        }
    }
    // Stores the common folder without the class id, which is appended later. Does nothing when
    // the registry key could not be opened.
    auto remember = [&](const char* text) {
        if (root)
            RegSetValueExA(root, "DefLocation", 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(text),
                           DWORD(std::strlen(text) + 1));
    };
    char appData[MAX_PATH];
    if (AppDataFolder(appData)) {
        char candidate[MAX_PATH * 2];
        std::snprintf(candidate, sizeof(candidate), "%s/Vantorel/File Templates/", appData);
        // A path that is too long is passed over, not cut short.
        if (std::strlen(candidate) < MAX_PATH) {
            char parent[MAX_PATH + 16];
            std::snprintf(parent, sizeof(parent), "%s/Vantorel", appData);
            // The outer folder comes first, so that the inner one has a place to be created in.
            KwCreateDirectory(parent, nullptr);
            KwCreateDirectory(candidate, nullptr);
            // Replaces a stored location that was found above, and the value is rewritten only if
            // the two differ.
            if (KwIsDirectoryWritable(candidate)) {
                if (KwStrCompareNoCase(candidate, stored) != 0) remember(candidate);
                KwStrCopyN(folder, candidate, MAX_PATH);
                found = true;
            }
        }
    }
    // Also reached when a stored location was found but its folder no longer exists.
    if (!found || !IsDirectory(folder)) {
        char program[MAX_PATH] = {};
        HMODULE self = nullptr;
        // Its address lies in this module, which lets GetModuleHandleExA find the module's handle.
        // The flags leave the reference count alone, so there is nothing to free.
        static const char anchor = 0;
        if (GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                               &anchor, &self) &&
            KwGetModulePath(self, program, MAX_PATH)) {
            KwAddSlashToPathName(program, MAX_PATH);
            KwStrCat(program, "File Templates/");
            KwCreateDirectory(program, nullptr);
            KwStrCopyN(folder, program, MAX_PATH);
        } else {
            KwStrCopyN(folder, "/tmp/Vantorel/FileIO Templates/", MAX_PATH);
        }
        remember(folder);
    }
    if (root) RegCloseKey(root);
    if (std::strlen(folder) + std::strlen(clsidText) + 1 >= MAX_PATH) return KWFIO_E_CANTCREATE;
    KwStrCat(folder, clsidText);
    return S_OK;
}

HRESULT CKwFileIOManager::ForwardToRenderer(IKwRenderFileClass* renderer) {
    return renderer ? renderer->Forwarded() : E_POINTER;
}

// Takes over the caller's reference to stream and releases it on every path; a null stream makes a
// temporary one. The stored template is applied to the renderer at once. A null name reads the
// value with the empty name.
HRESULT CKwFileIOManager::LoadTemplate(IKwRenderFileClass* renderer, IStream* stream, const char* name) {
    HKEY key = nullptr;
    HRESULT hr = OpenRendererKey(renderer, false, &key, nullptr);
    if (FAILED(hr)) {
        if (stream) stream->Release();
        return KWFIO_E_NOTFOUND;
    }
    std::vector<BYTE> bytes;
    DWORD type = 0;
    hr = ReadValueStream(key, name ? name : "", &bytes, &type);
    RegCloseKey(key);
    if (FAILED(hr) || (type != REG_SZ && type != REG_BINARY)) {
        if (stream) stream->Release();
        return FAILED(hr) ? hr : S_OK;
    }
    // TRUE ties the memory block to the stream, so the final Release frees both.
    if (!stream && FAILED(CreateStreamOnHGlobal(nullptr, TRUE, &stream))) return E_OUTOFMEMORY;
    ULONG written = 0;
    stream->Write(bytes.data(), ULONG(bytes.size()), &written);
    LARGE_INTEGER zero{};
    // Writing left the position at the end, so the stream is set back before the renderer reads
    // it.
    stream->Seek(zero, STREAM_SEEK_SET, nullptr);
    hr = renderer->LoadTemplate(stream);
    stream->Release();
    return hr;
}

// Applies the template as well as finding it. User templates are tried first, so one that shares a
// built-in name is the one loaded. With a null index, S_FALSE means a user template was loaded,
// and otherwise the built-in selection's result comes back.
HRESULT CKwFileIOManager::SelectTemplateByName(IKwRenderFileClass* renderer, const char* name, DWORD* index) {
    if (!renderer || !name) return E_POINTER;
    HRESULT result = LoadTemplate(renderer, nullptr, name);
    bool user = SUCCEEDED(result);
    if (!user) {
        DWORD count = 0;
        renderer->GetBuiltinTemplateCount(&count);
        // Stays in place when no built-in name matches either, and is then returned to the caller.
        result = E_INVALIDARG;
        for (DWORD i = 0; i < count; ++i) {
            WCHAR wide[512] = {};
            char narrow[1024] = {};
            // A built-in name that cannot be read does not end the search.
            if (FAILED(renderer->GetBuiltinTemplateName(i, wide, 512))) continue;
            wide[511] = 0;
            KwWideToMultiByte(narrow, wide, sizeof(narrow));
            if (std::strcmp(narrow, name) == 0) {
                result = renderer->SelectBuiltinTemplate(i);
                break;
            }
        }
        if (result == E_INVALIDARG || FAILED(result)) return result;
    }
    if (!index) return user ? S_FALSE : result;
    WCHAR wanted[260] = {};
    KwMultiByteToWide(wanted, name, 260);
    DWORD count = 0;
    // From here on the search runs over the joint index space, which is addressed by class index,
    // not by renderer pointer.
    const DWORD cls = renderer->GetClassIndex();
    if (HRESULT hr = GetTemplateCount(cls, &count); FAILED(hr)) return hr;
    HRESULT last = S_OK;
    for (DWORD i = 0; i < count; ++i) {
        WCHAR text[260] = {};
        last = GetTemplateName(cls, i, text, 260);
        // Compares the terminator too, so Web does not match Web 2.
        if (SUCCEEDED(last) && std::memcmp(text, wanted, sizeof(WCHAR) * size_t(KwWideLength(wanted) + 1)) == 0) {
            *index = i;
            break;
        }
    }
    return last;
}

// A class without a key, or a key without this value, counts as success, since there is nothing
// left to delete.
HRESULT CKwFileIOManager::DeleteTemplate(IKwRenderFileClass* renderer, const char* name) {
    HKEY key = nullptr;
    if (FAILED(OpenRendererKey(renderer, false, &key, nullptr))) return S_OK;
    const char* value = name ? name : "";
    DWORD type = 0, size = 0;
    HRESULT hr = S_OK;
    if (RegQueryValueExA(key, value, nullptr, &type, nullptr, &size) == ERROR_SUCCESS) {
        // A string value names a file, which is deleted before the value that is the sole record
        // of its path. The extension test keeps other paths out, and the value is removed even if
        // the file could not be.
        if (type == REG_SZ && size > 1) {
            std::vector<char> path(size + 1, 0);
            if (RegQueryValueExA(key, value, nullptr, &type, reinterpret_cast<BYTE*>(path.data()), &size) ==
                    ERROR_SUCCESS &&
                IsTemplateFile(path.data()))
                DeleteFileA(path.data());
        }
        if (RegDeleteValueA(key, value) != ERROR_SUCCESS) hr = KWFIO_E_NOTFOUND;
    }
    RegCloseKey(key);
    return hr;
}

// The template's name is not a parameter: it is read back from the stream the renderer writes. A
// stream passed in stays the caller's; one made here is released here.
HRESULT CKwFileIOManager::SaveTemplate(IKwRenderFileClass* renderer, IStream* stream, DWORD) {
    if (!renderer) return E_POINTER;
    HKEY key = nullptr;
    char clsidText[40];
    if (HRESULT hr = OpenRendererKey(renderer, true, &key, clsidText); FAILED(hr)) return hr;
    bool own = false;
    if (!stream) {
        if (FAILED(CreateStreamOnHGlobal(nullptr, TRUE, &stream))) {
            RegCloseKey(key);
            return E_OUTOFMEMORY;
        }
        own = true;
    }
    HRESULT hr = renderer->SaveTemplate(stream, 1);
    if (SUCCEEDED(hr)) {
        // StreamSize and ReadTemplateName both return to the start, so the read below gets the
        // whole stream.
        const ULONGLONG size = StreamSize(stream);
        char name[260];
        ReadTemplateName(stream, name);
        std::vector<BYTE> bytes(size_t(size), 0);
        ULONG got = 0;
        if (size) stream->Read(bytes.data(), ULONG(size), &got);
        // The registry value has the template's name in both forms. Here it holds the stream
        // itself, in the other branch the path of the file.
        if (size <= kInlineLimit) {
            hr = RegSetValueExA(key, name, 0, REG_BINARY, bytes.data(), DWORD(size)) == ERROR_SUCCESS ? S_OK : S_FALSE;
        } else {
            char folder[MAX_PATH];
            HRESULT f = TemplateFolder(clsidText, folder);
            if (SUCCEEDED(f)) {
                KwCreateDirectory(folder, nullptr);
                // The name becomes a plain file name: no separators or other reserved characters.
                char file[260];
                KwStrCopyN(file, name, sizeof(file));
                // Changes just the file name. The registry value keeps the original name, which is
                // what lookups compare with.
                KwValidateFileName(file, TRUE);
                char path[MAX_PATH * 2 + 16];
                std::snprintf(path, sizeof(path), "%s/%s.kwt", folder, file);
                // OPEN_ALWAYS reuses an existing file without emptying it, so SetEndOfFile below
                // has to cut off the old rest: 3000 bytes written over a 5000-byte file leave
                // 3000. A path of MAX_PATH or more characters is not opened at all.
                HANDLE h = std::strlen(path) < MAX_PATH ? CreateFileA(path, GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                                                                      FILE_ATTRIBUTE_NORMAL, nullptr)
                                                        : INVALID_HANDLE_VALUE;
                if (h == INVALID_HANDLE_VALUE) {
                    hr = KWFIO_E_CANTCREATE;
                } else {
                    DWORD done = 0;
                    const BOOL ok = WriteFile(h, bytes.data(), DWORD(bytes.size()), &done, nullptr) &&
                                    done == bytes.size() && SetEndOfFile(h);
                    CloseHandle(h);
                    if (ok)
                        hr = RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(path),
                                            DWORD(std::strlen(path) + 1)) == ERROR_SUCCESS
                                 ? S_OK
                                 : S_FALSE;
                }
            } else {
                hr = f;
            }
        }
    }
    if (own) stream->Release();
    RegCloseKey(key);
    return hr;
}

// The size of the joint index space: 3 built-in templates and 2 stored values give 5. A class
// without a key has its built-in ones and still succeeds.
HRESULT CKwFileIOManager::GetTemplateCount(DWORD rendererIndex, DWORD* count) {
    if (!count) return E_POINTER;
    *count = 0;
    IKwRenderFileClass* renderer = nullptr;
    if (HRESULT hr = CreateRendererById(&renderer, rendererIndex); FAILED(hr)) return hr;
    DWORD builtin = 0;
    renderer->GetBuiltinTemplateCount(&builtin);
    *count = builtin;
    HKEY key = nullptr;
    HRESULT hr = S_OK;
    if (SUCCEEDED(OpenRendererKey(renderer, false, &key, nullptr))) {
        DWORD values = 0;
        // Just the number of values is wanted. If the query fails, count keeps the built-in number
        // beside the error.
        if (RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr, nullptr,
                             nullptr, nullptr) == ERROR_SUCCESS)
            *count = builtin + values;
        else
            hr = KWFIO_E_NOTFOUND;
        RegCloseKey(key);
    }
    renderer->Release();
    return hr;
}

// A user index is turned into a name first and then loaded by that name. An index past the end
// fails in GetTemplateName, and the renderer is left as it was.
HRESULT CKwFileIOManager::SelectTemplate(DWORD rendererIndex, DWORD index) {
    IKwRenderFileClass* renderer = nullptr;
    if (HRESULT hr = CreateRendererById(&renderer, rendererIndex); FAILED(hr)) return hr;
    DWORD builtin = 0;
    renderer->GetBuiltinTemplateCount(&builtin);
    HRESULT hr;
    if (index < builtin) {
        hr = renderer->SelectBuiltinTemplate(index);
    } else {
        WCHAR name[260] = {};
        hr = GetTemplateName(rendererIndex, index, name, 260);
        if (SUCCEEDED(hr)) {
            char narrow[780] = {};
            KwWideToMultiByte(narrow, name, sizeof(narrow));
            hr = LoadTemplate(renderer, nullptr, narrow);
        }
    }
    renderer->Release();
    return hr;
}

// buffer is emptied before anything can fail, so apart from the E_POINTER case the caller gets a
// terminated text.
HRESULT CKwFileIOManager::GetTemplateName(DWORD rendererIndex, DWORD index, WCHAR* buffer, DWORD length) {
    if (!buffer || length == 0) return E_POINTER;
    buffer[0] = 0;
    IKwRenderFileClass* renderer = nullptr;
    if (HRESULT hr = CreateRendererById(&renderer, rendererIndex); FAILED(hr)) return hr;
    DWORD builtin = 0;
    renderer->GetBuiltinTemplateCount(&builtin);
    // Stands for both a class without a key and an index past the last value.
    HRESULT hr = KWFIO_E_NOTFOUND;
    if (index < builtin) {
        hr = renderer->GetBuiltinTemplateName(index, buffer, length);
        buffer[length - 1] = 0;
    } else {
        HKEY key = nullptr;
        if (SUCCEEDED(OpenRendererKey(renderer, false, &key, nullptr))) {
            char name[1024] = {};
            // The name has to fit both buffers: a length of 260 gives 259, and a length above 1024
            // gives 1023.
            DWORD n = std::min<DWORD>(length, sizeof(name)) - 1;
            // Index 5 with 3 built-in templates is value 2 of the key.
            if (RegEnumValueA(key, index - builtin, name, &n, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS) {
                KwMultiByteToWide(buffer, name, int(length));
                buffer[length - 1] = 0;
                hr = S_OK;
            }
            RegCloseKey(key);
        }
    }
    renderer->Release();
    return hr;
}

// On success data is a malloc block that the caller must release with std::free; on failure it is
// null and size is 0. userIndex counts the stored values alone, so callers subtract the built-in
// count first.
HRESULT CKwFileIOManager::ReadStoredTemplate(IKwRenderFileClass* renderer, DWORD userIndex, BYTE** data, DWORD* size) {
    *data = nullptr;
    *size = 0;
    HKEY key = nullptr;
    if (FAILED(OpenRendererKey(renderer, false, &key, nullptr))) return E_UNEXPECTED;
    char name[1024] = {};
    DWORD n = sizeof(name) - 1;
    HRESULT hr = E_UNEXPECTED;
    if (RegEnumValueA(key, userIndex, name, &n, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS) {
        std::vector<BYTE> bytes;
        DWORD type = 0;
        hr = ReadValueStream(key, name, &bytes, &type);
        if (SUCCEEDED(hr) && type != REG_SZ && type != REG_BINARY) hr = E_UNEXPECTED;
        // A stream read from a file can be this short too, so the length is tested again here.
        if (SUCCEEDED(hr) && bytes.size() <= 1) hr = E_UNEXPECTED;
        if (SUCCEEDED(hr)) {
            *data = static_cast<BYTE*>(std::malloc(bytes.size()));
            if (!*data) {
                hr = E_OUTOFMEMORY;
            } else {
                std::memcpy(*data, bytes.data(), bytes.size());
                *size = DWORD(bytes.size());
            }
        }
    }
    RegCloseKey(key);
    return hr;
}

// For a stored template the text is taken from byte 528 of the stream, right behind the 520-byte
// name field that starts at byte 8.
HRESULT CKwFileIOManager::GetTemplateDescription(DWORD rendererIndex, DWORD index, WCHAR* buffer, DWORD length) {
    if (!buffer || length == 0) return E_POINTER;
    std::memset(buffer, 0, sizeof(WCHAR) * length);
    IKwRenderFileClass* renderer = nullptr;
    if (HRESULT hr = CreateRendererById(&renderer, rendererIndex); FAILED(hr)) return hr;
    DWORD builtin = 0;
    renderer->GetBuiltinTemplateCount(&builtin);
    HRESULT hr;
    if (index < builtin) {
        hr = renderer->GetBuiltinTemplateDescription(index, buffer, length);
    } else {
        BYTE* data = nullptr;
        DWORD size = 0;
        // The loop below copies a character only if both its bytes are present: a stream of 532
        // bytes gives the characters at 528 and 530 and then stops. The zero fill ends the text.
        hr = ReadStoredTemplate(renderer, index - builtin, &data, &size);
        if (SUCCEEDED(hr)) {
            // A stored stream shorter than the description field gives what it holds.
            for (DWORD i = 0; i < length && 528 + 2 * i + 1 < size; ++i)
                buffer[i] = WCHAR(data[528 + 2 * i] | data[528 + 2 * i + 1] << 8);
            std::free(data);
        }
    }
    // Cuts a text that fills the whole buffer, from either source.
    buffer[length - 1] = 0;
    renderer->Release();
    return hr;
}

// For a stored template the version is the little-endian 32-bit number in bytes 4 to 7 of the
// stream.
HRESULT CKwFileIOManager::GetTemplateVersion(DWORD rendererIndex, DWORD index, DWORD* version) {
    if (!version) return E_POINTER;
    *version = 0;
    IKwRenderFileClass* renderer = nullptr;
    if (HRESULT hr = CreateRendererById(&renderer, rendererIndex); FAILED(hr)) return hr;
    DWORD builtin = 0;
    renderer->GetBuiltinTemplateCount(&builtin);
    HRESULT hr;
    if (index < builtin) {
        hr = renderer->GetBuiltinTemplateVersion(index, version);
    } else {
        BYTE* data = nullptr;
        DWORD size = 0;
        hr = ReadStoredTemplate(renderer, index - builtin, &data, &size);
        if (SUCCEEDED(hr)) {
            // Shorter streams do not reach the end of the version field; version then stays 0.
            if (size >= 8)
                *version = GetLE32(data + 4);
            else
                hr = E_UNEXPECTED;
            std::free(data);
        }
    }
    renderer->Release();
    return hr;
}

// Builds a temporary format record, lends it to the renderer for one call and frees it. A part
// that the renderer's capabilities or the arguments leave out is passed as a null pointer.
HRESULT CKwFileIOManager::SetRendererSourceFormat(DWORD rendererIndex, const WAVEFORMATEX* wfx, DWORD audioValue,
                                                  const BYTE* audioSettings, const BYTE* videoHeader, DWORD videoValue,
                                                  const BYTE* videoSettings, DWORD) {
    tKWFIOFORMAT* record = nullptr;
    if (HRESULT hr = AllocFormatRecord(&record); FAILED(hr)) return hr;
    IKwRenderFileClass* renderer = nullptr;
    HRESULT hr = CreateRendererById(&renderer, rendererIndex);
    if (FAILED(hr)) {
        FreeFormatRecord(record);
        return hr;
    }
    DWORD caps = 0;
    renderer->GetCapabilities(&caps);
    // The record's own blocks are remembered here, because the pointers to them are replaced below
    // and must be back in place before FreeFormatRecord.
    tKWFIOAUDIOFORMAT* ownAudio = record->audio;
    tKWFIOVIDEOFORMAT* ownVideo = record->video;
    BYTE* ownHeader1 = ownVideo->header1;
    BYTE* ownHeader2 = ownVideo->header2;
    // Capability bit 1 admits the audio part and bit 2 the video part.
    if ((caps & 1) && wfx) {
        std::memcpy(&ownAudio->wfx, wfx, sizeof(WAVEFORMATEX));
        // Just the fixed structure was copied, without any extra format bytes behind it, so the
        // count of those is set to 0.
        ownAudio->wfx.cbSize = 0;
        ownAudio->value = audioValue;
        ownAudio->second = nullptr;
        // audioSettings must have 32 readable bytes, and videoSettings below 64.
        if (audioSettings) std::memcpy(ownAudio->settings, audioSettings, 32);
    } else {
        record->audio = nullptr;
    }
    if ((caps & 2) && videoHeader) {
        // Both video formats point at the caller's header without a copy, so it must stay valid
        // during SetSourceFormat.
        ownVideo->header1 = ownVideo->header2 = const_cast<BYTE*>(videoHeader);
        ownVideo->value1 = videoValue;
        if (videoSettings) {
            std::memcpy(ownVideo->settings1, videoSettings, 64);
            std::memcpy(ownVideo->settings2, videoSettings, 64);
        }
    } else {
        record->video = nullptr;
    }
    hr = renderer->SetSourceFormat(record);
    // The borrowed header goes back to the caller; the record's own blocks are freed.
    ownVideo->header1 = ownHeader1;
    ownVideo->header2 = ownHeader2;
    // Puts the blocks back even if they were set to null above, so that they are freed with the
    // record.
    record->audio = ownAudio;
    record->video = ownVideo;
    FreeFormatRecord(record);
    renderer->Release();
    return hr;
}

// Selects the template for a moment, takes its format and gives the renderer its former format
// back. Numbers are returned directly and also copied to buffer if it has four bytes. Blocks
// return their length. An id that does not apply returns 0.
LONG CKwFileIOManager::GetTemplateProperty(DWORD rendererIndex, DWORD index, DWORD id, void* buffer, DWORD size) {
    IKwRenderFileClass* renderer = nullptr;
    if (FAILED(CreateRendererById(&renderer, rendererIndex))) return 0;
    tKWFIOFORMAT* saved = nullptr;
    tKWFIOFORMAT* selected = nullptr;
    // Taken before SelectTemplate changes the renderer, so that the old format can be restored.
    renderer->GetFormat(&saved);
    SelectTemplate(rendererIndex, index);
    renderer->GetFormat(&selected);
    if (saved) renderer->SetFormat(saved);
    IStream* scratch = nullptr;
    if (SUCCEEDED(CreateStreamOnHGlobal(nullptr, TRUE, &scratch))) {
        renderer->SaveTemplate(scratch, 1);
        scratch->Release();
    }
    LONG value = 0;
    bool copied = false;
    // Returns the needed length even when nothing is copied, so a caller can ask with a null
    // buffer first. A buffer too small for the block but with at least four bytes receives that
    // length through the final copy.
    auto copy = [&](const void* data, DWORD n) -> LONG {
        if (buffer && size >= n) {
            std::memcpy(buffer, data, n);
            copied = true;
        }
        return LONG(n);
    };
    auto wfxField = [](const WAVEFORMATEX& w, DWORD k) -> LONG {
        switch (k) {
            case 0:
                return w.wFormatTag;
            case 1:
                return w.nChannels;
            case 2:
                return LONG(w.nSamplesPerSec);
            case 3:
                return LONG(w.nAvgBytesPerSec);
            case 4:
                return w.nBlockAlign;
            case 5:
                return w.wBitsPerSample;
            default:
                return w.cbSize;
        }
    };
    auto bihField = [](const BYTE* h, DWORD k) -> LONG {
        static constexpr BYTE kOffsets[] = {0, 4, 8, 12, 14, 16, 20, 24, 28, 32, 36};
        const BYTE* p = h + kOffsets[k];
        // Fields 3 and 4 sit at offsets 12 and 14, two bytes apart, so they are read as 16-bit
        // numbers; the others are 32-bit.
        if (k == 3 || k == 4) return LONG(GetLE16(p));
        return LONG(GetLE32(p));
    };
    const tKWFIOAUDIOFORMAT* a = selected ? selected->audio : nullptr;
    const tKWFIOVIDEOFORMAT* v = selected ? selected->video : nullptr;
    if (id == 0 && a) {
        WAVEFORMATEX w = a->wfx;
        // Just the 18 fixed bytes are handed out, so the count of extra bytes is cleared to match.
        w.cbSize = 0;
        value = copy(&w, 18);
    } else if (id >= 1 && id <= 7 && a) {
        // Ids 1 to 7 map to fields 0 to 6: id 2 gives the channel count.
        value = wfxField(a->wfx, id - 1);
    } else if (id == 8 && a) {
        value = LONG(a->value);
    } else if (id == 9 && a && a->second) {
        // Includes the extra format bytes: a cbSize of 22 gives a block of 40.
        value = copy(a->second, 18u + a->second->cbSize);
    } else if (id >= 10 && id <= 16 && a && a->second) {
        value = wfxField(*a->second, id - 10);
    } else if (id == 17 && a) {
        value = copy(a->settings, 32);
    } else if (id == 18) {
        // The length of the settings block that id 17 copies, answered even when the template has
        // no audio format.
        value = 32;
    } else if (id >= 19 && id <= 48) {
        // The two video formats answer the same fifteen properties, from 19 and from 34.
        const bool second = id >= 34;
        // Id 21 and id 36 both give k = 2, which is header field 1, read from the first and the
        // second format.
        const DWORD k = id - (second ? 34 : 19);
        const BYTE* header = v ? (second ? v->header2 : v->header1) : nullptr;
        if (k == 0 && header)
            value = copy(header, 40);
        else if (k >= 1 && k <= 11 && header)
            value = bihField(header, k - 1);
        else if (k == 12 && v)
            value = LONG(second ? v->value2 : v->value1);
        else if (k == 13 && v)
            value = copy(second ? v->settings2 : v->settings1, 64);
        else if (k == 14)
            value = 64;
    } else if (id == 49) {
        // For this id buffer and size are passed on as plain arguments. Marking the value as
        // copied keeps the last step from writing into buffer.
        if (SUCCEEDED(UseTemplate6(renderer, index, reinterpret_cast<ULONG_PTR>(buffer), size, 2))) value = 4;
        copied = true;
    }
    if (!copied && buffer && size >= 4) std::memcpy(buffer, &value, 4);
    if (saved) renderer->FreeFormat(saved);
    if (selected) renderer->FreeFormat(selected);
    renderer->Release();
    return value;
}

// rendererIndex is only checked for range; the untitled template is deleted for every renderer
// record that has its object loaded. The result is that of the last interface query, or 1 when no
// record had an object.
HRESULT CKwFileIOManager::DeleteUntitledTemplates(DWORD rendererIndex, char* name) {
    if (rendererIndex >= GetRendererCount()) return E_UNEXPECTED;
    const char* untitled = UntitledName();
    HRESULT result = 1;
    tKWLIST* records = ListRecords(renderers_);
    for (LONG i = 0; i < RecordCount(records); ++i) {
        tKWFIOPLUGIN* r = RecordAt(records, i);
        // Records without an object are skipped; nothing is loaded for the sake of this deletion.
        if (!r->renderer.object) continue;
        IKwRenderFileClass* renderer = nullptr;
        result = r->renderer.object->QueryInterface(IID_IKwRenderFileClass, reinterpret_cast<void**>(&renderer));
        if (SUCCEEDED(result) && renderer) {
            DeleteTemplate(renderer, untitled);
            renderer->Release();
        }
    }
    // Empties the caller's name if it was the untitled one, since that template may now be gone.
    if (name && std::strcmp(name, untitled) == 0) name[0] = 0;
    return result;
}

// Fills a record the caller has allocated. Built-in formats come from an interface the renderer
// may lack, which is then the error returned; stored ones are read from the template's stream.
HRESULT CKwFileIOManager::GetTemplateFormat(IKwRenderFileClass* renderer, DWORD index, tKWFIOFORMAT* record) {
    if (!renderer || !record) return E_POINTER;
    DWORD builtin = 0;
    renderer->GetBuiltinTemplateCount(&builtin);
    if (index < builtin) {
        IKwFioRendererTemplateFormat* formats = nullptr;
        HRESULT hr = renderer->QueryInterface(IID_IKwFioRendererTemplateFormat, reinterpret_cast<void**>(&formats));
        if (FAILED(hr) || !formats) return FAILED(hr) ? hr : E_NOINTERFACE;
        hr = formats->GetBuiltinFormat(record, index);
        formats->Release();
        return hr;
    }
    BYTE* data = nullptr;
    DWORD size = 0;
    HRESULT hr = ReadStoredTemplate(renderer, index - builtin, &data, &size);
    if (FAILED(hr)) return hr;
    IStream* stream = nullptr;
    hr = CreateStreamOnHGlobal(nullptr, TRUE, &stream);
    if (SUCCEEDED(hr)) {
        ULONG done = 0;
        // ReadFormatRecord takes a stream, so the stored bytes are copied into one and the
        // position is set back to the start.
        stream->Write(data, size, &done);
        LARGE_INTEGER zero{};
        stream->Seek(zero, STREAM_SEEK_SET, nullptr);
        hr = ReadFormatRecord(record, stream, 0x01000000);
        stream->Release();
    }
    std::free(data);
    return hr;
}

// Built-in names are searched first, so they win over a user template of the same name. Null
// arguments and a class without a key give the same KWFIO_E_NOTFOUND as an unknown name.
HRESULT CKwFileIOManager::FindTemplateByName(IKwRenderFileClass* renderer, const WCHAR* name, DWORD* index) {
    if (!index || !renderer || !name) return KWFIO_E_NOTFOUND;
    DWORD builtin = 0;
    renderer->GetBuiltinTemplateCount(&builtin);
    const int n = KwWideLength(name);
    for (DWORD i = 0; i < builtin; ++i) {
        // Lengths are compared before the characters, so a name that merely begins like another
        // does not match.
        WCHAR text[260] = {};
        if (SUCCEEDED(renderer->GetBuiltinTemplateName(i, text, 260)) && KwWideLength(text) == n &&
            std::memcmp(text, name, sizeof(WCHAR) * size_t(n)) == 0) {
            *index = i;
            return S_OK;
        }
    }
    // Stored value names are narrow, so the wanted name is converted once for the second search.
    char narrow[1024] = {};
    KwWideToMultiByte(narrow, name, sizeof(narrow));
    HKEY key = nullptr;
    if (FAILED(OpenRendererKey(renderer, false, &key, nullptr))) return KWFIO_E_NOTFOUND;
    HRESULT hr = KWFIO_E_NOTFOUND;
    for (DWORD i = 0;; ++i) {
        char value[1024] = {};
        DWORD len = sizeof(value) - 1;
        // Enumeration ends at the first failure, which is normally the end of the list.
        if (RegEnumValueA(key, i, value, &len, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        if (std::strcmp(value, narrow) == 0) {
            *index = builtin + i;
            hr = S_OK;
            break;
        }
    }
    RegCloseKey(key);
    return hr;
}

namespace {
// Reads the template's format into a fresh record and hands it to the renderer's use interface
// with a, b and c unchanged; first chooses between Use3 and Use4. The record is freed once the
// call returns, so it is lent for that call alone.
HRESULT UseTemplate(CKwFileIOManager* m, IKwRenderFileClass* renderer, DWORD index, ULONG_PTR a, ULONG_PTR b,
                    ULONG_PTR c, bool first) {
    tKWFIOFORMAT* record = nullptr;
    if (HRESULT hr = m->AllocFormatRecord(&record); FAILED(hr)) return hr;
    HRESULT hr = m->GetTemplateFormat(renderer, index, record);
    if (SUCCEEDED(hr)) {
        IKwFioRendererTemplateUse* use = nullptr;
        hr = renderer->QueryInterface(IID_IKwFioRendererTemplateUse, reinterpret_cast<void**>(&use));
        if (SUCCEEDED(hr) && use) {
            hr = first ? use->Use3(record, a, b, c) : use->Use4(record, a, b, c);
            use->Release();
        } else if (SUCCEEDED(hr)) {
            hr = E_NOINTERFACE;
        }
    }
    // Reached on every path after the allocation, including a failed read and a missing interface.
    m->FreeFormatRecord(record);
    return hr;
}
}  // namespace

HRESULT CKwFileIOManager::UseTemplate5(IKwRenderFileClass* renderer, DWORD index, ULONG_PTR a, ULONG_PTR b,
                                       ULONG_PTR c) {
    return UseTemplate(this, renderer, index, a, b, c, true);
}

HRESULT CKwFileIOManager::UseTemplate6(IKwRenderFileClass* renderer, DWORD index, ULONG_PTR a, ULONG_PTR b,
                                       ULONG_PTR c) {
    return UseTemplate(this, renderer, index, a, b, c, false);
}
