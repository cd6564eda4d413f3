// B24, missing-media search walk: a tree of about 200,000 entries (20 x 20 x 25 folders, 19
// files in each of the 10,000 deepest) made at start in a temporary folder, with the searched
// name in 50 of the folders in varying letter case. Ours: the search's walk (breadth-first,
// each folder opened without following links, listed in name order, every folder entered once,
// the kernel's file systems skipped). Anchor: nftw with FTW_PHYS in the same process and the
// same name test. Reported: ms per walk (median of interleaved repetitions, KW_BENCH_REPS,
// default 7) and the ratio. Gate (a failure is an error: no figures, non-zero exit): both find
// the same set of files.
#include <ftw.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "app/output/mediasearchwalk.h"
#include "bench/harness.h"

namespace {

constexpr int kTop = 20, kMiddle = 20, kLeaves = 25, kFiles = 19, kPlanted = 50;
const char kName[] = "target loop.wav";

std::set<std::string> g_found;

struct Collect final : MediaSearchWalker {
    std::set<std::string>* out;
    explicit Collect(std::set<std::string>* o) : out(o) {}
    void OnFolder(const std::string&) override {}
    void OnMatch(const std::string& folder, const char* name, const struct stat&) override {
        out->insert(folder + "/" + name);
    }
};

int NftwVisit(const char* path, const struct stat* st, int type, struct FTW* ftw) {
    if (type == FTW_F && S_ISREG(st->st_mode) && strcasecmp(path + ftw->base, kName) == 0) g_found.insert(path);
    return 0;
}

// The tree; the planted files' paths in `planted`. Empty root on failure.
std::string MakeTree(std::set<std::string>* planted) {
    char pattern[] = "/tmp/b24-search-XXXXXX";
    if (!mkdtemp(pattern)) return "";
    const std::string root = pattern;
    std::mt19937 rng(24);
    std::set<int> where;
    while (int(where.size()) < kPlanted) where.insert(int(rng() % (kTop * kMiddle * kLeaves)));
    int leaf = 0;
    for (int a = 0; a < kTop; ++a)
        for (int b = 0; b < kMiddle; ++b)
            for (int c = 0; c < kLeaves; ++c, ++leaf) {
                const std::string folder =
                    root + "/top " + std::to_string(a) + "/mid " + std::to_string(b) + "/leaf " + std::to_string(c);
                std::error_code ec;
                std::filesystem::create_directories(folder, ec);
                if (ec) return "";
                for (int f = 0; f < kFiles; ++f) {
                    std::string name = "take " + std::to_string(f) + ".wav";
                    if (f == 0 && where.count(leaf)) {
                        name = kName;
                        if (leaf % 2) name[0] = 'T';
                        planted->insert(folder + "/" + name);
                    }
                    FILE* file = std::fopen((folder + "/" + name).c_str(), "wb");
                    if (!file) return "";
                    std::fclose(file);
                }
            }
    return root;
}

double Ms(const std::function<void()>& f) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
    if (!kwbench::ParseOwn(&argc, argv, {{"search-case", "the walk compares names in their own letter case"}}))
        return 2;
    const char* env = std::getenv("KW_BENCH_REPS");
    const int reps = kwbench::GatesOnly() ? 1 : env ? std::max(1, std::atoi(env)) : 7;
    std::set<std::string> planted;
    const std::string root = MakeTree(&planted);
    if (root.empty()) {
        kwbench::Gate("B24 search", false, "the tree could not be made");
        return kwbench::Finish();
    }
    const std::string wanted = kwbench::Fault("search-case") ? "TARGET LOOP.WAV" : kName;
    std::atomic<bool> stop{false};
    std::set<std::string> ours;
    Collect collect(&ours);
    const MediaSearchWalkResult walked = MediaSearch_Walk({root}, wanted, stop, &collect);
    if (kwbench::Fault("search-case")) {
        // The deliberate fault: only exact letter case.
        for (auto it = ours.begin(); it != ours.end();)
            it = it->compare(it->size() - sizeof kName + 1, std::string::npos, kName) == 0 ? std::next(it) : ours.erase(it);
    }
    g_found.clear();
    nftw(root.c_str(), NftwVisit, 64, FTW_PHYS);
    const bool same = ours == g_found && ours == planted;
    kwbench::Gate("B24 search", same,
                  std::to_string(ours.size()) + " found by the walk, " + std::to_string(g_found.size()) + " by nftw, " +
                      std::to_string(planted.size()) + " planted");
    if (!kwbench::Failed("B24 search") && !kwbench::GatesOnly()) {
        size_t sink = 0;
        const auto timed = kwbench::Interleave(reps, {[&] {
                                                          return Ms([&] {
                                                              std::set<std::string> found;
                                                              Collect c(&found);
                                                              sink += size_t(MediaSearch_Walk({root}, kName, stop, &c).matches);
                                                          });
                                                      },
                                                      [&] {
                                                          return Ms([&] {
                                                              g_found.clear();
                                                              nftw(root.c_str(), NftwVisit, 64, FTW_PHYS);
                                                              sink += g_found.size();
                                                          });
                                                      }});
        const double mine = kwbench::Median(timed[0]), anchor = kwbench::Median(timed[1]);
        const long entries = walked.folders + long(kTop * kMiddle * kLeaves) * kFiles;
        std::printf("B24 missing-media search: %ld entries in %ld folders, %zu matches, load average %.1f (checksum %zu)\n",
                    entries, walked.folders, planted.size(), kwbench::LoadAverage(), sink);
        std::printf("  ours (search walk)       %10.1f ms per walk\n", mine);
        std::printf("  anchor (nftw, FTW_PHYS)  %10.1f ms per walk\n", anchor);
        std::printf("  ratio anchor / ours      %10.2f x\n", mine > 0 ? anchor / mine : 0.0);
    }
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
    return kwbench::Finish();
}
