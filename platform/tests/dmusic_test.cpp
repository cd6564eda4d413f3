// The built-in DirectMusic object: activation through the COM runtime, the start-up calls, and
// music buffers: pack and read round trips with 8-byte aligned events, a full buffer, and
// damaged raw contents answered with an error instead of a read past the data.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/dmusic.h"

namespace {

class DirectMusicTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
        ASSERT_EQ(CoCreateInstance(CLSID_DirectMusic, nullptr, CLSCTX_INPROC, IID_IDirectMusic8,
                                   reinterpret_cast<void**>(&music_)),
                  S_OK);
    }
    void TearDown() override {
        if (music_) music_->Release();
        CoUninitialize();
    }
    IDirectMusicBuffer* MakeBuffer(DWORD bytes) {
        DMUS_BUFFERDESC desc{sizeof(DMUS_BUFFERDESC), 0, KSDATAFORMAT_SUBTYPE_DIRECTMUSIC, bytes};
        IDirectMusicBuffer* buffer = nullptr;
        EXPECT_EQ(music_->CreateMusicBuffer(&desc, &buffer, nullptr), S_OK);
        return buffer;
    }

    IDirectMusic8* music_ = nullptr;
};

TEST_F(DirectMusicTest, StartsUpLikeTheEngineAsksAndAnswersItsInterfaces) {
    EXPECT_EQ(music_->SetDirectSound(nullptr, nullptr), S_OK);
    IDirectMusic* plain = nullptr;
    ASSERT_EQ(music_->QueryInterface(IID_IDirectMusic, reinterpret_cast<void**>(&plain)), S_OK);
    plain->Release();
    void* other = reinterpret_cast<void*>(1);
    EXPECT_EQ(music_->QueryInterface(IID_IStream, &other), E_NOINTERFACE);
    EXPECT_EQ(other, nullptr);
    EXPECT_EQ(music_->EnumPort(0, nullptr), S_FALSE) << "the built-in object has no ports";
    EXPECT_EQ(sizeof(DMUS_BUFFERDESC), 28u);
}

TEST_F(DirectMusicTest, PackedEventsReadBackInOrderOnEightByteBoundaries) {
    IDirectMusicBuffer* buffer = MakeBuffer(16384);
    ASSERT_TRUE(buffer);
    BYTE sysex[] = {0xF0, 0x7F, 0x7F, 0x01, 0x01, 0x20, 0x02, 0x03, 0x04, 0xF7};
    struct Packed {
        REFERENCE_TIME time;
        std::vector<BYTE> bytes;
        bool structured;
    } packed[] = {
        {5000000, {0x90, 0x3C, 0x7F}, true},  // the first event sets the start time
        {5010000, {0xC2, 0x05}, true},
        {5020000, std::vector<BYTE>(sysex, sysex + sizeof sysex), false},
        {4990000, {0xF8}, true},  // earlier than the start: a negative delta, kept
        {5030000, {0xB0, 0x07, 0x64}, true},
    };
    DWORD expectedUsed = 0;
    for (auto& p : packed) {
        const HRESULT hr = p.structured
                               ? buffer->PackStructured(p.time, 1, p.bytes[0] | (p.bytes.size() > 1 ? p.bytes[1] << 8 : 0) |
                                                                       (p.bytes.size() > 2 ? p.bytes[2] << 16 : 0))
                               : buffer->PackUnstructured(p.time, 1, static_cast<DWORD>(p.bytes.size()), p.bytes.data());
        ASSERT_EQ(hr, S_OK);
        expectedUsed += DMUS_EVENT_SIZE(static_cast<DWORD>(p.bytes.size()));
    }
    DWORD used = 0;
    REFERENCE_TIME start = 0, total = 0;
    LPBYTE raw = nullptr;
    EXPECT_EQ(buffer->GetUsedBytes(&used), S_OK);
    EXPECT_EQ(used, expectedUsed);
    EXPECT_EQ(buffer->GetStartTime(&start), S_OK);
    EXPECT_EQ(start, 5000000);
    EXPECT_EQ(buffer->TotalTime(&total), S_OK);
    EXPECT_EQ(total, 30000);
    ASSERT_EQ(buffer->GetRawBufferPtr(&raw), S_OK);

    for (int pass = 0; pass < 2; ++pass) {
        ASSERT_EQ(buffer->ResetReadPtr(), S_OK);
        for (const auto& p : packed) {
            REFERENCE_TIME time = 0;
            DWORD group = 0, length = 0;
            LPBYTE data = nullptr;
            ASSERT_EQ(buffer->GetNextEvent(&time, &group, &length, &data), S_OK);
            EXPECT_EQ(time, p.time);
            EXPECT_EQ(group, 1u);
            ASSERT_EQ(length, p.bytes.size());
            EXPECT_EQ(std::vector<BYTE>(data, data + length), p.bytes);
            const size_t header = static_cast<size_t>(data - raw) - sizeof(DMUS_EVENTHEADER);
            EXPECT_EQ(header % 8, 0u) << "events start on 8-byte boundaries";
            DWORD flags = 0;
            memcpy(&flags, raw + header + 16, sizeof flags);
            EXPECT_EQ(flags, p.structured ? DMUS_EVENT_STRUCTURED : 0u);
        }
        EXPECT_EQ(buffer->GetNextEvent(nullptr, nullptr, nullptr, nullptr), S_FALSE);
    }
    EXPECT_EQ(buffer->Flush(), S_OK);
    EXPECT_EQ(buffer->GetUsedBytes(&used), S_OK);
    EXPECT_EQ(used, 0u);
    EXPECT_EQ(buffer->GetNextEvent(nullptr, nullptr, nullptr, nullptr), S_FALSE);
    buffer->Release();
}

