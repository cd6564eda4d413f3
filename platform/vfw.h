// The video compression manager: compressors and draw handlers found by type and handler code.
// Installed here: "vidc"/"dvsd" compresses 24-bit frames to 25 Mbit/s DV (FFmpeg's dvvideo
// encoder, frames scaled and converted with libswscale, audio blocks carrying "no audio" packs);
// "vidc"/"MJPG" in draw mode shows MJPEG or 24-bit frames in a borderless full-screen window on
// a display (SDL2; the display index comes from VANTOREL_DRAW_DISPLAY, 0 when unset). Draw mode
// cannot open on the headless window back end.
#pragma once

#include "platform/gdi.h"
#include "platform/types.h"

DECLARE_HANDLE(HIC);

constexpr DWORD KwFourCC(char a, char b, char c, char d) {
    return DWORD(BYTE(a)) | DWORD(BYTE(b)) << 8 | DWORD(BYTE(c)) << 16 | DWORD(BYTE(d)) << 24;
}
#define mmioFOURCC(a, b, c, d) KwFourCC(a, b, c, d)
#define ICTYPE_VIDEO KwFourCC('v', 'i', 'd', 'c')

#define ICMODE_COMPRESS 1u
#define ICMODE_DECOMPRESS 2u
#define ICMODE_QUERY 4u
#define ICMODE_DRAW 8u

#define ICERR_OK 0L
#define ICERR_UNSUPPORTED (-1L)
#define ICERR_BADFORMAT (-2L)
#define ICERR_MEMORY (-3L)
#define ICERR_INTERNAL (-4L)
#define ICERR_BADPARAM (-6L)
#define ICERR_ERROR (-100L)

#define ICM_USER 0x4000u
#define ICM_COMPRESS_GET_SIZE (ICM_USER + 5)
#define ICM_COMPRESS_QUERY (ICM_USER + 6)
#define ICM_COMPRESS_BEGIN (ICM_USER + 7)
#define ICM_COMPRESS (ICM_USER + 8)
#define ICM_COMPRESS_END (ICM_USER + 9)
#define ICM_DRAW_QUERY (ICM_USER + 31)
#define ICM_DRAW_BEGIN (ICM_USER + 15)
#define ICM_DRAW_END (ICM_USER + 21)
#define ICM_DRAW (ICM_USER + 33)
#define ICM_DRAW_START (ICM_USER + 18)
#define ICM_DRAW_STOP (ICM_USER + 19)
#define ICM_DRAW_START_PLAY (ICM_USER + 42)
#define ICM_DRAW_STOP_PLAY (ICM_USER + 43)

#define ICDRAW_FULLSCREEN 0x00000002u

struct ICINFO {
    DWORD dwSize;
    DWORD fccType;
    DWORD fccHandler;
    DWORD dwFlags;
    DWORD dwVersion;
    DWORD dwVersionICM;
    WCHAR szName[16];
    WCHAR szDescription[128];
    WCHAR szDriver[128];
};

struct ICCOMPRESS {
    DWORD dwFlags;
    LPBITMAPINFOHEADER lpbiOutput;
    LPVOID lpOutput;
    LPBITMAPINFOHEADER lpbiInput;
    LPVOID lpInput;
    DWORD* lpckid;
    DWORD* lpdwFlags;
    LONG lFrameNum;
    DWORD dwFrameSize;
    DWORD dwQuality;
};

struct ICDRAWBEGIN {
    DWORD dwFlags;
    HANDLE hpal;
    HWND hwnd;
    HDC hdc;
    int xDst, yDst, dxDst, dyDst;
    LPBITMAPINFOHEADER lpbi;
    int xSrc, ySrc, dxSrc, dySrc;
    DWORD dwRate, dwScale;
};

struct ICDRAW {
    DWORD dwFlags;
    LPVOID lpFormat;
    LPVOID lpData;
    DWORD cbData;
    LONG lTime;
};

// Null when no handler of that type and code exists or it cannot work in that mode here.
PLATFORM_API HIC ICOpen(DWORD fccType, DWORD fccHandler, UINT mode);
PLATFORM_API LRESULT ICClose(HIC hic);
PLATFORM_API LRESULT ICSendMessage(HIC hic, UINT msg, DWORD_PTR p1, DWORD_PTR p2);
// The index-th installed handler of a type (fccType 0: any); FALSE past the end.
PLATFORM_API BOOL ICInfo(DWORD fccType, DWORD index, ICINFO* info);
PLATFORM_API LRESULT ICGetInfo(HIC hic, ICINFO* info, DWORD size);

PLATFORM_API DWORD ICCompress(HIC hic, DWORD flags, LPBITMAPINFOHEADER outFormat, LPVOID outData,
                              LPBITMAPINFOHEADER inFormat, LPVOID inData, DWORD* ckid, DWORD* outFlags,
                              LONG frameNum, DWORD frameSize, DWORD quality, LPBITMAPINFOHEADER prevFormat,
                              LPVOID prev);
PLATFORM_API DWORD ICDrawBegin(HIC hic, DWORD flags, HANDLE palette, HWND window, HDC dc, int xDst, int yDst,
                               int dxDst, int dyDst, LPBITMAPINFOHEADER format, int xSrc, int ySrc, int dxSrc,
                               int dySrc, DWORD rate, DWORD scale);
PLATFORM_API DWORD ICDraw(HIC hic, DWORD flags, LPVOID format, LPVOID data, DWORD size, LONG time);

inline LRESULT ICCompressBegin(HIC hic, const BITMAPINFOHEADER* in, const BITMAPINFOHEADER* out) {
    return ICSendMessage(hic, ICM_COMPRESS_BEGIN, DWORD_PTR(in), DWORD_PTR(out));
}
inline LRESULT ICCompressEnd(HIC hic) { return ICSendMessage(hic, ICM_COMPRESS_END, 0, 0); }
inline LRESULT ICDrawQuery(HIC hic, const BITMAPINFOHEADER* in) {
    return ICSendMessage(hic, ICM_DRAW_QUERY, DWORD_PTR(in), 0);
}
inline LRESULT ICDrawStart(HIC hic) { return ICSendMessage(hic, ICM_DRAW_START, 0, 0); }
inline LRESULT ICDrawStop(HIC hic) { return ICSendMessage(hic, ICM_DRAW_STOP, 0, 0); }
inline LRESULT ICDrawStartPlay(HIC hic, LONG from, LONG to) {
    return ICSendMessage(hic, ICM_DRAW_START_PLAY, DWORD_PTR(from), DWORD_PTR(to));
}
inline LRESULT ICDrawStopPlay(HIC hic) { return ICSendMessage(hic, ICM_DRAW_STOP_PLAY, 0, 0); }
inline LRESULT ICDrawEnd(HIC hic) { return ICSendMessage(hic, ICM_DRAW_END, 0, 0); }
