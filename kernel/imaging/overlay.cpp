// The ten overlay compositors: photographic blends of a source pixel into a destination pixel
// under an opacity byte, each a constant record of three functions named by its GUID. Stateless;
// any thread.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "kernel/imaging/kwcomposite.h"

namespace {

// The opacity mix of a blend result v toward the unchanged destination byte.
inline int Mix(int v, int d, int o) {
    // o 255 gives v and o 0 gives d; with both in 0..255 the result is too. v 200, d 100, o 128
    // gives 38300 / 255 = 150.
    return (v * o + d * (255 - o)) / 255;
}

inline int AddAlpha(int da, int sa) {
    return std::min(da + sa, 255);
}

// One compositor's colour rule (per channel, from the destination byte before the write) and
// alpha rule.
struct Cut {
    static int Alpha(int da, int sa) { return std::max(da - sa, 0); }
    // Colour is held to the alpha just computed, which is why the rules are handed newAlpha. d 200
    // and s 50 at full opacity give 150, but with da 255 and sa 128 the new alpha is 127 and so is
    // the colour.
    static int Colour(int d, int s, int o, int newAlpha) { return std::min(Mix(std::max(d - s, 0), d, o), newAlpha); }
};
struct Screen {
    static int Alpha(int da, int sa) { return AddAlpha(da, sa); }
    static int Colour(int d, int s, int o, int) { return Mix(s + (255 - s) * d / 255, d, o); }
};
// A doubled multiply for a test value below 128, a doubled screen from 128 up. With test equal to
// d and s 100, d 64 gives 12800 / 255 = 50 and d 192 gives 255 - 19530 / 255 = 179.
inline int OverlayValue(int test, int d, int s) {
    return test < 128 ? 2 * s * d / 255 : 255 - 2 * (255 - s) * (255 - d) / 255;
}
struct Overlay {
    static int Alpha(int da, int sa) { return AddAlpha(da, sa); }
    static int Colour(int d, int s, int o, int) { return Mix(OverlayValue(d, d, s), d, o); }
};
// The same curve as Overlay, but the source byte picks the branch instead of the destination byte.
struct HardLight {
    static int Alpha(int da, int sa) { return AddAlpha(da, sa); }
    static int Colour(int d, int s, int o, int) { return Mix(OverlayValue(s, d, s), d, o); }
};
struct Dodge {
    static int Alpha(int da, int sa) { return AddAlpha(da, sa); }
    // The divisor is at least 1, reached when o and s are both 255, and the largest product, 255
    // cubed, fits an int. Opacity works inside the quotient, so Mix is not needed. s 128, d 100, o
    // 255 gives 100 + (25500 >> 8) = 199.
    static int Colour(int d, int s, int o, int) { return std::min(d + ((s * d * o / (511 - o - s)) >> 8), 255); }
};
struct Burn {
    static int Alpha(int da, int) { return da; }
    static int Colour(int d, int s, int o, int) {
        // The divisor cannot fall below 1 (o 255, s 0), and s 255 leaves d unchanged. s 192, d
        // 200, o 255 gives 200 - (4578 >> 8) = 183.
        return std::max(d - (((255 - s) * (255 - d) * o / (256 - o + s)) >> 8), 0);
    }
};
struct Darken {
    static int Alpha(int da, int sa) { return std::min(da, sa); }
    static int Colour(int d, int s, int o, int) { return Mix(std::min(d, s), d, o); }
};
struct Lighten {
    static int Alpha(int da, int sa) { return std::max(da, sa); }
    static int Colour(int d, int s, int o, int) { return Mix(std::max(d, s), d, o); }
};
struct Difference {
    static int Alpha(int da, int sa) { return AddAlpha(da, sa); }
    static int Colour(int d, int s, int o, int) { return Mix(std::abs(d - s), d, o); }
};
struct DifferenceSquared {
    static int Alpha(int da, int sa) { return AddAlpha(da, sa); }
    static int Colour(int d, int s, int o, int) { return Mix((d - s) * (d - s) / 255, d, o); }
};

// Alpha is worked out first, because a colour rule may need the new value, and stored last.
// Opacity weighs the colours and is not passed to the alpha rule.
template <class Rule>
void BlendPixel(BYTE* dst, const BYTE* src, BYTE opacity) {
    const int o = opacity;
    const int alpha = Rule::Alpha(dst[3], src[3]);
    for (int c = 0; c < 3; ++c) dst[c] = static_cast<BYTE>(Rule::Colour(dst[c], src[c], o, alpha));
    dst[3] = static_cast<BYTE>(alpha);
}

// Same result as BlendPixel on count pixels of four bytes; a count of 7 runs one group of four and
// three singles, and 0 or less writes nothing.
template <class Rule>
void BlendRow(BYTE* dst, const BYTE* src, BYTE opacity, int count) {
    int i = 0;
    for (; i + 4 <= count; i += 4) {
        BlendPixel<Rule>(dst + 4 * i, src + 4 * i, opacity);
        BlendPixel<Rule>(dst + 4 * i + 4, src + 4 * i + 4, opacity);
        BlendPixel<Rule>(dst + 4 * i + 8, src + 4 * i + 8, opacity);
        BlendPixel<Rule>(dst + 4 * i + 12, src + 4 * i + 12, opacity);
    }
    for (; i < count; ++i) BlendPixel<Rule>(dst + 4 * i, src + 4 * i, opacity);
}

// cchName includes the terminator, so Difference with room for 5 becomes Diff. Either output may
// be null, which lets the lookups ask for the GUID alone.
HRESULT Info(const char* text, const GUID& id, char* name, UINT cchName, GUID* guid) {
    if (name && cchName > 0) {
        const size_t n = std::min<size_t>(std::strlen(text), cchName - 1);
        std::memcpy(name, text, n);
        name[n] = 0;
        name[cchName - 1] = 0;
    }
    if (guid) *guid = id;
    return S_OK;
}

// These identify the compositors in the lookup by GUID; two alike would hide the later one, since
// the search stops at the first match.
constexpr GUID kCutId = {0x41BBF5A0, 0x1A37, 0x41D9, {0xBA, 0x9E, 0xE9, 0xDD, 0x0B, 0x01, 0xDE, 0xC9}};
constexpr GUID kScreenId = {0xFF881323, 0x40AF, 0x4AB7, {0xB6, 0x79, 0x3B, 0xAB, 0x8E, 0x8F, 0x33, 0xFB}};
constexpr GUID kOverlayId = {0x4D6F7103, 0x7B51, 0x427E, {0x89, 0x4A, 0xD1, 0x96, 0x81, 0x73, 0x4F, 0x4D}};
constexpr GUID kHardLightId = {0x7D97A03F, 0xD482, 0x432E, {0x96, 0x7C, 0x58, 0xA6, 0x81, 0x5B, 0x68, 0x53}};
constexpr GUID kDodgeId = {0xC7DCB7E6, 0x0C7B, 0x4E33, {0xBB, 0x7D, 0x7B, 0x09, 0xF9, 0x52, 0xB5, 0x9B}};
constexpr GUID kBurnId = {0xF7382D2C, 0xFDC9, 0x4E71, {0x8A, 0xB2, 0x91, 0x4D, 0x41, 0x5A, 0x84, 0x54}};
constexpr GUID kDarkenId = {0x12189503, 0x4141, 0x474D, {0x91, 0xB9, 0x3D, 0x89, 0xF3, 0x2C, 0x49, 0x23}};
constexpr GUID kLightenId = {0x3E85B55C, 0xE5ED, 0x4CF0, {0xBE, 0xFA, 0xCE, 0x65, 0x39, 0x15, 0x14, 0x85}};
constexpr GUID kDifferenceId = {0xC8C5F00A, 0xEA00, 0x429D, {0x86, 0x11, 0x9B, 0x07, 0xE9, 0x06, 0x92, 0xD1}};
constexpr GUID kDifferenceSquaredId = {0x7826F660, 0x88F0, 0x4E70, {0x8D, 0x41, 0x08, 0xBF, 0x0E, 0xE7, 0x99, 0x92}};

#define KW_OVERLAY_INFO(fn, text, id) \
    HRESULT fn(char* name, UINT cchName, GUID* guid) { return Info(text, id, name, cchName, guid); }
KW_OVERLAY_INFO(CutInfo, "Cut", kCutId)
KW_OVERLAY_INFO(ScreenInfo, "Screen", kScreenId)
KW_OVERLAY_INFO(OverlayInfo, "Overlay", kOverlayId)
KW_OVERLAY_INFO(HardLightInfo, "Hard Light", kHardLightId)
KW_OVERLAY_INFO(DodgeInfo, "Dodge", kDodgeId)
KW_OVERLAY_INFO(BurnInfo, "Burn", kBurnId)
KW_OVERLAY_INFO(DarkenInfo, "Darken", kDarkenId)
KW_OVERLAY_INFO(LightenInfo, "Lighten", kLightenId)
KW_OVERLAY_INFO(DifferenceInfo, "Difference", kDifferenceId)
KW_OVERLAY_INFO(DifferenceSquaredInfo, "Difference Squared", kDifferenceSquaredId)
#undef KW_OVERLAY_INFO

template <class Rule>
constexpr tKWOVERLAY Make(HRESULT (*info)(char*, UINT, GUID*)) {
    return tKWOVERLAY{&BlendPixel<Rule>, &BlendRow<Rule>, info};
}

// A record's position is the index callers use, so reordering renumbers the compositors. All
// KWOVERLAY_COUNT slots need an entry: an empty one would have a null pfnGetInfo, which the GUID
// search calls.
constexpr tKWOVERLAY kCompositors[KWOVERLAY_COUNT] = {
    Make<Cut>(CutInfo),       Make<Screen>(ScreenInfo),   Make<Overlay>(OverlayInfo),
    Make<HardLight>(HardLightInfo), Make<Dodge>(DodgeInfo),   Make<Burn>(BurnInfo),
    Make<Darken>(DarkenInfo), Make<Lighten>(LightenInfo), Make<Difference>(DifferenceInfo),
    Make<DifferenceSquared>(DifferenceSquaredInfo),
};

}  // namespace

int KwOverlay_GetCompositorCount() {
    return KWOVERLAY_COUNT;
}

const tKWOVERLAY* KwOverlay_GetCompositor(int index) {
    return index >= 0 && index < KWOVERLAY_COUNT ? &kCompositors[index] : nullptr;
}

int KwOverlay_GetCompositorIndex(GUID* guid) {
    if (!guid) return -1;
    for (int i = 0; i < KWOVERLAY_COUNT; ++i) {
        GUID id{};
        if (SUCCEEDED(kCompositors[i].pfnGetInfo(nullptr, 0, &id)) && std::memcmp(&id, guid, sizeof(GUID)) == 0)
            return i;
    }
    return -1;
}

// An unknown or null GUID becomes index -1, which the index overload turns into null.
const tKWOVERLAY* KwOverlay_GetCompositor(GUID* guid) {
    return KwOverlay_GetCompositor(KwOverlay_GetCompositorIndex(guid));
}

int KwOverlay_GetCompositorGUID(int index, GUID* guid) {
    const tKWOVERLAY* overlay = KwOverlay_GetCompositor(index);
    if (!overlay) return 0;
    return SUCCEEDED(overlay->pfnGetInfo(nullptr, 0, guid)) ? 1 : 0;
}
