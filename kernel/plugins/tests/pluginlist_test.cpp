// Tests of the plug-in list's cache: checksums of the filter registrations, the cache's validity
// rules, reading entries back (flags, names, exclusions), the per-entry operations, the maker's
// entries and the finishing steps (drop by class, sort by name).
#include "kernel/plugins/tests/pluginlisttest.h"

namespace {

using PlugInChecksum = ListTestFixture;
using PlugInCache = ListTestFixture;
using PlugInList = ListTestFixture;

// The number goes into both the first word and the last byte, so ids made from different numbers
// differ and a test can work out their sums. Id(3) has the first word 0x1234A003 and ends in byte
// 3.
CLSID Id(DWORD n) {
    return CLSID{0x1234A000u + n, 0x11, 0x22, {1, 2, 3, 4, 5, 6, 7, BYTE(n)}};
}

// Puts a new node in front of the given list and returns it as the new head, so a list built by
// repeated calls runs in the reverse of the call order. The memory starts zeroed, which leaves
// every field not set here at zero. The nodes belong to the list and go with it in
// KwPlugIn_FreeList.
tKWPLUGIN_LIST_NODE* Node(tKWPLUGIN_LIST_NODE* next, DWORD n, const char* name, DWORD flags) {
    auto* node = static_cast<tKWPLUGIN_LIST_NODE*>(std::calloc(1, sizeof(tKWPLUGIN_LIST_NODE)));
    node->next = next;
    node->type = KWPLUGIN_TYPE_AUDIOFX;
    node->flags = flags;
    node->clsid = Id(n);
    KwPlugIn_CopyName(node->name, name);
    return node;
}

// Owns its nodes and frees them when the test ends, also when an ASSERT leaves the test early. A
// function that returns a new head must have it stored back in head, or the destructor would work
// on the old one. Pass it by reference: a copy would free the same nodes a second time.
struct List {
    ~List() { KwPlugIn_FreeList(head); }
    tKWPLUGIN_LIST_NODE* head = nullptr;
    LONG count = 0;
};

// A failed ASSERT here leaves only this helper, not the test that called it. The callers therefore
// check the count or the node with an ASSERT of their own before they look inside the result.
void ReadCache(List& list) {
    HKEY cache = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, KWPLUGIN_CACHE_KEY, 0, KEY_READ, &cache), ERROR_SUCCESS);
    list.head = KwPlugIn_ReadCache(cache, list.head, &list.count);
    RegCloseKey(cache);
}

std::string CacheEntry(REFCLSID clsid) {
    return std::string(KWPLUGIN_CACHE_KEY) + "\\" + ListTest_Text(clsid);
}

// Takes both checksums at the moment of the call, so the cache matches the registrations that
// exist right then. Tests must register their filters first; a filter key added later makes the
// cache stale. FALSE for track or automation records that those bits were not determined.
void WriteCurrentCache(const tKWPLUGIN_LIST_NODE* list, BOOL track, BOOL automation) {
    ASSERT_TRUE(KwPlugIn_WriteCache(list, KwPlugIn_KeyChecksum(KWPLUGIN_AM1_ROOT),
                                    KwPlugIn_KeyChecksum(KWPLUGIN_DX5_ROOT), track, automation));
}

TEST_F(PlugInChecksum, IsTheSameInAnyOrderAndIgnoresNamesThatAreNoClassId) {
    const KWPLUGINCHECKSUM empty = KwPlugIn_KeyChecksum(KWPLUGIN_AM1_ROOT);
    EXPECT_EQ(empty, KWPLUGINCHECKSUM{});
    for (DWORD n : {1u, 2u, 3u}) RegCloseKey(ListTest_Create(HKEY_CLASSES_ROOT, "filter\\" + ListTest_Text(Id(n))));
    // The first words of the three ids are 0x1234A001, 0x1234A002 and 0x1234A003, which add up to
    // 0x369DE006.
    const KWPLUGINCHECKSUM forward = KwPlugIn_KeyChecksum(KWPLUGIN_AM1_ROOT);
    EXPECT_NE(forward, empty);
    // The whole tree has to go first: creating keys that still exist would leave their order
    // unchanged and the comparison below would prove nothing.
    KwRegDeleteKey(HKEY_CLASSES_ROOT, "filter");
    for (DWORD n : {3u, 1u, 2u}) RegCloseKey(ListTest_Create(HKEY_CLASSES_ROOT, "filter\\" + ListTest_Text(Id(n))));
    EXPECT_EQ(KwPlugIn_KeyChecksum(KWPLUGIN_AM1_ROOT), forward);
    // Keys that name no class id (or one too long to be one) must not change the sum: they
    // used to add whatever the failed parse left behind, so the cache never counted as valid.
    RegCloseKey(ListTest_Create(HKEY_CLASSES_ROOT, "filter\\Not a class id"));
    // The text of a class id with its braces is 38 characters long, so 50 is too many.
    RegCloseKey(ListTest_Create(HKEY_CLASSES_ROOT, "filter\\" + std::string(50, 'x')));
    EXPECT_EQ(KwPlugIn_KeyChecksum(KWPLUGIN_AM1_ROOT), forward);
    // Each class id adds its four words: the sum of 1, 2, 3 in the first word.
    EXPECT_EQ(forward.words[0], Id(1).Data1 + Id(2).Data1 + Id(3).Data1);
}

