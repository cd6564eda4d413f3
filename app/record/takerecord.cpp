// The take writer (takerecord.h). Real-time rules: TakeRecord_OnData runs on the record
// thread and only copies into a buffer from the pool (a new one is made only when the writer
// has fallen a whole pool behind, so that no audio is ever dropped); the writer thread does
// every file operation. Start and Stop run on the record thread too; Stop waits for the writer.
#include "app/record/takerecord.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "app/project/media/media.h"
#include "app/project/media/mediapool.h"
#include "app/project/model/project.h"
#include "app/render/mixer/projmixer.h"
#include "kernel/audio/channellayout.h"
#include "kernel/engine/enginetypes.h"
#include "kernel/foundation/bytefields.h"
#include "platform/files.h"

using kwbytes::GetLE32;
using kwbytes::PutLE16;
using kwbytes::PutLE32;
using kwbytes::PutLE64;

namespace {

// Streams recorded audio to a new file from a writer thread and repairs files whose writing was
// cut short. Start launches the thread, Append fills buffers and queues them as jobs, and Run
// writes them in order until Stop queues the finish job and joins. The file begins with a header
// whose lengths are marked unknown; Run replaces it at the end, and recovery looks for those marks
// in a file that never got that far. A single TakeWriter holds all the state, which stays readable
// after Stop until the next Start resets it.
constexpr DWORD kAlignUnit = 12288;
constexpr int kMaxNumber = 10000;

// ---- header ---------------------------------------------------------------------------------------------

void PutFormat(BYTE* p, const WAVEFORMATEX& f) {
    PutLE16(p, f.wFormatTag);
    PutLE16(p + 2, f.nChannels);
    PutLE32(p + 4, f.nSamplesPerSec);
    PutLE32(p + 8, f.nAvgBytesPerSec);
    PutLE16(p + 12, f.nBlockAlign);
    PutLE16(p + 14, f.wBitsPerSample);
    PutLE16(p + 16, 0);  // no extra bytes
}

// A Wave64 chunk id: the first field of the GUID written little-endian, as the format stores it.
void PutW64Id(BYTE* p, DWORD first, WORD second, WORD third, const BYTE (&rest)[8]) {
    PutLE32(p, first);
    PutLE16(p + 4, second);
    PutLE16(p + 6, third);
    std::memcpy(p + 8, rest, 8);
}
constexpr BYTE kW64Tail[8] = {0x8C, 0xD1, 0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A};
constexpr BYTE kW64RiffTail[8] = {0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00};

// The chunks are laid out so that the samples start at byte 512: the 18-byte format ends at 38,
// the JUNK chunk's 8-byte head and 458 bytes of padding reach 504, and the data chunk's head takes
// the last 8. The Wave64 header has the same size, so either one can replace the provisional
// header without moving any audio.
void BuildRiff(BYTE* h, const WAVEFORMATEX& f, DWORD riffSize, DWORD dataSize) {
    std::memset(h, 0, KWTAKE_HEADER_BYTES);
    constexpr DWORD F = 18;
    std::memcpy(h, "RIFF", 4);
    PutLE32(h + 4, riffSize);
    std::memcpy(h + 8, "WAVEfmt ", 8);
    PutLE32(h + 16, F);
    PutFormat(h + 20, f);
    std::memcpy(h + 20 + F, "JUNK", 4);
    PutLE32(h + 24 + F, 476 - F);
    std::memcpy(h + 504, "data", 4);
    PutLE32(h + 508, dataSize);
}

// The header a take starts with: its lengths marked unknown until the writer finishes it.
constexpr DWORD kUnknownLength = 0xFFFFFFFFu;

// ---- the writer ----------------------------------------------------------------------------------------------

struct Job {
    // Belongs to buffers_, not to the job; Run puts it back into free_ once it is written. Null in
    // the finish job.
    BYTE* buffer;
    size_t bytes;
    bool finish;
};

// Once the thread runs, lock_ guards jobs_, free_, buffers_ and actualName_. current_ and fill_
// belong to the thread that appends, and the mode, formats and settings are set before the thread
// starts and not changed while it runs. result_ is the writer's own until Stop has joined it.
class TakeWriter {
public:
    HRESULT Start(const char* fileName, LONG mode, const WAVEFORMATEX& recorded, const KwTakeSettings& settings);
    void Append(const BYTE* data, size_t length);
    HRESULT Stop();
    bool Running() const { return running_; }

