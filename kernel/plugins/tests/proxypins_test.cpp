// Tests of the source proxy and input pin objects: the format search against plug-ins that
// refuse the chain's format (its candidates and their order), the allocator rebuilt for a
// negotiated format, linking two plug-ins, the pins' own answers, media type enumeration, and
// the flow of samples through, past and back out of plug-ins.
#include "kernel/plugins/tests/fxtest.h"

namespace {

std::vector<WAVEFORMATEX> OffersOf(CKwFxNode* node) {
    ITestFx* fx = ChainFixture::Fx(node);
    std::vector<WAVEFORMATEX> offers(64);
    offers.resize(size_t(fx->Offers(offers.data(), 64)));
    fx->Release();
    return offers;
}

struct Expected {
    WORD tag;
    WORD bits;
    WORD channels;
    DWORD rate;
};

void ExpectOffers(const std::vector<WAVEFORMATEX>& offers, const std::vector<Expected>& expected) {
    ASSERT_EQ(offers.size(), expected.size());
    for (size_t i = 0; i < offers.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(offers[i].wFormatTag, expected[i].tag);
        EXPECT_EQ(offers[i].wBitsPerSample, expected[i].bits);
        EXPECT_EQ(offers[i].nChannels, expected[i].channels);
        EXPECT_EQ(offers[i].nSamplesPerSec, expected[i].rate);
        EXPECT_EQ(offers[i].nBlockAlign, expected[i].bits / 8 * expected[i].channels);
    }
}

using ProxyPins = ChainFixture;

TEST_F(ProxyPins, ARefusingPlugInIsOfferedEveryCandidateInOrderAndNothingIsKept) {
    CKwFxNode* node = AddNode(kFxRefuseAll, false);
    CKwSourceProxy* proxy = node->GetSourceProxy();
    EXPECT_EQ(node->Connect(stream.type, allocator), 0);
    const WORD P = WAVE_FORMAT_PCM;
    // The chain's own format first, then the thirteen candidates.
    ExpectOffers(OffersOf(node), {{P, 16, 2, 44100},
                                  {P, 8, 2, 44100},
                                  {0xFE00, 32, 2, 44100},
                                  {P, 16, 1, 44100},
                                  {P, 8, 1, 44100},
                                  {0xFE00, 32, 1, 44100},
                                  {P, 16, 2, 22050},
                                  {P, 16, 2, 11025},
                                  {P, 16, 2, 8000},
                                  {P, 8, 2, 44100},
                                  {0xFE00, 32, 2, 44100},
                                  {P, 16, 1, 44100},
                                  {P, 8, 1, 44100},
                                  {0xFE00, 32, 1, 44100}});
    EXPECT_FALSE(proxy->IsConnected());
    EXPECT_EQ(proxy->AlternativeFormat(), nullptr);
    EXPECT_FALSE(node->IsConnected());
    IPin* peer = reinterpret_cast<IPin*>(1);
    IPin* pin = nullptr;
    node->GetInputPinObject()->QueryInterface(IID_IPin, reinterpret_cast<void**>(&pin));
    EXPECT_EQ(pin->ConnectedTo(&peer), VFW_E_NOT_CONNECTED);
    pin->Release();
}

TEST_F(ProxyPins, TheSearchStopsWhereItWouldOfferTheStartAgain) {
    struct Case {
        const char* what;
        WAVEFORMATEX start;
        std::vector<Expected> offers;
    } cases[] = {
        {"private 32-bit tag",
         TestFx_Format(0xFE00, 44100, 32, 2),
         {{0xFE00, 32, 2, 44100}, {1, 32, 2, 44100}, {1, 24, 2, 44100}, {1, 16, 2, 44100}, {1, 8, 2, 44100}}},
        {"a tag the search does not know", TestFx_Format(WAVE_FORMAT_IEEE_FLOAT, 44100, 32, 2), {}},
    };
    // Float 32-bit goes to PCM 32 first; take the unknown case from a tag with no step instead.
    cases[1].start = TestFx_Format(0xFE02, 44100, 32, 2);
    cases[1].offers = {{0xFE02, 32, 2, 44100}};
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestType start(c.start);
        auto* node = new CKwFxNode(&chain);
        node->AddRef();
        nodes.push_back(node);
        IBaseFilter* f = CreateEffect(kFxRefuseAll);
        ASSERT_EQ(node->AddFilter(f, u"fx"), S_OK);
        f->Release();
        ASSERT_EQ(node->PreparePins(start.type, allocator), 1);
        EXPECT_EQ(node->Connect(start.type, allocator), 0);
        ExpectOffers(OffersOf(node), c.offers);
    }
}

