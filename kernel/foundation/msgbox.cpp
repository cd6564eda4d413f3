// Routing of the kernel's message boxes: owner and caption rules, formatting only of texts
// that hold format characters, the answering hooks, and the hand-over to the platform's box or
// to the kernel's drawn box (msgbox_custom.cpp). Load: rare, user-facing, UI thread.
#include "kernel/foundation/msgbox.h"

#include <cstring>
#include <string>

#include "kernel/foundation/printf.h"
#include "platform/dialog.h"
#include "platform/sync.h"
#include "platform/window.h"

namespace {

// Takes message-box requests through common steps: find an owner, offer the text to the installed
// hook, and show a box when there is no hook or it answers -1. KwMsgBox formats its text and goes
// on through KwMessageBox to the platform's box, while the two custom calls share CustomBox and
// end in the drawn one. They read g_app, which KwMsgBoxSetAppData fills; it must run before a hook
// is set, and on the same thread.
struct AppData {
    DWORD thread = 0;
    HINSTANCE instance = nullptr;
    HWND mainWindow = nullptr;
    KWMSGBOXHOOK hook = nullptr;
    void* hookData = nullptr;
    char caption[128] = {};
};
AppData g_app;

HWND ResolveOwner(HWND owner) {
    // -1 asks for no owner at all, while null leaves the choice to the application: the main
    // window's last active popup, so the box belongs to an open dialog rather than the window
    // behind it.
    if (owner == reinterpret_cast<HWND>(-1)) return nullptr;
    if (owner) return owner;
    if (!g_app.mainWindow) return nullptr;
    return GetLastActivePopup(g_app.mainWindow);
}

// Texts with '%' or '$' are formatted; others are taken as they stand.
std::string FormatText(const char* format, va_list args) {
    if (!format) return {};
    // Text without format characters skips the fixed buffer, so KW_PRINTF_MAXTEXT does not bound
    // its length.
    if (!KwHasFormatChars(format)) return format;
    char buffer[KW_PRINTF_MAXTEXT];
    KwVPrintF(buffer, format, args);
    return buffer;
}

// The buttons of each set, left to right; set values outside the table mean OK only.
struct ButtonSet {
    int count;
    int ids[5];
};
// Sets 1 to 5 and ids 1 to 7 are the platform's own (1 OK, 2 Cancel, 6 Yes, 7 No). The order
// matters, since KwMsgBox_UnattendedAnswer indexes the ids by default button.
ButtonSet ButtonsOf(unsigned set) {
    switch (set) {
        case 1:
            return {2, {1, 2}};
        case 2:
            return {3, {3, 4, 5}};
        case 3:
            return {3, {6, 7, 2}};
        case 4:
            return {2, {6, 7}};
        case 5:
            return {2, {4, 2}};
        case 10:
            return {4, {6, KWID_YESTOALL, 7, 2}};
        case 11:
            return {3, {6, 7, KWID_DELETE}};
        case 12:
            return {4, {6, 7, KWID_NOTOALL, 2}};
        case 13:
            return {5, {6, KWID_YESTOALL, 7, KWID_NOTOALL, 2}};
        default:
            return {1, {1}};
    }
}

int NoUIHook(void* data, HWND, const char* text, const char*, unsigned flags) {
    // 0 is not -1, so a request from another thread shows no box either and its caller gets 0.
    if (GetCurrentThreadId() != g_app.thread) return 0;
    auto callback = reinterpret_cast<KWMSGBOXNOUICALLBACK>(data);
    if (callback) callback(text ? text : "");
    // A default button outside the set gives -1; the callback is told, and the same -1 lets the
    // real box appear.
    const int answer = KwMsgBox_UnattendedAnswer(flags);
    if (answer < 0 && callback) callback("Invalid Message Box parameter...User intervention is needed!!!!");
    return answer;
}

int CustomBox(HWND owner, unsigned flags, const char* details, const char* checkText, BOOL* checkState, bool extended,
              const char* format, va_list args) {
    const unsigned detailBits = flags & KWMB_DETAILS;
    if (detailBits && !details) return 0;
    if (extended && (flags & KWMB_CHECKBOX) && !checkState) return 0;
    owner = ResolveOwner(owner);
    const std::string text = FormatText(format, args);
    // Details are shown only with the full KWMB_DETAILS pattern, though a single bit of it already
    // made the details text compulsory above.
    const bool showDetails = detailBits == KWMB_DETAILS;
    if (g_app.hook) {
        // The hook has no argument for details, so they are added to a copy of the text; the drawn
        // box gets them separately.
        std::string hookText = text;
        if (showDetails) {
            hookText += "\r\n-----DETAILS START-----\r\n";
            hookText += details;
            hookText += "\r\n-----DETAILS END-----";
        }
        const int answer = g_app.hook(g_app.hookData, owner, hookText.c_str(), g_app.caption, flags);
        if (answer != -1) return answer;
    }
    KWCUSTOMBOX box{g_app.instance,
                    flags,
                    g_app.caption,
                    text.c_str(),
                    showDetails ? details : nullptr,
                    extended ? checkText : nullptr,
                    extended ? checkState : nullptr};
    return KwMsgBox_RunCustomBox(owner, box);
}

}  // namespace

