// The clipboard's rules: opening and closing, ownership and WM_DESTROYCLIPBOARD, data blocks
// handed over to the clipboard, delayed rendering (WM_RENDERFORMAT, and WM_RENDERALLFORMATS
// when the owner window is destroyed), text made in the other form when only one of CF_TEXT
// and CF_UNICODETEXT was set, and registered formats. The shared store and the requests
// between processes are clipboard_store.cpp and clipboard_link.cpp. Load: UI thread, rare.
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/memory.h"
#include "platform/src/clipboard_internal.h"
#include "platform/src/win_internal.h"
#include "platform/text.h"
#include "platform/sync.h"

namespace kwplat::clip {
namespace {

// One instance per process, guarded by `m`. Code here releases `m` before sending a window message
// locally, because the window procedure may call back into functions that lock it and std::mutex
// is not recursive.
struct State {
    std::mutex m;
    // Zero while no thread of this process has a session; while it is set, the store's lock is
    // held too.
    DWORD openThread = 0;
    HWND openWindow = nullptr;
    // The last contents this process saw, and during a session the working copy, whose changes
    // reach the store only in CloseClipboard.
    Snapshot cur;
    bool dirty = false;
    std::map<UINT, HGLOBAL> handles;  // blocks of the current contents held for this process
    HWND localOwner = nullptr;        // the owner when it is a window of this process
    UINT renderingLocal = 0;          // a WM_RENDERFORMAT of this process is under way
    // A WM_RENDERFORMAT asked for by another process: SetClipboardData fills this.
    bool remoteActive = false;
    UINT remoteFormat = 0;
    bool remoteGot = false;
    std::vector<uint8_t> remoteBytes;
};

// Never deleted, so threads still running at process exit don't meet a destroyed mutex.
State& S() {
    static auto* s = new State();
    return *s;
}

std::mutex g_namesLock;
// A name's index plus 0xC000 is its format id, so names are only ever appended. Callers hold
// g_namesLock.
std::vector<std::string>& Names() {
    static auto* n = new std::vector<std::string>();
    return *n;
}

uint32_t MyPid() { return uint32_t(getpid()); }

bool IsText(UINT f) { return f == CF_TEXT || f == CF_UNICODETEXT || f == CF_OEMTEXT; }

// The pointer goes into the entries vector: adding or erasing entries, or releasing the lock, can
// leave it dangling, so look the entry up again afterwards.
Entry* Find(Snapshot& s, UINT f) {
    for (Entry& e : s.entries)
        if (e.id == f) return &e;
    return nullptr;
}

// Needed whenever the contents are replaced: GetClipboardData looks in `handles` first and would
// otherwise hand out a block of the old contents.
void FreeHandles(State& st) {
    for (auto& [f, h] : st.handles) GlobalFree(h);
    st.handles.clear();
}

// Copies the block's whole size, not just up to a text terminator. The block still belongs to
// whoever held it; one that can't be locked gives an empty result.
std::vector<uint8_t> BlockBytes(HANDLE data) {
    std::vector<uint8_t> out;
    SIZE_T n = GlobalSize(data);
    if (const void* p = GlobalLock(data)) {
        out.assign(static_cast<const uint8_t*>(p), static_cast<const uint8_t*>(p) + n);
        GlobalUnlock(data);
    }
    return out;
}

// Text in the other form, terminated; the source is read up to its terminator.
std::vector<uint8_t> ConvertText(const Entry& from, UINT to) {
    std::vector<uint8_t> out;
    if (from.id == CF_UNICODETEXT) {
        // An odd last byte is dropped: 5 bytes hold 2 units.
        size_t units = from.bytes.size() / 2;
        std::u16string w(units, u'\0');
        if (units) memcpy(w.data(), from.bytes.data(), units * 2);
        // c_str() guarantees a terminator even if the source bytes had none, so the search for the
        // length stays inside the string.
        w.resize(std::char_traits<char16_t>::length(w.c_str()));
        // The first call only measures. The length passed leaves out the terminator, so `n` does
        // too and one byte is added for it: "Hi" gives n = 2 and 3 bytes.
        int n = WideCharToMultiByte(CP_UTF8, 0, w.c_str(), int(w.size()), nullptr, 0, nullptr, nullptr);
        out.resize(size_t(n) + 1);
        if (n) WideCharToMultiByte(CP_UTF8, 0, w.c_str(), int(w.size()), reinterpret_cast<char*>(out.data()), n, nullptr, nullptr);
        out[size_t(n)] = 0;
        (void)to;
    } else {
        std::string a(reinterpret_cast<const char*>(from.bytes.data()), from.bytes.size());
        a.resize(strlen(a.c_str()));
        int n = MultiByteToWideChar(CP_UTF8, 0, a.c_str(), int(a.size()), nullptr, 0);
        std::u16string w(size_t(n), u'\0');
        if (n) MultiByteToWideChar(CP_UTF8, 0, a.c_str(), int(a.size()), w.data(), n);
        out.resize((w.size() + 1) * 2, 0);
        memcpy(out.data(), w.data(), w.size() * 2);
    }
    return out;
}

// The text form present (set or announced) that a missing one can be made from.
Entry* TextSource(Snapshot& s, UINT wanted) {
    if (!IsText(wanted)) return nullptr;
    if (wanted == CF_UNICODETEXT) {
        if (Entry* e = Find(s, CF_TEXT)) return e;
        return Find(s, CF_OEMTEXT);
    }
    if (Entry* e = Find(s, wanted == CF_TEXT ? CF_OEMTEXT : CF_TEXT)) return e;
    return Find(s, CF_UNICODETEXT);
}

// Lists the entries in the order they were set, then the text forms that can be made from them.
// Counting, enumerating and the availability test all use this list, so they agree with one
// another.
std::vector<UINT> Formats(Snapshot& s) {
    std::vector<UINT> out;
    for (const Entry& e : s.entries) out.push_back(e.id);
    for (UINT t : {CF_TEXT, CF_OEMTEXT, CF_UNICODETEXT})
        if (!Find(s, t) && TextSource(s, t)) out.push_back(t);
    return out;
}

// The contents as this process sees them now: its open session's, else the store's.
Snapshot Current(State& st) {
    // During a session the store still holds the contents from before it, so reading it would miss
    // changes not yet written.
    if (st.openThread) return st.cur;
    Snapshot s;
    if (!StoreRead(s)) return st.cur;
    return s;
}

// A session belongs to the thread that opened it, not to the window it named.
bool OpenedByMe(State& st) { return st.openThread && st.openThread == GetCurrentThreadId(); }

// Asks the owner for a delayed format. Unlocks while the owner's window procedure runs.
void Render(State& st, std::unique_lock<std::mutex>& lock, UINT f) {
    Entry* e = Find(st.cur, f);
    if (!e || !e->delayed) return;
    if (st.cur.ownerPid == MyPid()) {
        // The window handle means something only in the owner's process, hence the pid test first.
        // With no live window the entry stays delayed, which callers must check for.
        HWND owner = reinterpret_cast<HWND>(static_cast<uintptr_t>(st.cur.ownerHwnd));
        if (!IsWindow(owner)) return;
        // Lets SetClipboardData accept this format from the handler without a session of its own
        // and without advancing the sequence number.
        st.renderingLocal = f;
        lock.unlock();
        SendMessageA(owner, WM_RENDERFORMAT, f, 0);
        lock.lock();
        st.renderingLocal = 0;
    } else if (st.cur.ownerPid) {
        // Copied before unlocking, since `e` may dangle once other threads can change the entries.
        std::string name = e->name;
        std::vector<uint8_t> bytes;
        uint32_t pid = st.cur.ownerPid;
        lock.unlock();
        bool ok = RemoteRender(pid, name, f, bytes);
        lock.lock();
        // The contents may have changed during the wait. Only an entry that is still delayed is
        // filled, so data set meanwhile is not overwritten.
        if (ok && (e = Find(st.cur, f)) && e->delayed) {
            e->bytes = std::move(bytes);
            e->delayed = false;
            st.dirty = true;  // the rendered data is kept for later readers
        }
    }
}

// Call it before the owner fields in `cur` are replaced, as they say whom to tell. A pid of 0
// means there is nobody to tell.
void TellOwnerItLost(State& st, std::unique_lock<std::mutex>& lock) {
    if (st.cur.ownerPid == MyPid()) {
        HWND owner = reinterpret_cast<HWND>(static_cast<uintptr_t>(st.cur.ownerHwnd));
        st.localOwner = nullptr;
        if (owner && IsWindow(owner)) {
            lock.unlock();
            SendMessageA(owner, WM_DESTROYCLIPBOARD, 0, 0);
            lock.lock();
        }
    } else if (st.cur.ownerPid) {
        RemoteLostOwnership(st.cur.ownerPid);
    }
}

// On the SDL back end the desktop's clipboard text, when another program copied since we last
// handed it text, becomes the clipboard's contents.
void TakeDesktopText(State& st, std::unique_lock<std::mutex>& lock) {
    std::string text;
    // The last test recognises text already exchanged with the desktop. Without it, a program that
    // copied "abc" along with richer formats would lose those at the next open, replaced by plain
    // "abc".
    if (!kwplat::win::TheBackend().DesktopTextGet(text) || text.empty() || text == st.cur.desktopText) return;
    TellOwnerItLost(st, lock);
    FreeHandles(st);
    st.cur.entries.clear();
    Entry e;
    e.id = CF_TEXT;
    e.bytes.assign(text.begin(), text.end());
    e.bytes.push_back(0);
    st.cur.entries.push_back(std::move(e));
    // Marks the contents as having no owner, so nobody is later asked to render them or told of
    // their loss.
    st.cur.ownerPid = 0;
    st.cur.ownerHwnd = 0;
    st.cur.desktopText = text;
    ++st.cur.seq;
    st.dirty = true;
}

}  // namespace

// Matches names without regard to case and keeps the first spelling. The first name registered
// gets 0xC000, the third 0xC002; 0 means failure.
UINT FormatIdOfName(const std::string& name) {
    if (name.empty() || name.size() > 255) return 0;
    std::lock_guard<std::mutex> g(g_namesLock);
    auto& names = Names();
    for (size_t i = 0; i < names.size(); ++i)
        if (names[i].size() == name.size() && strncasecmp(names[i].c_str(), name.c_str(), name.size()) == 0)
            return UINT(0xC000 + i);
    // Keeps the highest id at 0xFFFE.
    if (names.size() >= 0x3FFF) return 0;
    names.push_back(name);
    return UINT(0xC000 + names.size() - 1);
}

std::string FormatNameOf(UINT id) {
    std::lock_guard<std::mutex> g(g_namesLock);
    if (id < 0xC000 || id - 0xC000 >= Names().size()) return std::string();
    return Names()[id - 0xC000];
}

// Runs on the listener thread. The owner's window answers WM_RENDERFORMAT by calling
// SetClipboardData, which sees remoteActive and puts the bytes in remoteBytes. One request is
// served at a time; a second is refused.
bool ServeRender(UINT f, std::vector<uint8_t>& out) {
    State& st = S();
    std::unique_lock<std::mutex> lock(st.m);
    HWND owner = st.localOwner;
    if (!owner || st.remoteActive) return false;
    st.remoteActive = true;
    st.remoteFormat = f;
    st.remoteGot = false;
    st.remoteBytes.clear();
    lock.unlock();
    DWORD_PTR result = 0;
    // The time limit keeps a hung window from holding the listener thread for good. Whether data
    // came is told by remoteGot, not by the message's result.
    if (IsWindow(owner)) SendMessageTimeoutA(owner, WM_RENDERFORMAT, f, 0, SMTO_NORMAL, 10000, &result);
    lock.lock();
    st.remoteActive = false;
    out = std::move(st.remoteBytes);
    return st.remoteGot;
}

void ServeLostOwnership() {
    State& st = S();
    HWND owner;
    {
        std::lock_guard<std::mutex> g(st.m);
        owner = st.localOwner;
        // Cleared under the lock, so a repeated notice sends no second message.
        st.localOwner = nullptr;
    }
    if (owner && IsWindow(owner)) SendMessageA(owner, WM_DESTROYCLIPBOARD, 0, 0);
}

// Hook of DestroyWindow: the owner is going; let it render what it only announced.
void WindowDestroyed(HWND hwnd) {
    State& st = S();
    {
        std::lock_guard<std::mutex> g(st.m);
        // Any window other than the clipboard's owner leaves here, before the store is touched.
        if (!hwnd || hwnd != st.localOwner) return;
    }
    Snapshot s = Current(st);
    bool delayed = false;
    for (const Entry& e : s.entries) delayed |= e.delayed;
    // No session is open at this point: by the Win32 convention the handler opens the clipboard
    // itself, sets its data and closes it.
    if (delayed && s.ownerPid == MyPid() && s.ownerHwnd == uint64_t(reinterpret_cast<uintptr_t>(hwnd)))
        SendMessageA(hwnd, WM_RENDERALLFORMATS, 0, 0);
    // What is still only announced can no longer be rendered.
    if (OpenClipboard(nullptr)) {
        {
            std::lock_guard<std::mutex> g(st.m);
            // Tested again because the contents may have been replaced since the snapshot above
            // was taken.
            if (st.cur.ownerPid == MyPid() && st.cur.ownerHwnd == uint64_t(reinterpret_cast<uintptr_t>(hwnd))) {
                auto& en = st.cur.entries;
                en.erase(std::remove_if(en.begin(), en.end(), [](const Entry& e) { return e.delayed; }), en.end());
                st.cur.ownerHwnd = 0;
                st.dirty = true;
            }
            st.localOwner = nullptr;
        }
        CloseClipboard();
    }
}

}  // namespace kwplat::clip

