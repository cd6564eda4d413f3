// Window classes and the process's string atoms: RegisterClassExA and friends, class longs,
// and RegisterWindowMessageA (which shares the atom range 0xC000-0xFFFF with classes).
// Does not own windows; CreateWindowExA looks classes up here. Load: a few dozen classes,
// registered at start-up; lookups on every window creation.
#include <strings.h>

#include <cstring>

#include "platform/src/win_internal.h"

namespace kwplat::win {
namespace {

// Keeps the process's window classes in one table and finds them by name or atom. Registration
// checks the caller's structure, looks for a clash, takes an atom and stores an owned record,
// which the query and class-long functions later read or change. The exported functions nest while
// holding WinLock, so that lock has to be recursive. Records sit behind unique_ptr so that
// pointers to them survive growth of the vector.
struct ClassTable {
    std::vector<std::unique_ptr<WndClass>> classes;
    std::vector<std::string> atoms;  // atom 0xC000 + i names atoms[i]
};

ClassTable& Classes() {
    static auto* table = new ClassTable();
    return *table;
}

// Atoms are shared by class names and registered messages; names compare without case.
ATOM AddAtom(const char* name) {
    auto& atoms = Classes().atoms;
    for (size_t i = 0; i < atoms.size(); ++i)
        if (strcasecmp(atoms[i].c_str(), name) == 0) return static_cast<ATOM>(0xC000 + i);
    // The list stops at 0x3FFF names, so the last atom is 0xC000 + 0x3FFE = 0xFFFE and the cast
    // cannot wrap; 0 means full.
    if (atoms.size() >= 0x3FFF) return 0;
    atoms.emplace_back(name);
    return static_cast<ATOM>(0xC000 + atoms.size() - 1);
}

bool ValidName(LPCSTR name) {
    if (name == nullptr) return false;
    // An atom passed as a name is a small number, not an address, so it must be sorted out before
    // strnlen reads memory.
    if (IS_INTRESOURCE(name)) return LOWORD(reinterpret_cast<ULONG_PTR>(name)) != 0;
    size_t n = strnlen(name, 256);
    return n > 0 && n < 256;
}

}  // namespace

// Built on first use, so a registrar may be added from another source file's static initialiser
// whatever order those run in.
std::vector<void (*)()>& BuiltinRegistrars() {
    static auto* list = new std::vector<void (*)()>();
    return *list;
}

// FindClass walks the list once, so a registrar added after that walk is not run by it, and one
// added during the walk could move the vector under the loop.
void AddBuiltinClass(void (*registrar)()) { BuiltinRegistrars().push_back(registrar); }

WndClass* FindClass(LPCSTR name) {
    if (!ValidName(name)) return nullptr;
    // The standard controls' and dialogs' classes, and every other system class that asked to
    // be registered, are registered on the first look-up.
    static bool registering = false, registered = false;
    // A registrar that calls RegisterClassExA comes back into this function; `registering` makes
    // the inner call skip the block and go straight to the search instead of recursing without
    // end. The flags are plain statics, so call this with WinLock held.
    if (!registered && !registering) {
        registering = true;
        RegisterSystemClasses();
        for (auto registrar : BuiltinRegistrars()) registrar();
        registered = true;
    }
    for (auto& c : Classes().classes) {
        if (IS_INTRESOURCE(name)) {
            if (c->atom == LOWORD(reinterpret_cast<ULONG_PTR>(name))) return c.get();
        } else if (strcasecmp(c->name.c_str(), name) == 0) {
            return c.get();
        }
    }
    return nullptr;
}

}  // namespace kwplat::win

using namespace kwplat::win;
using kwplat::WaitLock;
using namespace kwplat;

