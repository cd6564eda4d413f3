// The MIDI effect host: the plug-in list from the registry, one host per MIDI track with its
// chain of plug-in instances (descriptors copied in, so callers' lists may change or go), the
// processing of event queues through the chain, the property pages of the chain and the
// client, the host's connection points, and the five service objects plug-ins call back on,
// which forward to the client while one is attached and answer E_UNEXPECTED otherwise. No
// locks and plain counts: one thread at a time per host.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <type_traits>
#include <vector>

#include "kernel/foundation/comobject.h"
#include "kernel/foundation/paths.h"
#include "kernel/plugins/comhelpers.h"
#include "kernel/plugins/midifx.h"
#include "platform/registry.h"
#include "platform/text.h"

namespace {

// Class ids never listed, and the one whose descriptor the lookup marks.
constexpr GUID kSkippedPlugIns[8] = {
    {0xE8E172C2, 0xDD34, 0x4272, {0xA2, 0xD3, 0x0A, 0x1C, 0x65, 0xDF, 0x01, 0x54}},
    {0x28C7004E, 0x9424, 0x4E92, {0x9F, 0x1E, 0xD3, 0xEB, 0x6E, 0x56, 0xE6, 0xEC}},
    {0x98DF0BA0, 0x66D8, 0x4C40, {0x84, 0xC7, 0x1E, 0xE3, 0x25, 0x34, 0x39, 0x9F}},
    {0x9DE0EF74, 0x5A2B, 0x45A6, {0x99, 0xDF, 0xCE, 0x26, 0x5E, 0xEF, 0x99, 0xBF}},
    {0xD2080D87, 0xBB10, 0x46DA, {0xB5, 0x31, 0x68, 0xFB, 0x76, 0xEA, 0x97, 0x07}},
    {0x9C413058, 0x15AD, 0x4D1C, {0xBA, 0x8D, 0x57, 0xF9, 0xEE, 0x39, 0x10, 0x0F}},
    {0xB544E852, 0x3F98, 0x44F7, {0x9E, 0x78, 0x54, 0x21, 0x94, 0xC8, 0x42, 0x61}},
    {0x48E98733, 0x64F6, 0x4898, {0x9E, 0xE3, 0x8F, 0x2C, 0x28, 0xBC, 0x83, 0xEA}},
};
constexpr GUID kMarkedPlugIn = {0xD4BA3A1E, 0x9C62, 0x473C, {0x81, 0xF8, 0xAD, 0xFE, 0x8C, 0x46, 0x65, 0xE6}};

// Takes the pointer by reference so the caller's own variable ends up null. A null pointer is
// accepted, so calling this twice on one variable releases once.
template <class T>
void ReleaseAndClear(T*& p) {
    if (p) p->Release();
    p = nullptr;
}

// A registry string value into a buffer of `size` bytes, always terminated.
bool ReadText(HKEY key, const char* value, char* out, DWORD size) {
    // `bytes` goes in as the buffer's capacity. A value longer than `size` makes the query fail,
    // so long text is refused and not cut.
    DWORD type = 0, bytes = size;
    // A null `value` reads the key's default value; ReadEntryValues uses that for the class's name
    // and library. Other string types, such as REG_EXPAND_SZ, are refused because nothing here
    // expands them.
    if (RegQueryValueExA(key, value, nullptr, &type, reinterpret_cast<BYTE*>(out), &bytes) != ERROR_SUCCESS ||
        type != REG_SZ)
        return false;
    // The registry may hold a string without its terminator. A value that fills the whole buffer
    // gives up its last byte here.
    out[size - 1] = 0;
    return true;
}

// Both type and size must match, so a four-byte REG_BINARY does not pass. `*out` counts only when
// this returns true, since a value of the wrong type may already have been written to it.
bool ReadDword(HKEY key, const char* value, DWORD* out) {
    DWORD type = 0, bytes = sizeof(DWORD);
    return RegQueryValueExA(key, value, nullptr, &type, reinterpret_cast<BYTE*>(out), &bytes) == ERROR_SUCCESS &&
           type == REG_DWORD && bytes == sizeof(DWORD);
}

// Turns a registry key name into a class id. The conversion may write 128 of the 129 characters,
// so the last stays zero; a name that does not fit converts to nothing and gives E_INVALIDARG.
HRESULT ParseClsid(const char* name, CLSID* out) {
    WCHAR wide[129] = {};
    if (!MultiByteToWideChar(CP_ACP, 0, name, -1, wide, 128)) return E_INVALIDARG;
    return CLSIDFromString(wide, out);
}

// The rest of an entry whose class id is known: the values under the plug-in key and the
// class's name and library. 0 valid, 1 skip.
HRESULT ReadEntryValues(HKEY plugins, const char* name, tKWOMPS_PLUGIN_INFO* info) {
    // Two places are read: the entry's own key gives the type, and the class's key under
    // HKEY_CLASSES_ROOT gives the name and the library. Each key is closed before the result is
    // judged, so no early return leaves one open.
    HKEY sub = nullptr;
    if (RegOpenKeyExA(plugins, name, 0, KEY_READ, &sub) != ERROR_SUCCESS) return 1;
    const bool typed = ReadDword(sub, "Type", &info->type);
    DWORD extra = 0;
    // The second value is optional and adds its bits to the first: a Type of 0x1 with an ExType of
    // 0x100 gives 0x101. An entry without a Type is skipped.
    if (typed && ReadDword(sub, "ExType", &extra)) info->type |= extra;
    RegCloseKey(sub);
    if (!typed) return 1;
    // The prefix takes six characters and the name came from a buffer of KWOMPS_TEXT_MAX bytes, so
    // the 16 extra bytes are enough and the path is not cut.
    char path[KWOMPS_TEXT_MAX + 16];
    std::snprintf(path, sizeof path, "CLSID\\%s", name);
    HKEY cls = nullptr;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, path, 0, KEY_READ, &cls) != ERROR_SUCCESS) return 1;
    bool ok = ReadText(cls, nullptr, info->name, sizeof info->name);
    HKEY server = nullptr;
    // The else branch serves two cases, a name that could not be read and a server key that could
    // not be opened. In neither is there a `server` key to close.
    if (ok && RegOpenKeyExA(cls, "InProcServer32", 0, KEY_READ, &server) == ERROR_SUCCESS) {
        ok = ReadText(server, nullptr, info->path, sizeof info->path);
        RegCloseKey(server);
    } else {
        ok = false;
    }
    RegCloseKey(cls);
    // The library has to exist on disk, so a registration left behind by a removed plug-in is not
    // offered.
    return ok && KwDoesFileExist(info->path) ? 0 : 1;
}

// Compares case-sensitively and stops after KWOMPS_TEXT_MAX characters, the size of the text
// fields, so a field without a terminator does not run on.
bool SameText(const char* a, const char* b) { return std::strncmp(a, b, KWOMPS_TEXT_MAX) == 0; }

// Hands out a task-memory copy that the receiver frees with CoTaskMemFree; `*out` stays null on
// every failure.
HRESULT NewWideText(const char* text, LPOLESTR* out) {
    *out = nullptr;
    // The first pass only measures. The length of -1 makes the count include the terminator, so a
    // four-letter ANSI text gives 5 characters and a block of 10 bytes.
    const int n = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
    if (n <= 0) return E_FAIL;
    auto* w = static_cast<LPOLESTR>(CoTaskMemAlloc(static_cast<SIZE_T>(n) * sizeof(WCHAR)));
    if (!w) return E_OUTOFMEMORY;
    MultiByteToWideChar(CP_ACP, 0, text, -1, w, n);
    *out = w;
    return S_OK;
}

// Service holds a Host pointer and Host holds the services, so the two Service members that call
// into Host are defined after Host's class body.
class Host;

// ---- Service objects ------------------------------------------------------------------

