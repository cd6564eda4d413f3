// The layer's DV devices as the device enumerator lists them, and the link to a DV device on
// an IEEE 1394 bus that a DV device filter drives.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/dshowgraph.h"

namespace platform_dshow {

// Device numbers: 0 the virtual DV deck, 1 and up the 1394 DV devices found.
std::vector<int> ListDvDevices();
HRESULT CreateDvDevice(int device, REFIID iid, void** out);

struct Dv1394Node {
    int port;
    int node;
};

// One DV device on a 1394 bus: frames transmitted on an isochronous channel, AV/C commands and
// the tape's time code.
class Dv1394Link {
public:
    // The nodes with an AV/C tape subunit on every port; none without a 1394 stack.
    static std::vector<Dv1394Node> Probe();

    explicit Dv1394Link(const Dv1394Node& node);
    ~Dv1394Link();
    std::string Name() const;
    // Connects a channel to the device and starts transmitting (the last frame received is
    // repeated until the next one comes).
    HRESULT Start(bool pal);
    void Stop();
    // Waits while a frame is already waiting behind the one being sent (until Stop).
    HRESULT Receive(const BYTE* data, LONG size);
    // A 4-byte AV/C command; the response code comes back in the first byte. 121 when the
    // device did not answer.
    HRESULT RawCommand(BYTE* bytes);
    HRESULT PutMode(LONG mode);
    HRESULT Timecode(DWORD* bcd);

private:
    static int Feed(unsigned char* data, int difBlocks, unsigned int dropped, void* self);

    Dv1394Node node_;
    void* control_ = nullptr;  // the AV/C handle
    void* stream_ = nullptr;   // the transmitting handle
    void* dv_ = nullptr;
    int channel_ = -1, oplug_ = -1, iplug_ = -1, bandwidth_ = 0, frameBytes_ = 120000;
    std::mutex startLock_;
    std::mutex lock_;
    std::condition_variable taken_;
    std::vector<BYTE> current_, next_;
    size_t offset_ = 0;
    std::atomic<bool> stopping_{false};
    bool running_ = false;
    std::thread pump_;
};

}  // namespace platform_dshow
