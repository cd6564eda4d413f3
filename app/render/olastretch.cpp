// The overlap-add stretch stage: windows of N input frames, a decimated search for the offset
// that best continues the output, linear crossfades of `ramp` frames, N/4 output frames per
// window. The input hop of window k is round((k+1)h) - round(kh) for the exact hop h, so the
// rounding never accumulates. Buffers are made once at initialisation; seeks only clear them.
#include "app/render/olastretch.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

// Columns: window half-length ms, (unused), search range ms, search step at 44.1 kHz,
// crossfade ms, (unused), acceptance threshold in hundredths, (unused) x3.
const int kPresets[KWOLA_PRESETS][10] = {
    {300, 11500, 15, 2, 15, 112, 2500, 300, -100, 0}, {275, 10593, 22, 2, 20, 112, 10000, 300, -100, 0},
    {150, 8849, 15, 2, 15, 112, 1500, 300, -100, 0},  {220, 10310, 15, 4, 15, 112, 1500, 300, -100, 0},
    {190, 10310, 15, 2, 15, 112, 1500, 300, -100, 0}, {150, 11500, 15, 3, 10, 112, 1000, 300, -100, 0},
    {90, 19916, 15, 2, 30, 112, 2500, 300, -100, 0},  {78, 10674, 12, 2, 10, 112, 2000, 300, -200, 0},
    {80, 10674, 12, 4, 10, 112, 2000, 300, -200, 0},  {150, 12131, 25, 2, 30, 112, 2500, 300, -100, 0},
    {130, 11347, 25, 3, 30, 112, 2500, 300, -100, 0}, {110, 7392, 25, 2, 30, 112, 2500, 300, -100, 0},
    {75, 9215, 10, 2, 10, 112, 1000, 300, -100, 0},   {90, 10308, 15, 2, 12, 112, 2000, 300, -100, 0},
    {85, 11403, 15, 4, 12, 112, 2000, 300, -100, 0},  {95, 10674, 15, 8, 12, 112, 2000, 300, -100, 0},
    {50, 11402, 5, 2, 3, 112, 1000, 300, -100, 0},    {70, 8853, 9, 2, 8, 112, 2000, 300, -100, 0},
    {50, 10676, 7, 2, 8, 112, 1000, 300, -100, 0},
};

float* Alloc(size_t count) { return static_cast<float*>(calloc(count ? count : 1, sizeof(float))); }

}  // namespace

OlaStretchStage::~OlaStretchStage() {
    free(inWin_);
    free(acc_);
    free(shape_);
    free(cont_);
}

HRESULT OlaStretchStage::Init(const WAVEFORMATEX* inFormat, double ratio, int preset) {
    if (!inFormat || !(ratio > 0.0) || !std::isfinite(ratio) || preset < 0 || preset >= KWOLA_PRESETS) return E_FAIL;
    if (inFormat->wFormatTag != WAVE_FORMAT_IEEE_FLOAT || inFormat->wBitsPerSample != 32) return E_FAIL;
    if (inFormat->nChannels < 1 || inFormat->nChannels > 2 || inFormat->nSamplesPerSec < 1000) return E_FAIL;
    in_ = *inFormat;
    in_.nBlockAlign = static_cast<WORD>(4 * in_.nChannels);
    in_.nAvgBytesPerSec = in_.nBlockAlign * in_.nSamplesPerSec;
    in_.cbSize = 0;
    format = in_;
    ratio_ = ratio;
    preset_ = preset;
    ch_ = in_.nChannels;
    const int* row = kPresets[preset];
    const DWORD rate = in_.nSamplesPerSec;
    n_ = static_cast<int>(((ULONGLONG(row[0]) * rate) & 0x3FFFFFFF) / 500);
    if (n_ < 16) return E_FAIL;
    outHop_ = n_ / 4;
    ramp_ = std::min<int>(static_cast<int>(ULONGLONG(row[4]) * rate / 1000), outHop_ - 1);
    step_ = row[3];
    if (rate < 32000) step_ = std::max(1, static_cast<int>(ULONGLONG(row[3]) * rate / 44100));
    range_ = std::min<int>(outHop_ - ramp_, static_cast<int>(ULONGLONG(rate) * row[2] / 1000));
    free(inWin_);
    free(acc_);
    free(shape_);
    free(cont_);
    cont_ = Alloc(size_t(range_ > 0 ? range_ : 1) * ch_);
    inWin_ = Alloc(size_t(n_) * ch_);
    acc_ = Alloc(size_t(n_) * ch_);
    shape_ = Alloc(size_t(n_));
    if (!inWin_ || !acc_ || !shape_ || !cont_) return E_OUTOFMEMORY;
    for (int i = 0; i < n_; ++i) shape_[i] = 1.0f;
    if (ramp_ > 1) {
        for (int i = 0; i < ramp_; ++i) shape_[i] = float(i) / float(ramp_);
        for (int j = 1; j <= ramp_; ++j) shape_[outHop_ + j] = float(ramp_ - j) / float(ramp_);
        for (int i = outHop_ + ramp_ + 1; i < n_; ++i) shape_[i] = 0.0f;
    }
    expected_ = upstreamPos_ = 0;
    Reset();
    return S_OK;
}

