// Tests of the effect bridge: what its registration offers through the filter mapper (and what
// it leaves out), its class ids, streaming LV2 and LADSPA effects through a real FX chain
// compared with the same plug-ins run directly, mono plug-ins on stereo streams, latency,
// saved values, parameters and envelopes, the property page, and plug-ins that fault.
#include <dlfcn.h>
#include <ladspa.h>
#include <lilv/lilv.h>
#include <stdlib.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kernel/plugins/comhelpers.h"
#include "kernel/plugins/dshow.h"
#include "kernel/plugins/fxgraph.h"
#include "kernel/plugins/fxgraphobj.h"
#include "kernel/plugins/fxpersist.h"
#include "kernel/plugins/pluginlist.h"
#include "kernel/plugins/fxbridge/bridgepage.h"
#include "platform/controls.h"
#include "platform/filtermapper.h"
#include "platform/proppage.h"
#include "platform/text.h"
#include "platform/registry.h"
#include "platform/realtime.h"
#include "platform/window.h"
#include "testing/rtalloc.h"

namespace {

constexpr const char* kOverdrive = "http://drobilla.net/plugins/mda/Overdrive";
constexpr const char* kPiano = "http://drobilla.net/plugins/mda/Piano";
constexpr DWORD kRate = 44100;
// One block is 0.1 s at 44100 Hz. 4410 is no multiple of the bridge's 1024-frame runs (4 x 1024 +
// 314), so the tests also cover a short last run.
constexpr LONG kFrames = 4410;

using RegisterFn = HRESULT (*)();
using ClassOfFn = void (*)(BOOL, const char*, CLSID*);

// Asks the bridge library itself for the id. The function pointer is looked up on the first call
// and reused, and the library is not closed afterwards, so the pointer stays valid for the whole
// test process.
CLSID ClassOf(bool lv2, const std::string& key) {
    static auto fn = reinterpret_cast<ClassOfFn>(dlsym(dlopen(KWFXBRIDGE_PATH, RTLD_NOW), "KwFxBridge_ClassOf"));
    CLSID id{};
    fn(lv2, key.c_str(), &id);
    return id;
}
CLSID Ladspa(const char* label) {
    // A LADSPA key is the library's file name, a colon and the label, for example
    // testladspa.so:kw_test_gain. An LV2 key is the plug-in's URI alone.
    return ClassOf(false, std::string("testladspa.so:") + label);
}

// Registration works from the plug-in paths as they stand in the environment when it is called, so
// a test that changes LADSPA_PATH has to call this again before the listing follows.
HRESULT RegisterBridge() {
    static auto fn = reinterpret_cast<RegisterFn>(dlsym(dlopen(KWFXBRIDGE_PATH, RTLD_NOW), "DllRegisterServer"));
    return fn ? fn() : E_FAIL;
}

// What the filter mapper lists for audio in and out, by class id.
std::map<std::string, std::string> Listed() {
    std::map<std::string, std::string> out;
    IFilterMapper* mapper = nullptr;
    if (FAILED(CoCreateInstance(CLSID_FilterMapper, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper,
                                reinterpret_cast<void**>(&mapper))))
        return out;
    IEnumRegFilters* e = nullptr;
    // GUID_NULL leaves the subtype open on both sides, so a filter matches on audio in and audio
    // out whatever its sample format.
    if (mapper->EnumMatchingFilters(&e, 0x200000, TRUE, MEDIATYPE_Audio, GUID_NULL, FALSE, TRUE, MEDIATYPE_Audio,
                                    GUID_NULL) == S_OK) {
        REGFILTER* r = nullptr;
        while (e->Next(1, &r, nullptr) == S_OK) {
            // A class id in braces is 38 characters, so 40 bytes hold it with its terminator.
            char id[40], name[128] = {};
            PlatformGuidToStringA(r->Clsid, id, sizeof id);
            WideCharToMultiByte(CP_UTF8, 0, r->Name, -1, name, sizeof name, nullptr, nullptr);
            // Keyed by id, so a class id appears at most once in the result and count() in the
            // tests gives 0 or 1.
            out[id] = name;
            // The enumerator hands over a block the caller must free. The id and name have been
            // copied out by now, because both are read through r.
            CoTaskMemFree(r);
        }
        e->Release();
    }
    mapper->Release();
    return out;
}

std::string Text(REFCLSID id) {
    char text[40];
    PlatformGuidToStringA(id, text, sizeof text);
    return text;
}

// Reads the reasons that registration leaves in the registry for plug-ins it does not offer. If
// the key cannot be opened the text is empty, and the searches in the test then fail.
std::string SkippedLog() {
    HKEY k = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Vantorel\\Audio Plug-In Adapters\\fxbridge", 0, KEY_READ, &k) !=
        ERROR_SUCCESS)
        return {};
    DWORD type = 0, size = 0;
    // The first query passes no buffer and gets the size alone; the second fills a string of that
    // size. The size counts the stored terminator, so the text can end in a null character: search
    // it rather than compare it whole.
    RegQueryValueExA(k, "Skipped", nullptr, &type, nullptr, &size);
    std::string text(size, '\0');
    RegQueryValueExA(k, "Skipped", nullptr, &type, reinterpret_cast<BYTE*>(text.data()), &size);
    RegCloseKey(k);
    return text;
}

// Holds one graph per test and gathers what it puts out. A streaming test calls Start, then Add
// for its effects, then Play, and after that Push or Stream. The graph hands its output to
// Notified, which appends one vector per buffer to outputs.
struct BridgeFixture : ::testing::Test {
    IKWGraphBuilder* graph = nullptr;
    std::vector<std::vector<float>> outputs;

