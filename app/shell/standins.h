// Subsystems the shell calls that are not built yet, stood in behind their real names by the
// least that start-up, the frame and shutdown need: video (the frame cache) and the
// marketplace host. UI thread unless a function says otherwise.
#pragma once

#include <string>
#include <vector>

#include "app/beatmap/beatmapper.h"
#include "app/output/transportui.h"
#include "app/project/model/modeltypes.h"
#include "platform/window.h"

// The receivers of a new look (the skin or the system's colours changed).

// The engine's front end is app/output's (transportui.h).
// The optional marketplace component's host: absent, so nothing of it runs.
void* Market_CreateHost();
void Market_LoadComponent(void* host);
void Market_ReleaseHost(void* host);
void Market_WaitAlertsThread(void* host);
