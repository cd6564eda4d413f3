// Fuzz target: the DVD folder burner's reading of the information files it finds (the input is
// both VIDEO_TS.IFO and VTS_01_0.IFO of a folder, beside small VOB and backup files), and the
// navigation pack test over every sector of the input.
#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "cddrvs/kwcdx/burners/dvdburn.h"
#include "cddrvs/kwcdx/dvdvideo/dvdvideo.h"
#include "testing/scratch.h"

namespace {

void Put(const std::string& path, const uint8_t* data, size_t size) {
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string root = kwtest::ScratchFolder("kwfuzz_dvdifo_");
    if (root.empty()) return 0;
    const std::string v = root + "/VIDEO_TS";
    ::mkdir(v.c_str(), 0755);
    const uint8_t vob[4096] = {};
    for (const char* name : {"VIDEO_TS.IFO", "VTS_01_0.IFO"}) Put(v + "/" + name, data, size);
    for (const char* name : {"VIDEO_TS.BUP", "VTS_01_0.BUP", "VIDEO_TS.VOB", "VTS_01_1.VOB"})
        Put(v + "/" + name, vob, sizeof vob);
    IKwDVDBurnFolder* burner = nullptr;
    if (SUCCEEDED(KwDVDGetIKwDVDBurnFolder(&burner))) {
        KWDVDFOLDERSETTINGS s{};
        std::snprintf(s.folder, sizeof s.folder, "%s", root.c_str());
        burner->Init(&s);  // no device: the information files are read, then the media query fails
        burner->Release();
    }
    for (size_t at = 0; at + 2048 <= size; at += 2048) DvdVts_IsNavPack(data + at);
    return 0;
}
