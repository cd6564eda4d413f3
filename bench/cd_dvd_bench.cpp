// DVD images, two figures, each beside its anchor in the same run (medians of KW_BENCH_REPS,
// default 7; KW_BENCH_SCALE divides the sizes):
// 1. The navigation pack scan of a 1 GiB VOB beside a plain sequential read() of it in 64 KiB
//    blocks (aim: scan / read at least 0.8). The VOB is a 4-second title that ffmpeg and
//    dvdauthor made, repeated back to back. Gate: the scan of dvdauthor's VOB gives exactly the
//    VTS_VOBU_ADMAP dvdauthor wrote, and the large file gives it once per repetition.
// 2. UDF bridge image production of a 4 GiB VIDEO_TS folder, read into nothing, beside
//    `genisoimage -dvd-video -udf -o -` into /dev/null. The folder is our own authoring of one
//    title over four parts, each the 1 GiB VOB (hard links, no copies). Gate: lsdvd reads the
//    same titles from the image of dvdauthor's folder as from the folder.
// Otherwise INVALID and a non-zero exit. --kw-gates-only checks the two gates on the small title
// alone; --kw-faults lists the fault switches.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench/harness.h"
#include "cddrvs/kwcdx/layout/cdtree.h"
#include "cddrvs/kwcdx/dvdvideo/dvdvideo.h"
#include "cddrvs/kwcdx/layout/udffs.h"