    LONG mode_ = 0;
    WAVEFORMATEX recorded_ = {};
    WAVEFORMATEX take_ = {};
    KwTakeSettings settings_;
    // Counts what arrived in the recorded format, starting at the header size, not what was
    // written: a take reduced to mono writes fewer bytes than this.
    ULONGLONG bytesTotal_ = KWTAKE_HEADER_BYTES;
    LONGLONG firstPosition_ = -1;
    // Atomic because both the appending thread and the writer set it, and it can be asked for
    // while the take runs.
    std::atomic<bool> fault_{false};

    // Returns a copy made under the lock, since the writer sets the name while others may ask.
    // Empty until Create has made the file.
    std::string FileName() {
        std::lock_guard<std::mutex> hold(lock_);
        return actualName_;
    }
    // Forgets the take's file once it is gone (an empty take, a discard).
    void ForgetFile() {
        std::lock_guard<std::mutex> hold(lock_);
        actualName_.clear();
    }

private:
    void Run();
    HANDLE Create();
    BYTE* TakeBuffer();
    void Hand(BYTE* buffer, size_t bytes, bool finish);
    size_t Reduce(BYTE* buffer, size_t bytes);

    bool running_ = false;
    std::string requestedName_;
    std::string actualName_;
    size_t bufferBytes_ = 0;
    std::vector<std::unique_ptr<BYTE[]>> buffers_;  // every buffer made, freed at the end
    std::vector<BYTE*> free_;
    BYTE* current_ = nullptr;
    size_t fill_ = 0;
    // The writer's scratch space for mono output. A reduced block is smaller than its source, so
    // the size of one buffer is enough.
    std::unique_ptr<BYTE[]> reduced_;

