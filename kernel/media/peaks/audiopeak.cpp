// The peak object's life, its peak file and its building: naming, opening and validating the
// file, creating it (beside the media, else in a temporary folder), computing every record
// from the audio, updating ranges from new samples, resizing, and the coarse peaks kept in
// memory. A build reads the stream once in 96 KiB blocks and writes records 128 KiB at a
// time on the caller's (background) thread.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "kernel/audio/convert.h"
#include "kernel/foundation/paths.h"
#include "kernel/media/chunks/riff64.h"
#include "kernel/media/peaks/audiopeak_object.h"
#include "platform/files.h"
#include "platform/handle.h"
#include "platform/sync.h"

namespace kwpeaks {

namespace {

// The block is shared out in whole frames. It divides evenly by frames of 2, 3, 4, 6 and 8 bytes:
// 6-byte frames give 16384 per block.
constexpr DWORD kReadBlock = 98304;
// Also the largest record a build accepts, since a record has to fit in one output block.
constexpr DWORD kWriteBlock = 131072;
// Limit on the records BuildMemoryPeaks keeps. At 2048 frames per record it is passed once the
// stream reaches 131073 * 2048 = 268437504 frames.
constexpr LONG kMaxMemoryPeaks = 131072;
// Put in the in-memory header's samplesPerPeak when a build is cancelled with
// KWAUDIOPEAKBUILD_CANCELMARK, so that GetInfo reports this number afterwards.
constexpr LONG kCancelledSpp = 2097152;
// Upper limit for the count of frames still to come that is passed to Read beside the count
// actually wanted.
constexpr LONGLONG kHintCap = 0x10000000;

// Gives 0 for a width other than 8 or 16, which includes a header that has not been filled in yet.
int PeakTypeOfBits(DWORD bits) { return bits == 16 ? KWPEAKTYPE_16 : bits == 8 ? KWPEAKTYPE_8 : 0; }

// The phase step that spreads length frames over records evenly; -1 when it does not fit.
long long EvenStep(LONGLONG length, LONGLONG records) {
    // Adding records / 2 before the division rounds to the nearest step. 1000 frames over 4
    // records give a step of 250 frames' worth of phase, so each record covers slightly less than
    // a nominal 256 and no short one is left at the end. The kernels take the step as an int,
    // hence the limit.
    const double s = std::trunc((double(length) * KWAUDIOPEAK_PHASEONE + double(records / 2)) / double(records));
    return s > 2147483647.0 ? -1 : (long long)s;
}

// Whether a header lays its records out for this stream: the readers size what they copy
// into the caller's buffers by the header's channels and value width.
bool HeaderFitsStream(const tKWAUDIOPEAK_HEADER& h, const WAVEFORMATEX* f) {
    return h.magic == KWAUDIOPEAK_MAGIC && h.version < 2 && h.headerSize >= KWAUDIOPEAK_HEADERSIZE &&
           (h.bitsPerValue == 8 || h.bitsPerValue == 16) && f && h.channels == f->nChannels;
}

}  // namespace

// Maps a type to the one of equal sample width that the min/max kernels are asked for instead. 0
// means there is no such counterpart and the caller must use the type as it is or find another
// conversion.
int PlainSampleType(int st) {
    switch (st) {
    case KWST_PCM8S: return KWST_PCM8;
    case KWST_PCM16BE: return KWST_PCM16;
    case KWST_PCM24BE: return KWST_PCM24;
    case KWST_PCM32BE: return KWST_PCM32;
    default: return 0;
    }
}

// Only records the options; no file is touched before Init. Two flags depend on others: write
// sharing counts only together with read-only, and the temp copy only together with a temp file.
AudioPeak::AudioPeak(DWORD flags, LONG fileSpp, LONG memSpp)
    : createFlags_(flags),
      memOnly_((flags & KWAUDIOPEAK_MEMORYONLY) != 0),
      readOnly_((flags & KWAUDIOPEAK_READONLY) != 0),
      shareWrite_((flags & KWAUDIOPEAK_READONLY) && (flags & KWAUDIOPEAK_SHAREWRITE)),
      temp_((flags & KWAUDIOPEAK_TEMPFILE) != 0),
      buildTemp_((flags & KWAUDIOPEAK_BUILDTEMP) != 0),
      tempCopy_((flags & KWAUDIOPEAK_TEMPFILE) && (flags & KWAUDIOPEAK_TEMPCOPY)),
      hidden_((flags & KWAUDIOPEAK_HIDDEN) != 0),
      fileSpp_(fileSpp),
      memSpp_(memSpp),
      file_(INVALID_HANDLE_VALUE) {}

// The handle is closed before the delete, because Windows refuses to delete a file that is open
// without delete sharing. temp_ may also have been set during a build that fell back to the
// temporary folder, so those files go with the object too.
AudioPeak::~AudioPeak() {
    if (ownsReader_) delete reader_;
    FreeMemoryPeaks();
    CloseFile();
    if (!memOnly_ && temp_ && path_[0]) DeleteFileA(path_);
}

HRESULT AudioPeak::QueryInterface(const GUID& iid, void** out) {
    if (!out) return E_POINTER;
    if (!(iid == IID_IKwAudioPeak)) return E_NOINTERFACE;
    AddRef();
    *out = static_cast<IKwAudioPeak*>(this);
    return S_OK;
}

ULONG AudioPeak::AddRef() { return ULONG(InterlockedIncrement(&refs_)); }

// The count is returned from the local, as the object may already be gone.
ULONG AudioPeak::Release() {
    const LONG n = InterlockedDecrement(&refs_);
    if (n == 0) delete this;
    return ULONG(n);
}

// Returns S_OK when a valid peak file was found, S_FALSE when the object is usable but its peaks
// must still be built, and an error when it cannot work at all. The reader and its ownership are
// stored before any check, so the destructor frees an owned reader after a failure as well.
HRESULT AudioPeak::Init(CKwAudioPeakReader* reader, bool ownsReader, const char* tempFolder) {
    reader_ = reader;
    ownsReader_ = ownsReader;
    if (!memOnly_) {
        // Copying at most MAX_PATH - 2 characters leaves two bytes for the slash added below and
        // the terminator. With no folder given the system's is used, and "/" if that cannot be
        // had.
        if (tempFolder && *tempFolder) std::strncpy(tempFolder_, tempFolder, MAX_PATH - 2);
        else if (!GetTempPathA(MAX_PATH, tempFolder_) || !tempFolder_[0]) std::strcpy(tempFolder_, "/");
        KwAddSlashToPathName(tempFolder_, MAX_PATH);
    }
    // A null reader arrives here when the factory functions could not make one.
    if (!reader_) return E_OUTOFMEMORY;
    const WAVEFORMATEX* f = reader_->GetFormat();
    if (!f || f->wFormatTag == 0) return KWERR_PEAK_NOFORMAT;
    if (memOnly_) return S_FALSE;
    if (OpenFile() != S_OK) return S_FALSE;
    if (IsPeakFileValid()) return S_OK;
    // The stale file is closed so that a later build can create it again.
    CloseFile();
    return S_FALSE;
}

// Gives an empty string without a reader. The size must be at least 1, as the first and last bytes
// are written regardless.
void AudioPeak::MediaName(char* buffer, int size) {
    buffer[0] = 0;
    if (reader_) reader_->GetFileName(buffer, size);
    buffer[size - 1] = 0;
}

// The name is worked out once and kept in path_. Clearing path_[0] is how the other methods ask
// for a new one, for instance after switching to the temporary folder. Calling with a null buffer
// just makes sure the name exists. S_FALSE means no temp name could be made, and OpenFile and
// TryCreate turn that into E_FAIL.
HRESULT AudioPeak::GetPeakFileName(char* buffer, int size) {
    if (memOnly_ || !reader_) return E_FAIL;
    if (!path_[0]) {
        if (temp_) {
            if (!KwAudioPeak_MakeTempName(tempFolder_, path_, MAX_PATH)) {
                path_[0] = 0;
                return S_FALSE;
            }
            if (tempCopy_) {
                // Work on a copy of the peak file beside the media, when there is one.
                char media[MAX_PATH], beside[MAX_PATH];
                MediaName(media, MAX_PATH);
                KwAudioPeak_MakeFileName(media, reader_->GetStreamIndex(), beside, MAX_PATH);
                // A failed copy is not an error: whether there is a usable file is decided later,
                // when it is opened. FALSE lets the copy replace a file already at the temp name.
                if (CopyFileA(beside, path_, FALSE)) {
                    DWORD attr = GetFileAttributesA(path_);
                    if (attr != INVALID_FILE_ATTRIBUTES) {
                        // CopyFile carries the attributes over, and a copy left read-only could
                        // not be opened for writing.
                        attr &= ~FILE_ATTRIBUTE_READONLY;
                        if (hidden_) attr |= FILE_ATTRIBUTE_HIDDEN;
                        SetFileAttributesA(path_, attr);
                    }
                }
            }
        } else {
            char media[MAX_PATH];
            MediaName(media, MAX_PATH);
            KwAudioPeak_MakeFileName(media, reader_->GetStreamIndex(), path_, MAX_PATH);
        }
    }
    if (buffer && size > 0) {
        std::strncpy(buffer, path_, size_t(size) - 1);
        buffer[size - 1] = 0;
    }
    return S_OK;
}

// A short read counts as failure, so callers never see a partly filled buffer reported as good.
bool AudioPeak::ReadAt(LONGLONG offset, void* buffer, DWORD bytes) {
    if (file_ == INVALID_HANDLE_VALUE || KwSetFilePointer64(file_, offset, FILE_BEGIN) != offset) return false;
    DWORD got = 0;
    return ReadFile(file_, buffer, bytes, &got, nullptr) && got == bytes;
}

bool AudioPeak::WriteAt(LONGLONG offset, const void* buffer, DWORD bytes) {
    if (file_ == INVALID_HANDLE_VALUE || KwSetFilePointer64(file_, offset, FILE_BEGIN) != offset) return false;
    DWORD put = 0;
    return WriteFile(file_, buffer, bytes, &put, nullptr) && put == bytes;
}

// Opens an existing file and loads header_ from it; it does not create one. When the file is
// already open it returns at once and header_ stays as it is in memory, which matters during a
// build. For a memory-only peak success means that memory peaks are present.
HRESULT AudioPeak::OpenFile() {
    if (memOnly_) return memValid_ ? S_OK : E_FAIL;
    if (file_ != INVALID_HANDLE_VALUE) return S_OK;
    HRESULT hr = GetPeakFileName(nullptr, 0);
    if (hr != S_OK) return FAILED(hr) ? hr : E_FAIL;
    // Without FILE_SHARE_WRITE the open fails while another handle holds the file for writing; a
    // read-only peak can opt in to sharing through shareWrite_.
    file_ = CreateFileA(path_, readOnly_ ? GENERIC_READ : (GENERIC_READ | GENERIC_WRITE),
                        FILE_SHARE_READ | (shareWrite_ ? FILE_SHARE_WRITE : 0), nullptr, OPEN_EXISTING,
                        FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (file_ == INVALID_HANDLE_VALUE) return E_FAIL;
    BYTE bytes[KWAUDIOPEAK_HEADERSIZE];
    if (!ReadAt(0, bytes, sizeof bytes)) {
        // Shorter than a header: as good as absent.
        CloseFile();
        return E_FAIL;
    }
    KwAudioPeak_HeaderFromBytes(bytes, &header_);
    // Checked on every open, not only when the file was first found valid: the file may have
    // been replaced while it was closed, and what it says now decides how it is read. A file
    // that does not fit is as good as absent, and nothing of its header is kept.
    if (!HeaderFitsStream(header_, reader_ ? reader_->GetFormat() : nullptr)) {
        header_ = tKWAUDIOPEAK_HEADER{};
        CloseFile();
        return E_FAIL;
    }
    return S_OK;
}

void AudioPeak::CloseFile() {
    if (file_ != INVALID_HANDLE_VALUE) CloseHandle(file_);
    file_ = INVALID_HANDLE_VALUE;
}

// Compares header_ with the stream and media as they are now: layout, media time, length, and last
// whether the file is large enough. It works on the header in memory, so OpenFile must have loaded
// it first.
BOOL AudioPeak::IsPeakFileValid() {
    if (!reader_ || !HeaderFitsStream(header_, reader_->GetFormat())) return FALSE;
    if (!memOnly_) {
        char media[MAX_PATH];
        MediaName(media, MAX_PATH);
        if (header_.mediaDateTime != KwDosGetDateTime(media)) return FALSE;
    }
    if (header_.length != reader_->GetLength()) return FALSE;
    if (memOnly_) return memValid_ ? TRUE : FALSE;
    // A file that cannot hold the records its header promises (truncated, or a record length
    // of 0) is not trusted: it is rebuilt rather than read short.
    if (header_.samplesPerPeak == 0) return FALSE;
    {
        LARGE_INTEGER size{};
        WIN32_FILE_ATTRIBUTE_DATA data{};
        // The size comes from the handle when the file is open, otherwise from the directory
        // entry, so the check also works on a closed file.
        if (file_ != INVALID_HANDLE_VALUE) {
            if (!GetFileSizeEx(file_, &size)) return FALSE;
        } else if (path_[0] && GetFileAttributesExA(path_, GetFileExInfoStandard, &data)) {
            size.QuadPart = LONGLONG(ULONGLONG(data.nFileSizeHigh) << 32 | data.nFileSizeLow);
        } else {
            return FALSE;
        }
        const LONGLONG need = LONGLONG(header_.headerSize) +
                              KwAudioPeak_RecordCount(header_.length, header_.samplesPerPeak) *
                                  LONGLONG(KwAudioPeak_RecordBytes(header_));
        if (size.QuadPart < need) return FALSE;
    }
    return TRUE;
}

// CREATE_ALWAYS empties a file that is already there, so callers must have decided that the old
// peaks can go.
HRESULT AudioPeak::TryCreate() {
    HRESULT hr = GetPeakFileName(nullptr, 0);
    if (hr != S_OK) return FAILED(hr) ? hr : E_FAIL;
    file_ = CreateFileA(path_, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                        FILE_FLAG_SEQUENTIAL_SCAN | (hidden_ ? FILE_ATTRIBUTE_HIDDEN : FILE_ATTRIBUTE_NORMAL), nullptr);
    return file_ == INVALID_HANDLE_VALUE ? E_FAIL : S_OK;
}

// Fills in a fresh header and, unless memory-only, creates the file at its full size. The records
// hold no peaks yet; ComputeRecords fills them in.
HRESULT AudioPeak::CreatePeakFile(DWORD bits) {
    const WAVEFORMATEX* f = reader_->GetFormat();
    std::memset(&header_, 0, sizeof header_);
    header_.magic = KWAUDIOPEAK_MAGIC;
    header_.version = 1;
    header_.headerSize = KWAUDIOPEAK_HEADERSIZE;
    header_.bitsPerValue = bits;
    header_.channels = f->nChannels;
    // A requested record length outside the allowed range is replaced by the default, not clamped
    // to the nearest limit.
    header_.samplesPerPeak = DWORD((fileSpp_ >= KWAUDIOPEAK_MINSPP && fileSpp_ <= KWAUDIOPEAK_MAXSPP)
                                       ? fileSpp_
                                       : KWAUDIOPEAK_DEFAULTSPP);
    header_.length = reader_->GetLength();
    // A memory-only peak needs just the header, which BuildPeaks consults for the record length.
    if (memOnly_) return S_OK;

    CloseFile();
    if (FAILED(TryCreate())) {
        // A peak that was already in the temporary folder gets no second try, unless it was set to
        // build there; then one more temp name is tried.
        if (temp_ && !buildTemp_) return KWERR_PEAK_NOFORMAT;
        // The media folder cannot take it: a numbered file in the temporary folder instead.
        temp_ = true;
        // With temp_ set and the name cleared, the next TryCreate picks a temp name. temp_ stays
        // set, so the destructor will delete this file.
        path_[0] = 0;
        if (TryCreate() != S_OK) {
            path_[0] = 0;
            return KWERR_PEAK_CANTCREATE;
        }
    }
    // Makes WriteHeaderDate write the header even if the media's time equals the stored one.
    headerDirty_ = true;
    const DWORD rec = KwAudioPeak_RecordBytes(header_);
    const LONGLONG size = LONGLONG(header_.headerSize) + KwAudioPeak_RecordCount(header_.length, header_.samplesPerPeak) * rec;
    BYTE bytes[KWAUDIOPEAK_HEADERSIZE];
    // The media time in this first header is still 0. The real one is written by WriteHeaderDate
    // after the last record, so a file left behind by an interrupted build fails the date
    // comparison against media with a nonzero time.
    KwAudioPeak_HeaderToBytes(header_, bytes);
    static const BYTE zero[128] = {};
    bool ok = WriteAt(0, bytes, sizeof bytes) && KwSetFilePointer64(file_, size, FILE_BEGIN) == size &&
              SetEndOfFile(file_);
    if (ok && size > LONGLONG(header_.headerSize)) {
        // The last record is written so that the whole file exists at once.
        std::vector<BYTE> last(rec, 0);
        ok = WriteAt(size - rec, rec <= sizeof zero ? zero : last.data(), rec);
    }
    if (!ok) {
        CloseFile();
        DeleteFileA(path_);
        return KWERR_PEAK_WRITE;
    }
    return S_OK;
}

HRESULT AudioPeak::WriteHeaderBytes() {
    BYTE bytes[KWAUDIOPEAK_HEADERSIZE];
    KwAudioPeak_HeaderToBytes(header_, bytes);
    return WriteAt(0, bytes, sizeof bytes) ? S_OK : KWERR_PEAK_WRITE;
}

// Stamps the file with the media's current time, the value IsPeakFileValid compares. It belongs at
// the end of a change, after the records are written, because it is what makes the file count as
// up to date. The write is skipped when neither the header nor the time has changed.
HRESULT AudioPeak::WriteHeaderDate() {
    if (file_ == INVALID_HANDLE_VALUE) return E_UNEXPECTED;
    char media[MAX_PATH];
    MediaName(media, MAX_PATH);
    const DWORD date = KwDosGetDateTime(media);
    if (!headerDirty_ && date == header_.mediaDateTime) return S_OK;
    header_.mediaDateTime = date;
    return WriteHeaderBytes();
}

// Reads the stream block by block, converts it if needed, and lets the kernel gather each
// channel's minimum and maximum until a record's worth of phase has passed. Finished records
// collect in a buffer that is written out when full. CreatePeakFile must have run just before,
// since header_ gives the record layout and the file must be open.
HRESULT AudioPeak::ComputeRecords(DWORD flags, CKwAudioPeakProgress* progress) {
    if (memOnly_ || file_ == INVALID_HANDLE_VALUE) return KWERR_PEAK_NOFORMAT;
    HRESULT hr = reader_->Open();
    if (FAILED(hr)) return hr;
    const WAVEFORMATEX fmt = *reader_->GetFormat();
    const int st = KwAudio_GetSampleType(&fmt);
    const int ch = fmt.nChannels;
    const LONGLONG length = reader_->GetLength();
    const int peakType = PeakTypeOfBits(header_.bitsPerValue);
    const DWORD spp = header_.samplesPerPeak;
    const LONGLONG records = KwAudioPeak_RecordCount(length, spp);
    const DWORD rec = KwAudioPeak_RecordBytes(header_);
    // An empty stream has no records to divide by, so it takes any step that passes the check
    // below.
    long long step = records ? EvenStep(length, records) : KWAUDIOPEAK_PHASEONE;
    if (step < 0 || ch < 1 || fmt.nBlockAlign == 0) {
        reader_->Close();
        return E_FAIL;
    }
    // The kernel of the stream's type, else of a type the block is first converted to.
    int kernelType = st;
    KWAUDIOCOPYFUNC convert = nullptr;
    KWAUDIOPEAKMINMAXFUNC kernel = KwAudioPeak_GetMinMaxFunction(peakType, st);
    if (!kernel) {
        // Big-endian PCM goes to its plain twin of the same width; anything else goes to a 16-bit
        // or signed 8-bit type, depending on the peak width. The range test needs the big-endian
        // types to be consecutive in the enumeration.
        kernelType = (st >= KWST_PCM16BE && st <= KWST_PCM32BE) ? PlainSampleType(st)
                                                                  : (peakType == KWPEAKTYPE_16 ? KWST_PCM16 : KWST_PCM8S);
        convert = KwAudio_GetCopyFunction2(KWSAMPLETYPE(kernelType), KWSAMPLETYPE(st));
        kernel = convert ? KwAudioPeak_GetMinMaxFunction(peakType, kernelType) : nullptr;
        if (!kernel) {
            reader_->Close();
            return E_INVALIDARG;
        }
    }
    const DWORD kernelAlign = KwAudio_BytesFromSampleType(KWSAMPLETYPE(kernelType)) * ch;
    // Conversion happens in place, so a block must hold its frames both before and after it. If
    // 2-byte frames become 4-byte ones, a block takes 98304 / 4 = 24576 frames, not 49152.
    const DWORD frameRoom = std::max<DWORD>(fmt.nBlockAlign, kernelAlign);
    // Guarantees at least one frame per input block and one record per output block; the loops
    // below would not advance otherwise.
    if (frameRoom > kReadBlock || rec > kWriteBlock) {
        reader_->Close();
        return E_INVALIDARG;
    }
    char media[MAX_PATH];
    MediaName(media, MAX_PATH);
    // Progress runs from 0 to 10000. End is called even when Begin declines, so a caller can rely
    // on it to clean up.
    if (progress && !progress->Begin(media, 10000)) {
        progress->End(KWERR_PEAK_CANCELLED);
        reader_->Close();
        return KWERR_PEAK_CANCELLED;
    }
    // The header claims no frames while the build runs; the real length returns only after every
    // record is written. A failed build thus leaves a header whose length does not match the
    // stream.
    header_.length = 0;
    headerDirty_ = true;
    std::vector<tKWAUDIOPEAK_SAMPLESMINMAX> mm(static_cast<size_t>(ch));
    KwAudioPeak_InitMinMaxArray(kernelType, ch, mm.data());
    std::vector<BYTE> in(kReadBlock), out(kWriteBlock);
    // The phase and the gathered minima and maxima carry over from block to block, so a record may
    // span several blocks.
    int phase = 0;
    LONGLONG done = 0, recordsDone = 0, written = 0;
    DWORD outBytes = 0;
    const LONG perBlock = LONG(kReadBlock / frameRoom);
    // Records are written back to back after the header; written is the number of record bytes
    // already in the file.
    auto flush = [&]() -> HRESULT {
        if (!outBytes) return S_OK;
        if (!WriteAt(LONGLONG(header_.headerSize) + written, out.data(), outBytes)) return KWERR_PEAK_WRITE;
        written += outBytes;
        outBytes = 0;
        return S_OK;
    };
    // Takes as many records from the block as it can. The kernel's output position counts min/max
    // pairs, not bytes: with stereo 4-byte records and 12 bytes buffered, it is 3 * 2 = 6. The
    // recordsDone check stops rounding in the step from producing a record past the file's end,
    // and the buffer is flushed as soon as another record would not fit.
    auto emit = [&](const void** p, int* left) -> HRESULT {
        while (recordsDone < records &&
               kernel(out.data(), int(outBytes / rec) * ch, int(step), p, left, &phase, ch, mm.data())) {
            ++recordsDone;
            outBytes += rec;
            if (outBytes + rec > kWriteBlock) {
                const HRESULT w = flush();
                if (FAILED(w)) return w;
            }
        }
        return S_OK;
    };
    hr = S_OK;
    while (done < length && SUCCEEDED(hr)) {
        const LONG want = LONG(std::min<LONGLONG>(length - done, perBlock));
        LONG got = 0;
        HRESULT r = reader_->Read(done, std::min(length - done, kHintCap), in.data(), want, &got);
        if (got < 0 || got > want) got = want;  // a reader that overstates its count
        // The end-of-data code is tested before FAILED so that it is padded rather than ending the
        // build. A successful but short read is not padded; the next read simply continues where
        // it stopped.
        if (r == S_FALSE || r == KWERR_PEAK_ENDOFDATA || (r == S_OK && got == 0)) {
            // The data ended early (or the reader gave nothing): silence for the rest of the
            // request, so the build always moves on and ends.
            KwAudio_FillSilence(&fmt, in.data() + size_t(got) * fmt.nBlockAlign, DWORD(want - got));
            got = want;
        } else if (FAILED(r)) {
            hr = r;
            break;
        }
        if (convert) convert(in.data(), in.data(), got * ch, 1.0f);
        const void* p = in.data();
        int left = got;
        hr = emit(&p, &left);
        done += got;
        // The position is rounded to the nearest step: 24576 of 98304 frames report 2500. A false
        // return from Step cancels the build.
        if (progress && SUCCEEDED(hr) &&
            !progress->Step(LONGLONG(std::floor(double(done) * 10000.0 / double(length) + 0.5))))
            hr = KWERR_PEAK_CANCELLED;
    }
    if (SUCCEEDED(hr) && recordsDone < records) {
        // The even step may leave the last record a fraction short: close it with what it has.
        const void* p = in.data();
        int left = 0;
        // With the phase at a full step the kernel closes the record without being given more
        // frames.
        phase = int(step);
        hr = emit(&p, &left);
    }
    // Writes the last, partly filled output block.
    if (SUCCEEDED(hr)) hr = flush();
    if (progress) progress->End(hr);
    reader_->Close();
    if (SUCCEEDED(hr)) {
        // Only now does the header get its true length and media time, which is what lets the file
        // pass IsPeakFileValid.
        header_.length = length;
        hr = WriteHeaderDate();
    } else if (hr == KWERR_PEAK_CANCELLED && (flags & KWAUDIOPEAKBUILD_CANCELMARK)) {
        // Marks only the header in memory; BuildPeaks deletes the file itself after a cancelled
        // build.
        header_.samplesPerPeak = kCancelledSpp;
    }
    return hr;
}

// Keeps a valid file and returns KWS_PEAK_KEPT, or creates and computes a new one. Either way it
// then makes the memory peaks if they are wanted.
HRESULT AudioPeak::BuildPeaks(DWORD flags, CKwAudioPeakProgress* progress) {
    if (!reader_) return E_FAIL;
    HRESULT hr = S_OK;
    bool kept = false;
    if (!(flags & KWAUDIOPEAKBUILD_FORCE)) {
        if (OpenFile() == S_OK && IsPeakFileValid()) {
            // A valid 8-bit file also satisfies a request for 16 bits, unless the upgrade flag is
            // given as well.
            const bool upgrade = (flags & KWAUDIOPEAKBUILD_16BIT) && (flags & KWAUDIOPEAKBUILD_UPGRADE) &&
                                 header_.bitsPerValue == 8;
            kept = !upgrade;
        }
    }
    if (kept) {
        hr = KWS_PEAK_KEPT;
    } else {
        // Whatever is open (a stale file, or a valid one opened for reading only that a
        // forced build replaces) is closed: the file is made again for writing.
        CloseFile();
        // The switch to the temporary folder waits until here, so a valid file beside the media is
        // still found and kept by the check above.
        if (buildTemp_ && !temp_) {
            temp_ = true;
            path_[0] = 0;
        }
        hr = CreatePeakFile((flags & KWAUDIOPEAKBUILD_16BIT) ? 16 : 8);
        if (SUCCEEDED(hr) && !memOnly_) {
            hr = ComputeRecords(flags, progress);
            if (FAILED(hr)) {
                // The file already has its full size, so a partial one is removed rather than left
                // looking complete. It must be closed first to be deletable.
                CloseFile();
                DeleteFileA(path_);
            }
        }
        if (FAILED(hr)) return hr;
    }
    // A negative memSpp_ turns memory peaks off.
    if (memSpp_ >= 0) {
        LONG m = memSpp_;
        if (m < KWAUDIOPEAK_MINSPP || m > KWAUDIOPEAK_MAXSPP) m = memOnly_ ? 256 : 2048;
        // Memory peaks cannot be finer than the records they come from: with 4096 frames per file
        // record, a wish for 2048 becomes 4096.
        if (LONGLONG(m) < LONGLONG(header_.samplesPerPeak)) m = LONG(header_.samplesPerPeak);
        // The result is not passed on, so a stream with too many memory peaks still counts as
        // built.
        BuildMemoryPeaks(m, (flags & KWAUDIOPEAKBUILD_FORCE) != 0);
    }
    if (!keepOpen_) CloseFile();
    return hr;
}

// clear alone would keep the vector's capacity, hence the request to shrink it. Without memory
// peaks the object still has its file.
void AudioPeak::FreeMemoryPeaks() {
    memPeaks_.clear();
    memPeaks_.shrink_to_fit();
    memValid_ = false;
    memCount_ = memPeakSpp_ = 0;
}

// Condenses the whole stream into 8-bit peaks by asking GetPeaks for count records at once. The
// count is rounded down: 100000 frames at 2048 give 48, and those 48 cover the full range,
// including the last 1696 frames. A stream shorter than one record gets none, which is not an
// error.
HRESULT AudioPeak::BuildMemoryPeaks(LONG spp, bool force) {
    const LONGLONG length = reader_->GetLength();
    const int ch = reader_->GetFormat()->nChannels;
    if (length <= 0 || spp <= 0) return S_OK;
    const LONGLONG count = length / spp;
    if (count > kMaxMemoryPeaks) return E_INVALIDARG;
    if (count < 1) return S_OK;
    if (memValid_ && memCount_ == count && memPeakSpp_ == spp && !force) return S_OK;
    // Dropped before the new ones are made, so an early exit below leaves no memory peaks rather
    // than outdated ones.
    FreeMemoryPeaks();
    std::vector<int8_t> peaks;
    try {
        peaks.assign(size_t(count) * ch * 2, 0);
    } catch (...) {
        return E_OUTOFMEMORY;
    }
    LONG written = 0;
    GetPeaks(0, length, KWPEAKTYPE_8, peaks.data(), LONG(count), &written);
    if (written < 1) return S_OK;
    // Published only once GetPeaks has delivered something; memCount_ is the number it wrote,
    // which may be less than was asked for.
    memPeaks_ = std::move(peaks);
    memCount_ = written;
    memPeakSpp_ = spp;
    memValid_ = true;
    return S_OK;
}

// One min/max record (peak type) of the stream's frames [from, to), read in its own format.
HRESULT AudioPeak::ReduceFromReader(LONGLONG from, LONGLONG to, int peakType, BYTE* record) {
    const WAVEFORMATEX fmt = *reader_->GetFormat();
    int st = KwAudio_GetSampleType(&fmt);
    const int ch = fmt.nChannels;
    const int plain = PlainSampleType(st);
    KWAUDIOCOPYFUNC conv = plain ? KwAudio_GetCopyFunction2(KWSAMPLETYPE(plain), KWSAMPLETYPE(st)) : nullptr;
    // A type that has a plain twin must be converted; reading it unconverted would give
    // meaningless extremes.
    if (plain && !conv) return E_UNEXPECTED;
    if (plain) st = plain;
    KWAUDIOPEAKMINMAXFUNC k = KwAudioPeak_GetMinMaxFunction(peakType, st);
    if (!k || to <= from || fmt.nBlockAlign == 0 || ch > 32) return E_UNEXPECTED;
    std::vector<tKWAUDIOPEAK_SAMPLESMINMAX> mm(static_cast<size_t>(ch));
    KwAudioPeak_InitMinMaxArray(st, ch, mm.data());
    std::vector<BYTE> in(kReadBlock);
    // The frame size of the stream is enough here, because the plain types are as wide as the ones
    // they replace.
    const LONG perBlock = LONG(kReadBlock / fmt.nBlockAlign);
    HRESULT hr = reader_->Open();
    if (FAILED(hr)) return hr;
    int phase = 0;
    const int bigStep = 0x7FFFFFFF;  // never completes while frames are fed
    LONGLONG at = from;
    while (at < to) {
        LONG got = 0;
        hr = reader_->Read(at, std::min(to - at, kHintCap), in.data(), LONG(std::min<LONGLONG>(to - at, perBlock)), &got);
        if (hr != S_OK || got <= 0) break;
        if (conv) conv(in.data(), in.data(), got * ch, 1.0f);
        const void* p = in.data();
        int left = got;
        // Starting each block at phase 0 keeps a long range from ever adding up to the big step.
        // The running minima and maxima live in mm and are not reset.
        phase = 0;
        k(record, 0, bigStep, &p, &left, &phase, ch, mm.data());
        at += got;
    }
    reader_->Close();
    // S_FALSE tells AddSamples that there were no frames to read, as opposed to a read error.
    if (at == from) return FAILED(hr) ? hr : S_FALSE;
    const void* p = in.data();
    int left = 0;
    // Forces the single record out, with everything gathered so far.
    phase = bigStep;
    k(record, 0, bigStep, &p, &left, &phase, ch, mm.data());
    // A read that stops early without an error still yields a record of the frames that were
    // there; an error is returned even though the record has been filled in.
    return SUCCEEDED(hr) ? S_OK : hr;
}

// Recomputes the records touched by a range of new samples and writes them over the old ones.
// Where the range starts or ends inside a record, the frames outside it are taken into account
// too, so no record describes only part of its frames. A sampleType of 0 means the stream's own
// type.
HRESULT AudioPeak::AddSamples(const void* samples, LONGLONG start, LONG frames, int sampleType) {
    if (frames <= 0) return S_OK;
    if (!reader_ || !samples || start < 0) return E_INVALIDARG;
    if (header_.magic != KWAUDIOPEAK_MAGIC || header_.channels == 0 || header_.samplesPerPeak == 0) return E_UNEXPECTED;
    const WAVEFORMATEX fmt = *reader_->GetFormat();
    const int streamType = KwAudio_GetSampleType(&fmt);
    const int st = sampleType ? sampleType : streamType;
    const int ch = int(header_.channels);
    const int peakType = PeakTypeOfBits(header_.bitsPerValue);
    const DWORD rec = KwAudioPeak_RecordBytes(header_);
    const LONGLONG spp = header_.samplesPerPeak;
    if (!rec || ch != fmt.nChannels) return E_UNEXPECTED;
    // Unlike a build, this uses exactly spp frames per record, and that step must fit the kernel's
    // int phase.
    if (spp * KWAUDIOPEAK_PHASEONE > 0x7FFFFFFFLL) return E_FAIL;
    const int step = int(spp * KWAUDIOPEAK_PHASEONE);
    KWAUDIOPEAKMINMAXFUNC kernel = KwAudioPeak_GetMinMaxFunction(peakType, st);
    // The samples are not converted here, so their type needs a kernel of its own.
    if (!kernel) return E_UNEXPECTED;
    const LONGLONG end = start + frames;
    // last is exclusive. With 256 frames per record, 500 frames from 300 end at 800: first is 1
    // and last is 1055 / 256 = 4, so records 1 to 3 are rewritten.
    const LONGLONG first = start / spp, last = (end + spp - 1) / spp;
    std::vector<BYTE> out(size_t(last - first + 1) * rec);
    std::vector<tKWAUDIOPEAK_SAMPLESMINMAX> mm(static_cast<size_t>(ch));
    KwAudioPeak_InitMinMaxArray(st, ch, mm.data());
    HRESULT status = S_OK;
    if (start % spp) {
        // When the previous call ended inside this record, its gathered values serve as the start
        // and no reading is needed. Channels and peak width must match, since the kept bytes are
        // read back in that layout.
        if (cacheIndex_ == first && cacheChannels_ == ch && cachePeakType_ == peakType && rec <= sizeof cacheRecord_) {
            KwAudioPeak_PrimeMinMaxArray(st, ch, mm.data(), peakType, cacheRecord_);
        } else {
            // The frames of this record before the range come from the reader.
            std::vector<BYTE> seed(rec);
            const HRESULT r = ReduceFromReader(first * spp, start, peakType, seed.data());
            if (r == S_OK) KwAudioPeak_PrimeMinMaxArray(st, ch, mm.data(), peakType, seed.data());
            else if (SUCCEEDED(r)) status = r;
        }
    }
    // Starts the phase where the range falls in its first record: 300 lies 44 frames into record
    // 1, so the kernel closes that record at frame 512.
    int phase = int((start - first * spp) * KWAUDIOPEAK_PHASEONE);
    const void* p = samples;
    int left = frames;
    LONGLONG n = 0;
    while (n < last - first && kernel(out.data(), int(n) * ch, step, &p, &left, &phase, ch, mm.data())) ++n;
    // The kept record is used once at most; it is set again below only if this range also ends
    // inside a record.
    cacheIndex_ = -1;
    if (n < last - first) {
        // The range ends inside a record: close it with what was gathered and keep it.
        const void* q = samples;
        int none = 0;
        phase = step;
        kernel(out.data(), int(n) * ch, step, &q, &none, &phase, ch, mm.data());
        if (rec <= sizeof cacheRecord_) {
            // Kept before the tail is merged in. A following call replaces the frames of the tail,
            // so their old extremes must not be carried into it.
            std::memcpy(cacheRecord_, out.data() + size_t(n) * rec, rec);
            cacheIndex_ = first + n;
            cacheChannels_ = ch;
            cachePeakType_ = peakType;
        }
        ++n;
        // Frames past the stream's end do not exist: a range ending at 800 in record 3 merges
        // frames up to 1024, or up to 1000 if the stream stops there.
        const LONGLONG recordEnd = std::min(last * spp, reader_->GetLength());
        if (end < recordEnd) {
            // The rest of that record is already in the stream: merge it in.
            std::vector<BYTE> tail(rec);
            const HRESULT r = ReduceFromReader(end, recordEnd, peakType, tail.data());
            if (r == S_OK) {
                BYTE* dst = out.data() + size_t(n - 1) * rec;
                for (int v = 0; v < ch; ++v) {
                    if (peakType == KWPEAKTYPE_8) {
                        auto* d = reinterpret_cast<int8_t*>(dst) + v * 2;
                        const auto* t = reinterpret_cast<const int8_t*>(tail.data()) + v * 2;
                        d[0] = std::min(d[0], t[0]);
                        d[1] = std::max(d[1], t[1]);
                    } else {
                        int16_t d[2], t[2];
                        // The 16-bit values are copied out and back, so the record bytes need no
                        // particular alignment.
                        std::memcpy(d, dst + v * 4, 4);
                        std::memcpy(t, tail.data() + v * 4, 4);
                        d[0] = std::min(d[0], t[0]);
                        d[1] = std::max(d[1], t[1]);
                        std::memcpy(dst + v * 4, d, 4);
                    }
                }
            } else if (SUCCEEDED(r)) {
                status = r;
            }
        }
    }
    if (memOnly_) return E_UNEXPECTED;
    HRESULT hr = OpenFile();
    if (FAILED(hr)) return hr;
    if (!WriteAt(LONGLONG(header_.headerSize) + first * rec, out.data(), DWORD(n * rec))) {
        if (!keepOpen_) CloseFile();
        return KWERR_PEAK_WRITE;
    }
    headerDirty_ = true;
    // They were made from the old records and would no longer agree with the file.
    FreeMemoryPeaks();
    // Adding samples can lengthen the peaks but not shorten them; cutting back is SetLength's job.
    header_.length = std::max(header_.length, end);
    hr = WriteHeaderDate();
    if (!keepOpen_) CloseFile();
    return FAILED(hr) ? hr : status;
}

// Changes only the file's size and header. Records gained by a longer length hold no real peaks
// until AddSamples writes them.
HRESULT AudioPeak::SetLength(LONGLONG frames) {
    if (readOnly_) return E_FAIL;
    if (frames < 0) return E_INVALIDARG;
    if (OpenFile() != S_OK || memOnly_) return E_UNEXPECTED;
    Reserved(1);
    const LONGLONG size = LONGLONG(header_.headerSize) +
                          KwAudioPeak_RecordCount(frames, header_.samplesPerPeak) * KwAudioPeak_RecordBytes(header_);
    HRESULT hr = S_OK;
    if (KwSetFilePointer64(file_, size, FILE_BEGIN) != size || !SetEndOfFile(file_)) hr = KWERR_PEAK_WRITE;
    if (SUCCEEDED(hr)) {
        header_.length = frames;
        // The length has changed even if the media's time has not, so the header must be written.
        headerDirty_ = true;
        hr = WriteHeaderDate();
    }
    if (!keepOpen_) CloseFile();
    return hr;
}

// An open handle cannot gain write access, so the file is closed and opened again. The header is
// then stamped with the media's current time, after which the date check no longer finds the file
// stale.
HRESULT AudioPeak::MakeWritable() {
    if (readOnly_) {
        CloseFile();
        readOnly_ = false;
        shareWrite_ = false;
    }
    HRESULT hr = OpenFile();
    if (SUCCEEDED(hr) && !memOnly_) hr = WriteHeaderDate();
    if (!keepOpen_) CloseFile();
    return hr;
}

// The caller gets a plain pointer and no ownership; a reader owned by the peak is deleted with it.
HRESULT AudioPeak::GetReader(CKwAudioPeakReader** reader) {
    if (!reader) return E_POINTER;
    *reader = reader_;
    return S_OK;
}

HRESULT AudioPeak::GetHeader(void* buffer, DWORD size) {
    if (!buffer) return E_POINTER;
    // Clearing the whole buffer first leaves zeros after the header when the caller's buffer is
    // larger; a smaller one gets the header cut short.
    std::memset(buffer, 0, size);
    BYTE bytes[KWAUDIOPEAK_HEADERSIZE];
    KwAudioPeak_HeaderToBytes(header_, bytes);
    std::memcpy(buffer, bytes, std::min<DWORD>(size, KWAUDIOPEAK_HEADERSIZE));
    return S_OK;
}

// With openNow the file is opened whatever keep says, but without keep the next method that
// finishes its work on the file closes it.
HRESULT AudioPeak::SetKeepOpen(BOOL keep, BOOL openNow) {
    keepOpen_ = keep != 0;
    if (openNow) return OpenFile() == S_OK ? S_OK : KWERR_PEAK_NOFORMAT;
    if (!keep) CloseFile();
    return S_OK;
}

// Each output is optional. Memory peaks report 0 until they exist, and are always of the 8-bit
// type.
HRESULT AudioPeak::GetInfo(int* sampleType, LONG* fileSpp, int* filePeakType, LONG* memSpp, int* memPeakType) {
    if (sampleType) *sampleType = reader_ ? KwAudio_GetSampleType(reader_->GetFormat()) : 0;
    if (fileSpp) *fileSpp = LONG(header_.samplesPerPeak);
    if (filePeakType) *filePeakType = PeakTypeOfBits(header_.bitsPerValue);
    if (memSpp) *memSpp = memValid_ ? memPeakSpp_ : 0;
    if (memPeakType) *memPeakType = memValid_ ? KWPEAKTYPE_8 : 0;
    return S_OK;
}

// Moves the peak file along with its media. The handle is closed first because an open file could
// not be moved, and the old name is fetched before the reader learns its new one, as the peak's
// name is derived from it. GetPeakFileName fails without a reader, which keeps the use of reader_
// below valid.
HRESULT AudioPeak::Rename(const char* newMediaPath) {
    CloseFile();
    char old[MAX_PATH];
    HRESULT hr = GetPeakFileName(old, MAX_PATH);
    if (FAILED(hr)) return hr;
    hr = reader_->SetFileName(newMediaPath);
    if (FAILED(hr)) return hr;
    path_[0] = 0;
    hr = GetPeakFileName(nullptr, 0);
    if (hr == S_OK && MoveFileA(old, path_)) return OpenFile();
    // The peak file is still under its old name, so that name is put back; the reader keeps the
    // new media name.
    std::memcpy(path_, old, sizeof path_);  // same size, terminated
    return FAILED(hr) ? hr : KWERR_PEAK_WRITE;
}

}  // namespace kwpeaks

// Hands out a peak for both S_OK, when valid peaks were found, and S_FALSE, when BuildPeaks is
// still needed. A reader passed in stays the caller's to free, and mediaPath is then not used;
// otherwise one is made from mediaPath and belongs to the peak.
HRESULT KwAudioPeak_CreateInstance(IKwAudioPeak** out, CKwAudioPeakReader* reader, const char* mediaPath,
                                   const char* tempFolder, LONG fileSpp, LONG memSpp, DWORD flags) {
    if (!out) return E_POINTER;
    *out = nullptr;
    auto* peak = new (std::nothrow) kwpeaks::AudioPeak(flags, fileSpp, memSpp);
    if (!peak) return E_OUTOFMEMORY;
    bool owns = false;
    if (!reader) {
        CKwAudioPeakReader* own = nullptr;
        KwAudio_CreateWaveFileStreamReader(&own, mediaPath);
        reader = own;
        owns = true;
    }
    const HRESULT hr = peak->Init(reader, owns, tempFolder);
    if (FAILED(hr)) {
        peak->Release();
        return hr;
    }
    *out = peak;
    return hr;
}

// The same record length serves for the header and the memory peaks. Success is reported as
// S_FALSE, because nothing is computed until BuildPeaks is called. The format and samples are used
// only when no reader is given.
HRESULT KwAudioPeak_CreateMemoryInstance(IKwAudioPeak** out, CKwAudioPeakReader* reader, const WAVEFORMATEX* format,
                                         const void* samples, LONGLONG frames, LONG samplesPerPeak, DWORD flags) {
    if (!out) return E_POINTER;
    *out = nullptr;
    auto* peak = new (std::nothrow) kwpeaks::AudioPeak(flags | KWAUDIOPEAK_MEMORYONLY, samplesPerPeak, samplesPerPeak);
    if (!peak) return E_OUTOFMEMORY;
    bool owns = false;
    if (!reader) {
        reader = KwAudio_CreateMemoryReader(format, samples, frames);
        owns = true;
    }
    const HRESULT hr = peak->Init(reader, owns, nullptr);
    if (FAILED(hr)) {
        peak->Release();
        return hr;
    }
    *out = peak;
    return hr;
}

HRESULT KwAudioPeak_HandleMediaRename(IKwAudioPeak* peak, const char* newMediaPath, DWORD) {
    if (!peak || !newMediaPath) return E_POINTER;
    // The cast is unchecked, so the peak must be one made by the functions above.
    return static_cast<kwpeaks::AudioPeak*>(peak)->Rename(newMediaPath);
}
