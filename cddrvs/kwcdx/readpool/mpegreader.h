// A small forward-only reader of MPEG program streams for the Video CD and DVD code: its window
// is the read pool's current buffer itself (no copy), with byte reads, skips and a start code
// scan.
// The caller owns the record (usually on its stack); one thread uses it at a time.
#pragma once

#include "cddrvs/kwcdx/readpool/readpool.h"

constexpr DWORD KWMPEGREADER_BUFFER = 0x20000;  // each of the pool's buffers

struct tKWMPEGREADER {
    tKWREADPOOL* pool;
    DWORD startCode;       // 0x100 plus the byte after the last 00 00 01 found
    LONGLONG windowPos;    // file offset of the window's first byte; -1 before the first fill
    DWORD windowSize;      // bytes of the current window
    DWORD left;            // bytes not yet consumed in the window
    DWORD next;            // offset of the next byte in the window
    const BYTE* window;    // the pool's buffer being read; null until opened
    ULONGLONG size;        // the file's size
};

HRESULT MpegReader_Open(tKWMPEGREADER* reader, const char* path);
// Safe on a reader that is zeroed or only half opened.
HRESULT MpegReader_Close(tKWMPEGREADER* reader);
// Copies up to `bytes`; *got is smaller than asked only at the end of the file.
HRESULT MpegReader_Read(tKWMPEGREADER* reader, void* destination, DWORD bytes, DWORD* got);
HRESULT MpegReader_Skip(tKWMPEGREADER* reader, DWORD bytes);
// Finds the next 00 00 01 xx (any number of extra zeros before it) and consumes it; the code
// is then 0x100 + xx in reader->startCode. E_FAIL at the end of the file.
HRESULT MpegReader_NextStartCode(tKWMPEGREADER* reader);
// The file offset of the next byte to be consumed.
ULONGLONG MpegReader_Tell(const tKWMPEGREADER* reader);

// Reverse the byte order of each 16-bit or 32-bit value of a buffer in place.
void Cd_SwapBytes16(void* buffer, DWORD count);
void Cd_SwapBytes32(void* buffer, DWORD count);