namespace {

using Clock = std::chrono::steady_clock;

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string Output(const std::string& command) {
    std::string out;
    if (FILE* p = popen((command + " 2>/dev/null").c_str(), "r")) {
        char b[256];
        size_t n;
        while ((n = fread(b, 1, sizeof b, p)) > 0) out.append(b, n);
        pclose(p);
    }
    return out;
}

std::string TitleLines(const std::string& lsdvd) {
    std::string t;
    size_t at = 0;
    while ((at = lsdvd.find("\nTitle: ", at)) != std::string::npos) {
        const size_t end = lsdvd.find('\n', at + 1);
        t += lsdvd.substr(at + 1, end - at);
        at = end;
    }
    return t;
}

DWORD Be32(const std::string& s, size_t at) {
    DWORD v = 0;
    for (int i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(s[at + size_t(i)]);
    return v;
}

unsigned long long PlainRead(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    std::vector<char> buf(65536);
    unsigned long long total = 0;
    ssize_t n;
    while ((n = read(fd, buf.data(), buf.size())) > 0) total += static_cast<unsigned long long>(n);
    close(fd);
    return total;
}

// A UDF tree of a folder on disk (DVD-Video order), as the folder burner makes it.
void AddFolder(tKWCDTREE* tree, tKWCDNODE* parent, const std::string& path) {
    std::vector<std::filesystem::directory_entry> entries(std::filesystem::directory_iterator(path), {});
    std::sort(entries.begin(), entries.end());
    for (const auto& e : entries) {
        const std::string name = e.path().filename().string();
        const bool folder = e.is_directory();
        const ULONGLONG size = folder ? 0 : e.file_size();
        tKWCDNODE* node = nullptr;
        CdTree_AddNode(tree, parent, name.c_str(), name.c_str(), folder ? nullptr : e.path().c_str(), DWORD(size),
                       DWORD(size >> 32), folder ? FILE_ATTRIBUTE_DIRECTORY : 0, TRUE, &node);
        if (folder && node) AddFolder(tree, node, e.path().string());
    }
}

// Lays the folder out and reads the image; into `out` when given, else into nothing.
unsigned long long UdfImage(const std::string& folder, FILE* out) {
    tKWCDTREE* tree = nullptr;
    CdTree_Create(&tree);
    tKWCDFSCLIENT client{};
    UdfFs_GetClient(&client);
    CdTree_AttachClient(&client, KWUDF_CLIENTID, tree, 0);
    UdfFs_Vol(tree)->mode = KWUDF_MODE_DVDVIDEO;
    UdfFs_SetLabel(UdfFs_Vol(tree), "BENCH");
    AddFolder(tree, tree->root, folder);
    unsigned long long total = 0;
    if (SUCCEEDED(CdTree_Layout(tree, TRUE, FALSE))) {
        std::vector<char> buf(1 << 20);
        const unsigned long long want = 2048ull * tree->imageSize;
        while (total < want) {
            const DWORD n = DWORD(std::min<unsigned long long>(buf.size(), want - total));
            const DWORD got = tree->client.Read(tree->clientContext, buf.data(), n);
            if (out) fwrite(buf.data(), 1, got, out);
            total += got;
            if (got < n) break;
        }
        if (total != want) total = 0;
    }
    CdTree_Reset(tree);
    CdTree_DetachClient(tree);
    CdTree_Destroy(tree);
    return total;
}

// A DVD-Video folder authored by our own code whose one title plays `vob` `parts` times: the
// information files written, the VOB parts hard links of the one file (no copies on disk).
bool AuthorFolder(const std::string& vob, int parts, const std::string& folder) {
    tKWCDTREE* tree = nullptr;
    CdTree_Create(&tree);
    tKWCDFSCLIENT client{};
    UdfFs_GetClient(&client);
    CdTree_AttachClient(&client, KWUDF_CLIENTID, tree, 0);
    tKWDVDVIDEO* video = nullptr;
    bool ok = SUCCEEDED(DvdVideo_Create(&video, tree));
    tKWCDNODE* videoTs = nullptr;
    tKWCDNODE* node = nullptr;
    ok = ok && SUCCEEDED(CdTree_AddNode(tree, tree->root, "AUDIO_TS", "AUDIO_TS", nullptr, 0, 0,
                                        FILE_ATTRIBUTE_DIRECTORY, TRUE, nullptr));
    ok = ok && SUCCEEDED(CdTree_AddNode(tree, tree->root, "VIDEO_TS", "VIDEO_TS", nullptr, 0, 0,
                                        FILE_ATTRIBUTE_DIRECTORY, TRUE, &videoTs));
    ok = ok && SUCCEEDED(CdTree_AddNode(tree, videoTs, "VIDEO_TS.IFO", "VIDEO_TS.IFO", nullptr, 0, 0, 0, TRUE, &node));
    tKWDVDVMG* vmg = nullptr;
    ok = ok && SUCCEEDED(DvdVmg_Init(video, &vmg));
    if (ok) {
        UdfFs_Rec(node)->dvdKind = KWDVDKIND_VMGIFO;
        UdfFs_Rec(node)->model = vmg;
        ok = SUCCEEDED(CdTree_AddNode(tree, videoTs, "VIDEO_TS.BUP", "VIDEO_TS.BUP", nullptr, 0, 0, 0, TRUE, &node));
        if (ok) UdfFs_Rec(node)->dvdKind = KWDVDKIND_VMGBUP;
    }
    tKWDVDVTS* vts = nullptr;
    ok = ok && SUCCEEDED(DvdVts_AddTitleSet(video, &vts));
    for (int i = 0; ok && i < parts; ++i) ok = SUCCEEDED(DvdVts_AddVob(video, vts, vob.c_str()));
    const BYTE time[4] = {0x01, 0x00, 0x00, 0xC0};
    ok = ok && SUCCEEDED(DvdVts_AddSimpleTitle(video, vts, time));
    ok = ok && SUCCEEDED(DvdIfo_UpdateTree(video, tree->root));
    std::filesystem::create_directories(folder + "/AUDIO_TS");
    std::filesystem::create_directories(folder + "/VIDEO_TS");
    for (tKWCDNODE* c : ok ? *videoTs->children : std::vector<tKWCDNODE*>()) {
        const std::string path = folder + "/VIDEO_TS/" + c->name;
        const tKWCDUDFREC* r = UdfFs_Rec(c);
        if (r->inMemory) {
            std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(r->memData),
                                                        std::streamsize(r->memLength));
        } else if (link(c->sourcePath, path.c_str()) != 0) {
            ok = false;
        }
    }
    DvdVideo_Destroy(video);
    CdTree_Reset(tree);
    CdTree_DetachClient(tree);
    CdTree_Destroy(tree);
    return ok;
}


// The scan; the fault switch stands for one that misses a file's last navigation pack.
HRESULT ScanVob(const char* path, std::vector<DWORD>* found, DWORD* sectors) {
    const HRESULT hr = DvdVts_ScanVob(path, 0, found, sectors);
    if (SUCCEEDED(hr) && !found->empty() && kwbench::Fault("dvd-scan-last")) found->pop_back();
    return hr;
}

}  // namespace

