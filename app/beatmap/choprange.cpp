// The range is converted in float: source frames to float, resampled by one linear resampler
// kept for the whole range (so a tone runs on across reads), channels mapped, then converted
// to the destination's sample format. Every frame count is 64-bit.
#include "app/beatmap/choprange.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <new>
#include <strings.h>
#include <string>
#include <vector>

#include "app/base/musictext.h"
#include "app/base/prefs.h"
#include "app/project/media/media.h"
#include "app/project/media/medialoop.h"
#include "app/project/model/currentproject.h"
#include "app/project/model/media_services.h"
#include "app/project/model/project.h"
#include "app/project/model/track.h"
#include "app/render/loopinfo.h"
#include "kernel/audio/convert.h"
#include "kernel/audio/resample.h"
#include "kernel/audio/sampletype.h"
#include "kernel/foundation/kwstring.h"
#include "kernel/foundation/printf.h"
#include "kernel/media/fileio/fileioifaces.h"
#include "platform/files.h"
#include "platform/text.h"
#include "kernel/foundation/installcheck.h"

namespace {

// Turns a stretch of a track's audio into a new file of its own. Chopper_SaveRangeAsFile drives
// the work: it reserves a name, lets an installed hook change the path, format and writer, decides
// the loop data, wraps the media's reader in a ChopSource and hands that to Chopper_RenderToFile.
// The renderer pulls blocks through ChopSource::ReadFrames into a temporary file and moves it onto
// the target only when everything has succeeded. Names are claimed by creating empty files, so
// each path that gives up has to delete what it claimed. The hook table is the one piece of state
// shared between calls.
constexpr DWORD kRenderBlock = 4096;
constexpr UINT kResampleQuality = 514;
// Stays null until a table is installed; the save then goes straight to the reserved name in the
// source's format. Only the pointer is kept, so the table must outlive its use here.
const ChopperSaveHooks* g_saveHooks = nullptr;

// Tag 3 is IEEE float. For 2 channels at 48000 Hz the block is 8 bytes and the byte rate 384000.
WAVEFORMATEX FloatFormat(WORD channels, DWORD rate) {
    WAVEFORMATEX f{};
    f.wFormatTag = 3;
    f.nChannels = channels;
    f.nSamplesPerSec = rate;
    f.wBitsPerSample = 32;
    f.nBlockAlign = WORD(4 * channels);
    f.nAvgBytesPerSec = f.nBlockAlign * rate;
    return f;
}

// Leaves out nAvgBytesPerSec and cbSize, so formats that differ only there still take the direct
// read path.
bool SameFormat(const WAVEFORMATEX& a, const WAVEFORMATEX& b) {
    return a.wFormatTag == b.wFormatTag && a.nChannels == b.nChannels && a.nSamplesPerSec == b.nSamplesPerSec &&
           a.wBitsPerSample == b.wBitsPerSample && a.nBlockAlign == b.nBlockAlign;
}

// A reference-counted stream that presents the range as if it were a whole file in the destination
// format. Reads move the position, the resampler and the work buffers without a lock, so only one
// caller may read at a time. Sequential reads are the cheap case; a jump rebuilds the resampler.
class ChopSource final : public IKwReadAudioStream {
public:
    // Runs once, straight after construction. The reference on the reader is taken first, so the
    // destructor can give it back whichever later step fails. `start` counts source frames, while
    // `length` counts destination frames.
    HRESULT Init(IKwReadAudioStream* reader, const WAVEFORMATEX* dst, LONGLONG start, LONGLONG length) {
        reader_ = reader;
        reader_->AddRef();
        HRESULT hr = reader->GetFormat(&src_);
        if (FAILED(hr)) return hr;
        ULONGLONG frames = 0;
        hr = reader->GetLength(&frames);
        if (FAILED(hr)) return hr;
        dst_ = *dst;
        // These values are divisors later on, in ReadFrames and Restart, so a zero has to be
        // refused here.
        if (!src_.nChannels || !src_.nSamplesPerSec || !src_.nBlockAlign || !dst_.nChannels || !dst_.nSamplesPerSec ||
            !dst_.nBlockAlign || src_.nChannels > KWRESAMPLE_MAXCHANNELS)
            return E_INVALIDARG;
        mediaFrames_ = LONGLONG(frames);
        start_ = std::max<LONGLONG>(0, start);
        length_ = std::max<LONGLONG>(0, length);
        // Asks before any audio is read whether float can be converted to the destination format,
        // so an unsupported format fails at creation and not halfway through a file.
        if (!SameFormat(src_, dst_) && !KwAudio_GetCopyFunction(&dst_, &srcFloat()))
            return E_NOTIMPL;
        return Restart(0);
    }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, IID_IKwReadAudioStream)) {
            *out = static_cast<IKwReadAudioStream*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG n = --refs_;
        if (n == 0) delete this;
        return n;
    }
    HRESULT STDMETHODCALLTYPE GetFormat(WAVEFORMATEX* format) override {
        if (!format) return E_POINTER;
        *format = dst_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetLength(ULONGLONG* frames) override {
        if (!frames) return E_POINTER;
        *frames = ULONGLONG(length_);
        return S_OK;
    }
    // Equal formats pass straight to the reader. Otherwise the steps are: source frames to float,
    // resample if the rates differ, map channels, convert to the destination. S_FALSE with zero
    // frames means there is nothing to deliver at that position.
    HRESULT STDMETHODCALLTYPE ReadFrames(ULONGLONG first, DWORD count, void* buffer, DWORD bufferSize,
                                         DWORD* framesRead) override {
        if (!buffer || !framesRead) return E_POINTER;
        *framesRead = 0;
        if (LONGLONG(first) >= length_) return S_FALSE;
        // The smallest of the request, the rest of the range and the whole frames that fit the
        // buffer. With 1000 bytes and a 6-byte frame, at most 166 frames are produced.
        LONGLONG want = std::min<LONGLONG>({LONGLONG(count), length_ - LONGLONG(first), bufferSize / dst_.nBlockAlign});
        if (want <= 0) return S_FALSE;
        // With equal formats the rates are equal too, so a range frame maps to a media frame by
        // adding start_. This path stops at the media's end and leaves srcPos_ and nextDst_ alone.
        if (SameFormat(src_, dst_)) {
            const LONGLONG at = start_ + LONGLONG(first);
            if (at >= mediaFrames_) return S_FALSE;
            want = std::min(want, mediaFrames_ - at);
            return reader_->ReadFrames(ULONGLONG(at), DWORD(want), buffer, bufferSize, framesRead);
        }
        // A read that does not continue the previous one needs a new source position and a
        // resampler without the old history.
        if (LONGLONG(first) != nextDst_) {
            const HRESULT hr = Restart(LONGLONG(first));
            if (FAILED(hr)) return hr;
        }
        const bool resample = src_.nSamplesPerSec != dst_.nSamplesPerSec;
        // The resampler is driven by output frames, so it is asked how much input the wanted
        // output takes. At equal rates the two counts match.
        const LONGLONG need = resample ? KwAudio_ResampleGetSrcFromDst(resampler_, want) : want;
        HRESULT hr = ReadSource(need);
        if (FAILED(hr)) return hr;
        const int sc = src_.nChannels, dc = dst_.nChannels;
        LONGLONG produced = want;
        float* stage = floatIn_.data();
        LONGLONG consumed = need;
        if (resample) {
            // The position before and after the call shows how far the input really advanced,
            // which can differ from `need`. srcPos_ must follow that figure, or the next block
            // would skip or repeat source frames.
            const int64_t before = KwAudio_ResampleGetSrcPos(resampler_);
            if (!Grow(&resampled_, size_t(want + 8) * sc)) return E_OUTOFMEMORY;
            produced = std::min<LONGLONG>(want, KwAudio_ResampleEx(resampler_, resampled_.data(), floatIn_.data(),
                                                                   int32_t(want)));
            // Upsampling reads one frame ahead that the next block reads again.
            consumed = KwAudio_ResampleGetSrcPos(resampler_) - before;
            stage = resampled_.data();
        }
        srcPos_ += consumed;
        nextDst_ = LONGLONG(first) + produced;
        // Channels: the first ones kept; added ones repeat the source's from its first on.
        if (!Grow(&mapped_, size_t(produced) * dc)) return E_OUTOFMEMORY;
        // Stereo to four channels gives left, right, left, right; mono to stereo puts the same
        // sample in both.
        for (LONGLONG i = 0; i < produced; ++i)
            for (int c = 0; c < dc; ++c) mapped_[size_t(i) * dc + c] = stage[size_t(i) * sc + (c % sc)];
        // A mono destination takes the average of the source channels in place of the first
        // channel written above. Samples 0.5 and -0.1 become 0.2, and dividing by the count keeps
        // the sum from growing with more channels.
        if (dc == 1 && sc > 1)
            for (LONGLONG i = 0; i < produced; ++i) {
                float sum = 0;
                for (int c = 0; c < sc; ++c) sum += stage[size_t(i) * sc + c];
                mapped_[size_t(i)] = sum / float(sc);
            }
        const WAVEFORMATEX mappedFormat = FloatFormat(WORD(dc), dst_.nSamplesPerSec);
        hr = KwAudio_Copy(&dst_, buffer, &mappedFormat, mapped_.data(), DWORD(produced), 1.0f);
        if (FAILED(hr)) return hr;
        *framesRead = DWORD(produced);
        return produced ? S_OK : S_FALSE;
    }

private:
    // Private, so that the object can only end through Release.
    ~ChopSource() {
        if (resampler_) KwAudio_ResampleClose(resampler_);
        if (reader_) reader_->Release();
    }
    // Fills and returns a member because callers need an address that outlives the expression.
    const WAVEFORMATEX& srcFloat() {
        srcFloat_ = FloatFormat(src_.nChannels, src_.nSamplesPerSec);
        return srcFloat_;
    }
    // Buffers only grow, so their size can exceed the current block and must not be taken as a
    // frame count. Allocation failure becomes a return value, which keeps the exception from
    // leaving through the stream interface.
    static bool Grow(std::vector<float>* v, size_t n) {
        if (v->size() >= n) return true;
        try {
            v->resize(n);
        } catch (const std::bad_alloc&) {
            return false;
        }
        return true;
    }
    // Sets both positions for a destination frame and opens a fresh resampler if the rates differ.
    // From 44100 to 48000 Hz, destination frame 4096 lies at 3763.2 source frames and is rounded
    // to 3763.
    HRESULT Restart(LONGLONG dstFrame) {
        srcPos_ = LONGLONG(std::llround(double(dstFrame) * src_.nSamplesPerSec / dst_.nSamplesPerSec));
        nextDst_ = dstFrame;
        if (src_.nSamplesPerSec == dst_.nSamplesPerSec) return S_OK;
        if (resampler_) KwAudio_ResampleClose(resampler_);
        // Cleared before the open, so a failed open cannot leave the closed handle for the
        // destructor to close again.
        resampler_ = nullptr;
        return KwAudio_ResampleOpen(&resampler_, KWST_FLOAT32, int32_t(src_.nSamplesPerSec),
                                    int32_t(dst_.nSamplesPerSec), src_.nChannels,
                                    kResampleQuality | KWRESAMPLE_DSTDRIVEN);
    }
    // `frames` source frames from the range's current position as float; silence past the
    // media's end.
    HRESULT ReadSource(LONGLONG frames) {
        if (frames < 0) frames = 0;
        try {
            if (raw_.size() < size_t(frames) * src_.nBlockAlign) raw_.resize(size_t(frames) * src_.nBlockAlign);
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
        if (!Grow(&floatIn_, size_t(frames + 1) * src_.nChannels)) return E_OUTOFMEMORY;
        LONGLONG done = 0;
        const LONGLONG at = start_ + srcPos_;
        // The reader may return fewer frames than asked, so reading goes on until the block is
        // full, the media ends or a read yields nothing. One call asks for at most 0x100000
        // (1048576) frames.
        while (done < frames && at + done < mediaFrames_) {
            const LONGLONG n = std::min<LONGLONG>(frames - done, mediaFrames_ - at - done);
            DWORD got = 0;
            const HRESULT hr = reader_->ReadFrames(ULONGLONG(at + done), DWORD(std::min<LONGLONG>(n, 0x100000)),
                                                   raw_.data() + size_t(done) * src_.nBlockAlign,
                                                   DWORD(raw_.size() - size_t(done) * src_.nBlockAlign), &got);
            if (FAILED(hr)) return hr;
            if (got == 0) break;
            done += got;
        }
        const WAVEFORMATEX& f = srcFloat();
        HRESULT hr = KwAudio_Copy(&f, floatIn_.data(), &src_, raw_.data(), DWORD(done), 1.0f);
        if (FAILED(hr)) return hr;
        // The buffer still holds samples from earlier blocks, so the part that was not read has to
        // be cleared. If the position is already past the media's end, `done` is 0 and the whole
        // block is silence.
        std::fill(floatIn_.begin() + ptrdiff_t(done) * src_.nChannels,
                  floatIn_.begin() + ptrdiff_t(frames) * src_.nChannels, 0.0f);
        return S_OK;
    }

    std::atomic<ULONG> refs_{1};
    IKwReadAudioStream* reader_ = nullptr;
    WAVEFORMATEX src_{}, dst_{}, srcFloat_{};
    // mediaFrames_ and start_ are in source frames, length_ in destination frames.
    LONGLONG mediaFrames_ = 0, start_ = 0, length_ = 0;
    // srcPos_ is the next source frame counted from start_; nextDst_ is the destination frame that
    // a continuing read must ask for.
    LONGLONG srcPos_ = 0, nextDst_ = 0;
    tKWRESAMPLEINSTANCE* resampler_ = nullptr;
    std::vector<BYTE> raw_;
    std::vector<float> floatIn_, resampled_, mapped_;
};

// The result keeps its dot: "a.b.wav" gives ".wav". The search covers the base name only, so a dot
// in a folder name is not mistaken for an extension.
std::string Extension(const char* path) {
    const char* base = Media_BaseName(path);
    const char* dot = std::strrchr(base, '.');
    return dot ? std::string(dot) : std::string();
}

// Writes the loop head into a finished file through the media layer's own writer.
HRESULT WriteLoopInfo(const char* path, const tKWLOOPCHUNK* loop) {
    tKWMEDIA* m = nullptr;
    HRESULT hr = Media_Create(path, &m);
    if (FAILED(hr)) return hr;
    hr = Media_Open(m);
    if (SUCCEEDED(hr)) hr = Media_SaveLoopInfo(m, loop, nullptr);
    // Close and destroy run even when the open failed, and the result returned is that of the open
    // or the save.
    Media_CloseFile(m, TRUE);
    Media_Destroy(m);
    return hr;
}

// Judges by the offline flag after the attempt, not by what the open returned.
bool ReopenIfClosed(tKWMEDIA* m) {
    if (m->flags & KWMEDIA_OFFLINE) Media_Open(m);
    return !(m->flags & KWMEDIA_OFFLINE);
}

}  // namespace

