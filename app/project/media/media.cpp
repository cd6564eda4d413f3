// The media object: creation for a file, the time check that notices changes on disk, the
// reader opened through the FileIO manager, the stream list built from the reader, closing
// and destruction, the last error and the stream accessors; what the reader tells besides
// samples (stream names, the file-format object, markers) and the one-line description of a
// media. Peaks, memory copies and proxies are not here. UI thread and background worker,
// under the project writer lock.
#include "app/project/media/media.h"

#include "app/project/media/medialoop.h"
#include "app/project/media/mediapeaks.h"
#include "app/project/media/videoprofiles.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "app/project/model/mediastream.h"
#include "app/project/model/project.h"
#include "app/project/model/musictext.h"
#include "app/render/asyncreader.h"
#include "app/render/mediastream.h"
#include "kernel/foundation/kwstring.h"
#include "kernel/foundation/printf.h"
#include "kernel/media/chunks/fmmeta.h"
#include "kernel/media/fileio/fileioifaces.h"
#include "platform/files.h"
#include "platform/memory.h"
#include "platform/sync.h"
#include "platform/text.h"
#include "kernel/foundation/installcheck.h"

namespace {

// Carries a file from its path to streams that can be read, and back to closed. Creating or
// reopening a media runs the repair hook, then the time check, then opens one reader held by the
// media, and matches the reader's streams to the stream list. A stream starts out marked unusable,
// and its set-up routine clears the mark once an interface, a format and a length are in place.
// Failures are returned as results and also stored as the media's one last error, so a later
// message replaces an earlier one. Closing releases the stream interfaces before the reader but
// keeps the stream records, so a reopened file can be matched to them.
IKwFileIOManager* g_manager = nullptr;
KwMidiReaderFn g_midiReader = nullptr;
KwMediaRepairFn g_repair = nullptr;
// Incremented before use, so the first stream gets id 1.
LONG g_nextStreamId = 0;

const char kMsgMissing[] = "The media file could not be located.";
const char kMsgConflict[] =
    "The format of the media file conflicts with the way it was previously used in the current project. This could "
    "be due to the number and type of streams changing.";
const char kMsgError[] = "An error occurred opening the media file.";

// Bytes of format record that AppendStream reserves behind a stream object. The copies in
// SetUpAudio (18 bytes) and SetUpVideo (one BITMAPINFOHEADER) must fit in them. A type with size
// 0, such as a still, gets a null format pointer.
DWORD FormatSize(DWORD type) {
    switch (type) {
        case KWSTREAM_AUDIO:
            return 18;
        case KWSTREAM_VIDEO:
            return 1064;
        case KWSTREAM_MIDI:
            return 16;
        default:
            return 0;
    }
}

// A type not listed becomes KWSTREAM_NONE, which Media_BuildStreamList keeps in the list as a
// stream that cannot be opened, so that the list still has one entry per stream of the file.
DWORD FromReaderType(DWORD t) {
    switch (t) {
        case KWFIO_STREAM_AUDIO:
            return KWSTREAM_AUDIO;
        case KWFIO_STREAM_VIDEO:
            return KWSTREAM_VIDEO;
        case KWFIO_STREAM_MIDI:
            return KWSTREAM_MIDI;
        case KWFIO_STREAM_STILL:
            return KWSTREAM_STILL;
        default:
            return KWSTREAM_NONE;
    }
}

// Results without a text of their own fall back to the general message. Callers return before
// asking for KW_E_UNPLAYABLE, because the stream has then already stored a more exact reason that
// this text would overwrite.
const char* MessageFor(HRESULT hr) {
    if (hr == KWMEDIA_E_MISSING) return kMsgMissing;
    if (hr == KWMEDIA_E_STREAMSCHANGED) return kMsgConflict;
    return kMsgError;
}

// Hands back the result it was given, so a set-up routine can store its message and fail in one
// statement. The outcome of storing is ignored: when memory runs out the text is lost but the
// status and the returned result stand.
HRESULT StoreStreamMessage(tKWMEDIA* m, HRESULT hr, const char* fmt, LONG index) {
    char text[300];
    KwPrintFN(text, sizeof(text), fmt, index);
    Media_SetLastError(m, hr, text);
    return hr;
}

// Drops the stream's interface and leaves its flags, format and length alone, so the record can
// still be shown or set up again. Calling it on a stream that is already closed does nothing.
void CloseStream(tKWMEDIASTREAM* s) {
    if (s->iface) {
        // The reader may still hold queued or cached blocks of the stream: they go first, so
        // that its worker never reads a stream that is gone, nor hands a later stream at the
        // same address this one's frames.
        if (s->type == KWSTREAM_AUDIO && g_pAsyncReader)
            AsyncRead_CancelOwnerRequests(g_pAsyncReader, static_cast<IKwReadAudioStream*>(s->iface));
        s->iface->Release();
        s->iface = nullptr;
    }
}

// The stream object with its format record behind it in the same block.
HRESULT AppendStream(tKWMEDIA* m, DWORD type, tKWMEDIASTREAM** out) {
    const SIZE_T size = sizeof(tKWMEDIASTREAM) + FormatSize(type);
    void* item = nullptr;
    HRESULT hr = KwList_AllocItem(m->streams, size, &item);
    if (FAILED(hr)) return hr;
    // Zeroing the block makes the interface and proxy reader start as null, which CloseStream and
    // the closing code test before releasing them.
    std::memset(item, 0, size);
    auto* s = static_cast<tKWMEDIASTREAM*>(item);
    // Sets both indexes to -1 and the enabled flag; the callers of AppendStream overwrite the
    // indexes once it succeeds.
    Media_InitStream(s);
    s->type = type;
    s->media = m;
    // The format record starts right behind the struct in the same allocation, so it goes with the
    // list item and must not be freed on its own.
    s->format = FormatSize(type) ? reinterpret_cast<BYTE*>(s + 1) : nullptr;
    // Until this succeeds the item allocated above is only pending, so a failure has to drop it
    // explicitly.
    hr = KwList_InsertList(m->streams, -1, nullptr, -1);
    if (FAILED(hr)) {
        KwList_DeleteList(m->streams, -1, -1, FALSE);  // frees the pending item
        return hr;
    }
    *out = s;
    return S_OK;
}

// A stream that plays from its proxy reads stream 0 of the proxy file instead.
HRESULT SetUpAudio(tKWMEDIA* m, tKWMEDIASTREAM* s) {
    // The proxy is used only when both the flag is set and its reader is open; otherwise the
    // stream reads from the media's own reader.
    IKwMediaFile* reader = (s->flags & KWSTREAM_ONPROXY) && s->proxyReader ? s->proxyReader : m->reader;
    const DWORD index = reader == m->reader ? static_cast<DWORD>(s->fileIndex) : 0;
    if (!reader) return E_FAIL;
    IKwReadAudioStream* as = nullptr;
    HRESULT hr = reader->OpenStream(index, IID_IKwReadAudioStream, reinterpret_cast<void**>(&as));
    if (FAILED(hr)) {
        s->flags |= KWSTREAM_CANNOTOPEN;
        if (hr == KWMEDIA_E_CODEC)
            return StoreStreamMessage(m, hr, "Stream %d cannot be opened because of a missing audio codec.",
                                      s->fileIndex);
        return StoreStreamMessage(m, hr, "Stream %d cannot be opened because of an unknown error.", s->fileIndex);
    }
    // No interface is stored in the stream until the checks below have passed, so each refusal
    // releases the local one and leaves the stream closed.
    WAVEFORMATEX wfx{};
    ULONGLONG frames = 0;
    hr = as->GetFormat(&wfx);
    if (SUCCEEDED(hr)) hr = as->GetLength(&frames);
    // A zero sample rate would divide by zero in the length calculation below, and a zero block
    // size describes no audio frame, so both are refused as corrupt.
    if (FAILED(hr) || !wfx.nSamplesPerSec || !wfx.nBlockAlign) {
        as->Release();
        s->flags |= KWSTREAM_CANNOTOPEN;
        return StoreStreamMessage(m, KWMEDIA_E_CORRUPT,
                                  "Stream %d cannot be opened because the format was either unknown or corrupt.",
                                  s->fileIndex);
    }
    if (!AudioChain_IsPlayableRate(wfx.nSamplesPerSec)) {
        // The renderer refuses the rate: the stream is not offered for play, and the media
        // says why rather than staying silent.
        as->Release();
        s->flags |= KWSTREAM_CANNOTOPEN;
        char text[300];
        // The rate is printed as a signed number, so it is capped at 0x7FFFFFFF first; a larger
        // value would show as negative.
        KwPrintFN(text, sizeof(text),
                  "Stream %d cannot be played because its sample rate (%d Hz) is outside the range of 1000 to 768000 Hz.",
                  s->fileIndex, static_cast<LONG>(std::min<DWORD>(wfx.nSamplesPerSec, 0x7FFFFFFF)));
        Media_SetLastError(m, KW_E_UNPLAYABLE, text);
        return KW_E_UNPLAYABLE;
    }
    // Copies 18 bytes, exactly the size FormatSize reserves for audio; a larger copy would run
    // past the end of the stream's block.
    std::memcpy(s->format, &wfx, 18);
    // The stream takes over the reference from OpenStream. An earlier interface is not released
    // here, so callers must have closed the stream or found it without one.
    s->iface = as;
    s->lengthFrames = static_cast<LONGLONG>(frames);
    s->sampleRate = wfx.nSamplesPerSec;
    s->blockAlign = wfx.nBlockAlign;
    // Length in 100 ns units: 88200 frames at 44100 Hz give 88200 * 10000000 / 44100 = 20000000,
    // which is 2 seconds. The fraction is cut off, not rounded.
    s->length = static_cast<LONGLONG>(frames * 10000000ull / wfx.nSamplesPerSec);
    // Success takes back both marks, including the unusable one that callers may set before the
    // attempt.
    s->flags &= ~(KWSTREAM_UNUSABLE | KWSTREAM_CANNOTOPEN);
    return S_OK;
}

// Whether the reader hands out a file-format object.
BOOL HasFileFormat(IKwMediaFile* reader) {
    IKwMediaFileInfo* info = nullptr;
    if (FAILED(reader->QueryInterface(IID_IKwMediaFileInfo, reinterpret_cast<void**>(&info))) || !info) return FALSE;
    IKwMediaFileFormat* format = nullptr;
    // The object is fetched only to learn whether it exists. It is released whatever the result
    // says, and the answer is TRUE only when the call succeeded and gave an object.
    const HRESULT hr = info->GetFileFormat(&format);
    info->Release();
    if (format) format->Release();
    return SUCCEEDED(hr) && format ? TRUE : FALSE;
}

// A MIDI stream keeps the reader's sequence interface; its length is the sequence's on the
// current tempo map.
HRESULT SetUpMidi(tKWMEDIA* m, tKWMEDIASTREAM* s) {
    // Unlike video, the new sequence is fetched first and the old interface is closed only once
    // that worked, so a failed attempt leaves the earlier interface in place while the stream is
    // flagged as not openable.
    IKwMidiSequence* seq = nullptr;
    HRESULT hr = m->reader ? m->reader->OpenStream(static_cast<DWORD>(s->fileIndex), IID_IKwMidiSequence,
                                                   reinterpret_cast<void**>(&seq))
                           : E_FAIL;
    // Success without an object counts as a failure too, and is turned into E_FAIL so that the
    // caller sees an error.
    if (FAILED(hr) || !seq) {
        s->flags |= KWSTREAM_CANNOTOPEN;
        return StoreStreamMessage(m, FAILED(hr) ? hr : E_FAIL,
                                  "Stream %d cannot be opened because of an unknown error.", s->fileIndex);
    }
    CloseStream(s);
    s->iface = seq;
    LONGLONG length = 0;
    // A sequence that cannot tell its length is still usable; the stream then keeps the length it
    // had, 0 for a new stream.
    if (SUCCEEDED(seq->GetLengthTime(&length))) s->length = length;
    s->flags &= ~(KWSTREAM_UNUSABLE | KWSTREAM_CANNOTOPEN);
    return S_OK;
}

// A video stream keeps the reader's video stream interface, with its frame count, frame rate
// and picture format; its video format record takes the reader's frame rate and pixel aspect,
// what the video media profiles say of the rest (for an enabled stream), and an undefined
// field order becomes progressive.
HRESULT SetUpVideo(tKWMEDIA* m, tKWMEDIASTREAM* s) {
    CloseStream(s);  // an interface of an earlier reader goes whatever this one gives
    IKwReadVideoStream* vs = nullptr;
    HRESULT hr = m->reader ? m->reader->OpenStream(static_cast<DWORD>(s->fileIndex), IID_IKwReadVideoStream,
                                                   reinterpret_cast<void**>(&vs))
                           : E_FAIL;
    if (FAILED(hr) || !vs) {
        s->flags |= KWSTREAM_CANNOTOPEN;
        if (hr == KWMEDIA_E_CODEC)
            return StoreStreamMessage(m, hr, "Stream %d cannot be opened because of a missing video codec.",
                                      s->fileIndex);
        return StoreStreamMessage(m, FAILED(hr) ? hr : E_FAIL, "Stream %d cannot be opened because of an unknown error.",
                                  s->fileIndex);
    }
    BITMAPINFOHEADER bih{};
    ULONGLONG frames = 0;
    double rate = 0.0, aspect = 1.0;
    hr = vs->GetFormat(&bih);
    if (SUCCEEDED(hr)) hr = vs->GetLength(&frames);
    if (SUCCEEDED(hr)) hr = vs->GetFrameRate(&rate, &aspect);
    // A negative height is accepted and a zero height is not. The negated comparison also catches
    // a rate that is not a number, and isfinite catches infinity. A rate of 0 passes: such a
    // stream gets length 0 and is described as a still.
    if (FAILED(hr) || bih.biWidth <= 0 || bih.biHeight == 0 || !(rate >= 0.0) || !std::isfinite(rate)) {
        vs->Release();
        s->flags |= KWSTREAM_CANNOTOPEN;
        return StoreStreamMessage(m, KWMEDIA_E_CORRUPT,
                                  "Stream %d cannot be opened because the format was either unknown or corrupt.",
                                  s->fileIndex);
    }
    s->iface = vs;
    std::memcpy(s->format, &bih, sizeof(bih));
    s->frameRate = rate;
    // The cap is 2^47 - 1, small enough for a double to hold exactly, so the conversion in the
    // next line loses nothing.
    s->lengthFrames = static_cast<LONGLONG>(std::min<ULONGLONG>(frames, 0x7FFFFFFFFFFFull));
    // Rounded to the nearest 100 ns unit: 250 frames at 25 fps give 250 / 25 * 1e7 = 100000000,
    // which is 10 seconds. The test on the rate avoids dividing by zero.
    s->length = rate > 0.0 ? static_cast<LONGLONG>(double(s->lengthFrames) / rate * 1e7 + 0.5) : 0;
    VideoFormatInfo info{};
    // A pixel aspect that is zero, negative or not finite is replaced by 1.0, so the record does
    // not carry it on.
    VideoFormat_Init(&info, rate, -1, aspect > 0.0 && std::isfinite(aspect) ? aspect : 1.0);
    // The profiles get the height as a positive number, since the sign of the header's height is
    // not part of the picture size.
    if (s->flags & KWSTREAM_ENABLED)
        VideoProfiles_Apply(&info, nullptr, nullptr, bih.biWidth, bih.biHeight < 0 ? -bih.biHeight : bih.biHeight,
                            rate, bih.biBitCount);
    // Runs after the profiles, so it only fills in a field order that they have left undefined.
    if (info.fieldOrder == -1) info.fieldOrder = 0;
    std::memcpy(s->videoFormat, &info, sizeof(info));
    s->flags &= ~(KWSTREAM_UNUSABLE | KWSTREAM_CANNOTOPEN);
    return S_OK;
}

// Marks the stream unusable before the attempt, so that an early failure leaves it marked; the
// routines below clear the mark on success. Audio streams must be closed by the caller, while the
// video and MIDI routines close an old interface themselves. Types without a routine, stills among
// them, end as streams that cannot be opened.
HRESULT SetUpStream(tKWMEDIA* m, tKWMEDIASTREAM* s) {
    s->flags |= KWSTREAM_UNUSABLE;
    if (s->type == KWSTREAM_AUDIO) return SetUpAudio(m, s);
    if (s->type == KWSTREAM_MIDI) return SetUpMidi(m, s);
    if (s->type == KWSTREAM_VIDEO) return SetUpVideo(m, s);
    s->flags |= KWSTREAM_CANNOTOPEN;
    return StoreStreamMessage(m, KWMEDIA_E_CORRUPT,
                              "Stream %d cannot be opened because the format was either unknown or corrupt.",
                              s->fileIndex);
}

}  // namespace