TEST_F(PlugInCache, ANewFilterKeyMakesItStaleAndRemovingTheKeyMakesItValidAgain) {
    RegCloseKey(ListTest_Create(HKEY_CLASSES_ROOT, "filter\\" + ListTest_Text(Id(1))));
    // No entries are needed here: the cache counts as valid by its version and checksums, even
    // when it lists nothing.
    WriteCurrentCache(nullptr, TRUE, TRUE);
    KWPLUGINCACHESTATE state = ListTest_Evaluate();
    EXPECT_TRUE(state.valid && state.trackValid && state.automationValid);
    EXPECT_FALSE(state.interrupted);

    const std::string added = "filter\\" + ListTest_Text(Id(9));
    RegCloseKey(ListTest_Create(HKEY_CLASSES_ROOT, added));
    EXPECT_FALSE(ListTest_Evaluate().valid);
    // The sum depends only on the keys present, so with the added key gone it returns to the
    // stored value and the old cache counts again without being rewritten.
    ListTest_Delete(HKEY_CLASSES_ROOT, added);
    EXPECT_TRUE(ListTest_Evaluate().valid);
}

TEST_F(PlugInCache, VersionMustBeAFourByteBinaryOfAtLeastFour) {
    struct Case {
        DWORD type;
        DWORD value;
        bool valid;
    };
    // The REG_DWORD case holds the same four bytes as the first one and fails by its type alone.
    // The 5 shows that the version is a minimum and not an exact match.
    for (const Case& c : {Case{REG_BINARY, 4, true}, Case{REG_BINARY, 3, false}, Case{REG_DWORD, 4, false},
                          Case{REG_BINARY, 5, true}}) {
        // Written afresh for each case, so that the version is the one thing that differs from a
        // valid cache.
        WriteCurrentCache(nullptr, TRUE, TRUE);
        HKEY cache = ListTest_Create(HKEY_LOCAL_MACHINE, KWPLUGIN_CACHE_KEY);
        RegSetValueExA(cache, "Version", 0, c.type, reinterpret_cast<const BYTE*>(&c.value), 4);
        RegCloseKey(cache);
        EXPECT_EQ(bool(ListTest_Evaluate().valid), c.valid) << c.type << " " << c.value;
    }
}

TEST_F(PlugInCache, ProbeBitsAreValidOnlyWithCopiesOfTheChecksums) {
    // The main checksums still match, so the entries stay valid while the track bits do not. The
    // automation bits are judged separately and keep their validity.
    WriteCurrentCache(nullptr, FALSE, TRUE);  // the track bits were not determined
    KWPLUGINCACHESTATE state = ListTest_Evaluate();
    EXPECT_TRUE(state.valid);
    EXPECT_FALSE(state.trackValid);
    EXPECT_TRUE(state.automationValid);
    EXPECT_TRUE(state.interrupted);

    // Sixteen bytes that differ from the main checksum: not valid, but no interrupted probe.
    WriteCurrentCache(nullptr, TRUE, TRUE);
    HKEY cache = ListTest_Create(HKEY_LOCAL_MACHINE, KWPLUGIN_CACHE_KEY);
    // No filter is registered in this test, so the real checksum is all zeros and these bytes are
    // sure to differ from it.
    const BYTE other[16] = {9, 9, 9};
    RegSetValueExA(cache, "CheckSumAM1Track", 0, REG_BINARY, other, 16);
    RegCloseKey(cache);
    state = ListTest_Evaluate();
    EXPECT_TRUE(state.valid);
    EXPECT_FALSE(state.trackValid);
    EXPECT_FALSE(state.interrupted);
}

