// Window test helpers: message pumping and PNG output through libpng.
#include "testing/wintest.h"

#include <png.h>

#include <cstdio>

#include "platform/winsys.h"

namespace kwtest {

// Drains the calling thread's message queue without blocking, and turns pixels into PNG files.
// SaveWindowPng and SaveScreenPng let the platform layer fill a pixel vector and its size, then
// hand both to SavePng, which checks them and writes the picture row by row.
int PumpMessages() {
    int n = 0;
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_QUIT) {
            PostQuitMessage(static_cast<int>(msg.wParam));  // keep it for the test to see
            break;
        }
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
        ++n;
    }
    return n;
}

bool SavePng(const std::string& path, const std::vector<uint32_t>& pixels, int width, int height) {
    // The product is taken in size_t so that large sizes do not overflow int. A buffer longer than
    // the picture is accepted and its tail ignored.
    if (width <= 0 || height <= 0 || pixels.size() < static_cast<size_t>(width) * static_cast<size_t>(height))
        return false;
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // libpng reports an error by jumping back to this setjmp, so failed creation and later write
    // errors share one cleanup path.
    if (!png || !info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(f);
        return false;
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    std::vector<png_byte> row(static_cast<size_t>(width) * 3);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            uint32_t p = pixels[static_cast<size_t>(y) * width + x];
            row[x * 3] = static_cast<png_byte>(p >> 16);
            row[x * 3 + 1] = static_cast<png_byte>(p >> 8);
            row[x * 3 + 2] = static_cast<png_byte>(p);
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    // Closing flushes the buffered bytes, so a full disk may show up only here.
    return std::fclose(f) == 0;
}

bool SaveWindowPng(HWND hwnd, const std::string& path) {
    std::vector<uint32_t> px;
    int w = 0, h = 0;
    return kwplat::WinReadWindowPixels(hwnd, px, w, h) && SavePng(path, px, w, h);
}

bool SaveScreenPng(const std::string& path) {
    std::vector<uint32_t> px;
    int w = 0, h = 0;
    // A read that leaves the size at 0 x 0 is turned into false by SavePng.
    kwplat::WinReadScreenPixels(px, w, h);
    return SavePng(path, px, w, h);
}

}  // namespace kwtest
