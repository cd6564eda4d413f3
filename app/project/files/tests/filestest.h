// Helpers shared by the project-file tests: a memory stream to write records into and read
// them back from, whole files as bytes, and a field-by-field comparison of envelope sets.
// Test programs only.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app/project/files/streamio.h"
#include "app/trackview/envelopes/envelope.h"

namespace kwtest {

struct MemStream {
    MemStream() { EXPECT_EQ(ProjFile_CreateMemStream(nullptr, TRUE, &s), S_OK); }
    ~MemStream() { ProjFile_ReleaseStream(s); }
    MemStream(const MemStream&) = delete;
    MemStream& operator=(const MemStream&) = delete;
    void Put(const std::vector<BYTE>& b) { ASSERT_EQ(ProjFile_WriteAll(s, b.data(), ULONG(b.size())), S_OK); }
    void Rewind() {
        LARGE_INTEGER z{};
        s->Seek(z, STREAM_SEEK_SET, nullptr);
    }
    DWORD Pos() {
        DWORD p = 0;
        ProjFile_GetStreamPos(s, &p);
        return p;
    }
    // Everything written up to the current position; the stream is left at its start.
    std::vector<BYTE> Bytes() {
        const DWORD n = Pos();
        Rewind();
        std::vector<BYTE> b(n);
        EXPECT_EQ(ProjFile_ReadAll(s, b.data(), n), S_OK);
        Rewind();
        return b;
    }
    IStream* s = nullptr;
};

inline std::vector<char> Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void Spit(const std::string& path, const std::vector<char>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Every stored field of two envelope sets and their envelopes and points.
inline void ExpectEnvelopeSetsEqual(const EnvelopeSet& a, const EnvelopeSet& b) {
    EXPECT_EQ(b.kind, KWENV_TYPE_SET);
    EXPECT_EQ(b.spanStart, a.spanStart);
    EXPECT_EQ(b.spanLength, a.spanLength);
    EXPECT_EQ(std::memcmp(&b.lane, &a.lane, sizeof a.lane), 0);
    EXPECT_EQ(b.viewStart, a.viewStart);
    EXPECT_EQ(b.viewLength, a.viewLength);
    EXPECT_EQ(b.current, a.current);
    EXPECT_EQ(b.selCount, a.selCount);
    EXPECT_EQ(b.fxSelection, a.fxSelection);
    ASSERT_EQ(Envelope_GetCount(&b), Envelope_GetCount(&a));
    for (LONG i = 0; i < Envelope_GetCount(&a); ++i) {
        const Envelope* x = Envelope_GetAt(&a, i);
        const Envelope* y = Envelope_GetAt(&b, i);
        SCOPED_TRACE(x->id);
        EXPECT_EQ(y->set, &b);
        EXPECT_EQ(y->id, x->id);
        EXPECT_EQ(y->flags, x->flags);
        EXPECT_EQ(y->minimum, x->minimum);
        EXPECT_EQ(y->maximum, x->maximum);
        EXPECT_EQ(y->defaultValue, x->defaultValue);
        EXPECT_EQ(y->paramIndex, x->paramIndex);
        EXPECT_EQ(y->plugInIndex, x->plugInIndex);
        EXPECT_TRUE(IsEqualGUID(y->classId, x->classId));
        ASSERT_EQ(Envelope_GetPointCount(y), Envelope_GetPointCount(x));
        for (LONG k = 0; k < Envelope_GetPointCount(x); ++k) {
            EXPECT_EQ(Envelope_GetPoints(y)[k].time, Envelope_GetPoints(x)[k].time);
            EXPECT_EQ(Envelope_GetPoints(y)[k].value, Envelope_GetPoints(x)[k].value);
            EXPECT_EQ(Envelope_GetPoints(y)[k].curve, Envelope_GetPoints(x)[k].curve);
        }
    }
}

}  // namespace kwtest
