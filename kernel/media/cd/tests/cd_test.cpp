// Compact-disc address arithmetic, address texts, ISRC codes and table-of-contents checks.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "kernel/foundation/printf.h"
#include "kernel/media/cd/cdaddr.h"
#include "kernel/media/cd/cdtoc.h"
#include "platform/profile.h"

namespace {

// Pins down the address conversions, their texts, ISRC handling and the table-of-contents calls by
// worked values and edge cases. The address tests take each block address to times and back, so
// that an error in either direction shows. The text tests share a fixture that removes the user's
// decimal separator setting after each test, because the formatter's output depends on it. The
// table tests build their tracks in a fixture table, then break its count, order or pointer by
// hand. The last two tests follow index arrays through growth, shrinking and release.
TEST(CdAddress, BlockAddressesToTimesAndBack) {
    struct Case {
        DWORD address, m, s, f, hh, hm;
    };
    // Seconds and frames serve both time forms, since only the minutes are split into hours.
    // 1,000,000 is 222 x 4,500 with 1,000 left, which is 13 x 75 + 25; 222 minutes are 3 hours 42.
    // 449,999 is the last address with two-digit minutes.
    const Case cases[] = {
        {0, 0, 0, 0, 0, 0},          {74, 0, 0, 74, 0, 0},          {75, 0, 1, 0, 0, 0},
        {4500, 1, 0, 0, 0, 1},       {449999, 99, 59, 74, 1, 39},   {270000, 60, 0, 0, 1, 0},
        {1000000, 222, 13, 25, 3, 42},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        _cdrmsf msf{};
        ASSERT_EQ(cdr_LBAToMSF(&msf, c.address), S_OK);
        EXPECT_EQ(msf.minutes, c.m);
        EXPECT_EQ(msf.seconds, c.s);
        EXPECT_EQ(msf.frames, c.f);
        // Starts at 1 so that the case for address 0 fails if nothing is written.
        DWORD back = 1;
        ASSERT_EQ(cdr_MSFToLBA(&back, &msf), S_OK);
        EXPECT_EQ(back, c.address);

        _cdrhmsf h{};
        ASSERT_EQ(cdr_LBAToHMSF(&h, c.address), S_OK);
        EXPECT_EQ(h.hours, c.hh);
        EXPECT_EQ(h.minutes, c.hm);
        EXPECT_EQ(h.seconds, c.s);
        EXPECT_EQ(h.frames, c.f);
        ASSERT_EQ(cdr_HMSFToLBA(&back, &h), S_OK);
        EXPECT_EQ(back, c.address);

        _cdrhmsf viaMsf{};
        cdr_MSFToHMSF(&viaMsf, &msf);
        // Comparing bytes works because the records hold only DWORDs and have no padding.
        EXPECT_EQ(std::memcmp(&viaMsf, &h, sizeof h), 0);
        _cdrmsf msfAgain{};
        cdr_HMSFToMSF(&msfAgain, &h);
        EXPECT_EQ(std::memcmp(&msfAgain, &msf, sizeof msf), 0);
    }
}

TEST(CdAddress, OutOfRangeFieldsTakePartInTheArithmetic) {
    // 75 seconds and 80 frames are both past their usual limits; they are multiplied and added as
    // they stand, giving 10,205.
    const _cdrmsf msf{1, 75, 80};
    DWORD a = 0;
    cdr_MSFToLBA(&a, &msf);
    EXPECT_EQ(a, 4500u + 75u * 75u + 80u);
}

TEST(CdAddress, CellsAndBcd) {
    DWORD cells = 0, lba = 0;
    cdr_LBAToCells(&cells, 75);
    EXPECT_EQ(cells, 44100u);
    // One sample frame short of 75 blocks (75 x 588 = 44,100), so the result rounds down to 74.
    cdr_CellsToLBA(&lba, 44099);
    EXPECT_EQ(lba, 74u);
    cdr_CellsToLBA(&lba, 44100);
    EXPECT_EQ(lba, 75u);
    // The quotient is 4,294,967,296 + 3, of which the low 32 bits are 3.
    cdr_CellsToLBA(&lba, 588ull * 0x100000000ull + 588ull * 3);  // stored in 32 bits
    EXPECT_EQ(lba, 3u);

    for (DWORD v = 0; v < 100; ++v) {
        BYTE bcd = 0, back = 0;
        cdr_ToBCD(&bcd, v);
        // Tens go in the high four bits and units in the low four: 59 becomes 0x59.
        EXPECT_EQ(bcd, ((v / 10) << 4) | (v % 10));
        cdr_FromBCD(&back, bcd);
        EXPECT_EQ(back, v);
    }
    BYTE b = 0;
    cdr_FromBCD(&b, 0x1259);  // only the low byte counts
    EXPECT_EQ(b, 59);
}

TEST(CdAddress, NullRecordsGiveEPointer) {
    DWORD a;
    BYTE b;
    EXPECT_EQ(cdr_LBAToMSF(nullptr, 1), E_POINTER);
    // A null input is refused as well, even when the output pointer is good.
    EXPECT_EQ(cdr_MSFToLBA(&a, nullptr), E_POINTER);
    EXPECT_EQ(cdr_MSFToLBA(nullptr, nullptr), E_POINTER);
    EXPECT_EQ(cdr_LBAToHMSF(nullptr, 1), E_POINTER);
    EXPECT_EQ(cdr_HMSFToLBA(&a, nullptr), E_POINTER);
    EXPECT_EQ(cdr_MSFToHMSF(nullptr, nullptr), E_POINTER);
    EXPECT_EQ(cdr_HMSFToMSF(nullptr, nullptr), E_POINTER);
    EXPECT_EQ(cdr_LBAToCells(nullptr, 1), E_POINTER);
    EXPECT_EQ(cdr_CellsToLBA(nullptr, 1), E_POINTER);
    EXPECT_EQ(cdr_FromBCD(nullptr, 1), E_POINTER);
    EXPECT_EQ(cdr_ToBCD(nullptr, 1), E_POINTER);
    (void)b;
}

class CdText : public ::testing::Test {
protected:
    // A null value deletes the key, so the next test starts with no separator set.
    void TearDown() override { WriteProfileStringA("intl", "sDecimal", nullptr); }
    static std::string Lba(DWORD address, DWORD mode, DWORD style) {
        char buf[KW_PRINTF_MAXTEXT];
        const int n = cdr_FormatLBAEx(buf, address, mode, style);
        // EXPECT rather than ASSERT, because ASSERT can be used only in functions that return
        // void.
        EXPECT_EQ(n, int(std::strlen(buf)));
        return buf;
    }
};

TEST_F(CdText, FramesFollowTheUsersDecimalSeparator) {
    // 9,387 blocks: 2 minutes, 5 seconds and 12 frames.
    const DWORD address = 2 * 4500 + 5 * 75 + 12;
    EXPECT_EQ(Lba(address, 0, 0), "02:05.12");  // no setting: '.'
    EXPECT_EQ(Lba(address, 0, 1), "00:02:05.12");
    // Style 9 is outside 0 to 4 and falls back to the form with hours.
    EXPECT_EQ(Lba(address, 0, 9), "00:02:05.12");
    ASSERT_TRUE(WriteProfileStringA("intl", "sDecimal", ","));
    EXPECT_EQ(Lba(address, 0, 0), "02:05,12");
    char buf[KW_PRINTF_MAXTEXT];
    // 270,000 blocks are 3,600 seconds, exactly one hour; the other 75 add one second.
    cdr_FormatLBA(buf, 270000 + 75, TRUE);
    EXPECT_STREQ(buf, "01:00:01,00");
    // A separator that is itself a conversion character must not change what is formatted.
    ASSERT_TRUE(WriteProfileStringA("intl", "sDecimal", "%"));
    // With '%' set, the expected text has ':' before the frames.
    EXPECT_EQ(Lba(address, 0, 0), "02:05:12");
}

TEST_F(CdText, CountsAndSizes) {
    EXPECT_EQ(Lba(512, 0, 2), "512");
    EXPECT_EQ(Lba(512, 0, 3), "513");
    // A megabyte is 1,048,576 bytes here, which is exactly 512 x 2,048; the next case is 9,633,792
    // bytes, or 9.19, shown as 9.2.
    EXPECT_EQ(Lba(512, 1, 4), "1.0 MB");              // 512 x 2,048 bytes
    EXPECT_EQ(Lba(4096, 2, 4), "9.2 MB");             // 4,096 x 2,352 bytes
    // About 8,388,608 MB. Only the first digit is compared, which is enough to tell it from an
    // address taken as -1.
    EXPECT_EQ(Lba(0xFFFFFFFFu, 1, 4).substr(0, 1), "8");  // unsigned: 8,192 GB-scale, not negative
}

TEST(CdIsrc, ParseFormatAndValidate) {
    struct Case {
        const char* text;
        const char* code;
    };
    // A hex escape in a literal takes in every hex digit that follows it, so the letters after the
    // escapes below must stay outside A to F.
    const Case cases[] = {
        {"us-abc-02-12345", "USABC0212345"},
        {"AB1", "AB1000000000"},
        {"ab cd ef g", "ABCDEFG00000"},
        {"", "000000000000"},
        {"\xC3\xA9U\xC3\xA9S", "US0000000000"},  // bytes outside ASCII are skipped
        {"US-ABC-02-12345-EXTRA", "USABC0212345"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // One byte more than the code needs, filled with 'x', shows a write past the twelfth
        // character.
        char code[13];
        std::memset(code, 'x', sizeof code);
        ASSERT_EQ(cdr_ParseISRC(code, c.text), S_OK);
        EXPECT_EQ(code[12], 'x');  // exactly 12 characters written
        EXPECT_EQ(std::string(code, 12), c.code);
    }
    char code[12];
    // Index 78 is the 79th character. The 'Q' there is taken and the 'Z' after it is not, so the
    // other eleven places are padding.
    std::string longText(100, '-');
    longText[78] = 'Q';  // within the first 79 characters
    longText[79] = 'Z';  // beyond them
    cdr_ParseISRC(code, longText.c_str());
    EXPECT_EQ(std::string(code, 12), "Q00000000000");

    char buf[KW_PRINTF_MAXTEXT];
    // 12 characters and 3 hyphens.
    EXPECT_EQ(cdr_FormatISRC(buf, "USABC0212345"), 15);
    EXPECT_STREQ(buf, "US-ABC-02-12345");
    EXPECT_EQ(cdr_FormatISRC(buf, ""), 0);
    EXPECT_EQ(cdr_FormatISRC(buf, nullptr), 0);
    EXPECT_STREQ(buf, "");
    // The registrant gets the two characters left, year and designation are empty, and all three
    // hyphens are still written.
    cdr_FormatISRC(buf, "USAB");  // a short code ends its parts early
    EXPECT_STREQ(buf, "US-AB--");

    // Characters after the twelfth do not matter, digits may stand for the country, and lower case
    // passes. The refused codes have a letter in the year, a hyphen in the registrant, or only 11
    // characters.
    const struct {
        const char* code;
        BOOL valid;
    } checks[] = {{"USABC0212345", TRUE}, {"12345678901299", TRUE}, {"USABCD212345", FALSE},
                  {"US-BC0212345", FALSE}, {"USABC021234", FALSE},  {"usabc0212345", TRUE}};
    for (const auto& c : checks) EXPECT_EQ(cdr_IsISRCValid(c.code), c.valid) << c.code;
    EXPECT_FALSE(cdr_IsISRCValid(nullptr));
}

class CdToc : public ::testing::Test {
protected:
    _toc toc{};
    void SetTracks(std::initializer_list<DWORD> starts, DWORD leadOut) {
        // The count has to be set first, because cdrtoc_AllocTrackList leaves the track pointer
        // null when it is 0.
        toc.trackList.count = DWORD(starts.size());
        cdrtoc_AllocTrackList(&toc.trackList);
        DWORD i = 0;
        for (DWORD s : starts) {
            // Numbers run from 1 while indexes run from 0, so track 2 is at index 1.
            toc.trackList.room[i].number = i + 1;
            toc.trackList.room[i].start = s;
            ++i;
        }
        toc.leadOut = leadOut;
    }
};

TEST_F(CdToc, ValidateWritesLengthsOrRejectsOrder) {
    SetTracks({0, 1000, 5000}, 9000);
    ASSERT_EQ(cdrtoc_Validate(&toc), S_OK);
    EXPECT_EQ(toc.trackList.tracks[0].length, 1000u);
    EXPECT_EQ(toc.trackList.tracks[1].length, 4000u);
    EXPECT_EQ(toc.trackList.tracks[2].length, 4000u);

    struct Case {
        std::initializer_list<DWORD> starts;
        DWORD leadOut;
        DWORD firstLength;  // what the first track holds after the failure
    };
    const Case bad[] = {
        {{0, 0}, 100, 0},               // two tracks at the same start
        {{0, 500, 400}, 1000, 500},     // out of order after a good pair: its length stays written
        {{0, 500}, 500, 500},           // lead-out at the last start
        {{100}, 50, 0},                 // lead-out before the only track
    };
    for (const Case& c : bad) {
        // Clears the lengths written by the case before, which would otherwise be taken for this
        // one's.
        toc = {};
        SetTracks(c.starts, c.leadOut);
        EXPECT_EQ(cdrtoc_Validate(&toc), KWERR_CDR_BADTOC);
        EXPECT_EQ(toc.trackList.tracks[0].length, c.firstLength);
    }

    toc = {};
    SetTracks({0}, 10);
    // Only one track is filled in; the count is refused before any start is compared.
    toc.trackList.count = 100;  // more tracks than a disc can hold
    EXPECT_EQ(cdrtoc_Validate(&toc), KWERR_CDR_BADTOC);
    toc.trackList.count = 0;
    EXPECT_EQ(cdrtoc_Validate(&toc), KWERR_CDR_BADTOC);
    // The pointer is checked before the count, so the result changes although the count is still
    // 0.
    toc.trackList.tracks = nullptr;
    EXPECT_EQ(cdrtoc_Validate(&toc), E_INVALIDARG);
    EXPECT_EQ(cdrtoc_Validate(nullptr), E_POINTER);
}

TEST_F(CdToc, QueriesOverTracks) {
    EXPECT_EQ(cdrtoc_GetTrackCount(nullptr), 0u);
    EXPECT_EQ(cdrtoc_GetTrack(nullptr, 0), nullptr);
    // The fresh table has no track pointer yet: searches find nothing and the fill calls below
    // refuse it.
    EXPECT_EQ(cdrtoc_FindTrack(&toc, 1), -1);
    EXPECT_FALSE(cdrtoc_HasAudioTracks(&toc));
    EXPECT_FALSE(cdrtoc_IsMixedMode(nullptr));
    EXPECT_EQ(cdrtoc_FillTrackLengths(&toc), E_INVALIDARG);
    EXPECT_EQ(cdrtoc_FillBytesPerFrame(&toc), E_INVALIDARG);

    SetTracks({0, 300, 900}, 1200);
    toc.trackList.room[2].flags = CDRTRACK_FLAG_DATA;
    toc.trackList.room[2].mode = 1;
    // Track 2 is data in mode 2, so that the data flag alone can be seen not to give 2,048 bytes.
    toc.trackList.room[1].flags = CDRTRACK_FLAG_DATA;
    toc.trackList.room[1].mode = 2;
    EXPECT_EQ(cdrtoc_GetTrack(&toc, 2), &toc.trackList.room[2]);
    EXPECT_EQ(cdrtoc_GetTrack(&toc, 3), nullptr);
    EXPECT_EQ(cdrtoc_FindTrack(&toc, 2), 1);
    EXPECT_EQ(cdrtoc_FindTrack(&toc, 7), -1);
    EXPECT_TRUE(cdrtoc_HasDataTracks(&toc));
    EXPECT_TRUE(cdrtoc_HasAudioTracks(&toc));
    EXPECT_TRUE(cdrtoc_IsMixedMode(&toc));
    ASSERT_EQ(cdrtoc_FillBytesPerFrame(&toc), S_OK);
    EXPECT_EQ(toc.trackList.room[0].bytesPerFrame, 2352u);
    EXPECT_EQ(toc.trackList.room[1].bytesPerFrame, 2352u);  // data, but not mode 1
    EXPECT_EQ(toc.trackList.room[2].bytesPerFrame, 2048u);
    ASSERT_EQ(cdrtoc_FillTrackLengths(&toc), S_OK);
    // The last length is measured to the lead-out: 1,200 - 900.
    EXPECT_EQ(toc.trackList.room[2].length, 300u);

    // A count beyond the inline room never reads past it.
    toc.trackList.count = 5000;
    // The search stops after the 99 inline tracks, and those never filled in have number 0.
    EXPECT_EQ(cdrtoc_FindTrack(&toc, 5000), -1);
    // 200 is below the stored count but past the 99 tracks there is room for.
    EXPECT_EQ(cdrtoc_GetTrack(&toc, 200), nullptr);
}

TEST(CdTrack, IndexListsGrowAndFree) {
    _track t{};
    EXPECT_EQ(cdrtrack_GetIndexCount(&t), 0u);
    // Setting entry 2 of an empty list makes three entries, with 0 and 1 zero.
    ASSERT_EQ(cdrtrack_SetIndex(&t, 2, 750), S_OK);
    ASSERT_EQ(cdrtrack_GetIndexCount(&t), 3u);
    EXPECT_EQ(*cdrtrack_GetIndex(&t, 0), 0u);
    EXPECT_EQ(*cdrtrack_GetIndex(&t, 2), 750u);
    ASSERT_EQ(cdrtrack_SetIndex(&t, 0, 10), S_OK);
    // Grows the list from 3 entries to 5; entry 3, which was skipped, reads as 0 below.
    ASSERT_EQ(cdrtrack_SetIndex(&t, 4, 900), S_OK);
    EXPECT_EQ(cdrtrack_GetIndexCount(&t), 5u);
    EXPECT_EQ(*cdrtrack_GetIndex(&t, 0), 10u);
    EXPECT_EQ(*cdrtrack_GetIndex(&t, 2), 750u);
    EXPECT_EQ(*cdrtrack_GetIndex(&t, 3), 0u);

    // An array that cannot be made (its count would wrap to 0) is reported and leaves the
    // list as it was, rather than writing through a missing array.
    EXPECT_EQ(cdrtrack_SetIndex(&t, 0xFFFFFFFFu, 1), E_OUTOFMEMORY);
    EXPECT_EQ(cdrtrack_GetIndexCount(&t), 5u);
    EXPECT_EQ(*cdrtrack_GetIndex(&t, 4), 900u);
    EXPECT_EQ(cdrtrack_SetIndex(nullptr, 0, 1), E_POINTER);

    // The caller changes the count first and then asks for the resize, which takes the old size
    // from the memory block. Entry 0 has to keep its 10 through this shrink and the growth to 6.
    t.indexList.count = 2;
    ASSERT_EQ(cdrtoc_ReAllocIndexList(&t.indexList), S_OK);
    EXPECT_EQ(*cdrtrack_GetIndex(&t, 1), 0u + 0u);  // entry 1 was never set
    t.indexList.count = 6;
    ASSERT_EQ(cdrtoc_ReAllocIndexList(&t.indexList), S_OK);
    EXPECT_EQ(*cdrtrack_GetIndex(&t, 0), 10u);
    EXPECT_EQ(*cdrtrack_GetIndex(&t, 5), 0u);
    // A count of 0 releases the array and counts as success, not as a failed allocation.
    t.indexList.count = 0;
    ASSERT_EQ(cdrtoc_ReAllocIndexList(&t.indexList), S_OK);
    EXPECT_EQ(t.indexList.indexes, nullptr);

    _indexlist list{3, nullptr};
    ASSERT_EQ(cdrtoc_AllocIndexList(&list), S_OK);
    ASSERT_NE(list.indexes, nullptr);
    EXPECT_EQ(list.indexes[2], 0u);
    ASSERT_EQ(cdrtoc_FreeIndexList(&list), S_OK);
    EXPECT_EQ(list.indexes, nullptr);
    // Freeing clears the pointer but leaves the count, so the same list could be allocated again
    // at its old size.
    EXPECT_EQ(list.count, 3u);
    list.count = 0;
    ASSERT_EQ(cdrtoc_AllocIndexList(&list), S_OK);
    EXPECT_EQ(list.indexes, nullptr);
}

TEST(CdTrack, FreeTrackListFreesEveryIndexArray) {
    _toc toc{};
    _tracklist& l = toc.trackList;
    EXPECT_EQ(cdrtoc_FreeTrackList(&l), E_POINTER);  // no track pointer
    l.count = 2;
    ASSERT_EQ(cdrtoc_AllocTrackList(&l), S_OK);
    ASSERT_EQ(l.tracks, l.room);
    // Gives track 0 an array of two entries and track 1 an array of one, so both have something to
    // free.
    cdrtrack_SetIndex(&l.tracks[0], 1, 5);
    cdrtrack_SetIndex(&l.tracks[1], 0, 6);
    ASSERT_EQ(cdrtoc_FreeTrackList(&l), S_OK);
    EXPECT_EQ(l.count, 0u);
    EXPECT_EQ(l.tracks, nullptr);
    // Read through the inline room, because the track pointer is null by now.
    EXPECT_EQ(l.room[0].indexList.indexes, nullptr);
    EXPECT_EQ(l.room[1].indexList.indexes, nullptr);
    l.count = 0;
    ASSERT_EQ(cdrtoc_AllocTrackList(&l), S_OK);
    EXPECT_EQ(l.tracks, nullptr);
    // Unlike cdrtoc_AllocTrackList, this sets the track pointer even for a count of 0.
    ASSERT_EQ(cdrtoc_ReAllocTrackList(&l), S_OK);
    EXPECT_EQ(l.tracks, l.room);
}

}  // namespace
