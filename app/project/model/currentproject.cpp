// The current project's pointer and the change-word wiring that follows it.
#include "app/project/model/currentproject.h"

#include "app/project/model/shell_services.h"
#include "platform/sync.h"

namespace {

// Keeps the current project's pointer and steers each project's change bits to the shared UI word
// or to its own.
tKWPROJECT* g_currentProject = nullptr;

void OrChangeWord(DWORD* word, DWORD bits) {
    // Interlocked, so bits set by another thread at the same moment are not lost.
    InterlockedOr(reinterpret_cast<volatile LONG*>(word), static_cast<LONG>(bits));
}

}  // namespace

tKWPROJECT* Project_GetCurrent() {
    return g_currentProject;
}

tKWPROJECT* ProjectModel_SetCurrent(tKWPROJECT* p) {
    tKWPROJECT* previous = g_currentProject;
    g_currentProject = p;
    OrChangeWord(&UiDirtyFlags.ui, 0xFFFFFFFFu);
    OrChangeWord(&UiDirtyFlags.project, 0xFFFFFFFFu);
    // Skipped when p is already current, as its bits stay on the shared word.
    if (previous && previous != p) previous->changeFlags = &previous->ownChangeFlags;
    if (p) {
        p->changeFlags = &UiDirtyFlags.project;
        p->ownChangeFlags = 0;
    }
    return previous == p ? nullptr : previous;
}
