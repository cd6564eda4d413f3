// The filter graph, the device enumerator's DV category and the virtual DV deck's device,
// transport, time code and clock interfaces.
#include <gtest/gtest.h>

#include <string>

#include "platform/dshowgraph.h"

namespace {

// Each test runs inside its own COM session. TearDown resets the deck's configuration before
// CoUninitialize, and since a reconfiguration is refused while a deck exists, a test must first
// release every deck interface it took; otherwise its settings can carry over into the next test.
class DvGraphTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))); }
    void TearDown() override {
        VirtualDV_Configure("");
        CoUninitialize();
    }
    // The DV category's devices, each bound to its filter.
    std::vector<IBaseFilter*> DvDevices(HRESULT* result = nullptr) {
        // The caller owns one reference on each returned filter and has to release it. The result
        // is written only if the enumerator could be created, so callers that check it start from
        // a value they don't expect.
        ICreateDevEnum* devices = nullptr;
        EXPECT_EQ(CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, IID_ICreateDevEnum,
                                   reinterpret_cast<void**>(&devices)),
                  S_OK);
        std::vector<IBaseFilter*> out;
        if (!devices) return out;
        IEnumMoniker* list = nullptr;
        // An empty category answers S_FALSE, which still counts as success, with a null list. That
        // is why the list is tested for null below and the exact code is passed back.
        const HRESULT hr = devices->CreateClassEnumerator(CLSID_VideoInputDeviceCategory, &list, 0);
        if (result) *result = hr;
        IEnumMoniker* other = nullptr;
        // Checked on every call, so the renderer category has to stay empty both with and without
        // a configured deck.
        EXPECT_EQ(devices->CreateClassEnumerator(KWCATEGORY_DVRENDERER, &other, 0), S_FALSE);
        EXPECT_EQ(other, nullptr);
        if (list) {
            IMoniker* m = nullptr;
            // Next gives S_OK only when it delivers the one moniker asked for, so S_FALSE at the
            // end stops the loop. The fetched count may be null because a single item is
            // requested.
            while (list->Next(1, &m, nullptr) == S_OK) {
                IBaseFilter* f = nullptr;
                EXPECT_EQ(m->BindToObject(nullptr, nullptr, IID_IBaseFilter, reinterpret_cast<void**>(&f)), S_OK);
                if (f) out.push_back(f);
                m->Release();
            }
            list->Release();
        }
        devices->Release();
        return out;
    }
};

TEST_F(DvGraphTest, EnumeratorListsTheDeckOnlyWhenConfigured) {
    ASSERT_TRUE(VirtualDV_Configure(""));
    HRESULT hr = S_OK;
    EXPECT_TRUE(DvDevices(&hr).empty());  // no 1394 stack on this machine, no virtual deck
    EXPECT_EQ(hr, S_FALSE);
    ASSERT_TRUE(VirtualDV_Configure("name=Test Deck;clock=manual"));
    // The same variable held S_FALSE from the empty listing, so the S_OK below must come from this
    // call.
    std::vector<IBaseFilter*> found = DvDevices(&hr);
    EXPECT_EQ(hr, S_OK);
    ASSERT_EQ(found.size(), 1u);
    IBaseFilter* deck = found[0];
    EXPECT_FALSE(VirtualDV_Configure(""));  // not while a deck exists
    // The deck has not joined a graph here, so the info carries no graph reference that would need
    // releasing.
    FILTER_INFO info{};
    ASSERT_EQ(deck->QueryFilterInfo(&info), S_OK);
    EXPECT_EQ(std::u16string(info.achName), u"Test Deck");
    // One DV input pin.
    IEnumPins* pins = nullptr;
    ASSERT_EQ(deck->EnumPins(&pins), S_OK);
    IPin* pin = nullptr;
    ASSERT_EQ(pins->Next(1, &pin, nullptr), S_OK);
    // The pin variable is reused for the call that runs past the end. The test goes on using the
    // pin from the first call, so a failed Next must leave it unchanged.
    EXPECT_EQ(pins->Next(1, &pin, nullptr), S_FALSE);
    pins->Release();
    // Starts as the opposite direction, so a call that wrote nothing would fail the check.
    PIN_DIRECTION dir = PINDIR_OUTPUT;
    pin->QueryDirection(&dir);
    EXPECT_EQ(dir, PINDIR_INPUT);
    IEnumMediaTypes* types = nullptr;
    ASSERT_EQ(pin->EnumMediaTypes(&types), S_OK);
    AM_MEDIA_TYPE* t = nullptr;
    ASSERT_EQ(types->Next(1, &t, nullptr), S_OK);
    EXPECT_EQ(t->majortype, MEDIATYPE_Interleaved);
    EXPECT_EQ(t->subtype, MEDIASUBTYPE_dvsd);
    CoTaskMemFree(t);
    types->Release();
    // A zeroed type has a null major type. The refusal is S_FALSE, not an error code, so SUCCEEDED
    // would not tell it from acceptance.
    AM_MEDIA_TYPE wrong{};
    EXPECT_EQ(pin->QueryAccept(&wrong), S_FALSE);
    pin->Release();
    deck->Release();
    // The same call was refused while the deck was held. Its success now shows that the pin and
    // the enumerators kept no reference to the deck.
    EXPECT_TRUE(VirtualDV_Configure(""));
}

