// COM runtime: GUID text in both encodings, apartment counts per thread, task memory,
// activation through the registry store and a test server library, and the Global
// Interface Table across threads.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/com.h"
#include "testing/testenv.h"

#ifdef KW_TEST_COM_SERVER
#include <dlfcn.h>

#include "platform/module.h"
#include "platform/registry.h"
#include "servers/test_com_server.h"
#endif

namespace {

// The first three fields print as numbers, while the last eight bytes print in memory order, two
// in the fourth group and six in the fifth. The differing digits make a swapped byte or group
// visible in the text.
const GUID kSample = {0x0123ABCD, 0x4567, 0x89EF, {0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10}};
const char kSampleText[] = "{0123ABCD-4567-89EF-FEDC-BA9876543210}";

// Widens one char at a time without decoding, which is right for ASCII text only. The pointer must
// not be null.
std::u16string Wide(const char* s) {
    return std::u16string(s, s + std::strlen(s));
}

TEST(GuidText, FormatsUpperCaseBracedInBothEncodings) {
    OLECHAR wide[CHARS_IN_GUID];
    // The wide function counts the terminator in its result, whereas the narrow one below returns
    // 38, the characters alone. Both return 0 when the buffer is one element too short.
    EXPECT_EQ(StringFromGUID2(kSample, wide, CHARS_IN_GUID), CHARS_IN_GUID);
    EXPECT_EQ(std::u16string(wide), Wide(kSampleText));
    EXPECT_EQ(StringFromGUID2(kSample, wide, CHARS_IN_GUID - 1), 0);

    char narrow[CHARS_IN_GUID];
    EXPECT_EQ(PlatformGuidToStringA(kSample, narrow, sizeof narrow), 38);
    EXPECT_STREQ(narrow, kSampleText);
    // 38 bytes would hold the characters but not the terminator, so the call must fail instead of
    // cutting the text short.
    EXPECT_EQ(PlatformGuidToStringA(kSample, narrow, 38), 0);

    LPOLESTR text = nullptr;
    ASSERT_EQ(StringFromCLSID(IID_IStream, &text), S_OK);
    EXPECT_EQ(std::u16string(text), u"{0000000C-0000-0000-C000-000000000046}");
    // The string was allocated for the caller, who frees it with the task allocator. It must go
    // before text is reused for the next result.
    CoTaskMemFree(text);
    ASSERT_EQ(StringFromIID(IID_ISequentialStream, &text), S_OK);
    EXPECT_EQ(std::u16string(text), u"{0C733A30-2A1C-11CE-ADE5-00AA0044773D}");
    CoTaskMemFree(text);
}

TEST(GuidText, ParsesEitherCaseAndRoundTrips) {
    GUID g{};
    ASSERT_EQ(CLSIDFromString(Wide(kSampleText).c_str(), &g), S_OK);
    EXPECT_EQ(g, kSample);
    ASSERT_EQ(IIDFromString(u"{0123abcd-4567-89ef-fedc-ba9876543210}", &g), S_OK);
    EXPECT_EQ(g, kSample);
    ASSERT_EQ(PlatformGuidFromStringA("{0123abcd-4567-89EF-fedc-BA9876543210}", &g), S_OK);
    EXPECT_EQ(g, kSample);

    for (int i = 0; i < 20; ++i) {
        GUID fresh{};
        ASSERT_EQ(CoCreateGuid(&fresh), S_OK);
        EXPECT_NE(fresh, GUID_NULL);
        // The version sits in the top four bits of Data3; 0x4C3B, for instance, shifts down to 4.
        EXPECT_EQ(fresh.Data3 >> 12, 4);  // random-version GUIDs
        char text[CHARS_IN_GUID];
        ASSERT_EQ(PlatformGuidToStringA(fresh, text, sizeof text), 38);
        GUID back{};
        ASSERT_EQ(PlatformGuidFromStringA(text, &back), S_OK);
        EXPECT_EQ(back, fresh);
    }
}

TEST(GuidText, RefusesEveryOtherForm) {
    const char* bad[] = {
        "",
        "{",
        "0123ABCD-4567-89EF-FEDC-BA9876543210",     // no braces
        "{0123ABCD-4567-89EF-FEDC-BA9876543210",    // no closing brace
        "{0123ABCD-4567-89EF-FEDC-BA9876543210}x",  // trailing text
        " {0123ABCD-4567-89EF-FEDC-BA9876543210}",  // leading space
        "{0123ABCD-4567-89EF-FEDCBA9876543210}",    // missing dash
        "{0123ABCD-4567-89EF-FEDC-BA987654321}",    // short last group
        "{0123ABCD-4567-89EF-FEDC-BA98765432100}",  // long last group
        "{0123ABC-D4567-89EF-FEDC-BA9876543210}",   // dash misplaced
        "{0123ABCG-4567-89EF-FEDC-BA9876543210}",   // not hex
        "{+123ABCD-4567-89EF-FEDC-BA9876543210}",
        "(0123ABCD-4567-89EF-FEDC-BA9876543210)",
        "MyServer.Class",
    };
    for (const char* text : bad) {
        SCOPED_TRACE(text);
        // Starting from a real GUID shows that a failed parse clears the output: had the function
        // left it alone, kSample would still be there. It is filled again before the next parser
        // because the first has just cleared it.
        GUID g = kSample;
        EXPECT_EQ(PlatformGuidFromStringA(text, &g), CO_E_CLASSSTRING);
        EXPECT_EQ(g, GUID_NULL);
        g = kSample;
        EXPECT_EQ(CLSIDFromString(Wide(text).c_str(), &g), CO_E_CLASSSTRING);
        EXPECT_EQ(g, GUID_NULL);
        // The same bad text gives a different code here: IIDFromString reports E_INVALIDARG where
        // CLSIDFromString reports CO_E_CLASSSTRING.
        EXPECT_EQ(IIDFromString(Wide(text).c_str(), &g), E_INVALIDARG);
    }
    GUID g{};
    // A null string counts as bad text, while a null output pointer is a bad argument, so the
    // codes differ.
    EXPECT_EQ(CLSIDFromString(nullptr, &g), CO_E_CLASSSTRING);
    EXPECT_EQ(CLSIDFromString(u"{0123ABCD-4567-89EF-FEDC-BA9876543210}", nullptr), E_INVALIDARG);
}

TEST(Apartment, CountsPerThreadAndRefusesAModeChange) {
    // Run on fresh threads so the test program's own state does not matter.
    std::thread([] {
        EXPECT_EQ(CoInitialize(nullptr), S_OK);
        // A repeated call in the same mode returns S_FALSE but still counts, as does
        // OleInitialize, which brings the count to three.
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_FALSE);
        EXPECT_EQ(OleInitialize(nullptr), S_FALSE);
        // The refused call adds nothing to the count, so three uninitialise calls, not four, bring
        // this thread back to zero.
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), RPC_E_CHANGED_MODE);
        OleUninitialize();
        CoUninitialize();
        // Started while the outer thread still holds one count in apartment-threaded mode. The
        // other mode succeeding here shows that the mode belongs to the thread and not to the
        // process.
        std::thread([] {
            EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
            CoUninitialize();
        }).join();
        CoUninitialize();
        // Fully uninitialised: a new mode is allowed, and stray extra calls are harmless.
        CoUninitialize();
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        // CoInitialize asks for apartment-threaded mode, which clashes with the multithreaded mode
        // just entered.
        EXPECT_EQ(CoInitialize(nullptr), RPC_E_CHANGED_MODE);
        CoUninitialize();
    }).join();
}

