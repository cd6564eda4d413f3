// The error handler's translation of system error numbers into the kernel's result codes.
// Only this table lives here; the error boxes, reason tables and details come with the error
// handler itself. No state; any thread.
#pragma once

#include "kernel/foundation/kwbase.h"

KWAPI HRESULT KwErrorHandler_TranslateWin32Error(DWORD error);
