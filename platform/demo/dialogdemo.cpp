// dialogdemo: shows a dialog made from an in-memory template with every standard control
// (labels, group boxes, edit fields, check boxes, radio buttons, push buttons, a scroll bar,
// an icon, an etched line) and saves it as a PNG. It renders on the headless back end unless
// VANTOREL_BACKEND says otherwise. Usage: dialogdemo [--screenshot FILE.png]
#include <png.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/controls_list.h"
#include "platform/dialog.h"
#include "platform/gdi.h"
#include "platform/resource.h"
#include "platform/winsys.h"

namespace {

// Builds the byte image of a plain dialog template: the constructor writes the header, Item
// appends one control and raises the header's count, and Get hands the bytes to the dialog
// manager. Fields must go in strictly in template order, since nothing marks where one starts.
class Template {
public:
    Template(DWORD style, int cx, int cy, const char* caption) {
        U32(style | DS_SETFONT), U32(0);
        // Two 4-byte values come first, so this is 8. Item patches the count there, because the
        // number of controls is not known yet.
        countAt_ = bytes_.size();
        // Count, x, y, width and height, then two zero words: no menu and the standard dialog
        // class.
        U16(0), U16(0), U16(0), U16(static_cast<unsigned>(cx)), U16(static_cast<unsigned>(cy)), U16(0), U16(0);
        // DS_SETFONT promises a point size and a face name after the caption, so the flag and
        // these two fields must stay together.
        Text(caption), U16(8), Text("MS Sans Serif");
    }
    // Items must start on a 4-byte boundary. With main's caption the header ends at byte 86, so
    // two zero bytes are added and the first item starts at 88.
    Template& Item(WORD cls, const char* text, int id, DWORD style, int x, int y, int cx, int cy, DWORD ex = 0) {
        while (bytes_.size() % 4) bytes_.push_back(0);
        U32(style | WS_CHILD | WS_VISIBLE), U32(ex);
        // The word 0xFFFF announces a class code in place of a class name. An id of -1 is cut to
        // 16 bits.
        U16(static_cast<unsigned>(x)), U16(static_cast<unsigned>(y)), U16(static_cast<unsigned>(cx)),
            U16(static_cast<unsigned>(cy)), U16(static_cast<unsigned>(id)), U16(0xFFFF), U16(cls);
        // The last zero is the length of the creation data: none.
        Text(text), U16(0);
        // Only the low byte of the count is stored, which limits a template to 255 items.
        bytes_[countAt_] = static_cast<uint8_t>(++count_);
        return *this;
    }
    // The pointer leads into the vector, so another Item call or the end of this object can make
    // it dangle.
    LPCDLGTEMPLATEA Get() const { return reinterpret_cast<LPCDLGTEMPLATEA>(bytes_.data()); }

private:
    void U16(unsigned v) { bytes_.push_back(static_cast<uint8_t>(v)), bytes_.push_back(static_cast<uint8_t>(v >> 8)); }
    void U32(DWORD v) { U16(v & 0xFFFF), U16(v >> 16); }
    void Text(const char* s) {
        // Each byte becomes one 16-bit unit. The unsigned cast stops sign extension, which would
        // turn 0xE9 into 0xFFE9.
        for (; *s; ++s) U16(static_cast<unsigned char>(*s));
        U16(0);
    }
    std::vector<uint8_t> bytes_;
    size_t countAt_ = 0;
    int count_ = 0;
};

// The ids run on from 100. The three radio buttons must stay neighbours (106 to 108), as
// CheckRadioButton takes them as a range.
enum { kName = 100, kPassword, kNotes, kEffects, kLoop, kMetro, kMono, kStereo, kSurround, kLevel, kIcon, kApply, kKind };

// Returns TRUE for messages it has dealt with and FALSE to leave them to the dialog manager.
// WM_INITDIALOG arrives while main is still inside the create call.
INT_PTR DemoProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM) {
    switch (msg) {
        case WM_INITDIALOG: {
            CheckDlgButton(dialog, kEffects, BST_CHECKED);
            // The third state needs the BS_AUTO3STATE style that main gives this box.
            CheckDlgButton(dialog, kMetro, BST_INDETERMINATE);
            CheckRadioButton(dialog, kMono, kSurround, kStereo);
            SetDlgItemTextA(dialog, kNotes, "Drums, bass and pads.\r\nTempo 120 BPM, 4/4.\r\nRecorded in one take.");
            // With a range of 0 to 100 and a page of 10, the highest position a user can scroll to
            // is 100 - 10 + 1 = 91.
            SCROLLINFO si{sizeof si, SIF_RANGE | SIF_PAGE | SIF_POS, 0, 100, 10, 35, 0};
            SetScrollInfo(GetDlgItem(dialog, kLevel), SB_CTL, &si, TRUE);
            SendDlgItemMessageA(dialog, kIcon, STM_SETICON,
                                reinterpret_cast<WPARAM>(LoadIconA(nullptr, IDI_ASTERISK)), 0);
            for (const char* kind : {"Audio", "MIDI", "Bus", "Folder"})
                SendDlgItemMessageA(dialog, kKind, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(kind));
            // Index 0 is "Audio", so the strings have to be added first.
            SendDlgItemMessageA(dialog, kKind, CB_SETCURSEL, 0, 0);
            SetFocus(GetDlgItem(dialog, kEffects));
            return FALSE;  // the focus is set here
        }
        case WM_COMMAND:
            // The dialog is modeless, so it is closed with DestroyWindow; EndDialog belongs to
            // modal ones.
            if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) DestroyWindow(dialog);
            return TRUE;
        case WM_DESTROY: PostQuitMessage(0); return TRUE;
        default: return FALSE;
    }
}

