// Saving the current project: the file replaced only by a complete new one (the previous kept
// as "-bak", no temporary file left), a full disk or a cancel leaving the old file and the
// unsaved state, the question before closing that keeps work a declined save did not write,
// and the folders a save is refused in.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "app/base/appbase.h"
#include "app/base/prefs.h"
#include "app/base/temproot.h"
#include "app/project/document/projopen.h"
#include "app/project/document/projsave.h"
#include "app/project/document/savemedia.h"
#include "app/project/document/tests/doctest.h"
#include "app/project/files/removable.h"
#include "app/project/media/mediajobs.h"
#include "app/project/model/dlscollections.h"
#include "app/project/model/track.h"
#include "app/project/model/undo_services.h"
#include "app/project/undo/undostore.h"
#include "app/render/mixer/softsynth.h"
#include "kernel/foundation/errors.h"
#include "kernel/foundation/msgbox.h"
#include "platform/files.h"
#include "platform/spacefault.h"
#include "testing/testenv.h"

namespace {

namespace fs = std::filesystem;

std::string ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class SaveTest : public doctest::DocTest {
protected:
    void SetUp() override {
        DocTest::SetUp();
        Prefs_Get()->backupOnSave = TRUE;
        dir = kwtest::MakeTempDir("save");
        path = dir + "/song.trd";
        p = MakeCurrent();
        ASSERT_EQ(Project_CreateTrack(&track, p, KWTRACK_AUDIO, -1, "v1"), S_OK);
    }
    void TearDown() override {
        PlatformFiles_SetWriteFault(nullptr, 0, 0);
        DocTest::TearDown();
    }
    // An edit the user would lose: a new name for the track, marked modified.
    void Edit(const char* name) {
        Track_SetName(p, track, name);
        Undo_SetModified(p, 1);
    }
    HRESULT Save(const std::string& target) {
        const HRESULT queued = Save_SaveProject(p, target.c_str(), FALSE, FALSE);
        BgOps_WaitUntilIdle();
        return FAILED(queued) ? queued : Save_GetLastResult();
    }
    bool NoTempFiles() const {
        for (const auto& e : fs::directory_iterator(dir))
            if (e.path().extension() == ".tmp") return false;
        return true;
    }
    std::string dir, path;
    tKWPROJECT* p = nullptr;
    tKWTRACK* track = nullptr;
};

}  // namespace

// Saved twice: the file holds the second version, its backup the first, nothing else is left;
// the project takes the name and is unmodified. A full disk or a cancel on the third save
// changes neither file and keeps the project modified.
TEST_F(SaveTest, TheOldFileStaysWholeUntilANewOneIsCompleteAndKeepsItsBackup) {
    Edit("v1");
    ASSERT_EQ(Save(path), S_OK);
    const std::string v1 = ReadBytes(path);
    EXPECT_STREQ(Project_GetFileName(p), path.c_str());
    EXPECT_FALSE(Project_IsModified(p));
    Edit("v2");
    ASSERT_EQ(Save(path), S_OK);
    const std::string v2 = ReadBytes(path);
    EXPECT_NE(v1, v2);
    EXPECT_TRUE(ReadBytes(path + "-bak") == v1);
    EXPECT_TRUE(NoTempFiles());

    Edit("v3");
    PlatformFiles_SetWriteFault(".tmp", ENOSPC, 64);
    EXPECT_TRUE(FAILED(Save(path)));
    PlatformFiles_SetWriteFault(nullptr, 0, 0);
    EXPECT_TRUE(ReadBytes(path) == v2);
    EXPECT_TRUE(ReadBytes(path + "-bak") == v1);
    EXPECT_TRUE(NoTempFiles());
    EXPECT_TRUE(Project_IsModified(p)) << "the work is not saved";

    // Cancelled before its first byte (behind a job that runs until cancelled): the same.
    QueueBlocker();
    ASSERT_EQ(Save_SaveProject(p, path.c_str(), FALSE, FALSE), S_OK);
    BgOps_CancelAll();
    BgOps_WaitUntilIdle();
    EXPECT_EQ(Save_GetLastResult(), KWERR_CANCELLED);
    EXPECT_TRUE(ReadBytes(path) == v2);
    EXPECT_TRUE(NoTempFiles());
    EXPECT_TRUE(Project_IsModified(p));

    // Without backups the previous file is simply replaced.
    Prefs_Get()->backupOnSave = FALSE;
    fs::remove(path + "-bak");
    ASSERT_EQ(Save(path), S_OK);
    EXPECT_FALSE(fs::exists(path + "-bak"));
    EXPECT_FALSE(ReadBytes(path) == v2);
}