// The next id to hand out, not the last one used: Media_Create increments it atomically and
// subtracts 1, so the first media gets id 1.
LONG Media_NextId = 1;

// The installed function is tried before the FileIO manager each time a media needs a reader. It
// has to answer exactly S_OK and give an object to be used; null removes it.
void Media_SetMidiFileReader(KwMidiReaderFn reader) {
    g_midiReader = reader;
}

BOOL Media_HasMidiFileReader() {
    return g_midiReader != nullptr;
}

// The hook gets the media's file name before its time stamp is read, on creation and on reopening
// while no reader is open. Null turns it off.
void Media_SetFileRepair(KwMediaRepairFn repair) {
    g_repair = repair;
}
KW_INSTALL_SLOTS("media's take recovery", g_repair);
KW_INSTALL_SLOTS("media's MIDI file reader", g_midiReader);

// Returns a pointer into the given path, so it is valid only as long as that string.
// "C:\loops\kick.wav" gives "kick.wav", a path without separators comes back whole, and one that
// ends in a separator gives an empty string.
const char* Media_BaseName(const char* path) {
    if (!path) return "";
    const char* base = path;
    for (const char* p = path; *p; ++p)
        if (*p == '/' || *p == '\\') base = p + 1;
    return base;
}

// Kept as a plain pointer without a reference of its own, so the caller must keep the manager
// alive for as long as files may be opened.
void Media_SetFileIOManager(IKwFileIOManager* manager) {
    g_manager = manager;
}
// No reference is added for the caller, who must not release the result.
IKwFileIOManager* Media_GetFileIOManager() {
    return g_manager;
}

