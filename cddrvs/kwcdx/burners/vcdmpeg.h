// MPEG inspection for Video CDs: counting the packs of a program stream, reading its video and
// audio headers and telling whether it is Video CD material (MPEG-1, NTSC or PAL, Layer II
// audio at 44.1 kHz, packs that each fill one 2,324-byte Mode 2 Form 2 unit).
#pragma once

#include "cddrvs/kwcdx/kwcdx.h"

enum tagKWVCD_VIDEO_TYPE : int {
    KWVCD_VIDEO_NONE = 0,  // not suitable for a Video CD
    KWVCD_VIDEO_NTSC = 1,
    KWVCD_VIDEO_PAL = 2,
};

constexpr DWORD KWVCD_PACK_BYTES = 2324;  // the payload of one Mode 2 Form 2 sector

// What the header parse found (-1 in a field it did not reach; audio sampling index 3 while
// no audio header was read).
struct KWVCDMPEGHEADER {
    LONG mpeg2;
    LONG width;
    LONG height;
    LONG aspect;
    LONG mpeg1Sequence;  // 0 once an MPEG-1 sequence header was read, -1 otherwise
    LONG frameRate;
    LONG bitRate;        // units of 400 bit/s
    LONG audioBitRate;
    LONG audioSampling;
    LONG audioLayer;
};

// Counts the pack headers of a program stream.
HRESULT VcdMpeg_CountPacks(const char* path, UINT* packs);
// Parses the system stream's first video and audio headers.
HRESULT VcdMpeg_ParseHeaders(const char* path, KWVCDMPEGHEADER* header);
// The video type a header and the file's packs give (0 when the file does not suit).
tagKWVCD_VIDEO_TYPE VcdMpeg_GetVideoType(const char* path);

// Counts the packs (a file that cannot be opened answers its failure), then writes the video
// type; S_OK otherwise.
KWCDX_API HRESULT KwVCD_GetFileInfo(char* path, tagKWVCD_VIDEO_TYPE* type, UINT* packs);
