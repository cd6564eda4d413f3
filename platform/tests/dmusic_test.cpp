// The built-in DirectMusic object: activation through the COM runtime, the start-up calls, and
// music buffers: pack and read round trips with 8-byte aligned events, a full buffer, and
// damaged raw contents answered with an error instead of a read past the data. Then its one
// port, the software synthesizer over FluidSynth, and the loader's collections, with the small
// General MIDI SoundFont: instruments by patch, events played at their frames inside one
// render, programs that were not downloaded kept silent.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "platform/dmusic.h"
#include "platform/mmreg.h"
#include "platform/text.h"

namespace {

// Holds the DirectMusic object that a test works on, for the plain tests and for the synthesizer
// fixture derived from it. COM is initialised before the object is created and closed after it is
// released, so a reference that a test takes itself has to be given back before its body ends.
class DirectMusicTest : public ::testing::Test {
protected:
    void SetUp() override {
        // SUCCEEDED rather than a comparison with S_OK, because CoInitializeEx answers S_FALSE,
        // also a success, on a thread that is already initialised.
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
        ASSERT_EQ(CoCreateInstance(CLSID_DirectMusic, nullptr, CLSCTX_INPROC, IID_IDirectMusic8,
                                   reinterpret_cast<void**>(&music_)),
                  S_OK);
    }
    void TearDown() override {
        // GoogleTest runs TearDown even after a fatal failure in SetUp, so music_ can still be
        // null here.
        if (music_) music_->Release();
        CoUninitialize();
    }
    // The caller owns the returned reference. The check is an EXPECT because the ASSERT macros
    // return without a value and so compile only in void functions; a test therefore checks the
    // pointer itself before using it.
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
    // Starts as a non-null marker, so the null check below shows that the refused QueryInterface
    // wrote to the pointer.
    void* other = reinterpret_cast<void*>(1);
    EXPECT_EQ(music_->QueryInterface(IID_IStream, &other), E_NOINTERFACE);
    EXPECT_EQ(other, nullptr);
    EXPECT_EQ(music_->EnumPort(0, nullptr), E_POINTER);
    // Two DWORDs, a 16-byte GUID and the capacity: 4 + 4 + 16 + 4 = 28, with no padding.
    EXPECT_EQ(sizeof(DMUS_BUFFERDESC), 28u);
}

TEST_F(DirectMusicTest, PackedEventsReadBackInOrderOnEightByteBoundaries) {
    IDirectMusicBuffer* buffer = MakeBuffer(16384);
    ASSERT_TRUE(buffer);
    BYTE sysex[] = {0xF0, 0x7F, 0x7F, 0x01, 0x01, 0x20, 0x02, 0x03, 0x04, 0xF7};
    // One event and the call that packs it: structured ones travel as a DWORD message, the others
    // as a run of bytes. Both kinds are compared as plain bytes when read back.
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
    // An event takes its 20-byte header, its data and padding up to a multiple of 8. Here 3, 2 and
    // 1 data bytes take 24 each and the 10 exclusive bytes take 32, so the sum ends at 128.
    DWORD expectedUsed = 0;
    for (auto& p : packed) {
        // The message has the status in its lowest byte and the data bytes above it: 0x90, 0x3C,
        // 0x7F becomes 0x007F3C90. Absent bytes are zero, so the buffer has to derive the length
        // from the status: 0xF8 must read back as one byte, not three.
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
    // The start stays at the first event packed although the fourth one is earlier; that one has
    // the delta 4990000 - 5000000 = -10000.
    EXPECT_EQ(start, 5000000);
    EXPECT_EQ(buffer->TotalTime(&total), S_OK);
    // From the start time to the latest event: 5030000 - 5000000.
    EXPECT_EQ(total, 30000);
    ASSERT_EQ(buffer->GetRawBufferPtr(&raw), S_OK);

    // The second pass shows that ResetReadPtr rewinds and that reading leaves the events
    // unchanged.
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
            // GetNextEvent hands out a pointer into the buffer itself, so its distance from raw
            // locates the header just in front of the data. For the second event the data is at 44
            // and the header at 24.
            const size_t header = static_cast<size_t>(data - raw) - sizeof(DMUS_EVENTHEADER);
            EXPECT_EQ(header % 8, 0u) << "events start on 8-byte boundaries";
            DWORD flags = 0;
            // The flags come after two DWORDs and the 8-byte delta: 4 + 4 + 8 = 16.
            memcpy(&flags, raw + header + 16, sizeof flags);
            EXPECT_EQ(flags, p.structured ? DMUS_EVENT_STRUCTURED : 0u);
        }
        // The out pointers are optional. The end of the data is S_FALSE, which is a success code,
        // so a reading loop has to compare with S_OK instead of using SUCCEEDED.
        EXPECT_EQ(buffer->GetNextEvent(nullptr, nullptr, nullptr, nullptr), S_FALSE);
    }
    EXPECT_EQ(buffer->Flush(), S_OK);
    EXPECT_EQ(buffer->GetUsedBytes(&used), S_OK);
    EXPECT_EQ(used, 0u);
    EXPECT_EQ(buffer->GetNextEvent(nullptr, nullptr, nullptr, nullptr), S_FALSE);
    buffer->Release();
}

