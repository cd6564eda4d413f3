// Data disc image production: a tree of 20,000 files of 1 to 64 KiB (in 100 folders) and 20 of
// 50 MiB, made at start in a temporary folder (KW_BENCH_SCALE divides the counts and sizes, for
// small disks). Ours: the layout tree with the ISO 9660 / Joliet builder, laid out (small files
// copied into the cache) and the whole image read through the read pool and cache into a buffer
// that is thrown away. Anchors in the same run, interleaved: xorriso -as mkisofs -J -o - (libisofs)
// into a pipe that discards, and a plain tar of the tree into the same pipe. Reported: MB/s of
// image (median of KW_BENCH_REPS, default 7) and the ratios. Gate: the one-file volume of the
// burner's first check (TESTVOL, a.txt of 100 bytes) read by isoinfo: volume size 300, A.TXT;1
// at 26, the Joliet file equal to its source; otherwise INVALID and a non-zero exit.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench/harness.h"
#include "cddrvs/kwcdx/layout/cdtree.h"
#include "cddrvs/kwcdx/layout/isofs.h"
#include "kernel/foundation/kwlist.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string Run(const std::string& command) {
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        pclose(p);
    }
    return out;
}

struct Volume {
    tKWCDTREE* tree = nullptr;
    tKWCDISOVOL* vol = nullptr;
    explicit Volume(const char* label) {
        CdTree_Create(&tree);
        tKWCDFSCLIENT client{};
        IsoFs_GetClient(&client);
        CdTree_AttachClient(&client, 0, tree, 0);
        vol = static_cast<tKWCDISOVOL*>(tree->clientContext);
        vol->mode = KWISO_MODE_JOLIET;
        std::snprintf(vol->volumeId, sizeof vol->volumeId, "%s", label);
    }
    ~Volume() {
        CdTree_Reset(tree);
        CdTree_DetachClient(tree);
        CdTree_Destroy(tree);
    }
};

// Adds every file under `root` (relative destination paths with backslashes).
void AddTree(tKWCDTREE* tree, const std::string& root) {
    tKWLIST* items = nullptr;
    KwList_CreateExZ(&items, sizeof(KWCDITEM), 0, 1024, KWLIST_ARRAY | KWLIST_ANYTHREAD, 0, 0, 0);
    for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
        if (!e.is_regular_file()) continue;
        KWCDITEM item{};
        std::string rel = e.path().string().substr(root.size());
        std::replace(rel.begin(), rel.end(), '/', '\\');
        std::snprintf(item.source, sizeof item.source, "%s", e.path().c_str());
        std::snprintf(item.destination, sizeof item.destination, "%s", rel.c_str());
        KwList_InsertList(items, items->nItems, &item, 1);
    }
    CdTree_AddItems(tree, items);
    KwList_Destroy(items);
}

// Lays out and reads the whole image; the bytes of the image, 0 on failure.
ULONGLONG OurImage(const std::string& root) {
    Volume v("BENCH");
    AddTree(v.tree, root);
    if (FAILED(CdTree_Layout(v.tree, TRUE, FALSE))) return 0;
    const ULONGLONG total = ULONGLONG(v.tree->imageSize) * 2048;
    std::vector<char> buf(26 * 2048 * 8);
    ULONGLONG done = 0;
    while (done < total) {
        const DWORD n = DWORD(std::min<ULONGLONG>(buf.size(), total - done));
        if (v.tree->client.Read(v.tree->clientContext, buf.data(), n) != n) return 0;
        done += n;
    }
    return total;
}

