// The component category manager (dxtrans.h): lists the classes whose registry key names a
// category under "Implemented Categories" (and, when asked, every required one under
// "Required Categories"). The listing is taken when the enumerator is made; the enumerator
// then hands it out without touching the registry again.
#include <atomic>
#include <cstdio>
#include <new>
#include <vector>

#include "com_internal.h"
#include "platform/dxtrans.h"
#include "platform/registry.h"

namespace platform_com {
namespace {

// A category counts as present when its key exists under the group; values inside the key are not
// read. The longest path, 22 + 1 + 38 characters and the terminator, fits the 96 bytes.
bool HasCategory(HKEY classKey, const char* group, const CATID& category) {
    char path[96], text[40];
    if (PlatformGuidToStringA(category, text, sizeof text) == 0) return false;
    std::snprintf(path, sizeof path, "%s\\%s", group, text);
    HKEY key = nullptr;
    if (RegOpenKeyExA(classKey, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    return true;
}

// One match among the implemented categories is enough, while each of the required ones must be
// found. An empty or null implemented list lets every class through the first test.
bool ClassMatches(HKEY classKey, ULONG implementedCount, const CATID* implemented, ULONG requiredCount,
                  const CATID* required) {
    bool any = implementedCount == 0 || !implemented;
    // Stops at the first hit, which saves further registry opens.
    for (ULONG i = 0; !any && i < implementedCount; ++i) any = HasCategory(classKey, "Implemented Categories", implemented[i]);
    if (!any) return false;
    // A null required list adds no condition, whatever its count says.
    for (ULONG i = 0; required && i < requiredCount; ++i)
        if (!HasCategory(classKey, "Required Categories", required[i])) return false;
    return true;
}

// Holds its own copy of the ids and a position in it, so registry changes made later do not show.
// A new object has a count of 0 and whoever makes it must call AddRef; the private destructor
// leaves Release as the way to destroy it. The count is atomic but the position is not, so threads
// should not share one enumerator without a lock.
class GuidEnum final : public IEnumGUID {
public:
    explicit GuidEnum(std::vector<GUID> items) : items_(std::move(items)) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (riid != IID_IUnknown && riid != IID_IEnumGUID) return E_NOINTERFACE;
        *out = static_cast<IEnumGUID*>(this);
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ULONG(++refs_); }
    ULONG STDMETHODCALLTYPE Release() override {
        // The count is kept in a local because the member is gone after the delete.
        const long n = --refs_;
        if (n == 0) delete this;
        return ULONG(n);
    }
    HRESULT STDMETHODCALLTYPE Next(ULONG count, GUID* items, ULONG* fetched) override {
        // The caller may leave out the fetched count when asking for one item, since the result
        // code then tells whether it came.
        if (!items || (count > 1 && !fetched)) return E_POINTER;
        ULONG n = 0;
        while (n < count && next_ < items_.size()) items[n++] = items_[next_++];
        if (fetched) *fetched = n;
        // With 3 ids left, asking for 5 copies 3, sets the fetched count to 3 and returns S_FALSE.
        // Asking for 0 succeeds even at the end.
        return n == count ? S_OK : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE Skip(ULONG count) override {
        const size_t left = items_.size() - next_;
        // Clamped to what is left, so the position never passes the end and the subtraction above
        // cannot wrap.
        next_ += count < left ? count : left;
        return count <= left ? S_OK : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE Reset() override {
        next_ = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Clone(IEnumGUID** clone) override {
        if (!clone) return E_POINTER;
        auto* copy = new (std::nothrow) GuidEnum(items_);
        *clone = copy;
        if (!copy) return E_OUTOFMEMORY;
        // The clone starts where this enumerator stands; after that the two move independently.
        copy->next_ = next_;
        copy->AddRef();
        return S_OK;
    }

private:
    ~GuidEnum() = default;
    std::vector<GUID> items_;
    size_t next_ = 0;
    std::atomic<long> refs_{0};
};

// Wraps a finished list and gives the caller the first reference. An empty list still yields an
// enumerator, one whose first Next finds nothing. The output is not written when memory runs out,
// so both callers clear it beforehand.
HRESULT HandOut(std::vector<GUID> items, IEnumGUID** out) {
    auto* e = new (std::nothrow) GuidEnum(std::move(items));
    if (!e) return E_OUTOFMEMORY;
    e->AddRef();
    *out = e;
    return S_OK;
}

// Keeps nothing but its reference count: each query opens the registry anew and closes its keys
// before returning.
class CategoryManager final : public ICatInformation {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (riid != IID_IUnknown && riid != IID_ICatInformation) return E_NOINTERFACE;
        *out = static_cast<ICatInformation*>(this);
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ULONG(++refs_); }
    ULONG STDMETHODCALLTYPE Release() override {
        const long n = --refs_;
        if (n == 0) delete this;
        return ULONG(n);
    }
    // Category listing and descriptions are not supported; the output is still cleared so that the
    // caller holds no stray pointer.
    HRESULT STDMETHODCALLTYPE EnumCategories(LCID, IUnknown** categories) override {
        if (categories) *categories = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetCategoryDesc(REFCATID, LCID, LPWSTR* description) override {
        if (description) *description = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE EnumClassesOfCategories(ULONG implementedCount, const CATID* implemented,
                                                      ULONG requiredCount, const CATID* required,
                                                      IEnumCLSID** classes) override {
        if (!classes) return E_POINTER;
        *classes = nullptr;
        std::vector<GUID> found;
        HKEY root = nullptr;
        // If the CLSID key cannot be opened, the result is an empty enumerator and success, not an
        // error.
        if (RegOpenKeyExA(HKEY_CLASSES_ROOT, "CLSID", 0, KEY_READ, &root) == ERROR_SUCCESS) {
            char name[64];
            for (DWORD i = 0; RegEnumKeyA(root, i, name, sizeof name) == ERROR_SUCCESS; ++i) {
                CLSID clsid{};
                // Subkeys that are not a braced GUID are passed over, as is a class whose key
                // cannot be opened; the index still moves on.
                if (FAILED(PlatformGuidFromStringA(name, &clsid))) continue;
                HKEY classKey = nullptr;
                if (RegOpenKeyExA(root, name, 0, KEY_READ, &classKey) != ERROR_SUCCESS) continue;
                if (ClassMatches(classKey, implementedCount, implemented, requiredCount, required))
                    found.push_back(clsid);
                RegCloseKey(classKey);
            }
            RegCloseKey(root);
        }
        return HandOut(std::move(found), classes);
    }
    HRESULT STDMETHODCALLTYPE IsClassOfCategories(REFCLSID clsid, ULONG implementedCount, const CATID* implemented,
                                                  ULONG requiredCount, const CATID* required) override {
        char path[64], text[40];
        if (PlatformGuidToStringA(clsid, text, sizeof text) == 0) return E_INVALIDARG;
        std::snprintf(path, sizeof path, "CLSID\\%s", text);
        HKEY classKey = nullptr;
        // A class that is not registered gives the same S_FALSE as one that does not match.
        if (RegOpenKeyExA(HKEY_CLASSES_ROOT, path, 0, KEY_READ, &classKey) != ERROR_SUCCESS) return S_FALSE;
        const bool match = ClassMatches(classKey, implementedCount, implemented, requiredCount, required);
        RegCloseKey(classKey);
        return match ? S_OK : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE EnumImplCategoriesOfClass(REFCLSID clsid, IEnumCATID** categories) override {
        return CategoriesOf(clsid, "Implemented Categories", categories);
    }
    HRESULT STDMETHODCALLTYPE EnumReqCategoriesOfClass(REFCLSID clsid, IEnumCATID** categories) override {
        return CategoriesOf(clsid, "Required Categories", categories);
    }

private:
    ~CategoryManager() = default;
    // Lists the GUID-named subkeys of one group under the class. Both public listings come here
    // and differ just in the group name.
    static HRESULT CategoriesOf(REFCLSID clsid, const char* group, IEnumCATID** out) {
        if (!out) return E_POINTER;
        *out = nullptr;
        char path[128], text[40];
        if (PlatformGuidToStringA(clsid, text, sizeof text) == 0) return E_INVALIDARG;
        std::snprintf(path, sizeof path, "CLSID\\%s\\%s", text, group);
        std::vector<GUID> found;
        HKEY key = nullptr;
        // A class without the group, or one not registered at all, gives an empty enumerator.
        if (RegOpenKeyExA(HKEY_CLASSES_ROOT, path, 0, KEY_READ, &key) == ERROR_SUCCESS) {
            char name[64];
            for (DWORD i = 0; RegEnumKeyA(key, i, name, sizeof name) == ERROR_SUCCESS; ++i) {
                GUID id{};
                if (SUCCEEDED(PlatformGuidFromStringA(name, &id))) found.push_back(id);
            }
            RegCloseKey(key);
        }
        return HandOut(std::move(found), out);
    }
    std::atomic<long> refs_{0};
};

}  // namespace

// The factory is a function-local static, built once on the first call even if several threads
// arrive together. It is handed a function that makes a new manager for each object asked for.
HRESULT CategoryManagerGetClassObject(REFIID riid, void** object) {
    static BuiltinFactory factory([](REFIID iid, void** made) {
        auto* manager = new (std::nothrow) CategoryManager();
        if (!manager) return E_OUTOFMEMORY;
        // Holds the manager during QueryInterface. The Release afterwards leaves the caller's
        // reference, or destroys the manager if the interface was refused.
        manager->AddRef();
        const HRESULT hr = manager->QueryInterface(iid, made);
        manager->Release();
        return hr;
    });
    return factory.QueryInterface(riid, object);
}

}  // namespace platform_com
