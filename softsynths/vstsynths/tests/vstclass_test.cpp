// The driver class over search folders made here with copies of the tests' instruments: the
// scan and the probe in the probing process (faulting and hanging libraries cost only that
// process), the list order, the descriptions the application lists and the synths it creates,
// the folders, and the list kept in the settings.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "kernel/foundation/metric.h"
#include "softsynths/vstsynths/tests/vstinstrument.h"
#include "softsynths/vstsynths/vstsynth.h"
#include "testing/testenv.h"

namespace {

using namespace vsti;
using vstitest::Instrument;
namespace fs = std::filesystem;

// The tests write folders into a settings root of their own, then let VstSynthClass::Init scan or
// load and compare the list that Entries() hands out. Fixture holds the settings, the temporary
// folder and the probing process, and has to outlive every class made from it. Folders must be
// stored before Make, and the last Release must come before the saved records are read. Listed
// skips the scan: it starts from an empty list and pushes entries straight in, so flags and order
// are known exactly.
constexpr DWORD kVersion = 0x04000000;

// The target name is free of the stem, so one library can stand under another file name, as
// crashmain does under foobar.so.
void Copy(const char* stem, const fs::path& to) {
    fs::create_directories(to.parent_path());
    fs::copy_file(Instrument(stem), to, fs::copy_options::overwrite_existing);
}

// A class over its own settings (a fresh application name per test) and folders.
struct Fixture {
    std::string app;
    HKWMETRIC root = nullptr;
    fs::path dir;