// The old text is freed before the new one is copied, so text must not point at the media's own
// stored message. The status is stored even when memory for the text runs out. A null text removes
// the message and leaves just the status.
HRESULT Media_SetLastError(tKWMEDIA* m, HRESULT status, const char* text) {
    if (!m) return E_POINTER;
    m->lastStatus = status;
    std::free(m->lastMessage);
    m->lastMessage = nullptr;
    if (!text) return S_OK;
    m->lastMessage = static_cast<char*>(std::malloc(std::strlen(text) + 1));
    if (!m->lastMessage) return E_OUTOFMEMORY;
    std::memcpy(m->lastMessage, text, std::strlen(text) + 1);
    return S_OK;
}

// The status is delivered even when the text does not fit. The buffer needs room for the
// terminator: a message of 5 characters needs size 6, and with size 5 the text comes back empty
// with E_INVALIDARG. A text is never cut short.
HRESULT Media_GetLastError(const tKWMEDIA* m, HRESULT* status, char* text, DWORD size) {
    if (!m) return E_POINTER;
    if (status) *status = m->lastStatus;
    if (!text || !size) return S_OK;
    const char* msg = m->lastMessage ? m->lastMessage : "";
    if (std::strlen(msg) >= size) {
        text[0] = 0;
        return E_INVALIDARG;
    }
    std::memcpy(text, msg, std::strlen(msg) + 1);
    return S_OK;
}

const char* Media_GetFileName(const tKWMEDIA* m) {
    return m ? m->fileName : "";
}

// Changes the recorded source path only; the name the file is opened by stays as it is.
void Media_SetSourcePath(tKWMEDIA* m, const char* path) {
    if (m && path) KwStrCopyN(m->sourcePath, path, sizeof(m->sourcePath));
}

// Has two success values: 1 when the last write time equals the stored one, 0 when it differs.
// Callers must compare with 0 to notice a change, since SUCCEEDED holds for both. A new media has
// a zero time stamp, so its first check reports a change.
HRESULT Media_CheckFileTime(tKWMEDIA* m) {
    if (!m) return E_POINTER;
    // Only read here, never exclusively: other threads and processes open the same file at the
    // same moment (the format lookup, the peak and loop readers, a second start) and an
    // exclusive hold would make their opens, or this one, fail as if the file were missing.
    // A first open that refuses others' writing tells whether anyone is writing it.
    HANDLE h = CreateFileA(m->fileName, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0,
                           nullptr);
    BOOL writable = h != INVALID_HANDLE_VALUE;
    // Another program writing the file (a recording) still lets it be read.
    if (!writable)
        h = CreateFileA(m->fileName, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                        OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        // Forgetting the time makes the file count as changed when it turns up again, even if it
        // is the same file.
        m->fileTime = FILETIME{};
        return KWMEDIA_E_MISSING;
    }
    // Nobody else is writing, but the read-only attribute can still rule writing out, so the file
    // counts as writable only when both tests pass.
    if (writable) {
        const DWORD attrs = GetFileAttributesA(m->fileName);
        writable = attrs != INVALID_FILE_ATTRIBUTES && !(attrs & FILE_ATTRIBUTE_READONLY);
    }
    m->writable = writable;
    FILETIME t{};
    const BOOL ok = GetFileTime(h, nullptr, nullptr, &t);
    CloseHandle(h);
    // Leaves the stored time untouched, so the next check still compares with the last time that
    // could be read.
    if (!ok) return E_FAIL;
    const bool same = t.dwLowDateTime == m->fileTime.dwLowDateTime && t.dwHighDateTime == m->fileTime.dwHighDateTime;
    m->fileTime = t;
    return same ? 1 : 0;
}

// Opens the reader once and keeps it in the media; later calls reuse it. The MIDI reader is asked
// first, and a file it does not take goes to the FileIO manager. With out given, the caller gets a
// reference of its own to release; with null the call just makes sure that the reader is open.
HRESULT Media_OpenReader(tKWMEDIA* m, IKwMediaFile** out) {
    if (out) *out = nullptr;
    if (!m) return E_POINTER;
    if (!m->reader) {
        IKwMediaFile* midi = nullptr;
        if (g_midiReader && g_midiReader(m->fileName, &midi) == S_OK && midi) {
            m->reader = midi;
            m->readerHasFormat = HasFileFormat(midi);
        }
    }
    if (!m->reader) {
        if (!g_manager) return E_FAIL;
        // The conversion fails when the name with its terminator does not fit into KW_NAME_MAX
        // wide characters, and the open ends here with E_INVALIDARG.
        WCHAR wide[KW_NAME_MAX];
        if (!MultiByteToWideChar(CP_ACP, 0, m->fileName, -1, wide, KW_NAME_MAX)) return E_INVALIDARG;
        HRESULT hr = g_manager->OpenFile(wide, &m->reader);
        if (FAILED(hr)) {
            // OpenFile writes straight into the media's field, so it is reset on failure:
            // elsewhere a non-null reader is taken to mean that the file is open.
            m->reader = nullptr;
            return hr;
        }
        if (!m->reader) return E_FAIL;
        m->readerHasFormat = HasFileFormat(m->reader);
    }
    if (out) {
        m->reader->AddRef();
        *out = m->reader;
    }
    return S_OK;
}