HRESULT ChopSource_Create(IKwReadAudioStream* reader, const WAVEFORMATEX* dst, LONGLONG rangeStart,
                          LONGLONG rangeLength, IKwReadAudioStream** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!reader || !dst) return E_POINTER;
    auto* s = new (std::nothrow) ChopSource;
    if (!s) return E_OUTOFMEMORY;
    const HRESULT hr = s->Init(reader, dst, rangeStart, rangeLength);
    if (FAILED(hr)) {
        // A new object holds one reference, so this Release deletes it and returns whatever Init
        // had acquired.
        s->Release();
        return hr;
    }
    *out = s;
    return S_OK;
}

// Tries "Kick 1.wav", "Kick 2.wav" and so on, and leaves an empty file under the first free name.
// That file belongs to the caller, who must fill, replace or delete it. The parts are simply
// joined, so `folder` has to bring its own trailing separator.
HRESULT Chopper_ReserveUniqueName(const char* folder, const char* name, const char* ext, char* out, int size) {
    if (!folder || !name || !ext || !out || size <= 0) return E_POINTER;
    out[0] = 0;
    for (int n = 1; n < 100000; ++n) {
        char path[KW_NAME_MAX];
        const int len = KwPrintFN(path, int(sizeof path), "%s%s %d%s", folder, name, n, ext);
        // A result that fills the buffer may have been cut short, and one that does not fit `out`
        // would be cut on copying. Both are refused before a file is created.
        if (len <= 0 || len >= int(sizeof path) - 1 || len >= size) return HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE);
        // CREATE_NEW tests and claims the name in one step, so two savers cannot both get it.
        HANDLE h = CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            CloseHandle(h);
            KwStrCopyN(out, path, size);
            return S_OK;
        }
        // Only a taken name is worth another number; an error such as a missing folder would
        // repeat for each one.
        if (GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS)
            return HRESULT_FROM_WIN32(GetLastError());
    }
    return E_FAIL;
}

