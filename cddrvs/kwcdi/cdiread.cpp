// The device library's reading side: tables of contents of reading drives through libcdio,
// digital audio extraction through libcdio-paranoia (the image drive's raw image is read
// directly, within the range its checked cue sheet gives), and preview play. Extraction runs on the caller's thread; the
// image drive's preview runs one feeding thread per play.
#include <cdio/cdio.h>
#include <cdio/logging.h>
#include <cdio/paranoia/cdda.h>
#include <cdio/paranoia/paranoia.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "cddrvs/kwcdi/imagedrive.h"
#include "cddrvs/kwcdi/kwcdi.h"
#include "kernel/foundation/comobject.h"
#include "kernel/foundation/msgbox.h"
#include "platform/files.h"
#include "platform/mmwave.h"
#include "platform/sync.h"

using namespace kwcdi;

// Reads disc tables, extracts audio, plays previews and keeps the track files. An extraction goes
// through Init, Start, repeated Read calls and Stop; Start picks either a plain file descriptor
// for the image drive or a libcdio-paranoia chain for a real one, and Read follows that choice.
// Previews share one global state and one feeding thread, which is joined before another starts.
// Cdi_WriteTrackFiles turns a finished table into small files under a folder for this process, and
// the folders made are remembered so that they can be removed at termination or exit.
void Cdi_QuietCdio();

namespace {

constexpr DWORD kFramesPerBlock = CDIO_CD_FRAMESIZE_RAW / 4;  // 588 sample frames

// libcdio's own log handler ends the process on some errors of a disc it reads; this one
// drops the messages, and the calls' results say what failed.
void QuietLog(cdio_log_level_t, const char*) {}

#ifdef KWCDI_TEST_CONTROLS
// The tests' cut of the image drive's extraction (KwCdiImage_SetReadLimit).
std::atomic<ULONGLONG> g_readLimit{0};
std::atomic<DWORD> g_readPace{0};  // KwCdiImage_SetReadPace
#endif

int ParanoiaMode(DWORD level) {
    switch (level) {
    case 0: return PARANOIA_MODE_DISABLE;
    case 1: return PARANOIA_MODE_OVERLAP;
    // FULL includes the NEVERSKIP bit, so the exclusive-or takes it out: level 2 does all the
    // checks but may skip a spot it cannot repair, while higher levels keep trying.
    case 2: return PARANOIA_MODE_FULL ^ PARANOIA_MODE_NEVERSKIP;
    default: return PARANOIA_MODE_FULL;
    }
}


// Holds at most one open source, either image_ or the trio cdio_, drive_ and paranoia_. done_
// counts the sample frames already delivered and is the only read position for the image.
class Extraction final : public KwComObject<IKWCDDAE> {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override { return Answer(iid, out, IID_IKWCDDAE); }
    ~Extraction() override { Stop(); }

