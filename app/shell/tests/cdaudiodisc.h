// An audio disc for the CD tests of the program, made at test time for the image drive: track 1
// a 1 kHz sine of 2 s (150 blocks), track 2 a 440 Hz sine of 1 s, in one raw image with its cue
// sheet. The folder's disc.cue is what cd-info reads for an independent disc id.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "cddrvs/kwcdi/kwcdi.h"
#include "cddrvs/kwcdi/tests/mixeddisc.h"
#include "testing/testenv.h"
#include "testing/tools.h"

namespace cdaudio {

inline cdmixed::MixedDisc MakeAudioDisc(const std::string& name) {
    cdmixed::MixedDisc d;
    d.folder = kwtest::MakeTempDir(name);
    d.bin = d.folder + "/disc.bin";
    d.cue = d.folder + "/disc.cue";
    std::string image, cue = "FILE \"disc.bin\" BINARY\n";
    const struct {
        int seconds, hz;
    } tracks[] = {{2, 1000}, {1, 440}};
    for (int k = 0; k < 2; ++k) {
        const std::string raw = d.folder + "/t" + std::to_string(k) + ".raw";
        char effects[64];
        std::snprintf(effects, sizeof effects, "synth %d sine %d vol 0.5", tracks[k].seconds, tracks[k].hz);
        EXPECT_TRUE(kwtest::SoxMake(raw, "-n -r 44100 -c 2 -b 16 -e signed-integer -L -t raw", effects));
        const std::string pcm = cdmixed::ReadBytes(raw);
        std::remove(raw.c_str());
        EXPECT_EQ(pcm.size(), size_t(tracks[k].seconds) * 75 * 2352);
        const DWORD start = DWORD(image.size() / 2352);
        d.starts.push_back(start);
        d.lengths.push_back(DWORD(pcm.size() / 2352));
        image += pcm;
        char line[96];
        std::snprintf(line, sizeof line, "  TRACK %02d AUDIO\n    INDEX 01 %02u:%02u:%02u\n", k + 1, unsigned(start / 4500),
                      unsigned(start / 75 % 60), unsigned(start % 75));
        cue += line;
    }
    std::ofstream(d.bin, std::ios::binary) << image;
    std::ofstream(d.cue, std::ios::binary) << cue;
    return d;
}

// The image drive's folder of synthesised track files, written by a scan of the devices.
inline std::string TrackFolder() {
    tKWLIST* list = nullptr;
    std::string folder;
    if (SUCCEEDED(cdr_AutoFindDevices(&list, 2))) {
        if (tKWCDDEVICE* d = cdmixed::ImageDevice(list)) {
            char path[MAX_PATH];
            if (SUCCEEDED(cdr_GetTrackFolder(&d->des, path, sizeof path))) folder = path;
        }
        cdr_KillAutoFindDevices(list);
    }
    return folder;
}

// The disc id by the usual rule, worked out here from the fixture's own layout: digit sums of
// the start seconds (with the 2-second lead-in), the playing time, the track count.
inline int DiscId(const cdmixed::MixedDisc& d) {
    DWORD sum = 0;
    for (DWORD start : d.starts)
        for (DWORD v = (start + 150) / 75; v; v /= 10) sum += v % 10;
    const DWORD end = d.starts.back() + d.lengths.back();
    return int(((sum % 255) << 24) | (((end + 150) / 75 - 2) << 8) | DWORD(d.starts.size()));
}

// The same id from the track starts and lead-out that cd-info reads in the cue sheet.
inline DWORD CdInfoDiscId(const std::string& cue) {
    const std::string info = kwtest::ToolOutput("cd-info --no-header --no-device-info --cue-file " + kwtest::Quote(cue));
    std::vector<DWORD> starts;
    DWORD leadOut = 0;
    for (size_t pos = 0; pos < info.size();) {
        const size_t end = info.find('\n', pos);
        const std::string line = info.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        pos = end == std::string::npos ? info.size() : end + 1;
        unsigned number = 0, lsn = 0;
        char msf[16], type[16];
        if (std::sscanf(line.c_str(), " %u: %15s %u %15s", &number, msf, &lsn, type) != 4) continue;
        if (number == 170) leadOut = lsn;
        else starts.push_back(lsn);
    }
    DWORD sum = 0;
    for (DWORD start : starts)
        for (DWORD v = (start + 150) / 75; v; v /= 10) sum += v % 10;
    const DWORD seconds = (leadOut + 150) / 75 - (starts.empty() ? 0 : (starts[0] + 150) / 75);
    return ((sum % 255) << 24) | (seconds << 8) | DWORD(starts.size());
}

// The PCM of a wave file's data chunk.
inline std::string WaveData(const std::string& path) {
    const std::string b = cdmixed::ReadBytes(path);
    for (size_t at = 12; at + 8 <= b.size();) {
        uint32_t size = 0;
        std::memcpy(&size, b.data() + at + 4, 4);
        if (b.compare(at, 4, "data") == 0) return b.substr(at + 8, size);
        at += 8 + size + (size & 1);
    }
    return {};
}

}  // namespace cdaudio