// Asked before closing, a save the user then declines (a read-only file, not saved elsewhere)
// keeps the project open with its work, even after an earlier save succeeded.
TEST_F(SaveTest, ADeclinedSaveBeforeClosingKeepsTheUnsavedWork) {
    Edit("v1");
    ASSERT_EQ(Save(path), S_OK);
    Edit("v2");
    ASSERT_EQ(chmod(path.c_str(), 0444), 0);
    // Save the changes? Yes. Save as another file? No. Then asked again: Cancel.
    boxes.answers = {IDYES, IDNO, IDCANCEL};
    EXPECT_EQ(Project_PromptSaveChanges(TRUE), 0);
    EXPECT_EQ(boxes.texts.size(), 3u);
    EXPECT_TRUE(Project_IsModified(p));
    chmod(path.c_str(), 0644);
    // A save that fails on a full disk is no reason to close either.
    PlatformFiles_SetWriteFault(".tmp", ENOSPC, 64);
    boxes.answers = {IDYES, IDCANCEL};
    EXPECT_EQ(Project_PromptSaveChanges(TRUE), 0);
    PlatformFiles_SetWriteFault(nullptr, 0, 0);
    boxes.answers = {IDYES};
    EXPECT_EQ(Project_PromptSaveChanges(TRUE), 1);
    EXPECT_FALSE(Project_IsModified(p));
}

// The working folders and the project's own temporary folder are no place for a project.
TEST_F(SaveTest, SavesIntoTheTemporaryFoldersAreRefused) {
    const std::string root = App_GetTempRoot();
    const std::string work = App_GetTempFolder();
    struct Case {
        std::string path;
        BOOL temp;
    };
    const Case cases[] = {
        {work + "song.trd", TRUE},
        {root + "Vantorel TREL Pro Temp 99/song.trd", TRUE},  // another instance's
        {root + "song.trd", FALSE},                           // the root itself
        {dir + "/song.trd", FALSE},
    };
    for (const Case& c : cases) EXPECT_EQ(Save_IsProjectOrTempFolder(c.path.c_str()), c.temp) << c.path;
    EXPECT_EQ(Save_SaveProjectFile(p, (work + "song.trd").c_str(), FALSE, FALSE), S_OK);
    BgOps_WaitUntilIdle();
    EXPECT_FALSE(fs::exists(work + "song.trd"));
    ASSERT_EQ(boxes.texts.size(), 1u);
    EXPECT_NE(boxes.texts[0].find("temporary directory"), std::string::npos);
}

namespace {

// A project playing loop.wav from a folder of its own, to be saved elsewhere.
class CopyMediaTest : public SaveTest {
protected:
    void SetUp() override {
        SaveTest::SetUp();
        if (!UseMedia()) GTEST_SKIP() << "sox is not installed";
        source = kwtest::MakeTempDir("media") + "/loop.wav";
        Wav(source, "0.5");
        UseLoop(source);
    }
    void UseLoop(const std::string& path) {
        tKWMEDIA* m = nullptr;
        ASSERT_EQ(MediaPool_OpenMedia(&p->mediaPool, path.c_str(), &m, 0, nullptr), S_OK);
        ASSERT_EQ(Track_ReplaceMedia(track, m, KWTRACKTYPE_ONESHOT), S_OK);
    }
    std::string TrackMedia(tKWPROJECT* project) const {
        tKWTRACK* t = Project_GetTrack(project, 0);
        return t && t->media ? t->media->fileName : "";
    }
    std::string source;
};

}  // namespace