TEST_F(ProxyPins, AMono16PlugInGetsItsFormatAndBuffersOfTheSameFrameCount) {
    CKwFxNode* node = AddNode(kFxMono16);
    ASSERT_TRUE(node->IsConnected());
    CKwSourceProxy* proxy = node->GetSourceProxy();
    const WAVEFORMATEX* alt = KwMediaType_GetAudioFormat(proxy->AlternativeFormat());
    ASSERT_NE(alt, nullptr);
    EXPECT_EQ(alt->nChannels, 1);
    EXPECT_EQ(alt->wBitsPerSample, 16);
    EXPECT_EQ(alt->nSamplesPerSec, 44100u);
    EXPECT_TRUE(proxy->ConvertFlag());
    // The stream format, then the third candidate wins and is connected with.
    ExpectOffers(OffersOf(node), {{1, 16, 2, 44100}, {1, 8, 2, 44100}, {0xFE00, 32, 2, 44100}, {1, 16, 1, 44100},
                                  {1, 16, 1, 44100}});
    // The proxy's allocator: the graph's buffer size over the stream's frame size, times the
    // winner's frame size, aligned to the winner's frame.
    ALLOCATOR_PROPERTIES props{};
    ASSERT_NE(proxy->Allocator(), nullptr);
    proxy->Allocator()->GetProperties(&props);
    EXPECT_EQ(props.cbBuffer, 17640 / 4 * 2);
    EXPECT_EQ(props.cbAlign, 2);
    EXPECT_EQ(props.cbPrefix, 0);
    EXPECT_EQ(props.cBuffers, 4);
    ITestFx* fx = Fx(node);
    IMemAllocator* told = fx->InputAllocator();
    EXPECT_EQ(told, proxy->Allocator());
    if (told) told->Release();
    fx->Release();
    // The input pin converts the plug-in's mono output back to the chain's stereo.
    CKwInputPin* in = node->GetInputPinObject();
    EXPECT_TRUE(in->ConvertFlag());
    EXPECT_EQ(KwMediaType_GetAudioFormat(in->StreamFormat())->nChannels, 1);
    EXPECT_EQ(KwMediaType_GetAudioFormat(in->AlternativeFormat())->nChannels, 2);
}

TEST_F(ProxyPins, APlugInThatTakesTheStreamFormatNeedsNoConversion) {
    CKwFxNode* node = AddNode(kFxGain);
    CKwSourceProxy* proxy = node->GetSourceProxy();
    EXPECT_EQ(proxy->AlternativeFormat(), nullptr);
    EXPECT_FALSE(proxy->ConvertFlag());
    EXPECT_EQ(proxy->AllocatorObject(), allocator);
    EXPECT_FALSE(node->GetInputPinObject()->ConvertFlag());
}

TEST_F(ProxyPins, TheInputPinReportsTheConnectionItTook) {
    CKwFxNode* node = AddNode(kFxGain);
    IPin* pin = nullptr;
    node->GetInputPinObject()->QueryInterface(IID_IPin, reinterpret_cast<void**>(&pin));
    AM_MEDIA_TYPE type{};
    ASSERT_EQ(pin->ConnectionMediaType(&type), S_OK);
    const WAVEFORMATEX* f = KwMediaType_GetAudioFormat(&type);
    ASSERT_NE(f, nullptr) << "the connection's format is filled in";
    EXPECT_EQ(f->nChannels, 2);
    EXPECT_EQ(f->nSamplesPerSec, 44100u);
    CoTaskMemFree(type.pbFormat);
    EXPECT_EQ(pin->QueryAccept(stream.type), S_OK);
    LPWSTR id = nullptr;
    ASSERT_EQ(pin->QueryId(&id), S_OK);
    EXPECT_EQ(std::u16string(id), u"0");
    CoTaskMemFree(id);
    PIN_INFO info{};
    ASSERT_EQ(pin->QueryPinInfo(&info), S_OK);
    EXPECT_EQ(info.pFilter, nullptr);
    EXPECT_EQ(info.dir, PINDIR_INPUT);
    EXPECT_EQ(std::u16string(info.achName), u"Input");
    // Connected pins refuse a second connection; an unconnected proxy has nothing to undo.
    IPin* other = nullptr;
    node->GetSourceProxy()->QueryInterface(IID_IPin, reinterpret_cast<void**>(&other));
    EXPECT_EQ(pin->ReceiveConnection(other, stream.type), VFW_E_ALREADY_CONNECTED);
    EXPECT_EQ(other->Connect(pin, stream.type), VFW_E_ALREADY_CONNECTED);
    node->Disconnect();
    EXPECT_EQ(other->Disconnect(), S_FALSE);
    EXPECT_EQ(pin->Disconnect(), S_FALSE);
    other->Release();
    pin->Release();
}

