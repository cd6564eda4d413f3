// The soft synth chooser: a modal dialog listing the synths that the engine's soft-synth
// classes offer (name and vendor), from which the user picks one for a new soft-synth bus.
// UI thread.
#pragma once

#include <vector>

#include "app/render/mixer/busstate.h"
#include "platform/window.h"

// Runs the chooser over the synths offered now. 0 when it ended with OK (the chosen synth's
// description, its texts now the caller's, is in out; out untouched), 1 when cancelled or
// when OK found no row selected; the failure when the offer cannot be listed.
HRESULT FxChain_ChooseSoftSynthDlg(HWND owner, tKWSYNTHCHOICE* out);
// The same dialog over a given list; the list keeps the texts the caller was not given (a
// holder frees them with FxChain_FreePlugInInfoStrings).
HRESULT FxChain_ChooseFromList(HWND owner, std::vector<tKWSYNTHCHOICE>& list, tKWSYNTHCHOICE* out);

// The chooser's "VST Preferences..." opens the preferences at their VST Instruments page through
// this (the shell installs it); without it the button stays greyed.
using SoftSynthPrefsOpener = void (*)(HWND owner);
void FxChain_SetSoftSynthPrefsOpener(SoftSynthPrefsOpener open);

// Control ids of the chooser.
constexpr int KWSYNTHDLG_LIST = 1077;
constexpr int KWSYNTHDLG_PREFS = 3;
