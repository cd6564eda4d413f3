// The metronome (metronome.h). The clicks are kept ready in the mix's sample type, two
// channels, at the rate last rendered; the render walks the block beat by beat over the
// tempo's grid (each beat starts at the frame nearest its exact time, so the clicks never
// drift from the project's beats whatever the tempo) and copies the part of each click that
// falls into the block.
#include "app/record/metronome.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>

#include "app/render/audiostreamfile.h"
#include "app/render/engine/enginecb.h"
#include "kernel/audio/channellayout.h"
#include "kernel/audio/convert.h"
#include "kernel/audio/resample.h"
#include "kernel/audio/sampletype.h"
#include "kernel/foundation/bytefields.h"
#include "platform/module.h"
#include "platform/realtime.h"
#include "platform/resource.h"

using kwbytes::GetLE16;
using kwbytes::GetLE32;

namespace {

constexpr DWORD kCanonicalHeader = 44;

struct Click {
    std::vector<BYTE> data;
    LONG frames = 0;
};

// The clicks as the render reads them: made whole off the lock and swapped in under it, so that
// the mixing thread never waits for a file being loaded or a click being converted.
struct ClickSet {
    // As loaded: the mix's sample type at the clicks' own rate; every adaptation starts here.
    WAVEFORMATEX baseFormat = {};
    Click baseNormal;
    Click baseAccent;
    // As rendered.
    WAVEFORMATEX format = {};
    Click normal;
    Click accent;
};

struct Metronome {
    // Settings.
    double bpm = 120.0;
    LONG beats = 4;
    LONGLONG startOffset = 0;
    bool usable = false;
    WORD mixTag = WAVE_FORMAT_IEEE_FLOAT;
    WORD mixBits = 32;
    std::string normalFile;
    std::string accentFile;
    // The output format the clicks were last made for (rate 0: none yet).
    WAVEFORMATEX output = {};
    std::unique_ptr<ClickSet> clicks;
    // Counts the rebuilds, so that a slower one never replaces the clicks of a later one.
    ULONGLONG generation = 0;
};

// Guards the settings and the clicks' pointer, held only for copies and swaps: the mixing
// thread only tries it.
std::mutex g_lock;
std::unique_ptr<Metronome> g_metronome;
bool g_useBuiltIn = false;  // neither user file could be used: later rebuilds skip them

WAVEFORMATEX ClickFormat(WORD tag, WORD bits, DWORD rate) { return KwEngine_Format(tag, 2, rate, bits); }


// frames of source (any channel count, its own type and rate) as a click of format's type,
// two channels at format's rate. 0 when it cannot be converted.
LONG Convert(const WAVEFORMATEX& source, const BYTE* data, LONG frames, const WAVEFORMATEX& format, Click* out) {
    out->data.clear();
    out->frames = 0;
    if (frames <= 0 || !source.nChannels || !source.nSamplesPerSec || !source.nBlockAlign) return 0;
    try {
        // Two channels in the source's own type.
        WAVEFORMATEX stereo = source;
        stereo.nChannels = 2;
        stereo.nBlockAlign = WORD(source.nBlockAlign / source.nChannels * 2);
        stereo.nAvgBytesPerSec = stereo.nBlockAlign * stereo.nSamplesPerSec;
        std::vector<BYTE> two(size_t(frames) * stereo.nBlockAlign);
        if (FAILED(KwAudio_ChannelChange(two.data(), 2, data, &source, int(frames)))) return 0;
        // The mix's sample type at the source's rate.
        WAVEFORMATEX typed = ClickFormat(format.wFormatTag, format.wBitsPerSample, source.nSamplesPerSec);
        std::vector<BYTE> converted(size_t(frames) * typed.nBlockAlign);
        if (FAILED(KwAudio_Copy(&typed, converted.data(), &stereo, two.data(), DWORD(frames), 1.0f))) return 0;
        if (source.nSamplesPerSec == format.nSamplesPerSec) {
            out->data = std::move(converted);
            out->frames = frames;
            return frames;
        }
        const LONG resampled =
            LONG(std::llround(double(frames) * format.nSamplesPerSec / source.nSamplesPerSec));
        if (resampled <= 0) return 0;
        out->data.assign(size_t(resampled) * typed.nBlockAlign, 0);
        if (FAILED(KwAudio_Resample(&typed, out->data.data(), resampled, converted.data(), frames))) {
            out->data.clear();
            return 0;
        }
        out->frames = resampled;
        return resampled;
    } catch (...) {
        out->data.clear();
        return 0;
    }
}

// At most one beat of the first audio stream of a user's file.
bool LoadUserClick(const std::string& path, double bpm, const WAVEFORMATEX& format, Click* out) {
    if (path.empty()) return false;
    IKwReadAudioStream* stream = nullptr;
    if (FAILED(KwAudioStream_OpenFile(path.c_str(), &stream)) || !stream) return false;
    const WAVEFORMATEX source = KwAudioStream_Format(stream);
    bool ok = false;
    if (source.nBlockAlign && source.nSamplesPerSec) {
        const LONGLONG beat = LONGLONG(source.nSamplesPerSec * 60.0 / bpm);
        const LONGLONG frames = std::min(KwAudioStream_Length(stream), beat);
        try {
            std::vector<BYTE> data(size_t(std::max<LONGLONG>(frames, 0)) * source.nBlockAlign);
            DWORD read = 0;
            if (frames > 0 &&
                SUCCEEDED(stream->ReadFrames(0, DWORD(frames), data.data(), DWORD(data.size()), &read)) && read)
                ok = Convert(source, data.data(), LONG(read), format, out) > 0;
        } catch (...) {
            ok = false;
        }
    }
    KwAudioStream_Close(stream);
    return ok;
}

// What a rebuild works from, copied under the lock.
struct BuildRequest {
    double bpm;
    WORD mixTag, mixBits;
    std::string normalFile, accentFile;
    WAVEFORMATEX output;
    ULONGLONG generation;
};

BuildRequest RequestLocked(Metronome& m) {
    return BuildRequest{m.bpm, m.mixTag, m.mixBits, m.normalFile, m.accentFile, m.output, ++m.generation};
}

// The clicks at the output's rate and sample type; null when they cannot be made.
std::unique_ptr<ClickSet> Adapted(const ClickSet& from, const WAVEFORMATEX& out) {
    auto set = std::make_unique<ClickSet>();
    set->baseFormat = from.baseFormat;
    set->baseNormal = from.baseNormal;
    set->baseAccent = from.baseAccent;
    set->format = ClickFormat(out.wFormatTag, out.wBitsPerSample, out.nSamplesPerSec);
    if (!Convert(from.baseFormat, from.baseNormal.data.data(), from.baseNormal.frames, set->format, &set->normal) ||
        !Convert(from.baseFormat, from.baseAccent.data.data(), from.baseAccent.frames, set->format, &set->accent))
        return nullptr;
    return set;
}

// Loads and converts the clicks (no lock held: files are read here); null when either is
// missing.
std::unique_ptr<ClickSet> BuildClicks(const BuildRequest& q) {
    auto set = std::make_unique<ClickSet>();
    set->baseFormat = ClickFormat(q.mixTag, q.mixBits, KWMETRONOME_CLICK_RATE);
    if (!g_useBuiltIn) {
        // A file that cannot be used keeps its place in the preferences: it is the user's
        // choice, and the built-in click only stands in for it.
        const bool normal = LoadUserClick(q.normalFile, q.bpm, set->baseFormat, &set->baseNormal);
        const bool accent = LoadUserClick(q.accentFile, q.bpm, set->baseFormat, &set->baseAccent);
        if (!normal && !accent) g_useBuiltIn = true;
    }
    for (auto [click, id] : {std::pair<Click*, UINT>{&set->baseNormal, KWMETRONOME_NORMAL_CLICK},
                             std::pair<Click*, UINT>{&set->baseAccent, KWMETRONOME_ACCENT_CLICK}})
        if (!click->frames) click->frames = Metronome_LoadClicks(id, &click->data, &set->baseFormat);
    if (!set->baseNormal.frames || !set->baseAccent.frames) return nullptr;
    // Made for the output the last play used, so that it plays them as they are.
    if (q.output.nSamplesPerSec) {
        if (auto adapted = Adapted(*set, q.output)) return adapted;
    }
    set->format = set->baseFormat;
    set->normal = set->baseNormal;
    set->accent = set->baseAccent;
    return set;
}

// Swaps the new clicks in unless a later rebuild got there first; the old ones are freed
// after the lock is let go.
void Install(const BuildRequest& q, std::unique_ptr<ClickSet> set) {
    std::unique_ptr<ClickSet> old;
    {
        std::lock_guard<std::mutex> hold(g_lock);
        if (!g_metronome || g_metronome->generation != q.generation) return;
        if (!set) g_metronome->usable = false;
        old = std::move(g_metronome->clicks);
        g_metronome->clicks = std::move(set);
    }
}

bool SameOutput(const WAVEFORMATEX& a, const WAVEFORMATEX& b) {
    return a.nSamplesPerSec == b.nSamplesPerSec && a.wFormatTag == b.wFormatTag &&
           a.wBitsPerSample == b.wBitsPerSample;
}

}  // namespace

