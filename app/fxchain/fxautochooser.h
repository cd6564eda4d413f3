// The "FX Automation Chooser" dialog: one tab per plug-in of the list, each showing the
// plug-in's automatable parameters as a check list; OK applies nothing itself (the caller runs
// FxChooser_Apply) and refuses more checked parameters than effect-parameter ids exist.
#pragma once

#include "app/trackview/envelopes/fxchooser.h"
#include "platform/window.h"

// Modal: 0 for OK, 1 for Cancel.
INT_PTR FxChooser_Show(HWND owner, FxChooserList* list, LONG focusPlugIn);
// The same dialog modeless (its OK and Cancel destroy it and store the answer in *result).
HWND FxChooser_Create(HWND owner, FxChooserList* list, LONG focusPlugIn, INT_PTR* result);
