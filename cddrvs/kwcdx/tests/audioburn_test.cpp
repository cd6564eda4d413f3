// The audio burners on the disc-image drive, checked by reading the image back with cd-info,
// and the free-room queries.
#include <cmath>
#include <regex>

#include "cddrvs/kwcdx/burners/pqlist.h"
#include "cddrvs/kwcdx/tests/burnrig.h"

using namespace cdrig;

namespace {

constexpr LONGLONG kSecond = 10000000;  // 100-ns units

// The LSNs of the tracks and of the lead-out as cd-info reads the cue sheet.
std::vector<long> CdInfoLsns(const std::string& cue) {
    // The lead-out line has the same shape as a track line, so it is matched too: a disc of two
    // tracks gives three numbers, the last one the lead-out. If cd-info prints nothing usable the
    // result is empty, and the callers' checks fail on it.
    std::vector<long> lsns;
    const std::string out = kwtest::ToolOutput("cd-info --no-header --no-device-info --no-cddb --cue-file " +
                                               kwtest::Quote(cue) + " 2>/dev/null");
    // Lines such as "  1: 00:02:00  000000 audio  false  no    2        no" and "170: ... leadout".
    std::regex line(R"(^\s*(\d+): (\d\d):(\d\d):(\d\d)\s+(\d+)\s+(\w+))");
    std::smatch m;
    std::string::size_type pos = 0;
    while (pos < out.size()) {
        const auto end = out.find('\n', pos);
        const std::string l = out.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        // Group 5 is the LSN column. The time in the groups before it runs 150 blocks ahead, so
        // 00:02:00 stands beside LSN 0.
        if (std::regex_search(l, m, line)) lsns.push_back(std::stol(m[5]));
        if (end == std::string::npos) break;
        pos = end + 1;
    }
    return lsns;
}

// Makes a burner ready for one source; the caller releases it. Since a burner takes a single
// source, the tests with several tracks call this once a track on the same device. The checks are
// EXPECT because gtest's ASSERT macros return without a value and only compile in void functions.
IKwCDBurnAudioTAO* NewTao(HKWCD device, DWORD flags = 0) {
    IKwCDBurnAudioTAO* tao = nullptr;
    EXPECT_EQ(KwCDGetIKwCDBurnAudioTAO(&tao), S_OK);
    KWCDBURNSETTINGS s{device, cdr_SpeedIndexToDataRate(CDR_SPEED_MAX), flags};
    EXPECT_EQ(tao->Init(&s), S_OK);
    return tao;
}

TEST(AudioBurnTest, DiscAtOnceWritesTracksCatalogIsrcAndTheExactAudio) {
    if (!kwtest::HaveTool("sox") || !kwtest::HaveTool("cd-info")) GTEST_SKIP() << "sox or cd-info missing";
    const std::string pcm = SinePcm(20.0);
    // 20 s of 44100 stereo 16-bit samples: 20 * 44100 * 4 = 3528000 bytes, which is exactly 1500
    // blocks of 2352. With no part block to pad, the image can be compared whole with the source.
    ASSERT_EQ(pcm.size(), 3528000u);
    ImageDisc disc("dao");
    IKwCDBurnAudioDAO* dao = nullptr;
    ASSERT_EQ(KwCDGetIKwCDBurnAudioDAO(&dao), S_OK);
    KWCDBURNSETTINGS s{disc.device, cdr_SpeedIndexToDataRate(CDR_SPEED_MAX), 0};
    ASSERT_EQ(dao->Init(&s), S_OK);
    KWCDMARK mark{2, {}, {}};
    std::memcpy(mark.isrc, "USRC17607839", 12);
    // Ten seconds at 75 blocks a second are 750 blocks, so the second track starts at 00:10:00 and
    // the lead-out falls at 1500, with no gap between the tracks.
    KWCDHOSTITEM first{0, 10 * kSecond, {}, nullptr};
    KWCDHOSTITEM second{10 * kSecond, 10 * kSecond, {}, &mark};
    tKWLIST* items = nullptr;
    ASSERT_EQ(KwList_CreateExZ(&items, sizeof(void*), 2, 2, 0, 0, 0, 0), S_OK);
    // The list holds pointers to the items, not the items themselves, so both must live as long as
    // the list is used.
    void* words[2] = {&first, &second};
    ASSERT_EQ(KwList_InsertList(items, -1, words, 2), S_OK);
    ASSERT_EQ(dao->SetTracks(nullptr, items), S_OK);
    KWCDDISCINFO info{};
    std::strcpy(info.catalog, "0123456789012");
    info.firstTrack = 1;
    ASSERT_EQ(dao->SetDiscInfo(&info), S_OK);
    PcmSource* src = NewSource(pcm);
    ASSERT_EQ(dao->SetSource(src), S_OK);
    ASSERT_EQ(dao->Start(), S_OK);
    const KWCDBURNSTATUS st = WaitFinished(dao);
    EXPECT_EQ(st.result, S_OK);
    dao->Release();
    KwList_Destroy(items);

    EXPECT_TRUE(ReadAll(disc.Bin()) == pcm);
    const std::string cue = ReadAll(disc.Cue());
    EXPECT_NE(cue.find("CATALOG 0123456789012"), std::string::npos) << cue;
    EXPECT_NE(cue.find("FLAGS DCP"), std::string::npos) << cue;
    EXPECT_NE(cue.find("ISRC USRC17607839"), std::string::npos) << cue;
    EXPECT_NE(cue.find("INDEX 01 00:10:00"), std::string::npos) << cue;
    EXPECT_EQ(CdInfoLsns(disc.Cue()), (std::vector<long>{0, 750, 1500}));
    src->Release();
}

// The samples of a WAV sox wrote (its data chunk).
std::string WavSamples(const std::string& path) {
    const std::string wav = ReadAll(path);
    // The chunks start after the 12-byte RIFF header: "RIFF", the size and "WAVE".
    size_t at = 12;
    while (at + 8 <= wav.size()) {
        // The size is stored low byte first. The BYTE casts matter where char is signed: without
        // them a byte of 0x80 or more would be sign-extended and set the upper bits.
        const uint32_t size = uint32_t(BYTE(wav[at + 4])) | uint32_t(BYTE(wav[at + 5])) << 8 |
                              uint32_t(BYTE(wav[at + 6])) << 16 | uint32_t(BYTE(wav[at + 7])) << 24;
        if (wav.compare(at, 4, "data") == 0) return wav.substr(at + 8, size);
        // RIFF chunks are padded to an even length, and the pad byte is not in the size: a chunk
        // of 5 bytes moves the position by 8 + 5 + 1 = 14.
        at += 8 + size + (size & 1);
    }
    return {};
}

// Four WAVs whose lengths are not whole blocks, as sox writes them.
std::vector<std::string> OddWavs() {
    std::vector<std::string> out;
    const std::string folder = kwtest::MakeTempDir("oddwavs");
    // A block holds 588 samples, so these are 300 blocks and 301 samples, 375 and 17, 300 and 587
    // (one short of a whole block), and 450 and 4. None is below four seconds, so the minimum
    // track length adds no padding.
    const int lengths[] = {44100 * 4 + 301, 44100 * 5 + 17, 44100 * 4 + 587, 44100 * 6 + 4};  // samples
    for (int k = 0; k < 4; ++k) {
        const std::string path = folder + "/w" + std::to_string(k) + ".wav";
        char effects[64];
        // The "s" after the length makes sox count samples instead of seconds. The tones are 300,
        // 410, 520 and 630 Hz, so swapped tracks would not compare equal.
        std::snprintf(effects, sizeof effects, "synth %ds sine %d vol 0.5", lengths[k], 300 + 110 * k);
        EXPECT_TRUE(kwtest::SoxMake(path, "-r 44100 -n -r 44100 -c 2 -b 16", effects));
        out.push_back(WavSamples(path));
        EXPECT_EQ(out.back().size(), size_t(lengths[k]) * 4);
    }
    return out;
}

// True for an empty string as well, which is what remains when the samples end on a block
// boundary.
bool AllZero(const std::string& s) { return s.find_first_not_of('\0') == std::string::npos; }

// The WAVs burned as one source at once: the image holds every sample, the last track's lead-out
// (as cd-info reads the cue sheet) follows the block with the last sample, and the rest of that
// block is silence.
TEST(AudioBurnTest, OddLengthWavsKeepEverySampleWhenBurnedAtOnce) {
    if (!kwtest::HaveTool("sox") || !kwtest::HaveTool("cd-info")) GTEST_SKIP() << "sox or cd-info missing";
    const std::vector<std::string> wavs = OddWavs();
    std::string pcm;
    std::vector<KWCDHOSTITEM> host;
    for (const std::string& w : wavs) {
        const LONGLONG first = LONGLONG(pcm.size() / 4), n = LONGLONG(w.size() / 4);
        // A sample lasts about 227 units, so rounding to the nearest unit still names the right
        // sample. Start and length are rounded apart and need not meet exactly: the third item
        // starts at 90072109 and lasts 40133107, ending at 130205216, while the fourth starts at
        // 130205215.
        host.push_back(KWCDHOSTITEM{LONGLONG(std::llround(double(first) * 1e7 / 44100)),
                                    LONGLONG(std::llround(double(n) * 1e7 / 44100)), {}, nullptr});
        pcm += w;
    }
    ImageDisc disc("daoodd");
    IKwCDBurnAudioDAO* dao = nullptr;
    ASSERT_EQ(KwCDGetIKwCDBurnAudioDAO(&dao), S_OK);
    KWCDBURNSETTINGS s{disc.device, cdr_SpeedIndexToDataRate(CDR_SPEED_MAX), 0};
    ASSERT_EQ(dao->Init(&s), S_OK);
    tKWLIST* items = nullptr;
    ASSERT_EQ(KwList_CreateExZ(&items, sizeof(void*), 4, 4, 0, 0, 0, 0), S_OK);
    // The list gets pointers into host, so host must be complete by now: a later push_back could
    // move its elements and leave the pointers dangling.
    for (KWCDHOSTITEM& h : host) {
        void* word = &h;
        ASSERT_EQ(KwList_InsertList(items, -1, &word, 1), S_OK);
    }
    ASSERT_EQ(dao->SetTracks(nullptr, items), S_OK);
    PcmSource* src = NewSource(pcm);
    ASSERT_EQ(dao->SetSource(src), S_OK);
    ASSERT_EQ(dao->Start(), S_OK);
    EXPECT_EQ(WaitFinished(dao).result, S_OK);
    dao->Release();
    KwList_Destroy(items);
    src->Release();

    const std::string bin = ReadAll(disc.Bin());
    // Rounds up to whole blocks. The four odd ends add up to 909 samples, one block and 321
    // samples, so the image has 1425 + 1 + 1 = 1427 blocks and the last one ends in 267 samples of
    // silence.
    const size_t blocks = (pcm.size() + 2351) / 2352;
    ASSERT_EQ(bin.size(), blocks * 2352);
    EXPECT_TRUE(bin.compare(0, pcm.size(), pcm) == 0);
    EXPECT_TRUE(AllZero(bin.substr(pcm.size())));
    const std::vector<long> lsns = CdInfoLsns(disc.Cue());
    // Four tracks and the lead-out.
    ASSERT_EQ(lsns.size(), 5u);
    EXPECT_EQ(lsns.back(), long(blocks));
}

// The same WAVs burned one track at a time: each track's samples start at its block, as cd-info
// reads the cue sheet, and only silence follows them up to the run-out.
TEST(AudioBurnTest, OddLengthWavsKeepEverySampleWhenBurnedTrackAtOnce) {
    if (!kwtest::HaveTool("sox") || !kwtest::HaveTool("cd-info")) GTEST_SKIP() << "sox or cd-info missing";
    const std::vector<std::string> wavs = OddWavs();
    ImageDisc disc("taoodd");
    // A new burner for each track, all on one device, so the tracks collect on the same disc. Here
    // each track is padded by itself: they take 301, 376, 301 and 451 blocks.
    for (const std::string& w : wavs) {
        IKwCDBurnAudioTAO* tao = NewTao(disc.device);
        PcmSource* src = NewSource(w);
        ASSERT_EQ(tao->AddSource(src), S_OK);
        ASSERT_EQ(tao->Start(), S_OK);
        EXPECT_EQ(WaitFinished(tao).result, S_OK);
        tao->Release();
        src->Release();
    }
    const std::string bin = ReadAll(disc.Bin());
    const std::vector<long> lsns = CdInfoLsns(disc.Cue());
    ASSERT_EQ(lsns.size(), 5u);
    for (size_t k = 0; k < 4; ++k) {
        SCOPED_TRACE(k);
        const size_t at = size_t(lsns[k]) * 2352, blocks = (wavs[k].size() + 2351) / 2352;
        // Stops the test before the reads below, since compare and substr throw when their start
        // lies past the end of the string.
        ASSERT_LE(at + blocks * 2352, bin.size());
        EXPECT_TRUE(bin.compare(at, wavs[k].size(), wavs[k]) == 0);
        EXPECT_TRUE(AllZero(bin.substr(at + wavs[k].size(), blocks * 2352 - wavs[k].size())));
    }
}

TEST(AudioBurnTest, TrackAtOnceTracksFollowRunOutAndPause) {
    if (!kwtest::HaveTool("cd-info")) GTEST_SKIP() << "cd-info missing";
    ImageDisc disc("tao");
    const std::string pcm(size_t(441000) * 4, '\x11');  // 10 s
    // Each track is 750 blocks, so the starts are 0, 750 + 152 = 902 and 1804. The lead-out comes
    // straight after the third track's audio, at 1804 + 750 = 2554.
    for (int i = 0; i < 3; ++i) {
        IKwCDBurnAudioTAO* tao = NewTao(disc.device);
        PcmSource* src = NewSource(pcm);
        ASSERT_EQ(tao->AddSource(src), S_OK);
        ASSERT_EQ(tao->Start(), S_OK);
        EXPECT_EQ(WaitFinished(tao).result, S_OK);
        tao->Release();
        src->Release();
    }
    // Closing the session needs a burner but no source, and it runs in the background like a burn,
    // so its result is waited for as well.
    IKwCDBurnAudioTAO* closer = NewTao(disc.device);
    ASSERT_EQ(closer->CloseSession(), S_OK);
    EXPECT_EQ(WaitFinished(closer).result, S_OK);
    closer->Release();
    // Each track starts two run-out and 150 pause blocks after the previous one ends.
    EXPECT_EQ(CdInfoLsns(disc.Cue()), (std::vector<long>{0, 902, 1804, 2554}));
    EXPECT_TRUE(disc.Media().flags & CDRMEDIA_READONLY);
}

TEST(AudioBurnTest, ABurnedDiscReadsBackAfterARestartOfTheDrive) {
    ImageDisc disc("readback");
    for (int i = 0; i < 2; ++i) {
        IKwCDBurnAudioTAO* tao = NewTao(disc.device);
        PcmSource* src = NewSource(std::string(size_t(44100) * 4 * 5, '\x22'));
        ASSERT_EQ(tao->AddSource(src), S_OK);
        ASSERT_EQ(tao->Start(), S_OK);
        EXPECT_EQ(WaitFinished(tao).result, S_OK);
        tao->Release();
        src->Release();
    }
    // The same folder as a disc already in the drive.
    cdr_Close(disc.device);
    // With blank=no the drive takes up what the folder already holds. The old handle is closed
    // first, and the reopened one goes into the same disc.device.
    setenv("VANTOREL_VIRTUAL_CD", ("folder=" + disc.folder + ";blank=no").c_str(), 1);
    KwCdiImage_Reset();
    ASSERT_EQ(cdr_Open(&disc.des, &disc.device), S_OK);
    _toc toc{};
    ASSERT_EQ(cdr_ReadTOC(disc.device, &toc, 0, nullptr), S_OK);
    ASSERT_EQ(toc.trackList.count, 2u);
    EXPECT_EQ(toc.trackList.tracks[0].start, 0u);
    EXPECT_EQ(toc.trackList.tracks[0].length, 375u);
    EXPECT_EQ(toc.trackList.tracks[1].start, 375u + 152u);
    EXPECT_EQ(toc.trackList.tracks[1].length, 375u);
    EXPECT_EQ(toc.leadOut, 375u + 152u + 375u);
    cdrtoc_FreeTrackList(&toc.trackList);
    const _mediainfo m = disc.Media();
    EXPECT_TRUE(m.flags & CDRMEDIA_NOTBLANK);
    // The lead-out in the table of contents ends with the audio, at 902, but the next writable
    // block also leaves room for the second track's run-out and pause: 902 + 152 = 1054.
    EXPECT_EQ(m.nextWritable, 2 * 375u + 2 * 152u);
}

TEST(AudioBurnTest, LayoutsWithShortTracksAreNotBurnedUnasked) {
    ImageDisc disc("shortlayout");
    IKwCDBurnAudioDAO* dao = nullptr;
    ASSERT_EQ(KwCDGetIKwCDBurnAudioDAO(&dao), S_OK);
    KWCDBURNSETTINGS s{disc.device, cdr_SpeedIndexToDataRate(CDR_SPEED_MAX), 0};
    ASSERT_EQ(dao->Init(&s), S_OK);
    KWCDHOSTITEM a{0, 2 * kSecond, {}, nullptr};  // two seconds: below the four a track needs
    KWCDHOSTITEM b{2 * kSecond, 10 * kSecond, {}, nullptr};
    tKWLIST* items = nullptr;
    ASSERT_EQ(KwList_CreateExZ(&items, sizeof(void*), 2, 2, 0, 0, 0, 0), S_OK);
    void* words[2] = {&a, &b};
    ASSERT_EQ(KwList_InsertList(items, -1, words, 2), S_OK);
    // S_FALSE is a success code, so a caller that only tests SUCCEEDED would miss the warning; it
    // has to be compared by value.
    EXPECT_EQ(dao->SetTracks(nullptr, items), S_FALSE);
    // The list points at a and b, so the new values are seen without filling it again. Exactly
    // four seconds is enough, and b moves along to stay adjacent.
    a.length = 4 * kSecond;
    b.start = 4 * kSecond;
    EXPECT_EQ(dao->SetTracks(nullptr, items), S_OK);
    KwList_Destroy(items);
    dao->Release();
}

TEST(AudioBurnTest, TrackLengthsAndSourceRules) {
    ImageDisc disc("rules");
    IKwCDBurnAudioTAO* tao = NewTao(disc.device);
    // No samples give no track, anything shorter than four seconds is raised to 300 blocks, and
    // beyond that a part block counts as a whole one: 441000 / 588 = 750, and one sample more
    // makes 751.
    const struct {
        size_t samples;
        DWORD frames;
    } cases[] = {{0, 0}, {1, 300}, {44100, 300}, {441000, 750}, {441001, 751}};
    for (const auto& c : cases) {
        PcmSource* src = NewSource(std::string(c.samples * 4, '\0'));
        EXPECT_EQ(tao->TrackFrames(src), c.frames) << c.samples;
        src->Release();
    }
    // One source a burner.
    PcmSource* a = NewSource(std::string(4 * 44100, '\0'));
    PcmSource* b = NewSource(std::string(4 * 44100, '\0'));
    EXPECT_EQ(tao->AddSource(a), S_OK);
    // The refused source is still the test's to release, like the accepted one.
    EXPECT_EQ(tao->AddSource(b), E_FAIL);
    tao->Release();
    a->Release();
    b->Release();
}

TEST(AudioBurnTest, AOneSampleSourceWritesAFourSecondTrack) {
    ImageDisc disc("onesample");
    PcmSource* src = NewSource(std::string("\x01\x02\x03\x04", 4));
    IKwCDBurnAudioTAO* tao = NewTao(disc.device);
    ASSERT_EQ(tao->AddSource(src), S_OK);
    ASSERT_EQ(tao->Start(), S_OK);
    EXPECT_EQ(WaitFinished(tao).result, S_OK);
    tao->Release();
    // The whole image is compared, so it must be exactly 300 blocks: the four source bytes, then
    // silence.
    std::string expected(300 * 2352, '\0');
    expected.replace(0, 4, "\x01\x02\x03\x04");
    EXPECT_TRUE(ReadAll(disc.Bin()) == expected);
    src->Release();
}

TEST(AudioBurnTest, SourceAnsweringMoreThanAskedIsHeldToTheRequest) {
    ImageDisc disc("overanswer");
    // 400 whole blocks, above the 300-block minimum, so nothing is padded and the image must equal
    // the source.
    std::string pcm(size_t(588) * 400 * 4, '\0');
    // The pattern repeats every 251 bytes, which does not divide the 2352 of a block, so a block
    // that is lost, doubled or shifted shows up in the comparison.
    for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = char(i % 251);
    PcmSource* src = NewSource(pcm);
    src->overAnswer = 100000;
    IKwCDBurnAudioTAO* tao = NewTao(disc.device);
    ASSERT_EQ(tao->AddSource(src), S_OK);
    ASSERT_EQ(tao->Start(), S_OK);
    EXPECT_EQ(WaitFinished(tao).result, S_OK);
    tao->Release();
    EXPECT_TRUE(ReadAll(disc.Bin()) == pcm);
    src->Release();
}

TEST(AudioBurnTest, TrackNumbersMoveWithinOneToNinetyNine) {
    IKwCDBurnAudioDAO* dao = nullptr;
    ASSERT_EQ(KwCDGetIKwCDBurnAudioDAO(&dao), S_OK);
    tKWLIST* pq = nullptr;
    ASSERT_EQ(PQList_Create(&pq), S_OK);
    for (int i = 0; i < 3; ++i) ASSERT_GE(PQList_AddTrack(pq, nullptr, DWORD(i) * 588 * 400, 588 * 400, 0), 0);
    _toc toc{};
    ASSERT_EQ(PQList_BuildToc(pq, &toc), S_OK);
    // The offset is added to the present numbers: 1, 2, 3 become 3, 4, 5, and the first and last
    // track numbers move with them.
    EXPECT_EQ(dao->OffsetTrackNumbers(&toc, 2), S_OK);
    EXPECT_EQ(toc.trackList.tracks[0].number, 3u);
    EXPECT_EQ(toc.trackList.tracks[2].number, 5u);
    EXPECT_EQ(toc.firstTrack, 3u);
    EXPECT_EQ(toc.lastTrack, 5u);
    EXPECT_EQ(dao->OffsetTrackNumbers(&toc, 95), E_INVALIDARG);  // 100 would follow 99
    // A refused offset must leave the numbers alone. Tracks 3 and 4 would still have fitted, as 98
    // and 99; only the last one goes over.
    EXPECT_EQ(toc.trackList.tracks[2].number, 5u);
    EXPECT_EQ(dao->OffsetTrackNumbers(nullptr, 1), E_POINTER);
    PQList_FreeToc(&toc);
    PQList_Destroy(pq);
    dao->Release();
}

TEST(AudioBurnTest, PqListFromHostItemsConvertsTimesAndMarks) {
    IKwCDBurnAudioDAO* dao = nullptr;
    ASSERT_EQ(KwCDGetIKwCDBurnAudioDAO(&dao), S_OK);
    KWCDMARK index{1, {}, {}};
    KWCDHOSTITEM a{kSecond, kSecond / 2, {}, nullptr};
    KWCDHOSTITEM b{10 * kSecond, kSecond, {}, &index};
    KWCDHOSTITEM c{12 * kSecond, kSecond, {}, &index};
    tKWLIST* items = nullptr;
    ASSERT_EQ(KwList_CreateExZ(&items, sizeof(void*), 2, 2, 0, 0, 0, 0), S_OK);
    void* words[3] = {&a, &b, &c};
    ASSERT_EQ(KwList_InsertList(items, -1, words, 3), S_OK);
    tKWLIST* pq = nullptr;
    ASSERT_EQ(PQList_Create(&pq), S_OK);
    // The half-second track is accepted here, although SetTracks answers S_FALSE to a layout with
    // a short track.
    ASSERT_EQ(dao->BuildPQList(items, pq), S_OK);
    ASSERT_EQ(pq->nItems, 3);
    EXPECT_EQ(PQList_Entry(pq, 0)->start, 75u);
    // The last track (the marks are its indexes) ends half way into block 113: the block is
    // its own, never cut off by the lead-out.
    EXPECT_EQ(PQList_Entry(pq, 0)->length, 38u);
    EXPECT_EQ(PQList_Entry(pq, 1)->type, PQTYPE_INDEX);
    // Index 1 is the start of the track itself, so the first mark becomes index 2.
    EXPECT_EQ(PQList_Entry(pq, 1)->number, 2u);
    EXPECT_EQ(PQList_Entry(pq, 2)->number, 3u);
    PQList_Destroy(pq);
    KwList_Destroy(items);
    dao->Release();
}

TEST(FreeSpaceTest, RoomIsNeverNegativeAndSaturates) {
    // The expected sizes hold back 11912 blocks of 2048 bytes: 12000 blocks leave 88, and 11000
    // leave 0 instead of wrapping round. 2295104 blocks come to more than 4 GB, so the answer
    // stops at the largest ULONG. With the flag set the answer is 0 even where 88 blocks are left.
    struct Case {
        const char* config;
        BOOL flag;
        ULONG bytes;
    } cases[] = {
        {"blocks=12000", TRUE, 0},
        {"blocks=12000", FALSE, (12000 - 11912) * 2048},
        {"blocks=11000", FALSE, 0},
        {"blocks=2295104;dvd=yes", FALSE, 0xFFFFFFFFu},
        {"blocks=360000", FALSE, (360000 - 11912) * 2048},
    };
    for (const Case& c : cases) {
        ImageDisc disc("free", c.config);
        // A value that no case expects, so that a 0 must have been written by the call.
        ULONG bytes = 12345;
        EXPECT_EQ(KwCDGetFreeSpaceData(disc.device, &bytes, c.flag), S_OK);
        EXPECT_EQ(bytes, c.bytes) << c.config << " flag " << c.flag;
    }
    ImageDisc disc("freeaudio", "blocks=360000");
    _cdrmsf msf{};
    EXPECT_EQ(KwCDGetFreeSpaceAudio(disc.device, &msf), S_OK);
    // 77 * 4500 + 21 * 75 + 13 = 348088 blocks, which is 360000 - 11912.
    EXPECT_EQ(msf.minutes, 77u);
    EXPECT_EQ(msf.seconds, 21u);
    EXPECT_EQ(msf.frames, 13u);
    ImageDisc small("freesmall", "blocks=1000");
    EXPECT_EQ(KwCDGetFreeSpaceAudio(small.device, &msf), S_OK);
    // msf still held the larger disc's time before this call, so the zeros show that it was
    // overwritten.
    EXPECT_EQ(msf.minutes + msf.seconds + msf.frames, 0u);
}

TEST(EraseTest, EraseRunsUntilTheDriveIsDoneAndBlanksTheDisc) {
    ImageDisc disc("erase");
    {
        // Something has to be on the disc first, or the checks after the erase would hold without
        // it. The burner is released before the eraser gets the drive.
        IKwCDBurnAudioTAO* tao = NewTao(disc.device);
        PcmSource* src = NewSource(std::string(4 * 44100 * 5, '\0'));
        ASSERT_EQ(tao->AddSource(src), S_OK);
        ASSERT_EQ(tao->Start(), S_OK);
        EXPECT_EQ(WaitFinished(tao).result, S_OK);
        tao->Release();
        src->Release();
    }
    ASSERT_TRUE(disc.Media().flags & CDRMEDIA_NOTBLANK);
    IKwCDErase* erase = nullptr;
    ASSERT_EQ(KwCDGetIKwCDErase(&erase), S_OK);
    EXPECT_EQ(erase->Start(), E_FAIL);  // before Init
    KWCDBURNSETTINGS s{disc.device, 0, 1};
    ASSERT_EQ(erase->Init(&s), S_OK);
    KWCDBURNSTATUS st{};
    EXPECT_EQ(erase->GetStatus(&st), S_OK);
    // An eraser that has not started already reports this state, so the state alone does not prove
    // that an erase took place.
    EXPECT_EQ(st.state, KWCDSTATE_TRACKDONE);
    ASSERT_EQ(erase->Start(), S_OK);
    erase->GetStatus(&st);
    // Start returns while the erase is still running, and the state must have changed by then.
    EXPECT_EQ(st.state, KWCDSTATE_ERASING);
    EXPECT_LE(st.done, st.total);
    st = WaitFinished(erase);
    EXPECT_EQ(st.result, S_OK);
    EXPECT_EQ(erase->Cancel(), E_NOTIMPL);
    erase->Release();
    EXPECT_FALSE(disc.Media().flags & CDRMEDIA_NOTBLANK);
    // Erasing removes the image file itself, not just the mark that the disc is written.
    EXPECT_FALSE(Exists(disc.Bin()));
}

}  // namespace