// Builds the title without folder, extension or number; the number comes from
// Chopper_ReserveUniqueName. One-shot tracks get no positions in the name, so the tick arguments
// don't matter for them.
HRESULT Chopper_MakeChoppedFileName(tKWTRACK* track, LONGLONG startTicks, LONGLONG endTicks, char* out, int size) {
    if (!track || !out || size <= 0) return E_POINTER;
    out[0] = 0;
    if (!track->media) return E_FAIL;
    std::string title = Media_BaseName(Media_GetFileName(track->media));
    // A dot in first place is kept, as cutting there would leave no title.
    if (const size_t dot = title.rfind('.'); dot != std::string::npos && dot > 0) title.resize(dot);
    if (track->trackType == KWTRACKTYPE_ONESHOT) {
        KwPrintFN(out, size, "%s - Chopped", title.c_str());
        return S_OK;
    }
    // Used as it stands when there is no project, and field by field where the project's value is
    // zero.
    MusicTextFormat f{24576, 4, 4, 120.0};
    if (tKWPROJECT* p = Project_GetCurrent())
        if (const AppPosFormat* pf = Project_GetPosFormat(p)) {
            // The low 16 bits hold the beats per measure and the high 16 the beat value:
            // 0x00080006 reads as 6/8.
            if (pf->timeSig & 0xFFFF) f.beatsPerMeasure = WORD(pf->timeSig & 0xFFFF);
            if (pf->timeSig >> 16) f.beatValue = WORD(pf->timeSig >> 16);
            if (pf->tempo > 0) f.tempo = pf->tempo;
        }
    char a[64] = {}, b[64] = {};
    MusicText_Ticks(a, f, startTicks, TRUE, startTicks % 24576 == 0);
    MusicText_Ticks(b, f, endTicks, TRUE, endTicks % 24576 == 0);
    KwPrintFN(out, size, "%s - Chopped (%s - %s)", title.c_str(), a, b);
    return S_OK;
}

