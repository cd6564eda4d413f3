// The ALSA sequencer back end: every port of another client that takes or gives MIDI becomes an
// output or input device. Each open device gets a sequencer client of its own connected to that
// port, and an open input a reader thread that turns events back into MIDI bytes. An open output
// has a queue of its own: messages given a time are scheduled on it and leave at that time,
// whatever the sender's thread does meanwhile. Where the sequencer cannot be opened (no
// /dev/snd/seq) it lists no device and reports nothing.
#include <alsa/asoundlib.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <thread>

#include "platform/src/mm_midi_internal.h"

namespace kwplat::midi {
namespace {

struct Address {
    int client;
    int port;
};

// ALSA reports a missing sequencer on stderr; here that is an ordinary answer.
void QuietAlsa(const char*, int, const char*, int, const char*, ...) {}

snd_seq_t* OpenClient(int streams) {
    snd_seq_t* seq = nullptr;
    snd_lib_error_set_handler(QuietAlsa);
    const int rc = snd_seq_open(&seq, "default", streams, 0);
    snd_lib_error_set_handler(nullptr);
    if (rc < 0) return nullptr;
    snd_seq_set_client_name(seq, "vantorel");
    return seq;
}

class SeqOut final : public OutPort {
public:
    explicit SeqOut(Address target) : target_(target) {}