// Matches the reader's streams to the list, or creates the list on first use. Existing stream
// objects are updated in place, so project pointers to them stay valid. A stream that cannot be
// set up does not stop the build; it turns the result into KWMEDIA_S_WARNINGS.
HRESULT Media_BuildStreamList(tKWMEDIA* m) {
    if (!m) return E_POINTER;
    HRESULT hr = Media_OpenReader(m, nullptr);
    if (FAILED(hr)) return hr;
    DWORD n = 0;
    hr = m->reader->GetStreamCount(&n);
    if (FAILED(hr)) return hr;
    if (n > 4096) return KWMEDIA_E_CORRUPT;  // a reader's count is outside input; keep it bounded
    if (!m->streams) {
        hr = KwList_CreateExZ(&m->streams, sizeof(void*), 0, 0, KWLIST_HEAPITEMS | KWLIST_ANYTHREAD, 0, 0, 0);
        if (FAILED(hr)) return hr;
    } else if (Media_GetStreamCount(m) != static_cast<LONG>(n)) {
        // Checked before any stream is touched, so a file with a different number of streams
        // leaves the existing list exactly as it was.
        return KWMEDIA_E_STREAMSCHANGED;
    }
    bool warning = false, refusedRate = false;
    // Indexed by stream type, so each KWSTREAM_ value that FromReaderType returns must stay below
    // 6.
    LONG typeCounts[6] = {};
    for (DWORD i = 0; i < n; ++i) {
        DWORD readerType = 0;
        WAVEFORMATEX wfx{};
        hr = m->reader->GetStreamInfo(i, &readerType, &wfx);
        const DWORD type = SUCCEEDED(hr) ? FromReaderType(readerType) : KWSTREAM_NONE;
        // The number of the stream among those of its type: audio, video, audio gives 0, 0, 1.
        // Together with the type it finds the matching stream of an earlier build, even when the
        // order in the file has changed.
        const LONG typeIndex = typeCounts[type]++;
        tKWMEDIASTREAM* s = Media_GetStreamOfType(m, type, typeIndex);
        if (s) {
            // SetUpAudio overwrites the interface without releasing it, so an audio stream is
            // closed here first.
            if (type == KWSTREAM_AUDIO) CloseStream(s);
        } else {
            hr = AppendStream(m, type, &s);
            if (FAILED(hr)) return hr;
        }
        // Written on reuse as well, since a stream found by type and number may now sit at another
        // place in the file.
        s->fileIndex = static_cast<LONG>(i);
        s->typeIndex = typeIndex;
        if (type == KWSTREAM_NONE) {
            s->flags |= KWSTREAM_UNUSABLE | KWSTREAM_CANNOTOPEN;
            warning = true;
            continue;
        }
        const HRESULT set = SetUpStream(m, s);
        if (FAILED(set)) warning = true;
        if (set == KW_E_UNPLAYABLE) refusedRate = true;
    }
    // A file whose only playable content is at a rate the renderer refuses stays offline with
    // that reason (the stream's message is the media's last error).
    if (refusedRate && Media_CountUsableStreams(m) == 0) return KW_E_UNPLAYABLE;
    // Reached with warnings too, so a media some of whose streams failed still goes online.
    m->flags &= ~KWMEDIA_OFFLINE;
    return warning ? KWMEDIA_S_WARNINGS : S_OK;
}

namespace {

// The rate of an audio stream as its format record has it (0 without one).
DWORD StreamRate(const tKWMEDIASTREAM* s) {
    if (!s->format) return 0;
    WAVEFORMATEX wfx{};
    // Copied out as 18 bytes, the size of the stored record, instead of being read through a cast
    // pointer, so the record's alignment does not matter.
    std::memcpy(&wfx, s->format, 18);
    return wfx.nSamplesPerSec;
}

}  // namespace

// S_FALSE means that there was nothing to check, S_OK that no stream was refused now, and
// KW_E_UNPLAYABLE that at least one was, even if others still play. Streams refused earlier are
// passed over while the media is online.
HRESULT Media_CheckMixRate(tKWMEDIA* m, DWORD mixRate) {
    if (!m) return E_POINTER;
    if (!mixRate || !Media_GetFirstStreamOfType(m, KWSTREAM_AUDIO)) return S_FALSE;
    if (m->flags & KWMEDIA_OFFLINE) {
        // Offline for a rate the renderer refused (perhaps only at an earlier mix rate): its
        // file is checked again. Offline for anything else it stays as it is.
        if (m->lastStatus != KW_E_UNPLAYABLE || m->flags & KWMEDIA_UNAVAILABLE) return S_FALSE;
        // Reopening rebuilds the stream list when no stream is usable, which clears the marks of
        // an earlier refusal so that the streams can be tested against the new mix rate.
        const HRESULT hr = Media_Open(m);
        if (FAILED(hr)) return hr == KW_E_UNPLAYABLE ? hr : S_FALSE;
    }
    bool refused = false;
    for (LONG i = 0; i < Media_GetStreamCount(m); ++i) {
        tKWMEDIASTREAM* s = Media_GetStream(m, i);
        if (s->type != KWSTREAM_AUDIO || (s->flags & KWSTREAM_CANNOTOPEN)) continue;
        const DWORD rate = StreamRate(s);
        if (!rate || AudioChain_IsPlayableRatio(rate, mixRate)) continue;
        // Closed before it is marked, so that no queued or cached reads of the refused stream are
        // left behind.
        CloseStream(s);
        s->flags |= KWSTREAM_UNUSABLE | KWSTREAM_CANNOTOPEN;
        char text[300];
        KwPrintFN(text, sizeof(text),
                  rate > mixRate ? "Stream %d cannot be mixed at %d Hz: its sample rate (%d Hz) is more than 256 times that rate."
                                 : "Stream %d cannot be mixed at %d Hz: its sample rate (%d Hz) is less than a 256th of that rate.",
                  s->fileIndex, static_cast<LONG>(mixRate), static_cast<LONG>(rate));
        Media_SetLastError(m, KW_E_UNPLAYABLE, text);
        refused = true;
    }
    if (!refused) return S_OK;
    // Its memory copy (a loop's) stays: what holds it keeps it until the media is reopened.
    if (Media_CountUsableStreams(m) == 0) m->flags |= KWMEDIA_OFFLINE;
    return KW_E_UNPLAYABLE;
}

// Opens audio interfaces ahead of their first use. Streams that are open or offline are passed
// over, and one that fails is skipped without a result here; its reason is in the media's last
// error.
void Media_OpenProjectStreams(tKWPROJECT* p) {
    if (!p) return;
    for (LONG i = 0, n = Project_GetTrackCount(p); i < n; ++i) {
        tKWTRACK* t = Project_GetTrack(p, i);
        if (!t || t->kind != KWTRACK_AUDIO || !t->media) continue;
        tKWMEDIASTREAM* st = Track_FindMediaStream(t, KWSTREAM_AUDIO);
        if (!st || st->iface || Media_IsStreamOffline(st)) continue;
        IKwReadAudioStream* reader = nullptr;
        // Releases just the caller's reference; the stream holds its own and stays open, which is
        // the point of the call.
        if (SUCCEEDED(Media_GetAudioStreamInterface(st, &reader)) && reader) reader->Release();
    }
}

// Returns for how many audio tracks the check refused a stream. It runs once per track, so a media
// shared by two tracks is checked twice.
LONG Media_CheckProjectMixRate(tKWPROJECT* p, DWORD mixRate) {
    if (!p || !mixRate) return 0;
    LONG unplayable = 0;
    bool changed = false;
    {
        ProjectWriteLock lock(p);
        for (LONG i = 0, n = Project_GetTrackCount(p); i < n; ++i) {
            tKWTRACK* t = Project_GetTrack(p, i);
            if (!t || t->kind != KWTRACK_AUDIO || !t->media) continue;
            // Flags and status are compared before and after, because a media can also come back
            // online in the check, which the result alone would not show.
            const DWORD flags = t->media->flags;
            const HRESULT status = t->media->lastStatus;
            if (Media_CheckMixRate(t->media, mixRate) == KW_E_UNPLAYABLE) ++unplayable;
            changed = changed || flags != t->media->flags || status != t->media->lastStatus;
        }
    }
    // Sent once, however many tracks changed, and after the block above has ended and its write
    // lock is gone.
    if (changed) Project_SetChanged(p, KWCHG_EVENTPROPS);
    return unplayable;
}

