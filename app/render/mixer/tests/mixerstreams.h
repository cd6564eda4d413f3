// Memory streams for the tests of the mixer's records: made from bytes, read back whole.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "app/project/files/streamio.h"
#include "app/render/mixer/busstate.h"

namespace mixertest {

using Bytes = std::vector<BYTE>;

inline IStream* NewStream() {
    IStream* s = nullptr;
    EXPECT_EQ(ProjMixer_NewMemStream(&s), S_OK);
    return s;
}

// A stream holding the bytes, rewound.
inline IStream* StreamOf(const Bytes& b) {
    IStream* s = NewStream();
    if (s && !b.empty()) {
        EXPECT_EQ(ProjFile_WriteAll(s, b.data(), static_cast<ULONG>(b.size())), S_OK);
    }
    if (s) ProjMixer_Rewind(s);
    return s;
}

// A stream's whole content; the stream is left rewound.
inline Bytes BytesOf(IStream* s) {
    ULONGLONG size = 0;
    EXPECT_EQ(ProjMixer_StreamSize(s, &size), S_OK);
    Bytes b(static_cast<size_t>(size));
    ProjMixer_Rewind(s);
    if (!b.empty()) {
        EXPECT_EQ(ProjFile_ReadAll(s, b.data(), static_cast<ULONG>(b.size())), S_OK);
    }
    ProjMixer_Rewind(s);
    return b;
}

// The stream's position.
inline ULONGLONG Position(IStream* s) {
    LARGE_INTEGER zero{};
    ULARGE_INTEGER at{};
    s->Seek(zero, STREAM_SEEK_CUR, &at);
    return at.QuadPart;
}

}  // namespace mixertest