TEST_F(DirectMusicTest, AFullBufferRefusesTheEventThatDoesNotFit) {
    // Room for two padded events and 7 spare bytes: 2 * 24 + 7 = 55. Even a header with a single
    // data byte needs 21, so both packing calls have to refuse a third event.
    IDirectMusicBuffer* buffer = MakeBuffer(2 * DMUS_EVENT_SIZE(3) + 7);
    ASSERT_TRUE(buffer);
    EXPECT_EQ(buffer->PackStructured(0, 0, 0x00403C90), S_OK);
    EXPECT_EQ(buffer->PackStructured(10, 0, 0x00003C80), S_OK);
    EXPECT_EQ(buffer->PackStructured(20, 0, 0x00403E90), E_OUTOFMEMORY);
    BYTE one = 0xF0;
    EXPECT_EQ(buffer->PackUnstructured(20, 0, 1, &one), E_OUTOFMEMORY);
    DWORD used = 0;
    buffer->GetUsedBytes(&used);
    // Refused events must not change the count, which stays at 48.
    EXPECT_EQ(used, 2 * DMUS_EVENT_SIZE(3));
    buffer->Release();
}

TEST_F(DirectMusicTest, DamagedRawContentsAreRefusedNotReadPastTheEnd) {
    IDirectMusicBuffer* buffer = MakeBuffer(64);
    ASSERT_TRUE(buffer);
    LPBYTE raw = nullptr;
    ASSERT_EQ(buffer->GetRawBufferPtr(&raw), S_OK);
    memset(raw, 0, 64);
    // Adding the 20-byte header to this length in 32 bits wraps round to 4, which would pass a
    // comparison with the 40 used bytes. The reader has to compare without that overflow.
    const DWORD huge = 0xFFFFFFF0u;
    memcpy(raw, &huge, sizeof huge);  // an event claiming more bytes than the buffer holds
    EXPECT_EQ(buffer->SetUsedBytes(65), E_INVALIDARG);
    // SetUsedBytes checks the count against the 64-byte capacity only; the damaged event is found
    // when it is read.
    ASSERT_EQ(buffer->SetUsedBytes(40), S_OK);
    EXPECT_EQ(buffer->GetNextEvent(nullptr, nullptr, nullptr, nullptr), E_FAIL);
    ASSERT_EQ(buffer->SetUsedBytes(12), S_OK);  // shorter than one header
    EXPECT_EQ(buffer->GetNextEvent(nullptr, nullptr, nullptr, nullptr), E_FAIL);
    // A last event without its padding still reads, and the reader stops at the used bytes.
    const DWORD three = 3;
    // Replaces the false length in place; the other header fields are still zero from the memset.
    // There is no ResetReadPtr after the refused reads, so this event at offset 0 has to be next
    // without one.
    memcpy(raw, &three, sizeof three);
    raw[20] = 0x90;
    // 20 header bytes and 3 data bytes, one short of the padded 24. Stepping to the next event
    // would land at 24, beyond the used bytes, and that has to count as the end.
    ASSERT_EQ(buffer->SetUsedBytes(23), S_OK);
    DWORD length = 0;
    EXPECT_EQ(buffer->GetNextEvent(nullptr, nullptr, &length, nullptr), S_OK);
    EXPECT_EQ(length, 3u);
    EXPECT_EQ(buffer->GetNextEvent(nullptr, nullptr, nullptr, nullptr), S_FALSE);
    buffer->Release();
}

