// Summary items (the RIFF INFO texts of a file or project) and display lists (a file's text
// and picture items by clipboard format): their memory, their RIFF and Wave64 chunk forms and
// their IStream records. Blocks come from the global heap so any module can free them.
// Called on load and save of files and projects; small counts, texts of a few hundred bytes.
#pragma once

#include "kernel/media/chunks/riff64.h"
#include "platform/com.h"

struct KwSummaryItem {
    FOURCC id;   // "INAM", "IART", ... first character in the low byte
    char* text;  // zero-terminated, global heap; NULL allowed
};

struct _summarylisttag {
    DWORD count;
    KwSummaryItem* items;  // global heap; NULL when count is 0

    // Writes the stream record (nothing at all for an empty summary).
    HRESULT Persist(IStream* stream, BOOL flag);
    // Reads a stream record into 'into' (its previous content is not freed).
    static HRESULT Create(IStream* stream, BOOL flag, _summarylisttag* into);
};

KWAPI HRESULT KwSummary_GetItemIndex(const _summarylisttag* summary, FOURCC id);
KWAPI const char* KwSummary_GetItemText(const _summarylisttag* summary, FOURCC id);
KWAPI HRESULT KwSummary_SetItem(_summarylisttag* summary, FOURCC id, const char* text);
KWAPI void KwSummary_Free(_summarylisttag* summary);
KWAPI HRESULT KwSummary_Copy(_summarylisttag* dest, const _summarylisttag* src);
KWAPI BOOL KwSummary_Compare(const _summarylisttag* a, const _summarylisttag* b);
// File at the first sub-chunk of an INFO list; budget = the list's remaining bytes (required).
KWAPI HRESULT KwSummary_Load(HANDLE file, _summarylisttag* summary, LONG* budget);
KWAPI HRESULT KwSummary_Save(HANDLE file, const _summarylisttag* summary, DWORD* total);
KWAPI HRESULT KwSummary_GetStringFromFile(HANDLE file, FOURCC id, char* buffer, DWORD bufferSize, LONG* budget);

constexpr DWORD KW_CF_TEXT = 1;
constexpr DWORD KW_CF_DIB = 8;

inline constexpr GUID KWGUID_META_DISPLAY = {0x612CCA25, 0x92BB, 0x4C55, {0x84, 0x08, 0x7B, 0xDA, 0x2F, 0x15, 0xBD, 0x27}};

struct DisplayListItem {
    DWORD format;  // clipboard format
    DWORD size;
    void* data;  // global heap, owned by the list
};

struct DisplayList {
    DWORD count;
    DisplayListItem* items;  // calloc'ed
};

KWAPI DisplayList* displist_Create();
KWAPI void displist_Destroy(DisplayList* list);
KWAPI void displist_Free(DisplayList* list);
KWAPI DisplayListItem* displist_GetItem(DisplayList* list, DWORD format);
KWAPI int displist_SetItem(DisplayList* list, DWORD format, DWORD size, const void* data);
KWAPI HRESULT displist_Load(HANDLE file, DisplayList* list, LONG* budget);
KWAPI HRESULT displist_Save(HANDLE file, const DisplayList* list, DWORD* total);
KWAPI HRESULT displist_LoadFromStream(DisplayList* list, IStream* stream);
KWAPI HRESULT displist64_Load(HANDLE file, DisplayList* list, LONGLONG* budget);
KWAPI HRESULT displist64_Save(HANDLE file, const DisplayList* list, ULONGLONG* total);
// A device-dependent bitmap of a RIFF file's CF_DIB display item; NULL when there is none or
// its packed DIB is damaged.
KWAPI HBITMAP displist_CreateBitmapFromFile(LPCSTR path);

// Global-heap helpers of the chunk units: a zero-filled moveable block returned locked, and
// its release from the pointer.
void* KwChunks_GlobalAllocLocked(size_t bytes);
void KwChunks_GlobalFreeLocked(void* p);
