// Tests of render format records and their stream form: sizes of what is written by the size
// rules, version checks, deep copies, and streams whose lengths lie about what follows.
#include <cstring>

#include "kernel/foundation/bytefields.h"
#include "kernel/media/fileio/tests/fiotesthelp.h"
#include "platform/memory.h"

using namespace fiotest;

namespace {

class FormatRecordTest : public ::testing::Test {
protected:
    void SetUp() override {
        ClearStores();
        m = MakeManager("");
        ASSERT_EQ(m->QueryInterface(IID_IKwFioFormatRecords, reinterpret_cast<void**>(&r)), S_OK);
    }
    void TearDown() override {
        if (r) r->Release();
    }
    std::string Write(const tKWFIOFORMAT* record, HRESULT* result = nullptr) {
        IStream* s = nullptr;
        CreateStreamOnHGlobal(nullptr, TRUE, &s);
        const HRESULT hr = r->WriteFormatRecord(record, s);
        if (result) *result = hr;
        HGLOBAL h = nullptr;
        GetHGlobalFromStream(s, &h);
        STATSTG st{};
        s->Stat(&st, STATFLAG_NONAME);
        std::string out(static_cast<const char*>(GlobalLock(h)), size_t(st.cbSize.QuadPart));
        GlobalUnlock(h);
        s->Release();
        return out;
    }
    HRESULT Read(tKWFIOFORMAT* record, const std::string& bytes, DWORD maxVersion = 0x01000000) {
        IStream* s = nullptr;
        CreateStreamOnHGlobal(nullptr, TRUE, &s);
        ULONG done = 0;
        s->Write(bytes.data(), ULONG(bytes.size()), &done);
        LARGE_INTEGER zero{};
        s->Seek(zero, STREAM_SEEK_SET, nullptr);
        const HRESULT hr = r->ReadFormatRecord(record, s, maxVersion);
        s->Release();
        return hr;
    }
    static void Put32(std::string& s, size_t at, DWORD v) { kwbytes::PutLE32(reinterpret_cast<BYTE*>(&s[at]), v); }