    MMRESULT Open() override {
        std::lock_guard<std::mutex> guard(lock_);
        if (opens_ > 0) {
            ++opens_;
            return MMSYSERR_NOERROR;
        }
        seq_ = OpenClient(SND_SEQ_OPEN_OUTPUT);
        if (!seq_) return MMSYSERR_NODRIVER;
        port_ = snd_seq_create_simple_port(seq_, "out", SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ,
                                           SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
        if (port_ < 0 || snd_seq_connect_to(seq_, port_, target_.client, target_.port) < 0 ||
            snd_midi_event_new(16, &coder_) < 0) {
            CloseLocked();
            return MMSYSERR_ALLOCATED;
        }
        // The queue the timed messages wait on, running from now on its real-time clock.
        queue_ = snd_seq_alloc_named_queue(seq_, "vantorel out");
        if (queue_ < 0 || snd_seq_start_queue(seq_, queue_, nullptr) < 0 || snd_seq_drain_output(seq_) < 0) {
            CloseLocked();
            return MMSYSERR_ALLOCATED;
        }
        offsetAt_ = -1;
        opens_ = 1;
        return MMSYSERR_NOERROR;
    }

    void Close() override {
        std::lock_guard<std::mutex> guard(lock_);
        if (opens_ > 0 && --opens_ == 0) {
            // What waits on the queue (at most a lead ahead: the notes-off of a stop among it)
            // leaves before the client goes, which would drop it.
            if (seq_ && queue_ >= 0) snd_seq_sync_output_queue(seq_);
            CloseLocked();
        }
    }

    MMRESULT Send(const BYTE* data, size_t size) override { return Output(data, size, -1); }

    std::int64_t LeadNs() const override { return kLeadNs; }

    MMRESULT SendAt(const BYTE* data, size_t size, std::int64_t dueNs) override { return Output(data, size, dueNs); }

    // How far ahead timed messages are handed over: more than a loaded machine keeps a
    // high-priority thread waiting, little enough that a stop is heard at once.
    static constexpr std::int64_t kLeadNs = 20'000'000;

private:
    // Sent at once (dueNs < 0) or scheduled on the queue at the queue time of dueNs.
    MMRESULT Output(const BYTE* data, size_t size, std::int64_t dueNs) {
        std::lock_guard<std::mutex> guard(lock_);
        if (!seq_) return MMSYSERR_NOTENABLED;
        snd_seq_event_t ev;
        snd_seq_ev_clear(&ev);
        if (data[0] == 0xF0) {
            snd_seq_ev_set_sysex(&ev, static_cast<unsigned>(size), const_cast<BYTE*>(data));
        } else {
            snd_midi_event_reset_encode(coder_);
            if (snd_midi_event_encode(coder_, data, static_cast<long>(size), &ev) <= 0 || ev.type == SND_SEQ_EVENT_NONE)
                return MMSYSERR_INVALPARAM;
        }
        snd_seq_ev_set_source(&ev, port_);
        snd_seq_ev_set_subs(&ev);
        std::int64_t queueNs = -1;
        if (dueNs >= 0 && queue_ >= 0) queueNs = QueueTimeOf(dueNs);
        if (queueNs >= 0) {
            snd_seq_real_time_t at{static_cast<unsigned>(queueNs / 1'000'000'000),
                                   static_cast<unsigned>(queueNs % 1'000'000'000)};
            snd_seq_ev_schedule_real(&ev, queue_, 0, &at);
        } else {
            snd_seq_ev_set_direct(&ev);
        }
        return snd_seq_event_output_direct(seq_, &ev) < 0 ? MMSYSERR_ERROR : MMSYSERR_NOERROR;
    }

    // The queue's time of a monotonic time (never before the queue's now), through the offset
    // between the two clocks, read again every 100 ms so that their drift never adds up. -1
    // when the queue cannot be asked: the message then goes at once.
    std::int64_t QueueTimeOf(std::int64_t dueNs) {
        const std::int64_t now = NowNs();
        if (offsetAt_ < 0 || now - offsetAt_ > 100'000'000) {
            snd_seq_queue_status_t* status = nullptr;
            snd_seq_queue_status_alloca(&status);  // on the stack: the sender may be a real-time thread
            const bool ok = snd_seq_get_queue_status(seq_, queue_, status) >= 0;
            const std::int64_t after = NowNs();
            if (ok) {
                const snd_seq_real_time_t* t = snd_seq_queue_status_get_real_time(status);
                const std::int64_t queueNow = std::int64_t{t->tv_sec} * 1'000'000'000 + t->tv_nsec;
                offset_ = queueNow - (now + (after - now) / 2);
                offsetAt_ = after;
            }
            if (!ok) return -1;
        }
        return std::max(dueNs, now) + offset_;
    }

    void CloseLocked() {
        if (coder_) snd_midi_event_free(coder_);
        if (seq_ && queue_ >= 0) snd_seq_free_queue(seq_, queue_);
        if (seq_) snd_seq_close(seq_);
        coder_ = nullptr;
        seq_ = nullptr;
        port_ = -1;
        queue_ = -1;
    }

    const Address target_;
    std::mutex lock_;
    int opens_ = 0;
    snd_seq_t* seq_ = nullptr;
    int port_ = -1;
    int queue_ = -1;
    snd_midi_event_t* coder_ = nullptr;
    // Queue time minus monotonic time, and when that was read (-1 not yet).
    std::int64_t offset_ = 0;
    std::int64_t offsetAt_ = -1;
};

class SeqIn final : public InPort {
public:
    explicit SeqIn(Address source) : source_(source) {}

    MMRESULT Open(Receiver* receiver) override {
        std::lock_guard<std::mutex> guard(lock_);
        if (seq_) return MMSYSERR_ALLOCATED;
        seq_ = OpenClient(SND_SEQ_OPEN_INPUT);
        if (!seq_) return MMSYSERR_NODRIVER;
        const int port = snd_seq_create_simple_port(seq_, "in", SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE,
                                                    SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
        stop_ = eventfd(0, EFD_CLOEXEC);
        if (port < 0 || stop_ < 0 || snd_seq_connect_from(seq_, port, source_.client, source_.port) < 0 ||
            snd_midi_event_new(256, &coder_) < 0) {
            CloseLocked();
            return MMSYSERR_ALLOCATED;
        }
        snd_midi_event_no_status(coder_, 1);  // whole messages: the receiver wants no running status
        snd_seq_nonblock(seq_, 1);
        receiver_ = receiver;
        reader_ = std::thread([this] { Read(); });
        return MMSYSERR_NOERROR;
    }

    void Close() override {
        std::lock_guard<std::mutex> guard(lock_);
        if (!seq_) return;
        const std::uint64_t one = 1;
        if (write(stop_, &one, sizeof one) != sizeof one) {
            // eventfd writes of 1 only fail on overflow, which cannot happen here
        }
        if (reader_.joinable()) reader_.join();
        CloseLocked();
    }

private:
    void CloseLocked() {
        if (coder_) snd_midi_event_free(coder_);
        if (seq_) snd_seq_close(seq_);
        if (stop_ >= 0) close(stop_);
        coder_ = nullptr;
        seq_ = nullptr;
        stop_ = -1;
        receiver_ = nullptr;
    }

    void Read() {
        const int count = snd_seq_poll_descriptors_count(seq_, POLLIN);
        std::vector<pollfd> fds(static_cast<size_t>(count > 0 ? count : 0) + 1);
        snd_seq_poll_descriptors(seq_, fds.data() + 1, static_cast<unsigned>(fds.size() - 1), POLLIN);
        fds[0] = pollfd{stop_, POLLIN, 0};
        MessageParser parser;
        auto emit = [&](const BYTE* m, size_t n) { receiver_->Receive(m, n); };
        for (;;) {
            if (poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) return;
            if (fds[0].revents & POLLIN) return;
            snd_seq_event_t* ev = nullptr;
            while (snd_seq_event_input(seq_, &ev) >= 0 && ev) {
                if (ev->type == SND_SEQ_EVENT_SYSEX) {
                    parser.Feed(static_cast<const BYTE*>(ev->data.ext.ptr), ev->data.ext.len, emit);
                    continue;
                }
                BYTE bytes[16];
                const long n = snd_midi_event_decode(coder_, bytes, sizeof bytes, ev);
                if (n > 0) parser.Feed(bytes, static_cast<size_t>(n), emit);
            }
        }
    }

    const Address source_;
    std::mutex lock_;
    snd_seq_t* seq_ = nullptr;
    snd_midi_event_t* coder_ = nullptr;
    int stop_ = -1;
    Receiver* receiver_ = nullptr;
    std::thread reader_;
};

}  // namespace

std::unique_ptr<OutPort> SequencerOutPort(int client, int port) {
    return std::make_unique<SeqOut>(Address{client, port});
}

void SequencerAddDevices(DeviceList& list) {
    snd_seq_t* seq = OpenClient(SND_SEQ_OPEN_DUPLEX);
    if (!seq) return;
    const int self = snd_seq_client_id(seq);
    snd_seq_client_info_t* client = nullptr;
    snd_seq_port_info_t* port = nullptr;
    snd_seq_client_info_malloc(&client);
    snd_seq_port_info_malloc(&port);
    std::vector<std::string> outs, ins;
    snd_seq_client_info_set_client(client, -1);
    while (client && port && snd_seq_query_next_client(seq, client) >= 0) {
        const int id = snd_seq_client_info_get_client(client);
        if (id == self || id == SND_SEQ_CLIENT_SYSTEM) continue;
        snd_seq_port_info_set_client(port, id);
        snd_seq_port_info_set_port(port, -1);
        while (snd_seq_query_next_port(seq, port) >= 0) {
            const unsigned caps = snd_seq_port_info_get_capability(port);
            if (!(snd_seq_port_info_get_type(port) & SND_SEQ_PORT_TYPE_MIDI_GENERIC) || (caps & SND_SEQ_PORT_CAP_NO_EXPORT))
                continue;
            const Address address{id, snd_seq_port_info_get_port(port)};
            const std::string name = snd_seq_port_info_get_name(port);
            const unsigned writable = SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE;
            const unsigned readable = SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ;
            if ((caps & writable) == writable) {
                outs.push_back(UniqueDeviceName(name, outs));
                list.outs.push_back(OutDevice{outs.back(), std::make_unique<SeqOut>(address)});
            }
            if ((caps & readable) == readable) {
                ins.push_back(UniqueDeviceName(name, ins));
                list.ins.push_back(InDevice{ins.back(), std::make_unique<SeqIn>(address)});
            }
        }
    }
    snd_seq_port_info_free(port);
    snd_seq_client_info_free(client);
    snd_seq_close(seq);
}

}  // namespace kwplat::midi
