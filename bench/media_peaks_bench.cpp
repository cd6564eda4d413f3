// Peak file build of 3- and 60-minute stereo 16- and 24-bit WAV files (made in /tmp by the
// set-up and deleted afterwards), beside libsndfile decoding with a plain min/max of 256
// frames and beside merely reading the file (the I/O limit), interleaved in the same run,
// 7 repetitions, medians. Gate: every record of the built peak file equals a direct min/max
// of its frames (the last, partial record included); a failed gate is an error (no figures,
// non-zero exit). Ours, the plain read and the anchor run interleaved, the order rotated.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bench/harness.h"
#include "kernel/media/peaks/audiopeak.h"
#ifdef KW_BENCH_SNDFILE
#include <sndfile.h>
#endif

namespace {

// kSpp serves as the frames per record passed to the build, the window of the libsndfile run and
// the record count in Gate, so these agree only while they share it. kReps is odd, which gives
// Median a true middle value.
constexpr int kRate = 44100, kSpp = 256, kReps = 7;

// Both helpers write the bytes in host order, which matches the little-endian WAV fields only on a
// little-endian machine.
void Put32(FILE* f, uint32_t v) { fwrite(&v, 4, 1, f); }
void Put16(FILE* f, uint16_t v) { fwrite(&v, 2, 1, f); }

// Stereo noise with a slow sine, written field by field as a plain PCM WAV.
bool MakeWav(const std::string& path, int bits, long frames) {
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return false;
    const int bytes = bits / 8, align = 2 * bytes;
    const uint64_t data = uint64_t(frames) * align;
    fwrite("RIFF", 1, 4, f);
    // The RIFF size leaves out the first 8 bytes of the 44-byte header, hence 36 plus the data.
    // The longest case, 158,760,077 frames of 6 bytes, gives 952,560,462 bytes and still fits 32
    // bits.
    Put32(f, uint32_t(36 + data));
    fwrite("WAVEfmt ", 1, 8, f);
    Put32(f, 16);
    Put16(f, 1);
    Put16(f, 2);
    Put32(f, kRate);
    Put32(f, kRate * align);
    Put16(f, uint16_t(align));
    Put16(f, uint16_t(bits));
    fwrite("data", 1, 4, f);
    Put32(f, uint32_t(data));
    // The fixed seed makes the samples the same in every run, so figures from different runs rest
    // on equal input.
    std::mt19937 rng(7);
    std::vector<uint8_t> block(size_t(65536) * align);
    for (long done = 0; done < frames;) {
        const long n = std::min<long>(65536, frames - done);
        // i counts samples, not frames. Both channels of a frame share the time i / 2, and so the
        // sine, but each draws its own noise.
        for (long i = 0; i < n * 2; ++i) {
            const double t = double(done + i / 2) / kRate;
            // The noise term lies in -1 to 1 before scaling, so the sum stays within 0.6 + 0.35 =
            // 0.95 of the 24-bit range and cannot overflow it.
            const int32_t v = int32_t((std::sin(t * 3.0) * 0.6 + (int32_t(rng()) / 2147483648.0) * 0.35) * 8388607.0);
            if (bytes == 2) {
                // Dropping the low 8 bits keeps the top 16 of the same 24-bit value that the other
                // branch stores whole, low byte first.
                const int16_t s = int16_t(v >> 8);
                std::memcpy(&block[size_t(i) * 2], &s, 2);
            } else {
                block[size_t(i) * 3] = uint8_t(v);
                block[size_t(i) * 3 + 1] = uint8_t(v >> 8);
                block[size_t(i) * 3 + 2] = uint8_t(v >> 16);
            }
        }
        fwrite(block.data(), size_t(n) * align, 1, f);
        done += n;
    }
    return fclose(f) == 0;
}

double Seconds(std::chrono::steady_clock::time_point a) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - a).count();
}

double OursBuild(const std::string& wav) {
    const auto t = std::chrono::steady_clock::now();
    IKwAudioPeak* peak = nullptr;
    KwAudioPeak_CreateInstance(&peak, nullptr, wav.c_str(), nullptr, kSpp, -1, 0);
    // A peak file from an earlier repetition is still on disk here, since main removes it only
    // after all repetitions. With no instance the result is E_FAIL, which takes the same path as a
    // failed build.
    const HRESULT hr = peak ? peak->BuildPeaks(KWAUDIOPEAKBUILD_16BIT | KWAUDIOPEAKBUILD_FORCE, nullptr) : E_FAIL;
    if (peak) peak->Release();
    // The clock is read after Release, so creating and releasing the instance count as part of the
    // build time.
    const double s = Seconds(t);
    // -1 marks a failure; main accepts only times above zero.
    return FAILED(hr) ? -1 : s;
}

