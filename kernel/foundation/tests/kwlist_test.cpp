// Tests of the generic list: capacity rules, inserts and deletes with zeroed slots, the
// pending-item protocol, moves, sorted searches and the three sorts against std::sort.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "kernel/foundation/kwlist.h"

namespace {

// Builds small lists with known contents, runs one KwList_ operation at a time and compares items,
// counts and capacities with literal values or with the same operation done on a std::vector.
// MakeIntArray makes and fills an array list, Ints copies its live items out, and TailZero checks
// the bytes behind them. Apart from the caller-header case, lists are held by a ListPtr, whose
// destructor also exercises KwList_Destroy. The comparators get the sort word and two arguments:
// for array lists these point at the elements, for pointer lists they are the stored words
// themselves.
LONG CompareInts(ULONG_PTR, const void* a, const void* b) {
    const LONG x = *static_cast<const LONG*>(a), y = *static_cast<const LONG*>(b);
    // Compares instead of subtracting, since the difference of two distant LONG values can
    // overflow. The result is only -1, 0 or 1, which also lets CompareIntsCriteria negate it
    // without overflow.
    return x < y ? -1 : x > y ? 1 : 0;
}
// Pointer lists hold the values themselves as words.
LONG CompareWords(ULONG_PTR, const void* a, const void* b) {
    // The arguments are the values, not addresses of them, so they must be converted and never
    // dereferenced: the word 5 would be read as address 5.
    const auto x = reinterpret_cast<intptr_t>(a), y = reinterpret_cast<intptr_t>(b);
    return x < y ? -1 : x > y ? 1 : 0;
}
// Compare by the criteria word: 1 sorts descending.
LONG CompareIntsCriteria(ULONG_PTR criteria, const void* a, const void* b) {
    LONG c = CompareInts(0, a, b);
    // With criteria 1 the pair (3, 5) gives -1 and is turned into 1, so 5 sorts first. Any other
    // criteria keeps ascending order.
    return criteria == 1 ? -c : c;
}

// Owns one list for a scope, so the list is destroyed even when a failed ASSERT leaves the test
// early. A copy would destroy the same list twice, which is why helpers take it by reference. A
// pointer still null is fine, because KwList_Destroy accepts null.
struct ListPtr {
    tKWLIST* l = nullptr;
    ~ListPtr() { KwList_Destroy(l); }
};

// The list belongs to p, and the returned pointer is only a shorthand that is valid while p lives.
// Failures are reported with EXPECT because the gtest ASSERT macros return without a value and so
// cannot be used in a function that returns one.
tKWLIST* MakeIntArray(ListPtr& p, std::initializer_list<LONG> values, DWORD flags = 0) {
    EXPECT_EQ(S_OK, KwList_CreateExZ(&p.l, sizeof(LONG), 0, 0, KWLIST_ARRAY | flags, 0, 0, 0));
    std::vector<LONG> v(values);
    // An empty vector may give a null data pointer, so an empty list is left as created, without
    // an insert call.
    if (!v.empty()) {
        EXPECT_EQ(S_OK, KwList_InsertList(p.l, -1, v.data(), static_cast<LONG>(v.size())));
    }
    return p.l;
}

// Copies only the nItems live elements, as a snapshot that later changes to the list do not
// affect. It reads pItems as packed LONGs, so it fits only array lists created with that item
// size.
std::vector<LONG> Ints(tKWLIST* l) {
    auto* p = reinterpret_cast<LONG*>(l->pItems);
    return std::vector<LONG>(p, p + l->nItems);
}

bool TailZero(tKWLIST* l) {
    // Checks bytes, not items: with 2 items of 4 bytes and room for 16, it looks at bytes 8 to 63.
    // The counts are widened first so that the products are formed in SIZE_T.
    for (SIZE_T i = static_cast<SIZE_T>(l->nItems) * l->cbItem; i < static_cast<SIZE_T>(l->nAllocated) * l->cbItem; ++i)
        if (l->pItems[i] != 0) return false;
    return true;
}

}  // namespace

