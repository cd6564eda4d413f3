// Help files and context help: the help file of the application and of each plug-in (beside
// the module, in the shared help folder, or in the user's language where a translated file
// exists), and opening it in the desktop's viewer with the topic of a window or a dialog
// control, and the toolbar button under the help point. Help paths are set once at start-up;
// any thread may read them.
#pragma once

#include "kernel/foundation/kwbase.h"

struct HELPINFO;

constexpr int KWHELP_WINHELP = 0;   // ".hlp"
constexpr int KWHELP_HTMLHELP = 1;  // ".chm"

// Commands of the two help engines that the kernel acts on.
constexpr UINT KW_HELP_CONTEXT = 0x0001;
constexpr UINT KW_HELP_QUIT = 0x0002;
constexpr UINT KW_HELP_CONTENTS = 0x0003;
constexpr UINT KW_HELP_CONTEXTPOPUP = 0x0008;
constexpr UINT KW_HELP_FINDER = 0x000B;
constexpr UINT KW_HH_DISPLAY_TOPIC = 0x0000;
constexpr UINT KW_HH_DISPLAY_TEXT_POPUP = 0x000E;
constexpr UINT KW_HH_HELP_CONTEXT = 0x000F;
constexpr UINT KW_HH_CLOSE_ALL = 0x0012;

KWAPI void KwHelp_SetHelpFilePath(int kind, const char* path);
KWAPI void KwHelp_GetHelpFilePath(int kind, char* buffer, int size);
KWAPI void KwHelp_CreateHelpFilePath(int kind, HMODULE module, char* buffer, int size);
KWAPI BOOL KwHelp_CreateSharedHelpFilePath(int kind, HMODULE module, char* buffer, int size);
KWAPI void KwHelp_CreateHelpFilePathEX(int kind, HMODULE module, char* buffer, int size);
KWAPI BOOL KwHelp_CreateUnsharedHelpFilePath(int kind, HMODULE module, char* buffer, int size);
KWAPI int KwHelp_CreatePluginHelpFilePath(int kind, HMODULE module, char* buffer, int size, BOOL preferShared);
// Non-zero when the viewer was started (there is no help window to hand back), else 0.
KWAPI INT_PTR KwHelp_ContextHelp(int kind, HWND window, DWORD_PTR data, UINT command, const char* file);
KWAPI INT_PTR KwHelp_ContextPopupHelp(int kind, HWND dialog, DWORD defaultTopic, int controlId, const DWORD* table,
                                      const char* file);
KWAPI INT_PTR KwHelp_HtmlHelp(HWND window, const char* file, UINT command, DWORD_PTR data);
// TRUE when a toolbar button (not a separator) lies under the help point of the request; its
// command id then replaces the request's control id.
KWAPI BOOL KwHelp_HitTestToolbar(HWND toolbar, HELPINFO* info);

// The language variant of a help path for a language abbreviation ("deu"): its length in out,
// 0 when there is none (English, no such file, or no room).
KWAPI int KwHelp_FindLanguageHelpFile(const char* path, const char* abbreviation, char* out, int size);
