// MIDI output handles: open and close, short and long messages, headers, reset. Messages go
// straight to the back end's port on the caller's thread; a long message's header is returned
// (MOM_DONE) as soon as its bytes are out.
#include <algorithm>
#include <cstring>

#include "platform/src/mm_midi_internal.h"

namespace kwplat::midi {

// Output calls turn a handle into a shared object, and short messages, long messages and reset all
// end in one send routine. That routine records note-ons and note-offs in a bit table before it
// passes the bytes to the device's port, and reset reads the table back to silence what still
// sounds. Stream handles pass through the same lookup and send path, but close and reset hand them
// to the stream code, which has a queue and a thread to stop as well. The table's lock is released
// before the port is called.
MMRESULT OutHandle::SendMessage(const BYTE* data, size_t size, std::int64_t dueNs) {
    const BYTE status = data[0];
    if (size == 3 && status >= 0x80 && status < 0xA0) {
        // One bit per channel and note: 91 3C gives 1 * 128 + 60 = 188. The mask matters because a
        // packed message can carry a data byte above 7F, which on channel 15 would pass the end of
        // the bitset and make set() throw.
        const size_t note = (status & 0x0F) * 128u + (data[1] & 0x7F);
        // A note-on with velocity 0 counts as a note-off, so 90 3C 00 clears bit 60.
        const bool on = (status & 0xF0) == 0x90 && data[2] != 0;
        std::lock_guard<std::mutex> guard(notesLock_);
        notesOn_.set(note, on);
    }
    return dueNs < 0 ? port_->Send(data, size) : port_->SendAt(data, size, dueNs);
}

MMRESULT OutHandle::SendShort(DWORD message, std::int64_t dueNs) {
    // The status is in the low byte: 0x007F3C90 goes out as 90 3C 7F.
    const BYTE bytes[3] = {static_cast<BYTE>(message), static_cast<BYTE>(message >> 8),
                           static_cast<BYTE>(message >> 16)};
    const size_t length = ShortMessageLength(bytes[0]);
    if (length == 0) return MMSYSERR_INVALPARAM;
    return SendMessage(bytes, length, dueNs);
}

MMRESULT OutHandle::SendBytes(const BYTE* data, size_t size, std::int64_t dueNs) {
    // The parser lives for one call, so running status does not carry over from one block to the
    // next.
    MessageParser parser;
    MMRESULT result = MMSYSERR_NOERROR;
    parser.Feed(data, size, [&](const BYTE* m, size_t n) {
        // After the first failure the rest is still parsed but no longer sent, and that first
        // error is the result.
        if (result == MMSYSERR_NOERROR) result = SendMessage(m, n, dueNs);
    });
    return result;
}

void OutHandle::NotesOff(std::int64_t dueNs) {
    std::bitset<16 * 128> on;
    {
        std::lock_guard<std::mutex> guard(notesLock_);
        // Works on a copy because SendMessage takes notesLock_ itself and would deadlock if it
        // were still held.
        on = notesOn_;
    }
    for (size_t i = 0; i < on.size(); ++i) {
        if (!on[i]) continue;
        // Bit 188 becomes 81 3C 00. Sending it through SendMessage also clears the bit, so a
        // second reset does not repeat it.
        const BYTE off[3] = {static_cast<BYTE>(0x80 | (i / 128)), static_cast<BYTE>(i % 128), 0};
        SendMessage(off, sizeof off, dueNs);
    }
}

OutDevice* FindOutDevice(UINT deviceId) {
    auto& outs = Devices().outs;
    if (deviceId == MIDI_MAPPER) deviceId = 0;
    // With no outputs the mapper's index 0 fails this check too.
    return deviceId < outs.size() ? &outs[deviceId] : nullptr;
}

MMRESULT OpenOutPort(UINT deviceId, DWORD_PTR callback, DWORD_PTR instance, DWORD flags, OutPort** port,
                     Notifier* notifier) {
    OutDevice* device = FindOutDevice(deviceId);
    if (!device) return MMSYSERR_BADDEVICEID;
    // Checked before the port is opened, so bad flags leave nothing to close.
    MMRESULT result = MakeNotifier(flags, callback, instance, true, notifier);
    if (result != MMSYSERR_NOERROR) return result;
    result = device->port->Open();
    if (result != MMSYSERR_NOERROR) return result;
    *port = device->port.get();
    return MMSYSERR_NOERROR;
}

namespace {

std::shared_ptr<OutHandle> FindOut(HMIDIOUT out) {
    auto object = FindObject(out);
    // Streams derive from OutHandle and may pass; an input would make the cast below invalid.
    if (!object || object->kind() == Object::Kind::In) return nullptr;
    return std::static_pointer_cast<OutHandle>(object);
}

}  // namespace
}  // namespace kwplat::midi

