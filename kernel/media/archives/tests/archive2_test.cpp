// Tests of the archive class: round trips of files and trees (stored and deflated), the byte
// layout of the end record, patterns, append/delete, damaged and hostile archives, cancellation,
// the answer protocol across threads, volumes and self-extracting copies.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "kernel/media/archives/archive2.h"
#include "kernel/media/archives/tests/archtest.h"
#include "testing/testenv.h"

using namespace archtest;

namespace {

// Exercises the archive class on real files: a test builds an archive from a small source tree,
// reopens it and compares names, bytes or extracted trees with what went in. SetUp writes that
// tree before each test, and Make turns it into the five-entry a.kwa that many tests start from.
// Asking and Cancelling replace the progress object and steer an operation through the inherited
// status_, one by answering questions and the other by cancelling. Several tests depend on the
// order in which Make adds the entries.
struct Fixture : ::testing::Test {
    std::string dir, src, out;
    void SetUp() override {
        dir = kwtest::MakeTempDir("arch2");
        src = dir + "/src";
        out = dir + "/out";
        MkDir(src);
        MkDir(out);
        MkDir(src + "/Loops");
        // The contents differ in how well they compress: the round trip expects b.wav to deflate
        // to less than a quarter, and empty.txt covers an entry without data.
        WriteFile(src + "/Loops/a.wav", Noise(300000, 1));
        WriteFile(src + "/Loops/b.wav", Text(700000));
        WriteFile(src + "/empty.txt", "");
        WriteFile(src + "/notes.txt", Text(1000));
    }
    // An archive of the whole tree, deflated or stored.
    std::string Make(DWORD method, const char* comment = nullptr) {
        // The path is the same on each call, so a second Make replaces the first archive; read
        // what you need from the old one before.
        const std::string a = dir + "/a.kwa";
        CArchive2 ar;
        EXPECT_EQ(ar.Open(a.c_str(), KWARC2_MODE_CREATE, nullptr), S_OK);
        EXPECT_EQ(ar.AddEntryToArchive((src + "/Loops").c_str(), method, 6, 0, nullptr), S_OK);
        EXPECT_EQ(ar.AddEntryToArchive((src + "/empty.txt").c_str(), method, 6, 0, nullptr), S_OK);
        EXPECT_EQ(ar.AddEntryToArchive((src + "/notes.txt").c_str(), method, 6, 0, nullptr), S_OK);
        if (comment) {
            EXPECT_EQ(ar.AddVolumeComment(comment), S_OK);
        }
        EXPECT_EQ(ar.Close(), S_OK);
        return a;
    }
    std::vector<std::string> Names(const std::string& a) {
        CArchive2 ar;
        std::vector<std::string> names;
        // A failed open gives an empty list, which shows up as a mismatch in the comparing test.
        if (ar.Open(a.c_str(), KWARC2_MODE_READ, nullptr) != S_OK) return names;
        for (int i = 0; i < ar.GetArchiveCount(); ++i) {
            char n[260];
            ar.GetEntryName(i, n, sizeof n);
            names.push_back(n);
        }
        ar.Close();
        return names;
    }
};

std::map<std::string, std::string> SrcTree(const std::string& src) {
    return Tree(src);
}

// Records events, answers questions from a second thread like the window system would.
class Asking : public CKwArchiveProgress {
public:
    explicit Asking(HRESULT answer) : answer_(answer) {}
    HRESULT Notify(HRESULT code) override {
        events.push_back(code);
        if (code == KWARC2_N_ASKEXISTS || code == KWARC2_N_ASKREADONLY) {
            // The pending status must be stored before the thread starts. Stored afterwards, it
            // could overwrite an answer that had already arrived.
            status_ = KWARC_E_ANSWERPENDING;
            ++questions;
            // The detached thread uses this object, so the object must outlive the answer.
            // WaitForAnswer takes the semaphore count that SetAnswer releases as its last step.
            std::thread([this] { SetAnswer(answer_); }).detach();
        }
        return 0;
    }
    HRESULT Report(HRESULT code) override {
        reports.push_back(code);
        return 0;
    }
    std::vector<HRESULT> events, reports;
    int questions = 0;

private:
    HRESULT answer_;
};

// Answers the n-th progress step with a cancel.
class Cancelling : public CKwArchiveProgress {
public:
    explicit Cancelling(int after) : after_(after) {}
    void Advance(ULONGLONG n) override {
        // The base call keeps the position counting, as it would without the cancel.
        CKwArchiveProgress::Advance(n);
        // The equality holds for a single step, so the cancel is raised once: with after = 3 the
        // third call sets it, and a status cleared later isn't set again.
        if (++steps_ == after_) status_ = KWARC_E_CANCELLED;
    }

private:
    int after_, steps_ = 0;
};

}  // namespace

