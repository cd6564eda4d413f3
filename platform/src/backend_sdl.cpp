// The SDL2 back end: each visible top-level window is a borderless SDL window (the frame is
// ours), showing its backing surface through a streaming texture scaled to the drawable size,
// so high-DPI displays get the same logical pixels. SDL's mouse, wheel, keyboard, focus, close
// and expose events become raw input and window messages; files dropped from the desktop are
// played to the window under the cursor as a whole drag (SDL reports no drag-over). All SDL calls run on the thread that
// opened the display, in Pump(); other threads only mark windows for it.
// Load: one UI thread, presenting on each pump; events polled every few milliseconds.
#include <SDL2/SDL.h>

#include <cstring>
#include <map>

#include "platform/clock.h"
#include "platform/oleidl.h"
#include "platform/winsys.h"
#include "platform/sync.h"
#include "platform/src/win_internal.h"

bool KwSdlNativeWindow(SDL_Window* window, void** display, unsigned long* id);  // sdl_wminfo.cpp

namespace kwplat::win {
namespace {

struct Native {
    SDL_Window* window = nullptr;
    SDL_Renderer* renderer = nullptr;
    SDL_Texture* texture = nullptr;
    int texW = 0, texH = 0;
    RECT rect{};
    std::string title;
    bool iconic = false;  // its window is minimized
};

UINT VkFromSdl(SDL_Keycode k) {
    if (k >= SDLK_a && k <= SDLK_z) return 'A' + (k - SDLK_a);
    if (k >= SDLK_0 && k <= SDLK_9) return '0' + (k - SDLK_0);
    if (k >= SDLK_F1 && k <= SDLK_F12) return VK_F1 + (k - SDLK_F1);
    if (k >= SDLK_KP_1 && k <= SDLK_KP_9) return VK_NUMPAD0 + 1 + (k - SDLK_KP_1);
    switch (k) {
        case SDLK_KP_0: return VK_NUMPAD0;
        case SDLK_RETURN:
        case SDLK_KP_ENTER: return VK_RETURN;
        case SDLK_ESCAPE: return VK_ESCAPE;
        case SDLK_BACKSPACE: return VK_BACK;
        case SDLK_TAB: return VK_TAB;
        case SDLK_SPACE: return VK_SPACE;
        case SDLK_LEFT: return VK_LEFT;
        case SDLK_RIGHT: return VK_RIGHT;
        case SDLK_UP: return VK_UP;
        case SDLK_DOWN: return VK_DOWN;
        case SDLK_HOME: return VK_HOME;
        case SDLK_END: return VK_END;
        case SDLK_PAGEUP: return VK_PRIOR;
        case SDLK_PAGEDOWN: return VK_NEXT;
        case SDLK_INSERT: return VK_INSERT;
        case SDLK_DELETE: return VK_DELETE;
        case SDLK_LSHIFT: return VK_LSHIFT;
        case SDLK_RSHIFT: return VK_RSHIFT;
        case SDLK_LCTRL: return VK_LCONTROL;
        case SDLK_RCTRL: return VK_RCONTROL;
        case SDLK_LALT: return VK_LMENU;
        case SDLK_RALT: return VK_RMENU;
        case SDLK_CAPSLOCK: return VK_CAPITAL;
        case SDLK_MINUS: return VK_OEM_MINUS;
        case SDLK_EQUALS: return VK_OEM_PLUS;
        case SDLK_COMMA: return VK_OEM_COMMA;
        case SDLK_PERIOD: return VK_OEM_PERIOD;
        case SDLK_SLASH: return VK_OEM_2;
        case SDLK_SEMICOLON: return VK_OEM_1;
        case SDLK_QUOTE: return VK_OEM_7;
        case SDLK_LEFTBRACKET: return VK_OEM_4;
        case SDLK_RIGHTBRACKET: return VK_OEM_6;
        case SDLK_BACKSLASH: return VK_OEM_5;
        case SDLK_BACKQUOTE: return VK_OEM_3;
        case SDLK_KP_MULTIPLY: return VK_MULTIPLY;
        case SDLK_KP_PLUS: return VK_ADD;
        case SDLK_KP_MINUS: return VK_SUBTRACT;
        case SDLK_KP_DIVIDE: return VK_DIVIDE;
        case SDLK_KP_PERIOD: return VK_DECIMAL;
        case SDLK_AUDIONEXT: return VK_MEDIA_NEXT_TRACK;
        case SDLK_AUDIOPREV: return VK_MEDIA_PREV_TRACK;
        case SDLK_AUDIOSTOP: return VK_MEDIA_STOP;
        case SDLK_AUDIOPLAY: return VK_MEDIA_PLAY_PAUSE;
        default: return 0;
    }
}

class SdlBackend : public Backend {
public:
    bool Open() {
        SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
        if (SDL_Init(SDL_INIT_VIDEO) != 0) return false;
        SDL_DisplayMode mode;
        if (SDL_GetDesktopDisplayMode(0, &mode) == 0 && mode.w > 0 && mode.h > 0) size_ = SIZE{mode.w, mode.h};
        thread_ = GetCurrentThreadId();
        const char* driver = SDL_GetCurrentVideoDriver();
        wayland_ = driver && std::strcmp(driver, "wayland") == 0;
        return true;
    }
    const char* Name() const override { return "sdl"; }
    SIZE ScreenSize() const override { return size_; }
    void TopLevelShown(Window*) override { Reconcile(); }
    void TopLevelHidden(Window* top) override {
        // The record may be freed right after: drop the native window now when we can.
        if (GetCurrentThreadId() == thread_) Destroy(top->hwnd);
    }
    void TopLevelChanged(Window*) override { Reconcile(); }
    void Present(Window* top) override { top->dirty = true; }
    void CursorMoved(POINT) override {}
    // With WinLock held, as the shape: applied on the display thread. Wayland lets no program
    // move the pointer, so the callers learn that the pointer stayed.
    bool WarpCursor(POINT to) override {
        if (wayland_) return false;
        warpTo_ = to;
        warpPending_ = true;
        if (GetCurrentThreadId() == thread_) ApplyPointer();
        return true;
    }
    void CursorClipChanged(const RECT* clip) override {
        clipped_ = clip != nullptr;
        if (clip) clip_ = *clip;
        clipPending_ = true;
        if (GetCurrentThreadId() == thread_) ApplyPointer();
    }
    void CursorShapeChanged(HCURSOR cursor) override {
        // With WinLock held; SDL is only touched on the display thread (now or at the next pump).
        wantedCursor_ = cursor;
        cursorPending_ = true;
        if (GetCurrentThreadId() == thread_) ApplyCursor();
    }
    // With WinLock held: the SDL window of a shown top-level window (made now when it is due).
    bool NativeTopLevel(Window* top, void** display, unsigned long* id) override {
        if (!top || GetCurrentThreadId() != thread_) return false;
        Reconcile();
        auto it = natives_.find(top->hwnd);
        return it != natives_.end() && it->second.window && KwSdlNativeWindow(it->second.window, display, id);
    }
    bool DesktopTextGet(std::string& text) override {
        if (!SDL_HasClipboardText()) return false;
        char* t = SDL_GetClipboardText();
        if (!t) return false;
        text = t;
        SDL_free(t);
        return true;
    }
    void DesktopTextSet(const std::string& text) override { SDL_SetClipboardText(text.c_str()); }