    std::mutex lock_;
    std::condition_variable wake_;
    std::deque<Job> jobs_;
    std::thread thread_;
    HRESULT result_ = S_OK;
};

TakeWriter& Writer() {
    static TakeWriter writer;
    return writer;
}

// Checks the arguments, resets the state of the last take and starts the writer. The file is made
// later, on the writer thread, so S_OK here does not mean that it exists: a failure to create it
// shows in fault_ and in the result of Stop.
HRESULT TakeWriter::Start(const char* fileName, LONG mode, const WAVEFORMATEX& recorded,
                          const KwTakeSettings& settings) {
    if (running_) return E_UNEXPECTED;
    // The reducing modes need a second channel to pick or mix, and the block size must divide
    // evenly by the channels because the mono block size is derived from it.
    if (!fileName || !*fileName || mode < KWTAKE_AS_RECORDED || mode > KWTAKE_MIX_TO_MONO || !recorded.nBlockAlign ||
        !recorded.nChannels || (mode != KWTAKE_AS_RECORDED && recorded.nChannels < 2) ||
        recorded.nBlockAlign % recorded.nChannels)
        return E_INVALIDARG;
    mode_ = mode;
    recorded_ = recorded;
    recorded_.cbSize = 0;
    take_ = recorded_;
    // One channel of the recorded frame remains: 16-bit stereo at 44100 Hz with 4-byte frames
    // becomes 2-byte frames at 88200 bytes per second.
    if (mode != KWTAKE_AS_RECORDED) {
        take_.nChannels = 1;
        take_.nBlockAlign = WORD(recorded.nBlockAlign / recorded.nChannels);
        take_.nAvgBytesPerSec = take_.nBlockAlign * take_.nSamplesPerSec;
    }
    settings_ = settings;
    bytesTotal_ = KWTAKE_HEADER_BYTES;
    firstPosition_ = -1;
    fault_ = false;
    result_ = S_OK;
    requestedName_ = fileName;
    actualName_.clear();

    // Buffers as the disk likes them (whole multiples of 12 KB), holding whole frames.
    const ULONGLONG ms = ULONGLONG(std::max<LONGLONG>(settings.bufferTime, 0) / 10000);
    // Takes an eighth of the bytes that bufferTime spans and goes up to the next multiple of
    // 12288, a full unit more when it already is one. One second at 176400 bytes per second gives
    // 22050, hence 24576; a time of zero gives 12288. Trimming to whole recorded frames can leave
    // 0 when a frame is larger than that, so the next line keeps room for at least one frame.
    size_t bytes = size_t((ms * take_.nAvgBytesPerSec / 8000 + kAlignUnit) / kAlignUnit * kAlignUnit);
    bytes -= bytes % recorded_.nBlockAlign;
    bufferBytes_ = std::max<size_t>(bytes, recorded_.nBlockAlign);
    buffers_.clear();
    free_.clear();
    try {
        // Two buffers let one fill while the other is being written.
        for (int i = 0; i < 2; ++i) {
            buffers_.emplace_back(new BYTE[bufferBytes_]);
            free_.push_back(buffers_.back().get());
        }
        reduced_.reset(new BYTE[bufferBytes_]);
        jobs_.clear();
        current_ = nullptr;
        fill_ = 0;
        // Started last, because Run reads the name, formats, queue and scratch buffer set up
        // above.
        thread_ = std::thread(&TakeWriter::Run, this);
    } catch (...) {
        // A failed allocation and a failed thread start both end here. running_ is still false, so
        // Start can be called again.
        buffers_.clear();
        free_.clear();
        return E_OUTOFMEMORY;
    }
    running_ = true;
    return S_OK;
}

// Takes a free buffer or makes one. The allocation happens outside the lock so that the writer is
// not held up by it. An added buffer goes to free_ like the others after its first use, so the
// pool stays larger until Stop.
BYTE* TakeWriter::TakeBuffer() {
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (!free_.empty()) {
            BYTE* b = free_.back();
            free_.pop_back();
            return b;
        }
    }
    // The writer is a whole pool behind: one more buffer rather than a lost block.
    auto* b = new (std::nothrow) BYTE[bufferBytes_];
    if (!b) return nullptr;
    std::lock_guard<std::mutex> hold(lock_);
    buffers_.emplace_back(b);
    return b;
}

// Queues a job at the back; this order is the order of the samples in the file. The writer is
// notified after the lock is released, so it does not wake only to wait for it.
void TakeWriter::Hand(BYTE* buffer, size_t bytes, bool finish) {
    {
        std::lock_guard<std::mutex> hold(lock_);
        jobs_.push_back({buffer, bytes, finish});
    }
    wake_.notify_one();
}

// Spreads a block over as many buffers as it needs and hands over each one that is full. With
// 24576-byte buffers and fill_ at 24000, a block of 1000 bytes puts 576 into the current buffer
// and 424 into the next. Does nothing when no take runs.
void TakeWriter::Append(const BYTE* data, size_t length) {
    if (!running_ || !data) return;
    bytesTotal_ += length;
    while (length) {
        if (!current_) {
            current_ = TakeBuffer();
            fill_ = 0;
            if (!current_) {
                // Without memory the rest of this block is not stored. current_ stays null, so the
                // next block tries for a buffer again.
                fault_ = true;
                return;
            }
        }
        const size_t n = std::min(length, bufferBytes_ - fill_);
        std::memcpy(current_ + fill_, data, n);
        fill_ += n;
        data += n;
        length -= n;
        if (fill_ == bufferBytes_) {
            Hand(current_, fill_, false);
            current_ = nullptr;
        }
    }
}

// Queues the partly filled buffer, then the finish job, and waits until the writer has completed
// and closed the file. The buffers may be freed only after the join, as the writer uses them until
// then. Returns the first failure the writer met.
HRESULT TakeWriter::Stop() {
    if (!running_) return KWTAKE_S_NOTAKE;
    if (current_ && fill_) Hand(current_, fill_, false);
    current_ = nullptr;
    Hand(nullptr, 0, true);
    thread_.join();
    running_ = false;
    buffers_.clear();
    free_.clear();
    reduced_.reset();
    return result_;
}

