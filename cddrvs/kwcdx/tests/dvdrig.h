// Test rig of the DVD code: a layout tree with the UDF bridge builder attached, the image
// pulled through Read, reading UDF structures back by their tags, navigation pack sectors made
// by hand, and a short DVD-Video VOB made at test time by ffmpeg and dvdauthor.
#pragma once

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cddrvs/kwcdx/layout/cdtree.h"
#include "cddrvs/kwcdx/tests/isorig.h"
#include "cddrvs/kwcdx/layout/udffs.h"
#include "testing/testenv.h"
#include "testing/tools.h"

namespace dvdrig {

inline DWORD Le16(const std::string& s, size_t at) {
    return DWORD(static_cast<unsigned char>(s[at])) | DWORD(static_cast<unsigned char>(s[at + 1])) << 8;
}
inline DWORD Be16(const std::string& s, size_t at) {
    return DWORD(static_cast<unsigned char>(s[at])) << 8 | DWORD(static_cast<unsigned char>(s[at + 1]));
}
inline std::string Sector(const std::string& image, DWORD n) { return image.substr(size_t(n) * 2048, 2048); }

// A file of `size` bytes that takes no room (a hole), with `head` written at its start.
inline void Sparse(const std::string& path, ULONGLONG size, const std::string& head = {}) {
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    if (!head.empty()) std::fwrite(head.data(), 1, head.size(), f);
    std::fclose(f);
    ASSERT_EQ(::truncate(path.c_str(), off_t(size)), 0);
}

// A tree with the UDF builder attached.
struct UdfTree {
    explicit UdfTree(DWORD mode = KWUDF_MODE_DVDVIDEO, const char* label = nullptr) {
        EXPECT_EQ(CdTree_Create(&tree), S_OK);
        tKWCDFSCLIENT client{};
        EXPECT_EQ(UdfFs_GetClient(&client), S_OK);
        EXPECT_EQ(CdTree_AttachClient(&client, KWUDF_CLIENTID, tree, 0), S_OK);
        vol = UdfFs_Vol(tree);
        vol->mode = mode;
        if (label) UdfFs_SetLabel(vol, label);
    }
    ~UdfTree() {
        CdTree_Reset(tree);
        CdTree_DetachClient(tree);
        CdTree_Destroy(tree);
    }
    tKWCDNODE* File(tKWCDNODE* parent, const char* name, const std::string& source, ULONGLONG size) {
        tKWCDNODE* n = nullptr;
        EXPECT_EQ(CdTree_AddNode(tree, parent ? parent : tree->root, name, name, source.c_str(), DWORD(size),
                                 DWORD(size >> 32), 0, TRUE, &n),
                  S_OK);
        return n;
    }
    tKWCDNODE* Folder(tKWCDNODE* parent, const char* name) {
        tKWCDNODE* n = nullptr;
        EXPECT_EQ(CdTree_AddNode(tree, parent ? parent : tree->root, name, name, nullptr, 0, 0,
                                 FILE_ATTRIBUTE_DIRECTORY, TRUE, &n),
                  S_OK);
        return n;
    }
    // The first `sectors` sectors of the image (all of it by default), read `chunk` bytes a call.
    std::string Image(DWORD chunk = 65536, DWORD sectors = 0) {
        const DWORD total = (vol->noPregap ? 0 : 150) + tree->imageSize;
        std::string out(size_t(sectors ? sectors : total) * 2048, '\0');
        size_t at = 0;
        while (at < out.size()) {
            const DWORD n = DWORD(std::min<size_t>(chunk, out.size() - at));
            const DWORD got = tree->client.Read(tree->clientContext, out.data() + at, n);
            if (got != n) {
                ADD_FAILURE() << "short read at " << at;
                out.resize(at + got);
                break;
            }
            at += n;
        }
        return out;
    }
    tKWCDTREE* tree = nullptr;
    tKWCDUDFVOL* vol = nullptr;
};

// The allocation descriptors of a File Entry (length, position).
inline std::vector<std::pair<DWORD, DWORD>> ShortAds(const std::string& fe) {
    std::vector<std::pair<DWORD, DWORD>> ads;
    const DWORD ea = isorig::Le32(fe, 168), ad = isorig::Le32(fe, 172);
    for (DWORD i = 0; i + 8 <= ad; i += 8)
        ads.emplace_back(isorig::Le32(fe, 176 + ea + i), isorig::Le32(fe, 180 + ea + i));
    return ads;
}

// A navigation pack as DVD-Video lays it out; `audioBound` can be spoilt.
inline std::string NavPack(int audioBound = 1) {
    std::string s(2048, '\0');
    auto b = [&](size_t at, std::initializer_list<int> bytes) {
        for (int v : bytes) s[at++] = char(v);
    };
    const DWORD mux = 25200;
    b(0, {0, 0, 1, 0xBA, 0x44, 0, 4, 0, 4, 1});
    b(10, {int(mux >> 14), int((mux >> 6) & 0xFF), int(((mux & 0x3F) << 2) | 3), 0xF8});
    const DWORD rate = 25200;
    b(14, {0, 0, 1, 0xBB, 0, 18, int(0x80 | (rate >> 15)), int((rate >> 7) & 0xFF), int(((rate & 0x7F) << 1) | 1),
           (audioBound << 2) | 0, 0xE1, 0xFF});
    b(26, {0xB9, 0xE0, 0xE8, 0xB8, 0xC0, 0x20, 0xBD, 0xE0, 0x3A, 0xBF, 0xE0, 0x02});
    b(38, {0, 0, 1, 0xBF, 980 >> 8, 980 & 0xFF, 0});
    b(1024, {0, 0, 1, 0xBF, 1018 >> 8, 1018 & 0xFF, 1});
    return s;
}

// `sectors` sectors with a navigation pack every `every` sectors from sector 0.
inline std::string VobBytes(DWORD sectors, DWORD every) {
    std::string s;
    for (DWORD i = 0; i < sectors; ++i) s += (i % every == 0) ? NavPack() : std::string(2048, '\x11');
    return s;
}

struct Fixture {
    std::string folder;
    std::string mpg;  // what ffmpeg made
    std::string vob;  // the title VOB dvdauthor made of it
    std::string dvd;  // dvdauthor's own VIDEO_TS folder's parent
};

// A 4-second NTSC DVD program stream with AC-3 48 kHz stereo, made into a VOB by dvdauthor;
// made once per test program. Empty paths when the tools are missing.
inline const Fixture& DvdFixture() {
    static const Fixture f = [] {
        Fixture r;
        if (!kwtest::HaveTool("ffmpeg") || !kwtest::HaveTool("dvdauthor")) return r;
        r.folder = kwtest::MakeTempDir("dvd-fixture");
        r.mpg = r.folder + "/in.mpg";
        r.dvd = r.folder + "/authored";
        const std::string make =
            "ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=size=720x480:rate=30000/1001:duration=4 "
            "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=4 -target ntsc-dvd -ac 2 -b:v 2000k " +
            kwtest::Quote(r.mpg);
        const std::string author = "VIDEO_FORMAT=NTSC dvdauthor -o " + kwtest::Quote(r.dvd) + " -t " +
                                   kwtest::Quote(r.mpg) + " >/dev/null 2>&1 && VIDEO_FORMAT=NTSC dvdauthor -o " +
                                   kwtest::Quote(r.dvd) + " -T >/dev/null 2>&1";
        if (!kwtest::RunTool(make) || !kwtest::RunTool(author)) return Fixture{};
        r.vob = r.dvd + "/VIDEO_TS/VTS_01_1.VOB";
        return r;
    }();
    return f;
}

}  // namespace dvdrig