void OlaStretchStage::Reset() {
    if (inWin_) memset(inWin_, 0, sizeof(float) * size_t(n_) * ch_);
    if (acc_) memset(acc_, 0, sizeof(float) * size_t(n_) * ch_);
    fill_ = emitted_ = 0;
    ready_ = false;
    first_ = true;
    k_ = hopBase_ = 0;
}

int OlaStretchStage::HopAt(LONGLONG k) const {
    const double h = double(outHop_) / ratio_;
    const LONGLONG a = static_cast<LONGLONG>(std::floor(double(k) * h + 0.5));
    const LONGLONG b = static_cast<LONGLONG>(std::floor(double(k + 1) * h + 0.5));
    return static_cast<int>(std::clamp<LONGLONG>(b - a, 1, n_));
}

LONGLONG OlaStretchStage::InputNeeded(LONGLONG n) const {
    LONGLONG need = 0, w = 0, k = k_;
    int e = emitted_, f = fill_;
    bool ready = ready_;
    for (;;) {
        if (ready) {
            const LONGLONG take = std::min<LONGLONG>(outHop_ - e, n - w);
            w += take;
            e += static_cast<int>(take);
            if (e == outHop_) {
                f -= HopAt(k++);
                e = 0;
                ready = false;
            }
        }
        if (w >= n) break;
        need += n_ - f;
        f = n_;
        ready = true;
    }
    return need;
}

// Scores an offset by how well the window continues what the previous window would have
// played next (normalised cross-correlation over the search range). Comparing with the
// crossfade tail alone, which is shorter than a low note's period and weighted, biases the
// offset by a fraction of a frame at every window, and those fractions add up to a pitch error.
double OlaStretchStage::Score(int d, int stride) const {
    double num = 0.0, energy = 1e-30;
    for (int j = 0; j < range_; j += stride)
        for (int c = 0; c < ch_; ++c) {
            const double v = inWin_[size_t(d + j) * ch_ + c];
            num += v * cont_[size_t(j) * ch_ + c];
            energy += v * v;
        }
    return num / std::sqrt(energy);
}

int OlaStretchStage::Search() const {
    int best = 0;
    double bestScore = -1e300;
    for (int d = 0; d < range_; d += step_) {
        const double sc = Score(d, step_);
        if (sc > bestScore) {
            bestScore = sc;
            best = d;
        }
    }
    if (step_ <= 1) return best;
    // The decimated search leaves up to step - 1 frames of misalignment: the neighbours of
    // the chosen offset are scored frame by frame.
    const int lo = std::max(0, best - step_ + 1), hi = std::min(range_ - 1, best + step_ - 1);
    double fine = -1e300;
    int chosen = best;
    for (int e = lo; e <= hi; ++e) {
        const double sc = Score(e, 1);
        if (sc > fine) {
            fine = sc;
            chosen = e;
        }
    }
    return chosen;
}

