// The musical vocabulary of the program: semitone/ratio conversions, note and key names
// (sharps or flats, German naming when the interface is German), time-signature menu
// commands and the measure:beat.tick text of a position. No state except the interface
// language switch; any thread.
#pragma once

#include "app/project/model/modeltypes.h"

// Semitones to a frequency ratio: Track_SemitonesToRatio is the renderer's (app/render/loopinfo.h).
double Track_RatioToSemitones(double ratio);

// TRUE when the interface language is German ("deu", any case).
void MusicText_SetInterfaceLanguage(const char* code);

int TempoMap_FormatTicksAsMbt(LONGLONG tick, char* out, int size);
DWORD TempoMap_TimeSigFromCommand(UINT command);
UINT TempoMap_CommandFromTimeSig(DWORD timeSig);
int TempoMap_FormatTimeSig(char* out, int size, DWORD timeSig);
HRESULT TempoMap_FormatNoteName(char* out, int size, LONG note, BOOL octave, BOOL flat);
HRESULT TempoMap_FormatKey(char* out, int size, LONG key);
LONG TempoMap_ParseKeyName(const char* text);
const char* TempoMap_GetTransposedKeyName(LONG key, LONG semitones, BOOL flat);
