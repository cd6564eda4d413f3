// A disc for the reading tests, made at test time in a fresh folder for the image drive: data
// track 1 (300 blocks of a byte pattern) and audio tracks 2 to 5, sox sines of 2, 3, 4 and
// 5 seconds at 400, 500, 600 and 700 Hz, in one raw image with its cue sheet.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "cddrvs/kwcdi/kwcdi.h"
#include "testing/testenv.h"
#include "testing/tools.h"

namespace cdmixed {

inline std::string ReadBytes(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

struct MixedDisc {
    std::string folder, bin, cue;
    std::vector<DWORD> starts, lengths;  // blocks, track 1 first
    std::string Slice(DWORD start, DWORD length) const {
        return ReadBytes(bin).substr(size_t(start) * 2352, size_t(length) * 2352);
    }
};

inline MixedDisc MakeMixedDisc(const std::string& name) {
    MixedDisc d;
    d.folder = kwtest::MakeTempDir(name);
    d.bin = d.folder + "/disc.bin";
    d.cue = d.folder + "/disc.cue";
    std::string image(size_t(300) * 2352, '\0');
    for (size_t i = 0; i < image.size(); ++i) image[i] = char(i * 7 + 3);
    d.starts.push_back(0);
    d.lengths.push_back(300);
    std::string cue = "FILE \"disc.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n";
    const int seconds[] = {2, 3, 4, 5};
    for (int k = 0; k < 4; ++k) {
        const std::string raw = d.folder + "/t" + std::to_string(k) + ".raw";
        char effects[64];
        std::snprintf(effects, sizeof effects, "synth %d sine %d vol 0.5", seconds[k], 400 + 100 * k);
        EXPECT_TRUE(kwtest::SoxMake(raw, "-n -r 44100 -c 2 -b 16 -e signed-integer -L -t raw", effects));
        const std::string pcm = ReadBytes(raw);
        std::remove(raw.c_str());
        EXPECT_EQ(pcm.size(), size_t(seconds[k]) * 75 * 2352);
        const DWORD start = DWORD(image.size() / 2352);
        d.starts.push_back(start);
        d.lengths.push_back(DWORD(pcm.size() / 2352));
        image += pcm;
        char line[96];
        std::snprintf(line, sizeof line, "  TRACK %02d AUDIO\n    INDEX 01 %02u:%02u:%02u\n", k + 2, unsigned(start / 4500),
                      unsigned(start / 75 % 60), unsigned(start % 75));
        cue += line;
    }
    std::ofstream(d.bin, std::ios::binary) << image;
    std::ofstream(d.cue, std::ios::binary) << cue;
    return d;
}

// Puts the disc in the image drive (a disc already written, not blank).
inline void InsertDisc(const MixedDisc& d) {
    setenv("VANTOREL_VIRTUAL_CD", ("folder=" + d.folder + ";blank=no").c_str(), 1);
    KwCdiImage_Reset();
}

// The image drive's record in a fresh device list (the list is the caller's).
inline tKWCDDEVICE* ImageDevice(tKWLIST* list) {
    for (LONG i = 0; list && i < list->nItems; ++i) {
        auto* d = static_cast<tKWCDDEVICE*>(KwList_Word(list, i));
        if (d->kind == KWCDDEV_IMAGE) return d;
    }
    return nullptr;
}

}  // namespace cdmixed
