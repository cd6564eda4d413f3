// Media stream stages: an event's pull chain from a media stream (through the asynchronous
// reader) to frames of the mix format - source, reverse, resample, overlap-add stretch and
// mono-to-multichannel split - with the process-wide pair of stage buffers. Built and read on
// the mixing thread; reads allocate nothing once AudioChain_Prepare sized the buffers.
#pragma once

#include "app/render/asyncreader.h"
#include "platform/mmreg.h"
#include "platform/types.h"

struct tKWLOOPINFO;

// One stage of a chain. Stages read their upstream into one buffer of the pair and write
// their output into the other (or the same one when InPlace).
class AudioStage {
public:
    virtual ~AudioStage() = default;
    // Bytes of buffer that a read of `frames` at `position` needs here or upstream.
    virtual size_t BytesFor(LONGLONG position, LONGLONG frames);
    // Writes `frames` frames for the output position into the output buffer.
    virtual HRESULT Read(LONGLONG position, LONGLONG frames, LONGLONG* framesOut) = 0;
    virtual BOOL InPlace() const { return FALSE; }

    int inIndex = 0;
    int outIndex = 1;
    AudioStage* upstream = nullptr;
    WAVEFORMATEX format{};  // this stage's output format

protected:
    BYTE* InBuffer() const;
    BYTE* OutBuffer() const;
};

enum class AudioStageKind { Source, LoopStretch, Reverse, Resample, OverlapAdd, Split, FoldDown };

constexpr int KWCHAIN_MAX_STAGES = 6;

struct AudioChain {
    BOOL built = FALSE;
    IKwReadAudioStream* stream = nullptr;
    LONGLONG startSample = 0;
    double rate = 1.0;
    double ratio = 1.0;
    WAVEFORMATEX outFormat{};
    AudioStage* first = nullptr;  // the stage producing the final output
    int finalIndex = 1;
    ULONGLONG key = 0;
    AudioStage* stages[KWCHAIN_MAX_STAGES] = {};
    AudioStageKind kinds[KWCHAIN_MAX_STAGES] = {};
    int stageCount = 0;
    // A source stage kept from an earlier build (or reserved) for the next: a chain built
    // again on an audio thread for media at the mix rate allocates nothing.
    AudioStage* spareSource = nullptr;
};

void AudioChain_Construct(AudioChain* head);
void AudioChain_Destruct(AudioChain* head);
// Media the renderer will not play: a sample rate beyond what audio files hold, or a
// resampling ratio beyond what the resampler's filter can be designed for. The chain stays
// silent; the caller reports it.
constexpr HRESULT KW_E_UNPLAYABLE = static_cast<HRESULT>(0x8004E0A4);
// The sample rates a file may claim, and the largest resampling ratio either way.
constexpr DWORD KWCHAIN_MIN_RATE = 1000;
constexpr DWORD KWCHAIN_MAX_RATE = 768000;
BOOL AudioChain_IsPlayableRate(DWORD rate);
// Whether media at `mediaRate` can be resampled to `mixRate`: both rates playable and neither
// more than 256 times the other.
BOOL AudioChain_IsPlayableRatio(DWORD mediaRate, DWORD mixRate);
// Files of more than two channels fold down to a stereo mix: the gains of each file channel
// into left and right (front pair at 0 dB, centre and surrounds at -3 dB, LFE left out), for
// the layout a file of that many channels has in the WAVE channel order.
constexpr WORD KWCHAIN_FOLD_MAX_CHANNELS = 32;
void AudioChain_FoldDownGains(WORD channels, float gains[][2]);

// Builds the chain. A file of more than two channels folds down to a stereo output.
// `startTime`/`offsetTime` in 100 ns; `rateDivisor` divides the rate;
// `stretchValue` is the overlap-add ratio (0 or 1: none), or with `loopInfo` (a loop that
// follows the project tempo) the project tempo in BPM: the loop stretch stage renders it
// (float output only, E_NOTIMPL otherwise), with a reverse stage for a negative rate.
HRESULT AudioChain_Build(AudioChain* head, ULONGLONG key, IKwReadAudioStream* stream, const tKWLOOPINFO* loopInfo,
                         int ioMode, LONGLONG startTime, LONGLONG offsetTime, double rateDivisor, double stretchValue,
                         int stretchPreset, BOOL wrap, const WAVEFORMATEX* outFormat, DWORD requestClass);
// What an audio thread builds: the chain as AudioChain_Build would make it when that takes no
// allocation (the kept source stage alone), else KW_E_CHAIN_NOT_READY with the chain left
// unbuilt: its stages are then made off the audio threads.
constexpr HRESULT KW_E_CHAIN_NOT_READY = E_PENDING;
HRESULT AudioChain_BuildWithoutAllocation(AudioChain* head, ULONGLONG key, IKwReadAudioStream* stream,
                                          const tKWLOOPINFO* loopInfo, int ioMode, LONGLONG startTime,
                                          LONGLONG offsetTime, double rateDivisor, double stretchValue,
                                          int stretchPreset, BOOL wrap, const WAVEFORMATEX* outFormat,
                                          DWORD requestClass);
// Whether the chain of these parameters is the source stage alone (which an audio thread
// builds from the kept stage).
BOOL AudioChain_IsPlainSource(IKwReadAudioStream* stream, const tKWLOOPINFO* loopInfo, double rateDivisor,
                              double stretchValue, const WAVEFORMATEX* outFormat);
HRESULT AudioChain_Reset(AudioChain* head);
// Makes the kept source stage now (call before playback, off the audio threads).
HRESULT AudioChain_ReserveSource(AudioChain* head);
// Grows the buffer pair for reads of up to `maxFrames` frames (call before playback).
HRESULT AudioChain_Prepare(AudioChain* head, LONGLONG maxFrames);
// Reads `frames` frames at the output position; *bufferOut is buffer 1 of the pair.
HRESULT AudioChain_Read(AudioChain* head, LONGLONG position, LONGLONG frames, BYTE** bufferOut);

// Capacity of the shared buffer pair in bytes (for tests and display).
size_t AudioChain_BufferCapacity();
// Gives the calling thread stage buffers of its own (a render worker rendering chains beside
// the mixing thread; every other thread shares the process's pair). Returns them, null without
// memory; Release frees them when the thread ends.
void* AudioChain_UseThreadBuffers();
void AudioChain_ReleaseThreadBuffers();
