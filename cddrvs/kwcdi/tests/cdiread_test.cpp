// The reading side of the device library on a mixed disc in the image drive: the table of
// contents, extraction through the error-correcting reader at every optimisation level
// (sample-exact against the raw image), reads that run dry, and the preview played through
// the virtual audio device.
#include <chrono>
#include <filesystem>
#include <thread>

#include "cddrvs/kwcdi/tests/mixeddisc.h"
#include "platform/mmvirtual.h"

using namespace cdmixed;

namespace {

// The disc id computed from the track starts and lead-out that cd-info lists.
DWORD CdInfoDiscId(const std::string& cue) {
    const std::string info = kwtest::ToolOutput("cd-info --no-header --no-device-info --cue-file " + kwtest::Quote(cue));
    std::vector<DWORD> starts;
    DWORD leadOut = 0;
    size_t pos = 0;
    while (pos < info.size()) {
        const size_t end = info.find('\n', pos);
        const std::string line = info.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        pos = end == std::string::npos ? info.size() : end + 1;
        unsigned number = 0, lsn = 0;
        char msf[16], type[16];
        // A track line holds a number, an MSF time, a block address and a type. Lines that do not
        // convert all four fields, such as headings, are skipped.
        if (std::sscanf(line.c_str(), " %u: %15s %u %15s", &number, msf, &lsn, type) != 4) continue;
        // 170 (0xAA) is the lead-out's number in a CD table of contents. It must stay out of the
        // starts, or it would change both the digit sum and the track count.
        if (number == 170) leadOut = lsn;
        else starts.push_back(lsn);
    }
    DWORD sum = 0;
    // Adds the decimal digits of each start in whole seconds, counting the 150 blocks that come
    // before block 0. A start at 675 is (675 + 150) / 75 = 11 seconds and adds 1 + 1 = 2.
    for (DWORD s : starts)
        for (DWORD v = (s + 150) / 75; v; v /= 10) sum += v % 10;
    // Each address is rounded down to seconds before the subtraction; subtracting blocks first
    // could give a result one second off.
    const DWORD seconds = (leadOut + 150) / 75 - (starts.empty() ? 0 : (starts[0] + 150) / 75);
    // Digit sum in the top byte, seconds in the middle, track count in the low byte. Starts 0,
    // 300, 450, 675 and 975 with lead-out 1350 give sum 24, 18 seconds and 5 tracks: 0x18001205.
    return ((sum % 255) << 24) | (seconds << 8) | DWORD(starts.size());
}

class CdiReadTest : public ::testing::Test {
protected:
    // The disc goes in before the scan, because the list has an image drive only when one is
    // configured. device_ points into devices_ and is valid until TearDown frees that list.
    void SetUp() override {
        disc_ = MakeMixedDisc("cdiread");
        InsertDisc(disc_);
        ASSERT_EQ(cdr_AutoFindDevices(&devices_, 0), S_OK);
        device_ = ImageDevice(devices_);
        ASSERT_NE(device_, nullptr);
    }
    void TearDown() override {
        // The limit belongs to the library, not to one extraction object, so it is lifted here to
        // keep it from cutting short the next test's reads.
        KwCdiImage_SetReadLimit(0);
        cdr_KillAutoFindDevices(devices_);
        KwCdiImage_Reset();
        unsetenv("VANTOREL_VIRTUAL_CD");
    }
    // The numbering is crossed over: address1 is the description's second id and address2 its
    // third. Swapping them would make Init look for another device.
    tKWCDRIPITEM Item(DWORD start, DWORD length, DWORD level = 3) const {
        tKWCDRIPITEM item{};
        item.level = level;
        item.speed = CDR_SPEED_MAX;
        item.address2 = device_->des.ids[2];
        item.address1 = device_->des.ids[1];
        item.start = start;
        item.length = length;
        item.kind = KWCDRIP_RANGE;
        return item;
    }
    // Everything the object gives, read in chunks of the given size.
    std::string Extract(const tKWCDRIPITEM& item, DWORD chunk, HRESULT* last = nullptr) {
        IKWCDDAE* dae = nullptr;
        EXPECT_EQ(KwDAE_GetIKWCDDAE(&dae), S_OK);
        EXPECT_EQ(dae->Init(devices_, &item), S_OK);
        EXPECT_EQ(dae->Start(), S_OK);
        // Length must give the item's full size even when a read limit will end the data early, as
        // in the limit test.
        EXPECT_EQ(dae->Length(), LONGLONG(item.length) * 588);
        std::string out;
        std::vector<char> buffer(size_t(chunk) * 4);
        HRESULT hr = S_OK;
        for (;;) {
            DWORD got = 0;
            hr = dae->Read(buffer.data(), chunk, &got);
            // S_OK with no frames is the normal end, while any other result is a failure. Both
            // leave the loop, so callers that care tell them apart through last.
            if (hr != S_OK || got == 0) break;
            out.append(buffer.data(), size_t(got) * 4);
        }
        if (last) *last = hr;
        dae->Stop();
        dae->Release();
        return out;
    }

