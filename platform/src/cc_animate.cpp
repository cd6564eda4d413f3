// The animation control ("SysAnimate32"): plays a strip of frames (square frames side by side
// in one bitmap resource or .bmp file) with a timer, a range of frames a number of times or
// forever. Opening, playing and timer ticks change the frame; WM_PAINT only draws it.
// Load: one short animation per progress dialog at 15 frames per second.
#include <algorithm>

#include "platform/resource.h"
#include "platform/src/cc_internal.h"
#include "platform/src/ctl_common.h"
#include "platform/src/resource_objects.h"

namespace kwplat::cc {
namespace {

// Keeps one Animate record per window, stored in the window's extra bytes, and changes it from the
// messages AnimateProc receives. Open fills the record with the strip's pixels, Play picks a range
// and starts the timer, Tick moves to the next frame, and Stop ends the run and tells the parent.
// A new picture is shown by invalidating the window, after which Paint cuts the current frame out
// of the strip. Open must succeed with a picture before Play can, because Play refuses a record
// with zero frames.
constexpr UINT_PTR kFrameTimer = 1;

struct Animate {
    int frameW = 0, frameH = 0, frames = 0;
    std::vector<uint32_t> pixels;  // the whole strip, frames * frameW wide
    int stripW = 0;
    int frame = 0, from = 0, to = 0;
    // The pass in progress is counted, so 1 means that the current pass is the last one.
    int repeats = 0;  // left to play; -1 forever
    bool playing = false;
};

Animate* AnimOf(HWND hwnd) { return kwplat::dlg::StateOf<Animate>(hwnd); }
DWORD StyleOf(HWND hwnd) { return static_cast<DWORD>(GetWindowLongA(hwnd, GWL_STYLE)); }

void Notify(HWND hwnd, int code) { kwplat::dlg::Notify(hwnd, code); }

// The flag is cleared before the parent is told, so a parent that sends ACM_STOP while handling
// ACN_STOP finds nothing left to stop.
void Stop(HWND hwnd, Animate* a) {
    if (!a->playing) return;
    a->playing = false;
    KillTimer(hwnd, kFrameTimer);
    Notify(hwnd, ACN_STOP);
}

// Playback is stopped and the record emptied before loading, so a failed load leaves a control
// that paints background and refuses to play. The new fields are set after the pixels have been
// read.
bool Open(HWND hwnd, Animate* a, HINSTANCE inst, LPCSTR name) {
    Stop(hwnd, a);
    *a = Animate{};
    InvalidateRect(hwnd, nullptr, TRUE);
    if (!name) return true;  // closing
    int w = 0, h = 0;
    std::vector<uint32_t> px;
    if (!inst && !IS_INTRESOURCE(name)) {
        if (!ReadBmpFile(name, w, h, px)) return false;
    } else {
        if (!inst) inst = reinterpret_cast<HINSTANCE>(GetWindowLongPtrA(hwnd, GWLP_HINSTANCE));
        HBITMAP bm = LoadBitmapA(inst, name);
        if (!bm) return false;
        bool ok = ReadBitmapPixels(bm, w, h, px);
        // The pixels are already copied out, and releasing the bitmap before testing the result
        // covers both outcomes.
        res::DestroyImage(bm);
        if (!ok) return false;
    }
    a->frameH = h;
    a->frameW = std::min(w, h);
    // A 96 x 32 strip gives frames 32 wide and 96 / 32 = 3 of them; a 20 x 32 picture gives a
    // single frame 20 wide.
    a->frames = std::max(1, w / a->frameW);
    a->stripW = w;
    a->pixels = std::move(px);
    if (!(StyleOf(hwnd) & ACS_CENTER))
        SetWindowPos(hwnd, nullptr, 0, 0, a->frameW, a->frameH, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    return true;
}

// The arguments are checked before Stop, so a refused request leaves a running animation
// untouched.
bool Play(HWND hwnd, Animate* a, int repeats, int from, int to) {
    if (!a->frames || repeats == 0) return false;
    // 0xFFFF means the last frame; a larger end than the strip has is cut to it as well.
    if (to == 0xFFFF || to >= a->frames) to = a->frames - 1;
    if (from < 0 || from > to) return false;
    Stop(hwnd, a);
    a->from = from, a->to = to, a->frame = from, a->repeats = repeats;
    InvalidateRect(hwnd, nullptr, TRUE);
    if (from == to && repeats == 1) return true;  // a seek shows one frame
    a->playing = true;
    Notify(hwnd, ACN_START);
    SetTimer(hwnd, kFrameTimer, 1000 / ANIMATE_FRAMES_PER_SECOND, nullptr);
    return true;
}

// With range 0 to 2 and repeats 2 the frames run 0, 1, 2, 0, 1, 2. At the second 2 the count drops
// from 1 to 0 and Stop leaves that last frame on show.
void Tick(HWND hwnd, Animate* a) {
    if (!a->playing) return;
    if (a->frame < a->to) {
        ++a->frame;
    } else if (a->repeats == -1 || --a->repeats > 0) {
        a->frame = a->from;
    } else {
        Stop(hwnd, a);
        return;
    }
    InvalidateRect(hwnd, nullptr, FALSE);
}

void Paint(HWND hwnd, Animate* a, HDC dc) {
    RECT r;
    GetClientRect(hwnd, &r);
    HBRUSH back = kwplat::dlg::ParentBrush(hwnd, dc, WM_CTLCOLORSTATIC);
    FillRect(dc, &r, back ? back : GetSysColorBrush(COLOR_BTNFACE));
    if (!a->frames) return;
    std::vector<uint32_t> frame(size_t(a->frameW) * size_t(a->frameH));
    std::vector<uint32_t> mask(frame.size(), 0);
    // The strip's first pixel is the transparent colour for all its frames, not just the first.
    uint32_t key = a->pixels[0];
    bool transparent = (StyleOf(hwnd) & ACS_TRANSPARENT) != 0;
    for (int y = 0; y < a->frameH; ++y)
        for (int x = 0; x < a->frameW; ++x) {
            // With frames 32 wide, column 5 of frame 2 is strip column 2 * 32 + 5 = 69.
            uint32_t p = a->pixels[size_t(y) * size_t(a->stripW) + size_t(a->frame * a->frameW + x)];
            size_t d = size_t(y) * size_t(a->frameW) + size_t(x);
            bool clear = transparent && p == key;
            frame[d] = clear ? 0 : p;
            mask[d] = clear ? 0xFFFFFF : 0;
        }
    int x = r.left, y = r.top;
    if (StyleOf(hwnd) & ACS_CENTER) x += (r.right - r.left - a->frameW) / 2, y += (r.bottom - r.top - a->frameH) / 2;
    HBITMAP img = MakeDib(a->frameW, a->frameH, frame.data());
    HBITMAP msk = MakeDib(a->frameW, a->frameH, mask.data());
    HDC mem = CreateCompatibleDC(dc);
    HGDIOBJ old = SelectObject(mem, msk);
    // White mask pixels keep the background and black ones clear it. The OR that follows adds the
    // frame, whose transparent pixels are 0 and so change nothing.
    BitBlt(dc, x, y, a->frameW, a->frameH, mem, 0, 0, SRCAND);
    SelectObject(mem, img);
    BitBlt(dc, x, y, a->frameW, a->frameH, mem, 0, 0, SRCPAINT);
    SelectObject(mem, old);
    DeleteDC(mem);
    DeleteObject(img);
    DeleteObject(msk);
}

LRESULT CALLBACK AnimateProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    Animate* a = AnimOf(hwnd);
    if (!a && msg != WM_NCCREATE) return DefWindowProcA(hwnd, msg, wParam, lParam);
    switch (msg) {
        case WM_NCCREATE:
            SetWindowLongPtrA(hwnd, 0, reinterpret_cast<LONG_PTR>(new Animate()));
            return DefWindowProcA(hwnd, msg, wParam, lParam);
        case WM_NCDESTROY:
            KillTimer(hwnd, kFrameTimer);
            delete a;
            SetWindowLongPtrA(hwnd, 0, 0);
            return 0;
        // Paint fills the whole client area itself, so erasing first would only add flicker.
        case WM_ERASEBKGND: return 1;
        case WM_PAINT: {
            PAINTSTRUCT ps;
            HDC dc = BeginPaint(hwnd, &ps);
            Paint(hwnd, a, dc);
            EndPaint(hwnd, &ps);
            return 0;
        }
        case WM_TIMER:
            if (wParam == kFrameTimer) Tick(hwnd, a);
            return 0;
        case ACM_OPENA: {
            bool ok = Open(hwnd, a, reinterpret_cast<HINSTANCE>(wParam), reinterpret_cast<LPCSTR>(lParam));
            if (ok && lParam && (StyleOf(hwnd) & ACS_AUTOPLAY)) Play(hwnd, a, -1, 0, 0xFFFF);
            return ok ? TRUE : FALSE;
        }
        case ACM_PLAY:
            // The cast to UINT drops the upper half of a 64-bit wParam, so -1 is recognised
            // whether or not it was sign-extended.
            return Play(hwnd, a, static_cast<int>(static_cast<UINT>(wParam) == 0xFFFFFFFFu ? -1 : static_cast<int>(wParam)),
                        LOWORD(lParam), HIWORD(lParam));
        case ACM_STOP: Stop(hwnd, a); return TRUE;
        case ACM_ISPLAYING: return a->playing ? TRUE : FALSE;
        default: return DefWindowProcA(hwnd, msg, wParam, lParam);
    }
}

}  // namespace

void RegisterAnimateClass() {
    WNDCLASSEXA wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = AnimateProc;
    wc.cbWndExtra = sizeof(void*);
    wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    wc.lpszClassName = ANIMATE_CLASSA;
    RegisterClassExA(&wc);
}

}  // namespace kwplat::cc