    // Copies both the device record and the item, so the device list may be freed before Start.
    // Nothing is opened yet.
    HRESULT STDMETHODCALLTYPE Init(tKWLIST* devices, const tKWCDRIPITEM* item) override {
        if (!devices || !item) return E_INVALIDARG;
        const tKWCDDEVICE* device = KwDAE_FindDevice(devices, item->address1, item->address2);
        if (!device) return KWERR_CDI_NODRIVE;
        device_ = *device;
        item_ = *item;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE Start() override {
        // Releases what an earlier Start left open, so the object can be started again from the
        // beginning of the same item.
        Stop();
        done_ = 0;
        blockLeft_ = 0;
        // The image drive's disc is its raw image, read in the range its own checked table
        // allows: no cue sheet reader but the drive's ever sees it.
        if (device_.kind == KWCDDEV_IMAGE) {
            std::string bin;
            HRESULT hr = Image_AudioRange(item_.start, item_.length, &bin);
            if (FAILED(hr)) return hr;
            image_ = ::open(bin.c_str(), O_RDONLY | O_CLOEXEC);
            return image_ < 0 ? KWERR_CDI_NODISC : S_OK;
        }
        Cdi_QuietCdio();
        cdio_ = cdio_open(device_.path, DRIVER_DEVICE);
        if (!cdio_) return KWERR_CDI_NODISC;
        drive_ = cdio_cddap_identify_cdio(cdio_, CDDA_MESSAGE_FORGETIT, nullptr);
        if (!drive_ || cdio_cddap_open(drive_) != 0) {
            // Stop frees whichever of the handles exist, so a start that fails halfway leaves
            // nothing open, and Read then answers E_UNEXPECTED.
            Stop();
            return KWERR_CDI_NODISC;
        }
        paranoia_ = cdio_paranoia_init(drive_);
        if (!paranoia_) {
            Stop();
            return E_OUTOFMEMORY;
        }
        cdio_paranoia_modeset(paranoia_, ParanoiaMode(item_.level));
        // Paranoia seeks in blocks, not in sample frames or bytes, so the item's start is passed
        // as it is.
        cdio_paranoia_seek(paranoia_, int32_t(item_.start), SEEK_SET);
        return S_OK;
    }

    // Counts sample frames of 4 bytes: an item of 150 blocks, two seconds, gives 88,200.
    LONGLONG STDMETHODCALLTYPE Length() override { return LONGLONG(item_.length) * kFramesPerBlock; }

    // The end of the item is reported as S_OK with fewer frames than asked for, down to 0. A read
    // error after some frames also returns S_OK with what was got; if it persists, the next call
    // has nothing to deliver and returns the error.
    HRESULT STDMETHODCALLTYPE Read(void* buffer, DWORD frames, DWORD* read) override {
        if (!read || (!buffer && frames)) return E_POINTER;
        *read = 0;
        if (!paranoia_ && image_ < 0) return E_UNEXPECTED;
        const ULONGLONG total = ULONGLONG(Length());
#ifdef KWCDI_TEST_CONTROLS
        const ULONGLONG limit = device_.kind == KWCDDEV_IMAGE ? g_readLimit.load() : 0;
#else
        const ULONGLONG limit = 0;
#endif
        auto* out = static_cast<BYTE*>(buffer);
        while (*read < frames && done_ < total) {
            if (limit && done_ >= limit) break;
            if (image_ >= 0) {
#ifdef KWCDI_TEST_CONTROLS
                if (const DWORD pace = g_readPace.load()) std::this_thread::sleep_for(std::chrono::milliseconds(pace));
#endif
                // The image's little-endian samples, straight from the file.
                ULONGLONG n = std::min<ULONGLONG>(frames - *read, total - done_);
                if (limit && n > limit - done_) n = limit - done_;
                // The offset is worked out anew from done_ each time, so the file's own position
                // plays no part. With start 100 and 588 frames done it is 100 * 2352 + 588 * 4 =
                // 237,552.
                const ssize_t got = ::pread(image_, out + size_t(*read) * 4, size_t(n) * 4,
                                            off_t(ULONGLONG(item_.start) * CDIO_CD_FRAMESIZE_RAW + done_ * 4));
                // Less than one whole frame means an error or the end of the file before the
                // item's end. When a read stops inside a frame, the odd bytes are not counted and
                // are read again with the next piece.
                if (got < 4) return *read ? S_OK : KWERR_CDI_READ;
                *read += DWORD(got / 4);
                done_ += ULONGLONG(got / 4);
                continue;
            }
            if (!blockLeft_) {
                const int16_t* block = cdio_paranoia_read_limited(paranoia_, nullptr, 5);
                if (!block) return *read ? S_OK : KWERR_CDI_READ;
                // The block belongs to paranoia and lasts only until its next read, so it is
                // copied to serve later calls.
                std::memcpy(block_, block, sizeof block_);
                blockLeft_ = kFramesPerBlock;
            }
            DWORD n = frames - *read;
            if (n > blockLeft_) n = blockLeft_;
            const ULONGLONG end = device_.kind == KWCDDEV_IMAGE && limit && limit < total ? limit : total;
            if (ULONGLONG(n) > end - done_) n = DWORD(end - done_);
            // blockLeft_ counts from the block's end. For a two-block item, a Read of 1,000 frames
            // takes 588 and then 412, leaving 176; the next call copies those from byte (588 -
            // 176) * 4 = 1,648.
            std::memcpy(out + size_t(*read) * 4, block_ + size_t(kFramesPerBlock - blockLeft_) * 4, size_t(n) * 4);
            blockLeft_ -= n;
            *read += n;
            done_ += n;
        }
        return S_OK;
    }

    // Frees in the reverse order of opening, because paranoia works on the drive and the drive on
    // cdio_. The drive is closed with the variant that leaves cdio_ alone, so cdio_ is destroyed
    // exactly once. Each handle is reset, which makes a repeated call harmless.
    HRESULT STDMETHODCALLTYPE Stop() override {
        if (paranoia_) cdio_paranoia_free(paranoia_);
        paranoia_ = nullptr;
        if (drive_) cdio_cddap_close_no_free_cdio(drive_);
        drive_ = nullptr;
        if (cdio_) cdio_destroy(cdio_);
        cdio_ = nullptr;
        if (image_ >= 0) ::close(image_);
        image_ = -1;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE ReportFailure(HWND owner, HRESULT result) override {
        return KwCDUI_CD_ShowErrorBox(owner, result, nullptr, 2);
    }

private:
    tKWCDDEVICE device_{};
    tKWCDRIPITEM item_{};
    CdIo_t* cdio_ = nullptr;
    cdrom_drive_t* drive_ = nullptr;
    cdrom_paranoia_t* paranoia_ = nullptr;
    int image_ = -1;  // the image drive's raw image
    ULONGLONG done_ = 0;
    BYTE block_[CDIO_CD_FRAMESIZE_RAW] = {};
    DWORD blockLeft_ = 0;
};

// The image drive's preview: blocks of the raw image fed to the wave mapper by a thread.
struct ImagePlay {
    std::mutex lock;
    std::thread feeder;
    std::atomic<bool> stop{false};
    std::atomic<bool> playing{false};
    std::atomic<DWORD> position{0};
};
ImagePlay g_play;

// Callers hold g_play.lock. The join waits until the feeder has closed its wave device and its
// file, so on return the static buffers in FeedImage are free for the next play.
void StopImagePlay() {
    g_play.stop = true;
    if (g_play.feeder.joinable()) g_play.feeder.join();
    g_play.playing = false;
}

void FeedImage(std::string bin, DWORD start, DWORD length) {
    constexpr DWORD kBlocksPerBuffer = 15;  // 0.2 s
    constexpr int kBuffers = 4;
    FILE* f = std::fopen(bin.c_str(), "rb");
    HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    WAVEFORMATEX fmt{WAVE_FORMAT_PCM, 2, 44100, 176400, 4, 16, 0};
    HWAVEOUT wave = nullptr;
    // waveOutOpen is tried last, so on this path no wave device is open and only the file and the
    // event may need closing.
    if (!f || !event || waveOutOpen(&wave, WAVE_MAPPER, &fmt, DWORD_PTR(event), 0, CALLBACK_EVENT) != MMSYSERR_NOERROR) {
        if (f) std::fclose(f);
        if (event) CloseHandle(event);
        g_play.playing = false;
        return;
    }
    // Static storage is enough because only one feeder runs at a time. The four buffers hold 60
    // blocks, about 0.8 seconds of sound.
    static BYTE data[kBuffers][kBlocksPerBuffer * CDIO_CD_FRAMESIZE_RAW];
    WAVEHDR headers[kBuffers] = {};
    std::fseek(f, long(start) * CDIO_CD_FRAMESIZE_RAW, SEEK_SET);
    DWORD queued = 0;
    bool ended = false;
    while (!g_play.stop) {
        for (int i = 0; i < kBuffers && !ended && !g_play.stop; ++i) {
            WAVEHDR& h = headers[i];
            if (__atomic_load_n(&h.dwFlags, __ATOMIC_ACQUIRE) & WHDR_INQUEUE) continue;  // the device thread clears it
            // A header must be unprepared before it is cleared and filled again, and that is
            // allowed only once the device has let go of it, hence the check above.
            if (h.dwFlags & WHDR_PREPARED) waveOutUnprepareHeader(wave, &h, sizeof h);
            // queued never passes length, because no more than the remaining blocks are read. A
            // length of 40 is queued as 15, 15 and 10; the next pass has 0 blocks left and sets
            // ended.
            DWORD blocks = length - queued;
            if (blocks > kBlocksPerBuffer) blocks = kBlocksPerBuffer;
            const size_t got = blocks ? std::fread(data[i], CDIO_CD_FRAMESIZE_RAW, blocks, f) : 0;
            if (!got) {
                ended = true;
                break;
            }
            h = WAVEHDR{};
            h.lpData = reinterpret_cast<LPSTR>(data[i]);
            h.dwBufferLength = DWORD(got * CDIO_CD_FRAMESIZE_RAW);
            waveOutPrepareHeader(wave, &h, sizeof h);
            waveOutWrite(wave, &h, sizeof h);
            queued += DWORD(got);
        }
        MMTIME t{};
        t.wType = TIME_BYTES;
        waveOutGetPosition(wave, &t, sizeof t);
        // The device counts the bytes played, not those queued, so the position follows what is
        // heard: 352,800 bytes put it 150 blocks past start.
        g_play.position = start + DWORD(t.u.cb / CDIO_CD_FRAMESIZE_RAW);
        bool busy = false;
        for (const WAVEHDR& h : headers) busy = busy || (h.dwFlags & WHDR_INQUEUE);
        // Running out of data is not enough to leave: the last buffers are still sounding, and the
        // reset below would cut them off.
        if (ended && !busy) break;
        // Wakes when the device signals a change, or after 20 ms at the latest, so that a stop
        // request is noticed and the position stays fresh.
        WaitForSingleObject(event, 20);
    }
    // The reset makes the device give back the buffers still queued; without it they could not be
    // unprepared and the device could not be closed.
    waveOutReset(wave);
    for (WAVEHDR& h : headers)
        if (h.dwFlags & WHDR_PREPARED) waveOutUnprepareHeader(wave, &h, sizeof h);
    waveOutClose(wave);
    CloseHandle(event);
    std::fclose(f);
    g_play.playing = false;
}

}  // namespace

void Cdi_QuietCdio() {
    static std::once_flag once;
    std::call_once(once, [] { cdio_log_set_handler(QuietLog); });
}

// Compares only the second and third ids and returns the first match. The record still belongs to
// the list, and a null list gives null.
tKWCDDEVICE* KwDAE_FindDevice(tKWLIST* devices, LONG address1, LONG address2) {
    for (LONG i = 0; devices && i < devices->nItems; ++i) {
        auto* d = static_cast<tKWCDDEVICE*>(KwList_Word(devices, i));
        if (d && d->des.ids[1] == address1 && d->des.ids[2] == address2) return d;
    }
    return nullptr;
}

HRESULT KwDAE_GetIKWCDDAE(IKWCDDAE** out) {
    if (!out) return E_POINTER;
    auto* e = new (std::nothrow) Extraction();
    if (!e) return E_OUTOFMEMORY;
    // The reference taken here is the caller's, to be given up with Release.
    e->AddRef();
    *out = e;
    return S_OK;
}

// A reading drive's table through libcdio.
HRESULT Cdio_ReadTOC(const char* path, _toc* toc) {
    Cdi_QuietCdio();
    CdIo_t* cdio = cdio_open(path, DRIVER_DEVICE);
    if (!cdio) return KWERR_CDI_NODISC;
    const track_t first = cdio_get_first_track_num(cdio), count = cdio_get_num_tracks(cdio);
    if (first == CDIO_INVALID_TRACK || count == CDIO_INVALID_TRACK || count == 0) {
        cdio_destroy(cdio);
        return KWERR_CDI_NODISC;
    }
    // The table is touched only once a disc with tracks has been found; on the earlier failures
    // the caller's structure is left as it was.
    std::memset(toc, 0, sizeof *toc);
    toc->trackList.count = count > 99 ? 99 : count;
    HRESULT hr = cdrtoc_AllocTrackList(&toc->trackList);
    if (FAILED(hr)) {
        cdio_destroy(cdio);
        return hr;
    }
    toc->firstTrack = first;
    toc->lastTrack = first + toc->trackList.count - 1;
    for (DWORD i = 0; i < toc->trackList.count; ++i) {
        const track_t n = track_t(first + i);
        _track& t = toc->trackList.tracks[i];
        t.number = n;
        const bool data = cdio_get_track_format(cdio, n) != TRACK_FORMAT_AUDIO;
        t.flags = data ? CDRTRACK_FLAG_DATA : 0;
        if (cdio_get_track_copy_permit(cdio, n) == CDIO_TRACK_FLAG_TRUE) t.flags |= CDRTRACK_FLAG_COPY;
        if (cdio_get_track_preemphasis(cdio, n) == CDIO_TRACK_FLAG_TRUE) t.flags |= CDRTRACK_FLAG_PREEMPHASIS;
        t.mode = data ? 1 : 0;
        t.start = DWORD(cdio_get_track_lsn(cdio, n));
        t.pregapStart = t.start;
        // A track runs to the start of the next one, and the last to the lead-out. With tracks 1
        // to 12, track 12 finds 13 out of range and asks for the lead-out instead.
        const lsn_t next = cdio_get_track_lsn(cdio, track_t(n + 1 <= first + count - 1 ? n + 1 : CDIO_CDROM_LEADOUT_TRACK));
        // The comparison is signed, so a missing or backward next position gives length 0 rather
        // than wrapping round to a huge unsigned number.
        t.length = next > lsn_t(t.start) ? DWORD(next) - t.start : 0;
        cdrtrack_SetIndex(&t, 0, t.start);
        cdrtrack_FillBytesPerFrame(&t);
    }
    toc->leadOut = DWORD(cdio_get_track_lsn(cdio, CDIO_CDROM_LEADOUT_TRACK));
    cdio_destroy(cdio);
    return S_OK;
}

HRESULT KwCDDrivePlay_Play(HKWCD device, DWORD start, DWORD length) {
    if (!device) return E_POINTER;
    std::lock_guard<std::mutex> l(g_play.lock);
    // Any running preview ends first, so a request that then fails, for its drive or its range,
    // still leaves silence.
    StopImagePlay();
    if (device->kind != KWCDDEV_IMAGE) return KWERR_CDI_NOTDEVICE;
    std::string bin;
    const HRESULT hr = Image_AudioRange(start, length, &bin);
    if (FAILED(hr)) return hr;
    g_play.stop = false;
    // The state has to be set before the thread starts. Set afterwards, it could overwrite the
    // feeder's own playing = false after a quick failure and show a play that never ends.
    g_play.playing = true;
    g_play.position = start;
    g_play.feeder = std::thread(FeedImage, bin, start, length);
    return S_OK;
}

HRESULT KwCDDrivePlay_Stop(HKWCD) {
    std::lock_guard<std::mutex> l(g_play.lock);
    StopImagePlay();
    return S_OK;
}

HRESULT KwCDDrivePlay_GetStatus(HKWCD device, tKWCDPLAYAUDIO* status) {
    if (!device || !status) return E_POINTER;
    status->state = g_play.playing ? 1 : 0;
    status->position = g_play.position;
    return S_OK;
}

#ifdef KWCDI_TEST_CONTROLS
void KwCdiImage_SetReadLimit(ULONGLONG frames) { g_readLimit = frames; }
void KwCdiImage_SetReadPace(DWORD ms) { g_readPace = ms; }
#endif

namespace {

// Appends the value's four bytes as memory holds them, which on a little-endian machine is the
// order RIFF files use.
void PutWord(std::string& s, DWORD v) { s.append(reinterpret_cast<const char*>(&v), 4); }

// Packs frames in the low byte, then seconds, then minutes. 15,000 blocks are 3 minutes 20 seconds
// and 0 frames, which gives 0x00031400.
DWORD PackMsf(DWORD blocks) { return (blocks % 75) | ((blocks / 75 % 60) << 8) | ((blocks / 4500) << 16); }

}  // namespace

HRESULT cdr_FreeTOC(_toc* toc) {
    if (!toc) return E_POINTER;
    if (toc->trackList.tracks) cdrtoc_FreeTrackList(&toc->trackList);
    return S_OK;
}

namespace {

// The folders of track files this process made, removed again when the library terminates.
std::mutex g_trackRootsLock;
std::vector<std::string> g_trackRoots;

// The per-user runtime folder when there is one, else the temporary folder the environment
// names (TMPDIR), the system's only without one.
std::string TrackFolderBase() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && *runtime) return runtime;
    char temp[MAX_PATH] = {};
    // The loop that follows strips trailing slashes so that the folder name can be joined with one
    // slash, but it leaves a lone "/" standing.
    std::string base = GetTempPathA(sizeof temp, temp) ? temp : "/tmp/";
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    return base;
}

// This process's folder: each running program shows its drives' tracks in its own, which goes
// when the program ends.
std::string TrackFolderRoot() {
    // User 1000 and process 4242 get a folder named kwcdi-1000-4242-cdtracks.
    // RemoveStaleTrackRoots takes such names apart again, so the two must keep the same form.
    return TrackFolderBase() + "/kwcdi-" + std::to_string(unsigned(getuid())) + "-" +
           std::to_string(long(getpid())) + "-cdtracks";
}

// The folders of this user's earlier runs that ended without removing theirs, and the one
// folder all runs once shared (named without a process).
void RemoveStaleTrackRoots(const std::string& base) {
    const std::string prefix = "kwcdi-" + std::to_string(unsigned(getuid())) + "-";
    const std::string suffix = "-cdtracks";
    const std::string shared = prefix + "cdtracks";
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(base, ec)) {
        const std::string name = entry.path().filename().string();
        if (name != shared) {
            // The name must be longer than prefix and suffix together, which leaves room for a
            // process number between them and keeps the substr below in range.
            if (name.size() <= prefix.size() + suffix.size() || name.compare(0, prefix.size(), prefix) != 0 ||
                name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
                continue;
            const std::string digits = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
            if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) continue;
            const long pid = std::strtol(digits.c_str(), nullptr, 10);
            // Signal 0 sends nothing and only asks whether the process exists. Only ESRCH proves
            // that it is gone; a refusal such as EPERM means that it is alive, so its folder
            // stays.
            if (pid <= 0 || pid == long(getpid()) || ::kill(pid_t(pid), 0) == 0 || errno != ESRCH) continue;
        }
        struct stat st {};
        // lstat looks at the entry itself, so a link to a folder is passed over, as is a folder
        // owned by someone else.
        if (::lstat(entry.path().c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) continue;
        std::error_code rc;
        std::filesystem::remove_all(entry.path(), rc);
    }
}

// Makes this process's folder, only as a folder of this user's own that no one else can write,
// never through a link someone planted; true when it is usable.
bool MakeTrackRoot(const std::string& root) {
    // A failed mkdir is not the end: later calls find the folder already there, and the checks
    // below decide whether it will do. The mask 022 covers writing by group and others, so mode
    // 0700 passes and 0775 is refused.
    const bool made = ::mkdir(root.c_str(), 0700) == 0;
    struct stat st {};
    if (::lstat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & 022))
        return false;
    std::lock_guard<std::mutex> lock(g_trackRootsLock);
    if (std::find(g_trackRoots.begin(), g_trackRoots.end(), root) == g_trackRoots.end()) {
        g_trackRoots.push_back(root);
        // The sweep for old folders runs only when this call created the folder and it was not yet
        // on the list, not at each table read.
        if (made) RemoveStaleTrackRoots(root.substr(0, root.find_last_of('/')));
    }
    return true;
}