    DWORD Pump() override {
        if (GetCurrentThreadId() != thread_) return INFINITE;
        std::vector<RawEvent> input;
        std::vector<std::pair<HWND, int>> actions;  // 1 close, 2 activate, 3 expose, 4 restore
        // Sizes and places the desktop gave our windows (a window manager, a resize from
        // outside), the last of each window's batch: the sizes a drag of ours asked for come
        // back in order behind it, and only the last one is where the window is now.
        std::map<HWND, SIZE> resized;
        std::map<HWND, POINT> moved;
        SDL_Event e;
        while (SDL_PollEvent(&e)) {
            Lock lock(WinLock());
            HWND hwnd = nullptr;
            POINT origin{};
            Uint32 id = 0;
            switch (e.type) {
                case SDL_MOUSEMOTION: id = e.motion.windowID; break;
                case SDL_MOUSEBUTTONDOWN:
                case SDL_MOUSEBUTTONUP: id = e.button.windowID; break;
                case SDL_WINDOWEVENT: id = e.window.windowID; break;
                default: break;
            }
            for (auto& [h, n] : natives_)
                if (n.window && SDL_GetWindowID(n.window) == id) {
                    hwnd = h;
                    origin = POINT{n.rect.left, n.rect.top};
                }
            RawEvent ev;
            ev.time = GetTickCount();
            switch (e.type) {
                case SDL_MOUSEMOTION:
                    if (!hwnd) break;
                    ev.kind = RawKind::MouseMove;
                    ev.pt = POINT{origin.x + e.motion.x, origin.y + e.motion.y};
                    input.push_back(ev);
                    break;
                case SDL_MOUSEBUTTONDOWN:
                case SDL_MOUSEBUTTONUP:
                    if (!hwnd) break;
                    if (natives_[hwnd].iconic) {
                        if (e.type == SDL_MOUSEBUTTONDOWN) actions.emplace_back(hwnd, 4);
                        break;
                    }
                    ev.kind = e.type == SDL_MOUSEBUTTONDOWN ? RawKind::ButtonDown : RawKind::ButtonUp;
                    ev.button = e.button.button == SDL_BUTTON_LEFT ? 0 : e.button.button == SDL_BUTTON_RIGHT ? 1 : 2;
                    ev.pt = POINT{origin.x + e.button.x, origin.y + e.button.y};
                    input.push_back(ev);
                    break;
                case SDL_MOUSEWHEEL:
                    ev.kind = RawKind::Wheel;
                    ev.wheel = (e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -e.wheel.y : e.wheel.y) * WHEEL_DELTA;
                    ev.pt = CursorPos();
                    input.push_back(ev);
                    break;
                case SDL_KEYDOWN:
                case SDL_KEYUP:
                    ev.kind = e.type == SDL_KEYDOWN ? RawKind::KeyDown : RawKind::KeyUp;
                    ev.vk = VkFromSdl(e.key.keysym.sym);
                    ev.extended = e.key.keysym.sym == SDLK_KP_ENTER;
                    if (ev.vk) input.push_back(ev);
                    break;
                case SDL_WINDOWEVENT:
                    if (!hwnd) break;
                    if (e.window.event == SDL_WINDOWEVENT_CLOSE) actions.emplace_back(hwnd, 1);
                    if (e.window.event == SDL_WINDOWEVENT_FOCUS_GAINED) actions.emplace_back(hwnd, 2);
                    if (e.window.event == SDL_WINDOWEVENT_EXPOSED) actions.emplace_back(hwnd, 3);
                    // The window manager gave an iconified window back.
                    if (e.window.event == SDL_WINDOWEVENT_RESTORED && natives_[hwnd].iconic) actions.emplace_back(hwnd, 4);
                    if (e.window.event == SDL_WINDOWEVENT_RESIZED || e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED)
                        resized[hwnd] = SIZE{e.window.data1, e.window.data2};
                    if (e.window.event == SDL_WINDOWEVENT_MOVED) moved[hwnd] = POINT{e.window.data1, e.window.data2};
                    break;
                case SDL_DROPBEGIN: dropping_.clear(); break;
                case SDL_DROPFILE:
                    if (e.drop.file) {
                        dropping_.emplace_back(e.drop.file);
                        SDL_free(e.drop.file);
                    }
                    break;
                case SDL_DROPCOMPLETE:
                    if (!dropping_.empty()) dropped_.push_back(std::move(dropping_));
                    dropping_.clear();
                    break;
                default: break;
            }
        }
        for (const RawEvent& ev : input) QueueRawInput(ev);
        DeliverDrops();
        for (auto& [hwnd, what] : actions) {
            if (what == 1) PostMessageA(hwnd, WM_SYSCOMMAND, SC_CLOSE, 0);
            // A window that never takes the activation (menus, drop-down lists) leaves it with
            // the window that has it: its frame's title stays active while its menu is open.
            if (what == 2 && GetActiveWindow() != hwnd && !(GetWindowLongA(hwnd, GWL_EXSTYLE) & WS_EX_NOACTIVATE) &&
                IsWindowEnabled(hwnd))
                ActivateWindow(hwnd, WA_ACTIVE);
            if (what == 4) {
                if (IsIconic(hwnd)) ShowWindow(hwnd, SW_RESTORE);
                continue;
            }
            if (what == 3) {
                Lock lock(WinLock());
                if (Window* w = FromHandle(hwnd)) w->dirty = true;
            }
        }
        FollowDesktop(resized, moved);
        Reconcile();
        return 8;
    }

private:
    // A window the desktop sized or moved is laid out again at its new size (WM_SIZE and all),
    // as a program is when a window manager resizes it, instead of its old picture being
    // scaled into the new size. The window's native size is read back, so an event that an
    // own later resize overtook changes nothing.
    void FollowDesktop(const std::map<HWND, SIZE>& resized, const std::map<HWND, POINT>& moved) {
        std::vector<std::pair<HWND, RECT>> changes;
        {
            Lock lock(WinLock());
            for (auto& [hwnd, n] : natives_) {
                if (!n.window || n.iconic || (!resized.count(hwnd) && !moved.count(hwnd))) continue;
                Window* w = FromHandle(hwnd);
                if (!w || w->parent || w->minimized) continue;
                int x = 0, y = 0, cx = 0, cy = 0;
                SDL_GetWindowPosition(n.window, &x, &y);
                SDL_GetWindowSize(n.window, &cx, &cy);
                if (cx <= 0 || cy <= 0) continue;
                const RECT want{x, y, x + cx, y + cy};
                if (!moved.count(hwnd)) {
                    // Only the size: the position stays ours (a desktop without a window
                    // manager reports none).
                    const LONG left = w->rect.left, top = w->rect.top;
                    if (want.right - want.left == w->rect.right - w->rect.left &&
                        want.bottom - want.top == w->rect.bottom - w->rect.top)
                        continue;
                    changes.emplace_back(hwnd, RECT{left, top, left + cx, top + cy});
                } else if (want.left != w->rect.left || want.top != w->rect.top || want.right != w->rect.right ||
                           want.bottom != w->rect.bottom) {
                    changes.emplace_back(hwnd, want);
                }
                if (changes.empty() || changes.back().first != hwnd) continue;
                n.rect = changes.back().second;  // the native window is there already
                // A maximized window sized from outside is a normal window of that size: its
                // sizing border works again.
                if (w->maximized) {
                    w->maximized = false;
                    w->style &= ~static_cast<DWORD>(WS_MAXIMIZE);
                }
            }
        }
        for (const auto& [hwnd, r] : changes)
            SetWindowPos(hwnd, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top,
                         SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
    }

    // A finished drop goes to the window under the cursor: without drag-over events from SDL
    // the whole drag (enter, over, drop) is played at the drop point.
    void DeliverDrops() {
        std::vector<std::vector<std::string>> drops;
        drops.swap(dropped_);
        for (const auto& files : drops) {
            POINT pt = CursorPos();
            int gx = 0, gy = 0;
            SDL_GetGlobalMouseState(&gx, &gy);
            {
                Lock lock(WinLock());
                // The desktop's pointer position in our screen coordinates: through the SDL
                // window that holds it, whose position mirrors its top-level window's.
                for (auto& [h, n] : natives_) {
                    int wx = 0, wy = 0, ww = 0, wh = 0;
                    if (!n.window) continue;
                    SDL_GetWindowPosition(n.window, &wx, &wy);
                    SDL_GetWindowSize(n.window, &ww, &wh);
                    if (gx >= wx && gy >= wy && gx < wx + ww && gy < wy + wh) {
                        pt = POINT{n.rect.left + gx - wx, n.rect.top + gy - wy};
                        break;
                    }
                }
            }
            kwplat::WinInjectFileDrag(kwplat::kFileDragEnter, files, pt.x, pt.y, MK_LBUTTON);
            kwplat::WinInjectFileDrag(kwplat::kFileDragDrop, files, pt.x, pt.y, MK_LBUTTON);
        }
    }

    void Destroy(HWND hwnd) {
        auto it = natives_.find(hwnd);
        if (it == natives_.end()) return;
        if (it->second.texture) SDL_DestroyTexture(it->second.texture);
        if (it->second.renderer) SDL_DestroyRenderer(it->second.renderer);
        if (it->second.window == focused_) focused_ = nullptr;
        ++nativesChanged_;
        if (it->second.window) SDL_DestroyWindow(it->second.window);
        natives_.erase(it);
    }

    static SDL_SystemCursor SdlShape(WORD id) {
        switch (id) {
            case 32513: return SDL_SYSTEM_CURSOR_IBEAM;
            case 32514: return SDL_SYSTEM_CURSOR_WAIT;
            case 32515: return SDL_SYSTEM_CURSOR_CROSSHAIR;
            case 32640:
            case 32646: return SDL_SYSTEM_CURSOR_SIZEALL;
            case 32642: return SDL_SYSTEM_CURSOR_SIZENWSE;
            case 32643: return SDL_SYSTEM_CURSOR_SIZENESW;
            case 32644: return SDL_SYSTEM_CURSOR_SIZEWE;
            case 32645: return SDL_SYSTEM_CURSOR_SIZENS;
            case 32648: return SDL_SYSTEM_CURSOR_NO;
            case 32649: return SDL_SYSTEM_CURSOR_HAND;
            case 32650: return SDL_SYSTEM_CURSOR_WAITARROW;
            default: return SDL_SYSTEM_CURSOR_ARROW;  // the arrow and shapes SDL lacks
        }
    }

    // The SDL cursor for a handle, made once and kept: cursors are shared and never destroyed.
    SDL_Cursor* SdlCursor(HCURSOR cursor) {
        if (auto it = cursors_.find(cursor); it != cursors_.end()) return it->second;
        SDL_Cursor* made = nullptr;
        CursorImage image;
        if (WORD id = SystemCursorId(cursor)) {
            made = SDL_CreateSystemCursor(SdlShape(id));
        } else if (CursorPicture(cursor, image)) {
            SDL_Surface* s = SDL_CreateRGBSurfaceWithFormatFrom(image.argb.data(), image.width, image.height, 32,
                                                                image.width * 4, SDL_PIXELFORMAT_ARGB8888);
            if (s) {
                made = SDL_CreateColorCursor(s, image.hotX, image.hotY);
                SDL_FreeSurface(s);
            }
        }
        if (!made) made = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_ARROW);  // unusable data
        cursors_[cursor] = made;
        return made;
    }

