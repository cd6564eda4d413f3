// Fuzz target of the skin loader: an input whose first byte is even is a BMP file read as a skin
// bitmap file is; otherwise the rest is a skins.ini naming a bitmap file beside it (the same
// bytes) for slots of every kind, loaded and drawn, then released.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/chrome/skins.h"
#include "testing/scratch.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    if (!(data[0] & 1)) {
        if (BITMAPINFOHEADER* dib = Skin_ReadBmp(data + 1, size - 1)) {
            // What the loader keeps must be wholly readable.
            volatile BYTE sum = 0;
            const BYTE* bits = Skin_GetDibBits(dib);
            const size_t rows = static_cast<size_t>(dib->biHeight < 0 ? -dib->biHeight : dib->biHeight);
            for (size_t i = 0; i < static_cast<size_t>(Skin_DibStride(dib, 0)) * rows; ++i) sum = sum + bits[i];
            std::free(dib);
        }
        return 0;
    }
    static const std::string folder = kwtest::ScratchFile("kwfuzz_skin_", "");
    static const std::string ini = folder + ".ini";
    static const std::string bmp = folder + ".bmp";
    for (const std::string* path : {&ini, &bmp})
        if (FILE* f = std::fopen(path->c_str(), "wb")) {
            std::fwrite(data + 1, 1, size - 1, f);
            if (path == &ini) {
                const std::string name = bmp.substr(bmp.find_last_of('/') + 1);
                const std::string keys = "\n[skins]\nBackground=" + name + "\nMainButtonGlyphs=" + name +
                                         "\nBusBlocks=" + name + "\nSelectedTrackHeader=" + name + "\n";
                std::fwrite(keys.data(), 1, keys.size(), f);
            }
            std::fclose(f);
        }
    SkinSet set{};
    Skin_LoadFrom(&set, data[0] >> 1 & 3, ini.c_str());
    Skin_Recolor(&set);
    Skin_Free(&set);
    std::remove(ini.c_str());
    std::remove(bmp.c_str());
    return 0;
}
