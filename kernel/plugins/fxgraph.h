// The FX graph: the kernel's plug-in chain as its clients see it. The chain interface
// (IKWGraphBuilder, which also saves and loads as IPersistStreamInit), the handle of one plug-in
// of a chain or of a single plug-in (IKWFilterWrapper), their enumerator, the notification and
// chain-state callbacks and the exports that make them. Chains are edited on one thread while
// stopped; buffers stream through on the client's thread (see fxgraphobj.h).
#pragma once

#include "kernel/plugins/fxnode.h"

DEFINE_GUID(IID_IKWGraphBuilder, 0xC3B37CF4, 0xE20F, 0x11D0, 0x82, 0x12, 0x08, 0x00, 0x2B, 0xE5, 0xD6, 0x09);
DEFINE_GUID(CLSID_KwGraphBuilder, 0xB4128601, 0x702E, 0x11D1, 0x82, 0x53, 0x00, 0x00, 0x92, 0x90, 0xDD, 0x44);
DEFINE_GUID(IID_IKWFilterWrapper, 0xE6D91B81, 0x4649, 0x11D1, 0x9C, 0x60, 0x00, 0x80, 0xC8, 0x2D, 0x83, 0xC3);
DEFINE_GUID(IID_IKwEnumFilterWrappers, 0x8420BCF1, 0x4649, 0x11D1, 0x9C, 0x60, 0x00, 0x80, 0xC8, 0x2D, 0x83, 0xC3);

// Notification codes.
constexpr DWORD KWGRAPHNOTIFY_INITIALIZED = 0;
constexpr DWORD KWGRAPHNOTIFY_CONNECTED = 1;
constexpr DWORD KWGRAPHNOTIFY_DISCONNECTED = 2;
constexpr DWORD KWGRAPHNOTIFY_OUTPUT = 3;  // a = sample, b = data, c = bytes, d = start mode
constexpr DWORD KWGRAPHNOTIFY_DIALOGCLOSED = 16;

// Properties (4 and 5 are in fxnode.h, where the plug-in node asks for them).
constexpr DWORD KWGRAPHPROP_BUFFERDURATION = 0;
constexpr DWORD KWGRAPHPROP_MAXFILTERS = 1;
constexpr DWORD KWGRAPHPROP_FILTERCOUNT = 2;
constexpr DWORD KWGRAPHPROP_NAME = 3;
constexpr DWORD KWGRAPHPROP_NOINITCONFIG = 6;

// Buffer sizes of the chain's texts, in UTF-16 units with the terminator.
constexpr LONG KWGRAPH_NAME_SIZE = 256;
constexpr LONG KWGRAPH_DESCRIPTION_SIZE = 128;

// Value ids of IKWFilterWrapper::GetValue: the bypass flag, and the four formats of the source
// proxy (stream, alternative, candidate, conversion target) and of the input pin object.
constexpr DWORD KWFILTERVALUE_BYPASS = 0;
constexpr DWORD KWFILTERVALUE_SOURCEFORMAT = 0xFFFF0002;
constexpr DWORD KWFILTERVALUE_INPUTFORMAT = 0x12;

struct tKWFXPACKAGEINFO {
    GUID Guid;
    char Name[260];
    DWORD Type;
    DWORD Flags;
};

struct IKWGraphBuilder;
using KWGRAPHNOTIFYPROC = HRESULT (*)(IKWGraphBuilder* graph, DWORD code, void* context, ULONG_PTR a, ULONG_PTR b,
                                      ULONG_PTR c, ULONG_PTR d);
using KWCHAINSTATEPROC = HRESULT (*)(void* context, void* block);

// One plug-in of a chain copied out of its graph: what its IPersistStream::Save wrote, and its
// bypass flag (bit 0 of `flags`). `state` and `flags` are locked global blocks of their sizes.
struct tKWCHAINSTATEITEM {
    CLSID clsid;
    char name[260];  // ANSI, always terminated; empty when the plug-in has none
    DWORD stateSize;
    void* state;
    DWORD flagsSize;
    void* flags;
};

