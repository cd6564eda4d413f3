// The shell-link object over symbolic links (platform/shelllink.h).
#include "platform/shelllink.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <new>
#include <string>

#include "com_internal.h"

namespace {

// UTF-16 (with surrogate pairs) to UTF-8; false on a broken pair.
bool ToUtf8(LPCOLESTR wide, std::string* out) {
    // The loop only appends, so old content must go first. When the result is false, out holds
    // just the part converted so far.
    out->clear();
    for (const char16_t* p = wide; *p; ++p) {
        char32_t c = *p;
        if (c >= 0xD800 && c <= 0xDBFF) {
            // A high surrogate at the end of the string meets the terminator here, which is below
            // 0xDC00, so it is rejected and the loop never steps past the end.
            if (p[1] < 0xDC00 || p[1] > 0xDFFF) return false;
            // Each half carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600,
            // which is written below as F0 9F 98 80.
            c = 0x10000 + ((c - 0xD800) << 10) + (char32_t(p[1]) - 0xDC00);
            ++p;
        } else if (c >= 0xDC00 && c <= 0xDFFF) {
            return false;
        }
        if (c < 0x80) {
            out->push_back(char(c));
        } else if (c < 0x800) {
            out->push_back(char(0xC0 | (c >> 6)));
            out->push_back(char(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out->push_back(char(0xE0 | (c >> 12)));
            out->push_back(char(0x80 | ((c >> 6) & 0x3F)));
            out->push_back(char(0x80 | (c & 0x3F)));
        } else {
            out->push_back(char(0xF0 | (c >> 18)));
            out->push_back(char(0x80 | ((c >> 12) & 0x3F)));
            out->push_back(char(0x80 | ((c >> 6) & 0x3F)));
            out->push_back(char(0x80 | (c & 0x3F)));
        }
    }
    return true;
}

// A copy into a caller's buffer of `size` characters, cut to fit; E_INVALIDARG without room.
HRESULT CopyOut(const std::string& text, LPSTR buffer, int size) {
    if (!buffer || size <= 0) return E_INVALIDARG;
    // One byte is reserved for the terminator, so "/usr/bin" in a buffer of 5 becomes "/usr". The
    // cut is not reported; the result is still S_OK.
    const size_t n = std::min(text.size(), size_t(size) - 1);
    std::memcpy(buffer, text.data(), n);
    buffer[n] = 0;
    return S_OK;
}

// Must be given errno straight after the failing call, before another call can change it.
HRESULT FromErrno(int e) {
    switch (e) {
        case ENOENT:
        case ENOTDIR:
            return STG_E_FILENOTFOUND;
        case EACCES:
        case EPERM:
            return E_ACCESSDENIED;
        default:
            return E_FAIL;
    }
}

// One object serves both interfaces: SetPath or Load fills target_, and Save writes it out as a
// symbolic link. The target is all that reaches the disk; description, arguments, folder, hotkey,
// show command and icon live only as long as the object. file_ remembers the link's own path,
// which Save, GetCurFile and Absolute rely on.
class ShellLink final : public IShellLinkA, public IPersistFile {
public:
    HRESULT QueryInterface(REFIID riid, void** object) override {
        if (!object) return E_POINTER;
        // Both bases contain an IUnknown, so it is always answered through IShellLinkA; COM
        // requires the same pointer for each IUnknown query on an object.
        if (riid == IID_IUnknown || riid == IID_IShellLinkA) {
            *object = static_cast<IShellLinkA*>(this);
        } else if (riid == IID_IPersistFile || riid == IID_IPersist) {
            *object = static_cast<IPersistFile*>(this);
        } else {
            *object = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return ++refs_; }
    ULONG Release() override {
        // The count is kept in a local because refs_ no longer exists after the delete.
        const ULONG n = --refs_;
        if (n == 0) delete this;
        return n;
    }

    // IShellLinkA.
    HRESULT GetPath(LPSTR file, int size, WIN32_FIND_DATAA* data, DWORD) override {
        // The find data is only cleared, never filled in.
        if (data) std::memset(data, 0, sizeof *data);
        const HRESULT hr = CopyOut(target_, file, size);
        if (FAILED(hr)) return hr;
        // Without a target the buffer holds an empty string, and S_FALSE tells the caller so.
        return target_.empty() ? S_FALSE : S_OK;
    }
    HRESULT GetIDList(void** list) override {
        if (list) *list = nullptr;
        return E_NOTIMPL;
    }
    HRESULT SetIDList(const void*) override { return E_NOTIMPL; }
    HRESULT GetDescription(LPSTR name, int size) override { return CopyOut(description_, name, size); }
    HRESULT SetDescription(LPCSTR name) override { return Keep(&description_, name); }
    HRESULT GetWorkingDirectory(LPSTR dir, int size) override { return CopyOut(folder_, dir, size); }
    HRESULT SetWorkingDirectory(LPCSTR dir) override { return Keep(&folder_, dir); }
    HRESULT GetArguments(LPSTR args, int size) override { return CopyOut(arguments_, args, size); }
    HRESULT SetArguments(LPCSTR args) override { return Keep(&arguments_, args); }
    HRESULT GetHotkey(WORD* hotkey) override {
        if (!hotkey) return E_POINTER;
        *hotkey = hotkey_;
        return S_OK;
    }
    HRESULT SetHotkey(WORD hotkey) override {
        hotkey_ = hotkey;
        return S_OK;
    }
    HRESULT GetShowCmd(int* showCmd) override {
        if (!showCmd) return E_POINTER;
        *showCmd = showCmd_;
        return S_OK;
    }
    HRESULT SetShowCmd(int showCmd) override {
        showCmd_ = showCmd;
        return S_OK;
    }
    HRESULT GetIconLocation(LPSTR path, int size, int* icon) override {
        // The index is delivered even when the path buffer turns out to be unusable.
        if (icon) *icon = icon_;
        return CopyOut(iconPath_, path, size);
    }
    HRESULT SetIconLocation(LPCSTR path, int icon) override {
        icon_ = icon;
        return Keep(&iconPath_, path);
    }
    HRESULT SetRelativePath(LPCSTR, DWORD) override { return S_OK; }
    // The target must exist: a link whose target is gone does not resolve (nothing is searched).
    HRESULT Resolve(HWND, DWORD) override {
        if (target_.empty()) return E_FAIL;
        struct stat st {};
        // stat would take a relative target from the process's current directory, so it is first
        // made relative to the link's folder.
        if (stat(Absolute(target_).c_str(), &st) != 0) return FromErrno(errno);
        return S_OK;
    }
    HRESULT SetPath(LPCSTR file) override {
        if (!file) return E_INVALIDARG;
        target_ = file;
        // Only a new target marks the object dirty, since the target is the only property Save
        // writes.
        dirty_ = true;
        return S_OK;
    }

    // IPersistFile.
    HRESULT GetClassID(CLSID* classId) override {
        if (!classId) return E_POINTER;
        *classId = CLSID_ShellLink;
        return S_OK;
    }
    HRESULT IsDirty() override { return dirty_ ? S_OK : S_FALSE; }
    // Reads the link's target; a file that is not a symbolic link is no shortcut of this system.
    HRESULT Load(LPCOLESTR fileName, DWORD) override {
        if (!fileName) return E_INVALIDARG;
        std::string path;
        if (!ToUtf8(fileName, &path) || path.empty()) return E_INVALIDARG;
        struct stat st {};
        // lstat examines the link itself; stat would follow it and hide that it is a link.
        if (lstat(path.c_str(), &st) != 0) return FromErrno(errno);
        if (!S_ISLNK(st.st_mode)) return E_FAIL;
        // The extra byte tells a complete read from a cut one. Some file systems report a size of
        // 0 for links, hence the starting guess of 256.
        std::string target(size_t(st.st_size > 0 ? st.st_size : 256) + 1, '\0');
        for (;;) {
            // readlink adds no terminator and cuts silently, so a completely filled buffer counts
            // as incomplete. With st_size 8 the buffer is 9: n = 8 is accepted, while n = 9
            // doubles it to 18 and reads again.
            const ssize_t n = readlink(path.c_str(), target.data(), target.size());
            if (n < 0) return FromErrno(errno);
            if (size_t(n) < target.size()) {
                target.resize(size_t(n));
                break;
            }
            target.resize(target.size() * 2);  // the link grew since lstat
        }
        // The members change only after everything has succeeded, so a failed Load leaves the
        // object as it was.
        file_ = path;
        target_ = target;
        dirty_ = false;
        return S_OK;
    }
    // Writes the link (replacing a link of that name; any other file there stays and fails).
    HRESULT Save(LPCOLESTR fileName, BOOL remember) override {
        // A null fileName saves to the remembered file; if there is none, the empty path is
        // refused below.
        std::string path = file_;
        if (fileName && !ToUtf8(fileName, &path)) return E_INVALIDARG;
        if (path.empty() || target_.empty()) return E_INVALIDARG;
        struct stat st {};
        if (lstat(path.c_str(), &st) == 0) {
            if (!S_ISLNK(st.st_mode)) return E_ACCESSDENIED;
            // symlink fails if the name already exists, so an old link has to be removed first.
            if (unlink(path.c_str()) != 0) return FromErrno(errno);
        }
        // The target is written exactly as set, so a relative one stays relative to the link's
        // folder.
        if (symlink(target_.c_str(), path.c_str()) != 0) return FromErrno(errno);
        // With a name given and remember false this is a save of a copy, and the object keeps its
        // current file.
        if (!fileName || remember) file_ = path;
        dirty_ = false;
        return S_OK;
    }
    HRESULT SaveCompleted(LPCOLESTR) override { return S_OK; }
    HRESULT GetCurFile(LPOLESTR* fileName) override {
        if (!fileName) return E_POINTER;
        *fileName = nullptr;
        // No file yet is not an error: the caller gets S_FALSE and a null pointer.
        if (file_.empty()) return S_FALSE;
        // ASCII and UTF-8 alike: widened one code unit per byte sequence.
        std::u16string wide;
        for (size_t i = 0; i < file_.size();) {
            const unsigned char b = static_cast<unsigned char>(file_[i]);
            char32_t c = b;
            size_t n = 1;
            if (b >= 0xF0 && i + 3 < file_.size()) {
                // The masks strip the continuation marker and also the upper bits that appear when
                // a negative char is widened to int. A two-byte example from the last branch: C3
                // A9 gives (3 << 6) | 0x29 = 0xE9.
                c = ((b & 0x07u) << 18) | ((file_[i + 1] & 0x3Fu) << 12) | ((file_[i + 2] & 0x3Fu) << 6) | (file_[i + 3] & 0x3Fu);
                n = 4;
            } else if (b >= 0xE0 && i + 2 < file_.size()) {
                c = ((b & 0x0Fu) << 12) | ((file_[i + 1] & 0x3Fu) << 6) | (file_[i + 2] & 0x3Fu);
                n = 3;
            } else if (b >= 0xC0 && i + 1 < file_.size()) {
                c = ((b & 0x1Fu) << 6) | (file_[i + 1] & 0x3Fu);
                n = 2;
            }
            if (c >= 0x10000) {
                // Reverses the pairing in ToUtf8: 0x1F600 leaves 0xF600, whose upper ten bits 0x3D
                // give D83D and lower ten bits 0x200 give DE00.
                c -= 0x10000;
                wide.push_back(char16_t(0xD800 + (c >> 10)));
                wide.push_back(char16_t(0xDC00 + (c & 0x3FF)));
            } else {
                wide.push_back(char16_t(c));
            }
            i += n;
        }
        // The string passes to the caller, who frees it with CoTaskMemFree; the extra unit holds
        // the terminator.
        auto* out = static_cast<char16_t*>(CoTaskMemAlloc((wide.size() + 1) * sizeof(char16_t)));
        if (!out) return E_OUTOFMEMORY;
        std::memcpy(out, wide.c_str(), (wide.size() + 1) * sizeof(char16_t));
        *fileName = out;
        return S_OK;
    }

private:
    // Private, so that outside code cannot delete the object and must go through Release.
    ~ShellLink() = default;
    // Copies the text, so the caller's buffer may go away afterwards; null is refused and the old
    // value stays.
    static HRESULT Keep(std::string* field, LPCSTR text) {
        if (!text) return E_INVALIDARG;
        *field = text;
        return S_OK;
    }
    // A relative target is relative to the link's folder.
    std::string Absolute(const std::string& target) const {
        if (target.empty() || target[0] == '/' || file_.empty()) return target;
        const size_t slash = file_.rfind('/');
        // For the link "/data/links/a" and target "docs/x" this gives "/data/links/docs/x". A link
        // path without a slash lies in the current directory, so the target already fits as it is.
        return slash == std::string::npos ? target : file_.substr(0, slash + 1) + target;
    }

    // Starts at 1, a reference that belongs to whoever created the object.
    std::atomic<ULONG> refs_{1};
    std::string file_, target_, description_, folder_, arguments_, iconPath_;
    WORD hotkey_ = 0;
    int showCmd_ = 1;
    int icon_ = 0;
    bool dirty_ = false;
};

}  // namespace

namespace platform_com {

HRESULT ShellLinkGetClassObject(REFIID riid, void** object) {
    // Built on the first call and shared by all later ones; the language makes that initialisation
    // thread-safe.
    static BuiltinFactory factory([](REFIID iid, void** made) {
        auto* link = new (std::nothrow) ShellLink();
        if (!link) return E_OUTOFMEMORY;
        const HRESULT hr = link->QueryInterface(iid, made);
        // Drops the creator's reference. After a successful query the caller's reference keeps the
        // object alive; after a failed one the count reaches zero and the object is deleted.
        link->Release();
        return hr;
    });
    return factory.QueryInterface(riid, object);
}

}  // namespace platform_com