TEST_F(ProxyPins, MediaTypeEnumeratorsHandOutACopyEveryTime) {
    CKwFxNode* node = AddNode(kFxMono16);
    IPin* pin = nullptr;
    node->GetSourceProxy()->QueryInterface(IID_IPin, reinterpret_cast<void**>(&pin));
    IEnumMediaTypes* types = nullptr;
    ASSERT_EQ(pin->EnumMediaTypes(&types), S_OK);
    AM_MEDIA_TYPE* first = nullptr;
    AM_MEDIA_TYPE* again = nullptr;
    ULONG got = 0;
    ASSERT_EQ(types->Next(1, &first, &got), S_OK);
    EXPECT_EQ(got, 1u);
    EXPECT_EQ(types->Next(1, &again, &got), S_FALSE);
    EXPECT_EQ(types->Skip(1), S_FALSE);
    ASSERT_EQ(types->Reset(), S_OK);
    ASSERT_EQ(types->Next(1, &again, &got), S_OK);
    EXPECT_NE(first, again);
    EXPECT_EQ(KwMediaType_GetAudioFormat(first)->nChannels, 1) << "the negotiated format";
    // Each caller frees what it got: two frees, no double free.
    KwMediaType_Delete(first);
    KwMediaType_Delete(again);
    types->Release();
    pin->Release();
}

TEST_F(ProxyPins, BypassOutsideAChainAndInsideOne) {
    // A node made around a filter on its own has no chain to ask.
    auto* alone = new CKwFxNode(nullptr);
    alone->AddRef();
    ASSERT_EQ(alone->PreparePins(stream.type, allocator), 1);
    alone->GetSourceProxy()->SetBypassFlag(TRUE);
    EXPECT_TRUE(alone->GetInputPinObject()->GetBypassFlag());
    alone->GetSourceProxy()->SetBypassFlag(FALSE);
    alone->Destroy();
    // Inside a chain, switching one plug-in back on ends the chain-wide bypass.
    CKwFxNode* node = AddNode(kFxGain);
    chain.bypassAll = 1;
    node->GetSourceProxy()->SetBypassFlag(TRUE);
    EXPECT_EQ(chain.bypassAll, 1);
    node->GetSourceProxy()->SetBypassFlag(FALSE);
    EXPECT_EQ(chain.bypassAll, 0);
}

TEST_F(ProxyPins, TwoLinkedPlugInsThatNeedTheSameFormatConvertOnlyAtTheEnds) {
    CKwFxNode* first = AddNode(kFxMono16);
    CKwFxNode* second = AddNode(kFxMono16);
    first->Open(stream.type, second);
    second->Open(stream.type, nullptr);
    EXPECT_FALSE(first->GetInputPinObject()->ConvertFlag());
    EXPECT_FALSE(second->GetSourceProxy()->ConvertFlag());
    EXPECT_TRUE(first->GetSourceProxy()->ConvertFlag());
    EXPECT_TRUE(second->GetInputPinObject()->ConvertFlag());
    // Audio goes through both at mono and comes out stereo again.
    std::vector<short> in(size_t(kFrames) * 2);
    for (size_t i = 0; i < in.size(); i += 2) {
        in[i] = 1000;
        in[i + 1] = 3000;
    }
    Push(in);
    ASSERT_EQ(chain.outputs.size(), 1u);
    const std::vector<short> out = Shorts(chain.outputs[0]);
    ASSERT_EQ(out.size(), in.size());
    // Down to mono averages the pair (2000; a sum would give 4000), each plug-in halves it,
    // and back up to stereo repeats it.
    EXPECT_EQ(out[0], 500);
    EXPECT_EQ(out[1], 500);
    EXPECT_EQ(out[out.size() - 1], 500);
    first->Close(TRUE);
    EXPECT_TRUE(first->GetInputPinObject()->ConvertFlag());
    EXPECT_TRUE(second->GetSourceProxy()->ConvertFlag());
}

