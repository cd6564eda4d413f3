// MIDI effect plug-ins: the interfaces the kernel's MIDI effect host and the plug-ins share
// (the plug-in and its filter, the event queues they process, the host with its connection
// points, the client the main program attaches, the service objects plug-ins call back on),
// the plug-in descriptor and the exported entries. Plug-ins are in-process objects registered
// under HKEY_LOCAL_MACHINE "Software\MIDI Plugins". Declarations only.
#pragma once

#include "kernel/foundation/kwlist.h"
#include "kernel/plugins/dshow.h"
#include "kernel/plugins/midifxevent.h"
#include "platform/proppage.h"

#define KWOMPS_GUID(name, first) \
    DEFINE_GUID(name, first, 0x6709, 0x4267, 0x96, 0x96, 0x33, 0xD5, 0x6F, 0xEC, 0x4F, 0x6A)
KWOMPS_GUID(IID_IOMPSPlugIn, 0x0958ECA1);
KWOMPS_GUID(IID_IOMPSServiceD, 0x0958ECA2);
KWOMPS_GUID(IID_IOMPSPlugInFilter, 0x0958ECA3);
KWOMPS_GUID(IID_IOMPSEventQueue, 0x0958ECA5);
KWOMPS_GUID(IID_IOMPSHostSink2, 0x0958ECA6);
KWOMPS_GUID(IID_IOMPSServiceA, 0x0958ECA7);
KWOMPS_GUID(IID_IOMPSServiceB, 0x0958ECA8);
KWOMPS_GUID(IID_IOMPSServiceE, 0x0958ECA9);
KWOMPS_GUID(IID_IOMPSServiceC, 0x0958ECAA);
KWOMPS_GUID(IID_IOMPSHostSink, 0x0958ECAB);
#undef KWOMPS_GUID
DEFINE_GUID(IID_IOMPSPageFactory, 0x3A1343A0, 0x449F, 0x4C71, 0x9B, 0x70, 0x14, 0x21, 0x1D, 0x7E, 0x91, 0x87);
DEFINE_GUID(IID_IOMPSHost, 0x1A9C00D8, 0xC850, 0x4861, 0x91, 0xAB, 0x0C, 0x15, 0x34, 0xF8, 0x40, 0x3E);
DEFINE_GUID(IID_IOMPSClient, 0xC0F3C22F, 0xD7C0, 0x486F, 0xA9, 0x11, 0xAC, 0x5D, 0x08, 0x14, 0x6A, 0x73);
DEFINE_GUID(IID_IKwOMPSEventQueue, 0xD8B80139, 0x2AD0, 0x44D3, 0x98, 0x1C, 0x5A, 0x3C, 0xFE, 0xE6, 0xDF, 0x91);
DEFINE_GUID(IID_IConnectionPointContainer, 0xB196B284, 0xBAB4, 0x101A, 0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07);
DEFINE_GUID(IID_IConnectionPoint, 0xB196B286, 0xBAB4, 0x101A, 0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07);
DEFINE_GUID(IID_IEnumConnections, 0xB196B287, 0xBAB4, 0x101A, 0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07);
DEFINE_GUID(IID_IEnumConnectionPoints, 0xB196B285, 0xBAB4, 0x101A, 0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07);
// Typed parameter keys of IOMPSServiceC: {9DD48DDn-9F3F-4E80-BCB5-4482A5B5240A}.
#define KWOMPS_PARAM_GUID(name, first) \
    DEFINE_GUID(name, first, 0x9F3F, 0x4E80, 0xBC, 0xB5, 0x44, 0x82, 0xA5, 0xB5, 0x24, 0x0A)
KWOMPS_PARAM_GUID(KWOMPS_PARAM_0, 0x9DD48DD0);
KWOMPS_PARAM_GUID(KWOMPS_PARAM_1, 0x9DD48DD1);
KWOMPS_PARAM_GUID(KWOMPS_PARAM_2, 0x9DD48DD2);
KWOMPS_PARAM_GUID(KWOMPS_PARAM_5, 0x9DD48DD5);
KWOMPS_PARAM_GUID(KWOMPS_PARAM_6, 0x9DD48DD6);
KWOMPS_PARAM_GUID(KWOMPS_PARAM_7, 0x9DD48DD7);
#undef KWOMPS_PARAM_GUID

