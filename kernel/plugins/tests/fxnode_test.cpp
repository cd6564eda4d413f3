// Tests of the plug-in node: joining and removing a plug-in, stream states with their
// automation announcements, presets (built-in and user presets kept in the registry and in
// preset files), the node's record in a chain stream, the property page catalogue, and plug-ins
// that fault, hold buffers back or deliver from their own thread.
#include <sys/stat.h>

#include "kernel/foundation/streams.h"
#include "kernel/plugins/filterpresets.h"
#include "kernel/plugins/tests/fxtest.h"
#include "testing/scratch.h"

namespace {

using FxNode = ChainFixture;

// The TRUE argument lets the stream free its memory block with its last Release, so a caller has
// nothing but the stream to release. A failed creation counts as a test failure and null is
// returned.
IStream* NewStream() {
    IStream* s = nullptr;
    EXPECT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &s), S_OK);
    return s;
}

// A seek by zero from the current position only reports the offset. With STREAM_SEEK_END the same
// call also leaves the stream at its end, so a test must Rewind before it reads.
ULONGLONG Position(IStream* s, DWORD origin = STREAM_SEEK_CUR) {
    LARGE_INTEGER zero{};
    ULARGE_INTEGER pos{};
    s->Seek(zero, origin, &pos);
    return pos.QuadPart;
}

void Rewind(IStream* s) {
    LARGE_INTEGER zero{};
    s->Seek(zero, STREAM_SEEK_SET, nullptr);
}

std::u16string Preset(CKwFxNode* node, LONG index) {
    WCHAR name[64] = {};
    if (!node->GetPresetName(index, name, 64)) return u"<none>";
    return name;
}

TEST_F(FxNode, JoinsThePlugInAndLeavesOnlyWhenItIsItsOwn) {
    CKwFxNode* node = AddNode(kFxGain, false);
    ASSERT_NE(node->Filter(), nullptr);
    EXPECT_EQ(std::u16string(node->Name()), u"Test Gain");
    IEnumFilters* filters = nullptr;
    ASSERT_EQ(node->EnumFilters(&filters), S_OK);
    IBaseFilter* got[2] = {};
    ULONG n = 0;
    // Two are asked for and one exists, yet this enumerator answers S_OK; n is what tells how many
    // slots were filled.
    EXPECT_EQ(filters->Next(2, got, &n), S_OK);
    EXPECT_EQ(n, 1u);
    EXPECT_EQ(got[0], node->Filter());
    // Next hands out a reference of its own, apart from the enumerator's, so both are released.
    got[0]->Release();
    filters->Release();
    // A second instance of the same class: the node must compare the object itself, not its class,
    // and keep the plug-in it holds when the two differ.
    IBaseFilter* other = CreateEffect(kFxGain);
    EXPECT_EQ(node->RemoveFilter(other), S_FALSE);
    EXPECT_NE(node->Filter(), nullptr);
    EXPECT_EQ(node->RemoveFilter(node->Filter()), S_OK);
    EXPECT_EQ(node->Filter(), nullptr);
    // The node can take another plug-in.
    EXPECT_EQ(node->AddFilter(other, u"again"), S_OK);
    other->Release();
    // The lookup reports that it is not implemented, while Reconnect succeeds even without a pin.
    EXPECT_EQ(node->FindFilterByName(u"x", nullptr), E_NOTIMPL);
    EXPECT_EQ(node->Reconnect(nullptr), S_OK);
}

TEST_F(FxNode, StreamStatesAreAnnouncedWithTheRunStart) {
    CKwFxNode* node = AddNode(kFxGain);
    ASSERT_TRUE(node->HasAutomation());
    node->Open(stream.type, nullptr);
    // Run, Pause and Stop give two codes in the list below, since Pause announces nothing. The
    // attach code is already there from AddNode, and the detach code comes last.
    node->Run(123456789012LL);
    node->Pause();
    node->Stop();
    node->Close(FALSE);
    node->Destroy();
    // The node was destroyed by hand, so its pointer must leave the fixture's list.
    nodes.clear();
    const std::vector<DWORD> codes{KWFXAUTO_ATTACH, KWFXAUTO_OPEN, KWFXAUTO_RUN, KWFXAUTO_STOP, KWFXAUTO_CLOSE,
                                   KWFXAUTO_DETACH};
    EXPECT_EQ(chain.codes, codes);
    ASSERT_EQ(chain.times.size(), codes.size());
    // Times run parallel to the codes: index 2 is the run and index 3 the stop, which repeats the
    // run's start time instead of carrying its own.
    EXPECT_EQ(chain.times[2], 123456789012LL);
    EXPECT_EQ(chain.times[3], 123456789012LL);
    // Without a callback nothing is kept and nothing announced.
    chain.codes.clear();
    // This has to precede AddNode, because attaching is itself announced and would leave a code
    // before Run is reached.
    chain.withCallback = false;
    CKwFxNode* quiet = AddNode(kFxGain);
    EXPECT_FALSE(quiet->HasAutomation());
    quiet->Run(1);
    EXPECT_TRUE(chain.codes.empty());
}

