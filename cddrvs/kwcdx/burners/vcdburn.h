// The Video CD burner: MPEG-1 movies become a Video CD 2.0 (a CD-XA file system track and one
// track per movie), played in order (the basic interface) or through play lists and selection
// lists with segment play items (the advanced one). One object answers both interfaces; a burn
// session writes the tracks track-at-once. Driven from the caller's thread.
#pragma once

#include "cddrvs/kwcdx/kwcdx.h"
#include "cddrvs/kwcdx/burners/vcdmpeg.h"

struct _toc;
struct tKWLIST;
struct KWCDSESSIONPARAMS;

struct KWCDVCDSETTINGS {
    HKWCD device;
    DWORD speed;
    DWORD flags;     // KWCDBURNSETTINGS bits
    char label[36];  // at most 32 characters are used
};

// Playback control items: the lists are pointer lists (items of sizeof(void*)).
enum : DWORD { KWVCDITEM_SELECTION = 0, KWVCDITEM_PLAYLIST = 1, KWVCDITEM_MOVIE = 2, KWVCDITEM_SEGMENT = 3 };

struct KWVCDMOVIEITEM {
    DWORD type;  // KWVCDITEM_MOVIE
    char path[MAX_PATH];
};

struct KWVCDSEGMENTITEM {
    DWORD type;  // KWVCDITEM_SEGMENT
    char path[MAX_PATH];
    DWORD sectors;
    DWORD ntsc;     // 0: PAL
    DWORD picture;  // 0 none, 1 still, 2 high-resolution still, 3 motion
    DWORD audio;    // 0..3
};

struct KWVCDPLAYLISTITEM {
    DWORD type;  // KWVCDITEM_PLAYLIST
    WORD playTime;
    BYTE waitTime;
    tKWLIST* items;  // movies and segments
    // Filled by the burner.
    LONG psdOffset;
    LONG descriptor;  // index in the PSD's descriptor list
};

struct KWVCDSELECTIONITEM {
    DWORD type;  // KWVCDITEM_SELECTION
    KWVCDSEGMENTITEM background;
    DWORD loopCount;
    DWORD jumpTiming;
    DWORD waitTime;  // the low byte is used
    void* defaultTarget;
    void* timeoutTarget;
    tKWLIST* children;  // play lists and selection lists, one per selection
    // Filled by the burner.
    LONG psdOffset;
    LONG descriptor;
};

struct IKwCDBurnVCDBasic : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Init(const KWCDVCDSETTINGS* settings) = 0;
    // A pointer list of file paths (const char*), played in order.
    virtual HRESULT STDMETHODCALLTYPE AddMovies(tKWLIST* paths) = 0;
    virtual HRESULT STDMETHODCALLTYPE Start() = 0;
    virtual HRESULT STDMETHODCALLTYPE Cancel() = 0;
    virtual HRESULT STDMETHODCALLTYPE GetStatus(KWCDBURNSTATUS* status) = 0;
    virtual HRESULT STDMETHODCALLTYPE ClearToc() = 0;
    virtual HRESULT STDMETHODCALLTYPE Cleanup() = 0;
    virtual HRESULT STDMETHODCALLTYPE BuildToc(_toc* toc) = 0;
    virtual HRESULT STDMETHODCALLTYPE PrepareBurn(KWCDSESSIONPARAMS* params) = 0;
    virtual LONG STDMETHODCALLTYPE AllocPsdOffset(void* item) = 0;
    virtual WORD STDMETHODCALLTYPE NextListId() = 0;
    virtual HRESULT STDMETHODCALLTYPE LinkPsd(LONG parent, tKWLIST* items) = 0;
    virtual HRESULT STDMETHODCALLTYPE BuildPsd(LONG parent, tKWLIST* items) = 0;
    virtual HRESULT STDMETHODCALLTYPE AddSegmentItem(const KWVCDSEGMENTITEM* item, WORD* number) = 0;
};

struct IKwCDBurnVCDAdvanced : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Init(const KWCDVCDSETTINGS* settings) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetPlaybackControl(tKWLIST* items) = 0;
    virtual HRESULT STDMETHODCALLTYPE Start() = 0;
    virtual HRESULT STDMETHODCALLTYPE Cancel() = 0;
    virtual HRESULT STDMETHODCALLTYPE GetStatus(KWCDBURNSTATUS* status) = 0;
};

inline constexpr GUID IID_IKwCDBurnVCDBasic = {0x6C1E52B0, 0x4D21, 0x4F0E, {0x9A, 0x33, 0x1B, 0x70, 0x5E, 0x2C, 0x88, 0x41}};
inline constexpr GUID IID_IKwCDBurnVCDAdvanced = {0x6C1E52B1, 0x4D21, 0x4F0E, {0x9A, 0x33, 0x1B, 0x70, 0x5E, 0x2C, 0x88, 0x41}};

KWCDX_API HRESULT KwCDGetIKwCDBurnVCDBasic(IKwCDBurnVCDBasic** out);
KWCDX_API HRESULT KwCDGetIKwCDBurnVCDAdvanced(IKwCDBurnVCDAdvanced** out);
// The tree the burner builds (null before Init), for inspection.
struct tKWCDTREE;
tKWCDTREE* VcdBurn_GetTree(IKwCDBurnVCDBasic* burner);
