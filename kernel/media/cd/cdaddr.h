// Compact-disc address arithmetic: block addresses (75 a second, counted from 0) to and from
// minute/second/frame times, packed BCD, sample-frame counts, address texts and ISRC codes.
// Does not read discs or own table-of-contents records (cdtoc.h). Pure functions of their
// arguments, called from the UI thread a few times per dialog update; no state.
#pragma once

#include "kernel/foundation/kwbase.h"

struct _cdrmsf {
    DWORD minutes;
    DWORD seconds;
    DWORD frames;
};

struct _cdrhmsf {
    DWORD hours;
    DWORD minutes;
    DWORD seconds;
    DWORD frames;
};

// Blocks a second, blocks a minute, sample frames (stereo 16-bit) a block.
constexpr DWORD CDR_FRAMES_PER_SECOND = 75;
constexpr DWORD CDR_FRAMES_PER_MINUTE = 4500;
constexpr DWORD CDR_CELLS_PER_FRAME = 588;

// Results: E_POINTER for a null record; no range checks on the values.
KWAPI HRESULT cdr_LBAToMSF(_cdrmsf* msf, DWORD address);
KWAPI HRESULT cdr_MSFToLBA(DWORD* address, const _cdrmsf* msf);
KWAPI HRESULT cdr_MSFToHMSF(_cdrhmsf* hmsf, const _cdrmsf* msf);
KWAPI HRESULT cdr_HMSFToMSF(_cdrmsf* msf, const _cdrhmsf* hmsf);
KWAPI HRESULT cdr_LBAToHMSF(_cdrhmsf* hmsf, DWORD address);
KWAPI HRESULT cdr_HMSFToLBA(DWORD* address, const _cdrhmsf* hmsf);
KWAPI HRESULT cdr_LBAToCells(DWORD* cells, DWORD address);
KWAPI HRESULT cdr_CellsToLBA(DWORD* address, ULONGLONG cells);
KWAPI HRESULT cdr_FromBCD(BYTE* value, DWORD bcd);
KWAPI HRESULT cdr_ToBCD(BYTE* bcd, DWORD value);

// Texts: each writes into the caller's buffer (KW_PRINTF_MAXTEXT bytes are always enough)
// and returns the text's length. The separator before the frames is the user's decimal
// separator, so that frames read like a fraction of the seconds.
KWAPI int cdr_FormatMSF(char* buffer, const _cdrmsf* msf);
KWAPI int cdr_FormatHMSF(char* buffer, const _cdrhmsf* hmsf);
KWAPI int cdr_FormatLBA(char* buffer, DWORD address, BOOL hmsf);
// style 0 MSF, 1 HMSF, 2 the address, 3 the address + 1, 4 megabytes (mode 1: 2,048 bytes
// a block, else 2,352); any other style HMSF.
KWAPI int cdr_FormatLBAEx(char* buffer, DWORD address, DWORD mode, DWORD style);

// ISRC: 12 characters (2 country, 3 registrant, 2 year, 5 designation).
KWAPI BOOL cdr_IsISRCValid(const char* code);
// Writes exactly 12 characters (no terminator): the first 12 letters and digits of text,
// upper case, padded with '0'.
KWAPI HRESULT cdr_ParseISRC(char* code, const char* text);
KWAPI int cdr_FormatISRC(char* buffer, const char* code);
