// Tests of a chain's own stream: a saved chain loads back with every field, older streams
// without the marker, plug-ins that are missing (strict and lenient loads with their details
// lines), the twins of the class-id families, damaged and hostile streams (which must fail
// without creating anything), and saves onto a stream that runs out of room.
#include <cstring>
#include <filesystem>

#include "kernel/foundation/bytefields.h"
#include "kernel/foundation/errors.h"
#include "kernel/plugins/fxgraphobj.h"
#include "kernel/plugins/fxpersist.h"
#include "kernel/plugins/tests/fxtest.h"

namespace {

// Stereo 32-bit float, so a frame is 2 * 4 = 8 bytes. It is the default format of the hand-made
// streams and the one the round trip compares with.
const WAVEFORMATEX kFloat48 = TestFx_Format(WAVE_FORMAT_IEEE_FLOAT, 48000, 32, 2);

// One plug-in record of a hand-made chain stream.
struct Record {
    CLSID clsid;
    DWORD bypass = 0;
    // The class id stands in the stream twice. Initializers run in declaration order, so this copy
    // needs clsid above it, and a later change of clsid does not reach it.
    CLSID nodeClsid = clsid;
    // Little-endian bytes of 0x3E800000.
    std::vector<BYTE> settings = {0, 0, 0x80, 0x3E};  // a gain of 0.25
    // Five UTF-16 characters without a terminator.
    DWORD nameSize = 10;
    // Taken once, when the record is made, so a test can overwrite it to announce more than
    // settings holds.
    DWORD settingsSize = DWORD(settings.size());
};

// A chain stream written field by field, so tests can damage any field.
struct ChainBytes {
    DWORD version = 3;
    bool marker = true;
    std::u16string name = u"Chain";
    // In bytes with the terminator: "Chain" gives 2 * 5 + 2 = 12. It is worked out once from the
    // default name, so a test that changes name must set it too.
    DWORD nameSize = DWORD(2 * name.size() + 2);
    ULONGLONG duration = 100000;
    WAVEFORMATEX format = kFloat48;
    // Zero means the real number of records; another value is written as it is, whether true or
    // not.
    DWORD count = 0;
    std::vector<Record> records;
    bool withTail = true;
    std::vector<BYTE> presets;  // the version-1 section

    // Writes the fields in stream order, little-endian. The sizes and the count come from their
    // own fields and not from the data, so a damaged value changes nothing else in the stream.
    std::vector<BYTE> Make() const {
        std::vector<BYTE> b;
        kwbytes::AppendLE32(b, version);
        if (marker) {
            BYTE m[16];
            kwbytes::GuidToBytes({0x3873D131, 0x2D0F, 0x11D3, {0x87, 0xC0, 0x00, 0xC0, 0x4F, 0x8E, 0xF3, 0x5F}}, m);
            b.insert(b.end(), m, m + 16);
        }
        kwbytes::AppendLE32(b, nameSize);
        for (char16_t c : name) kwbytes::AppendLE16(b, c);
        kwbytes::AppendLE16(b, 0);
        kwbytes::AppendLE64(b, duration);
        // The format takes 18 bytes, with a zero at its end for the size of extra data.
        kwbytes::AppendLE16(b, format.wFormatTag);
        kwbytes::AppendLE16(b, format.nChannels);
        kwbytes::AppendLE32(b, format.nSamplesPerSec);
        kwbytes::AppendLE32(b, format.nAvgBytesPerSec);
        kwbytes::AppendLE16(b, format.nBlockAlign);
        kwbytes::AppendLE16(b, format.wBitsPerSample);
        kwbytes::AppendLE16(b, 0);
        kwbytes::AppendLE32(b, 0);  // allocator mode
        kwbytes::AppendLE32(b, count ? count : DWORD(records.size()));
        kwbytes::AppendLE32(b, 0xFFFFFFFF);
        for (const Record& r : records) {
            BYTE id[16];
            kwbytes::GuidToBytes(r.clsid, id);
            b.insert(b.end(), id, id + 16);
            // Streams without the marker have no bypass field either, so both go together.
            if (marker) kwbytes::AppendLE32(b, r.bypass);
            kwbytes::AppendLE32(b, r.nameSize);
            // Even positions hold the letters and odd ones zero, which spells "ABCDE" in UTF-16.
            // At most ten bytes are written however large nameSize is, so a damaged size costs no
            // memory here.
            for (DWORD i = 0; i < r.nameSize && i < 10; ++i) b.push_back(i % 2 ? 0 : BYTE('A' + i / 2));
            kwbytes::GuidToBytes(r.nodeClsid, id);
            b.insert(b.end(), id, id + 16);
            kwbytes::AppendLE32(b, r.settingsSize);
            b.insert(b.end(), r.settings.begin(), r.settings.end());
            // The preset index that ends a node's record.
            kwbytes::AppendLE32(b, DWORD(-1));
        }
        if (withTail) kwbytes::AppendLE32(b, 0);
        b.insert(b.end(), presets.begin(), presets.end());
        return b;
    }
};

struct Persist : ::testing::Test {
    std::vector<IKWGraphBuilder*> graphs;
    std::string markerPath;