constexpr HRESULT KWOMPS_E_NOEVENT = static_cast<HRESULT>(0x80041200u);
constexpr HRESULT KWOMPS_E_WRONGTYPE = static_cast<HRESULT>(0x80041201u);
constexpr HRESULT KWOMPS_S_NOMORE = 0x0004E001;
constexpr HRESULT CONNECT_E_NOCONNECTION = static_cast<HRESULT>(0x80040200u);

// ---- Event queues ----------------------------------------------------------------------

// An event a queue handed out: in a block queue its index + 1, in a heap queue the address of
// the stored record; 0 is no event. Walk positions are indexes (block) or item handles (heap).
using KWOMPSITEM = ULONG_PTR;

// Queue flag bits of an event's state.
constexpr DWORD KWOMPS_EV_1 = 0x1;
constexpr DWORD KWOMPS_EV_ADDED = 0x2;
constexpr DWORD KWOMPS_EV_4 = 0x4;
constexpr DWORD KWOMPS_EV_DELETED = 0x8;
constexpr DWORD KWOMPS_EV_FLAGGED = 0xF;

// Event mask bit that leaves a queue unsorted before the plug-ins run.
constexpr DWORD KWOMPS_MASK_NOSORT = 0x40;

struct tKWOMPS_FILTER {
    LONG count;
    const LONG* keys;
};

struct tKWOMPS_QUEUEINFO {
    LONGLONG firstTime;
    LONGLONG lastTime;
    DWORD timeFormat;
    struct IKwOMPSEventQueue* queue;
    DWORD zero;
};

struct IKwOMPSEventQueue : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE SetFilter(const tKWOMPS_FILTER* table1, const tKWOMPS_FILTER* table2) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetFirstEvent(KWOMPSITEM* item, tagMPEVENT* event, LONG_PTR* next,
                                                    DWORD mask) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetNextEvent(KWOMPSITEM* item, tagMPEVENT* event, LONG_PTR* position,
                                                   DWORD mask) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetPrevEvent(KWOMPSITEM* item, tagMPEVENT* event, LONG_PTR* position,
                                                   DWORD mask) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetEvent(KWOMPSITEM item, tagMPEVENT* event, DWORD mask) = 0;
    virtual HRESULT STDMETHODCALLTYPE UpdateEvent(KWOMPSITEM item, const tagMPEVENT* event) = 0;
    virtual HRESULT STDMETHODCALLTYPE AddEvent(LONG_PTR position, const tagMPEVENT* event) = 0;
    virtual HRESULT STDMETHODCALLTYPE DeleteEvent(KWOMPSITEM item) = 0;
    virtual HRESULT STDMETHODCALLTYPE Sort() = 0;
    virtual HRESULT STDMETHODCALLTYPE Flush(LONGLONG time) = 0;
    // Block queue: appends the fixed part unsorted. Heap queue: converts and inserts.
    virtual HRESULT STDMETHODCALLTYPE AddRawEvent(const KWMIDIEVENT* event, LONG key1, LONG key2) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetInfo(tKWOMPS_QUEUEINFO* info) = 0;
    virtual HRESULT STDMETHODCALLTYPE ClearFlags(DWORD mask) = 0;
    // Block queue: the fixed part of the event at the index. Heap queue: the event is converted
    // and dropped at once (`event` is not used).
    virtual HRESULT STDMETHODCALLTYPE GetRawEvent(LONG index, KWMIDIEVENT* event, BOOL remove) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetMidiEvents(LONG index, KWMIDIEVENT** events, LONG* count, BOOL remove) = 0;
};

// A block queue of engine events (argument kept for the caller).
KWAPI HRESULT OPT_CreateEventQueue(IKwOMPSEventQueue** out, DWORD argument);
// A heap queue of plug-in records in a MIDI heap.
KWAPI HRESULT OPT_CreateEventQueue2(IKwOMPSEventQueue** out, DWORD argument);

// ---- Plug-ins, descriptors and the host --------------------------------------------------

constexpr DWORD KWOMPS_PI_MARKED = 0x01;
constexpr DWORD KWOMPS_PI_INCHAIN = 0x04;
constexpr DWORD KWOMPS_PI_NOPAGES = 0x08;
constexpr DWORD KWOMPS_PI_TEMPORARY = 0x10;
constexpr DWORD KWOMPS_TYPE_KEEPAFTERPAGES = 0x100;
constexpr LONG KWOMPS_TEXT_MAX = 260;

