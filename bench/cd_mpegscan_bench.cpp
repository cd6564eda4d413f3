// The MPEG pack scan of the Video CD inspection over a 1 GiB program stream (KW_BENCH_SCALE
// divides the size), beside a plain sequential read of the same file with read() in 64 KiB
// blocks, interleaved in the same run. The stream is a Video CD stream made by ffmpeg, repeated
// back to back up to the size. Reported: MB/s of each (median of KW_BENCH_REPS, default 7), the
// ratio scan / plain read (aim at least 0.8), and the read pool alone, which feeds the scan.
// Gate: the pack count equals size / 2,324, both of the stream ffmpeg made and of the large
// file; otherwise INVALID and a non-zero exit.
#include <fcntl.h>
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
#include "cddrvs/kwcdx/readpool/readpool.h"
#include "cddrvs/kwcdx/burners/vcdmpeg.h"

namespace {

using Clock = std::chrono::steady_clock;

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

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

// The read pool alone, drained in 64 KiB windows as the MPEG reader fills them.
unsigned long long PoolRead(const std::string& path) {
    tKWREADPOOL* pool = nullptr;
    if (FAILED(ReadPool_Create(4, 0x20000, &pool))) return 0;
    unsigned long long total = 0;
    if (SUCCEEDED(ReadPool_Open(pool, path.c_str(), 0, KWREADPOOL_TOEND, 4))) {
        std::vector<char> buf(65536);
        DWORD got = 0;
        while (SUCCEEDED(ReadPool_Read(pool, buf.data(), DWORD(buf.size()), &got)) && got > 0) total += got;
        ReadPool_CloseFile(pool);
    }
    ReadPool_Destroy(pool);
    return total;
}

// The scan; the fault switch stands for one that misses the last pack of a file.
HRESULT CountPacks(const char* path, UINT* packs) {
    const HRESULT hr = VcdMpeg_CountPacks(path, packs);
    if (SUCCEEDED(hr) && *packs > 0 && kwbench::Fault("mpegscan-last-pack")) --*packs;
    return hr;
}

}  // namespace

int main(int argc, char** argv) {
    if (!kwbench::ParseOwn(&argc, argv, {{"mpegscan-last-pack", "the pack scan misses the last pack of a file"}}))
        return 2;
    // Gates only: the large file at a 64th of its size, no timing.
    const char* scaleText = kwbench::GatesOnly() ? "64" : std::getenv("KW_BENCH_SCALE");
    const int scale = std::max(1, std::atoi(scaleText ? scaleText : "1"));
    const int reps = std::max(1, std::atoi(std::getenv("KW_BENCH_REPS") ? std::getenv("KW_BENCH_REPS") : "7"));
    char dir[] = "/tmp/cd-mpegscan-XXXXXX";
    if (!mkdtemp(dir)) return 1;
    const std::string small = std::string(dir) + "/in.mpg", big = std::string(dir) + "/big.mpg";
    const std::string make = "ffmpeg -v error -y -f lavfi -i testsrc=size=352x240:rate=30000/1001 -f lavfi -i "
                             "sine=sample_rate=44100 -t 4 -target ntsc-vcd " + small + " >/dev/null 2>&1";
    int rc = 1;
    std::string piece;
    if (std::system(make.c_str()) == 0) {
        std::ifstream in(small, std::ios::binary);
        piece.assign(std::istreambuf_iterator<char>(in), {});
    }
    UINT packs = 0;
    bool ok = !piece.empty() && piece.size() % KWVCD_PACK_BYTES == 0 &&
              SUCCEEDED(CountPacks(small.c_str(), &packs)) && packs == piece.size() / KWVCD_PACK_BYTES;
    const unsigned long long target = (1ull << 30) / unsigned(scale);
    unsigned long long size = 0;
    if (ok) {
        std::ofstream out(big, std::ios::binary);
        while (size + piece.size() <= target) {
            out.write(piece.data(), std::streamsize(piece.size()));
            size += piece.size();
        }
        ok = bool(out);
    }
    if (ok) {
        ok = SUCCEEDED(CountPacks(big.c_str(), &packs)) && packs == size / KWVCD_PACK_BYTES;
    }
    if (!ok) {
        std::printf("ERROR: INVALID: the pack count of the Video CD stream is not size / 2,324\n");
    } else if (kwbench::GatesOnly()) {
        std::printf("gate: %u packs = size / 2,324 of the ffmpeg stream repeated to %.1f MB\n", packs, size / 1e6);
        rc = 0;
    } else {
        std::printf("gate: %u packs = size / 2,324 of the ffmpeg stream repeated to %.1f MB\n", packs, size / 1e6);
        std::vector<double> scan, plain, pooled;
        PlainRead(big);  // into the page cache
        for (int r = 0; r < reps; ++r) {
            auto t = Clock::now();
            UINT n = 0;
            CountPacks(big.c_str(), &n);
            scan.push_back(Seconds(t));
            if (n != packs) ok = false;
            t = Clock::now();
            if (PlainRead(big) != size) ok = false;
            plain.push_back(Seconds(t));
            t = Clock::now();
            if (PoolRead(big) != size) ok = false;
            pooled.push_back(Seconds(t));
        }
        const double mb = size / 1e6;
        std::printf("file: %.1f MB, %d repetitions, medians\n", mb, reps);
        std::printf("%-26s %8.1f MB/s\n", "pack scan (ours)", mb / Median(scan));
        std::printf("%-26s %8.1f MB/s   scan / read %.2f\n", "read() 64 KiB blocks", mb / Median(plain),
                    Median(plain) / Median(scan));
        std::printf("%-26s %8.1f MB/s   (the reader's feed alone)\n", "read pool, 64 KiB windows", mb / Median(pooled));
        std::printf("aim: scan / read at least 0.8\n");
        if (!ok) std::printf("INVALID: a repetition counted differently or read short\n");
        rc = ok ? 0 : 1;
    }
    std::filesystem::remove_all(dir);
    return rc;
}