TEST_F(FxNode, BuiltInAndUserPresets) {
    CKwFxNode* node = AddNode(kFxGain, false);
    // Index 0 is the "(Untitled)" entry and counts as a preset; the two built-in ones follow with
    // their "[Sys] " prefix, so index 3 is the first past the end.
    EXPECT_EQ(node->GetPresetCount(), 3);
    EXPECT_EQ(Preset(node, 0), u"(Untitled)");
    EXPECT_EQ(Preset(node, 1), u"[Sys] Half");
    EXPECT_EQ(Preset(node, 2), u"[Sys] Quiet");
    EXPECT_EQ(Preset(node, 3), u"<none>");
    ITestFx* fx = Fx(node);
    // SelectPreset answers 1 on success, whereas SavePreset and DeletePreset answer 0.
    ASSERT_EQ(node->SelectPreset(2), 1);
    EXPECT_FLOAT_EQ(fx->Gain(), 0.1f);
    EXPECT_EQ(node->GetCurrentPreset(), 2);
    // A name cut to the buffer keeps its terminator.
    WCHAR small[5];
    // Five characters of room hold the four of "[Sys" and the terminator.
    ASSERT_EQ(node->GetPresetName(1, small, 5), 1);
    EXPECT_EQ(std::u16string(small), u"[Sys");

    // User presets follow the built-in ones: a small state inline, a large one in a file.
    fx->SetGain(0.75f);
    EXPECT_EQ(node->SavePreset(u"Mine"), 0);
    fx->SetSaveExtra(400);
    const std::string folder = kwtest::ScratchFolder("kwpresets");
    ASSERT_FALSE(folder.empty());
    // The folder has to be set before the large preset is saved, because its file is written below
    // it, in a subfolder named after the plug-in's class id.
    ASSERT_EQ(KwDSFilter_SetDefaultSavePath((std::string(folder) + "/").c_str(), 0), 0);
    // A gain unlike that of "Mine", so that selecting the presets later shows which state was
    // really loaded.
    fx->SetGain(0.25f);
    EXPECT_EQ(node->SavePreset(u"Big/../../escape"), 0);
    fx->SetSaveExtra(0);
    EXPECT_EQ(node->GetPresetCount(), 5);
    // User presets appear in the order they were saved, not by name, and keep the name as given
    // even where the file name differs.
    EXPECT_EQ(Preset(node, 3), u"Mine");
    EXPECT_EQ(Preset(node, 4), u"Big/../../escape");
    char path[MAX_PATH];
    PlatformGuidToStringA(TestFx_ClassId(kFxGain), path, CHARS_IN_GUID);
    // Slashes become underscores and dots stay: "Big/../../escape" turns into "Big_.._.._escape",
    // a single file name with no path steps left in it.
    const std::string file = std::string(folder) + "/" + path + "/Big_.._.._escape.dxp";
    struct stat st{};
    ASSERT_EQ(stat(file.c_str(), &st), 0) << "the name cannot lead out of the preset folder";
    // Four bytes of gain and the 400 extra ones.
    EXPECT_EQ(st.st_size, 404);

    EXPECT_EQ(node->SelectPreset(3), 1);
    EXPECT_FLOAT_EQ(fx->Gain(), 0.75f);
    EXPECT_EQ(node->SelectPreset(4), 1);
    EXPECT_FLOAT_EQ(fx->Gain(), 0.25f);
    EXPECT_EQ(node->GetCurrentPreset(), 4);

    // Reserved names are refused, an empty one does nothing.
    for (const char16_t* name : {u"(Untitled)", u"[Sys] Half", u"[Sys] new"}) {
        EXPECT_EQ(node->SavePreset(name), E_ACCESSDENIED);
        EXPECT_EQ(node->DeletePreset(name), E_ACCESSDENIED);
    }
    EXPECT_EQ(node->SavePreset(u""), 1);
    EXPECT_EQ(node->GetPresetCount(), 5);

    EXPECT_EQ(node->DeletePreset(u"Big/../../escape"), 0);
    // Deleting a preset that was kept in a file has to remove the file along with its entry.
    EXPECT_NE(stat(file.c_str(), &st), 0);
    // User presets outlive the node, so a test deletes the ones it saved; otherwise the counts of
    // 3 and 5 would not hold on the next run.
    EXPECT_EQ(node->DeletePreset(u"Mine"), 0);
    EXPECT_EQ(node->GetPresetCount(), 3);
    fx->Release();
}