HANDLE TakeWriter::Create() {
    // Never over an existing file: the next free "name (n).ext" instead.
    const size_t slash = requestedName_.find_last_of("/\\");
    const size_t dot = requestedName_.rfind('.');
    // A dot counts only after the last slash: a file "take" in a folder "a.b" has no extension and
    // becomes "take (2)".
    const bool hasExt = dot != std::string::npos && (slash == std::string::npos || dot > slash);
    const std::string stem = hasExt ? requestedName_.substr(0, dot) : requestedName_;
    const std::string ext = hasExt ? requestedName_.substr(dot) : std::string();
    for (int n = 1; n <= kMaxNumber; ++n) {
        const std::string name = n == 1 ? requestedName_ : stem + " (" + std::to_string(n) + ")" + ext;
        // CREATE_NEW tests and creates in one step, so a file that appears in between is not
        // overwritten. Share mode 0 keeps others from opening the take while it is written. If
        // "take.wav" exists, the next name tried is "take (2).wav".
        HANDLE h = CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            std::lock_guard<std::mutex> hold(lock_);
            actualName_ = name;
            return h;
        }
        // Another number helps only against a name already taken; a missing folder or denied
        // access would fail for each of them.
        if (GetLastError() != ERROR_FILE_EXISTS) break;
    }
    return INVALID_HANDLE_VALUE;
}

// Turns a buffer of recorded frames into mono in reduced_ and returns the bytes to write: 24576
// bytes of 16-bit stereo are 6144 frames and give 12288 bytes. The default case is the mix of the
// channels.
size_t TakeWriter::Reduce(BYTE* buffer, size_t bytes) {
    const int frames = int(bytes / recorded_.nBlockAlign);
    HRESULT hr = S_OK;
    switch (mode_) {
    case KWTAKE_FIRST_CHANNEL: hr = KwAudio_ExtractChannel(reduced_.get(), 0, buffer, &recorded_, frames); break;
    case KWTAKE_SECOND_CHANNEL: hr = KwAudio_ExtractChannel(reduced_.get(), 1, buffer, &recorded_, frames); break;
    default: hr = KwAudio_ChannelChange(reduced_.get(), 1, buffer, &recorded_, frames); break;
    }
    return SUCCEEDED(hr) ? size_t(frames) * take_.nBlockAlign : 0;
}

// WriteFile takes a 32-bit count, so large data goes out in pieces of at most 1 GB. A short write,
// as on a full disk, counts as a failure.
bool WriteAll(HANDLE h, const BYTE* data, size_t bytes) {
    while (bytes) {
        const DWORD chunk = DWORD(std::min<size_t>(bytes, 1u << 30));
        DWORD written = 0;
        if (!WriteFile(h, data, chunk, &written, nullptr) || written != chunk) return false;
        data += chunk;
        bytes -= chunk;
    }
    return true;
}

