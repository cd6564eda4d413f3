// The few track fields the render kernels read to work out how loud a track feeds a bus.
// Owns only these declarations: the project model owns the track record and will replace
// this header with its own; until then the send-gain lookup is written against these names.
// Plain data, read on the mixing thread under the project's reader lock.
#pragma once

#include <cstdint>

constexpr int KWTRACK_FXSENDS = 32;   // FX bus sends of a track
constexpr int KWTRACK_BUSSENDS = 26;  // bus sends, indexed by bus number (buses A to Z)

constexpr uint32_t KWTRACK_FLAG_MUTED = 1u << 17;
constexpr uint32_t KWTRACKSEND_FOLLOWS_VOLUME = 1u << 2;  // the send follows the track's volume and pan

// One send entry: its state flags, then its level.
struct tKWTRACKSEND {
    uint32_t flags;
    float level;
};

struct tKWTRACK {
    uint32_t flags;    // bit 17: muted
    float volume;      // linear gain
    int32_t mainBus;   // bus number the track's output is assigned to (0 the master)
    tKWTRACKSEND fxSends[KWTRACK_FXSENDS];
    tKWTRACKSEND busSends[KWTRACK_BUSSENDS];
};
