// The file properties report over a media file made in memory (streams, loop information,
// summary items, a chain of files), the note names and the attribute texts, and the modal sheet
// itself, driven by a script inside its modal loop. Headless back end.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "kernel/explorer/fileprops.h"
#include "kernel/foundation/comobject.h"
#include "kernel/media/chunks/fmmeta.h"
#include "kernel/media/fileio/fileioifaces.h"
#include "platform/commctrl.h"
#include "platform/dialog.h"
#include "platform/memory.h"
#include "platform/prsht.h"
#include "platform/winsys.h"
#include "testing/testenv.h"
#include "testing/wintest.h"

namespace filepropstest {

// This has to equal the id that the report queries for loop information; otherwise GetLoopChunk is
// not reached and the loop cases fail.
const IID kIidLoop = {0xF0345341, 0xBAF2, 0x11D4, {0xB2, 0x6A, 0x00, 0xA0, 0xD2, 0x18, 0x83, 0x87}};
// GetLoopChunk takes an untyped pointer, so caller and implementation agree on the size only
// through the layout of Chunk. Its place directly after the IUnknown methods is part of the binary
// interface.
struct ILoop : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetLoopChunk(void* out) = 0;
};
// The fields fill 24 bytes without padding (4+2+2+4+4+2+2+4) and are copied out as raw bytes, so
// their order and widths must not change.
struct Chunk {
    // In these tests bit 0x1 marks a one-shot, 0x2 says that the root note is valid, and 0x4 marks
    // a beat-mapped file.
    DWORD flags;
    WORD rootNote;
    WORD reservedWord;
    float reserved;
    // Zero beats makes the report say One-Shot, even when the one-shot bit is clear.
    DWORD beats;
    WORD beatsPerMeasure;
    WORD beatUnit;
    float tempo;
};

// Describes one stream of the fake file: type and rate go out through GetStreamInfo, the frame
// count through the opened AudioStream.
struct Stream {
    DWORD type;
    DWORD rate;
    ULONGLONG frames;
};