TEST_F(Fixture, RoundTripOfTreesAndFilesStoredAndDeflated) {
    // The loop value serves both as the method passed to Make and as the compression type expected
    // back: 0 for stored, 1 for deflated.
    for (DWORD method : {0u, 1u}) {
        const std::string a = Make(method);
        EXPECT_EQ(Names(a),
                  (std::vector<std::string>{"Loops\\", "Loops\\a.wav", "Loops\\b.wav", "empty.txt", "notes.txt"}));
        CArchive2 ar;
        ASSERT_EQ(ar.Open(a.c_str(), KWARC2_MODE_READ, nullptr), S_OK);
        ULONGLONG size = 0, stored = 0;
        // 9 is neither of the two methods, so a getter that wrote nothing would fail the
        // comparison below.
        DWORD type = 9;
        // The case differs from the stored "Loops\b.wav" on purpose: looking up a name ignores
        // case.
        EXPECT_EQ(ar.GetEntryUncompressedSize("loops\\B.WAV", size), S_OK);
        EXPECT_EQ(size, 700000u);
        EXPECT_EQ(ar.GetEntryCompressedSize("Loops\\b.wav", stored), S_OK);
        EXPECT_EQ(ar.GetEntryCompressionType("Loops\\b.wav", type), S_OK);
        EXPECT_EQ(type, method);
        if (method == 1) {
            // Deflated, the 700000 bytes must come to fewer than 175000.
            EXPECT_LT(stored, size / 4);
        }
        // A name that isn't found gives 1, which FAILED would not catch, so the exact value is
        // compared.
        EXPECT_EQ(ar.GetEntryUncompressedSize("missing", size), 1);
        EXPECT_EQ(ar.ValidateEntry("*.*"), S_OK);
        // Each method gets its own folder, out0 and out1, so files from the first pass can't hide
        // a missing one in the second.
        const std::string o = out + std::to_string(method);
        MkDir(o);
        EXPECT_EQ(ar.ExtractAll(o.c_str(), 0), S_OK);
        EXPECT_EQ(ar.Close(), S_OK);
        auto want = SrcTree(src);
        // The entries were added one by one, so the extracted tree has no "src" level and compares
        // directly with the source folder.
        EXPECT_EQ(Tree(o), want);
    }
}

TEST_F(Fixture, EndRecordLayoutAndCommentBehindIt) {
    const std::string a = Make(1);
    const std::string bytes = ReadFile(a);
    ASSERT_GE(bytes.size(), 56u);
    // Without a comment the end record is the last 56 bytes of the file.
    const std::string tail = bytes.substr(bytes.size() - 56);
    EXPECT_EQ(tail.substr(0, 4), std::string("\x55\x4d\x05\x0c", 4));
    EXPECT_EQ(tail[12], 5);  // entries
    EXPECT_EQ(tail[4], 1);   // volumes

    const std::string c = Make(1, "0123456789");
    // 76 is the 56-byte record plus 20 bytes for the ten characters: the comment follows the
    // record at two bytes a character, without a terminator.
    EXPECT_EQ(ReadFile(c).substr(ReadFile(c).size() - 76, 4), std::string("\x55\x4d\x05\x0c", 4));
    CArchive2 ar;
    ASSERT_EQ(ar.Open(c.c_str(), KWARC2_MODE_READ, nullptr), S_OK);
    char buf[32];
    EXPECT_EQ(ar.GetVolumeComment(buf, sizeof buf), S_OK);
    EXPECT_STREQ(buf, "0123456789");
    // Ten characters and the terminator need 11 bytes, so a size of 10 is just too small.
    EXPECT_EQ(ar.GetVolumeComment(buf, 10), KWARC_E_BUFFER);
    EXPECT_EQ(ar.GetArchiveCount(), 5);
    EXPECT_FALSE(ar.GetArchiveSEAStatus());
}