TEST(KwListCreate, CapacityAndItemSizeRules) {
    struct Case {
        DWORD itemSize;
        LONG initial, quantum;
        DWORD flags;
        DWORD wantItem;
        LONG wantQuantum, wantCap;
    };
    // The item size is rounded up to a multiple of 4 for arrays (6 becomes 8) and is the pointer
    // size for the other kinds. Quantum 0 becomes 16, 1 is raised to 4 and 100000 is cut to the
    // maximum. The capacity is the initial count rounded up to whole quanta, and at least one: 10
    // with quantum 4 gives 12, 20 with quantum 8 gives 24.
    const Case cases[] = {
        {4, 0, 0, KWLIST_ARRAY, 4, 16, 16},
        {4, 10, 1, KWLIST_ARRAY, 4, 4, 12},
        {4, 1, 100000, KWLIST_ARRAY, 4, KWLIST_MAXQUANTUM, KWLIST_MAXQUANTUM},
        {6, 3, 8, KWLIST_ARRAY, 8, 8, 8},
        {6, 20, 8, 0, sizeof(void*), 8, 24},
        {6, 20, 8, KWLIST_HEAPITEMS | KWLIST_PRIVATEHEAP, sizeof(void*), 8, 24},
    };
    for (const Case& c : cases) {
        ListPtr p;
        ASSERT_EQ(S_OK, KwList_CreateExZ(&p.l, c.itemSize, c.initial, c.quantum, c.flags, 0, 0, 0));
        EXPECT_EQ(c.wantItem, p.l->cbItem);
        EXPECT_EQ(c.wantQuantum, p.l->growQuantum);
        EXPECT_EQ(c.wantCap, p.l->nAllocated);
        // KWLIST_ANYTHREAD is reported although no case asks for it, so the options read back are
        // not simply the flags passed in.
        EXPECT_EQ(c.flags | KWLIST_ANYTHREAD, KwList_GetCreateOptions(p.l));
        EXPECT_TRUE(KwList_IsList(p.l, sizeof(tKWLIST)));
        // The size argument takes part in the check: the header's own size passes, and 85 is
        // refused for the same list.
        EXPECT_FALSE(KwList_IsList(p.l, 84 + 1));
        EXPECT_TRUE(TailZero(p.l));
    }
}

TEST(KwListCreate, RefusesBadFlagsAndKeepsCallerHeader) {
    tKWLIST* l = nullptr;
    // Array storage and heap items exclude each other, and a refused creation leaves the caller's
    // pointer null.
    EXPECT_EQ(E_FAIL, KwList_CreateExZ(&l, 4, 0, 0, KWLIST_ARRAY | KWLIST_HEAPITEMS, 0, 0, 0));
    EXPECT_EQ(nullptr, l);
    tKWLIST* none = nullptr;
    // With KWLIST_CALLERHEADER the pointer is an input too and must already lead to a header, so
    // null is refused.
    EXPECT_EQ(E_FAIL, KwList_CreateExZ(&none, 4, 0, 0, KWLIST_CALLERHEADER, 0, 0, 0));

    tKWLIST header;
    // Filled with a non-zero pattern so that the zero checks on nItems and userData below prove
    // that creation writes those fields, and do not pass on memory that happened to be zero.
    std::memset(static_cast<void*>(&header), 0xCC, sizeof(header));
    tKWLIST* mine = &header;
    ASSERT_EQ(S_OK, KwList_CreateExZ(&mine, 4, 0, 0, KWLIST_CALLERHEADER | KWLIST_LOCKED, 0, 0, 0));
    EXPECT_EQ(&header, mine);
    EXPECT_EQ(0, header.nItems);
    EXPECT_EQ(0u, header.userData);
    // Destroyed by hand, because the header lives on the stack and is examined again after the
    // list is gone.
    EXPECT_EQ(0, KwList_Destroy(mine));
    EXPECT_FALSE(KwList_IsListFast(&header));  // signature cleared, header not freed
    EXPECT_EQ(0, KwList_Destroy(nullptr));
}

