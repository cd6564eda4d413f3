// The frame's keyboard shortcuts: a table of commands with default keys kept in the program,
// the user's stored overrides applied on top at start and written back at exit, the
// accelerator tables the main loop translates with, and the key texts written into the main
// menu's items. Four contexts; only "Main" has commands. UI thread only; the tables live for
// the whole run.
#pragma once

#include "platform/menu.h"
#include "platform/window.h"

// A key word: low byte the accelerator flags (FVIRTKEY ... FALT) and the two marks below, high
// byte the virtual key (0 = no key).
constexpr WORD kKeyReserved = 0x20;  // listed as reserved, translated like any key
constexpr WORD kKeyElsewhere = 0x40; // handled by a window of its own: not in the table

constexpr int kKeyTableSize = 200;
constexpr int kKeyContexts = 4;
constexpr LONG kKeyOverrideMetric = 1200;  // + context index
constexpr int kKeyRecordSize = 10;         // entry index and four key words, little-endian

struct KeyCommand {
    UINT command;     // 0 ends the used part of a table
    const char* name;
    WORD defaultKey;
    WORD keys[4];     // filled slots first, empty ones 0
};

struct KeyContext {
    KeyCommand* table;  // kKeyTableSize entries
    char name[64];
    HACCEL accelerators;  // null until built
};

// Flags: 1 resets every entry to its default key, 2 applies the stored overrides, 4 builds the
// accelerator tables (and the main menu's key texts). Nothing happens, and 0 is returned,
// while the frame has no main menu; else 1.
LONG Keys_BuildAccelerators(LONG flags);
// Applies one context's stored overrides; 0 when none are stored, else 1. Records naming an
// entry past the table are skipped.
BOOL Keys_Load(LONG metric, KeyCommand* table);
// Applies override records from memory (the reader behind Keys_Load); whole records only.
void Keys_ApplyOverrides(const BYTE* bytes, DWORD size, KeyCommand* table);
// Writes every context's overrides (or deletes a context's metric when it has none) and
// destroys the accelerator tables.
void Keys_Save();
// Destroys the accelerator tables without writing anything.
void Keys_DestroyAccelerators();
// The display text of a key ("Ctrl+Shift+F7"); `out` holds at least 64 bytes.
void Keys_GetKeyName(BYTE flags, char* out, UINT virtualKey);
// Writes the "Main" keys into the items of `menu` after a backspace.
void Keys_UpdateMenuText(HMENU menu);
KeyContext* Keys_GetContext(int index);