HRESULT Metronome_Create() {
    std::lock_guard<std::mutex> hold(g_lock);
    if (g_metronome) return 1;
    g_metronome.reset(new (std::nothrow) Metronome());
    return g_metronome ? 1 : E_OUTOFMEMORY;
}

void Metronome_Destroy() {
    std::lock_guard<std::mutex> hold(g_lock);
    g_metronome.reset();
}

void Metronome_SetMixType(WORD formatTag, WORD bits) {
    std::lock_guard<std::mutex> hold(g_lock);
    if (!g_metronome) return;
    g_metronome->mixTag = formatTag;
    g_metronome->mixBits = bits;
}

void Metronome_SetClickFiles(const std::string& normal, const std::string& accent) {
    std::lock_guard<std::mutex> hold(g_lock);
    if (!g_metronome) return;
    g_metronome->normalFile = normal;
    g_metronome->accentFile = accent;
    g_useBuiltIn = false;  // new files are tried again
}

void Metronome_GetClickFiles(std::string* normal, std::string* accent) {
    std::lock_guard<std::mutex> hold(g_lock);
    if (!g_metronome) return;
    if (normal) *normal = g_metronome->normalFile;
    if (accent) *accent = g_metronome->accentFile;
}

HRESULT Metronome_SetClickTempo(double bpm, LONG beats, LONGLONG startOffset, BOOL off) {
    if (!(bpm > 0) || beats <= 0) return E_INVALIDARG;
    BuildRequest q;
    {
        std::lock_guard<std::mutex> hold(g_lock);
        if (!g_metronome) return E_UNEXPECTED;
        Metronome& m = *g_metronome;
        m.bpm = bpm;
        m.beats = beats;
        m.startOffset = startOffset;
        m.usable = !off;
        q = RequestLocked(m);
    }
    Install(q, BuildClicks(q));
    return S_OK;
}

