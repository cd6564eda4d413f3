// Session notification, the administrator test and special folders. This system has no
// session-switch notification, so registering answers as a platform without it does; the
// administrator is the superuser; special folders are the user's XDG folders. No state
// beyond the environment; any thread.
#pragma once

#include "kernel/foundation/kwbase.h"

// Folder codes understood by KwWtsGetSpecialFolderPath.
constexpr int CSIDL_DESKTOP = 0x0000;
constexpr int CSIDL_PERSONAL = 0x0005;
constexpr int CSIDL_TEMPLATES = 0x0015;
constexpr int CSIDL_MYMUSIC = 0x000D;
constexpr int CSIDL_MYVIDEO = 0x000E;
constexpr int CSIDL_APPDATA = 0x001A;
constexpr int CSIDL_LOCAL_APPDATA = 0x001C;
constexpr int CSIDL_MYPICTURES = 0x0027;
constexpr int CSIDL_PROFILE = 0x0028;

KWAPI HRESULT KwWtsRegisterSessionNotification(HWND window, DWORD flags);
KWAPI HRESULT KwWtsUnRegisterSessionNotification(HWND window);
KWAPI BOOL KwWtsIsAdmin();
// buffer: at least MAX_PATH bytes. FALSE for an unknown code, a path that does not fit, or a
// folder that is missing (and could not be made when create is set).
KWAPI BOOL KwWtsGetSpecialFolderPath(HWND window, char* buffer, int folder, BOOL create);