TEST_F(Fixture, PatternsSelectEntries) {
    const std::string a = Make(0);
    // Patterns are matched against entries inside folders too: "b.wav" finds Loops\b.wav. A
    // pattern of one character is expected to give KWARC_E_BUFFER, which differs from the 1 for a
    // pattern that selects nothing.
    struct Case {
        const char* pattern;
        HRESULT result;
        std::vector<std::string> files;
    } cases[] = {
        {"*.wav", S_OK, {"a.wav", "b.wav"}},
        {"Lo*", S_OK, {"a.wav", "b.wav"}},
        {"b.wav", S_OK, {"b.wav"}},
        {"x", KWARC_E_BUFFER, {}},
        {"*.mid", 1, {}},
    };
    for (const Case& c : cases) {
        // c is a reference into the array, so the subtraction gives its index and the folders are
        // p0 to p4. Looping over copies would break this.
        const std::string o = dir + "/p" + std::to_string(&c - cases);
        MkDir(o);
        CArchive2 ar;
        ASSERT_EQ(ar.Open(a.c_str(), KWARC2_MODE_READ, nullptr), S_OK);
        // Without folders the files land directly in the target, which is why the expected names
        // lack "Loops/".
        EXPECT_EQ(ar.ExtractEntry(c.pattern, o.c_str(), KWARC2_EXTRACT_NOFOLDERS), c.result) << c.pattern;
        std::vector<std::string> got;
        for (auto& [k, v] : Tree(o)) got.push_back(k);
        EXPECT_EQ(got, c.files) << c.pattern;
    }
}

TEST_F(Fixture, AppendReplacesDeletesAndLeavesUntouchedWhenIdle) {
    const std::string a = Make(1);
    const std::string before = ReadFile(a);
    {
        CArchive2 ar;
        ASSERT_EQ(ar.Open(a.c_str(), KWARC2_MODE_APPEND, nullptr), S_OK);
        // Closing an append that added nothing returns 1, and the file must stay the same byte for
        // byte.
        EXPECT_EQ(ar.Close(), 1);
        EXPECT_EQ(ReadFile(a), before);
    }
    // The new file lies outside src but has the same base name, so it is added as "notes.txt" and
    // meets the existing entry.
    WriteFile(dir + "/notes.txt", "new notes");
    {
        CArchive2 ar;
        ASSERT_EQ(ar.Open(a.c_str(), KWARC2_MODE_APPEND, nullptr), S_OK);
        EXPECT_EQ(ar.AddEntryToArchive((dir + "/notes.txt").c_str(), 1, 6, KWARC2_ADD_NOASK, nullptr), S_OK);
        EXPECT_EQ(ar.Close(), S_OK);
    }
    // The replacement stands first and the old entry is gone; the kept entries follow in their
    // former order.
    EXPECT_EQ(Names(a),
              (std::vector<std::string>{"notes.txt", "Loops\\", "Loops\\a.wav", "Loops\\b.wav", "empty.txt"}));
    {
        CArchive2 ar;
        ASSERT_EQ(ar.Open(a.c_str(), KWARC2_MODE_READ, nullptr), S_OK);
        EXPECT_EQ(ar.ExtractEntry("notes.txt", out.c_str(), 0), S_OK);
        EXPECT_EQ(ReadFile(out + "/notes.txt"), "new notes");
        // This entry was only carried over, so extracting it shows that its data is still found
        // after the archive was rewritten.
        EXPECT_EQ(ar.ExtractEntry("Loops\\b.wav", out.c_str(), 0), S_OK);
        EXPECT_EQ(ReadFile(out + "/Loops/b.wav"), Text(700000));
    }
    {
        CArchive2 ar;
        ASSERT_EQ(ar.Open(a.c_str(), KWARC2_MODE_DELETE, nullptr), S_OK);
        EXPECT_EQ(ar.DeleteEntryFromArchive("*.wav", 0), S_OK);
        EXPECT_TRUE(ar.IsDeleteRequested());
        // Index 2 is Loops\a.wav in the order left by the append: notes.txt, Loops\, a.wav. The
        // mark can be read before Close.
        EXPECT_TRUE(ar.GetEntryDeleteStatus(2));
        EXPECT_EQ(ar.Close(), S_OK);
    }
    // "*.wav" takes the files only; the entry of their folder stays.
    EXPECT_EQ(Names(a), (std::vector<std::string>{"notes.txt", "Loops\\", "empty.txt"}));
    {
        CArchive2 ar;
        ASSERT_EQ(ar.Open(a.c_str(), KWARC2_MODE_DELETE, nullptr), S_OK);
        EXPECT_EQ(ar.DeleteEntryFromArchive("*.*", 0), S_OK);
        EXPECT_EQ(ar.Close(), S_OK);
    }
    CArchive2 ar;
    ASSERT_EQ(ar.Open(a.c_str(), KWARC2_MODE_READ, nullptr), S_OK);
    EXPECT_EQ(ar.GetArchiveCount(), 0);
    // An emptied archive remains a valid file that consists of the 56-byte end record alone.
    EXPECT_EQ(ReadFile(a).size(), 56u);
}