TEST_F(DirectMusicTest, BadDescriptionsAndMessagesAreRefused) {
    IDirectMusicBuffer* buffer = reinterpret_cast<IDirectMusicBuffer*>(1);
    // Each case differs from a valid description in one field: the structure size, the capacity or
    // the format.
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
    // GUID_NULL is accepted as a format, and the buffer then reports the DirectMusic one.
    DMUS_BUFFERDESC plain{sizeof(DMUS_BUFFERDESC), 0, GUID_NULL, 256};
    ASSERT_EQ(music_->CreateMusicBuffer(&plain, &buffer, nullptr), S_OK);
    GUID format{};
    EXPECT_EQ(buffer->GetBufferFormat(&format), S_OK);
    EXPECT_EQ(format, KSDATAFORMAT_SUBTYPE_DIRECTMUSIC);
    // The lowest byte, 0x3C, is below 0x80 and so is a data byte where the status belongs.
    EXPECT_EQ(buffer->PackStructured(0, 0, 0x00403C), E_INVALIDARG) << "no status byte";
    EXPECT_EQ(buffer->PackStructured(0, 0, 0xF0), E_INVALIDARG) << "exclusive data is unstructured";
    EXPECT_EQ(buffer->PackUnstructured(0, 0, 0, nullptr), E_POINTER);
    buffer->Release();
}

// --- the software synthesizer and the loader ---------------------------------------------------

constexpr char kSoundFont[] = "/usr/share/sounds/sf2/TimGM6mb.sf2";

