// Text helpers beside the message boxes: boxes by string id, window and dialog-item texts from
// format strings, lines appended to multi-line edits, insert-style composition, sound events,
// dialog fonts and texts shortened with an ellipsis. The boxes themselves live in msgbox.cpp.
// Load: UI thread, a few calls per dialog; nothing here is on a hot path.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "kernel/foundation/lang.h"
#include "kernel/foundation/msgbox.h"
#include "kernel/foundation/printf.h"
#include "kernel/foundation/uilook.h"
#include "platform/controls.h"
#include "platform/dialog.h"
#include "platform/gdi.h"
#include "platform/text.h"
#include "platform/window.h"

namespace {

// Texts with '%' or '$' are formatted; others are taken as they stand.
std::string Compose(const char* format, va_list args) {
    if (!format) return {};
    if (!KwHasFormatChars(format)) return format;
    char buffer[KW_PRINTF_MAXTEXT];
    KwVPrintF(buffer, format, args);
    return buffer;
}

const char* StringOf(tKWLANG* lang, unsigned id) {
    const char* text = KwGetString(lang, id);
    if (!text || !*text) text = KwGetString2(lang, id);
    return text ? text : "";
}

int SetText(HWND window, const std::string& text) {
    return SetWindowTextA(window, text.c_str()) ? static_cast<int>(text.size()) : 0;
}

void AppendToEdit(HWND edit, const char* text) {
    SendMessageA(edit, EM_SETSEL, static_cast<WPARAM>(-1), -1);
    SendMessageA(edit, EM_REPLACESEL, 0, reinterpret_cast<LPARAM>(text));
}

}  // namespace

int KwMsgBoxId(tKWLANG* lang, HWND owner, unsigned flags, unsigned stringId, ...) {
    va_list args;
    va_start(args, stringId);
    const std::string text = Compose(StringOf(lang, stringId), args);
    va_end(args);
    return KwMessageBox(owner, text.c_str(), nullptr, flags);
}

int KwSetWindowText(HWND window, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const std::string text = Compose(format, args);
    va_end(args);
    return SetText(window, text);
}

int KwSetWindowTextId(tKWLANG* lang, HWND window, unsigned stringId, ...) {
    va_list args;
    va_start(args, stringId);
    const std::string text = Compose(StringOf(lang, stringId), args);
    va_end(args);
    return SetText(window, text);
}

int KwSetDlgItemText(HWND dialog, int controlId, const char* format, ...) {
    if (!format) return 0;
    va_list args;
    va_start(args, format);
    const std::string text = Compose(format, args);
    va_end(args);
    return SetDlgItemTextA(dialog, controlId, text.c_str()) ? static_cast<int>(text.size()) : 0;
}

int KwSetDlgItemTextId(tKWLANG* lang, HWND dialog, int controlId, unsigned stringId, ...) {
    va_list args;
    va_start(args, stringId);
    const std::string text = Compose(StringOf(lang, stringId), args);
    va_end(args);
    return SetDlgItemTextA(dialog, controlId, text.c_str()) ? static_cast<int>(text.size()) : 0;
}

int KwMEditPrintF(HWND edit, const char* format, ...) {
    if (!format) {
        SetWindowTextA(edit, "");
        return 0;
    }
    const bool keepOpen = *format == '~';
    while (*format == '~') ++format;
    char buffer[KW_PRINTF_MAXTEXT];
    va_list args;
    va_start(args, format);
    const int length = KwVPrintF(buffer, format, args);
    va_end(args);
    AppendToEdit(edit, buffer);
    if (!keepOpen) AppendToEdit(edit, "\r\n");
    return length;
}