TEST(TaskMemory, AllocatesReallocatesAndFreesNull) {
    auto* p = static_cast<char*>(CoTaskMemAlloc(4));
    ASSERT_NE(p, nullptr);
    // Four bytes include the terminator, so the text can still be read as a string after the block
    // has grown and perhaps moved.
    std::memcpy(p, "abc", 4);
    p = static_cast<char*>(CoTaskMemRealloc(p, 4096));
    ASSERT_NE(p, nullptr);
    EXPECT_STREQ(p, "abc");
    CoTaskMemFree(p);
    CoTaskMemFree(nullptr);
    // A request for zero bytes still yields a real pointer, which has to be freed like any other.
    void* empty = CoTaskMemAlloc(0);
    EXPECT_NE(empty, nullptr);
    CoTaskMemFree(empty);
}

// Balances CoInitialize for the scope of a test.
struct ComScope {
    HRESULT hr;
    explicit ComScope(DWORD mode = COINIT_APARTMENTTHREADED) : hr(CoInitializeEx(nullptr, mode)) {}
    ~ComScope() {
        // S_FALSE counts as success, so a nested scope gives back the count it took. After
        // RPC_E_CHANGED_MODE no count was taken, and uninitialising then would remove someone
        // else's.
        if (SUCCEEDED(hr)) CoUninitialize();
    }
};

