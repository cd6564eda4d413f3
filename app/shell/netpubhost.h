// The network component host: loads the publishing and media download components at start-up,
// runs "Get Media from the Web..." (opening the downloaded files into the project), lets the
// user choose a publishing target and publishes the project to it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/project/model/modeltypes.h"
#include "platform/types.h"

// At start-up (the frame exists): loads "kwpublish.so", then "kwnetmedia.so" from the program
// folder and initialises their objects. Without the publishing component neither is loaded;
// failures leave the features absent.
// The host of the network components, empty, at start-up; NetPub_Destroy ends it at shutdown.
void NetPub_ConstructHost();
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
BOOL NetPub_HasPublishComponent();
// The current publishing target's name (size 260); FALSE without the publishing component,
// TRUE with an empty name when the component cannot tell.
BOOL NetPub_GetPublishTarget(char* out, int size);
// Command 40130: the publishing setup wizard.
HRESULT NetPub_ChoosePublishTarget(HWND owner);
// Paints the publish button of a toolbar with the target's normal and hot pictures.
void NetPub_UpdateToolbar(HWND toolbar);
// The publish button's picture from a file: an 18 x 17 cell of magenta (0xFF00FF) with the
// picture centred on it and clipped; pixels 0x00RRGGBB, top row first. FALSE for anything but
// a regular BMP (24 or 32 bits, uncompressed) or PNG file of sane size.
BOOL NetPub_MakeButtonCell(const char* path, DWORD cell[18 * 17]);
// Tests put a component of their own in place of the loaded one (null: none); it is released
// at NetPub_Destroy.
struct IKwPublish;
void NetPub_SetPublishComponentForTests(IKwPublish* component);
// The publishing component (no reference taken), or null.
IKwPublish* NetPub_GetPublishComponent();
// A provider's picture from a regular file of bounded size (never a device or a pipe), BMP (24
// or 32 bits, uncompressed) or PNG: pixels 0x00RRGGBB, top row first.
BOOL NetPub_ReadPicture(const char* path, int* width, int* height, std::vector<uint32_t>* pixels);

// Publishing the project (command 40129) and its helpers.
#include "app/shell/publishproject.h"