// A chain's plug-ins in order (GetChainState, CallWithChainState, SetChainState): one global
// block; `items` is a heap list of tKWCHAINSTATEITEM pointers.
struct tKWCHAINSTATE {
    LONG maxFilters;
    LONG count;
    struct tKWLIST* items;
};

struct IKWFilterWrapper : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Init(IBaseFilter* filter) = 0;
    virtual HRESULT STDMETHODCALLTYPE QueryFilterInterface(REFIID iid, void** out) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetClassID(CLSID* clsid) = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved6(DWORD value) = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved7(DWORD value) = 0;
    // id 0: a DWORD; format ids: an 18-byte WAVEFORMATEX.
    virtual HRESULT STDMETHODCALLTYPE GetValue(DWORD id, void* out) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetValue(DWORD id, const DWORD* value) = 0;
    // `name` holds MAX_FILTER_NAME (128) units.
    virtual HRESULT STDMETHODCALLTYPE GetFilterName(LPWSTR name) = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved11(DWORD value) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetPages(tKWPROPPAGEENTRY** table, LONG* count) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetPresetCount(LONG* count) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetPresetName(LONG index, LPWSTR name, LONG size) = 0;
    virtual HRESULT STDMETHODCALLTYPE SelectPreset(LONG index) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetCurrentPreset(LONG* index) = 0;
    virtual HRESULT STDMETHODCALLTYPE SavePreset(LPCWSTR name) = 0;
    virtual HRESULT STDMETHODCALLTYPE DeletePreset(LPCWSTR name) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetBypass(BOOL bypass) = 0;
    // S_OK means bypassed.
    virtual HRESULT STDMETHODCALLTYPE GetBypass() = 0;
};

struct IKwEnumFilterWrappers : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Next(ULONG count, IKWFilterWrapper** items, ULONG* fetched) = 0;
    virtual HRESULT STDMETHODCALLTYPE Skip(ULONG count) = 0;
    virtual HRESULT STDMETHODCALLTYPE Reset() = 0;
    virtual HRESULT STDMETHODCALLTYPE Clone(IKwEnumFilterWrappers** clone) = 0;
};