// Once the object is allocated it is handed out even when the file fails to open, so the caller
// must destroy it after an error too. Without a file name it is an empty offline media and the
// result is S_OK.
HRESULT Media_Create(const char* fileName, tKWMEDIA** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    auto* m = static_cast<tKWMEDIA*>(GlobalAlloc(GPTR, sizeof(tKWMEDIA)));
    if (!m) return E_OUTOFMEMORY;
    m->typeCode = KWTYPE_MEDIA;
    m->flags = KWMEDIA_USED | KWMEDIA_OFFLINE;
    m->id = InterlockedIncrement(&Media_NextId) - 1;
    *out = m;
    if (!fileName) return S_OK;
    // Refused rather than cut, since a shortened path would name another file. The media then has
    // no file name and hasFile stays FALSE.
    if (std::strlen(fileName) >= sizeof(m->fileName)) {
        Media_SetLastError(m, KWMEDIA_E_OPEN, kMsgError);
        return KWMEDIA_E_OPEN;
    }
    KwStrCopyN(m->fileName, fileName, sizeof(m->fileName));
    KwStrCopyN(m->sourcePath, fileName, sizeof(m->sourcePath));
    m->hasFile = TRUE;
    if (g_repair) g_repair(m->fileName);
    HRESULT hr = Media_CheckFileTime(m);
    if (SUCCEEDED(hr)) hr = Media_BuildStreamList(m);
    if (FAILED(hr)) {
        m->flags |= KWMEDIA_OFFLINE;
        if (hr == KW_E_UNPLAYABLE) return hr;  // the stream's reason stays the last error
        // The text is chosen from the exact result before the next line reduces it to
        // KWMEDIA_E_OPEN; only a missing file keeps its own code.
        const char* msg = MessageFor(hr);
        if (hr != KWMEDIA_E_MISSING) hr = KWMEDIA_E_OPEN;
        Media_SetLastError(m, hr, msg);
        return hr;
    }
    // With warnings only the status is replaced: the text a failed stream has stored stays, so the
    // user can still be told which one it was.
    if (hr == KWMEDIA_S_WARNINGS)
        m->lastStatus = hr;
    else
        Media_SetLastError(m, S_OK, nullptr);
    return hr;
}

// Brings a closed or offline media back. The stream list is rebuilt when the file has changed,
// when there is no list yet or when no stream is usable; otherwise the existing streams are kept
// and only MIDI interfaces are fetched again.
HRESULT Media_Open(tKWMEDIA* m) {
    if (!m) return E_POINTER;
    if (m->flags & KWMEDIA_UNAVAILABLE) return KWMEDIA_E_UNAVAILABLE;
    // Before the time check, so that a repaired file counts as changed only once.
    if (g_repair && !m->reader) g_repair(m->fileName);
    HRESULT hr = Media_CheckFileTime(m);
    if (FAILED(hr)) {
        // Gone (or unreadable): nothing may keep reading it; the streams stay for the project.
        Media_StopPeakBuilds(m);
        Media_ReleasePeaks(m);
        Media_FreeMemoryData(m);
        m->flags |= KWMEDIA_CHANGED;
        Media_SetLastError(m, hr, MessageFor(hr));
        return hr;
    }
    const bool changed = hr == 0;
    // Peak builds are stopped even when the file is unchanged; the peaks themselves are dropped
    // only when it has changed, as they describe the old content.
    Media_StopPeakBuilds(m);
    if (changed) {
        m->flags |= KWMEDIA_CHANGED;
        Media_ReleasePeaks(m);
    }
    hr = Media_OpenReader(m, nullptr);
    // A media none of whose streams could be used (one refused for its rate) is checked
    // again: it stays offline with its reason until its file plays.
    if (SUCCEEDED(hr) && (changed || !m->streams || Media_CountUsableStreams(m) == 0)) {
        hr = Media_BuildStreamList(m);
    } else if (SUCCEEDED(hr)) {
        // The file was closed and opened again unchanged: its MIDI streams take the new
        // reader's sequences (audio streams open theirs when first read).
        for (LONG i = 0; i < Media_GetStreamCount(m); ++i) {
            tKWMEDIASTREAM* s = Media_GetStream(m, i);
            if (s->type == KWSTREAM_MIDI && !s->iface && FAILED(SetUpMidi(m, s))) hr = KWMEDIA_S_WARNINGS;
        }
    }
    if (FAILED(hr)) {
        // Leaves before the offline flag is set below, so the flag and the stream list stay as
        // they were before the attempt.
        if (hr == KWMEDIA_E_STREAMSCHANGED) {
            Media_SetLastError(m, KWMEDIA_E_OPEN, kMsgConflict);
            return KWMEDIA_E_OPEN;
        }
        m->flags |= KWMEDIA_OFFLINE;
        if (hr == KW_E_UNPLAYABLE) return hr;
        Media_SetLastError(m, hr, MessageFor(hr));
        return hr;
    }
    m->flags &= ~(KWMEDIA_OFFLINE | KWMEDIA_QUIET);
    m->flags |= KWMEDIA_USED;
    if (hr == KWMEDIA_S_WARNINGS)
        m->lastStatus = hr;
    else
        Media_SetLastError(m, S_OK, nullptr);
    return hr;
}

// Closes the file but keeps the stream objects with their types, formats and numbers, which
// Media_Open needs to match the streams again. Proxy readers stay open unless asked for. The
// result is an error, with nothing closed, while the media is unavailable or a peak build runs.
HRESULT Media_CloseFile(tKWMEDIA* m, BOOL closeProxies) {
    if (!m) return E_POINTER;
    if (m->flags & KWMEDIA_UNAVAILABLE) return KWMEDIA_E_UNAVAILABLE;
    // A peak build reads the file on the worker: closing it under the build is refused.
    if (Media_HasPeakBuild(m)) return KWMEDIA_E_INUSE;
    for (LONG i = 0; i < Media_GetStreamCount(m); ++i) {
        tKWMEDIASTREAM* s = Media_GetStream(m, i);
        CloseStream(s);
        if (closeProxies && s->proxyReader) {
            s->proxyReader->Release();
            s->proxyReader = nullptr;
        }
        // With no users left, a failed proxy is forgiven: its marks are cleared so that the stream
        // can be tried afresh. While the media is in use they stay.
        if (m->useCount == 0 && (s->flags & KWSTREAM_PROXYFAILED))
            s->flags &= ~(KWSTREAM_UNUSABLE | KWSTREAM_CANNOTOPEN | KWSTREAM_PROXYFAILED);
    }
    if (m->reader) {
        m->reader->Release();
        m->reader = nullptr;
    }
    m->flags |= KWMEDIA_OFFLINE | KWMEDIA_USED;
    return S_OK;
}

// Frees the media and what it owns; null is accepted. Peak builds are stopped first, since they
// read the file, then each stream gives up its interfaces, and only then go the reader and the
// list that holds the stream objects.
HRESULT Media_Destroy(tKWMEDIA* m) {
    if (!m) return S_OK;
    Media_FreeMemoryData(m);
    Media_StopPeakBuilds(m);
    Media_ReleasePeaks(m);
    for (LONG i = 0; i < Media_GetStreamCount(m); ++i) {
        tKWMEDIASTREAM* s = Media_GetStream(m, i);
        CloseStream(s);
        if (s->proxyReader) s->proxyReader->Release();
        s->proxyReader = nullptr;
        // The marker lists are separate allocations that destroying the stream list would not
        // reach, so they are freed while the stream still exists.
        Stretch_FreeMarkerLists(&s->stretch);
    }
    if (m->reader) m->reader->Release();
    if (m->streams) KwList_Destroy(m->streams);
    if (m->markerCache) KwList_Destroy(m->markerCache);
    // The message comes from malloc and the media from GlobalAlloc, so each goes back through its
    // own function.
    std::free(m->lastMessage);
    GlobalFree(m);
    return S_OK;
}