double PlainRead(const std::string& wav) {
    const auto t = std::chrono::steady_clock::now();
    const int fd = open(wav.c_str(), O_RDONLY);
    std::vector<char> buf(1 << 20);
    size_t total = 0;
    for (ssize_t n; (n = read(fd, buf.data(), buf.size())) > 0;) total += size_t(n);
    close(fd);
    // The volatile store makes the byte count an observable result, so it is not dropped as
    // unused.
    volatile size_t sink = total;
    (void)sink;
    return Seconds(t);
}

#ifdef KW_BENCH_SNDFILE
// libsndfile decode to 32-bit integers and a plain scalar min/max of each 256 frames.
double SndfileMinMax(const std::string& wav, std::vector<int16_t>* records) {
    const auto t = std::chrono::steady_clock::now();
    SF_INFO info{};
    SNDFILE* sf = sf_open(wav.c_str(), SFM_READ, &info);
    if (!sf) return -1;
    // Room for 64 whole records of 256 stereo frames. As full reads are a multiple of kSpp, no
    // record straddles two reads, and only the end of the file gives a short one.
    std::vector<int> buf(size_t(kSpp) * 64 * 2);
    records->clear();
    sf_count_t got;
    while ((got = sf_readf_int(sf, buf.data(), kSpp * 64)) > 0) {
        for (sf_count_t r = 0; r < got; r += kSpp) {
            int mn[2] = {32767, 32767}, mx[2] = {-32768, -32768};
            for (sf_count_t f = r; f < std::min<sf_count_t>(got, r + kSpp); ++f)
                for (int c = 0; c < 2; ++c) {
                    // libsndfile scales integers to the full 32-bit range whatever the file's
                    // width, so the shift yields the top 16 bits for 16- and 24-bit files alike.
                    const int v = buf[size_t(f) * 2 + c] >> 16;
                    mn[c] = std::min(mn[c], v);
                    mx[c] = std::max(mx[c], v);
                }
            records->insert(records->end(), {int16_t(mn[0]), int16_t(mx[0]), int16_t(mn[1]), int16_t(mx[1])});
        }
    }
    sf_close(sf);
    return Seconds(t);
}
#endif

// Every record of the peak file against a direct min/max of the frames the build spread
// over it (record k ends after ceil((k + 1) x step / 16,384) frames; the last at the end).
bool Gate(const std::string& wav, int bits, long frames) {
    std::vector<uint8_t> kwk;
    {
        FILE* f = fopen((wav.substr(0, wav.size() - 4) + ".kwk").c_str(), "rb");
        if (!f) return false;
        fseek(f, 0, SEEK_END);
        kwk.resize(size_t(ftell(f)));
        fseek(f, 0, SEEK_SET);
        // A short read empties the buffer, so the size test below rejects it.
        if (fread(kwk.data(), 1, kwk.size(), f) != kwk.size()) kwk.clear();
        fclose(f);
    }
    const long records = (frames + kSpp - 1) / kSpp;
    // A 64-byte header, then 8 bytes a record: a 16-bit minimum and maximum for each of two
    // channels. For 3 minutes, 7,938,077 frames make 31,009 records and 248,136 bytes.
    if (kwk.size() != 64 + size_t(records) * 8) return false;
    // Average frames per record in 1/16,384ths, rounded to nearest. The 3-minute case gives
    // 4,194,184, slightly under 256 x 16,384 = 4,194,304, because the shortfall of the last record
    // is spread over all of them.
    const long long step = (long long)((double(frames) * 16384 + double(records / 2)) / double(records));
    FILE* f = fopen(wav.c_str(), "rb");
    fseek(f, 44, SEEK_SET);
    const int bytes = bits / 8;
    std::vector<uint8_t> raw(size_t(frames) * 2 * bytes);
    const bool read = fread(raw.data(), 1, raw.size(), f) == raw.size();
    fclose(f);
    if (!read) return false;
    // Takes the upper two bytes of a sample, skipping the lowest one at 24 bits; the cast to
    // int16_t restores the sign.
    auto top16 = [&](long fr, int c) {
        const uint8_t* p = raw.data() + (size_t(fr) * 2 + c) * bytes;
        return bytes == 2 ? int(int16_t(p[0] | p[1] << 8)) : int(int16_t(p[1] | p[2] << 8));
    };
    long from = 0;
    for (long k = 0; k < records; ++k) {
        // In the 3-minute case records 0 and 1 end at 256 and 512, but the lag of 120/16,384 frame
        // a record adds up, so record 136 ends at 35,071 instead of 35,072. The last record takes
        // the exact length, so rounding in step leaves no frame out.
        const long to = k == records - 1 ? frames : long(((k + 1) * step + 16383) / 16384);
        for (int c = 0; c < 2; ++c) {
            int mn = 32767, mx = -32768;
            // Each record after the first also takes in the last frame of the one before: record 1
            // covers frames 255 to 511. Without this overlap the expected values would differ from
            // the built ones wherever that frame is the extreme.
            for (long fr = std::max(0L, from - (k ? 1 : 0)); fr < to; ++fr) {
                mn = std::min(mn, top16(fr, c));
                mx = std::max(mx, top16(fr, c));
            }
            const uint8_t* r = kwk.data() + 64 + size_t(k) * 8 + c * 4;
            if (int16_t(r[0] | r[1] << 8) != mn || int16_t(r[2] | r[3] << 8) != mx) {
                std::printf("record %ld channel %d: %d %d, direct %d %d\n", k, c, int16_t(r[0] | r[1] << 8),
                            int16_t(r[2] | r[3] << 8), mn, mx);
                return false;
            }
        }
        from = to;
    }
    return from == frames;
}

