// Stand-ins of the envelope editor's window side (see envedit.h).
#include "app/trackview/envedit.h"

#include "platform/window.h"

void Envelope_BindEditor(EnvelopeEditContext* context, HWND window, EnvelopeTipText tipText, EnvelopeSetGetter getCurrent,
                         EnvelopeSetSetter setCurrent, EnvelopeSetGetter getFocused, EnvelopeSetSetter notify,
                         void* project, int clear) {
    if (!context) return;
    if (clear) {
        if (context->setCurrent) context->setCurrent(context, nullptr);
        if (context->notify) context->notify(context, nullptr);
        context->window = nullptr;
        context->dragFlags = 0;
        context->tipText = nullptr;
        context->getCurrent = nullptr;
        context->setCurrent = nullptr;
        context->getFocused = nullptr;
        context->notify = nullptr;
        return;
    }
    context->window = window;
    context->activePoint = -1;
    context->tipText = tipText;
    context->getCurrent = getCurrent;
    context->setCurrent = setCurrent;
    context->getFocused = getFocused;
    context->notify = notify;
    context->project = project;
}

void Envelope_InitDrawCache(HINSTANCE) {}
void Envelope_FreeDrawCache(HINSTANCE) {}
void Envelope_DrawSet(EnvelopeSet*, HDC, EnvelopeEditContext*, const RECT*, LONGLONG, LONGLONG, const RECT*) {}

void Envelope_PointToPixel(EnvelopeSet*, Envelope*, LONG, int* x, int* y, int) {
    if (x) *x = 0;
    if (y) *y = 0;
}

void Envelope_PixelToPoint(EnvelopeSet*, Envelope*, int, int, EnvelopePoint*) {}

LONG Envelope_HitTest(EnvelopeSet*, int, int, LONG) {
    return 0;
}

int Envelope_ReportHoverPoint(DWORD, EnvelopeSet*, int, int, LONG, char*, int) {
    return 0;
}

int Envelope_CursorForHit(LONG kind) {
    static const int kPlain[4] = {0x7F00, 4, 6, 8};
    static const int kShift[4] = {0x7F00, 4, 5, 5};
    if (kind < 0 || kind > 3) return 0x7F00;
    return (GetKeyState(VK_SHIFT) & 0x8000) ? kShift[kind] : kPlain[kind];
}

int Envelope_MouseProc(EnvelopeSet*, UINT, WPARAM, LPARAM) {
    return 0;
}

void Envelope_SetCurrent(EnvelopeSet*, LONG) {}

int Envelope_SelectPointsInTime(EnvelopeSet*, LONGLONG, LONGLONG) {
    return 1;
}

LONG Envelope_InsertPointAt(EnvelopeSet*, Envelope*, LONGLONG, float, int) {
    return -1;
}

LONG Envelope_AddPointAtPixel(EnvelopeSet*, Envelope*, int, int) {
    return -1;
}

int Envelope_DeletePoint(EnvelopeSet*, Envelope*, LONG) {
    return 0;
}

void Envelope_DeleteSelectedPoints(Envelope*, EnvelopeSet*) {}

int Envelope_MovePoints(EnvelopeSet*, Envelope*, LONGLONG, float, float, int) {
    return 0;
}

int Envelope_OnCommand(EnvelopeSet*, UINT, Envelope*, LONG, int, int) {
    return 0;
}

int Envelope_FormatPointTip(char* text, void*, const EnvelopePoint*, const Envelope*) {
    if (text) *text = 0;
    return 0;
}

void Envelope_FormatFxName(const Envelope*, char* text, int size) {
    if (text && size > 0) *text = 0;
}

void Envelope_BeginUndo(EnvelopeSet*, LONG) {}
void Envelope_AddUndoState(EnvelopeSet*) {}
void Envelope_EndUndo(EnvelopeSet*, int) {}
