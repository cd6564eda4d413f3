// The image drive's cue sheets as other programs and damaged files leave them: sheets crafted to
// break a reader and sheets mutated from a good one are refused with their own error (the
// drive's table, extraction and preview alike), never read past the image, and never make the
// disc writable; a sheet from elsewhere with the usual two-second gaps gives every sample back.
#include <filesystem>
#include <fstream>
#include <random>

#include "cddrvs/kwcdi/tests/mixeddisc.h"

using namespace cdmixed;

namespace cuesheets {

std::string Msf(DWORD lba) {
    char s[16];
    std::snprintf(s, sizeof s, "%02u:%02u:%02u", unsigned(lba / 4500), unsigned(lba / 75 % 60), unsigned(lba % 75));
    return s;
}

class CueSheetTest : public ::testing::Test {
protected:
    void SetUp() override { disc_ = MakeMixedDisc("cuesheet"); }
    void TearDown() override {
        Eject();
        KwCdiImage_Reset();
        unsetenv("VANTOREL_VIRTUAL_CD");
    }
    void Eject() {
        if (devices_) cdr_KillAutoFindDevices(devices_);
        devices_ = nullptr;
        device_ = nullptr;
    }
    // Puts the folder's images in the drive with this cue sheet (and state file, when given).
    void Insert(const std::string& cue, const std::string& state = std::string()) {
        Eject();
        std::ofstream(disc_.cue, std::ios::binary | std::ios::trunc) << cue;
        std::filesystem::remove(disc_.folder + "/disc.state");
        if (!state.empty()) std::ofstream(disc_.folder + "/disc.state", std::ios::binary) << state;
        InsertDisc(disc_);
        ASSERT_EQ(cdr_AutoFindDevices(&devices_, 0), S_OK);
        device_ = ImageDevice(devices_);
        ASSERT_NE(device_, nullptr);
    }
    HRESULT ReadToc(_toc* toc) {
        HKWCD h = nullptr;
        if (cdr_Open(&device_->des, &h) != S_OK) return E_FAIL;
        const HRESULT hr = cdr_ReadTOC(h, toc, 0x20, nullptr);
        cdr_Close(h);
        return hr;
    }
    _mediainfo Media() {
        HKWCD h = nullptr;
        _mediainfo info{};
        EXPECT_EQ(cdr_Open(&device_->des, &h), S_OK);
        EXPECT_EQ(cdr_GetMediaInfo(h, &info), S_OK);
        cdr_Close(h);
        return info;
    }
    // Extracts blocks [start, start + length): the start's result, and the bytes read.
    HRESULT Extract(DWORD start, DWORD length, std::string* out) {
        tKWCDRIPITEM item{};
        item.level = 3;
        item.address1 = device_->des.ids[1];
        item.address2 = device_->des.ids[2];
        item.start = start;
        item.length = length;
        item.kind = KWCDRIP_RANGE;
        IKWCDDAE* dae = nullptr;
        EXPECT_EQ(KwDAE_GetIKWCDDAE(&dae), S_OK);
        EXPECT_EQ(dae->Init(devices_, &item), S_OK);
        HRESULT hr = dae->Start();
        if (hr == S_OK) {
            std::vector<char> buffer(24576 * 4);
            for (;;) {
                DWORD got = 0;
                const HRESULT r = dae->Read(buffer.data(), 24576, &got);
                if (r != S_OK || !got) {
                    if (FAILED(r)) hr = r;
                    break;
                }
                out->append(buffer.data(), size_t(got) * 4);
            }
        }
        dae->Stop();
        dae->Release();
        return hr;
    }
    // A refused sheet: its own error everywhere, and a disc nothing is written over.
    void ExpectRefused() {
        _toc toc{};
        EXPECT_EQ(ReadToc(&toc), KWERR_CDI_BADIMAGE);
        cdr_FreeTOC(&toc);
        std::string got;
        EXPECT_EQ(Extract(disc_.starts[1], 10, &got), KWERR_CDI_BADIMAGE);
        EXPECT_TRUE(got.empty());
        const _mediainfo m = Media();
        EXPECT_TRUE(m.flags & CDRMEDIA_NOTBLANK);
        EXPECT_TRUE(m.flags & CDRMEDIA_READONLY);
        EXPECT_EQ(m.freeBlocks, 0u);
        HKWCD h = nullptr;
        ASSERT_EQ(cdr_Open(&device_->des, &h), S_OK);
        EXPECT_EQ(KwCDDrivePlay_Play(h, disc_.starts[1], 10), KWERR_CDI_BADIMAGE);
        cdr_Close(h);
    }
    // An accepted sheet: every track lies in the image and reads back as the image holds it.
    void ExpectTracksInsideTheImage() {
        _toc toc{};
        ASSERT_EQ(ReadToc(&toc), S_OK);
        const DWORD blocks = DWORD(ReadBytes(disc_.bin).size() / 2352);
        for (DWORD i = 0; i < toc.trackList.count; ++i) {
            const _track& t = toc.trackList.tracks[i];
            SCOPED_TRACE(t.number);
            ASSERT_LE(ULONGLONG(t.start) + t.length, blocks);
            std::string got;
            ASSERT_EQ(Extract(t.start, t.length, &got), S_OK);
            EXPECT_TRUE(got == disc_.Slice(t.start, t.length));
        }
        cdr_FreeTOC(&toc);
    }

