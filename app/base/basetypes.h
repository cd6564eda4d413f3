// Types and limits the whole program shares, from the layers below the project model up: the
// length of names and paths, the key value "no key" and the position format of time displays.
#pragma once

#include "platform/types.h"

constexpr int KW_NAME_MAX = 260;
// The product name the program shows (its main window's title).
constexpr const char* kAppDisplayName = "Vantorel TREL Pro";
// The key of a project or loop that names none.
constexpr LONG KW_KEY_NONE = 127;

// The position format of the project's time displays as the program keeps and stores it (the
// kernel's time texts take their own record, `_kwposfmt`, made from this one where they are
// called).
struct AppPosFormat {
    DWORD format;
    DWORD sampleRate;
    DWORD word2;
    DWORD word3;
    double tempo;
    DWORD timeSig;  // beats per measure low, beat value high
    DWORD reserved[3];
};