TEST_F(DirectMusicTest, AFullBufferRefusesTheEventThatDoesNotFit) {
    IDirectMusicBuffer* buffer = MakeBuffer(2 * DMUS_EVENT_SIZE(3) + 7);
    ASSERT_TRUE(buffer);
    EXPECT_EQ(buffer->PackStructured(0, 0, 0x00403C90), S_OK);
    EXPECT_EQ(buffer->PackStructured(10, 0, 0x00003C80), S_OK);
    EXPECT_EQ(buffer->PackStructured(20, 0, 0x00403E90), E_OUTOFMEMORY);
    BYTE one = 0xF0;
    EXPECT_EQ(buffer->PackUnstructured(20, 0, 1, &one), E_OUTOFMEMORY);
    DWORD used = 0;
    buffer->GetUsedBytes(&used);
    EXPECT_EQ(used, 2 * DMUS_EVENT_SIZE(3));
    buffer->Release();
}

TEST_F(DirectMusicTest, DamagedRawContentsAreRefusedNotReadPastTheEnd) {
    IDirectMusicBuffer* buffer = MakeBuffer(64);
    ASSERT_TRUE(buffer);
    LPBYTE raw = nullptr;
    ASSERT_EQ(buffer->GetRawBufferPtr(&raw), S_OK);
    memset(raw, 0, 64);
    const DWORD huge = 0xFFFFFFF0u;
    memcpy(raw, &huge, sizeof huge);  // an event claiming more bytes than the buffer holds
    EXPECT_EQ(buffer->SetUsedBytes(65), E_INVALIDARG);
    ASSERT_EQ(buffer->SetUsedBytes(40), S_OK);
    EXPECT_EQ(buffer->GetNextEvent(nullptr, nullptr, nullptr, nullptr), E_FAIL);
    ASSERT_EQ(buffer->SetUsedBytes(12), S_OK);  // shorter than one header
    EXPECT_EQ(buffer->GetNextEvent(nullptr, nullptr, nullptr, nullptr), E_FAIL);
    // A last event without its padding still reads, and the reader stops at the used bytes.
    const DWORD three = 3;
    memcpy(raw, &three, sizeof three);
    raw[20] = 0x90;
    ASSERT_EQ(buffer->SetUsedBytes(23), S_OK);
    DWORD length = 0;
    EXPECT_EQ(buffer->GetNextEvent(nullptr, nullptr, &length, nullptr), S_OK);
    EXPECT_EQ(length, 3u);
    EXPECT_EQ(buffer->GetNextEvent(nullptr, nullptr, nullptr, nullptr), S_FALSE);
    buffer->Release();
}

TEST_F(DirectMusicTest, BadDescriptionsAndMessagesAreRefused) {
    IDirectMusicBuffer* buffer = reinterpret_cast<IDirectMusicBuffer*>(1);
    struct Case {
        DWORD size;
        GUID format;
        DWORD bytes;
    } cases[] = {{20, KSDATAFORMAT_SUBTYPE_DIRECTMUSIC, 1024},
                 {28, KSDATAFORMAT_SUBTYPE_DIRECTMUSIC, 0},
                 {28, IID_IStream, 1024}};
    for (const auto& c : cases) {
        DMUS_BUFFERDESC desc{c.size, 0, c.format, c.bytes};
        EXPECT_EQ(music_->CreateMusicBuffer(&desc, &buffer, nullptr), E_INVALIDARG);
        EXPECT_EQ(buffer, nullptr);
    }
    DMUS_BUFFERDESC plain{sizeof(DMUS_BUFFERDESC), 0, GUID_NULL, 256};
    ASSERT_EQ(music_->CreateMusicBuffer(&plain, &buffer, nullptr), S_OK);
    GUID format{};
    EXPECT_EQ(buffer->GetBufferFormat(&format), S_OK);
    EXPECT_EQ(format, KSDATAFORMAT_SUBTYPE_DIRECTMUSIC);
    EXPECT_EQ(buffer->PackStructured(0, 0, 0x00403C), E_INVALIDARG) << "no status byte";
    EXPECT_EQ(buffer->PackStructured(0, 0, 0xF0), E_INVALIDARG) << "exclusive data is unstructured";
    EXPECT_EQ(buffer->PackUnstructured(0, 0, 0, nullptr), E_POINTER);
    buffer->Release();
}

}  // namespace