using namespace kwplat::midi;

extern "C" {

UINT midiOutGetNumDevs() {
    return static_cast<UINT>(Devices().outs.size());
}

MMRESULT midiOutGetDevCapsA(UINT_PTR deviceId, LPMIDIOUTCAPSA caps, UINT size) {
    if (!caps) return MMSYSERR_INVALPARAM;
    const UINT id = DeviceIdFrom(deviceId);
    const OutDevice* device = FindOutDevice(id);
    if (!device) return MMSYSERR_BADDEVICEID;
    MIDIOUTCAPSA full{};
    full.wMid = 0xFF;
    full.wPid = 0xFF;
    full.vDriverVersion = 0x0100;
    const std::string name = id == MIDI_MAPPER ? std::string("MIDI Mapper") : device->name;
    // copy() writes no terminator; the zeroed record supplies it.
    name.copy(full.szPname, MAXPNAMELEN - 1);
    full.wTechnology = MOD_MIDIPORT;
    full.wChannelMask = 0xFFFF;
    full.dwSupport = MIDICAPS_STREAM;
    memcpy(caps, &full, std::min<size_t>(size, sizeof full));  // a short record gets what fits
    return MMSYSERR_NOERROR;
}

MMRESULT midiOutOpen(LPHMIDIOUT out, UINT deviceId, DWORD_PTR callback, DWORD_PTR instance, DWORD flags) {
    if (!out) return MMSYSERR_INVALPARAM;
    *out = nullptr;
    OutPort* port = nullptr;
    Notifier notifier;
    const MMRESULT result = OpenOutPort(deviceId, callback, instance, flags, &port, &notifier);
    if (result != MMSYSERR_NOERROR) return result;
    auto handle = std::make_shared<OutHandle>(Object::Kind::Out, port, notifier);
    // The handle value is stored here and in *out before MOM_OPEN, so a callback can already use
    // it.
    handle->notifier().handle = AddObject(handle);
    *out = static_cast<HMIDIOUT>(handle->notifier().handle);
    handle->notifier().Send(MOM_OPEN, 0, 0);
    return MMSYSERR_NOERROR;
}

MMRESULT midiOutClose(HMIDIOUT out) {
    auto handle = FindOut(out);
    if (!handle) return MMSYSERR_INVALHANDLE;
    if (handle->kind() == Object::Kind::Stream) return StreamClose(out);
    // From here on new calls no longer find the handle, while the local pointer keeps the object
    // alive for the steps below.
    RemoveObject(out);
    handle->port()->Close();
    handle->notifier().Send(MOM_CLOSE, 0, 0);
    return MMSYSERR_NOERROR;
}

MMRESULT midiOutShortMsg(HMIDIOUT out, DWORD message) {
    auto handle = FindOut(out);
    if (!handle) return MMSYSERR_INVALHANDLE;
    return handle->SendShort(message);
}

MMRESULT midiOutLongMsg(HMIDIOUT out, LPMIDIHDR header, UINT size) {
    auto handle = FindOut(out);
    if (!handle) return MMSYSERR_INVALHANDLE;
    if (!header || size < sizeof(MIDIHDR) || !header->lpData) return MMSYSERR_INVALPARAM;
    if (!(header->dwFlags & MHDR_PREPARED)) return MIDIERR_UNPREPARED;
    if (header->dwFlags & MHDR_INQUEUE) return MIDIERR_STILLPLAYING;
    header->dwFlags = (header->dwFlags & ~MHDR_DONE) | MHDR_INQUEUE;
    const MMRESULT result = handle->SendBytes(reinterpret_cast<const BYTE*>(header->lpData), header->dwBufferLength);
    // Marked done before the notification, so a callback may submit the same header again.
    header->dwFlags = (header->dwFlags & ~MHDR_INQUEUE) | MHDR_DONE;
    // Sent even when sending failed; the error shows only in the return value.
    handle->notifier().Send(MOM_DONE, reinterpret_cast<DWORD_PTR>(header), 0);
    return result;
}

MMRESULT midiOutPrepareHeader(HMIDIOUT out, LPMIDIHDR header, UINT size) {
    if (!FindOut(out)) return MMSYSERR_INVALHANDLE;
    return PrepareHeader(header, size);
}

MMRESULT midiOutUnprepareHeader(HMIDIOUT out, LPMIDIHDR header, UINT size) {
    if (!FindOut(out)) return MMSYSERR_INVALHANDLE;
    return UnprepareHeader(header, size);
}

MMRESULT midiOutReset(HMIDIOUT out) {
    auto handle = FindOut(out);
    if (!handle) return MMSYSERR_INVALHANDLE;
    if (handle->kind() == Object::Kind::Stream) return StreamStop(handle.get());
    handle->NotesOff();
    return MMSYSERR_NOERROR;
}
}
