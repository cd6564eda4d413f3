// IEEE 1394 DV devices: found by their AV/C tape subunit on the machine's 1394 ports
// (libraw1394, libavc1394), fed by DV transmission on an isochronous channel (libiec61883) and
// steered by AV/C commands. Without a 1394 stack the probe finds nothing.
#include <libavc1394/avc1394.h>
#include <libavc1394/avc1394_vcr.h>
#include <libiec61883/iec61883.h>
#include <libraw1394/raw1394.h>

#include <cstdio>
#include <cstring>

#include "dshow_internal.h"

namespace platform_dshow {

namespace {

// Bytes in one DV frame for 525- and 625-line systems. At the 80 bytes per DIF block used in Feed,
// that is 1500 and 1800 blocks.
constexpr int kFrame525 = 120000, kFrame625 = 144000;

int ToBcd(int v) { return (v / 10) << 4 | (v % 10); }

}  // namespace

// The first handle serves to count the ports; then one handle per port looks at the nodes there. A
// port that can't be opened is skipped, so the others are still searched.
std::vector<Dv1394Node> Dv1394Link::Probe() {
    std::vector<Dv1394Node> found;
    raw1394handle_t probe = raw1394_new_handle();
    if (!probe) return found;  // no 1394 stack
    const int ports = raw1394_get_port_info(probe, nullptr, 0);
    raw1394_destroy_handle(probe);
    for (int port = 0; port < ports; ++port) {
        raw1394handle_t h = raw1394_new_handle_on_port(port);
        if (!h) continue;
        const int nodes = raw1394_get_nodecount(h);
        // The low six bits are the node number on the bus, which makes the local id comparable
        // with the loop index. Or-ing 0xFFC0 back in addresses the local bus: node 2 becomes
        // 0xFFC2.
        const int local = raw1394_get_local_id(h) & 0x3F;
        for (int node = 0; node < nodes; ++node)
            if (node != local && avc1394_check_subunit_type(h, nodeid_t(0xFFC0 | node), AVC1394_SUBUNIT_TYPE_VCR))
                found.push_back(Dv1394Node{port, node});
        raw1394_destroy_handle(h);
    }
    return found;
}

// This handle carries AV/C commands, while Start opens a second one for transmission that the pump
// thread iterates. It may be null, so the command methods test it first.
Dv1394Link::Dv1394Link(const Dv1394Node& node) : node_(node) {
    control_ = raw1394_new_handle_on_port(node.port);
}

Dv1394Link::~Dv1394Link() {
    Stop();
    if (control_) raw1394_destroy_handle(static_cast<raw1394handle_t>(control_));
}

std::string Dv1394Link::Name() const {
    char name[64];
    std::snprintf(name, sizeof name, "IEEE 1394 DV Device (port %d, node %d)", node_.port, node_.node);
    return name;
}

// Runs on the pump thread, inside raw1394_loop_iterate, whenever the library wants more DIF
// blocks. At six blocks a call it takes 480 bytes, so a 120000-byte frame is spread over 250 calls
// and offset_ remembers the place between them.
int Dv1394Link::Feed(unsigned char* data, int difBlocks, unsigned int, void* self) {
    auto* link = static_cast<Dv1394Link*>(self);
    std::unique_lock<std::mutex> lock(link->lock_);
    const size_t bytes = size_t(difBlocks) * 80;
    if (link->current_.empty()) {
        std::memset(data, 0, bytes);  // nothing received yet
        return 0;
    }
    if (link->offset_ + bytes > link->current_.size()) link->offset_ = 0;
    std::memcpy(data, link->current_.data() + link->offset_, bytes);
    link->offset_ += bytes;
    if (link->offset_ >= link->current_.size()) {
        // Frame sent: the next one received, or this one again.
        link->offset_ = 0;
        if (!link->next_.empty()) {
            // Swapping hands over the waiting frame without copying it, and the emptied next_ lets
            // a blocked Receive go on.
            link->current_.swap(link->next_);
            link->next_.clear();
            link->taken_.notify_all();
        }
    }
    return 0;
}

HRESULT Dv1394Link::Start(bool pal) {
    std::lock_guard<std::mutex> guard(startLock_);
    if (running_) return S_OK;
    raw1394handle_t h = raw1394_new_handle_on_port(node_.port);
    if (!h) return E_FAIL;
    // The plug numbers go in as -1 and come back as those of the connection made. They are kept
    // with the channel and bandwidth because the disconnect needs the same values.
    int oplug = -1, iplug = -1, bandwidth = 1;
    const nodeid_t local = raw1394_get_local_id(h);
    const int channel = iec61883_cmp_connect(h, local, &oplug, nodeid_t(0xFFC0 | node_.node), &iplug, &bandwidth);
    if (channel < 0) {
        raw1394_destroy_handle(h);
        return E_FAIL;
    }
    iec61883_dv_t dv = iec61883_dv_xmit_init(h, pal ? 1 : 0, &Dv1394Link::Feed, this);
    if (!dv || iec61883_dv_xmit_start(dv, channel) != 0) {
        if (dv) iec61883_dv_close(dv);
        iec61883_cmp_disconnect(h, local, oplug, nodeid_t(0xFFC0 | node_.node), iplug, unsigned(channel),
                                unsigned(bandwidth));
        raw1394_destroy_handle(h);
        return E_FAIL;
    }
    stream_ = h;
    dv_ = dv;
    channel_ = channel;
    oplug_ = oplug;
    iplug_ = iplug;
    bandwidth_ = bandwidth;
    frameBytes_ = pal ? kFrame625 : kFrame525;
    // An earlier Stop leaves this flag set, so it must be cleared before the pump starts, or its
    // loop would end at once.
    stopping_ = false;
    running_ = true;
    pump_ = std::thread([this, h] {
        while (!stopping_)
            if (raw1394_loop_iterate(h) < 0) break;
    });
    return S_OK;
}

void Dv1394Link::Stop() {
    std::lock_guard<std::mutex> guard(startLock_);
    {
        // The flag changes under lock_ so that a Receive about to wait can't miss the wakeup. The
        // block ends before the join below because Feed takes lock_ too, and holding it there
        // would deadlock.
        std::lock_guard<std::mutex> lock(lock_);
        stopping_ = true;
        taken_.notify_all();
    }
    if (!running_) return;
    auto* dv = static_cast<iec61883_dv_t>(dv_);
    iec61883_dv_xmit_stop(dv);  // the pump's iterate returns once the stream stops
    if (pump_.joinable()) pump_.join();
    iec61883_dv_close(dv);
    auto* h = static_cast<raw1394handle_t>(stream_);
    iec61883_cmp_disconnect(h, raw1394_get_local_id(h), oplug_, nodeid_t(0xFFC0 | node_.node), iplug_,
                            unsigned(channel_), unsigned(bandwidth_));
    raw1394_destroy_handle(h);
    stream_ = dv_ = nullptr;
    running_ = false;
    std::lock_guard<std::mutex> lock(lock_);
    current_.clear();
    next_.clear();
    offset_ = 0;
}

HRESULT Dv1394Link::Receive(const BYTE* data, LONG size) {
    std::unique_lock<std::mutex> lock(lock_);
    // One frame waits behind the one on the wire.
    taken_.wait(lock, [&] { return stopping_ || next_.empty(); });
    if (stopping_) return VFW_E_WRONG_STATE;
    // Bytes beyond one frame are dropped: a 144000-byte sample on a 525-line stream is cut to
    // 120000.
    const size_t n = size_t(size) < size_t(frameBytes_) ? size_t(size) : size_t(frameBytes_);
    // current_ is empty just until the first frame after Start. The second frame goes to next_,
    // and a third waits until Feed has finished the first, which paces the sender to the wire.
    if (current_.empty())
        current_.assign(data, data + n);
    else
        next_.assign(data, data + n);
    return S_OK;
}

HRESULT Dv1394Link::RawCommand(BYTE* bytes) {
    auto* h = static_cast<raw1394handle_t>(control_);
    if (!h) return E_FAIL;
    // The four bytes travel as one big-endian quadlet: 00 20 C3 75 becomes 0x0020C375. On success
    // the first byte is overwritten with the response code and the other three stay as sent.
    quadlet_t request = quadlet_t(bytes[0]) << 24 | quadlet_t(bytes[1]) << 16 | quadlet_t(bytes[2]) << 8 | bytes[3];
    quadlet_t* response = avc1394_transaction_block(h, nodeid_t(0xFFC0 | node_.node), &request, 1, 2);
    // This value is positive, so FAILED() doesn't catch it; callers have to compare with S_OK.
    if (!response) return HRESULT(121);  // no answer in time: busy
    bytes[0] = BYTE(response[0] >> 24);
    avc1394_transaction_block_close(h);
    return S_OK;
}

HRESULT Dv1394Link::PutMode(LONG mode) {
    auto* h = static_cast<raw1394handle_t>(control_);
    if (!h) return E_FAIL;
    const nodeid_t n = nodeid_t(0xFFC0 | node_.node);
    switch (mode) {
    case ED_MODE_RECORD: avc1394_vcr_record(h, n); return S_OK;
    case ED_MODE_RECORD_FREEZE:
        // Recording starts first so that the pause applies to it and not to playback.
        avc1394_vcr_record(h, n);
        avc1394_vcr_pause(h, n);
        return S_OK;
    case ED_MODE_STOP: avc1394_vcr_stop(h, n); return S_OK;
    case ED_MODE_PLAY: avc1394_vcr_play(h, n); return S_OK;
    case ED_MODE_FREEZE: avc1394_vcr_pause(h, n); return S_OK;
    case ED_MODE_FF: avc1394_vcr_forward(h, n); return S_OK;
    case ED_MODE_REW: avc1394_vcr_rewind(h, n); return S_OK;
    default: return E_NOTIMPL;
    }
}

HRESULT Dv1394Link::Timecode(DWORD* bcd) {
    auto* h = static_cast<raw1394handle_t>(control_);
    if (!h) return E_FAIL;
    char text[32] = {};
    if (avc1394_vcr_get_timecode2(h, nodeid_t(0xFFC0 | node_.node), text) < 0) return E_FAIL;
    int hh = 0, mm = 0, ss = 0, ff = 0;
    // The text must hold four numbers separated by colons, or *bcd stays untouched. "12:34:56:07"
    // gives 0x12345607, one byte per field with the hours on top.
    if (std::sscanf(text, "%d:%d:%d:%d", &hh, &mm, &ss, &ff) != 4) return E_FAIL;
    *bcd = DWORD(ToBcd(hh)) << 24 | DWORD(ToBcd(mm)) << 16 | DWORD(ToBcd(ss)) << 8 | DWORD(ToBcd(ff));
    return S_OK;
}

}  // namespace platform_dshow
