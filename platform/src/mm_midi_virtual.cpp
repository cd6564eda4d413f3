// The layer's virtual MIDI port pair, always listed after the sequencer's ports: what any open
// handle sends to "Virtual MIDI Out" arrives at "Virtual MIDI In" when that is open, where the
// input handle stamps it with its arrival time. Tests and machines without a sequencer use it.
#include <condition_variable>
#include <mutex>

#include "platform/src/mm_midi_internal.h"

namespace kwplat::midi {
namespace {

class VirtualPair {
public:
    MMRESULT Attach(Receiver* receiver) {
        std::lock_guard<std::mutex> guard(lock_);
        if (receiver_) return MMSYSERR_ALLOCATED;
        receiver_ = receiver;
        return MMSYSERR_NOERROR;
    }
    void Detach() {
        std::lock_guard<std::mutex> guard(lock_);
        receiver_ = nullptr;
    }
    // Under the pair's lock, so an input being closed is never called; receivers only queue.
    void Deliver(const BYTE* data, size_t size) {
        std::lock_guard<std::mutex> guard(lock_);
        if (receiver_) receiver_->Receive(data, size);
    }

private:
    std::mutex lock_;
    Receiver* receiver_ = nullptr;
};

VirtualPair& Pair() {
    static auto* pair = new VirtualPair();
    return *pair;
}

// The test hold of the output: senders wait here, before the pair's lock, so that an input
// can still be closed while they wait.
class OutputHold {
public:
    void Set(bool hold) {
        {
            std::lock_guard<std::mutex> guard(lock_);
            held_ = hold;
        }
        released_.notify_all();
    }
    void Pass() {
        std::unique_lock<std::mutex> guard(lock_);
        released_.wait(guard, [this] { return !held_; });
    }

private:
    std::mutex lock_;
    std::condition_variable released_;
    bool held_ = false;
};

OutputHold& Hold() {
    static auto* hold = new OutputHold();
    return *hold;
}

class VirtualOut final : public OutPort {
public:
    MMRESULT Open() override { return MMSYSERR_NOERROR; }  // any number of senders
    void Close() override {}
    MMRESULT Send(const BYTE* data, size_t size) override {
        Hold().Pass();
        Pair().Deliver(data, size);
        return MMSYSERR_NOERROR;
    }
};

class VirtualIn final : public InPort {
public:
    MMRESULT Open(Receiver* receiver) override { return Pair().Attach(receiver); }
    void Close() override { Pair().Detach(); }
};

}  // namespace

void VirtualAddDevices(DeviceList& list) {
    std::vector<std::string> outs, ins;
    for (const auto& d : list.outs) outs.push_back(d.name);
    for (const auto& d : list.ins) ins.push_back(d.name);
    list.outs.push_back(OutDevice{UniqueDeviceName("Virtual MIDI Out", outs), std::make_unique<VirtualOut>()});
    list.ins.push_back(InDevice{UniqueDeviceName("Virtual MIDI In", ins), std::make_unique<VirtualIn>()});
}

}  // namespace kwplat::midi

extern "C" void VirtualMidi_HoldOutput(BOOL hold) { kwplat::midi::Hold().Set(hold != FALSE); }
