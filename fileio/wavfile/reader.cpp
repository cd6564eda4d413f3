// The reader class of each format and the media file and audio stream it opens: recognises
// WAV, Wave64 and AIFF headers, takes format, length and data position from the kernel's
// chunk functions, and reads frames as little-endian PCM or float (AIFF samples are turned
// around on the way). Every read stays inside the data the file holds. A file also names its
// stream and hands out its format object, which writes metadata into the file by path.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "fileio/wavfile/wavfile.h"
#include "kernel/audio/sampletype.h"
#include "kernel/foundation/comobject.h"
#include "kernel/foundation/kwstring.h"
#include "kernel/media/chunks/fmmeta.h"
#include "kernel/media/chunks/wavsetup.h"
#include "platform/files.h"
#include "platform/handle.h"

namespace wavfile {

namespace {

// HeaderIs compares all 16 bytes of this id at offset 0 and of the next one at offset 24.
constexpr BYTE kW64Riff[16] = {0x72, 0x69, 0x66, 0x66, 0x2E, 0x91, 0xCF, 0x11,
                               0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00};
constexpr BYTE kW64Wave[16] = {0x77, 0x61, 0x76, 0x65, 0xF3, 0xAC, 0xD3, 0x11,
                               0x8C, 0xD1, 0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A};

// How stored samples become what the stream hands out.
enum class Convert { None, SwapBytes, SignedToUnsigned8 };

class MediaFile;

// A thin view of its MediaFile, with no position of its own: each read names its first frame. It
// holds a reference to the file while the file holds none back, so the handle stays open as long
// as a stream lives and no reference cycle arises.
class AudioStream final : public KwComObject<IKwReadAudioStream> {
public:
    explicit AudioStream(MediaFile* file);
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        return Answer(iid, out, IID_IKwReadAudioStream);
    }
    HRESULT STDMETHODCALLTYPE GetFormat(WAVEFORMATEX* format) override;
    HRESULT STDMETHODCALLTYPE GetLength(ULONGLONG* frames) override;
    HRESULT STDMETHODCALLTYPE ReadFrames(ULONGLONG first, DWORD count, void* buffer, DWORD bufferSize,
                                         DWORD* framesRead) override;

private:
    ~AudioStream() override;
    MediaFile* file_;
};

// What a file of one kind can carry and the metadata writes into it. Works by path, so it
// outlives the media file and its handle: metadata is written while no reader has the file.
class FileFormat final : public KwComObject<IKwMediaFileFormat> {
public:
    // Keeps its own copy of the path and only a table pointer besides, so nothing here depends on
    // the media file that made it.
    FileFormat(const KindInfo* info, std::string path) : info_(info), path_(std::move(path)) { LockModule(); }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        return Answer(iid, out, IID_IKwMediaFileFormat);
    }
    HRESULT STDMETHODCALLTYPE GetName(WCHAR* buffer, DWORD length) override {
        if (!buffer || !length) return E_INVALIDARG;
        CopyToWide(buffer, length, info_->name);
        return S_OK;
    }
    // Only the WAVE form keeps the loop chunks: the Wave64 writer skips raw chunks, and AIFF
    // has no place for them.
    HRESULT STDMETHODCALLTYPE GetFlags(DWORD* flags) override {
        if (!flags) return E_POINTER;
        *flags = info_->kind == Kind::Wav ? KWFIO_FORMAT_LOOPINFO : 0;
        return S_OK;
    }
    // The path decides which file is written, and the kind decides which kernel function does it.
    // WAV passes KWFIO_META_FURTHER on top of the shared set, Wave64 the shared set alone, and
    // AIFF ends in E_NOTIMPL without touching the file.
    HRESULT STDMETHODCALLTYPE UpdateMetadata(IKwReadMeta* source, DWORD rate) override {
        if (!source) return E_POINTER;
        constexpr DWORD kinds = KWFIO_META_SUMMARY | KWFIO_META_MARKERS | KWFIO_META_SCOT | KWFIO_META_PLAYLIST |
                                KWFIO_META_TRACKLIST | KWFIO_META_DISPLAY | KWFIO_META_SAMPLER;
        switch (info_->kind) {
            case Kind::Wav:
                return KwFMMeta_UpdateMetaStream2(path_.c_str(), rate, source, kinds | KWFIO_META_FURTHER, 0);
            case Kind::Wave64:
                return KwFMMeta64_UpdateMetaStream(path_.c_str(), rate, source, kinds, 0);
            case Kind::Aiff:
                break;
        }
        return E_NOTIMPL;
    }

private:
    ~FileFormat() { UnlockModule(); }
    const KindInfo* info_;
    std::string path_;
};