TEST_F(Fixture, AlteredDataFailsTheCrcCheckAndValidation) {
    const std::string a = Make(0);
    std::string bytes = ReadFile(a);
    // The search works because Make(0) stores the data uncompressed. rfind takes the last match,
    // as b.wav is made by the same Text generator and may contain the same characters.
    const size_t at = bytes.rfind(Text(1000).substr(0, 40));  // notes.txt is the last entry
    ASSERT_NE(at, std::string::npos);
    // Flipping one bit leaves all sizes and offsets right, so only the check of the content can
    // notice it.
    bytes[at + 5] ^= 0x20;
    WriteFile(a, bytes);
    CArchive2 ar;
    ASSERT_EQ(ar.Open(a.c_str(), KWARC2_MODE_READ, nullptr), S_OK);
    EXPECT_EQ(ar.ValidateEntry("notes.txt"), KWARC_E_BADDATA);
    EXPECT_EQ(ar.ExtractEntry("notes.txt", out.c_str(), 0), KWARC_E_BADDATA);
    // The file stays on disk after a failed check, unlike a cancelled extraction, which leaves
    // none under the entry's name.
    EXPECT_TRUE(Exists(out + "/notes.txt"));
}

TEST_F(Fixture, DamagedFilesAreRefused) {
    const std::string a = Make(1);
    const std::string good = ReadFile(a);
    const std::string bad = dir + "/bad.kwa";
    // An empty file, one shorter than an end record, one lacking its last byte, half an archive
    // and plain noise must all give the same code.
    const std::vector<std::string> inputs = {
        "", "short", good.substr(0, good.size() - 1), good.substr(0, good.size() / 2), Noise(5000, 3),
    };
    for (const std::string& in : inputs) {
        WriteFile(bad, in);
        CArchive2 ar;
        EXPECT_EQ(ar.Open(bad.c_str(), KWARC2_MODE_READ, nullptr), KWARC_E_NOTARCHIVE2) << in.size();
    }
    CArchive2 ar;
    EXPECT_EQ(ar.Open((dir + "/none.kwa").c_str(), KWARC2_MODE_READ, nullptr), KWARC_E_NOARCHIVE);
    // The same object is opened again after each refusal, so a failed Open must leave it usable.
    // The unknown mode 9 is refused although the archive is good.
    EXPECT_EQ(ar.Open(a.c_str(), 9, nullptr), E_NOTIMPL);
    // A directory offset pointing past the file is refused rather than followed.
    std::string moved = good;
    // The end record starts 56 bytes before the end, so this changes its byte 35.
    moved[moved.size() - 56 + 35] = 0x7f;
    WriteFile(bad, moved);
    EXPECT_EQ(ar.Open(bad.c_str(), KWARC2_MODE_READ, nullptr), KWARC_E_NOTARCHIVE2);
}

