// The shared IUnknown of the kernel's and plug-ins' own objects: what QueryInterface answers
// for each interface of an object with two and for refused interfaces in both forms, the
// count with destruction on the last Release (and a Release at 0 that changes nothing), and
// handing a new object out as an interface it has or lacks.
#include <gtest/gtest.h>

#include "kernel/foundation/comobject.h"

namespace {

DEFINE_GUID(IID_ITestFirst, 0x1D0C0001, 0x7A11, 0x4B22, 0x93, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0x01);
DEFINE_GUID(IID_ITestSecond, 0x1D0C0002, 0x7A11, 0x4B22, 0x93, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0x02);
DEFINE_GUID(IID_ITestOther, 0x1D0C0003, 0x7A11, 0x4B22, 0x93, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0x03);

struct ITestFirst : IUnknown {
    virtual int STDMETHODCALLTYPE First() = 0;
};
struct ITestSecond : IUnknown {
    virtual int STDMETHODCALLTYPE Second() = 0;
};

int g_live = 0;

class Both final : public KwComObject<ITestFirst, ITestSecond> {
public:
    Both() { ++g_live; }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        return Answer(iid, out, IID_ITestFirst, IID_ITestSecond);
    }
    int STDMETHODCALLTYPE First() override { return 1; }
    int STDMETHODCALLTYPE Second() override { return 2; }

private:
    ~Both() override { --g_live; }
};

// An object whose interface has a destroying slot of its own: the last Release goes there.
// Its callers rely on a refused interface leaving their pointer alone.
class Routed final : public KwComObject<ITestFirst> {
public:
    explicit Routed(int* destroyed) : destroyed_(destroyed) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        return AnswerKeeping(iid, out, IID_ITestFirst);
    }
    int STDMETHODCALLTYPE First() override { return 1; }
    void DeletingDestructor(DWORD flags) {
        ++*destroyed_;
        if (flags & 1) delete this;
    }

private:
    ~Routed() override = default;
    void Destroy() override { DeletingDestructor(1); }
    int* destroyed_;
};

class ComObjectTest : public ::testing::Test {
protected:
    void SetUp() override { g_live = 0; }
    void TearDown() override { EXPECT_EQ(g_live, 0) << "an object leaked or was freed twice"; }
};

TEST_F(ComObjectTest, QueryInterfaceAnswersEachInterfaceAndNothingElse) {
    auto* o = new Both();
    o->AddRef();
    struct Case {
        const IID* iid;
        HRESULT result;
        int which;  // 1: First, 2: Second, 0: none
    } const cases[] = {
        {&IID_IUnknown, S_OK, 1},
        {&IID_ITestFirst, S_OK, 1},
        {&IID_ITestSecond, S_OK, 2},
        {&IID_ITestOther, E_NOINTERFACE, 0},
        {&IID_IClassFactory, E_NOINTERFACE, 0},
    };
    for (const Case& c : cases) {
        void* out = reinterpret_cast<void*>(1);
        EXPECT_EQ(o->QueryInterface(*c.iid, &out), c.result);
        if (c.which == 0) {
            EXPECT_EQ(out, nullptr) << "a refused interface leaves the caller's pointer null";
            continue;
        }
        ASSERT_NE(out, nullptr);
        if (c.which == 1) {
            EXPECT_EQ(out, static_cast<ITestFirst*>(o));
            EXPECT_EQ(static_cast<ITestFirst*>(out)->First(), 1);
        } else {
            EXPECT_EQ(out, static_cast<ITestSecond*>(o));
            EXPECT_EQ(static_cast<ITestSecond*>(out)->Second(), 2);
        }
        EXPECT_EQ(static_cast<IUnknown*>(out)->Release(), 1u) << "each answer added one reference";
    }
    EXPECT_EQ(o->QueryInterface(IID_ITestFirst, nullptr), E_POINTER);
    EXPECT_EQ(o->Release(), 0u);
}

