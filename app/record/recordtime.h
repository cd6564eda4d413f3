// The record dialog's elapsed-time text: the kernel's time text in hours, minutes, seconds and
// milliseconds. Apart from the dialog, whose model headers declare a position format record
// of their own.
#pragma once

#include "platform/types.h"

// out holds at least 64 bytes.
void RecordDlg_FormatElapsed(char* out, LONGLONG time);
