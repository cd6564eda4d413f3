// Filter cache elements in project streams: the exact record written, keyframes and plug-in
// state restored, an element of a missing plug-in stepped over, sizes a stream cannot hold
// refused before anything is allocated, class id translation, cookies and the cache list.
#include <vector>

#include "kernel/imaging/vfx/tests/vfxtest.h"
#include "kernel/imaging/vfx/vfx_internal.h"

namespace {

using vfxtest::Ptr;

// No class is registered under this id, so elements that carry it stand for a plug-in that is not
// installed.
const CLSID kUnknownClass{0x7E57F0A1, 0x0001, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0x7F}};

struct Stream {
    IStream* s = nullptr;
    Stream() { EXPECT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &s), S_OK); }
    // Delegates to the default constructor for the stream, then goes back to the start, because
    // Write leaves the position behind the last byte and the loaders read from the current
    // position.
    explicit Stream(const std::vector<BYTE>& bytes) : Stream() {
        s->Write(bytes.data(), ULONG(bytes.size()), nullptr);
        Rewind();
    }
    ~Stream() { s->Release(); }
    void Rewind() {
        LARGE_INTEGER zero{};
        s->Seek(zero, STREAM_SEEK_SET, nullptr);
    }
    // Returns the whole content whatever the position was, and leaves the position at the end. A
    // test that loads from the stream afterwards has to call Rewind first.
    std::vector<BYTE> Bytes() {
        STATSTG st{};
        s->Stat(&st, STATFLAG_NONAME);
        std::vector<BYTE> out(size_t(st.cbSize.QuadPart));
        Rewind();
        ULONG got = 0;
        s->Read(out.data(), ULONG(out.size()), &got);
        return out;
    }
    ULONGLONG Position() {
        LARGE_INTEGER zero{};
        ULARGE_INTEGER here{};
        // A seek by zero from the current position moves nothing and returns the position, which
        // tells how much a loader consumed.
        s->Seek(zero, STREAM_SEEK_CUR, &here);
        return here.QuadPart;
    }
};

void Put32(std::vector<BYTE>& v, DWORD x) {
    for (int i = 0; i < 4; ++i) v.push_back(BYTE(x >> (8 * i)));
}

// Builds an element header of 4 + 16 + 4 + 4 + 24 = 52 bytes. headerSize is only the number stored
// in the first field and does not change the length built, so a test can store 40 or 60 in front
// of the same 52 bytes.
std::vector<BYTE> Header(const CLSID& clsid, DWORD headerSize, DWORD state, DWORD keys) {
    std::vector<BYTE> v;
    Put32(v, headerSize);
    const BYTE* id = reinterpret_cast<const BYTE*>(&clsid);
    v.insert(v.end(), id, id + 16);
    Put32(v, state);
    Put32(v, keys);
    v.resize(v.size() + 12 + 12, 0);  // reserved, time, type, flags, count
    return v;
}

class VfxFilterCache : public vfxtest::Fixture {
protected:
    void SetUp() override {
        Fixture::SetUp();
        // Only enumerated video plug-ins are made from a project.
        tKWLIST* plugins = nullptr;
        ASSERT_TRUE(KwVideoPlugin_EnumeratePlugins(&plugins, FALSE));
        KwList_Destroy(plugins);
    }
    void TearDown() override {
        // Runs before the base TearDown, so the list's plug-in instances go while the fixture
        // still stands. list_ is null here if the test loaded nothing.
        KwVideoPlugin_DestroyCacheList(list_);
        Fixture::TearDown();
    }
    // Null until a test fills it; tKWVIDEOFILTERCACHE::Create makes the list for the first element
    // it loads.
    tKWLIST* list_ = nullptr;
};