TEST(KwListInsertDelete, IndexRulesAndZeroedSlots) {
    ListPtr p;
    tKWLIST* l = MakeIntArray(p, {1, 2, 3});
    LONG two[] = {8, 9};
    EXPECT_EQ(S_OK, KwList_InsertList(l, 7, two, 2));  // beyond the end appends
    EXPECT_EQ((std::vector<LONG>{1, 2, 3, 8, 9}), Ints(l));
    // The count decides, not the size of the source array: only the 8 is taken from two.
    EXPECT_EQ(S_OK, KwList_InsertList(l, 0, two, 1));
    EXPECT_EQ((std::vector<LONG>{8, 1, 2, 3, 8, 9}), Ints(l));
    EXPECT_EQ(E_FAIL, KwList_InsertList(l, 0, nullptr, 1));

    EXPECT_EQ(S_OK, KwList_DeleteList(l, 9, 0, FALSE));   // count 0: nothing, whatever the index
    EXPECT_EQ(E_FAIL, KwList_DeleteList(l, 9, 1, FALSE));  // index outside
    EXPECT_EQ(S_OK, KwList_DeleteList(l, 2, 100, FALSE));  // cut to the end
    EXPECT_EQ((std::vector<LONG>{8, 1}), Ints(l));
    EXPECT_TRUE(TailZero(l));
    // Count -1 means up to the end, so the list is cut at index 1.
    EXPECT_EQ(S_OK, KwList_DeleteList(l, 1, -1, FALSE));
    EXPECT_EQ((std::vector<LONG>{8}), Ints(l));
    // Index -1 stands for the pending item here, not for the last item.
    EXPECT_EQ(E_FAIL, KwList_DeleteList(l, -1, -1, FALSE));  // no pending item
}

TEST(KwListInsertDelete, GrowsByQuantaAndShrinksOnDelete) {
    ListPtr p;
    ASSERT_EQ(S_OK, KwList_CreateExZ(&p.l, 4, 4, 4, KWLIST_ARRAY, 0, 0, 0));
    std::vector<LONG> v(100);
    // Starts at 1 so that no live item is zero and a slot cleared by mistake would show in the
    // comparison.
    for (LONG i = 0; i < 100; ++i) v[i] = i + 1;
    ASSERT_EQ(S_OK, KwList_InsertList(p.l, -1, v.data(), 100));
    EXPECT_EQ(100, p.l->nAllocated);
    EXPECT_EQ(S_OK, KwList_GrowAllocated(p.l, 5));  // rounded to two quanta
    EXPECT_EQ(108, p.l->nAllocated);
    EXPECT_TRUE(TailZero(p.l));
    ASSERT_EQ(S_OK, KwList_DeleteList(p.l, 10, -1, TRUE));
    EXPECT_EQ(10, p.l->nItems);
    // Together with the next check this pins the capacity: for 10 items and quantum 4, only 12 is
    // a multiple of 4 that holds them with at most 4 slots spare.
    EXPECT_LE(p.l->nAllocated - p.l->nItems, p.l->growQuantum);
    EXPECT_EQ(0, p.l->nAllocated % p.l->growQuantum);
    EXPECT_EQ((std::vector<LONG>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}), Ints(p.l));
    EXPECT_TRUE(TailZero(p.l));
    // Asking for more than the unused room never cuts live items.
    EXPECT_EQ(S_OK, KwList_ShrinkAllocated(p.l, 1000));
    EXPECT_GE(p.l->nAllocated, p.l->nItems);
    EXPECT_EQ(10, Ints(p.l).back());
}

