// The library's exports, device table, module state and page-granular buffers.
#include "videodrvs/vidout/vidoutdrv.h"

#include <atomic>
#include <cstring>
#include <map>
#include <mutex>

#include "kernel/controls/trackbar.h"
#include "kernel/foundation/helpfiles.h"
#include "kernel/foundation/startup.h"
#include "platform/memory.h"
#include "platform/module.h"
#include "platform/text.h"

// Presents the library to its host and supplies its devices with shared state and memory. The host
// reads a fixed device table by index and creates a device through the row's factory; the metric
// it sets beforehand is where new devices look for stored settings. Attach fills the module state
// that the accessors return, and detach closes it. The page-granular buffers at the end are
// separate, with their own lock and map of blocks.
#define EXPORT extern "C" __attribute__((visibility("default")))

namespace {

struct DeviceRow {
    const char* name;
    const GUID* interfaceId;
    const GUID* classId;
    int flags;
    HRESULT (*create)(void**, const GUID*);
};

// The row number is the device index the host uses. The count of 3 and the upper bound of 2 are
// written out in the exports below, so a new row needs those changed too.
const DeviceRow kDeviceTable[3] = {
    {"OHCI Compliant IEEE 1394/DV", &IID_IKwVideoOutDevice, &CLSID_KwDVOutDevice, 3, DVOut_CreateInstance},
    {"Video for Windows Standard", &IID_IKwVideoOutDevice, &CLSID_KwVfwOutDevice, 0, VfwOut_CreateInstance},
    {"Matrox Digisuite", &IID_IKwVideoOutDevice, &CLSID_KwDigisuiteOutDevice, 0, Digisuite_CreateInstance},
};

// Attach and detach must pass the same name, as it identifies the class to be removed.
constexpr const char* kTrackbarClass = "Extmon_Trackbar_Class";

struct ModuleState {
    HMODULE module;
    HKWLANG lang;
    HKWMETRIC metric;
    BOOL trackbar;
};
ModuleState g_state;
std::atomic<LONG> g_liveObjects{0};

}  // namespace

// The module that holds this code (the library, or a program that links it).
HMODULE VidOut_Module() {
    if (g_state.module) return g_state.module;
    // Used when attach has not set the module. The handle is found from this function's own
    // address, without raising the module's reference count, and looked up once.
    static HMODULE self = [] {
        HMODULE m = nullptr;
        GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           reinterpret_cast<LPCSTR>(&VidOut_Module), &m);
        return m;
    }();
    return self;
}

// Opened at load; opened on first use where the code runs without the library's load.
HKWLANG VidOut_Lang() {
    if (!g_state.lang) KwLang_Open(&g_state.lang, VidOut_Module(), 0x0409, 0);
    return g_state.lang;
}
HKWMETRIC VidOut_ParentMetric() { return g_state.metric; }
void VidOut_ObjectCreated() { ++g_liveObjects; }
void VidOut_ObjectDestroyed() { --g_liveObjects; }
LONG VidOut_LiveObjects() { return g_liveObjects.load(); }

// The state is cleared and the module stored first. The trackbar result is kept so that detach
// ends only what was started.
BOOL VidOut_ProcessAttach(HMODULE module) {
    g_state = ModuleState{};
    g_state.module = module;
    KwKernel_Initialize(module);
    KwLang_Open(&g_state.lang, module, 0x0409, 0);
    g_state.trackbar = TrackbarInitialize(module, kTrackbarClass);
    char path[MAX_PATH];
    for (int kind = 0; kind < 2; ++kind) {
        // Leaves a valid empty string in the buffer if no path is written to it.
        path[0] = 0;
        KwHelp_CreateHelpFilePath(kind, module, path, sizeof path);
        KwHelp_SetHelpFilePath(kind, path);
    }
    return TRUE;
}

// Undoes attach in reverse order. The state is cleared last because the calls before it still need
// the module and language handles.
void VidOut_ProcessDetach() {
    if (g_state.trackbar) TrackbarTerminate(g_state.module, kTrackbarClass);
    if (g_state.lang) KwLang_Close(g_state.lang);
    KwKernel_Terminate(g_state.module);
    g_state = ModuleState{};
}

EXPORT int KwVideoDriver_GetDeviceCount() { return 3; }

// Each output pointer may be null and is then skipped. Index and buffer length are checked before
// anything is written, so a refused call leaves the caller's variables untouched.
EXPORT HRESULT KwVideoDriver_QueryDeviceInfo(GUID* interfaceId, GUID* classId, int* flags, WCHAR* name,
                                             int nameChars, int index) {
    if (index < 0 || index > 2) return E_INVALIDARG;
    // A name buffer without room for even the terminator would be written before its start.
    if (name && nameChars <= 0) return E_INVALIDARG;
    const DeviceRow& row = kDeviceTable[index];
    if (interfaceId) *interfaceId = *row.interfaceId;
    if (classId) *classId = *row.classId;
    if (flags) *flags = row.flags;
    if (name) {
        // The length -1 converts the terminator too, and a buffer that is too small makes the call
        // return 0. The loop then copies what fits: with 6 characters, the first name becomes
        // "OHCI " and a terminator.
        const int n = MultiByteToWideChar(CP_ACP, 0, row.name, -1, name, nameChars);
        if (n == 0) {
            // Cut to the buffer: convert what fits.
            int i = 0;
            for (; i < nameChars - 1 && row.name[i]; ++i) name[i] = WCHAR(BYTE(row.name[i]));
        }
        name[nameChars - 1] = 0;
    }
    return S_OK;
}

