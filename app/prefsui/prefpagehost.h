// Hosting other components' COM property pages in the Preferences: the audio
// device's property dialog and the VST Instruments page's soft-synth page. UI thread.
#pragma once

#include "app/prefsui/prefsheet.h"
#include "kernel/foundation/pagesite.h"
#include "platform/proppage.h"

// The property dialog of an audio driver class or device (`object`): its page, hosted in a
// modal dialog sized to it. Answers 1 in every case; an object that is neither shows nothing.
int Prefs_DevicePropertiesDlg(HWND parent, LPARAM reserved, IUnknown* object);

// The soft-synth driver's property page (one reference) and the class it describes (one
// reference) for the VST Instruments page; S_FALSE without such a driver. Tests replace it.
extern HRESULT (*Prefs_FindSoftSynthPage)(IPropertyPage** page, IUnknown** synthClass);

constexpr int kPrefsIdDevicePlace = 1683;