    MixedDisc disc_;
    tKWLIST* devices_ = nullptr;
    tKWCDDEVICE* device_ = nullptr;
};

TEST_F(CdiReadTest, TheTableShowsTheDataTrackAndTheAudioTracksWithTheUsualDiscId) {
    HKWCD h = nullptr;
    ASSERT_EQ(cdr_Open(&device_->des, &h), S_OK);
    _toc toc{};
    ASSERT_EQ(cdr_ReadTOC(h, &toc, 0x20, nullptr), S_OK);
    ASSERT_EQ(toc.trackList.count, 5u);
    for (DWORD i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(toc.trackList.tracks[i].start, disc_.starts[i]);
        EXPECT_EQ(toc.trackList.tracks[i].length, disc_.lengths[i]);
        EXPECT_EQ((toc.trackList.tracks[i].flags & CDRTRACK_FLAG_DATA) != 0, i == 0);
    }
    EXPECT_EQ(toc.leadOut, 300u + 150 + 225 + 300 + 375);
    // The disc id by the usual rule from libcdio's own tool, which reads the same cue sheet.
    ASSERT_TRUE(kwtest::HaveTool("cd-info"));
    EXPECT_EQ(kwcddb_DiscID(&toc), CdInfoDiscId(disc_.cue));
    cdrtoc_FreeTrackList(&toc.trackList);
    cdr_Close(h);
}

TEST_F(CdiReadTest, AudioTracksAppearAsTrackFilesInTheDrivesFolder) {
    char folder[MAX_PATH];
    ASSERT_EQ(cdr_GetTrackFolder(&device_->des, folder, sizeof folder), S_OK);
    // No table has been read through a handle yet, so this looks at what the device scan in SetUp
    // left in the folder.
    EXPECT_FALSE(cdmixed::ReadBytes(std::string(folder) + "/Track01.cda").size());  // the data track
    HKWCD h = nullptr;
    ASSERT_EQ(cdr_Open(&device_->des, &h), S_OK);
    _toc toc{};
    ASSERT_EQ(cdr_ReadTOC(h, &toc, 0x20, nullptr), S_OK);
    const DWORD id = kwcddb_DiscID(&toc);
    ASSERT_EQ(cdr_FreeTOC(&toc), S_OK);
    cdr_Close(h);
    for (DWORD n = 2; n <= 5; ++n) {
        char name[32];
        std::snprintf(name, sizeof name, "/Track%02u.cda", unsigned(n));
        const std::string b = cdmixed::ReadBytes(folder + std::string(name));
        SCOPED_TRACE(name);
        // 12 bytes of RIFF header, 8 of chunk header and 24 of chunk data. The RIFF size field
        // below is therefore 44 - 8 = 36, or 0x24.
        ASSERT_EQ(b.size(), 44u);
        // The explicit length of 16 is needed because the text contains zero bytes, at which a
        // plain literal would end.
        EXPECT_EQ(b.substr(0, 16), std::string("RIFF\x24\0\0\0CDDAfmt ", 16));
        DWORD w[7];
        std::memcpy(w, b.data() + 16, sizeof w);
        EXPECT_EQ(w[0], 24u);
        // Two 16-bit fields read as one little-endian word: version 1 in the low half and the
        // track number in the high half, so track 3 gives 0x00030001.
        EXPECT_EQ(w[1], 1u | (n << 16));
        EXPECT_EQ(w[2], id);
        EXPECT_EQ(w[3], disc_.starts[n - 1]);
        EXPECT_EQ(w[4], disc_.lengths[n - 1]);
    }
}

TEST_F(CdiReadTest, TrackFilesGoOnlyIntoAFolderOfTheUsersOwn) {
    char folder[MAX_PATH];
    ASSERT_EQ(cdr_GetTrackFolder(&device_->des, folder, sizeof folder), S_OK);
    // base is the parent of the drive's folder. The test swaps this parent for a link and then for
    // an open folder, while dir keeps the full path for the last check.
    const std::string dir = folder, base = dir.substr(0, dir.find_last_of('/'));
    const std::string elsewhere = base + ".elsewhere";
    std::filesystem::remove_all(base);
    std::filesystem::create_directories(elsewhere);
    // An ASSERT that fails in here returns from the lambda only, and the test body carries on.
    const auto readToc = [this] {
        HKWCD h = nullptr;
        ASSERT_EQ(cdr_Open(&device_->des, &h), S_OK);
        _toc toc{};
        ASSERT_EQ(cdr_ReadTOC(h, &toc, 0x20, nullptr), S_OK);
        cdr_FreeTOC(&toc);
        cdr_Close(h);
    };
    // A link planted where the folder goes is not followed; nor is a folder others may write.
    std::filesystem::create_directory_symlink(elsewhere, base);
    readToc();
    EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
    // Removes the link itself and leaves its target, so a real folder can take the same name.
    std::filesystem::remove(base);
    std::filesystem::create_directory(base);
    std::filesystem::permissions(base, std::filesystem::perms::all, std::filesystem::perm_options::replace);
    readToc();
    EXPECT_TRUE(std::filesystem::is_empty(base));
    std::filesystem::permissions(base, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace);
    readToc();
    // The same read now writes its files, which shows that the empty folders above came from a
    // refusal and not from a read that never writes.
    EXPECT_EQ(cdmixed::ReadBytes(dir + "/Track02.cda").size(), 44u);
    std::filesystem::remove_all(elsewhere);
}

TEST_F(CdiReadTest, ExtractionGivesTheImagesSamplesExactlyAtEveryLevel) {
    const struct {
        DWORD start, length, level, chunk;
    } cases[] = {
        {disc_.starts[2], disc_.lengths[2], 0, 24576},  // track 3, one call for all
        {disc_.starts[2], disc_.lengths[2], 1, 1000},   // chunks that split blocks
        {disc_.starts[1] + 10, 200, 2, 587},            // a range across tracks 2 and 3
        {disc_.starts[4], disc_.lengths[4], 3, 24576},  // the last track, to the disc end
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.level);
        const std::string got = Extract(Item(c.start, c.length, c.level), c.chunk);
        ASSERT_EQ(got.size(), size_t(c.length) * 2352);
        // Compared inside EXPECT_TRUE so that a mismatch does not print both blocks of raw audio.
        EXPECT_TRUE(got == disc_.Slice(c.start, c.length));
    }
}