void Metronome_Prepare(const WAVEFORMATEX* output) {
    if (!output || !output->nSamplesPerSec) return;
    BuildRequest q;
    std::unique_ptr<ClickSet> current;
    {
        std::lock_guard<std::mutex> hold(g_lock);
        if (!g_metronome) return;
        Metronome& m = *g_metronome;
        m.output = *output;
        if (m.clicks && SameOutput(m.clicks->format, *output)) return;
        q = RequestLocked(m);
        // The clicks are only read, never changed, while they are installed: a copy of them
        // is converted outside the lock.
        if (m.clicks) current = std::make_unique<ClickSet>(*m.clicks);
    }
    Install(q, current ? Adapted(*current, *output) : BuildClicks(q));
}

LONG Metronome_LoadClicks(UINT resourceId, std::vector<BYTE>* out, const WAVEFORMATEX* format) {
    if (!out || !format) return 0;
    out->clear();
    HMODULE module = GetModuleHandleA(nullptr);
    HRSRC found = FindResourceA(module, MAKEINTRESOURCEA(resourceId), "WAVE");
    if (!found) return 0;
    const DWORD size = SizeofResource(module, found);
    HGLOBAL loaded = LoadResource(module, found);
    const BYTE* p = loaded ? static_cast<const BYTE*>(LockResource(loaded)) : nullptr;
    if (!p || size <= kCanonicalHeader || std::memcmp(p, "RIFF", 4) != 0 || std::memcmp(p + 8, "WAVE", 4) != 0)
        return 0;
    WAVEFORMATEX source{};
    source.wFormatTag = GetLE16(p + 20);
    source.nChannels = GetLE16(p + 22);
    source.nSamplesPerSec = GetLE32(p + 24);
    source.wBitsPerSample = GetLE16(p + 34);
    source.nBlockAlign = WORD(source.wBitsPerSample / 8 * source.nChannels);
    source.nAvgBytesPerSec = source.nBlockAlign * source.nSamplesPerSec;
    // The data chunk's length, never past the resource's end.
    const DWORD bytes = std::min(GetLE32(p + 40), size - kCanonicalHeader);
    if (!source.nBlockAlign || source.nChannels > 8) return 0;
    const LONG frames = LONG(bytes / source.nBlockAlign);
    const WAVEFORMATEX target = ClickFormat(format->wFormatTag, format->wBitsPerSample, KWMETRONOME_CLICK_RATE);
    Click click;
    if (!Convert(source, p + kCanonicalHeader, frames, target, &click)) return 0;
    *out = std::move(click.data);
    return click.frames;
}

