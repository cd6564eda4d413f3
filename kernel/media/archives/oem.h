// Branding data: a zip archive named after a module with the extension ".oemdat" beside it,
// holding an INI settings file and the pictures it names. A handle extracts the settings into
// a private temporary folder, answers single settings with defaults and removes what it
// extracted when closed. Called a few times at start-up and for the about and help pages.
#pragma once

#include "kernel/foundation/kwbase.h"
#include "platform/gdi.h"

struct tKWOEM {
    char dataFile[260];      // the branding data file
    char settingsName[260];  // the settings file inside it
    char settingsPath[260];  // the extracted settings file (empty until extracted)
    char folder[260];        // the extraction folder, with a trailing '/'
};
using HKWOEM = tKWOEM*;

KWAPI HRESULT KwOem_Init(HKWOEM* out, const char* section, DWORD reserved, const char* dataFile,
                         const char* settingsFile, HINSTANCE module);
KWAPI HRESULT KwOem_Done(HKWOEM oem);

KWAPI HRESULT KwOem_GetOemName(HKWOEM oem, char* buffer, UINT size, const char* def);
KWAPI HRESULT KwOem_GetCompanyName(HKWOEM oem, char* buffer, UINT size, const char* def);
KWAPI HRESULT KwOem_GetMarquee(HKWOEM oem, char* buffer, UINT size, const char* def);
KWAPI HRESULT KwOem_GetExitPage(HKWOEM oem, char* buffer, UINT size, const char* def);
KWAPI HRESULT KwOem_GetAppIconFilename(HKWOEM oem, char* buffer, UINT size, const char* def);
KWAPI HRESULT KwOem_GetUDATFile(HKWOEM oem, char* buffer, UINT size, const char* def);
KWAPI HRESULT KwOem_GetIntroProject(HKWOEM oem, char* buffer, UINT size, const char* def);
KWAPI HRESULT KwOem_GetUrl(HKWOEM oem, UINT selector, char* buffer, UINT size, const char* def);
KWAPI HRESULT KwOem_GetString(HKWOEM oem, const char* key, char* buffer, UINT size, const char* def);

KWAPI HRESULT KwOem_GetBuild(HKWOEM oem, UINT* out, UINT def);
KWAPI HRESULT KwOem_GetExitPageWidth(HKWOEM oem, UINT* out, UINT def);
KWAPI HRESULT KwOem_GetExitPageHeight(HKWOEM oem, UINT* out, UINT def);
KWAPI HRESULT KwOem_GetExitPageTimer(HKWOEM oem, UINT* out, UINT def);
KWAPI HRESULT KwOem_GetGlobalPageWidth(HKWOEM oem, UINT* out, UINT def);
KWAPI HRESULT KwOem_GetGlobalPageHeight(HKWOEM oem, UINT* out, UINT def);
KWAPI HRESULT KwOem_GetUINT(HKWOEM oem, const char* key, UINT* out, UINT def);
KWAPI HRESULT KwOem_GetDWORD(HKWOEM oem, const char* key, DWORD* out, DWORD def);

KWAPI HRESULT KwOem_HasLogo(HKWOEM oem, BOOL* out);
KWAPI HRESULT KwOem_GetSplashDib(HKWOEM oem, BITMAPINFO** out);
KWAPI HRESULT KwOem_GetLogoDib(HKWOEM oem, int index, BITMAPINFO** out);