    void SetUp() override {
        ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
        // The paths must be set before RegisterBridge, which decides from them what to offer. The
        // LV2 path joins the system folder, for the installed plug-ins, with the tests' own
        // folder.
        setenv("LADSPA_PATH", TESTLADSPA_DIR, 1);
        setenv("LV2_PATH", "/usr/lib/lv2:" TESTLV2_DIR, 1);
        ASSERT_EQ(RegisterBridge(), S_OK);
        ASSERT_EQ(KwAudio_CreateGraphObject(&graph), S_OK);
    }
    void TearDown() override {
        // The graph is null here if SetUp stopped early or a test failed while making a new one.
        if (graph) {
            graph->Stop(FALSE);
            graph->Disconnect();
            // A count of 0 shows that nothing still holds the graph, so a test that leaks a
            // reference to it fails here.
            EXPECT_EQ(graph->Release(), 0u);
        }
        CoUninitialize();
    }
    // The graph's callback, static because it is passed as a plain function; the fixture comes
    // back through context, as given to Init in Start. For an output notification a is the sample,
    // b the address of its data and c the length in bytes.
    static HRESULT Notified(IKWGraphBuilder* g, DWORD code, void* context, ULONG_PTR a, ULONG_PTR b, ULONG_PTR c,
                            ULONG_PTR) {
        if (code != KWGRAPHNOTIFY_OUTPUT) return S_OK;
        auto* self = static_cast<BridgeFixture*>(context);
        auto* data = reinterpret_cast<BYTE*>(b);
        // The samples are copied out before ReleaseOutput gives the buffer back, since the graph
        // may use it again from then on.
        std::vector<float> v(c / sizeof(float));
        std::memcpy(v.data(), data, v.size() * sizeof(float));
        self->outputs.push_back(std::move(v));
        g->ReleaseOutput(data, reinterpret_cast<IMediaSample*>(a));
        return S_OK;
    }
    void Start(WORD channels) {
        WAVEFORMATEX f{};
        KwAudio_InitWaveFormat(&f, WAVE_FORMAT_IEEE_FLOAT, kRate, 32, channels);
        // In units of 100 ns this is 0.1 s, which at 44100 Hz is 4410 frames, one block of
        // kFrames. Push fails if the graph's buffer is smaller than the block it is given.
        LONGLONG duration = 1000000;
        ASSERT_EQ(graph->SetProperty(KWGRAPHPROP_BUFFERDURATION, &duration), S_OK);
        ASSERT_EQ(graph->Init(0, &BridgeFixture::Notified, this), S_OK);
        ASSERT_EQ(graph->SetFormat(&f, FALSE), S_OK);
    }
    // Connects the chain anew, so that it takes in the filters added since Start. Call it after
    // Add and before the first Push.
    void Play() {
        graph->Stop(FALSE);
        graph->Disconnect();
        graph->Connect();
        ASSERT_EQ(graph->Run(0), S_OK);
    }
    // The caller owns the returned wrapper and must release it. On failure the test is marked as
    // failed but goes on, and the result can be null.
    IKWFilterWrapper* Add(REFCLSID clsid) {
        IKWFilterWrapper* w = nullptr;
        EXPECT_EQ(graph->AddFilter(clsid, nullptr, &w), S_OK);
        return w;
    }
    // Sends one block through the chain: takes a buffer from the graph, copies the values in and
    // delivers it. start is in units of 100 ns. The result of Deliver is passed on, so a test can
    // check for a fault in a plug-in.
    HRESULT Push(const std::vector<float>& values, REFERENCE_TIME start) {
        BYTE* data = nullptr;
        LONG size = 0;
        if (graph->GetBuffer(&data, &size) != S_OK) return E_FAIL;
        const LONG bytes = LONG(values.size() * sizeof(float));
        if (bytes > size) return E_FAIL;
        std::memcpy(data, values.data(), size_t(bytes));
        const HRESULT hr = graph->Deliver(data, bytes, start, 100000, FALSE);
        // Only after these two results is the buffer given back here. After any other, such as the
        // KWERR_EXCEPTION of a faulting plug-in, Push does not release it.
        if (hr == E_UNEXPECTED || hr == E_INVALIDARG) graph->ReleaseOutput(data, KwSample_FromDataPointer(data));
        return hr;
    }
    // Pushes `blocks` buffers of a test signal (channel c of frame i: a sine of its own pitch)
    // and gives back the input and everything that came out, concatenated.
    void Stream(int channels, int blocks, std::vector<float>* in, std::vector<float>* out) {
        in->clear();
        for (int b = 0; b < blocks; ++b) {
            std::vector<float> block(size_t(kFrames) * size_t(channels));
            for (LONG i = 0; i < kFrames; ++i)
                for (int c = 0; c < channels; ++c) {
                    // Time counts on across blocks, so the sine has no jump at a boundary: frame 0
                    // of block 1 is t = 4410.
                    const double t = double(b * kFrames + i);
                    // Channel 0 moves 0.013 radians a frame (about 91 Hz) and channel 1 0.020
                    // (about 140 Hz), so swapped or mixed channels show up in a comparison. The
                    // peak of 0.6 stays below full scale.
                    block[size_t(i) * size_t(channels) + size_t(c)] = float(0.6 * std::sin(t * (0.013 + 0.007 * c)));
                }
            in->insert(in->end(), block.begin(), block.end());
            // Block b starts at b x 4410 x 10000000 / 44100, so block 1 starts at 1000000, which
            // is 0.1 s. The blocks follow each other without a gap, which the envelope tests rely
            // on.
            ASSERT_EQ(Push(block, REFERENCE_TIME(b) * kFrames * 10000000 / kRate), S_OK) << "block " << b;
        }
        out->clear();
        // Takes everything gathered since outputs was last cleared, not just this call's blocks. A
        // test that streams a second time must clear outputs first, or the sizes no longer match.
        for (const auto& o : outputs) out->insert(out->end(), o.begin(), o.end());
    }
    template <class I>
    static I* Face(IKWFilterWrapper* w, REFIID iid) {
        // Stays null if the filter lacks the interface. Otherwise the caller owns a reference and
        // must release it.
        I* p = nullptr;
        w->QueryFilterInterface(iid, reinterpret_cast<void**>(&p));
        return p;
    }
};

// ---- what is offered --------------------------------------------------------------------