using namespace kwplat::clip;

extern "C" {

BOOL OpenClipboard(HWND owner) {
    State& st = S();
    std::unique_lock<std::mutex> lock(st.m);
    DWORD me = GetCurrentThreadId();
    // Opening again from the same thread only changes the window. Sessions are not counted, so a
    // single CloseClipboard ends it.
    if (st.openThread == me) {
        st.openWindow = owner;
        return TRUE;
    }
    // The test for a session in this process comes first, so StoreLock is not called while this
    // process already holds the lock.
    if (st.openThread || !StoreLock()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    Snapshot s;
    // An equal sequence number means `cur` is still up to date and its blocks can be kept;
    // otherwise they belong to old contents and go.
    if (StoreRead(s) && s.seq != st.cur.seq) {
        FreeHandles(st);
        st.cur = std::move(s);
    }
    st.openThread = me;
    st.openWindow = owner;
    st.dirty = false;
    // Must follow the store read, whose desktopText it compares with, and the reset of `dirty`,
    // which it may set again.
    TakeDesktopText(st, lock);
    return TRUE;
}

BOOL CloseClipboard() {
    State& st = S();
    std::string desktop;
    bool giveDesktop = false;
    {
        std::unique_lock<std::mutex> lock(st.m);
        if (!OpenedByMe(st)) {
            SetLastError(ERROR_CLIPBOARD_NOT_OPEN);
            return FALSE;
        }
        if (st.dirty) {
            Entry* text = Find(st.cur, CF_TEXT);
            Entry* wide = Find(st.cur, CF_UNICODETEXT);
            // A delayed text is not rendered just for the desktop; only data already present is
            // handed over.
            if (text && !text->delayed) {
                desktop.assign(reinterpret_cast<const char*>(text->bytes.data()), text->bytes.size());
                giveDesktop = true;
            } else if (wide && !wide->delayed) {
                std::vector<uint8_t> a = ConvertText(*wide, CF_TEXT);
                desktop.assign(reinterpret_cast<const char*>(a.data()), a.size());
                giveDesktop = true;
            }
            // The block's bytes include the terminator and whatever follows it; the desktop gets
            // only the text before it.
            desktop.resize(strlen(desktop.c_str()));
            // Recorded before the store is written, so other processes also recognise this text
            // when the desktop offers it back.
            if (giveDesktop) st.cur.desktopText = desktop;
            StoreWrite(st.cur);
        }
        StoreUnlock();
        st.openThread = 0;
        st.openWindow = nullptr;
        st.dirty = false;
    }
    // Done after both locks are released, so a slow desktop does not hold up other users of the
    // clipboard.
    if (giveDesktop) kwplat::win::TheBackend().DesktopTextSet(desktop);
    return TRUE;
}

BOOL EmptyClipboard() {
    State& st = S();
    std::unique_lock<std::mutex> lock(st.m);
    if (!OpenedByMe(st)) {
        SetLastError(ERROR_CLIPBOARD_NOT_OPEN);
        return FALSE;
    }
    // Comes first, while `cur` still names the previous owner.
    TellOwnerItLost(st, lock);
    FreeHandles(st);
    st.cur.entries.clear();
    ++st.cur.seq;
    st.cur.ownerPid = MyPid();
    // The window given to OpenClipboard becomes the owner. If that was null, no window can be
    // asked to render formats announced later.
    st.cur.ownerHwnd = uint64_t(reinterpret_cast<uintptr_t>(st.openWindow));
    st.localOwner = st.openWindow;
    st.dirty = true;
    if (st.openWindow) EnsureListener();
    return TRUE;
}

HANDLE SetClipboardData(UINT format, HANDLE data) {
    State& st = S();
    std::unique_lock<std::mutex> lock(st.m);
    if (format == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // Stands before the session check because a handler rendering for another process has no
    // session open here.
    if (st.remoteActive && st.remoteFormat == format && data) {
        // Rendering for another process: the bytes go to it; the block is the clipboard's.
        st.remoteBytes = BlockBytes(data);
        st.remoteGot = true;
        GlobalFree(data);
        return data;
    }
    // The handler may run on a different thread from the one that opened the clipboard, so the
    // format under way is what admits it.
    const bool rendering = st.renderingLocal == format;
    if (!rendering && !OpenedByMe(st)) {
        SetLastError(ERROR_CLIPBOARD_NOT_OPEN);
        return nullptr;
    }
    Entry* e = Find(st.cur, format);
    if (!e) {
        st.cur.entries.push_back(Entry{});
        e = &st.cur.entries.back();
        e->id = format;
        e->name = FormatNameOf(format);
    }
    if (data) {
        // The bytes are for the store and other processes; the block itself is kept in `handles`
        // for readers in this one.
        e->bytes = BlockBytes(data);
        e->delayed = false;
        auto h = st.handles.find(format);
        // Setting the same block again must not free it.
        if (h != st.handles.end() && h->second != data) GlobalFree(h->second);
        st.handles[format] = data;
    } else {
        e->bytes.clear();
        // Null data only announces the format; the owner is asked for it when somebody reads it.
        e->delayed = true;
    }
    // Rendering fills in contents that were already counted, so the number stays the same.
    if (!rendering) ++st.cur.seq;
    st.dirty = true;
    return data;
}

// The block returned stays the clipboard's: callers must not free it, and it is gone once the
// contents are replaced.
HANDLE GetClipboardData(UINT format) {
    State& st = S();
    std::unique_lock<std::mutex> lock(st.m);
    if (!OpenedByMe(st)) {
        SetLastError(ERROR_CLIPBOARD_NOT_OPEN);
        return nullptr;
    }
    if (auto h = st.handles.find(format); h != st.handles.end()) return h->second;
    Entry* e = Find(st.cur, format);
    if (!e) {
        Entry* src = TextSource(st.cur, format);
        if (!src) return nullptr;
        // The id is kept rather than the pointer, because Render may unlock and the entry is then
        // looked up again.
        UINT from = src->id;
        Render(st, lock, from);
        src = Find(st.cur, from);
        if (!src || src->delayed) return nullptr;
        Entry made;
        made.id = format;
        made.bytes = ConvertText(*src, format);
        st.cur.entries.push_back(std::move(made));  // kept for this session only; not announced
        e = &st.cur.entries.back();
    } else if (e->delayed) {
        Render(st, lock, format);
        // Rendering in this process leaves a block in `handles`; rendering in another one leaves
        // only bytes, which are copied into a new block below.
        if (auto h = st.handles.find(format); h != st.handles.end()) return h->second;
        e = Find(st.cur, format);
        if (!e || e->delayed) return nullptr;
    }
    HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, e->bytes.size());
    if (!h) return nullptr;
    if (void* p = GlobalLock(h)) {
        if (!e->bytes.empty()) memcpy(p, e->bytes.data(), e->bytes.size());
        GlobalUnlock(h);
    }
    st.handles[format] = h;
    return h;
}

// Needs no session and renders nothing: a delayed format, or a text form that could be made,
// counts as available.
BOOL IsClipboardFormatAvailable(UINT format) {
    State& st = S();
    std::lock_guard<std::mutex> g(st.m);
    Snapshot s = Current(st);
    for (UINT f : Formats(s))
        if (f == format) return TRUE;
    return FALSE;
}

int CountClipboardFormats() {
    State& st = S();
    std::lock_guard<std::mutex> g(st.m);
    Snapshot s = Current(st);
    return int(Formats(s).size());
}

UINT EnumClipboardFormats(UINT format) {
    State& st = S();
    std::lock_guard<std::mutex> g(st.m);
    if (!OpenedByMe(st)) {
        SetLastError(ERROR_CLIPBOARD_NOT_OPEN);
        return 0;
    }
    std::vector<UINT> all = Formats(st.cur);
    // Clears the error so that a 0 at the end of the list can be told from the 0 for a clipboard
    // that isn't open.
    SetLastError(ERROR_SUCCESS);
    if (format == 0) return all.empty() ? 0 : all[0];
    // With only CF_TEXT set the list is 1, 7, 13: passing 0 gives 1, 1 gives 7, 7 gives 13, and 13
    // gives 0. A format not in the list also gives 0.
    for (size_t i = 0; i + 1 < all.size(); ++i)
        if (all[i] == format) return all[i + 1];
    return 0;
}

UINT RegisterClipboardFormatA(LPCSTR name) {
    UINT id = name ? FormatIdOfName(name) : 0;
    if (!id) SetLastError(ERROR_INVALID_PARAMETER);
    return id;
}

int GetClipboardFormatNameA(UINT format, LPSTR name, int size) {
    std::string n = FormatNameOf(format);
    if (n.empty() || !name || size <= 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // Leaves room for the terminator: a 9-character name in a buffer of 5 is cut to 4 characters,
    // and 4 is returned.
    size_t k = std::min(n.size(), size_t(size - 1));
    memcpy(name, n.data(), k);
    name[k] = 0;
    return int(k);
}

HWND GetClipboardOwner() {
    State& st = S();
    Snapshot s;
    {
        std::lock_guard<std::mutex> g(st.m);
        s = Current(st);
    }
    // An owner in another process is reported as null, since its window handle has no meaning
    // here.
    if (s.ownerPid != MyPid()) return nullptr;
    HWND h = reinterpret_cast<HWND>(static_cast<uintptr_t>(s.ownerHwnd));
    return IsWindow(h) ? h : nullptr;
}

HWND GetOpenClipboardWindow() {
    State& st = S();
    std::lock_guard<std::mutex> g(st.m);
    // Knows only about sessions of this process. Null can also mean that the clipboard was opened
    // without a window.
    return st.openThread ? st.openWindow : nullptr;
}

DWORD GetClipboardSequenceNumber() {
    State& st = S();
    std::lock_guard<std::mutex> g(st.m);
    // During a session the number in `cur` may already be ahead of the store's.
    if (st.openThread) return st.cur.seq;
    Snapshot s;
    return StoreRead(s) ? s.seq : st.cur.seq;
}

}  // extern "C"
