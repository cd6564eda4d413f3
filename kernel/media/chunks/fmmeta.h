// File metadata of media files: the metadata source interfaces, the kinds of metadata, the
// ".kwl" side files and the exported entry points that write, update and delete metadata in
// RIFF and Wave64 media files. A failed write leaves the media file and its side file as they
// were: the work is done on a copy beside the file that replaces it only when complete.
// Called by file-format writers after a render or recording; files of any size.
#pragma once

#include "kernel/media/chunks/summary.h"

enum KWFIO_TYPESOFMETADATA : DWORD {
    KWFIO_META_SUMMARY = 0x1,
    KWFIO_META_COMMANDS = 0x2,
    KWFIO_META_MARKERS = 0x4,
    KWFIO_META_SCOT = 0x10,
    KWFIO_META_PLAYLIST = 0x20,
    KWFIO_META_TRACKLIST = 0x40,
    KWFIO_META_DISPLAY = 0x80,
    KWFIO_META_SAMPLER = 0x100,
    KWFIO_META_AIFFINST = 0x200,
    KWFIO_META_FURTHER = 0x400,
};

inline constexpr GUID KWGUID_META_SUMMARY = {0x925F94BC, 0x525A, 0x11D2, {0x86, 0xDC, 0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A}};
inline constexpr GUID KWGUID_META_COMMANDS = {0xC42554A2, 0x0DE9, 0x41F5, {0xBF, 0xF2, 0xC3, 0x25, 0x73, 0xF9, 0x05, 0xE3}};
inline constexpr GUID KWGUID_META_MARKERS = {0xABF76256, 0x392D, 0x11D2, {0x86, 0xC7, 0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A}};
inline constexpr GUID KWGUID_META_SCOT = {0xBD481736, 0x2F2C, 0x40E8, {0xA0, 0xAB, 0x3D, 0x52, 0x3E, 0xEB, 0x22, 0x6E}};
inline constexpr GUID KWGUID_META_PLAYLIST = {0xF686AA44, 0x6773, 0x4AAD, {0x93, 0xB5, 0x10, 0x07, 0xC1, 0x2A, 0x8C, 0xDB}};
inline constexpr GUID KWGUID_META_TRACKLIST = {0xBE46E415, 0x5EA4, 0x4264, {0x92, 0x83, 0x3B, 0x20, 0x92, 0xD5, 0x7F, 0x66}};
inline constexpr GUID KWGUID_META_SAMPLER = {0x07A22A98, 0xF29A, 0x4FA4, {0xB7, 0xB5, 0x57, 0xC9, 0xD3, 0x71, 0xDB, 0x38}};
inline constexpr GUID KWGUID_META_FURTHER = {0xD907621B, 0xCA0D, 0x40C3, {0xA8, 0x9D, 0x2A, 0x18, 0x2B, 0x5D, 0x20, 0xB7}};

inline constexpr IID IID_IKwReadMeta = {0x001420E1, 0x938C, 0x11D3, {0xA4, 0x83, 0x00, 0x10, 0x5A, 0x24, 0xAA, 0x37}};
inline constexpr IID IID_IKwReadMetaObjects = {0x960A6634, 0x5DE0, 0x4C22, {0x90, 0xE0, 0x35, 0xD0, 0x1A, 0x0C, 0xF9, 0x71}};

// The metadata source a caller hands in. Each getter returns a stream the caller releases;
// a failing result or a NULL stream means "none".
struct IKwReadMeta : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetMarkerStream(IStream** out) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetCommandMarkerStream(IStream** out) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetExtraStream(IStream** out) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetSummaryText(FOURCC id, WCHAR* buffer, DWORD length) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetSummaryStream(IStream** out) = 0;
};

// Enumerator of object streams that a source may also answer to QueryInterface.
struct IKwReadMetaObjects : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Reset() = 0;
    virtual HRESULT STDMETHODCALLTYPE Next(IStream** out) = 0;
};

KWAPI HRESULT KwFMMeta_openAndWriteMetaStreamEx(LPCSTR path, BOOL keep, DWORD rate, IKwReadMeta* source,
                                                DWORD fileKinds, DWORD sideKinds);
