// Internals of the wave devices: the checked form of a wave format, sample conversion for
// generated and file-played audio, WAV files, and the back-end interface that the device
// list is made of (the virtual device and ALSA now; a JACK client would be one more).
#pragma once

#include "platform/mmwave.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace mmwave {

// How one sample is stored.
enum class SampleKind { U8, S16, S24, S24In32, S32, F32 };

// A wave format that passed the checks.
struct FormatInfo {
    SampleKind kind = SampleKind::S16;
    WORD channels = 0;
    DWORD rate = 0;
    WORD blockAlign = 0;
    WORD bytesPerSample = 0;
    bool extensible = false;
};

// Checks a caller's format record (tag, sizes, block align, extensible extras). False for
// anything the layer cannot play, which callers answer with WAVERR_BADFORMAT.
bool ParseFormat(const WAVEFORMATEX* format, FormatInfo& info);
// A plain record for a format (extensible when info.extensible), as a WAV file stores it.
WAVEFORMATEXTENSIBLE MakeFormat(const FormatInfo& info);

// Silence of one kind (0x80 bytes for 8-bit, zero otherwise).
void FillSilence(const FormatInfo& info, BYTE* data, size_t frames);
// One sample as a left-justified 32-bit integer and back (float scaled by 2^31, clamped).
int32_t ReadSample(SampleKind kind, const BYTE* p);
void WriteSample(SampleKind kind, BYTE* p, int32_t value);

// A WAV file read whole: its format and its data bytes (whole frames only). False for a file
// that cannot be read or does not hold a format this layer plays.
bool ReadWavFile(const std::string& path, FormatInfo& info, std::vector<BYTE>& data);

// Writes a WAV file as audio arrives; the sizes are filled in by Finish.
class WavWriter {
public:
    ~WavWriter();
    bool Begin(const std::string& path, const FormatInfo& info);
    void Append(const BYTE* data, size_t bytes);
    void Finish();

private:
    int fd_ = -1;
    uint64_t bytes_ = 0;
    uint32_t headerSize_ = 0;
};

// The wave layer's side of one open stream, called by the device's clock.
class StreamClient {
public:
    virtual ~StreamClient() = default;
    // Output: fills frames frames (silence for what no queued buffer holds).
    virtual void Render(BYTE* data, DWORD frames) = 0;
    // Input: whether recording runs (the device's source stands still otherwise), and the
    // frames recorded.
    virtual bool Recording() = 0;
    virtual void Capture(const BYTE* data, DWORD frames) = 0;
    // Returns the buffers that completed, outside every lock of the device.
    virtual void Deliver() = 0;
    // Frames the device holds but has not yet played (set by the device).
    virtual void SetDeviceDelay(uint64_t frames) = 0;
    // Output: the frames of the queued buffers not played yet.
    virtual uint64_t QueuedFrames() = 0;
    // Whether the stream can take no part in the next frames (output: paused or nothing
    // queued; input: not recording).
    virtual bool Idle() = 0;
    // True once after a reset: a device that holds audio of its own drops it.
    virtual bool TakeDiscard() = 0;
    // The device went away for good: every queued buffer comes back, and the stream refuses
    // buffers and positions (MMSYSERR_NODRIVER) until it is closed.
    virtual void Lost() = 0;
};

// One open stream of a back end. Its clock runs from Start until the object is destroyed,
// which stops it and waits for the clock thread to end.
class DeviceStream {
public:
    virtual ~DeviceStream() = default;
    virtual MMRESULT Start() = 0;
};

class Backend;

struct DeviceDesc {
    Backend* backend = nullptr;
    std::string name;  // the capability name (at most 31 characters, unique)
    std::string id;    // what the back end opens
    WORD channels = 2;
    DWORD formats = 0;  // WAVE_FORMAT_* bits
    DWORD support = 0;  // WAVECAPS_* bits
    WORD productId = 0;
};

class Backend {
public:
    virtual ~Backend() = default;
    virtual void List(bool input, std::vector<DeviceDesc>& devices) = 0;
    // The mapper's device of this back end, or false when it offers none.
    virtual bool Mapper(bool input, DeviceDesc& device) = 0;
    virtual MMRESULT Query(const DeviceDesc& device, bool input, const FormatInfo& format) = 0;
    virtual MMRESULT Open(const DeviceDesc& device, bool input, const FormatInfo& format,
                          std::shared_ptr<StreamClient> client, std::unique_ptr<DeviceStream>& stream) = 0;
};

Backend* VirtualBackend();  // null when the virtual device is not configured
bool VirtualListsAlsa();
Backend* AlsaBackend();

// The standard-format bits a device has, by asking query for each rate, width and layout.
DWORD StandardFormats(Backend* backend, const DeviceDesc& device, bool input);

// Cuts a name to 31 characters and makes it unique among names already taken.
std::string UniqueName(const std::string& name, const std::vector<DeviceDesc>& taken);

// Drops the cached device lists; false while a device is open.
bool ResetDeviceLists();

}  // namespace mmwave
