// MIDI output and input devices and MIDI streams.
#pragma once

#include "platform/mmsystem.h"