bool Gate() {
    char dir[] = "/tmp/cd-iso-gate-XXXXXX";
    if (!mkdtemp(dir)) return false;
    const std::string src = std::string(dir) + "/a.txt", iso = std::string(dir) + "/out.iso";
    std::string body(100, 'q');
    for (size_t i = 0; i < body.size(); ++i) body[i] = char('a' + i % 26);
    std::ofstream(src, std::ios::binary) << body;
    bool ok = false;
    {
        Volume v("TESTVOL");
        tKWCDNODE* n = nullptr;
        CdTree_AddNode(v.tree, v.tree->root, nullptr, "a.txt", src.c_str(), 100, 0, 0, FALSE, &n);
        if (SUCCEEDED(CdTree_Layout(v.tree, TRUE, FALSE))) {
            std::string image(size_t(v.tree->imageSize) * 2048, '\0');
            if (v.tree->client.Read(v.tree->clientContext, image.data(), DWORD(image.size())) == image.size()) {
                // The fault switch stands for an image whose file data is one byte off.
                if (kwbench::Fault("iso-file-byte")) image[26 * 2048 + 99] ^= 1;
                std::ofstream(iso, std::ios::binary) << image;
                ok = image.size() == 614400;
            }
        }
    }
    const std::string d = Run("isoinfo -d -i " + iso + " 2>&1");
    const std::string l = Run("isoinfo -l -i " + iso + " 2>&1");
    ok = ok && d.find("Volume id: TESTVOL") != std::string::npos && d.find("Volume size is: 300") != std::string::npos &&
         d.find("Joliet with UCS level 1") != std::string::npos && l.find("[     26 00]  A.TXT;1") != std::string::npos &&
         Run("isoinfo -J -i " + iso + " -x /a.txt") == body;
    std::filesystem::remove_all(dir);
    return ok;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    if (!kwbench::ParseOwn(&argc, argv, {{"iso-file-byte", "the image's copy of a file has its last byte wrong"}}))
        return 2;
    if (!Gate()) {
        std::printf("ERROR: INVALID: the one-file volume does not read back as isoinfo expects it\n");
        return 1;
    }
    std::printf("gate: the one-file volume reads back with isoinfo (size 300, A.TXT;1 at 26, Joliet data equal)\n");
    if (kwbench::GatesOnly()) return 0;
    const int scale = std::max(1, std::atoi(std::getenv("KW_BENCH_SCALE") ? std::getenv("KW_BENCH_SCALE") : "1"));
    const int reps = std::max(1, std::atoi(std::getenv("KW_BENCH_REPS") ? std::getenv("KW_BENCH_REPS") : "7"));
    char dir[] = "/tmp/cd-iso-bench-XXXXXX";
    if (!mkdtemp(dir)) return 1;
    const std::string root = std::string(dir) + "/tree";
    std::mt19937 rng(1);
    std::vector<char> noise(64 << 20);
    for (char& c : noise) c = char(rng());
    const int small = 20000 / scale, large = std::max(1, 20 / scale);
    const size_t largeSize = size_t(50 << 20) / size_t(scale);
    for (int i = 0; i < small; ++i) {
        const std::string folder = root + "/folder " + std::to_string(i % 100);
        std::filesystem::create_directories(folder);
        const size_t size = 1 + rng() % (64 * 1024);
        std::ofstream(folder + "/file " + std::to_string(i) + ".dat", std::ios::binary)
            .write(noise.data() + rng() % (noise.size() - size), std::streamsize(size));
    }
    std::filesystem::create_directories(root + "/large");
    for (int i = 0; i < large; ++i)
        std::ofstream(root + "/large/big " + std::to_string(i) + ".bin", std::ios::binary)
            .write(noise.data() + (size_t(i) * 4099) % (noise.size() - largeSize), std::streamsize(largeSize));
    std::printf("tree: %d files of 1 to 64 KiB in 100 folders, %d of %zu MiB\n", small, large, largeSize >> 20);

    std::vector<double> ours, xorriso, tar;
    ULONGLONG imageBytes = 0;
    const bool haveXorriso = !Run("command -v xorriso").empty();
    for (int r = 0; r < reps; ++r) {
        auto t0 = Clock::now();
        imageBytes = OurImage(root);
        auto t1 = Clock::now();
        if (!imageBytes) {
            std::printf("INVALID: the image could not be produced\n");
            std::filesystem::remove_all(dir);
            return 1;
        }
        ours.push_back(std::chrono::duration<double>(t1 - t0).count());
        if (haveXorriso) {
            t0 = Clock::now();
            std::system(("xorriso -as mkisofs -quiet -J -o - " + root + " 2>/dev/null | cat >/dev/null").c_str());
            xorriso.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
        }
        t0 = Clock::now();
        std::system(("tar cf - -C " + root + " . | cat >/dev/null").c_str());
        tar.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
    }
    const double mb = double(imageBytes) / 1e6;
    std::printf("image: %.1f MB, %d repetitions, medians\n", mb, reps);
    std::printf("%-34s %8.1f MB/s\n", "ours (layout + read)", mb / Median(ours));
    if (haveXorriso)
        std::printf("%-34s %8.1f MB/s   ours / anchor %.2f\n", "xorriso -as mkisofs -J -o -", mb / Median(xorriso),
                    Median(xorriso) / Median(ours));
    std::printf("%-34s %8.1f MB/s   ours / anchor %.2f\n", "tar cf - (plain read)", mb / Median(tar),
                Median(tar) / Median(ours));
    std::printf("aim: 16x DVD, about 22 MB/s\n");
    std::filesystem::remove_all(dir);
    return 0;
}
