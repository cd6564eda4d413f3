// The file properties sheet: one page with a read-only report of a media file, and the kernel's
// note names. The report is built from the file system and from the reader that the FileIO
// manager opens for the file: its streams, the loop information and summary items of its
// metadata source, the chain of files it continues into, and the plug-in that reads it. Every
// size read from the file is bounded before anything is allocated for it. UI thread.
#include "kernel/explorer/fileprops.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "kernel/foundation/aboutbox.h"
#include "kernel/foundation/kernelstrings.h"
#include "kernel/foundation/kwstring.h"
#include "kernel/foundation/lang.h"
#include "kernel/foundation/langres.h"
#include "kernel/foundation/paths.h"
#include "kernel/foundation/printf.h"
#include "kernel/foundation/timetext.h"
#include "kernel/foundation/uilook.h"
#include "kernel/foundation/winutil.h"
#include "kernel/media/chunks/fmmeta.h"
#include "kernel/media/fileio/fileioifaces.h"
#include "platform/clock.h"
#include "platform/dialog.h"
#include "platform/files.h"
#include "platform/prsht.h"

namespace {

// Gathers text into one Report string, section by section, and shows it in a one-page property
// sheet. KwFileProperties copies the request into a Sheet on its stack and runs the sheet;
// PageProc, on WM_INITDIALOG, has the report built and puts it in the edit control. The report
// holds one reference to the media file, passes the file, its metadata and its loop record to the
// section functions, and releases it at the end. Apart from the general section, one that finds
// nothing to show is left out. The identifiers here are consecutive, so their order must match the
// string table.
enum : UINT {
    kStrGeneral = 48440,
    kStrName,
    kStrFolder,
    kStrType,
    kStrSize,
    kStrCreated,
    kStrModified,
    kStrAccessed,
    kStrAttributes,
    kStrNormal,
    kStrReadOnly,
    kStrHidden,
    kStrArchive,
    kStrSystem,
    kStrSubdirectory,
    kStrFileChain,
    kStrFileN,
    kStrStreams,
    kStrAudio,
    kStrMidi,
    kStrVideo,
    kStrStill,
    kStrOneShot,
    kStrBeatmapped,
    kStrLoop,
    kStrSummary,
    kStrPlugIn,
    kStrVersion,
    kStrCompany,
    kStrNone,
    kStrError,
    kStrUnknown,
    kStrFirstSummaryLabel,
};
constexpr WORD kReportPage = 30021;
constexpr int kReportEdit = 100;

const char* S(UINT id) { return kwf::KernelString(id); }

// The loop side of a metadata source: its operation after the three base ones gives the first
// 24 bytes of the loop record. The program declares the interface with its own loop record
// type, so the kernel reaches the slot through the binary interface, not a C++ type of its own.
const IID kIidLoopSource = {0xF0345341, 0xBAF2, 0x11D4, {0xB2, 0x6A, 0x00, 0xA0, 0xD2, 0x18, 0x83, 0x87}};
HRESULT CallGetLoopChunk(IUnknown* source, void* out) {
    using Slot = HRESULT(STDMETHODCALLTYPE*)(IUnknown*, void*);
    // A COM object starts with a pointer to its function table. Slots 0 to 2 are QueryInterface,
    // AddRef and Release, so index 3 is the first operation of the interface itself. out must have
    // room for the 24 bytes.
    Slot* table = *reinterpret_cast<Slot**>(source);
    return table[3](source, out);
}
// Filled as raw bytes by the loop source, so the order and widths of the fields are fixed: flags
// at 0, rootNote at 4, beats at 12, tempo at 20. In flags, the value 2 says that rootNote counts;
// AudioValue weighs 1, 4, 8 and 0x10 to choose between one-shot, beatmapped and loop, MidiValue
// only 1, 4 and 8.
struct LoopChunk {
    DWORD flags;
    WORD rootNote;
    WORD reservedWord;
    float reserved;
    DWORD beats;
    WORD beatsPerMeasure;
    WORD beatUnit;
    float tempo;
};
static_assert(sizeof(LoopChunk) == 24, "loop record head");

template <class T>
void SafeRelease(T*& p) {
    if (p) p->Release();
    p = nullptr;
}

std::string Narrow(const WCHAR* wide) {
    char text[1024];
    if (!wide || KwWideToMultiByte(text, wide, sizeof text) <= 0) return {};
    text[sizeof text - 1] = 0;
    return text;
}

std::vector<WCHAR> PropsWide(const std::string& text) {
    std::vector<WCHAR> out(text.size() + 2, 0);
    KwMultiByteToWide(out.data(), text.c_str(), int(out.size()));
    return out;
}

// The result points into path's own buffer and holds only while path is alive and unchanged. Both
// slashes count: C:\a\b.wav gives the name b.wav and the folder C:\a, without the separator.
const char* LastSeparator(const std::string& path) {
    const size_t at = path.find_last_of("\\/");
    return at == std::string::npos ? nullptr : path.c_str() + at;
}
std::string FileName(const std::string& path) {
    const char* sep = LastSeparator(path);
    return sep ? sep + 1 : path;
}
std::string FolderOf(const std::string& path) {
    const char* sep = LastSeparator(path);
    return sep ? path.substr(0, size_t(sep - path.c_str())) : std::string();
}

class Report {
public:
    void Heading(UINT id) {
        text_ += S(id);
        text_ += "\r\n";
    }
    void Line(const char* label, const std::string& value) {
        char padded[64];
        KwFormatPropLabel(label, 20, padded, sizeof padded);  // 19 characters
        text_ += padded;
        text_ += value;
        text_ += "\r\n";
    }
    void Raw(const std::string& s) { text_ += s; }
    void End() { text_ += "\r\n"; }
    std::string& Text() { return text_; }

private:
    std::string text_;
};

std::string DateTimeText(const FILETIME& ft) {
    static const char* const kDays[7] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
    static const char* const kMonths[12] = {"January", "February", "March",     "April",   "May",      "June",
                                            "July",    "August",   "September", "October", "November", "December"};
    FILETIME local{};
    SYSTEMTIME st{};
    if (!FileTimeToLocalFileTime(&ft, &local) || !FileTimeToSystemTime(&local, &st)) return {};
    char text[128];
    // wMonth counts from 1, and (wMonth + 11) % 12 makes it an index: 1 gives 0 for January, 12
    // gives 11 for December. Hours go to a 12-hour clock, where 0 becomes 12 AM, 12 stays 12 PM
    // and 15 becomes 3 PM.
    std::snprintf(text, sizeof text, "%s, %s %02u, %04u, %u:%02u:%02u %s", kDays[st.wDayOfWeek % 7],
                  kMonths[(st.wMonth + 11) % 12], unsigned(st.wDay), unsigned(st.wYear),
                  unsigned(st.wHour % 12 == 0 ? 12 : st.wHour % 12), unsigned(st.wMinute), unsigned(st.wSecond),
                  st.wHour < 12 ? "AM" : "PM");
    return text;
}

std::string TimeTextOf(KWNANOTIME t) {
    _kwposfmt f{};
    f.code = 1;
    char text[KW_PRINTF_MAXTEXT];
    KwNanoTimeToTextEx(text, &f, t, 2);
    return text;
}

std::string Printf(const char* format, ...) {
    char text[KW_PRINTF_MAXTEXT];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

// The result of KwFormatNoteName can be ignored, because it also writes a text for 0 and for notes
// above 127. Only the low byte of rootNote is used, and name has the 32 bytes that function may
// write.
std::string NoteText(const LoopChunk& loop) {
    char name[32];
    if (!(loop.flags & 2)) return S(kStrNone);
    KwFormatNoteName(name, loop.rootNote & 0xFF, TRUE, FALSE);
    return name;
}

void General(Report& r, IKwMediaFile* media, const std::string& path) {
    r.Heading(kStrGeneral);
    r.Line(S(kStrName), FileName(path));
    r.Line(S(kStrFolder), FolderOf(path));
    if (media) {
        IKwMediaFileInfo* info = nullptr;
        IKwMediaFileFormat* format = nullptr;
        WCHAR type[260] = {};
        if (SUCCEEDED(media->QueryInterface(IID_IKwMediaFileInfo, reinterpret_cast<void**>(&info))) && info &&
            SUCCEEDED(info->GetFileFormat(&format)) && format && SUCCEEDED(format->GetName(type, 260)) && type[0])
            r.Line(S(kStrType), Narrow(type));
        SafeRelease(format);
        SafeRelease(info);
    }
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (path.empty() || !GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) {
        r.End();
        return;
    }
    const bool folder = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    if (!folder) {
        const LONGLONG size = (LONGLONG(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
        char sizeText[64];
        KwGetByteSizeText2(size, sizeText);
        r.Line(S(kStrSize), Printf("%s (%lld bytes)", sizeText, static_cast<long long>(size)));
    }
    r.Line(S(kStrCreated), DateTimeText(data.ftCreationTime));
    if (!folder) {
        r.Line(S(kStrModified), DateTimeText(data.ftLastWriteTime));
        r.Line(S(kStrAccessed), DateTimeText(data.ftLastAccessTime));
    }
    r.Line(S(kStrAttributes), KwFileProps_AttributesText(data.dwFileAttributes));
    r.End();
}

// The caller owns the returned reference and must release it. Null stands for no manager, no path
// or a file that did not open.
IKwMediaFile* OpenReader(IKwFileIOManager* manager, const std::string& path) {
    if (!manager || path.empty()) return nullptr;
    IKwMediaFile* media = nullptr;
    const auto wide = PropsWide(path);
    if (FAILED(manager->OpenFile(wide.data(), &media))) return nullptr;
    return media;
}

std::string NextInChain(IKwMediaFile* media) {
    IKwFileChain* chain = nullptr;
    if (!media || FAILED(media->QueryInterface(IID_IKwFileChain, reinterpret_cast<void**>(&chain))) || !chain) return {};
    WCHAR next[520] = {};
    const HRESULT hr = chain->GetNextFile(next, 520);
    chain->Release();
    next[519] = 0;
    return SUCCEEDED(hr) ? Narrow(next) : std::string();
}

void FileChain(Report& r, IKwMediaFile* media, const KwFilePropsOpener& open, const std::string& path) {
    std::string next = NextInChain(media);
    if (next.empty()) return;
    r.Heading(kStrFileChain);
    // A chain that leads back to a file already listed ends there; so does a very long one.
    std::set<std::string> seen{path};
    // The insert is the last test, so a name is marked only when it is about to be listed. With A
    // continuing into B and B into A, B is listed, then A fails the insert and the loop ends. The
    // limit ends a chain whose names never repeat.
    for (int n = 1; !next.empty() && n <= kKwFileChainLimit && seen.insert(next).second; ++n) {
        // The label text is itself a printf format and gets n, so the string may hold no
        // conversion but one for an int.
        r.Line(Printf(S(kStrFileN), n).c_str(), next);
        IKwMediaFile* link = open(next);
        if (!link) break;
        next = NextInChain(link);
        link->Release();
    }
    r.End();
}

bool LoopOf(IKwReadMeta* meta, LoopChunk* loop) {
    IUnknown* source = nullptr;
    if (!meta || FAILED(meta->QueryInterface(kIidLoopSource, reinterpret_cast<void**>(&source))) || !source) return false;
    LoopChunk chunk{};
    const HRESULT hr = CallGetLoopChunk(source, &chunk);
    source->Release();
    // S_FALSE is a success code but is treated here as having no loop record. The caller's record
    // is written only when the result is true.
    if (FAILED(hr) || hr == S_FALSE) return false;
    *loop = chunk;
    return true;
}

std::string AudioValue(const LoopChunk* loop, ULONGLONG frames, DWORD rate) {
    // Frames over rate gives seconds, and the time counts 10,000,000 to the second: 22050 frames
    // at 44100 give 5,000,000, with 0.5 added to round. A rate of 0 gives a duration of 0 instead
    // of a division by zero.
    const KWNANOTIME duration = rate ? KWNANOTIME(double(frames) / double(rate) * 10000000.0 + 0.5) : 0;
    const std::string time = TimeTextOf(duration);
    if (!loop) return time;
    const DWORD f = loop->flags;
    // One-shot wins over beatmapped. Flag 1 makes a one-shot unless 0x10 is set, and 8 does unless
    // 4 is set: 0x01 and 0x08 are one-shots, 0x11 and 0x0C are beatmapped. With none of these
    // flags the beat count decides: 0 beats is a one-shot, more is a loop.
    bool oneShot = ((f & 1) && !(f & 0x10)) || ((f & 8) && !(f & 4));
    const bool beatmapped = !oneShot && (f & (4 | 0x10));
    if (!oneShot && !beatmapped && loop->beats == 0) oneShot = true;
    if (oneShot) return Printf("%s, ", S(kStrOneShot)) + time;
    if (beatmapped)
        return Printf("%s, %s, %s", S(kStrBeatmapped), Printf("%s at %.1f BPM", time.c_str(), double(loop->tempo)).c_str(),
                      Printf("Root note: %s", NoteText(*loop).c_str()).c_str());
    // A loop's tempo is worked out from its length, not taken from the record: 8 beats in 176400
    // frames at 44100 last 4 seconds, so 8 / 4 * 60 = 120 BPM. No frames or a rate of 0 gives 0.
    const float tempo = rate && frames ? float(double(loop->beats) / (double(frames) / double(rate)) * 60.0) : 0.0f;
    return Printf("%s, %s, %s", S(kStrLoop), Printf("%u beats at %.1f BPM", unsigned(loop->beats), double(tempo)).c_str(),
                  Printf("Root note: %s", NoteText(*loop).c_str()).c_str());
}

std::string MidiValue(const LoopChunk* loop) {
    // The readers of this kernel report no MIDI length.
    const std::string time = TimeTextOf(0);
    const DWORD f = loop ? loop->flags : 0;
    // Flag 1 gives a one-shot; no record, or no beats without flag 4, gives the bare time. Unlike
    // the audio rule, beatmapped needs both 4 and 8, and a loop shows the tempo stored in the
    // record, since there is no length to derive it from.
    if (!loop || (!(f & 4) && loop->beats == 0) || (f & 1)) return (loop && (f & 1)) ? Printf("%s, ", S(kStrOneShot)) + time : time;
    if ((f & 4) && (f & 8))
        return Printf("%s, %s, %s", S(kStrBeatmapped), Printf("%s at %.1f BPM", time.c_str(), double(loop->tempo)).c_str(),
                      Printf("\t\tRoot note: %s", NoteText(*loop).c_str()).c_str());
    return Printf("%s, %s, %s", S(kStrLoop), Printf("%u beats at %.1f BPM", unsigned(loop->beats), double(loop->tempo)).c_str(),
                  Printf("\t\tRoot note: %s", NoteText(*loop).c_str()).c_str());
}

void Streams(Report& r, IKwMediaFile* media, const LoopChunk* loop) {
    DWORD count = 0;
    if (FAILED(media->GetStreamCount(&count))) return;
    IKwMediaFileInfo* info = nullptr;
    if (FAILED(media->QueryInterface(IID_IKwMediaFileInfo, reinterpret_cast<void**>(&info)))) info = nullptr;
    bool any = false;
    // The walk stops at 256 streams whatever count the reader reports. A stream that fails a step
    // is skipped and the later ones are still listed.
    for (DWORD i = 0; i < count && i < 256; ++i) {
        DWORD type = 0;
        WAVEFORMATEX wfx{};
        if (FAILED(media->GetStreamInfo(i, &type, &wfx))) continue;
        const char* label = nullptr;
        std::string value;
        if (type == KWFIO_STREAM_AUDIO) {
            IKwReadAudioStream* audio = nullptr;
            ULONGLONG frames = 0;
            if (FAILED(media->OpenStream(i, IID_IKwReadAudioStream, reinterpret_cast<void**>(&audio))) || !audio) continue;
            const HRESULT hr = audio->GetLength(&frames);
            audio->Release();
            if (FAILED(hr)) continue;
            label = S(kStrAudio);
            value = AudioValue(loop, frames, wfx.nSamplesPerSec);
        } else if (type == KWFIO_STREAM_MIDI) {
            label = S(kStrMidi);
            value = MidiValue(loop);
        } else if (type == KWFIO_STREAM_VIDEO) {
            IKwReadVideoStream* video = nullptr;
            if (FAILED(media->OpenStream(i, IID_IKwReadVideoStream, reinterpret_cast<void**>(&video))) || !video) continue;
            ULONGLONG frames = 0;
            double fps = 0, aspect = 0;
            const bool ok = SUCCEEDED(video->GetLength(&frames)) && SUCCEEDED(video->GetFrameRate(&fps, &aspect));
            video->Release();
            if (!ok) continue;
            // A video stream with a frame rate of 0 is labelled as a still and gets no length, as
            // its frames cannot be turned into time. 300 frames at 25 fps give 120,000,000, or 12
            // seconds.
            label = fps != 0 ? S(kStrVideo) : S(kStrStill);
            if (fps > 0)
                value = Printf("%s, %.3f fps, ", TimeTextOf(KWNANOTIME(double(frames) / fps * 1e7 + 0.5)).c_str(), fps);
        } else if (type == KWFIO_STREAM_STILL) {
            continue;
        }
        if (!any) {
            r.Heading(kStrStreams);
            any = true;
        }
        if (!label) {
            r.Raw(Printf("\r\nStream %d:\tUnknown or corrupt stream", int(i + 1)));
            continue;
        }
        WCHAR name[260] = {};
        if (info && info->GetStreamName(i, name, 260) == S_OK && name[0]) {
            // A video value with a frame rate already ends with a comma and a space, and a still's
            // value is empty, so neither needs a separator before the name.
            value += type == KWFIO_STREAM_VIDEO ? "" : ", ";
            value += Narrow(name);
        }
        r.Line(label, value);
    }
    SafeRelease(info);
    if (any) r.End();
}

const char* SummaryLabel(DWORD id) {
    // The order of the codes is tied to the string table: the code at index i takes the string
    // kStrFirstSummaryLabel + i, so INAM at index 6 takes 48472 + 6 = 48478. A new code needs its
    // string at the same place, and the array size and loop bound raised.
    static const char kIds[16][5] = {"IART", "ICMT", "ICOP", "ICRD", "IENG", "IGNR", "INAM", "ISRC",
                                     "TLEN", "TRCK", "TURL", "DISP", "TVER", "LOCA", "TORG", "ISFT"};
    for (UINT i = 0; i < 16; ++i) {
        DWORD code = 0;
        std::memcpy(&code, kIds[i], 4);
        if (code == id) return S(kStrFirstSummaryLabel + i);
    }
    return S(kStrUnknown);
}

bool ReadAll(IStream* s, void* buffer, ULONG size) {
    ULONG got = 0;
    return SUCCEEDED(s->Read(buffer, size, &got)) && got == size;
}

void Summary(Report& r, IKwReadMeta* meta) {
    IStream* s = nullptr;
    if (!meta || FAILED(meta->GetSummaryStream(&s)) || !s) return;
    LARGE_INTEGER zero{};
    DWORD header[3] = {};
    if (FAILED(s->Seek(zero, STREAM_SEEK_SET, nullptr)) || !ReadAll(s, header, sizeof header)) {
        s->Release();
        return;
    }
    bool any = false;
    std::vector<BYTE> text(260);
    // header[2] is taken as the number of items. Each item brings three DWORDs of its own, of
    // which head[1] is the code and head[2] the text size in bytes. A short read ends the loop, so
    // a count larger than the stream holds stops at the stream's end.
    for (DWORD n = 0; n < header[2]; ++n) {
        DWORD head[3] = {};
        if (!ReadAll(s, head, sizeof head)) break;
        const DWORD size = head[2];
        // A text size comes from the file: anything past the limit is refused before a buffer
        // is made for it.
        if (size > kKwSummaryTextLimit) break;
        if (size + 2 > text.size()) text.resize(size + 2);
        if (size && !ReadAll(s, text.data(), size)) break;
        text[size] = text[size + 1] = 0;
        // The bytes are copied into real WCHAR elements, with one left over as the terminator, and
        // an odd last byte is dropped: size 7 makes 4 elements, fills 3 of them from 6 bytes and
        // leaves the last at zero.
        std::vector<WCHAR> wide(size / 2 + 1, 0);
        std::memcpy(wide.data(), text.data(), size / 2 * 2);
        if (!any) {
            r.Heading(kStrSummary);
            any = true;
        }
        r.Line(SummaryLabel(head[1]), Narrow(wide.data()));
    }
    s->Release();
    if (any) r.End();
}

void PlugIn(Report& r, IKwFileIOManager* manager, const std::string& path) {
    if (!manager || path.empty()) return;
    const auto wide = PropsWide(path);
    DWORD index = 0;
    IKwReadFileClass* reader = nullptr;
    GUID clsid{};
    if (FAILED(manager->FindReaderForName(wide.data(), &index)) || FAILED(manager->CreateReaderById(&reader, index)) ||
        !reader)
        return;
    const HRESULT got = reader->GetClassId(&clsid);
    reader->Release();
    if (FAILED(got)) return;
    IKwFioPluginQuery* query = nullptr;
    if (FAILED(manager->QueryInterface(IID_IKwFioPluginQuery, reinterpret_cast<void**>(&query))) || !query) return;
    tKWFIOPLUGININFO info{};
    info.size = sizeof info;
    bool found = SUCCEEDED(query->FindPluginInfo(&clsid, &info));
    // When the direct lookup fails, the plug-ins are gone through one at a time and matched by the
    // class id of either the reader or the plug-in itself.
    if (!found) {
        IKwFioPluginEnum* plugins = nullptr;
        if (SUCCEEDED(query->GetPluginEnum(&plugins)) && plugins) {
            DWORD fetched = 0;
            tKWFIOPLUGININFO each{};
            each.size = sizeof each;
            while (!found && plugins->Next(1, &each, &fetched) == S_OK && fetched == 1) {
                if (IsEqualGUID(each.readerClsid, clsid) || IsEqualGUID(each.pluginClsid, clsid)) {
                    info = each;
                    found = true;
                }
                // Cleared so that nothing of the last plug-in is left in the record for the next
                // call; size has to be set again after that.
                each = tKWFIOPLUGININFO{};
                each.size = sizeof each;
            }
            plugins->Release();
        }
    }
    query->Release();
    if (!found) return;
    const std::string file = Narrow(info.path);
    r.Heading(kStrPlugIn);
    r.Line(S(kStrName), FileName(file));
    r.Line(S(kStrFolder), FolderOf(file));
    char text[260];
    if (!file.empty() && SUCCEEDED(KwVersion_GetString(file.c_str(), "FileVersion", text, sizeof text)))
        r.Line(S(kStrVersion), text);
    if (!file.empty() && SUCCEEDED(KwVersion_GetString(file.c_str(), "CompanyName", text, sizeof text)))
        r.Line(S(kStrCompany), text);
    r.End();
}

// State that the page shares with KwFileProperties, on whose stack it lives while the sheet is
// open. filling keeps the page's own text changes from counting as edits, and centred lets the
// frame be placed just once.
struct Sheet {
    tKWFILEPROPINFO request;
    HWND owner;
    bool filling;
    bool centred;
};

// psp must come first: the property sheet copies dwSize bytes from it, which takes the sheet
// pointer along, and hands the copy to WM_INITDIALOG as lParam.
struct ReportPage {
    PROPSHEETPAGEA psp;
    Sheet* sheet;
};

INT_PTR CALLBACK PageProc(HWND page, UINT msg, WPARAM wParam, LPARAM lParam) {
    auto* self = reinterpret_cast<ReportPage*>(GetWindowLongPtrA(page, DWLP_USER));
    switch (msg) {
        case WM_INITDIALOG: {
            self = reinterpret_cast<ReportPage*>(lParam);
            SetWindowLongPtrA(page, DWLP_USER, reinterpret_cast<LONG_PTR>(self));
            Sheet& sheet = *self->sheet;
            HWND frame = GetParent(page);
            if (!sheet.centred) {
                sheet.centred = true;
                KwWndCenter(frame, sheet.owner, POINT{0, 0}, 0x8001);
            }
            HWND edit = GetDlgItem(page, kReportEdit);
            sheet.filling = true;
            SetWindowTextA(edit, "");
            if (HFONT font = KwGetUIFont(102)) SendMessageA(edit, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
            SetWindowTextA(edit, KwFileProps_Report(&sheet.request).c_str());
            sheet.filling = false;
            // The report opens unselected, its caret at the start (the focus would select it all).
            PostMessageA(edit, EM_SETSEL, 0, 0);
            HWND cancel = GetDlgItem(frame, IDCANCEL), ok = GetDlgItem(frame, IDOK);
            if (cancel && ok) {
                RECT rc{};
                GetWindowRect(cancel, &rc);
                POINT at{rc.left, rc.top};
                // GetWindowRect gives screen coordinates, while SetWindowPos wants those of the
                // parent's client area. OK then takes the place of the hidden Cancel button.
                ScreenToClient(frame, &at);
                ShowWindow(cancel, SW_HIDE);
                SetWindowPos(ok, nullptr, at.x, at.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
            }
            const LONG_PTR ex = GetWindowLongPtrA(frame, GWL_EXSTYLE);
            if (ex & WS_EX_CONTEXTHELP) SetWindowLongPtrA(frame, GWL_EXSTYLE, ex & ~LONG_PTR(WS_EX_CONTEXTHELP));
            return TRUE;
        }
        case WM_COMMAND:
            if (self && LOWORD(wParam) == kReportEdit && HIWORD(wParam) == EN_CHANGE && !self->sheet->filling)
                SendMessageA(GetParent(page), PSM_CHANGED, reinterpret_cast<WPARAM>(page), 0);
            return FALSE;
        case WM_NOTIFY:
            if (reinterpret_cast<const NMHDR*>(lParam)->code == PSN_APPLY) {
                // A dialog procedure cannot return a notification's result directly: it goes into
                // DWLP_MSGRESULT, and TRUE says that it is there. PSNRET_NOERROR lets the sheet
                // close.
                SetWindowLongPtrA(page, DWLP_MSGRESULT, PSNRET_NOERROR);
                return TRUE;
            }
            return FALSE;
        default:
            return FALSE;
    }
}

// The fallback is opened once, on the first call that finds no kernel language, and kept for later
// calls; a failed opening is kept too, as null.
tKWLANG* ResourceLang() {
    if (tKWLANG* lang = kwf::KernelLang()) return lang;
    static tKWLANG* const own = [] {
        HKWLANG h = nullptr;
        return SUCCEEDED(KwLang_Open(&h, kwf::KernelModule(), 0, 0)) ? h : nullptr;
    }();
    return own;
}

}  // namespace

// Attributes of 0 give the normal text. Otherwise the names follow the table's order, not the
// bits' values: 0x24 gives archive, then system.
std::string KwFileProps_AttributesText(DWORD a) {
    if (a == 0) return S(kStrNormal);
    static const struct {
        DWORD bit;
        UINT id;
    } kNames[] = {{FILE_ATTRIBUTE_READONLY, kStrReadOnly},
                  {FILE_ATTRIBUTE_HIDDEN, kStrHidden},
                  {FILE_ATTRIBUTE_ARCHIVE, kStrArchive},
                  {FILE_ATTRIBUTE_SYSTEM, kStrSystem},
                  {FILE_ATTRIBUTE_DIRECTORY, kStrSubdirectory}};
    std::string out;
    for (const auto& n : kNames)
        if (a & n.bit) {
            if (!out.empty()) out += ", ";
            out += S(n.id);
        }
    return out;
}

std::string KwFileProps_Report(const tKWFILEPROPINFO* q) {
    IKwFileIOManager* manager = q ? q->manager : nullptr;
    return KwFileProps_ReportWith(q, [manager](const std::string& path) { return OpenReader(manager, path); });
}

std::string KwFileProps_ReportWith(const tKWFILEPROPINFO* q, const KwFilePropsOpener& open) {
    Report r;
    const std::string path = q && q->path ? q->path : "";
    IKwMediaFile* media = q ? q->reader : nullptr;
    // The reference taken here balances the Release at the end, so a reader given with the request
    // stays with its owner, while one opened here is let go.
    if (media)
        media->AddRef();
    else if (q)
        media = open(path);
    General(r, media, path);
    // media can be set only when q is, so q->manager can be read in this block without another
    // check.
    if (media) {
        IKwReadMeta* meta = nullptr;
        if (FAILED(media->QueryInterface(IID_IKwReadMeta, reinterpret_cast<void**>(&meta)))) meta = nullptr;
        LoopChunk loop{};
        const bool hasLoop = LoopOf(meta, &loop);
        FileChain(r, media, open, path);
        Streams(r, media, hasLoop ? &loop : nullptr);
        Summary(r, meta);
        PlugIn(r, q->manager, path);
        SafeRelease(meta);
        media->Release();
    }
    return r.Text();
}

// buffer must hold 32 bytes. Note 0 gives the none text with success; a note outside 0 to 127
// gives the error text with E_FAIL, so buffer is filled in both cases.
HRESULT KwFormatNoteName(char* buffer, int note, BOOL withOctave, BOOL flats) {
    if (!buffer) return E_POINTER;
    if (note == 0) {
        std::snprintf(buffer, 32, "%s", S(kStrNone));
        return S_OK;
    }
    if (note < 0 || note > 127) {
        std::snprintf(buffer, 32, "%s", S(kStrError));
        return E_FAIL;
    }
    static const char* const kSharps[12] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
    static const char* const kFlats[12] = {"C", "Db", "D", "Eb", "E", "F", "Gb", "G", "Ab", "A", "Bb", "B"};
    char abbrev[16] = {};
    const bool german = KwLang_GetLangAbbrev(kwf::KernelLang(), abbrev, sizeof abbrev) && lstrcmpiA(abbrev, "deu") == 0;
    const unsigned pitch = unsigned(note) % 12u;
    // Note 60 gives pitch 0 and octave 60 / 12 - 1 = 4, so C4; note 1 falls in octave -1 and reads
    // C#-1.
    const int octave = note / 12 - 1;
    const char* name = flats ? kFlats[pitch] : kSharps[pitch];
    // German writes H for this pitch, in both the sharp and the flat spelling, so note 71 reads H4
    // instead of B4.
    if (german && pitch == 11) name = "H";
    if (withOctave)
        std::snprintf(buffer, 32, "%s%d", name, octave);
    else
        std::snprintf(buffer, 32, "%s", name);
    return S_OK;
}

int KwFileProperties(HWND owner, tKWFILEPROPINFO* request, DWORD size) {
    Sheet sheet{};
    // Copies no more than the size the caller states, so a shorter record leaves the later fields
    // at zero and a longer one is cut. The path and caption are copied as pointers and must last
    // until the sheet closes.
    if (request) std::memcpy(&sheet.request, request, std::min<size_t>(size, sizeof sheet.request));
    sheet.owner = owner;
    const DWORD pages = sheet.request.pages ? sheet.request.pages : 1;
    if (sheet.request.mode == 1 && !(pages & 1)) return 0;
    DWORD bytes = 0;
    HGLOBAL data = KwLoadResourceCustom(ResourceLang(), MAKEINTRESOURCEA(kReportPage), RT_DIALOG, &bytes);
    const void* resource = data ? LockResource(data) : nullptr;
    // The reader given with the request is the sheet's from here on.
    IKwMediaFile* given = sheet.request.reader;
    if (!resource) {
        if (given) given->Release();
        return 0;
    }
    ReportPage page{};
    page.psp.dwSize = sizeof page;
    page.psp.dwFlags = PSP_DLGINDIRECT;
    page.psp.hInstance = kwf::KernelModule();
    page.psp.pResource = static_cast<LPCDLGTEMPLATEA>(resource);
    page.psp.pfnDlgProc = PageProc;
    page.sheet = &sheet;
    HPROPSHEETPAGE handle = CreatePropertySheetPageA(&page.psp);
    if (handle) {
        PROPSHEETHEADERA header{};
        header.dwSize = sizeof header;
        header.dwFlags = PSH_NOAPPLYNOW;
        header.hwndParent = owner;
        header.hInstance = kwf::KernelModule();
        header.pszCaption = sheet.request.caption ? sheet.request.caption : "";
        header.nPages = 1;
        header.nStartPage = 0;
        header.phpage = &handle;
        // Runs modally and returns once the sheet is closed, which is why sheet and page can live
        // on this stack.
        PropertySheetA(&header);
    }
    // Reached whether or not the page could be made, so the given reader is released once in
    // either case. The report has dropped its own reference by then.
    if (given) given->Release();
    return 0;
}