// Service objects outlive their host when plug-ins keep them: the host cuts the link when it
// goes, and every call after that (or without a client) is answered E_UNEXPECTED.
template <class Interface>
class Service : public KwComObject<Interface> {
public:
    // The owner is not counted. The host holds counted references to its services, and counting
    // back would keep both alive for good.
    explicit Service(Host* owner) : owner_(owner) {}
    // Called from the host's destructor. A plug-in may still hold this object, and from here on
    // Client() answers null instead of reaching a host that is gone.
    void Orphan() { owner_ = nullptr; }
    // A counted reference to what the calls go to (the client), or none.
    void SetTarget(IOMPSClient* target) {
        // The new target is counted before the old one is released, so setting the same client
        // again cannot drop its last reference in between.
        if (target) target->AddRef();
        ReleaseAndClear(target_);
        target_ = target;
    }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;

protected:
    ~Service() override { ReleaseAndClear(target_); }
    // Asks the host for its current client on each call, so these services need no update when the
    // client changes. The pointer is borrowed.
    IOMPSClient* Client() const;
    Host* owner_;
    // Set by Host::SetClient for ServiceA and ServiceE, which call through it directly. The other
    // services go through Client() and leave it null.
    IOMPSClient* target_ = nullptr;
};

// Writes one forwarding method. `n` picks the matching pair of parameter list and argument list,
// and the client must have a method of the same name and arguments. It is handed to the
// KWOMPS_SERVICE_B and KWOMPS_SERVICE_D lists, which apply it to their methods.
#define KWOMPS_PASS(name, n)                                              \
    HRESULT STDMETHODCALLTYPE name(KWOMPS_ARGS##n) override {             \
        IOMPSClient* client = Client();                                   \
        return client ? client->name(KWOMPS_NAMES##n) : E_UNEXPECTED;     \
    }

// The service each plug-in receives in Host::Connect. It is not reachable through the host's
// QueryInterface, and its own QueryInterface does not lead to the host.
class ServiceA final : public Service<IOMPSServiceA> {
public:
    using Service::Service;
    HRESULT STDMETHODCALLTYPE SendEvent(tagMPEVENT* event, DWORD argument) override {
        return target_ ? target_->SendEvent(event, argument) : E_UNEXPECTED;
    }
};

class ServiceB final : public Service<IOMPSServiceB> {
public:
    using Service::Service;
    KWOMPS_SERVICE_B(KWOMPS_PASS)
};

// Translates between what plug-ins expect and what the client offers: narrow client buffers become
// task-memory wide strings, and parameters named by a GUID become calls to numbered client
// methods.
class ServiceC final : public Service<IOMPSServiceC> {
public:
    using Service::Service;
    HRESULT STDMETHODCALLTYPE GetHostString(LPOLESTR* text, DWORD* value) override {
        if (!text || !value) return E_POINTER;
        *text = nullptr;
        IOMPSClient* c = Client();
        if (!c) return E_UNEXPECTED;
        char buffer[KWOMPS_TEXT_MAX] = {};
        const HRESULT hr = c->GetHostText(buffer, sizeof buffer, value);
        if (FAILED(hr)) return hr;
        // The client may have filled the buffer to its last byte, and the conversion reads up to a
        // terminator.
        buffer[sizeof buffer - 1] = 0;
        return NewWideText(buffer, text);
    }
    HRESULT STDMETHODCALLTYPE GetTrackNames(LPOLESTR* first, LPOLESTR* second) override {
        if (!first || !second) return E_POINTER;
        *first = *second = nullptr;
        IOMPSClient* c = Client();
        char one[KWOMPS_TEXT_MAX] = {}, two[KWOMPS_TEXT_MAX] = {};
        // The calls are chained, so the second name is not asked for once the first has failed.
        // Without a client neither is asked.
        bool ok = c && SUCCEEDED(c->GetTrackName1(one, sizeof one)) && SUCCEEDED(c->GetTrackName2(two, sizeof two));
        one[sizeof one - 1] = two[sizeof two - 1] = 0;
        ok = ok && SUCCEEDED(NewWideText(one, first)) && SUCCEEDED(NewWideText(two, second));
        // Both names or neither: if the second conversion fails, the first string is freed again.
        // CoTaskMemFree accepts null, so strings not yet made need no test. The result is S_OK
        // either way, so callers tell the cases apart by the pointers.
        if (!ok) {
            CoTaskMemFree(*first);
            CoTaskMemFree(*second);
            *first = *second = nullptr;
        }
        return S_OK;
    }
    // A known key must come with the exact size of its block, checked before the client sees the
    // pointer, because the numbered client methods are not told the size. KWOMPS_PARAM_1 with size
    // 12 goes to SetParameter1 without `cc`; with size 16 it is E_INVALIDARG. Unknown keys pass on
    // with key and size, for the client to judge.
    HRESULT STDMETHODCALLTYPE SetParameter(REFGUID key, DWORD a, DWORD b, DWORD cc, DWORD size, void* data) override {
        IOMPSClient* c = Client();
        if (!c) return E_UNEXPECTED;
        switch (KeyIndex(key)) {
        case 0: return size == 16 ? c->SetParameter0(a, b, cc, data) : E_INVALIDARG;
        case 1: return size == 12 ? c->SetParameter1(a, b, data) : E_INVALIDARG;
        case 2: return size == 12 ? c->SetParameter2(a, b, data) : E_INVALIDARG;
        case 5: return size == 24 ? c->SetParameter5(data) : E_INVALIDARG;
        case 6: return size == 16 ? c->SetParameter6(data) : E_INVALIDARG;
        case 7: return size == 4 ? c->SetParameter7(data) : E_INVALIDARG;
        default: return c->SetParameterOther(key, a, b, cc, size, data);
        }
    }
    // Mirrors SetParameter. The sizes in the two switches are the same key by key, so a change to
    // one belongs in the other.
    HRESULT STDMETHODCALLTYPE GetParameter(REFGUID key, DWORD a, DWORD b, DWORD size, void* data) override {
        IOMPSClient* c = Client();
        if (!c) return E_UNEXPECTED;
        switch (KeyIndex(key)) {
        case 0: return size == 16 ? c->GetParameter0(a, b, data) : E_INVALIDARG;
        case 1: return size == 12 ? c->GetParameter1(a, b, data) : E_INVALIDARG;
        case 2: return size == 12 ? c->GetParameter2(a, b, data) : E_INVALIDARG;
        case 5: return size == 24 ? c->GetParameter5(data) : E_INVALIDARG;
        case 6: return size == 16 ? c->GetParameter6(data) : E_INVALIDARG;
        case 7: return size == 4 ? c->GetParameter7(data) : E_INVALIDARG;
        default: return c->GetParameterOther(key, a, b, size, data);
        }
    }

private:
    // Maps a key to the number used in the client's method names, or -1 for a key not in the
    // table, which the callers' default branch takes.
    static int KeyIndex(REFGUID key) {
        const GUID* keys[] = {&KWOMPS_PARAM_0, &KWOMPS_PARAM_1, &KWOMPS_PARAM_2, &KWOMPS_PARAM_5, &KWOMPS_PARAM_6,
                              &KWOMPS_PARAM_7};
        // Runs parallel to `keys`, and the numbers have a gap: the key at position 3 is 5, not 3.
        // A new key needs an entry in both arrays and a higher loop bound.
        const int index[] = {0, 1, 2, 5, 6, 7};
        for (int i = 0; i < 6; ++i)
            if (key == *keys[i]) return index[i];
        return -1;
    }
};

class ServiceD final : public Service<IOMPSServiceD> {
public:
    using Service::Service;
    KWOMPS_SERVICE_D(KWOMPS_PASS)
};

// Calls through its own counted target, which the host sets and clears together with the client,
// and not through Client().
class ServiceE final : public Service<IOMPSServiceE> {
public:
    using Service::Service;
    HRESULT STDMETHODCALLTYPE E3(KWOMPS_ARGS4) override {
        return target_ ? target_->E3(a, b, c, d) : E_UNEXPECTED;
    }
    // `name` is an in-out parameter: an old string in it is freed first, so on entry it must hold
    // null or task memory. Without a target the call returns before touching it.
    HRESULT STDMETHODCALLTYPE GetName(DWORD a, DWORD b, LPOLESTR* name) override {
        if (!target_) return E_UNEXPECTED;
        char buffer[256] = {};
        const HRESULT hr = target_->GetName(a, b, buffer, sizeof buffer);
        buffer[sizeof buffer - 1] = 0;
        // A null `name` is allowed; the caller then gets just the client's result.
        if (name) {
            CoTaskMemFree(*name);
            *name = nullptr;
            if (SUCCEEDED(hr)) NewWideText(buffer, name);  // a failed call hands out nothing
        }
        return hr;
    }
    HRESULT STDMETHODCALLTYPE E5(KWOMPS_ARGS4) override {
        return target_ ? target_->E5(a, b, c, d) : E_UNEXPECTED;
    }
    HRESULT STDMETHODCALLTYPE E6() override { return E_NOTIMPL; }
};

// ---- Connection points ------------------------------------------------------------------

struct Sink {
    // A counted reference to the interface the connection point is for, obtained in Advise. It is
    // released by Unadvise or when the point goes.
    IUnknown* sink;
    DWORD cookie;
};

// Enumerators hold their own references to a snapshot of the items, so the list they came
// from may change while they are in use.
template <class Enum, class Item>
class Enumerator final : public KwComObject<Enum> {
public:
    // Takes the items by value and adds one reference for each, so the caller can pass borrowed
    // pointers. The destructor gives these references back.
    explicit Enumerator(std::vector<Item> items, const IID& iid) : items_(std::move(items)), iid_(iid) {
        for (Item& i : items_) Ref(i)->AddRef();
    }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override { return this->Answer(iid, out, iid_); }
    HRESULT STDMETHODCALLTYPE Next(ULONG count, Item* out, ULONG* fetched) override {
        // The count fetched may be left out only when no more than one item is asked for;
        // otherwise the caller could not tell how many entries are valid.
        if (!out || (count > 1 && !fetched)) return E_POINTER;
        ULONG n = 0;
        // The position carries over between calls. With three items, Next(2) gives two and S_OK; a
        // second Next(2) gives one and S_FALSE.
        for (; n < count && at_ < items_.size(); ++n, ++at_) {
            out[n] = items_[at_];
            // The caller gets a reference of its own for each item and has to release it.
            Ref(out[n])->AddRef();
        }
        if (fetched) *fetched = n;
        return n == count ? S_OK : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE Skip(ULONG count) override {
        at_ = std::min<size_t>(items_.size(), at_ + count);
        return at_ < items_.size() ? S_OK : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE Reset() override {
        at_ = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Clone(Enum** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        Enumerator* copy = nullptr;
        try {
            // Copying the vector may throw, which is why this is inside the try. The new
            // enumerator counts its own references, so either one may go first.
            copy = new Enumerator(items_, iid_);
        } catch (...) {
            return E_OUTOFMEMORY;
        }
        // A clone continues from the current position, not from the start.
        copy->at_ = at_;
        return KwComObject_HandOut(copy, iid_, reinterpret_cast<void**>(out));
    }

private:
    ~Enumerator() override {
        for (Item& i : items_) Ref(i)->Release();
    }
    // The two overloads let one template serve both item types: a connection record, whose object
    // is in `pUnk`, and a plain connection point pointer.
    static IUnknown* Ref(const CONNECTDATA& d) { return d.pUnk; }
    static IUnknown* Ref(IConnectionPoint* p) { return p; }
    std::vector<Item> items_;
    IID iid_;
    size_t at_ = 0;
};

// One outgoing interface and the sinks registered for it. The host creates these on request in
// FindConnectionPoint and reads the sinks through EnumConnections when it notifies.
class ConnectionPoint final : public KwComObject<IConnectionPoint> {
public:
    ConnectionPoint(IConnectionPointContainer* container, REFIID iid) : container_(container), iid_(iid) {}
    // Called when the host goes. Others may still hold the point, and GetConnectionPointContainer
    // then answers E_UNEXPECTED.
    void Orphan() { container_ = nullptr; }
    REFIID Iid() const { return iid_; }
    const std::vector<Sink>& Sinks() const { return sinks_; }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        return Answer(iid, out, IID_IConnectionPoint);
    }
    HRESULT STDMETHODCALLTYPE GetConnectionInterface(IID* iid) override {
        if (!iid) return E_POINTER;
        *iid = iid_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetConnectionPointContainer(IConnectionPointContainer** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (!container_) return E_UNEXPECTED;
        return container_->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(out));
    }
    HRESULT STDMETHODCALLTYPE Advise(IUnknown* sink, DWORD* cookie) override {
        if (!sink || !cookie) return E_POINTER;
        IUnknown* face = nullptr;
        // The sink must support this point's interface. The reference gained here is the one the
        // list keeps, and `sink` itself is not counted further.
        const HRESULT hr = sink->QueryInterface(iid_, reinterpret_cast<void**>(&face));
        if (FAILED(hr)) return hr;
        try {
            sinks_.push_back({face, next_});
        } catch (...) {
            // The entry was not stored, so its reference has no owner. The cookie counter has not
            // moved either.
            face->Release();
            return E_OUTOFMEMORY;
        }
        *cookie = next_++;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Unadvise(DWORD cookie) override {
        for (auto i = sinks_.begin(); i != sinks_.end(); ++i) {
            if (i->cookie != cookie) continue;
            // The pointer is copied out because erasing destroys the entry. Releasing comes last,
            // since it may run the sink's own code, which then finds the list already consistent.
            IUnknown* sink = i->sink;
            sinks_.erase(i);
            sink->Release();
            return S_OK;
        }
        return CONNECT_E_NOCONNECTION;
    }
    HRESULT STDMETHODCALLTYPE EnumConnections(IEnumConnections** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        std::vector<CONNECTDATA> items;
        try {
            // These pointers are borrowed from the list; the enumerator's constructor adds the
            // references, so nothing has to be undone if the vector cannot grow.
            for (const Sink& s : sinks_) items.push_back({s.sink, s.cookie});
            return KwComObject_HandOut(new Enumerator<IEnumConnections, CONNECTDATA>(std::move(items),
                                                                                     IID_IEnumConnections),
                                       IID_IEnumConnections, reinterpret_cast<void**>(out));
        } catch (...) {
            return E_OUTOFMEMORY;
        }
    }

private:
    ~ConnectionPoint() override {
        for (Sink& s : sinks_) s.sink->Release();
    }
    IConnectionPointContainer* container_;  // not counted: the container owns the point
    IID iid_;
    std::vector<Sink> sinks_;
    // Cookies count up from here, 0x1000 and then 0x1001, and one that was removed is not given to
    // the next sink.
    DWORD next_ = 0x1000;
};

// ---- The host ---------------------------------------------------------------------------

struct ChainItem {
    // GUID_NULL for a plug-in made by its descriptor's `create` function.
    CLSID clsid;
    // Counted, like `filter`; ReleaseItem gives both back. Copying a ChainItem copies the pointers
    // without counting, so just one copy may be released.
    IOMPSPlugIn* plugin;
    // Null when the plug-in does not offer the filter interface. Such an item stays in the chain
    // but is passed over by ProcessQueue and BroadcastToPlugIns.
    IOMPSPlugInFilter* filter;
    // Starts as the client's offered mask and is passed to the plug-in by address in Connect.
    // ProcessQueue runs the filter only if this shares a bit with the record's mask, so an item
    // that has not been through Connect has 0 and is not run.
    DWORD mask;
    // Says whether a Disconnect is owed, and is also needed for the item's pages to show.
    BOOL connected;
    tKWOMPS_PLUGIN_INFO info;  // the caller's descriptor, copied
};

// Kind decides first and order counts only within a kind: kind 1 with order 9 comes before kind 2
// with order 0. Two equal items answer false both ways, as the standard algorithms require of a
// comparison.
bool ChainBefore(const ChainItem& a, const ChainItem& b) {
    if (a.info.kind != b.info.kind) return a.info.kind < b.info.kind;
    return a.info.order < b.info.order;
}

// Owns counted references to the client, the services, the connection points and the chain's
// plug-ins. Services and points refer back without counting, so they are orphaned before the host
// lets them go.
class Host final : public KwComObject<IOMPSHost> {
public:
    // Apart from construction so that a failure can be returned. Creation stops at the first
    // failure and the later pointers stay null, which is why the destructor tests each one.
    HRESULT Init() {
        // Each holds the host's reference from the start, so a half-made host frees what it made.
        if (!Made(a_ = new (std::nothrow) ServiceA(this)) || !Made(b_ = new (std::nothrow) ServiceB(this)) ||
            !Made(c_ = new (std::nothrow) ServiceC(this)) || !Made(d_ = new (std::nothrow) ServiceD(this)) ||
            !Made(e_ = new (std::nothrow) ServiceE(this)))
            return E_OUTOFMEMORY;
        return S_OK;
    }
    // A borrowed pointer: callers that keep it must count it themselves.
    IOMPSClient* Client() const { return client_; }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        // These services are separate objects, each answering for its own interface. Their
        // QueryInterface sends other ids back here, and this branch passes on just the id the
        // service answers itself, so the two do not call each other endlessly.
        if (iid == IID_IOMPSServiceB) return b_->QueryInterface(iid, out);
        if (iid == IID_IOMPSServiceC) return c_->QueryInterface(iid, out);
        if (iid == IID_IOMPSServiceD) return d_->QueryInterface(iid, out);
        if (iid == IID_IOMPSServiceE) return e_->QueryInterface(iid, out);
        // IOMPSHost derives from the container interface, so the same pointer serves for both ids.
        if (iid == IID_IConnectionPointContainer) return Answer(IID_IOMPSHost, out, IID_IOMPSHost);
        return Answer(iid, out, IID_IOMPSHost);
    }

    HRESULT STDMETHODCALLTYPE EnumConnectionPoints(IEnumConnectionPoints** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        try {
            std::vector<IConnectionPoint*> items(points_.begin(), points_.end());
            return KwComObject_HandOut(new Enumerator<IEnumConnectionPoints, IConnectionPoint*>(
                                           std::move(items), IID_IEnumConnectionPoints),
                                       IID_IEnumConnectionPoints, reinterpret_cast<void**>(out));
        } catch (...) {
            return E_OUTOFMEMORY;
        }
    }
    // Points are made on demand: the first request for an interface id creates its point, and
    // later requests find the same one. There is no fixed list of supported ids.
    HRESULT STDMETHODCALLTYPE FindConnectionPoint(REFIID iid, IConnectionPoint** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        for (ConnectionPoint* p : points_)
            if (p->Iid() == iid) return p->QueryInterface(IID_IConnectionPoint, reinterpret_cast<void**>(out));
        auto* p = new (std::nothrow) ConnectionPoint(this, iid);
        if (!p) return E_OUTOFMEMORY;
        // This reference belongs to `points_`. The caller's own comes from the QueryInterface at
        // the end.
        p->AddRef();
        try {
            points_.push_back(p);
        } catch (...) {
            p->Release();
            return E_OUTOFMEMORY;
        }
        return p->QueryInterface(IID_IConnectionPoint, reinterpret_cast<void**>(out));
    }

    HRESULT STDMETHODCALLTYPE SetUserValue(DWORD value) override {
        userValue_ = value;
        return S_OK;
    }
    DWORD STDMETHODCALLTYPE GetUserValue() override { return userValue_; }

    HRESULT STDMETHODCALLTYPE LookUpPlugIn(tKWOMPS_PLUGIN_INFO* info) override;
    HRESULT STDMETHODCALLTYPE BuildPlugInLists(tKWOMPS_LISTS* lists, DWORD want, DWORD mask) override;
    HRESULT STDMETHODCALLTYPE SetClient(IOMPSClient* client, DWORD offeredMask) override;
    HRESULT STDMETHODCALLTYPE GetClient(IUnknown** client, DWORD* mask) override {
        if (!client) return E_POINTER;
        *client = nullptr;
        // The mask is reported even when no client is attached and the call goes on to fail.
        if (mask) *mask = offeredMask_;
        if (!client_) return E_NOINTERFACE;
        return client_->QueryInterface(IID_IOMPSClient, reinterpret_cast<void**>(client));
    }
    HRESULT STDMETHODCALLTYPE AddPlugIn(tKWOMPS_PLUGIN_INFO* info) override;
    HRESULT STDMETHODCALLTYPE RemovePlugIn(tKWOMPS_PLUGIN_INFO* info) override;
    LONG STDMETHODCALLTYPE GetPlugInCount() override { return static_cast<LONG>(chain_.size()); }
    // An index outside 0 to count - 1 gives 1, a success code, with both outputs cleared. Asking
    // for the class id alone also returns 1, so the result says whether a plug-in pointer was
    // handed out.
    HRESULT STDMETHODCALLTYPE GetPlugIn(LONG index, IUnknown** plugIn, CLSID* clsid) override {
        if (plugIn) *plugIn = nullptr;
        if (clsid) *clsid = GUID_NULL;
        if (index < 0 || index >= GetPlugInCount()) return 1;
        if (clsid) *clsid = chain_[index].clsid;
        if (!plugIn) return 1;
        return chain_[index].plugin->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(plugIn));
    }
    HRESULT STDMETHODCALLTYPE GetPlugInObject(const tKWOMPS_PLUGIN_INFO* info, IUnknown** plugIn) override {
        // Until the first AddPlugIn the answer is E_UNEXPECTED; after it, a descriptor that is not
        // in the chain gives 1.
        if (!chainMade_) return E_UNEXPECTED;
        if (!info || !plugIn) return E_POINTER;
        *plugIn = nullptr;
        const LONG i = Find(*info);
        if (i < 0) return 1;
        return chain_[i].plugin->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(plugIn));
    }
    HRESULT STDMETHODCALLTYPE GetPropertyPages(tKWOMPS_PAGE** pages, LONG* count, IPropertyPageSite* site,
                                               LONG kind) override;
    HRESULT STDMETHODCALLTYPE FreePropertyPages(LONG kind, tKWOMPS_PAGE* pages, LONG count) override;
    HRESULT STDMETHODCALLTYPE CreateEventQueue(IKwOMPSEventQueue** out, DWORD argument) override {
        return OPT_CreateEventQueue(out, argument);
    }
    HRESULT STDMETHODCALLTYPE ProcessQueue(IUnknown* queue, tKWOMPS_PROCESS_REC* record) override;
    // Stops at the first filter that fails and returns its error; otherwise the result is that of
    // the last filter asked, or S_OK when there is none.
    HRESULT STDMETHODCALLTYPE BroadcastToPlugIns(DWORD argument) override {
        HRESULT hr = S_OK;
        for (ChainItem& i : chain_) {
            if (!i.filter) continue;
            hr = i.filter->Broadcast(argument);
            if (FAILED(hr)) break;
        }
        return hr;
    }
    HRESULT STDMETHODCALLTYPE NotifySinks(ULONG_PTR argument) override {
        // The cast holds because Notify has queried each sink for this same interface id before it
        // calls back. The id and the cast type have to change together.
        return Notify(IID_IOMPSHostSink, [&](IUnknown* s) { return static_cast<IOMPSHostSink*>(s)->Notify(argument); });
    }
    HRESULT STDMETHODCALLTYPE NotifySinks2(DWORD a, DWORD b) override {
        return Notify(IID_IOMPSHostSink2, [&](IUnknown* s) { return static_cast<IOMPSHostSink2*>(s)->Notify(a, b); });
    }

private:
    ~Host() override {
        // Plug-ins first leave the client, then the chain; what plug-ins still hold of the
        // host's objects is cut loose.
        AddRef();  // calls below may take and drop references of their own
        // Disconnects the plug-ins, clears the two service targets and detaches the client while
        // the services still exist.
        if (client_) SetClient(nullptr, 0);
        for (ChainItem& i : chain_) ReleaseItem(i);
        chain_.clear();
        for (ConnectionPoint* p : points_) {
            // Orphaned before it is released, because someone else's reference may keep the point
            // alive after this.
            p->Orphan();
            p->Release();
        }
        points_.clear();
        if (a_) a_->Orphan();
        if (b_) b_->Orphan();
        if (c_) c_->Orphan();
        if (d_) d_->Orphan();
        if (e_) e_->Orphan();
        for (IUnknown* s : Services())
            if (s) s->Release();
    }
    template <class T>
    static bool Made(T* service) {
        if (service) service->AddRef();
        return service != nullptr;
    }
    std::vector<IUnknown*> Services() const {
        return {static_cast<IOMPSServiceA*>(a_), static_cast<IOMPSServiceB*>(b_), static_cast<IOMPSServiceC*>(c_),
                static_cast<IOMPSServiceD*>(d_), static_cast<IOMPSServiceE*>(e_)};
    }
    // Releases without disconnecting, so a connected plug-in must have had its Disconnect before
    // this.
    static void ReleaseItem(ChainItem& i) {
        ReleaseAndClear(i.filter);
        ReleaseAndClear(i.plugin);
    }
    // Compares whole descriptors by KwOMPS_IsSamePlugInInfo, not just class ids, so one plug-in
    // can be in the chain under two kinds. Gives the first match, or -1.
    LONG Find(const tKWOMPS_PLUGIN_INFO& info) const {
        for (size_t i = 0; i < chain_.size(); ++i)
            if (KwOMPS_IsSamePlugInInfo(&chain_[i].info, &info)) return static_cast<LONG>(i);
        return -1;
    }
    // Resets the item's mask to the offer before the plug-in sees it, so what an earlier client
    // left there does not carry over. Setting `connected` is left to the callers, which judge the
    // result.
    HRESULT Connect(ChainItem& i) {
        i.mask = offeredMask_;
        return i.plugin->Connect(this, a_, 1, 0, &i.mask);
    }
    // Clearing the flag keeps a second call from disconnecting the same plug-in twice.
    void DisconnectAll() {
        for (ChainItem& i : chain_) {
            if (i.connected) i.plugin->Disconnect();
            i.connected = FALSE;
        }
    }
    template <class Call>
    HRESULT Notify(REFIID iid, Call call);
    HRESULT MakePages(tKWOMPS_PAGE* pages, const std::vector<ULONG>& counted, LONG* made, LONG kind,
                      IPropertyPageSite* site);

    DWORD userValue_ = 0;
    // What the client offered in SetClient, and the starting mask of each item that is connected
    // afterwards.
    DWORD offeredMask_ = 0;
    IOMPSClient* client_ = nullptr;
    ServiceA* a_ = nullptr;
    ServiceB* b_ = nullptr;
    ServiceC* c_ = nullptr;
    ServiceD* d_ = nullptr;
    ServiceE* e_ = nullptr;
    std::vector<ConnectionPoint*> points_;
    std::vector<ChainItem> chain_;
    // Set by the first AddPlugIn, even one that fails, and not reset; GetPlugInObject tests it.
    bool chainMade_ = false;
};

// IUnknown and the service's own id are answered here. For other ids ServiceB to ServiceE ask the
// host, so a plug-in can get from one of them to the next; ServiceA does not, and an orphaned
// service no longer can.
template <class Interface>
HRESULT Service<Interface>::QueryInterface(REFIID iid, void** out) {
    if (!out) return E_POINTER;
    const IID& own = std::is_same_v<Interface, IOMPSServiceA>   ? IID_IOMPSServiceA
                     : std::is_same_v<Interface, IOMPSServiceB> ? IID_IOMPSServiceB
                     : std::is_same_v<Interface, IOMPSServiceC> ? IID_IOMPSServiceC
                     : std::is_same_v<Interface, IOMPSServiceD> ? IID_IOMPSServiceD
                                                                : IID_IOMPSServiceE;
    if (iid == IID_IUnknown || iid == own) return this->Answer(iid, out, own);
    *out = nullptr;
    if (std::is_same_v<Interface, IOMPSServiceA> || !owner_) return E_NOINTERFACE;
    return owner_->QueryInterface(iid, out);
}

template <class Interface>
IOMPSClient* Service<Interface>::Client() const {
    return owner_ ? owner_->Client() : nullptr;
}

// The old client is taken down completely before the new one is attached, and a null client stops
// after that. The host drops its reference to the old client on the way, so a caller that passes
// the same client again must hold its own.
HRESULT Host::SetClient(IOMPSClient* client, DWORD offeredMask) {
    // Stored first because Connect copies it into each item's mask further down.
    offeredMask_ = offeredMask;
    // The plug-ins leave while the old client and the service targets are still in place, so calls
    // they make from Disconnect still arrive.
    DisconnectAll();
    if (client_) {
        e_->SetTarget(nullptr);
        a_->SetTarget(nullptr);
        client_->Detach(this);
        ReleaseAndClear(client_);
    }
    if (!client) return S_OK;
    HRESULT hr = client->Attach(this);
    // A client that refuses is not kept: nothing has been counted or stored yet, and the host is
    // left without a client.
    if (FAILED(hr)) return hr;
    client->AddRef();
    client_ = client;
    // The targets are set before the plug-ins are connected, because a plug-in may call its
    // services from inside Connect.
    a_->SetTarget(client);
    e_->SetTarget(client);
    for (ChainItem& i : chain_) {
        hr = Connect(i);
        if (FAILED(hr)) {
            // Takes back the plug-ins already connected. If the second of three fails, the first
            // is disconnected and the third was never reached.
            DisconnectAll();
            e_->SetTarget(nullptr);
            return hr;
        }
        i.connected = TRUE;
    }
    return S_OK;
}

// Creates the plug-in, connects it if a client is attached, and only then puts it into the chain,
// so the chain does not hold a half-made item. The caller's descriptor is copied and is changed
// only on success.
HRESULT Host::AddPlugIn(tKWOMPS_PLUGIN_INFO* info) {
    if (!info) return E_POINTER;
    chainMade_ = true;
    ChainItem item{};
    item.clsid = info->clsid;
    item.info = *info;
    HRESULT hr;
    // Called on both sides of the creation, which runs the plug-in's code, and before the result
    // is tested, so a failed creation gets it too.
    KwPlugIn_ResetFpu();
    if (info->clsid == GUID_NULL && info->create) {
        IUnknown* made = nullptr;
        hr = info->create(&made);
        // A function that reports success without an object is treated as a failure, so the
        // QueryInterface below has an object to call.
        if (SUCCEEDED(hr) && !made) hr = E_POINTER;
        if (SUCCEEDED(hr)) {
            hr = made->QueryInterface(IID_IOMPSPlugIn, reinterpret_cast<void**>(&item.plugin));
            // `item.plugin` holds its own reference by now, or the query failed; either way the
            // creation reference is done with.
            made->Release();
        }
    } else {
        hr = CoCreateInstance(info->clsid, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER, IID_IOMPSPlugIn,
                              reinterpret_cast<void**>(&item.plugin));
    }
    KwPlugIn_ResetFpu();
    if (FAILED(hr)) return hr;
    if (!item.plugin) return E_NOINTERFACE;
    // Without a client the plug-in waits in the chain unconnected, and SetClient connects it
    // later.
    if (client_) {
        hr = Connect(item);
        if (FAILED(hr)) {
            ReleaseItem(item);
            return hr;
        }
        // Another success code keeps the plug-in in the chain but marked unconnected, so its pages
        // are not shown and it gets no Disconnect.
        item.connected = hr == S_OK;
    }
    // The result is not tested because the filter interface is optional; `item.filter` is null
    // when it is not there.
    item.plugin->QueryInterface(IID_IOMPSPlugInFilter, reinterpret_cast<void**>(&item.filter));
    item.info.flags |= KWOMPS_PI_INCHAIN;
    try {
        chain_.insert(std::lower_bound(chain_.begin(), chain_.end(), item, ChainBefore), item);
    } catch (...) {
        // The vector could not grow. The item is still only in this local copy, so it is
        // disconnected and released here.
        if (item.connected) item.plugin->Disconnect();
        ReleaseItem(item);
        return E_OUTOFMEMORY;
    }
    info->flags |= KWOMPS_PI_INCHAIN;
    return S_OK;
}

HRESULT Host::RemovePlugIn(tKWOMPS_PLUGIN_INFO* info) {
    if (!info) return E_POINTER;
    const LONG i = Find(*info);
    if (i < 0) return 1;
    // The copy takes over the chain's references. The item is erased before Disconnect, so a
    // plug-in that calls the host from there no longer finds itself in the chain.
    ChainItem item = chain_[i];
    chain_.erase(chain_.begin() + i);
    if (item.connected) item.plugin->Disconnect();
    info->flags &= ~KWOMPS_PI_INCHAIN;
    ReleaseItem(item);
    return S_OK;
}

// Runs the queue through the chain in order. Each filter changes the queue in place, and the
// record describing it is refreshed before the next one, so each filter sees the result of those
// before it.
HRESULT Host::ProcessQueue(IUnknown* queue, tKWOMPS_PROCESS_REC* record) {
    if (!queue || !record) return E_POINTER;
    IKwOMPSEventQueue* q = nullptr;
    // A queue that does not offer this interface leaves `q` null. The filters still run, but
    // nothing is sorted or refreshed and the record's times stay as the caller gave them.
    queue->QueryInterface(IID_IKwOMPSEventQueue, reinterpret_cast<void**>(&q));
    if (q && !(record->mask & KWOMPS_MASK_NOSORT)) q->Sort();
    // The filters get this copy, so neither they nor the refresh below alter the caller's record.
    tKWOMPS_PROCESS_REC copy = *record;
    HRESULT hr = S_OK;
    for (size_t k = 0; k < chain_.size(); ++k) {
        ChainItem& i = chain_[k];
        // One shared bit is enough: an item mask of 0x40 runs for a record mask of 0x60 and is
        // passed over for 0x20.
        if (!i.filter || !(i.mask & copy.mask)) continue;
        hr = i.filter->Process(queue, &copy);
        if (FAILED(hr)) break;
        if (q) {
            // Clears these marks before the next filter, so the events one plug-in flagged do not
            // reach the following one flagged.
            q->ClearFlags(KWOMPS_EV_ADDED | KWOMPS_EV_4);
            tKWOMPS_QUEUEINFO info{};
            // The filter may have added, moved or removed events, so the time range is read again.
            // If that fails, the previous values stay.
            if (SUCCEEDED(q->GetInfo(&info))) {
                copy.startTime = info.firstTime;
                copy.endTime = info.lastTime;
                copy.timeFormat = info.timeFormat;
                copy.queue = info.queue;
            }
            // Restored from the caller's record in case the filter wrote to it; the test at the
            // top of the loop uses this copy.
            copy.mask = record->mask;
        }
    }
    if (q) {
        // `hr` is that of the last filter run, or still S_OK when none ran. A failure or another
        // success code leaves the events in the order they are in.
        if (hr == S_OK) q->Sort();
        q->Release();
    }
    return hr;
}

// Calls each sink from an enumerator's snapshot, so a sink may unadvise itself or another during
// the call. A sink that fails ends the round, but its error is not returned: answers of S_FALSE,
// S_OK and then a failure give S_OK, because one sink answered S_OK.
template <class Call>
HRESULT Host::Notify(REFIID iid, Call call) {
    ConnectionPoint* point = nullptr;
    for (ConnectionPoint* p : points_)
        if (p->Iid() == iid) point = p;
    if (!point) return S_FALSE;  // no point: nobody advised
    point->AddRef();
    IEnumConnections* connections = nullptr;
    HRESULT hr = point->EnumConnections(&connections);
    point->Release();
    if (FAILED(hr)) return hr;
    bool answered = false;
    CONNECTDATA d{};
    while (connections->Next(1, &d, nullptr) == S_OK) {
        IUnknown* sink = nullptr;
        hr = d.pUnk->QueryInterface(iid, reinterpret_cast<void**>(&sink));
        // Next handed out a counted reference. It is given back at once, because `sink` has its
        // own if the query succeeded.
        d.pUnk->Release();
        if (FAILED(hr)) break;
        hr = call(sink);
        sink->Release();
        if (FAILED(hr)) break;
        answered = answered || hr == S_OK;
    }
    connections->Release();
    return answered ? S_OK : S_FALSE;
}

// Walks the registry entries for the descriptor's class id and refreshes the descriptor from the
// one that matches. If none does, the result is KWOMPS_S_NOMORE and the descriptor is unchanged.
HRESULT Host::LookUpPlugIn(tKWOMPS_PLUGIN_INFO* info) {
    if (!info) return E_UNEXPECTED;
    HKEY plugins = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, KWOMPS_REGISTRY_KEY, 0, KEY_READ, &plugins) != ERROR_SUCCESS)
        return KWOMPS_S_NOMORE;
    HRESULT hr = KWOMPS_S_NOMORE;
    for (DWORD index = 0;; ++index) {
        char name[KWOMPS_TEXT_MAX] = {};
        DWORD size = sizeof name;
        if (RegEnumKeyExA(plugins, index, name, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        CLSID clsid{};
        const HRESULT parsed = ParseClsid(name, &clsid);
        if (FAILED(parsed)) {
            hr = parsed;
            break;
        }
        if (clsid != info->clsid) continue;
        tKWOMPS_PLUGIN_INFO found{};
        hr = KwOMPS_ReadPlugInEntry(plugins, index, &found);
        // The registry knows nothing of these four fields, so the caller's values are carried
        // over. The marked flag is the exception: it comes from the fresh read alone, so a stale
        // one does not survive. A result of 1 still updates the descriptor with what was read.
        if (hr == S_OK || hr == 1) {
            found.create = info->create;
            found.kind = info->kind;
            found.order = info->order;
            found.flags |= info->flags & ~KWOMPS_PI_MARKED;
            *info = found;
        }
        break;
    }
    RegCloseKey(plugins);
    return hr;
}

// Fills two lists: what the registry offers for the type bits, and what the client has in use of
// the lists' kind. On failure both are destroyed and null.
HRESULT Host::BuildPlugInLists(tKWOMPS_LISTS* lists, DWORD want, DWORD mask) {
    if (!lists) return E_POINTER;
    // Lists from an earlier call are destroyed first, so on entry both pointers must be null or
    // real lists.
    for (tKWLIST** l : {&lists->all, &lists->inUse}) {
        if (*l) KwList_Destroy(*l);
        *l = nullptr;
    }
    HRESULT hr = KwList_CreateExZ(&lists->all, sizeof(tKWOMPS_PLUGIN_INFO), 0, 8, KWLIST_ARRAY, 0, 0, 0);
    if (SUCCEEDED(hr))
        hr = KwList_CreateExZ(&lists->inUse, sizeof(tKWOMPS_PLUGIN_INFO), 0, 8, KWLIST_ARRAY, 0, 0, 0);
    if (SUCCEEDED(hr)) hr = KwOMPS_BuildPlugList(lists->all, want, mask);
    if (SUCCEEDED(hr)) {
        // The registry entries carry no kind, so each gets the one the caller asked for.
        for (LONG i = 0; i < lists->all->nItems; ++i)
            static_cast<tKWOMPS_PLUGIN_INFO*>(KwList_ItemPtr(lists->all, i))->kind = lists->kind;
        if (!client_ || !lists->inUse) hr = E_UNEXPECTED;
    }
    for (LONG index = 0; SUCCEEDED(hr); ++index) {
        tKWOMPS_PLUGIN_INFO* info = nullptr;
        const HRESULT got = client_->GetPlugInInfo(index, &info);
        // The client ends its sequence with a success code other than S_OK; a failure code ends
        // the loop as an error through `hr`.
        if (SUCCEEDED(got) && got != S_OK) break;  // past the end
        if (FAILED(got)) hr = got;
        if (FAILED(hr) || !info || info->kind != lists->kind) continue;
        LONG at = 0;
        // Keeps the list sorted by order, with equals in the client's sequence: into orders 1 and
        // 3, a new 1 goes in at position 1, behind the existing 1.
        while (at < lists->inUse->nItems &&
               static_cast<tKWOMPS_PLUGIN_INFO*>(KwList_ItemPtr(lists->inUse, at))->order <= info->order)
            ++at;
        hr = KwList_InsertList(lists->inUse, at, info, 1);
    }
    if (FAILED(hr)) {
        for (tKWLIST** l : {&lists->all, &lists->inUse}) {
            if (*l) KwList_Destroy(*l);
            *l = nullptr;
        }
    }
    return hr;
}

// Whether a chain item shows its pages for `kind`.
bool ShowsPages(const ChainItem& i, LONG kind) {
    return i.connected && i.info.kind == kind && !(i.info.flags & KWOMPS_PI_NOPAGES);
}

// How many pages an object lists now (0 when it lists none).
ULONG PageCount(IUnknown* object) {
    ISpecifyPropertyPages* spp = nullptr;
    if (FAILED(object->QueryInterface(IID_ISpecifyPropertyPages, reinterpret_cast<void**>(&spp)))) return 0;
    CAUUID ids{};
    const HRESULT hr = spp->GetPages(&ids);
    spp->Release();
    // Freed whether or not GetPages succeeded; the structure started zeroed, so there may be
    // nothing to free.
    CoTaskMemFree(ids.pElems);
    // The cap of 65536 keeps the sums in GetPropertyPages within a LONG: 32767 such counts come to
    // 2147418112.
    return SUCCEEDED(hr) ? std::min<ULONG>(ids.cElems, 0x10000) : 0;
}

// The pages of the connected plug-ins of `kind`, then the client's own: each gets no more
// entries than it was counted for (`counted`, the client's last), whatever it lists now.
HRESULT Host::MakePages(tKWOMPS_PAGE* pages, const std::vector<ULONG>& counted, LONG* made, LONG kind,
                        IPropertyPageSite* site) {
    // `n` runs on through all the fills, so plug-in pages come first and the client's follow.
    // `pages` must be zeroed and have room for the sum of `counted`, which has one entry per chain
    // item and one for the client.
    LONG n = 0;
    auto fill = [&](IUnknown* object, const CAUUID& ids, ULONG room, const ChainItem* from, LONG plugInIndex) {
        // `room` is the count the block was sized with. An object counted for 2 pages that now
        // lists 3 gets 2.
        for (ULONG k = 0; k < ids.cElems && k < room; ++k, ++n) {
            tKWOMPS_PAGE& p = pages[n];
            // Each entry holds its own reference to the object, so several pages of one plug-in
            // count it several times; FreePropertyPages releases them one by one.
            object->AddRef();
            p.object = object;
            p.pageClsid = ids.pElems[k];
            // A plug-in's pages are numbered from 0 within that plug-in, the client's by their
            // place in the whole block. After one plug-in with two pages, the client's first page
            // has index 2.
            p.pageIndex = from ? static_cast<LONG>(k) : n;
            if (!from) continue;
            p.info = from->info;
            p.plugInIndex = plugInIndex;
            IOMPSPageFactory* factory = nullptr;
            // A null class id means the page cannot be created through COM, so the plug-in's own
            // factory is asked for it by index.
            if (p.pageClsid == GUID_NULL &&
                SUCCEEDED(from->plugin->QueryInterface(IID_IOMPSPageFactory, reinterpret_cast<void**>(&factory)))) {
                factory->CreatePage(p.pageIndex, &p.page);
                factory->Release();
            }
        }
    };
    for (size_t k = 0; k < chain_.size(); ++k) {
        const ChainItem& i = chain_[k];
        if (!ShowsPages(i, kind) || counted[k] == 0) continue;
        ISpecifyPropertyPages* spp = nullptr;
        if (FAILED(i.plugin->QueryInterface(IID_ISpecifyPropertyPages, reinterpret_cast<void**>(&spp)))) continue;
        CAUUID ids{};
        const HRESULT hr = spp->GetPages(&ids);
        spp->Release();
        if (SUCCEEDED(hr)) {
            IUnknown* object = nullptr;
            i.plugin->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&object));
            if (object) fill(object, ids, counted[k], &i, static_cast<LONG>(k));
            ReleaseAndClear(object);
        }
        CoTaskMemFree(ids.pElems);
    }
    CAUUID ids{};
    HRESULT hr = client_->GetPages(&ids);
    if (SUCCEEDED(hr)) {
        IUnknown* object = nullptr;
        client_->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&object));
        if (object) fill(object, ids, counted.back(), nullptr, 0);
        ReleaseAndClear(object);
    }
    CoTaskMemFree(ids.pElems);
    *made = n;
    // The count has been handed out just before this, so on this failure and those below the
    // caller knows how many entries hold references.
    if (FAILED(hr)) return hr;
    // Each page is made, sited and asked for its description; a page that faults while it
    // describes itself is dropped and the rest move up.
    for (LONG k = 0; k < n;) {
        tKWOMPS_PAGE& p = pages[k];
        // Pages that a plug-in's factory made are already here and are not created again.
        if (!p.page) {
            hr = CoCreateInstance(p.pageClsid, nullptr, CLSCTX_INPROC, IID_IPropertyPage,
                                  reinterpret_cast<void**>(&p.page));
            if (FAILED(hr)) return hr;
        }
        hr = p.page->SetPageSite(site);
        if (SUCCEEDED(hr)) hr = p.page->SetObjects(1, &p.object);
        if (FAILED(hr)) return hr;
        p.pageInfo.cb = sizeof(PROPPAGEINFO);
        // `hr` is set inside the guarded call, so it means something only when the call came back
        // without a fault.
        const BOOL clean = KwPlugIn_Guarded([&] { hr = p.page->GetPageInfo(&p.pageInfo); });
        if (clean) {
            if (FAILED(hr)) return hr;
            ++k;
            continue;
        }
        p.page->SetObjects(0, nullptr);
        p.page->SetPageSite(nullptr);
        p.page->Release();
        p.object->Release();
        // Closes the gap: with n = 4 and k = 1, entries 2 and 3 move to 1 and 2. The last entry is
        // then zeroed, or its pointers would stand in two places. `k` stays, because the next page
        // is now at this index.
        std::memmove(&pages[k], &pages[k + 1], static_cast<size_t>(n - k - 1) * sizeof(tKWOMPS_PAGE));
        std::memset(&pages[n - 1], 0, sizeof(tKWOMPS_PAGE));
        *made = --n;
    }
    return S_OK;
}