// Builds an archive whose entry names are replaced afterwards (same length), the way a hostile
// archive would carry them.
TEST_F(Fixture, HostileNamesWriteNothingOutsideTheTarget) {
    struct Case {
        const char* stored;  // same length as the placeholder
        HRESULT result;
    } cases[] = {
        {"..\\..\\evil.txt", KWARC_E_UNSAFENAME},
        {"/tmp/evil_x.txt", KWARC_E_UNSAFENAME},
        {"a\\..\\..\\e.txt", KWARC_E_UNSAFENAME},
        {"C:\\evil_abs.txt", KWARC_E_UNSAFENAME},
    };
    for (const Case& c : cases) {
        // The placeholder is exactly as long as the stored name, so swapping the bytes later
        // shifts nothing in the archive. For "..\..\evil.txt" that is 14 characters.
        const std::string placeholder(std::strlen(c.stored), 'p');
        WriteFile(dir + "/" + placeholder, "payload");
        const std::string a = dir + "/h.kwa";
        {
            CArchive2 ar;
            ASSERT_EQ(ar.Open(a.c_str(), KWARC2_MODE_CREATE, nullptr), S_OK);
            ASSERT_EQ(ar.AddEntryToArchive((dir + "/" + placeholder).c_str(), 0, 0, 0, nullptr), S_OK);
            ASSERT_EQ(ar.Close(), S_OK);
        }
        std::string bytes = ReadFile(a);
        std::u16string wp(placeholder.begin(), placeholder.end()), wn;
        for (const char* p = c.stored; *p; ++p) wn += static_cast<char16_t>(*p);
        // Names are stored at two bytes a character, so 14 characters are searched for as 28
        // bytes.
        const std::string from(reinterpret_cast<const char*>(wp.data()), wp.size() * 2);
        const std::string to(reinterpret_cast<const char*>(wn.data()), wn.size() * 2);
        // All occurrences are replaced, so that no copy of the placeholder name is left in the
        // file.
        for (size_t at = bytes.find(from); at != std::string::npos; at = bytes.find(from, at + 1))
            bytes.replace(at, to.size(), to);
        WriteFile(a, bytes);
        // The target lies two levels below dir, so a name that climbs two levels would still land
        // inside dir, where the tree comparison sees it.
        const std::string target = dir + "/deep/t";
        ::system(("mkdir -p " + Q(target)).c_str());
        // Taken after the archive and the target folder exist, so a difference can only come from
        // the extraction.
        const auto before = Tree(dir);
        CArchive2 ar;
        ASSERT_EQ(ar.Open(a.c_str(), KWARC2_MODE_READ, nullptr), S_OK);
        EXPECT_EQ(ar.ExtractAll(target.c_str(), KWARC2_EXTRACT_NOASK), c.result) << c.stored;
        EXPECT_EQ(Tree(dir), before) << c.stored;
        // An absolute name would land outside dir, where the tree comparison can't see it.
        EXPECT_FALSE(Exists("/tmp/evil_x.txt"));
    }
}

TEST_F(Fixture, LongNamesAreRefusedWithAClearCode) {
    // Each part alone is a legal file name, but the entry name would be 200 + 1 + 100 = 301
    // characters, more than a 260-character name buffer holds.
    const std::string deep = src + "/" + std::string(200, 'd');
    MkDir(deep);
    WriteFile(deep + "/" + std::string(100, 'f'), "x");
    CArchive2 ar;
    ASSERT_EQ(ar.Open((dir + "/l.kwa").c_str(), KWARC2_MODE_CREATE, nullptr), S_OK);
    EXPECT_EQ(ar.AddEntryToArchive(deep.c_str(), 1, 6, 0, nullptr), KWARC_E_BUFFER);
}

TEST_F(Fixture, CancellationLeavesNoArchiveBehind) {
    struct Case {
        DWORD mode;
        int after;
    } cases[] = {{KWARC2_MODE_CREATE, 1}, {KWARC2_MODE_CREATE, 3}, {KWARC2_MODE_APPEND, 1}};
    for (const Case& c : cases) {
        const std::string a = dir + "/c.kwa";
        DeleteFileA(a.c_str());
        // The comma keeps both calls under the if: Make writes a.kwa, which is then moved to
        // c.kwa. The last argument, 1, lets the move replace an existing file.
        if (c.mode == KWARC2_MODE_APPEND) Make(0), MoveFileExA((dir + "/a.kwa").c_str(), a.c_str(), 1);
        const std::string before = Exists(a) ? ReadFile(a) : std::string();
        const auto filesBefore = Tree(dir);
        Cancelling progress(c.after);
        CArchive2 ar;
        ASSERT_EQ(ar.Open(a.c_str(), c.mode, &progress), S_OK);
        EXPECT_EQ(ar.AddEntryToArchive(src.c_str(), 1, 6, KWARC2_ADD_NOASK, nullptr), KWARC_E_CANCELLED);
        // Close repeats the cancel code instead of finishing the archive, so a caller that checks
        // only Close still learns of it.
        EXPECT_EQ(ar.Close(), KWARC_E_CANCELLED);
        EXPECT_EQ(Tree(dir), filesBefore);  // no temporary file, old archive untouched
        EXPECT_EQ(Exists(a) ? ReadFile(a) : std::string(), before);
    }
    // Cancelled extraction: no partial file under the entry's name.
    const std::string a = Make(1);
    Cancelling progress(1);
    CArchive2 ar;
    ASSERT_EQ(ar.Open(a.c_str(), KWARC2_MODE_READ, &progress), S_OK);
    EXPECT_EQ(ar.ExtractEntry("b.wav", out.c_str(), 0), KWARC_E_CANCELLED);
    // The folder may or may not have been created before the cancel; both are accepted, and only
    // the file itself must be missing.
    EXPECT_TRUE(Tree(out).count("Loops") == 1 || Tree(out).empty());
    EXPECT_FALSE(Exists(out + "/Loops/b.wav"));
}