// A null interface id asks for IID_IKwVideoOutDevice. The index is checked first, so a bad one
// leaves the device pointer unwritten.
EXPORT HRESULT KwVideoDriver_CreateInstance(void** device, const GUID* interfaceId, int index) {
    if (index < 0 || index > 2) return E_INVALIDARG;
    if (!device) return E_POINTER;
    return kDeviceTable[index].create(device, interfaceId ? interfaceId : &IID_IKwVideoOutDevice);
}

// An LCID of 0 selects 1033, US English, the same language that attach opens (0x0409).
EXPORT void KwVideoDriver_ResetLangID(LCID lcid) {
    if (g_state.lang) KwLang_UpdateKernelLCID(g_state.lang, lcid ? lcid : 1033, 0);
}

// The handle is kept as given and detach does not close it. Null is stored as well, which turns
// off loading and saving of settings, and returns FALSE.
EXPORT BOOL KwVideoDriver_SetParentMetric(HKWMETRIC metric) {
    g_state.metric = metric;
    return metric != nullptr;
}

EXPORT void ForceRefs() {}

// The device is listed in the table but cannot be created; the caller's pointer is still cleared.
HRESULT Digisuite_CreateInstance(void** device, const GUID*) {
    *device = nullptr;
    return E_NOTIMPL;
}

// --- page-granular buffers ------------------------------------------------------------------

namespace {

// Both sizes are in bytes and whole pages, and committed never exceeds reserved. The map's key is
// the block's base address.
struct PageBlock {
    size_t committed;
    size_t reserved;
};
std::mutex g_pagesLock;
std::map<void*, PageBlock>& PageBlocks() {
    static std::map<void*, PageBlock> blocks;
    return blocks;
}

// Rounds up to the page size: with 4096-byte pages, 10000 becomes 12288.
size_t WholePages(size_t n) {
    const size_t page = KwPageSize();
    return (n + page - 1) / page * page;
}

}  // namespace

// Returns a block with at least size usable bytes, trying the cheapest way first: the block as it
// is, more pages committed in place, then a new reservation. The address may therefore change, and
// callers must use the returned pointer. Null means failure, and the old block is then still
// valid.
void* VidOut_ReservePages(void* block, size_t size, size_t reserve, BOOL keep, size_t* committed, size_t* reserved) {
    const bool all = size == VIDOUT_COMMIT_ALL;
    if (all) size = reserve;
    if (reserve < size) reserve = size;
    if (reserve == 0) reserve = 1;
    std::lock_guard<std::mutex> lock(g_pagesLock);
    auto& blocks = PageBlocks();
    PageBlock old{};
    // A null or unregistered block is treated as a request for a new one.
    auto it = block ? blocks.find(block) : blocks.end();
    if (it != blocks.end()) {
        old = it->second;
        if (old.committed >= size) {
            if (committed) *committed = old.committed;
            if (reserved) *reserved = old.reserved;
            return block;
        }
        // Committing pages that are already committed keeps their contents, so the range can start
        // at the block's base. Growing to 40000 bytes inside a 65536-byte reservation commits
        // 40960.
        if (old.reserved >= size) {
            const size_t want = WholePages(size);
            if (!VirtualAlloc(block, want, MEM_COMMIT, PAGE_READWRITE)) return nullptr;
            it->second.committed = want;
            if (committed) *committed = want;
            if (reserved) *reserved = old.reserved;
            return block;
        }
    }
    const size_t resBytes = WholePages(reserve);
    void* p = VirtualAlloc(nullptr, resBytes, MEM_RESERVE, PAGE_NOACCESS);
    if (!p) return nullptr;
    // A size of 0 still commits one page, so the returned pointer can be used.
    const size_t want = all ? resBytes : WholePages(size ? size : 1);
    if (!VirtualAlloc(p, want, MEM_COMMIT, PAGE_READWRITE)) {
        VirtualFree(p, 0, MEM_RELEASE);
        return nullptr;
    }
    // Inserting into a std::map leaves its iterators valid, so the old block's entry can still be
    // used below.
    blocks[p] = PageBlock{want, resBytes};
    if (it != blocks.end() && keep) {
        // The whole committed part is copied, since the size the caller asked for is not recorded.
        // The copy must come before the release, after which the old pointer is invalid.
        std::memcpy(p, block, old.committed < want ? old.committed : want);
        VirtualFree(block, 0, MEM_RELEASE);
        blocks.erase(it);
    }
    if (committed) *committed = want;
    if (reserved) *reserved = resBytes;
    return p;
}

// Null and addresses not in the map are ignored. Only the base address returned by
// VidOut_ReservePages is found, which is also what MEM_RELEASE requires, together with a size of
// 0.
void VidOut_ReleasePages(void* block) {
    if (!block) return;
    std::lock_guard<std::mutex> lock(g_pagesLock);
    auto& blocks = PageBlocks();
    auto it = blocks.find(block);
    if (it == blocks.end()) return;
    VirtualFree(block, 0, MEM_RELEASE);
    blocks.erase(it);
}