TEST_F(VfxFilterCache, ElementWithoutStateOrKeyframesIsWrittenAsTheFiftyTwoByteHeader) {
    tKWVIDEOFILTERCACHE e{};
    e.clsid = kUnknownClass;
    e.type = 2;
    e.flags = 0x16;
    e.count = 1;
    Stream out;
    ASSERT_EQ(e.Persist(out.s, 0), S_OK);
    // 0x34 is 52, the header's own size. After the 16-byte class id come 20 zero bytes: state
    // size, keyframe count and 12 more. Type, flags and count follow as 4-byte values, so 4 + 16 +
    // 20 + 12 = 52.
    std::vector<BYTE> expected = {0x34, 0, 0, 0};
    const BYTE* id = reinterpret_cast<const BYTE*>(&kUnknownClass);
    expected.insert(expected.end(), id, id + 16);
    expected.resize(expected.size() + 20, 0);
    for (BYTE b : {2, 0, 0, 0, 0x16, 0, 0, 0, 1, 0, 0, 0}) expected.push_back(b);
    EXPECT_EQ(out.Bytes(), expected);
}

TEST_F(VfxFilterCache, StateAndKeyframesRoundTripWithTransientFlagBitsDropped) {
    tKWVIDEOFILTERCACHE e{};
    ASSERT_EQ(KwVideoFilterCache_Init(&e, CLSID_TestVfxInvert, 2, nullptr, 0, 0), S_OK);
    EXPECT_EQ(e.count, 1u);
    EXPECT_EQ(e.flags & 0x3E, 0x2u | 0x4u | 0x8u);  // from the description's capability word
    const double values[3] = {0.25, 0.5, 0.75};
    const DWORD flags[3] = {0, 0x7, 0x10};
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(KwVideoKeyframe_Insert(&e, i * 1000, DWORD(i), flags[i], nullptr, &values[i], sizeof(double),
                                         nullptr),
                  S_OK);
    Stream out;
    ASSERT_EQ(e.Persist(out.s, 0), S_OK);
    const std::vector<BYTE> bytes = out.Bytes();
    // Header, eight bytes of state, then three keyframes of 28 + 8 bytes.
    ASSERT_EQ(bytes.size(), 52u + 8 + 3 * 36);
    // The second keyframe starts at 52 + 8 + 36 = 96. Within a keyframe the flags sit at offset
    // 20, so byte 116 is checked: bit 0x1 stays, bits 0x2 and 0x4 are left out.
    const size_t second = 52 + 8 + 36;
    EXPECT_EQ(bytes[second + 20], 0x1);  // flags 0x7 written as 0x1

    out.Rewind();
    CLSID read{};
    ASSERT_EQ(tKWVIDEOFILTERCACHE::Create(out.s, 0, &list_, nullptr, 0, &read), S_OK);
    EXPECT_EQ(read, CLSID_TestVfxInvert);
    ASSERT_EQ(list_->nItems, 1);
    auto* back = static_cast<tKWVIDEOFILTERCACHE*>(KwList_Word(list_, 0));
    EXPECT_EQ(back->cookie, 17);
    ASSERT_NE(back->keyframes, nullptr);
    ASSERT_EQ(back->keyframes->nItems, 3);
    for (LONG i = 0; i < 3; ++i) {
        const auto* k = static_cast<tKWVIDEOKEYFRAME*>(KwList_ItemPtr(back->keyframes, i));
        EXPECT_EQ(k->time, i * 1000);
        EXPECT_EQ(k->curve, DWORD(i));
        EXPECT_EQ(*reinterpret_cast<const double*>(k->block), values[i]);
    }
    KwVideoFilterCache_UnInit(&e);
}

