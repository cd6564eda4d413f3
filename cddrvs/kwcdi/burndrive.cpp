// The libburn recorders (burndrive.h): the drive list, media, the write pass fed through a
// socket, erase and session close. libburn runs its writer and eraser on threads of its own;
// this file waits for them with a short sleep between status queries (never on the UI thread
// for long: the dialogs poll the burn worker, which is the one that waits).
#include "cddrvs/kwcdi/burndrive.h"

#include <libburn/libburn.h>


#include <fcntl.h>
#include <glob.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

namespace kwcdi {
namespace {

// The library declares itself in a namespace of its own for C++.
using namespace burn;

constexpr DWORD kAudioBytes = 2352;
constexpr DWORD kDataBytes = 2048;

std::mutex g_burnLock;  // the library's start and stop, and the address table
bool g_started = false;
std::atomic<int> g_grabbed{0};
std::vector<std::string> g_addresses;  // by the third id of the device records

// The library, started once; its messages are kept for the error texts and never printed.
bool Start() {
    if (g_started) return true;
    if (burn_initialize() != 1) return false;
    burn_msgs_set_severities(const_cast<char*>("SORRY"), const_cast<char*>("NEVER"), const_cast<char*>("kwcdi: "));
    g_started = true;
    return true;
}

// The last complaint libburn queued, for the drive's error record.
void TakeMessage(HKWCD device) {
    int code = 0, osErrno = 0;
    char text[BURN_MSGS_MESSAGE_LEN] = {}, severity[80] = {};
    bool any = false;
    while (burn_msgs_obtain(const_cast<char*>("SORRY"), &code, text, &osErrno, severity) == 1) any = true;
    if (any && device) std::snprintf(device->error.text, sizeof device->error.text, "%.127s", text);
}

// Drive nodes as the reading side looks for them (VANTOREL_CD_NODES in tests).
std::vector<std::string> Addresses() {
    std::vector<std::string> out;
    const char* listed = std::getenv("VANTOREL_BURN_DRIVES");
    if (listed && *listed) {
        std::string text = listed;
        size_t pos = 0;
        while (pos <= text.size()) {
            size_t end = text.find(';', pos);
            if (end == std::string::npos) end = text.size();
            const std::string a = text.substr(pos, end - pos);
            pos = end + 1;
            // Only pseudo-drives on files and device nodes; nothing else is an address here.
            if (a.rfind("stdio:/", 0) == 0 || a.rfind("/dev/", 0) == 0) out.push_back(a);
        }
    }
    const char* pattern = std::getenv("VANTOREL_CD_NODES");
    glob_t found{};
    if (glob(pattern && *pattern ? pattern : "/dev/sr[0-9]*", GLOB_NOSORT, nullptr, &found) == 0) {
        for (size_t i = 0; i < found.gl_pathc; ++i) {
            struct stat st {};
            if (::stat(found.gl_pathv[i], &st) == 0 && S_ISBLK(st.st_mode)) out.push_back(found.gl_pathv[i]);
        }
        globfree(&found);
    }
    return out;
}

std::string Trimmed(const char* s, size_t n) {
    std::string t(s, ::strnlen(s, n));
    while (!t.empty() && t.back() == ' ') t.pop_back();
    return t;
}

// One opened drive.
struct BurnDrive {
    burn_drive_info* info = nullptr;
    burn_drive* drive = nullptr;
    int role = 0;
    bool holdsData = false;  // a file written since it was grabbed (libburn's status is older)
    // A write pass.
    int feed = -1;  // the worker's end of the socket libburn reads
    burn_disc* disc = nullptr;
    std::vector<burn_source*> sources;
    burn_write_opts* opts = nullptr;
    bool writing = false;
    DWORD frames = 0, written = 0, bytesPerFrame = 0;
    // Erase and session close.
    bool erasing = false;
    std::thread closer;
};

BurnDrive* DriveOf(HKWCD device) { return device ? static_cast<BurnDrive*>(device->table.context) : nullptr; }

void FreePass(BurnDrive* d) {
    if (d->feed >= 0) ::close(d->feed);
    d->feed = -1;
    if (d->disc) burn_disc_free(d->disc);  // frees its sessions and tracks
    d->disc = nullptr;
    for (burn_source* s : d->sources) burn_source_free(s);
    d->sources.clear();
    if (d->opts) burn_write_opts_free(d->opts);
    d->opts = nullptr;
    d->writing = false;
}

void WaitIdle(burn_drive* drive) {
    while (burn_drive_get_status(drive, nullptr) != BURN_DRIVE_IDLE)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

void Phase(HKWCD device, DWORD phase) {
    if (device->phaseProc) device->phaseProc(device->phaseContext, phase);
    device->phase = phase;
}

// "CCOOOYYSSSSS": country, owner, year, serial.
void SetIsrc(burn_track* t, const char* isrc) {
    char country[3] = {isrc[0], isrc[1], 0}, owner[4] = {isrc[2], isrc[3], isrc[4], 0};
    const unsigned year = unsigned((isrc[5] - '0') * 10 + (isrc[6] - '0'));
    const unsigned serial = unsigned(std::strtoul(std::string(isrc + 7, 5).c_str(), nullptr, 10));
    burn_track_set_isrc(t, country, owner, static_cast<unsigned char>(year), serial);
}

// A track of the pass reading `size` bytes from `start` of the stream.
// A pause before it (blocks; 0 keeps libburn's own) is written as silence.
HRESULT AddTrack(BurnDrive* d, burn_session* session, burn_source* stream, const _track& t, off_t start, off_t size,
                 int mode, int pause, burn_source** previous) {
    burn_track* track = burn_track_create();
    if (!track) return E_OUTOFMEMORY;
    int flags = mode;
    if (t.flags & CDRTRACK_FLAG_COPY) flags |= BURN_COPY;
    if (mode == BURN_AUDIO && (t.flags & CDRTRACK_FLAG_PREEMPHASIS)) flags |= BURN_PREEMPHASIS;
    burn_track_define_data(track, 0, 0, 1, flags);
    if (pause > 0) burn_track_set_pregap_size(track, pause, 0);
    burn_source* src = burn_offst_source_new(stream, *previous, start, size, 0);
    if (!src) {
        burn_track_free(track);
        return E_OUTOFMEMORY;
    }
    d->sources.push_back(src);
    *previous = src;
    if (burn_track_set_source(track, src) != BURN_SOURCE_OK) {
        burn_track_free(track);
        return KWERR_CDI_IOCTL;
    }
    if (mode == BURN_AUDIO && t.isrcPresent) SetIsrc(track, t.isrc);
    const int added = burn_session_add_track(session, track, BURN_POS_END);
    burn_track_free(track);  // the session holds its own reference
    return added ? S_OK : E_OUTOFMEMORY;
}

HRESULT BeginWrite(HKWCD device, const tCDRPARAMS_BEGINWRITE* p) {
    BurnDrive* d = DriveOf(device);
    if (!d || d->writing || d->erasing) return KWERR_CDI_IOCTL;
    const bool dao = p->toc != nullptr;
    if (!dao && !p->track) return E_INVALIDARG;
    const bool data = dao ? cdrtoc_HasDataTracks(p->toc) != FALSE : (p->track->flags & CDRTRACK_FLAG_DATA) != 0;
    // CD-XA units need Mode 2 sectors, which libburn does not write.
    if (!dao && p->track->bytesPerFrame == 2332) return KWERR_CDI_BADLAYOUT;
    const burn_disc_status status = burn_disc_get_status(d->drive);
    const bool overwritable = d->role == 2;  // a file is written over from its start
    if (status == BURN_DISC_EMPTY) return KWERR_CDI_NODISC;
    if (!overwritable && status != BURN_DISC_BLANK && (dao || status != BURN_DISC_APPENDABLE)) return KWERR_CDI_BADDISC;
    if (data && d->role == 2 && status != BURN_DISC_BLANK && !burn_disc_pretend_blank(d->drive)) return KWERR_CDI_BADDISC;
    d->bytesPerFrame = data ? kDataBytes : kAudioBytes;
    d->frames = p->frames;
    d->written = 0;

    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return KWERR_CDI_IOCTL;
    d->feed = pair[0];
    burn_source* stream = burn_fd_source_new(pair[1], -1, off_t(p->frames) * d->bytesPerFrame);
    if (!stream) {
        ::close(pair[1]);
        FreePass(d);
        return E_OUTOFMEMORY;
    }
    d->sources.push_back(stream);
    d->disc = burn_disc_create();
    burn_session* session = burn_session_create();
    HRESULT hr = d->disc && session && burn_disc_add_session(d->disc, session, BURN_POS_END) ? S_OK : E_OUTOFMEMORY;
    if (session) burn_session_free(session);
    const int mode = data ? BURN_MODE1 : BURN_AUDIO;
    burn_source* previous = nullptr;
    if (SUCCEEDED(hr) && dao) {
        // The stream runs from the first track's pause; each track reads its own part of it
        // and libburn writes the pauses between them.
        const DWORD n = p->toc->trackList.tracks ? p->toc->trackList.count : 0;
        const DWORD first = n ? p->toc->trackList.tracks[0].pregapStart : 0;
        for (DWORD i = 0; i < n && SUCCEEDED(hr); ++i) {
            const _track& t = p->toc->trackList.tracks[i];
            if (t.start < first) {
                hr = KWERR_CDI_BADLAYOUT;
                break;
            }
            // The audio of a pause between tracks is not in any track: libburn writes silence.
            const _track* before = i ? &p->toc->trackList.tracks[i - 1] : nullptr;
            const int pause = before && t.start > before->start + before->length ? int(t.start - before->start - before->length) : 0;
            hr = AddTrack(d, session, stream, t, off_t(t.start - first) * d->bytesPerFrame, off_t(t.length) * d->bytesPerFrame,
                          mode, pause, &previous);
        }
        if (SUCCEEDED(hr) && !n) hr = KWERR_CDI_BADLAYOUT;
    } else if (SUCCEEDED(hr)) {
        hr = AddTrack(d, session, stream, *p->track, 0, off_t(p->frames) * d->bytesPerFrame, mode, 0, &previous);
    }
    if (SUCCEEDED(hr)) {
        d->opts = burn_write_opts_new(d->drive);
        if (!d->opts) hr = E_OUTOFMEMORY;
    }
    if (SUCCEEDED(hr)) {
        burn_write_opts_set_perform_opc(d->opts, 0);
        burn_write_opts_set_underrun_proof(d->opts, 1);
        burn_write_opts_set_simulate(d->opts, device->testWrite ? 1 : 0);
        // A track written on its own leaves the disc open for the next one and its close.
        if (d->role == 1) burn_write_opts_set_multi(d->opts, dao ? 0 : 1);
        if (dao && p->toc->catalogPresent) {
            burn_write_opts_set_mediacatalog(d->opts, reinterpret_cast<unsigned char*>(p->toc->catalog));
            burn_write_opts_set_has_mediacatalog(d->opts, 1);
        }
        char reasons[BURN_REASONS_LEN] = {};
        if (burn_write_opts_auto_write_type(d->opts, d->disc, reasons, 0) == BURN_WRITE_NONE) {
            std::snprintf(device->error.text, sizeof device->error.text, "%.127s", reasons);
            hr = KWERR_CDI_BADDISC;
        }
    }
    if (FAILED(hr)) {
        FreePass(d);
        return hr;
    }
    burn_drive_set_speed(d->drive, 0, device->speedIndex > 0 ? int(device->speedIndex * 1764 / 10) : 0);
    burn_disc_write(d->opts, d->disc);
    d->writing = true;
    if (dao) Phase(device, 2);
    Phase(device, 3);
    return S_OK;
}

// Hands the frames to libburn's reader; a drive that stopped reading (it failed) ends the pass
// instead of blocking it.
HRESULT WriteData(HKWCD device, const tCDRPARAMS_WRITE* p) {
    BurnDrive* d = DriveOf(device);
    if (!d || !d->writing || d->feed < 0) return KWERR_CDI_IOCTL;
    if (p->bytesPerFrame != d->bytesPerFrame || d->written + p->frames > d->frames) return KWERR_CDI_IOCTL;
    auto* at = static_cast<const char*>(p->data);
    size_t left = size_t(p->frames) * p->bytesPerFrame;
    while (left) {
        pollfd pfd{d->feed, POLLOUT, 0};
        const int ready = ::poll(&pfd, 1, 200);
        if (ready < 0 && errno != EINTR) return KWERR_CDI_IOCTL;
        if (ready <= 0) {
            if (burn_drive_get_status(d->drive, nullptr) == BURN_DRIVE_IDLE) {
                TakeMessage(device);
                return KWERR_CDI_IOCTL;
            }
            continue;
        }
        const ssize_t n = ::send(d->feed, at, left, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            TakeMessage(device);
            return KWERR_CDI_IOCTL;
        }
        at += n;
        left -= size_t(n);
    }
    d->written += p->frames;
    return S_OK;
}

HRESULT EndWrite(HKWCD device, const tCDRPARAMS_ENDWRITE* p) {
    BurnDrive* d = DriveOf(device);
    if (!d || !d->writing) return KWERR_CDI_IOCTL;
    HRESULT hr = p->result;
    if (SUCCEEDED(hr) && d->written != d->frames) hr = KWERR_CDI_IOCTL;
    // The end of the stream; a failed pass stops the drive instead of letting it pad.
    ::shutdown(d->feed, SHUT_WR);
    if (FAILED(hr)) burn_drive_cancel(d->drive);
    WaitIdle(d->drive);
    const bool well = burn_drive_wrote_well(d->drive) == 1;
    if (!well) TakeMessage(device);
    if (well && SUCCEEDED(hr) && !device->testWrite) d->holdsData = true;
    FreePass(d);
    if (SUCCEEDED(hr) && !well) hr = KWERR_CDI_IOCTL;
    Phase(device, 4);
    return hr == p->result ? S_OK : hr;
}

HRESULT BurnCommand(void*, DWORD command, HKWCD device, void* params) {
    if (!params) return E_POINTER;
    switch (command) {
    case CDRCMD_BEGINWRITE: return BeginWrite(device, static_cast<tCDRPARAMS_BEGINWRITE*>(params));
    case CDRCMD_WRITE: return WriteData(device, static_cast<tCDRPARAMS_WRITE*>(params));
    case CDRCMD_ENDWRITE: return EndWrite(device, static_cast<tCDRPARAMS_ENDWRITE*>(params));
    default: return KWERR_CDI_IOCTL;
    }
}

void JoinCloser(BurnDrive* d) {
    if (d->closer.joinable()) d->closer.join();
}

}  // namespace

using namespace burn;

void Burn_AddDevices(bool (*append)(void*, tKWCDDEVICE*), void* context) {
    std::lock_guard<std::mutex> l(g_burnLock);
    const std::vector<std::string> addresses = Addresses();
    if (addresses.empty() || !Start()) return;
    g_addresses = addresses;
    for (size_t i = 0; i < addresses.size(); ++i) {
        burn_drive_info* info = nullptr;
        std::string adr = addresses[i];
        if (burn_drive_scan_and_grab(&info, adr.data(), 0) != 1 || !info) {
            TakeMessage(nullptr);
            continue;
        }
        auto* device = static_cast<tKWCDDEVICE*>(std::calloc(1, sizeof(tKWCDDEVICE)));
        if (!device) {
            burn_drive_release(info[0].drive, 0);
            burn_drive_info_free(info);
            break;
        }
        device->des.ids[0] = kBurnId;
        device->des.ids[1] = -1;
        device->des.ids[2] = LONG(i);
        const std::string vendor = Trimmed(info[0].vendor, sizeof info[0].vendor);
        const std::string product = Trimmed(info[0].product, sizeof info[0].product);
        std::snprintf(device->des.vendor, sizeof device->des.vendor, "%s", vendor.c_str());
        std::snprintf(device->des.product, sizeof device->des.product, "%s", product.c_str());
        std::snprintf(device->des.revision, sizeof device->des.revision, "%s", Trimmed(info[0].revision, sizeof info[0].revision).c_str());
        if (adr.rfind("stdio:", 0) == 0) std::snprintf(device->name, sizeof device->name, "Image File %.100s", adr.c_str() + 6);
        else std::snprintf(device->name, sizeof device->name, "%.60s %.60s", vendor.c_str(), product.c_str());
        std::snprintf(device->path, sizeof device->path, "%s", adr.c_str());
        device->caps = CDRDEV_CAN_WRITE;
        for (DWORD bit : CDRDEV_SPEED_BITS) device->caps |= bit;
        device->kind = KWCDDEV_BURN;
        burn_drive_release(info[0].drive, 0);
        burn_drive_info_free(info);
        if (!append(context, device)) break;
    }
}

bool Burn_Matches(const tPARAMETERS_DEVDES* des) { return des && des->ids[0] == kBurnId; }

HRESULT Burn_Open(HKWCD device) {
    std::string adr;
    {
        std::lock_guard<std::mutex> l(g_burnLock);
        const LONG i = device->des.ids[2];
        if (i < 0 || size_t(i) >= g_addresses.size() || !Start()) return KWERR_CDI_NOTDEVICE;
        adr = g_addresses[size_t(i)];
    }
    auto* d = new (std::nothrow) BurnDrive();
    if (!d) return E_OUTOFMEMORY;
    if (burn_drive_scan_and_grab(&d->info, adr.data(), 1) != 1 || !d->info) {
        TakeMessage(device);
        delete d;
        return KWERR_CDI_NOTDEVICE;
    }
    ++g_grabbed;
    d->drive = d->info[0].drive;
    d->role = burn_drive_get_drive_role(d->drive);
    device->kind = KWCDDEV_BURN;
    device->table.context = d;
    device->table.command = BurnCommand;
    device->commands = &device->table;
    return S_OK;
}

void Burn_Close(HKWCD device) {
    BurnDrive* d = DriveOf(device);
    if (!d) return;
    JoinCloser(d);
    if (d->writing) {
        burn_drive_cancel(d->drive);
        ::shutdown(d->feed, SHUT_WR);
        WaitIdle(d->drive);
        FreePass(d);
    }
    if (d->erasing) WaitIdle(d->drive);
    burn_drive_release(d->drive, 0);
    burn_drive_info_free(d->info);
    --g_grabbed;
    device->table.context = nullptr;
    delete d;
}

HRESULT Burn_GetMediaInfo(HKWCD device, _mediainfo* info) {
    BurnDrive* d = DriveOf(device);
    std::memset(info, 0, sizeof *info);
    if (!d) return KWERR_CDI_NOTDEVICE;
    if (d->writing || burn_drive_get_status(d->drive, nullptr) != BURN_DRIVE_IDLE) {
        info->flags = CDRMEDIA_PRESENT | CDRMEDIA_NOTBLANK | CDRMEDIA_NOTCLOSABLE;  // busy
        return S_OK;
    }
    const burn_disc_status status = burn_disc_get_status(d->drive);
    if (status == BURN_DISC_EMPTY || status == BURN_DISC_UNREADY) return S_OK;
    info->flags = CDRMEDIA_PRESENT;
    int profile = 0;
    char name[80] = {};
    burn_disc_get_profile(d->drive, &profile, name);
    // DVD and BD profiles, and files, which hold what a DVD does.
    if (profile >= 0x10 || d->role != 1) info->flags |= CDRMEDIA_DVD;
    if (burn_disc_erasable(d->drive)) info->flags |= CDRMEDIA_REWRITABLE;
    if (status == BURN_DISC_APPENDABLE || status == BURN_DISC_FULL || d->holdsData) info->flags |= CDRMEDIA_NOTBLANK;
    if (status == BURN_DISC_FULL && d->role == 1) info->flags |= CDRMEDIA_READONLY;
    if (status != BURN_DISC_APPENDABLE) info->flags |= CDRMEDIA_NOTCLOSABLE;
    const off_t space = burn_disc_available_space(d->drive, nullptr);
    info->freeBlocks = space > 0 ? DWORD(std::min<off_t>(space / kDataBytes, 0xFFFFFFFF)) : 0;
    if (info->flags & CDRMEDIA_READONLY) info->freeBlocks = 0;
    info->capacity = info->freeBlocks;
    info->sessions = status == BURN_DISC_BLANK ? 0 : 1;
    return S_OK;
}

HRESULT Burn_Erase(HKWCD device, tCDRPARAMS_ERASE* p) {
    BurnDrive* d = DriveOf(device);
    if (!d) return KWERR_CDI_NOTDEVICE;
    switch (p->operation) {
    case 0:
        p->timeMs = p->type ? 1200000 : 60000;  // a full erase takes a whole pass over the disc
        return S_OK;
    case 1:
        if (d->writing || d->erasing) return KWERR_CDI_IOCTL;
        if (!burn_disc_erasable(d->drive)) return KWERR_CDI_BADDISC;
        burn_disc_erase(d->drive, p->type ? 0 : 1);
        d->erasing = true;
        p->busy = 1;
        return S_OK;
    case 2:
        p->busy = 0;
        if (!d->erasing) return S_OK;
        if (burn_drive_get_status(d->drive, nullptr) != BURN_DRIVE_IDLE) {
            p->busy = 1;
            return S_OK;
        }
        d->erasing = false;
        if (burn_drive_wrote_well(d->drive) == 1) {
            d->holdsData = false;
            return S_OK;
        }
        TakeMessage(device);
        return KWERR_CDI_IOCTL;
    default: return E_INVALIDARG;
    }
}

// Closes the open track and session a track-at-once disc was left with, on a thread that
// reports to the progress object as the image drive's close does.
HRESULT Burn_CloseSession(HKWCD device, tCDRPARAMS_CLOSESESSION* params) {
    BurnDrive* d = DriveOf(device);
    if (!d) return KWERR_CDI_NOTDEVICE;
    JoinCloser(d);
    if (d->writing || d->erasing) return KWERR_CDI_IOCTL;
    // A file holds no sessions: there is nothing to close once it is written.
    const bool file = d->role != 1;
    if (!file && burn_disc_get_status(d->drive) != BURN_DISC_APPENDABLE) return KWERR_CDI_BADDISC;
    IKwCDCloseProgress* progress = params->progress;
    if (progress) progress->AddRef();
    try {
        d->closer = std::thread([d, device, progress, file] {
            if (progress) {
                progress->Begin();
                progress->SetText("Closing session");
                progress->SetTotal(100);
            }
            HRESULT hr = S_OK;
            burn_write_opts* opts = file ? nullptr : burn_write_opts_new(d->drive);
            if (!file && !opts) {
                hr = E_OUTOFMEMORY;
            } else if (opts) {
                burn_write_opts_set_write_type(opts, BURN_WRITE_TAO, BURN_BLOCK_MODE1);
                burn_write_opts_set_simulate(opts, 0);
                if (burn_disc_close_damaged(opts, 1) != 1) {
                    TakeMessage(device);
                    hr = KWERR_CDI_IOCTL;
                }
                burn_write_opts_free(opts);
            }
            if (progress) {
                progress->SetPosition(100);
                progress->Finish(hr);
                progress->Release();
            }
        });
    } catch (...) {
        if (progress) progress->Release();
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

void Burn_Terminate() {
    std::lock_guard<std::mutex> l(g_burnLock);
    if (!g_started || g_grabbed > 0) return;
    burn_finish();
    g_started = false;
}

}  // namespace kwcdi
