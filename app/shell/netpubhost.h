// The network component host: loads the media download component at start-up and runs
// "Get Media from the Web...", opening the downloaded files into the project.
#pragma once

#include "platform/types.h"

// At start-up (the frame exists): loads "kwnetmedia.so" from the program folder and
// initialises its object. Failures leave the command's feature absent.
HRESULT NetPub_LoadComponents();
// At shutdown: releases the component and its library.
void NetPub_Destroy();
// Command 40131 (and the media explorer's toolbar command).
HRESULT NetPub_GetMediaFromWeb(HWND owner);
// Messages for the component results that have one; other results show nothing.
void NetPub_ShowError(HWND owner, HRESULT result);
// The folder the component libraries are loaded from (the program folder; a test program,
// which lives elsewhere, names the program folder here). Ends with a separator.
void NetPub_SetLibraryFolderForTests(const char* folder);
// Whether the download component is loaded (the command's state).
BOOL NetPub_HasMediaComponent();