int main(int argc, char** argv) {
    if (!kwbench::ParseOwn(&argc, argv,
                           {{"dvd-scan-last", "the navigation pack scan misses a file's last pack"},
                            {"dvd-image-anchor", "the UDF bridge image has no anchor volume descriptor"}}))
        return 2;
    const bool gatesOnly = kwbench::GatesOnly();
    const int scale = std::max(1, std::atoi(std::getenv("KW_BENCH_SCALE") ? std::getenv("KW_BENCH_SCALE") : "1"));
    const int reps = std::max(1, std::atoi(std::getenv("KW_BENCH_REPS") ? std::getenv("KW_BENCH_REPS") : "7"));
    char dir[] = "/tmp/cd-dvd-XXXXXX";
    if (!mkdtemp(dir)) return 1;
    const std::string d = dir, mpg = d + "/in.mpg", dvd = d + "/dvd";
    const std::string make =
        "ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=720x480:rate=30000/1001:duration=4 -f lavfi -i "
        "sine=frequency=440:sample_rate=48000:duration=4 -target ntsc-dvd -ac 2 -b:v 2000k " + mpg +
        " >/dev/null 2>&1 && VIDEO_FORMAT=NTSC dvdauthor -o " + dvd + " -t " + mpg +
        " >/dev/null 2>&1 && VIDEO_FORMAT=NTSC dvdauthor -o " + dvd + " -T >/dev/null 2>&1";
    int rc = 1;
    bool ok = std::system(make.c_str()) == 0;
    // 1. The navigation pack scan.
    const std::string vob = dvd + "/VIDEO_TS/VTS_01_1.VOB", ifo = Slurp(dvd + "/VIDEO_TS/VTS_01_0.IFO");
    std::vector<DWORD> theirs, ours;
    DWORD sectors = 0;
    if (ok && ifo.size() >= 2048) {
        const size_t admap = size_t(Be32(ifo, 0xE4)) * 2048;
        for (DWORD i = 0; i < (Be32(ifo, admap) - 3) / 4; ++i) theirs.push_back(Be32(ifo, admap + 4 + 4 * i));
        ok = SUCCEEDED(ScanVob(vob.c_str(), &ours, &sectors)) && ours == theirs && !ours.empty();
    }
    const std::string piece = ok ? Slurp(vob) : std::string();
    const std::string big = d + "/big.vob";
    unsigned long long size = 0;
    int copies = 0;
    if (ok && !gatesOnly) {
        std::ofstream out(big, std::ios::binary);
        const unsigned long long target = (1ull << 30) / unsigned(scale);
        while (size + piece.size() <= target) {
            out.write(piece.data(), std::streamsize(piece.size()));
            size += piece.size();
            ++copies;
        }
        ok = bool(out);
    }
    if (!ok) {
        std::printf("ERROR: INVALID: the scan of dvdauthor's VOB is not its VTS_VOBU_ADMAP\n");
    } else if (gatesOnly) {
        std::printf("gate: %zu VOBU addresses = dvdauthor's VTS_VOBU_ADMAP\n", ours.size());
    } else {
        std::printf("gate: %zu VOBU addresses = dvdauthor's VTS_VOBU_ADMAP; the VOB repeated %d times to %.1f MB\n",
                    ours.size(), copies, size / 1e6);
        std::vector<double> scan, plain;
        PlainRead(big);
        for (int r = 0; r < reps; ++r) {
            auto t = Clock::now();
            std::vector<DWORD> found;
            DWORD n = 0;
            ScanVob(big.c_str(), &found, &n);
            scan.push_back(Seconds(t));
            if (found.size() != ours.size() * size_t(copies)) ok = false;
            t = Clock::now();
            if (PlainRead(big) != size) ok = false;
            plain.push_back(Seconds(t));
        }
        const double mb = size / 1e6;
        std::printf("%-32s %8.1f MB/s\n", "navigation pack scan (ours)", mb / Median(scan));
        std::printf("%-32s %8.1f MB/s   scan / read %.2f (aim at least 0.8)\n", "read() 64 KiB blocks",
                    mb / Median(plain), Median(plain) / Median(scan));
        if (!ok) std::printf("INVALID: a repetition found other addresses or read short\n");
    }
    std::filesystem::remove(big);
    // 2. Image production.
    if (ok) {
        const std::string image = d + "/small.iso";
        FILE* f = fopen(image.c_str(), "wb");
        ok = f && UdfImage(dvd, f) > 0;
        if (f) fclose(f);
        // The fault switch stands for an image whose UDF anchor (sector 256) is not written.
        if (ok && kwbench::Fault("dvd-image-anchor"))
            if (FILE* g = fopen(image.c_str(), "r+b")) {
                const std::vector<char> zero(2048, 0);
                fseek(g, 256L * 2048, SEEK_SET);
                fwrite(zero.data(), 1, zero.size(), g);
                fclose(g);
            }
        const std::string a = TitleLines(Output("lsdvd " + image)), b = TitleLines(Output("lsdvd " + dvd));
        ok = ok && !a.empty() && a == b;
        std::filesystem::remove(image);
        if (!ok) std::printf("ERROR: INVALID: lsdvd reads other titles from the image than from the folder\n");
        else std::printf("gate: lsdvd reads the same titles from the image as from the folder\n");
    }
    if (ok && !gatesOnly) {
        // Our own authoring of a title that plays the 1 GiB VOB four times: about 4 GiB.
        const std::string four = d + "/four";
        {
            std::ofstream out(big, std::ios::binary);
            for (int i = 0; i < copies; ++i) out.write(piece.data(), std::streamsize(piece.size()));
        }
        ok = AuthorFolder(big, 4, four);
        std::filesystem::remove(big);
        std::vector<double> udf, anchor;
        unsigned long long bytes = 0;
        const std::string cmd = "genisoimage -quiet -dvd-video -udf -o - " + four + " > /dev/null 2>&1";
        UdfImage(four, nullptr);  // into the page cache
        for (int r = 0; r < reps && ok; ++r) {
            auto t = Clock::now();
            bytes = UdfImage(four, nullptr);
            udf.push_back(Seconds(t));
            if (!bytes) ok = false;
            t = Clock::now();
            if (std::system(cmd.c_str()) != 0) ok = false;
            anchor.push_back(Seconds(t));
        }
        if (ok) {
            const double mb = bytes / 1e6;
            std::printf("image: %.1f MB, %d repetitions, medians\n", mb, reps);
            std::printf("%-32s %8.1f MB/s\n", "UDF bridge image (ours)", mb / Median(udf));
            std::printf("%-32s %8.1f MB/s   ours / theirs %.2f\n", "genisoimage -dvd-video -udf", mb / Median(anchor),
                        Median(anchor) / Median(udf));
        } else {
            std::printf("INVALID: an image came out short or genisoimage failed\n");
        }
    }
    rc = ok ? 0 : 1;
    std::filesystem::remove_all(dir);
    return rc;
}