TEST_F(BridgeFixture, TheMapperListsRunnableEffectsAndTheLogSaysWhyOthersAreLeftOut) {
    const auto listed = Listed();
    const struct {
        std::string id;
        const char* name;  // null: not listed
    } cases[] = {
        {Text(Ladspa("kw_test_gain")), "Kw Test Gain"},
        {Text(Ladspa("kw_test_delay")), "Kw Test Delay"},
        {Text(Ladspa("kw_test_swap")), "Kw Test Swap"},
        {Text(Ladspa("kw_test_fault_make")), "Kw Test Fault Make"},  // only running it shows the fault
        {Text(ClassOf(true, kOverdrive)), "MDA Overdrive"},
        {Text(Ladspa("kw_test_source")), nullptr},  // no audio input
        {Text(ClassOf(true, kPiano)), nullptr},     // an instrument
    };
    for (const auto& c : cases) {
        auto it = listed.find(c.id);
        if (c.name) {
            // An assert, not an expect, because the next check reads through the iterator, which
            // must not be the end.
            ASSERT_NE(it, listed.end()) << c.name;
            EXPECT_EQ(it->second, c.name);
        } else {
            // The message is put together only when the check fails, and then the iterator does
            // point at an entry whose name can be shown.
            EXPECT_EQ(it, listed.end()) << it->second;
        }
    }
    const std::string log = SkippedLog();
    // The search starts at the label, so whatever the log puts before it does not matter.
    EXPECT_NE(log.find("kw_test_source: has no audio input and output"), std::string::npos) << log;
    EXPECT_NE(log.find(std::string(kPiano) + ": an instrument"), std::string::npos) << log;
}

TEST_F(BridgeFixture, ClassIdsAreFixedByTheUriOrTheLibraryAndLabel) {
    // Saved chains name plug-ins by these ids: they must never change between versions.
    EXPECT_EQ(Text(ClassOf(true, kOverdrive)), Text(ClassOf(true, kOverdrive)));
    EXPECT_NE(Text(Ladspa("kw_test_gain")), Text(Ladspa("kw_test_delay")));
    // The same key gives another id as LV2 than as LADSPA: the kind of plug-in is part of what the
    // id is made from.
    EXPECT_NE(Text(ClassOf(true, "kw_test_gain")), Text(ClassOf(false, "kw_test_gain")));
    // A literal, because the comparisons above would still hold if the way ids are made were
    // changed. This one would not.
    EXPECT_EQ(Text(Ladspa("kw_test_gain")), "{33E86BB5-C15A-552A-AB9A-DA320E6FAE00}");
}

TEST_F(BridgeFixture, APlugInThatIsGoneIsNoLongerOfferedAfterTheNextRegistration) {
    const std::string gain = Text(Ladspa("kw_test_gain"));
    // Shows that the plug-in is offered to begin with, so that its absence further down means
    // something.
    ASSERT_EQ(Listed().count(gain), 1u);
    // An existing but empty folder: the search path is valid and simply has no plug-ins in it.
    const auto empty = std::filesystem::temp_directory_path() / "kw_no_ladspa";
    std::filesystem::create_directories(empty);
    setenv("LADSPA_PATH", empty.c_str(), 1);
    ASSERT_EQ(RegisterBridge(), S_OK);
    EXPECT_EQ(Listed().count(gain), 0u);
    HKEY k = nullptr;
    // Being absent from the mapper's list is not enough: the class key must be gone too, or the
    // plug-in could still be created by its id.
    EXPECT_NE(RegOpenKeyExA(HKEY_CLASSES_ROOT, ("CLSID\\" + gain).c_str(), 0, KEY_READ, &k), ERROR_SUCCESS);
    IBaseFilter* f = nullptr;
    EXPECT_TRUE(FAILED(CoCreateInstance(Ladspa("kw_test_gain"), nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                        reinterpret_cast<void**>(&f))));
    if (f) f->Release();
    // With the path back, a new registration offers the plug-in again under the same id, so a
    // chain that names it would find it once more.
    setenv("LADSPA_PATH", TESTLADSPA_DIR, 1);
    ASSERT_EQ(RegisterBridge(), S_OK);
    EXPECT_EQ(Listed().count(gain), 1u);
    std::filesystem::remove_all(empty);
}

TEST_F(BridgeFixture, TheKernelsPlugInListFindsTheBridgedEffectsThroughTheAdapterFolder) {
    std::string folder = KWFXBRIDGE_PATH;
    // Cuts the library's path at its last slash, since the plug-in list is given the folder and
    // finds the adapter in it.
    folder.erase(folder.rfind('/'));
    ASSERT_EQ(KwPlugIn_InstallAdapterFolder(folder.c_str()), S_OK);
    LONG count = 0;
    tKWPLUGIN_LIST_NODE* list = KwPlugIn_CreateList(
        &count, KWPLUGINLIST_RESCAN | KWPLUGINLIST_NOCACHE | KWPLUGINLIST_INPROCESS | KWPLUGINLIST_NOTRACK | KWPLUGINLIST_NOAUTOMATION, 0);
    // The node belongs to the list, so its fields are checked before KwPlugIn_FreeList.
    const tKWPLUGIN_LIST_NODE* gain = KwPlugIn_FindNode(list, Ladspa("kw_test_gain"));
    ASSERT_NE(gain, nullptr);
    EXPECT_STREQ(gain->name, "Kw Test Gain");
    EXPECT_EQ(gain->type, 4u);
    // Masked, so other flags on the node do not disturb the check.
    EXPECT_EQ(gain->flags & KWPLUGIN_F_VALID, KWPLUGIN_F_VALID);
    EXPECT_NE(KwPlugIn_FindNode(list, ClassOf(true, kOverdrive)), nullptr);
    EXPECT_EQ(KwPlugIn_FindNode(list, Ladspa("kw_test_source")), nullptr);
    EXPECT_EQ(KwPlugIn_FindNode(list, ClassOf(true, kPiano)), nullptr);
    KwPlugIn_FreeList(list);
    KwPlugIn_InstallAdapterFolder("");
}

// ---- streaming --------------------------------------------------------------------------