// Takes a copy, so the caller's order survives the sort. The list must not be empty; an even count
// would give the upper of the two middle values.
double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

// The fault switch stands for a build that leaves the partial last record empty.
void DropLastRecord(const std::string& wav) {
    // Opening for update overwrites in place and keeps the length, so the size test in Gate still
    // passes and the comparison of values has to catch the fault.
    FILE* f = fopen((wav.substr(0, wav.size() - 4) + ".kwk").c_str(), "r+b");
    if (!f) return;
    fseek(f, -8, SEEK_END);
    const uint8_t zero[8] = {};
    fwrite(zero, 1, 8, f);
    fclose(f);
}

int main(int argc, char** argv) {
    if (!kwbench::ParseOwn(&argc, argv, {{"peakfile-drop-last", "the build leaves the partial last record empty"}}))
        return 2;
    std::printf("media_peaks_bench: peak file build, %d frames a record, %d repetitions interleaved, medians\n",
                kSpp, kReps);
    struct Case {
        int minutes, bits;
    };
    const Case cases[] = {{3, 16}, {3, 24}, {60, 16}, {60, 24}};
    for (const Case& c : cases) {
        // Lengths off the record grid, so that the last record is partial.
        const long frames = long(c.minutes) * 60 * kRate + 77;
        const std::string wav = "/tmp/kw_peaks_bench_" + std::to_string(c.minutes) + "m" + std::to_string(c.bits) + ".wav";
        const std::string kwk = wav.substr(0, wav.size() - 4) + ".kwk";
        if (!MakeWav(wav, c.bits, frames)) {
            kwbench::Gate(wav, false, "cannot write the test file");
            continue;
        }
        std::vector<double> ours, plain, anchor;
        std::vector<int16_t> records;
        bool ok = true;
        const int reps = kwbench::GatesOnly() ? 1 : kReps;
        for (int r = 0; r < reps && ok; ++r) {
            for (int k = 0; k < 3; ++k) {
                // Repetition 0 runs plain read, build, anchor; repetition 1 starts with the build,
                // repetition 2 with the anchor. This keeps one contender from always profiting
                // from the file cache the one before it warmed.
                const int e = (k + r) % 3;
                if (e == 0) plain.push_back(PlainRead(wav));
                if (e == 1) ours.push_back(OursBuild(wav));
#ifdef KW_BENCH_SNDFILE
                if (e == 2) anchor.push_back(SndfileMinMax(wav, &records));
#endif
            }
            // Each repetition runs the build exactly once, so back() is its own time; a failure
            // ends the repetitions.
            ok = ours.back() > 0;
        }
        // Done after the timed runs and before the gate, so the fault alters the checked file but
        // no measurement.
        if (kwbench::Fault("peakfile-drop-last")) DropLastRecord(wav);
        const std::string row = std::to_string(c.minutes) + " min " + std::to_string(c.bits) + "-bit";
        // After a failed build the short circuit skips the comparison, and the row is still
        // reported as failed.
        const bool gate = kwbench::Gate(row, ok && Gate(wav, c.bits, frames), "a record differs from a direct min/max");
        const double audio = double(frames) / kRate;
        const double mo = Median(ours), mp = Median(plain);
        if (!gate) {
            std::printf("%2d min %d-bit stereo: ERROR: gate failed, no figures\n", c.minutes, c.bits);
            std::remove(wav.c_str());
            std::remove(kwk.c_str());
            continue;
        }
        std::printf("%2d min %d-bit stereo: build %.3f s (%.0fx real time, %.2fx plain read %.3f s)", c.minutes,
                    c.bits, mo, audio / mo, mo / mp, mp);
        // Without KW_BENCH_SNDFILE nothing is ever added to anchor, and the row ends after our own
        // figures.
        if (!anchor.empty()) {
            const double ma = Median(anchor);
            std::printf("; libsndfile+min/max %.3f s (%.0fx real time); ours/anchor %.2f", ma, audio / ma, mo / ma);
        }
        std::printf("\n");
        std::remove(wav.c_str());
        std::remove(kwk.c_str());
    }
    return kwbench::Finish();
}