// The writer thread from creating the file to closing it. It keeps taking jobs even when there is
// no file or a write has failed, so that buffers return to the pool and the finish job is still
// reached.
void TakeWriter::Run() {
    HANDLE file = Create();
    if (file == INVALID_HANDLE_VALUE) {
        result_ = KWTAKE_E_NOFILE;
        fault_ = true;
    } else {
        BYTE header[KWTAKE_HEADER_BYTES];
        BuildRiff(header, take_, kUnknownLength, kUnknownLength);
        if (!WriteAll(file, header, sizeof header)) {
            result_ = KWTAKE_E_WRITE;
            fault_ = true;
        }
    }
    ULONGLONG written = 0;
    for (;;) {
        Job job{};
        {
            std::unique_lock<std::mutex> hold(lock_);
            // The condition covers jobs queued before the wait began as well as spurious wakeups.
            wake_.wait(hold, [&] { return !jobs_.empty(); });
            job = jobs_.front();
            jobs_.pop_front();
        }
        // Stop queues this job last, so the take's data jobs have all been handled by now.
        if (job.finish) break;
        // After the first failure nothing more is written; a later block would otherwise follow a
        // gap.
        if (file != INVALID_HANDLE_VALUE && SUCCEEDED(result_)) {
            const BYTE* data = job.buffer;
            size_t bytes = job.bytes;
            if (mode_ != KWTAKE_AS_RECORDED) {
                bytes = Reduce(job.buffer, job.bytes);
                data = reduced_.get();
            }
            if (WriteAll(file, data, bytes)) {
                written += bytes;
            } else {
                result_ = KWTAKE_E_WRITE;
                fault_ = true;
            }
        }
        // Only now may the buffer be filled again; returned before the write, its data could be
        // overwritten.
        std::lock_guard<std::mutex> hold(lock_);
        free_.push_back(job.buffer);
    }
    if (file == INVALID_HANDLE_VALUE) return;
    if (written == 0) {
        // Nothing but the header: the take is discarded.
        CloseHandle(file);
        // The handle is closed first, because it was opened without sharing and the delete would
        // fail.
        DeleteFileA(FileName().c_str());
        ForgetFile();
        return;
    }
    BYTE header[KWTAKE_HEADER_BYTES];
    TakeRecord_BuildHeader(header, take_, written, settings_.riff64Bytes);
    LARGE_INTEGER at{};
    LARGE_INTEGER end{};
    // Cuts the file after the last block written in full. A failed write may have left part of a
    // block behind, which written does not count.
    end.QuadPart = LONGLONG(KWTAKE_HEADER_BYTES + written);
    if (!SetFilePointerEx(file, at, nullptr, FILE_BEGIN) || !WriteAll(file, header, sizeof header) ||
        !SetFilePointerEx(file, end, nullptr, FILE_BEGIN) || !SetEndOfFile(file)) {
        // An earlier failure is kept, as it is the cause the caller should see.
        if (SUCCEEDED(result_)) result_ = KWTAKE_E_WRITE;
        fault_ = true;
    }
    CloseHandle(file);
}

}  // namespace

// ---- the interface --------------------------------------------------------------------------------------------

void TakeRecord_BuildHeader(BYTE* h, const WAVEFORMATEX& format, ULONGLONG dataBytes, ULONGLONG riff64Bytes) {
    // The RIFF length is the data plus 504, the file size less the first 8 bytes, and must fit 32
    // bits. More data than that, or more than riff64Bytes, gets a Wave64 header; data of exactly
    // riff64Bytes may still be RIFF.
    if (dataBytes <= riff64Bytes && dataBytes <= 0xFFFFFFFFull - 504) {
        BuildRiff(h, format, DWORD(dataBytes + 504), DWORD(dataBytes));
        return;
    }
    std::memset(h, 0, KWTAKE_HEADER_BYTES);
    // Wave64 chunk lengths include their own 24-byte head, and chunks start at multiples of 8.
    // Head and format take 42 bytes, rounded up to 48.
    constexpr DWORD C = (24 + 18 + 7) / 8 * 8;
    PutW64Id(h, 0x66666972, 0x912E, 0x11CF, kW64RiffTail);
    PutLE64(h + 16, dataBytes + 512);
    PutW64Id(h + 24, 0x65766177, 0xACF3, 0x11D3, kW64Tail);
    PutW64Id(h + 40, 0x20746D66, 0xACF3, 0x11D3, kW64Tail);
    PutLE64(h + 56, C);
    PutFormat(h + 64, format);
    PutW64Id(h + 40 + C, 0x6B6E756A, 0xACF3, 0x11D3, kW64Tail);
    // The padding chunk starts at 88 and is 400 bytes long, so the data chunk's head begins at 488
    // and the samples at 512.
    PutLE64(h + 56 + C, 448 - C);
    PutW64Id(h + 488, 0x61746164, 0xACF3, 0x11D3, kW64Tail);
    PutLE64(h + 504, dataBytes + 24);
}

HRESULT TakeRecord_StartWithFormat(const char* fileName, LONG mode, const WAVEFORMATEX* recorded,
                                   const KwTakeSettings& settings) {
    if (!recorded) return E_POINTER;
    return Writer().Start(fileName, mode, *recorded, settings);
}