// Counts references and answers one extra interface id, to check what the table hands out.
const IID kIidExtra = {0x7E0B6C21, 0x44A1, 0x4C3B, {0x9F, 0x0E, 0x21, 0x5D, 0x6A, 0x90, 0x13, 0x77}};
// Objects of this class live on the stack, so Release just lowers the count and deletes nothing.
// Tests compare refs directly, and an object must outlast the references others hold to it.
class Counted final : public IUnknown {
public:
    HRESULT QueryInterface(REFIID riid, void** object) override {
        if (riid == IID_IUnknown || riid == kIidExtra) {
            *object = this;
            // A pointer handed out carries its own reference, which the receiver must release.
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++refs; }
    ULONG Release() override { return --refs; }
    // Starts at 1 for the test that owns the object, so 1 means nobody else holds it. It is atomic
    // because several threads take and drop references at once.
    std::atomic<ULONG> refs{1};
};

// The calling thread must have initialised COM. The caller owns the returned reference and
// releases it; on failure the result is null and the test is marked as failed.
IGlobalInterfaceTable* OpenTable() {
    IGlobalInterfaceTable* git = nullptr;
    EXPECT_EQ(CoCreateInstance(CLSID_StdGlobalInterfaceTable, nullptr, CLSCTX_INPROC_SERVER, IID_IGlobalInterfaceTable,
                               reinterpret_cast<void**>(&git)),
              S_OK);
    return git;
}

TEST(Activation, NeedsAnInitialisedThreadAndARegisteredClass) {
    std::thread([] {
        // The pointer starts out holding its own address, a handy non-null value, so finding null
        // afterwards proves that the failed call cleared it.
        void* p = &p;
        EXPECT_EQ(CoCreateInstance(CLSID_StdGlobalInterfaceTable, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_IGlobalInterfaceTable, &p),
                  CO_E_NOTINITIALIZED);
        EXPECT_EQ(p, nullptr);
    }).join();

    ComScope com;
    const CLSID unknown = {0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55}};
    void* p = &p;
    EXPECT_EQ(CoCreateInstance(unknown, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &p), REGDB_E_CLASSNOTREG);
    EXPECT_EQ(p, nullptr);
    // The class exists inside the process only, so asking for a local server finds nothing and
    // gives the code for an unregistered class.
    EXPECT_EQ(
        CoCreateInstance(CLSID_StdGlobalInterfaceTable, nullptr, CLSCTX_LOCAL_SERVER, IID_IGlobalInterfaceTable, &p),
        REGDB_E_CLASSNOTREG);
    // A non-null outer object asks for aggregation, which this class refuses.
    Counted outer;
    EXPECT_EQ(
        CoCreateInstance(CLSID_StdGlobalInterfaceTable, &outer, CLSCTX_INPROC_SERVER, IID_IGlobalInterfaceTable, &p),
        CLASS_E_NOAGGREGATION);
    EXPECT_EQ(CoCreateInstance(CLSID_StdGlobalInterfaceTable, nullptr, CLSCTX_INPROC_SERVER, IID_IStream, &p),
              E_NOINTERFACE);
    EXPECT_EQ(p, nullptr);
}

