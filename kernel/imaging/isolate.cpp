// KwDibIsolateChannel: one channel of a rectangle made the only visible one, alone or copied into
// the other three, on any pixel type through the exchange engine's working pixel. Any thread.
#include "kernel/imaging/imaging_internal.h"
#include "kernel/imaging/kwdibops.h"
#include "kernel/imaging/kwxchg.h"
#include "kernel/imaging/xchg_internal.h"

namespace {

// Mode 0 keeps the channel alone, mode 1 copies it everywhere; alpha (channel 3) becomes the grey
// of the colour channels in both, keeping itself.
template <class C>
void Isolate(C* px, int channel, int mode) {
    const C v = px[channel];
    for (int c = 0; c < 4; ++c) {
        if (c == channel) continue;
        if (channel == 3)
            px[c] = v;
        else
            px[c] = mode == 0 ? C{0} : v;
    }
}

}  // namespace

HRESULT KwDibIsolateChannel(BITMAPINFOHEADER* dib, void* bits, const RECT* rect, LONG stride, int channel, int mode,
                            DWORD flags) {
    if (channel < 0 || channel > 3 || (mode != 0 && mode != 1)) return S_OK;
    tKWDIBGENERICPARAMS p;
    if (KwDibPrepareGenericParams(&p, dib, bits, rect, stride, dib, bits, rect, stride, flags)) {
        const KWPIXELTYPE t = KwGetPixelType(dib);
        tKWDIBXCHGPARAMS x;
        if (SUCCEEDED(KwXCHGGetFunctionPointers(static_cast<int>(t), static_cast<int>(t), flags, &x, nullptr))) {
            kwimaging::RewritePixels(p, x, [&](tKWXCHGPIXEL& px, bool wide) {
                if (wide)
                    Isolate(px.c, channel, mode);
                else
                    Isolate(reinterpret_cast<BYTE*>(px.c), channel, mode);
            });
        }
    }
    KwDibFreeGenericParams(&p);
    return S_OK;
}
