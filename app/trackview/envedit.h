// The envelope editor's window side as the track view reaches it: the editing context a view
// binds to its window (with its two drop targets), envelope drawing into a lane, hit tests,
// the mouse procedure, point edits and the owner's undo. UI thread.
#pragma once

#include "platform/window.h"

struct EnvelopeSet;
struct Envelope;
struct EnvelopePoint;
struct tKWLIST;
struct EnvelopeEditContext;

// An envelope target of a view: {valid, owner kind (32 track, 5 bus), track index or bus
// number, bus kind}.
struct EnvelopeTarget {
    LONG valid;
    LONG ownerKind;
    LONG index;
    LONG busKind;
};

// The text shown for a point (null: for a segment) of an envelope.
using EnvelopeTipText = int (*)(char* text, void* view, const EnvelopePoint* point, const Envelope* envelope);
using EnvelopeSetGetter = EnvelopeSet* (*)(EnvelopeEditContext* context);
using EnvelopeSetSetter = void (*)(EnvelopeEditContext* context, EnvelopeSet* set);

// One press-to-release gesture of the envelope editor in one view: what it moves, where and
// when it began, and the points as they were at the press (restored on a cancel). Reset when
// the gesture ends or the view loses the capture, so views never share a half-done drag.
struct EnvelopeDrag {
    DWORD flags;
    DWORD pressTime;
    LONG started;      // the mouse has passed the drag threshold
    LONG activePoint;  // -1 none
    POINT offset;      // the dragged point less the mouse
    POINT pressPoint;
    POINT bandCorner;  // the rubber band's far corner, or the last mouse position of a drag
    tKWLIST* savedPoints;
};

struct EnvelopeEditContext {
    HWND window;
    EnvelopeDrag drag;
    EnvelopeTipText tipText;
    void* project;
    EnvelopeSetGetter getCurrent;
    EnvelopeSetSetter setCurrent;
    EnvelopeSetGetter getFocused;
    EnvelopeSetSetter notify;
    EnvelopeTarget targets[2];
    void* view;  // the track view whose context this is (its snapping, tooltips and value field)
    // A drop highlight waits on a target, and clearing it (both null while no drop code runs).
    int (*highlightPending)(EnvelopeEditContext* context);
    void (*clearHighlight)(EnvelopeEditContext* context);
};

void Envelope_BindEditor(EnvelopeEditContext* context, HWND window, EnvelopeTipText tipText, EnvelopeSetGetter getCurrent,
                         EnvelopeSetSetter setCurrent, EnvelopeSetGetter getFocused, EnvelopeSetSetter notify,
                         void* project, int clear);
void Envelope_InitDrawCache(HINSTANCE instance);
void Envelope_FreeDrawCache(HINSTANCE instance);
void Envelope_DrawSet(EnvelopeSet* set, HDC dc, EnvelopeEditContext* editor, const RECT* lane, LONGLONG viewStart,
                      LONGLONG viewLength, const RECT* clip);
void Envelope_PointToPixel(EnvelopeSet* set, Envelope* envelope, LONG index, int* x, int* y, int clipToSpan);
void Envelope_PixelToPoint(EnvelopeSet* set, Envelope* envelope, int x, int y, EnvelopePoint* out);
// Hit kinds: 0 none, 1 an unselected point, 2 a segment outside the selection, 3 selected.
LONG Envelope_HitTest(EnvelopeSet* set, int x, int y, LONG envelopeIndex);
int Envelope_ReportHoverPoint(DWORD hitCode, EnvelopeSet* set, int x, int y, LONG kind, char* text, int size);
int Envelope_CursorForHit(LONG kind);
int Envelope_MouseProc(EnvelopeSet* set, UINT msg, WPARAM keys, LPARAM point);
void Envelope_SetCurrent(EnvelopeSet* set, LONG index);
int Envelope_SelectPointsInTime(EnvelopeSet* set, LONGLONG start, LONGLONG length);
LONG Envelope_InsertPointAt(EnvelopeSet* set, Envelope* envelope, LONGLONG time, float value, int setValue);
LONG Envelope_AddPointAtPixel(EnvelopeSet* set, Envelope* envelope, int x, int y);
int Envelope_DeletePoint(EnvelopeSet* set, Envelope* envelope, LONG index);
void Envelope_DeleteSelectedPoints(Envelope* envelope, EnvelopeSet* set);
int Envelope_MovePoints(EnvelopeSet* set, Envelope* envelope, LONGLONG timeChange, float valueChange, float base,
                        int allowFirst);
// The envelope's context menus (menu 126): on a segment and on a point.
constexpr UINT KWENV_MENU_CONTEXT = 126;
constexpr int KWENV_MENU_SEGMENT = 0, KWENV_MENU_POINT = 1;
// Readies a loaded context menu for point (or segment start) index and the mouse's time:
// enabled items, the "Set to" labels, the curve check and the items the envelope's kind lacks.
void Envelope_PrepareContextMenu(EnvelopeSet* set, Envelope* envelope, HMENU menu, BOOL onPoint, LONG index,
                                 LONGLONG time, BOOL canCopy, BOOL canPaste);
int Envelope_OnCommand(EnvelopeSet* set, UINT command, Envelope* envelope, LONG index, int x, int y);
int Envelope_FormatPointTip(char* text, void* view, const EnvelopePoint* point, const Envelope* envelope);
void Envelope_FormatFxName(const Envelope* envelope, char* text, int size);
void Envelope_BeginUndo(EnvelopeSet* set, LONG action);
void Envelope_AddUndoState(EnvelopeSet* set);
void Envelope_EndUndo(EnvelopeSet* set, int rollBack);
// Whether the set's owner has its undo transaction open (a track's or a bus row's).
BOOL Envelope_IsUndoOpen(const EnvelopeSet* set);