// Only the length is answered; format and sample reads return E_NOTIMPL, so a report that needed
// the audio data itself would fail here.
class AudioStream final : public KwComObject<IKwReadAudioStream> {
public:
    explicit AudioStream(ULONGLONG frames) : frames_(frames) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override { return Answer(iid, out, IID_IKwReadAudioStream); }
    HRESULT STDMETHODCALLTYPE GetFormat(WAVEFORMATEX*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetLength(ULONGLONG* frames) override {
        *frames = frames_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE ReadFrames(ULONGLONG, DWORD, void*, DWORD, DWORD*) override { return E_NOTIMPL; }

private:
    ULONGLONG frames_;
};

// A media file with its streams, loop chunk (none when unset), summary stream bytes and the
// next file of its chain.
class FakeMedia final : public KwComObject<IKwMediaFile, IKwMediaFileInfo, IKwReadMeta, ILoop, IKwFileChain> {
public:
    std::vector<Stream> streams;
    bool hasLoop = false;
    Chunk loop{};
    std::vector<BYTE> summary;
    // An empty name ends the chain.
    std::string next;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        // The ids stand in the order of the base interfaces. A new base also needs its id here
        // before a query can reach it.
        return Answer(iid, out, IID_IKwMediaFile, IID_IKwMediaFileInfo, IID_IKwReadMeta, kIidLoop, IID_IKwFileChain);
    }
    HRESULT STDMETHODCALLTYPE GetStreamCount(DWORD* count) override {
        *count = DWORD(streams.size());
        return S_OK;
    }
    // The format is cleared first and only the rate is filled in, so the readable format text has
    // to come from GetStreamName.
    HRESULT STDMETHODCALLTYPE GetStreamInfo(DWORD i, DWORD* type, WAVEFORMATEX* format) override {
        if (i >= streams.size()) return E_INVALIDARG;
        *type = streams[i].type;
        *format = WAVEFORMATEX{};
        format->nSamplesPerSec = streams[i].rate;
        return S_OK;
    }
    // Streams other than audio can't be opened, so for them the report has only the type to go by.
    HRESULT STDMETHODCALLTYPE OpenStream(DWORD i, REFIID iid, void** out) override {
        if (i >= streams.size() || streams[i].type != KWFIO_STREAM_AUDIO) return E_NOINTERFACE;
        return KwComObject_HandOut(new AudioStream(streams[i].frames), iid, out);
    }
    // Copies up to and including the terminating zero. The text has 22 characters, so the buffer
    // needs room for at least 23.
    HRESULT STDMETHODCALLTYPE GetStreamName(DWORD, WCHAR* buffer, DWORD length) override {
        const char* text = "44100 Hz, 16 Bit, Mono";
        for (DWORD i = 0; i < length; ++i) {
            buffer[i] = WCHAR(text[i]);
            if (!text[i]) break;
        }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetFileFormat(IKwMediaFileFormat**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetMarkerStream(IStream**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetCommandMarkerStream(IStream**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetExtraStream(IStream**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetSummaryText(FOURCC, WCHAR*, DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetSummaryStream(IStream** out) override {
        *out = nullptr;
        // No summary bytes means failure and a null stream, not an empty stream.
        if (summary.empty()) return E_FAIL;
        // CreateStreamOnHGlobal needs movable memory, which must be locked to get an address for
        // the copy and unlocked again afterwards.
        HGLOBAL mem = GlobalAlloc(GMEM_MOVEABLE, summary.size());
        std::memcpy(GlobalLock(mem), summary.data(), summary.size());
        GlobalUnlock(mem);
        // TRUE hands the memory to the stream, which frees it on its last release; freeing it here
        // as well would be a double free.
        return CreateStreamOnHGlobal(mem, TRUE, out);
    }
    // Without a loop the call fails and leaves the output untouched, so the caller must check the
    // result before it reads the chunk.
    HRESULT STDMETHODCALLTYPE GetLoopChunk(void* out) override {
        if (!hasLoop) return 0x8004E000;
        std::memcpy(out, &loop, sizeof loop);
        return S_OK;
    }
    // The end of the chain is reported as S_OK with an empty string, not as an error: with an
    // empty name the first pass writes the zero and stops. Characters are widened one by one,
    // which is enough for ASCII paths.
    HRESULT STDMETHODCALLTYPE GetNextFile(WCHAR* buffer, DWORD length) override {
        for (DWORD i = 0; i < length; ++i) {
            buffer[i] = i < next.size() ? WCHAR(next[i]) : 0;
            if (i >= next.size()) break;
        }
        return S_OK;
    }
};

// The caller owns the one reference counted here and gives it back with Release, which destroys
// the object if nobody else holds it.
FakeMedia* Make() {
    auto* m = new FakeMedia;
    m->AddRef();
    return m;
}

// The report of a file read by `media` (no file on disk: the General section only names it).
std::string ReportOf(FakeMedia* media, const std::map<std::string, FakeMedia*>& chain = {}, const char* path = "/no/such/loop.wav") {
    tKWFILEPROPINFO q{};
    q.path = path;
    // Lent without an extra reference: the tests still release their own after the report is made.
    // The sheet test below differs and hands one over.
    q.reader = media;
    // Stands in for opening the next files of a chain. Names outside the map give null, as a file
    // that can't be read would.
    return KwFileProps_ReportWith(&q, [&](const std::string& p) -> IKwMediaFile* {
        auto at = chain.find(p);
        if (at == chain.end()) return nullptr;
        // The returned pointer carries its own reference, so the map's entry stays valid after the
        // report lets go of it.
        at->second->AddRef();
        return at->second;
    });
}

// Gives the first line under the Streams heading without its line end. The 9 is the length of the
// heading, seven letters plus CR and LF. Without a heading the result is empty and the callers'
// checks fail.
std::string StreamsLine(const std::string& report) {
    const size_t at = report.find("Streams\r\n");
    if (at == std::string::npos) return {};
    const size_t start = at + 9, end = report.find("\r\n", start);
    return report.substr(start, end - start);
}

// A report line's label: four blanks, the label and ':', padded to 19 characters.
std::string L(const std::string& label) {
    std::string out = "    " + label + ":";
    // "File 1" takes 4+6+1 = 11 characters and gets 8 blanks. The resize would also cut a label of
    // more than 14 characters, so test labels have to stay within that.
    out.resize(19, ' ');
    return out;
}

// The default root 60 is C4; fields that are not passed stay zero.
Chunk Loop(DWORD flags, DWORD beats, float tempo, WORD root = 60) {
    Chunk c{};
    c.flags = flags;
    c.beats = beats;
    c.tempo = tempo;
    c.rootNote = root;
    return c;
}

// Each case varies the flags, beats or tempo over the same two-second stream. A clear 0x2 bit
// prints the root as None even though 60 is stored.
TEST(FileProperties, AudioLinesFollowTheLoopInformation) {
    struct Case {
        bool loop;
        Chunk chunk;
        std::string expected;  // after the label
    } cases[] = {
        {true, Loop(0x2, 4, 120), "Loop, 4 beats at 120.0 BPM, Root note: C4"},
        {true, Loop(0x0, 4, 120), "Loop, 4 beats at 120.0 BPM, Root note: None"},
        {true, Loop(0x2, 0, 120), "One-Shot, "},               // no beats: a one-shot
        {true, Loop(0x1, 4, 120), "One-Shot, "},               // the one-shot bit
        {true, Loop(0x4 | 0x2, 4, 100, 61), "Beatmapped, "},  // beat-mapped at the stored tempo
        {false, {}, ""},
    };
    for (const auto& c : cases) {
        FakeMedia* m = Make();
        // 88200 frames at 44100 Hz last two seconds, and 4 beats in two seconds make 120 BPM,
        // which agrees with the stored tempo of the loop cases. The beat-mapped case stores 100
        // instead, so there the stored value can be told from one worked out from the length.
        m->streams = {{KWFIO_STREAM_AUDIO, 44100, 88200}};
        m->hasLoop = c.loop;
        m->loop = c.chunk;
        const std::string line = StreamsLine(ReportOf(m));
        m->Release();
        // rfind with position 0 tests only the start of the line, so this is a prefix check.
        EXPECT_EQ(line.rfind("    Audio:", 0), 0u) << line;
        // For the case without a loop the expected text is empty and is found at 0, so only the
        // prefix and format checks count there.
        EXPECT_NE(line.find(c.expected), std::string::npos) << line << " / " << c.expected;
        EXPECT_NE(line.find(", 44100 Hz, 16 Bit, Mono"), std::string::npos) << line;
        // Bit 4 picks out the beat-mapped case, whose root 61 must print as C#4.
        if (c.chunk.flags & 4) {
            EXPECT_NE(line.find("at 100.0 BPM, Root note: C#4"), std::string::npos) << line;
        }
    }
}

// Type 3 sits at index 1 and is reported as Stream 2: numbers start at 1, and the silent still
// stream before it is counted.
TEST(FileProperties, StillStreamsAddNothingAndUnknownOnesAreNamed) {
    FakeMedia* m = Make();
    m->streams = {{KWFIO_STREAM_STILL, 0, 0}, {3, 0, 0}, {KWFIO_STREAM_AUDIO, 44100, 44100}};
    const std::string report = ReportOf(m);
    m->Release();
    EXPECT_EQ(report.find("Still"), std::string::npos);
    EXPECT_NE(report.find("\r\nStream 2:\tUnknown or corrupt stream"), std::string::npos) << report;
    EXPECT_NE(report.find("    Audio:"), std::string::npos) << report;
}

// Notes run from 0 to 127, and 0 means no root note rather than a C. The octave is note / 12 - 1,
// so 60 gives C4; 71 has remainder 11, a B, printed bare when the octave is off. Out-of-range
// notes return E_FAIL but still write "Error" to the buffer.
TEST(FileProperties, NoteNames) {
    struct Case {
        int note;
        BOOL octave, flats;
        const char* name;
        HRESULT hr;
    } cases[] = {{128, TRUE, FALSE, "Error", E_FAIL}, {0, TRUE, FALSE, "None", S_OK}, {61, TRUE, TRUE, "Db4", S_OK},
                 {61, TRUE, FALSE, "C#4", S_OK},      {60, TRUE, FALSE, "C4", S_OK},  {71, FALSE, FALSE, "B", S_OK},
                 {-1, TRUE, FALSE, "Error", E_FAIL}};
    for (const auto& c : cases) {
        char buffer[32] = {};
        EXPECT_EQ(KwFormatNoteName(buffer, c.note, c.octave, c.flats), c.hr) << c.note;
        EXPECT_STREQ(buffer, c.name) << c.note;
    }
}

// No bits at all reads "Normal", while 0x80 alone gives an empty text because that bit has no word
// of its own. The words follow a fixed order: 0x10 | 0x4 puts System before Subdirectory.
TEST(FileProperties, AttributeTexts) {
    EXPECT_EQ(KwFileProps_AttributesText(0), "Normal");
    EXPECT_EQ(KwFileProps_AttributesText(0x80), "");
    EXPECT_EQ(KwFileProps_AttributesText(0x1 | 0x2 | 0x20 | 0x80), "Read-only, Hidden, Archive");
    EXPECT_EQ(KwFileProps_AttributesText(0x10 | 0x4), "System, Subdirectory");
}

TEST(FileProperties, AFolderShowsItsCreationTimeOnly) {
    const std::string dir = ::testing::TempDir() + "/fileprops_folder";
    ::mkdir(dir.c_str(), 0700);
    tKWFILEPROPINFO q{};
    q.path = dir.c_str();
    // With neither a reader nor a file that can be opened, everything in this report comes from
    // the file system.
    const std::string report = KwFileProps_ReportWith(&q, [](const std::string&) -> IKwMediaFile* { return nullptr; });
    EXPECT_NE(report.find("    Created:"), std::string::npos) << report;
    EXPECT_EQ(report.find("Size:"), std::string::npos) << report;
    EXPECT_EQ(report.find("Modified:"), std::string::npos) << report;
    EXPECT_NE(report.find("Subdirectory"), std::string::npos) << report;
    EXPECT_EQ(report.find("Streams"), std::string::npos);
    ::rmdir(dir.c_str());
}

TEST(FileProperties, AChainThatLeadsBackEndsAndALongOneStopsAtTheLimit) {
    FakeMedia* a = Make();
    FakeMedia* b = Make();
    // The second link equals the default path of ReportOf, so the chain closes on the file being
    // reported.
    a->next = "/c/b.wav";
    b->next = "/no/such/loop.wav";  // back to the first file
    // The map can open the first file again, so the chain ends because its name is already known
    // and not because the opening failed. Only b is listed, as File 1.
    const std::string report = ReportOf(a, {{"/c/b.wav", b}, {"/no/such/loop.wav", a}});
    EXPECT_NE(report.find(L("File 1") + "/c/b.wav"), std::string::npos) << report;
    EXPECT_EQ(report.find("File 2"), std::string::npos) << report;
    // A chain of new names without end: 64 lines.
    b->next.clear();
    std::map<std::string, FakeMedia*> endless;
    std::vector<FakeMedia*> links;
    // 100 links are more than the limit of 64. Link i names i + 1, so no name repeats and only the
    // limit can stop the walk before the links run out.
    for (int i = 0; i < 100; ++i) {
        FakeMedia* link = Make();
        link->next = "/c/" + std::to_string(i + 1) + ".wav";
        endless["/c/" + std::to_string(i) + ".wav"] = link;
        links.push_back(link);
    }
    a->next = "/c/0.wav";
    const std::string longReport = ReportOf(a, endless);
    EXPECT_NE(longReport.find("File 64:"), std::string::npos);
    EXPECT_EQ(longReport.find("File 65:"), std::string::npos);
    // The maps hold plain pointers, so the test gives back each reference from Make itself.
    for (auto* l : links) l->Release();
    a->Release();
    b->Release();
}

// Builds a summary stream: three DWORDs, the third being the item count, then for each item a
// DWORD 12, the four-letter code, the text size in bytes and the text. "Someone" is stored with
// size 14, two bytes for each letter and no terminator.
std::vector<BYTE> SummaryBytes(const std::vector<std::pair<std::string, std::string>>& items, DWORD hostileSize = 0) {
    std::vector<BYTE> out;
    auto put = [&](DWORD v) {
        // Writes the low byte first, so 0x4D414E49 becomes the bytes 49 4E 41 4D, the letters
        // INAM.
        for (int i = 0; i < 4; ++i) out.push_back(BYTE(v >> (8 * i)));
    };
    put(12);
    put(100);
    // The count includes the hostile item, so a reader does go on to it after the good ones.
    put(DWORD(items.size() + (hostileSize ? 1 : 0)));
    for (auto& [id, text] : items) {
        put(12);
        DWORD code = 0;
        // On a little-endian machine copying the letters into a DWORD and writing it low byte
        // first leaves them in their original order.
        std::memcpy(&code, id.data(), 4);
        put(code);
        put(DWORD(text.size() * 2));
        for (char c : text) {
            // The letter followed by a zero byte is UTF-16 little-endian, valid here for ASCII
            // text only.
            out.push_back(BYTE(c));
            out.push_back(0);
        }
    }
    if (hostileSize) {
        put(12);
        put(0x4D414E49);  // INAM
        // The size claims up to 0xFFFFFFFF bytes while 64 follow, so a reader that trusted it
        // would run past the end or ask for a huge buffer.
        put(hostileSize);
        out.insert(out.end(), 64, 'x');
    }
    return out;
}

// The items before the hostile one must still be reported, and an unlisted code such as ZZZZ gets
// the label Unknown. The hostile item would have been the Title, so that label must be missing.
TEST(FileProperties, SummaryItemsAreLabelledAndAHostileSizeIsRefused) {
    FakeMedia* m = Make();
    m->summary = SummaryBytes({{"IART", "Someone"}, {"ZZZZ", "odd"}}, 0xFFFFFFFFu);
    const std::string report = ReportOf(m);
    m->Release();
    // The heading and both lines are searched as one string, which also checks their order and
    // that nothing stands between them.
    EXPECT_NE(report.find("Summary\r\n" + L("Artist") + "Someone\r\n" + L("Unknown") + "odd\r\n"), std::string::npos)
        << report;
    EXPECT_EQ(report.find("Title"), std::string::npos);
}

// ---- The sheet ----------------------------------------------------------------------------

std::function<void(HWND)> g_script;
// Set back to 0 before each sheet; otherwise the first tick would not run the new script.
int g_ticks = 0;
// Runs inside the sheet's modal loop. The first tick runs the script and the next 399 do nothing.
// From the 401st on, the sheet is taken to be stuck: the timer is stopped and Cancel is posted, so
// a failing test ends instead of hanging.
void ScriptTimer(HWND, UINT, UINT_PTR id, DWORD) {
    // The sheet is the active window of this thread while it is modal. The result can be null when
    // no window is up, so scripts may have to check it.
    HWND box = GetActiveWindow();
    if (g_ticks++ == 0) {
        if (g_script) g_script(box);
    } else if (g_ticks > 400) {
        KillTimer(nullptr, id);
        PostMessageA(box, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
    }
}

TEST(FileProperties, TheSheetShowsTheReportOfALoop) {
    const std::string path = ::testing::TempDir() + "/sheetloop.wav";
    std::ofstream(path) << std::string(1000, 'x');
    FakeMedia* m = Make();
    m->streams = {{KWFIO_STREAM_AUDIO, 44100, 88200}};
    m->hasLoop = true;
    m->loop = Loop(0x2, 4, 120);
    tKWFILEPROPINFO q{};
    q.mode = 1;
    q.path = path.c_str();
    q.caption = "File Properties";
    // Make leaves the count at 1 and this raises it to 2. The sheet gives one back, so the Release
    // at the end of the test must return 0.
    m->AddRef();
    q.reader = m;  // one reference handed over
    std::string text, caption;
    // Starts as true so that a script that didn't run fails the check at the end.
    bool cancelShown = true;
    g_ticks = 0;
    // Captures locals by reference, so it must not outlive this test; the global is cleared after
    // the call.
    g_script = [&](HWND sheet) {
        caption.resize(100);
        // GetWindowTextA returns the length without the terminator, and the string is cut to it so
        // that the comparison sees no trailing zeros.
        caption.resize(size_t(GetWindowTextA(sheet, caption.data(), 100)));
        HWND page = reinterpret_cast<HWND>(SendMessageA(sheet, PSM_GETCURRENTPAGEHWND, 0, 0));
        std::vector<char> buffer(8192);
        // Control 100 of the page holds the report text.
        GetWindowTextA(GetDlgItem(page, 100), buffer.data(), int(buffer.size()));
        text = buffer.data();
        HWND cancel = GetDlgItem(sheet, IDCANCEL);
        cancelShown = cancel && IsWindowVisible(cancel);
        kwtest::SaveWindowPng(sheet, kwtest::ScreenshotDir("fileprops") + "/loop_sheet.png");
        // Pressing OK ends the modal loop and lets KwFileProperties return.
        SendMessageA(sheet, PSM_PRESSBUTTON, PSBTN_OK, 0);
    };
    // The timer must run before the call, because KwFileProperties blocks until the sheet closes.
    const UINT_PTR timer = SetTimer(nullptr, 0, 5, ScriptTimer);
    EXPECT_EQ(KwFileProperties(nullptr, &q, sizeof q), 0);
    KillTimer(nullptr, timer);
    g_script = nullptr;
    EXPECT_EQ(caption, "File Properties");
    EXPECT_NE(text.find("Loop, 4 beats at 120.0 BPM, Root note: C4"), std::string::npos) << text;
    EXPECT_NE(text.find(L("Name") + "sheetloop.wav"), std::string::npos) << text;
    EXPECT_NE(text.find("(1000 bytes)"), std::string::npos) << text;
    EXPECT_FALSE(cancelShown);
    // The sheet released the reader it was handed: this is the last reference.
    EXPECT_EQ(m->Release(), 0u);
    std::remove(path.c_str());
}

// With mode 1 and only the unknown page bit 2 the call returns 0 at once. No modal loop runs, so
// no tick is dispatched and the script stays unused.
TEST(FileProperties, ModeOneWithoutAKnownPageShowsNothing) {
    tKWFILEPROPINFO q{};
    q.mode = 1;
    q.pages = 2;
    g_ticks = 0;
    bool shown = false;
    g_script = [&](HWND sheet) {
        shown = true;
        // Should a sheet appear after all, it is closed at once, so the test fails on the flag
        // rather than blocking.
        if (sheet) SendMessageA(sheet, PSM_PRESSBUTTON, PSBTN_OK, 0);
    };
    const UINT_PTR timer = SetTimer(nullptr, 0, 5, ScriptTimer);
    EXPECT_EQ(KwFileProperties(nullptr, &q, sizeof q), 0);
    KillTimer(nullptr, timer);
    g_script = nullptr;
    EXPECT_FALSE(shown);
}

}  // namespace filepropstest
