// The wave device lists of the process (see mm_wave_devices.cpp).
#pragma once

#include "platform/src/mm_wave_internal.h"

namespace mmwave {

UINT DeviceCount(bool input);
// A copy of the device with that id (WAVE_MAPPER: the mapper's device).
MMRESULT FindDevice(UINT_PTR id, bool input, DeviceDesc& device);
// Counts open streams, so that the lists are not rebuilt under them.
void NoteOpened(int delta);

}  // namespace mmwave
