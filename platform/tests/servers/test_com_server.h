// The interface and class ids of the in-process server library that the COM tests load.
#pragma once

#include "platform/com.h"

// {6F1D2B40-8C3E-4A57-B1E9-0D4C7A2F9E61}
DEFINE_GUID(CLSID_TestWidget, 0x6F1D2B40, 0x8C3E, 0x4A57, 0xB1, 0xE9, 0x0D, 0x4C, 0x7A, 0x2F, 0x9E, 0x61);
// {6F1D2B41-8C3E-4A57-B1E9-0D4C7A2F9E61}
DEFINE_GUID(IID_ITestWidget, 0x6F1D2B41, 0x8C3E, 0x4A57, 0xB1, 0xE9, 0x0D, 0x4C, 0x7A, 0x2F, 0x9E, 0x61);

struct ITestWidget : IUnknown {
    // 42 plus the number of widgets alive in the server, this one included.
    virtual LONG STDMETHODCALLTYPE Answer() = 0;
};