TEST_F(Fixture, QuestionsAreAnsweredFromAnotherThread) {
    const std::string a = Make(0);
    struct Case {
        HRESULT answer;
        bool replaced;
    } cases[] = {
        {KWARC2_A_SKIP, false}, {KWARC2_A_OVERWRITE, true}, {KWARC2_A_SKIPALL, false}, {KWARC2_A_OVERWRITEALL, true}};
    for (const Case& c : cases) {
        const std::string o = dir + "/q" + std::to_string(c.answer);
        MkDir(o);
        // Both files already exist with other contents, so each of the two *.txt entries raises a
        // question.
        WriteFile(o + "/notes.txt", "mine");
        WriteFile(o + "/empty.txt", "mine too");
        Asking progress(c.answer);
        CArchive2 ar;
        ASSERT_EQ(ar.Open(a.c_str(), KWARC2_MODE_READ, &progress), S_OK);
        EXPECT_EQ(ar.ExtractEntry("*.txt", o.c_str(), 0), S_OK);
        EXPECT_EQ(ReadFile(o + "/notes.txt") == Text(1000), c.replaced);
        // The archived file is empty and the existing one holds "mine too", so being empty means
        // it was replaced.
        EXPECT_EQ(ReadFile(o + "/empty.txt").empty(), c.replaced);
        // "to all" answers ask once.
        EXPECT_EQ(progress.questions, c.answer >= KWARC2_A_OVERWRITEALL ? 1 : 2);
    }
    // The base class answers nothing and never waits: files are overwritten.
    const std::string o = dir + "/base";
    MkDir(o);
    WriteFile(o + "/notes.txt", "mine");
    CKwArchiveProgress base;
    CArchive2 ar;
    ASSERT_EQ(ar.Open(a.c_str(), KWARC2_MODE_READ, &base), S_OK);
    // No question is open and no answer was given, so the call returns 0 without touching the
    // semaphore. Waiting there would have no time limit.
    EXPECT_EQ(base.WaitForAnswer(), 0);
    EXPECT_EQ(ar.ExtractEntry("notes.txt", o.c_str(), 0), S_OK);
    EXPECT_EQ(ReadFile(o + "/notes.txt"), Text(1000));
}