TEST(GlobalInterfaceTable, HoldsAReferencePerCookieAndHandsOutOnOtherThreads) {
    ComScope com;
    IGlobalInterfaceTable* git = OpenTable();
    ASSERT_NE(git, nullptr);
    Counted object;
    DWORD cookie = 0;
    ASSERT_EQ(git->RegisterInterfaceInGlobal(&object, IID_IUnknown, &cookie), S_OK);
    EXPECT_NE(cookie, 0u);
    // One reference belongs to the test and one to the table, which keeps it for as long as the
    // cookie is valid.
    EXPECT_EQ(object.refs, 2u);

    std::thread([&] {
        ComScope worker(COINIT_MULTITHREADED);
        IGlobalInterfaceTable* other = OpenTable();
        void* p = nullptr;
        // The object was registered as IUnknown but is requested by another id, so the table has
        // to ask the object itself. That is also why IID_IStream fails below with the object's own
        // E_NOINTERFACE.
        ASSERT_EQ(other->GetInterfaceFromGlobal(cookie, kIidExtra, &p), S_OK);
        // The worker runs in a different apartment mode and still gets the object's own address,
        // not a proxy.
        EXPECT_EQ(p, &object);
        EXPECT_EQ(object.refs, 3u);  // handed out with its own reference
        static_cast<IUnknown*>(p)->Release();
        EXPECT_EQ(other->GetInterfaceFromGlobal(cookie, IID_IStream, &p), E_NOINTERFACE);
        other->Release();
    }).join();

    void* p = &p;
    EXPECT_EQ(git->RevokeInterfaceFromGlobal(cookie), S_OK);
    EXPECT_EQ(object.refs, 1u);
    // The first revoke ended the cookie, so a second one must fail without releasing the object
    // again. Zero is not a valid cookie either, which lets callers use it for "none".
    EXPECT_EQ(git->RevokeInterfaceFromGlobal(cookie), E_INVALIDARG);
    EXPECT_EQ(git->GetInterfaceFromGlobal(cookie, IID_IUnknown, &p), E_INVALIDARG);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(git->GetInterfaceFromGlobal(0, IID_IUnknown, &p), E_INVALIDARG);
    EXPECT_EQ(git->RegisterInterfaceInGlobal(nullptr, IID_IUnknown, &cookie), E_INVALIDARG);
    EXPECT_EQ(git->RegisterInterfaceInGlobal(&object, IID_IUnknown, nullptr), E_INVALIDARG);
    // The refused registrations above must not leave a reference behind.
    EXPECT_EQ(object.refs, 1u);
    git->Release();
}