// The same LV2 plug-in run directly through lilv, block by block, on a stereo signal.
std::vector<float> RunLv2Directly(const char* uri, const std::map<std::string, float>& controls,
                                  const std::vector<float>& interleaved) {
    LilvWorld* world = lilv_world_new();
    // lilv searches LV2_PATH, which SetUp has set, so both sides of the comparison draw on the
    // same folders.
    lilv_world_load_all(world);
    LilvNode* id = lilv_new_uri(world, uri);
    // The plug-in description belongs to the world, which is why the world is freed last.
    const LilvPlugin* plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world), id);
    lilv_node_free(id);
    std::vector<float> out(interleaved.size());
    if (!plugin) {
        lilv_world_free(world);
        ADD_FAILURE() << uri << " is not installed";
        // Returns silence of the full length, so the caller can still compare sample by sample
        // after the failure recorded here.
        return out;
    }
    LilvInstance* inst = lilv_plugin_instantiate(plugin, kRate, nullptr);
    const uint32_t ports = lilv_plugin_get_num_ports(plugin);
    // The ports are connected to the addresses of these elements, so values must not be resized
    // once connecting has begun.
    std::vector<float> values(ports, 0.0f), mins(ports), maxs(ports), defs(ports);
    lilv_plugin_get_port_ranges_float(plugin, mins.data(), maxs.data(), defs.data());
    LilvNode* audio = lilv_new_uri(world, LILV_URI_AUDIO_PORT);
    LilvNode* input = lilv_new_uri(world, LILV_URI_INPUT_PORT);
    // The bridge uses runs of up to 1024 frames and this uses 256, so the comparison holds for
    // plug-ins whose sound does not depend on the length of a run.
    constexpr uint32_t kBlock = 256;
    std::vector<float> ins[2] = {std::vector<float>(kBlock), std::vector<float>(kBlock)};
    std::vector<float> outs[2] = {std::vector<float>(kBlock), std::vector<float>(kBlock)};
    int in = 0, outIndex = 0;
    for (uint32_t i = 0; i < ports; ++i) {
        const LilvPort* port = lilv_plugin_get_port_by_index(plugin, i);
        if (lilv_port_is_a(plugin, port, audio)) {
            // Audio ports are taken in index order: the first input is the left channel, the
            // second the right, and likewise for the outputs. There is room for two of each, so
            // the plug-in must not have more.
            lilv_instance_connect_port(inst, i, lilv_port_is_a(plugin, port, input) ? ins[in++].data()
                                                                                    : outs[outIndex++].data());
            continue;
        }
        const std::string symbol = lilv_node_as_string(lilv_port_get_symbol(plugin, port));
        // The caller's value comes first, then the port's default. lilv gives NaN for a port that
        // states no default, and 0 stands in for it. Output controls are connected too, since a
        // plug-in may write to them.
        values[i] = controls.count(symbol) ? controls.at(symbol) : std::isnan(defs[i]) ? 0 : defs[i];
        lilv_instance_connect_port(inst, i, &values[i]);
    }
    lilv_instance_activate(inst);
    const size_t frames = interleaved.size() / 2;
    for (size_t at = 0; at < frames; at += kBlock) {
        // The last block can be shorter: 4 buffers make 17640 frames, which is 68 blocks of 256
        // and one of 232.
        const uint32_t n = uint32_t(std::min<size_t>(kBlock, frames - at));
        for (uint32_t i = 0; i < n; ++i)
            for (int c = 0; c < 2; ++c) ins[c][i] = interleaved[(at + i) * 2 + size_t(c)];
        lilv_instance_run(inst, n);
        for (uint32_t i = 0; i < n; ++i)
            for (int c = 0; c < 2; ++c) out[(at + i) * 2 + size_t(c)] = outs[c][i];
    }
    // The instance goes before the world it was made from, and is deactivated before it is freed.
    lilv_instance_deactivate(inst);
    lilv_instance_free(inst);
    lilv_node_free(audio);
    lilv_node_free(input);
    lilv_world_free(world);
    return out;
}

// The index of a parameter by its name.
DWORD ParamIndex(IMediaParamInfo* info, const char16_t* name) {
    DWORD n = 0;
    info->GetParamCount(&n);
    for (DWORD i = 0; i < n; ++i) {
        MP_PARAMINFO p{};
        // The whole label must match, and the first match wins.
        if (SUCCEEDED(info->GetParamInfo(i, &p)) && std::u16string(p.szLabel) == name) return i;
    }
    ADD_FAILURE() << "no such parameter";
    // The failure is already recorded; the caller goes on with parameter 0.
    return 0;
}

TEST_F(BridgeFixture, AnLv2EffectInTheChainSoundsAsTheSamePlugInRunDirectly) {
    Start(2);
    IKWFilterWrapper* w = Add(ClassOf(true, kOverdrive));
    ASSERT_NE(w, nullptr);
    IMediaParams* params = Face<IMediaParams>(w, IID_IMediaParams);
    IMediaParamInfo* info = Face<IMediaParamInfo>(w, IID_IMediaParamInfo);
    ASSERT_TRUE(params && info);
    ASSERT_EQ(params->SetParam(ParamIndex(info, u"Drive"), 0.7f), S_OK);
    ASSERT_EQ(params->SetParam(ParamIndex(info, u"Muffle"), 0.3f), S_OK);
    Play();
    std::vector<float> in, out;
    Stream(2, 4, &in, &out);
    ASSERT_EQ(out.size(), in.size());
    // The same two ports go by their labels (Drive, Muffle) in the bridge's parameter list and by
    // their symbols (drive, muffle) here. Parameters not set on the bridge's side are left at
    // their defaults on both.
    const std::vector<float> direct = RunLv2Directly(kOverdrive, {{"drive", 0.7f}, {"muffle", 0.3f}}, in);
    double differs = 0;
    // Keeps the largest difference over both channels. A small tolerance is allowed because the
    // two sides cut the signal into runs of different lengths.
    for (size_t i = 0; i < out.size(); ++i) differs = std::max(differs, double(std::fabs(out[i] - direct[i])));
    EXPECT_LT(differs, 1e-6);
    // If the plug-in left the signal as it was, two untouched copies would agree and the
    // comparison above would prove nothing. Index 1000 is frame 500 of the left channel.
    EXPECT_GT(std::fabs(out[1000] - in[1000]), 1e-3) << "the plug-in changed the sound";
    info->Release();
    params->Release();
    w->Release();
}