void OlaStretchStage::MakeWindow() {
    // The first window after a reset starts exactly at the position asked for.
    const int d = first_ ? 0 : Search();
    const float* in = inWin_ + size_t(d) * ch_;
    for (int i = 0; i < ramp_; ++i)
        for (int c = 0; c < ch_; ++c) {
            const size_t at = size_t(i) * ch_ + c;
            acc_[at] = first_ ? in[at] : acc_[at] + in[at] * shape_[i];
        }
    for (int i = ramp_; i < outHop_ + ramp_; ++i)
        for (int c = 0; c < ch_; ++c) acc_[size_t(i) * ch_ + c] += in[size_t(i) * ch_ + c] * shape_[i];
    // What this window would play next, for the next window's alignment.
    memcpy(cont_, in + size_t(outHop_) * ch_, sizeof(float) * size_t(range_) * ch_);
    first_ = false;
    ready_ = true;
    emitted_ = 0;
}

void OlaStretchStage::Shift() {
    const int hop = HopAt(k_++);
    hopBase_ += hop;
    memmove(inWin_, inWin_ + size_t(hop) * ch_, sizeof(float) * size_t(n_ - hop) * ch_);
    fill_ -= hop;
    memmove(acc_, acc_ + size_t(outHop_) * ch_, sizeof(float) * size_t(ramp_) * ch_);
    memset(acc_ + size_t(ramp_) * ch_, 0, sizeof(float) * size_t(n_ - ramp_) * ch_);
    emitted_ = 0;
    ready_ = false;
}

LONGLONG OlaStretchStage::Process(const float* in, LONGLONG inFrames, float* out, LONGLONG outFrames) {
    LONGLONG w = 0, used = 0;
    for (;;) {
        if (ready_) {
            const LONGLONG take = std::min<LONGLONG>(outHop_ - emitted_, outFrames - w);
            memcpy(out + w * ch_, acc_ + size_t(emitted_) * ch_, sizeof(float) * size_t(take) * ch_);
            w += take;
            emitted_ += static_cast<int>(take);
            if (emitted_ == outHop_) Shift();
        }
        const LONGLONG take = std::min<LONGLONG>(n_ - fill_, inFrames - used);
        memcpy(inWin_ + size_t(fill_) * ch_, in + used * ch_, sizeof(float) * size_t(take) * ch_);
        fill_ += static_cast<int>(take);
        used += take;
        if (w >= outFrames || fill_ < n_) break;
        MakeWindow();
    }
    return w;
}

size_t OlaStretchStage::BytesFor(LONGLONG position, LONGLONG frames) {
    const size_t own = size_t(frames) * format.nBlockAlign;
    if (!upstream) return own;
    const LONGLONG inFrames = static_cast<LONGLONG>(double(frames) / ratio_) + 2LL * n_;
    return std::max(own, upstream->BytesFor(static_cast<LONGLONG>(double(position) / ratio_), inFrames));
}

HRESULT OlaStretchStage::Read(LONGLONG position, LONGLONG frames, LONGLONG* framesOut) {
    if (framesOut) *framesOut = 0;
    if (!inWin_) return E_UNEXPECTED;
    if (position != expected_) {
        expected_ = position;
        upstreamPos_ = static_cast<LONGLONG>(double(position) / ratio_);
        Reset();
    }
    const LONGLONG need = InputNeeded(frames);
    LONGLONG got = 0;
    if (need > 0 && upstream) {
        const HRESULT hr = upstream->Read(upstreamPos_, need, &got);
        if (FAILED(hr)) return hr;
        upstreamPos_ += got;
    }
    float* out = reinterpret_cast<float*>(OutBuffer());
    const LONGLONG written = Process(reinterpret_cast<const float*>(InBuffer()), got, out, frames);
    if (written < frames) memset(out + written * ch_, 0, sizeof(float) * size_t(frames - written) * ch_);
    expected_ += frames;
    if (framesOut) *framesOut = frames;
    return S_OK;
}
