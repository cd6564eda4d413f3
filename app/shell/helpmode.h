// The context-help mode ("What's This Help"): the next click on a part of the frame shows help
// for that part instead of acting on it. The mode lives in the frame context; a main-loop filter
// sends the keys to the frame, and the frame's window procedure hands every message to
// HelpMode_FrameFilter first while the mode is on. UI thread only.
#pragma once

#include "platform/window.h"

struct FrameContext;

// Command 40901: the frame takes the mouse and shows the help cursor.
void HelpMode_Enter(FrameContext* context);
// Ends the mode (nothing when it is off).
void HelpMode_Leave(FrameContext* context);
// The main loop's filter while installed: keys go to the frame window; removes itself once the
// mode has ended. Always 0 (the message is processed as usual).
BOOL HelpMode_MessageFilter(MSG* message, void* context);
// Non-zero when the message was handled in help mode (the frame then answers 1). `helpTable`:
// the frame's {command, topic} pairs for commands without a topic of their own.
BOOL HelpMode_FrameFilter(FrameContext* context, UINT message, WPARAM wParam, LPARAM lParam,
                          const DWORD* helpTable);