namespace {

// One insert of a composition pattern: its printf conversion ("s" unless "!fmt!" names one).
struct Insert {
    std::string conversion = "s";
    bool used = false;
};

bool IsIntegerConversion(const std::string& c) {
    return !c.empty() && std::strchr("diouxXc", c.back()) != nullptr;
}
bool IsWideInteger(const std::string& c) {
    return c.find("ll") != std::string::npos || c.find("I64") != std::string::npos ||
           c.find('l') != std::string::npos || c.find('z') != std::string::npos;
}

// Reads "%n" or "%n!fmt!" at p (p after '%'); returns the index (0 when not an insert).
int ParseInsert(const char*& p, std::string* conversion) {
    if (*p < '1' || *p > '9') return 0;
    int n = *p++ - '0';
    if (*p >= '0' && *p <= '9') n = n * 10 + (*p++ - '0');
    if (*p == '!') {
        const char* end = std::strchr(p + 1, '!');
        if (end) {
            if (conversion) *conversion = std::string(p + 1, end);
            p = end + 1;
        }
    }
    return n;
}

}  // namespace

int KwComposeStr(char* buffer, unsigned size, const char* format, ...) {
    if (!buffer || size == 0) return 0;
    buffer[0] = 0;
    if (!format) return 0;

    // The arguments are taken in insert order, so each insert's type must be known first.
    Insert inserts[100];
    int highest = 0;
    for (const char* p = format; *p;) {
        if (*p++ != '%') continue;
        std::string conversion = "s";
        const int n = ParseInsert(p, &conversion);
        if (n) {
            inserts[n].conversion = conversion;
            inserts[n].used = true;
            if (n > highest) highest = n;
        } else if (*p) {
            ++p;
        }
    }
    std::vector<std::string> values(highest + 1);
    va_list args;
    va_start(args, format);
    for (int i = 1; i <= highest; ++i) {
        char text[512];
        const std::string fmt = "%" + inserts[i].conversion;
        if (!inserts[i].used) {
            (void)va_arg(args, void*);
        } else if (IsIntegerConversion(inserts[i].conversion)) {
            if (IsWideInteger(inserts[i].conversion)) {
                std::string wide = fmt;
                const size_t at = wide.find("I64");
                if (at != std::string::npos) wide.replace(at, 3, "ll");
                std::snprintf(text, sizeof text, wide.c_str(), va_arg(args, long long));
            } else {
                std::snprintf(text, sizeof text, fmt.c_str(), va_arg(args, int));
            }
            values[i] = text;
        } else if (inserts[i].conversion.back() == 's') {
            const char* s = va_arg(args, const char*);
            std::snprintf(text, sizeof text, fmt.c_str(), s ? s : "");
            values[i] = text;
        } else {
            (void)va_arg(args, void*);
        }
    }
    va_end(args);

    std::string out;
    for (const char* p = format; *p;) {
        if (*p != '%') {
            out += *p++;
            continue;
        }
        ++p;
        const int n = ParseInsert(p, nullptr);
        if (n) {
            out += values[n];
            continue;
        }
        const char c = *p;
        if (!c) break;
        ++p;
        if (c == '0') break;  // ends the text without anything further
        switch (c) {
            case 'n':
                out += "\r\n";
                break;
            case 'r':
                out += '\r';
                break;
            case 't':
                out += '\t';
                break;
            default:
                out += c;  // "%%", "%!", "%." and "% " give the character itself
        }
    }
    // Like the system's composer, a text that does not fit is a failure, not a cut text.
    if (out.size() + 1 > size) return 0;
    std::memcpy(buffer, out.c_str(), out.size() + 1);
    return static_cast<int>(out.size());
}

BOOL KwBeep(int kind) {
    // Sound events map onto the platform's alert sounds; the end of a long operation uses the
    // plain alert, as there is no sound scheme to name it in.
    UINT type;
    switch (kind) {
        case 1:
            type = MB_ICONEXCLAMATION;
            break;
        case 2:
            type = MB_ICONASTERISK;
            break;
        case 3:
            type = MB_ICONQUESTION;
            break;
        default:
            type = MB_OK;
    }
    return MessageBeep(type);
}

