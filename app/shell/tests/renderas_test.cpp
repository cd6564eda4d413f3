// Rendering the project to files in the running program: the job through the engine's bus render
// streams and the WAV writer on the background worker, the file's length, summary, marker and
// loop chunk; the classification of a rendered range as one-shot, loop or beat-mapped; the safe
// write that keeps an existing target when the writer fails; a render per track; several files
// of one mix; the progress dialog's estimate and buttons.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <unistd.h>
#include "app/base/appbase.h"
#include "app/base/prefs.h"
#include "app/project/media/bgops.h"
#include "app/project/media/media.h"
#include "app/project/media/mediapool.h"
#include "app/project/model/engine_services.h"
#include "app/project/model/event.h"
#include "app/project/model/markers.h"
#include "app/project/model/project.h"
#include "app/project/model/tempomap.h"
#include "app/project/model/track.h"
#include "app/project/model/view_services.h"
#include "app/render/mixer/busedit.h"
#include "app/render/mixer/projmixer.h"
#include "app/project/document/projsave.h"
#include "app/shell/apputil.h"
#include "app/shell/renderas.h"
#include "app/shell/shell.h"
#include "app/shell/standins.h"
#include "app/shell/tests/shellrig.h"
#include "app/trackview/busrows/busrows.h"
#include "app/trackview/trackview.h"
#include "app/trackview/tvtypes.h"
#include "kernel/engine/bus.h"
#include "kernel/foundation/kwstring.h"
#include "kernel/foundation/metric.h"
#include "kernel/media/fileio/fileioifaces.h"
#include "platform/commdlg.h"
#include "platform/controls.h"
#include "platform/dialog.h"
#include "platform/memory.h"
#include "platform/mmvirtual.h"
#include "platform/tests/cdlg_test_util.h"
#include "platform/text.h"
#include "testing/testenv.h"
#include "testing/tools.h"
#include "testing/wintest.h"

namespace {

// Ticks in a quarter note. With the tempo of 500,000 microseconds a quarter that these tests set,
// one tick lasts about 20.3 microseconds, a little less than one frame at 44,100 Hz, so a range
// one tick longer still shows in the frame count.
constexpr LONGLONG kBeat = 24576;
// Times are counted in units of 100 nanoseconds. Keep them apart from the tick positions above:
// both are LONGLONG, so the compiler accepts one in place of the other.
constexpr LONGLONG kSecond = 10000000;

// --- a RIFF WAVE file's parts ----------------------------------------------------------------------

struct WavParts {
    // These stay 0 until a "fmt " chunk has been read. ParseWav relies on that: with a frame size
    // of 0 it reports no frames instead of dividing by zero.
    int channels = 0, rate = 0, bits = 0;
    size_t frames = 0;
    std::string title;             // LIST INFO INAM
    std::vector<uint32_t> cues;    // cue points, frames
    std::vector<uint8_t> loop;     // the loop chunk's 24 bytes
    std::vector<int16_t> samples;  // 16-bit data
};

// Builds a little-endian number byte by byte, so the pointer needs no alignment. Each byte is
// widened to unsigned before its shift; a top byte of 0x80 or more would otherwise be shifted into
// the sign bit of an int.
uint32_t U32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Appends to `out` without clearing it, so callers pass an empty vector. An empty file gives true
// and no bytes; only a file that can't be opened gives false.
bool ReadBytes(const std::string& path, std::vector<uint8_t>* out) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    uint8_t buf[65536];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) out->insert(out->end(), buf, buf + n);
    std::fclose(f);
    return true;
}

// Walks the chunks after the 12-byte RIFF header and picks out the ones the tests look at,
// skipping the rest. It returns false for a foreign header or a chunk that claims more bytes than
// the file has, and keeps what it had filled in by then. Pass a fresh WavParts, because cues and
// samples are appended.
bool ParseWav(const std::string& path, WavParts* w) {
    std::vector<uint8_t> b;
    if (!ReadBytes(path, &b) || b.size() < 12 || std::memcmp(b.data(), "RIFF", 4) ||
        std::memcmp(b.data() + 8, "WAVE", 4))
        return false;
    // A chunk needs its 8 bytes of id and size to be looked at, so a shorter tail after the last
    // chunk ends the walk without an error.
    for (size_t at = 12; at + 8 <= b.size();) {
        const uint32_t size = U32(&b[at + 4]);
        const size_t body = at + 8;
        // Tested before the body is touched: the branches below trust `size`, and a file cut short
        // would otherwise send them past the end of the buffer.
        if (body + size > b.size()) return false;
        const uint8_t* c = &b[body];
        if (!std::memcmp(&b[at], "fmt ", 4)) {
            // The offsets are those of WAVEFORMATEX: the channel count at byte 2, the sample rate
            // at 4 and the bits per sample at 14.
            w->channels = c[2] | c[3] << 8;
            w->rate = int(U32(c + 4));
            w->bits = c[14] | c[15] << 8;
        } else if (!std::memcmp(&b[at], "data", 4)) {
            // Needs the "fmt " chunk to have come first, as it does in a WAVE file. For 16-bit
            // stereo a frame is 2 x 2 = 4 bytes, so 1,411,200 bytes of data make 352,800 frames.
            const size_t block = size_t(w->channels) * size_t(w->bits / 8);
            w->frames = block ? size / block : 0;
            // The samples stay interleaved as in the file: in stereo, frame i has its left sample
            // at 2 * i and its right one at 2 * i + 1. Other bit depths leave the vector empty
            // though `frames` is still set.
            if (w->bits == 16)
                for (size_t i = 0; i + 1 < size; i += 2) w->samples.push_back(int16_t(c[i] | c[i + 1] << 8));
        } else if (!std::memcmp(&b[at], "LIST", 4) && size >= 4 && !std::memcmp(c, "INFO", 4)) {
            // The entries of an INFO list begin after the 4-byte list type and have the same
            // layout as chunks: id, size, then the text.
            for (size_t i = 4; i + 8 <= size;) {
                const uint32_t n = U32(c + i + 4);
                // The stored size may count the terminating null or further padding, so strnlen
                // ends the title at the first null, or at n bytes if there is none. Without it the
                // comparison with "Demo" would see the extra nulls.
                if (!std::memcmp(c + i, "INAM", 4))
                    w->title.assign(reinterpret_cast<const char*>(c + i + 8),
                                    strnlen(reinterpret_cast<const char*>(c + i + 8), n));
                // An entry of odd size is followed by a pad byte that its size leaves out; without
                // the last term the next id would be read one byte too early.
                i += 8 + n + (n & 1);
            }
        } else if (!std::memcmp(&b[at], "cue ", 4) && size >= 4) {
            // The chunk is a count followed by records of 24 bytes, with the frame position in the
            // last 4 of each. The second condition drops records that the chunk is too short to
            // hold: one point needs 4 + 24 = 28 bytes.
            const uint32_t n = U32(c);
            for (uint32_t i = 0; i < n && 4 + 24 * (i + 1) <= size; ++i) w->cues.push_back(U32(c + 4 + 24 * i + 20));
        } else if (!std::memcmp(&b[at], "trel", 4)) {
            // Kept as raw bytes at whatever size the file gives, so that LoopOf can tell a chunk
            // that is too short from a usable one.
            w->loop.assign(c, c + size);
        }
        // Steps over the pad byte after an odd-sized body; a body of 7 bytes moves the walk on by
        // 8.
        at = body + size + (size & 1);
    }
    return true;
}

// stat follows symbolic links, so a link whose target is gone counts as no file here. Directories
// count as existing.
bool FileExists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// Lists hidden names too, since only "." and ".." are left out. The searches for leftover
// temporaries need that, because such a name can start with a dot. A folder that can't be opened
// gives an empty list, and the order is whatever readdir returns.
std::vector<std::string> ListDir(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (dirent* e = ::readdir(d))
            if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, "..")) names.push_back(e->d_name);
        ::closedir(d);
    }
    return names;
}

// A missing or short chunk comes back as all zeros, and zero flags are also what a plain loop has.
// A test for a loop must therefore look at the beats or the tempo as well as the flags.
tKWLOOPCHUNK LoopOf(const WavParts& w) {
    tKWLOOPCHUNK c{};
    if (w.loop.size() >= sizeof c) std::memcpy(&c, w.loop.data(), sizeof c);
    return c;
}

// --- a writer that fails after a number of bytes ---------------------------------------------------

class FailingFile final : public IKwRenderFile {
public:
    // Takes over the caller's reference to `inner` and gives it back in the last Release. The
    // object itself starts with one reference, which belongs to whoever created it.
    FailingFile(IKwRenderFile* inner, size_t limit) : inner_(inner), limit_(limit) {}
    // Refuses every interface, so a caller can't reach the inner file and write past the byte
    // count kept here.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override {
        // The new count is held in a local because the object may be deleted before the return,
        // and `refs_` must not be read after that.
        const ULONG n = --refs_;
        if (!n) {
            inner_->Release();
            delete this;
        }
        return n;
    }
    HRESULT STDMETHODCALLTYPE GetFormat(WAVEFORMATEX* f) override { return inner_->GetFormat(f); }
    // Counts the bytes before passing them on, so the call that would cross the limit fails and
    // writes nothing. The count only grows, so a retry with at least a frame fails too. With
    // 4-byte frames and a limit of 1 MiB, 262,144 frames get through, about 5.9 seconds of sound.
    HRESULT STDMETHODCALLTYPE WriteFrames(const void* frames, DWORD count) override {
        WAVEFORMATEX f{};
        inner_->GetFormat(&f);
        written_ += size_t(count) * f.nBlockAlign;
        if (written_ > limit_) return E_FAIL;
        return inner_->WriteFrames(frames, count);
    }
    // Still forwarded after a failed write, so the inner writer gets its chance to finish and let
    // go of its file.
    HRESULT STDMETHODCALLTYPE Close() override { return inner_->Close(); }
    HRESULT STDMETHODCALLTYPE AddStream(DWORD index, IUnknown* stream) override {
        return inner_->AddStream(index, stream);
    }

private:
    IKwRenderFile* inner_;
    size_t limit_;
    size_t written_ = 0;
    ULONG refs_ = 1;
};

