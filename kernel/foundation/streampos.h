// Positions in any IStream: where the stream stands, moves to a position or by a distance,
// and how far the end is, with the position kept. Readers bound their counts by what is left
// before they allocate. Header only, for the kernel, the program and plug-ins alike; each
// call is one or three Seek calls on the caller's thread.
#pragma once

#include "platform/com.h"

// The stream's position; -1 when there is no stream or it cannot tell.
inline LONGLONG KwStream_Tell(IStream* stream) {
    ULARGE_INTEGER at{};
    if (!stream || FAILED(stream->Seek(LARGE_INTEGER{}, STREAM_SEEK_CUR, &at))) return -1;
    return static_cast<LONGLONG>(at.QuadPart);
}

inline HRESULT KwStream_SeekTo(IStream* stream, ULONGLONG position) {
    if (!stream) return E_POINTER;
    LARGE_INTEGER to{};
    to.QuadPart = static_cast<LONGLONG>(position);
    return stream->Seek(to, STREAM_SEEK_SET, nullptr);
}

inline HRESULT KwStream_SeekBy(IStream* stream, LONGLONG distance) {
    if (!stream) return E_POINTER;
    LARGE_INTEGER by{};
    by.QuadPart = distance;
    return stream->Seek(by, STREAM_SEEK_CUR, nullptr);
}

// The stream's whole size and the bytes between its position and its end (0 when the
// position is past the end); the position is kept. Fails, with neither set, when the stream
// cannot tell or cannot go back.
inline HRESULT KwStream_GetExtent(IStream* stream, ULONGLONG* size, ULONGLONG* left) {
    if (!stream) return E_POINTER;
    ULARGE_INTEGER at{}, end{};
    HRESULT hr = stream->Seek(LARGE_INTEGER{}, STREAM_SEEK_CUR, &at);
    if (SUCCEEDED(hr)) hr = stream->Seek(LARGE_INTEGER{}, STREAM_SEEK_END, &end);
    if (FAILED(hr)) return hr;
    hr = KwStream_SeekTo(stream, at.QuadPart);
    if (FAILED(hr)) return hr;
    if (size) *size = end.QuadPart;
    if (left) *left = end.QuadPart > at.QuadPart ? end.QuadPart - at.QuadPart : 0;
    return S_OK;
}
