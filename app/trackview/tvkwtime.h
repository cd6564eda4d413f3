// The kernel's measure:beat.tick texts as the track view calls them. Kept apart because the
// kernel's time-text header and the program's types both declare the position format: this
// record carries what the kernel's formatter reads. Any thread.
#pragma once

#include "platform/types.h"

struct TvMusicFormat {
    DWORD ticksPerQuarter;
    WORD beatsPerMeasure;
    WORD beatValue;
    double tempo;
};

int TvText_MeasuresAndTicks(char* out, const TvMusicFormat& format, LONGLONG measure, LONGLONG ticksInMeasure,
                            int oneBased, int shortForm);
int TvText_Ticks(char* out, const TvMusicFormat& format, LONGLONG ticks, int oneBased, int shortForm);
void TvText_ParseMeasures(const char* text, const TvMusicFormat& format, int oneBased, LONGLONG* measure, LONGLONG* beat,
                          LONGLONG* ticks);