// Tests only the cannot-open mark, so a stream whose interface is closed at the moment still
// counts.
LONG Media_CountUsableStreams(const tKWMEDIA* m) {
    LONG n = 0;
    for (LONG i = 0; i < Media_GetStreamCount(m); ++i)
        if (!(Media_GetStream(m, i)->flags & KWSTREAM_CANNOTOPEN)) ++n;
    return n;
}

// Audio wins over MIDI, so a file with both gives 2. A media with neither, one with only video for
// instance, gives 0.
DWORD Media_GetPrimaryKind(const tKWMEDIA* m) {
    if (Media_GetFirstStreamOfType(m, KWSTREAM_AUDIO)) return 2;
    if (Media_GetFirstStreamOfType(m, KWSTREAM_MIDI)) return 4;
    return 0;
}

// Adds a stream record without opening anything. Its file index is its place in the list and its
// type index counts the earlier ones of its type: a MIDI stream added after two audio streams gets
// 2 and 0.
HRESULT Media_AddStream(tKWMEDIA* m, DWORD type, tKWMEDIASTREAM** out) {
    if (out) *out = nullptr;
    if (!m) return E_POINTER;
    if (!m->streams) {
        HRESULT hr = KwList_CreateExZ(&m->streams, sizeof(void*), 0, 0, KWLIST_HEAPITEMS | KWLIST_ANYTHREAD, 0, 0, 0);
        if (FAILED(hr)) return hr;
    }
    LONG earlier = 0;
    for (LONG i = 0; i < Media_GetStreamCount(m); ++i)
        if (Media_GetStream(m, i)->type == type) ++earlier;
    // Taken before the append, when the count equals the index the new stream will have.
    const LONG position = Media_GetStreamCount(m);
    tKWMEDIASTREAM* s = nullptr;
    HRESULT hr = AppendStream(m, type, &s);
    if (FAILED(hr)) return hr;
    s->fileIndex = position;
    s->typeIndex = earlier;
    if (out) *out = s;
    return S_OK;
}

// Copies just the enabled bit; the marks about opening belong to each media's own file and stay.
// Streams are paired by type and number within the type, and one without a partner keeps its
// setting. Both lists must have the same length and must not be empty.
HRESULT Media_CopyStreamFlags(tKWMEDIA* m, const tKWMEDIA* other) {
    if (!m || !other) return E_POINTER;
    const LONG n = Media_GetStreamCount(m);
    if (n == 0 || n != Media_GetStreamCount(other)) return E_FAIL;
    for (LONG i = 0; i < n; ++i) {
        tKWMEDIASTREAM* s = Media_GetStream(m, i);
        const tKWMEDIASTREAM* o = Media_GetStreamOfType(other, s->type, s->typeIndex);
        if (o) s->flags = (s->flags & ~KWSTREAM_ENABLED) | (o->flags & KWSTREAM_ENABLED);
    }
    return S_OK;
}

// Opens the stream on first use and keeps the interface, so later calls only add a reference. The
// caller gets a reference of its own and must release it; the stream's stays until the stream is
// closed.
HRESULT Media_GetAudioStreamInterface(tKWMEDIASTREAM* s, IKwReadAudioStream** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!s) return E_POINTER;
    if (s->type != KWSTREAM_AUDIO) return KWMEDIA_E_BADTYPE;
    if (!s->iface) {
        // A stream playing from an open proxy does not need the media's own file, so that is left
        // closed.
        if (!(s->flags & KWSTREAM_ONPROXY) || !s->proxyReader) {
            HRESULT hr = Media_OpenReader(s->media, nullptr);
            if (FAILED(hr)) return hr;
        }
        HRESULT hr = SetUpAudio(s->media, s);
        if (FAILED(hr)) return hr;
    }
    s->iface->AddRef();
    *out = static_cast<IKwReadAudioStream*>(s->iface);
    return S_OK;
}

// The video counterpart, with the same ownership of the returned reference; proxies are not looked
// at here.
HRESULT Media_GetVideoStreamInterface(tKWMEDIASTREAM* s, IKwReadVideoStream** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!s) return E_POINTER;
    if (s->type != KWSTREAM_VIDEO) return KWMEDIA_E_BADTYPE;
    if (!s->iface) {
        HRESULT hr = Media_OpenReader(s->media, nullptr);
        if (FAILED(hr)) return hr;
        s->flags |= KWSTREAM_UNUSABLE;
        hr = SetUpVideo(s->media, s);
        if (FAILED(hr)) return hr;
    }
    s->iface->AddRef();
    *out = static_cast<IKwReadVideoStream*>(s->iface);
    return S_OK;
}

// The address is cleared before the block is unlocked and freed. The held flag is cleared last
// with release order, so a thread that reads it as FALSE with acquire order also sees the address
// and size already cleared.
void Media_FreeMemoryData(tKWMEDIA* m) {
    if (!m) return;
    m->memAddress = nullptr;
    if (m->memData) {
        GlobalUnlock(m->memData);
        GlobalFree(m->memData);
    }
    m->memData = nullptr;
    m->memSize = 0;
    __atomic_store_n(&m->memHeld, FALSE, __ATOMIC_RELEASE);
}

// Opens the stream anew, for instance after its proxy flag has changed. The old interface goes
// first, so after a failure the stream is closed and marked unusable.
HRESULT Media_SetUpAudioStream(tKWMEDIA* m, tKWMEDIASTREAM* s) {
    if (!m || !s) return E_POINTER;
    CloseStream(s);
    s->flags |= KWSTREAM_UNUSABLE;
    return SetUpAudio(m, s);
}

void Media_CloseStream(tKWMEDIASTREAM* s) {
    if (s) CloseStream(s);
}

// Sets only the fields that must not be zero, so the record has to be zeroed beforehand. The index
// -1 means no stream in a file, which Media_ReadStreamName refuses.
void Media_InitStream(tKWMEDIASTREAM* s) {
    if (!s) return;
    s->typeCode = KWTYPE_MEDIASTREAM;
    s->typeIndex = s->fileIndex = -1;
    s->streamId = InterlockedIncrement(&g_nextStreamId);
    s->flags = KWSTREAM_ENABLED;
}

namespace {

// The reader's optional interface. A reader opened only for the question is closed again once
// the interface goes: the media stays as closed as it was, and its file can be written.
HRESULT GetFileInfo(tKWMEDIA* m, IKwMediaFileInfo** out) {
    *out = nullptr;
    // Remembered before the open, since afterwards the media has a reader either way.
    const bool wasOpen = m->reader != nullptr;
    IKwMediaFile* reader = nullptr;
    HRESULT hr = Media_OpenReader(m, &reader);
    if (FAILED(hr)) return hr;
    if (!wasOpen) {
        // Gives up the media's reference only; the local one keeps the reader alive for the query
        // below.
        m->reader->Release();
        m->reader = nullptr;
    }
    hr = reader->QueryInterface(IID_IKwMediaFileInfo, reinterpret_cast<void**>(out));
    reader->Release();
    if (SUCCEEDED(hr) && !*out) hr = E_NOINTERFACE;
    return hr;
}

}  // namespace

// On success the caller owns the format object; on failure the pointer is null and the name empty.
// A format that cannot tell its name still gives S_OK, with an empty name.
HRESULT Media_QueryFileFormat(tKWMEDIA* m, IKwMediaFileFormat** out, char* name, DWORD size) {
    if (name && size) name[0] = 0;
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!m) return E_POINTER;
    IKwMediaFileInfo* info = nullptr;
    HRESULT hr = GetFileInfo(m, &info);
    if (FAILED(hr)) return hr;
    hr = info->GetFileFormat(out);
    info->Release();
    if (SUCCEEDED(hr) && !*out) hr = E_NOINTERFACE;
    if (FAILED(hr)) {
        // Some object may have been handed out together with an error; it is released so that the
        // caller has nothing to free after a failure.
        if (*out) (*out)->Release();
        *out = nullptr;
        return hr;
    }
    if (name && size) {
        WCHAR wide[KW_NAME_MAX] = {};
        if (SUCCEEDED((*out)->GetName(wide, KW_NAME_MAX))) KwWideToMultiByte(name, wide, int(size));
    }
    return S_OK;
}

