// The renderer class of each format: its current render format, built-in templates, template
// streams (written and read through the manager's format records), and the render targets
// that write WAV and Wave64 through the kernel's header functions and AIFF chunk by chunk.
// One renderer object per caller; a target is written by one thread.
#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "fileio/wavfile/wavfile.h"
#include "kernel/foundation/comobject.h"
#include "kernel/foundation/kwstring.h"
#include "kernel/media/chunks/iff.h"
#include "kernel/media/chunks/wavsetup.h"
#include "platform/files.h"
#include "platform/handle.h"

namespace wavfile {

namespace {

// Stamped on each record filled here and passed to ReadFormatRecord on loading, so saved and
// loaded templates go by the same version.
constexpr DWORD kTemplateVersion = 0x01000000;

struct Builtin {
    const char* name;
    const char* description;
    WORD tag;
    DWORD rate;
    WORD bits;
    WORD channels;
};

// AIFF holds integer samples only, so its list stops before the float entries.
constexpr Builtin kBuiltins[] = {
    {"44,100 Hz 16 Bit Stereo, PCM", "Audio CD quality", WAVE_FORMAT_PCM, 44100, 16, 2},
    {"48,000 Hz 24 Bit Stereo, PCM", "Studio quality", WAVE_FORMAT_PCM, 48000, 24, 2},
    {"44,100 Hz 16 Bit Mono, PCM", "Mono audio", WAVE_FORMAT_PCM, 44100, 16, 1},
    {"48,000 Hz 32 Bit Float Stereo", "Floating point, no clipping", WAVE_FORMAT_IEEE_FLOAT, 48000, 32, 2},
};

// Derives the dependent fields so that they always agree: 48000 Hz, 24-bit stereo gives a frame of
// 24 / 8 * 2 = 6 bytes and 288000 bytes a second.
WAVEFORMATEX MakeFormat(WORD tag, DWORD rate, WORD bits, WORD channels) {
    WAVEFORMATEX w{};
    w.wFormatTag = tag;
    w.nChannels = channels;
    w.nSamplesPerSec = rate;
    w.wBitsPerSample = bits;
    w.nBlockAlign = WORD(bits / 8 * channels);
    w.nAvgBytesPerSec = w.nBlockAlign * rate;
    return w;
}

// The gate for every format that comes from outside: SetFormat asks it before storing one, and
// CreateRenderTarget before it touches the disk. PCM may have 8 to 32 bits in whole bytes; float
// is 32 or 64 bits and never goes into AIFF.
bool Writable(Kind kind, const WAVEFORMATEX& w) {
    if (w.nChannels == 0 || w.nSamplesPerSec == 0 || w.wBitsPerSample == 0 || w.wBitsPerSample % 8) return false;
    // WriteFrames turns frame counts into bytes with nBlockAlign, so it must match the samples. A
    // frame too big for the 16-bit field, such as 4 * 20000 bytes, can never match and is refused
    // here.
    if (w.nBlockAlign != w.wBitsPerSample / 8 * w.nChannels) return false;
    if (w.wFormatTag == WAVE_FORMAT_PCM) return w.wBitsPerSample <= 32;
    if (w.wFormatTag == WAVE_FORMAT_IEEE_FLOAT)
        return kind != Kind::Aiff && (w.wBitsPerSample == 32 || w.wBitsPerSample == 64);
    return false;
}

// Needs a buffer of KWFIO_TEMPLATE_TEXT characters. It is cleared first because whole arrays are
// copied into records, and remains of a longer, older text would go with them.
void SetText(WCHAR* out, const char* text) {
    std::memset(out, 0, sizeof(WCHAR) * KWFIO_TEMPLATE_TEXT);
    KwMultiByteToWide(out, text, KWFIO_TEMPLATE_TEXT);
}

// --- render targets ---
class Target final : public KwComObject<IKwRenderFile> {
public:
    // Takes over an open handle that stands where the first sample belongs. From then on
    // INVALID_HANDLE_VALUE in file_ means closed.
    Target(Kind kind, HANDLE file, const WAVEFORMATEX& wfx) : kind_(kind), file_(file), wfx_(wfx) { LockModule(); }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        return Answer(iid, out, IID_IKwRenderFile);
    }
    HRESULT STDMETHODCALLTYPE GetFormat(WAVEFORMATEX* format) override {
        if (!format) return E_POINTER;
        *format = wfx_;
        return S_OK;
    }
    // Appends frames at the current file position. The checks come before the write, so a refused
    // call leaves the file and the byte count unchanged. A null pointer is accepted only with a
    // count of 0.
    HRESULT STDMETHODCALLTYPE WriteFrames(const void* frames, DWORD count) override {
        if (file_ == INVALID_HANDLE_VALUE) return E_UNEXPECTED;
        if (!frames && count) return E_POINTER;
        const ULONGLONG bytes = ULONGLONG(count) * wfx_.nBlockAlign;
        // One call is limited to what WriteFile can take with room to spare: at 4 bytes a frame
        // that is 536,870,911 frames. Longer material has to be split by the caller.
        if (bytes > 0x7FFFFFFFu) return E_INVALIDARG;
        // WAV keeps its sizes in 32 bits, so the samples stop 64 bytes short of that limit to
        // leave room for the header and a pad byte. The stricter AIFF limit below works the same
        // way: its FORM size adds 46 bytes and perhaps a pad byte. Wave64 has no such limit.
        if (kind_ == Kind::Wav && dataBytes_ + bytes > 0xFFFFFFFFull - 64) return KWFIO_E_CANTCREATE;
        if (kind_ == Kind::Aiff && dataBytes_ + bytes > 0x7FFFFFFFull - 64) return KWFIO_E_CANTCREATE;
        const BYTE* src = static_cast<const BYTE*>(frames);
        std::vector<BYTE> turned;
        if (kind_ == Kind::Aiff) {
            // AIFF stores big-endian signed samples.
            turned.assign(src, src + bytes);
            const DWORD width = wfx_.wBitsPerSample / 8;
            if (width == 1)
                for (BYTE& b : turned) b ^= 0x80;
            else
                for (size_t i = 0; i + width <= turned.size(); i += width) std::reverse(&turned[i], &turned[i] + width);
            src = turned.data();
        }
        DWORD done = 0;
        if (!WriteFile(file_, src, DWORD(bytes), &done, nullptr) || done != bytes) return KWFIO_E_CANTCREATE;
        dataBytes_ += bytes;
        return S_OK;
    }
    // Writes the final sizes into the header and closes the file. A second call returns S_FALSE
    // and does nothing, so the destructor can call it without harm.
    HRESULT STDMETHODCALLTYPE Close() override {
        if (file_ == INVALID_HANDLE_VALUE) return S_FALSE;
        HRESULT hr = S_OK;
        DWORD done = 0;
        const BYTE zero[8] = {};
        switch (kind_) {
            case Kind::Wav:
                // An odd chunk gets one pad byte, written while the position is still at the end
                // and therefore before the header is rewritten. It is not added to dataBytes_,
                // because the chunk size leaves it out.
                if (dataBytes_ & 1) WriteFile(file_, zero, 1, &done, nullptr);
                // The cast loses nothing, since WriteFrames keeps WAV data below 4 GB.
                hr = KwInsertWavHeader(file_, &wfx_, DWORD(dataBytes_), 46);
                break;
            case Kind::Wave64:
                // The data chunk is the last one, so it gets no alignment bytes: readers that
                // take the samples up to the end of the file would read them as samples.
                hr = KwInsertW64Header(file_, &wfx_, dataBytes_, 112);
                break;
            case Kind::Aiff: {
                if (dataBytes_ & 1) WriteFile(file_, zero, 1, &done, nullptr);
                hr = WriteAiffHeader(file_, wfx_, DWORD(dataBytes_));
                break;
            }
        }
        // The handle is closed even when the header could not be written; hr carries that failure
        // to the caller.
        CloseHandle(file_);
        file_ = INVALID_HANDLE_VALUE;
        return hr;
    }