constexpr const char* KWOMPS_REGISTRY_KEY = "Software\\MIDI Plugins";

// One MIDI effect plug-in. The host copies it into its chain: the caller's record need not
// outlive the call.
struct tKWOMPS_PLUGIN_INFO {
    CLSID clsid;  // null: made by `create`
    HRESULT (*create)(IUnknown** out);
    DWORD type;  // "Type" | "ExType"
    DWORD reserved1;
    LONG kind;  // which chain of the track
    char name[KWOMPS_TEXT_MAX];
    char path[KWOMPS_TEXT_MAX];
    DWORD flags;  // KWOMPS_PI_*
    LONG order;   // place in its chain, ascending
    DWORD reserved2;
};

// One property page handed out by GetPropertyPages (an array from CoTaskMemAlloc). `info` is
// a copy of the plug-in's descriptor, so a page outlives changes of the chain it came from.
struct tKWOMPS_PAGE {
    PROPPAGEINFO pageInfo;
    IUnknown* object;
    tKWOMPS_PLUGIN_INFO info;  // plug-in pages only
    LONG plugInIndex;          // plug-in pages only
    LONG pageIndex;
    IPropertyPage* page;
    CLSID pageClsid;
    DWORD reserved[2];
};

// What one processing block hands every plug-in; the first fields are refreshed from the
// queue's GetInfo after each plug-in.
struct tKWOMPS_PROCESS_REC {
    LONGLONG startTime;
    LONGLONG endTime;
    DWORD timeFormat;
    IKwOMPSEventQueue* queue;
    DWORD mask;  // selects the plug-ins
    DWORD spare;
};

// The caller's record of BuildPlugInLists.
struct tKWOMPS_LISTS {
    DWORD caller[2];
    LONG kind;
    tKWLIST* all;
    tKWLIST* inUse;
};

struct IOMPSHost;
struct IOMPSServiceA;

struct IOMPSPlugIn : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Connect(IOMPSHost* host, IOMPSServiceA* service, DWORD one, DWORD zero,
                                              DWORD* mask) = 0;
    virtual HRESULT STDMETHODCALLTYPE Disconnect() = 0;
};

struct IOMPSPlugInFilter : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Process(IUnknown* queue, tKWOMPS_PROCESS_REC* record) = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved4() = 0;  // not called by the host
    virtual HRESULT STDMETHODCALLTYPE Broadcast(DWORD argument) = 0;
};

struct IOMPSPageFactory : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE CreatePage(LONG pageIndex, IPropertyPage** page) = 0;
};

// The one-word sink hears the address of what it is told (a MIDI track's notice record, read
// during the call only): a pointer travels whole.
struct IOMPSHostSink : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Notify(ULONG_PTR argument) = 0;
};
struct IOMPSHostSink2 : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Notify(DWORD a, DWORD b) = 0;
};

// Connection points, as the standard interfaces give them.
struct CONNECTDATA {
    IUnknown* pUnk;
    DWORD dwCookie;
};
struct IConnectionPoint;
struct IEnumConnections : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Next(ULONG count, CONNECTDATA* out, ULONG* fetched) = 0;
    virtual HRESULT STDMETHODCALLTYPE Skip(ULONG count) = 0;
    virtual HRESULT STDMETHODCALLTYPE Reset() = 0;
    virtual HRESULT STDMETHODCALLTYPE Clone(IEnumConnections** out) = 0;
};
struct IEnumConnectionPoints : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Next(ULONG count, IConnectionPoint** out, ULONG* fetched) = 0;
    virtual HRESULT STDMETHODCALLTYPE Skip(ULONG count) = 0;
    virtual HRESULT STDMETHODCALLTYPE Reset() = 0;
    virtual HRESULT STDMETHODCALLTYPE Clone(IEnumConnectionPoints** out) = 0;
};
struct IConnectionPointContainer : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE EnumConnectionPoints(IEnumConnectionPoints** out) = 0;
    virtual HRESULT STDMETHODCALLTYPE FindConnectionPoint(REFIID iid, IConnectionPoint** out) = 0;
};
struct IConnectionPoint : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetConnectionInterface(IID* iid) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetConnectionPointContainer(IConnectionPointContainer** out) = 0;
    virtual HRESULT STDMETHODCALLTYPE Advise(IUnknown* sink, DWORD* cookie) = 0;
    virtual HRESULT STDMETHODCALLTYPE Unadvise(DWORD cookie) = 0;
    virtual HRESULT STDMETHODCALLTYPE EnumConnections(IEnumConnections** out) = 0;
};

