// The one subsystem the shell calls that the program does not have, stood in behind its real
// names by the least that start-up and shutdown need: the optional marketplace component's host
// (standins_video.cpp). The shell's files reach the beat mapper's, the transport front end's and
// the model's types through this header too. UI thread.
#pragma once

#include <string>
#include <vector>

#include "app/beatmap/beatmapper.h"
#include "app/output/transportui.h"
#include "app/project/model/modeltypes.h"
#include "platform/window.h"

// The optional marketplace component's host: absent, so nothing of it runs.
void* Market_CreateHost();
void Market_LoadComponent(void* host);
void Market_ReleaseHost(void* host);
void Market_WaitAlertsThread(void* host);