// Counts the pages, allocates one block and has MakePages fill it. The block goes back through
// FreePropertyPages, which also takes out the plug-ins that joined the chain only for this.
HRESULT Host::GetPropertyPages(tKWOMPS_PAGE** pages, LONG* count, IPropertyPageSite* site, LONG kind) {
    if (!pages || !count) return E_POINTER;
    *pages = nullptr;
    *count = 0;
    if (!client_) return E_UNEXPECTED;
    // Plug-ins of the client that are not in the chain join it for their pages.
    for (LONG index = 0;; ++index) {
        tKWOMPS_PLUGIN_INFO* info = nullptr;
        const HRESULT got = client_->GetPlugInInfo(index, &info);
        if (got < 0) return got;
        if (got != 0) break;
        if (!info || info->kind != kind || (info->flags & KWOMPS_PI_NOPAGES) || Find(*info) >= 0) continue;
        // The flag decides what FreePropertyPages does later: temporary plug-ins leave the chain
        // again, those of the keeping type stay. It has to be set before AddPlugIn, which copies
        // the descriptor into the chain.
        const bool keep = (info->type & KWOMPS_TYPE_KEEPAFTERPAGES) != 0;
        const DWORD flags = info->flags;
        info->flags = keep ? flags & ~KWOMPS_PI_TEMPORARY : flags | KWOMPS_PI_TEMPORARY;
        // A plug-in that cannot be added is left out without failing the call, and its descriptor
        // gets its old flags back.
        if (FAILED(AddPlugIn(info))) info->flags = flags;
    }
    // The order has to be settled before the counting, because MakePages matches `counted` to the
    // chain by index.
    std::stable_sort(chain_.begin(), chain_.end(),
                     [](const ChainItem& a, const ChainItem& b) { return a.info.order < b.info.order; });
    // Count per plug-in (the client's count last), then make.
    std::vector<ULONG> counted;
    LONG total = 0;
    try {
        // Items that show no pages still get a 0, which keeps the indexes of the two vectors in
        // step.
        for (const ChainItem& i : chain_) counted.push_back(ShowsPages(i, kind) ? PageCount(i.plugin) : 0);
        counted.push_back(0);
    } catch (...) {
        return E_OUTOFMEMORY;
    }
    for (ULONG c : counted) total += static_cast<LONG>(c);
    CAUUID own{};
    HRESULT hr = client_->GetPages(&own);
    CoTaskMemFree(own.pElems);
    if (FAILED(hr)) return hr;
    counted.back() = std::min<ULONG>(own.cElems, 0x10000);
    total += static_cast<LONG>(counted.back());
    // Nothing to show is a success, with null pages and a count of 0.
    if (total == 0) return hr;
    auto* made = static_cast<tKWOMPS_PAGE*>(CoTaskMemAlloc(static_cast<SIZE_T>(total) * sizeof(tKWOMPS_PAGE)));
    if (!made) return E_OUTOFMEMORY;
    // MakePages and FreePropertyPages take a null pointer in an entry to mean not made yet, so the
    // block must start zeroed.
    std::memset(made, 0, static_cast<SIZE_T>(total) * sizeof(tKWOMPS_PAGE));
    LONG n = 0;
    hr = MakePages(made, counted, &n, kind, site);
    // With at least one entry filled, FreePropertyPages releases the entries and the block. It
    // returns at once for a count of 0, so an empty block is freed directly.
    if (FAILED(hr)) {
        if (n > 0)
            FreePropertyPages(kind, made, n);
        else
            CoTaskMemFree(made);
        return hr;
    }
    // The pages that were counted can all have gone by now, dropped or no longer listed; the
    // caller then gets null and not an empty block.
    if (n == 0) {
        CoTaskMemFree(made);
        made = nullptr;
    }
    *pages = made;
    *count = n;
    return S_OK;
}

