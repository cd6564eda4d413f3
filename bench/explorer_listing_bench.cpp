// Cost of the explorer's folder listing: the file-system storage lists a folder of 10,000 files
// (names, sizes, types and times, in the explorer's order by name) and sorts it again by size
// through its comparison, beside readdir + statx + qsort over the same folder in the same run,
// interleaved. Each run checks that both orders agree: a mismatch is a failed gate (an error, no
// ratio, non-zero exit).
#include <benchmark/benchmark.h>

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/harness.h"
#include "kernel/explorer/expstoragefs.h"

namespace {

constexpr int kFiles = 10000;

const std::string& Folder() {
    static std::string folder = [] {
        char tmpl[] = "/tmp/kwbench-explorer-XXXXXX";
        const char* made = mkdtemp(tmpl);
        std::string f = made ? made : "/tmp";
        // Sparse files of varied sizes; names without case-only differences so both orders are
        // decided by the letters.
        for (int i = 0; i < kFiles; ++i) {
            char name[64];
            // 7,919 shares no factor with 10,000, so each number from 0 to 9,999 comes up once and
            // no two names clash: i = 1 gives "B07919 take.wav", i = 2 gives "c05838 take.wav".
            // The mixed-case first letter makes a case-sensitive sort come out differently from
            // the case-blind one.
            std::snprintf(name, sizeof name, "%s/%c%05d take.wav", f.c_str(), "aBcD"[i % 4], (i * 7919) % kFiles);
            const int fd = ::open(name, O_CREAT | O_WRONLY | O_TRUNC, 0644);
            if (fd >= 0) {
                (void)::ftruncate(fd, off_t(((i * 104729) % 50000) + 10));
                ::close(fd);
            }
        }
        return f;
    }();
    return folder;
}

// Plain records: qsort moves them byte by byte.
struct Entry {
    char name[256];
    unsigned long long size;
};

// The anchor: readdir, statx for each entry, qsort by name (case-blind) or by size (then name).
int ByName(const void* a, const void* b) {
    return strcasecmp(static_cast<const Entry*>(a)->name, static_cast<const Entry*>(b)->name);
}
// Compares instead of subtracting, since a difference of two unsigned 64-bit sizes does not fit
// the int that qsort expects.
int BySize(const void* a, const void* b) {
    const auto* x = static_cast<const Entry*>(a);
    const auto* y = static_cast<const Entry*>(b);
    if (x->size != y->size) return x->size < y->size ? -1 : 1;
    return ByName(a, b);
}

// Returns an empty vector when the folder cannot be opened, which then differs from any listing
// that has files in it.
std::vector<std::string> AnchorList(bool bySize) {
    std::vector<Entry> entries;
    entries.reserve(kFiles);
    DIR* dir = ::opendir(Folder().c_str());
    if (!dir) return {};
    // The descriptor belongs to the directory stream and lets statx take bare entry names. It is
    // valid only until closedir, so every statx call has to come before that.
    const int dfd = ::dirfd(dir);
    while (dirent* e = ::readdir(dir)) {
        // Drops "." and ".." along with hidden names.
        if (e->d_name[0] == '.') continue;
        struct statx sx {};
        if (::statx(dfd, e->d_name, AT_SYMLINK_NOFOLLOW, STATX_SIZE | STATX_MTIME | STATX_TYPE, &sx) != 0) continue;
        // The explorer counts every size up to 1,024 bytes as 1,024.
        Entry entry{};
        std::snprintf(entry.name, sizeof entry.name, "%s", e->d_name);
        // The first file (i = 0) has 10 bytes and the one for i = 1,417 has 1,003; both count as
        // 1,024 here, so BySize falls through to the name for them.
        entry.size = std::max<unsigned long long>(sx.stx_size, 1024);
        entries.push_back(entry);
    }
    ::closedir(dir);
    // qsort is not stable, so the order of equal sizes rests on the name comparison in BySize.
    std::qsort(entries.data(), entries.size(), sizeof(Entry), bySize ? BySize : ByName);
    std::vector<std::string> names;
    names.reserve(entries.size());
    for (const Entry& e : entries) names.push_back(e.name);
    return names;
}

// Walks the storage's tree once, from the root to "Desktop" to the added "Bench" folder, and keeps
// the Desktop list, because each later listing names its folder by parent list and index.
struct Ours {
    IExpStorage* storage = nullptr;
    tKWLIST* desktop = nullptr;
    // Index of "Bench" within the Desktop list; stays -1 when no item has that name.
    LONG extra = -1;
    Ours() {
        storage = GetCExpStorageFS(nullptr, 0, nullptr);
        storage->AddRef();
        char folder[260];
        std::snprintf(folder, sizeof folder, "%s", Folder().c_str());
        _EXPMSG m{};
        m.code = EXPMSG_SETEXTRAROOT;
        m.text = "Bench";
        m.buffer = folder;
        storage->Message(&m);
        tKWLIST* root = List(nullptr, 0, "");
        desktop = List(root, 0, "Desktop");
        // The root list is needed only to reach Desktop. The Desktop list stays alive until the
        // destructor, since Names passes it as the parent.
        Free(root);
        for (LONG i = 0; desktop && i < desktop->nItems; ++i) {
            char name[260];
            ExpItem_GetNameField(ExpItem_At(desktop, i), name, sizeof name);
            if (!std::strcmp(name, "Bench")) extra = i;
        }
    }
    ~Ours() {
        // Must precede Release: Free sends a message to the storage for each item.
        Free(desktop);
        storage->Release();
    }
    // The new list travels to the storage as an integer in the message's value field. The caller
    // owns the returned list and hands it to Free.
    tKWLIST* List(tKWLIST* parent, LONG index, const char* treePath) const {
        tKWLIST* out = nullptr;
        ExpItemList_Create(&out);
        _EXPMSG m{};
        m.code = EXPMSG_ENUMERATE;
        m.list = parent;
        m.index = index;
        m.value = reinterpret_cast<ULONG_PTR>(out);
        m.text = treePath;
        storage->Message(&m);
        return out;
    }
    void Free(tKWLIST* list) const {
        for (LONG i = 0; list && i < list->nItems; ++i) {
            _EXPMSG m{};
            // Items are given back one by one through the storage while the list still holds them;
            // the list itself is destroyed only afterwards.
            m.code = EXPMSG_FREEITEM;
            m.list = list;
            m.index = i;
            storage->Message(&m);
        }
        if (list) KwList_Destroy(list);
    }
    // The folder listed (in the explorer's order by name), then sorted by size when asked.
    std::vector<std::string> Names(bool bySize) const {
        tKWLIST* list = List(desktop, extra, "Desktop\\Bench");
        // Views the list's words as item pointers, so the sort below reorders the list in place
        // and Free still finds the same items.
        auto** items = reinterpret_cast<ExpItem**>(list->pItems);
        if (bySize) {
            IExpStorage* s = storage;
            std::stable_sort(items, items + list->nItems, [s](ExpItem* a, ExpItem* b) {
                // Needs a fresh message for each comparison, because value carries the 2 in and
                // the result out. The two items travel in the text and buffer fields.
                _EXPMSG m{};
                m.code = EXPMSG_COMPARE;
                m.text = reinterpret_cast<const char*>(a);
                m.buffer = reinterpret_cast<char*>(b);
                m.value = 2;
                s->Message(&m);
                // The value field is unsigned; without the signed casts a "less than" answer would
                // never test below zero.
                return LONG(LONG_PTR(m.value)) < 0;
            });
        }
        if (kwbench::Fault("listing-drops-last") && list->nItems) --list->nItems;
        std::vector<std::string> names;
        names.reserve(size_t(list->nItems));
        // Copies each name into a string of its own, as the items are freed before the names are
        // returned.
        for (LONG i = 0; i < list->nItems; ++i) names.emplace_back(ExpItem_Name(items[i]));
        Free(list);
        return names;
    }
};

// One instance serves all repetitions, so the tree walk and the folder registration happen once,
// on first use.
Ours& OursOnce() {
    static Ours o;
    return o;
}

void Check(benchmark::State& state, const std::string& row, bool valid) {
    if (!kwbench::Gate(row, valid, "the listing's order differs from readdir + statx + qsort"))
        state.SkipWithError("gate failed");
}

void BM_StorageListByName(benchmark::State& state) {
    bool valid = true;
    for (auto _ : state) {
        const auto names = OursOnce().Names(false);
        benchmark::DoNotOptimize(names.data());
        // Keeps the anchor's own listing, made only for the comparison, out of our time.
        state.PauseTiming();
        // Compares the names and their order. After a first mismatch the && skips further anchor
        // listings, and the row stays invalid.
        valid = valid && names == AnchorList(false);
        state.ResumeTiming();
    }
    Check(state, "BM_StorageListByName", valid);
}

void BM_StorageListBySize(benchmark::State& state) {
    bool valid = true;
    for (auto _ : state) {
        // Times the listing and the sort together, as AnchorList(true) does on the other side.
        const auto names = OursOnce().Names(true);
        benchmark::DoNotOptimize(names.data());
        state.PauseTiming();
        valid = valid && names == AnchorList(true);
        state.ResumeTiming();
    }
    Check(state, "BM_StorageListBySize", valid);
}

void BM_ReaddirStatxQsortByName(benchmark::State& state) {
    // The temporary vector lives until the end of the full expression, so data() still points at
    // live names inside DoNotOptimize.
    for (auto _ : state) benchmark::DoNotOptimize(AnchorList(false).data());
}

void BM_ReaddirStatxQsortBySize(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(AnchorList(true).data());
}

BENCHMARK(BM_StorageListByName)->Repetitions(5)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReaddirStatxQsortByName)->Repetitions(5)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StorageListBySize)->Repetitions(5)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReaddirStatxQsortBySize)->Repetitions(5)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // Status 2 means the program stopped before running anything; a failed gate gives 1 through
    // Finish.
    if (!kwbench::Initialize(&argc, argv, {{"listing-drops-last", "the listing loses its last file"}})) return 2;
    kwbench::MedianReporter rep;
    // The gates sit inside the timed loops, so true makes the benchmarks run even when only the
    // gates are asked for.
    kwbench::Run(&rep, true);
    std::printf("\nRatios (anchor median / ours median; above 1 = ours faster):\n");
    // These strings must equal the benchmark function names, which are the reporter's keys. An
    // anchor median of 12 ms over ours of 8 ms prints 1.50.
    rep.PrintRatio("BM_StorageListByName", "BM_ReaddirStatxQsortByName", "x readdir + statx + qsort (by name)");
    rep.PrintRatio("BM_StorageListBySize", "BM_ReaddirStatxQsortBySize", "x readdir + statx + qsort (by size)");
    benchmark::Shutdown();
    std::string cmd = "rm -rf '" + Folder() + "'";
    (void)std::system(cmd.c_str());
    return kwbench::Finish();
}
