// Fuzz target: the MPEG inspection of the Video CD burner (pack count, header parse, pack sizes)
// over any bytes taken for a program stream.
#include <cstdio>
#include <string>

#include "cddrvs/kwcdx/burners/vcdmpeg.h"
#include "testing/scratch.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = kwtest::ScratchFile("kwfuzz_vcdmpeg_");
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    tagKWVCD_VIDEO_TYPE type = KWVCD_VIDEO_NONE;
    UINT packs = 0;
    KwVCD_GetFileInfo(const_cast<char*>(path.c_str()), &type, &packs);
    KWVCDMPEGHEADER header;
    VcdMpeg_ParseHeaders(path.c_str(), &header);
    return 0;
}
