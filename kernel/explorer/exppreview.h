// The explorer window's preview records, as its parent reads them: notification 63 hands over
// the preview record of the selection preview (every selected file heard in turn); the parent
// plays the current file and reports the end through its storage, whose preview requests
// (1045-1048) reach the window through ExpPreview_Relay. UI thread only (the window's thread).
#pragma once

#include "kernel/explorer/expstorage.h"

// One selected file of the selection preview (the window owns these records).
struct ExpSequenceFile {
    char path[520];
    LONG played;
    LONG playing;
    LONG stillSelected;   // mark used while the selection is compared
    LONG isNew;           // 1 when added by a selection change
    LONG reserved[2];
    HWND list;            // the file list window
    LONG index;           // the item's index in the list
    LONG image;           // the item's image before the preview marked it
};

// The preview record of notification 63 (owned by the window).
struct ExplorerPreview {
    ULONG_PTR unused;
    ExpSequenceFile* current;   // the file playing, or null
    ExpSequenceFile* next;      // the file to take after it, or null
    LONG busy;                  // set while the window changes a list icon
    LONG keepOnce;              // the next open of a file does not stop the selection preview
    LONG repeat;                // start again after the last file (cleared by selection changes)
    LONG running;               // the parent set it when it started a file of this run
    LONG count;                 // files in the sequence
    LONG startCount;            // files when the sequence started (0 before)
    LONG stopped;               // the sequence is stopped
};

// The image offset, from the storage's first own image, that marks the playing list item.
constexpr LONG kExpPlayingImageOffset = 13;

// The preview requests a storage passes on for the explorer window m->hwnd:
// EXPMSG_PREVIEW_ENDED, EXPMSG_SET_AUTOPREVIEW, EXPMSG_STOP_PREVIEW (m->value gets the parent's
// answer) and EXPMSG_START_PREVIEW. E_INVALIDARG when hwnd is no explorer window, E_NOTIMPL for
// any other code.
KWAPI HRESULT ExpPreview_Relay(_EXPMSG* m);
