// The video lane's frame labels: a frame number, or the frame's time in a time code chosen by the
// frame rate, shortened to its significant part. Compiled on its own: the kernel's time texts
// declare a position record the program's shared types declare too.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "kernel/foundation/timetext.h"

int VideoTrack_FrameLabelText(char* out, int size, LONGLONG frame, LONGLONG offset, double rate, LONG format,
                              DWORD timeCode);

namespace {
constexpr double kNanoPerSecond = 1e7;
}  // namespace

int VideoTrack_FrameLabelText(char* out, int size, LONGLONG frame, LONGLONG offset, double rate, LONG format,
                              DWORD timeCode) {
    if (!out || size <= 0) return 0;
    out[0] = 0;
    DWORD code = 0;
    if (format == 1) code = timeCode;
    if (format == 2) {
        if (rate == std::floor(rate))
            code = rate == 30 ? 7 : 3;
        else
            code = std::fabs(rate - 29.97002997002997) < 0.005 ? 8 : 1;
    }
    if (code == 0 || !(rate > 0)) {
        const LONGLONG shown = frame + LONGLONG(rate * double(offset) * 1e-7 + 0.5);
        return std::snprintf(out, size_t(size), "%lld", static_cast<long long>(shown));
    }
    _kwposfmt f{};
    f.code = code;
    f.frameRate = rate;
    f.offset = -offset;
    char text[96] = {};
    KwNanoTimeToText(text, &f, LONGLONG(double(frame) / rate * kNanoPerSecond + 0.5), FALSE);
    // From the first non-zero digit, but no later than the digit before the last separator.
    const int n = int(std::strlen(text));
    int lastSep = -1;
    for (int i = n - 1; i >= 0; --i)
        if (text[i] < '0' || text[i] > '9') {
            lastSep = i;
            break;
        }
    int from = 0;
    while (from < n && (text[from] < '1' || text[from] > '9')) ++from;
    if (lastSep > 0 && from > lastSep - 1) from = lastSep - 1;
    if (from >= n) from = 0;
    return std::snprintf(out, size_t(size), "%s", text + from);
}

