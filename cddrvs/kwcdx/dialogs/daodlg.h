// The disc-at-once burn dialog (KwDAOX_Dialog): helpers shared with the tests.
#pragma once

#include <cstddef>

#include "cddrvs/kwcdx/kwcdx.h"

// "Throughput: %u kB/s" of the writer's rate in bytes a second.
void DaoDlg_ThroughputText(char* out, size_t size, DWORD bytesPerSecond);
// The settings the dialog last handed to a burner or the erase object.
KWCDBURNSETTINGS DaoDlg_LastSettings();
