// Multimedia timers.
#pragma once

#include "platform/mmsystem.h"