// Writes the whole stream to `path`. The target is touched only by the final move, so after a
// failure an existing file there is still the old one.
HRESULT Chopper_RenderToFile(IKwReadAudioStream* source, IKwRenderFileClass* renderer, const char* path,
                             const tKWLOOPCHUNK* loop) {
    if (!source || !renderer || !path) return E_POINTER;
    WAVEFORMATEX f{};
    HRESULT hr = source->GetFormat(&f);
    ULONGLONG total = 0;
    if (SUCCEEDED(hr)) hr = source->GetLength(&total);
    if (FAILED(hr)) return hr;
    tKWFIOFORMAT* record = nullptr;
    hr = renderer->GetFormat(&record);
    if (FAILED(hr)) return hr;
    if (!record || !record->audio) {
        if (record) renderer->FreeFormat(record);
        return E_UNEXPECTED;
    }
    // The record comes from the renderer and goes back to it with only the wave format changed, so
    // its other settings survive. It is freed by the same renderer, whether or not SetFormat
    // accepts it.
    record->audio->wfx = f;
    hr = renderer->SetFormat(record);
    renderer->FreeFormat(record);
    if (FAILED(hr)) return hr;

    // The audio goes to a name of its own beside the target, taken exclusively.
    const std::string ext = Extension(path);
    // "Kick 1.wav" is written as "Kick 1.part 1.wav": the same folder, so the move stays local,
    // and the same extension.
    std::string stem(path, std::strlen(path) - ext.size());
    char temp[KW_NAME_MAX];
    hr = Chopper_ReserveUniqueName("", (stem + ".part").c_str(), ext.c_str(), temp, int(sizeof temp));
    if (FAILED(hr)) return hr;
    WCHAR wide[KW_NAME_MAX];
    if (!MultiByteToWideChar(CP_ACP, 0, temp, -1, wide, KW_NAME_MAX)) {
        DeleteFileA(temp);
        return E_INVALIDARG;
    }
    IKwRenderFile* out = nullptr;
    hr = renderer->CreateRenderFile(wide, &out);
    std::vector<BYTE> block;
    try {
        block.resize(size_t(kRenderBlock) * f.nBlockAlign);
    } catch (const std::bad_alloc&) {
        // The file may be open by now, so the error is only recorded; the loop is then skipped and
        // the clean-up below still runs.
        hr = E_OUTOFMEMORY;
    }
    // Advances by what was delivered, not by what was asked. A total of 10000 frames takes 4096,
    // 4096 and 1808 when each read is full.
    for (ULONGLONG at = 0; SUCCEEDED(hr) && at < total;) {
        DWORD got = 0;
        const DWORD want = DWORD(std::min<ULONGLONG>(kRenderBlock, total - at));
        hr = source->ReadFrames(at, want, block.data(), DWORD(block.size()), &got);
        if (FAILED(hr)) break;
        if (got == 0) {
            hr = static_cast<HRESULT>(0x8004E008);  // the source ended before the range did
            break;
        }
        hr = out->WriteFrames(block.data(), got);
        at += got;
    }
    if (out) {
        // Closing can fail too, and that makes the save fail, but an earlier error is the one
        // reported. The file must be closed before the loop data is written, because WriteLoopInfo
        // opens it anew.
        const HRESULT closed = out->Close();
        if (SUCCEEDED(hr)) hr = closed;
        out->Release();
    }
    // Loop information goes into the types that carry it (the WAV family).
    if (SUCCEEDED(hr) && loop && (!strcasecmp(ext.c_str(), ".wav") || !strcasecmp(ext.c_str(), ".w64")))
        hr = WriteLoopInfo(temp, loop);
    if (SUCCEEDED(hr) && !MoveFileExA(temp, path, MOVEFILE_REPLACE_EXISTING)) hr = HRESULT_FROM_WIN32(GetLastError());
    if (FAILED(hr)) DeleteFileA(temp);
    return hr;
}