TEST_F(VfxFilterCache, ElementOfAMissingPluginIsSkippedAndTheNextOneRebuilt) {
    tKWVIDEOFILTERCACHE missing{};
    missing.clsid = kUnknownClass;
    missing.type = 2;
    const double v = 0.5;
    ASSERT_EQ(KwVideoKeyframe_Insert(&missing, 10, 0, 0, nullptr, &v, sizeof v, nullptr), S_OK);
    tKWVIDEOFILTERCACHE good{};
    ASSERT_EQ(KwVideoFilterCache_Init(&good, CLSID_TestVfxFade, 5, nullptr, 0, 1), S_OK);
    Stream out;
    ASSERT_EQ(missing.Persist(out.s, 0), S_OK);
    ASSERT_EQ(good.Persist(out.s, 0), S_OK);
    out.Rewind();
    // Taken after good is initialised, so that only the two loads are counted: none for the
    // missing class, one for the fade.
    const long before = vfxtest::Record()->created;
    CLSID read{};
    const HRESULT first = tKWVIDEOFILTERCACHE::Create(out.s, 0, &list_, nullptr, 0, &read);
    EXPECT_EQ(first, REGDB_E_CLASSNOTREG);
    // The stored id is reported even though the load fails, so a caller can tell which plug-in is
    // absent.
    EXPECT_EQ(read, kUnknownClass);
    // Header 52, keyframe 28 and its block 8 make 88, the first byte of the next element. Stopping
    // anywhere else would make the second load take other bytes for a header.
    EXPECT_EQ(out.Position(), 52u + 28 + 8);
    ASSERT_EQ(tKWVIDEOFILTERCACHE::Create(out.s, 0, &list_, nullptr, 0, &read), S_OK);
    EXPECT_EQ(read, CLSID_TestVfxFade);
    EXPECT_EQ(list_->nItems, 1);
    EXPECT_EQ(vfxtest::Record()->created, before + 1);
    KwVideoFilterCache_UnInit(&missing);
    KwVideoFilterCache_UnInit(&good);
}

TEST_F(VfxFilterCache, AClassOutsideTheVideoPluginListIsNeverMade) {
    // Registered as a server, but not in the image-transform category.
    vfxtest::UnregisterClass(CLSID_TestVfxInvert);
    vfxtest::RegisterClass(CLSID_TestVfxInvert, "Test Invert", false);
    tKWLIST* plugins = nullptr;  // the rescan this change causes probes the others
    ASSERT_TRUE(KwVideoPlugin_EnumeratePlugins(&plugins, FALSE));
    KwList_Destroy(plugins);
    tKWVIDEOFILTERCACHE e{};
    e.clsid = CLSID_TestVfxInvert;
    Stream out;
    ASSERT_EQ(e.Persist(out.s, 0), S_OK);
    out.Rewind();
    // Taken after the rescan, whose probing would otherwise be counted.
    const long before = vfxtest::Record()->created;
    EXPECT_EQ(tKWVIDEOFILTERCACHE::Create(out.s, 0, &list_, nullptr, 0, nullptr), REGDB_E_CLASSNOTREG);
    EXPECT_EQ(vfxtest::Record()->created, before);
}

TEST_F(VfxFilterCache, SizesTheStreamCannotHoldAreReadFaults) {
    struct Case {
        const char* what;
        std::vector<BYTE> bytes;
    };
    std::vector<Case> cases;
    {
        std::vector<BYTE> v;
        Put32(v, 0xFFFFFFFF);
        v.resize(64, 0);
        cases.push_back({"header size 0xFFFFFFFF", v});
    }
    {
        std::vector<BYTE> v = Header(CLSID_TestVfxInvert, 52, 0x7FFFFFFF, 0);
        v.resize(v.size() + 10, 0);
        cases.push_back({"state 0x7FFFFFFF with 10 bytes left", v});
    }
    {
        // A keyframe takes at least 28 bytes, so the 56 bytes left could hold two, against
        // 268,435,456 announced.
        std::vector<BYTE> v = Header(CLSID_TestVfxInvert, 52, 0, 0x10000000);
        v.resize(v.size() + 56, 0);
        cases.push_back({"more keyframes than bytes", v});
    }
    cases.push_back({"header shorter than 52", Header(CLSID_TestVfxInvert, 40, 0, 0)});
    cases.push_back({"short header", std::vector<BYTE>{0x34, 0, 0, 0, 1, 2}});
    {
        std::vector<BYTE> v = Header(CLSID_TestVfxInvert, 52, 0, 1);
        // A keyframe header of 28 bytes: 4 for its size, 8 + 12 for the fields between, 4 for the
        // block size. The header is whole; only the block it announces is missing.
        Put32(v, 28);
        v.resize(v.size() + 8 + 12, 0);
        Put32(v, 0x7FFFFFFF);  // block size
        cases.push_back({"keyframe block larger than the stream", v});
    }
    for (const Case& c : cases) {
        Stream in(c.bytes);
        EXPECT_EQ(tKWVIDEOFILTERCACHE::Create(in.s, 0, &list_, nullptr, 0, nullptr), KWVFX_E_READFAULT) << c.what;
    }
    // A failing call may or may not have made the list, but no half-read element may be left in
    // it.
    EXPECT_TRUE(list_ == nullptr || list_->nItems == 0);
    // A longer header is read, its extra bytes skipped.
    std::vector<BYTE> longer = Header(CLSID_TestVfxFade, 60, 0, 0);
    longer.resize(60, 0xAB);
    Stream in(longer);
    EXPECT_EQ(tKWVIDEOFILTERCACHE::Create(in.s, 0, &list_, nullptr, 0, nullptr), S_OK);
    EXPECT_EQ(in.Position(), 60u);
}