// Also cleans up after a MakePages that failed halfway, so an entry may have an object but no page
// or strings yet.
HRESULT Host::FreePropertyPages(LONG kind, tKWOMPS_PAGE* pages, LONG count) {
    if (!pages || count <= 0) return S_OK;
    for (LONG k = 0; k < count; ++k) {
        tKWOMPS_PAGE& p = pages[k];
        CoTaskMemFree(p.pageInfo.pszTitle);
        CoTaskMemFree(p.pageInfo.pszDocString);
        CoTaskMemFree(p.pageInfo.pszHelpFile);
        if (p.page) {
            // The page lets go of its objects and its site before the release, since a page and
            // its site may hold references to each other.
            p.page->SetObjects(0, nullptr);
            p.page->SetPageSite(nullptr);
            p.page->Release();
        }
        if (p.object) p.object->Release();
    }
    CoTaskMemFree(pages);
    for (size_t k = 0; k < chain_.size();) {
        ChainItem& i = chain_[k];
        if (i.connected && i.info.kind == kind && (i.info.flags & KWOMPS_PI_TEMPORARY)) {
            // A copy is needed because RemovePlugIn erases the chain item this descriptor sits in
            // and writes to the descriptor afterwards.
            tKWOMPS_PLUGIN_INFO info = i.info;
            RemovePlugIn(&info);
        } else {
            // Advances only when nothing was removed; after a removal the next item has moved to
            // this index.
            ++k;
        }
    }
    return S_OK;
}

}  // namespace

