// What the envelope model needs of the program around it: the change words, the project lock,
// the envelope preferences, the main view's editing context and the plug-ins behind effect-
// parameter envelopes. The model below the project and the renderer cannot link them, so the
// program installs a hook table; without one the hooks do nothing and the preferences keep
// their defaults. UI thread.
#pragma once

#include "platform/com.h"
#include "platform/types.h"

// Change bits the model raises in the current project's change word.
constexpr DWORD KWENV_CHANGE_PLUGINAUTOMATION = 0x2000;
constexpr DWORD KWENV_CHANGE_SURROUNDPAN = 0x100000;
// Bit the show-mask setter raises in the UI change word.
constexpr DWORD KWENV_UICHANGE_SHOWMASK = 4;

struct EnvelopeHooks {
    void (*projectChanged)(DWORD bits);  // ORs into the current project's change word
    void (*uiChanged)(DWORD bits);       // ORs into the program's UI change word
    void (*lockProject)(void* project, int mode);
    void (*unlockProject)(void* project, int mode);
    void* (*mainEditor)();  // the main track view's envelope editing context
    // The plug-in at an index of an owner's FX chain (track, type code 32) or bus FX graph
    // (bus, 5), with a reference added.
    HRESULT (*getFxFilter)(void* owner, LONG plugInIndex, IUnknown** filter);
    // The display name of a plug-in class; FALSE when unknown.
    BOOL (*getPlugInName)(REFCLSID classId, char* name, int size);
};
// Installs the hooks (null: none); the table must outlive the model's use of it.
void Envelope_SetHooks(const EnvelopeHooks* hooks);
const EnvelopeHooks* Envelope_GetHooks();

// The envelope preferences (application preferences): three default curve codes, the follow
// type of range edits and the two show masks (ids 0..64 by id mod 32; ids 65..96 by id - 65).
struct EnvelopePrefs {
    LONG volumeCurve;
    LONG panCurve;
    LONG fxCurve;
    LONG followType;
    DWORD showMask[2];
};
// The process-wide values; the shell fills them from its settings.
EnvelopePrefs* Envelope_GetPrefs();
void Envelope_SetDefaultPrefs(EnvelopePrefs* prefs);