KWAPI HRESULT KwFMMeta_openAndWriteMetaStream(LPCSTR path, BOOL keep, BOOL toSide, DWORD rate, IKwReadMeta* source);
KWAPI HRESULT KwFMMeta_WriteMetaStream(LPCSTR path, BOOL toSide, DWORD rate, IKwReadMeta* source);
KWAPI HRESULT KwFMMeta_WriteMetaStreamEx(LPCSTR path, BOOL toSide, DWORD rate, IKwReadMeta* source, DWORD kinds);
KWAPI HRESULT KwFMMeta_UpdateMetaStream2(LPCSTR path, DWORD rate, IKwReadMeta* source, DWORD fileKinds,
                                         DWORD sideKinds);
KWAPI HRESULT KwFMMeta_UpdateMetaStreamEx(LPCSTR path, BOOL toSide, DWORD rate, IKwReadMeta* source, DWORD kinds);
KWAPI HRESULT KwFMMeta_UpdateMetaStream(LPCSTR path, BOOL toSide, DWORD rate, IKwReadMeta* source);
KWAPI HRESULT KwFMMeta64_openAndWriteMetaStream(LPCSTR path, BOOL keep, DWORD rate, IKwReadMeta* source,
                                                DWORD fileKinds, DWORD sideKinds);
KWAPI HRESULT KwFMMeta64_UpdateMetaStream(LPCSTR path, DWORD rate, IKwReadMeta* source, DWORD fileKinds,
                                          DWORD sideKinds);
KWAPI HRESULT KwFMMeta_DeleteMetaChunks(LPCSTR path);
KWAPI HRESULT KwFMMeta_DeleteMetaChunksEx(LPCSTR path, DWORD kinds, BOOL wave64);
KWAPI HRESULT KwFMMeta_LookForMarkers(LPCSTR path);
KWAPI HRESULT KwFMMeta_CreateMetaName(LPCSTR mediaPath, LPSTR buffer, DWORD bufferSize, BOOL append);
KWAPI BOOL KwFMMeta_IsMetaFile(LPCSTR mediaPath, LPCSTR sidePath);
KWAPI HRESULT KwFMMeta_ChangeAttachedFilename(LPCSTR sidePath, LPCSTR newMediaPath);

// Operations inside the kernel.
DWORD KwFMMeta_GetAvailableKinds(IKwReadMeta* source, DWORD kinds, BOOL presenceOnly);
HRESULT KwFMMeta_WriteRiffMeta(HANDLE file, DWORD rate, IKwReadMeta* source, DWORD kinds);
HRESULT KwFMMeta_WriteW64Meta(HANDLE file, DWORD rate, IKwReadMeta* source, DWORD kinds);
HRESULT KwFMMeta_DeleteRiffKinds(HANDLE file, DWORD kinds);
HRESULT KwFMMeta_DeleteW64Kinds(HANDLE file, DWORD kinds);
// Writes the source's object streams of the asked kinds; markers and summary clear their bit
// in *kinds once written. Wave64 mode skips further chunks.
HRESULT KwFMMeta_WriteObjectStreams(HANDLE file, IKwReadMeta* source, DWORD* kinds, BOOL wave64);
// Deletes from a RIFF file the first chunk of every id that the source's further-chunks
// streams hold (their data is exactly the chunk size in the stream, never padded).
HRESULT KwFMMeta_DeleteFurtherChunks(HANDLE file, IKwReadMeta* source);
BOOL KwFMMeta_FindMetaFile(LPCSTR mediaPath, LPSTR out, DWORD size);
HRESULT KwFMMeta_WriteMetaFile(LPCSTR mediaPath, LPCSTR sidePath, DWORD rate, IKwReadMeta* source, DWORD kinds);
HRESULT KwFMMeta_UpdateMetaFile(LPCSTR mediaPath, DWORD rate, IKwReadMeta* source, DWORD kinds);
HRESULT KwFMMeta_WriteAttachedName(HANDLE file, LPCSTR mediaPath);
