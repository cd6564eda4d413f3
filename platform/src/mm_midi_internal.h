// Private glue of the MIDI devices: the back-end port interfaces, the device list, the owner
// notification shared by inputs, outputs and streams, and the handle table. Not part of the
// layer's interface: only platform/src/mm_midi*.cpp and mm_seq*.cpp include it.
#pragma once

#include <bitset>
#include <cstdint>
#include <mutex>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/mmsystem.h"

namespace kwplat::midi {

// Where a back-end input delivers what it receives: complete messages of 1 to 3 bytes or a
// system-exclusive block from F0 (to F7, or cut short). Called on the back end's own thread with
// no lock of the layer held that the receiver might need.
class Receiver {
public:
    virtual ~Receiver() = default;
    virtual void Receive(const BYTE* data, size_t size) = 0;
};

// An output device of a back end. Send takes complete messages and must be thread-safe.
class OutPort {
public:
    virtual ~OutPort() = default;
    virtual MMRESULT Open() = 0;
    virtual void Close() = 0;
    virtual MMRESULT Send(const BYTE* data, size_t size) = 0;
    // How long before its time a message may be handed over: a port that schedules what it is
    // given (the sequencer's queue) plays it at its time whatever the sender's thread does
    // meanwhile. 0 for a port that sends at once.
    virtual std::int64_t LeadNs() const { return 0; }
    // A message to go out at `dueNs` on the monotonic clock (at once when that has passed).
    // A port without a schedule sends it now.
    virtual MMRESULT SendAt(const BYTE* data, size_t size, std::int64_t dueNs) {
        (void)dueNs;
        return Send(data, size);
    }
};

// The sequencer's output to the port `port` of client `client`, as a listed device has it
// (for tests that make a port of their own after the device list was made).
std::unique_ptr<OutPort> SequencerOutPort(int client, int port);

// An input device of a back end; one receiver at a time (MMSYSERR_ALLOCATED otherwise).
class InPort {
public:
    virtual ~InPort() = default;
    virtual MMRESULT Open(Receiver* receiver) = 0;
    virtual void Close() = 0;
};

struct OutDevice {
    std::string name;
    std::unique_ptr<OutPort> port;
};
struct InDevice {
    std::string name;
    std::unique_ptr<InPort> port;
};

struct DeviceList {
    std::vector<OutDevice> outs;
    std::vector<InDevice> ins;
};

// The devices, listed once per process: sequencer ports, then the virtual pair.
DeviceList& Devices();

// Back ends: each appends its devices. The sequencer adds nothing when it cannot be opened.
void SequencerAddDevices(DeviceList& list);
void VirtualAddDevices(DeviceList& list);

// A device name as the capability records hold it: at most MAXPNAMELEN - 1 bytes (cut at a
// character boundary) and different from every name in `taken`.
std::string UniqueDeviceName(const std::string& wanted, const std::vector<std::string>& taken);

// Bytes of a message with this status byte (0 for bytes that start no short message).
size_t ShortMessageLength(BYTE status);

// Splits a byte stream into complete messages (running status, real-time bytes inside other
// messages, system-exclusive blocks).
class MessageParser {
public:
    template <class Emit>
    void Feed(const BYTE* data, size_t size, Emit&& emit);

private:
    std::vector<BYTE> sysex_;
    bool inSysex_ = false;
    BYTE running_ = 0;
    BYTE message_[3] = {};
    size_t have_ = 0, need_ = 0;
};

// How an open device reports to its owner.
struct Notifier {
    DWORD kind = CALLBACK_NULL;
    DWORD_PTR callback = 0;
    DWORD_PTR instance = 0;
    HANDLE handle = nullptr;
    // Never called with a lock of the layer held.
    void Send(UINT msg, DWORD_PTR param1, DWORD_PTR param2) const;
};

// Checks the callback kind of open flags; fills the notifier.
MMRESULT MakeNotifier(DWORD flags, DWORD_PTR callback, DWORD_PTR instance, bool eventsAllowed, Notifier* out);

// Ends a handle's own thread: joins it, or from inside that thread (a callback that closed
// the handle) lets it run to its end alone.
void JoinOrDetach(std::thread& thread);

// A device id as the capability calls take it: the mapper may come as a 32-bit or a
// pointer-sized -1; anything wider is no device.
UINT DeviceIdFrom(UINT_PTR deviceId);

// Nanoseconds of the monotonic clock.
std::int64_t NowNs();

// Open handles: objects are found by handle value, and a closed one is gone at once while a
// caller that already holds it keeps it alive.
class Object : public std::enable_shared_from_this<Object> {
public:
    enum class Kind { Out, Stream, In };
    explicit Object(Kind kind) : kind_(kind) {}
    virtual ~Object() = default;
    Kind kind() const { return kind_; }

private:
    const Kind kind_;
};

HANDLE AddObject(std::shared_ptr<Object> object);
std::shared_ptr<Object> FindObject(HANDLE handle);
void RemoveObject(HANDLE handle);

// Prepare and unprepare of a MIDIHDR (the same rules for inputs and outputs).
MMRESULT PrepareHeader(LPMIDIHDR header, UINT size);
MMRESULT UnprepareHeader(LPMIDIHDR header, UINT size);

// An open output handle (midiOutOpen), also the base of a stream, whose handle takes the
// output calls too. Remembers which notes it turned on so that a reset can turn them off.
class OutHandle : public Object {
public:
    OutHandle(Kind kind, OutPort* port, const Notifier& notifier) : Object(kind), port_(port), notifier_(notifier) {}
    Notifier& notifier() { return notifier_; }
    OutPort* port() { return port_; }
    // A packed message with its status byte; MMSYSERR_INVALPARAM without one. With a due
    // time (monotonic ns, -1 now) it goes out then on a port that schedules.
    MMRESULT SendShort(DWORD message, std::int64_t dueNs = -1);
    // A block of bytes, sent message by message.
    MMRESULT SendBytes(const BYTE* data, size_t size, std::int64_t dueNs = -1);
    // A note-off for every note still on (after everything handed to the port for a time up
    // to `dueNs`, so that no note handed earlier sounds after it).
    void NotesOff(std::int64_t dueNs = -1);

private:
    MMRESULT SendMessage(const BYTE* data, size_t size, std::int64_t dueNs);

