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