// The buffer is emptied before anything can fail, so callers may ignore the result and use the
// text. S_FALSE means that the reader answered but the name is empty.
HRESULT Media_ReadStreamName(tKWMEDIASTREAM* s, char* buffer, DWORD size) {
    if (!buffer || !size) return E_INVALIDARG;
    buffer[0] = 0;
    if (!s || !s->media) return E_POINTER;
    if (s->fileIndex < 0) return E_FAIL;
    IKwMediaFileInfo* info = nullptr;
    HRESULT hr = GetFileInfo(s->media, &info);
    if (FAILED(hr)) return hr;
    WCHAR wide[KW_NAME_MAX] = {};
    hr = info->GetStreamName(DWORD(s->fileIndex), wide, KW_NAME_MAX);
    info->Release();
    if (FAILED(hr)) return hr;
    // Ends the text whatever the reader wrote, so the conversion cannot run past the array.
    wide[KW_NAME_MAX - 1] = 0;
    KwWideToMultiByte(buffer, wide, int(size));
    return buffer[0] ? S_OK : S_FALSE;
}

namespace {

constexpr DWORD kMarkerListHeader = 12;
// The fixed part of a record: its own size at offset 0, position at 4, length at 12, region flag
// at 20 and name bytes at 24, which makes 4 + 8 + 8 + 4 + 4 = 28.
constexpr DWORD kMarkerRecord = 28;

// Builds the number byte by byte, so neither the alignment of the pointer nor the byte order of
// the machine matters: 1C 00 00 00 gives 28.
uint32_t Le32(const BYTE* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint64_t Le64(const BYTE* p) {
    return uint64_t(Le32(p)) | uint64_t(Le32(p + 4)) << 32;
}

// A parsed marker held until the whole stream has proved readable. The name is a zero-terminated
// text in a buffer of KW_NAME_MAX bytes, so its length is found with strlen, not from the vector's
// size.
struct FileMarker {
    LONGLONG position;
    LONGLONG length;
    DWORD number;
    DWORD flags;
    std::vector<char> name;
};

// A stream may report success with fewer bytes at its end, so a short read is treated as a failure
// here.
bool ReadExactly(IStream* s, void* buffer, ULONG n) {
    ULONG got = 0;
    return SUCCEEDED(s->Read(buffer, n, &got)) && got == n;
}

bool SeekBy(IStream* s, LONGLONG distance, DWORD origin, ULONGLONG* at) {
    LARGE_INTEGER move{};
    move.QuadPart = distance;
    ULARGE_INTEGER pos{};
    if (FAILED(s->Seek(move, origin, &pos))) return false;
    if (at) *at = pos.QuadPart;
    return true;
}

// The marker list stream: a 12-byte header whose third word counts the records, then per
// record {28, position, length, region flag, name bytes} and the UTF-16 name. Every count and
// size is held against the bytes the stream really has; only the first characters of a long
// name are kept, the rest skipped.
HRESULT ParseMarkerStream(IStream* s, BOOL all, std::vector<FileMarker>* out) {
    ULONGLONG size = 0;
    if (!SeekBy(s, 0, STREAM_SEEK_END, &size) || !SeekBy(s, 0, STREAM_SEEK_SET, nullptr)) return KWMEDIA_E_READ;
    BYTE header[kMarkerListHeader];
    if (!ReadExactly(s, header, sizeof(header))) return KWMEDIA_E_READ;
    // Cannot go below zero: reading the header in full has shown that the stream has at least 12
    // bytes.
    ULONGLONG left = size - sizeof(header);
    const DWORD count = Le32(header + 8);
    // Multiplied in 64 bits so that a huge count cannot wrap around. With 100 bytes left, 3
    // records (84 bytes) pass and 4 (112 bytes) are refused.
    if (ULONGLONG(count) * kMarkerRecord > left) return KWMEDIA_E_READ;
    for (DWORD i = 0; i < count; ++i) {
        BYTE r[kMarkerRecord];
        if (left < kMarkerRecord || !ReadExactly(s, r, sizeof(r)) || Le32(r) != kMarkerRecord) return KWMEDIA_E_READ;
        left -= kMarkerRecord;
        const DWORD nameBytes = Le32(r + 24);
        if (nameBytes > left) return KWMEDIA_E_READ;
        BYTE raw[2 * KW_NAME_MAX];
        // At most the buffer's size is read; the seek below passes over the rest of a longer name,
        // so the next read starts at the next record.
        const DWORD keep = nameBytes < sizeof(raw) ? nameBytes : DWORD(sizeof(raw));
        if (!ReadExactly(s, raw, keep) || !SeekBy(s, LONGLONG(nameBytes - keep), STREAM_SEEK_CUR, nullptr))
            return KWMEDIA_E_READ;
        left -= nameBytes;
        const DWORD regionFlag = Le32(r + 20);
        // Left out only after the name has been read past, as the stream must stand at the next
        // record either way.
        if (!regionFlag && !all) continue;
        WCHAR wide[KW_NAME_MAX + 1] = {};
        // Takes whole 16-bit characters only: a name of 5 bytes gives 2 characters and the odd
        // byte is dropped. The extra element of the array stays zero and ends the text.
        for (DWORD k = 0; k + 1 < keep && k / 2 < KW_NAME_MAX; k += 2) wide[k / 2] = WCHAR(raw[k] | raw[k + 1] << 8);
        // The number comes from the place in the stream, not in the result: the first ten records
        // get 1 to 10, later ones 0. If a plain marker comes first and is left out, the region
        // after it still has number 2.
        FileMarker m{LONGLONG(Le64(r + 4)), LONGLONG(Le64(r + 12)), i < 10 ? i + 1 : 0, regionFlag ? 1u : 0u,
                     std::vector<char>(KW_NAME_MAX, 0)};
        KwWideToMultiByte(m.name.data(), wide, KW_NAME_MAX);
        out->push_back(std::move(m));
    }
    return S_OK;
}

// A comment is a block of its own, so it is freed before the items that point to it are deleted.
void EmptyMarkerList(tKWLIST* list) {
    for (LONG i = 0; i < list->nItems; ++i) {
        auto* m = static_cast<_kwtrelmarker*>(KwList_Word(list, i));
        if (m && m->comment) GlobalFree(m->comment);
    }
    if (list->nItems) KwList_DeleteList(list, 0, list->nItems, FALSE);
}

// A marker item as the marker lists hold it: the record with its name inline behind it.
HRESULT AppendMarker(tKWLIST* list, const FileMarker& fm) {
    // The record up to its name field plus the text with its terminator, so the item is just as
    // long as the name needs.
    const SIZE_T size = offsetof(_kwtrelmarker, name) + std::strlen(fm.name.data()) + 1;
    // Zeroed so that the comment pointer is null, which EmptyMarkerList tests before freeing it.
    std::vector<BYTE> item(size, 0);
    auto* m = reinterpret_cast<_kwtrelmarker*>(item.data());
    m->position = fm.position;
    m->length = fm.length;
    m->number = fm.number;
    m->flags = fm.flags;
    std::memcpy(m->name, fm.name.data(), std::strlen(fm.name.data()) + 1);
    return KwList_AllocAndInsertItem(list, item.data(), size, list->nItems, nullptr);
}

}  // namespace

// Replaces the list's content as a whole: it is emptied first, and again if anything fails, so a
// caller never sees part of the markers. A source without a marker stream gives S_FALSE and an
// empty list. With all FALSE only regions are taken.
HRESULT Media_ReadMarkers(IKwReadMeta* source, tKWLIST* list, BOOL all) {
    if (!list) return E_POINTER;
    EmptyMarkerList(list);
    if (!source) return E_POINTER;
    IStream* s = nullptr;
    if (FAILED(source->GetMarkerStream(&s)) || !s) {
        if (s) s->Release();
        return S_FALSE;
    }
    // The stream is parsed completely before the list is touched, so a damaged stream adds no
    // items.
    std::vector<FileMarker> found;
    HRESULT hr = ParseMarkerStream(s, all, &found);
    s->Release();
    for (size_t i = 0; SUCCEEDED(hr) && i < found.size(); ++i) hr = AppendMarker(list, found[i]);
    if (FAILED(hr)) EmptyMarkerList(list);
    return hr;
}

namespace {

// The describing functions below write up to this many bytes, so the buffer passed as out must be
// at least this large.
constexpr int kPartSize = 512;

// A length as "h:mm:ss.fff" with the user's time and decimal separators.
void FormatLength(LONGLONG t, char* out, int size) {
    // Rounds 100 ns units to the nearest millisecond: 14999 gives 1 and 15000 gives 2. Negative
    // lengths show as zero. A length of 37250000000 is 3725000 ms and comes out as 1 hour, 2
    // minutes and 5 seconds.
    const LONGLONG ms = t > 0 ? (t + 5000) / 10000 : 0;
    KwPrintFN(out, size, "%d%:%02d%:%02d%*%03d", int(ms / 3600000), int(ms / 60000 % 60), int(ms / 1000 % 60),
              int(ms % 1000));
}

// The parts of the description: the label, what the stream holds, and the reader's name for
// the stream last.
void DescribeVideo(const tKWMEDIASTREAM* s, const char* name, char* out) {
    // SetUpVideo accepts a frame rate of 0, and the length below divides by it, so this case
    // leaves first.
    if (s->frameRate <= 0) {
        KwPrintFN(out, kPartSize, "%s: %s", "Still", name);
        return;
    }
    char length[64];
    FormatLength(LONGLONG(double(s->lengthFrames) / s->frameRate * 1e7 + 0.5), length, sizeof(length));
    KwPrintFN(out, kPartSize, "%s: %s$, $.3f fps$, %s", "Video", length, s->frameRate, name);
}

void DescribeAudio(tKWMEDIA* m, const tKWMEDIASTREAM* s, const char* name, char* out) {
    char length[64];
    FormatLength(s->length, length, sizeof(length));
    // The result of the next call is not checked; one-shot is the type that stands if it sets
    // none.
    LONG type = KWMEDIA_TYPE_ONESHOT;
    Media_GetDefaultTrackType(m, &type, nullptr);
    tKWLOOPINFO loop{};
    // A one-shot needs no loop information; loops and beat-mapped files without a loop chunk
    // show what the length suggests.
    if ((type == KWMEDIA_TYPE_ONESHOT && !s->loopValid) || FAILED(Media_GetLoopInfoForType(m, &loop, type))) {
        KwPrintFN(out, kPartSize, "%s: %s$, %s", "Audio", length, name);
        return;
    }
    // Stands when the loop has no root note, and is put back if the note cannot be formatted.
    char root[32] = "None";
    if (loop.chunk.flags & KWLOOP_ROOTNOTE)
        if (FAILED(TempoMap_FormatNoteName(root, sizeof(root), LONG(loop.chunk.rootNote & 0xFF), FALSE, FALSE)))
            KwStrCopyN(root, "None", sizeof(root));
    if (type == KWMEDIA_TYPE_LOOP) {
        const double seconds = double(s->length) / 1e7;
        // A loop's tempo follows from its beats and the stream's length: 8 beats in 4 seconds are
        // 8 / 4 * 60 = 120 BPM. A beat-mapped file shows its stored tempo instead.
        const double bpm = seconds > 0 ? loop.chunk.beats / seconds * 60.0 : 0.0;
        KwPrintFN(out, kPartSize, "%s: Loop$, %d beats at $.1f BPM$, Root note: %s$, %s", "Audio",
                  int(loop.chunk.beats), bpm, root, name);
    } else if (type == KWMEDIA_TYPE_BEATMAPPED) {
        KwPrintFN(out, kPartSize, "%s: Beatmapped$, %s at $.1f BPM$, Root note: %s$, %s", "Audio", length,
                  double(loop.chunk.tempo), root, name);
    } else {
        KwPrintFN(out, kPartSize, "%s: One-Shot$, %s$, %s", "Audio", length, name);
    }
    // Comes after the text is written, as the loop information was filled by the call above and
    // has to be given back.
    LoopInfo_Free(&loop);
}

// What a MIDI file's sequence cannot tell stands as unknown.
void DescribeMidi(const tKWMEDIASTREAM* s, const char* name, char* out) {
    char length[64] = "unknown length";
    if (s->length > 0) FormatLength(s->length, length, sizeof(length));
    KwPrintFN(out, kPartSize, "%s: %s at %s$, %s", "MIDI", length, "unknown BPM", name);
}

// A stream the reader has no name for ends its part before the name's separator.
void DropEmptyName(char* part, const char* name) {
    if (name[0]) return;
    char sep[16];
    // Made by the same formatter as the parts, so that it matches the separator as it really
    // stands at their end.
    KwPrintFN(sep, sizeof(sep), "$, ");
    // The list separator is tried first, then the label's colon: an unnamed still, "Still: ",
    // becomes "Still". A part that ends with neither stays as it is.
    for (const char* tail : {static_cast<const char*>(sep), ": "}) {
        const size_t n = std::strlen(part), k = std::strlen(tail);
        if (n >= k && std::strcmp(part + n - k, tail) == 0) part[n - k] = 0;
    }
}

void AppendPart(char* text, int size, const char* part) {
    if (!text[0]) {
        KwStrCopyN(text, part, size);
        return;
    }
    // Joined in a second buffer, because text is an input of the formatting and must not be
    // overwritten while it is read.
    std::vector<char> joined(size_t(size), 0);
    KwPrintFN(joined.data(), size, "%s$, %s", text, part);
    KwStrCopyN(text, joined.data(), size);
}

}  // namespace

// Describes the first stream of each kind in the fixed order video, audio, MIDI, whatever their
// order in the file. A kind that is missing adds nothing, and a media without streams gives an
// empty text with S_OK.
HRESULT Media_DescribeStreams(tKWMEDIA* m, char* buffer, DWORD size) {
    if (!buffer || !size) return E_INVALIDARG;
    buffer[0] = 0;
    if (!m) return E_POINTER;
    char text[KW_PRINTF_MAXTEXT] = {};
    struct Kind {
        DWORD type;
        const char* label;
    };
    const Kind kinds[] = {{KWSTREAM_VIDEO, "Video"}, {KWSTREAM_AUDIO, "Audio"}, {KWSTREAM_MIDI, "MIDI"}};
    for (const Kind& k : kinds) {
        tKWMEDIASTREAM* s = Media_GetFirstStreamOfType(m, k.type);
        if (!s) continue;
        char part[kPartSize];
        char name[KW_NAME_MAX];
        // The result can be ignored: after a failure the name is empty, and DropEmptyName then
        // removes the separator left in front of it.
        Media_ReadStreamName(s, name, sizeof(name));
        if (s->flags & KWSTREAM_CANNOTOPEN)
            KwPrintFN(part, kPartSize, "%s: %s", k.label, "Stream attributes could not be determined");
        else if (k.type == KWSTREAM_VIDEO)
            DescribeVideo(s, name, part);
        else if (k.type == KWSTREAM_AUDIO)
            DescribeAudio(m, s, name, part);
        else
            DescribeMidi(s, name, part);
        DropEmptyName(part, name);
        AppendPart(text, sizeof(text), part);
    }
    // Only the first unknown stream is reported, after the known ones and with its place in the
    // file.
    if (const tKWMEDIASTREAM* s = Media_GetFirstStreamOfType(m, KWSTREAM_NONE)) {
        char part[kPartSize];
        KwPrintFN(part, kPartSize, "Unknown or corrupt stream (stream %d in file).", int(s->fileIndex));
        AppendPart(text, sizeof(text), part);
    }
    KwStrCopyN(buffer, text, int(size));
    return S_OK;
}