void Chopper_InstallSaveHooks(const ChopperSaveHooks* hooks) { g_saveHooks = hooks; }
KW_INSTALL_TABLE("Chopper's save", g_saveHooks);

// Offsets and lengths in time are in units of 100 ns. Returns 1 when the hook declines: that value
// passes SUCCEEDED, so a caller has to compare with S_OK or check that outPath is still empty.
HRESULT Chopper_SaveRangeAsFile(HWND owner, tKWTRACK* track, LONGLONG mediaOffset, LONGLONG lengthTime,
                                LONGLONG lengthTicks, char* outPath, int size) {
    if (!outPath || size <= 0) return E_POINTER;
    outPath[0] = 0;
    if (!track || !track->media) return E_FAIL;
    if (track->kind != KWTRACK_AUDIO) return E_NOTIMPL;  // MIDI tracks are written by their MIDI object
    // A file the program let go of while it was idle is opened again for the read.
    if (!ReopenIfClosed(track->media)) return E_FAIL;
    tKWMEDIASTREAM* s = Media_GetFirstStreamOfType(track->media, KWSTREAM_AUDIO);
    if (!s || Media_IsStreamOffline(s) || !s->format) return E_FAIL;
    // A PCM stream's record may end before cbSize.
    WAVEFORMATEX source{};
    std::memcpy(&source, s->format, 16);
    if (!source.nSamplesPerSec) return E_FAIL;

    const LONGLONG startTicks = Track_TimeToTicksAtOwnTempo(track, mediaOffset);
    char name[KW_NAME_MAX];
    HRESULT hr = Chopper_MakeChoppedFileName(track, startTicks, startTicks + lengthTicks, name, int(sizeof name));
    if (FAILED(hr)) return hr;
    std::string folder;
    // The project's record folder comes first; without one, the new file goes beside the source
    // file.
    if (tKWPROJECT* p = Project_GetCurrent()) folder = Project_GetRecordFolder(p) ? Project_GetRecordFolder(p) : "";
    if (folder.empty()) {
        const char* file = Media_GetFileName(track->media);
        folder.assign(file, size_t(Media_BaseName(file) - file));
    }
    if (!folder.empty() && folder.back() != '/') folder += '/';
    const std::string ext = Extension(Media_GetFileName(track->media));
    char reserved[KW_NAME_MAX];
    hr = Chopper_ReserveUniqueName(folder.c_str(), name, ext.c_str(), reserved, int(sizeof reserved));
    if (FAILED(hr)) return hr;
    // The hook edits this copy, while `reserved` keeps the claimed name for the comparison and the
    // deletion below.
    char path[KW_NAME_MAX];
    KwStrCopyN(path, reserved, int(sizeof path));
    WAVEFORMATEX format = source;
    format.cbSize = 0;
    IKwRenderFileClass* renderer = nullptr;
    // The hook may change the path and the format and may supply a renderer, whose reference then
    // belongs to this function. A zero return means nothing is to be saved, so the claimed name is
    // given up.
    if (g_saveHooks && g_saveHooks->chooseFile &&
        !g_saveHooks->chooseFile(owner, path, int(sizeof path), &format, &renderer)) {
        if (renderer) renderer->Release();
        DeleteFileA(reserved);
        return 1;
    }
    // Only a name we created stands in for the file; a chosen existing file stays until replaced.
    const bool ownName = std::strcmp(path, reserved) == 0;
    if (!ownName) DeleteFileA(reserved);

    // The new file's loop information follows the range's length.
    tKWLOOPCHUNK loop = track->loopInfo.chunk;
    // Whole milliseconds, and below it whole beats of 24576 ticks: 98304 ticks are 4 beats.
    const LONGLONG ms = lengthTime / 10000;
    const LONGLONG q = lengthTicks / 24576;
    const AppPrefs* prefs = Prefs_Get();
    // The order of the tests matters. Less than one beat, or too short a time, is a one-shot
    // whatever the track is; an exact number of beats below the maximum is a loop; the other two
    // cases share what remains.
    if (q == 0 || ms < prefs->loopOpenMinimum) {
        LoopInfo_SetOneShot(&loop);
    } else if (lengthTicks % 24576 == 0 && ms < prefs->loopOpenMaximum) {
        LoopInfo_SetLoop(&loop);
        loop.beats = uint32_t(q);
    } else if (track->trackType == KWTRACKTYPE_ONESHOT && ms < prefs->loopOpenMaximum) {
        // The length is no whole number of beats, so a count is guessed from one measure and
        // doubled until the tempo reaches at least 75. For 6000 ms and 4 beats the tempo is 40; 8
        // beats give 80 and are kept.
        LoopInfo_InitChunkDefaults(&loop);
        if (ms > 0) {
            uint32_t beats = loop.beatsPerMeasure ? loop.beatsPerMeasure : 4;
            while (double(beats) * 60000.0 / double(ms) < 75.0) beats *= 2;
            loop.beats = beats;
        }
    } else {
        // Takes ranges at or above the maximum, and uneven shorter ones from tracks that are not
        // one-shots. They carry the track's tempo and no beat count.
        LoopInfo_SetBeatmapped(&loop);
        loop.tempo = float(Track_GetTempo(track));
        loop.beats = 0;
    }

    IKwReadAudioStream* reader = nullptr;
    // The hook has run since the first check, so the media and its stream are tested again before
    // the reader is requested.
    hr = ReopenIfClosed(track->media) && !Media_IsStreamOffline(s) ? Media_GetAudioStreamInterface(s, &reader) : E_FAIL;
    IKwReadAudioStream* range = nullptr;
    if (SUCCEEDED(hr)) {
        // The start is counted at the source's rate and the length at the destination's, which the
        // hook may have changed. Two seconds are 20000000 units, or 88200 frames at 44100 Hz. The
        // beatmap offset moves the start from the track's beginning to its place in the media.
        const LONGLONG startFrame = LONGLONG(std::llround(double(mediaOffset + Track_GetBeatmapOffset(track)) * 1e-7 *
                                                          source.nSamplesPerSec));
        const LONGLONG frames = LONGLONG(std::llround(double(lengthTime) * 1e-7 * format.nSamplesPerSec));
        hr = ChopSource_Create(reader, &format, startFrame, frames, &range);
    }
    if (SUCCEEDED(hr) && !renderer) {
        // The writer of the file's own type.
        const std::string chosen = Extension(path);
        std::u16string e;
        // The lookup gets the extension without its dot and in ASCII capitals, so ".wav" becomes
        // "WAV", which is also used when there is no extension. The cast below relies on WCHAR
        // being 16 bits wide.
        for (char c : chosen.size() > 1 ? chosen.substr(1) : std::string("WAV"))
            e += char16_t(c >= 'a' && c <= 'z' ? c - 32 : c);
        IKwFileIOManager* manager = Media_GetFileIOManager();
        hr = manager ? manager->FindRendererByExtension(&renderer, reinterpret_cast<const WCHAR*>(e.c_str())) : E_FAIL;
        if (SUCCEEDED(hr) && !renderer) hr = E_FAIL;
    }
    if (SUCCEEDED(hr)) hr = Chopper_RenderToFile(range, renderer, path, &loop);
    if (renderer) renderer->Release();
    if (range) range->Release();
    if (reader) reader->Release();
    if (FAILED(hr)) {
        // The claimed name still exists as an empty file and would be left behind. A path picked
        // through the hook is left alone, since it may be a file that was there before.
        if (ownName) DeleteFileA(path);
        return hr;
    }
    KwStrCopyN(outPath, path, size);
    return S_OK;
}