int KwMsgBox_UnattendedAnswer(unsigned flags) {
    const unsigned set = flags & KWMB_BUTTONMASK;
    // Set 4 with the second button as default has 0x100 here, giving index 1 and answer 7, No.
    // Index 2 would give -1, as the set has two buttons.
    const unsigned index = (flags & KWMB_DEFMASK) >> 8;
    // Sets the kernel does not know behave as OK: any index answers OK.
    const bool known = set <= 5 || (set >= 10 && set <= 13);
    if (!known) return 1;
    const ButtonSet buttons = ButtonsOf(set);
    // Without this, OK alone with a default index above 0 would give -1.
    if (set == 0) return 1;
    return index < static_cast<unsigned>(buttons.count) ? buttons.ids[index] : -1;
}

int KwMsgBoxSetAppData(HINSTANCE instance, HWND mainWindow, const char* caption) {
    // Replacing the whole record also drops an installed hook. It zeroes the caption too, so the
    // copy of at most 127 characters below stays terminated.
    g_app = AppData{};
    g_app.thread = GetCurrentThreadId();
    g_app.instance = instance;
    g_app.mainWindow = mainWindow;
    if (caption) {
        std::strncpy(g_app.caption, caption, sizeof g_app.caption - 1);
    }
    return 1;
}

int KwMsgBoxSetHook(KWMSGBOXHOOK hook, void* data) {
    // The thread is 0 until KwMsgBoxSetAppData has run, so earlier attempts are refused.
    if (GetCurrentThreadId() != g_app.thread) return 0;
    g_app.hook = hook;
    g_app.hookData = data;
    return 1;
}

int KwMsgBoxSetNoUIHook(KWMSGBOXNOUICALLBACK callback) {
    // A null callback still installs NoUIHook, and boxes are then answered silently.
    return KwMsgBoxSetHook(NoUIHook, reinterpret_cast<void*>(callback));
}

DWORD KwMsgBox_AppThread() {
    return g_app.thread;
}

const char* KwMsgBoxGetCaption() {
    return g_app.caption;
}

int KwMessageBox(HWND owner, const char* text, const char* caption, unsigned flags) {
    owner = ResolveOwner(owner);
    if (g_app.hook) {
        // The hook sees the caller's text and caption unchanged, so the caption is null for calls
        // from KwMsgBox; the application's caption is filled in just for the platform's box.
        const int answer = g_app.hook(g_app.hookData, owner, text, caption, flags);
        if (answer != -1) return answer;
    }
    // The platform's box centres itself on its owner, so no centring hook is needed.
    return MessageBoxA(owner, text ? text : "", caption ? caption : g_app.caption, flags);
}

int KwMsgBox(HWND owner, unsigned flags, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const std::string text = FormatText(format, args);
    va_end(args);
    return KwMessageBox(owner, text.c_str(), nullptr, flags);
}

int KwMsgBox_Custom(HWND owner, unsigned flags, const char* details, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int result = CustomBox(owner, flags, details, nullptr, nullptr, false, format, args);
    va_end(args);
    return result;
}

int KwMsgBox_CustomEx(HWND owner, unsigned flags, const char* details, const char* checkText, BOOL* checkState,
                      const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int result = CustomBox(owner, flags, details, checkText, checkState, true, format, args);
    va_end(args);
    return result;
}