TEST(KwListHeap, PendingItemProtocolAndOwnership) {
    // The whole sequence runs twice, first with plain heap items and then with a private heap and
    // locking, and must behave the same.
    for (DWORD extra : {0u, KWLIST_PRIVATEHEAP | KWLIST_LOCKED}) {
        ListPtr p;
        ASSERT_EQ(S_OK, KwList_CreateExZ(&p.l, 0, 0, 0, KWLIST_HEAPITEMS | extra, 0, 0, 0));
        tKWLIST* l = p.l;
        void* item = nullptr;
        // The new block is not in the list yet. It waits in pendingItem until an insert with a
        // null array and count -1 takes it over, or a delete at index -1 frees it.
        ASSERT_EQ(S_OK, KwList_AllocItem(l, 32, &item));
        // The last of the 32 bytes is zero, so the whole length asked for is usable and cleared.
        EXPECT_EQ(0, static_cast<BYTE*>(item)[31]);
        // Starts non-null so that the null check after the call proves that a failed allocation
        // clears the output.
        void* second = reinterpret_cast<void*>(1);
        EXPECT_EQ(E_FAIL, KwList_AllocItem(l, 8, &second));  // one pending item at a time
        EXPECT_EQ(nullptr, second);
        std::strcpy(static_cast<char*>(item), "first");
        ASSERT_EQ(S_OK, KwList_InsertList(l, -1, nullptr, -1));
        EXPECT_EQ(nullptr, l->pendingItem);
        // The same pointer comes back: the list adopts the block and does not copy it, so from
        // here on the list frees it.
        EXPECT_EQ(item, KwList_Word(l, 0));

        void* arr[1] = {item};
        EXPECT_EQ(E_FAIL, KwList_InsertList(l, 0, arr, 1));  // non-negative count into a heap list

        LONG at = -5;
        // The length 5 includes the terminator of "zero". Inserting at index 0 pushes "first" to
        // index 1, and the index used is returned in at.
        ASSERT_EQ(S_OK, KwList_AllocAndInsertItem(l, "zero", 5, 0, &at));
        EXPECT_EQ(0, at);
        EXPECT_STREQ("zero", static_cast<char*>(KwList_Word(l, 0)));
        EXPECT_STREQ("first", static_cast<char*>(KwList_Word(l, 1)));
        // Growing may move the block, so the text is read through KwList_Word again; the old
        // pointer in item must not be used after this.
        ASSERT_EQ(S_OK, KwList_ReAllocItem(l, 1, 4000));
        EXPECT_STREQ("first", static_cast<char*>(KwList_Word(l, 1)));
        EXPECT_GE(KwList_AllocSize(l, 1), 4000u);

        ASSERT_EQ(S_OK, KwList_AllocItem(l, 16, &item));
        EXPECT_EQ(S_OK, KwList_DeleteList(l, -1, -1, FALSE));  // frees the pending item
        EXPECT_EQ(nullptr, l->pendingItem);
        EXPECT_EQ(S_OK, KwList_DeleteList(l, 0, 1, FALSE));
        EXPECT_EQ(1, l->nItems);
        // Destroy frees the rest; ASan reports a leak or double free otherwise.
    }
}

TEST(KwListHeap, WrongListKindsAreRefused) {
    ListPtr p;
    tKWLIST* l = MakeIntArray(p, {1});
    void* item = nullptr;
    EXPECT_EQ(E_FAIL, KwList_AllocItem(l, 8, &item));
    EXPECT_EQ(E_FAIL, KwList_ReAllocItem(l, 0, 8));
    // Starts at 7 so that the -1 below shows that the index is written on failure as well.
    LONG at = 7;
    EXPECT_EQ(E_FAIL, KwList_AllocAndInsertItem(l, nullptr, 8, 0, &at));
    EXPECT_EQ(-1, at);
}

