// Frame sets: up to 16 frames of one time window, blended with weights drawn from the window's
// shape. Each project video stream entry owns two: the blur set (composited output frames around
// the output time, for motion blur) and the resample set (source frames inside one output frame,
// for frame blending). A set is used only by the thread that holds its entry's lock; blending
// allocates nothing.
#pragma once

#include "kernel/imaging/kwimaging.h"

constexpr LONG kVideoFrameSetSlots = 16;
constexpr LONGLONG kVideoFrameSetEmpty = 0x7FFFFFFFFFFFFFFFll;

// Window shapes: centred 0..2, trailing (the window ends at the output time) 3..5.
constexpr LONG VFS_GAUSSIAN = 0;
constexpr LONG VFS_TRIANGLE = 1;
constexpr LONG VFS_BOX = 2;
constexpr LONG VFS_GAUSSIAN_TRAILING = 3;
constexpr LONG VFS_TRIANGLE_TRAILING = 4;
constexpr LONG VFS_BOX_TRAILING = 5;

struct VideoFrameSet {
    BITMAPINFOHEADER* frames[kVideoFrameSetSlots];  // of the set's pixel type and allocated size
    LONGLONG keys[kVideoFrameSetSlots];             // frame numbers; kVideoFrameSetEmpty when free
    double weights[kVideoFrameSetSlots];
    double ownLineWeights[kVideoFrameSetSlots];
    double neighbourLineWeights[kVideoFrameSetSlots];
    LONG count;  // slots made, 0..16
    LONG reserved;
    double rate;    // frames per second of the frames held
    double length;  // window, seconds
    LONG width, height;            // requested size
    LONG allocWidth, allocHeight;  // size of the slots' DIBs
    LONG pixelType;
    LONG spare[2];
    LONG fieldOrder;  // 0 progressive, 1 or 2
    LONG shape;       // VFS_*
};

// Clears the set and makes its slots: trunc(ceil(length x rate) + 2) when length is not 0, else
// none, at most 16; each with an empty key and a DIB. Field order -1 counts as 0. A DIB that
// cannot be had frees all, clears the set and is the result.
HRESULT VideoComp_InitFrameSet(VideoFrameSet* set, double length, LONG shape, double rate, LONG fieldOrder,
                               const SIZE* size, LONG pixelType);
// The same slot count for a new window; a set smaller than the size is made again at that size,
// missing slots are added. A failed allocation frees all and clears the set.
HRESULT VideoComp_ResizeFrameSet(VideoFrameSet* set, double length, double rate, LONG fieldOrder, const SIZE* size);
void VideoComp_FreeFrameSet(VideoFrameSet* set);
void VideoComp_ClearFrameKeys(VideoFrameSet* set);
// The frames the window at time t (100-ns) needs that the set does not hold (at most 16); slots
// holding frames outside the window are emptied. Always 0.
LONG VideoComp_BlurFrameList(VideoFrameSet* set, LONGLONG t, LONGLONG* list, LONG* count);
// A copy of the frame into the first empty slot under its number; E_UNEXPECTED when none is free.
HRESULT VideoComp_StoreBlurFrame(VideoFrameSet* set, const BITMAPINFOHEADER* dib, const void* bits, LONG stride,
                                 LONGLONG frame);
// The slots sorted by frame number and weighted for time t (weights left in the set).
void VideoComp_WeighFrameSet(VideoFrameSet* set, LONGLONG t);
// The weighted sum of the held frames at t into the output (4-byte pixels; E_NOTIMPL for others).
// E_UNEXPECTED, output unwritten, when the size (given, or the output's) is not the set's.
HRESULT VideoComp_BlendFrameSet(VideoFrameSet* set, BITMAPINFOHEADER* dib, void* bits, LONG stride, LONGLONG t,
                                const SIZE* size);
