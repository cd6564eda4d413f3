// Tests of the MIDI effect host: plug-ins listed from the registry, a chain of in-process test
// plug-ins (the transposing one from its own library) run over a block queue, descriptors the
// host copies, the property pages of the chain and the client (a faulting page dropped, a plug-in listing more
// pages the second time), connection points and their sinks, and the service objects with
// and without a client and after the host is gone.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kernel/foundation/comobject.h"
#include "kernel/plugins/midifx.h"
#include "kernel/plugins/tests/plugins/miditranspose.h"
#include "platform/registry.h"

namespace {

constexpr CLSID kPageClsid = {0x11111111, 0x2222, 0x3333, {1, 2, 3, 4, 5, 6, 7, 8}};

// A property page: describes itself, fails to, or faults while it does.
class TestPage final : public KwComObject<IPropertyPage> {
public:
    enum Mode { Fine, Fails, Faults };
    explicit TestPage(Mode mode) : mode_(mode) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        return Answer(iid, out, IID_IPropertyPage);
    }
    HRESULT STDMETHODCALLTYPE SetPageSite(IPropertyPageSite*) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Activate(HWND, LPCRECT, BOOL) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Deactivate() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetPageInfo(PROPPAGEINFO* info) override { return Describe(info, mode_); }
    HRESULT STDMETHODCALLTYPE SetObjects(ULONG count, IUnknown** objects) override {
        if (object_) object_->Release();
        // Keeps the first object under a reference of its own; a count of 0 just lets the old one
        // go.
        object_ = count ? objects[0] : nullptr;
        if (object_) object_->AddRef();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Show(UINT) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Move(LPCRECT) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE IsPageDirty() override { return S_FALSE; }
    HRESULT STDMETHODCALLTYPE Apply() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Help(LPCOLESTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE TranslateAccelerator(MSG*) override { return S_FALSE; }

private:
    // Private, so the page can end only through its reference count and not by a plain delete or
    // on the stack.
    ~TestPage() override {
        if (object_) object_->Release();
    }
    // Kept out of the sanitizers: the fault must reach the host's guard as the real fault.
    __attribute__((noinline, no_sanitize("address", "undefined"))) static HRESULT Describe(PROPPAGEINFO* info,
                                                                                          Mode mode) {
        // The volatile write keeps the compiler from dropping the store, so the null address is
        // really touched.
        if (mode == Faults) *static_cast<volatile int*>(nullptr) = 1;
        if (mode == Fails) return E_FAIL;
        // Sets the size alone. The cb field is left as the host filled it, which the pages test
        // checks.
        info->size = {100, 50};
        return S_OK;
    }
    Mode mode_;
    IUnknown* object_ = nullptr;
};

// A plug-in: counts the queues it processes, lists `pages` pages (and `extraPages` more from
// the second time it is asked on), made by its factory.
struct PlugInSetup {
    // One entry for each page listed at first, saying how that page behaves when it is asked to
    // describe itself.
    std::vector<TestPage::Mode> pages;
    int extraPages = 0;
    // What Connect answers; a failure here plays a plug-in that refuses to join.
    HRESULT connect = S_OK;
    int connects = 0, disconnects = 0, processed = 0;
    DWORD broadcast = 0;
};

class TestPlugIn final
    : public KwComObject<IOMPSPlugIn, IOMPSPlugInFilter, ISpecifyPropertyPages, IOMPSPageFactory> {
public:
    explicit TestPlugIn(PlugInSetup* setup) : s_(setup) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        return Answer(iid, out, IID_IOMPSPlugIn, IID_IOMPSPlugInFilter, IID_ISpecifyPropertyPages,
                      IID_IOMPSPageFactory);
    }
    HRESULT STDMETHODCALLTYPE Connect(IOMPSHost* host, IOMPSServiceA* service, DWORD one, DWORD zero,
                                      DWORD* mask) override {
        EXPECT_NE(host, nullptr);
        EXPECT_NE(service, nullptr);
        EXPECT_EQ(one, 1u);
        EXPECT_EQ(zero, 0u);
        // Counted before the answer is chosen, so a refused connection counts too.
        ++s_->connects;
        *mask = MPEVENT_NOTE;
        // The mask is filled in even when this is a failure. The host runs the plug-in for records
        // that share a bit with it, so one that carries MPEVENT_CONTROLLER passes it by.
        return s_->connect;
    }
    HRESULT STDMETHODCALLTYPE Disconnect() override {
        ++s_->disconnects;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Process(IUnknown* unknown, tKWOMPS_PROCESS_REC* record) override {
        ++s_->processed;
        // The plug-ins' own view of the queue shares the kernel's table.
        IKwOMPSEventQueue* queue = nullptr;
        if (FAILED(unknown->QueryInterface(IID_IOMPSEventQueue, reinterpret_cast<void**>(&queue)))) return E_FAIL;
        // Compared while the queried reference is still held; the record must name the same queue
        // that the host passes as the first argument.
        EXPECT_EQ(record->queue, queue);
        queue->Release();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Reserved4() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Broadcast(DWORD argument) override {
        s_->broadcast = argument;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetPages(CAUUID* out) override {
        // The post-increment makes the first call see 0 and leave the extra pages out. With 3
        // pages and 2 extra, the first call lists 3 and later ones 5.
        const ULONG n = static_cast<ULONG>(s_->pages.size()) + (asked_++ ? s_->extraPages : 0);
        out->cElems = n;
        // The extra byte keeps the request above zero when there are no pages. The caller frees
        // the array with CoTaskMemFree.
        out->pElems = static_cast<GUID*>(CoTaskMemAlloc(n * sizeof(GUID) + 1));
        for (ULONG i = 0; i < n; ++i) out->pElems[i] = GUID_NULL;  // all made by the factory
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE CreatePage(LONG index, IPropertyPage** page) override {
        // An index past the configured list belongs to one of the extra pages, which describe
        // themselves without trouble.
        const auto mode = index < static_cast<LONG>(s_->pages.size()) ? s_->pages[index] : TestPage::Fine;
        return KwComObject_HandOut(new TestPage(mode), IID_IPropertyPage, reinterpret_cast<void**>(page));
    }

private:
    PlugInSetup* s_;
    int asked_ = 0;
};

// It is not cleared after use, so set it before adding a descriptor that uses MakePlugIn;
// otherwise the new plug-in reports into an earlier set-up.
PlugInSetup* g_next = nullptr;  // what the next plug-in made through MakePlugIn is set up with
HRESULT MakePlugIn(IUnknown** out) {
    return KwComObject_HandOut(new TestPlugIn(g_next), IID_IUnknown, reinterpret_cast<void**>(out));
}
std::vector<PlugInSetup*> g_turns;  // set-ups that MakeInTurn hands out one after the other
HRESULT MakeInTurn(IUnknown** out) {
    // One make more than there are set-ups fails here instead of reading the front of an empty
    // vector.
    if (g_turns.empty()) return E_UNEXPECTED;
    PlugInSetup* setup = g_turns.front();
    g_turns.erase(g_turns.begin());
    return KwComObject_HandOut(new TestPlugIn(setup), IID_IUnknown, reinterpret_cast<void**>(out));
}

// The client: a list of descriptors, its own pages, and answers the services reach.
class TestClient final : public KwComObject<IOMPSClient> {
public:
    // GetPlugInInfo hands out addresses into this vector, so it must not grow while one of them is
    // in use.
    std::vector<tKWOMPS_PLUGIN_INFO> infos;
    int ownPages = 0;
    // What Attach answers when the host is given this client.
    HRESULT attach = S_OK;
    // The result of both track name calls; the text is written whatever it says.
    HRESULT names = S_OK;
    // The number of the last service call to arrive. A test sets it to 0 first to show that a
    // refused call never got this far.
    int lastSlot = 0;
    std::vector<DWORD> lastArgs;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        return Answer(iid, out, IID_IOMPSClient);
    }
    HRESULT STDMETHODCALLTYPE Reserved3() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved4() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved5() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetPlugInInfo(LONG index, tKWOMPS_PLUGIN_INFO** info) override {
        // The 1 is S_FALSE, a success code, so a caller has to compare with S_OK to notice the end
        // of the list.
        if (index < 0 || index >= static_cast<LONG>(infos.size())) return 1;
        *info = &infos[index];
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Reserved7() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved8() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Attach(IOMPSHost*) override { return attach; }
    HRESULT STDMETHODCALLTYPE Detach(IOMPSHost*) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetPages(CAUUID* out) override {
        out->cElems = ownPages;
        // As in the plug-in, one spare byte keeps the request above zero when the client has no
        // pages.
        out->pElems = static_cast<GUID*>(CoTaskMemAlloc(ownPages * sizeof(GUID) + 1));
        for (int i = 0; i < ownPages; ++i) out->pElems[i] = kPageClsid;
        return S_OK;
    }
// Gives each method of the two service lists a body that notes its slot and arguments and returns
// 0x70 plus the slot. The result differs per method, so a test sees both that the right one was
// reached and that its answer came back: B9 is slot 18 and returns 0x70 + 18 = 0x82.
#define TEST_SLOT(name, n)                                  \
    HRESULT STDMETHODCALLTYPE name(KWOMPS_ARGS##n) override { \
        lastSlot = slot_##name;                              \
        lastArgs = {KWOMPS_NAMES##n};                        \
        return 0x70 + slot_##name;                           \
    }
    // The macro pastes the method name onto slot_, so a method without an entry here does not
    // compile. Counting on from 12 puts B16 at 25; the D methods restart at 43 because the
    // parameter calls below use 29 to 42.
    enum { slot_B3 = 12, slot_B4, slot_B5, slot_B6, slot_B7, slot_B8, slot_B9, slot_B10, slot_B11, slot_B12,
           slot_B13, slot_B14, slot_B15, slot_B16, slot_D3 = 43, slot_D4, slot_D5, slot_D6 };
    KWOMPS_SERVICE_B(TEST_SLOT)
    KWOMPS_SERVICE_D(TEST_SLOT)
#undef TEST_SLOT
    HRESULT STDMETHODCALLTYPE GetHostText(char* buffer, LONG size, DWORD* value) override {
        // Prints the buffer size it was offered, which lets a test read that size out of the
        // returned text.
        std::snprintf(buffer, size, "Host %d", size);
        *value = 7;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTrackName1(char* buffer, LONG size) override {
        std::snprintf(buffer, size, "TRK %d %s", 3, "Bass");
        // The buffer is already filled when this is a failure, so the host must go by the result
        // and not by the text.
        return names;
    }
    HRESULT STDMETHODCALLTYPE GetTrackName2(char* buffer, LONG size) override {
        std::snprintf(buffer, size, "Bass");
        return names;
    }
    HRESULT STDMETHODCALLTYPE SetParameter0(DWORD, DWORD, DWORD, void*) override { return Slot(29); }
    HRESULT STDMETHODCALLTYPE GetParameter0(DWORD, DWORD, void*) override { return Slot(30); }
    HRESULT STDMETHODCALLTYPE SetParameter1(DWORD, DWORD, void*) override { return Slot(31); }
    HRESULT STDMETHODCALLTYPE GetParameter1(DWORD, DWORD, void*) override { return Slot(32); }
    HRESULT STDMETHODCALLTYPE SetParameter2(DWORD, DWORD, void*) override { return Slot(33); }
    HRESULT STDMETHODCALLTYPE GetParameter2(DWORD, DWORD, void*) override { return Slot(34); }
    HRESULT STDMETHODCALLTYPE SetParameter5(void*) override { return Slot(35); }
    HRESULT STDMETHODCALLTYPE GetParameter5(void*) override { return Slot(36); }
    HRESULT STDMETHODCALLTYPE SetParameter6(void*) override { return Slot(37); }
    HRESULT STDMETHODCALLTYPE GetParameter6(void*) override { return Slot(38); }
    HRESULT STDMETHODCALLTYPE SetParameter7(void*) override { return Slot(39); }
    HRESULT STDMETHODCALLTYPE GetParameter7(void* data) override {
        *static_cast<DWORD*>(data) = 0xBEEF;
        // The value just written shows a test that its own buffer reached the client.
        return Slot(40);
    }
    // Takes the parameters whose GUID has no method of its own; the GUID is passed along with the
    // data.
    HRESULT STDMETHODCALLTYPE SetParameterOther(REFGUID, DWORD, DWORD, DWORD, DWORD, void*) override {
        return Slot(41);
    }
    HRESULT STDMETHODCALLTYPE GetParameterOther(REFGUID, DWORD, DWORD, DWORD, void*) override { return Slot(42); }
    HRESULT STDMETHODCALLTYPE E3(KWOMPS_ARGS4) override {
        lastArgs = {KWOMPS_NAMES4};
        return Slot(47);
    }
    HRESULT STDMETHODCALLTYPE GetName(DWORD, DWORD, char* buffer, LONG size) override {
        std::snprintf(buffer, size, "Ch 1");
        return Slot(48);
    }
    HRESULT STDMETHODCALLTYPE E5(KWOMPS_ARGS4) override {
        lastArgs = {KWOMPS_NAMES4};
        return Slot(49);
    }
    HRESULT STDMETHODCALLTYPE SendEvent(tagMPEVENT*, DWORD) override { return Slot(50); }

private:
    // Notes the call and succeeds, unlike the macro's bodies, whose results carry the slot number.
    HRESULT Slot(int n) {
        lastSlot = n;
        return S_OK;
    }
};

// A zeroed descriptor that makes its object through MakePlugIn, so g_next must be set before the
// host uses it. The default kind of 3 is the one the page tests ask for. A name too long for the
// field is cut.
tKWOMPS_PLUGIN_INFO Descriptor(const char* name, LONG order, LONG kind = 3, DWORD type = 1) {
    tKWOMPS_PLUGIN_INFO d{};
    d.create = MakePlugIn;
    d.type = type;
    d.kind = kind;
    d.order = order;
    std::snprintf(d.name, sizeof d.name, "%s", name);
    return d;
}

struct HostFixture : ::testing::Test {
    IOMPSHost* host = nullptr;
    TestClient* client = new TestClient();
    void SetUp() override {
        // The fixture's own reference keeps the client readable after the host has let go of it,
        // and lets TearDown check the count.
        client->AddRef();
        ASSERT_EQ(KwOMPS_CreateOMPSHost(&host), S_OK);
        // Taking away a client that was never set succeeds.
        ASSERT_EQ(host->SetClient(nullptr, 0), S_OK);
        ASSERT_EQ(host->SetClient(client, 0x45), S_OK);
    }
    void TearDown() override {
        // Null when the test has ended the host itself.
        if (host) {
            EXPECT_EQ(host->Release(), 0u);
        }
        // Comes after the host's release: reaching 0 shows that the host gave back its references
        // to the client.
        EXPECT_EQ(client->Release(), 0u);
    }
    // Ends the host while the test's plug-in set-ups still exist.
    void Done() {
        EXPECT_EQ(host->Release(), 0u);
        // Keeps TearDown from releasing the host a second time.
        host = nullptr;
    }
    HRESULT Add(PlugInSetup& setup, tKWOMPS_PLUGIN_INFO d) {
        // Must come before AddPlugIn, which creates the plug-in during the call. The descriptor is
        // a by-value copy that ends with this function, so the mark the host sets on it does not
        // reach the caller.
        g_next = &setup;
        return host->AddPlugIn(&d);
    }
};

KWMIDIEVENT Note(DWORD time, BYTE key) {
    KWMIDIEVENT e{};
    e.time = time;
    // Status byte lowest, then the key, then velocity 100: key 60 gives 0x00643C90.
    e.message = 0x90u | DWORD(key) << 8 | 100u << 16;
    e.duration = 10;
    return e;
}

// The transposing plug-in from its registered library, twice: one as made (+12), one given
// +2 through its state; beside them a counting plug-in.
TEST_F(HostFixture, ATransposingPlugInRewritesTheNotesOfAQueue) {
    ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
    ASSERT_TRUE(MidiTranspose_Register(TESTFX_DIR "/testmidifx_transpose.so"));
    // Twice has the lower order and so stands before Up in the chain, though it is added second.
    tKWOMPS_PLUGIN_INFO up = Descriptor("Up", 1), twice = Descriptor("Twice", 0);
    for (tKWOMPS_PLUGIN_INFO* d : {&up, &twice}) {
        // Without a create function the host has to make the object from the class id, and so from
        // the registered library.
        d->create = nullptr;
        d->clsid = kMidiTransposeClsid;
        ASSERT_EQ(host->AddPlugIn(d), S_OK);
    }
    IUnknown* object = nullptr;
    ASSERT_EQ(host->GetPlugInObject(&twice, &object), S_OK);
    IPersistStream* persist = nullptr;
    ASSERT_EQ(object->QueryInterface(IID_IPersistStream, reinterpret_cast<void**>(&persist)), S_OK);
    object->Release();
    IStream* state = nullptr;
    ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &state), S_OK);
    const LONG two = 2;
    // The state is just the four bytes of the transposition.
    state->Write(&two, 4, nullptr);
    LARGE_INTEGER zero{};
    // Writing left the position at the end, where Load would find nothing to read.
    state->Seek(zero, STREAM_SEEK_SET, nullptr);
    EXPECT_EQ(persist->Load(state), S_OK);
    state->Release();
    persist->Release();
    PlugInSetup counter{};
    ASSERT_EQ(Add(counter, Descriptor("Count", 2)), S_OK);
    EXPECT_EQ(counter.connects, 1);
    EXPECT_EQ(host->GetPlugInCount(), 3);

    IKwOMPSEventQueue* q = nullptr;
    ASSERT_EQ(host->CreateEventQueue(&q, 0), S_OK);
    for (BYTE key : {60, 64, 67}) {
        // The times rise with the keys, 6000, 6400 and 6700, so sorting by time keeps the notes in
        // key order.
        KWMIDIEVENT e = Note(100u * key, key);
        q->AddRawEvent(&e, 0, 0);
    }
    KWMIDIEVENT cc{};
    // A controller message at time 0: added last, it sorts to the front, and the transposing must
    // leave it as it is.
    cc.message = 0x000107B0;
    q->AddRawEvent(&cc, 0, 0);
    tKWOMPS_PROCESS_REC rec{0, 0, 2, q, MPEVENT_NOTE, 0};
    ASSERT_EQ(host->ProcessQueue(q, &rec), S_OK);
    EXPECT_EQ(counter.processed, 1);
    // The two transpositions add up, 12 + 2: 60 becomes 74 (0x4A), 64 becomes 78 (0x4E) and 67
    // becomes 81 (0x51).
    const DWORD expect[] = {0x000107B0, 0x00644A90, 0x00644E90, 0x00645190};  // sorted, each +14
    KWMIDIEVENT e{};
    for (DWORD m : expect) {
        // TRUE takes the event out of the queue, which is why index 0 yields the next one on each
        // round and the queue ends up empty.
        ASSERT_EQ(q->GetRawEvent(0, &e, TRUE), S_OK);
        EXPECT_EQ(e.message, m);
        EXPECT_EQ(e.state, 0u);  // the plug-ins' marks are cleared after each
    }
    // A record whose mask no plug-in shares runs none of them.
    KWMIDIEVENT note = Note(0, 60);
    q->AddRawEvent(&note, 0, 0);
    rec.mask = MPEVENT_CONTROLLER;
    EXPECT_EQ(host->ProcessQueue(q, &rec), S_OK);
    EXPECT_EQ(counter.processed, 1);
    ASSERT_EQ(q->GetRawEvent(0, &e, TRUE), S_OK);
    // The transposing plug-ins were passed over as well, or the key would have changed.
    EXPECT_EQ(e.message, note.message);
    EXPECT_EQ(host->BroadcastToPlugIns(9), S_OK);
    EXPECT_EQ(counter.broadcast, 9u);
    q->Release();
    // Taking the client away also disconnects the plug-ins in the chain.
    EXPECT_EQ(host->SetClient(nullptr, 0), S_OK);
    EXPECT_EQ(counter.disconnects, 1);
    // The chain holds objects from the library, so the host goes before the class is unregistered
    // and COM is closed.
    Done();
    MidiTranspose_Unregister();
    CoUninitialize();
}

TEST_F(HostFixture, TheChainKeepsCopiesOfTheDescriptors) {
    PlugInSetup a{}, b{};
    {
        // The caller's list grows and goes; the host needs none of it afterwards.
        std::vector<tKWOMPS_PLUGIN_INFO> list = {Descriptor("A", 5)};
        g_next = &a;
        ASSERT_EQ(host->AddPlugIn(&list[0]), S_OK);
        // The host marks the caller's descriptor as well as keeping its own copy.
        EXPECT_TRUE(list[0].flags & KWOMPS_PI_INCHAIN);
        for (int i = 0; i < 100; ++i) list.push_back(Descriptor("X", i));
    }
    ASSERT_EQ(Add(b, Descriptor("B", 1)), S_OK);
    IUnknown* object = nullptr;
    CLSID clsid{};
    ASSERT_EQ(host->GetPlugIn(0, &object, &clsid), S_OK);  // B sorts first by its order
    object->Release();
    // A fresh descriptor at another address, without the in-chain mark, still finds the plug-in,
    // so the match is made on its contents.
    tKWOMPS_PLUGIN_INFO again = Descriptor("A", 5);
    ASSERT_EQ(host->GetPlugInObject(&again, &object), S_OK);
    object->Release();
    // Two plug-ins are in the chain, so index 2 is the first one past the end; the object comes
    // back null.
    EXPECT_EQ(host->GetPlugIn(2, &object, &clsid), 1);
    EXPECT_EQ(object, nullptr);
    // It shares order 5 with A but not the name, and that is enough for it not to match.
    tKWOMPS_PLUGIN_INFO never = Descriptor("Never", 5);
    EXPECT_EQ(host->RemovePlugIn(&never), 1);
    // Set by hand so that the check after the removal can see the host clear it.
    again.flags = KWOMPS_PI_INCHAIN;
    ASSERT_EQ(host->RemovePlugIn(&again), S_OK);
    EXPECT_FALSE(again.flags & KWOMPS_PI_INCHAIN);
    EXPECT_EQ(a.disconnects, 1);
    EXPECT_EQ(host->GetPlugInCount(), 1);
    // A plug-in that refuses to connect stays out.
    PlugInSetup refusing{};
    refusing.connect = E_FAIL;
    // The plug-in's own error comes back from AddPlugIn.
    EXPECT_EQ(Add(refusing, Descriptor("R", 0)), E_FAIL);
    EXPECT_EQ(host->GetPlugInCount(), 1);
    Done();
}

TEST_F(HostFixture, PropertyPagesDropAFaultingPageAndKeepToTheirCount) {
    // One plug-in in the chain with a faulting page among three, which lists two more pages
    // the second time it is asked; one of the client's that joins only for its pages, one
    // that stays; and one page of the client's own.
    PlugInSetup inChain{}, temporary{}, staying{};
    // The first listing has 3 pages and the second 5, so a host that sizes its array by the first
    // and fills it by the second would write past the end.
    inChain.pages = {TestPage::Fine, TestPage::Faults, TestPage::Fine};
    inChain.extraPages = 2;
    temporary.pages = {TestPage::Fine};
    staying.pages = {TestPage::Fine};
    ASSERT_EQ(Add(inChain, Descriptor("Chain", 0)), S_OK);
    client->infos = {Descriptor("Temp", 1), Descriptor("Stay", 2, 3, 1 | KWOMPS_TYPE_KEEPAFTERPAGES)};
    // The client offers no page of its own here, so the pages counted below come from the three
    // plug-ins.
    client->ownPages = 0;
    g_next = &temporary;
    tKWOMPS_PAGE* pages = nullptr;
    LONG count = 0;
    // The two client plug-ins are made one after the other.
    g_turns = {&temporary, &staying};
    // The set-ups are handed out in the order the host makes the objects, which must match the
    // order of the client's list.
    for (auto& d : client->infos) d.create = MakeInTurn;
    ASSERT_EQ(host->GetPropertyPages(&pages, &count, nullptr, 3), S_OK);
    ASSERT_EQ(count, 4);  // 3 - 1 faulting, + 1 + 1; the extra pages got no room
    // While the pages are out, both client plug-ins are in the chain beside the first one.
    EXPECT_EQ(host->GetPlugInCount(), 3);
    for (LONG i = 0; i < count; ++i) {
        EXPECT_NE(pages[i].page, nullptr);
        EXPECT_NE(pages[i].object, nullptr);
        EXPECT_EQ(pages[i].pageInfo.cb, sizeof(PROPPAGEINFO));
        EXPECT_EQ(pages[i].pageInfo.size.cx, 100);
    }
    EXPECT_STREQ(pages[0].info.name, "Chain");
    // The array closes up over the dropped page, but an entry keeps the number its plug-in gave
    // the page: entries 0 and 1 are pages 0 and 2.
    EXPECT_EQ(pages[1].pageIndex, 2);  // the faulting page 1 is gone
    EXPECT_STREQ(pages[2].info.name, "Temp");
    // Gives back the page array and also ends the stay of a plug-in that joined for its pages.
    ASSERT_EQ(host->FreePropertyPages(3, pages, count), S_OK);
    // The plug-in that joined only for its pages has left; the one with bit 0x100 stays.
    EXPECT_EQ(host->GetPlugInCount(), 2);
    tKWOMPS_PLUGIN_INFO stay = client->infos[1];
    IUnknown* object = nullptr;
    EXPECT_EQ(host->GetPlugInObject(&stay, &object), S_OK);
    // The check above does not stop the test, so the object may still be null here.
    if (object) object->Release();
    Done();
}

TEST_F(HostFixture, APageThatFailsToDescribeItselfFailsThemAll) {
    PlugInSetup setup{};
    // Unlike a page that faults, which is dropped alone, one that returns an error makes the whole
    // call fail, the good page before it included.
    setup.pages = {TestPage::Fine, TestPage::Fails};
    ASSERT_EQ(Add(setup, Descriptor("P", 0)), S_OK);
    // This and the count start with values no result would have, to show that the call resets both
    // when it fails.
    tKWOMPS_PAGE* pages = reinterpret_cast<tKWOMPS_PAGE*>(1);
    LONG count = 9;
    EXPECT_EQ(host->GetPropertyPages(&pages, &count, nullptr, 3), E_FAIL);
    EXPECT_EQ(pages, nullptr);
    EXPECT_EQ(count, 0);
    // Another kind has no pages at all.
    EXPECT_EQ(host->GetPropertyPages(&pages, &count, nullptr, 2), S_OK);
    EXPECT_EQ(count, 0);
    Done();
}

class TestSink final : public KwComObject<IOMPSHostSink> {
public:
    // As wide as a pointer, because the host passes addresses through it.
    ULONG_PTR got = 0;
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        return Answer(iid, out, IID_IOMPSHostSink);
    }
    HRESULT STDMETHODCALLTYPE Notify(ULONG_PTR argument) override {
        got = argument;
        return S_OK;
    }
};

TEST_F(HostFixture, ConnectionPointsReachTheirSinks) {
    // Nobody has asked for the connection point yet; having no one to tell is S_FALSE, not an
    // error.
    EXPECT_EQ(host->NotifySinks(1), S_FALSE);
    IConnectionPoint* point = nullptr;
    ASSERT_EQ(host->FindConnectionPoint(IID_IOMPSHostSink, &point), S_OK);
    IConnectionPoint* same = nullptr;
    ASSERT_EQ(host->FindConnectionPoint(IID_IOMPSHostSink, &same), S_OK);
    // Asking twice gives the same point, so a sink advised through one pointer is reached through
    // the other.
    EXPECT_EQ(point, same);
    same->Release();
    EXPECT_EQ(host->NotifySinks(1), S_FALSE);  // no sink yet
    auto* sink = new TestSink();
    // The test's own reference keeps the sink readable after Unadvise and lets the last line check
    // the count.
    sink->AddRef();
    DWORD cookie = 0;
    ASSERT_EQ(point->Advise(sink, &cookie), S_OK);
    EXPECT_EQ(cookie, 4096u);
    EXPECT_EQ(host->NotifySinks(33), S_OK);
    EXPECT_EQ(sink->got, 33u);
    // A record's address arrives whole, its high half too.
    const ULONG_PTR record = ULONG_PTR(0x7F123456789AULL);
    EXPECT_EQ(host->NotifySinks(record), S_OK);
    EXPECT_EQ(sink->got, record);
    // No connection was given this cookie.
    EXPECT_EQ(point->Unadvise(777), CONNECT_E_NOCONNECTION);
    // The enumerators hold their own snapshot: unadvising while one is out is safe.
    IEnumConnections* connections = nullptr;
    ASSERT_EQ(point->EnumConnections(&connections), S_OK);
    ASSERT_EQ(point->Unadvise(cookie), S_OK);
    CONNECTDATA d{};
    ULONG fetched = 0;
    // The sink was unadvised a line earlier, yet the snapshot still lists it and hands out a
    // reference that the caller releases.
    ASSERT_EQ(connections->Next(1, &d, &fetched), S_OK);
    EXPECT_EQ(d.dwCookie, 4096u);
    d.pUnk->Release();
    EXPECT_EQ(connections->Next(1, &d, &fetched), S_FALSE);
    EXPECT_EQ(fetched, 0u);
    connections->Release();
    IEnumConnectionPoints* points = nullptr;
    ASSERT_EQ(host->EnumConnectionPoints(&points), S_OK);
    IConnectionPoint* listed = nullptr;
    ASSERT_EQ(points->Next(1, &listed, nullptr), S_OK);
    EXPECT_EQ(listed, point);
    listed->Release();
    points->Release();
    IConnectionPointContainer* container = nullptr;
    ASSERT_EQ(point->GetConnectionPointContainer(&container), S_OK);
    // Left unreleased, this reference would keep the host from reaching 0 below.
    container->Release();
    // A point a plug-in keeps after the host went answers without its container.
    EXPECT_EQ(host->Release(), 0u);
    host = nullptr;
    EXPECT_EQ(point->GetConnectionPointContainer(&container), E_UNEXPECTED);
    EXPECT_EQ(point->Release(), 0u);
    EXPECT_EQ(sink->Release(), 0u);
}

TEST_F(HostFixture, ServiceObjectsForwardToTheClient) {
    IOMPSServiceB* b = nullptr;
    ASSERT_EQ(host->QueryInterface(IID_IOMPSServiceB, reinterpret_cast<void**>(&b)), S_OK);
    IUnknown* back = nullptr;
    ASSERT_EQ(b->QueryInterface(IID_IOMPSHost, reinterpret_cast<void**>(&back)), S_OK);
    // The service object leads back to the very host it came from.
    EXPECT_EQ(back, host);
    back->Release();
    // The result carries slot 18, so both the call and its answer went through the service
    // unchanged.
    EXPECT_EQ(b->B9(5, 6, 0, 0, 0, 0), 0x70 + 18);
    EXPECT_EQ(client->lastSlot, 18);
    EXPECT_EQ(client->lastArgs, (std::vector<DWORD>{5, 6, 0, 0, 0, 0}));
    EXPECT_EQ(b->B14(1, 2, 3, 4, 5, 6, 7, 8, 9), 0x70 + 23);

    // The plug-ins' event sender has no way back to the host.
    PlugInSetup setup{};
    ASSERT_EQ(Add(setup, Descriptor("P", 0)), S_OK);
    IOMPSServiceD* d = nullptr;
    ASSERT_EQ(host->QueryInterface(IID_IOMPSServiceD, reinterpret_cast<void**>(&d)), S_OK);
    EXPECT_EQ(d->D4(1, 2, 3, 4, 5, 6, 7), 0x70 + 44);
    IOMPSServiceC* c = nullptr;
    ASSERT_EQ(host->QueryInterface(IID_IOMPSServiceC, reinterpret_cast<void**>(&c)), S_OK);
    DWORD value = 0;
    // A size of 4 fits this parameter, so the call goes on to the client's GetParameter7, slot 40.
    EXPECT_EQ(c->GetParameter(KWOMPS_PARAM_7, 0, 0, 4, &value), S_OK);
    EXPECT_EQ(client->lastSlot, 40);
    EXPECT_EQ(value, 0xBEEFu);
    client->lastSlot = 0;
    // With a size of 8 the service refuses by itself; the slot set to 0 above stays 0.
    EXPECT_EQ(c->GetParameter(KWOMPS_PARAM_7, 0, 0, 8, &value), E_INVALIDARG);
    EXPECT_EQ(client->lastSlot, 0);
    EXPECT_EQ(c->SetParameter(KWOMPS_PARAM_0, 1, 2, 3, 16, &value), S_OK);
    EXPECT_EQ(client->lastSlot, 29);
    // An interface id serves as a GUID that names no known parameter. Such a call is passed on
    // whatever its size, here 99.
    EXPECT_EQ(c->SetParameter(IID_IOMPSHost, 1, 2, 3, 99, &value), S_OK);
    EXPECT_EQ(client->lastSlot, 41);
    LPOLESTR text = nullptr, second = nullptr;
    // Both outputs are required.
    EXPECT_EQ(c->GetHostString(&text, nullptr), E_POINTER);
    ASSERT_EQ(c->GetHostString(&text, &value), S_OK);
    // The 260 is the size of the buffer the service offered the client; the text comes back
    // widened to 16-bit characters, in memory the caller frees.
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(text)), u"Host 260");
    EXPECT_EQ(value, 7u);
    CoTaskMemFree(text);
    ASSERT_EQ(c->GetTrackNames(&text, &second), S_OK);
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(text)), u"TRK 3 Bass");
    CoTaskMemFree(text);
    CoTaskMemFree(second);
    client->names = E_FAIL;
    // Names the client cannot give are no error for the caller: the call succeeds with both
    // strings null, and there is nothing to free.
    ASSERT_EQ(c->GetTrackNames(&text, &second), S_OK);
    EXPECT_EQ(text, nullptr);
    EXPECT_EQ(second, nullptr);

