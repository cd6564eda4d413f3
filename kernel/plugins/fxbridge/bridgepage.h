// The bridge's property page: a row per automatable parameter of the object it is given (its
// name, a slider, or a check box for an on/off parameter, and its value with its units or its
// enumeration label), each change set on the object at once.
#pragma once

#include "platform/com.h"

DEFINE_GUID(CLSID_FxBridgePage, 0x5B1D6E30, 0x8C41, 0x4F0A, 0x9D, 0x2E, 0x61, 0x7A, 0x0C, 0x33, 0x52, 0x10);

HRESULT FxBridgePage_GetClassObject(REFIID iid, void** out);