// Reads the entry at `index`: S_OK for a usable one, 1 for one to skip, KWOMPS_S_NOMORE past the
// end, a failure when the key's name is not a class id. Flags and texts are added to what `info`
// holds, so callers pass it zeroed.
HRESULT KwOMPS_ReadPlugInEntry(HKEY key, DWORD index, tKWOMPS_PLUGIN_INFO* info) {
    if (!info) return E_POINTER;
    char name[KWOMPS_TEXT_MAX] = {};
    DWORD size = sizeof name;
    const LONG rc = RegEnumKeyExA(key, index, name, &size, nullptr, nullptr, nullptr, nullptr);
    if (rc == ERROR_NO_MORE_ITEMS) return KWOMPS_S_NOMORE;
    if (rc != ERROR_SUCCESS) return 1;
    name[sizeof name - 1] = 0;
    const HRESULT hr = ParseClsid(name, &info->clsid);
    if (FAILED(hr)) return hr;
    for (const GUID& skipped : kSkippedPlugIns)
        if (info->clsid == skipped) return 1;
    if (info->clsid == kMarkedPlugIn) info->flags |= KWOMPS_PI_MARKED;
    return ReadEntryValues(key, name, info);
}

HRESULT KwOMPS_BuildPlugList(tKWLIST* list, DWORD want, DWORD mask) {
    if (!list) return E_UNEXPECTED;
    // The list stores whole descriptors, so its item size must be exactly that of the structure.
    if (list->cbItem != sizeof(tKWOMPS_PLUGIN_INFO)) return E_INVALIDARG;
    HKEY plugins = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, KWOMPS_REGISTRY_KEY, 0, KEY_READ, &plugins) != ERROR_SUCCESS)
        return KWOMPS_S_NOMORE;
    HRESULT hr = S_OK;
    for (DWORD index = 0;; ++index) {
        tKWOMPS_PLUGIN_INFO info{};
        hr = KwOMPS_ReadPlugInEntry(plugins, index, &info);
        // KWOMPS_S_NOMORE is how a complete walk ends, and it is then the function's result.
        // Callers should test for success, not for S_OK.
        if (hr == KWOMPS_S_NOMORE || FAILED(hr)) break;
        if (hr != S_OK) continue;
        info.flags &= ~(KWOMPS_PI_MARKED | 0x02u);
        const DWORD matched = info.type & mask;
        // Within `mask` the type must have exactly the wanted bits. With mask 0x3 and want 0x1,
        // type 0x5 is listed and type 0x3 is not. A `want` of 0 lists nothing.
        if (matched == 0 || matched != want) continue;
        hr = KwList_InsertList(list, list->nItems, &info, 1);
        if (FAILED(hr)) break;
    }
    RegCloseKey(plugins);
    return hr;
}

