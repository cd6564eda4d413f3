// The kernel's measure:beat.tick texts as the program calls them (the track view's time texts,
// the MIDI reader's length). Kept apart because the kernel's time-text header and the
// program's types both declare the position format: this record carries what the kernel's
// formatter reads. Any thread.
#pragma once

#include "platform/types.h"

struct MusicTextFormat {
    DWORD ticksPerQuarter;
    WORD beatsPerMeasure;
    WORD beatValue;
    double tempo;
};

int MusicText_MeasuresAndTicks(char* out, const MusicTextFormat& format, LONGLONG measure, LONGLONG ticksInMeasure,
                               int oneBased, int shortForm);
int MusicText_Ticks(char* out, const MusicTextFormat& format, LONGLONG ticks, int oneBased, int shortForm);
void MusicText_ParseMeasures(const char* text, const MusicTextFormat& format, int oneBased, LONGLONG* measure,
                             LONGLONG* beat, LONGLONG* ticks);