// A take in the working folder, which goes at exit, that cannot be copied out with the save:
// the save is refused with its reason, nothing is written, the project stays changed and the
// take stays where it is. Once the copy can be made, the save takes the take along.
TEST_F(CopyMediaTest, ASaveWhoseMediaCannotLeaveTheWorkingFolderIsRefused) {
    const std::string take = std::string(App_GetTempFolder()) + "take.wav";
    Wav(take, "10");
    ASSERT_GT(fs::file_size(take), 128u << 10);
    UseLoop(take);
    Edit("v1");
    boxes.texts.clear();
    // No file of the process may grow past 64 KB meanwhile: the copy of the take cannot be
    // written (the folder is as good as read-only, which it cannot be made for every user).
    struct rlimit was {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &was), 0);
    const auto oldSignal = signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = was;
    small.rlim_cur = 64 << 10;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const HRESULT refused = Save_SaveProject(p, path.c_str(), FALSE, FALSE);
    BgOps_WaitUntilIdle();
    setrlimit(RLIMIT_FSIZE, &was);
    signal(SIGXFSZ, oldSignal);
    EXPECT_EQ(refused, KWERR_CANCELLED);
    EXPECT_FALSE(fs::exists(path));
    EXPECT_TRUE(Project_IsModified(p));
    EXPECT_TRUE(fs::exists(take));
    EXPECT_EQ(TrackMedia(p), take);
    ASSERT_FALSE(boxes.texts.empty());
    EXPECT_NE(boxes.texts.back().find("was not saved"), std::string::npos) << boxes.texts.back();
    EXPECT_TRUE(NoTempFiles());

    ASSERT_EQ(Save(path), S_OK);
    EXPECT_TRUE(fs::exists(path));
    EXPECT_EQ(TrackMedia(p), dir + "/take.wav");
    EXPECT_FALSE(Project_IsModified(p));
}

// Saved with its media copied: a file of the same name already in the target folder is asked
// about; No keeps it and the copy takes a new name (reported), Yes replaces it, Cancel writes
// nothing. The project reopened from the new folder plays the copy, the original gone.
TEST_F(CopyMediaTest, CopiesLandBesideTheProjectUnderFreeNamesAndTheReopenedProjectPlaysThem) {
    const std::string original = ReadBytes(source);
    struct Case {
        int answer;
        const char* copyName;  // null: cancelled
    };
    const Case cases[] = {{IDNO, "loop - 1.wav"}, {IDYES, "loop.wav"}, {IDCANCEL, nullptr}};
    for (const Case& c : cases) {
        const std::string target = kwtest::MakeTempDir("copied");
        Wav(target + "/loop.wav", "0.1");  // another project's file
        const std::string theirs = ReadBytes(target + "/loop.wav");
        boxes = {};
        boxes.answers = {c.answer};
        KwErrorHandler_DetailsInit();
        Edit("v1");
        const HRESULT hr = Save_SaveProjectFile(p, (target + "/song.trd").c_str(), TRUE, FALSE);
        BgOps_WaitUntilIdle();
        ASSERT_EQ(boxes.texts.size(), 1u);
        EXPECT_NE(boxes.texts[0].find("loop.wav already exists"), std::string::npos) << boxes.texts[0];
        if (!c.copyName) {
            EXPECT_EQ(hr, KWERR_CANCELLED);
            EXPECT_FALSE(fs::exists(target + "/song.trd"));
            EXPECT_EQ(ReadBytes(target + "/loop.wav"), theirs);
            EXPECT_EQ(TrackMedia(p), source);
            EXPECT_TRUE(Project_IsModified(p));
            continue;
        }
        ASSERT_EQ(Save_GetLastResult(), S_OK) << c.copyName;
        const std::string copy = target + "/" + c.copyName;
        EXPECT_EQ(ReadBytes(copy), original) << c.copyName;
        EXPECT_EQ(TrackMedia(p), copy);
        if (c.answer == IDNO) {
            EXPECT_EQ(ReadBytes(target + "/loop.wav"), theirs);
            EXPECT_NE(std::string(KwErrorHandler_Details().text).find("was renamed to"), std::string::npos);
        }
        // The project saved there needs nothing else: reopened without the original it plays the copy.
        const std::string moved = source + ".away";
        fs::rename(source, moved);
        ASSERT_EQ(Project_OpenProjectFile((target + "/song.trd").c_str(), 0), S_OK);
        BgOps_WaitUntilIdle();
        tKWPROJECT* reopened = Project_GetCurrent();
        ASSERT_NE(reopened, p);
        EXPECT_EQ(TrackMedia(reopened), copy);
        tKWMEDIA* m = Project_GetTrack(reopened, 0)->media;
        ASSERT_TRUE(m);
        EXPECT_TRUE(SUCCEEDED(Media_Open(m)));
        ASSERT_TRUE(Media_GetFirstStreamOfType(m, KWSTREAM_AUDIO));
        EXPECT_GT(Media_GetFirstStreamOfType(m, KWSTREAM_AUDIO)->length, 0);
        // Back to a project on the original for the next case.
        fs::rename(moved, source);
        p = MakeCurrent();
        ASSERT_EQ(Project_CreateTrack(&track, p, KWTRACK_AUDIO, -1, "v1"), S_OK);
        UseLoop(source);
    }
}