TEST_F(VfxFilterCache, TranslationFollowsChainsAndStopsOnCycles) {
    const GUID p{1, 0, 0, {}}, q{2, 0, 0, {}}, r{3, 0, 0, {}};
    const tKWGUIDTRANSLATIONTABLE chain[2] = {{p, q}, {q, r}};
    GUID id = p;
    EXPECT_EQ(KwVideoFilterCache_TranslateGuid(chain, 2, &id), 2);
    EXPECT_EQ(id, r);
    const tKWGUIDTRANSLATIONTABLE cycle[2] = {{p, q}, {q, p}};
    id = p;
    // p and q replace each other endlessly, so the count is capped at 100.
    EXPECT_EQ(KwVideoFilterCache_TranslateGuid(cycle, 2, &id), 100);
    // A stored old id becomes the new plug-in.
    const tKWGUIDTRANSLATIONTABLE replace[1] = {{kUnknownClass, CLSID_TestVfxFade}};
    tKWVIDEOFILTERCACHE old{};
    old.clsid = kUnknownClass;
    Stream out;
    ASSERT_EQ(old.Persist(out.s, 0), S_OK);
    out.Rewind();
    CLSID read{};
    // The table is applied before the plug-in is looked up, and read receives the translated id,
    // not the stored one.
    EXPECT_EQ(tKWVIDEOFILTERCACHE::Create(out.s, 0, &list_, replace, 1, &read), S_OK);
    EXPECT_EQ(read, CLSID_TestVfxFade);
}

TEST_F(VfxFilterCache, CookiesAndElementRemoval) {
    EXPECT_EQ(KwVideoFilterCache_CreateNewCookie(nullptr), 17);
    ASSERT_EQ(KwVideoPlugin_CreateCacheList(&list_), S_OK);
    for (const CLSID* id : {&CLSID_TestVfxFade, &CLSID_TestVfxInvert}) {
        // Allocated on the heap because list_ takes the element over: removal and
        // KwVideoPlugin_DestroyCacheList dispose of it. The list stores the pointer itself, hence
        // &e with a count of 1 below.
        auto* e = static_cast<tKWVIDEOFILTERCACHE*>(std::calloc(1, sizeof(tKWVIDEOFILTERCACHE)));
        ASSERT_EQ(KwVideoFilterCache_Init(e, *id, 2, nullptr, 0, 1), S_OK);
        // Derived from the list as it stands before the insert: 17 while it is empty, 18 once the
        // first element is in.
        e->cookie = KwVideoFilterCache_CreateNewCookie(list_);
        KwList_InsertList(list_, list_->nItems, &e, 1);
    }
    EXPECT_EQ(static_cast<tKWVIDEOFILTERCACHE*>(KwList_Word(list_, 1))->cookie, 18);
    tKWVIDEOFILTERCACHE* found = nullptr;
    LONG index = -1;
    EXPECT_TRUE(KwVideoFilterCache_FindByCookie(&found, &index, list_, 18));
    EXPECT_EQ(index, 1);
    EXPECT_FALSE(KwVideoFilterCache_FindByCookie(&found, &index, list_, 19));
    EXPECT_EQ(found, nullptr);
    EXPECT_EQ(KwVideoPlugin_DestroyCacheElem(list_, kUnknownClass), S_FALSE);
    EXPECT_EQ(list_->nItems, 2);
    EXPECT_EQ(KwVideoPlugin_DestroyCacheElem(list_, CLSID_TestVfxFade), S_OK);
    ASSERT_EQ(list_->nItems, 1);
    EXPECT_EQ(static_cast<tKWVIDEOFILTERCACHE*>(KwList_Word(list_, 0))->clsid, CLSID_TestVfxInvert);
    // A plug-in without property pages gives a zeroed view.
    auto* e = static_cast<tKWVIDEOFILTERCACHE*>(std::calloc(1, sizeof(tKWVIDEOFILTERCACHE)));
    ASSERT_EQ(KwVideoFilterCache_Init(e, CLSID_TestVfxFade, 5, nullptr, 0, 1), S_OK);
    EXPECT_EQ(KwVideoFilterCache_InitView(e, 0, nullptr, 0), S_OK);
    EXPECT_EQ(e->view.page, nullptr);
    // This element never joined a list, so its contents and its memory are both given back by
    // hand.
    KwVideoFilterCache_UnInit(e);
    std::free(e);
}

}  // namespace