// Flags and `create` are not compared, so a descriptor still matches its copy in the chain after
// either one's flags change.
BOOL KwOMPS_IsSamePlugInInfo(const tKWOMPS_PLUGIN_INFO* a, const tKWOMPS_PLUGIN_INFO* b) {
    if (!a || !b) return FALSE;
    if (a->clsid != b->clsid || a->type != b->type || a->kind != b->kind) return FALSE;
    // Order distinguishes plug-ins only for kind 2: there the same plug-in with orders 0 and 1 is
    // two, for other kinds it is one.
    if (a->kind == 2 && a->order != b->order) return FALSE;
    return SameText(a->name, b->name) && SameText(a->path, b->path);
}

HRESULT KwOMPS_CreateOMPSHost(IOMPSHost** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    auto* host = new (std::nothrow) Host();
    if (!host) return E_OUTOFMEMORY;
    // A reference for the duration of this function. QueryInterface adds the caller's, so the
    // release at the end destroys the host only when something failed.
    host->AddRef();
    HRESULT hr = host->Init();
    if (SUCCEEDED(hr)) hr = host->QueryInterface(IID_IOMPSHost, reinterpret_cast<void**>(out));
    host->Release();
    return hr;
}

HRESULT KwList_InsertPointer(tKWLIST* list, LONG index, ULONG_PTR value) {
    if (!list) return E_POINTER;
    // An index out of range appends: in a list of 3 items, -1 and 7 both become 3.
    if (index < 0 || index > list->nItems) index = list->nItems;
    // Passes the address of the value itself, so the list must have been created with items the
    // size of a pointer.
    return KwList_InsertList(list, index, &value, 1);
}