TEST_F(FxNode, ASmallerStateSavedOverALargerPresetFileLoadsAsItself) {
    CKwFxNode* node = AddNode(kFxGain, false);
    ITestFx* fx = Fx(node);
    const std::string folder = kwtest::ScratchFolder("kwpresets");
    ASSERT_FALSE(folder.empty());
    ASSERT_EQ(KwDSFilter_SetDefaultSavePath((std::string(folder) + "/").c_str(), 0), 0);
    fx->SetSaveExtra(600);
    EXPECT_EQ(node->SavePreset(u"Shrinking"), 0);
    fx->SetSaveExtra(300);
    // The same name again replaces the file. Writing 304 bytes over the older 604 without cutting
    // the file would leave 300 stale bytes behind the new state.
    EXPECT_EQ(node->SavePreset(u"Shrinking"), 0);
    char clsid[CHARS_IN_GUID];
    PlatformGuidToStringA(TestFx_ClassId(kFxGain), clsid, CHARS_IN_GUID);
    struct stat st{};
    ASSERT_EQ(stat((std::string(folder) + "/" + clsid + "/Shrinking.dxp").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 304) << "no tail of the older, larger state";
    EXPECT_EQ(node->DeletePreset(u"Shrinking"), 0);
    fx->Release();
}

TEST_F(FxNode, CountingPresetsOfAPlugInWithoutAnyWritesNothing) {
    CKwFxNode* node = AddNode(kFxMono16, false);
    EXPECT_EQ(node->GetPresetCount(), 0);
    IPersistStream* persist = nullptr;
    node->Filter()->QueryInterface(IID_IPersistStream, reinterpret_cast<void**>(&persist));
    DWORD count = 99;
    // The store is asked directly, since a count of 0 from the node cannot tell an empty key from
    // none. The answer 1 means there is no key, so the count taken before must not have created
    // one.
    EXPECT_EQ(KwDSFilter_GetPresetCount(persist, &count, 0), 1) << "no preset key was made";
    persist->Release();
    EXPECT_EQ(node->GetPresetCount(), 0);
}

TEST_F(FxNode, TheRecordRoundTripsAndSpansItsAnnouncedSize) {
    struct Case {
        const char* what;
        // Bytes written beyond the announced size, or short of it when negative. With -3 just one
        // byte of the four-byte gain reaches the stream.
        LONG extra;
    } cases[] = {{"exact", 0}, {"plug-in writes more than it announced", 12}, {"plug-in writes less", -3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CKwFxNode* node = AddNode(kFxGain, false);
        ITestFx* fx = Fx(node);
        fx->SetGain(0.3f);
        fx->SetSaveExtra(c.extra);
        node->SelectPreset(1);
        // Selecting a preset overwrites the gain, so it is set again. The record then holds preset
        // index 1 together with a gain that was changed afterwards, and both must come back.
        fx->SetGain(0.3f);
        fx->Release();
        IStream* s = NewStream();
        EXPECT_EQ(node->Save(s), S_OK);
        ULARGE_INTEGER size{};
        ASSERT_EQ(node->GetSizeMax(&size), S_OK);
        // The record's length must match the announced size in the three cases alike: surplus
        // bytes are dropped and a shortfall is filled up. Otherwise the next record in a chain
        // would be read from the wrong offset.
        EXPECT_EQ(Position(s), size.QuadPart);
        EXPECT_EQ(Position(s, STREAM_SEEK_END), size.QuadPart) << "nothing of the plug-in's data is left behind";
        Rewind(s);
        auto* loaded = new CKwFxNode(&chain);
        loaded->AddRef();
        // The reference taken above stays with the list, so the test does not release the node
        // itself.
        nodes.push_back(loaded);
        EXPECT_EQ(loaded->Load(s), S_OK);
        EXPECT_EQ(Position(s), size.QuadPart);
        EXPECT_EQ(loaded->GetCurrentPreset(), 1);
        EXPECT_EQ(std::u16string(loaded->Name()), u"Test Gain");
        ITestFx* back = Fx(loaded);
        ASSERT_NE(back, nullptr);
        // In the short case the gain was cut, so its value cannot be expected back; the index and
        // the name still can.
        if (c.extra >= 0) {
            EXPECT_FLOAT_EQ(back->Gain(), 0.3f);
        }
        back->Release();
        s->Release();
    }
}

// Writes a record by hand: name size and bytes, class id, data size and bytes, preset index.
IStream* Record(LONG nameSize, REFCLSID clsid, LONG dataSize, LONG preset, bool cutShort = false) {
    IStream* s = NewStream();
    s->Write(&nameSize, 4, nullptr);
    std::vector<BYTE> name(size_t(nameSize > 0 ? nameSize : 0), 'A');
    s->Write(name.data(), ULONG(name.size()), nullptr);
    WriteClassStm(s, clsid);
    s->Write(&dataSize, 4, nullptr);
    if (cutShort) {
        Rewind(s);
        return s;
    }
    // The data size must not be negative here: as a size_t it would become an enormous length.
    std::vector<BYTE> data(size_t(dataSize), 0);
    float gain = 0.125f;
    if (dataSize >= 4) std::memcpy(data.data(), &gain, 4);
    s->Write(data.data(), ULONG(data.size()), nullptr);
    s->Write(&preset, 4, nullptr);
    Rewind(s);
    return s;
}

TEST_F(FxNode, RecordsOfMissingOrDamagedPlugInsAreConsumedOrRefused) {
    const CLSID missing{0x7E57FFFF, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
    {
        // The record is 4 + 300 + 16 + 4 + 8 + 4 = 336 bytes long. Load has to pass over all of
        // them even though it fails, so that a chain could go on with the next record.
        IStream* s = Record(300, missing, 8, 7);
        auto* node = new CKwFxNode(&chain);
        node->AddRef();
        nodes.push_back(node);
        EXPECT_EQ(node->Load(s), KWERR_PLUGINNOTINSTALLED);
        EXPECT_EQ(Position(s), Position(s, STREAM_SEEK_END)) << "the whole record was consumed";
        // The index is the last field, so reading 7 shows that the name and the data were skipped
        // by their exact sizes.
        EXPECT_EQ(node->GetCurrentPreset(), 7);
        s->Release();
    }
    {
        // A long name is cut to its first 127 characters.
        IStream* s = Record(300, TestFx_ClassId(kFxGain), 4, 0);
        auto* node = new CKwFxNode(&chain);
        node->AddRef();
        nodes.push_back(node);
        // Of the 300 name bytes 127 are kept; the other 173 must still be passed over, or the
        // class id would be read out of the name.
        EXPECT_EQ(node->Load(s), S_OK);
        EXPECT_EQ(Position(s), Position(s, STREAM_SEEK_END));
        s->Release();
    }
    {
        // Cut short after the data size: reported (the plug-in's own load fails), no crash.
        IStream* s = Record(8, TestFx_ClassId(kFxGain), 4, 0, true);
        auto* node = new CKwFxNode(&chain);
        node->AddRef();
        nodes.push_back(node);
        const HRESULT hr = node->Load(s);
        EXPECT_NE(hr, S_OK) << std::hex << hr;
        s->Release();
    }
    {
        // A data size beyond the stream: the plug-in reads zeros past the end, nothing more.
        IStream* s = Record(8, TestFx_ClassId(kFxGain), 4, 0);
        LARGE_INTEGER at{};
        // The data size starts after the name size (4), the name (8) and the class id (16), at
        // offset 28. It is overwritten in place, so the stream keeps its 40 bytes.
        at.QuadPart = 4 + 8 + 16;
        s->Seek(at, STREAM_SEEK_SET, nullptr);
        LONG huge = 0x7FFFFFF0;
        s->Write(&huge, 4, nullptr);
        Rewind(s);
        auto* node = new CKwFxNode(&chain);
        node->AddRef();
        nodes.push_back(node);
        node->Load(s);
        EXPECT_LE(Position(s), Position(s, STREAM_SEEK_END));
        s->Release();
    }
}

TEST_F(FxNode, ThePageCatalogueHoldsThePagesThatWereSetUp) {
    CKwFxNode* node = AddNode(kFxGain, false);
    tKWPROPPAGEENTRY* table = nullptr;
    // The plug-in names two pages; the second's class is not installed.
    ASSERT_EQ(node->GetPropertyPages(&table), 1);
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(std::u16string(table[0].info.pszTitle), u"Gain");
    EXPECT_EQ(table[0].info.size.cx, 240);
    EXPECT_EQ(table[0].index, 0);
    EXPECT_EQ(table[0].object, node->Filter());
    EXPECT_TRUE(table[0].clsid == TestFx_PageClassId(1));
    tKWPROPPAGEENTRY* again = nullptr;
    EXPECT_EQ(node->GetPropertyPages(&again), 1) << "later calls report the same pages";
    // The same pointer comes back, so the table is the node's own and a caller must not free it.
    EXPECT_EQ(again, table);
    // Showing a page the caller created, then hiding it.
    ASSERT_EQ(CoCreateInstance(table[0].clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IPropertyPage,
                               reinterpret_cast<void**>(&table[0].page)),
              S_OK);
    // The show field is a request that ShowPage carries out; active reports the state afterwards.
    table[0].show = 1;
    EXPECT_EQ(node->ShowPage(nullptr, POINT{10, 10}, 0), 1);
    EXPECT_TRUE(table[0].active);
    table[0].show = 0;
    EXPECT_EQ(node->ShowPage(nullptr, POINT{10, 10}, 0), 1);
    EXPECT_FALSE(table[0].active);
    EXPECT_EQ(node->ShowPage(nullptr, POINT{0, 0}, 1), 0);

    CKwFxNode* plain = AddNode(kFxMono16, false);
    // Starts as a non-null value, so a null afterwards proves that the call wrote it.
    tKWPROPPAGEENTRY* none = reinterpret_cast<tKWPROPPAGEENTRY*>(1);
    EXPECT_EQ(plain->GetPropertyPages(&none), 0);
    EXPECT_EQ(none, nullptr);
}

TEST_F(FxNode, AFaultingPlugInIsBypassedAfterItsFirstFaultAndTheStreamGoesOn) {
    CKwFxNode* node = AddNode(kFxFaulting);
    ASSERT_TRUE(node->IsConnected());
    ITestFx* fx = Fx(node);
    std::vector<short> in(size_t(kFrames) * 2);
    // A ramp instead of a constant, so that lost, shifted or altered samples would show in the
    // comparison.
    for (size_t i = 0; i < in.size(); ++i) in[i] = short(i);
    Push(in, 0);
    EXPECT_TRUE(node->IsFailed());
    EXPECT_TRUE(node->GetSourceProxy()->GetBypassFlag());
    ASSERT_EQ(chain.outputs.size(), 1u) << "the buffer it broke on goes on past it";
    EXPECT_EQ(Shorts(chain.outputs[0]), in);
    for (int i = 0; i < 3; ++i) Push(in, 100000 * (i + 1));
    EXPECT_EQ(chain.outputs.size(), 4u);
    // The count stays at the one buffer it faulted on, although four were pushed and four came
    // out.
    EXPECT_EQ(fx->Received(), 1) << "never called again";
    // Stream states no longer reach it either.
    node->Run(0);
    node->Stop();
    node->Disconnect();
    EXPECT_EQ(fx->Received(), 1);
    fx->Release();
}

TEST_F(FxNode, HeldBackBuffersGrowThePoolAndComeBackAtTheEnd) {
    CKwFxNode* node = AddNode(kFxHoldBack);
    const LONG before = pool->BlockCount();
    std::vector<short> in(size_t(kFrames) * 2, 7);
    for (int i = 0; i < 8; ++i) Push(in, i * 100000);
    // Of eight buffers pushed, six are out and two are still with the plug-in, which is why the
    // pool counts two outstanding.
    EXPECT_EQ(chain.outputs.size(), 6u);  // two buffers of latency
    EXPECT_EQ(pool->OutstandingCount(), 2);
    EXPECT_GE(pool->BlockCount(), before);
    // Stopping must make the plug-in hand over the last two: the outputs reach eight and no block
    // stays out of the pool.
    node->Stop();
    EXPECT_EQ(chain.outputs.size(), 8u);
    EXPECT_EQ(pool->OutstandingCount(), 0);
}

TEST_F(FxNode, BuffersDeliveredFromThePlugInsOwnThreadAllComeBack) {
    CKwFxNode* node = AddNode(kFxOwnThread);
    std::vector<short> in(size_t(kFrames) * 2, 9);
    constexpr int kBuffers = 64;
    for (int i = 0; i < kBuffers; ++i) Push(in, i * 100000);
    node->Stop();  // the plug-in drains its thread
    // Read only after Stop has returned. Before that the number would depend on how far the other
    // thread had come, which is also why the counter is atomic.
    EXPECT_EQ(chain.outputCount.load(), kBuffers);
    EXPECT_EQ(pool->OutstandingCount(), 0);
}

}  // namespace
