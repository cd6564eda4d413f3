// Dialog templates from descriptions: the plain form byte by byte, the 256-control limit, the
// extended form mapped back into a description (default face, other faces, ordinals, names,
// creation data), damaged templates refused, and a dialog made from a built template.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kernel/foundation/bytefields.h"
#include "kernel/foundation/dlgtemplate.h"
#include "platform/controls.h"
#include "platform/memory.h"
#include "platform/window.h"

namespace {

// Reads the little-endian 16-bit field at a byte offset, not a word index.
WORD W(const void* base, size_t at) {
    return kwbytes::GetLE16(static_cast<const BYTE*>(base) + at);
}

TEST(DialogTemplates, PlainFormFieldsAndTheControlLimit) {
    tKWDLGDESC d{};
    d.style = WS_POPUP | DS_SETFONT;
    // This is 44 more than a template may hold. The array really has 300 entries, with ids from 1
    // up, so the id of the last control kept shows where the cut was made.
    d.count = 300;
    d.x = 1, d.y = 2, d.cx = 100, d.cy = 50;
    d.caption = "Hi";
    std::vector<tKWDLGITEMDESC> items(300);
    for (size_t i = 0; i < items.size(); ++i) {
        items[i].style = WS_CHILD;
        items[i].id = static_cast<WORD>(i + 1);
        items[i].itemClass = MAKEINTRESOURCEA(0x80);
        items[i].text = "b";
    }
    DLGTEMPLATE* t = KwCreateDialogTemplate(nullptr, &d, items.data());
    ASSERT_NE(t, nullptr);
    // The fixed header is 18 bytes: two 32-bit styles, the count at 8, then x, y, cx and cy from
    // 10 to 16. Menu, class and caption follow as 16-bit units, so "Hi" with its end takes 22 to
    // 26 and the font begins at 28.
    EXPECT_EQ(W(t, 8), 256);  // item count
    EXPECT_EQ(W(t, 10), 1);
    EXPECT_EQ(W(t, 16), 50);
    EXPECT_EQ(W(t, 18), 0);  // no menu
    EXPECT_EQ(W(t, 20), 0);  // no class
    EXPECT_EQ(W(t, 22), 'H');
    EXPECT_EQ(W(t, 24), 'i');
    EXPECT_EQ(W(t, 26), 0);
    EXPECT_EQ(W(t, 28), 8);  // the default point size
    EXPECT_EQ(W(t, 30), 'M');
    void* desc = nullptr;
    // This builder reports no size, so the size of the memory block serves as the limit for
    // reading.
    DWORD records = KwMapDialogTemplate(t, static_cast<DWORD>(GlobalSize(t)), &desc);
    ASSERT_GT(records, 0u);
    auto* mapped = static_cast<tKWDLGDESCEX*>(desc);
    EXPECT_EQ(mapped->count, 256);
    EXPECT_EQ(mapped->face, nullptr);  // "MS Sans Serif" at 8 points
    EXPECT_STREQ(mapped->caption, "Hi");
    // The control records follow the description directly in the same block.
    auto* rec = reinterpret_cast<tKWDLGITEMDESCEX*>(mapped + 1);
    EXPECT_EQ(rec[255].id, 256);
    EXPECT_EQ(rec[255].itemClass, MAKEINTRESOURCEA(0x80));
    EXPECT_STREQ(rec[255].title, "b");
    // The mapped description is freed through its handle, and only after the last look at its
    // strings.
    GlobalFree(GlobalHandle(desc));
    GlobalFree(t);
}

TEST(DialogTemplates, ExtendedFormMapsBackIntoItsDescription) {
    const BYTE data[] = {7, 8, 9};
    // The two controls differ on purpose: one has a class ordinal, a title and no creation data,
    // the other a class name, three bytes of data and no title.
    tKWDLGITEMDESCEX items[2] = {};
    items[0].helpId = 44;
    items[0].style = WS_CHILD | WS_VISIBLE;
    items[0].x = 5, items[0].y = 6, items[0].cx = 50, items[0].cy = 14;
    items[0].id = 1;
    items[0].itemClass = MAKEINTRESOURCEA(0x80);
    items[0].title = "OK";
    items[1].style = WS_CHILD | WS_VISIBLE;
    items[1].id = 300;
    items[1].itemClass = "Edit";
    items[1].createSize = sizeof data;
    items[1].createData = data;
    tKWDLGDESCEX d{};
    d.helpId = 9;
    d.style = WS_POPUP | DS_SETFONT;
    d.count = 2;
    d.cx = 120, d.cy = 60;
    d.menu = MAKEINTRESOURCEA(12);
    d.windowClass = "MyDlg";
    d.caption = "Ext";
    d.pointSize = 8, d.weight = 700, d.italic = 1, d.charset = 0;
    d.face = "Tahoma";
    WORD size = 0;
    void* t = KwCreateDialogTemplateEx(nullptr, &d, items, &size);
    ASSERT_NE(t, nullptr);
    // Version 1 followed by 0xFFFF marks the extended form. A plain template has its style in
    // these four bytes.
    EXPECT_EQ(W(t, 0), 1);
    EXPECT_EQ(W(t, 2), 0xFFFF);
    void* desc = nullptr;
    ASSERT_GT(KwMapDialogTemplate(t, size, &desc), 0u);
    auto* m = static_cast<tKWDLGDESCEX*>(desc);
    EXPECT_EQ(m->helpId, 9u);
    EXPECT_EQ(m->count, 2);
    EXPECT_EQ(m->menu, MAKEINTRESOURCEA(12));
    EXPECT_STREQ(m->windowClass, "MyDlg");
    EXPECT_STREQ(m->caption, "Ext");
    EXPECT_STREQ(m->face, "Tahoma");
    EXPECT_EQ(m->weight, 700);
    EXPECT_EQ(m->italic, 1);
    auto* rec = reinterpret_cast<tKWDLGITEMDESCEX*>(m + 1);
    EXPECT_EQ(rec[0].helpId, 44u);
    EXPECT_EQ(rec[0].x, 5);
    EXPECT_EQ(rec[0].cy, 14);
    EXPECT_STREQ(rec[0].title, "OK");
    EXPECT_EQ(rec[0].createSize, 0u);
    EXPECT_EQ(rec[1].id, 300);
    EXPECT_STREQ(rec[1].itemClass, "Edit");
    // A title that was never set comes back as null, not as an empty string.
    EXPECT_EQ(rec[1].title, nullptr);
    ASSERT_EQ(rec[1].createSize, 3u);
    EXPECT_EQ(std::memcmp(rec[1].createData, data, 3), 0);
    GlobalFree(GlobalHandle(desc));

    // Every cut of the template is refused, never read past.
    for (WORD cut = 0; cut + 1 < size; cut += 3) {
        // Starting from a non-null value proves that a refusal clears the caller's pointer.
        void* none = reinterpret_cast<void*>(1);
        EXPECT_EQ(KwMapDialogTemplate(t, cut, &none), 0u) << cut;
        EXPECT_EQ(none, nullptr);
    }
    EXPECT_EQ(KwMapDialogTemplate(nullptr, 100, &desc), 0u);
    GlobalFree(t);
}

TEST(DialogTemplates, ABuiltTemplateMakesADialog) {
    tKWDLGITEMDESC items[1] = {};
    items[0].style = WS_CHILD | WS_VISIBLE;
    items[0].x = 5, items[0].y = 5, items[0].cx = 60, items[0].cy = 14;
    items[0].id = 77;
    // 0x82 is the predefined ordinal of the static control, so the text needs no window class
    // registered by the test.
    items[0].itemClass = MAKEINTRESOURCEA(0x82);
    items[0].text = "Label";
    tKWDLGDESC d{};
    d.style = WS_POPUP | WS_CAPTION | DS_SETFONT;
    d.count = 1;
    d.cx = 100, d.cy = 40;
    d.caption = "Made";
    DLGTEMPLATE* t = KwCreateDialogTemplate(nullptr, &d, items);
    ASSERT_NE(t, nullptr);
    // The dialog is modeless, so the call returns at once and the test must destroy the window
    // itself. A procedure that answers 0 leaves every message to the default handling.
    HWND dlg = CreateDialogIndirectParamA(
        nullptr, t, nullptr, [](HWND, UINT, WPARAM, LPARAM) -> INT_PTR { return 0; }, 0);
    ASSERT_NE(dlg, nullptr);
    char text[32] = "";
    // The texts went into the template as 16-bit characters, so reading them back here checks the
    // conversion both ways.
    GetWindowTextA(dlg, text, sizeof text);
    EXPECT_STREQ(text, "Made");
    GetDlgItemTextA(dlg, 77, text, sizeof text);
    EXPECT_STREQ(text, "Label");
    DestroyWindow(dlg);
    GlobalFree(t);
}

}  // namespace