// The real WAV writer with its files wrapped: the n-th file fails after `limit` bytes, or asks
// the worker to cancel when `cancel` is set.
class WrappedRenderer final : public IKwRenderFileClass {
public:
    // Takes over the reference to `inner`, which the last Release returns. Tests create it with
    // new and hand it to Setup, after which the set-up owns it.
    explicit WrappedRenderer(IKwRenderFileClass* inner) : inner_(inner) {}
    // Whatever this returns comes from the inner writer, not from the wrapper. Files created
    // through such a pointer are neither counted nor made to fail.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        return inner_->QueryInterface(iid, out);
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG n = --refs_;
        if (!n) {
            inner_->Release();
            delete this;
        }
        return n;
    }
    HRESULT STDMETHODCALLTYPE SetClassIndex(DWORD i) override { return inner_->SetClassIndex(i); }
    DWORD STDMETHODCALLTYPE GetClassIndex() override { return inner_->GetClassIndex(); }
    HRESULT STDMETHODCALLTYPE SetManager(IKwFileIOManager* m) override { return inner_->SetManager(m); }
    HRESULT STDMETHODCALLTYPE Reserved6() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetClassId(GUID* id) override { return inner_->GetClassId(id); }
    HRESULT STDMETHODCALLTYPE GetCapabilities(DWORD* c) override { return inner_->GetCapabilities(c); }
    HRESULT STDMETHODCALLTYPE Reserved9() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved10() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetInfo(WCHAR* a, DWORD b, WCHAR* c, DWORD d, WCHAR* e, DWORD f) override {
        return inner_->GetInfo(a, b, c, d, e, f);
    }
    HRESULT STDMETHODCALLTYPE Reserved12() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved13() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetBuiltinTemplateCount(DWORD* n) override { return inner_->GetBuiltinTemplateCount(n); }
    HRESULT STDMETHODCALLTYPE GetBuiltinTemplateName(DWORD i, WCHAR* b, DWORD l) override {
        return inner_->GetBuiltinTemplateName(i, b, l);
    }
    HRESULT STDMETHODCALLTYPE GetBuiltinTemplateDescription(DWORD i, WCHAR* b, DWORD l) override {
        return inner_->GetBuiltinTemplateDescription(i, b, l);
    }
    HRESULT STDMETHODCALLTYPE SelectBuiltinTemplate(DWORD i) override { return inner_->SelectBuiltinTemplate(i); }
    HRESULT STDMETHODCALLTYPE GetBuiltinTemplateVersion(DWORD i, DWORD* v) override {
        return inner_->GetBuiltinTemplateVersion(i, v);
    }
    HRESULT STDMETHODCALLTYPE SaveTemplate(IStream* s, DWORD f) override { return inner_->SaveTemplate(s, f); }
    HRESULT STDMETHODCALLTYPE LoadTemplate(IStream* s) override { return inner_->LoadTemplate(s); }
    HRESULT STDMETHODCALLTYPE ShowSettingsDialog(HWND p, DWORD* r) override { return inner_->ShowSettingsDialog(p, r); }
    HRESULT STDMETHODCALLTYPE Forwarded() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetSourceFormat(tKWFIOFORMAT* f) override { return inner_->SetSourceFormat(f); }
    HRESULT STDMETHODCALLTYPE GetFormat(tKWFIOFORMAT** f) override { return inner_->GetFormat(f); }
    HRESULT STDMETHODCALLTYPE SetFormat(const tKWFIOFORMAT* f) override { return inner_->SetFormat(f); }
    HRESULT STDMETHODCALLTYPE FreeFormat(tKWFIOFORMAT* f) override { return inner_->FreeFormat(f); }
    // No pages are offered, which is why GetPage has nothing to forward.
    DWORD STDMETHODCALLTYPE GetPageCount() override { return 0; }
    HRESULT STDMETHODCALLTYPE GetPage(DWORD, IUnknown**) override { return E_NOTIMPL; }
    // The one method that changes behaviour: the real file is made first and then handed out
    // plain, wrapped in a FailingFile, or together with a request to cancel. The other methods
    // forward to the inner writer or answer with a fixed result.
    HRESULT STDMETHODCALLTYPE CreateRenderFile(const WCHAR* path, IKwRenderFile** out) override {
        IKwRenderFile* file = nullptr;
        const HRESULT hr = inner_->CreateRenderFile(path, &file);
        if (FAILED(hr)) return hr;
        // Only files that were really created are counted, so a failed creation doesn't shift the
        // numbers that `failOn` and `cancelOn` refer to.
        ++created;
        // The FailingFile takes over the reference to `file`. This branch returns before the
        // cancel test, so if both settings name the same file it only fails.
        if (created == failOn) {
            *out = new FailingFile(file, failAfter);
            return S_OK;
        }
        // The request is made as the file is opened, before its first frame. The file is handed
        // out as usual, so it is up to the job to notice the request and clear away what it has
        // begun.
        if (created == cancelOn) BgOps_CancelCurrentJob();
        *out = file;
        return S_OK;
    }
    // Files are numbered from 1, so the default 0 in `failOn` and `cancelOn` matches none. Set
    // these before the render starts, because the running job reads them.
    int created = 0;
    int failOn = 0;
    size_t failAfter = 0;
    int cancelOn = 0;

private:
    IKwRenderFileClass* inner_;
    ULONG refs_ = 1;
};

// The program's FileIO manager, except that every writer class reports that its format must
// be installed first.
class UninstalledWriters final : public IKwFileIOManager {
public:
    // Holds the manager without taking a reference, so the real one must outlive this object.
    explicit UninstalledWriters(IKwFileIOManager* inner) : inner_(inner) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        return inner_->QueryInterface(iid, out);
    }
    // The counts are constants because the object lives on a test's stack: no number of Release
    // calls may destroy it. That makes the test responsible for taking it out of use before its
    // scope ends.
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE GetReaderClassList(IKwFileClassEnum** out) override {
        return inner_->GetReaderClassList(out);
    }
    HRESULT STDMETHODCALLTYPE GetRendererClassList(IKwFileClassEnum** out) override {
        return inner_->GetRendererClassList(out);
    }
    DWORD STDMETHODCALLTYPE GetReaderCount() override { return inner_->GetReaderCount(); }
    DWORD STDMETHODCALLTYPE GetRendererCount() override { return inner_->GetRendererCount(); }
    HRESULT STDMETHODCALLTYPE InitDefault(DWORD filterMode) override { return inner_->InitDefault(filterMode); }
    HRESULT STDMETHODCALLTYPE Shutdown() override { return inner_->Shutdown(); }
    HRESULT STDMETHODCALLTYPE GetReservedWord(DWORD* word) override { return inner_->GetReservedWord(word); }
    HRESULT STDMETHODCALLTYPE FindReaderForHandle(HANDLE file, const WCHAR* name, DWORD* index) override {
        return inner_->FindReaderForHandle(file, name, index);
    }
    HRESULT STDMETHODCALLTYPE FindReaderForName(const WCHAR* name, DWORD* index) override {
        return inner_->FindReaderForName(name, index);
    }
    HRESULT STDMETHODCALLTYPE CreateReaderById(IKwReadFileClass** out, DWORD index) override {
        return inner_->CreateReaderById(out, index);
    }
    // Only creation by class index is refused. Creation by class id and the search by extension
    // still reach the real manager, so code that gets its writer that way isn't affected. The
    // output is nulled first, so the caller holds no stale pointer beside the error.
    HRESULT STDMETHODCALLTYPE CreateRendererById(IKwRenderFileClass** out, DWORD index) override {
        if (out) *out = nullptr;
        asked.push_back(index);
        return KWFIO_E_NOTINITIALISED;
    }
    // The dialog test compares the last two entries to see that the dialog and the wizard asked
    // for the same class.
    std::vector<DWORD> asked;  // the writer classes asked for, in order
    HRESULT STDMETHODCALLTYPE CreateReaderByClsid(IKwReadFileClass** out, const GUID* clsid) override {
        return inner_->CreateReaderByClsid(out, clsid);
    }
    HRESULT STDMETHODCALLTYPE CreateRendererByClsid(IKwRenderFileClass** out, const GUID* clsid) override {
        return inner_->CreateRendererByClsid(out, clsid);
    }
    HRESULT STDMETHODCALLTYPE CreateDefaultReader(IKwReadFileClass** out) override {
        return inner_->CreateDefaultReader(out);
    }
    HRESULT STDMETHODCALLTYPE SetDefaultReader(IKwReadFileClass* reader) override {
        return inner_->SetDefaultReader(reader);
    }
    HRESULT STDMETHODCALLTYPE CreateDefaultRenderer(IKwRenderFileClass** out) override {
        return inner_->CreateDefaultRenderer(out);
    }
    HRESULT STDMETHODCALLTYPE SetDefaultRenderer(IKwRenderFileClass* renderer) override {
        return inner_->SetDefaultRenderer(renderer);
    }
    HRESULT STDMETHODCALLTYPE FindReaderByExtension(IKwReadFileClass** out, const WCHAR* ext) override {
        return inner_->FindReaderByExtension(out, ext);
    }
    HRESULT STDMETHODCALLTYPE FindRendererByExtension(IKwRenderFileClass** out, const WCHAR* ext) override {
        return inner_->FindRendererByExtension(out, ext);
    }
    HRESULT STDMETHODCALLTYPE OpenFile(const WCHAR* path, IKwMediaFile** out) override {
        return inner_->OpenFile(path, out);
    }
    HRESULT STDMETHODCALLTYPE ForwardToRenderer(IKwRenderFileClass* renderer) override {
        return inner_->ForwardToRenderer(renderer);
    }
    HRESULT STDMETHODCALLTYPE LoadTemplate(IKwRenderFileClass* renderer, IStream* stream, const char* name) override {
        return inner_->LoadTemplate(renderer, stream, name);
    }
    HRESULT STDMETHODCALLTYPE SelectTemplateByName(IKwRenderFileClass* renderer, const char* name,
                                                   DWORD* index) override {
        return inner_->SelectTemplateByName(renderer, name, index);
    }
    HRESULT STDMETHODCALLTYPE DeleteTemplate(IKwRenderFileClass* renderer, const char* name) override {
        return inner_->DeleteTemplate(renderer, name);
    }
    HRESULT STDMETHODCALLTYPE SaveTemplate(IKwRenderFileClass* renderer, IStream* stream, DWORD unused) override {
        return inner_->SaveTemplate(renderer, stream, unused);
    }
    HRESULT STDMETHODCALLTYPE Unused28(DWORD value) override { return inner_->Unused28(value); }
    HRESULT STDMETHODCALLTYPE SetRendererSourceFormat(DWORD renderer, const WAVEFORMATEX* wfx, DWORD audioValue,
                                                      const BYTE* audioSettings, const BYTE* videoHeader,
                                                      DWORD videoValue, const BYTE* videoSettings,
                                                      DWORD unused) override {
        return inner_->SetRendererSourceFormat(renderer, wfx, audioValue, audioSettings, videoHeader, videoValue,
                                               videoSettings, unused);
    }
    HRESULT STDMETHODCALLTYPE GetTemplateCount(DWORD renderer, DWORD* count) override {
        return inner_->GetTemplateCount(renderer, count);
    }
    HRESULT STDMETHODCALLTYPE SelectTemplate(DWORD renderer, DWORD index) override {
        return inner_->SelectTemplate(renderer, index);
    }
    HRESULT STDMETHODCALLTYPE GetTemplateName(DWORD renderer, DWORD index, WCHAR* buffer, DWORD length) override {
        return inner_->GetTemplateName(renderer, index, buffer, length);
    }
    HRESULT STDMETHODCALLTYPE GetTemplateDescription(DWORD renderer, DWORD index, WCHAR* buffer,
                                                     DWORD length) override {
        return inner_->GetTemplateDescription(renderer, index, buffer, length);
    }
    HRESULT STDMETHODCALLTYPE EditTemplate(DWORD renderer, HWND parent, DWORD* templateIndex, DWORD c1, DWORD c2,
                                           DWORD c3, DWORD c4, DWORD s1, DWORD s2, DWORD c5,
                                           IUnknown* provider) override {
        return inner_->EditTemplate(renderer, parent, templateIndex, c1, c2, c3, c4, s1, s2, c5, provider);
    }
    HRESULT STDMETHODCALLTYPE GetTemplateVersion(DWORD renderer, DWORD index, DWORD* version) override {
        return inner_->GetTemplateVersion(renderer, index, version);
    }
    LONG STDMETHODCALLTYPE GetTemplateProperty(DWORD renderer, DWORD index, DWORD id, void* buffer,
                                               DWORD size) override {
        return inner_->GetTemplateProperty(renderer, index, id, buffer, size);
    }
    HRESULT STDMETHODCALLTYPE DeleteUntitledTemplates(DWORD renderer, char* name) override {
        return inner_->DeleteUntitledTemplates(renderer, name);
    }
    // Does nothing, for the same reason that the reference counts are fixed: the object is not on
    // the heap.
    void STDMETHODCALLTYPE DeletingDestructor(DWORD) override {}
    HRESULT STDMETHODCALLTYPE Init(const tKWFIOOPTIONS* options) override { return inner_->Init(options); }
    HRESULT STDMETHODCALLTYPE SetTempFolder(const WCHAR* folder) override { return inner_->SetTempFolder(folder); }
    HRESULT STDMETHODCALLTYPE GetTempFolder(WCHAR* buffer, DWORD length) override {
        return inner_->GetTempFolder(buffer, length);
    }

private:
    IKwFileIOManager* inner_;
};