TEST_F(CdiReadTest, ReadsRunDryAtTheLimitAndUnknownDrivesAreRefused) {
    // 17,657 sample frames: 30 whole blocks and 17 frames more, so the data stops inside a block
    // and the last read comes back short.
    KwCdiImage_SetReadLimit(588 * 30 + 17);
    // Starts as a failure so that the S_OK expected below can only come from Extract.
    HRESULT last = E_FAIL;
    const std::string got = Extract(Item(disc_.starts[3], disc_.lengths[3]), 24576, &last);
    EXPECT_EQ(last, S_OK);
    EXPECT_EQ(got.size(), size_t(588 * 30 + 17) * 4);

    IKWCDDAE* dae = nullptr;
    ASSERT_EQ(KwDAE_GetIKWCDDAE(&dae), S_OK);
    tKWCDRIPITEM item = Item(0, 10);
    item.address2 = 77;
    EXPECT_EQ(dae->Init(devices_, &item), KWERR_CDI_NODRIVE);
    EXPECT_EQ(dae->Init(nullptr, &item), E_INVALIDARG);
    DWORD n = 0;
    char buffer[16];
    EXPECT_EQ(dae->Read(buffer, 4, &n), E_UNEXPECTED);  // never started
    dae->Release();
}

TEST_F(CdiReadTest, PreviewPlaysTheRangeThroughTheVirtualDevice) {
    ASSERT_TRUE(VirtualAudio_Configure("output=memory;alsa=no"));
    HKWCD h = nullptr;
    ASSERT_EQ(cdr_Open(&device_->des, &h), S_OK);
    ASSERT_EQ(KwCDDrivePlay_Play(h, disc_.starts[1], 30), S_OK);
    tKWCDPLAYAUDIO st{};
    DWORD highest = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Polls until the play ends by itself; 30 blocks last 0.4 seconds, and the 20-second limit
    // only keeps a stuck play from hanging the test. The highest position is kept because each
    // poll overwrites st.
    do {
        ASSERT_EQ(KwCDDrivePlay_GetStatus(h, &st), S_OK);
        if (st.position > highest) highest = st.position;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } while (st.state == 1 && std::chrono::steady_clock::now() < end);
    EXPECT_EQ(st.state, 0u);
    EXPECT_GT(highest, disc_.starts[1]);
    // The first call has no buffer and only asks for the size; the second fills the string.
    std::string capture(VirtualAudio_ReadCapture(0, nullptr, 0), '\0');
    VirtualAudio_ReadCapture(0, capture.data(), capture.size());
    const std::string slice = disc_.Slice(disc_.starts[1], 30);
    // The capture holds the slice, with silence at most before it.
    const size_t at = capture.find(slice);
    ASSERT_NE(at, std::string::npos);
    // The first non-zero byte must be where the slice begins, which also requires the slice itself
    // to start with a non-zero byte.
    EXPECT_EQ(capture.find_first_not_of('\0'), at);

    // Stop ends a longer play at once.
    ASSERT_EQ(KwCDDrivePlay_Play(h, disc_.starts[4], disc_.lengths[4]), S_OK);
    // The status is read straight after Stop with no polling, so Stop must have ended the play by
    // the time it returns.
    ASSERT_EQ(KwCDDrivePlay_Stop(h), S_OK);
    ASSERT_EQ(KwCDDrivePlay_GetStatus(h, &st), S_OK);
    EXPECT_EQ(st.state, 0u);
    cdr_Close(h);
    VirtualAudio_Configure(nullptr);
}

}  // namespace