    // Sound only: no stream of another kind is written.
    HRESULT STDMETHODCALLTYPE AddStream(DWORD, IUnknown*) override { return E_NOINTERFACE; }

    // FORM, COMM and the SSND head: 54 bytes in front of the samples.
    static HRESULT WriteAiffHeader(HANDLE f, const WAVEFORMATEX& w, DWORD dataBytes) {
        // Called twice for each file: with 0 bytes on creation, to reserve the space, and with the
        // final size from Close. The length is the same both times, so the second pass replaces
        // the first exactly and leaves the samples alone.
        if (SetFilePointer(f, 0, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER) return KWFIO_E_CANTCREATE;
        // The pad byte counts in the FORM size but not in the SSND size. With 3 data bytes, padded
        // is 4, SSND says 11 and FORM says 46 + 4 = 50, which is the file's 58 bytes less the 8 of
        // the FORM head.
        const DWORD padded = dataBytes + (dataBytes & 1);
        const DWORD frames = w.nBlockAlign ? dataBytes / w.nBlockAlign : 0;
        // Five words make the 10-byte extended float in which AIFF keeps the sample rate.
        WORD rate[5];
        aiff_CreateRate(w.nSamplesPerSec, rate);
        // The 18 bytes are 2 for channels, 4 for the frame count, 2 for the sample size and 10 for
        // the rate, written below in just this order.
        IffChunkHeader comm{KwIffID("COMM"), 18};
        // The 8 extra bytes are the two zero DWORDs, offset and block size, that stand between the
        // chunk head and the samples.
        IffChunkHeader ssnd{KwIffID("SSND"), dataBytes + 8};
        HRESULT hr = iff_WriteFileID(f, KwIffID("AIFF"), 4 + 8 + 18 + 8 + 8 + padded);
        if (SUCCEEDED(hr)) hr = iff_WriteChunk(f, &comm);
        if (SUCCEEDED(hr)) hr = iff_WriteWORD(f, w.nChannels);
        if (SUCCEEDED(hr)) hr = iff_WriteDWORD(f, frames);
        if (SUCCEEDED(hr)) hr = iff_WriteWORD(f, w.wBitsPerSample);
        for (int i = 0; i < 5 && SUCCEEDED(hr); ++i) hr = iff_WriteWORD(f, rate[i]);
        if (SUCCEEDED(hr)) hr = iff_WriteChunk(f, &ssnd);
        if (SUCCEEDED(hr)) hr = iff_WriteDWORD(f, 0);
        if (SUCCEEDED(hr)) hr = iff_WriteDWORD(f, 0);
        return hr;
    }

private:
    ~Target() override {
        // A target released without Close still gets a valid header, but the result is lost, so a
        // caller that wants to know about failure must call Close itself. The module lock goes
        // last, after the file work is done.
        Close();
        UnlockModule();
    }
    Kind kind_;
    HANDLE file_;
    WAVEFORMATEX wfx_;
    ULONGLONG dataBytes_ = 0;
};

// Holds one current format with its name and description. Templates, streams and records change or
// report that state, and CreateRenderFile writes with whatever it is at that moment.
class Renderer final : public KwComObject<IKwRenderFileClass, IKwFioRendererTemplateFormat> {
public:
    explicit Renderer(Kind kind) : info_(KindInfoOf(kind)) {
        LockModule();
        // Gives the object a writable format from the start, so GetFormat and CreateRenderFile
        // need no earlier selection.
        SelectBuiltinTemplate(0);
    }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        return Answer(iid, out, IID_IKwRenderFileClass, IID_IKwFioRendererTemplateFormat);
    }
    HRESULT STDMETHODCALLTYPE SetClassIndex(DWORD index) override {
        index_ = index;
        return S_OK;
    }
    DWORD STDMETHODCALLTYPE GetClassIndex() override { return index_; }
    HRESULT STDMETHODCALLTYPE SetManager(IKwFileIOManager* manager) override {
        // Only the manager's format records are used; they outlive every renderer object.
        IKwFioFormatRecords* records = nullptr;
        if (manager) manager->QueryInterface(IID_IKwFioFormatRecords, reinterpret_cast<void**>(&records));
        // The old reference is released only after the new one has been taken, so setting the same
        // manager twice never drops the last reference in between. A null manager leaves records_
        // null, and the calls that need records then return E_UNEXPECTED.
        if (records_) records_->Release();
        records_ = records;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Reserved6() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetClassId(GUID* clsid) override {
        if (!clsid) return E_POINTER;
        *clsid = info_->rendererClsid;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetCapabilities(DWORD* caps) override {
        if (!caps) return E_POINTER;
        *caps = 1;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Reserved9() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved10() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetInfo(WCHAR*, DWORD, WCHAR* extensions, DWORD extensionsLength, WCHAR* dialogName,
                                      DWORD dialogLength) override {
        CopyToWide(extensions, extensionsLength, info_->extensions);
        CopyToWide(dialogName, dialogLength, info_->dialogName);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Reserved12() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved13() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetBuiltinTemplateCount(DWORD* count) override {
        if (!count) return E_POINTER;
        *count = BuiltinCount();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetBuiltinTemplateName(DWORD index, WCHAR* buffer, DWORD length) override {
        if (index >= BuiltinCount() || !buffer) return E_INVALIDARG;
        CopyToWide(buffer, length, kBuiltins[index].name);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetBuiltinTemplateDescription(DWORD index, WCHAR* buffer, DWORD length) override {
        if (index >= BuiltinCount() || !buffer) return E_INVALIDARG;
        CopyToWide(buffer, length, kBuiltins[index].description);
        return S_OK;
    }
    // Replaces format, name and description together; a bad index changes nothing.
    HRESULT STDMETHODCALLTYPE SelectBuiltinTemplate(DWORD index) override {
        if (index >= BuiltinCount()) return E_INVALIDARG;
        const Builtin& b = kBuiltins[index];
        wfx_ = MakeFormat(b.tag, b.rate, b.bits, b.channels);
        SetText(name_, b.name);
        SetText(description_, b.description);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetBuiltinTemplateVersion(DWORD index, DWORD* version) override {
        if (index >= BuiltinCount() || !version) return E_INVALIDARG;
        *version = kTemplateVersion;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SaveTemplate(IStream* stream, DWORD) override {
        if (!stream) return E_POINTER;
        tKWFIOFORMAT* record = nullptr;
        HRESULT hr = GetFormat(&record);
        if (FAILED(hr)) return hr;
        // Here records_ cannot be null, as GetFormat fails without it. The record is freed below
        // whether or not the write worked.
        hr = records_->WriteFormatRecord(record, stream);
        records_->FreeFormatRecord(record);
        return hr;
    }
    HRESULT STDMETHODCALLTYPE LoadTemplate(IStream* stream) override {
        if (!stream) return E_POINTER;
        if (!records_) return E_UNEXPECTED;
        tKWFIOFORMAT* record = nullptr;
        HRESULT hr = records_->AllocFormatRecord(&record);
        if (FAILED(hr)) return hr;
        hr = records_->ReadFormatRecord(record, stream, kTemplateVersion);
        // The template takes effect only after it was read in full and SetFormat accepted its
        // format. On a failure of either, the current settings stay as they were.
        if (SUCCEEDED(hr)) hr = SetFormat(record);
        records_->FreeFormatRecord(record);
        return hr;
    }
    HRESULT STDMETHODCALLTYPE ShowSettingsDialog(HWND, DWORD*) override { return E_NOTIMPL; }
    // Nothing is pending between the settings and the last saved template.
    HRESULT STDMETHODCALLTYPE Forwarded() override { return S_FALSE; }
    HRESULT STDMETHODCALLTYPE SetSourceFormat(tKWFIOFORMAT* format) override {
        if (!format) return E_POINTER;
        if (format->audio) {
            source_ = format->audio->wfx;
            source_.cbSize = 0;
            hasSource_ = true;
        }
        return S_OK;
    }
    // Builds a new record from the current state. The caller owns it and gives it back through
    // FreeFormat, or through the format records as SaveTemplate does.
    HRESULT STDMETHODCALLTYPE GetFormat(tKWFIOFORMAT** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (!records_) return E_UNEXPECTED;
        tKWFIOFORMAT* record = nullptr;
        HRESULT hr = records_->AllocFormatRecord(&record);
        if (FAILED(hr)) return hr;
        record->version = kTemplateVersion;
        std::memcpy(record->name, name_, sizeof(name_));
        std::memcpy(record->description, description_, sizeof(description_));
        record->audio->wfx = wfx_;
        record->audio->value = 1;
        // A renderer of audio only has no video part.
        records_->FreeBlock(record->video);
        // Cleared so that nothing follows the pointer to the freed block when the record itself is
        // released.
        record->video = nullptr;
        *out = record;
        return S_OK;
    }
    // A record without an audio part changes only the texts. With one, the format is checked
    // before anything is stored, so a refused record leaves format, name and description
    // untouched.
    HRESULT STDMETHODCALLTYPE SetFormat(const tKWFIOFORMAT* format) override {
        if (!format) return E_POINTER;
        if (format->audio) {
            WAVEFORMATEX w = format->audio->wfx;
            // Only the plain structure is kept, without extra bytes behind it, so the size of
            // those must read 0.
            w.cbSize = 0;
            if (!Writable(info_->kind, w)) return KWFIO_E_MEDIATYPE;
            wfx_ = w;
        }
        std::memcpy(name_, format->name, sizeof(name_));
        std::memcpy(description_, format->description, sizeof(description_));
        // Text from a loaded record may fill its whole array; this forces an end so that later
        // readers stop inside it.
        name_[KWFIO_TEMPLATE_TEXT - 1] = description_[KWFIO_TEMPLATE_TEXT - 1] = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE FreeFormat(tKWFIOFORMAT* format) override {
        return records_ ? records_->FreeFormatRecord(format) : E_UNEXPECTED;
    }
    DWORD STDMETHODCALLTYPE GetPageCount() override { return 0; }
    HRESULT STDMETHODCALLTYPE GetPage(DWORD, IUnknown** page) override {
        if (page) *page = nullptr;
        return E_NOTIMPL;
    }
    // The target gets its own copy of the format, so later changes to the renderer do not affect a
    // file that is being written.
    HRESULT STDMETHODCALLTYPE CreateRenderFile(const WCHAR* path, IKwRenderFile** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        char narrow[MAX_PATH * 3];
        if (!path || !KwWideToMultiByte(narrow, path, sizeof(narrow))) return E_INVALIDARG;
        return CreateRenderTarget(info_->kind, narrow, wfx_, out);
    }

    // Built-in template formats for the manager's template queries.
    HRESULT STDMETHODCALLTYPE GetBuiltinFormat(tKWFIOFORMAT* record, DWORD index) override {
        if (!record || index >= BuiltinCount()) return E_INVALIDARG;
        if (!record->audio) return E_UNEXPECTED;
        const Builtin& b = kBuiltins[index];
        record->version = kTemplateVersion;
        SetText(record->name, b.name);
        SetText(record->description, b.description);
        record->audio->wfx = MakeFormat(b.tag, b.rate, b.bits, b.channels);
        record->audio->value = 1;
        return S_OK;
    }

private:
    ~Renderer() override {
        if (records_) records_->Release();
        UnlockModule();
    }
    // Must follow the kBuiltins table by hand: AIFF uses the first 3 entries, the others all 4. An
    // integer entry added after the float one would not reach AIFF without a change of order.
    DWORD BuiltinCount() const { return info_->kind == Kind::Aiff ? 3 : 4; }

    const KindInfo* info_;
    DWORD index_ = DWORD(-1);
    // A reference owned by the renderer, taken in SetManager and released there or in the
    // destructor.
    IKwFioFormatRecords* records_ = nullptr;
    WAVEFORMATEX wfx_{};
    WCHAR name_[KWFIO_TEMPLATE_TEXT] = {};
    WCHAR description_[KWFIO_TEMPLATE_TEXT] = {};
    WAVEFORMATEX source_{};
    bool hasSource_ = false;
};

}  // namespace

// Creates the file with a provisional header and returns a target placed at the first sample. The
// pointer out must not be null. Until the target exists, this function owns the handle and closes
// it on each failure.
HRESULT CreateRenderTarget(Kind kind, const char* path, const WAVEFORMATEX& wfx, IKwRenderFile** out) {
    *out = nullptr;
    if (!Writable(kind, wfx)) return KWFIO_E_MEDIATYPE;
    HRESULT hr = S_OK;
    // For WAV and Wave64 the kernel creates the file by path and writes the first header; the file
    // is then opened again below to get a handle for the samples. AIFF skips both calls, so hr
    // stays S_OK.
    if (kind == Kind::Wav) hr = KwInitializeWav(path, &wfx, CREATE_ALWAYS);
    if (kind == Kind::Wave64) hr = KwInitializeWav64(path, &wfx, CREATE_ALWAYS);
    if (FAILED(hr)) return KWFIO_E_CANTCREATE;
    // OPEN_EXISTING keeps the header just written, which CREATE_ALWAYS would wipe out; only AIFF,
    // not yet created, needs the latter. A share mode of 0 keeps other openers out while the
    // target writes.
    HANDLE f = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                           kind == Kind::Aiff ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) return KWFIO_E_CANTCREATE;
    if (kind == Kind::Aiff) {
        hr = Target::WriteAiffHeader(f, wfx, 0);
    } else {
        LARGE_INTEGER end{};
        // Moves behind the header so that the first WriteFrames does not overwrite it. AIFF needs
        // no seek, as WriteAiffHeader ends at byte 54, where its samples start.
        hr = SetFilePointerEx(f, end, nullptr, FILE_END) ? S_OK : KWFIO_E_CANTCREATE;
    }
    if (FAILED(hr)) {
        CloseHandle(f);
        return KWFIO_E_CANTCREATE;
    }
    auto* t = new (std::nothrow) Target(kind, f, wfx);
    if (!t) {
        CloseHandle(f);
        return E_OUTOFMEMORY;
    }
    // This one reference belongs to the caller, and releasing the last one closes the file.
    t->AddRef();
    *out = t;
    return S_OK;
}

HRESULT CreateRenderer(Kind kind, REFIID iid, void** out) {
    return KwComObject_HandOut(new (std::nothrow) Renderer(kind), iid, out);
}

}  // namespace wavfile
