// The wave device lists: the back ends' devices in a fixed order (virtual first, then
// ALSA), read once per process and again only when a test reconfigures the virtual device.
// Also the open-handle count that keeps the lists from changing under an open device.
#include "platform/src/mm_wave_devices.h"

#include <mutex>

namespace mmwave {

namespace {

struct Lists {
    bool built = false;
    std::vector<DeviceDesc> out, in;
    DeviceDesc mapperOut, mapperIn;
    bool haveMapperOut = false, haveMapperIn = false;
    int openCount = 0;
};

std::mutex& ListLock() {
    static auto* m = new std::mutex;  // never destroyed: streams may close during exit
    return *m;
}

Lists& TheLists() {
    static auto* l = new Lists;
    return *l;
}

void AddFrom(Backend* b, bool input, std::vector<DeviceDesc>& all) {
    std::vector<DeviceDesc> found;
    b->List(input, found);
    for (auto& d : found) {
        d.backend = b;
        d.name = UniqueName(d.name, all);
        all.push_back(d);
    }
}

void Build(Lists& l) {
    if (l.built) return;
    l.built = true;
    l.out.clear();
    l.in.clear();
    l.haveMapperOut = l.haveMapperIn = false;
    Backend* virt = VirtualBackend();
    std::vector<Backend*> backends;
    if (virt) backends.push_back(virt);
    if (!virt || VirtualListsAlsa()) backends.push_back(AlsaBackend());
    for (Backend* b : backends) {
        AddFrom(b, false, l.out);
        AddFrom(b, true, l.in);
    }
    // The mapper follows the first back end that has devices of that direction.
    for (Backend* b : backends) {
        if (!l.haveMapperOut && b->Mapper(false, l.mapperOut)) {
            l.mapperOut.backend = b;
            l.haveMapperOut = true;
        }
        if (!l.haveMapperIn && b->Mapper(true, l.mapperIn)) {
            l.mapperIn.backend = b;
            l.haveMapperIn = true;
        }
    }
}

}  // namespace

UINT DeviceCount(bool input) {
    std::lock_guard lk(ListLock());
    Lists& l = TheLists();
    Build(l);
    return UINT((input ? l.in : l.out).size());
}

MMRESULT FindDevice(UINT_PTR id, bool input, DeviceDesc& device) {
    std::lock_guard lk(ListLock());
    Lists& l = TheLists();
    Build(l);
    if (id == WAVE_MAPPER || id == UINT_PTR(-1)) {
        bool have = input ? l.haveMapperIn : l.haveMapperOut;
        if (!have) return MMSYSERR_NODRIVER;
        device = input ? l.mapperIn : l.mapperOut;
        return MMSYSERR_NOERROR;
    }
    const auto& list = input ? l.in : l.out;
    if (id >= list.size()) return MMSYSERR_BADDEVICEID;
    device = list[id];
    return MMSYSERR_NOERROR;
}

void NoteOpened(int delta) {
    std::lock_guard lk(ListLock());
    TheLists().openCount += delta;
}

bool ResetDeviceLists() {
    std::lock_guard lk(ListLock());
    Lists& l = TheLists();
    if (l.openCount > 0) return false;
    l.built = false;
    return true;
}

}  // namespace mmwave