TEST(GlobalInterfaceTable, ConcurrentUseKeepsEveryCountBalanced) {
    ComScope com(COINIT_MULTITHREADED);
    IGlobalInterfaceTable* git = OpenTable();
    ASSERT_NE(git, nullptr);
    Counted shared;
    DWORD sharedCookie = 0;
    ASSERT_EQ(git->RegisterInterfaceInGlobal(&shared, IID_IUnknown, &sharedCookie), S_OK);
    std::vector<std::thread> threads;
    // The workers count their failures here, and the main thread checks the total once they have
    // finished.
    std::atomic<int> failures{0};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            // Each thread registers an object of its own, so its count can be checked without
            // regard to the others, while the shared cookie is read by all four at once.
            Counted mine;
            for (int i = 0; i < 500; ++i) {
                DWORD cookie = 0;
                void* p = nullptr;
                if (git->RegisterInterfaceInGlobal(&mine, IID_IUnknown, &cookie) != S_OK) ++failures;
                if (git->GetInterfaceFromGlobal(sharedCookie, IID_IUnknown, &p) != S_OK || p != &shared)
                    ++failures;
                else
                    static_cast<IUnknown*>(p)->Release();
                if (git->RevokeInterfaceFromGlobal(cookie) != S_OK) ++failures;
            }
            // Every registration was revoked within its round, so only the starting reference may
            // remain. This also has to hold before the object leaves the stack.
            if (mine.refs != 1u) ++failures;
        });
    }
    // Must come before the checks and before the locals go out of scope, since the workers use
    // them by reference.
    for (auto& t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);
    // After 4 x 500 handouts, each released again, what is left is the test's reference and the
    // one behind the shared cookie.
    EXPECT_EQ(shared.refs, 2u);
    EXPECT_EQ(git->RevokeInterfaceFromGlobal(sharedCookie), S_OK);
    EXPECT_EQ(shared.refs, 1u);
    git->Release();
}

#ifdef KW_TEST_COM_SERVER

// Writes HKEY_CLASSES_ROOT\CLSID\{clsid}\InprocServer32, with `path` as its default value
// unless it is null.
void RegisterServerPath(REFCLSID clsid, const char* path) {
    char key[128] = "CLSID\\";
    // Writes from index 6, over the terminator of the six-character prefix, and ends the text anew
    // so that strcat can append. The whole key takes 6 + 38 + 15 characters and a terminator, 60
    // of the 128 bytes.
    PlatformGuidToStringA(clsid, key + 6, CHARS_IN_GUID);
    std::strcat(key, "\\InprocServer32");
    HKEY k = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CLASSES_ROOT, key, 0, nullptr, 0, KEY_WRITE, nullptr, &k, nullptr), ERROR_SUCCESS);
    if (path) {
        // The size includes the terminator. An empty path therefore still stores one byte, which
        // keeps "empty value" distinct from "no value".
        EXPECT_EQ(RegSetValueExA(k, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(path),
                                 static_cast<DWORD>(std::strlen(path) + 1)),
                  ERROR_SUCCESS);
    }
    RegCloseKey(k);
}

bool ServerIsMapped() {
    // RTLD_NOLOAD returns a handle only if the library is already loaded. That handle counts as a
    // reference, so it is closed at once; otherwise the probe itself would keep the library in
    // memory.
    void* h = dlopen(KW_TEST_COM_SERVER, RTLD_NOW | RTLD_NOLOAD);
    if (h) dlclose(h);
    return h != nullptr;
}

HRESULT CallServerExport(const char* name) {
    HMODULE lib = LoadLibraryA(KW_TEST_COM_SERVER);
    if (!lib) return E_FAIL;
    auto fn = ProcAddressAs<HRESULT (*)()>(GetProcAddress(lib, name));
    // The export has to finish before FreeLibrary, which may unmap its code. E_NOTIMPL stands for
    // a missing export and E_FAIL for a library that did not load.
    const HRESULT hr = fn ? fn() : E_NOTIMPL;
    FreeLibrary(lib);
    return hr;
}