// Reads the pixels before opening the file, so a window that cannot be read leaves an existing
// file untouched.
bool SavePng(const char* path, HWND hwnd) {
    std::vector<uint32_t> px;
    int w = 0, h = 0;
    if (!kwplat::WinReadWindowPixels(hwnd, px, w, h) || w <= 0 || h <= 0) return false;
    FILE* volatile f = std::fopen(path, "wb");  // volatile: used again after a longjmp
    if (!f) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // setjmp gives 0 at first; a later libpng error jumps back here with a nonzero value, so all
    // three failures share this cleanup.
    if (!png || !info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(f);
        return false;
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, static_cast<png_uint_32>(w), static_cast<png_uint_32>(h), 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    std::vector<png_byte> row(static_cast<size_t>(w) * 3);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            // Pixels are 0xRRGGBB in the low 24 bits, row after row; the top byte is dropped. The
            // cast makes the index product size_t instead of int.
            uint32_t p = px[static_cast<size_t>(y) * w + x];
            row[x * 3] = static_cast<png_byte>(p >> 16);
            row[x * 3 + 1] = static_cast<png_byte>(p >> 8);
            row[x * 3 + 2] = static_cast<png_byte>(p);
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const char* screenshot = "dialogdemo.png";
    for (int i = 1; i < argc; ++i) {
        // A --screenshot with no name after it falls through to the usage text and exit code 2.
        if (!std::strcmp(argv[i], "--screenshot") && i + 1 < argc) {
            screenshot = argv[++i];
        } else {
            std::fprintf(stderr, "usage: dialogdemo [--screenshot FILE.png]\n");
            return 2;
        }
    }
    Template t(WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | WS_VISIBLE, 260, 196, "Track Properties");
    // The styles show the class codes: 0x80 button, 0x81 edit, 0x82 static, 0x84 scroll bar, 0x85
    // combo box. Order matters: Tab follows it, and a label's mnemonic moves to the next control
    // that can take the focus. WS_GROUP on "Mono" opens the radio group and on "Level:" ends it.
    t.Item(0x82, "", kIcon, SS_ICON, 8, 8, 21, 20)
        .Item(0x82, "Edit the track's name, options and output.", -1, SS_LEFT, 36, 12, 216, 9)
        .Item(0x82, "", -1, SS_ETCHEDHORZ, 8, 30, 244, 1)
        .Item(0x82, "&Name:", -1, SS_LEFT, 8, 40, 40, 9)
        .Item(0x81, "Bass line 2", kName, WS_TABSTOP | ES_AUTOHSCROLL, 52, 38, 104, 13, WS_EX_CLIENTEDGE)
        .Item(0x82, "&Password:", -1, SS_LEFT, 8, 58, 40, 9)
        .Item(0x81, "secret", kPassword, WS_TABSTOP | ES_PASSWORD | ES_AUTOHSCROLL, 52, 56, 104, 13, WS_EX_CLIENTEDGE)
        .Item(0x82, "N&otes:", -1, SS_LEFT, 8, 76, 40, 9)
        .Item(0x81, "", kNotes, WS_TABSTOP | ES_MULTILINE | ES_AUTOVSCROLL | ES_WANTRETURN | WS_VSCROLL, 52, 74, 104,
              40, WS_EX_CLIENTEDGE)
        .Item(0x80, "Options", -1, BS_GROUPBOX, 164, 36, 88, 50)
        .Item(0x80, "&Effects on", kEffects, BS_AUTOCHECKBOX | WS_TABSTOP, 172, 48, 76, 10)
        .Item(0x80, "&Loop region", kLoop, BS_AUTOCHECKBOX | WS_TABSTOP, 172, 60, 76, 10)
        .Item(0x80, "&Metronome", kMetro, BS_AUTO3STATE | WS_TABSTOP, 172, 72, 76, 10)
        .Item(0x80, "Output", -1, BS_GROUPBOX, 164, 90, 88, 50)
        .Item(0x80, "M&ono", kMono, BS_AUTORADIOBUTTON | WS_TABSTOP | WS_GROUP, 172, 102, 76, 10)
        .Item(0x80, "&Stereo", kStereo, BS_AUTORADIOBUTTON, 172, 114, 76, 10)
        .Item(0x80, "S&urround", kSurround, BS_AUTORADIOBUTTON | WS_DISABLED, 172, 126, 76, 10)
        .Item(0x82, "Le&vel:", -1, SS_LEFT | WS_GROUP, 8, 124, 40, 9)
        .Item(0x84, "", kLevel, SBS_HORZ | WS_TABSTOP, 52, 123, 104, 10)
        .Item(0x82, "&Kind:", -1, SS_LEFT | WS_GROUP, 8, 142, 40, 9)
        .Item(0x85, "", kKind, CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP, 52, 140, 104, 60)
        .Item(0x82, "", -1, SS_ETCHEDHORZ, 8, 164, 244, 1)
        .Item(0x80, "&Apply", kApply, WS_TABSTOP | WS_DISABLED | WS_GROUP, 88, 174, 50, 14)
        .Item(0x80, "OK", IDOK, BS_DEFPUSHBUTTON | WS_TABSTOP, 146, 174, 50, 14)
        .Item(0x80, "Cancel", IDCANCEL, WS_TABSTOP, 202, 174, 50, 14);
    HWND dialog = CreateDialogIndirectParamA(nullptr, t.Get(), nullptr, DemoProc, 0);
    if (!dialog) {
        std::fprintf(stderr, "dialogdemo: the dialog could not be made\n");
        return 1;
    }
    SetWindowPos(dialog, nullptr, 40, 40, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    SetFocus(GetDlgItem(dialog, kEffects));
    UpdateWindow(dialog);
    MSG msg;
    // Handles what is queued and stops when nothing is left, so the program never waits for a
    // user. A message the dialog manager has taken must not be dispatched again.
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE))
        if (!IsDialogMessageA(dialog, &msg)) {
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
    // The pixels have to be read while the window still exists.
    bool ok = SavePng(screenshot, dialog);
    if (!ok) std::fprintf(stderr, "dialogdemo: cannot write %s\n", screenshot);
    DestroyWindow(dialog);
    return ok ? 0 : 1;
}