// --- the running program with a 120 BPM project -----------------------------------------------------

class RenderRun : public shelltest::RunningShell {
protected:
    // Starts the program with a virtual sound card and gives its project one audio track, "Loop",
    // eight seconds long, with a title and a marker. The numbers that the tests expect (352,800
    // frames, sixteen beats, a cue at 176,400) all come from here, so a change to this project
    // changes them too.
    void SetUp() override {
        if (!kwtest::HaveTool("sox")) GTEST_SKIP() << "sox is not installed";
        // The card is set up before the shell starts, so the program finds it when it comes up.
        // The manual clock moves only when a test advances it.
        ASSERT_TRUE(VirtualAudio_Configure("clock=manual;alsa=no;name=Test Card;formats=s16;extensible=no"));
        RunningShell::SetUp();
        // A fatal assertion in the base class only returns from the base's own SetUp. Without this
        // check the lines below would run against a program that is only half started.
        if (HasFatalFailure()) return;
        // Lets a finished job end by itself, since most tests have nobody to press Close. The
        // tests that look at the finished dialog switch this off and close it from a timer.
        Prefs_Get()->closeRenderDialogOnComplete = TRUE;
        p = Project_GetCurrent();
        ASSERT_NE(p, nullptr);
        // 500,000 microseconds a quarter note is 120 BPM, so a beat lasts half a second. With no
        // key set, the classification writes no root note.
        ASSERT_EQ(TempoMap_Reset(&p->tempoMap, 500000, KW_KEY_NONE, 4u | (4u << 16)), S_OK);
        dir_ = kwtest::MakeTempDir("render");
        // One second of sound is exactly two beats at this tempo, so the events painted below
        // repeat it without a gap.
        loop_ = AddAudioTrack("Loop", "synth 1 sine 440 gain -6");
        // A two-beat loop painted over sixteen beats.
        for (int k = 0; k < 8; ++k) Add(loop_, k * 2 * kBeat, 2 * kBeat);
        // The length is brought up to date after the events are in; the assertion below and the
        // whole-project renders depend on it.
        Project_UpdateLength(p, TRUE);
        ASSERT_EQ(Project_GetLengthTicks(p), 16 * kBeat);
        // The id is "INAM" with its first letter in the lowest byte, the same order of letters
        // that ParseWav looks for in the file.
        ASSERT_EQ(KwSummary_SetItem(&p->summary, FOURCC('I' | 'N' << 8 | 'A' << 16 | 'M' << 24), "Demo"), S_OK);
        // Beat 8 lies four seconds in, which is frame 4 x 44,100 = 176,400 of the rendered file.
        ASSERT_EQ(Marker_Insert(p->markers, -1, 8 * kBeat, 0, 1, 0, "Four seconds", nullptr, nullptr), S_OK);
        ASSERT_TRUE(shelltest::PumpUntil([] { return true; }));
    }
    // Google Test runs this even after SetUp has skipped or failed. The program comes down first,
    // then the media pool it used, and the card's set-up is changed last, when the program no
    // longer plays through it.
    void TearDown() override {
        RunningShell::TearDown();
        MediaPool_DestroyGlobal();
        VirtualAudio_Configure("");
    }
    // Makes a sound file named after the track, opens it as media and gives it to a new track at
    // the end of the list. The name matters beyond the list: it turns up in the per-track file
    // names and in the proposal of Save As. The checks are EXPECT because ASSERT can't be used in
    // a function that returns a value.
    tKWTRACK* AddAudioTrack(const char* name, const char* synth) {
        tKWTRACK* t = nullptr;
        EXPECT_EQ(Project_CreateTrack(&t, p, KWTRACK_AUDIO, -1, name), S_OK);
        const std::string path = dir_ + "/" + name + ".wav";
        EXPECT_TRUE(kwtest::SoxMake(path, "-n -r 44100 -c 2 -b 16", synth));
        tKWMEDIA* media = nullptr;
        EXPECT_EQ(MediaPool_OpenMedia(&p->mediaPool, path.c_str(), &media, 0, nullptr), S_OK);
        EXPECT_EQ(Cmd_ReplaceTrackMedia(t, media, KWTRACKTYPE_LOOP, nullptr, FALSE, FALSE), S_OK);
        // Waits for background work started by the change of media, so the caller gets a track
        // that is ready to paint and render.
        BgOps_WaitUntilIdle();
        return t;
    }
    // Start and length are in ticks, not in time units.
    void Add(tKWTRACK* t, LONGLONG start, LONGLONG length) {
        tKWEVENT* e = nullptr;
        EXPECT_EQ(Event_Create(&e, p, t, start, length, 0, FALSE), S_OK);
    }
    // The WAV type's writer with template `index` (0: 44,100 Hz 16-bit stereo; 2: mono).
    IKwRenderFileClass* WavWriter(DWORD index) {
        // The caller owns the writer that comes back; in these tests Setup takes it over. If no
        // writer is found the result is null and the failed check has already been recorded.
        IKwFileIOManager* m = Media_GetFileIOManager();
        IKwRenderFileClass* r = nullptr;
        EXPECT_EQ(m->FindRendererByExtension(&r, u"wav"), S_OK);
        if (r) {
            EXPECT_EQ(r->SelectBuiltinTemplate(index), S_OK);
        }
        return r;
    }
    // A set-up of the project to `name` in the test folder through `writer` (taken over).
    RenderSetup Setup(const std::string& name, IKwRenderFileClass* writer) {
        // Asks the project for its output format first, then puts the writer's own format over it,
        // so the template decides the rate, the channels and the bits. The result owns `writer`
        // and must go through RenderSetup_Clear.
        RenderSetup s{};
        std::snprintf(s.path, sizeof s.path, "%s/%s", dir_.c_str(), name.c_str());
        EXPECT_EQ(Render_GetOutputFormat(p, &s), S_OK);
        tKWFIOFORMAT* record = nullptr;
        EXPECT_EQ(writer->GetFormat(&record), S_OK);
        if (record && record->audio) s.format = record->audio->wfx;
        // Only the fixed part of the format is copied, so the count of extra bytes behind it has
        // to be 0; otherwise a reader would look for data that isn't there.
        s.format.cbSize = 0;
        // The record belongs to the writer and goes back to it once the format has been copied
        // out.
        if (record) writer->FreeFormat(record);
        s.renderer = writer;
        s.audio = TRUE;
        // Bit 1 stands for audio and bit 2 for video, as the cases in
        // ATemplateWritingVideoMakesOneFile show.
        s.streams = 1;
        s.templateIndex = 0;
        return s;
    }
    // Returns what starting the job gave, not how the render ended: a job that fails later still
    // gives S_OK here, and BgOps_GetLastOutcome has the result. The set-up is cleared before the
    // wait, so callers must not use its writer afterwards.
    HRESULT RenderAndWait(RenderSetup* s) {
        const HRESULT hr = Render_Start(p, s);
        RenderSetup_Clear(s);
        BgOps_WaitUntilIdle();
        return hr;
    }
    std::string dir_;
    tKWPROJECT* p = nullptr;
    tKWTRACK* loop_ = nullptr;
};

// The whole project: sixteen beats at 120 BPM are eight seconds, with the summary's title, the
// marker at four seconds and the loop chunk of a sixteen-beat loop at 120 BPM.
TEST_F(RenderRun, TheProjectBecomesAWaveFileWithItsTitleMarkerAndLoop) {
    // The count is compared with its value from before the render, not with 0, so the check
    // doesn't depend on what the program itself holds.
    const LONG busyBefore = App_GetRenderBusy();
    RenderSetup s = Setup("Demo.wav", WavWriter(0));
    ASSERT_EQ(RenderAndWait(&s), S_OK);
    // An outcome of 0 is a job that went through; the tests of failing jobs expect 2.
    EXPECT_EQ(BgOps_GetLastOutcome(), 0);
    for (const std::string& box : shelltest::Boxes()) ADD_FAILURE() << "a box: " << box;
    EXPECT_EQ(App_GetRenderBusy(), busyBefore) << "the render-busy count is lowered once";
    WavParts w;
    ASSERT_TRUE(ParseWav(dir_ + "/Demo.wav", &w));
    EXPECT_EQ(w.rate, 44100);
    EXPECT_EQ(w.channels, 2);
    // Eight seconds at 44,100 frames a second.
    EXPECT_EQ(w.frames, 352800u);
    EXPECT_EQ(w.title, "Demo");
    ASSERT_EQ(w.cues.size(), 1u);
    EXPECT_EQ(w.cues[0], 176400u);
    const tKWLOOPCHUNK loop = LoopOf(w);
    // A plain loop has none of the four kind bits. An absent chunk would pass this line too, so
    // the beats and the tempo below are what show that the chunk was written.
    EXPECT_EQ(loop.flags & (KWLOOP_ONESHOT | KWLOOP_KIND2 | KWLOOP_KIND3 | KWLOOP_KIND4), 0u) << "a loop";
    EXPECT_EQ(loop.beats, 16u);
    EXPECT_FLOAT_EQ(loop.tempo, 120.0f);
    // The mix is heard: the painted sine is in the file.
    int peak = 0;
    // The sample is widened to int before abs, because the negation of -32,768 doesn't fit in 16
    // bits. At -6 dB the source sine peaks near 16,400, so the limit of 4,000 leaves room for
    // gains in the mix but not for silence.
    for (int16_t v : w.samples) peak = std::max(peak, std::abs(int(v)));
    EXPECT_GT(peak, 4000);
    // Nothing else is left in the folder (no temporary beside the target).
    EXPECT_FALSE(FileExists(dir_ + "/.Demo.part1.wav"));
}

// The loop region alone, one tick past sixteen beats: 352,801 frames, beat-mapped at 120 BPM.
TEST_F(RenderRun, TheLoopRegionOnlyRendersItsOwnRange) {
    TrackViewWnd* view = TrackView_GetMainView();
    ASSERT_NE(view, nullptr);
    // The extra tick reaches past the last painted event, so the range isn't a whole number of
    // beats and can't be classified as a loop.
    TrackView_SetLoopRegion(view, 0, 16 * kBeat + 1);
    RenderSetup s = Setup("Region.wav", WavWriter(0));
    s.loopRegionOnly = TRUE;
    ASSERT_EQ(RenderAndWait(&s), S_OK);
    WavParts w;
    ASSERT_TRUE(ParseWav(dir_ + "/Region.wav", &w));
    // 393,217 ticks last about 8.00002 seconds, or 352,800.9 frames, which comes out as 352,801.
    EXPECT_EQ(w.frames, 352801u);
    const tKWLOOPCHUNK loop = LoopOf(w);
    // Beat-mapped means that these three bits are set together, so the comparison asks for all of
    // them and not just for one.
    EXPECT_EQ(loop.flags & (KWLOOP_KIND2 | KWLOOP_KIND3 | KWLOOP_KIND4), KWLOOP_KIND2 | KWLOOP_KIND3 | KWLOOP_KIND4);
    EXPECT_EQ(loop.beats, 0u);
    EXPECT_FLOAT_EQ(loop.tempo, 120.0f);
}