TEST(InprocServer, SelfRegisteredClassIsCreatedAndUnloadedOnlyWhenUnused) {
    ComScope com;
    ASSERT_EQ(CallServerExport("DllRegisterServer"), S_OK);
    // The load made for the registration call has been given back, so a mapped library later in
    // the test must come from activation.
    ASSERT_FALSE(ServerIsMapped());

    ITestWidget* first = nullptr;
    ASSERT_EQ(
        CoCreateInstance(CLSID_TestWidget, nullptr, CLSCTX_ALL, IID_ITestWidget, reinterpret_cast<void**>(&first)),
        S_OK);
    EXPECT_EQ(first->Answer(), 43);
    IClassFactory* factory = nullptr;
    ASSERT_EQ(CoGetClassObject(CLSID_TestWidget, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                               reinterpret_cast<void**>(&factory)),
              S_OK);
    ITestWidget* second = nullptr;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_ITestWidget, reinterpret_cast<void**>(&second)), S_OK);
    // The expected answer rises from 43 to 44 with the second widget, and is 43 again once the
    // library has been unloaded and loaded afresh.
    EXPECT_EQ(second->Answer(), 44);
    EXPECT_EQ(factory->LockServer(TRUE), S_OK);

    // Live objects, then a server lock, keep the library loaded.
    CoFreeUnusedLibraries();
    EXPECT_TRUE(ServerIsMapped());
    first->Release();
    second->Release();
    CoFreeUnusedLibraries();
    EXPECT_TRUE(ServerIsMapped());
    // The lock is undone through the factory pointer, so this has to precede the factory's
    // release. Only with both gone may the library be unloaded.
    factory->LockServer(FALSE);
    factory->Release();
    CoFreeUnusedLibraries();
    EXPECT_FALSE(ServerIsMapped());

    // The class activates again after an unload, and is gone once unregistered.
    ASSERT_EQ(CoCreateInstance(CLSID_TestWidget, nullptr, CLSCTX_INPROC_SERVER, IID_ITestWidget,
                               reinterpret_cast<void**>(&first)),
              S_OK);
    EXPECT_EQ(first->Answer(), 43);
    // The widget must be released before the next call, or the library would stay loaded on its
    // behalf.
    first->Release();
    CoFreeUnusedLibraries();
    ASSERT_EQ(CallServerExport("DllUnregisterServer"), S_OK);
    void* p = &p;
    EXPECT_EQ(CoCreateInstance(CLSID_TestWidget, nullptr, CLSCTX_INPROC_SERVER, IID_ITestWidget, &p),
              REGDB_E_CLASSNOTREG);
    EXPECT_EQ(p, nullptr);
}

TEST(InprocServer, RegistrationFaultsGiveTheirOwnCodes) {
    ComScope com;
    Dl_info self{};
    // Looks up which library file contains CoCreateInstance, which gives a path that certainly
    // loads.
    ASSERT_NE(dladdr(reinterpret_cast<void*>(&CoCreateInstance), &self), 0);
    const std::string noEntryLibrary = self.dli_fname;  // the layer itself exports no DllGetClassObject
    // Kept in a named string because the table below stores just the pointer from c_str(); the
    // same goes for noEntryLibrary.
    const std::string missing = kwtest::MakeTempDir("com") + "/absent.so";
    struct Case {
        const char* what;
        // The ids differ in their first field, so each row writes a registry key of its own and
        // cannot pick up the path of an earlier one.
        GUID clsid;
        const char* path;  // null: key without a value
        HRESULT hr;
    } cases[] = {
        {"library without that class", {0xA0000001, 0, 0, {1}}, KW_TEST_COM_SERVER, CLASS_E_CLASSNOTAVAILABLE},
        {"library missing", {0xA0000002, 0, 0, {1}}, missing.c_str(), CO_E_DLLNOTFOUND},
        {"no DllGetClassObject", {0xA0000003, 0, 0, {1}}, noEntryLibrary.c_str(), CO_E_ERRORINDLL},
        {"no library value", {0xA0000004, 0, 0, {1}}, nullptr, REGDB_E_CLASSNOTREG},
        {"empty library value", {0xA0000005, 0, 0, {1}}, "", REGDB_E_CLASSNOTREG},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RegisterServerPath(c.clsid, c.path);
        void* p = &p;
        EXPECT_EQ(CoCreateInstance(c.clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &p), c.hr);
        EXPECT_EQ(p, nullptr);
    }
    // The first row had to load the server library to learn that it lacks the class. No object
    // came of it, so nothing may keep the library loaded now.
    CoFreeUnusedLibraries();
    EXPECT_FALSE(ServerIsMapped());
}

#endif  // KW_TEST_COM_SERVER

}  // namespace