    OutPort* const port_;
    Notifier notifier_;
    std::mutex notesLock_;
    std::bitset<16 * 128> notesOn_;  // guarded by notesLock_
};

// Resolves a device id (MIDI_MAPPER is the first output).
OutDevice* FindOutDevice(UINT deviceId);

// The common part of midiOutOpen and midiStreamOpen: finds and opens the device's port.
MMRESULT OpenOutPort(UINT deviceId, DWORD_PTR callback, DWORD_PTR instance, DWORD flags, OutPort** port,
                     Notifier* notifier);

// The stream side of midiOutReset and midiOutClose on a stream handle.
MMRESULT StreamStop(Object* stream);
MMRESULT StreamClose(HANDLE handle);

template <class Emit>
void MessageParser::Feed(const BYTE* data, size_t size, Emit&& emit) {
    for (size_t i = 0; i < size; ++i) {
        const BYTE b = data[i];
        if (b >= 0xF8) {  // real-time bytes may sit anywhere, even inside other messages
            emit(&b, 1);
            continue;
        }
        if (inSysex_) {
            if (b < 0x80 || b == 0xF7) {
                sysex_.push_back(b);
                if (b != 0xF7) continue;
                emit(sysex_.data(), sysex_.size());
                sysex_.clear();
                inSysex_ = false;
                continue;
            }
            emit(sysex_.data(), sysex_.size());  // cut short by a status byte
            sysex_.clear();
            inSysex_ = false;
        }
        if (b == 0xF0) {
            inSysex_ = true;
            sysex_.assign(1, b);
            running_ = 0;
            have_ = need_ = 0;
            continue;
        }
        if (b >= 0x80) {
            running_ = b < 0xF0 ? b : 0;
            message_[0] = b;
            have_ = 1;
            need_ = ShortMessageLength(b);
        } else if (have_ == 0) {
            if (running_ == 0) continue;  // a stray data byte
            message_[0] = running_;
            message_[1] = b;
            have_ = 2;
            need_ = ShortMessageLength(running_);
        } else {
            message_[have_++] = b;
        }
        if (need_ != 0 && have_ >= need_) {
            emit(message_, have_);
            have_ = need_ = 0;
        } else if (need_ == 0) {
            have_ = 0;  // a stray end of exclusive
        }
    }
}

}  // namespace kwplat::midi