TEST_F(Fixture, VolumesSplitExtractAndMerge) {
    WriteFile(src + "/big.bin", Noise(1000000, 7));
    const std::string a = dir + "/v.bin";
    {
        CArchive2 ar;
        ASSERT_EQ(ar.Open(a.c_str(), KWARC2_MODE_CREATE, nullptr), S_OK);
        ASSERT_EQ(ar.AddEntryToArchive(src.c_str(), 0, 0, 0, nullptr), S_OK);
        ASSERT_EQ(ar.Close(), S_OK);
    }
    {
        CArchive2 ar;
        ASSERT_EQ(ar.Open(a.c_str(), KWARC2_MODE_VOLUMES, nullptr), S_OK);
        // The archive holds about 2 MB, so a volume size of 100 MB is refused.
        EXPECT_EQ(ar.SplitArchive(100000000, 0), E_INVALIDARG);
        // The stored data is 300000 + 700000 + 1000 + 1000000 = 2001000 bytes. Five volumes of
        // 400000 hold 2000000, so a sixth is needed, as the checks below expect.
        EXPECT_EQ(ar.SplitArchive(400000, 0), S_OK);
        EXPECT_EQ(ar.Close(), S_OK);
    }
    EXPECT_LE(ReadFile(a).size(), 400000u);
    // The first volume keeps the name v.bin; numbering starts with v2.bin.
    for (int k = 2; k <= 6; ++k) EXPECT_TRUE(Exists(dir + "/v" + std::to_string(k) + ".bin")) << k;
    {
        CArchive2 ar;
        ASSERT_EQ(ar.Open(a.c_str(), KWARC2_MODE_READ, nullptr), S_OK);
        EXPECT_EQ(ar.GetMultiVolumeStatus(), 6u);
        EXPECT_EQ(ar.ExtractAll(out.c_str(), 0), S_OK);
        // Here the folder src itself was added, so the extracted files lie one level deeper, under
        // out/src.
        EXPECT_EQ(Tree(out + "/src"), SrcTree(src));
    }
    {
        const std::string v3 = dir + "/v3.bin", keep = dir + "/keep3";
        // With volume 3 out of the way, extraction must fail and leave the target empty, not
        // partly filled.
        MoveFileExA(v3.c_str(), keep.c_str(), 0);
        const std::string o = dir + "/o3";
        MkDir(o);
        CArchive2 ar;
        ASSERT_EQ(ar.Open(a.c_str(), KWARC2_MODE_READ, nullptr), S_OK);
        EXPECT_EQ(ar.ExtractAll(o.c_str(), 0), KWARC_E_BADDATA);
        EXPECT_TRUE(Tree(o).empty());
        ar.Close();
        // The merge below needs all six volumes, so the third goes back under its name.
        MoveFileExA(keep.c_str(), v3.c_str(), 0);
    }
    {
        CArchive2 ar;
        ASSERT_EQ(ar.Open(a.c_str(), KWARC2_MODE_VOLUMES, nullptr), S_OK);
        EXPECT_EQ(ar.MergeArchive(0), S_OK);
        EXPECT_EQ(ar.Close(), S_OK);
    }
    // Merging also removes the further volumes, and the first file becomes the whole archive again
    // with a volume count of 1.
    EXPECT_FALSE(Exists(dir + "/v2.bin"));
    CArchive2 ar;
    ASSERT_EQ(ar.Open(a.c_str(), KWARC2_MODE_READ, nullptr), S_OK);
    EXPECT_EQ(ar.GetMultiVolumeStatus(), 1u);
    const std::string o = dir + "/merged";
    MkDir(o);
    EXPECT_EQ(ar.ExtractAll(o.c_str(), 0), S_OK);
    EXPECT_EQ(Tree(o + "/src"), SrcTree(src));
}

TEST_F(Fixture, SelfExtractingCopyAndSplittingItAgain) {
    const std::string a = Make(1);
    const std::string stub = dir + "/stand-in-stub";
    // The stub is 4 + 5000 = 5004 bytes, the length compared below: the copy must begin with the
    // stub unchanged.
    WriteFile(stub, "STUB" + Noise(5000, 9));
    const std::string sea = dir + "/app.run";
    {
        CArchive2 ar;
        ASSERT_EQ(ar.Open(a.c_str(), KWARC2_MODE_SEA, nullptr), S_OK);
        EXPECT_EQ(ar.CreateSEA(sea.c_str(), stub.c_str(), 0), S_OK);
        EXPECT_EQ(ar.Close(), S_OK);
    }
    EXPECT_EQ(ReadFile(sea).substr(0, 5004), ReadFile(stub));
    {
        CArchive2 ar;
        // The combined file opens like a plain archive although the stub's 5004 bytes precede the
        // archive data.
        ASSERT_EQ(ar.Open(sea.c_str(), KWARC2_MODE_READ, nullptr), S_OK);
        EXPECT_TRUE(ar.GetArchiveSEAStatus());
        EXPECT_EQ(ar.ExtractAll(out.c_str(), 0), S_OK);
        EXPECT_EQ(Tree(out), SrcTree(src));
        const std::string split = dir + "/split";
        MkDir(split);
        // Splitting gives back the stub as Seastub.exe and the archive as a.kwa. That second name
        // can't be derived from app.run, so the combined file must carry it.
        EXPECT_EQ(ar.SplitSEA(split.c_str(), KWARC2_SEA_OVERWRITE), S_OK);
        EXPECT_EQ(ReadFile(split + "/Seastub.exe"), ReadFile(stub));
        CArchive2 plain;
        ASSERT_EQ(plain.Open((split + "/a.kwa").c_str(), KWARC2_MODE_READ, nullptr), S_OK);
        EXPECT_FALSE(plain.GetArchiveSEAStatus());
        EXPECT_EQ(plain.GetArchiveCount(), 5);
        EXPECT_EQ(plain.ValidateEntry("*.*"), S_OK);
    }
}