extern "C" {

ATOM RegisterClassExA(const WNDCLASSEXA* wc) {
    if (!wc || wc->cbSize != sizeof(WNDCLASSEXA) || !wc->lpfnWndProc || !ValidName(wc->lpszClassName) ||
        IS_INTRESOURCE(wc->lpszClassName) || wc->cbClsExtra < 0 || wc->cbWndExtra < 0 || wc->cbClsExtra > 40960 ||
        wc->cbWndExtra > 40960) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    Lock lock(WinLock());
    // The look-up also brings in the system classes on first use, so a caller cannot take a name
    // they hold. The instance handle is stored but plays no part in the clash test.
    if (FindClass(wc->lpszClassName)) {
        SetLastError(ERROR_CLASS_ALREADY_EXISTS);
        return 0;
    }
    auto c = std::make_unique<WndClass>();
    c->name = wc->lpszClassName;
    c->atom = AddAtom(wc->lpszClassName);
    if (c->atom == 0) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
    c->style = wc->style;
    c->proc = wc->lpfnWndProc;
    c->clsExtra = wc->cbClsExtra;
    c->wndExtra = wc->cbWndExtra;
    c->instance = wc->hInstance;
    c->icon = wc->hIcon;
    c->iconSm = wc->hIconSm;
    c->cursor = wc->hCursor;
    c->background = wc->hbrBackground;
    c->menuName = wc->lpszMenuName;
    c->extra.assign(static_cast<size_t>(wc->cbClsExtra), 0);
    // Read before the move, which leaves c null.
    ATOM atom = c->atom;
    Classes().classes.push_back(std::move(c));
    return atom;
}

ATOM RegisterClassA(const WNDCLASSA* wc) {
    if (!wc) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    WNDCLASSEXA ex{sizeof(WNDCLASSEXA), wc->style, wc->lpfnWndProc, wc->cbClsExtra, wc->cbWndExtra, wc->hInstance,
                   wc->hIcon, wc->hCursor, wc->hbrBackground, wc->lpszMenuName, wc->lpszClassName, nullptr};
    return RegisterClassExA(&ex);
}

// The instance is ignored, and className may be an atom. The name's atom stays in the list, so
// registering the name again gives the same number.
BOOL UnregisterClassA(LPCSTR className, HINSTANCE) {
    Lock lock(WinLock());
    WndClass* c = FindClass(className);
    if (!c) {
        SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
        return FALSE;
    }
    if (c->windows > 0) {  // windows still use it: their records point at the class
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    auto& list = Classes().classes;
    for (auto it = list.begin(); it != list.end(); ++it)
        if (it->get() == c) {
            list.erase(it);
            break;
        }
    return TRUE;
}

// The class name in the result points into the record, not to a copy, so it is valid only until
// the class is unregistered.
BOOL GetClassInfoExA(HINSTANCE, LPCSTR className, WNDCLASSEXA* out) {
    Lock lock(WinLock());
    WndClass* c = FindClass(className);
    if (!c || !out) {
        SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
        return FALSE;
    }
    *out = WNDCLASSEXA{sizeof(WNDCLASSEXA), c->style, c->proc, c->clsExtra, c->wndExtra, c->instance, c->icon,
                       c->cursor, c->background, c->menuName, c->name.c_str(), c->iconSm};
    return TRUE;
}

BOOL GetClassInfoA(HINSTANCE instance, LPCSTR className, WNDCLASSA* out) {
    WNDCLASSEXA ex{};
    if (!out || !GetClassInfoExA(instance, className, &ex)) return FALSE;
    *out = WNDCLASSA{ex.style, ex.lpfnWndProc, ex.cbClsExtra, ex.cbWndExtra, ex.hInstance,
                     ex.hIcon, ex.hCursor, ex.hbrBackground, ex.lpszMenuName, ex.lpszClassName};
    return TRUE;
}

ULONG_PTR GetClassLongPtrA(HWND hwnd, int index) {
    Lock lock(WinLock());
    Window* w = FromHandle(hwnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    WndClass* c = w->cls;
    if (index >= 0) {
        // With 16 extra bytes and an 8-byte LONG_PTR, index 8 is the last that fits (8 + 8 = 16)
        // and 9 is refused.
        if (static_cast<size_t>(index) + sizeof(LONG_PTR) > c->extra.size()) {
            SetLastError(ERROR_INVALID_PARAMETER);  // never read past the class's extra bytes
            return 0;
        }
        ULONG_PTR v = 0;
        memcpy(&v, c->extra.data() + index, sizeof v);
        return v;
    }
    switch (index) {
        case GCLP_MENUNAME: return reinterpret_cast<ULONG_PTR>(c->menuName);
        case GCLP_HBRBACKGROUND: return reinterpret_cast<ULONG_PTR>(c->background);
        case GCLP_HCURSOR: return reinterpret_cast<ULONG_PTR>(c->cursor);
        case GCLP_HICON: return reinterpret_cast<ULONG_PTR>(c->icon);
        case GCLP_HICONSM: return reinterpret_cast<ULONG_PTR>(c->iconSm);
        case GCLP_HMODULE: return reinterpret_cast<ULONG_PTR>(c->instance);
        case GCL_CBWNDEXTRA: return static_cast<ULONG_PTR>(c->wndExtra);
        case GCL_CBCLSEXTRA: return static_cast<ULONG_PTR>(c->clsExtra);
        case GCLP_WNDPROC: return reinterpret_cast<ULONG_PTR>(c->proc);
        case GCL_STYLE: return c->style;
        case GCW_ATOM: return c->atom;
        default: SetLastError(ERROR_INVALID_PARAMETER); return 0;
    }
}

ULONG_PTR SetClassLongPtrA(HWND hwnd, int index, LONG_PTR value) {
    Lock lock(WinLock());
    Window* w = FromHandle(hwnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    // The getter has already set the last error for a bad index, which is why the range check
    // below returns 0 without setting one.
    ULONG_PTR old = GetClassLongPtrA(hwnd, index);
    WndClass* c = w->cls;
    if (index >= 0) {
        if (static_cast<size_t>(index) + sizeof(LONG_PTR) > c->extra.size()) return 0;
        memcpy(c->extra.data() + index, &value, sizeof value);
        return old;
    }
    // The menu name, module, extra sizes and atom can be read but not set; they end in the default
    // case.
    switch (index) {
        case GCLP_HBRBACKGROUND: c->background = reinterpret_cast<HBRUSH>(value); break;
        case GCLP_HCURSOR: c->cursor = reinterpret_cast<HCURSOR>(value); break;
        case GCLP_HICON: c->icon = reinterpret_cast<HICON>(value); break;
        case GCLP_HICONSM: c->iconSm = reinterpret_cast<HICON>(value); break;
        case GCLP_WNDPROC: c->proc = reinterpret_cast<WNDPROC>(value); break;
        case GCL_STYLE: c->style = static_cast<UINT>(value); break;
        default: SetLastError(ERROR_INVALID_PARAMETER); return 0;
    }
    return old;
}

int GetClassNameA(HWND hwnd, LPSTR buffer, int size) {
    Lock lock(WinLock());
    Window* w = FromHandle(hwnd);
    if (!w || !buffer || size <= 0) return 0;
    int n = static_cast<int>(w->cls->name.size());
    // Room is kept for the terminator: "Button" into size 4 copies "But" and returns 3, while size
    // 1 writes just the terminator and returns 0.
    if (n > size - 1) n = size - 1;
    memcpy(buffer, w->cls->name.data(), static_cast<size_t>(n));
    buffer[n] = 0;
    return n;
}

UINT RegisterWindowMessageA(LPCSTR name) {
    // ValidName accepts atoms, so they are ruled out separately: AddAtom would read one as a
    // string address.
    if (!name || IS_INTRESOURCE(name) || !ValidName(name)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    Lock lock(WinLock());
    // The atom serves as the message number, so the same name in any case gives the same number,
    // even when a class already holds that name.
    return AddAtom(name);
}

}  // extern "C"