    ManagerPtr m;
    IKwFioFormatRecords* r = nullptr;
};

TEST_F(FormatRecordTest, WrittenSizesFollowTheSizeRules) {
    tKWFIOFORMAT* f = nullptr;
    ASSERT_EQ(r->AllocFormatRecord(&f), S_OK);
    EXPECT_EQ(f->size, 1068u);
    f->version = 0x01000000;
    tKWFIOAUDIOFORMAT* audio = f->audio;
    tKWFIOVIDEOFORMAT* video = f->video;
    f->audio = nullptr;
    f->video = nullptr;
    EXPECT_EQ(Write(f).size(), 1056u);  // neither audio nor video

    // A PCM second format is written with 18 bytes whatever its cbSize says.
    f->audio = audio;
    audio->second = static_cast<WAVEFORMATEX*>(r->AllocBlock(0x42, 40));
    *audio->second = WAVEFORMATEX{WAVE_FORMAT_PCM, 2, 44100, 176400, 4, 16, 22};
    std::string bytes = Write(f);
    ASSERT_EQ(bytes.size(), 1056u + 18 + 4 + 4 + 18 + 32 + 4);
    EXPECT_EQ(bytes[1048 + 4 + 18 + 4], 18);  // A1

    // A bit-field video header: biSize + 12 bytes of masks.
    f->video = video;
    for (BYTE** h : {&video->header1, &video->header2}) {
        *h = static_cast<BYTE*>(r->AllocBlock(0x42, 52));
        (*h)[0] = 40;
        (*h)[16] = 3;  // BI_BITFIELDS
    }
    bytes = Write(f);
    const size_t videoAt = 1052 + 18 + 4 + 4 + 18 + 32 + 4;
    EXPECT_EQ(bytes[videoAt], 1);       // video flag
    EXPECT_EQ(bytes[videoAt + 4], 52);  // V1
    // And it reads back into an equal record, copied deeply.
    tKWFIOFORMAT* back = nullptr;
    ASSERT_EQ(r->AllocFormatRecord(&back), S_OK);
    ASSERT_EQ(Read(back, bytes), S_OK);
    EXPECT_EQ(Write(back), bytes);
    tKWFIOFORMAT* copy = nullptr;
    ASSERT_EQ(r->AllocFormatRecord(&copy), S_OK);
    ASSERT_EQ(r->CopyFormatRecord(copy, back), S_OK);
    r->FreeFormatRecord(back);
    EXPECT_EQ(Write(copy), bytes);
    r->FreeFormatRecord(copy);
    EXPECT_EQ(r->CopyFormatRecord(nullptr, f), E_INVALIDARG);

    // A video part without its header cannot be written.
    r->FreeBlock(video->header1);
    video->header1 = nullptr;
    HRESULT hr = S_OK;
    Write(f, &hr);
    EXPECT_EQ(hr, E_UNEXPECTED);
    f->version = 0x02000000;
    Write(f, &hr);
    EXPECT_EQ(hr, KWFIO_E_CORRUPT);
    r->FreeFormatRecord(f);
}

TEST_F(FormatRecordTest, VersionsAndLyingLengthsAreRefused) {
    tKWFIOFORMAT* f = nullptr;
    ASSERT_EQ(r->AllocFormatRecord(&f), S_OK);
    f->version = 0x01000000;
    r->FreeBlock(f->video);  // an audio part and no video part
    f->video = nullptr;
    std::string good = Write(f);
    ASSERT_EQ(Read(f, good), S_OK);

    const size_t audioAt = 1048 + 4;
    const size_t a1At = audioAt + 18 + 4;
    const size_t a2At = a1At + 4 + 32;
    const size_t videoAt = a2At + 4;
    struct Case {
        const char* what;
        size_t at;
        DWORD value;
        DWORD maxVersion;
        HRESULT result;
    };
    const Case cases[] = {
        {"newer major version", 4, 0x02000000, 0x01000000, KWFIO_E_CORRUPT},
        {"newer minor version", 4, 0x01000005, 0x01000000, S_OK},
        {"newer than the caller takes", 4, 0x01000000, 0x00000000, KWFIO_E_CORRUPT},
        {"second format shorter than a format", a1At, 5, 0x01000000, KWFIO_E_CORRUPT},
        {"second format larger than the stream", a1At, 0xFFFFFFF0u, 0x01000000, KWFIO_E_CORRUPT},
        {"extra data larger than the stream", a2At, 0x7FFFFFFFu, 0x01000000, KWFIO_E_CORRUPT},
        {"extra data past the end", a2At, 1000, 0x01000000, KWFIO_E_CORRUPT},
        {"video header of no length", videoAt + 4, 0, 0x01000000, E_UNEXPECTED},
        {"video header shorter than a header", videoAt + 4, 10, 0x01000000, KWFIO_E_CORRUPT},
        {"video header past the end", videoAt + 4, 4000, 0x01000000, KWFIO_E_CORRUPT},
    };
    // The stream with a video part: a 40-byte header twice and no extra data.
    std::string withVideo = good.substr(0, videoAt);
    withVideo += std::string("\x01\0\0\0", 4);
    for (int i = 0; i < 2; ++i) {
        withVideo += std::string("\x28\0\0\0", 4);
        std::string header(40, '\0');
        header[0] = 40;
        withVideo += header + std::string(4, '\0') + std::string(64, '\0');
    }
    withVideo += std::string(4, '\0');
    ASSERT_EQ(Read(f, withVideo), S_OK);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string bytes = withVideo;
        Put32(bytes, c.at, c.value);
        EXPECT_EQ(Read(f, bytes, c.maxVersion), c.result);
    }
    // Cut anywhere: refused, never read beyond.
    for (size_t n : {size_t(0), size_t(7), size_t(600), size_t(1050), a1At + 2, videoAt + 30, withVideo.size() - 1}) {
        SCOPED_TRACE(n);
        EXPECT_EQ(Read(f, withVideo.substr(0, n)), KWFIO_E_CORRUPT);
    }
    // A colour table that the header claims but the block does not hold.
    std::string colours = withVideo;
    Put32(colours, videoAt + 8 + 32, 1000);  // biClrUsed of the first header
    EXPECT_EQ(Read(f, colours), KWFIO_E_CORRUPT);
    r->FreeFormatRecord(f);
}

}  // namespace