// A copy's name is the stored path's bare file name in the target folder, whatever separators,
// drive letters or climbing parts the stored path holds; names that are no file are refused.
TEST(SaveCopyNames, ACopyNeverLeavesTheTargetFolder) {
    struct Case {
        const char* source;
        LONG n;
        const char* expected;  // null: refused
    };
    const Case cases[] = {
        {"/media/loop.wav", 0, "/dst/loop.wav"},
        {"/media/loop.wav", 2, "/dst/loop - 2.wav"},
        {"C:\\Loops\\drum.aif", 0, "/dst/drum.aif"},
        {"C:..\\..\\evil.wav", 0, "/dst/evil.wav"},
        {"../../etc/passwd", 0, "/dst/passwd"},
        {"/media/noext", 1, "/dst/noext - 1"},
        {"/media/.hidden", 1, "/dst/.hidden - 1"},
        {"/media/..", 0, nullptr},
        {"/media/sub/.", 0, nullptr},
        {"C:", 0, nullptr},
        {"dir/", 0, nullptr},
        {"", 0, nullptr},
    };
    for (const Case& c : cases) {
        char out[KW_NAME_MAX] = "x";
        const HRESULT hr = Save_MakeTargetName("/dst/", c.source, c.n, out, sizeof out);
        if (c.expected) {
            EXPECT_EQ(hr, S_OK) << c.source;
            EXPECT_STREQ(out, c.expected) << c.source;
        } else {
            EXPECT_EQ(hr, E_INVALIDARG) << c.source;
            EXPECT_STREQ(out, "") << c.source;
        }
    }
    char small[12];
    EXPECT_EQ(Save_MakeTargetName("/dst/", "/m/a-long-name.wav", 0, small, sizeof small), E_INVALIDARG);
}