// A writer that fails after 1 MiB over an existing target: the target keeps every byte, the
// failure is the job's outcome, and no temporary is left beside it.
TEST_F(RenderRun, AFailedWriteLeavesTheExistingFileAsItWas) {
    // The existing file is three seconds of another tone, so its bytes can't be mistaken for those
    // of the new render.
    const std::string target = dir_ + "/Keep.wav";
    ASSERT_TRUE(kwtest::SoxMake(target, "-n -r 44100 -c 2 -b 16", "synth 3 sine 100"));
    std::vector<uint8_t> before;
    ASSERT_TRUE(ReadBytes(target, &before));
    auto* writer = new WrappedRenderer(WavWriter(0));
    writer->failOn = 1;
    // 1 MiB is less than the 1,411,200 bytes of sound in the whole render, so the failure comes in
    // the middle of the file, after a good deal has been written.
    writer->failAfter = 1u << 20;
    RenderSetup s = Setup("Keep.wav", writer);
    // Starting the job succeeds because the writer hasn't been asked for anything yet; the failure
    // shows only in the outcome.
    ASSERT_EQ(RenderAndWait(&s), S_OK) << "queued";
    EXPECT_EQ(BgOps_GetLastOutcome(), 2) << "the failure is reported";
    std::vector<uint8_t> after;
    ASSERT_TRUE(ReadBytes(target, &after));
    // The vectors are compared inside EXPECT_TRUE so that a mismatch doesn't print every byte of
    // both files.
    EXPECT_TRUE(before == after) << "the old file is byte for byte what it was";
    std::vector<std::string> left = ListDir(dir_);
    // Looks for the mark that temporary names carry, whatever their number, instead of guessing
    // one full name.
    for (const std::string& name : left) EXPECT_EQ(name.find(".part"), std::string::npos) << name;
}

// One file per track: the MIDI track is skipped, the names carry the track numbers, every
// track's mute, solo and effective mute come back exactly.
TEST_F(RenderRun, EachTrackGetsItsOwnFileAndTheTrackStatesComeBack) {
    // The MIDI track takes second place in the list, so the bass becomes the third. File numbers
    // follow the position in the list and not the count of files written, hence "Track 03" below.
    tKWTRACK* midi = nullptr;
    ASSERT_EQ(Project_CreateTrack(&midi, p, KWTRACK_MIDI, -1, "Keys"), S_OK);
    tKWTRACK* bass = AddAudioTrack("Bass", "synth 1 square 110 gain -12");
    Add(bass, 0, 2 * kBeat);
    Track_SetFlags(bass, KWTRACK_FLAG_MUTE, KWTRACK_FLAG_MUTE);
    // Works out the effective mutes from the flags just set. It has to run before the flags are
    // recorded, or the later comparison would start from a state that is out of date.
    Project_ApplySoloMute(p);
    std::vector<DWORD> flags;
    // Taken after all the changes above: rendering one track at a time alters these flags as it
    // goes, and this is the state it has to restore.
    for (LONG i = 0; i < Project_GetTrackCount(p); ++i) flags.push_back(Project_GetTrack(p, i)->flags);
    RenderSetup s = Setup("Tracks.wav", WavWriter(0));
    ASSERT_EQ(Render_RenderEachTrack(p, &s), S_OK);
    RenderSetup_Clear(&s);
    BgOps_WaitUntilIdle();
    EXPECT_TRUE(FileExists(dir_ + "/Track 01 Loop.wav"));
    EXPECT_FALSE(FileExists(dir_ + "/Track 02 Keys.wav")) << "MIDI tracks are skipped";
    EXPECT_FALSE(FileExists(dir_ + "/Track 03 Bass.wav")) << "muted at the start: skipped";
    // The mask keeps the three bits for mute, solo and effective mute; other flags may change
    // during a render without failing the test.
    for (LONG i = 0; i < Project_GetTrackCount(p); ++i)
        EXPECT_EQ(Project_GetTrack(p, i)->flags & 0x20003u, flags[size_t(i)] & 0x20003u) << "track " << i;
}

// Cancel while the second of three files is written: the first stays, the second is gone.
TEST_F(RenderRun, CancelInTheSecondFileKeepsTheFirstAndLeavesNoSecond) {
    // Added behind "Loop", so the new tracks have the indexes 1 and 2 and their files the numbers
    // 02 and 03.
    AddAudioTrack("Two", "synth 1 sine 220 gain -12");
    Add(Project_GetTrack(p, 1), 0, 2 * kBeat);
    AddAudioTrack("Three", "synth 1 sine 330 gain -12");
    Add(Project_GetTrack(p, 2), 0, 2 * kBeat);
    auto* writer = new WrappedRenderer(WavWriter(0));
    // Files are counted from 1, so the request comes as the file for "Two" is opened.
    writer->cancelOn = 2;
    RenderSetup s = Setup("Each.wav", writer);
    // The render per track reports the cancel in its own result, whereas Render_Start would only
    // say that the job was queued.
    EXPECT_EQ(Render_RenderEachTrack(p, &s), KWRENDER_E_CANCELLED);
    RenderSetup_Clear(&s);
    BgOps_WaitUntilIdle();
    EXPECT_TRUE(FileExists(dir_ + "/Track 01 Loop.wav"));
    EXPECT_FALSE(FileExists(dir_ + "/Track 02 Two.wav"));
    // Cancelling ends the whole series, not just the file in progress, so the third track is never
    // written.
    EXPECT_FALSE(FileExists(dir_ + "/Track 03 Three.wav"));
    for (const std::string& name : ListDir(dir_)) EXPECT_EQ(name.find(".part"), std::string::npos) << name;
}

// A stereo project without buses through a several-stream mono template: the master's left
// and right channels in two files named with its label.
TEST_F(RenderRun, AMonoSeveralStreamTemplateSplitsTheMasterIntoLeftAndRight) {
    // An ordinary stereo render of the same project serves as the reference that the split files
    // are compared with.
    RenderSetup stereo = Setup("Both.wav", WavWriter(0));
    ASSERT_EQ(RenderAndWait(&stereo), S_OK);
    RenderSetup s = Setup("Split.wav", WavWriter(2));
    ASSERT_EQ(s.format.nChannels, 1);
    // Asking for two streams from a one-channel template is what brings about the split; the
    // format alone would stay mono.
    s.audioStreams = 2;
    ASSERT_EQ(RenderAndWait(&s), S_OK);
    char label[260] = "";
    IKWMixerIn* master = ProjMixer_GetMasterBus(p);
    ASSERT_NE(master, nullptr);
    // The expected names use the bus's label and fall back to its name when the label fails or is
    // empty.
    if (FAILED(master->GetLabel(label, sizeof label)) || !label[0]) master->GetName(label, sizeof label);
    WavParts both, left, right;
    ASSERT_TRUE(ParseWav(dir_ + "/Both.wav", &both));
    ASSERT_TRUE(ParseWav(dir_ + "/Split " + label + "Left.wav", &left)) << label;
    ASSERT_TRUE(ParseWav(dir_ + "/Split " + label + "Right.wav", &right));
    ASSERT_EQ(left.channels, 1);
    ASSERT_EQ(left.frames, both.frames);
    // Compares every 997th frame, some 350 places spread over the file, instead of asserting on
    // all 352,800. Frame i of a mono file is sample i, while in the stereo file it is the pair at
    // 2 * i and 2 * i + 1.
    for (size_t i = 0; i < both.frames; i += 997) {
        ASSERT_EQ(left.samples[i], both.samples[2 * i]) << i;
        ASSERT_EQ(right.samples[i], both.samples[2 * i + 1]) << i;
    }
}

// With nothing audible to render (a MIDI track to an outside port only, or nothing at all),
// the output format says so.
TEST_F(RenderRun, NothingAudibleIsNothingToRender) {
    // "Loop" is the only track, so muting it leaves nothing to be heard. The solo and mute state
    // has to be applied afterwards for the effective mute to follow.
    Track_SetFlags(loop_, KWTRACK_FLAG_MUTE, KWTRACK_FLAG_MUTE);
    Project_ApplySoloMute(p);
    RenderSetup s{};
    EXPECT_EQ(Render_GetOutputFormat(p, &s), KWRENDER_S_NOTHING);
    // None of the three low bits may be set when there is nothing to render.
    EXPECT_EQ(s.contentFlags & 0x7u, 0u);
}

// Nothing audible to render: File > Render As saves the project instead, asking nothing.
TEST_F(RenderRun, RenderAsWithNothingToRenderSavesTheProject) {
    const std::string project = dir_ + "/Song.trd";
    ASSERT_EQ(Save_SaveProject(p, project.c_str(), FALSE, FALSE), S_OK);
    BgOps_WaitUntilIdle();
    ASSERT_TRUE(FileExists(project));
    // The project is saved once so that it has a path, and the file is then removed. When it is
    // there again at the end, the command must have written it.
    ASSERT_EQ(std::remove(project.c_str()), 0);
    Track_SetFlags(loop_, KWTRACK_FLAG_MUTE, KWTRACK_FLAG_MUTE);
    Project_ApplySoloMute(p);
    // Static so that the script's step can fill it without a capture, and cleared because a static
    // keeps its value when the test is repeated in one process.
    static std::string dialog;
    dialog.clear();
    cdtest::Script({
        [] {},
        [] {
            char title[64] = "";
            GetWindowTextA(GetActiveWindow(), title, sizeof title);
            dialog = title;
            // Should a dialog come up after all, its title is kept for the message and Escape
            // closes it, so the test fails instead of hanging.
            cdtest::Keys({VK_ESCAPE});
        },
    });
    Command(40105);
    BgOps_WaitUntilIdle();
    // Steps that never ran are dropped here, so they can't act on a later window.
    cdtest::StopScript();
    EXPECT_EQ(dialog, "") << "no dialog";
    EXPECT_TRUE(FileExists(project)) << "the project was saved";
    for (const std::string& name : ListDir(dir_)) EXPECT_EQ(name.find(".wav.part"), std::string::npos) << name;
}

// The progress dialog of a finished render: Rendering complete, Play for the one file, Open
// Folder; Close ends the wait.
TEST_F(RenderRun, TheProgressDialogOffersOpenFolderAndPlayWhenComplete) {
    // Keeps the finished dialog open so that its text and buttons can be read; the timer below has
    // to close it, or the wait would not end.
    Prefs_Get()->closeRenderDialogOnComplete = FALSE;
    static std::string status;
    // The timer's callback is a plain function pointer, so its lambda can't capture anything and
    // can only reach statics.
    static bool playEnabled = false, folderEnabled = false, sawDialog = false;
    status.clear();
    playEnabled = folderEnabled = sawDialog = false;
    // Closes the dialog once it reads complete.
    const UINT_PTR timer = SetTimer(nullptr, 0, 20, [](HWND, UINT, UINT_PTR, DWORD) {
        HWND d = g_app.context ? g_app.context->progressWindow : nullptr;
        if (!d) return;
        sawDialog = true;
        char text[400] = "";
        GetDlgItemTextA(d, 1244, text, sizeof text);
        // "Rendering complete" is 18 characters long; the file's name follows it. Until that text
        // shows, each tick does nothing and leaves the dialog alone.
        if (std::strncmp(text, "Rendering complete", 18) != 0) return;
        status = text;
        playEnabled = IsWindowEnabled(GetDlgItem(d, 4)) && IsWindowVisible(GetDlgItem(d, 4));
        folderEnabled = IsWindowEnabled(GetDlgItem(d, 3)) != FALSE;
        // Posted, not sent, so the callback has returned before the dialog begins to close.
        PostMessageA(d, WM_COMMAND, IDCANCEL, 0);
    });
    RenderSetup s = Setup("Shown.wav", WavWriter(0));
    ASSERT_EQ(RenderAndWait(&s), S_OK);
    // The timer has no window that would end it, so it must be killed here; otherwise it would go
    // on reading the dialog in later waits.
    KillTimer(nullptr, timer);
    EXPECT_TRUE(sawDialog);
    EXPECT_EQ(status, "Rendering complete: Shown.wav");
    EXPECT_TRUE(playEnabled);
    EXPECT_TRUE(folderEnabled);
    EXPECT_EQ(g_app.context->progressWindow, nullptr) << "the dialog goes with the job";
}