    // Without a client, and after the host is gone, every service answers E_UNEXPECTED.
    ASSERT_EQ(host->SetClient(nullptr, 0), S_OK);
    EXPECT_EQ(b->B3(0, 0, 0, 0), E_UNEXPECTED);
    EXPECT_EQ(c->GetParameter(KWOMPS_PARAM_7, 0, 0, 4, &value), E_UNEXPECTED);
    // Reaches 0 while three service objects are still held, so none of them keeps the host alive.
    EXPECT_EQ(host->Release(), 0u);
    host = nullptr;
    EXPECT_EQ(b->B3(0, 0, 0, 0), E_UNEXPECTED);
    EXPECT_EQ(d->D3(0, 0, 0, 0, 0, 0, 0), E_UNEXPECTED);
    // The way back to the host, which worked at the start of the test, is closed once the host is
    // gone.
    EXPECT_EQ(b->QueryInterface(IID_IOMPSHost, reinterpret_cast<void**>(&back)), E_NOINTERFACE);
    EXPECT_EQ(b->Release(), 0u);
    EXPECT_EQ(c->Release(), 0u);
    EXPECT_EQ(d->Release(), 0u);
}

TEST_F(HostFixture, TheEventSenderAndTheNamesReachTheClientWhileAttached) {
    IOMPSServiceE* e = nullptr;
    ASSERT_EQ(host->QueryInterface(IID_IOMPSServiceE, reinterpret_cast<void**>(&e)), S_OK);
    LPOLESTR name = nullptr;
    // The client answers with 8-bit text in a buffer; the service returns it as a 16-bit string
    // for the caller to free.
    ASSERT_EQ(e->GetName(1, 2, &name), S_OK);
    EXPECT_EQ(client->lastSlot, 48);
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(name)), u"Ch 1");
    CoTaskMemFree(name);
    // Answered this way although a client is attached, unlike E3 below, whose error comes from
    // having none.
    EXPECT_EQ(e->E6(), E_NOTIMPL);
    IUnknown* hostAgain = nullptr;
    ASSERT_EQ(e->QueryInterface(IID_IOMPSHost, reinterpret_cast<void**>(&hostAgain)), S_OK);
    hostAgain->Release();
    ASSERT_EQ(host->SetClient(nullptr, 0), S_OK);
    EXPECT_EQ(e->E3(0, 0, 0, 0), E_UNEXPECTED);
    e->Release();
}

