// Audio proxies: Wave64 files of plain PCM rendered from streams that are slow to decode,
// named "<media>.kwap<n>" beside the media or "<folder><name>.kwap<n>" in the proxy folder,
// each closed by a 20-byte chunk that records the media's file time and the stream's format.
// Owns checking, building (a background job), refreshing and switching a stream to its
// proxy; not the Wave64 format (kernel chunks) nor the renderer (the FileIO plug-in).
// Started on the UI thread under the project writer lock; proxies render on the worker.
#pragma once

#include "app/project/media/media.h"

// {1D185A19-DD87-11D3-8102-00C04F60C0FA}
inline constexpr GUID KWGUID_PROXY_CHUNK = {
    0x1D185A19, 0xDD87, 0x11D3, {0x81, 0x02, 0x00, 0xC0, 0x4F, 0x60, 0xC0, 0xFA}};
constexpr DWORD KWPROXY_CHUNK_SIZE = 20;
constexpr HRESULT KWPROXY_E_NOTPROXY = static_cast<HRESULT>(0x8004E00B);
constexpr HRESULT KWPROXY_E_DISKSPACE = static_cast<HRESULT>(0x8004E002);
constexpr HRESULT KWPROXY_S_TRUNCATED = static_cast<HRESULT>(0x0004E00C);

// The proxy file names of audio stream n of a media (buffers of KW_NAME_MAX); false when the
// name does not fit, or for the folder name when no proxy folder is set.
bool Media_ProxyNameBeside(const tKWMEDIA* media, LONG n, char* name);
bool Media_ProxyNameInFolder(const tKWMEDIA* media, LONG n, char* name);

// 0 when the proxy exists and matches, 1 when it is stale, 0x8004E00A (empty name) when there
// is none, 0x8004E00B when the file found is not a proxy.
HRESULT Media_CheckProxy(tKWMEDIASTREAM* stream, LONG n, tKWMEDIA* media, char* name);
HRESULT Media_GetProxyName(tKWMEDIASTREAM* stream, char* buffer, DWORD size);
HRESULT Media_CheckAudioProxies(tKWMEDIA* media);
HRESULT Media_RefreshAudioStreams(tKWMEDIA* media);
HRESULT Media_SwitchStreamToProxy(tKWPROJECT* project, tKWMEDIASTREAM* stream, const char* proxy,
                                  BOOL transportSuspended);
// Builds (or takes up) the proxies of a media's audio streams that want one.
HRESULT Media_BuildAudioProxy(tKWPROJECT* project, tKWMEDIA* media, BOOL rebuildFailed);
HRESULT Project_BuildAudioProxies(tKWPROJECT* project);
HRESULT Media_BuildAudioProxyById(tKWPROJECT* project, LONG mediaId);
// Whether a track of the type holds its media in memory.
BOOL Media_ShouldLoadIntoMemory(LONG trackType, const tKWMEDIA* media);