// File > Render As in the window: the save dialog with the WAV type and its first template,
// the progress dialog, "Rendering complete" with Open Folder and Play; pictures of both dialogs
// are kept (in KW_RENDER_SHOTS when it names a folder).
TEST_F(RenderRun, RenderAsFromTheFrameWritesTheChosenFileUnderTheProgressDialog) {
    // The dialog has to stay after the render for its picture to be taken; the timer closes it
    // afterwards.
    Prefs_Get()->closeRenderDialogOnComplete = FALSE;
    const char* shotsEnv = std::getenv("KW_RENDER_SHOTS");
    static std::string shots;
    shots = shotsEnv && shotsEnv[0] ? shotsEnv : kwtest::MakeTempDir("render-shots");
    static std::string typeText, status;
    static bool dialogShot = false, progressShot = false, sawRunning = false;
    typeText.clear();
    status.clear();
    dialogShot = progressShot = sawRunning = false;
    const std::string target = dir_ + "/Demo.wav";
    // In the file dialog cmb1 is the list of types and edt1 the name. The step notes the type,
    // types the whole path, takes the picture and accepts with Return.
    cdtest::Script({
        [] {},
        [target] {
            HWND d = GetActiveWindow();
            char text[260] = "";
            GetDlgItemTextA(d, cmb1, text, sizeof text);
            typeText = text;
            SetDlgItemTextA(d, edt1, target.c_str());
            dialogShot = kwtest::SaveWindowPng(d, shots + "/renderas_dialog.png");
            SetFocus(GetDlgItem(d, edt1));
            cdtest::Keys({VK_RETURN});
        },
    });
    const UINT_PTR timer = SetTimer(nullptr, 0, 20, [](HWND, UINT, UINT_PTR, DWORD) {
        HWND d = g_app.context ? g_app.context->progressWindow : nullptr;
        if (!d) return;
        // Once the progress dialog is up the file dialog has done its part, so no remaining step
        // may send keys to the new window.
        cdtest::StopScript();
        char text[400] = "";
        GetDlgItemTextA(d, 1244, text, sizeof text);
        if (std::strncmp(text, "Rendering complete", 18) != 0) {
            // At least one tick has to find the dialog before completion, which shows that it was
            // there during the render and not only at its end.
            sawRunning = true;
            return;
        }
        // The first tick that sees the finished text does the work. The call to PumpMessages below
        // can run this callback again from within itself; since `status` is set before it, the
        // inner call stops here and the dialog isn't closed twice.
        if (!status.empty()) return;
        status = text;
        // Lets the dialog paint its finished state before the picture is taken.
        kwtest::PumpMessages();
        progressShot = kwtest::SaveWindowPng(d, shots + "/render_complete.png");
        PostMessageA(d, WM_COMMAND, IDCANCEL, 0);
    });
    // File > Render As from the keyboard: Alt+F opens the File menu, R chooses Render As.
    PostMessageA(frame_, WM_SYSKEYDOWN, 'F', LPARAM(1) << 29);
    // Both keys are posted, so the menu's own message loop can take them once the wait below
    // begins to pump.
    PostMessageA(frame_, WM_KEYDOWN, 'R', 0);
    EXPECT_TRUE(shelltest::PumpUntil([] { return !status.empty(); })) << "no completed render";
    BgOps_WaitUntilIdle();
    KillTimer(nullptr, timer);
    cdtest::StopScript();
    EXPECT_NE(typeText.find("Wave"), std::string::npos) << typeText;
    EXPECT_TRUE(dialogShot);
    EXPECT_TRUE(sawRunning);
    EXPECT_EQ(status, "Rendering complete: Demo.wav");
    EXPECT_TRUE(progressShot);
    WavParts w;
    ASSERT_TRUE(ParseWav(target, &w));
    EXPECT_EQ(w.frames, 352800u);
    EXPECT_EQ(w.rate, 44100);
    EXPECT_EQ(w.bits, 16);
    EXPECT_EQ(w.title, "Demo");
    EXPECT_EQ(LoopOf(w).beats, 16u);
    // Kept beside the pictures for outside tools.
    if (shotsEnv && shotsEnv[0])
        std::filesystem::copy_file(target, shots + "/Demo.wav", std::filesystem::copy_options::overwrite_existing);
}

// A 5.1 project through a one-stream mono template: six files, one channel of the mix each,
// named by their channel.
TEST_F(RenderRun, AFiveOneProjectThroughAMonoTemplateWritesSixChannelFiles) {
    ASSERT_EQ(ProjMixer_SetMixerType(p, KWMIXER_SURROUND, 6), S_OK);
    ASSERT_TRUE(shelltest::PumpUntil([] { return true; }));
    RenderSetup s = Setup("Six.wav", WavWriter(2));
    // 2 is the mixer type of a 5.1 project; the cases for video files below use the same number,
    // and 1 for stereo.
    ASSERT_EQ(s.mixerType, 2);
    ASSERT_EQ(RenderAndWait(&s), S_OK);
    EXPECT_EQ(BgOps_GetLastOutcome(), 0);
    // The same names as the masks 1, 2, 4, 8, 16 and 32 give in the RenderNames test.
    for (const char* channel : {"Left", "Right", "Center", "LFE", "Left Surround", "Right Surround"}) {
        WavParts w;
        ASSERT_TRUE(ParseWav(dir_ + "/Six " + channel + ".wav", &w)) << channel;
        EXPECT_EQ(w.channels, 1) << channel;
        EXPECT_EQ(w.frames, 352800u) << channel;
    }
    WavParts left;
    ASSERT_TRUE(ParseWav(dir_ + "/Six Left.wav", &left));
    int peak = 0;
    for (int16_t v : left.samples) peak = std::max(peak, std::abs(int(v)));
    // The limit is lower than in the stereo test; the point is only that the loop reaches this
    // channel at all.
    EXPECT_GT(peak, 1000) << "the front left channel carries the loop";
}

// The output files of a Render As set-up: a template that writes video makes one file holding
// the whole mix, however many audio streams it names and whatever the project's mixer; without
// video the same audio splits as before.
TEST_F(RenderRun, ATemplateWritingVideoMakesOneFile) {
    // In `streams` bit 1 is audio and bit 2 video, so 3 means both. `files` is how many output
    // files the set-up must lead to.
    struct Case {
        DWORD streams;
        LONG audioStreams, channels, mixerType;
        size_t files;
    };
    const Case cases[] = {
        {1, 2, 1, 1, 2}, {3, 2, 1, 1, 1},  // several mono streams: left and right, or one video file
        {1, 1, 1, 2, 6}, {3, 1, 1, 2, 1},  // a 5.1 project in mono: six channel files, or one video file
        {3, 2, 2, 1, 1}, {2, 0, 0, 1, 1},  // stereo, and video alone
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "streams " << c.streams << ", audio streams " << c.audioStreams
                                          << ", channels " << c.channels << ", mixer " << c.mixerType);
        // Only the planning of the files is tested: no writer is set and no job is queued, so
        // nothing is written to the path below.
        RenderSetup s{};
        std::snprintf(s.path, sizeof s.path, "%s/Film.mkv", dir_.c_str());
        s.streams = c.streams;
        s.audio = (c.streams & 1) ? TRUE : FALSE;
        s.audioStreams = c.audioStreams;
        s.mixerType = c.mixerType;
        s.format.wFormatTag = WAVE_FORMAT_PCM;
        s.format.nChannels = WORD(c.channels);
        // The case of video alone has no channels, and its format then names no sample rate
        // either.
        s.format.nSamplesPerSec = c.channels ? 44100 : 0;
        s.format.wBitsPerSample = 16;
        RenderJob job;
        ASSERT_EQ(Render_SetupStreams(p, &s, &job), S_OK);
        ASSERT_EQ(job.files.size(), c.files);
        if (c.streams & 2) {
            // A single-channel file beside video carries the flag 0x200000 instead of channel
            // bits. The others, video alone included, carry 3, the bits for left and right.
            EXPECT_EQ(job.files[0].channelFlags, c.channels == 1 ? 0x200000u : 3u);
        }
    }
}

// The panel of the Render As dialog (the hook's child dialog).
HWND PanelOf(HWND dialog) {
    // Looks through the dialog's direct children for the one that holds the template list, control
    // 1003. The result is null when no child has it.
    for (HWND c = GetWindow(dialog, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT))
        if (GetDlgItem(c, 1003)) return c;
    return nullptr;
}

// Returns the texts in the order of the list, so callers that don't care about the order sort them
// first. CB_GETLBTEXT isn't told the buffer's size, so an item must fit in 259 characters.
std::vector<std::string> ComboItems(HWND combo) {
    std::vector<std::string> items;
    const LRESULT n = SendMessageA(combo, CB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < n; ++i) {
        char text[260] = "";
        SendMessageA(combo, CB_GETLBTEXT, WPARAM(i), reinterpret_cast<LPARAM>(text));
        items.emplace_back(text);
    }
    return items;
}

// The Render As dialog: "wav" preselected with its templates, a type change refills them, each
// track swaps the name for the folder, an existing file asks and No keeps the dialog, a name
// the project plays from (in other letter case) is refused.
TEST_F(RenderRun, TheRenderAsDialogOffersTypesTemplatesAndOptions) {
    static std::vector<std::string> wavTemplates, otherTemplates;
    static bool nameHiddenByEachTrack = false, folderShown = false, stayedAfterNo = false;
    static LONG selectionAfterChange = -1;
    static std::string nameAfterChange;
    selectionAfterChange = -1;
    nameAfterChange.clear();
    wavTemplates.clear();
    otherTemplates.clear();
    nameHiddenByEachTrack = folderShown = stayedAfterNo = false;
    const std::string existing = dir_ + "/Existing.wav";
    ASSERT_TRUE(kwtest::SoxMake(existing, "-n -r 44100 -c 2 -b 16", "synth 0.1 sine 100"));
    // Differs from the track's file "Loop.wav" only in its letters, so a refusal shows that case
    // is ignored.
    std::string upper = dir_ + "/LOOP.WAV";  // the loop's media in other letters
    App_SetMsgBoxHook(
        [](void*, HWND, const char* text, const char*, unsigned flags) {
            // Records each box for the checks at the end. The question about the existing file
            // gets No; other boxes get the answer that fits their buttons, so nothing waits for a
            // person.
            shelltest::Boxes().emplace_back(text);
            return std::strstr(text, "already exists") ? IDNO : KwMsgBox_UnattendedAnswer(flags);
        },
        nullptr);
    cdtest::Script({
        [] {},
        [] {
            HWND d = GetActiveWindow();
            HWND panel = PanelOf(d);
            wavTemplates = ComboItems(GetDlgItem(panel, 1003));
            // Moves away from the first template on purpose. Without this, a type change that
            // forgot to reset the choice would still read 0 and pass.
            SendDlgItemMessageA(panel, 1003, CB_SETCURSEL, 1, 0);
            // The next type in the list.
            SetFocus(GetDlgItem(d, cmb1));
            cdtest::Keys({VK_DOWN});
        },
        [] {
            HWND d = GetActiveWindow();
            HWND panel = PanelOf(d);
            otherTemplates = ComboItems(GetDlgItem(panel, 1003));
            selectionAfterChange = LONG(SendDlgItemMessageA(panel, 1003, CB_GETCURSEL, 0, 0));
            char name[260] = "";
            GetDlgItemTextA(d, edt1, name, sizeof name);
            nameAfterChange = name;
            SetFocus(GetDlgItem(d, cmb1));
            // Goes back to the Wave type, which the steps that follow type names for.
            cdtest::Keys({VK_UP});
        },
        [] {
            HWND d = GetActiveWindow();
            HWND panel = PanelOf(d);
            // Each click toggles the option. The second one, below, brings the name field back,
            // which the next steps need in order to type into it.
            SendMessageA(GetDlgItem(panel, 1148), BM_CLICK, 0, 0);
            nameHiddenByEachTrack = !IsWindowVisible(GetDlgItem(d, edt1));
            folderShown = IsWindowVisible(GetDlgItem(panel, 1636)) != FALSE;
            SendMessageA(GetDlgItem(panel, 1148), BM_CLICK, 0, 0);
        },
        [existing] {
            HWND d = GetActiveWindow();
            SetDlgItemTextA(d, edt1, existing.c_str());
            SetFocus(GetDlgItem(d, edt1));
            cdtest::Keys({VK_RETURN});
        },
        [] {},
        [upper] {
            HWND d = GetActiveWindow();
            char title[64] = "";
            GetWindowTextA(d, title, sizeof title);
            // After No the dialog has to be the active window again; its title shows that.
            stayedAfterNo = std::string(title) == "Render As";
            SetDlgItemTextA(d, edt1, upper.c_str());
            SetFocus(GetDlgItem(d, edt1));
            cdtest::Keys({VK_RETURN});
        },
        [] {},
        [] { cdtest::Keys({VK_ESCAPE}); },
    });
    // The loop's media named in other letters: the pool compares names without case.
    RenderSetup s{};
    std::snprintf(s.path, sizeof s.path, "%s/Project.trd", dir_.c_str());
    ASSERT_EQ(Render_GetOutputFormat(p, &s), S_OK);
    // Starts as TRUE so that the check for FALSE below proves the dialog wrote the value.
    BOOL each = TRUE;
    const HRESULT hr = RenderAs_RenderProjectDlg(frame_, &s, &each);
    cdtest::StopScript();
    // Puts back the fixture's own recorder; the hook applies to the whole program.
    App_SetMsgBoxHook(shelltest::RecordBox, nullptr);
    EXPECT_NE(hr, S_OK) << "cancelled at last";
    EXPECT_FALSE(each);
    ASSERT_FALSE(wavTemplates.empty());
    EXPECT_EQ(wavTemplates[0], "44,100 Hz 16 Bit Stereo, PCM");
    // A type change refills the templates (the first selected again) and gives the name the
    // type's extension.
    EXPECT_FALSE(otherTemplates.empty());
    EXPECT_EQ(selectionAfterChange, 0);
    EXPECT_EQ(nameAfterChange.find(".wav"), std::string::npos) << nameAfterChange;
    EXPECT_TRUE(nameHiddenByEachTrack);
    EXPECT_TRUE(folderShown);
    EXPECT_TRUE(stayedAfterNo);
    // The boxes are searched by part of their text, so neither their order nor any other box
    // affects the result.
    bool asked = false, refused = false;
    for (const std::string& b : shelltest::Boxes()) {
        asked = asked || b.find("already exists") != std::string::npos;
        refused = refused || b.find("same name as a file being used") != std::string::npos;
    }
    EXPECT_TRUE(asked);
    EXPECT_TRUE(refused);
    RenderSetup_Clear(&s);
}