class SenderCatcher final : public KwComObject<IOMPSPlugIn> {
public:
    // The service passed to the first Connect, kept under a reference of its own so that it can be
    // used after the host is gone.
    IOMPSServiceA* service = nullptr;
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        return Answer(iid, out, IID_IOMPSPlugIn);
    }
    HRESULT STDMETHODCALLTYPE Connect(IOMPSHost*, IOMPSServiceA* s, DWORD, DWORD, DWORD*) override {
        // A later Connect leaves the first service in place, so its reference is not lost.
        if (!service) {
            service = s;
            service->AddRef();
        }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Disconnect() override { return S_OK; }

private:
    ~SenderCatcher() override {
        if (service) service->Release();
    }
};
// Global because the descriptor's create member is a plain function pointer, and a lambda that
// captured the object would not convert to one.
SenderCatcher* g_catcher = nullptr;

TEST_F(HostFixture, ThePlugInsEventSenderOutlivesTheHost) {
    g_catcher = new SenderCatcher();
    g_catcher->AddRef();
    tKWOMPS_PLUGIN_INFO d = Descriptor("S", 0);
    d.create = [](IUnknown** out) { return g_catcher->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(out)); };
    ASSERT_EQ(host->AddPlugIn(&d), S_OK);
    // Borrowed from the catcher, which holds the reference; it is valid until the catcher's
    // release at the end.
    IOMPSServiceA* a = g_catcher->service;
    ASSERT_NE(a, nullptr);
    IUnknown* other = nullptr;
    // The sender a plug-in is given does not lead to the host, although the services queried from
    // the host do.
    EXPECT_EQ(a->QueryInterface(IID_IOMPSHost, reinterpret_cast<void**>(&other)), E_NOINTERFACE);
    tagMPEVENT r{};
    EXPECT_EQ(a->SendEvent(&r, 0), S_OK);
    EXPECT_EQ(client->lastSlot, 50);
    EXPECT_EQ(host->Release(), 0u);
    host = nullptr;
    EXPECT_EQ(a->SendEvent(&r, 0), E_UNEXPECTED);  // the client was let go with the host
    // Reaching 0 shows that the host let go of the plug-in; this release also ends the sender.
    EXPECT_EQ(g_catcher->Release(), 0u);
}