    void ApplyCursor() {
        if (!cursorPending_) return;
        cursorPending_ = false;
        if (!wantedCursor_) {
            SDL_ShowCursor(SDL_DISABLE);
            return;
        }
        if (SDL_Cursor* c = SdlCursor(wantedCursor_)) SDL_SetCursor(c);
        SDL_ShowCursor(SDL_ENABLE);
    }

    void ApplyPointer() {
        if (warpPending_) {
            warpPending_ = false;
            for (auto& [h, n] : natives_) {
                if (!n.window || warpTo_.x < n.rect.left || warpTo_.x >= n.rect.right || warpTo_.y < n.rect.top ||
                    warpTo_.y >= n.rect.bottom)
                    continue;
                SDL_WarpMouseInWindow(n.window, warpTo_.x - n.rect.left, warpTo_.y - n.rect.top);
                break;
            }
        }
        if (clipPending_) {
            clipPending_ = false;
            for (auto& [h, n] : natives_) {
                if (!n.window) continue;
                if (!clipped_) {
                    SDL_SetWindowMouseRect(n.window, nullptr);
                    continue;
                }
                const SDL_Rect r{clip_.left - n.rect.left, clip_.top - n.rect.top, clip_.right - clip_.left,
                                 clip_.bottom - clip_.top};
                SDL_SetWindowMouseRect(n.window, &r);
            }
        }
    }

