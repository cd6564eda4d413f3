// Handing the user a prepared e-mail in the desktop's own mail program: the message goes to
// "xdg-email" (found on PATH) as separate arguments, never through a shell. The results follow
// the system mail interface's: 0 handed over, 1 cancelled, 2 no mail program or a failure.
#pragma once

#include "platform/window.h"

#include <string>

constexpr ULONG KWMAIL_SUCCESS = 0;
constexpr ULONG KWMAIL_USER_ABORT = 1;
constexpr ULONG KWMAIL_FAILURE = 2;
// The mail program always shows its compose window: the user completes and sends the mail.
constexpr ULONG MAPI_DIALOG = 8;

// The binding of one request: the launcher found on PATH.
struct KwMapi {
    std::string launcher;
    bool loaded = false;
};

// Finds the launcher: 0, or 2 when there is none.
ULONG KwMapi_Load(KwMapi* mapi);
// file: an attachment or null; to: a recipient or null (one that could be read as an option is
// left out, as an unresolved name is). Loads the binding when needed (its failure is returned,
// nothing is started). A result above 1 shows "Could not launch MAPI E-Mail application." over
// parent.
ULONG KwMapi_SendMail(KwMapi* mapi, const char* file, const char* to, const char* subject, const char* note,
                      HWND parent);
void KwMapi_Release(KwMapi* mapi);
// Shows the failure box; replaceable so that tests run unattended.
extern void (*KwMapi_ShowError)(HWND parent, const char* text);