TEST(MidiFxHostClient, AClientThatRefusesToAttachIsNotKept) {
    IOMPSHost* host = nullptr;
    ASSERT_EQ(KwOMPS_CreateOMPSHost(&host), S_OK);
    auto* client = new TestClient();
    client->AddRef();
    client->attach = E_ACCESSDENIED;
    EXPECT_EQ(host->SetClient(client, 0x45), E_ACCESSDENIED);
    // Starts non-null to show that GetClient clears it when there is no client.
    IUnknown* got = reinterpret_cast<IUnknown*>(1);
    EXPECT_EQ(host->GetClient(&got, nullptr), E_NOINTERFACE);
    EXPECT_EQ(got, nullptr);
    tKWOMPS_PAGE* pages = nullptr;
    LONG count = 0;
    EXPECT_EQ(host->GetPropertyPages(&pages, &count, nullptr, 3), E_UNEXPECTED);
    EXPECT_EQ(host->Release(), 0u);
    // Reaches 0, so the host kept no reference to the client that refused.
    EXPECT_EQ(client->Release(), 0u);
}

// ---- The plug-in list from the registry ----

void SetValue(const std::string& key, const char* name, DWORD type, const void* data, DWORD size, HKEY root) {
    // A failed assertion in here leaves this helper and not the calling test, which goes on.
    HKEY k = nullptr;
    ASSERT_EQ(RegCreateKeyExA(root, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr), ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExA(k, name, 0, type, static_cast<const BYTE*>(data), size), ERROR_SUCCESS);
    RegCloseKey(k);
}
// Writes the two halves of a registration: the plug-in key under the local machine and the class
// under the classes root. A null argument leaves its part out, which is how the tests make
// incomplete entries.
void Register(const char* clsid, const DWORD* type, const char* name, const char* path, const DWORD* exType = nullptr) {
    const std::string plug = std::string("Software\\MIDI Plugins\\") + clsid;
    const DWORD zero = 0;
    // Makes sure the plug-in's key exists even when no type is given.
    SetValue(plug, "Dummy", REG_DWORD, &zero, 4, HKEY_LOCAL_MACHINE);
    if (type) SetValue(plug, "Type", REG_DWORD, type, 4, HKEY_LOCAL_MACHINE);
    if (exType) SetValue(plug, "ExType", REG_DWORD, exType, 4, HKEY_LOCAL_MACHINE);
    const std::string cls = std::string("CLSID\\") + clsid;
    if (name) SetValue(cls, nullptr, REG_SZ, name, static_cast<DWORD>(std::strlen(name) + 1), HKEY_CLASSES_ROOT);
    if (path)
        SetValue(cls + "\\InProcServer32", nullptr, REG_SZ, path, static_cast<DWORD>(std::strlen(path) + 1),
                 HKEY_CLASSES_ROOT);
}

