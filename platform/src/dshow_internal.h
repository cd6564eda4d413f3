// The layer's DV devices as the device enumerator lists them.
#pragma once

#include <vector>

#include "platform/dshowgraph.h"

namespace platform_dshow {

// Device numbers: 0 the virtual DV deck, 1 and up the 1394 DV devices.
std::vector<int> ListDvDevices();
HRESULT CreateDvDevice(int device, REFIID iid, void** out);

}  // namespace platform_dshow