TEST_F(PlugInCache, EntriesReadBackWithTheirFlagsAndLongNamesCut) {
    List written;
    written.head = Node(written.head, 1, "Chorus", KWPLUGIN_F_VALID | KWPLUGIN_F_TRACK);
    // 1 is only part of KWPLUGIN_F_VALID, which is 3, and an entry without both bits is not read
    // back.
    written.head = Node(written.head, 2, "Invalid", 0x00000001);
    WriteCurrentCache(written.head, TRUE, TRUE);
    // An entry without "Flags" reads as 3; one without a name is not read back; one named by
    // no class id is not ours; a 70-character name is cut (it used to make the entry vanish).
    ListTest_SetString(HKEY_LOCAL_MACHINE, CacheEntry(Id(3)), nullptr, "No Flags");
    // Creates the entry with flags but no name.
    ListTest_SetDword(HKEY_LOCAL_MACHINE, CacheEntry(Id(4)), "Flags", 3);
    ListTest_SetString(HKEY_LOCAL_MACHINE, std::string(KWPLUGIN_CACHE_KEY) + "\\Stray", nullptr, "Stray");
    const std::string longName = "L" + std::string(69, 'o');
    ListTest_SetString(HKEY_LOCAL_MACHINE, CacheEntry(Id(5)), nullptr, longName);
    // A name cut at 63 bytes keeps whole characters.
    const std::string accented = std::string(62, 'a') + "\xC3\xA9" + "z";
    // The name is 65 bytes long and its two-byte character takes bytes 63 and 64. A cut at 63
    // would split that character, so the result ends before it, at 62 bytes.
    ListTest_SetString(HKEY_LOCAL_MACHINE, CacheEntry(Id(6)), nullptr, accented);

    List read;
    ReadCache(read);
    // The four are entries 1, 3, 5 and 6. Entry 2 lacks valid flags, entry 4 lacks a name and
    // Stray is no class id.
    ASSERT_EQ(read.count, 4);
    EXPECT_EQ(KwPlugIn_FindNode(read.head, Id(1))->flags, KWPLUGIN_F_VALID | KWPLUGIN_F_TRACK);
    EXPECT_EQ(KwPlugIn_FindNode(read.head, Id(2)), nullptr);
    EXPECT_EQ(KwPlugIn_FindNode(read.head, Id(3))->flags, KWPLUGIN_F_VALID);
    EXPECT_STREQ(KwPlugIn_FindNode(read.head, Id(3))->name, "No Flags");
    EXPECT_EQ(KwPlugIn_FindNode(read.head, Id(4)), nullptr);
    EXPECT_EQ(std::string(KwPlugIn_FindNode(read.head, Id(5))->name), longName.substr(0, 63));
    EXPECT_EQ(std::string(KwPlugIn_FindNode(read.head, Id(6))->name), std::string(62, 'a'));
    for (const tKWPLUGIN_LIST_NODE* n = read.head; n; n = n->next) EXPECT_EQ(n->type, KWPLUGIN_TYPE_AUDIOFX);
}

