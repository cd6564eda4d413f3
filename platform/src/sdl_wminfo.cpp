// The X11 window behind an SDL window (kept apart from the layer's headers, whose names the X11
// headers would clash with).
#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>

bool KwSdlNativeWindow(SDL_Window* window, void** display, unsigned long* id) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!window || !SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return false;
    *display = info.info.x11.display;
    *id = info.info.x11.window;
    return true;
}