TEST_F(BridgeFixture, MonoLadspaEffectsRunOncePerChannelOfAStereoStream) {
    Start(2);
    IKWFilterWrapper* gain = Add(Ladspa("kw_test_gain"));
    IKWFilterWrapper* delay = Add(Ladspa("kw_test_delay"));
    ASSERT_TRUE(gain && delay);
    IMediaParams* params = Face<IMediaParams>(gain, IID_IMediaParams);
    ASSERT_EQ(params->SetParam(0, 0.5f), S_OK);
    Play();
    std::vector<float> in, out;
    Stream(2, 3, &in, &out);
    ASSERT_EQ(out.size(), in.size());
    // Each channel delayed by the delay's default of 100 frames, across buffer boundaries.
    for (size_t f = 0; f < in.size() / 2; ++f)
        for (size_t c = 0; c < 2; ++c) {
            // Frame 100 must be half of frame 0. Frame 4410, the first of the second buffer, must
            // be half of frame 4310, so the delay has to carry over from one buffer to the next,
            // separately for each channel. Halving is exact in floating point, hence the exact
            // comparison.
            const float expected = f < 100 ? 0.0f : 0.5f * in[(f - 100) * 2 + c];
            ASSERT_EQ(out[f * 2 + c], expected) << "frame " << f << " channel " << c;
        }
    params->Release();
    gain->Release();
    delay->Release();
}

TEST_F(BridgeFixture, AStereoPlugInRefusesAMonoStreamAndSwapsAStereoOne) {
    Start(2);
    IKWFilterWrapper* swap = Add(Ladspa("kw_test_swap"));
    Play();
    std::vector<float> in, out;
    Stream(2, 1, &in, &out);
    ASSERT_EQ(out.size(), in.size());
    for (size_t f = 0; f < in.size() / 2; ++f) {
        ASSERT_EQ(out[f * 2], in[f * 2 + 1]);
        ASSERT_EQ(out[f * 2 + 1], in[f * 2]);
    }
    // From here on the plug-in is made as a bare filter outside the graph, so that its input pin
    // can be asked about formats directly.
    swap->Release();
    IBaseFilter* filter = nullptr;
    ASSERT_EQ(CoCreateInstance(Ladspa("kw_test_swap"), nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                               reinterpret_cast<void**>(&filter)),
              S_OK);
    IEnumPins* pins = nullptr;
    ASSERT_EQ(filter->EnumPins(&pins), S_OK);
    IPin* input = nullptr;
    ASSERT_EQ(pins->Next(1, &input, nullptr), S_OK);
    WAVEFORMATEX mono{};
    KwAudio_InitWaveFormat(&mono, WAVE_FORMAT_IEEE_FLOAT, kRate, 32, 1);
    AM_MEDIA_TYPE* type = KwMediaType_Create(KwMediaType_MakeAudio(&mono));
    // S_FALSE is the pin's plain refusal of a format, as opposed to an error: one channel is too
    // few for a plug-in with two inputs.
    EXPECT_EQ(input->QueryAccept(type), S_FALSE);
    WAVEFORMATEX pcm{};
    // Rate and channel count are the ones that streamed above, so the sample format alone can be
    // the reason for the refusal.
    KwAudio_InitWaveFormat(&pcm, WAVE_FORMAT_PCM, kRate, 16, 2);
    AM_MEDIA_TYPE* pcmType = KwMediaType_Create(KwMediaType_MakeAudio(&pcm));
    EXPECT_EQ(input->QueryAccept(pcmType), S_FALSE) << "float only";
    KwMediaType_Delete(type);
    KwMediaType_Delete(pcmType);
    input->Release();
    pins->Release();
    filter->Release();
}

// Bridged plug-ins of one chain run on channel buffers they share; one that cannot run with
// its input and output in one buffer gets its own, between two that share.
TEST_F(BridgeFixture, AChainOfBridgedPlugInsKeepsEachChannelAndAPlugInThatCannotRunInPlace) {
    Start(2);
    IKWFilterWrapper* gain = Add(Ladspa("kw_test_gain"));
    // The reversing plug-in would overwrite input it has yet to read if both were one buffer. It
    // stands between two others so that the hand-over is tested on either side of it.
    IKWFilterWrapper* reverse = Add(Ladspa("kw_test_reverse"));
    IKWFilterWrapper* swap = Add(Ladspa("kw_test_swap"));
    ASSERT_TRUE(gain && reverse && swap);
    IMediaParams* params = Face<IMediaParams>(gain, IID_IMediaParams);
    ASSERT_EQ(params->SetParam(0, 0.5f), S_OK);
    Play();
    std::vector<float> in, out;
    Stream(2, 2, &in, &out);
    ASSERT_EQ(out.size(), in.size());
    // The bridge runs a buffer in runs of at most 1024 frames: each run comes out reversed.
    constexpr size_t kRun = 1024;
    for (size_t block = 0; block < 2; ++block)
        for (size_t run = 0; run < size_t(kFrames); run += kRun) {
            // Each buffer gives four runs of 1024 frames and one of 314.
            const size_t n = std::min(kRun, size_t(kFrames) - run);
            for (size_t i = 0; i < n; ++i)
                for (size_t c = 0; c < 2; ++c) {
                    // Within a run the last frame comes out first. In the run from 1024, output
                    // frame 1024 comes from 2047; in the last run, from 4096, output frame 4096
                    // comes from 4409.
                    const size_t from = block * size_t(kFrames) + run + (n - 1 - i);
                    const size_t to = block * size_t(kFrames) + run + i;
                    // The factor 0.5 shows the gain at work, the reversed frame the second
                    // plug-in, and 1 - c the swap, so one comparison covers all three and their
                    // buffers.
                    ASSERT_EQ(out[to * 2 + c], 0.5f * in[from * 2 + (1 - c)])
                        << "block " << block << " frame " << run + i << " channel " << c;
                }
        }
    params->Release();
    gain->Release();
    reverse->Release();
    swap->Release();
}

