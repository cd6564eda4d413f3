// Record fields as text, and the check list and field view that show them.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>

#include "kernel/controls/fieldview.h"
#include "kernel/controls/tests/ctlhost.h"
#include "platform/commctrl_views.h"

namespace {

struct Record {
    char text[8];
    LONG number;
    LONGLONG wide;
    DWORD count;
    DWORD mask;
    BOOL flag;
    BOOL hidden;  // shown inverted
    float ratio;
    double gain;
    LONGLONG time;
};

#define ROW(name, field, type) \
    tKWVIEWFIELD { name, static_cast<DWORD>(offsetof(Record, field)), sizeof(Record{}.field), type, 0, 0, 0, 0 }

TEST(FieldText, EachTypeReadsAndWritesAsText) {
    struct Case {
        tKWVIEWFIELD row;
        const char* typed;
        const char* shown;  // read back after the write
    };
    const Case cases[] = {
        {ROW("text", text, KWVF_TEXT), "abcdefghij", "abcdefg"},  // cut to the field
        {ROW("number", number, KWVF_SIGNED), "-42", "-42"},
        {ROW("wide", wide, KWVF_SIGNED), "-5000000000", "-5000000000"},
        {ROW("count", count, KWVF_UNSIGNED), "4000000000", "4000000000"},
        {ROW("mask", mask, KWVF_HEX), "1f", "0x0000001F"},
        {ROW("flag", flag, KWVF_BOOL), "t", "TRUE"},
        {ROW("flag", flag, KWVF_BOOL), "0", "FALSE"},
        {ROW("hidden", hidden, KWVF_BOOL_INVERTED), "TRUE", "TRUE"},
        {ROW("ratio", ratio, KWVF_FLOAT), "0.5", "0.5"},
        {ROW("gain", gain, KWVF_DOUBLE), "1e-3", "0.001"},
        {ROW("time", time, KWVF_TIME), "123456789012", "123456789012"},
    };
    for (const Case& c : cases) {
        Record r{};
        ASSERT_TRUE(KwViewSetFieldText(&r, &c.row, c.typed)) << c.typed;
        char out[64];
        KwViewGetFieldText(&r, &c.row, out, sizeof out);
        EXPECT_STREQ(out, c.shown) << c.typed;
    }
    // The inverted boolean is stored the other way round.
    Record r{};
    const tKWVIEWFIELD hidden = ROW("hidden", hidden, KWVF_BOOL_INVERTED);
    char out[16];
    KwViewGetFieldText(&r, &hidden, out, sizeof out);
    EXPECT_STREQ(out, "TRUE");
    ASSERT_TRUE(KwViewSetFieldText(&r, &hidden, "F"));
    EXPECT_EQ(r.hidden, TRUE);
}

TEST(FieldText, TextThatDoesNotReadLeavesTheFieldAlone) {
    const tKWVIEWFIELD rows[] = {ROW("number", number, KWVF_SIGNED), ROW("count", count, KWVF_UNSIGNED),
                                 ROW("flag", flag, KWVF_BOOL), ROW("gain", gain, KWVF_DOUBLE),
                                 ROW("block", text, KWVF_BINARY)};
    for (const tKWVIEWFIELD& row : rows) {
        for (const char* typed : {"", "12x", "maybe"}) {
            Record r{};
            std::memset(&r, 0x5A, sizeof r);
            Record before = r;
            EXPECT_FALSE(KwViewSetFieldText(&r, &row, typed)) << row.name << " " << typed;
            EXPECT_EQ(std::memcmp(&r, &before, sizeof r), 0) << row.name << " " << typed;
        }
    }
}

bool IsChecked(HWND list, int item) {
    const LRESULT s = SendMessageA(list, LVM_GETITEMSTATE, static_cast<WPARAM>(item), LVIS_STATEIMAGEMASK);
    return ((s & LVIS_STATEIMAGEMASK) >> 12) == 2;
}
std::string Cell(HWND list, int item, int sub) {
    char text[64] = {};
    LVITEMA it{};
    it.iSubItem = sub;
    it.pszText = text;
    it.cchTextMax = sizeof text;
    SendMessageA(list, LVM_GETITEMTEXTA, static_cast<WPARAM>(item), reinterpret_cast<LPARAM>(&it));
    return text;
}

TEST(CheckList, ChecksFollowTheRecordAndRefreshQuietly) {
    ctltest::Host host(300, 200);
    int changes = 0;
    host.forward = [&](UINT m, WPARAM, LPARAM l, LRESULT&) {
        if (m == WM_NOTIFY && reinterpret_cast<NMHDR*>(l)->code == LVN_ITEMCHANGED && !KwCheckList_IsFilling())
            ++changes;
        return false;
    };
    Record r{};
    r.flag = TRUE;
    const tKWVIEWFIELD rows[] = {ROW("Plain", flag, KWVF_BOOL), ROW("Inverted", hidden, KWVF_BOOL_INVERTED)};
    const RECT rc{10, 10, 210, 110};
    HWND list = KwReportCheckList_Create(host.hwnd, &rc, 77, &r, rows, 2);
    ASSERT_TRUE(list);
    EXPECT_EQ(GetDlgCtrlID(list), 77);
    EXPECT_EQ(Cell(list, 1, 0), "Inverted");
    EXPECT_TRUE(IsChecked(list, 0));
    EXPECT_TRUE(IsChecked(list, 1));  // hidden is 0
    r.flag = FALSE;
    r.hidden = TRUE;
    KwCheckList_Refresh(list, &r, rows, 2);
    EXPECT_FALSE(IsChecked(list, 0));
    EXPECT_FALSE(IsChecked(list, 1));
    EXPECT_EQ(changes, 0);
}

TEST(FieldView, ShowsValueAndDefaultAndSkipsHeadingsAndBlocks) {
    ctltest::Host host(400, 300);
    Record r{}, d{};
    r.number = 7;
    d.number = 3;
    std::strcpy(r.text, "now");
    std::strcpy(d.text, "then");
    const tKWVIEWFIELD rows[] = {ROW("Number", number, KWVF_SIGNED), ROW("", text, KWVF_BINARY),
                                 ROW("Text", text, KWVF_TEXT), ROW("Block", text, KWVF_BINARY)};
    const RECT rc{0, 0, 380, 200};
    HWND view = KwReportFieldView_Create(host.hwnd, &rc, 5, &r, &d, rows, 4);
    ASSERT_TRUE(view);
    EXPECT_EQ(SendMessageA(view, LVM_GETITEMCOUNT, 0, 0), 4);
    EXPECT_EQ(Cell(view, 0, 1), "7");
    EXPECT_EQ(Cell(view, 0, 2), "3");
    EXPECT_EQ(Cell(view, 1, 0), "");
    EXPECT_EQ(Cell(view, 2, 1), "now");
    EXPECT_EQ(Cell(view, 2, 2), "then");
    EXPECT_EQ(Cell(view, 3, 1), "");
    KwViewField_SetRows(view, &r, &d, rows + 2, 1, 0);
    EXPECT_EQ(SendMessageA(view, LVM_GETITEMCOUNT, 0, 0), 1);
    EXPECT_EQ(SendMessageA(view, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED), 0);
}

}  // namespace