    void SetUp() override {
        ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
        TestFx_RegisterAll();
        markerPath = (std::filesystem::temp_directory_path() / "plug-in was made").string();
        // Set before a test creates anything, so that MarkerLeft looks at the same path the test
        // plug-ins are given.
        setenv("TESTFX_MARKER", markerPath.c_str(), 1);
        KwErrorHandler_DetailsInit();
    }
    void TearDown() override {
        // Release must bring the count to 0, so a test has to release every wrapper it got from a
        // chain before it ends.
        for (IKWGraphBuilder* g : graphs) EXPECT_EQ(g->Release(), 0u);
        // The family pairs and the variant rule belong to the whole process and not to a chain;
        // left in place, they would change how later tests resolve class ids.
        KwGraph_ClearFxFamilyPairs();
        KwGraph_SetFxVariantRule(nullptr);
        CoUninitialize();
    }
    // The list keeps the reference and TearDown gives it up, so tests use the pointer without
    // releasing it.
    IKWGraphBuilder* NewGraph() {
        IKWGraphBuilder* g = nullptr;
        EXPECT_EQ(KwAudio_CreateGraphObject(&g), S_OK);
        graphs.push_back(g);
        return g;
    }
    static LONG Count(IKWGraphBuilder* g) {
        // Starts at -1, so a property that could not be read is not taken for an empty chain.
        LONG n = -1;
        g->GetProperty(KWGRAPHPROP_FILTERCOUNT, &n);
        return n;
    }
    static std::u16string Name(IKWGraphBuilder* g) {
        WCHAR name[KWGRAPH_NAME_SIZE];
        g->GetName(name);
        return name;
    }
    static std::vector<BYTE> Saved(IKWGraphBuilder* g) {
        IStream* s = TestFx_StreamOf({});
        EXPECT_EQ(g->Save(s, TRUE), S_OK);
        std::vector<BYTE> bytes = TestFx_BytesOf(s);
        s->Release();
        return bytes;
    }
    // Each load gets a new stream positioned for reading. The result is handed back unchecked
    // because many tests expect a failure.
    HRESULT LoadBytes(IKWGraphBuilder* g, const std::vector<BYTE>& bytes) {
        IStream* s = TestFx_StreamOf(bytes);
        const HRESULT hr = g->Load(s);
        s->Release();
        return hr;
    }
    bool MarkerLeft() const { return std::filesystem::exists(markerPath); }
};

TEST_F(Persist, ANamedChainOfTwoRoundTripsEveryField) {
    IKWGraphBuilder* g = NewGraph();
    LONGLONG duration = 200000;
    LONG most = 8;
    ASSERT_EQ(g->SetProperty(KWGRAPHPROP_BUFFERDURATION, &duration), S_OK);
    ASSERT_EQ(g->Init(0, nullptr, nullptr), S_OK);
    ASSERT_EQ(g->SetFormat(&kFloat48, FALSE), S_OK);
    ASSERT_EQ(g->SetProperty(KWGRAPHPROP_MAXFILTERS, &most), S_OK);
    IKWFilterWrapper* first = nullptr;
    IKWFilterWrapper* second = nullptr;
    ASSERT_EQ(g->AddFilter(TestFx_ClassId(kFxGain), nullptr, &first), S_OK);
    // The name given here becomes the chain's name, which is what the loaded chain is asked for
    // below.
    ASSERT_EQ(g->AddFilter(TestFx_ClassId(kFxHoldBack), u"Vocal Chain", &second), S_OK);
    ITestFx* fx = nullptr;
    first->QueryFilterInterface(IID_ITestFx, reinterpret_cast<void**>(&fx));
    fx->SetGain(0.3f);
    fx->Release();
    // Only the first plug-in is bypassed, so a bypass restored to the wrong one would show.
    ASSERT_EQ(first->SetBypass(TRUE), S_OK);
    first->Release();
    second->Release();

    const std::vector<BYTE> saved = Saved(g);
    ULARGE_INTEGER max{};
    ASSERT_EQ(g->GetSizeMax(&max), S_OK);
    // An upper bound is enough here, unlike for a single node's record, whose announced size must
    // be exact.
    EXPECT_GE(max.QuadPart, saved.size());

    IKWGraphBuilder* back = NewGraph();
    ASSERT_EQ(LoadBytes(back, saved), S_OK);
    EXPECT_EQ(Name(back), u"Vocal Chain");
    LONGLONG d = 0;
    LONG m = 0;
    back->GetProperty(KWGRAPHPROP_BUFFERDURATION, &d);
    back->GetProperty(KWGRAPHPROP_MAXFILTERS, &m);
    EXPECT_EQ(d, 200000);
    EXPECT_EQ(m, 8);
    WAVEFORMATEX in{};
    ASSERT_EQ(back->GetInputFormat(&in), S_OK);
    // Compares the format's stated size and not sizeof, which may include padding.
    EXPECT_EQ(std::memcmp(&in, &kFloat48, KW_WAVEFORMATEX_SIZE), 0);
    const std::vector<IKWFilterWrapper*> ws = TestFx_Wrappers(back);
    ASSERT_EQ(ws.size(), 2u);
    CLSID c0{}, c1{};
    ws[0]->GetClassID(&c0);
    ws[1]->GetClassID(&c1);
    EXPECT_TRUE(c0 == TestFx_ClassId(kFxGain));
    EXPECT_TRUE(c1 == TestFx_ClassId(kFxHoldBack));
    // S_OK means bypassed; other results mean it is not.
    EXPECT_EQ(ws[0]->GetBypass(), S_OK);
    EXPECT_NE(ws[1]->GetBypass(), S_OK);
    EXPECT_FLOAT_EQ(TestFx_GainOf(ws[0]), 0.3f);
    for (IKWFilterWrapper* w : ws) w->Release();
    // Saved again, the loaded chain writes the same bytes.
    EXPECT_EQ(Saved(back), saved);
    // A second load is refused nothing: it replaces the chain.
    EXPECT_EQ(LoadBytes(back, saved), S_OK);
    EXPECT_EQ(Count(back), 2);
}

TEST_F(Persist, AStreamWithoutTheMarkerLoadsWithNothingBypassed) {
    ChainBytes c;
    c.marker = false;
    c.records = {Record{TestFx_ClassId(kFxGain)}, Record{TestFx_ClassId(kFxGain)}};
    IKWGraphBuilder* g = NewGraph();
    ASSERT_EQ(LoadBytes(g, c.Make()), S_OK);
    const std::vector<IKWFilterWrapper*> ws = TestFx_Wrappers(g);
    ASSERT_EQ(ws.size(), 2u);
    for (IKWFilterWrapper* w : ws) {
        EXPECT_NE(w->GetBypass(), S_OK);
        // The gain from the record, not the default of 0.5, so the settings were found although
        // the bypass field is absent.
        EXPECT_FLOAT_EQ(TestFx_GainOf(w), 0.25f);
        w->Release();
    }
}

TEST_F(Persist, AMissingPlugInEmptiesTheChainUnlessTheLoadIsLenient) {
    const CLSID missing{0x7E57FFFF, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
    ChainBytes c;
    // The missing plug-in stands between two good ones, and only the last record asks for bypass.
    c.records = {Record{TestFx_ClassId(kFxGain)}, Record{missing}, Record{TestFx_ClassId(kFxGain), 1}};
    const std::vector<BYTE> bytes = c.Make();

    IKWGraphBuilder* strict = NewGraph();
    EXPECT_EQ(LoadBytes(strict, bytes), KWERR_PLUGINNOTINSTALLED);
    // The first plug-in could be loaded, but a strict load drops it again and the chain goes back
    // to its empty name.
    EXPECT_EQ(Count(strict), 0);
    EXPECT_EQ(Name(strict), u"Empty Graph");

    IKWGraphBuilder* lenient = NewGraph();
    lenient->SetClearOnLoadError(FALSE);
    lenient->SetReportLoadErrors(TRUE);
    // The strict load above may have left lines in the shared details text, so it is cleared
    // before lines are counted.
    KwErrorHandler_DetailsInit();
    EXPECT_EQ(LoadBytes(lenient, bytes), S_OK);
    const std::vector<IKWFilterWrapper*> ws = TestFx_Wrappers(lenient);
    ASSERT_EQ(ws.size(), 2u);
    EXPECT_NE(ws[0]->GetBypass(), S_OK);
    // Bypass must follow the plug-in and not the record's number: record three becomes the second
    // plug-in, and the chain has no third.
    EXPECT_EQ(ws[1]->GetBypass(), S_OK) << "the third record's bypass went to the second plug-in loaded";
    for (IKWFilterWrapper* w : ws) w->Release();
    const tKWERRORDETAILS& details = KwErrorHandler_Details();
    EXPECT_EQ(details.lineCount, 1u);
    EXPECT_NE(std::strstr(details.text, "Plug-in: 'ABCDE' failed to load."), nullptr) << details.text;
}

TEST_F(Persist, AMissingPlugInIsMadeFromItsTwinOfTheOtherFamily) {
    const CLSID original{0x7E57AAAA, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
    CLSID id = original;
    // Asked before the pair is added, so the table has no row for this id.
    EXPECT_EQ(KwGraph_MapFxGUID_OriginalToMeridVideo(&id), E_NOINTERFACE);
    EXPECT_TRUE(id == original) << "an id in no row stays as it was";
    ASSERT_EQ(KwGraph_AddFxFamilyPair(original, TestFx_ClassId(kFxGain)), S_OK);
    ChainBytes c;
    c.records = {Record{original}};
    c.records[0].nodeClsid = original;
    IKWGraphBuilder* g = NewGraph();
    ASSERT_EQ(LoadBytes(g, c.Make()), S_OK);
    const std::vector<IKWFilterWrapper*> ws = TestFx_Wrappers(g);
    ASSERT_EQ(ws.size(), 1u);
    CLSID made{};
    ws[0]->GetClassID(&made);
    EXPECT_TRUE(made == TestFx_ClassId(kFxGain)) << "the chain keeps the class that was really made";
    ws[0]->Release();
    // The same row read the other way: the id of the plug-in that was made leads back to the
    // original.
    id = TestFx_ClassId(kFxGain);
    EXPECT_EQ(KwGraph_MapFxGUID_MeridVideoToOriginal(&id), S_OK);
    EXPECT_TRUE(id == original);
}

// The variant rewrite: an id whose last word holds every bit of a mask takes its family's plain
// suffix (the special group's own); others stay as they are.
TEST_F(Persist, AVariantClassIdIsRewrittenToItsFamilysPlainForm) {
    KWFXVARIANTRULE rule{};
    const BYTE plain[6] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
    const BYTE groupPlain[6] = {0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6};
    std::memcpy(rule.suffix, plain, 6);
    std::memcpy(rule.groupSuffix, groupPlain, 6);
    rule.groupData2 = 0x1234;
    rule.groupData3 = 0x5678;
    const BYTE patterns[3][2] = {{1, 2}, {3, 4}, {5, 6}};
    std::memcpy(rule.groupPatterns, patterns, sizeof patterns);
    // A mask is held against the last four bytes of Data4 read as a little-endian number. The
    // first one therefore needs the top bit of byte 7, the second the lowest bit of both byte 4
    // and byte 5.
    rule.masks[0] = 0x80000000u;
    rule.masks[1] = 0x00000101u;
    GUID id{};
    // Has to come before the rule is set, because it checks the answer given without one.
    EXPECT_EQ(KwGraph_SetFxGUIDVariantBits(&id), S_FALSE) << "no rule, no variant";
    EXPECT_EQ(KwGraph_SetFxGUIDVariantBits(nullptr), E_POINTER);
    ASSERT_EQ(KwGraph_SetFxVariantRule(&rule), S_OK);
    // The group's suffix needs Data2, Data3 and the first two bytes of Data4 to match together:
    // {3, 4} is one of the patterns, {3, 5} is not and gets the plain suffix. In the last case
    // bytes 2 and 3 are full but lie outside the tested word, and 0x7F lacks just the top bit.
    struct Case {
        const char* what;
        GUID in;
        HRESULT result;
        const BYTE* suffix;  // null: unchanged
    } cases[] = {
        {"high mask", {7, 1, 2, {9, 9, 0, 0, 0, 0, 0, 0x80}}, S_OK, plain},
        {"low mask, both bits", {7, 1, 2, {9, 9, 0, 0, 1, 1, 0, 0}}, S_OK, plain},
        {"low mask, one bit only", {7, 1, 2, {9, 9, 0, 0, 1, 0, 0, 0}}, S_FALSE, nullptr},
        {"special group", {7, 0x1234, 0x5678, {3, 4, 0, 0, 0, 0, 0, 0x80}}, S_OK, groupPlain},
        {"group's values, other pattern", {7, 0x1234, 0x5678, {3, 5, 0, 0, 0, 0, 0, 0x80}}, S_OK, plain},
        {"no mask", {7, 1, 2, {9, 9, 0xFF, 0xFF, 0, 0, 0, 0x7F}}, S_FALSE, nullptr},
    };
    for (const Case& c : cases) {
        GUID g = c.in;
        EXPECT_EQ(KwGraph_SetFxGUIDVariantBits(&g), c.result) << c.what;
        EXPECT_EQ(g.Data1, c.in.Data1) << c.what;
        EXPECT_EQ(std::memcmp(g.Data4, c.in.Data4, 2), 0) << c.what << ": bytes 0 and 1 are kept";
        // Without an expected suffix the input's own six bytes must still be there.
        EXPECT_EQ(std::memcmp(g.Data4 + 2, c.suffix ? c.suffix : c.in.Data4 + 2, 6), 0) << c.what;
    }
}

// A chain that names an effect by a variant form of its class id loads the plain effect.
TEST_F(Persist, AChainNamingAVariantIdLoadsThePlainEffect) {
    const CLSID plain = TestFx_ClassId(kFxGain);
    KWFXVARIANTRULE rule{};
    // Both suffixes come from the plain id, so the rewrite ends at that id whichever of the two
    // applies.
    std::memcpy(rule.suffix, plain.Data4 + 2, 6);
    std::memcpy(rule.groupSuffix, plain.Data4 + 2, 6);
    const DWORD tail = kwbytes::GetLE32(plain.Data4 + 4);
    // A mask the plain id does not carry.
    rule.masks[0] = (tail & 0x80000000u) ? 0x00000001u : 0x80000000u;
    // If the top bit of the plain id is set, bit 0 is tried, and if that is set too, bit 16. The
    // assertion below stops the test if this one is taken as well, since the plain id would then
    // count as a variant itself.
    if (tail & rule.masks[0]) rule.masks[0] = 0x00010000u;
    ASSERT_FALSE(tail & rule.masks[0]);
    ASSERT_EQ(KwGraph_SetFxVariantRule(&rule), S_OK);
    CLSID variant = plain;
    // Only the mask's bit is added. The rest equals the plain id, so putting the suffix back must
    // restore it exactly.
    kwbytes::PutLE32(variant.Data4 + 4, tail | rule.masks[0]);
    ChainBytes c;
    c.records = {Record{variant}};
    c.records[0].nodeClsid = variant;
    IKWGraphBuilder* g = NewGraph();
    ASSERT_EQ(LoadBytes(g, c.Make()), S_OK);
    const std::vector<IKWFilterWrapper*> ws = TestFx_Wrappers(g);
    ASSERT_EQ(ws.size(), 1u);
    CLSID made{};
    ws[0]->GetClassID(&made);
    EXPECT_TRUE(made == plain);
    ws[0]->Release();
}

TEST_F(Persist, VersionOnePresetRecordsArePassedOver) {
    ChainBytes c;
    c.version = 1;
    c.records = {Record{TestFx_ClassId(kFxGain)}};
    kwbytes::AppendLE32(c.presets, 2);  // count
    kwbytes::AppendLE32(c.presets, 1);  // current
    // A preset record is an id, a name size with its bytes and a data size with its bytes: 4 + 4 +
    // 4 + 4 + 3 = 19 bytes. The odd data length shows that no padding is expected between records.
    for (DWORD id : {7u, 9u}) {
        kwbytes::AppendLE32(c.presets, id);
        kwbytes::AppendLE32(c.presets, 4);
        c.presets.insert(c.presets.end(), {'P', 0, 'x', 0});
        kwbytes::AppendLE32(c.presets, 3);
        c.presets.insert(c.presets.end(), {1, 2, 3});
    }
    IKWGraphBuilder* g = NewGraph();
    // Loaded by hand, because LoadBytes releases its stream and the bytes left over have to be
    // counted afterwards.
    IStream* s = TestFx_StreamOf(c.Make());
    ASSERT_EQ(g->Load(s), S_OK);
    EXPECT_EQ(kwfxio::BytesLeft(s), 0u) << "every preset record was consumed";
    s->Release();
    EXPECT_EQ(Count(g), 1);
}

// Each stream must fail quickly under the sanitizers, with nothing created and the chain empty.
TEST_F(Persist, HostileStreamsFailCleanlyAndCreateNothing) {
    ChainBytes good;
    good.records = {Record{TestFx_ClassId(kFxGain)}};
    struct Case {
        const char* what;
        std::vector<BYTE> bytes;
    };
    std::vector<Case> cases;
    {
        ChainBytes c = good;
        c.nameSize = 0xFFFFFFFF;
        cases.push_back({"name size 0xFFFFFFFF", c.Make()});
    }
    {
        ChainBytes c = good;
        c.records.clear();
        c.count = 0x7FFFFFFF;
        std::vector<BYTE> b = c.Make();
        // Without records the stream is 78 bytes long, so 22 zeros are added. A loader that
        // trusted the count would reserve room for two billion records.
        b.resize(100, 0);
        cases.push_back({"a count of 0x7FFFFFFF in 100 bytes", b});
    }
    {
        ChainBytes c = good;
        // Only four bytes of settings follow, so the size has to be checked against what is left
        // before it is used.
        c.records[0].settingsSize = 0x7FFFFFF0;
        cases.push_back({"settings longer than the stream", c.Make()});
    }
    {
        ChainBytes c = good;
        c.records[0].nameSize = 0xFFFFFFF0;
        cases.push_back({"a plug-in name longer than the stream", c.Make()});
    }
    {
        ChainBytes c = good;
        c.format.nBlockAlign = 0;
        cases.push_back({"a format without a frame size", c.Make()});
    }
    {
        ChainBytes c = good;
        // Only the top bit is set, which makes it the lowest value once it is read as a signed
        // number.
        c.duration = 0x8000000000000000ull;
        cases.push_back({"a negative buffer duration", c.Make()});
    }
    {
        ChainBytes c = good;
        // The whole record is replaced, so that both copies of the class id name the other class.
        c.records[0] = Record{TestFx_ClassId(kFxMarker)};
        cases.push_back({"a registered class that is no effect", c.Make()});
    }
    {
        ChainBytes c = good;
        c.version = 1;
        // The chain before this section is whole, so the load must fail, and leave nothing behind,
        // on the very last part it reads.
        kwbytes::AppendLE32(c.presets, 0x7FFFFFFF);
        kwbytes::AppendLE32(c.presets, 0);
        cases.push_back({"a preset count of 0x7FFFFFFF", c.Make()});
    }
    // Every cut of a good stream.
    const std::vector<BYTE> whole = good.Make();
    // The stream is 140 bytes long, which gives cuts of 0 to 139 bytes. The longest lacks only the
    // last byte of the closing field, so even that field is required.
    for (size_t n = 0; n < whole.size(); ++n) cases.push_back({"cut short", {whole.begin(), whole.begin() + n}});

    for (const Case& c : cases) {
        SCOPED_TRACE(c.what + (" (" + std::to_string(c.bytes.size()) + " bytes)"));
        IKWGraphBuilder* g = NewGraph();
        const HRESULT hr = LoadBytes(g, c.bytes);
        EXPECT_TRUE(FAILED(hr)) << std::hex << hr;
        EXPECT_EQ(Count(g), 0);
        EXPECT_FALSE(MarkerLeft());
    }
    // The counterpart to the cuts: the same bytes load when complete, so the failures come from
    // what was cut off.
    IKWGraphBuilder* g = NewGraph();
    EXPECT_EQ(LoadBytes(g, whole), S_OK) << "the whole stream loads";
}

// A plug-in that cannot save its settings: the chain is saved with it, without its settings,
// says so in a details line, and loads back whole with that plug-in at its defaults.
TEST_F(Persist, APlugInThatCannotSaveIsKeptWithoutItsSettingsAndReported) {
    IKWGraphBuilder* g = NewGraph();
    ASSERT_EQ(g->Init(0, nullptr, nullptr), S_OK);
    IKWFilterWrapper* first = nullptr;
    IKWFilterWrapper* second = nullptr;
    ASSERT_EQ(g->AddFilter(TestFx_ClassId(kFxGain), u"Gain", &first), S_OK);
    ASSERT_EQ(g->AddFilter(TestFx_ClassId(kFxGain), u"Gain", &second), S_OK);
    for (IKWFilterWrapper* w : {first, second}) {
        ITestFx* fx = nullptr;
        w->QueryFilterInterface(IID_ITestFx, reinterpret_cast<void**>(&fx));
        fx->SetGain(0.3f);
        // Both have the same class and the same gain, so what differs after loading comes from
        // this failure alone.
        if (w == second) fx->SetSaveExtra(kTestFxSaveFails);
        fx->Release();
        w->Release();
    }
    // Saved expects S_OK: settings that cannot be written are reported in the details text and do
    // not fail the save.
    const std::vector<BYTE> saved = Saved(g);
    EXPECT_NE(std::string(KwErrorHandler_Details().text)
                  .find("The settings of Plug-in 'Test Gain' could not be saved.  It will open with its default settings."),
              std::string::npos)
        << KwErrorHandler_Details().text;
    IKWGraphBuilder* back = NewGraph();
    ASSERT_EQ(LoadBytes(back, saved), S_OK);
    const std::vector<IKWFilterWrapper*> ws = TestFx_Wrappers(back);
    ASSERT_EQ(ws.size(), 2u);
    EXPECT_FLOAT_EQ(TestFx_GainOf(ws[0]), 0.3f);
    EXPECT_FLOAT_EQ(TestFx_GainOf(ws[1]), 0.5f);  // its defaults
    for (IKWFilterWrapper* w : ws) w->Release();
}

TEST_F(Persist, ASaveThatRunsOutOfRoomFails) {
    IKWGraphBuilder* g = NewGraph();
    ASSERT_EQ(g->Init(0, nullptr, nullptr), S_OK);
    // No wrapper is asked for, so there is no reference to give back before TearDown.
    ASSERT_EQ(g->AddFilter(TestFx_ClassId(kFxGain), u"Gain", nullptr), S_OK);
    ASSERT_EQ(g->AddFilter(TestFx_ClassId(kFxGain), u"Gain", nullptr), S_OK);
    const size_t full = Saved(g).size();
    // Room for 0 up to full - 1 bytes makes each write in turn the one that fails, so a result
    // that Save ignored anywhere would show.
    for (size_t room = 0; room < full; ++room) {
        FullStream* s = new FullStream(room);
        EXPECT_TRUE(FAILED(g->Save(s, TRUE))) << room << " of " << full << " bytes fit";
        s->Release();
    }
    // Exactly enough room must do, which shows that the failures above came from the missing bytes
    // and that Save writes no more than its final length.
    FullStream* s = new FullStream(full);
    EXPECT_EQ(g->Save(s, TRUE), S_OK);
    s->Release();
}

}  // namespace
