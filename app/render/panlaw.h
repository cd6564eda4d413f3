// Pan laws: a source's two gains, pan, front/back position and centre amount become the
// 2 x 2 channel-gain matrix of one output pair (stereo, or a surround pair); also the level
// finders of the pan controls.
// Not the mixing itself (mixkernels.h). Called per track and bus per block, on any thread.
#pragma once

#include <cstdint>

#include "platform/types.h"

// The input of a law.
struct PanInput {
    float gain1;     // left input (surround pairs: front and centre channels)
    float gain2;     // right input (centre/LFE pair: the LFE level)
    float pan;       // -1 hard left, 0 centre, +1 hard right
    float frontBack; // +1 front, 0 middle, -1 rear
    float centre;    // centre amount 0..1
    uint32_t unused;
    uint32_t channelFlags;  // enable bits: 0 FL, 1 FR, 2 C, 3 LFE, 4 RL, 5 RR
};

// The output matrix: out1 = g0 L + g3 R, out2 = g1 R + g2 L.
struct PanGains {
    float g0;
    float g1;
    float g2;
    float g3;
};

enum : int {
    KWPANLAW_LINEAR = 0,
    KWPANLAW_CONSTANTPOWER = 1,
    KWPANLAW_CENTRE0DB = 2,
    KWPANLAW_CENTRE3DB = 3,
    KWPANLAW_CENTRE6DB = 4,
};

// Output pair chosen by a channel mask.
enum MixDspPanPair : int {
    MIXDSP_PAIR_NONE = -1,  // mask names no complete pair: output left untouched
    MIXDSP_PAIR_STEREO = 0,
    MIXDSP_PAIR_FRONT = 1,
    MIXDSP_PAIR_CENTRELFE = 2,
    MIXDSP_PAIR_REAR = 3,
};

MixDspPanPair MixDsp_PanPairFromMask(uint32_t channelMask);

// Fills `out` for the pair the mask selects; an unknown law or an incomplete pair leaves it
// as it was. Returns 0.
HRESULT MixDsp_GetPanGains(const PanInput* in, PanGains* out, int law, uint32_t channelMask);

void MixDsp_PanLawLinear(const PanInput* in, PanGains* out, MixDspPanPair pair);
void MixDsp_PanLawConstantPower(const PanInput* in, PanGains* out, MixDspPanPair pair);
void MixDsp_PanLawCentreLevel(const PanInput* in, PanGains* out, MixDspPanPair pair, double centreDb);

// The stereo pan whose left/right gain ratio is `levelDb`; the search is bounded, so an
// unreachable level still ends (at the nearest end). Returns S_OK, E_POINTER without `pan`.
HRESULT MixDsp_FindPanForLevel(int law, double levelDb, float centre, float* pan);
// The front/back position whose front-to-rear gain ratio is `levelDb`.
HRESULT MixDsp_FindSurroundPanForLevel(int law, double levelDb, float centre, float* position);
// The finder of output layouts that have none: E_FAIL.
HRESULT MixDsp_FindPanForLevelUnsupported(int law, double levelDb, float centre, float* out);

// Sum of the front pair's gains, g0 and g3 of the centre/LFE pair and the rear pair's gains.
double MixDsp_SumSurroundGains(const PanInput* in, int law);

// Whether a static (envelope-free) pan must go through the law rather than the plain
// two-gain mix: true unless the law gives unity at this position, so that exact centre and
// a position just off it never differ by the law's centre attenuation.
bool MixDsp_StaticPanUsesLaw(float pan, int law, uint32_t channelMask);
