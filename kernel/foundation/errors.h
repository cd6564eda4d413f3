// The error handler: the operation and reason tables that turn a result code into what a user
// reads, client reason tables, the process-wide details block that collects lines while a
// failure unwinds, the error box, and the translation of system and common-dialog error
// numbers. One set of state per module that carries the kernel code; the block is unlocked.
#pragma once

#include "kernel/foundation/kwbase.h"

// One row of a reason table (code = result code) or of the operation table (code = operation
// id). A message from 1 to 65,535 is a string id of the kernel's texts, a larger value a
// pointer to a text, 0 no text.
struct tKWERRORENTRY {
    DWORD code;
    UINT_PTR message;
};

constexpr int KWERR_DETAILS_MESSAGE = 2048;
constexpr int KWERR_DETAILS_TEXT = 8192;

// The details block: fields in this order; one per module.
struct tKWERRORDETAILS {
    HRESULT lastError;                    // code the last detail line was added under
    char message[KWERR_DETAILS_MESSAGE];  // the composed message
    DWORD ownerThread;                    // thread that owns the details, 0 when none
    DWORD lineCount;
    char text[KWERR_DETAILS_TEXT];  // detail lines, each ended by CR LF
};

constexpr HRESULT KWERR_CANCELLED = static_cast<HRESULT>(0x8004E00Cu);
constexpr HRESULT KWERR_EXCEPTION = static_cast<HRESULT>(0x8004E017u);

KWAPI int KwErrorHandler_AddErrorTable(const tKWERRORENTRY* rows, unsigned count);
KWAPI const char* KwErrorHandler_GetHresultString(HRESULT code);
KWAPI const char* KwErrorHandler_GetOperationText(UINT_PTR operation);
KWAPI const char* KwErrorHandler_GetErrorMessage(UINT_PTR operation, HRESULT code, const char* argument);
KWAPI int KwErrorHandler_MsgBox(HWND owner, unsigned flags, UINT_PTR operation, HRESULT code, const char* argument,
                                BOOL warning);
KWAPI HRESULT KwErrorHandler_DetailsInit();
KWAPI HRESULT KwErrorHandler_DetailsAddString(HRESULT code, const char* format, ...);
KWAPI HRESULT KwErrorHandler_GetLastError();
KWAPI HRESULT KwErrorHandler_TranslateWin32Error(DWORD error);
KWAPI HRESULT KwErrorHandler_TranslateCommDlgError(DWORD error);

// Internal: the details block (tests and the crash report read it).
const tKWERRORDETAILS& KwErrorHandler_Details();