TEST(KwListMove, MoveRangeCases) {
    struct Case {
        LONG from, to, count;
        HRESULT hr;
        std::vector<LONG> want;
    };
    // The destination is the index that the first moved item has in the result: moving one item
    // from 0 to 2 turns 1,2,3,4 into 2,3,1,4. The moved block must lie inside the list, so two
    // items from index 3 of four are refused, and a refused move leaves the order unchanged.
    const Case cases[] = {
        {0, 2, 1, S_OK, {2, 3, 1, 4}},
        {3, 0, 1, S_OK, {4, 1, 2, 3}},
        {0, 2, 2, S_OK, {3, 4, 1, 2}},
        {2, -3, 2, S_OK, {3, 4, 1, 2}},  // a negative destination is 0
        {-1, 0, 1, E_INVALIDARG, {1, 2, 3, 4}},
        {3, 1, 2, E_FAIL, {1, 2, 3, 4}},
        {1, 1, 2, S_OK, {1, 2, 3, 4}},
    };
    for (const Case& c : cases) {
        ListPtr p;
        tKWLIST* l = MakeIntArray(p, {1, 2, 3, 4});
        EXPECT_EQ(c.hr, KwList_MoveRange(l, c.from, c.to, c.count)) << c.from << "->" << c.to;
        EXPECT_EQ(c.want, Ints(l)) << c.from << "->" << c.to;
    }
}

TEST(KwListMove, LargeMoveUsesHeapBuffer) {
    ListPtr p;
    ASSERT_EQ(S_OK, KwList_CreateExZ(&p.l, 4, 0, 0, KWLIST_ARRAY, 0, 0, 0));
    std::vector<LONG> v(400);
    for (LONG i = 0; i < 400; ++i) v[i] = i;
    ASSERT_EQ(S_OK, KwList_InsertList(p.l, -1, v.data(), 400));
    ASSERT_EQ(S_OK, KwList_MoveRange(p.l, 0, 250, 150));  // 600 bytes > the stack buffer
    // The same move on the model: the 250 items behind the block come to the front and the 150
    // moved ones follow, so the value 0 ends at index 250.
    std::rotate(v.begin(), v.begin() + 150, v.begin() + 400);
    EXPECT_EQ(v, Ints(p.l));
}

TEST(KwListMove, BetweenHeapLists) {
    ListPtr a, b;
    ASSERT_EQ(S_OK, KwList_CreateExZ(&a.l, 0, 0, 0, KWLIST_HEAPITEMS, 0, 0, 0));
    ASSERT_EQ(S_OK, KwList_CreateExZ(&b.l, 0, 0, 0, KWLIST_HEAPITEMS | KWLIST_LOCKED, 0, 0, 0));
    // An empty source succeeds even though source index 1 does not exist; the same arguments are
    // refused below once the source has items.
    EXPECT_EQ(S_OK, KwList_MoveItemsBetweenHeapLists(b.l, -1, a.l, 1, -1));  // empty source
    // The length 2 is one letter and its terminator, index -1 appends, and a null index pointer is
    // accepted when the position is not wanted.
    for (const char* s : {"a", "b", "c", "d"}) ASSERT_EQ(S_OK, KwList_AllocAndInsertItem(a.l, s, 2, -1, nullptr));
    EXPECT_EQ(E_FAIL, KwList_MoveItemsBetweenHeapLists(b.l, -1, a.l, 1, -1));
    ASSERT_EQ(S_OK, KwList_AllocAndInsertItem(b.l, "x", 2, -1, nullptr));
    // Takes "b" and "c" out of the source and puts them, in order, before "x". The source closes
    // the gap, so "d" moves from index 3 to 1.
    ASSERT_EQ(S_OK, KwList_MoveItemsBetweenHeapLists(b.l, 0, a.l, 1, 2));
    ASSERT_EQ(3, b.l->nItems);
    EXPECT_STREQ("b", static_cast<char*>(KwList_Word(b.l, 0)));
    EXPECT_STREQ("c", static_cast<char*>(KwList_Word(b.l, 1)));
    EXPECT_STREQ("x", static_cast<char*>(KwList_Word(b.l, 2)));
    ASSERT_EQ(2, a.l->nItems);
    EXPECT_STREQ("d", static_cast<char*>(KwList_Word(a.l, 1)));
    EXPECT_TRUE(TailZero(a.l));

    ListPtr priv;
    ASSERT_EQ(S_OK, KwList_CreateExZ(&priv.l, 0, 0, 0, KWLIST_HEAPITEMS | KWLIST_PRIVATEHEAP, 0, 0, 0));
    ASSERT_EQ(S_OK, KwList_AllocAndInsertItem(priv.l, "p", 2, -1, nullptr));
    // An item of a private heap cannot be owned by a list that frees to another heap.
    EXPECT_EQ(E_FAIL, KwList_MoveItemsBetweenHeapLists(b.l, -1, priv.l, 0, 1));
}