TEST_F(DvGraphTest, GraphRunsAndStopsItsFiltersOnTheDecksClock) {
    // With the manual clock, time moves only by what the test adds, which allows the exact
    // difference checked below.
    ASSERT_TRUE(VirtualDV_Configure("clock=manual"));
    std::vector<IBaseFilter*> found = DvDevices();
    ASSERT_EQ(found.size(), 1u);
    IBaseFilter* deck = found[0];
    IGraphBuilder* graph = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                               reinterpret_cast<void**>(&graph)),
              S_OK);
    IMediaControl* control = nullptr;
    ASSERT_EQ(graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control)), S_OK);
    ASSERT_EQ(graph->AddFilter(deck, u"Deck"), S_OK);
    EXPECT_EQ(graph->AddFilter(deck, u"Deck"), E_INVALIDARG);
    IBaseFilter* byName = nullptr;
    // The lookup uses the name the deck itself carries, not the "Deck" passed to AddFilter.
    ASSERT_EQ(graph->FindFilterByName(u"Virtual DV Deck", &byName), S_OK);
    EXPECT_EQ(byName, deck);
    byName->Release();

    ASSERT_EQ(control->Run(), S_OK);
    FILTER_STATE state = State_Stopped;
    deck->GetState(0, &state);
    EXPECT_EQ(state, State_Running);
    OAFilterState graphState = 0;
    control->GetState(0, &graphState);
    EXPECT_EQ(graphState, State_Running);
    IPin* pin = nullptr;
    ASSERT_EQ(deck->FindPin(u"DV In", &pin), S_OK);
    // Joining a pin to itself is wrong in any state, so this error code shows that the running
    // state is checked before the pins.
    EXPECT_EQ(graph->ConnectDirect(pin, pin, nullptr), VFW_E_NOT_STOPPED);
    pin->Release();
    // The deck's clock, moved by hand.
    IReferenceClock* clock = nullptr;
    ASSERT_EQ(deck->QueryInterface(IID_IReferenceClock, reinterpret_cast<void**>(&clock)), S_OK);
    REFERENCE_TIME a = 0, b = 0;
    clock->GetTime(&a);
    // Reference time counts in units of 100 ns, so this step is 33.3666 ms.
    VirtualDV_AdvanceClock(333666);
    clock->GetTime(&b);
    EXPECT_EQ(b - a, 333666);
    clock->Release();
    ASSERT_EQ(control->Stop(), S_OK);
    deck->GetState(0, &state);
    EXPECT_EQ(state, State_Stopped);
    ASSERT_EQ(graph->RemoveFilter(deck), S_OK);
    // The test's own reference keeps the deck alive after its removal, so the second attempt can
    // still pass a valid pointer.
    EXPECT_EQ(graph->RemoveFilter(deck), VFW_E_NOT_FOUND);
    control->Release();
    graph->Release();
    deck->Release();
}

