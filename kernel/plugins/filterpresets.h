// Filter presets: the saved settings of one plug-in under a name per plug-in class in the
// current user's registry, inline when small (at most 256 bytes) and in a preset file in the
// user's preset folder otherwise. Kind 0 is an audio effect filter, any other kind a video
// transform. UI thread.
#pragma once

#include "kernel/foundation/kwbase.h"
#include "platform/com.h"

KWAPI HRESULT KwDSFilter_SetDefaultSavePath(const char* folder, int kind);
KWAPI HRESULT KwDSFilter_GetDefaultSavePath(char* buffer, DWORD size, int kind);
KWAPI HRESULT KwDSFilter_GetPresetCount(IPersistStream* filter, DWORD* count, int kind);
KWAPI HRESULT KwDSFilter_GetPresetName(IPersistStream* filter, DWORD index, char* name, DWORD* nameSize, int kind);
KWAPI HRESULT KwDSFilter_LoadPreset(IPersistStream* filter, const char* presetName, int kind);
KWAPI HRESULT KwDSFilter_SavePreset(IPersistStream* filter, const char* presetName, int kind);
KWAPI HRESULT KwDSFilter_DeletePreset(IPersistStream* filter, const char* presetName, int kind);