// Too little room for the archive on the target's drive, or for the media in the temporary
// folder, refuses the save before anything is written; the project keeps its unsaved work.
TEST_F(SaveTest, AnArchiveWithoutRoomIsRefusedBeforeAnythingIsWritten) {
    Edit("v1");
    const std::string archive = dir + "/song.trd-zip";
    struct Case {
        std::string fullFolder;
        const char* text;
    };
    const Case cases[] = {{dir, "not enough disk space to save the TREL Project Zip"},
                          {App_GetTempFolder(), "temporary directory is out of space"}};
    for (const Case& c : cases) {
        boxes = {};
        PlatformFiles_SetFreeSpaceFault(c.fullFolder.c_str(), 0);
        EXPECT_EQ(Save_SaveProjectArchive(p, archive.c_str(), -1, FALSE, FALSE), S_OK);
        PlatformFiles_SetFreeSpaceFault(nullptr, 0);
        ASSERT_EQ(boxes.texts.size(), 1u) << c.text;
        EXPECT_NE(boxes.texts[0].find(c.text), std::string::npos) << boxes.texts[0];
        EXPECT_TRUE(fs::is_empty(dir)) << c.text;
        EXPECT_NE(Save_GetLastResult(), S_OK);
        EXPECT_TRUE(Project_IsModified(p));
        EXPECT_FALSE(Project_ArchiveFlag);
    }
}

// An archive is written beside the target and put over it only when complete: a full disk
// mid-write leaves the previous archive whole, no partial file, the project unsaved under its
// previous name, and the failure returned so that nothing takes it for saved.
TEST_F(SaveTest, AFailedArchiveLeavesThePreviousOneAndReportsTheFailure) {
    const std::string archive = dir + "/song.trd-zip";
    Edit("v1");
    ASSERT_EQ(Save_SaveProjectArchive(p, archive.c_str(), 1, FALSE, FALSE), S_OK);
    EXPECT_EQ(Save_GetLastResult(), S_OK);
    const std::string v1 = ReadBytes(archive);
    ASSERT_GT(v1.size(), 22u);
    EXPECT_EQ(v1.substr(0, 2), "PK");
    EXPECT_STREQ(Project_GetSaveName(p), archive.c_str());
    EXPECT_FALSE(Project_IsModified(p));
    const std::string inner = Project_GetFileName(p);
    EXPECT_EQ(fs::path(inner).filename(), "song.trd");
    EXPECT_TRUE(Save_IsInProjectTempFolder(p, inner.c_str()));

    Edit("v2");
    PlatformFiles_SetWriteFault("song.trd-zip_.~kw0", ENOSPC, 16);
    const HRESULT hr = Save_SaveProject(p, archive.c_str(), FALSE, FALSE);
    PlatformFiles_SetWriteFault(nullptr, 0, 0);
    EXPECT_TRUE(FAILED(hr)) << std::hex << hr;
    EXPECT_TRUE(FAILED(Save_GetLastResult()));
    EXPECT_TRUE(ReadBytes(archive) == v1);
    for (const auto& e : fs::directory_iterator(dir)) EXPECT_EQ(e.path().string(), archive);
    EXPECT_TRUE(Project_IsModified(p));
    EXPECT_STREQ(Project_GetFileName(p), inner.c_str());
}

// A folder on an optical disc takes no project, plain or archive: refused before writing.
TEST_F(SaveTest, AReadOnlyDriveIsRefusedBeforeAnythingIsWritten) {
    const std::string disc = dir + "/disc";
    fs::create_directories(disc);
    std::ofstream(dir + "/mountinfo") << "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
                                      << "40 22 7:0 / " << disc << " ro,relatime shared:9 - iso9660 /dev/loop0 ro\n";
    PlatformFiles_SetMountTable((dir + "/mountinfo").c_str(), nullptr);
    Edit("v1");
    EXPECT_EQ(Save_SaveProjectFile(p, (disc + "/song.trd").c_str(), FALSE, FALSE), S_OK);
    EXPECT_EQ(Save_SaveProjectArchive(p, (disc + "/song.trd-zip").c_str(), -1, FALSE, FALSE), S_OK);
    BgOps_WaitUntilIdle();
    PlatformFiles_SetMountTable(nullptr, nullptr);
    ASSERT_EQ(boxes.texts.size(), 2u);
    for (const std::string& text : boxes.texts) EXPECT_NE(text.find("it can only be read from"), std::string::npos);
    EXPECT_TRUE(fs::is_empty(disc));
    EXPECT_TRUE(Project_IsModified(p));
}