LONGLONG Metronome_BeatStart(LONGLONG beat, DWORD rate) {
    double bpm = 120.0;
    {
        std::lock_guard<std::mutex> hold(g_lock);
        if (g_metronome) bpm = g_metronome->bpm;
    }
    return std::llround(double(beat) * 60.0 * double(rate) / bpm);
}

LONG Metronome_Render(LONGLONG position, void* buffer, LONG frames, const WAVEFORMATEX* format,
                      const _tag_looppoint* loop) {
    if (!buffer || !format || frames <= 0 || !format->nSamplesPerSec) return KWMIXCB_NOTHING;
    // The clicks are two channels wide: frames of another width would be copied out of them
    // at the wrong stride (and past their end).
    if (format->nChannels != 2) return KWMIXCB_NOTHING;
    const bool realTime = KwRealTimeIsMarked() != FALSE;
    if (!realTime) {
        // Another thread (a render to a file, a test) may make the clicks for its format here.
        bool adapt = false;
        {
            std::lock_guard<std::mutex> hold(g_lock);
            adapt = g_metronome && g_metronome->clicks && !SameOutput(g_metronome->clicks->format, *format);
        }
        if (adapt) Metronome_Prepare(format);
    }
    // The mixing thread never waits: while a rebuild swaps the clicks this block has none.
    std::unique_lock<std::mutex> hold(g_lock, std::try_to_lock);
    if (!hold || !g_metronome || !g_metronome->usable || !g_metronome->clicks) return KWMIXCB_NOTHING;
    Metronome& m = *g_metronome;
    const ClickSet& set = *m.clicks;
    // Clicks of another format than the block's were not made for this play: silent rather
    // than converted on the audio thread.
    if (!SameOutput(set.format, *format)) return KWMIXCB_NOTHING;
    const double rate = format->nSamplesPerSec;
    const LONGLONG offset = LONGLONG(rate * double(m.startOffset) * 1e-7 + 0.5);
    const LONGLONG p = std::max<LONGLONG>(position - offset, 0);
    const double beatLength = rate * 60.0 / m.bpm;
    // A loop shorter than a beat would click on every pass: silent inside it.
    if (loop && loop->enabled && loop->sampleLength > 0 && double(loop->sampleLength) < beatLength &&
        position >= loop->sampleStart && position + frames <= loop->sampleStart + loop->sampleLength)
        return KWMIXCB_NOTHING;
    KwAudio_FillSilence(format, buffer, DWORD(frames));
    auto start = [&](LONGLONG beat) { return std::llround(double(beat) * 60.0 * rate / m.bpm); };
    LONGLONG beat = LONGLONG(double(p) / beatLength);
    while (beat > 0 && start(beat) > p) --beat;
    while (start(beat + 1) <= p) ++beat;
    const DWORD align = format->nBlockAlign;
    auto* out = static_cast<BYTE*>(buffer);
    for (; start(beat) < p + frames; ++beat) {
        const LONGLONG from = start(beat);
        const LONGLONG to = start(beat + 1);
        const Click& click = beat % m.beats == 0 ? set.accent : set.normal;
        // The part of this beat's click inside the block.
        const LONGLONG first = std::max(p, from);
        const LONGLONG last = std::min({p + frames, to, from + click.frames});
        if (last <= first) continue;
        std::memcpy(out + size_t(first - p) * align, click.data.data() + size_t(first - from) * align,
                    size_t(last - first) * align);
    }
    return frames;
}

namespace {

// The engine sits below the record side: it plays the clicks through these hooks.
const tKWENGINERECORDHOOKS kRecordHooks = {Metronome_Create, Metronome_Destroy, Metronome_Render,
                                           Metronome_Prepare};

}  // namespace

void Metronome_InstallRecordHooks() {
    Engine_InstallRecordHooks(&kRecordHooks);
}
