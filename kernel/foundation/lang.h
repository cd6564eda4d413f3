// Language handles: string loading by number from a module's language library ("LNG" file
// beside the module) or from the module itself, a per-handle cache of texts that live as long
// as the handle, a ring of short-lived conversions, tables of built-in default texts, and
// the per-machine language choice. One handle serves all threads (its own lock).
#pragma once

#include "kernel/foundation/kwbase.h"
#include "kernel/foundation/kwlist.h"
#include "platform/sync.h"

struct tKWLANG {
    HMODULE module;
    BOOL lockInitialised;
    CRITICAL_SECTION lock;  // guards the cache and the ring
    DWORD ringSize;
    DWORD ringReserve;
    DWORD ringOffset;
    BYTE* ring;
    BOOL useLanguageLibrary;
    HMODULE languageLibrary;
    LCID lcid;
    tKWLIST* stringTables;
    tKWLIST* stringCache;
    // The library this handle loaded itself and frees at close; a library handed in with
    // KwLang_ChangeLangInst stays its giver's (both handles share it).
    HMODULE loadedLanguageLibrary;
};
using HKWLANG = tKWLANG*;

KWAPI HRESULT KwLang_Open(HKWLANG* out, HMODULE module, LCID lcid, DWORD ringSize);
KWAPI HRESULT KwLang_Close(HKWLANG handle);
KWAPI BOOL KwLang_UpdateKernelLCID(HKWLANG handle, LCID lcid, DWORD reserved);
KWAPI BOOL KwLang_ChangeLangInst(HKWLANG handle, HMODULE instance);
KWAPI LCID KwLang_GetLCID(HKWLANG handle);
KWAPI BOOL KwLang_GetLangAbbrev(HKWLANG handle, char* buffer, int size);
KWAPI BOOL KwLang_IsLCIDEnglish(LCID lcid);
KWAPI HMODULE KwLang_InstFromLang(HKWLANG handle);
KWAPI int KwLoadString(HKWLANG handle, UINT id, char* buffer, int size);
KWAPI const char* KwGetString(HKWLANG handle, UINT id);
KWAPI const char* KwGetMenuString(HKWLANG handle, UINT id);
KWAPI HRESULT KwLang_AddStringTable(HKWLANG handle, const char* const* defaults, int count, UINT firstId);
KWAPI const char* KwGetString2(HKWLANG handle, UINT id);
KWAPI int KwLoadString2(HKWLANG handle, UINT id, char* buffer, int size);
KWAPI void KwLang_DestroyStringTables(HKWLANG handle);
KWAPI void* KwGetTempStringBuffer(HKWLANG handle, DWORD size);
KWAPI const WCHAR* KwGetWideFromPrintString(HKWLANG handle, const char* text);
KWAPI const char* KwGetPrintFromWideString(HKWLANG handle, const WCHAR* wide);
KWAPI const char* KwGetMultiByteFromPrintString(HKWLANG handle, const char* text);
KWAPI const char* KwGetPrintFromMultiByteString(HKWLANG handle, const char* text);
KWAPI BOOL KwLang_LoadUserLCIDMetric(const char* application, DWORD version, LANGID* out);
KWAPI BOOL KwLang_SaveUserLCIDMetric(const char* application, DWORD version, LCID lcid);

// Removes a leading "^*" marker in place; returns the new length.
KWAPI int KwLang_StripMarker(char* text);

// Internal: the three-letter abbreviation of a language (its primary language's when the
// sub-language is not listed); null when unknown.
const char* KwLang_AbbrevOf(LCID lcid);
// Internal: kernel start-up opens the kernel's own handle on its module, tear-down closes it.
HRESULT KwLang_OpenKernel(HMODULE kernelModule);
void KwLang_CloseKernel();
// Internal: entry index (id mod 16) of a string block (counted UTF-16 strings) into UTF-8;
// returns the characters of the entry (0 for an empty or missing entry) and writes the text,
// cut to size - 1 bytes. The block is read only within its size.
int KwLang_StringFromBlock(const BYTE* block, DWORD blockSize, UINT index, char* buffer, int size, bool* converted);
