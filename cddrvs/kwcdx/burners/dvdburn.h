// The DVD burners: a folder of the disk burned as it is (typically a finished VIDEO_TS and
// AUDIO_TS pair, keeping the gaps its information files declare), and a one-title DVD-Video
// authored from VOB files, burned or written into a folder. Both make a UDF bridge volume in
// DVD-Video order and write it disc-at-once as one data track (no pregap on DVD media). Driven
// from the caller's thread; the burn's reader pulls the image.
#pragma once

#include "cddrvs/kwcdx/kwcdx.h"

struct _toc;

struct KWDVDFOLDERSETTINGS {
    HKWCD device;
    DWORD speed;  // data rate; 0 or 0xFFFF: the drive's maximum
    DWORD flags;  // KWCDBURNSETTINGS bits
    char label[33];
    char folder[263];
};

struct IKwDVDBurnFolder : IUnknown {
    // Copies the settings and prepares the burn (tree, layout, table of contents).
    virtual HRESULT STDMETHODCALLTYPE Init(const KWDVDFOLDERSETTINGS* settings) = 0;
    // Lead-in, writing and lead-out times in milliseconds.
    virtual HRESULT STDMETHODCALLTYPE GetTimes(DWORD* times) = 0;
    virtual HRESULT STDMETHODCALLTYPE Start() = 0;
    virtual HRESULT STDMETHODCALLTYPE Cancel() = 0;
    virtual HRESULT STDMETHODCALLTYPE GetStatus(KWCDBURNSTATUS* status) = 0;
};
inline constexpr GUID IID_IKwDVDBurnFolder = {0x2D8B7E10, 0x93C4, 0x4B6A, {0x8E, 0x21, 0x5A, 0x0F, 0x6C, 0x3B, 0x94, 0xD2}};

// Audio codings of KWDVDAUDIOSTREAM.
enum : DWORD { KWDVDAUDIO_AC3 = 0, KWDVDAUDIO_MPEG1 = 1, KWDVDAUDIO_MPEG2 = 2, KWDVDAUDIO_LPCM = 3,
               KWDVDAUDIO_DTS = 4, KWDVDAUDIO_SDDS = 5 };

struct KWDVDAUDIOSTREAM {
    DWORD coding;
    DWORD reserved1;
    DWORD sampling;  // 0 48 kHz, 1 96 kHz
    DWORD channels;  // low byte
    DWORD dynamicRange;
    DWORD quantisation;  // 0 16-bit, 1 20-bit, 2 24-bit (linear PCM)
};

struct KWDVDTITLEDESC {
    DWORD mpeg2;
    DWORD pal;
    DWORD wide;         // 16:9
    DWORD displayMode;  // 0 pan-scan only, 1 letterbox only, 2 both
    DWORD resolution;   // 0..3
    DWORD letterboxed;
    DWORD film;
    const KWDVDAUDIOSTREAM* audio;
    DWORD audioCount;
    const char* const* vobs;
    DWORD vobCount;
    DWORD hours, minutes, seconds, frames;
};

struct KWDVDSTARTSETTINGS {
    HKWCD device;
    DWORD speed;
    DWORD flags;  // KWCDBURN_TESTWRITE (bit 31) writes nothing
    char label[33];
};

struct IKwCDBurnDVDBasic : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Reset() = 0;
    // The one title; a second is refused.
    virtual HRESULT STDMETHODCALLTYPE AddTitle(const KWDVDTITLEDESC* title) = 0;
    virtual HRESULT STDMETHODCALLTYPE Start(const KWDVDSTARTSETTINGS* settings) = 0;
    // Writes the finished AUDIO_TS and VIDEO_TS folders into the folder at path.
    virtual HRESULT STDMETHODCALLTYPE WriteToFolder(const char* path) = 0;
    virtual HRESULT STDMETHODCALLTYPE Cancel() = 0;
    virtual HRESULT STDMETHODCALLTYPE GetStatus(KWCDBURNSTATUS* status) = 0;
    virtual HRESULT STDMETHODCALLTYPE ClearToc() = 0;
    virtual HRESULT STDMETHODCALLTYPE Cleanup() = 0;
};
inline constexpr GUID IID_IKwCDBurnDVDBasic = {0x2D8B7E11, 0x93C4, 0x4B6A, {0x8E, 0x21, 0x5A, 0x0F, 0x6C, 0x3B, 0x94, 0xD2}};

KWCDX_API HRESULT KwDVDGetIKwDVDBurnFolder(IKwDVDBurnFolder** out);
KWCDX_API HRESULT KwCDGetIKwCDBurnDVDBasic(IKwCDBurnDVDBasic** out);

// The two attribute words of a title set made from a description (for inspection).
WORD DvdBurn_VideoAttributes(const KWDVDTITLEDESC* title);
void DvdBurn_AudioAttributes(const KWDVDAUDIOSTREAM* stream, BYTE out[8]);
// The layout tree a burner built (null before Init or Reset), for inspection.
struct tKWCDTREE;
tKWCDTREE* DvdBurn_GetTree(IKwDVDBurnFolder* burner);
tKWCDTREE* DvdBurn_GetTree(IKwCDBurnDVDBasic* burner);