TEST(KwListArray, ForceItemCountKeepsDroppedBytes) {
    ListPtr p;
    tKWLIST* l = MakeIntArray(p, {1, 2, 3, 4, 5});
    // Lowering the count hides items without clearing them, unlike KwList_DeleteList, so raising
    // it to 5 brings 3, 4 and 5 back.
    ASSERT_EQ(S_OK, KwList_ArrayForceItemCount(l, 2, FALSE));
    EXPECT_EQ((std::vector<LONG>{1, 2}), Ints(l));
    ASSERT_EQ(S_OK, KwList_ArrayForceItemCount(l, 5, FALSE));
    EXPECT_EQ((std::vector<LONG>{1, 2, 3, 4, 5}), Ints(l));
    // 40 exceeds the default room of 16, so the list has to grow, and the slots never used before
    // read as zero.
    ASSERT_EQ(S_OK, KwList_ArrayForceItemCount(l, 40, FALSE));
    EXPECT_EQ(40, l->nItems);
    EXPECT_GE(l->nAllocated, 40);
    EXPECT_EQ(0, Ints(l)[39]);
    ListPtr q;
    ASSERT_EQ(S_OK, KwList_CreateExZ(&q.l, 4, 0, 0, 0, 0, 0, 0));
    // A list created without KWLIST_ARRAY holds pointers, and its count cannot be forced.
    EXPECT_EQ(E_FAIL, KwList_ArrayForceItemCount(q.l, 3, FALSE));
}

TEST(KwListSearch, LinearSearches) {
    ListPtr p;
    tKWLIST* l = MakeIntArray(p, {5, 7, 5, 9});
    LONG key = 5;
    EXPECT_EQ(0, KwList_FindSpecificItemRange(l, 0, -1, &key));
    EXPECT_EQ(2, KwList_FindSpecificItemRange(l, 1, -1, &key));
    // The range 1, 1 covers only index 1, which holds 7, so neither of the fives is found.
    EXPECT_EQ(-1, KwList_FindSpecificItemRange(l, 1, 1, &key));
    EXPECT_EQ(-1, KwList_FindSpecificItemRange(l, 4, -1, &key));
    // The callback gets the key first and the item second and returns 0 for a match. It need not
    // test equality: here it accepts the first item greater than the key.
    auto match = [](const void* k, const void* item) -> LONG {
        return *static_cast<const LONG*>(item) > *static_cast<const LONG*>(k) ? 0 : 1;
    };
    LONG six = 6;
    // A negative start and an oversized range are cut to the list, so the search still reaches 7
    // at index 1.
    EXPECT_EQ(1, KwList_FindItemRange(l, -3, 100, &six, match));

    ListPtr w;
    ASSERT_EQ(S_OK, KwList_CreateExZ(&w.l, 0, 0, 0, 0, 0, 0, 0));
    void* words[] = {reinterpret_cast<void*>(0x10), reinterpret_cast<void*>(0x20)};
    ASSERT_EQ(S_OK, KwList_InsertList(w.l, -1, words, 2));
    // In a pointer list the key is the word itself, while the array searches above pass the
    // address of the value.
    EXPECT_EQ(1, KwList_FindSpecificItemRange(w.l, 0, -1, reinterpret_cast<void*>(0x20)));
}