TEST_F(BridgeFixture, AReportedLatencyIsDroppedSoTheOutputLinesUpWithTheInput) {
    Start(2);
    IKWFilterWrapper* w = Add(Ladspa("kw_test_lookahead"));
    Play();
    std::vector<float> in, out;
    Stream(2, 3, &in, &out);
    ASSERT_EQ(outputs.size(), 3u);
    // The plug-in delays by 64 frames, so the first buffer holds 4346 frames, or 8692 samples. The
    // later ones are full, which makes 13166 frames out of 13230.
    EXPECT_EQ(outputs[0].size(), size_t(kFrames - 64) * 2) << "the first buffer gives back the latency fewer";
    ASSERT_EQ(out.size(), in.size() - 64 * 2);
    // With the leading 64 frames dropped, sample i of the output is sample i of the input. The
    // last 64 frames of the input have not come out when streaming ends.
    for (size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], in[i]) << i;
    w->Release();
}

TEST_F(BridgeFixture, SavedValuesComeBackAndDamagedStateIsRefused) {
    IBaseFilter* a = nullptr;
    ASSERT_EQ(CoCreateInstance(ClassOf(true, kOverdrive), nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                               reinterpret_cast<void**>(&a)),
              S_OK);
    IMediaParams* pa = nullptr;
    IPersistStream* sa = nullptr;
    ASSERT_EQ(a->QueryInterface(IID_IMediaParams, reinterpret_cast<void**>(&pa)), S_OK);
    ASSERT_EQ(a->QueryInterface(IID_IPersistStream, reinterpret_cast<void**>(&sa)), S_OK);
    pa->SetParam(0, 0.8f);
    pa->SetParam(2, 0.25f);
    // A value out of range is accepted and clamped rather than refused, so the result is S_OK and
    // has to be read back.
    EXPECT_EQ(pa->SetParam(2, 7.0f), S_OK);
    float clamped = 0;
    pa->GetParam(2, &clamped);
    EXPECT_EQ(clamped, 1.0f) << "values are kept within the port's range";
    pa->SetParam(2, 0.25f);
    IStream* stream = nullptr;
    ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &stream), S_OK);
    ASSERT_EQ(sa->Save(stream, TRUE), S_OK);
    ULARGE_INTEGER max{};
    sa->GetSizeMax(&max);
    ULARGE_INTEGER at{};
    // Moving by 0 from the current position reads the position without changing it. The state must
    // take exactly the size that GetSizeMax promises.
    stream->Seek(LARGE_INTEGER{}, STREAM_SEEK_CUR, &at);
    EXPECT_EQ(at.QuadPart, max.QuadPart);

    IBaseFilter* b = nullptr;
    ASSERT_EQ(CoCreateInstance(ClassOf(true, kOverdrive), nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                               reinterpret_cast<void**>(&b)),
              S_OK);
    IMediaParams* pb = nullptr;
    IPersistStream* sb = nullptr;
    b->QueryInterface(IID_IMediaParams, reinterpret_cast<void**>(&pb));
    b->QueryInterface(IID_IPersistStream, reinterpret_cast<void**>(&sb));
    // Save leaves the position at the end, so the stream is rewound before it is loaded.
    stream->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr);
    ASSERT_EQ(sb->Load(stream), S_OK);
    float v0 = 0, v2 = 0;
    pb->GetParam(0, &v0);
    pb->GetParam(2, &v2);
    // Exact comparisons: the values must come back bit for bit, not rounded through text.
    EXPECT_EQ(v0, 0.8f);
    EXPECT_EQ(v2, 0.25f);

    // Another format, or a cut-off stream, is refused.
    IStream* junk = nullptr;
    ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &junk), S_OK);
    const uint32_t words[3] = {0x12345678, 1, 3};
    // Writes 8 of the 12 bytes, so the third word is not in the stream.
    junk->Write(words, 8, nullptr);
    junk->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr);
    EXPECT_EQ(sb->Load(junk), E_FAIL);
    junk->Release();
    stream->Release();
    for (IUnknown* u : std::initializer_list<IUnknown*>{pa, sa, pb, sb, a, b}) u->Release();
}

// The tests' LV2 plug-in plays at 1 / (1 + runs / 8), its count of runs kept in its own state
// (no port shows it); the bridge runs a buffer in runs of at most 1024 frames.
float MemoryGain(int runs) {
    // At 0 runs the gain is 1, at 10 it is 1 / 2.25 and at 15 it is 1 / 2.875. Each count gives
    // its own gain, so the output tells how many runs the plug-in has behind it.
    return 1.0f / (1.0f + float(runs) / 8.0f);
}