// In a 5.1 project the dialog lists only one-channel templates and offers no render per track.
TEST_F(RenderRun, AFiveOneProjectsDialogListsMonoTemplatesAndNoEachTrack) {
    ASSERT_EQ(ProjMixer_SetMixerType(p, KWMIXER_SURROUND, 6), S_OK);
    static std::vector<std::string> templates, types;
    // Begins as true, so the test passes only if the step really ran and found the option
    // disabled.
    static bool eachEnabled = true;
    templates.clear();
    types.clear();
    eachEnabled = true;
    cdtest::Script({
        [] {},
        [] {
            HWND panel = PanelOf(GetActiveWindow());
            templates = ComboItems(GetDlgItem(panel, 1003));
            types = ComboItems(GetDlgItem(GetActiveWindow(), cmb1));
            eachEnabled = IsWindowEnabled(GetDlgItem(panel, 1148)) != FALSE;
            cdtest::Keys({VK_ESCAPE});
        },
    });
    RenderSetup s{};
    ASSERT_EQ(Render_GetOutputFormat(p, &s), S_OK);
    BOOL each = FALSE;
    EXPECT_NE(RenderAs_RenderProjectDlg(frame_, &s, &each), S_OK);
    cdtest::StopScript();
    // Comparing the whole list shows that the stereo templates are gone, not just that the mono
    // one is there.
    EXPECT_EQ(templates, std::vector<std::string>{"44,100 Hz 16 Bit Mono, PCM"});
    std::sort(types.begin(), types.end());
    EXPECT_EQ(types, (std::vector<std::string>{"AIFF (*.aif;*.aiff;*.aifc)", "Wave (*.wav)", "Wave64 (*.w64)"}));
    EXPECT_FALSE(eachEnabled);
}

// A type whose format must be installed first: OK offers the install wizard and the dialog
// stays open.
TEST_F(RenderRun, OkOnATypeThatNeedsInstallingOffersTheWizardAndTheDialogStays) {
    static bool stayed = false;
    stayed = false;
    const std::string target = dir_ + "/Install.wav";
    cdtest::Script({
        [] {},
        [target] {
            HWND d = GetActiveWindow();
            SetDlgItemTextA(d, edt1, target.c_str());
            SetFocus(GetDlgItem(d, edt1));
            cdtest::Keys({VK_RETURN});
        },
        [] {},
        [] {
            HWND d = GetActiveWindow();
            char title[64] = "";
            GetWindowTextA(d, title, sizeof title);
            // The dialog must be in front again after the offer to install; Escape then ends it,
            // which is why the call below doesn't give S_OK.
            stayed = std::string(title) == "Render As";
            cdtest::Keys({VK_ESCAPE});
        },
    });
    IKwFileIOManager* real = Media_GetFileIOManager();
    // Lives on the stack, so the real manager has to be back in place before this scope ends.
    UninstalledWriters wrapped(real);
    Media_SetFileIOManager(&wrapped);
    RenderSetup s{};
    ASSERT_EQ(Render_GetOutputFormat(p, &s), S_OK);
    BOOL each = FALSE;
    const HRESULT hr = RenderAs_RenderProjectDlg(frame_, &s, &each);
    // Restored as soon as the dialog is done, so that the checks and the fixture's TearDown work
    // with the real manager.
    Media_SetFileIOManager(real);
    cdtest::StopScript();
    EXPECT_NE(hr, S_OK) << "cancelled at last";
    EXPECT_TRUE(stayed);
    // The dialog asked for the writer, then the wizard asked the manager for the same class.
    ASSERT_GE(wrapped.asked.size(), 2u);
    EXPECT_EQ(wrapped.asked[wrapped.asked.size() - 1], wrapped.asked[wrapped.asked.size() - 2]);
    EXPECT_FALSE(FileExists(target));
    RenderSetup_Clear(&s);
}

// Render to New Track: the proposed name in the temporary folder, the file opened into the
// project as a new track when the job ends.
TEST_F(RenderRun, RenderToNewTrackOpensTheFileAsANewTrack) {
    const LONG before = Project_GetTrackCount(p);
    static std::string proposed;
    proposed.clear();
    cdtest::Script({
        [] {},
        [] {
            char name[260] = "";
            GetDlgItemTextA(GetActiveWindow(), edt1, name, sizeof name);
            proposed = name;
            cdtest::Keys({VK_RETURN});
        },
    });
    // Runs the command with its dialog inside it: the script above answers the dialog, and the
    // render itself goes on after the call.
    Command(42900);
    cdtest::StopScript();
    BgOps_WaitUntilIdle();
    // Waits in order: for the render, then for the new track to be added, which needs messages to
    // be handled, and then for the work of loading its file.
    ASSERT_TRUE(shelltest::PumpUntil([&] { return Project_GetTrackCount(p) == before + 1; }));
    BgOps_WaitUntilIdle();
    // rfind with a start of 0 can only match at the beginning, so this tests for the prefix; the
    // rest of the name varies.
    EXPECT_EQ(proposed.rfind("New track ", 0), 0u) << proposed;
    tKWTRACK* t = Project_GetTrack(p, before);
    ASSERT_NE(t, nullptr);
    ASSERT_NE(t->media, nullptr);
    const std::string file = Media_GetFileName(t->media);
    // The proposal is compared as a part of the media's path, because the folder is not part of
    // what the test read.
    EXPECT_NE(file.find(proposed), std::string::npos) << file;
    WavParts w;
    ASSERT_TRUE(ParseWav(file, &w));
    EXPECT_EQ(w.frames, 352800u);
}

// The progress dialog of a job with several files: Play stays hidden; once complete, Cancel
// (now Close) ends the wait instead of cancelling.
TEST_F(RenderRun, SeveralFilesHidePlayAndCloseEndsTheFinishedJobsWait) {
    // The job is built by hand and never queued. That lets the test drive the dialog through its
    // stages without rendering anything.
    auto* job = BgOps_AllocJobOf<RenderJobRecord>();
    ASSERT_NE(job, nullptr);
    job->work = Render_JobWork;
    job->showOpenPlay = TRUE;
    job->render = new RenderJob;
    // Two files are enough to count as several. Only their paths are filled in, and nothing is
    // written to them.
    job->render->files.resize(2);
    job->render->files[0].path = dir_ + "/One Left.wav";
    job->render->files[1].path = dir_ + "/One Right.wav";
    // Code 1 brings the progress dialog up and code 2, further down, takes it away;
    // `job->progress` holds its window in between.
    Render_ProgressNotify(nullptr, job, 1);
    HWND d = job->progress;
    ASSERT_NE(d, nullptr);
    EXPECT_FALSE(IsWindowVisible(GetDlgItem(d, 4))) << "Play is hidden for several files";
    EXPECT_TRUE(IsWindowVisible(GetDlgItem(d, 3)));
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(d, 3))) << "Open Folder waits for the end";
    static HWND dialog = nullptr;
    static std::string closeText;
    dialog = d;
    closeText.clear();
    // Reads the button's text and then presses it from inside the completion dialog's own message
    // loop, since the call below doesn't return until someone does.
    const UINT_PTR timer = SetTimer(nullptr, 0, 20, [](HWND, UINT, UINT_PTR, DWORD) {
        char text[64] = "";
        GetDlgItemTextA(dialog, IDCANCEL, text, sizeof text);
        closeText = text;
        PostMessageA(dialog, WM_COMMAND, IDCANCEL, 0);
    });
    EXPECT_EQ(Render_RunCompletionDialog(job), IDCANCEL);
    KillTimer(nullptr, timer);
    EXPECT_TRUE(job->finished);
    EXPECT_FALSE(BgOps_IsCancelled(job)) << "a finished job is closed, not cancelled";
    EXPECT_EQ(closeText, "Close");
    Render_ProgressNotify(nullptr, job, 2);
    EXPECT_EQ(job->progress, nullptr);
    // The render part was allocated apart from the job, so it is freed first, while the job's
    // pointer to it can still be read.
    Render_FreeJob(job->render);
    BgOps_FreeJob(job);
}

// A track's Save As: the track's media proposed, a target in the temporary folder refused.
TEST_F(RenderRun, SaveMediaAsRefusesTheTemporaryFolder) {
    static std::string proposal, typed;
    proposal.clear();
    typed = std::string(App_GetTempFolder()) + "/copy.wav";
    // Used for both attempts: it types whatever `typed` holds at the time, so changing that string
    // is enough to try another target.
    auto step = [] {
        HWND d = GetActiveWindow();
        char text[512] = "";
        GetDlgItemTextA(d, edt1, text, sizeof text);
        proposal = text;
        SetDlgItemTextA(d, edt1, typed.c_str());
        SetFocus(GetDlgItem(d, edt1));
        cdtest::Keys({VK_RETURN});
    };
    cdtest::Script({[] {}, step});
    // Emptied so that the count of one below refers to this call alone.
    shelltest::Boxes().clear();
    char path[KW_NAME_MAX] = "";
    // 0 means that no name was chosen. The script types a single name, so a refusal has to end the
    // call and not open the dialog again.
    EXPECT_EQ(RenderAs_SaveMediaAsDlg(loop_, frame_, path, sizeof path, nullptr, nullptr), 0);
    EXPECT_NE(proposal.find("Loop.wav"), std::string::npos) << proposal;
    ASSERT_EQ(shelltest::Boxes().size(), 1u);
    EXPECT_NE(shelltest::Boxes()[0].find("temporary directory"), std::string::npos);
    typed = dir_ + "/copy.wav";
    cdtest::Script({[] {}, step});
    // Cleared so that the path checked below can only come from the second call.
    path[0] = 0;
    EXPECT_EQ(RenderAs_SaveMediaAsDlg(loop_, frame_, path, sizeof path, nullptr, nullptr), 1);
    EXPECT_EQ(std::string(path), typed);
    cdtest::StopScript();
}

