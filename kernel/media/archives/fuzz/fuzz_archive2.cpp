// Fuzz target of the archive class reader: the input is written as an archive file, opened
// for reading, listed, validated and extracted into a scratch folder that is emptied again.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "kernel/foundation/paths.h"
#include "testing/scratch.h"
#include "kernel/media/archives/archive2.h"

static const std::string& Scratch() {
    static const std::string dir = [] {
        const std::string d = kwtest::ScratchFolder("fuzzarc2");
        return d.empty() ? kwtest::ScratchRoot() : d;
    }();
    return dir;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 0x100000) return 0;
    const std::string path = Scratch() + "/in.kwa";
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    CArchive2 ar;
    if (SUCCEEDED(ar.Open(path.c_str(), KWARC2_MODE_READ, nullptr))) {
        char name[260];
        ULONGLONG n = 0;
        for (int i = 0; i < ar.GetArchiveCount() && i < 64; ++i) {
            ar.GetEntryName(i, name, sizeof name);
            ar.GetEntryUncompressedSize(i, n);
            ar.ValidateEntry(i);
        }
        char comment[1100];
        ar.GetVolumeComment(comment, sizeof comment);
        const std::string out = Scratch() + "/out";
        KwCreateDirectory(out.c_str(), nullptr);
        ar.ExtractAll(out.c_str(), KWARC2_EXTRACT_NOASK);
        ar.ExtractEntry("*.*", out.c_str(), KWARC2_EXTRACT_NOFOLDERS | KWARC2_EXTRACT_NOASK);
        ar.Close();
        KwDeleteDirectory(out.c_str(), nullptr, TRUE);
    }
    return 0;
}
