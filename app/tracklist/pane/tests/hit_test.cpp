// What the track list answers under a point: the splitter over a header, a header's bottom edge
// (not while a track is maximised), the buttons with their tips and help, the cursors, the drop
// kinds, and the long name's tip.
#include "app/tracklist/pane/tests/tlfixture.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "kernel/foundation/uilook.h"

namespace {

using tltest::TrackListPane;

constexpr DWORD kPane = 0x10000;

TEST_F(TrackListPane, HitCodesTipsCursorsAndHelp) {
    TrackList_SetTrackHeight(view, tracks[0], 80);
    TrackHeader* h = Layout(0);
    TrackViewPane* pane = view->panes[KWTV_PANE_TRACKLIST];
    const TrackViewLane* lane = TrackView_GetLane(view, 0);
    const int midY = (lane->lane.top + lane->lane.bottom) / 2;

    EXPECT_EQ(TrackList_PaneHitTest(view, pane, pane->rect.right - 8, midY) | kPane, 65537u);
    EXPECT_EQ(TrackList_PaneHitTest(view, pane, pane->rect.left + 30, lane->lane.bottom - 1), 2u);
    EXPECT_EQ(view->hit.trackIndex, 0);
    EXPECT_EQ(view->hit.track, tracks[0]);
    view->stateFlags |= KWTV_TRACKMAXIMISED;
    EXPECT_EQ(TrackList_PaneHitTest(view, pane, pane->rect.left + 30, lane->lane.bottom - 1), 0u);
    view->stateFlags &= ~KWTV_TRACKMAXIMISED;

    struct Button {
        const RECT* rect;
        DWORD code;
        const char* tip;
        DWORD help;
    };
    const Button buttons[] = {{&h->mute, 197, "Mute (Z)", 38950},
                              {&h->solo, 198, "Solo (X)", 39000},
                              {&h->minimize, 193, "Minimize Track Height", 39100},
                              {&h->maximize, 194, "Maximize Track Height", 39150},
                              {&h->fx, 202, "Track FX...", 39300}};
    for (const Button& b : buttons) {
        SCOPED_TRACE(b.tip);
        const POINT c = Centre(*b.rect);
        view->tipText[0] = 0;
        EXPECT_EQ(TrackList_PaneHitTest(view, pane, c.x, c.y) | kPane, b.code | kPane);
        EXPECT_STREQ(view->tipText, b.tip);
        EXPECT_EQ(TrackList_HelpId(b.code | kPane), b.help);
        EXPECT_EQ(std::memcmp(&state->hitItem, b.rect, sizeof(RECT)), 0);
    }
    EXPECT_EQ(TrackList_HelpId(65536 | 64), 38450u);

    const struct {
        DWORD code;
        int cursor;
    } cursors[] = {{65537, 11}, {65538, 12}, {65555, 12}, {65572, 12}, {65618, 12}, {65733, 0x7F00}, {65600, 0x7F00}};
    for (const auto& c : cursors) EXPECT_EQ(TrackList_PaneCursor(view, pane, c.code), c.cursor) << c.code;

    const struct {
        DWORD code;
        int kind;
    } drops[] = {{65537, 7}, {65553, 6}, {65554, 5}, {65606, 10}, {65600, 8}, {65733, 8}, {65538, 8}};
    for (const auto& d : drops) EXPECT_EQ(TvEdit_HitTypeToCursorKind(d.code), d.kind) << d.code;
}

// A name with 12 pixels to spare shows no tip; one that does not fit shows itself at the name.
// Below the headers: the tempo slider and text, the key and time signature fields (stored as
// the hit item for the pressed look); elsewhere, and everywhere in a row too low for fields, 32.
TEST_F(TrackListPane, TheTempoRowGivesItsFieldsCodes) {
    TrackViewPane* pane = view->panes[KWTV_PANE_TRACKLIST];
    Layout(0);
    const LONG top = state->headerColumn.bottom;
    const RECT row{pane->rect.left, pane->rect.top, pane->rect.right, top + 60};
    HDC dc = GetDC(view->hwnd);
    TrackList_LayoutBottomArea(view, row, top, dc);
    const struct {
        RECT rect;
        DWORD code;
        const char* tip;
        bool item;
    } fields[] = {{state->tempoSliderRect, 34, "Project Tempo", false},
                  {state->tempoText, 35, "Project Tempo", false},
                  {state->keyField, 225, "Project Key", true},
                  {state->timeSigField, 228, "Project Time Signature", true}};
    for (const auto& f : fields) {
        SCOPED_TRACE(f.code);
        ASSERT_FALSE(Empty(f.rect));
        const POINT c = Centre(f.rect);
        view->tipText[0] = 0;
        state->hitItem = RECT{};
        EXPECT_EQ(TrackList_PaneHitTest(view, pane, c.x, c.y), f.code);
        EXPECT_STREQ(view->tipText, f.tip);
        const RECT none{};
        EXPECT_EQ(std::memcmp(&state->hitItem, f.item ? &f.rect : &none, sizeof(RECT)), 0);
    }
    EXPECT_EQ(TrackList_PaneHitTest(view, pane, pane->rect.left + 1, top + 58), 32u);
    // A 32-pixel row has no fields: the key field's place hits the row.
    const POINT key = Centre(state->keyField);
    TrackList_LayoutBottomArea(view, RECT{row.left, row.top, row.right, top + 32}, top, dc);
    EXPECT_EQ(TrackList_PaneHitTest(view, pane, key.x, std::min<LONG>(key.y, top + 31)), 32u);
    ReleaseDC(view->hwnd, dc);
}

TEST_F(TrackListPane, LongNamesShowTheirTip) {
    TrackList_SetTrackHeight(view, tracks[0], 80);
    TrackHeader* h = Layout(0);
    TrackViewPane* pane = view->panes[KWTV_PANE_TRACKLIST];
    const LONG room = h->name.right - h->name.left;
    HDC dc = GetDC(host.window);
    HGDIOBJ old = SelectObject(dc, KwGetUIFont(100));
    auto width = [&](const std::string& s) {
        SIZE size{};
        GetTextExtentPoint32A(dc, s.c_str(), static_cast<int>(s.size()), &size);
        return static_cast<LONG>(size.cx);
    };
    std::string fits = "i";
    while (width(fits + "i") <= room - 12) fits += "i";
    std::string wide = fits;
    while (width(wide) <= room - 12) wide += "W";
    SelectObject(dc, old);
    ReleaseDC(host.window, dc);
    ASSERT_LE(width(fits), room - 12);

    const POINT c = Centre(h->name);
    Track_SetName(p, tracks[0], fits.c_str());
    EXPECT_EQ(TrackList_PaneHitTest(view, pane, c.x, c.y), 70u);
    EXPECT_FALSE(state->trackingTip);
    Track_SetName(p, tracks[0], wide.c_str());
    EXPECT_EQ(TrackList_PaneHitTest(view, pane, c.x, c.y), 70u);
    EXPECT_TRUE(state->trackingTip);
    Track_SetName(p, tracks[0], fits.c_str());
    TrackList_PaneHitTest(view, pane, c.x, c.y);
    EXPECT_FALSE(state->trackingTip);  // withdrawn
}

}  // namespace