// A request (as the publishing host makes): the type and template by name, a four-second range
// and a title; the job sets itself up at its first step, the title goes into the project and
// the file. A template name in other letters is no match: the job fails and writes nothing.
TEST_F(RenderRun, ARequestRendersItsRangeThroughTheNamedTemplate) {
    const LONG busyBefore = App_GetRenderBusy();
    const LONG mediaBefore = MediaBusyCount;
    // Builds a request, queues it and waits for the job. The result is that of queueing, so a
    // wrong type or template still gives S_OK here and shows only in the outcome.
    auto request = [&](const char* name, const char* type, const char* templ) {
        RenderRequest r{};
        std::snprintf(r.path, sizeof r.path, "%s/%s", dir_.c_str(), name);
        std::snprintf(r.fileType, sizeof r.fileType, "%s", type);
        std::snprintf(r.templateName, sizeof r.templateName, "%s", templ);
        r.start = 0;
        // Start and length are times in units of 100 nanoseconds, unlike the tick ranges of the
        // loop region: 40,000,000 is four seconds, or 176,400 frames.
        r.length = 4 * kSecond;
        EXPECT_EQ(KwSummary_SetItem(&r.summary, FOURCC('I' | 'N' << 8 | 'A' << 16 | 'M' << 24), "Published"), S_OK);
        const HRESULT hr = Render_QueueRequest(&r);
        // Queueing empties the request's summary, so the items have one owner. The free that
        // follows then has nothing left to release, but would have if the request had not been
        // accepted.
        EXPECT_EQ(r.summary.count, 0u) << "the summary moved into the job";
        KwSummary_Free(&r.summary);
        BgOps_WaitUntilIdle();
        return hr;
    };
    ASSERT_EQ(request("Published.wav", "Wave", "44,100 Hz 16 Bit Stereo, PCM"), S_OK);
    EXPECT_EQ(BgOps_GetLastOutcome(), 0);
    WavParts w;
    ASSERT_TRUE(ParseWav(dir_ + "/Published.wav", &w));
    EXPECT_EQ(w.frames, 176400u);
    EXPECT_EQ(w.channels, 2);
    EXPECT_EQ(w.title, "Published");
    // The project was called "Demo" until now, so the request's title has replaced it and not just
    // gone into the file.
    EXPECT_STREQ(KwSummary_GetItemText(&p->summary, FOURCC('I' | 'N' << 8 | 'A' << 16 | 'M' << 24)), "Published");
    EXPECT_EQ(LoopOf(w).beats, 8u) << "eight quarter notes in four seconds";
    EXPECT_EQ(App_GetRenderBusy(), busyBefore);
    EXPECT_EQ(MediaBusyCount, mediaBefore);

    // Only the case of some letters differs from the template's real name. The name is looked up
    // when the job runs, hence S_OK here and the failure in the outcome.
    ASSERT_EQ(request("Wrong.wav", "Wave", "44,100 hz 16 bit stereo, pcm"), S_OK);
    EXPECT_EQ(BgOps_GetLastOutcome(), 2) << "no template of that exact name";
    EXPECT_FALSE(FileExists(dir_ + "/Wrong.wav"));
    ASSERT_EQ(request("NoType.wav", "Vorbis", "44,100 Hz 16 Bit Stereo, PCM"), S_OK);
    EXPECT_EQ(BgOps_GetLastOutcome(), 2) << "no type of that name";
    EXPECT_EQ(App_GetRenderBusy(), busyBefore) << "the counts are lowered once on every path";
    EXPECT_EQ(MediaBusyCount, mediaBefore);
}

// The type lists: the built-in classes answer to the ids the surround and loop lists name, a
// list can offer only its classes or all but them, and a reader gives one entry.
TEST_F(RenderRun, TheTypeListsOfferTheClassesTheirListsName) {
    // Builds a type list and returns its labels in sorted order. On the way it makes the writer
    // for every entry and compares the extension that writer reports with the entry's pattern, so
    // a label can't be paired with the wrong class index.
    auto labels = [](const GUID* list, DWORD count, DWORD mode) {
        char* filter = nullptr;
        DWORD ids[kRenderFilterMaxEntries] = {};
        const int n = RenderAs_BuildFilter(&filter, ids, 0, FALSE, FALSE, list != nullptr, list, count, mode);
        std::vector<std::string> out;
        // The filter is a run of pairs, a label and its pattern, each ended by a null. `at` moves
        // from one label to the next.
        const char* at = filter;
        for (int i = 0; at && *at && i < n; ++i) {
            const char* pattern = at + std::strlen(at) + 1;
            // Each entry's class index makes the writer of its extension.
            IKwRenderFileClass* r = nullptr;
            EXPECT_EQ(Media_GetFileIOManager()->CreateRendererById(&r, ids[i]), S_OK) << at;
            if (r) {
                WCHAR ext[64] = {};
                r->GetInfo(nullptr, 0, ext, 64, nullptr, 0);
                char narrow[64] = "";
                KwWideToMultiByte(narrow, ext, sizeof narrow);
                EXPECT_STREQ(narrow, pattern) << at;
                r->Release();
            }
            out.emplace_back(at);
            at = pattern + std::strlen(pattern) + 1;
        }
        // The filter's memory is handed to the caller, who frees it with GlobalFree.
        if (filter) GlobalFree(filter);
        std::sort(out.begin(), out.end());
        return out;
    };
    const std::vector<std::string> surround = {"AIFF (*.aif;*.aiff;*.aifc)", "Wave (*.wav)", "Wave64 (*.w64)"};
    EXPECT_EQ(labels(kRenderSurroundClasses, 3, kRenderFilterOnlyListed), surround);
    // The list names five classes but only two types come back: ids without a class on offer add
    // no entry.
    EXPECT_EQ(labels(kRenderLoopClasses, 5, kRenderFilterOnlyListed),
              (std::vector<std::string>{"AIFF (*.aif;*.aiff;*.aifc)", "Wave (*.wav)"}));
    // Without a list nothing is filtered, so this is the full set that the shorter lists are drawn
    // from.
    const std::vector<std::string> all = labels(nullptr, 0, kRenderFilterOnlyListed);
    for (const std::string& l : surround) EXPECT_NE(std::find(all.begin(), all.end(), l), all.end()) << l;
    const std::vector<std::string> others = labels(kRenderLoopClasses, 5, kRenderFilterExcludeListed);
    EXPECT_EQ(std::find(others.begin(), others.end(), "Wave (*.wav)"), others.end());
    // Wave64 isn't in the loop list, so excluding that list has to leave it in.
    EXPECT_NE(std::find(others.begin(), others.end(), "Wave64 (*.w64)"), others.end());
    // A reader's own entry, its pattern shown once.
    IKwReadFileClass* reader = nullptr;
    ASSERT_EQ(Media_GetFileIOManager()->FindReaderByExtension(&reader, u"wav"), S_OK);
    char entry[260] = "";
    RenderAs_ReaderFilter(reader, entry, sizeof entry);
    reader->Release();
    // A reader's entry keeps the bars between its parts; RenderAs_BarsToNulls is what turns such
    // text into the form with nulls.
    EXPECT_STREQ(entry, "Wave (*.wav)|*.wav|");
}

// Export Loops: its own title, only the loop formats, no each-track option; the chosen file
// with the Wave writer.
TEST_F(RenderRun, ExportLoopsOffersTheLoopFormatsOnly) {
    static std::string title;
    static std::vector<std::string> types;
    static bool eachShown = true;
    title.clear();
    types.clear();
    eachShown = true;
    const std::string target = dir_ + "/Loops.wav";
    cdtest::Script({
        [] {},
        [target] {
            HWND d = GetActiveWindow();
            char text[64] = "";
            GetWindowTextA(d, text, sizeof text);
            title = text;
            types = ComboItems(GetDlgItem(d, cmb1));
            eachShown = IsWindowVisible(GetDlgItem(PanelOf(d), 1148)) != FALSE;
            SetDlgItemTextA(d, edt1, target.c_str());
            SetFocus(GetDlgItem(d, edt1));
            cdtest::Keys({VK_RETURN});
        },
    });
    RenderSetup s{};
    ASSERT_EQ(Render_GetOutputFormat(p, &s), S_OK);
    // The dialog only fills in the set-up, with the path and a writer; no export runs here, so the
    // target isn't created.
    EXPECT_EQ(RenderAs_ExportLoopsDlg(frame_, &s), S_OK);
    cdtest::StopScript();
    EXPECT_EQ(title, "Export Loops");
    std::sort(types.begin(), types.end());
    EXPECT_EQ(types, (std::vector<std::string>{"AIFF (*.aif;*.aiff;*.aifc)", "Wave (*.wav)"}));
    EXPECT_FALSE(eachShown);
    EXPECT_EQ(std::string(s.path), target);
    ASSERT_NE(s.renderer, nullptr);
    WCHAR ext[64] = {};
    EXPECT_EQ(s.renderer->GetInfo(nullptr, 0, ext, 64, nullptr, 0), S_OK);
    char narrow[64] = "";
    KwWideToMultiByte(narrow, ext, sizeof narrow);
    EXPECT_STREQ(narrow, "*.wav");
    // The writer chosen in the dialog belongs to the set-up and is released with it.
    RenderSetup_Clear(&s);
}

// Recent names: the newest on top, a name already listed (in any letters) moves up from its
// place, the list keeps its length; only existing folders join the recent folders.
TEST_F(RenderRun, RecentNamesKeepTheNewestOnTopOnce) {
    const char* list = "Render Test MRU";
    // Starts from an empty list, whatever an earlier run may have left in the stored settings. The
    // same call at the end removes the test's entries again.
    KwMetric_DeleteKey("TREL", kAppVersion, list);
    // The names are added one after another, so the last, "/d", must be read back first.
    for (const char* n : {"/c", "/b", "/a", "/d"}) ASSERT_EQ(KwAddMRUNames(list, n), 1);
    std::vector<std::string> names;
    EXPECT_EQ(FileDlg_ReadMruNames(list, &names, 300), 4);
    EXPECT_EQ(names, (std::vector<std::string>{"/d", "/a", "/b", "/c"}));
    // "/B" matches "/b" in third place. The old entry goes, the new spelling is kept, "/d" and
    // "/a" move down one, and "/c" stays where it was.
    ASSERT_EQ(KwAddMRUNames(list, "/B"), 1);  // third: to the top, the first two down
    FileDlg_ReadMruNames(list, &names, 300);
    EXPECT_EQ(names, (std::vector<std::string>{"/B", "/d", "/a", "/c"}));
    HKWMETRIC key = nullptr;
    ASSERT_EQ(KwMetric_Open(&key, "TREL", kAppVersion, list), S_OK);
    // Value 100 of the list's key sets how many names it keeps. The next addition therefore drops
    // the two oldest, "/a" and "/c".
    KwSetMetric(key, 100, 3);
    KwMetric_Close(key);
    ASSERT_EQ(KwAddMRUNames(list, "/e"), 1);
    FileDlg_ReadMruNames(list, &names, 300);
    EXPECT_EQ(names, (std::vector<std::string>{"/e", "/B", "/d"})) << "three long";
    HWND combo = CreateWindowExA(0, "COMBOBOX", "", WS_CHILD | CBS_DROPDOWNLIST, 0, 0, 100, 100, frame_, nullptr,
                                 nullptr, nullptr);
    ASSERT_NE(combo, nullptr);
    const std::string file = dir_ + "/not-a-folder.txt";
    std::fclose(std::fopen(file.c_str(), "w"));
    RenderAs_AddRecentFolder(combo, list, file.c_str());
    RenderAs_AddRecentFolder(combo, list, (dir_ + "/missing").c_str());
    // An ordinary file and a missing path are both turned away. The list already has three names,
    // so a combo that is still empty shows that it wasn't refilled from them either.
    EXPECT_EQ(SendMessageA(combo, CB_GETCOUNT, 0, 0), 0) << "nothing added, nothing refilled";
    RenderAs_AddRecentFolder(combo, list, dir_.c_str());
    // The folder goes on top and the limit of three pushes out "/d"; a successful addition also
    // fills the combo with the whole list.
    EXPECT_EQ(ComboItems(combo), (std::vector<std::string>{dir_, "/e", "/B"}));
    DestroyWindow(combo);
    KwMetric_DeleteKey("TREL", kAppVersion, list);
}