TEST_F(ProxyPins, SamplesGoThroughPastAndAroundAPlugIn) {
    CKwFxNode* node = AddNode(kFxGain);
    std::vector<short> in(size_t(kFrames) * 2, 1000);
    Push(in, 5000);
    ASSERT_EQ(chain.outputs.size(), 1u);
    EXPECT_EQ(Shorts(chain.outputs[0])[0], 500);
    // Bypassed: the plug-in still receives the buffer, but the input goes on unchanged.
    node->GetSourceProxy()->SetBypassFlag(TRUE);
    Push(in, 6000);
    ASSERT_EQ(chain.outputs.size(), 2u);
    EXPECT_EQ(Shorts(chain.outputs[1]), in);
    ITestFx* fx = Fx(node);
    EXPECT_EQ(fx->Received(), 2);
    fx->Release();
    EXPECT_EQ(pool->OutstandingCount(), 0);
}

TEST_F(ProxyPins, AConversionThatFailsSendsSilenceAndCountsADropout) {
    CKwFxNode* node = AddNode(kFxGain);
    // Two channels to three is no change the channel kernels make.
    TestType three(TestFx_Format(WAVE_FORMAT_PCM, 44100, 16, 3));
    IMediaSample* in = nullptr;
    ASSERT_EQ(allocator->GetBuffer(&in, nullptr, nullptr, 0), S_OK);
    BYTE* p = nullptr;
    in->GetPointer(&p);
    std::memset(p, 0x55, size_t(in->GetSize()));
    in->SetActualDataLength(1000 * 4);
    IMediaSample* out = node->GetSourceProxy()->ConvertSample(in, stream.type, three.type);
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(out->GetActualDataLength(), 1000 * 6) << "silence of the expected length";
    out->GetPointer(&p);
    EXPECT_EQ(std::vector<BYTE>(p, p + 6000), std::vector<BYTE>(6000, 0));
    EXPECT_EQ(chain.dropouts, 1);
    ASSERT_EQ(chain.faults.size(), 1u);
    EXPECT_TRUE(FAILED(chain.faults[0]));
    out->Release();
    in->Release();
}

// A rate change downwards low-passes its source first; the source sample is someone else's
// buffer (a plug-in's output, or the client's) and comes out of the conversion unchanged.
TEST_F(ProxyPins, ADownwardRateChangeLeavesItsSourceAsItWas) {
    CKwFxNode* node = AddNode(kFxHalfRate);
    TestType source(TestFx_Format(WAVE_FORMAT_IEEE_FLOAT, 44100, 32, 2));
    TestType half(TestFx_Format(WAVE_FORMAT_PCM, 22050, 16, 2));
    IMediaSample* in = nullptr;
    ASSERT_EQ(allocator->GetBuffer(&in, nullptr, nullptr, 0), S_OK);
    constexpr LONG kIn = 1000;
    float* p = nullptr;
    in->GetPointer(reinterpret_cast<BYTE**>(&p));
    for (LONG i = 0; i < kIn * 2; ++i) p[i] = (i / 2) % 2 ? 0.5f : -0.5f;  // all at the top of the band
    const std::vector<float> before(p, p + kIn * 2);
    in->SetActualDataLength(kIn * 8);
    for (int pass = 0; pass < 2; ++pass) {
        IMediaSample* out = node->GetSourceProxy()->ConvertSample(in, source.type, half.type);
        ASSERT_NE(out, nullptr);
        EXPECT_GT(out->GetActualDataLength(), 0);
        out->Release();
        EXPECT_EQ(std::vector<float>(p, p + kIn * 2), before) << "pass " << pass;
    }
    EXPECT_EQ(chain.dropouts, 0);
    in->Release();
}

TEST_F(ProxyPins, EndOfStreamFollowsTheConnection) {
    auto* node = new CKwFxNode(&chain);
    node->AddRef();
    nodes.push_back(node);
    ASSERT_EQ(node->PreparePins(stream.type, allocator), 1);
    IPin* pin = nullptr;
    node->GetSourceProxy()->QueryInterface(IID_IPin, reinterpret_cast<void**>(&pin));
    EXPECT_EQ(pin->EndOfStream(), E_UNEXPECTED);
    pin->Release();
}

}  // namespace