namespace {

TEST_F(VfxFilterCache, AWholeListRoundTripsAndSkipsMissingPlugins) {
    ASSERT_EQ(KwVideoPlugin_CreateCacheList(&list_), S_OK);
    for (const CLSID* id : {&CLSID_TestVfxInvert, &kUnknownClass, &CLSID_TestVfxFade}) {
        auto* e = static_cast<tKWVIDEOFILTERCACHE*>(std::calloc(1, sizeof(tKWVIDEOFILTERCACHE)));
        // Init needs the plug-in itself, so the element of the unknown class gets only its id.
        if (*id == kUnknownClass) e->clsid = kUnknownClass;
        else ASSERT_EQ(KwVideoFilterCache_Init(e, *id, 2, nullptr, 0, 1), S_OK);
        const double v = 0.5;
        KwVideoKeyframe_Insert(e, 100, 0, 0, nullptr, &v, sizeof v, nullptr);
        e->cookie = KwVideoFilterCache_CreateNewCookie(list_);
        KwList_InsertList(list_, list_->nItems, &e, 1);
    }
    Stream s;
    ASSERT_EQ(KwVideoPlugin_PersistCacheList(list_, s.s), S_OK);
    s.Rewind();
    tKWLIST* back = nullptr;
    LONG missing = 0;
    ASSERT_EQ(KwVideoPlugin_LoadCacheList(s.s, &back, nullptr, 0, &missing), S_OK);
    EXPECT_EQ(missing, 1);
    ASSERT_EQ(back->nItems, 2);
    EXPECT_EQ(static_cast<tKWVIDEOFILTERCACHE*>(KwList_Word(back, 0))->clsid, CLSID_TestVfxInvert);
    // The unknown element stood between these two, so the fade can only load if the skip passed
    // exactly that element's header and keyframe.
    EXPECT_EQ(static_cast<tKWVIDEOFILTERCACHE*>(KwList_Word(back, 1))->clsid, CLSID_TestVfxFade);
    EXPECT_EQ(static_cast<tKWVIDEOFILTERCACHE*>(KwList_Word(back, 0))->keyframes->nItems, 1);
    KwVideoPlugin_DestroyCacheList(back);
    // A count the stream cannot hold.
    std::vector<BYTE> bytes;
    Put32(bytes, 1000);
    // After the 4-byte count 56 bytes remain, while 1000 elements need at least 52,000.
    bytes.resize(60, 0);
    Stream bad(bytes);
    // back still holds the address of the list destroyed above, so the null check shows that a
    // failing load overwrites it.
    EXPECT_EQ(KwVideoPlugin_LoadCacheList(bad.s, &back, nullptr, 0, nullptr), KWVFX_E_READFAULT);
    EXPECT_EQ(back, nullptr);
}

}  // namespace