    // Brings the SDL windows in line with the visible top-level windows and shows what changed.
    void Reconcile() {
        if (GetCurrentThreadId() != thread_) return;
        Lock lock(WinLock());
        ApplyCursor();
        ApplyPointer();
        for (auto it = natives_.begin(); it != natives_.end();) {
            Window* w = FromHandle(it->first);
            HWND h = it->first;
            ++it;
            if (!w || w->parent || !(w->style & WS_VISIBLE)) Destroy(h);
        }
        std::vector<HWND> order;  // the natives' windows, topmost first
        for (Window* t : TopLevels()) {
            if (!(t->style & WS_VISIBLE)) continue;
            if (t->minimized) {
                // Iconified where a window manager keeps icons; without one the window stays on
                // the screen as it was, and a click on it restores it.
                auto it = natives_.find(t->hwnd);
                if (it != natives_.end() && it->second.window && !it->second.iconic) {
                    SDL_MinimizeWindow(it->second.window);
                    it->second.iconic = true;
                }
                continue;
            }
            EnsureSurface(t);
            Native& n = natives_[t->hwnd];
            int w = t->surface.width, h = t->surface.height;
            if (!n.window) {
                n.window = SDL_CreateWindow(t->text.c_str(), t->rect.left, t->rect.top, w, h,
                                            SDL_WINDOW_BORDERLESS | SDL_WINDOW_ALLOW_HIGHDPI | SDL_WINDOW_SHOWN);
                if (!n.window) {
                    natives_.erase(t->hwnd);
                    continue;
                }
                ++nativesChanged_;
                n.renderer = SDL_CreateRenderer(n.window, -1, 0);
                n.rect = t->rect;
                n.title = t->text;
                t->dirty = true;
            }
            if (n.iconic) {
                SDL_RestoreWindow(n.window);
                n.iconic = false;
                t->dirty = true;
            }
            order.push_back(t->hwnd);
            if (n.rect.left != t->rect.left || n.rect.top != t->rect.top) SDL_SetWindowPosition(n.window, t->rect.left, t->rect.top);
            if (n.rect.right - n.rect.left != w || n.rect.bottom - n.rect.top != h) SDL_SetWindowSize(n.window, w, h);
            n.rect = t->rect;
            if (n.title != t->text) {
                SDL_SetWindowTitle(n.window, t->text.c_str());
                n.title = t->text;
            }
            if (!n.renderer) continue;
            if (!n.texture || n.texW != w || n.texH != h) {
                if (n.texture) SDL_DestroyTexture(n.texture);
                n.texture = SDL_CreateTexture(n.renderer, SDL_PIXELFORMAT_RGB888, SDL_TEXTUREACCESS_STREAMING, w, h);
                n.texW = w;
                n.texH = h;
                t->dirty = true;
            }
            if (t->dirty && n.texture) {
                {
                    SurfaceLock hold(&t->surface);  // another thread may be drawing into it
                    SDL_UpdateTexture(n.texture, nullptr, t->surface.pixels, t->surface.stride * 4);
                }
                SDL_RenderClear(n.renderer);
                SDL_RenderCopy(n.renderer, n.texture, nullptr, nullptr);  // scaled to the drawable: high DPI
                SDL_RenderPresent(n.renderer);
                t->dirty = false;
            }
        }
        Restack(order);
        KeepInputFocus();
    }