TEST(KwListSearch, SortedSearchAndInsertIndex) {
    ListPtr e;
    tKWLIST* empty = MakeIntArray(e, {});
    LONG k = 4;
    EXPECT_EQ(0, KwList_FindSortedInsertIndexRange(empty, &k, 0, -1, CompareInts));
    EXPECT_EQ(-1, KwList_FindSortedItemRange(empty, &k, 0, -1, CompareInts));

    ListPtr p;
    tKWLIST* l = MakeIntArray(p, {1, 3, 5});
    // The insert index is the number of items smaller than the key, so an equal key goes before
    // its equal: 3 gives 1, 4 gives 2, and 9 gives 3, the end.
    const std::pair<LONG, LONG> inserts[] = {{0, 0}, {1, 0}, {2, 1}, {3, 1}, {4, 2}, {5, 2}, {9, 3}};
    for (auto [key, want] : inserts) EXPECT_EQ(want, KwList_FindSortedInsertIndexRange(l, &key, 0, -1, CompareInts)) << key;
    // Start 4 lies behind the end position 3, so there is no valid index to return.
    EXPECT_EQ(-1, KwList_FindSortedInsertIndexRange(l, &k, 4, -1, CompareInts));

    // Against a model: every present value is found, every absent one is not, on many lengths.
    for (LONG n = 1; n <= 40; ++n) {
        ListPtr q;
        ASSERT_EQ(S_OK, KwList_CreateExZ(&q.l, 4, 0, 0, KWLIST_ARRAY, 0, 0, 0));
        for (LONG i = 0; i < n; ++i) {
            // Only even values are stored, so an odd key falls into a gap between neighbours.
            LONG v = 2 * i;
            ASSERT_EQ(S_OK, KwList_InsertList(q.l, -1, &v, 1));
        }
        for (LONG key = -1; key <= 2 * n; ++key) {
            const LONG found = KwList_FindSortedItemRange(q.l, &key, 0, -1, CompareInts);
            // For n = 3 the items are 0, 2, 4: key 4 is found at index 2, while -1, odd keys and 6
            // give -1.
            EXPECT_EQ(key >= 0 && key % 2 == 0 && key < 2 * n ? key / 2 : -1, found) << n << " " << key;
            const LONG at = KwList_FindSortedInsertIndexRange(q.l, &key, 0, -1, CompareInts);
            // The items below key number (key + 1) / 2: key 3 gives 2, because 0 and 2 are
            // smaller. The largest key, 2 * n, gives n, the append position.
            EXPECT_EQ(key < 0 ? 0 : (key + 1) / 2, at) << n << " " << key;
        }
    }
}

TEST(KwListSort, SortsMatchStdSortAndStoreCriteria) {
    // The fixed seed gives the same numbers on each run, so a failure can be repeated.
    std::mt19937 rng(7);
    using SortFn = HRESULT (*)(tKWLIST*, ULONG_PTR, KWLISTCOMPAREPROC);
    for (SortFn sort : {static_cast<SortFn>(KwList_Sort), static_cast<SortFn>(KwList_HeapSort)}) {
        for (LONG n : {0, 1, 2, 3, 4, 5, 7, 8, 16, 17, 100, 257}) {
            for (ULONG_PTR criteria : {0u, 1u}) {
                ListPtr p;
                ASSERT_EQ(S_OK, KwList_CreateExZ(&p.l, 4, 0, 0, KWLIST_ARRAY, 0, 0, 0));
                std::vector<LONG> v(n);
                // Only 50 different values, so the lengths 100 and 257 are certain to contain
                // duplicates.
                for (auto& x : v) x = static_cast<LONG>(rng() % 50);
                if (n) {
                    ASSERT_EQ(S_OK, KwList_InsertList(p.l, -1, v.data(), n));
                }
                ASSERT_EQ(S_OK, sort(p.l, criteria, CompareIntsCriteria));
                EXPECT_EQ(criteria, KwList_GetSortCriteria(p.l));
                // Sorting through reverse iterators puts the smallest value last, which is the
                // descending order that criteria 1 asks for.
                if (criteria) std::sort(v.rbegin(), v.rend());
                else std::sort(v.begin(), v.end());
                EXPECT_EQ(v, Ints(p.l)) << n;
            }
        }
    }
    ListPtr p;
    tKWLIST* l = MakeIntArray(p, {3, 1});
    // Without a comparator the call only stores the criteria and leaves the items in their order.
    EXPECT_EQ(S_OK, KwList_Sort(l, 42, nullptr));
    EXPECT_EQ(42u, KwList_GetSortCriteria(l));
    EXPECT_EQ((std::vector<LONG>{3, 1}), Ints(l));
}