struct IOMPSClient;

// The host of one MIDI track's effect plug-ins; slots 3 and 4 are the connection point
// container's. One thread at a time.
struct IOMPSHost : IConnectionPointContainer {
    virtual HRESULT STDMETHODCALLTYPE SetUserValue(DWORD value) = 0;
    virtual DWORD STDMETHODCALLTYPE GetUserValue() = 0;
    virtual HRESULT STDMETHODCALLTYPE LookUpPlugIn(tKWOMPS_PLUGIN_INFO* info) = 0;
    virtual HRESULT STDMETHODCALLTYPE BuildPlugInLists(tKWOMPS_LISTS* lists, DWORD want, DWORD mask) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetClient(IOMPSClient* client, DWORD offeredMask) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetClient(IUnknown** client, DWORD* mask) = 0;
    virtual HRESULT STDMETHODCALLTYPE AddPlugIn(tKWOMPS_PLUGIN_INFO* info) = 0;
    virtual HRESULT STDMETHODCALLTYPE RemovePlugIn(tKWOMPS_PLUGIN_INFO* info) = 0;
    virtual LONG STDMETHODCALLTYPE GetPlugInCount() = 0;
    virtual HRESULT STDMETHODCALLTYPE GetPlugIn(LONG index, IUnknown** plugIn, CLSID* clsid) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetPlugInObject(const tKWOMPS_PLUGIN_INFO* info, IUnknown** plugIn) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetPropertyPages(tKWOMPS_PAGE** pages, LONG* count, IPropertyPageSite* site,
                                                       LONG kind) = 0;
    virtual HRESULT STDMETHODCALLTYPE FreePropertyPages(LONG kind, tKWOMPS_PAGE* pages, LONG count) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateEventQueue(IKwOMPSEventQueue** out, DWORD argument) = 0;
    virtual HRESULT STDMETHODCALLTYPE ProcessQueue(IUnknown* queue, tKWOMPS_PROCESS_REC* record) = 0;
    virtual HRESULT STDMETHODCALLTYPE BroadcastToPlugIns(DWORD argument) = 0;
    virtual HRESULT STDMETHODCALLTYPE NotifySinks(ULONG_PTR argument) = 0;
    virtual HRESULT STDMETHODCALLTYPE NotifySinks2(DWORD a, DWORD b) = 0;
};

// ---- The client and the service objects ------------------------------------------------
// What the service calls pass through is the client's and the plug-ins' own contract: the
// host passes the arguments unchanged and returns the client's answer.
#define KWOMPS_ARGS4 DWORD a, DWORD b, DWORD c, DWORD d
#define KWOMPS_ARGS6 DWORD a, DWORD b, DWORD c, DWORD d, DWORD e, DWORD f
#define KWOMPS_ARGS7 DWORD a, DWORD b, DWORD c, DWORD d, DWORD e, DWORD f, DWORD g
#define KWOMPS_ARGS9 DWORD a, DWORD b, DWORD c, DWORD d, DWORD e, DWORD f, DWORD g, DWORD h, DWORD i
#define KWOMPS_NAMES4 a, b, c, d
#define KWOMPS_NAMES6 a, b, c, d, e, f
#define KWOMPS_NAMES7 a, b, c, d, e, f, g
#define KWOMPS_NAMES9 a, b, c, d, e, f, g, h, i
// Service B slots 3-16 and client slots 12-25, in order: (name, number of 32-bit arguments).
#define KWOMPS_SERVICE_B(X)                                                                           \
    X(B3, 4) X(B4, 4) X(B5, 4) X(B6, 4) X(B7, 4) X(B8, 4) X(B9, 6) X(B10, 6) X(B11, 4) X(B12, 4) X(B13, 4) \
        X(B14, 9) X(B15, 4) X(B16, 4)
#define KWOMPS_SERVICE_D(X) X(D3, 7) X(D4, 7) X(D5, 4) X(D6, 4)
#define KWOMPS_DECLARE(name, n) virtual HRESULT STDMETHODCALLTYPE name(KWOMPS_ARGS##n) = 0;