namespace {

// The DLS synth's collection manager as a test sees it: the sets it holds and the replacements
// asked of it.
struct FakeSoundSets final : IKwDlsCollections {
    std::vector<tKWDLSCOLLECTION> sets;
    std::vector<std::pair<std::string, std::string>> replaced;  // old path, new path
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE AddCollection(tKWDLSCOLLECTION*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE RemoveCollection(const tKWDLSCOLLECTION*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE ReplaceCollection(const tKWDLSCOLLECTION* now, const tKWDLSCOLLECTION* old) override {
        replaced.emplace_back(old->path, now->path);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetDefaultCollection(const tKWDLSCOLLECTION*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetDefaultCollection(tKWDLSCOLLECTION*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetCollection(LONG index, tKWDLSCOLLECTION* out) override {
        if (index < 0 || index >= static_cast<LONG>(sets.size())) return S_FALSE;
        *out = sets[static_cast<size_t>(index)];
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE FindCollection(LONG*, const tKWDLSCOLLECTION*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetInstrumentInfo(LONG, LONG, void*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved1(DWORD, DWORD, DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved2(DWORD, DWORD, DWORD) override { return E_NOTIMPL; }
    void Add(const std::string& path, DWORD isDefault, DWORD uses, const GUID& id = GUID{}) {
        tKWDLSCOLLECTION r{};
        r.size = sizeof r;
        r.isDefault = isDefault;
        r.useCount = uses;
        r.objectId = id;
        std::snprintf(r.path, sizeof r.path, "%s", path.c_str());
        sets.push_back(r);
    }
};
FakeSoundSets* g_soundSets = nullptr;

}  // namespace

// The sound sets a synth plays go with the copied media: the default General MIDI set and sets
// nobody plays stay, a taken name gets a new one, and the synth is told to use the copy.
TEST_F(CopyMediaTest, SoundSetsThatPlayAreCopiedAndTheSynthUsesTheCopies) {
    const std::string sets = kwtest::MakeTempDir("dls");
    for (const char* name : {"gm.dls", "piano.dls", "unused.dls"}) std::ofstream(sets + "/" + name) << name;
    FakeSoundSets synth;
    synth.Add(sets + "/gm.dls", 1, 1, KWGUID_DEFAULT_GM_COLLECTION);
    synth.Add(sets + "/piano.dls", 0, 2);
    synth.Add(sets + "/unused.dls", 0, 0);
    g_soundSets = &synth;
    DlsServices_Install([](void** out) {
        *out = static_cast<IKwDlsCollections*>(g_soundSets);
        return S_OK;
    });
    const std::string target = kwtest::MakeTempDir("withsets");
    std::ofstream(target + "/piano.dls") << "another song's piano";
    boxes.answers = {IDNO};
    const HRESULT hr = Save_SaveProjectFile(p, (target + "/song.trd").c_str(), TRUE, FALSE);
    BgOps_WaitUntilIdle();
    DlsServices_Install(ProjMixer_GetDlsSynth);
    g_soundSets = nullptr;
    ASSERT_EQ(hr, S_OK);
    EXPECT_EQ(Save_GetLastResult(), S_OK);
    EXPECT_EQ(ReadBytes(target + "/piano - 1.dls"), "piano.dls");
    EXPECT_EQ(ReadBytes(target + "/piano.dls"), "another song's piano");
    EXPECT_FALSE(fs::exists(target + "/gm.dls"));
    EXPECT_FALSE(fs::exists(target + "/unused.dls"));
    ASSERT_EQ(synth.replaced.size(), 1u);
    EXPECT_EQ(synth.replaced[0].first, sets + "/piano.dls");
    EXPECT_EQ(synth.replaced[0].second, target + "/piano - 1.dls");
}
