// The devices' property pages: the DV page (format used when the project's own format does not
// suit DV, and the sync offset) and the VfW page (the format the frames are composed in).
#pragma once

#include "platform/proppage.h"

IPropertyPage* VidOutPage_CreateDV();
IPropertyPage* VidOutPage_CreateVfw();
// Reads the device's settings into an active page again.
void VidOutPage_Reload(IPropertyPage* page);
// The page's window while active (tests).
HWND VidOutPage_Window(IPropertyPage* page);