TEST_F(DvGraphTest, DeckTransportAnswersCommandsAndReadsTimeCode) {
    ASSERT_TRUE(VirtualDV_Configure("record=no"));
    std::vector<IBaseFilter*> found = DvDevices();
    ASSERT_EQ(found.size(), 1u);
    IBaseFilter* deck = found[0];
    IAMExtDevice* device = nullptr;
    IAMExtTransport* transport = nullptr;
    IAMTimecodeReader* reader = nullptr;
    ASSERT_EQ(deck->QueryInterface(IID_IAMExtDevice, reinterpret_cast<void**>(&device)), S_OK);
    ASSERT_EQ(deck->QueryInterface(IID_IAMExtTransport, reinterpret_cast<void**>(&transport)), S_OK);
    ASSERT_EQ(deck->QueryInterface(IID_IAMTimecodeReader, reinterpret_cast<void**>(&reader)), S_OK);
    LONG value = 0;
    device->GetCapability(ED_DEVCAP_DEVICE_TYPE, &value, nullptr);
    EXPECT_EQ(value, ED_DEVTYPE_VCR);
    transport->GetStatus(ED_RECORD_INHIBIT, &value);
    EXPECT_EQ(value, 1);
    EXPECT_EQ(transport->put_Mode(ED_MODE_RECORD), E_FAIL);

    // A raw command: accepted by default, then as scripted; busy is a result of its own.
    const LONG script[] = {10, KW_AVC_BUSY};
    VirtualDV_ScriptReplies(script, 2);
    BYTE bytes[4] = {0x00, 0x20, 0xC3, 0x38};
    LPOLESTR text = reinterpret_cast<LPOLESTR>(bytes);
    LONG length = 0;
    ASSERT_EQ(transport->GetTransportBasicParameters(ED_RAW_EXT_DEV_CMD, &length, &text), S_OK);
    EXPECT_EQ(bytes[0], 10);
    EXPECT_EQ(VirtualDV_TransportMode(), ED_MODE_STOP);  // rejected: no change
    // The reply overwrote the command's first byte with 10, so it is restored before the command
    // is sent again.
    bytes[0] = 0;
    EXPECT_EQ(transport->GetTransportBasicParameters(ED_RAW_EXT_DEV_CMD, &length, &text), KW_AVC_BUSY);
    ASSERT_EQ(transport->GetTransportBasicParameters(ED_RAW_EXT_DEV_CMD, &length, &text), S_OK);
    EXPECT_EQ(bytes[0], 9);
    EXPECT_EQ(VirtualDV_TransportMode(), ED_MODE_PLAY);
    // Rejected and busy commands count too, while the refused put_Mode above does not.
    EXPECT_EQ(VirtualDV_CommandCount(nullptr), 3);

    // Time code in packed BCD, hours in the high byte; play moves the tape a frame a read.
    ASSERT_EQ(transport->put_Mode(ED_MODE_STOP), S_OK);
    // 1:02:03 is 3723 seconds; at 30 frames each plus 4 that makes frame 111694, read back as
    // 0x01020304.
    VirtualDV_SetTapeFrame(((1 * 60 + 2) * 60 + 3) * 30 + 4);
    TIMECODE_SAMPLE tc{};
    ASSERT_EQ(reader->GetTimecode(&tc), S_OK);
    EXPECT_EQ(tc.timecode.dwFrames, 0x01020304u);
    ASSERT_EQ(transport->put_Mode(ED_MODE_PLAY), S_OK);
    reader->GetTimecode(&tc);
    EXPECT_EQ(tc.timecode.dwFrames, 0x01020305u);
    reader->Release();
    transport->Release();
    device->Release();
    deck->Release();

    // Without a time code reader the interface is not there.
    ASSERT_TRUE(VirtualDV_Configure("timecode=no"));
    found = DvDevices();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0]->QueryInterface(IID_IAMTimecodeReader, reinterpret_cast<void**>(&reader)), E_NOINTERFACE);
    found[0]->Release();
}

}  // namespace