TEST_F(BridgeFixture, AnLv2PlugInsOwnStateIsSavedWithItAndComesBack) {
    const CLSID memory = ClassOf(true, "urn:kw-test:memory");
    // Rounds up: (4410 + 1023) / 1024 = 5 runs a buffer, the last one short.
    constexpr int kRunsPerBuffer = (kFrames + 1023) / 1024;
    Start(1);
    IKWFilterWrapper* w = Add(memory);
    ASSERT_NE(w, nullptr) << "the plug-in with state is not offered";
    // The graph keeps the filter in its chain, so this reference is not needed while it plays.
    w->Release();
    Play();
    std::vector<float> in, out;
    Stream(1, 3, &in, &out);
    ASSERT_EQ(out.size(), in.size());
    // The second frame of the third buffer. Two buffers, so 10 runs, lie behind it, and the gain
    // there is 1 / 2.25.
    EXPECT_EQ(out[size_t(kFrames) * 2 + 1], in[size_t(kFrames) * 2 + 1] * MemoryGain(2 * kRunsPerBuffer))
        << "the plug-in does not count its runs";
    // The chain saved as a project saves it, while it plays.
    IStream* saved = nullptr;
    ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &saved), S_OK);
    {
        IPersistStreamInit* chain = nullptr;
        ASSERT_EQ(graph->QueryInterface(IID_IPersistStreamInit, reinterpret_cast<void**>(&chain)), S_OK);
        ASSERT_EQ(chain->Save(saved, TRUE), S_OK);
        chain->Release();
    }
    // A chain loads only effects the plug-in list knows: listed as the program lists them.
    std::string folder = KWFXBRIDGE_PATH;
    folder.erase(folder.rfind('/'));
    ASSERT_EQ(KwPlugIn_InstallAdapterFolder(folder.c_str()), S_OK);
    LONG count = 0;
    // The list itself is not wanted and is freed at once; building it is what makes the effect
    // known, as the next check confirms.
    KwPlugIn_FreeList(KwPlugIn_CreateList(
        &count, KWPLUGINLIST_RESCAN | KWPLUGINLIST_INPROCESS | KWPLUGINLIST_NOTRACK | KWPLUGINLIST_NOAUTOMATION, 0));
    ASSERT_TRUE(KwPlugIn_IsKnownEffect(memory));

    // A chain made anew from the save plays on at the gain the plug-in had reached; one made
    // fresh starts again at unity.
    const struct {
        const char* what;
        bool load;
        int runs;  // the runs the first buffer plays on from
    } cases[] = {
        {"loaded", true, 3 * kRunsPerBuffer},
        {"fresh", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        graph->Stop(FALSE);
        graph->Disconnect();
        // The old graph must be gone entirely, so that the state can come from the saved stream
        // and not from a plug-in instance still alive.
        EXPECT_EQ(graph->Release(), 0u);
        // Cleared so that TearDown does not release the old graph again if making the new one
        // fails.
        graph = nullptr;
        // Stream returns all that outputs holds, so the previous graph's buffers have to go.
        outputs.clear();
        ASSERT_EQ(KwAudio_CreateGraphObject(&graph), S_OK);
        IPersistStreamInit* chain = nullptr;
        ASSERT_EQ(graph->QueryInterface(IID_IPersistStreamInit, reinterpret_cast<void**>(&chain)), S_OK);
        if (c.load) {
            saved->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr);
            ASSERT_EQ(chain->Load(saved), S_OK);
        } else {
            chain->InitNew();
        }
        chain->Release();
        Start(1);
        // The loaded chain already has the plug-in from the save; adding another would apply the
        // gain twice.
        if (!c.load) {
            IKWFilterWrapper* fresh = Add(memory);
            ASSERT_NE(fresh, nullptr);
            fresh->Release();
        }
        Play();
        Stream(1, 1, &in, &out);
        ASSERT_EQ(out.size(), in.size());
        // The signal starts again at t = 0, where the sine is 0 and any gain would pass, so frame
        // 1 is used. Frame 1030 lies in the second run and must show one run more: for the loaded
        // chain 1 / 2.875 at frame 1 and 1 / 3 at frame 1030.
        for (size_t i : {size_t(1), size_t(1030)})
            EXPECT_EQ(out[i], in[i] * MemoryGain(c.runs + int(i / 1024))) << "frame " << i;
    }
    saved->Release();
    KwPlugIn_InstallAdapterFolder("");
}

TEST_F(BridgeFixture, AnEnvelopeMovesAParameterFromItsStartTime) {
    Start(2);
    IKWFilterWrapper* gain = Add(Ladspa("kw_test_gain"));
    IMediaParams* params = Face<IMediaParams>(gain, IID_IMediaParams);
    // A jump to 0.25 at the second buffer's start; the first plays at the default of 1.
    const REFERENCE_TIME second = REFERENCE_TIME(kFrames) * 10000000 / kRate;
    // The segment lasts a single unit of 100 ns, yet the value must hold after it ends: the whole
    // second buffer is checked at 0.25.
    MP_ENVELOPE_SEGMENT jump{second, second + 1, 0.25f, 0.25f, MP_CURVE_JUMP, 0};
    ASSERT_EQ(params->AddEnvelope(0, 1, &jump), S_OK);
    Play();
    std::vector<float> in, out;
    Stream(2, 2, &in, &out);
    ASSERT_EQ(out.size(), in.size());
    // The first 8820 samples are the first buffer, 4410 frames of two channels.
    for (size_t i = 0; i < in.size(); ++i) ASSERT_EQ(out[i], (i < size_t(kFrames) * 2 ? 1.0f : 0.25f) * in[i]) << i;
    float now = 0;
    params->GetParam(0, &now);
    // Reading the parameter gives the value the envelope has reached, not the one from before it.
    EXPECT_EQ(now, 0.25f);
    ASSERT_EQ(params->FlushEnvelope(0, 0, second + 1), S_OK);
    params->Release();
    gain->Release();
}

// The automation feeds a segment per block from the mixing thread, for as long as a play lasts:
// the bridge takes them without allocating, and a full list lets go of what was played.
TEST_F(BridgeFixture, SegmentsFedWhilePlayingAllocateNothingAndALongFeedGoesOn) {
    Start(2);
    IKWFilterWrapper* gain = Add(Ladspa("kw_test_gain"));
    IMediaParams* params = Face<IMediaParams>(gain, IID_IMediaParams);
    const REFERENCE_TIME block = REFERENCE_TIME(kFrames) * 10000000 / kRate;
    // Neighbouring segments have different values, so a segment applied one block early or late
    // gives a wrong sample.
    auto value = [](int b) { return b % 2 ? 0.75f : 0.25f; };
    // Adds one segment per block for blocks from up to, but not including, to. It stops at the
    // first refusal and returns that result. The count of allocations is compared around the
    // calls, so a refusal must not allocate either.
    auto feed = [&](int from, int to) {
        const long long before = kwtest::RealTimeAllocations();
        KwRealTimeEnter();
        HRESULT hr = S_OK;
        for (int b = from; b < to && hr == S_OK; ++b) {
            MP_ENVELOPE_SEGMENT g{b * block, (b + 1) * block, value(b), value(b), MP_CURVE_JUMP, 0};
            hr = params->AddEnvelope(0, 1, &g);
        }
        KwRealTimeLeave();
        EXPECT_EQ(kwtest::RealTimeAllocations() - before, 0) << "segments " << from << " to " << to;
        return hr;
    };
    Play();
    // All 200 segments are queued before anything has played, so the list has to hold at least
    // that many at once.
    ASSERT_EQ(feed(0, 200), S_OK);
    std::vector<float> in, out;
    Stream(2, 200, &in, &out);
    ASSERT_EQ(out.size(), in.size());
    // Each block at its own segment's gain.
    for (size_t i = 0; i < in.size(); i += 97)
        ASSERT_EQ(out[i], value(int(i / (2 * size_t(kFrames)))) * in[i]) << i;
    // More than the list holds in all: what was played goes, the rest is kept.
    EXPECT_EQ(feed(200, 400), S_OK);
    // Nothing played since: the list is full of what is still to come, and refuses more
    // rather than grow.
    EXPECT_EQ(feed(400, 800), E_OUTOFMEMORY);
    params->Release();
    gain->Release();
}