struct IOMPSClient : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Reserved3() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved4() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved5() = 0;
    // 0 with the client's descriptor at the index, 1 past the end.
    virtual HRESULT STDMETHODCALLTYPE GetPlugInInfo(LONG index, tKWOMPS_PLUGIN_INFO** info) = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved7() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved8() = 0;
    virtual HRESULT STDMETHODCALLTYPE Attach(IOMPSHost* host) = 0;
    virtual HRESULT STDMETHODCALLTYPE Detach(IOMPSHost* host) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetPages(CAUUID* pages) = 0;
    KWOMPS_SERVICE_B(KWOMPS_DECLARE)
    virtual HRESULT STDMETHODCALLTYPE GetHostText(char* buffer, LONG size, DWORD* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetTrackName1(char* buffer, LONG size) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetTrackName2(char* buffer, LONG size) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetParameter0(DWORD a, DWORD b, DWORD c, void* data) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetParameter0(DWORD a, DWORD b, void* data) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetParameter1(DWORD a, DWORD b, void* data) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetParameter1(DWORD a, DWORD b, void* data) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetParameter2(DWORD a, DWORD b, void* data) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetParameter2(DWORD a, DWORD b, void* data) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetParameter5(void* data) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetParameter5(void* data) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetParameter6(void* data) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetParameter6(void* data) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetParameter7(void* data) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetParameter7(void* data) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetParameterOther(REFGUID key, DWORD a, DWORD b, DWORD c, DWORD size,
                                                        void* data) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetParameterOther(REFGUID key, DWORD a, DWORD b, DWORD size, void* data) = 0;
    KWOMPS_SERVICE_D(KWOMPS_DECLARE)
    virtual HRESULT STDMETHODCALLTYPE E3(KWOMPS_ARGS4) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetName(DWORD a, DWORD b, char* buffer, LONG size) = 0;
    virtual HRESULT STDMETHODCALLTYPE E5(KWOMPS_ARGS4) = 0;
    // Sends one plug-in event out at once.
    virtual HRESULT STDMETHODCALLTYPE SendEvent(tagMPEVENT* event, DWORD argument) = 0;
};

struct IOMPSServiceA : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE SendEvent(tagMPEVENT* event, DWORD argument) = 0;
};
struct IOMPSServiceB : IUnknown {
    KWOMPS_SERVICE_B(KWOMPS_DECLARE)
};
struct IOMPSServiceC : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetHostString(LPOLESTR* text, DWORD* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetTrackNames(LPOLESTR* first, LPOLESTR* second) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetParameter(REFGUID key, DWORD a, DWORD b, DWORD c, DWORD size, void* data) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetParameter(REFGUID key, DWORD a, DWORD b, DWORD size, void* data) = 0;
};
struct IOMPSServiceD : IUnknown {
    KWOMPS_SERVICE_D(KWOMPS_DECLARE)
};
struct IOMPSServiceE : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE E3(KWOMPS_ARGS4) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetName(DWORD a, DWORD b, LPOLESTR* name) = 0;
    virtual HRESULT STDMETHODCALLTYPE E5(KWOMPS_ARGS4) = 0;
    virtual HRESULT STDMETHODCALLTYPE E6() = 0;  // E_NOTIMPL
};
#undef KWOMPS_DECLARE

// Lists the valid registered plug-ins whose type AND mask is non-zero and equal to `want`
// into `list` (an array list of tKWOMPS_PLUGIN_INFO); ends with KWOMPS_S_NOMORE.
KWAPI HRESULT KwOMPS_BuildPlugList(tKWLIST* list, DWORD want, DWORD mask);
// One registry entry into a zero-filled descriptor: 0 valid, 1 skip, KWOMPS_S_NOMORE, or an error.
KWAPI HRESULT KwOMPS_ReadPlugInEntry(HKEY key, DWORD index, tKWOMPS_PLUGIN_INFO* info);
KWAPI BOOL KwOMPS_IsSamePlugInInfo(const tKWOMPS_PLUGIN_INFO* a, const tKWOMPS_PLUGIN_INFO* b);
KWAPI HRESULT KwOMPS_CreateOMPSHost(IOMPSHost** out);
// Inserts one pointer-sized value at the index (outside the list: appended).
KWAPI HRESULT KwList_InsertPointer(tKWLIST* list, LONG index, ULONG_PTR value);