// Numbered names (a new MIDI track's file): the first number that names nothing, a dangling
// link counting as taken; a name that would leave the folder is refused.
TEST_F(RenderRun, NumberedNamesTakeTheFirstFreeNumber) {
    std::fclose(std::fopen((dir_ + "/New MIDI track 1.mid").c_str(), "w"));
    // The link's target doesn't exist, so a check that follows links would call number 2 free, and
    // writing there would create a file at the target.
    ASSERT_EQ(::symlink((dir_ + "/nowhere").c_str(), (dir_ + "/New MIDI track 2.mid").c_str()), 0);
    char out[KW_NAME_MAX] = "";
    // The fourth argument chooses between the full path, as here, and the bare name, as in the
    // next call. That call's folder ends in a slash, which must not change the number found.
    ASSERT_EQ(RenderAs_MakeUniqueFileName(dir_.c_str(), 2348, "mid", TRUE, out, sizeof out), S_OK);
    EXPECT_EQ(std::string(out), dir_ + "/New MIDI track 3.mid");
    ASSERT_EQ(RenderAs_MakeUniqueFileName((dir_ + "/").c_str(), 2348, "mid", FALSE, out, sizeof out), S_OK);
    EXPECT_STREQ(out, "New MIDI track 3.mid");
    // The separators in this extension would lead out of the folder. The refusal also empties the
    // output, so the name from the call before can't be used by mistake.
    EXPECT_EQ(RenderAs_MakeUniqueFileName(dir_.c_str(), 2348, "x/../../escape", TRUE, out, sizeof out), E_INVALIDARG);
    EXPECT_STREQ(out, "");
    EXPECT_EQ(RenderAs_MakeUniqueFileName(dir_.c_str(), 2348, "mid", TRUE, out, 8), E_INVALIDARG) << "too small";
}

// --- the pure parts --------------------------------------------------------------------------------

class LoopClass : public ::testing::Test {
protected:
    // Works on a bare tempo map at 120 BPM, with no project or running program behind it.
    void SetUp() override { ASSERT_EQ(TempoMap_Reset(&map, 500000, KW_KEY_NONE, 4u | (4u << 16)), S_OK); }
    // The map owns its list of changes, which one of the tests adds to.
    void TearDown() override { TempoMap_FreeChanges(&map); }
    // Classifies the range from 0 to `ticks`, giving its length both in ticks and in time as the
    // function wants them. The limits are in milliseconds: up to 500 is a one-shot, and above
    // 30,000 is too long for a loop.
    tKWLOOPCHUNK Classify(LONGLONG ticks) {
        tKWLOOPCHUNK c{};
        Render_ClassifyLoop(&map, 0, ticks, TempoMap_TickToTime(&map, ticks), 500, 30000, &c);
        return c;
    }
    KwTrel_TempoMap map{};
};

// All four bits together, so that comparing under this mask also catches a bit that should not be
// set.
constexpr uint32_t kKindBits = KWLOOP_ONESHOT | KWLOOP_KIND2 | KWLOOP_KIND3 | KWLOOP_KIND4;
constexpr uint32_t kBeatmapped = KWLOOP_KIND2 | KWLOOP_KIND3 | KWLOOP_KIND4;

TEST_F(LoopClass, TheRangeDecidesOneShotLoopOrBeatmapped) {
    struct Case {
        LONGLONG ticks;
        uint32_t kind;
        uint32_t beats;
        float tempo;
    } cases[] = {
        {kBeat, KWLOOP_ONESHOT, 0, 120.0f},        // 500 ms: no longer than the one-shot limit
        {16 * kBeat, 0, 16, 120.0f},               // sixteen quarter notes in eight seconds
        {16 * kBeat + 1, kBeatmapped, 0, 120.0f},  // one tick more: no whole beats
        {64 * kBeat, kBeatmapped, 0, 120.0f},      // 32 s: above the loop limit
    };
    for (const Case& c : cases) {
        const tKWLOOPCHUNK l = Classify(c.ticks);
        EXPECT_EQ(l.flags & kKindBits, c.kind) << c.ticks;
        // For a one-shot only the kind is checked, so the beats and the tempo in its row have no
        // effect.
        if (c.kind != KWLOOP_ONESHOT) {
            EXPECT_EQ(l.beats, c.beats) << c.ticks;
            EXPECT_FLOAT_EQ(l.tempo, c.tempo) << c.ticks;
            EXPECT_EQ(l.flags & KWLOOP_ROOTNOTE, 0u) << "no key: no root note";
        }
    }
}

TEST_F(LoopClass, ATempoChangeInsideMakesAOneShot) {
    ASSERT_EQ(TempoMap_InsertChange(&map, 8 * kBeat, 400000, 0, 0), S_OK);
    // Without the change to 150 BPM at beat 8 the same range is beat-mapped, as the table above
    // shows, so the result is due to the change alone.
    EXPECT_EQ(Classify(16 * kBeat + 1).flags & kKindBits, KWLOOP_ONESHOT);
}

// The per-track form used to call any range up to a minute a loop of its truncated beat
// count: a range that is not whole beats is classified as the whole render's is.
TEST_F(LoopClass, ThePerTrackFormClassifiesAsTheWholeRender) {
    tKWLOOPCHUNK c{};
    ASSERT_TRUE(Render_SimpleLoop(&map, 0, 16 * kBeat + 1, TempoMap_TickToTime(&map, 16 * kBeat + 1), &c));
    EXPECT_EQ(c.flags & kKindBits, kBeatmapped);
    EXPECT_EQ(c.beats, 0u);
    // 200 beats at 120 BPM last 100 seconds. The function then returns false, and its output isn't
    // looked at.
    EXPECT_FALSE(Render_SimpleLoop(&map, 0, 200 * kBeat, 100 * kSecond, &c)) << "over a minute: none";
}

TEST(RenderNames, FilesOfOneMixAreNamedByChannelOrBus) {
    struct Case {
        BOOL surround;
        DWORD mask;
        const char* expected;
    } cases[] = {
        {TRUE, 1, "Left"},           {TRUE, 2, "Right"},           {TRUE, 4, "Center"},    {TRUE, 8, "LFE"},
        {TRUE, 16, "Left Surround"}, {TRUE, 32, "Right Surround"}, {TRUE, 3, "Channel 7"}, {FALSE, 1, "MasterLeft"},
        {FALSE, 2, "MasterRight"},   {FALSE, 3, "Master"},
    };
    // The last argument counts from 0 and is used when a surround mask isn't a single known
    // channel: mask 3 with index 6 gives "Channel 7". Without surround, mask 3 is the whole stereo
    // bus, whose name stands alone.
    for (const Case& c : cases) EXPECT_EQ(Render_StreamName(c.surround, c.mask, "Master", 6), c.expected);
    // Only the name part is cleaned: the folder keeps its separators, the extension its dot.
    EXPECT_EQ(Render_TrackFileName("/out/", 0, "/media/Drum: Loop.wav", ".wav"), "/out/Track 01 Drum_ Loop.wav");
    // The index counts from 0 while the name counts from 1, with at least two digits: 0 gives "01"
    // and 11 gives "12". A plain track name works as well as a media path.
    EXPECT_EQ(Render_TrackFileName("/out/", 11, "Pad", ".aif"), "/out/Track 12 Pad.aif");
}

TEST(RenderVideoFormat, TheRecordHoldsFrameSizeTypeAndAPositiveRate) {
    struct Case {
        LONG width, height, type;
        double rate, expected;
    } cases[] = {{720, 480, 27, 29.97, 29.97}, {320, 240, 27, 0.0, 1.0}, {0, 0, 3, -5.0, 1.0}};
    for (const Case& c : cases) {
        RenderVideoFormat f;
        // Filled with a pattern that isn't zero, so the check of the reserved bytes shows that the
        // function clears them itself.
        std::memset(&f, 0xCD, sizeof f);
        Render_InitVideoFormat(&f, c.width, c.height, c.type, c.rate);
        EXPECT_EQ(f.size, 64u);
        EXPECT_EQ(f.formatId, -1);
        EXPECT_EQ(f.width, c.width);
        EXPECT_EQ(f.height, c.height);
        EXPECT_EQ(f.pixelType, c.type);
        // A rate of 0 or less is replaced by 1, which keeps later divisions by the rate defined.
        EXPECT_DOUBLE_EQ(f.frameRate, c.expected);
        for (BYTE b : f.reserved) ASSERT_EQ(b, 0);
    }
}

TEST(RenderFilters, EntriesByExtensionAndBack) {
    // A writable array and not a pointer to a literal, because the next call replaces the bars in
    // place.
    char filter[] = "Wave (*.wav)|*.wav;*.wave|Wave64 (*.w64)|*.w64|AIFF (*.aif)|*.aif;*.aiff||";
    RenderAs_BarsToNulls(filter);
    char ext[260] = "x";
    // Entries are numbered from 0 here but from 1 in RenderAs_FindFilterIndex, so entry 2 and
    // index 3 are both AIFF. The first pattern of an entry gives the extension.
    RenderAs_FilterExtension(ext, filter, 0);
    EXPECT_STREQ(ext, "wav");
    RenderAs_FilterExtension(ext, filter, 2);
    EXPECT_STREQ(ext, "aif");
    RenderAs_FilterExtension(ext, filter, 3);
    EXPECT_STREQ(ext, "") << "past the last entry";
    EXPECT_EQ(RenderAs_FindFilterIndex("w64", filter), 2);
    // The leading dot and the case are ignored, and the second pattern of an entry counts as well
    // as the first.
    EXPECT_EQ(RenderAs_FindFilterIndex(".AIFF", filter), 3);
    EXPECT_EQ(RenderAs_FindFilterIndex("mp3", filter), 1) << "none: the first";
}

TEST(RenderProgress, EstimateAndOverallPercent) {
    // 2 % after ten seconds: 25 x 10 s in all, 240 s left.
    EXPECT_EQ(Render_EstimateRemaining(0.02, 10 * kSecond, 10 * kSecond), 240 * kSecond);
    // Past 4 %: the elapsed time at the last change over the fraction.
    EXPECT_EQ(Render_EstimateRemaining(0.5, 12 * kSecond, 10 * kSecond), 8 * kSecond);
    // When all is done, the elapsed time over a fraction of 1 equals the time already spent, so
    // nothing is left.
    EXPECT_EQ(Render_EstimateRemaining(1.0, 30 * kSecond, 30 * kSecond), 0);
    // Totals of 0 are guarded; the first of two files half written is 25 %.
    EXPECT_EQ(Render_OverallPercent(0, 1, 0, 0), 100);
    // A file count of 0 is treated as 1, so half of the only file is 50 %.
    EXPECT_EQ(Render_OverallPercent(0, 0, 5, 10), 50);
    EXPECT_EQ(Render_OverallPercent(0, 2, 5, 10), 25);
    // One file is done and the second reports 20 of 10, which counts as 10 of 10: (1 + 1) / 2 is
    // 100 %. Without the clamp it would be 150 %.
    EXPECT_EQ(Render_OverallPercent(1, 2, 20, 10), 100) << "done is clamped to the total";
}

}  // namespace