// Slots 0 to 8 are IPersistStreamInit's, so one table answers for both.
struct IKWGraphBuilder : IPersistStreamInit {
    // `name` holds KWGRAPH_NAME_SIZE units, `description` KWGRAPH_DESCRIPTION_SIZE.
    virtual HRESULT STDMETHODCALLTYPE GetName(LPWSTR name) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetDescription(LPWSTR description) = 0;
    virtual HRESULT STDMETHODCALLTYPE EditChain(HWND parent, IKWFilterWrapper** out, DWORD reserved) = 0;
    virtual HRESULT STDMETHODCALLTYPE CallWithChainState(KWCHAINSTATEPROC callback, void* context, DWORD reserved1,
                                                         DWORD reserved2) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetChainState(void** block) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetChainState(void* block) = 0;
    virtual HRESULT STDMETHODCALLTYPE ShowChainDialog(DWORD flags, HWND parent, HWND* out) = 0;
    virtual HRESULT STDMETHODCALLTYPE Init(DWORD allocatorMode, KWGRAPHNOTIFYPROC notify, void* context) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetSyncSource(IReferenceClock* clock) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetSyncSource(IReferenceClock** clock) = 0;
    virtual HRESULT STDMETHODCALLTYPE Connect() = 0;
    virtual HRESULT STDMETHODCALLTYPE Disconnect() = 0;
    virtual HRESULT STDMETHODCALLTYPE Run(REFERENCE_TIME start) = 0;
    virtual HRESULT STDMETHODCALLTYPE Pause() = 0;
    virtual HRESULT STDMETHODCALLTYPE Stop(BOOL sendEndOfStream) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetFormat(const WAVEFORMATEX* format, BOOL separateOutput) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetInputFormat(WAVEFORMATEX* format) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetOutputFormat(WAVEFORMATEX* format) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetProperty(DWORD id, const void* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetProperty(DWORD id, void* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetBuffer(BYTE** data, LONG* size) = 0;
    virtual HRESULT STDMETHODCALLTYPE ReleaseOutput(BYTE* data, IMediaSample* sample) = 0;
    virtual HRESULT STDMETHODCALLTYPE Deliver(BYTE* data, LONG bytes, REFERENCE_TIME start, REFERENCE_TIME duration,
                                              BOOL discontinuity) = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved(DWORD value, void** out) = 0;
    virtual HRESULT STDMETHODCALLTYPE AddFilterObject(IBaseFilter* filter) = 0;
    virtual HRESULT STDMETHODCALLTYPE AddFilter(CLSID clsid, LPCWSTR name, IKWFilterWrapper** out) = 0;
    virtual HRESULT STDMETHODCALLTYPE InsertFilter(CLSID clsid, LPCWSTR name, IKWFilterWrapper** out,
                                                   LONG position) = 0;
    virtual HRESULT STDMETHODCALLTYPE RemoveFilter(IKWFilterWrapper* wrapper) = 0;
    virtual HRESULT STDMETHODCALLTYPE RemoveAllFilters() = 0;
    virtual HRESULT STDMETHODCALLTYPE MoveFilter(IKWFilterWrapper* wrapper, LONG offset) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetBypassAll(BOOL bypass) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetPresetCount(LONG* count) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetPresetName(LONG id, LPWSTR name, LONG size) = 0;
    virtual HRESULT STDMETHODCALLTYPE SelectPreset(LONG id) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetCurrentPreset(LONG* id) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetPackageInfo(tKWFXPACKAGEINFO* info) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetPackageInfo(const tKWFXPACKAGEINFO* info) = 0;
    virtual HRESULT STDMETHODCALLTYPE EnumFilters(IKwEnumFilterWrappers** out) = 0;
    // Both answer the previous value.
    virtual HRESULT STDMETHODCALLTYPE SetClearOnLoadError(BOOL clear) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetReportLoadErrors(BOOL report) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetAutomationCallback(KWFXAUTOMATIONPROC callback, void* context) = 0;
};

KWAPI HRESULT KwGraph_CreateInstance(IUnknown* outer, REFIID iid, void** out);
KWAPI HRESULT KwGraph_CreateFilterWrapperInstance(IUnknown* outer, REFIID iid, void** out);
// Replacing the plug-in behind a wrapper in place is not supported: S_FALSE, nothing changes.
KWAPI HRESULT KwGraph_ReplaceFilter(IKWFilterWrapper* wrapper, CLSID clsid, LPCWSTR name);
KWAPI HRESULT KwAudio_CreateGraphObject(IKWGraphBuilder** out);
KWAPI HRESULT KwAudio_CreateFilterWrapper(IKWFilterWrapper** out);
// Free what GetChainState returned (items, their blocks, the list and the header), or only the
// item list that CallWithChainState handed to its callback.
KWAPI void KwGraph_FreeChainState(void* block);
KWAPI void KwGraph_FreeChainStateItems(struct tKWLIST* items);

// The render path's hold on a chain for one block, never waited for: TRUE when the chain is
// free (KwGraph_EndStreamBlock lets it go), FALSE while an edit holds it, and then the block
// passes dry and is counted. A chain that is not the kernel's own is always free.
BOOL KwGraph_TryBeginStreamBlock(IKWGraphBuilder* graph);
void KwGraph_EndStreamBlock(IKWGraphBuilder* graph);
// Blocks that passed dry because an edit held the chain, since it was made.
LONG KwGraph_BusyBlockCount(IKWGraphBuilder* graph);