// A WAVE file is also the metadata source of its markers and regions (read from the file by
// path when asked, so that the reads of the stream keep the handle to themselves).
class MediaFile final : public KwComObject<IKwMediaFile, IKwMediaFileInfo, IKwReadMeta> {
public:
    // Takes over the handle: the destructor closes it. The format must be one that StreamFormat
    // accepted, because Read divides by nBlockAlign and relies on it not being 0.
    MediaFile(HANDLE file, const KindInfo* info, const char* path, const WAVEFORMATEX& wfx, ULONGLONG frames,
              ULONGLONG dataOffset, Convert convert)
        : file_(file),
          info_(info),
          path_(path),
          wfx_(wfx),
          frames_(frames),
          dataOffset_(dataOffset),
          convert_(convert) {
        LockModule();
    }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        // Only WAV files answer as a metadata source. The refusal has to come before Answer, which
        // is given IID_IKwReadMeta for every kind.
        if (iid == IID_IKwReadMeta && info_->kind != Kind::Wav) {
            if (out) *out = nullptr;
            return out ? E_NOINTERFACE : E_POINTER;
        }
        return Answer(iid, out, IID_IKwMediaFile, IID_IKwMediaFileInfo, IID_IKwReadMeta);
    }
    HRESULT STDMETHODCALLTYPE GetMarkerStream(IStream** out) override {
        return ReadWaveMarkers(path_.c_str(), wfx_.nSamplesPerSec, out);
    }
    HRESULT STDMETHODCALLTYPE GetCommandMarkerStream(IStream** out) override { return None(out); }
    HRESULT STDMETHODCALLTYPE GetExtraStream(IStream** out) override { return None(out); }
    // Empties the buffer before reporting that nothing was found, so a caller that ignores the
    // result still sees a valid empty string.
    HRESULT STDMETHODCALLTYPE GetSummaryText(FOURCC, WCHAR* buffer, DWORD length) override {
        if (buffer && length) buffer[0] = 0;
        return KWFIO_E_NOTFOUND;
    }
    HRESULT STDMETHODCALLTYPE GetSummaryStream(IStream** out) override { return None(out); }
    HRESULT STDMETHODCALLTYPE GetStreamCount(DWORD* count) override {
        if (!count) return E_POINTER;
        *count = 1;
        return S_OK;
    }
    // Both outputs are optional. The format given is the converted one that ReadFrames delivers,
    // not the one stored in the file: a big-endian AIFF is reported as plain PCM.
    HRESULT STDMETHODCALLTYPE GetStreamInfo(DWORD index, DWORD* type, WAVEFORMATEX* format) override {
        if (index != 0) return E_INVALIDARG;
        if (type) *type = KWFIO_STREAM_AUDIO;
        if (format) *format = wfx_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE OpenStream(DWORD index, REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (index != 0) return E_INVALIDARG;
        // Each call makes a new stream object on the same file, and all of them read through the
        // one handle.
        return KwComObject_HandOut(new (std::nothrow) AudioStream(this), iid, out);
    }
    // "44100 Hz, 16 Bit, Stereo": what the stream holds, as the file's stream name.
    HRESULT STDMETHODCALLTYPE GetStreamName(DWORD index, WCHAR* buffer, DWORD length) override {
        if (!buffer || !length) return E_INVALIDARG;
        // The buffer is emptied before the index is checked, so a bad index leaves an empty text
        // and not old contents.
        buffer[0] = 0;
        if (index != 0) return E_INVALIDARG;
        char channels[32];
        if (wfx_.nChannels == 1)
            std::snprintf(channels, sizeof(channels), "Mono");
        else if (wfx_.nChannels == 2)
            std::snprintf(channels, sizeof(channels), "Stereo");
        else
            std::snprintf(channels, sizeof(channels), "%u Channels", unsigned(wfx_.nChannels));
        char text[96];
        // For 48000 Hz, 32-bit float and six channels the text is "48000 Hz, 32 Bit Float, 6
        // Channels". CopyToWide cuts it if the caller's buffer is shorter.
        std::snprintf(text, sizeof(text), "%u Hz, %u Bit%s, %s", unsigned(wfx_.nSamplesPerSec),
                      unsigned(wfx_.wBitsPerSample), wfx_.wFormatTag == WAVE_FORMAT_IEEE_FLOAT ? " Float" : "",
                      channels);
        CopyToWide(buffer, length, text);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetFileFormat(IKwMediaFileFormat** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        auto* f = new (std::nothrow) FileFormat(info_, path_);
        if (!f) return E_OUTOFMEMORY;
        // The object is handed out with the one reference that the caller must release.
        f->AddRef();
        *out = f;
        return S_OK;
    }

    const WAVEFORMATEX& Format() const { return wfx_; }
    ULONGLONG Frames() const { return frames_; }

    // Reads up to count frames from frame first and converts them in place. S_OK means that the
    // clamped number of frames arrived, which can be fewer than count, so callers must go by
    // framesRead. S_FALSE means the end of the data, a buffer too small for one frame, a count of
    // 0, or a file that ended early.
    HRESULT Read(ULONGLONG first, DWORD count, void* buffer, DWORD bufferSize, DWORD* framesRead) {
        if (framesRead) *framesRead = 0;
        if (!buffer) return E_POINTER;
        const DWORD align = wfx_.nBlockAlign;
        // This check also protects the subtraction below, which is unsigned and would wrap for a
        // position past the end.
        if (first >= frames_) return S_FALSE;
        ULONGLONG n = std::min<ULONGLONG>(count, frames_ - first);
        // Three limits apply: the request, the frames left and the buffer. With 1000 frames of 4
        // bytes, first 990, count 64 and a 32-byte buffer, n goes from 64 to 10 to 8, and 32 bytes
        // are read.
        n = std::min<ULONGLONG>(n, bufferSize / align);
        if (n == 0) return S_FALSE;
        LARGE_INTEGER at{};
        // The position is computed in 64 bits, so files over 4 GB work. Every read seeks for
        // itself, so calls may come in any order.
        at.QuadPart = LONGLONG(dataOffset_ + first * align);
        if (!SetFilePointerEx(file_, at, nullptr, FILE_BEGIN)) return E_FAIL;
        // Fits a DWORD, because n was limited to the whole frames that bufferSize holds.
        const DWORD bytes = DWORD(n * align);
        DWORD got = 0;
        if (!ReadFile(file_, buffer, bytes, &got, nullptr)) return E_FAIL;
        // A read cut short counts whole frames only: 30 bytes at 4 bytes a frame are 7 frames, and
        // the last 2 bytes are neither converted nor counted.
        const DWORD frames = got / align;
        Fix(static_cast<BYTE*>(buffer), frames * align);
        if (framesRead) *framesRead = frames;
        return frames == n ? S_OK : S_FALSE;
    }

private:
    // The shared answer for streams a file does not have: the output is cleared and the result is
    // KWFIO_E_NOTFOUND.
    static HRESULT None(IStream** out) {
        if (!out) return E_POINTER;
        *out = nullptr;
        return KWFIO_E_NOTFOUND;
    }
    ~MediaFile() override {
        CloseHandle(file_);
        UnlockModule();
    }
    // Turns stored samples into the form GetFormat promises, in the caller's buffer. Read passes
    // whole frames only, so no sample is split.
    void Fix(BYTE* p, DWORD bytes) const {
        if (convert_ == Convert::SignedToUnsigned8) {
            // Flipping the top bit moves the signed range onto the unsigned one: -128 (0x80)
            // becomes 0, 0 becomes 0x80 and 127 (0x7F) becomes 0xFF.
            for (DWORD i = 0; i < bytes; ++i) p[i] ^= 0x80;
        } else if (convert_ == Convert::SwapBytes) {
            const DWORD width = wfx_.wBitsPerSample / 8;
            // Works for any whole-byte width. A 24-bit sample stored as 12 34 56 becomes 56 34 12,
            // and an 8-bit one stays as it is.
            for (DWORD i = 0; i + width <= bytes; i += width) std::reverse(p + i, p + i + width);
        }
    }
    HANDLE file_;
    const KindInfo* info_;
    std::string path_;
    WAVEFORMATEX wfx_;
    ULONGLONG frames_;
    ULONGLONG dataOffset_;
    Convert convert_;
};

AudioStream::AudioStream(MediaFile* file) : file_(file) {
    // This reference keeps file_ valid for the whole life of the stream; the destructor gives it
    // back.
    file_->AddRef();
}
AudioStream::~AudioStream() {
    file_->Release();
}
HRESULT AudioStream::GetFormat(WAVEFORMATEX* format) {
    if (!format) return E_POINTER;
    *format = file_->Format();
    return S_OK;
}
HRESULT AudioStream::GetLength(ULONGLONG* frames) {
    if (!frames) return E_POINTER;
    *frames = file_->Frames();
    return S_OK;
}
HRESULT AudioStream::ReadFrames(ULONGLONG first, DWORD count, void* buffer, DWORD bufferSize, DWORD* framesRead) {
    return file_->Read(first, count, buffer, bufferSize, framesRead);
}

// The stream's format for a stored format: plain PCM or float, little-endian.
bool StreamFormat(const WAVEFORMATEX* stored, WAVEFORMATEX* out, Convert* convert) {
    WORD tag = stored->wFormatTag;
    if (tag == WAVE_FORMAT_EXTENSIBLE) {
        const auto* x = reinterpret_cast<const WAVEFORMATEXTENSIBLE*>(stored);
        tag = x->SubFormat == KSDATAFORMAT_SUBTYPE_IEEE_FLOAT ? WAVE_FORMAT_IEEE_FLOAT : WAVE_FORMAT_PCM;
    }
    *convert = Convert::None;
    // The tag is replaced by plain PCM and the difference is kept in convert, so users of the
    // stream need not know the kernel's own tags.
    if (tag == KW_WAVE_FORMAT_PCMBE) {
        tag = WAVE_FORMAT_PCM;
        *convert = Convert::SwapBytes;
    } else if (tag == KW_WAVE_FORMAT_PCM8S) {
        tag = WAVE_FORMAT_PCM;
        *convert = Convert::SignedToUnsigned8;
    }
    if (tag != WAVE_FORMAT_PCM && tag != WAVE_FORMAT_IEEE_FLOAT) return false;
    const WORD bits = stored->wBitsPerSample;
    // Rejecting zero channels, zero bits and partial bytes here is what keeps the frame size above
    // 0 and the sample width whole for the code that reads.
    if (stored->nChannels == 0 || bits == 0 || bits % 8 || stored->nSamplesPerSec == 0) return false;
    if (tag == WAVE_FORMAT_IEEE_FLOAT && bits != 32 && bits != 64) return false;
    // The frame size in 32 bits: one that does not fit the 16-bit field (and would wrap, even
    // to 0) is no format a read can step through.
    const DWORD align = DWORD(bits / 8) * stored->nChannels;
    // A stored frame size that disagrees with bits and channels is refused too, as reads step by
    // it. For 24-bit stereo only 6 passes.
    if (align > 0xFFFF || align != stored->nBlockAlign) return false;
    *out = WAVEFORMATEX{};
    out->wFormatTag = tag;
    out->nChannels = stored->nChannels;
    out->nSamplesPerSec = stored->nSamplesPerSec;
    out->wBitsPerSample = bits;
    out->nBlockAlign = WORD(align);
    // Computed afresh and not copied from the file: 16-bit stereo at 44100 Hz gives 4 * 44100 =
    // 176400.
    out->nAvgBytesPerSec = out->nBlockAlign * out->nSamplesPerSec;
    return true;
}

// Recognises and opens files of one kind. The manager can test bytes it has already read with
// ProbeHeader, or have ProbeName read them by path; both end in HeaderIs, and OpenFile then builds
// the media file.
class Reader final : public KwComObject<IKwReadFileClass> {
public:
    explicit Reader(Kind kind) : info_(KindInfoOf(kind)) { LockModule(); }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        return Answer(iid, out, IID_IKwReadFileClass);
    }
    HRESULT STDMETHODCALLTYPE SetClassIndex(DWORD index) override {
        index_ = index;
        return S_OK;
    }
    DWORD STDMETHODCALLTYPE GetClassIndex() override { return index_; }
    // The manager is not kept: nothing in the reader calls back into it.
    HRESULT STDMETHODCALLTYPE SetManager(IKwFileIOManager*) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetClassId(GUID* clsid) override {
        if (!clsid) return E_POINTER;
        *clsid = info_->readerClsid;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Reserved7() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved8() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved9() override { return E_NOTIMPL; }
    // Either buffer may be null or have length 0, as CopyToWide then writes nothing.
    HRESULT STDMETHODCALLTYPE GetInfo(WCHAR*, DWORD, WCHAR* extensions, DWORD extensionsLength, WCHAR* dialogName,
                                      DWORD dialogLength) override {
        CopyToWide(extensions, extensionsLength, info_->extensions);
        CopyToWide(dialogName, dialogLength, info_->dialogName);
        return S_OK;
    }
    // Judges only the bytes passed in and leaves the handle and its position alone. S_FALSE,
    // meaning another format, is a success code, so callers must compare with S_OK and not use
    // SUCCEEDED.
    HRESULT STDMETHODCALLTYPE ProbeHeader(HANDLE, const BYTE* header, DWORD size, DWORD) override {
        return HeaderIs(info_->kind, header, size) ? S_OK : S_FALSE;
    }
    // A name that cannot be converted, opened or read counts as not recognised and is not reported
    // as an error.
    HRESULT STDMETHODCALLTYPE ProbeName(const WCHAR* name) override {
        char path[MAX_PATH * 3];
        if (!name || !KwWideToMultiByte(path, name, sizeof(path))) return S_FALSE;
        HANDLE f = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        if (f == INVALID_HANDLE_VALUE) return S_FALSE;
        BYTE header[64];
        DWORD got = 0;
        // The 64 bytes cover the longest check, the 40 of Wave64. For a shorter file, got carries
        // the real count, and HeaderIs refuses what is too short.
        const BOOL ok = ReadFile(f, header, sizeof(header), &got, nullptr);
        CloseHandle(f);
        return ok && HeaderIs(info_->kind, header, got) ? S_OK : S_FALSE;
    }
    // The header is read through the path but the samples later through the handle, so both must
    // name the same file. The handle passes to the media file only on success; after any failure
    // the caller still owns it.
    HRESULT STDMETHODCALLTYPE OpenFile(IKwMediaFile** out, HANDLE file, const WCHAR* path, DWORD) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        char narrow[MAX_PATH * 3];
        if (!path || !KwWideToMultiByte(narrow, path, sizeof(narrow))) return E_INVALIDARG;
        ULONGLONG frames = 0, offset = 0;
        WAVEFORMATEX* stored = KwGetFileWfx(narrow, &frames, &offset);
        if (!stored) return KWFIO_E_UNSUPPORTED;
        WAVEFORMATEX wfx{};
        Convert convert = Convert::None;
        const bool usable = StreamFormat(stored, &wfx, &convert);
        // The kernel hands out the stored format as an allocated block. It is released before the
        // result is judged, so both outcomes free it, and wfx already holds all that is needed.
        std::free(stored);
        if (!usable) return KWFIO_E_UNSUPPORTED;
        auto* media = new (std::nothrow) MediaFile(file, info_, narrow, wfx, frames, offset, convert);
        if (!media) return E_OUTOFMEMORY;
        media->AddRef();
        *out = media;
        return S_OK;
    }

private:
    ~Reader() override { UnlockModule(); }
    const KindInfo* info_;
    // DWORD(-1) marks a reader that has not been given an index yet.
    DWORD index_ = DWORD(-1);
};

}  // namespace

// The size is tested before any byte is compared, so a short header gives false and is not read
// past its end.
bool HeaderIs(Kind kind, const BYTE* h, DWORD size) {
    if (!h) return false;
    switch (kind) {
        case Kind::Wav:
            // The 12 bytes are a 4-byte id, a 4-byte length that is not looked at, and the form
            // type at offset 8.
            return size >= 12 && std::memcmp(h, "RIFF", 4) == 0 && std::memcmp(h + 8, "WAVE", 4) == 0;
        case Kind::Wave64:
            // The second id starts at 24, after the 16-byte id and 8 bytes that are skipped, so 24
            // + 16 = 40 bytes are needed.
            return size >= 40 && std::memcmp(h, kW64Riff, 16) == 0 && std::memcmp(h + 24, kW64Wave, 16) == 0;
        case Kind::Aiff:
            return size >= 12 && std::memcmp(h, "FORM", 4) == 0 &&
                   (std::memcmp(h + 8, "AIFF", 4) == 0 || std::memcmp(h + 8, "AIFC", 4) == 0);
    }
    return false;
}

HRESULT CreateReader(Kind kind, REFIID iid, void** out) {
    return KwComObject_HandOut(new (std::nothrow) Reader(kind), iid, out);
}

}  // namespace wavfile