    // The keyboard goes to the active window's native window. Without a window manager SDL
    // hands the input focus to every window it shows and the focus is lost (to none) when that
    // window goes: a message box, a menu, a drop-down list or a tooltip would leave the
    // program deaf to the keyboard, and nobody gives the focus back on a click.
    void KeepInputFocus() {
        HWND active = GetActiveWindow();
        while (active) {
            Window* w = FromHandle(active);
            if (!w || !w->parent) break;
            active = Root(w)->hwnd;
        }
        auto it = active ? natives_.find(active) : natives_.end();
        SDL_Window* want = it != natives_.end() && !it->second.iconic ? it->second.window : nullptr;
        if (!want) {
            focused_ = nullptr;
            return;
        }
        // Again whenever a native window came or went: either may have taken the focus along.
        if (want == focused_ && nativesChanged_ == focusedAt_) return;
        SDL_SetWindowInputFocus(want);
        focused_ = want;
        focusedAt_ = nativesChanged_;
    }
    // The native windows stacked as their windows are (owned panes over their frame): without
    // a window manager a window made later would otherwise cover one that belongs above it.
    void Restack(const std::vector<HWND>& order) {
        if (order == stacked_) return;
        for (auto it = order.rbegin(); it != order.rend(); ++it) {
            auto n = natives_.find(*it);
            if (n != natives_.end() && n->second.window) SDL_RaiseWindow(n->second.window);
        }
        stacked_ = order;
    }

    SIZE size_{1280, 800};
    DWORD thread_ = 0;
    std::map<HWND, Native> natives_;
    std::map<HCURSOR, SDL_Cursor*> cursors_;
    HCURSOR wantedCursor_ = nullptr;
    bool cursorPending_ = false;
    bool wayland_ = false;
    POINT warpTo_{};
    bool warpPending_ = false;
    RECT clip_{};
    bool clipped_ = false, clipPending_ = false;
    std::vector<std::string> dropping_;
    std::vector<std::vector<std::string>> dropped_;
    std::vector<HWND> stacked_;
    SDL_Window* focused_ = nullptr;  // the native window given the input focus last
    unsigned nativesChanged_ = 0;    // counts native windows made and destroyed
    unsigned focusedAt_ = 0;         // that count when the focus was given
};

}  // namespace

Backend* MakeSdlBackend() {
    auto* b = new SdlBackend();
    if (!b->Open()) {
        delete b;
        return nullptr;
    }
    return b;
}

}  // namespace kwplat::win
