// The "Edit in" menu entries and commands of the external editors (exteditmenu.h).
#include "app/tracklist/props/exteditmenu.h"

#include <cmath>
#include <cstdio>

#include "app/base/appbase.h"
#include "app/base/prefs.h"
#include "app/project/document/current.h"
#include "app/project/model/media_services.h"
#include "app/project/model/shell_services.h"
#include "kernel/foundation/langres.h"
#include "kernel/foundation/msgbox.h"
#include "platform/dialog.h"

namespace {

// Entries and commands meet in these ids: index i stands for editor i + 1, and adding, deleting,
// greying and launching all go by it. Names and kinds are read from the preferences when entries
// are added, so a changed editor shows only after the next add. Launching reads no preferences
// here; it passes on the media's file name.
constexpr UINT kCommands[3] = {kCmdEditInEditor1, kCmdEditInEditor2, kCmdEditInEditor3};
constexpr LONG kKindProgram = 1;

struct Editor {
    const char* name;
    LONG kind;
};
// The name is a pointer to the preferences' text, not a copy, and an index other than 0 or 1 gives
// editor 3.
Editor EditorOf(const AppPrefs* p, int i) {
    switch (i) {
        case 0: return {p->editor1Name, p->editor1Type};
        case 1: return {p->editor2Name, p->editor2Type};
        default: return {p->editor3Name, p->editor3Type};
    }
}

}  // namespace

void ExtEditor_RemoveMenuItems(HMENU menu) {
    if (!menu) return;
    // An id the menu lacks makes DeleteMenu fail harmlessly, so a menu without entries is fine.
    for (UINT command : kCommands) DeleteMenu(menu, command, MF_BYCOMMAND);
    KwCleanMenu(menu, nullptr, 0);
}

int ExtEditor_AddMenuItems(HMENU menu, DWORD trackKind) {
    if (!menu) return 0;
    ExtEditor_RemoveMenuItems(menu);
    const AppPrefs* prefs = Prefs_Get();
    int added = 0;
    for (int i = 0; i < 3; ++i) {
        const Editor e = EditorOf(prefs, i);
        if (!e.name[0]) continue;
        // Only a plain program takes a MIDI file; the audio editor's editions do not.
        if (trackKind == KWTRACK_MIDI && e.kind != kKindProgram) continue;
        char text[128];
        // A label over 127 characters is cut short but still terminated.
        std::snprintf(text, sizeof text, App_GetString(1330), e.name);
        // Waiting for the first accepted editor keeps a lone separator out of the menu.
        if (added == 0) AppendMenuA(menu, MF_SEPARATOR, 0, nullptr);
        AppendMenuA(menu, MF_STRING, kCommands[i], text);
        ++added;
    }
    return added;
}

void ExtEditor_EnableMenuItems(HMENU menu, UINT state) {
    if (!menu) return;
    for (UINT command : kCommands) EnableMenuItem(menu, command, MF_BYCOMMAND | state);
}

HRESULT TrackProps_EditInExternalEditor(const TrackPropsWaveView* view, UINT command) {
    if (!view || !view->track || !view->track->media) return S_FALSE;
    if (command != kCmdEditInEditor1 && command != kCmdEditInEditor2 && command != kCmdEditInEditor3) return S_FALSE;
    tKWTRACK* t = view->track;
    tKWMEDIA* m = t->media;
    // Tested before the editors part ways, so it covers all three.
    if (m->flags & KWMEDIA_OFFLINE) {
        KwMsgBox(Project_GetFrameWindow(), MB_OK | MB_ICONEXCLAMATION, "%s", App_GetString(1742));
        return S_FALSE;
    }
    if (command != kCmdEditInEditor1) return App_OpenWithProgram(m->fileName, command == kCmdEditInEditor2 ? 1 : 2);
    LONGLONG start = 0, length = -1;
    const tKWMEDIASTREAM* s = Media_GetFirstStreamOfType(m, KWSTREAM_AUDIO);
    if (t->kind == KWTRACK_AUDIO && view->selectionLength > 0 && s && s->sampleRate) {
        const double rate = s->sampleRate;
        // At 44100 Hz a selectionStart of 10000000 (1 s) becomes sample 44100.
        start = std::llround(double(view->selectionStart) * 1e-7 * rate);
        length = std::llround(double(view->selectionLength) * 1e-7 * rate);
    }
    return App_EditInAudioEditor(m->fileName, start, length, 0);
}
