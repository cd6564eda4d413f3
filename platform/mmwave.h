// Wave output and input devices.
#pragma once

#include "platform/mmsystem.h"
