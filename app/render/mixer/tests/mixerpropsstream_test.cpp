// The short stream form of the mixer properties (_tmixerprops::Create and Persist): the
// current form with its version word, the older form without it, read from the middle of a
// stream, and what hostile or cut-off streams do to the block (nothing).
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "app/render/mixer/projmixer.h"
#include "app/render/mixer/tests/mixerstreams.h"

namespace {

using mixertest::Bytes;
using mixertest::BytesOf;
using mixertest::Position;
using mixertest::StreamOf;

// Lays each word out low byte first whatever the host's byte order, so 4096 becomes 00 10 00 00.
// The cast to DWORD lets negative values shift as plain bit patterns: -1 gives four FF bytes.
Bytes Words(std::initializer_list<LONG> words) {
    Bytes b;
    for (LONG w : words)
        for (int i = 0; i < 4; ++i) b.push_back(static_cast<BYTE>(static_cast<DWORD>(w) >> (8 * i)));
    return b;
}


// A block with a value in every field, so that a field the form must not touch shows.
_tmixerprops Filled() {
    _tmixerprops p{};
    // The fields that the form carries get values that no row of the first test expects for them,
    // so a word that Create does not store shows as a mismatch. midiDriverOption is 5 here, for
    // example, and 1 or 0 there.
    p.mixerType = 7;
    p.channelCount = 6;
    p.driverModel = 9;
    std::strcpy(p.deviceName, "Card");
    p.midiDriverModel = 5;
    p.midiDriverOption = 5;
    p.busCount = 9;
    p.fxBusCount = 9;
    p.synthBusCount = 9;
    p.formatTag = 1;
    p.sampleRate = 22050;
    p.bitDepth = 8;
    p.busRouting[0] = 0x80000000;
    p.previewOutput = 3;
    return p;
}

struct FormCase {
    const char* name;
    Bytes lead;  // bytes before the record; the stream is read from behind them
    Bytes body;
    LONG type, audio, midi, option, buses, fx, synths, rate, bits;
    // Counts the record without its lead: ten words make 40 bytes in the current form, eight make
    // 32 in the older one, which has neither the version word nor the option.
    ULONGLONG consumed;
};

TEST(MixerPropsStream, BothFormsFillTheConfigurationWords) {
    // The first word picks the form: 4096 leads the current one, otherwise it is already the older
    // form's mixer type. The older rows expect option 0 because their record carries none. Both
    // lead words of the mid-stream row are 4096, so a reader that went back to the stream's start
    // would take them for a version. The last row sits at the upper limits for buses, FX buses and
    // rate (26, 32, 192000); the next test refuses one more of each.
    const FormCase cases[] = {
        {"current", {}, Words({4096, 1, 1, 3, 1, 4, 0, 0, 44100, 16}), 1, 1, 3, 1, 4, 0, 0, 44100, 16, 40},
        {"older", {}, Words({2, 1, 3, 4, 0, 0, 48000, 24}), 2, 1, 3, 0, 4, 0, 0, 48000, 24, 32},
        // The older form is read again from where the record began, not from the stream's start.
        {"older mid-stream", Words({4096, 4096}), Words({1, 2, 3, 5, 6, 7, 96000, 32}), 1, 2, 3, 0, 5, 6, 7, 96000,
         32, 32},
        {"current stream words", {}, Words({4096, 2, 11, 1, 0, 26, 32, 32, 192000, 24}), 2, 11, 1, 0, 26, 32, 32,
         192000, 24, 40},
    };
    for (const FormCase& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes all = c.lead;
        all.insert(all.end(), c.body.begin(), c.body.end());
        all.push_back(0xEE);  // something behind the record stays unread
        IStream* s = StreamOf(all);
        LARGE_INTEGER to{};
        to.QuadPart = static_cast<LONGLONG>(c.lead.size());
        s->Seek(to, STREAM_SEEK_SET, nullptr);
        _tmixerprops p = Filled();
        EXPECT_EQ(_tmixerprops::Create(s, 0, &p), S_OK);
        EXPECT_EQ(p.mixerType, c.type);
        EXPECT_EQ(p.driverModel, c.audio);
        EXPECT_EQ(p.midiDriverModel, c.midi);
        EXPECT_EQ(p.midiDriverOption, c.option);
        EXPECT_EQ(p.busCount, c.buses);
        EXPECT_EQ(p.fxBusCount, c.fx);
        EXPECT_EQ(p.synthBusCount, c.synths);
        EXPECT_EQ(p.sampleRate, c.rate);
        EXPECT_EQ(p.bitDepth, c.bits);
        // In the mid-stream row this is 8 + 32 = 40. Reading the trailing 0xEE as well would give
        // 41.
        EXPECT_EQ(Position(s), c.lead.size() + c.consumed);
        // The rest of the block is not part of the form.
        EXPECT_EQ(p.channelCount, 6u);
        EXPECT_STREQ(p.deviceName, "Card");
        EXPECT_EQ(p.formatTag, 1);
        EXPECT_EQ(p.busRouting[0], static_cast<LONG>(0x80000000));
        EXPECT_EQ(p.previewOutput, 3);
        s->Release();
    }
}

TEST(MixerPropsStream, DamagedOrShortStreamsChangeNothing) {
    // The short rows break off before the form is complete: the older one has seven of its eight
    // words. The others are complete but hold one value out of range, and every row ends in the
    // same error code.
    struct Case {
        const char* name;
        Bytes bytes;
        HRESULT result;
    } cases[] = {
        {"empty", {}, static_cast<HRESULT>(0x8004E008)},
        {"half a version word", Bytes{0x00, 0x10}, static_cast<HRESULT>(0x8004E008)},
        {"version and 20 bytes", Words({4096, 1, 1, 3, 1, 4}), static_cast<HRESULT>(0x8004E008)},
        {"older form cut short", Words({2, 1, 3, 4, 0, 0, 48000}), static_cast<HRESULT>(0x8004E008)},
        {"rate 0", Words({4096, 1, 1, 3, 1, 4, 0, 0, 0, 16}), static_cast<HRESULT>(0x8004E008)},
        {"negative rate", Words({2, 1, 3, 4, 0, 0, -44100, 16}), static_cast<HRESULT>(0x8004E008)},
        {"rate beyond the engine", Words({4096, 1, 1, 3, 1, 4, 0, 0, 192001, 16}), static_cast<HRESULT>(0x8004E008)},
        {"27 buses", Words({4096, 1, 1, 3, 1, 27, 0, 0, 44100, 16}), static_cast<HRESULT>(0x8004E008)},
        {"negative bus count", Words({2, 1, 3, -1, 0, 0, 44100, 16}), static_cast<HRESULT>(0x8004E008)},
        {"33 FX buses", Words({4096, 1, 1, 3, 1, 4, 33, 0, 44100, 16}), static_cast<HRESULT>(0x8004E008)},
        {"huge soft-synth count", Words({2, 1, 3, 4, 0, 0x7FFFFFFF, 44100, 16}), static_cast<HRESULT>(0x8004E008)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        IStream* s = StreamOf(c.bytes);
        const _tmixerprops before = Filled();
        _tmixerprops p = before;
        EXPECT_EQ(_tmixerprops::Create(s, 0, &p), c.result);
        // Comparing the whole block also proves the order of work: in the "rate 0" row the bad
        // value is the ninth word, so the seven good fields before it must not have been stored by
        // then.
        EXPECT_EQ(std::memcmp(&p, &before, sizeof p), 0);
        s->Release();
    }
}

TEST(MixerPropsStream, PersistWritesTheCurrentFormThatCreateReadsBack) {
    _tmixerprops written = Filled();
    written.mixerType = 2;
    written.driverModel = 11;
    written.midiDriverModel = 3;
    written.midiDriverOption = 1;
    written.busCount = 26;
    written.fxBusCount = 32;
    written.synthBusCount = 1;
    written.sampleRate = 48000;
    written.bitDepth = 24;
    IStream* s = mixertest::NewStream();
    ASSERT_EQ(written.Persist(s, 0), S_OK);
    // Pins the order of the words on disk. Filled also set fields such as deviceName and
    // previewOutput, and none of them may add a byte here.
    EXPECT_EQ(BytesOf(s), Words({4096, 2, 11, 3, 1, 26, 32, 1, 48000, 24}));
    _tmixerprops read{};
    read.sampleRate = 1;
    ASSERT_EQ(_tmixerprops::Create(s, 0, &read), S_OK);
    // Create starts at the current position and the test does no rewind of its own, so 40 also
    // shows that the read began at 0.
    EXPECT_EQ(Position(s), 40u);
    EXPECT_EQ(read.mixerType, 2);
    EXPECT_EQ(read.driverModel, 11);
    EXPECT_EQ(read.midiDriverModel, 3);
    EXPECT_EQ(read.midiDriverOption, 1);
    EXPECT_EQ(read.busCount, 26);
    EXPECT_EQ(read.fxBusCount, 32);
    EXPECT_EQ(read.synthBusCount, 1);
    EXPECT_EQ(read.sampleRate, 48000);
    EXPECT_EQ(read.bitDepth, 24);
    s->Release();
    // A null stream has its own result, distinct from the code that damaged data gives.
    EXPECT_EQ(_tmixerprops::Create(nullptr, 0, &read), E_POINTER);
    EXPECT_EQ(written.Persist(nullptr, 0), E_POINTER);
}

}  // namespace
