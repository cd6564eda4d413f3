// Memory streams for the MIDI tests: a fresh stream, its whole contents, and a stream over
// given bytes. Test helper only.
#pragma once

#include <cstring>
#include <vector>

#include "kernel/foundation/bytefields.h"
#include "kernel/foundation/streampos.h"
#include "platform/com.h"
#include "platform/memory.h"

namespace miditest {

struct Stream {
    IStream* s = nullptr;
    Stream() { CreateStreamOnHGlobal(nullptr, TRUE, &s); }
    explicit Stream(const std::vector<BYTE>& bytes) : Stream() {
        ULONG put = 0;
        if (!bytes.empty()) s->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &put);
        Rewind();
    }
    ~Stream() {
        if (s) s->Release();
    }
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;
    void Rewind() { Seek(0); }
    void Seek(LONGLONG at) { KwStream_SeekTo(s, at); }
    LONGLONG Pos() const { return KwStream_Tell(s); }
    // The whole contents; the position is kept.
    std::vector<BYTE> Bytes() const {
        const LONGLONG here = Pos();
        LARGE_INTEGER zero{};
        ULARGE_INTEGER end{};
        s->Seek(zero, STREAM_SEEK_END, &end);
        std::vector<BYTE> b(static_cast<size_t>(end.QuadPart));
        s->Seek(zero, STREAM_SEEK_SET, nullptr);
        ULONG got = 0;
        if (!b.empty()) s->Read(b.data(), static_cast<ULONG>(b.size()), &got);
        LARGE_INTEGER back{};
        back.QuadPart = here;
        s->Seek(back, STREAM_SEEK_SET, nullptr);
        return b;
    }
    operator IStream*() const { return s; }
};

// Fields at an offset of a byte vector.
inline uint32_t Le32(const std::vector<BYTE>& b, size_t at) {
    return kwbytes::GetLE32(&b[at]);
}
inline void PutLe32(std::vector<BYTE>& b, size_t at, uint32_t v) {
    kwbytes::PutLE32(&b[at], v);
}

}  // namespace miditest
