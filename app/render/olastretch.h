// The overlap-add stretch stage: changes duration without changing pitch by overlap-adding
// input windows at a searched best offset with linear crossfades. Owns its window, accumulator
// and shape buffers (made at reset, never while reading at the expected position). The input
// hop is carried as an exact fraction so long runs consume exactly duration / ratio.
#pragma once

#include "app/render/mediastream.h"

constexpr int KWOLA_PRESETS = 19;

class OlaStretchStage final : public AudioStage {
public:
    ~OlaStretchStage() override;
    // `ratio` is output duration / input duration; `preset` 0 ... 18. E_FAIL for formats other
    // than 32-bit float (the mix format), for more than two channels or a bad preset.
    HRESULT Init(const WAVEFORMATEX* inFormat, double ratio, int preset);
    size_t BytesFor(LONGLONG position, LONGLONG frames) override;
    HRESULT Read(LONGLONG position, LONGLONG frames, LONGLONG* framesOut) override;

    // Processes `inFrames` input frames (float, interleaved) into up to `outFrames` frames;
    // returns the frames written. Exposed so that the stage can be driven without a chain.
    LONGLONG Process(const float* in, LONGLONG inFrames, float* out, LONGLONG outFrames);
    // Input frames the next `outFrames` output frames need.
    LONGLONG InputNeeded(LONGLONG outFrames) const;
    void Reset();

    int window() const { return n_; }
    int outHop() const { return outHop_; }
    int ramp() const { return ramp_; }
    int searchStep() const { return step_; }
    int searchRange() const { return range_; }
    // Input frames the windows emitted so far have stepped over.
    LONGLONG inputConsumed() const { return hopBase_; }

private:
    int HopAt(LONGLONG k) const;  // the input hop after window k
    int Search() const;
    double Score(int d, int stride) const;
    void MakeWindow();
    void Shift();

    WAVEFORMATEX in_{};
    double ratio_ = 1.0;
    int preset_ = 0;
    int ch_ = 1;
    int n_ = 0, outHop_ = 0, ramp_ = 0, step_ = 1, range_ = 0;
    float* inWin_ = nullptr;
    float* acc_ = nullptr;
    float* shape_ = nullptr;
    float* cont_ = nullptr;  // the previous window's continuation
    int fill_ = 0, emitted_ = 0;
    bool ready_ = false, first_ = true, pendingReset_ = false;
    LONGLONG k_ = 0;        // windows completed since the reset
    LONGLONG hopBase_ = 0;  // input frames stepped over since the reset
    LONGLONG expected_ = 0, upstreamPos_ = 0;
};