    MixedDisc disc_;
    tKWLIST* devices_ = nullptr;
    tKWCDDEVICE* device_ = nullptr;
};

TEST_F(CueSheetTest, CraftedSheetsAreRefusedWithTheirOwnError) {
    const std::string head = "FILE \"disc.bin\" BINARY\n";
    std::string hundred = head;
    for (int n = 1; n <= 100; ++n) hundred += "TRACK " + std::to_string(n) + " AUDIO\nINDEX 01 " + Msf(DWORD(n * 10)) + "\n";
    const std::string good = ReadBytes(disc_.cue);
    const DWORD blocks = DWORD(ReadBytes(disc_.bin).size() / 2352);
    const struct {
        const char* what;
        std::string cue;
    } cases[] = {
        {"more than 99 tracks", hundred},
        {"a track number past 99", head + "TRACK 120 AUDIO\nINDEX 01 00:00:00\n"},
        {"track 0", head + "TRACK 00 AUDIO\nINDEX 01 00:00:00\n"},
        {"seconds that wrap", head + "TRACK 01 AUDIO\nINDEX 01 00:99:00\n"},
        {"frames that wrap", head + "TRACK 01 AUDIO\nINDEX 01 00:00:80\n"},
        {"minutes that overflow", head + "TRACK 01 AUDIO\nINDEX 01 4294967295:00:00\n"},
        {"a negative time", head + "TRACK 01 AUDIO\nINDEX 01 -1:00:00\n"},
        {"an index past the image", head + "TRACK 01 AUDIO\nINDEX 01 00:00:00\nTRACK 02 AUDIO\nINDEX 01 " + Msf(blocks + 5) + "\n"},
        {"an index at the image's end", head + "TRACK 01 AUDIO\nINDEX 01 " + Msf(blocks) + "\n"},
        {"a duplicate track", head + "TRACK 01 AUDIO\nINDEX 01 00:00:00\nTRACK 01 AUDIO\nINDEX 01 00:10:00\n"},
        {"tracks out of order", head + "TRACK 02 AUDIO\nINDEX 01 00:00:00\nTRACK 01 AUDIO\nINDEX 01 00:10:00\n"},
        {"positions going back", head + "TRACK 01 AUDIO\nINDEX 01 00:10:00\nTRACK 02 AUDIO\nINDEX 01 00:05:00\n"},
        {"indexes out of order", head + "TRACK 01 AUDIO\nINDEX 01 00:00:00\nINDEX 03 00:01:00\n"},
        {"a gap after index 01", head + "TRACK 01 AUDIO\nINDEX 01 00:01:00\nINDEX 00 00:02:00\n"},
        {"a track without index 01", head + "TRACK 01 AUDIO\nINDEX 00 00:00:00\nTRACK 02 AUDIO\nINDEX 01 00:05:00\n"},
        {"an index before any track", head + "INDEX 01 00:00:00\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n"},
        {"a track before the file", "TRACK 01 AUDIO\nINDEX 01 00:00:00\n" + head},
        {"another file", "FILE \"../../etc/passwd\" BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n"},
        {"two files", head + head + "TRACK 01 AUDIO\nINDEX 01 00:00:00\n"},
        {"a wave file", "FILE \"disc.bin\" WAVE\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n"},
        {"a cooked data track", head + "TRACK 01 MODE1/2048\nINDEX 01 00:00:00\n"},
        {"a gap the image lacks", head + "TRACK 01 AUDIO\nPREGAP 00:02:00\nINDEX 01 00:00:00\n"},
        {"a garbage line", good + "\x7f\x45LF garbage here\n"},
        {"control bytes", head + "TRACK 01 AUDIO\nINDEX 01 00:00:00" + std::string(1, '\0') + "\n"},
        {"an overlong line", head + "TRACK 01 AUDIO\nINDEX 01 00:00:00\nREM " + std::string(5000, 'x') + "\n"},
        {"a bad catalog", "CATALOG 12345\n" + good},
        {"a bad ISRC", head + "TRACK 01 AUDIO\nISRC %n%n%n%n%n%n\nINDEX 01 00:00:00\n"},
        {"no tracks", head},
        {"nothing", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Insert(c.cue);
        ExpectRefused();
    }
    EXPECT_STRNE(KwCdi_ErrorText(KWERR_CDI_BADIMAGE), KwCdi_ErrorText(E_FAIL));
}

TEST_F(CueSheetTest, MutatedSheetsAreRefusedOrReadInsideTheImage) {
    const std::string good = ReadBytes(disc_.cue);
    Insert(good);
    ExpectTracksInsideTheImage();
    std::mt19937 random(146);
    int refused = 0, accepted = 0;
    for (int round = 0; round < 60; ++round) {
        std::string cue = good;
        const int edits = 1 + int(random() % 4);
        for (int e = 0; e < edits; ++e) {
            const size_t at = random() % cue.size();
            switch (random() % 5) {
            case 0: cue[at] = char(random() % 256); break;                               // any byte
            case 1: cue[at] = char('0' + random() % 10); break;                          // another digit
            case 2: cue.erase(at, 1 + random() % 12); break;                             // a cut
            case 3: cue.insert(at, cue.substr(random() % cue.size(), 1 + random() % 40)); break;  // a copied piece
            default: cue.insert(at, "\nTRACK " + std::to_string(random() % 120) + " AUDIO\n"); break;
            }
            if (cue.empty()) cue = "\n";
        }
        SCOPED_TRACE(cue);
        Insert(cue);
        _toc toc{};
        const HRESULT hr = ReadToc(&toc);
        cdr_FreeTOC(&toc);
        ASSERT_TRUE(hr == S_OK || hr == KWERR_CDI_BADIMAGE) << std::hex << hr;
        if (hr == S_OK) {
            ++accepted;
            ExpectTracksInsideTheImage();
        } else {
            ++refused;
            ExpectRefused();
        }
    }
    EXPECT_GT(refused, 0);
}

TEST_F(CueSheetTest, ARefusedDiscCanBeErasedAndWrittenAgain) {
    setenv("VANTOREL_VIRTUAL_CD", ("folder=" + disc_.folder + ";blank=no;rewritable=yes;erasems=0").c_str(), 1);
    std::ofstream(disc_.cue, std::ios::binary | std::ios::trunc) << "FILE \"disc.bin\" BINARY\nTRACK 05 AUDIO\nINDEX 01 00:99:00\n";
    KwCdiImage_Reset();
    ASSERT_EQ(cdr_AutoFindDevices(&devices_, 0), S_OK);
    device_ = ImageDevice(devices_);
    ASSERT_NE(device_, nullptr);
    HKWCD h = nullptr;
    ASSERT_EQ(cdr_Open(&device_->des, &h), S_OK);
    tCDRPARAMS_ERASE erase{};
    erase.operation = 1;
    ASSERT_EQ(cdr_EraseEx(h, &erase), S_OK);
    erase.operation = 2;
    do {
        ASSERT_EQ(cdr_EraseEx(h, &erase), S_OK);
    } while (erase.busy);
    _mediainfo info{};
    ASSERT_EQ(cdr_GetMediaInfo(h, &info), S_OK);
    EXPECT_FALSE(info.flags & CDRMEDIA_NOTBLANK);
    EXPECT_FALSE(info.flags & CDRMEDIA_READONLY);
    _toc toc{};
    EXPECT_EQ(cdr_ReadTOC(h, &toc, 0x20, nullptr), KWERR_CDI_NODISC);
    cdr_Close(h);
}

// A disc-at-once image as other programs write it: three audio tracks of odd lengths, each
// after the first behind a two-second INDEX 00 gap that holds audio of its own, and no state
// file. Each track reads to the next track's index 01 (its gap's audio at its end, as a
// reading drive's table counts it), so every sample of the image is in exactly one track.
TEST_F(CueSheetTest, AnOutsideImageWithTwoSecondGapsGivesEverySampleBack) {
    const DWORD lengths[] = {331, 150 + 412, 150 + 287};  // blocks, the gap included after the first
    std::string image, cue = "FILE \"disc.bin\" BINARY\n";
    std::vector<DWORD> starts;
    DWORD at = 0;
    for (int k = 0; k < 3; ++k) {
        char track[64];
        std::snprintf(track, sizeof track, "  TRACK %02d AUDIO\n", k + 1);
        cue += track;
        if (k) cue += "    INDEX 00 " + Msf(at) + "\n";
        const DWORD start = k ? at + 150 : at;
        cue += "    INDEX 01 " + Msf(start) + "\n";
        starts.push_back(start);
        for (DWORD b = 0; b < lengths[k]; ++b)
            for (int s = 0; s < 2352; ++s) image += char((b * 131 + DWORD(s) * 7 + DWORD(k) * 29) & 0xFF);
        at += lengths[k];
    }
    std::ofstream(disc_.bin, std::ios::binary | std::ios::trunc) << image;
    Insert(cue);
    _toc toc{};
    ASSERT_EQ(ReadToc(&toc), S_OK);
    ASSERT_EQ(toc.trackList.count, 3u);
    std::string all;
    for (DWORD i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const _track& t = toc.trackList.tracks[i];
        EXPECT_EQ(t.start, starts[i]);
        EXPECT_EQ(t.pregapStart, i ? starts[i] - 150 : 0u);
        const DWORD end = i + 1 < 3 ? starts[i + 1] : at;
        EXPECT_EQ(t.length, end - t.start);
        std::string got;
        ASSERT_EQ(Extract(t.start, t.length, &got), S_OK);
        all += got;
    }
    EXPECT_TRUE(all == image) << all.size() << " of " << image.size();
    cdr_FreeTOC(&toc);
}

// The drive's own track-at-once images: the run-out between tracks is taken from what its state
// file says it wrote, and a state file from before it said so keeps the old reading.
TEST_F(CueSheetTest, TheRunOutIsTakenFromTheDrivesOwnStateOnly) {
    // Track 1 at 0 (300 blocks), its run-out (2) and the next track's pause (150), track 2.
    const std::string cue =
        "FILE \"disc.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n  TRACK 02 AUDIO\n    INDEX 00 " + Msf(302) +
        "\n    INDEX 01 " + Msf(452) + "\n";
    std::ofstream(disc_.bin, std::ios::binary | std::ios::trunc) << std::string(size_t(600) * 2352, '\x11');
    const struct {
        const char* what;
        std::string state;
        DWORD firstLength;
    } cases[] = {
        {"the drive wrote it track at once", "capacity=360000\nblank=0\nclosed=0\nrunout=2\n", 300},
        {"the drive wrote it at once", "capacity=360000\nblank=0\nclosed=1\nrunout=0\n", 302},
        {"an older state file", "capacity=360000\nblank=0\nclosed=0\n", 300},
        {"another program's image", "", 452},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Insert(cue, c.state);
        _toc toc{};
        ASSERT_EQ(ReadToc(&toc), S_OK);
        ASSERT_EQ(toc.trackList.count, 2u);
        EXPECT_EQ(toc.trackList.tracks[0].length, c.firstLength);
        EXPECT_EQ(toc.trackList.tracks[1].length, 600u - 452);
        cdr_FreeTOC(&toc);
    }
}

}  // namespace cuesheets