TEST(KwListSort, SortToAndPointerWords) {
    ListPtr src, dst;
    ASSERT_EQ(S_OK, KwList_CreateExZ(&src.l, 0, 0, 0, 0, 0, 0, 0));
    ASSERT_EQ(S_OK, KwList_CreateExZ(&dst.l, 0, 0, 0, KWLIST_LOCKED, 0, 0, 0));
    std::vector<void*> words;
    // The value 2 occurs twice, so a sorted copy that dropped equal words would come out short.
    for (intptr_t v : {5, 2, 9, 2, 7}) words.push_back(reinterpret_cast<void*>(v));
    ASSERT_EQ(S_OK, KwList_InsertList(src.l, -1, words.data(), 5));
    // CompareWords ignores the criteria, so the 3 does not affect the order and is only stored in
    // the destination.
    ASSERT_EQ(S_OK, KwList_SortTo(dst.l, src.l, 3, CompareWords));
    EXPECT_EQ(3u, KwList_GetSortCriteria(dst.l));
    std::vector<intptr_t> got;
    for (LONG i = 0; i < dst.l->nItems; ++i) got.push_back(reinterpret_cast<intptr_t>(KwList_Word(dst.l, i)));
    EXPECT_EQ((std::vector<intptr_t>{2, 2, 5, 7, 9}), got);
    EXPECT_EQ(5, src.l->nItems);
}

TEST(KwListMisc, UserDataOwnerAndFileLine) {
    ListPtr p;
    tKWLIST* l = MakeIntArray(p, {});
    // The setter returns the value it replaces: 0 on a new list, then 11.
    EXPECT_EQ(0u, KwList_SetUserData(l, 11));
    EXPECT_EQ(11u, KwList_SetUserData(l, 12));
    EXPECT_EQ(12u, KwList_GetUserData(l));
    EXPECT_NE(0u, KwList_GetThreadOwner(l));
    KwList_SetThreadOwner(l, 77);
    EXPECT_EQ(77u, KwList_GetThreadOwner(l));
    // Holds "x" beforehand so that the empty string afterwards proves that the buffer is written
    // even when the answer is -1.
    char buf[8] = "x";
    EXPECT_EQ(-1, KwList_GetFileAndLine(l, buf, sizeof buf));
    EXPECT_STREQ("", buf);
    EXPECT_TRUE(KwList_IsValidIndexSlow(MakeIntArray(p, {}), -1) == FALSE);
}

TEST(KwListLocked, ConcurrentAppendsFromThreads) {
    ListPtr p;
    ASSERT_EQ(S_OK, KwList_CreateExZ(&p.l, 4, 0, 0, KWLIST_ARRAY | KWLIST_LOCKED, 0, 0, 0));
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (LONG i = 0; i < 500; ++i) {
                // Each thread has its own range, for example 3000 to 3499 for t = 3, so all 2000
                // values differ. A lost append shows in the size, and a slot written twice shows
                // as a wrong size or a duplicate.
                LONG v = t * 1000 + i;
                KwList_InsertList(p.l, -1, &v, 1);
            }
        });
    // Ints reads the items directly, without the list's lock, so the threads must have finished
    // first.
    for (auto& th : threads) th.join();
    std::vector<LONG> v = Ints(p.l);
    ASSERT_EQ(2000u, v.size());
    std::sort(v.begin(), v.end());
    // After sorting, equal values would be neighbours, so finding no equal pair means that no
    // value was stored twice.
    EXPECT_EQ(v.end(), std::adjacent_find(v.begin(), v.end()));
}
