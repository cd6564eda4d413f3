// The field view, its dialog, the check list and the list view over the spread grid.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>

#include "kernel/controls/fieldview.h"
#include "kernel/controls/tests/spreadfix.h"
#include "kernel/foundation/kwlist.h"
#include "platform/dialog.h"

namespace {

using spreadtest::SpreadFixture;

// One member for each kind of field the views can show. The 4-byte and 8-byte members sit side by
// side so that reading or writing the wrong width shows up as a wrong value.
struct Record {
    char name[12];
    LONG number;
    long long wide;    // 8-byte signed
    unsigned long long count;  // 8-byte unsigned
    DWORD mask;
    BOOL flag;
    long long bigFlag;  // an 8-byte boolean
    float ratio;
    double gain;
    LONGLONG time;
    DWORD fixed;  // read-only in views
};

// Describes a member by offset and size, so a view can reach it from a plain record pointer. The
// size is what tells a 4-byte from an 8-byte field of the same type constant. Record{} stands
// inside sizeof and is never built.
#define FIELD(name, field, type, flags) \
    tKWVIEWFIELD { name, DWORD(offsetof(Record, field)), DWORD(sizeof(Record{}.field)), type, flags, 0, 0, 0 }

// The order matters: the tests address fields by index, which is also the row in the field view.
// Number is 1, Count 3, Big flag 6, Time in samples 9 and Fixed 10.
const tKWVIEWFIELD kFields[] = {
    FIELD("Name", name, KWVF_TEXT, 0),          FIELD("Number", number, KWVF_SIGNED, 0),
    FIELD("Wide", wide, KWVF_SIGNED, 0),        FIELD("Count", count, KWVF_UNSIGNED, 0),
    FIELD("Mask", mask, KWVF_HEX, 0),           FIELD("Flag", flag, KWVF_BOOL, 0),
    FIELD("Big flag", bigFlag, KWVF_BOOL, 0),   FIELD("Ratio", ratio, KWVF_FLOAT, 0),
    FIELD("Gain", gain, KWVF_DOUBLE, 0),        FIELD("Time in samples", time, KWVF_TIME, 0),
    FIELD("Fixed", fixed, KWVF_UNSIGNED, KWVF_READONLY),
};
constexpr UINT kFieldCount = sizeof kFields / sizeof kFields[0];

Record Sample() {
    Record r{};
    std::strcpy(r.name, "lead");
    r.number = -7;
    // This value and the count below do not fit in 32 bits, so a truncated read can't give the
    // right text.
    r.wide = -5000000000LL;
    r.count = 12000000000ULL;
    r.mask = 0x1F;
    r.flag = TRUE;
    r.bigFlag = 1LL << 40;  // set only in the high half
    r.ratio = 0.5f;
    r.gain = 1e-3;
    r.time = 123456789012LL;
    r.fixed = 42;
    return r;
}

TEST(FieldText, EightByteFieldsReadWhatIsWritten) {
    struct Case {
        tKWVIEWFIELD field;
        const char* typed;
        const char* shown;
    };
    const Case cases[] = {
        {FIELD("Wide", wide, KWVF_SIGNED, 0), "-5000000000", "-5000000000"},
        {FIELD("Count", count, KWVF_UNSIGNED, 0), "12000000000", "12000000000"},
        {FIELD("Big flag", bigFlag, KWVF_BOOL, 0), "T", "TRUE"},
        {FIELD("Big flag", bigFlag, KWVF_BOOL, 0), "F", "FALSE"},
    };
    for (const Case& c : cases) {
        Record r{};
        // The fill makes stale bytes visible. If only four of the eight bytes were written, the
        // others would keep 0x5A: the numbers would read back wrong, and the flag typed as F would
        // still read TRUE.
        std::memset(&r, 0x5A, sizeof r);
        ASSERT_TRUE(KwViewSetFieldText(&r, &c.field, c.typed)) << c.typed;
        char out[64];
        KwViewGetFieldText(&r, &c.field, out, sizeof out);
        EXPECT_STREQ(out, c.shown) << c.field.name << " " << c.typed;
    }
    // A set 8-byte boolean reads TRUE even when only its high half holds bits.
    Record r = Sample();
    // Index 6 is the big flag, whose value 1 << 40 has a low half of zero.
    char out[16];
    KwViewGetFieldText(&r, &kFields[6], out, sizeof out);
    EXPECT_STREQ(out, "TRUE");
}

// The record holds the sample values and the defaults are all zero, so a cell's text tells which
// of the two it came from.
struct ViewsTest : ::testing::Test, SpreadFixture {
    Record record = Sample();
    Record defaults{};
};

TEST_F(ViewsTest, FieldViewShowsEveryTypeAndEditsValuesInPlaceButNotReadOnlyOnes) {
    Make(0);
    // Make builds a host with a plain grid. The grid is replaced by the view under the same
    // member, so the fixture's helpers then work on the view.
    DestroyWindow(spread);
    RECT rc{10, 10, 430, 270};
    spread = KwViewField_CreateSpread(host->hwnd, &rc, 7, &record, &defaults, kFields, kFieldCount);
    ASSERT_TRUE(spread);
    EXPECT_EQ(Send(KWSPRM_GETROWCOUNT), LRESULT(kFieldCount));
    // Column 0 holds the field name, column 1 the record's value and column 2 the default, as the
    // cell texts below show.
    EXPECT_EQ(Send(KWSPRM_GETCOLUMNCOUNT), 3);

    tKWSPREADCELLINFO info{};
    info.row = 3;
    info.column = 1;
    Send(KWSPRM_GETCELLINFO, 0, reinterpret_cast<LPARAM>(&info));
    EXPECT_STREQ(info.text, "12000000000");
    info.column = 2;
    Send(KWSPRM_GETCELLINFO, 0, reinterpret_cast<LPARAM>(&info));
    EXPECT_STREQ(info.text, "0");
    // Painting asks for the row numbers too; the texts asked after them keep the whole buffer.
    UpdateWindow(spread);
    info.row = 9;
    info.column = 0;
    Send(KWSPRM_GETCELLINFO, 0, reinterpret_cast<LPARAM>(&info));
    EXPECT_STREQ(info.text, "Time in samples");

    SetFocus(spread);
    Send(KWSPRM_SETCURCELL, 1, 1);
    // Typing over the selected cell starts a fresh text: -7 becomes 9, not -79. Return commits it
    // straight into the record.
    Key('9');
    Key(VK_RETURN);
    EXPECT_EQ(record.number, 9);
    EXPECT_TRUE(Has(KWSPRN_EDITCOMMITTED));

    Send(KWSPRM_SETCURCELL, 10, 1);  // the read-only field
    Key(VK_F2);
    // F2 must leave the editor hidden, since the field refuses editing before any text is typed.
    EXPECT_FALSE(IsWindowVisible(HWND(Send(KWSPRM_GETEDITWND))));
    EXPECT_EQ(record.fixed, 42u);

    // Which value cells open the editor: not a read-only field, a heading or a block.
    static const tKWVIEWFIELD mixed[] = {FIELD("Number", number, KWVF_SIGNED, 0), FIELD("", name, KWVF_BINARY, 0),
                                         FIELD("Block", name, KWVF_BINARY, 0),
                                         FIELD("Fixed", fixed, KWVF_UNSIGNED, KWVF_READONLY)};
    // The defaults may be null. In this table the binary field with an empty name is the heading
    // and the named one is the block; only row 0, Number, accepts an edit.
    HWND other = KwViewField_CreateSpread(host->hwnd, &rc, 8, &record, nullptr, mixed, 4);
    ASSERT_TRUE(other);
    const LRESULT editable[] = {1, 0, 0, 0};
    for (DWORD row = 0; row < 4; ++row) {
        tKWSPREADCELLINFO ask{};
        ask.row = row;
        ask.column = 1;
        EXPECT_EQ(SendMessageA(other, KWSPRM_CANEDITCELL, 0, reinterpret_cast<LPARAM>(&ask)), editable[row]) << row;
    }
    // The second view covers the same rectangle as the first, so it goes before the picture is
    // taken.
    DestroyWindow(other);
    kwtest::SaveWindowPng(host->hwnd, ctltest::ShotPath("fieldview_spread.png"));
}

TEST_F(ViewsTest, FieldViewDialogUsesItsTemplateFontAndApplyCommitsThePendingEdit) {
    Make(0);
    // The call returns while the dialog is still open, which lets the test drive it by messages.
    HWND dlg = KwViewField_ShowDialog(host->hwnd, "Record of every field type", &record, &defaults, kFields,
                                      kFieldCount, nullptr, 0);
    ASSERT_TRUE(dlg);
    kwtest::PumpMessages();
    HWND grid = GetDlgItem(dlg, 1001);
    ASSERT_TRUE(grid);
    DWORD six[6]{};
    // The first two values give row 0, column 1: the value cell of Name. The edit begun further
    // down names no cell and relies on this selection.
    SendMessageA(grid, KWSPRM_GETSELECTION, 2, reinterpret_cast<LPARAM>(six));
    EXPECT_EQ(six[0], 0u);
    EXPECT_EQ(six[1], 1u);

    HFONT font = reinterpret_cast<HFONT>(SendMessageA(dlg, WM_GETFONT, 0, 0));
    LOGFONTA lf{};
    ASSERT_TRUE(font && GetObjectA(font, sizeof lf, &lf));
    EXPECT_STREQ(lf.lfFaceName, "MS Sans Serif");

    char caption[64] = "";
    GetDlgItemTextA(dlg, 1002, caption, sizeof caption);
    EXPECT_STREQ(caption, "Record of every field type");
    kwtest::SaveWindowPng(dlg, ctltest::ShotPath("fieldview_dialog.png"));

    SendMessageA(grid, KWSPRM_BEGINEDIT, 0, 0);
    HWND edit = reinterpret_cast<HWND>(SendMessageA(grid, KWSPRM_GETEDITWND, 0, 0));
    // The text is put in the editor and not committed with Return. OK must store it in the record
    // before the dialog closes, or name would still be "lead".
    SetWindowTextA(edit, "bass");
    SendMessageA(dlg, WM_COMMAND, IDOK, 0);
    kwtest::PumpMessages();
    EXPECT_STREQ(record.name, "bass");
    EXPECT_FALSE(IsWindow(dlg));
}

TEST_F(ViewsTest, CheckListShowsBooleansAndItsOwnerTogglesAnEightByteOneBothWays) {
    // The third entry shows the sample's nonzero time as an inverted boolean, so its box has to be
    // clear.
    static const tKWVIEWFIELD flags[] = {FIELD("Flag", flag, KWVF_BOOL, 0), FIELD("Big flag", bigFlag, KWVF_BOOL, 0),
                                         FIELD("Inverted", time, KWVF_BOOL_INVERTED, 0)};
    Make(0);
    DestroyWindow(spread);
    RECT rc{10, 10, 300, 200};
    spread = KwCheckList_Create(host->hwnd, &rc, 7, &record, flags, 3);
    ASSERT_TRUE(spread);
    // The host plays the owner: the check list only notifies, and KwCheckList_Toggle changes the
    // record. Each notification is copied into notes, because Has looks there later. Returning
    // false leaves the message to the host's usual handling.
    host->forward = [this](UINT msg, WPARAM, LPARAM lp, LRESULT&) {
        if (msg == WM_NOTIFY) {
            const auto* n = reinterpret_cast<const NMHDR*>(lp);
            if (n->hwndFrom == spread) {
                notes.push_back(*reinterpret_cast<const tKWSPREADNOTIFY*>(lp));
                KwCheckList_Toggle(spread, n, &record, flags, 3);
            }
        }
        return false;
    };
    kwtest::PumpMessages();
    tKWSPREADDATA d{};
    // The grid fills in its data source, whose GetCellText is then called directly with row,
    // column and a last argument of 0.
    Send(KWSPRM_GETDATA, 0, reinterpret_cast<LPARAM>(&d));
    const tKWSPREADCELL* c = d.GetCellText(&d, 0, 0, 0);
    EXPECT_TRUE(c->state & KWSPCS_CHECKED);
    EXPECT_TRUE(c->state & KWSPCS_CHECKBOX);
    EXPECT_STREQ(c->text, "Flag");
    c = d.GetCellText(&d, 2, 0, 0);  // time is nonzero: the inverted box is clear
    EXPECT_FALSE(c->state & KWSPCS_CHECKED);

    kwtest::SaveWindowPng(host->hwnd, ctltest::ShotPath("checklist_before.png"));
    Click(CellPoint(1, 0));  // the 8-byte boolean, set in its high half: cleared
    // All eight bytes have to be tested. Judged by its low half alone, 1 << 40 would look clear
    // and the click would set it to 1 instead.
    EXPECT_EQ(record.bigFlag, 0);
    EXPECT_TRUE(Has(KWSPRN_PRESSIN));
    EXPECT_TRUE(Has(KWSPRN_PRESSED));
    SetFocus(spread);
    // Space acts on the cell the click made current. The flag comes back as exactly 1, not as its
    // earlier bit pattern.
    Key(VK_SPACE);  // set again; Space opens no editor
    EXPECT_EQ(record.bigFlag, 1);
    EXPECT_FALSE(IsWindowVisible(HWND(Send(KWSPRM_GETEDITWND))));
    Click(CellPoint(0, 0));
    EXPECT_EQ(record.flag, FALSE);
    kwtest::SaveWindowPng(host->hwnd, ctltest::ShotPath("checklist_after.png"));
}

TEST_F(ViewsTest, ListViewEditsTheFieldOfItsColumnsDataIndex) {
    Record a = Sample(), b = Sample();
    std::strcpy(b.name, "drums");
    b.number = 3;
    tKWLIST* list = nullptr;
    // The list stores pointers, so the view reads and edits the records a and b in place.
    ASSERT_EQ(KwList_CreateExZ(&list, sizeof(void*), 0, 4, 0, 0, 0, 0), S_OK);
    void* items[3] = {&a, nullptr, &b};
    ASSERT_EQ(KwList_InsertList(list, 0, items, 3), S_OK);
    // Column 0 shows field 1 (Number), column 1 field 0 (Name); column 2 field 10 (read-only).
    _spreadcol cols[3] = {{60, 0, 0x4001, 0, 1, nullptr}, {80, 0, 0x4001, 7, 0, nullptr}, {60, 0, 0x4001, 12, 10, nullptr}};
    // The fourth number of each column is its heading's offset in this string: "Number" and its
    // zero take 7 bytes, "Name" starts at 7 and "Fixed" at 12.
    static const char names[] = "Number\0Name\0Fixed";
    Make(0);
    DestroyWindow(spread);
    RECT rc{10, 10, 330, 200};
    spread = KwListView_Create(host->hwnd, &rc, 7, list, kFields, cols, names, 3);
    ASSERT_TRUE(spread);
    EXPECT_EQ(Send(KWSPRM_GETROWCOUNT), 3);
    // The edit style is added to the current bits, so the styles the view was created with stay.
    Send(KWSPRM_SETSTYLE, Send(KWSPRM_GETSTYLE) | KWSPS_EDIT);

    tKWSPREADCELLINFO info{};
    info.row = 2;
    info.column = 1;
    Send(KWSPRM_GETCELLINFO, 0, reinterpret_cast<LPARAM>(&info));
    // Row 2 is the item b, and column 1 maps to field 0, its name.
    EXPECT_STREQ(info.text, "drums");
    info.row = 1;  // the NULL item: empty and not editable
    Send(KWSPRM_GETCELLINFO, 0, reinterpret_cast<LPARAM>(&info));
    EXPECT_STREQ(info.text, "");
    EXPECT_EQ(Send(KWSPRM_CANEDITCELL, 0, reinterpret_cast<LPARAM>(&info)), 0);

    // Column 2 lies past nothing but shows field 10: the edit goes there (read-only: refused),
    // and column 0 writes Number, not field 0.
    info = tKWSPREADCELLINFO{};
    info.row = 0;
    info.column = 2;
    info.text = "77";
    EXPECT_EQ(Send(KWSPRM_CANEDITCELL, 0, reinterpret_cast<LPARAM>(&info)), 0);
    info.column = 0;
    info.text = "12";
    // Column 0 carries data index 1, so the text goes to Number. Had the column number served as
    // the field index, "12" would have overwritten the name.
    Send(KWSPRM_SETCELLTEXT, 0, reinterpret_cast<LPARAM>(&info));
    EXPECT_EQ(a.number, 12);
    EXPECT_STREQ(a.name, "lead");
    kwtest::PumpMessages();
    kwtest::SaveWindowPng(host->hwnd, ctltest::ShotPath("listview.png"));
    // The view reads from the list, so the window goes before the list is destroyed. Clearing the
    // handle keeps the fixture from holding a dead window.
    DestroyWindow(spread);
    spread = nullptr;
    KwList_Destroy(list);
}

TEST(ListIndex, IsValidIndexIsSignedAndANullListIsEmpty) {
    tKWLIST* list = nullptr;
    ASSERT_EQ(KwList_CreateExZ(&list, sizeof(void*), 0, 4, 0, 0, 0, 0), S_OK);
    // Null items still count: validity depends on the index against the count of 3, not on what
    // the slot holds.
    void* items[3] = {nullptr, nullptr, nullptr};
    KwList_InsertList(list, 0, items, 3);
    const struct {
        const tKWLIST* list;
        LONG index;
        BOOL valid;
    } cases[] = {{list, 0, TRUE}, {list, 2, TRUE}, {list, 3, FALSE}, {list, -1, FALSE},
                 {nullptr, 0, FALSE}, {nullptr, -1, FALSE}};
    // With a null list even index 0 is refused, so callers can test an index without checking the
    // list first.
    for (const auto& c : cases) EXPECT_EQ(KwList_IsValidIndex(c.list, c.index), c.valid) << c.index;
    KwList_Destroy(list);
}

}  // namespace