// The sink a port's user gives the synthesizer: times at 48 kHz.
class TestSink final : public IDirectMusicSynthSink {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    // The sink is a plain member of the fixture, so the counts are constants and no Release can
    // destroy it. It has to outlive the port, which TearDown releases before the members are
    // destroyed.
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    // Keeps the pointer without taking a reference, so it can be used only while the synthesizer
    // is alive. Play renders through it.
    HRESULT STDMETHODCALLTYPE Init(IDirectMusicSynth* s) override {
        synth = s;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetMasterClock(IReferenceClock*) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetLatencyClock(IReferenceClock**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Activate(BOOL on) override {
        active = on != FALSE;
        return S_OK;
    }
    // Reference times count 100 ns units, 10,000,000 a second: sample 24,000 gives 24000 *
    // 10000000 / 48000 = 5,000,000.
    HRESULT STDMETHODCALLTYPE SampleToRefTime(LONGLONG sample, REFERENCE_TIME* time) override {
        *time = sample * 10000000 / 48000;
        return S_OK;
    }
    // The inverse: 5,000,000 gives frame 24,000. The multiplication has to come first, since 48000
    // / 10000000 is zero in integers; a fraction of a sample is dropped.
    HRESULT STDMETHODCALLTYPE RefTimeToSample(REFERENCE_TIME time, LONGLONG* sample) override {
        *sample = time * 48000 / 10000000;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetDirectSound(IDirectSound*, IDirectSoundBuffer*) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetDesiredBufferSize(LPDWORD frames) override {
        *frames = 0;
        return S_OK;
    }
    IDirectMusicSynth* synth = nullptr;
    bool active = false;
};

class SoftwareSynthTest : public DirectMusicTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(DirectMusic_Configure((std::string("soundfont=") + kSoundFont + ";reverb=no;chorus=no").c_str()));
        DirectMusicTest::SetUp();
        ASSERT_EQ(CoCreateInstance(CLSID_DirectMusicLoader, nullptr, CLSCTX_INPROC, IID_IDirectMusicLoader8,
                                   reinterpret_cast<void**>(&loader_)),
                  S_OK);
    }
    void TearDown() override {
        // The fixture's own references go first, then the base class releases the DirectMusic
        // object and closes COM. The entries of downloaded_ are not touched here, so a test that
        // opens a port releases them itself.
        if (gm_) gm_->Release();
        if (port_) port_->Release();
        if (loader_) loader_->Release();
        DirectMusicTest::TearDown();
        DirectMusic_Configure(nullptr);
    }
    IDirectMusicCollection* DefaultSet() {
        DMUS_OBJECTDESC desc{};
        desc.dwSize = sizeof desc;
        // The flags say which fields are filled in. No file name is given, so the loader has to
        // find the set by its GUID. The returned reference belongs to the caller.
        desc.dwValidData = DMUS_OBJ_OBJECT | DMUS_OBJ_CLASS;
        desc.guidObject = GUID_DefaultGMCollection;
        desc.guidClass = CLSID_DirectMusicCollection;
        IDirectMusicCollection* set = nullptr;
        EXPECT_EQ(loader_->GetObject(&desc, IID_IDirectMusicCollection, reinterpret_cast<void**>(&set)), S_OK);
        return set;
    }
    // A port at 48 kHz rendering into the test's sink, with these patches of the default set.
    void OpenPort(std::vector<DWORD> patches) {
        // The order matters: the port gets its sink, then is activated, then receives the
        // instruments. An ASSERT here leaves only this function, so tests wrap the call in
        // ASSERT_NO_FATAL_FAILURE to stop as well.
        DMUS_PORTPARAMS8 params{};
        params.dwSize = sizeof params;
        params.dwValidParams = DMUS_PORTPARAMS_VOICES | DMUS_PORTPARAMS_CHANNELGROUPS | DMUS_PORTPARAMS_AUDIOCHANNELS |
                               DMUS_PORTPARAMS_SAMPLERATE;
        params.dwVoices = 512;
        params.dwChannelGroups = 2;
        params.dwAudioChannels = 2;
        params.dwSampleRate = 48000;
        ASSERT_EQ(music_->CreatePort(GUID_KwSoftwareSynthPort, &params, &port_, nullptr), S_OK);
        IKsControl* control = nullptr;
        ASSERT_EQ(port_->QueryInterface(IID_IKsControl, reinterpret_cast<void**>(&control)), S_OK);
        // The property's value is the sink pointer itself, so the call passes the address and size
        // of a pointer variable. Setting it leads to Init on the sink, which is how the test gets
        // hold of the synthesizer.
        KSPROPERTY property{GUID_DMUS_PROP_SetSynthSink, 0, KSPROPERTY_TYPE_SET};
        IDirectMusicSynthSink* sink = &sink_;
        EXPECT_EQ(control->KsProperty(&property, sizeof property, &sink, sizeof sink, nullptr), S_OK);
        control->Release();
        ASSERT_NE(sink_.synth, nullptr);
        ASSERT_EQ(port_->Activate(TRUE), S_OK);
        EXPECT_TRUE(sink_.active);
        gm_ = DefaultSet();
        ASSERT_NE(gm_, nullptr);
        for (DWORD patch : patches) {
            IDirectMusicInstrument* instrument = nullptr;
            ASSERT_EQ(gm_->GetInstrument(patch, &instrument), S_OK);
            IDirectMusicDownloadedInstrument* done = nullptr;
            DMUS_NOTERANGE range{0, 127};
            ASSERT_EQ(port_->DownloadInstrument(instrument, &done, &range, 1), S_OK);
            // Only the downloaded object is kept; the port has to play without the test's
            // reference to the instrument.
            instrument->Release();
            downloaded_.push_back(done);
        }
    }
    // Plays the events (time in 100-ns units, message) and renders `frames` in one call.
    std::vector<short> Play(std::vector<std::pair<REFERENCE_TIME, DWORD>> events, DWORD frames) {
        IDirectMusicBuffer* buffer = MakeBuffer(4096);
        for (const auto& [time, message] : events) EXPECT_EQ(buffer->PackStructured(time, 1, message), S_OK);
        EXPECT_EQ(port_->PlayBuffer(buffer), S_OK);
        // Released before rendering, so the port must have taken over the events during
        // PlayBuffer.
        buffer->Release();
        std::vector<short> out(size_t(frames) * 2);
        // Two interleaved samples make a frame. The test pulls the audio itself from position 0,
        // so an event at time 0 belongs to the first frame of out.
        EXPECT_EQ(sink_.synth->Render(out.data(), frames, 0), S_OK);
        return out;
    }
    static size_t FirstSound(const std::vector<short>& out) {
        // Counts leading frames in which both channels are zero. Complete silence gives the number
        // of frames, so 9,600 silent frames return 9600.
        size_t f = 0;
        while (f < out.size() / 2 && out[f * 2] == 0 && out[f * 2 + 1] == 0) ++f;
        return f;
    }

    IDirectMusicLoader8* loader_ = nullptr;
    IDirectMusicPort* port_ = nullptr;
    IDirectMusicCollection* gm_ = nullptr;
    std::vector<IDirectMusicDownloadedInstrument*> downloaded_;
    TestSink sink_;
};

TEST_F(SoftwareSynthTest, TheOnePortIsAUserModeSoftwareSynthesizer) {
    DMUS_PORTCAPS caps{};
    caps.dwSize = sizeof caps;
    ASSERT_EQ(music_->EnumPort(0, &caps), S_OK);
    EXPECT_TRUE(caps.dwFlags & DMUS_PC_SOFTWARESYNTH);
    EXPECT_EQ(caps.dwType, DMUS_PORT_USER_MODE_SYNTH);
    EXPECT_EQ(caps.dwMaxVoices, 512u);
    EXPECT_EQ(caps.dwMaxChannelGroups, 2u);
    EXPECT_EQ(caps.guidPort, GUID_KwSoftwareSynthPort);
    EXPECT_EQ(music_->EnumPort(1, &caps), S_FALSE);
    // The setting reaches the DirectMusic object that already exists: the port it has just listed
    // disappears and can no longer be created.
    ASSERT_TRUE(DirectMusic_Configure("synth=no"));
    EXPECT_EQ(music_->EnumPort(0, &caps), S_FALSE);
    DMUS_PORTPARAMS8 params{};
    params.dwSize = sizeof params;
    IDirectMusicPort* port = reinterpret_cast<IDirectMusicPort*>(1);
    EXPECT_EQ(music_->CreatePort(GUID_KwSoftwareSynthPort, &params, &port, nullptr), E_INVALIDARG);
    EXPECT_EQ(port, nullptr);
    EXPECT_FALSE(DirectMusic_Configure("reverb=maybe"));
}

TEST_F(SoftwareSynthTest, TheLoaderListsTheDefaultSetsInstrumentsAndCachesWhatItLoads) {
    IDirectMusicCollection* gm = DefaultSet();
    ASSERT_NE(gm, nullptr);
    DWORD patch = 0, count = 0, drums = 0;
    WCHAR name[64];
    std::string drumName;
    // The count doubles as the index, so it ends as the number of instruments.
    while (gm->EnumInstrument(count, &patch, name, 64) == S_OK) {
        ++count;
        // Equality picks the one kit with no other patch bits set, while the mask further down
        // counts drum kits of any program.
        if (patch == DMUS_PATCH_DRUMS) {
            char narrow[64];
            WideCharToMultiByte(CP_UTF8, 0, name, -1, narrow, sizeof narrow, nullptr, nullptr);
            drumName = narrow;
        }
        drums += (patch & DMUS_PATCH_DRUMS) ? 1 : 0;
    }
    // Without the 8 drum kits this leaves 128 melodic instruments.
    EXPECT_EQ(count, 136u);
    EXPECT_EQ(drums, 8u);
    EXPECT_EQ(drumName, "Standard");
    IDirectMusicInstrument* instrument = nullptr;
    EXPECT_EQ(gm->GetInstrument(0x00000077, &instrument), S_OK);
    instrument->Release();
    // The same program 0x77, but with 5 in the bank bits. The whole patch has to match; there is
    // no falling back to bank 0.
    EXPECT_EQ(gm->GetInstrument(0x00050077, &instrument), DMUS_E_INVALIDPATCH);

    IDirectMusicObject* object = nullptr;
    ASSERT_EQ(gm->QueryInterface(IID_IDirectMusicObject, reinterpret_cast<void**>(&object)), S_OK);
    DMUS_OBJECTDESC desc{};
    desc.dwSize = sizeof desc;
    ASSERT_EQ(object->GetDescriptor(&desc), S_OK);
    EXPECT_EQ(desc.guidObject, GUID_DefaultGMCollection);
    EXPECT_EQ(desc.guidClass, CLSID_DirectMusicCollection);
    EXPECT_TRUE(desc.dwValidData & DMUS_OBJ_FULLPATH);
    object->Release();

    // The same id again is the cached object; released from the cache, a new one.
    IDirectMusicCollection* again = DefaultSet();
    EXPECT_EQ(again, gm);
    again->Release();
    // The test still holds gm, so the old object stays alive and the new one cannot get its
    // address. Releasing gm before the comparison would make it meaningless.
    EXPECT_EQ(loader_->ReleaseObjectByUnknown(gm), S_OK);
    again = DefaultSet();
    EXPECT_NE(again, gm);
    again->Release();
    gm->Release();

    // A file that cannot be opened and a file that opens but holds no collection give different
    // errors.
    struct Case {
        const char* path;
        HRESULT expected;
    } cases[] = {{"/nonexistent/set.dls", DMUS_E_LOADER_FAILEDOPEN}, {"/etc/hostname", DMUS_E_LOADER_FORMATNOTSUPPORTED}};
    for (const Case& c : cases) {
        IDirectMusicCollection* none = reinterpret_cast<IDirectMusicCollection*>(1);
        // Widens byte by byte, which is correct only for ASCII paths such as these.
        std::u16string wide(c.path, c.path + std::strlen(c.path));
        EXPECT_EQ(loader_->LoadObjectFromFile(CLSID_DirectMusicCollection, IID_IDirectMusicCollection, wide.c_str(),
                                              reinterpret_cast<void**>(&none)),
                  c.expected)
            << c.path;
        EXPECT_EQ(none, nullptr);
    }
}

TEST_F(SoftwareSynthTest, EventsSoundFromTheirFramesInsideOneRender) {
    ASSERT_NO_FATAL_FAILURE(OpenPort({0x00000000}));
    // A note 0.5 s in (frame 24,000), rendered in one call of 30,000 frames.
    const std::vector<short> out = Play({{5000000, 0x00643C90}}, 30000);
    // 5,000,000 * 48000 / 10000000 = 24,000. The upper bound allows a delay below 64 frames, the
    // block in which FluidSynth renders.
    const size_t first = FirstSound(out);
    EXPECT_GE(first, 24000u);
    EXPECT_LT(first, 24064u);
    for (IDirectMusicDownloadedInstrument* d : downloaded_) {
        // Unloading does not use up the caller's reference, so the Release is still due.
        EXPECT_EQ(port_->UnloadInstrument(d), S_OK);
        d->Release();
    }
}

TEST_F(SoftwareSynthTest, OnlyDownloadedPatchesPlay) {
    // A channel starts on program 0, so a lone 0x19 download stays silent until 0x19C0 selects it.
    // That change has the same time as its note, so events at equal times must keep their packed
    // order. Status 0x99 is a note on channel 10, where the drum kit is looked up instead of a
    // melodic program.
    struct Case {
        const char* what;
        std::vector<DWORD> patches;
        std::vector<std::pair<REFERENCE_TIME, DWORD>> events;
        bool heard;
    } cases[] = {
        {"program 0 downloaded", {0x00}, {{0, 0x00643C90}}, true},
        {"program 0 missing", {0x19}, {{0, 0x00643C90}}, false},
        {"program change to a downloaded patch", {0x00, 0x19}, {{0, 0x19C0}, {0, 0x00643C90}}, true},
        {"the drum kit on channel 10", {DMUS_PATCH_DRUMS}, {{0, 0x00642499}}, true},
        {"a drum note without the kit", {0x00}, {{0, 0x00642499}}, false},
    };
    // A new port for each case keeps earlier downloads and program changes from affecting the next
    // one.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(OpenPort(c.patches));
        const std::vector<short> out = Play(c.events, 9600);
        EXPECT_EQ(FirstSound(out) < 9600, c.heard);
        for (IDirectMusicDownloadedInstrument* d : downloaded_) d->Release();
        downloaded_.clear();
        port_->Release();
        // Cleared because TearDown releases what is not null, and would otherwise release this
        // port a second time.
        port_ = nullptr;
        gm_->Release();
        gm_ = nullptr;
    }
}

}  // namespace