// The objects folded onto the base answered a refused interface in two ways: the caller's
// pointer nulled, or left as the caller had it. Each form keeps its own.
TEST_F(ComObjectTest, RefusedInterfacesNullOrKeepTheCallersPointer) {
    int destroyed = 0;
    auto* both = new Both();
    auto* routed = new Routed(&destroyed);
    both->AddRef();
    routed->AddRef();
    void* const kCallers = reinterpret_cast<void*>(0x1);
    struct Case {
        IUnknown* object;
        const IID* iid;
        HRESULT result;
        void* outAfter;  // kCallers: untouched; null; or the interface
    } const cases[] = {
        {static_cast<ITestFirst*>(both), &IID_ITestOther, E_NOINTERFACE, nullptr},
        {static_cast<ITestFirst*>(both), &IID_ITestFirst, S_OK, static_cast<ITestFirst*>(both)},
        {routed, &IID_ITestOther, E_NOINTERFACE, kCallers},
        {routed, &IID_ITestSecond, E_NOINTERFACE, kCallers},
        {routed, &IID_ITestFirst, S_OK, static_cast<ITestFirst*>(routed)},
        {routed, &IID_IUnknown, S_OK, static_cast<ITestFirst*>(routed)},
    };
    for (const Case& c : cases) {
        void* out = kCallers;
        EXPECT_EQ(c.object->QueryInterface(*c.iid, &out), c.result);
        EXPECT_EQ(out, c.outAfter);
        if (c.result == S_OK) static_cast<IUnknown*>(out)->Release();
    }
    EXPECT_EQ(routed->QueryInterface(IID_ITestFirst, nullptr), E_POINTER);
    EXPECT_EQ(both->Release(), 0u);
    EXPECT_EQ(routed->Release(), 0u);
    EXPECT_EQ(destroyed, 1);
}

TEST_F(ComObjectTest, LastReleaseThroughEitherInterfaceDestroysOnce) {
    auto* o = new Both();
    EXPECT_EQ(o->AddRef(), 1u);
    ITestSecond* second = nullptr;
    ASSERT_EQ(o->QueryInterface(IID_ITestSecond, reinterpret_cast<void**>(&second)), S_OK);
    EXPECT_EQ(static_cast<ITestFirst*>(o)->Release(), 1u);
    EXPECT_EQ(g_live, 1);
    EXPECT_EQ(second->Release(), 0u);
    EXPECT_EQ(g_live, 0);
}

TEST_F(ComObjectTest, ReleaseAtZeroChangesNothing) {
    auto* o = new Both();
    EXPECT_EQ(o->Release(), 0u) << "an object nobody holds is not destroyed by a stray Release";
    EXPECT_EQ(g_live, 1);
    EXPECT_EQ(o->AddRef(), 1u);
    EXPECT_EQ(o->Release(), 0u);
    EXPECT_EQ(g_live, 0);
}

TEST_F(ComObjectTest, LastReleaseGoesToTheObjectsOwnDestroyingSlot) {
    int destroyed = 0;
    auto* o = new Routed(&destroyed);
    o->AddRef();
    o->AddRef();
    EXPECT_EQ(o->Release(), 1u);
    EXPECT_EQ(destroyed, 0);
    EXPECT_EQ(o->Release(), 0u);
    EXPECT_EQ(destroyed, 1);
}

TEST_F(ComObjectTest, HandOutGivesTheInterfaceOrDestroysTheObject) {
    void* out = nullptr;
    ASSERT_EQ(KwComObject_HandOut(new Both(), IID_ITestSecond, &out), S_OK);
    EXPECT_EQ(g_live, 1);
    EXPECT_EQ(static_cast<ITestSecond*>(out)->Second(), 2);
    EXPECT_EQ(static_cast<ITestSecond*>(out)->Release(), 0u) << "the caller holds the only reference";
    EXPECT_EQ(g_live, 0);

    out = reinterpret_cast<void*>(1);
    EXPECT_EQ(KwComObject_HandOut(new Both(), IID_ITestOther, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(g_live, 0) << "an object nobody could take is gone again";

    out = reinterpret_cast<void*>(1);
    EXPECT_EQ(KwComObject_HandOut(static_cast<Both*>(nullptr), IID_ITestFirst, &out), E_OUTOFMEMORY);
    EXPECT_EQ(out, nullptr);
}

}  // namespace