void RemoveTrackRoots() {
    std::lock_guard<std::mutex> lock(g_trackRootsLock);
    for (const std::string& root : g_trackRoots) {
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }
    // With the list empty a second call does nothing, and a table read afterwards makes and notes
    // the folder anew.
    g_trackRoots.clear();
}

// A program that ends without terminating the library leaves no folder either.
struct TrackRootsAtExit {
    // Globals in one source file are destroyed in reverse order of definition. This object is
    // defined after the lock and the list, so both still exist when it runs.
    ~TrackRootsAtExit() { RemoveTrackRoots(); }
} g_trackRootsAtExit;

}  // namespace

void Cdi_RemoveTrackFolders() { RemoveTrackRoots(); }

// Only composes the path and creates nothing. A drive with the ids 0x4B570002, -1 and 0 gets the
// subfolder "4b570002--1-0" under the process's folder.
HRESULT cdr_GetTrackFolder(const tPARAMETERS_DEVDES* des, char* folder, DWORD size) {
    if (!des || !folder || !size) return E_POINTER;
    char name[64];
    std::snprintf(name, sizeof name, "/%08lx-%ld-%ld", static_cast<unsigned long>(DWORD(des->ids[0])), long(des->ids[1]),
                  long(des->ids[2]));
    const std::string path = TrackFolderRoot() + name;
    // The terminating zero needs a byte too, so a path exactly as long as the buffer is refused
    // rather than cut short.
    if (path.size() >= size) return E_INVALIDARG;
    std::memcpy(folder, path.c_str(), path.size() + 1);
    return S_OK;
}

