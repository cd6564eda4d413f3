// What the window chrome needs of the program that runs it and cannot name: the program's
// instance, settings and language module, its frame and the frame's context, the services of
// its message loop, the frame's status bar and drop routing, and the few states of views the
// toolbars show. The shell fills the table at start-up; until it does, every call answers as
// if there were no program around the chrome (nulls, zeros, nothing done). UI thread only.
#pragma once

#include "platform/window.h"

struct FrameContext;
struct FramePaneHooks;
struct PaneRecord;
struct tKWLANG;
struct tKWMETRIC;

struct ChromeShell {
    HINSTANCE (*instance)();
    tKWMETRIC* (*settings)();
    tKWLANG* (*lang)();
    HWND (*frame)();
    FrameContext* (*context)();
    // The program is the active one; it runs without a window (nothing is stored then).
    BOOL (*programActive)();
    BOOL (*windowless)();
    // A pane dialog's modal loop takes over from a popup's.
    void (*endModalPopup)();
    BOOL (*setActiveDialog)(HWND dialog);
    // The frame's menu manager takes the menu messages of a pane's window (TRUE with the answer
    // in `result`).
    BOOL (*handleMenuMessage)(HWND window, UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result);
    void (*setHoverWindow)(HWND window);
    void (*setUiChanged)(DWORD bits);
    // The message loop's wait and dispatch, for loops the chrome runs itself (in-place edits).
    void (*waitForMessage)();
    void (*preTranslateMessage)(MSG* message);
    void (*enablePanes)(FrameContext* context, BOOL enable);
    int (*statusBarHeight)();
    // The frame's drop routing: the track view's own pane hooks, and the hooks in force.
    const FramePaneHooks* (*trackViewPaneHooks)();
    void (*setDropPaneHooks)(const FramePaneHooks* hooks);
    const FramePaneHooks* (*dropPaneHooks)();
    // The width of one mixer strip (the default layout's docked Mixer pane).
    int (*mixerStripWidth)();
    // The undo history's list below a toolbar button (screen rectangle).
    void (*showHistoryDropDown)(UINT command, const RECT* button);
    // The publishing target's name; FALSE without a publishing host.
    BOOL (*publishTarget)(char* out, int size);
};

// Every slot must be filled; null restores the absent program.
void Chrome_InstallShell(const ChromeShell* shell);
const ChromeShell& Chrome_Shell();

// The values the chrome reads most.
inline HINSTANCE Chrome_Instance() { return Chrome_Shell().instance(); }
inline tKWMETRIC* Chrome_Settings() { return Chrome_Shell().settings(); }
inline tKWLANG* Chrome_Lang() { return Chrome_Shell().lang(); }
inline HWND Chrome_Frame() { return Chrome_Shell().frame(); }
inline FrameContext* Chrome_Context() { return Chrome_Shell().context(); }