    explicit Fixture(const char* name) : app(std::string("VSTI") + name), dir(kwtest::MakeTempDir(name)) {
        EXPECT_EQ(KwMetric_Open(&root, app.c_str(), kVersion, nullptr), S_OK);
        VstProbe_SetHost(KW_PROGRAM_DIR "/RunDLL32", KW_PROGRAM_DIR "/" KWMIDI_PLUGIN_FOLDER "/kwvstisynth.so", 3000);
    }
    // The probe host is set through a free function and would outlast the fixture, so it is put
    // back here for the next test.
    ~Fixture() {
        if (root) KwMetric_Close(root);
        VstProbe_SetHost(nullptr, nullptr, 0);
    }
    // The caller owns the returned key and closes it with KwMetric_Close. If the opening fails,
    // the test is marked failed and the key stays null.
    HKWMETRIC Settings(const char* sub) {
        HKWMETRIC h = nullptr;
        EXPECT_EQ(KwMetric_OpenSubKey(&h, root, sub), S_OK);
        return h;
    }
    // The stored folders: 0 the default, 1000 and 1001 the alternate ones.
    void SetFolder(LONG id, const fs::path& folder) {
        HKWMETRIC h = Settings("VSTi Synth");
        KwSetMetricString(h, id, folder.c_str());
        KwMetric_Close(h);
    }
    // The caller gets one reference and must release it, because that release writes the list.
    // Each call uses the same root, so a second Make loads what the first class saved.
    VstSynthClass* Make() {
        auto* c = new VstSynthClass;
        c->AddRef();
        EXPECT_EQ(c->Init(root), S_OK);
        return c;
    }
};

// Paths are given relative to the temporary folder, so the expected lists can be written out:
// dir/b/sine.so becomes "b/sine.so". The class's order is kept, since the tests compare it.
std::vector<std::string> Files(VstSynthClass* c, const fs::path& dir) {
    std::vector<std::string> out;
    for (const VstSynthEntry& e : c->Entries()) out.push_back(fs::path(e.path).lexically_relative(dir).string());
    return out;
}

// The whole path is compared, which keeps a/sine.so and b/sine.so apart. The pointer leads into
// the class's own list, so it is good only until that list changes or the class is released.
const VstSynthEntry* Find(VstSynthClass* c, const fs::path& path) {
    for (const VstSynthEntry& e : c->Entries())
        if (path == e.path) return &e;
    return nullptr;
}

TEST(VstSynthClass, ScansProbesOutsideAndKeepsTheList) {
    Fixture f("scan");
    const fs::path a = f.dir / "a", b = f.dir / "b";
    for (const char* stem : {"sine", "noeditor", "crashmain", "hangmain", "plain", "noentry"})
        Copy(stem, a / (std::string(stem) + ".so"));
    // One level further down, to show that the scan enters subfolders.
    Copy("quad", a / "deeper" / "quad.so");
    Copy("crashmain", a / "foobar.so");  // never loaded: it would be "FAILED" if it were
    Copy("sine", b / "sine.so");         // the same file name in another folder
    f.SetFolder(0, a);
    f.SetFolder(1000, b);
    VstSynthClass* c = f.Make();
    // Failed first, then instruments by name, then those without editor, then what is no
    // instrument (a library that faulted in its entry is both).
    EXPECT_EQ(Files(c, f.dir), (std::vector<std::string>{"a/hangmain.so", "a/sine.so", "a/deeper/quad.so", "b/sine.so",
                                                         "a/noeditor.so", "a/crashmain.so", "a/noentry.so",
                                                         "a/plain.so"}));
    // Nine files were copied and eight are listed, foobar.so being left out. The order is kept
    // here to compare with the list loaded after the restart.
    const std::vector<std::string> order = Files(c, f.dir);
    for (const char* failed : {"crashmain", "hangmain"}) {
        const VstSynthEntry* e = Find(c, a / (std::string(failed) + ".so"));
        ASSERT_TRUE(e) << failed;
        // Tested by bit, not by equality: crashmain carries kEntryNotInstrument as well, which is
        // why it sorts near the end while hangmain comes first.
        EXPECT_TRUE(e->flags & kEntryFailed) << failed;
        EXPECT_STREQ(e->name, "FAILED");
        EXPECT_STREQ(e->product, "Unknown");
    }
    const VstSynthEntry* sine = Find(c, a / "sine.so");
    ASSERT_TRUE(sine);
    // No flag at all means a working instrument with an editor that is not yet enabled; a scan
    // does not enable what it finds.
    EXPECT_EQ(sine->flags, 0u);
    EXPECT_STREQ(sine->name, "Test Sine");
    EXPECT_STREQ(sine->product, "Test Sine Instrument");
    EXPECT_STREQ(sine->vendor, "Trel Tests");
    EXPECT_EQ(sine->vendorVersion, 1001);
    EXPECT_EQ(Find(c, a / "noeditor.so")->flags, kEntryNoEditor);
    for (const char* none : {"plain", "noentry"})
        EXPECT_TRUE(Find(c, a / (std::string(none) + ".so"))->flags & kEntryNotInstrument) << none;
    EXPECT_EQ(Find(c, a / "foobar.so"), nullptr);
    // The probes ran elsewhere: nothing of the libraries was loaded here.
    for (const char* stem : {"sine", "crashmain", "plain"}) EXPECT_EQ(vstitest::RecordOf(stem), nullptr) << stem;
    // Index 1 is a/sine.so in the order checked above. The edit goes directly into the list, so
    // MarkChanged has to tell the class of it before the release.
    c->Entries()[1].flags |= kEntryEnabled;
    c->MarkChanged();
    c->Release();  // saves

    HKWMETRIC plugs = f.Settings("VSTi Synth\\Plugs");
    // Value 1002 holds the number of records, and the records follow from 2000 on, here 2000 to
    // 2007.
    EXPECT_EQ(KwGetMetric(plugs, 1002), 8);
    for (LONG i = 0; i < 8; ++i) {
        BYTE record[1024];
        DWORD got = 0;
        EXPECT_EQ(KwGetMetricBinaryEx(plugs, 2000 + i, record, sizeof record, &got), S_OK);
        EXPECT_EQ(got, kVstRecordBytes);
    }
    KwMetric_Close(plugs);

    // The next start probes nothing it knows: with the probing process gone every library it
    // looked at again would fail.
    VstProbe_SetHost("/nonexistent/RunDLL32", nullptr, 3000);
    c = f.Make();
    EXPECT_EQ(Files(c, f.dir), order);
    EXPECT_STREQ(Find(c, a / "sine.so")->name, "Test Sine");
    // The enabling set by hand and the failure found by the first scan both come back from the
    // records.
    EXPECT_TRUE(Find(c, a / "sine.so")->flags & kEntryEnabled);
    EXPECT_TRUE(Find(c, a / "hangmain.so")->flags & kEntryFailed);
    c->Release();
}

// The default folder is set to a path the test never fills, so Init finds nothing and the entries
// are just those given to Add, which probes nothing.
struct Listed {
    Fixture f;
    VstSynthClass* c = nullptr;
    explicit Listed(const char* name) : f(name) {
        f.SetFolder(0, f.dir / "empty");
        c = f.Make();
    }
    // The class is released in the destructor's body, before the member f is destroyed, because f
    // closes the settings root that the class saves to.
    ~Listed() { c->Release(); }
    // The entry's name is the file stem, not the name the instrument reports, so a test can tell
    // which of the two it was given. Product, vendor, version and id are alike for all entries.
    void Add(const char* stem, DWORD flags) {
        VstSynthEntry e{};
        std::snprintf(e.path, sizeof e.path, "%s", Instrument(stem).c_str());
        std::snprintf(e.name, sizeof e.name, "%s", stem);
        std::snprintf(e.product, sizeof e.product, "Test Sine Instrument");
        std::snprintf(e.vendor, sizeof e.vendor, "Trel Tests");
        e.vendorVersion = 1001;
        e.uniqueId = 0x54734931;
        e.flags = flags;
        c->Entries().push_back(e);
    }
};

TEST(VstSynthClass, DescribesEnabledEntriesAndCreatesFromThem) {
    Listed l("describe");
    l.Add("sine", kEntryEnabled);
    l.Add("quad", 0);
    l.Add("noeditor", kEntryEnabled | kEntryNoEditor);
    SoftSynthInfo info{};
    // The mask selects the texts wanted, and the two numbers come in any case: 0xF returns as
    // 0x3F, and 0x2 further down returns as 0x32 with the name alone filled in.
    info.mask = 0xF;
    ASSERT_EQ(l.c->GetSynthInfo(0, &info), S_OK);
    EXPECT_EQ(info.kind, 1u);
    EXPECT_EQ(info.mask, 0x3Fu);
    EXPECT_STREQ(info.name, "sine");
    EXPECT_STREQ(info.firstText, Instrument("sine").c_str());
    EXPECT_EQ(info.firstNumber, 1001u);
    EXPECT_EQ(info.secondNumber, 0x54734931u);
    // The texts are allocated for the caller, who frees them. The structure is then cleared, so
    // that a text not asked for next time can be seen to stay null.
    for (char* t : {info.firstText, info.name, info.product, info.vendor}) CoTaskMemFree(t);
    info = SoftSynthInfo{};
    info.mask = 0x2;
    // The index counts enabled entries only: 1 passes over quad and gives noeditor, the third
    // entry, and 2 is already past the end.
    ASSERT_EQ(l.c->GetSynthInfo(1, &info), S_OK);
    EXPECT_STREQ(info.name, "noeditor");
    EXPECT_EQ(info.mask, 0x32u);
    EXPECT_EQ(info.firstText, nullptr);
    CoTaskMemFree(info.name);
    info = SoftSynthInfo{};
    EXPECT_EQ(l.c->GetSynthInfo(2, &info), S_FALSE);
    EXPECT_EQ(l.c->GetSynthInfo(99, &info), S_FALSE);

    // An all-null request makes the first usable one; two instances count twice, for good.
    IKWSoftSynth* first = nullptr;
    IKWSoftSynth* second = nullptr;
    SoftSynthInfo none{};
    ASSERT_EQ(l.c->CreateSynth(&none, &first), S_OK);
    ASSERT_EQ(l.c->CreateSynth(nullptr, &second), S_OK);
    char name[64] = {};
    first->GetSynthName(name, sizeof name);
    EXPECT_STREQ(name, "Test Sine");
    EXPECT_EQ(l.c->Entries()[0].useCount, 2);
    first->Release();
    second->Release();
    EXPECT_EQ(l.c->Entries()[0].useCount, 2);

    // The instrument without editor is made too; a request nothing matches makes nothing.
    SoftSynthInfo byName{};
    // The mask stays zero, so the name pointer alone narrows the request. The use count of entry 2
    // shows which entry was taken.
    byName.name = const_cast<char*>("noeditor");
    IKWSoftSynth* bare = nullptr;
    ASSERT_EQ(l.c->CreateSynth(&byName, &bare), S_OK);
    bare->Release();
    EXPECT_EQ(l.c->Entries()[2].useCount, 1);
    SoftSynthInfo other{};
    other.mask = 0x20;
    other.secondNumber = 7;
    EXPECT_EQ(l.c->CreateSynth(&other, &bare), S_FALSE);
    // The pointer still held the released synth, so null here shows that a request without a match
    // clears it.
    EXPECT_EQ(bare, nullptr);
    byName.name = const_cast<char*>("quad");  // not enabled
    EXPECT_EQ(l.c->CreateSynth(&byName, &bare), S_FALSE);
}

TEST(VstSynthClass, ChangingAFolderDropsOnlyWhatLivesUnderIt) {
    Listed l("folders");
    // The folder is set before the entries are added, so that the next change has an old folder to
    // drop them by.
    ASSERT_EQ(VstSynthClass_SetFolder(l.c, 1, "/x/vst"), S_OK);
    auto add = [&](const char* path, DWORD flags) {
        VstSynthEntry e{};
        std::snprintf(e.path, sizeof e.path, "%s", path);
        e.flags = flags;
        l.c->Entries().push_back(e);
    };
    add("/x/vst/a.so", kEntryEnabled);
    add("/x/vst2/b.so", kEntryEnabled);
    add("/x/vst/deeper/c.so", 0);
    add("/x/vst/d.so", kEntryNotInstrument);
    // Leaving /x/vst drops a.so and deeper/c.so, enabled or not. /x/vst2/b.so stays, because
    // sharing the leading text is not being inside the folder, and d.so stays because it is known
    // to be no instrument.
    ASSERT_EQ(VstSynthClass_SetFolder(l.c, 1, "/y"), S_OK);
    std::vector<std::string> left;
    for (const VstSynthEntry& e : l.c->Entries()) left.push_back(e.path);
    EXPECT_EQ(left, (std::vector<std::string>{"/x/vst2/b.so", "/x/vst/d.so"}));
    char folder[260] = {};
    EXPECT_EQ(l.c->GetFolder(1, folder, sizeof folder), S_OK);
    EXPECT_STREQ(folder, "/y");
    // Index 3 lies past the default folder and the two alternate ones.
    EXPECT_EQ(VstSynthClass_SetFolder(l.c, 3, "/z"), S_FALSE);
    // The system's pseudo file systems are never scanned.
    const size_t known = l.c->Entries().size();
    for (const char* system : {"/proc", "/sys/", "/dev/shm"}) EXPECT_EQ(VstSynthClass_ScanFolder(l.c, system, nullptr), S_FALSE) << system;
    EXPECT_EQ(l.c->Entries().size(), known);
    EXPECT_EQ(l.c->GetFolder(3, folder, sizeof folder), S_FALSE);
}

TEST(VstSynthClass, SavedRecordsAndTheirLoading) {
    Fixture f("records");
    f.SetFolder(0, f.dir / "empty");
    VstSynthClass* c = f.Make();
    const char* names[3] = {"One", "Two", "Three"};
    for (int i = 0; i < 3; ++i) {
        VstSynthEntry e{};
        // The test creates no such files, and the reloaded list still has them: loading goes by
        // the records.
        std::snprintf(e.path, sizeof e.path, "/opt/vst/%s.so", names[i]);
        std::snprintf(e.name, sizeof e.name, "%s", names[i]);
        std::snprintf(e.vendor, sizeof e.vendor, "V%d", i);
        e.vendorVersion = 100 + i;
        e.uniqueId = 0x41424340 + i;
        e.flags = i == 1 ? kEntryEnabled : kEntryNoEditor;
        e.useCount = 5;
        c->Entries().push_back(e);
    }
    c->MarkChanged();
    c->Release();
    HKWMETRIC plugs = f.Settings("VSTi Synth\\Plugs");
    EXPECT_EQ(KwGetMetric(plugs, 1002), 3);
    BYTE record[kVstRecordBytes];
    DWORD got = 0;
    ASSERT_EQ(KwGetMetricBinaryEx(plugs, 2001, record, sizeof record, &got), S_OK);
    ASSERT_EQ(got, kVstRecordBytes);
    // Record 2001 is the second entry, "Two". The path fills 520 bytes, 260 UTF-16 units, and the
    // name follows it. The numbers stand low byte first: 101 at 904, 0x41 of 0x41424341 at 908,
    // and the flags at 912.
    EXPECT_EQ(record[0], '/');
    EXPECT_EQ(record[1], 0);  // UTF-16
    EXPECT_EQ(record[520], 'T');
    EXPECT_EQ(record[904], 101);
    EXPECT_EQ(record[908], 0x41);
    EXPECT_EQ(record[912], kEntryEnabled);
    // A missing record is no entry.
    KwDeleteMetric(plugs, 2000, KWMETRIC_BINARY);
    KwMetric_Close(plugs);
    HKWMETRIC own = f.Settings("VSTi Synth");
    EXPECT_EQ(KwGetMetric(own, 1), 1);
    KwMetric_Close(own);

    c = f.Make();
    // The stored count still says three, but the gap at 2000 is skipped and "Two" moves up to
    // index 0.
    ASSERT_EQ(c->Entries().size(), 2u);
    const VstSynthEntry& two = c->Entries()[0];
    EXPECT_STREQ(two.path, "/opt/vst/Two.so");
    EXPECT_STREQ(two.name, "Two");
    EXPECT_STREQ(two.vendor, "V1");
    EXPECT_EQ(two.vendorVersion, 101);
    EXPECT_EQ(two.uniqueId, 0x41424341);
    EXPECT_EQ(two.flags, kEntryEnabled);
    // It was 5 when the list was saved; a new class starts counting from 0.
    EXPECT_EQ(two.useCount, 0);
    c->Release();
}

}  // namespace