// Writes the drive's Track%02d.cda files for an audio table and removes those of tracks that
// are gone (called after every successful table read).
void Cdi_WriteTrackFiles(const tPARAMETERS_DEVDES* des, const _toc* toc) {
    char folder[MAX_PATH];
    if (FAILED(cdr_GetTrackFolder(des, folder, sizeof folder))) return;
    const std::string dir = folder;
    // Without a runtime folder the files go to the shared temporary folder.
    if (!MakeTrackRoot(dir.substr(0, dir.find_last_of('/')))) return;
    ::mkdir(dir.c_str(), 0700);
    const DWORD id = kwcddb_DiscID(toc);
    // Walks all numbers from 1 to 99 and not just the table's, so files left by a longer disc
    // before this one are removed. A table without tracks clears them all.
    for (DWORD number = 1; number <= 99; ++number) {
        char name[32];
        std::snprintf(name, sizeof name, "/Track%02u.cda", unsigned(number));
        const std::string path = dir + name;
        const _track* t = nullptr;
        for (DWORD i = 0; toc->trackList.tracks && i < toc->trackList.count; ++i)
            if (toc->trackList.tracks[i].number == number) t = &toc->trackList.tracks[i];
        if (!t || (t->flags & CDRTRACK_FLAG_DATA)) {
            ::unlink(path.c_str());
            continue;
        }
        std::string data = "RIFF";
        // The 36 bytes that follow are "CDDA" (4), the "fmt " name and size (8) and six words
        // (24), so a file has 44 bytes in all.
        PutWord(data, 36);
        data += "CDDAfmt ";
        PutWord(data, 24);
        // The low half is 1 and the high half the track number: track 5 gives 0x00050001.
        PutWord(data, 1 | (number << 16));
        PutWord(data, id);
        PutWord(data, t->start);
        PutWord(data, t->length);
        // The start is stored twice, as a block number and as minutes, seconds and frames. The
        // second form counts from two seconds before block 0, hence the 150; the length is a
        // duration and takes no such shift.
        PutWord(data, PackMsf(t->start + 150));
        PutWord(data, PackMsf(t->length));
        FILE* f = std::fopen(path.c_str(), "wb");
        // A file that cannot be written costs only its own track; the remaining numbers are still
        // handled.
        if (!f) continue;
        std::fwrite(data.data(), 1, data.size(), f);
        std::fclose(f);
    }
}