HRESULT TakeRecord_Start(tKWPROJECT* owner, const char* fileName, LONG mode) {
    _tmixerprops props{};
    const HRESULT hr = ProjMixer_CopyMixerProps(owner, &props);
    if (FAILED(hr)) return hr;
    // The inputs record in pairs whatever the outputs' layout.
    const WAVEFORMATEX f = KwEngine_Format(WORD(props.formatTag), 2, DWORD(props.sampleRate), WORD(props.bitDepth));
    return TakeRecord_StartWithFormat(fileName, mode, &f, KwTakeSettings{});
}

LONG TakeRecord_IgnoreMessage() {
    return 0;
}

void TakeRecord_OnData(const void* data, DWORD length, LONGLONG position) {
    TakeWriter& w = Writer();
    // Only the first block of a take sets this; Start puts it back to -1.
    if (w.firstPosition_ < 0) w.firstPosition_ = position;
    w.Append(static_cast<const BYTE*>(data), length);
}

namespace {
// Whole frames received in the recorded format: 176400 bytes of 16-bit stereo are 44100 frames.
// Before the first take the block size is 0 and so is the answer.
LONGLONG FramesReceived() {
    const TakeWriter& w = Writer();
    return w.recorded_.nBlockAlign ? LONGLONG((w.bytesTotal_ - KWTAKE_HEADER_BYTES) / w.recorded_.nBlockAlign) : 0;
}
}  // namespace

LONGLONG TakeRecord_OnPosition() { return FramesReceived(); }

LONGLONG TakeRecord_GetElapsed() {
    const DWORD rate = Writer().recorded_.nSamplesPerSec;
    if (!rate) return 0;
    // Converts frames to 100 ns units, rounded to the nearest: 44100 frames at 44100 Hz give
    // 10000000, and a single frame, 226.76, gives 227.
    return LONGLONG(double(FramesReceived()) / rate * 10000000.0 + 0.5);
}

LONGLONG TakeRecord_FirstPosition() { return Writer().firstPosition_; }
BOOL TakeRecord_HasWriteFault() { return Writer().fault_ ? TRUE : FALSE; }
std::string TakeRecord_FileName() { return Writer().FileName(); }
HRESULT TakeRecord_Stop() { return Writer().Stop(); }

// Ends the take and, unless it is kept, deletes its file. A failure from the writer goes before
// the result of the discard. A discard that finds no file means the writer has already removed an
// empty take, which counts as success.
HRESULT TakeRecord_CloseTake(BOOL keep) {
    const HRESULT hr = Writer().Stop();
    if (hr == KWTAKE_S_NOTAKE || keep) return hr;
    const HRESULT discarded = TakeRecord_DiscardTake(nullptr, FALSE);
    return FAILED(hr) ? hr : discarded == KWTAKE_S_NOTAKE ? S_OK : discarded;
}

// Deletes the last take's file unless a media pool still uses it. The pools are checked and
// changed under the project lock, and the file goes only when neither holds it. On any failure the
// name is kept, so the call can be repeated.
HRESULT TakeRecord_DiscardTake(tKWPROJECT* project, BOOL fromProject) {
    TakeWriter& w = Writer();
    // The writer must have closed the file before it can be deleted, and its name is final only
    // then.
    if (w.Running()) w.Stop();
    const std::string path = w.FileName();
    if (path.empty()) return KWTAKE_S_NOTAKE;
    tKWMEDIAPOOL* global = MediaPool_GetGlobal();
    tKWMEDIAPOOL* pool = fromProject ? Project_GetMediaPool(project) : global;
    if (fromProject && !pool) return E_INVALIDARG;
    HRESULT hr = S_OK;
    bool held = false;
    Project_Lock(project, 1);
    if (MediaPoolNode* node = pool ? MediaPool_FindNode(pool, path.c_str()) : nullptr;
        node && !MediaPool_IsEnd(node)) {
        if (MediaPool_GetNodeUseCount(node) > 0) {
            held = true;  // a track of this pool plays it
        } else {
            // Nothing uses this entry any more; its file is closed before the entry goes, ahead of
            // the delete below.
            Media_CloseFile(node->media, TRUE);
            hr = MediaPool_RemoveNode(pool, node);
        }
    }
    // Another project's pool keeps the media in the process-wide pool.
    if (SUCCEEDED(hr) && !held && global) {
        MediaPoolNode* g = MediaPool_FindNode(global, path.c_str());
        held = g && !MediaPool_IsEnd(g);
    }
    Project_Unlock(project, 1);
    if (FAILED(hr)) return hr;
    if (held) return KWMEDIA_E_INUSE;
    // A file that is already gone counts as deleted.
    if (!DeleteFileA(path.c_str()) && GetLastError() != ERROR_FILE_NOT_FOUND) return KWTAKE_E_NOFILE;
    w.ForgetFile();
    return S_OK;
}