namespace {

struct FontTarget {
    HFONT font;
    bool editsOnly;
};

BOOL CALLBACK SetChildFont(HWND child, LPARAM param) {
    const auto* target = reinterpret_cast<const FontTarget*>(param);
    if (target->editsOnly) {
        char name[32] = {};
        GetClassNameA(child, name, sizeof name);
        if (lstrcmpiA(name, "Edit") != 0 && lstrcmpiA(name, "ComboBox") != 0) return TRUE;
    }
    SendMessageA(child, WM_SETFONT, reinterpret_cast<WPARAM>(target->font), TRUE);
    return TRUE;
}

// The double-byte systems' dialog font, made once and kept for the process rather than made
// (and leaked) on every call.
HFONT DoubleByteDialogFont() {
    static HFONT font = [] {
        LOGFONTA lf{};
        if (!SystemParametersInfoA(SPI_GETICONTITLELOGFONT, sizeof lf, &lf, 0)) return HFONT{};
        HDC screen = GetDC(nullptr);
        const int limit = screen ? (10 * GetDeviceCaps(screen, LOGPIXELSY) + 36) / 72 : 13;
        if (screen) ReleaseDC(nullptr, screen);
        if (lf.lfHeight < -limit) lf.lfHeight = -limit;
        if (lf.lfHeight > limit) lf.lfHeight = limit;
        return CreateFontIndirectA(&lf);
    }();
    return font;
}

constexpr int kSmDbcsEnabled = 42;

}  // namespace

int KwSetDlgFont(HWND dialog, HFONT font) {
    if (!font && GetSystemMetrics(kSmDbcsEnabled)) font = DoubleByteDialogFont();
    if (!font) font = static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
    FontTarget target{font, false};
    EnumChildWindows(dialog, SetChildFont, reinterpret_cast<LPARAM>(&target));
    return 1;
}

int KwSetEditCtrlFont(HWND dialog, HFONT font) {
    // Western systems keep the dialog's own font in edits.
    if (GetACP() == 1252) return 0;
    FontTarget target{font ? font : KwGetUIFont(DEFAULT_GUI_FONT), true};
    EnumChildWindows(dialog, SetChildFont, reinterpret_cast<LPARAM>(&target));
    return 1;
}

namespace {

bool Extent(HDC dc, const std::string& text, int* width) {
    SIZE size{};
    if (!GetTextExtentPoint32A(dc, text.c_str(), static_cast<int>(text.size()), &size)) return false;
    *width = size.cx;
    return true;
}

// Shortens text from the end (fromFront false) or the front, a whole character at a time, so
// that a multibyte character is never cut in two.
BOOL Ellipsis(HDC dc, char* text, int size, int width, bool fromFront) {
    if (!text || size <= 0) return FALSE;
    const int usable = width - 2;
    std::string work(text, strnlen(text, static_cast<size_t>(size)));
    int extent = 0;
    if (!Extent(dc, work, &extent)) return FALSE;
    if (extent <= usable) return TRUE;
    while (!work.empty()) {
        if (fromFront) {
            const char* next = CharNextA(work.c_str());
            work.erase(0, static_cast<size_t>(next - work.c_str()));
        } else {
            const char* prev = CharPrevA(work.c_str(), work.c_str() + work.size());
            work.resize(static_cast<size_t>(prev - work.c_str()));
        }
        if (work.empty()) break;
        const std::string candidate = fromFront ? "..." + work : work + "...";
        if (!Extent(dc, candidate, &extent)) return FALSE;
        if (extent <= usable && static_cast<int>(candidate.size()) + 1 <= size) {
            std::memcpy(text, candidate.c_str(), candidate.size() + 1);
            return TRUE;
        }
    }
    return FALSE;
}

}  // namespace

BOOL KwCalcStringEllipsis(HDC dc, char* text, int size, int width) {
    return Ellipsis(dc, text, size, width, false);
}

BOOL KwCalcStringEllipsisFromEnd(HDC dc, char* text, int size, int width) {
    return Ellipsis(dc, text, size, width, true);
}