TEST(MidiFxPlugInList, ListsTheValidRegisteredPlugInsOfAType) {
    tKWLIST* list = nullptr;
    ASSERT_EQ(KwList_CreateExZ(&list, sizeof(tKWOMPS_PLUGIN_INFO), 0, 8, KWLIST_ARRAY, 0, 0, 0), S_OK);
    EXPECT_EQ(KwOMPS_BuildPlugList(list, 1, 0xFF), KWOMPS_S_NOMORE);  // no key at all
    EXPECT_EQ(list->nItems, 0);
    // A path that exists on Linux, so that entries using it pass as having their library file in
    // place.
    const char* exists = "/proc/self/exe";
    const DWORD one = 1, two = 2, ex = 0x100;
    Register("{A0000000-0000-0000-0000-000000000001}", &one, "Echo", exists, &ex);
    Register("{A0000000-0000-0000-0000-000000000002}", nullptr, "No type", exists);
    // From here on entries lack something or do not match: this one has neither a class name nor a
    // server, and those after it have no server path, a path to no file, and type 2 where 1 is
    // wanted.
    Register("{A0000000-0000-0000-0000-000000000003}", &one, nullptr, nullptr);
    Register("{A0000000-0000-0000-0000-000000000004}", &one, "No server", nullptr);
    Register("{A0000000-0000-0000-0000-000000000005}", &one, "Missing", "/nonexistent/plugin.so");
    Register("{A0000000-0000-0000-0000-000000000006}", &two, "Other", exists);
    // Complete and of the wanted type, yet left out because of its class id.
    Register("{E8E172C2-DD34-4272-A2D3-0A1C65DF0154}", &one, "Skipped", exists);
    EXPECT_EQ(KwOMPS_BuildPlugList(list, 1, 0xFF), KWOMPS_S_NOMORE);
    ASSERT_EQ(list->nItems, 1);
    const auto* info = static_cast<tKWOMPS_PLUGIN_INFO*>(KwList_ItemPtr(list, 0));
    EXPECT_STREQ(info->name, "Echo");
    EXPECT_STREQ(info->path, exists);
    // Type 1 combined with ExType 0x100. Under the mask 0xFF it still compares as 1, which is why
    // it was listed.
    EXPECT_EQ(info->type, 0x101u);
    EXPECT_EQ(KwOMPS_BuildPlugList(list, 0, 0xFF), KWOMPS_S_NOMORE);  // want 0 matches nothing
    // The entry from the previous build is still there, so a build does not empty the list first.
    EXPECT_EQ(list->nItems, 1);

    // The host's lookup fills a descriptor by its class id.
    IOMPSHost* host = nullptr;
    ASSERT_EQ(KwOMPS_CreateOMPSHost(&host), S_OK);
    tKWOMPS_PLUGIN_INFO look{};
    look.clsid = info->clsid;
    // Set by the caller and checked below: the lookup fills in the name but leaves the kind alone.
    look.kind = 2;
    EXPECT_EQ(host->LookUpPlugIn(&look), S_OK);
    EXPECT_STREQ(look.name, "Echo");
    EXPECT_EQ(look.kind, 2);
    look = {};
    look.clsid = kPageClsid;
    EXPECT_EQ(host->LookUpPlugIn(&look), KWOMPS_S_NOMORE);

    // A key name that is not a class id ends the build with the parse error.
    Register("not-a-class-id", &one, "Bad", exists);
    const HRESULT hr = KwOMPS_BuildPlugList(list, 1, 0xFF);
    EXPECT_TRUE(FAILED(hr));
    host->Release();
    KwList_Destroy(list);
}

TEST(MidiFxPlugInList, InsertPointerAppendsOutsideTheList) {
    tKWLIST* list = nullptr;
    ASSERT_EQ(KwList_CreateExZ(&list, sizeof(ULONG_PTR), 0, 8, 0, 0, 0, 0), S_OK);
    ASSERT_EQ(KwList_InsertPointer(list, 0, 10), S_OK);
    // 99 lies far past the single item, so the value goes to the end, at index 1.
    ASSERT_EQ(KwList_InsertPointer(list, 99, 30), S_OK);
    // Goes in before the 30 and moves it up, so the list reads 10, 20, 30.
    ASSERT_EQ(KwList_InsertPointer(list, 1, 20), S_OK);
    ASSERT_EQ(list->nItems, 3);
    for (LONG i = 0; i < 3; ++i) EXPECT_EQ(reinterpret_cast<ULONG_PTR>(KwList_Word(list, i)), ULONG_PTR(10 * (i + 1)));
    KwList_Destroy(list);
}

}  // namespace