// Gives an unfinished take its real lengths, worked out from the file size. S_OK means repaired,
// S_FALSE that the file is not such a take and was left unchanged. A take still being recorded is
// held open without sharing, so opening it here fails and it is not touched.
HRESULT TakeRecord_RecoverTake(const char* path, ULONGLONG riff64Bytes) {
    if (!path) return E_POINTER;
    HANDLE h = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
    if (h == INVALID_HANDLE_VALUE) return KWTAKE_E_NOFILE;
    HRESULT hr = S_FALSE;
    BYTE header[KWTAKE_HEADER_BYTES];
    DWORD got = 0;
    LARGE_INTEGER size{};
    // Only the exact layout of BuildRiff with both lengths still unknown qualifies; a finished
    // file fails the test and is not rewritten.
    if (ReadFile(h, header, sizeof header, &got, nullptr) && got == sizeof header && GetFileSizeEx(h, &size) &&
        std::memcmp(header, "RIFF", 4) == 0 && std::memcmp(header + 8, "WAVEfmt ", 8) == 0 &&
        GetLE32(header + 16) == 18 && std::memcmp(header + 504, "data", 4) == 0 &&
        GetLE32(header + 4) == kUnknownLength && GetLE32(header + 508) == kUnknownLength) {
        WAVEFORMATEX f{};
        std::memcpy(&f.wFormatTag, header + 20, 2);
        std::memcpy(&f.nChannels, header + 22, 2);
        std::memcpy(&f.nSamplesPerSec, header + 24, 4);
        std::memcpy(&f.nAvgBytesPerSec, header + 28, 4);
        std::memcpy(&f.nBlockAlign, header + 32, 2);
        std::memcpy(&f.wBitsPerSample, header + 34, 2);
        if (f.nBlockAlign && f.nChannels && size.QuadPart >= LONGLONG(KWTAKE_HEADER_BYTES)) {
            // With 4-byte frames, 1003 bytes after the header become 1000, and the file is cut by
            // 3 bytes below.
            ULONGLONG data = ULONGLONG(size.QuadPart) - KWTAKE_HEADER_BYTES;
            data -= data % f.nBlockAlign;  // a frame cut in half is no frame
            TakeRecord_BuildHeader(header, f, data, riff64Bytes);
            LARGE_INTEGER at{};
            LARGE_INTEGER end{};
            end.QuadPart = LONGLONG(KWTAKE_HEADER_BYTES + data);
            hr = SetFilePointerEx(h, at, nullptr, FILE_BEGIN) && WriteAll(h, header, sizeof header) &&
                         SetFilePointerEx(h, end, nullptr, FILE_BEGIN) && SetEndOfFile(h)
                     ? S_OK
                     : KWTAKE_E_WRITE;
        }
    }
    CloseHandle(h);
    return hr;
}

namespace {
// The media layer runs the recovery on every file it opens (TakeRecord_InstallRecovery).
HRESULT RecoverOnOpen(const char* path) { return TakeRecord_RecoverTake(path); }
}  // namespace

void TakeRecord_InstallRecovery() { Media_SetFileRepair(RecoverOnOpen); }