TEST_F(PlugInCache, AnExcludedClassReadsBackIgnoredAndIsDroppedByFinishing) {
    const CLSID mapper{0xE436EBB2, 0x524F, 0x11CE, {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
    // Only a name is stored, so the ignored and exclusion flags expected below come from reading
    // the class id and not from the cache.
    ListTest_SetString(HKEY_LOCAL_MACHINE, CacheEntry(mapper), nullptr, "Mapper");
    ListTest_SetString(HKEY_LOCAL_MACHINE, CacheEntry(Id(1)), nullptr, "Kept");
    List read;
    ReadCache(read);
    ASSERT_NE(KwPlugIn_FindNode(read.head, mapper), nullptr);
    EXPECT_EQ(KwPlugIn_FindNode(read.head, mapper)->flags,
              KWPLUGIN_F_VALID | KWPLUGIN_F_IGNORED | KWPLUGIN_F_EXCL_NOTFX);
    read.head = KwPlugIn_FinishList(read.head, 0, &read.count);
    EXPECT_EQ(read.count, 1);
    EXPECT_EQ(KwPlugIn_FindNode(read.head, mapper), nullptr);
}

TEST_F(PlugInList, FinishingDropsByClassAndSortsByNameWithoutRegardToCase) {
    struct Case {
        DWORD request;
        std::vector<std::string> names;
    };
    // An entry is dropped when its flags share a bit with the request. Synth carries both
    // 0x80000000 and 0x40000000, so either request drops it; Delay carries only 0x80000000 and
    // survives the second case. Removed and Ignored go even when the request is 0.
    for (const Case& c : {Case{0, {"bass", "Chorus", "Delay", "Synth"}}, Case{0x40000000, {"bass", "Chorus", "Delay"}},
                          Case{0x80000000, {"bass", "Chorus"}}}) {
        List list;
        list.head = Node(list.head, 1, "Chorus", KWPLUGIN_F_VALID);
        list.head = Node(list.head, 2, "Synth", KWPLUGIN_F_VALID | 0xC0400000);
        list.head = Node(list.head, 3, "Removed", KWPLUGIN_F_VALID | KWPLUGIN_F_REMOVED);
        list.head = Node(list.head, 4, "Ignored", KWPLUGIN_F_VALID | KWPLUGIN_F_IGNORED);
        list.head = Node(list.head, 5, "Delay", KWPLUGIN_F_VALID | 0x80000000);  // ignored as not an effect by the user
        // Lower case on purpose: sorted by plain byte values, it would come last instead of first.
        list.head = Node(list.head, 6, "bass", KWPLUGIN_F_VALID);
        list.head = KwPlugIn_FinishList(list.head, c.request, &list.count);
        std::vector<std::string> names;
        DWORD expected = 0;
        for (const ListTestNode& n : ListTest_Nodes(list.head)) {
            names.push_back(n.name);
            // Indexes are given after dropping and sorting, so they run from 0 without gaps.
            EXPECT_EQ(n.index, expected++);
        }
        EXPECT_EQ(names, c.names) << std::hex << c.request;
        EXPECT_EQ(list.count, LONG(c.names.size()));
    }
}

TEST_F(PlugInList, EntryOperationsNeedTheCacheKey) {
    // These three calls must come before the key is created below, since its absence is what makes
    // them fail.
    EXPECT_EQ(KwPlugIn_SetFlags(Id(1), 3, TRUE), E_FAIL);
    EXPECT_EQ(KwPlugIn_Ignore(Id(1), TRUE, KWPLUGIN_F_IGNORED), E_FAIL);
    EXPECT_EQ(KwPlugIn_Rename(Id(1), "x"), E_FAIL);
    RegCloseKey(ListTest_Create(HKEY_LOCAL_MACHINE, KWPLUGIN_CACHE_KEY));

    // Ignore changes only the exclusion byte; an entry it makes starts from flags 3.
    EXPECT_EQ(KwPlugIn_SetFlags(Id(1), KWPLUGIN_F_IGNORED | KWPLUGIN_F_UNTESTED | KWPLUGIN_F_VALID, TRUE), S_OK);
    // The call asks to clear both flags, but the untested flag lies outside the exclusion byte and
    // stays.
    EXPECT_EQ(KwPlugIn_Ignore(Id(1), FALSE, KWPLUGIN_F_IGNORED | KWPLUGIN_F_UNTESTED), S_OK);
    EXPECT_EQ(ListTest_CachedFlags(Id(1)), KWPLUGIN_F_UNTESTED | KWPLUGIN_F_VALID);
    // The entry does not exist yet, so it starts from 3 and gains the requested bit: 3 |
    // 0x80000000 is 0x80000003.
    EXPECT_EQ(KwPlugIn_Ignore(Id(2), TRUE, 0x80000000), S_OK);
    EXPECT_EQ(ListTest_CachedFlags(Id(2)), 0x80000003u);

    EXPECT_EQ(KwPlugIn_Rename(Id(2), "Renamed"), S_OK);
    List read;
    ReadCache(read);
    ASSERT_NE(KwPlugIn_FindNode(read.head, Id(2)), nullptr);
    EXPECT_STREQ(KwPlugIn_FindNode(read.head, Id(2))->name, "Renamed");
    EXPECT_EQ(KwPlugIn_FindNode(read.head, Id(1)), nullptr);  // no name: not read back
}

TEST_F(PlugInList, DontQueryFirstUntestedSkipsNodesThatAreNotToBeProbed) {
    List list;
    list.head = Node(list.head, 1, "Plain", KWPLUGIN_F_VALID | KWPLUGIN_F_UNTESTED);
    list.head = Node(list.head, 2, "Removed", KWPLUGIN_F_VALID | KWPLUGIN_F_UNTESTED | KWPLUGIN_F_REMOVED);
    // Each node goes in front, so the list runs Tested, Removed, Plain and the search has to pass
    // two nodes before it finds the one to mark.
    list.head = Node(list.head, 3, "Tested", KWPLUGIN_F_VALID);
    // A null result does not mean that nothing was marked: the same call sets the flag on Plain.
    EXPECT_EQ(KwPlugIn_DontQueryFirstUntested(list.head), nullptr);
    EXPECT_TRUE(KwPlugIn_FindNode(list.head, Id(1))->flags & KWPLUGIN_F_NOQUERY);
    EXPECT_FALSE(KwPlugIn_FindNode(list.head, Id(2))->flags & KWPLUGIN_F_NOQUERY);
    EXPECT_FALSE(KwPlugIn_FindNode(list.head, Id(3))->flags & KWPLUGIN_F_NOQUERY);
    KwPlugIn_InitRemovedFlags(list.head);
    for (const ListTestNode& n : ListTest_Nodes(list.head)) EXPECT_TRUE(n.flags & KWPLUGIN_F_REMOVED);
    EXPECT_EQ(KwPlugIn_FindNode(nullptr, Id(1)), nullptr);
}

TEST_F(PlugInList, MakersEntriesComeFromTheTableAndTheirRegistration) {
    const CLSID companion{0x5A1C7E40, 0x3B2D, 0x4E61, {0x9A, 0x07, 0x2C, 0x51, 0x86, 0xD3, 0x0F, 0x44}};
    char buffer[32] = "untouched";
    EXPECT_FALSE(KwPlugIn_GetKwDllName(Id(1), buffer, sizeof buffer));
    EXPECT_STREQ(buffer, "untouched");
    // Room for 6 bytes means five characters and the terminator. A name that has to be cut still
    // counts as success.
    EXPECT_TRUE(KwPlugIn_GetKwDllName(companion, buffer, 6));
    EXPECT_STREQ(buffer, "kwtre");

    // Starts at -1 to show that the count is written even when no entry comes back.
    LONG count = -1;
    EXPECT_EQ(KwPlugIn_AddKwEntries(&count, 0), nullptr);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(KwPlugIn_AddKwEntries(&count, 0x6000), nullptr);  // installed only: it is not
    List listed;
    listed.head = KwPlugIn_AddKwEntries(&listed.count, 0x2000);
    ASSERT_EQ(listed.count, 1);
    // The companion is not registered at this point, so the name can only come from the built-in
    // table.
    EXPECT_STREQ(listed.head->name, "Vantorel Trel Effects");
    EXPECT_EQ(listed.head->flags, KWPLUGIN_F_VALID | KWPLUGIN_F_TRACK);
    EXPECT_EQ(listed.head->index, 0u);

    // Installed: its registered name wins.
    const std::string key = "CLSID\\" + ListTest_Text(companion);
    ListTest_SetString(HKEY_CLASSES_ROOT, key, nullptr, "Companion As Registered");
    ListTest_SetString(HKEY_CLASSES_ROOT, key + "\\InprocServer32", nullptr, ProbeFx_Path("chorus"));
    List installed;
    installed.head = KwPlugIn_AddKwEntries(&installed.count, 0x6000);
    ASSERT_EQ(installed.count, 1);
    EXPECT_STREQ(installed.head->name, "Companion As Registered");

    // Finishing adds it unless the list has it already.
    List finished;
    finished.head = Node(nullptr, 1, "Zeta", KWPLUGIN_F_VALID);
    // The count goes in as 0 although the list already has a node, and comes out as 2: it is set
    // from the finished list, not added to.
    finished.head = KwPlugIn_FinishList(finished.head, 0x2000, &finished.count);
    ASSERT_EQ(finished.count, 2);
    // The added entry stands before Zeta, so it takes part in the sorting instead of being
    // appended afterwards.
    EXPECT_STREQ(finished.head->name, "Companion As Registered");
}

}  // namespace