TEST_F(BridgeFixture, PlugInsThatFaultAreCaughtAndTheChainPlaysOn) {
    Start(2);
    IKWFilterWrapper* gain = Add(Ladspa("kw_test_gain"));
    IKWFilterWrapper* faulting = Add(Ladspa("kw_test_fault_run"));
    IMediaParams* params = Face<IMediaParams>(gain, IID_IMediaParams);
    params->SetParam(0, 0.5f);
    Play();
    std::vector<float> in(size_t(kFrames) * 2, 0.5f);
    // The block that meets the fault returns the error; the same input pushed again then passes.
    EXPECT_EQ(Push(in, 0), KWERR_EXCEPTION) << "the fault is reported";
    EXPECT_EQ(Push(in, 0), S_OK) << "the broken plug-in is passed by from then on";
    ASSERT_FALSE(outputs.empty());
    // 0.5 in at a gain of 0.5 gives 0.25. The faulting plug-in comes after the gain, so its input
    // is passed on unchanged.
    EXPECT_EQ(outputs.back(), std::vector<float>(in.size(), 0.25f)) << "the gain before it still works";
    params->Release();
    faulting->Release();
    gain->Release();

    // One that faults when made: the chain goes on without it.
    graph->RemoveAllFilters();
    outputs.clear();
    IKWFilterWrapper* bad = nullptr;
    // Called directly and not through Add, because either result will do here: the graph may
    // refuse the plug-in or take it, and bad can stay null.
    graph->AddFilter(Ladspa("kw_test_fault_make"), nullptr, &bad);
    IKWFilterWrapper* after = Add(Ladspa("kw_test_gain"));
    graph->Stop(FALSE);
    graph->Disconnect();
    graph->Connect();
    graph->Run(0);
    EXPECT_EQ(Push(in, 0), S_OK);
    ASSERT_FALSE(outputs.empty());
    EXPECT_EQ(outputs.back(), in) << "the gain at its default of 1 plays what came in";
    if (bad) bad->Release();
    after->Release();
}

// ---- the property page ----------------------------------------------------------------------

TEST_F(BridgeFixture, ThePageHasARowPerParameterAndItsControlsSetThem) {
    IBaseFilter* filter = nullptr;
    ASSERT_EQ(CoCreateInstance(ClassOf(true, kOverdrive), nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                               reinterpret_cast<void**>(&filter)),
              S_OK);
    ISpecifyPropertyPages* spec = nullptr;
    ASSERT_EQ(filter->QueryInterface(IID_ISpecifyPropertyPages, reinterpret_cast<void**>(&spec)), S_OK);
    CAUUID pages{};
    ASSERT_EQ(spec->GetPages(&pages), S_OK);
    ASSERT_EQ(pages.cElems, 1u);
    IPropertyPage* page = nullptr;
    ASSERT_EQ(CoCreateInstance(pages.pElems[0], nullptr, CLSCTX_INPROC_SERVER, IID_IPropertyPage,
                               reinterpret_cast<void**>(&page)),
              S_OK);
    // GetPages allocates the array of class ids and the caller frees it, once the page has been
    // made from its first entry.
    CoTaskMemFree(pages.pElems);
    IUnknown* objects[] = {filter};
    ASSERT_EQ(page->SetObjects(1, objects), S_OK);
    PROPPAGEINFO info{};
    ASSERT_EQ(page->GetPageInfo(&info), S_OK);
    // At least 26 units of height for each row, so 78 in all.
    EXPECT_GE(info.size.cy, 3 * 26) << "three parameters, a row each";
    CoTaskMemFree(info.pszTitle);
    // A plain hidden window stands in for the host's dialog, as the page needs a parent to create
    // its own window in.
    HWND parent = CreateWindowExA(0, WC_STATICA, "", WS_POPUP, 0, 0, 600, 400, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(parent, nullptr);
    const RECT where{0, 0, 600, 400};
    ASSERT_EQ(page->Activate(parent, &where, FALSE), S_OK);
    HWND window = GetWindow(parent, GW_CHILD);
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(GetWindowLongPtrA(window, GWL_STYLE) & WS_VISIBLE) << "hosts show the page's area, not the page";
    // The first slider: the drive. Its last position sets the top of the range.
    HWND slider = GetDlgItem(window, 100);
    ASSERT_NE(slider, nullptr);
    SCROLLINFO si{};
    si.cbSize = sizeof si;
    si.fMask = SIF_ALL;
    GetScrollInfo(slider, SB_CTL, &si);
    si.fMask = SIF_POS;
    si.nPos = si.nMax;
    // Setting the position by code sends no message, so the scroll message a user's drag would
    // cause is sent by hand below.
    SetScrollInfo(slider, SB_CTL, &si, FALSE);
    // The position half of the message is 0, yet the drive must reach the top of its range, so the
    // page has to take the position from the slider itself.
    SendMessageA(window, WM_HSCROLL, MAKEWPARAM(SB_THUMBPOSITION, 0), reinterpret_cast<LPARAM>(slider));
    IMediaParams* params = nullptr;
    filter->QueryInterface(IID_IMediaParams, reinterpret_cast<void**>(&params));
    float drive = 0;
    params->GetParam(0, &drive);
    EXPECT_EQ(drive, 1.0f);
    SendMessageA(window, WM_HSCROLL, MAKEWPARAM(SB_LINELEFT, 0), reinterpret_cast<LPARAM>(slider));
    params->GetParam(0, &drive);
    // One step to the left takes 0.001 off a range of 0 to 1.
    EXPECT_NEAR(drive, 0.999f, 1e-4);
    EXPECT_EQ(page->Deactivate(), S_OK);
    DestroyWindow(parent);
    // The page is made to let go of the filter before either is released.
    page->SetObjects(0, nullptr);
    page->Release();
    params->Release();
    spec->Release();
    filter->Release();
}

}  // namespace
