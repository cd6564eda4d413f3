// Test rig of the data disc code: files with known bytes, little/big-endian fields of an
// image, a layout tree with the ISO builder attached, and an image pulled whole through Read.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>

#include "cddrvs/kwcdx/layout/cdtree.h"
#include "cddrvs/kwcdx/layout/isofs.h"

namespace isorig {

// Letters that differ with the seed; large files are cheap to make (pieces of one random pool).
inline std::string Bytes(size_t n, unsigned seed) {
    static const std::string pool = [] {
        std::mt19937 rng(12345);
        std::string s(1 << 18, '\0');
        for (char& c : s) c = char('a' + rng() % 26);
        return s;
    }();
    std::string s;
    s.reserve(n);
    size_t at = (size_t(seed) * 7919u) % pool.size();
    while (s.size() < n) {
        const size_t k = std::min(n - s.size(), pool.size() - at);
        s.append(pool, at, k);
        at = (at + k + 4093) % pool.size();
    }
    return s;
}

inline void Write(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// A whole file in one read (images are tens of megabytes).
inline std::string Slurp(const std::string& path) {
    std::string s;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        std::fseek(f, 0, SEEK_END);
        s.resize(size_t(std::ftell(f)));
        std::fseek(f, 0, SEEK_SET);
        s.resize(std::fread(s.data(), 1, s.size(), f));
        std::fclose(f);
    }
    return s;
}

inline DWORD Le32(const std::string& s, size_t at) {
    DWORD v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(s[at + size_t(i)]);
    return v;
}

inline DWORD Be32(const std::string& s, size_t at) {
    DWORD v = 0;
    for (int i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(s[at + size_t(i)]);
    return v;
}

// A tree with the ISO builder attached in the given mode.
struct IsoTree {
    explicit IsoTree(DWORD mode = KWISO_MODE_JOLIET, const char* label = "TEST") {
        EXPECT_EQ(CdTree_Create(&tree), S_OK);
        tKWCDFSCLIENT client{};
        EXPECT_EQ(IsoFs_GetClient(&client), S_OK);
        EXPECT_EQ(CdTree_AttachClient(&client, 0, tree, 0), S_OK);
        vol = static_cast<tKWCDISOVOL*>(tree->clientContext);
        vol->mode = mode;
        std::snprintf(vol->volumeId, sizeof vol->volumeId, "%s", label);
    }
    ~IsoTree() {
        CdTree_Reset(tree);
        CdTree_DetachClient(tree);
        CdTree_Destroy(tree);
    }
    tKWCDNODE* File(tKWCDNODE* parent, const char* name, const std::string& source, ULONGLONG size) {
        tKWCDNODE* n = nullptr;
        EXPECT_EQ(CdTree_AddNode(tree, parent ? parent : tree->root, nullptr, name, source.c_str(), DWORD(size),
                                 DWORD(size >> 32), 0, FALSE, &n),
                  S_OK);
        return n;
    }
    tKWCDNODE* Folder(tKWCDNODE* parent, const char* name) {
        tKWCDNODE* n = nullptr;
        EXPECT_EQ(CdTree_AddNode(tree, parent ? parent : tree->root, nullptr, name, nullptr, 0, 0,
                                 FILE_ATTRIBUTE_DIRECTORY, FALSE, &n),
                  S_OK);
        return n;
    }
    // The whole image, read in pieces of `chunk` bytes.
    std::string Image(DWORD chunk = 65536) {
        std::string out(size_t(tree->imageSize) * 2048, '\0');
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
    std::string Save(const std::string& path) {
        const std::string image = Image();
        Write(path, image);
        return path;
    }

    tKWCDTREE* tree = nullptr;
    tKWCDISOVOL* vol = nullptr;
};

}  // namespace isorig
