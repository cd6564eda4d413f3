// Wave formats as the devices take them, sample conversion for generated and file-played
// audio, and WAV files (read whole for sounds and the virtual device's input, written as it
// plays for its capture). Every size in a file is checked against what is really there.
#include "platform/src/mm_wave_internal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstring>

namespace mmwave {

namespace {

// These limits are checked by ParseFormat, so a FormatInfo it fills has 1 to 64 channels and a
// rate from 1000 to 768000. At 4 bytes a sample the largest frame is 256 bytes, which keeps the
// block align inside a WORD and the bytes per second inside a DWORD.
constexpr WORD kMaxChannels = 64;
constexpr DWORD kMinRate = 1000;
constexpr DWORD kMaxRate = 768000;
constexpr uint64_t kMaxWavBytes = 1ull << 30;  // sounds and test inputs are far smaller

// Maps container and valid bits to a storage kind. A valid count of 0 means the whole container is
// used. In a 32-bit container 24 or fewer valid bits give S24In32, so 20 in 32 is treated as 24 in
// 32; narrower containers ignore the valid count once it fits. Float is accepted only as 32 of 32.
bool KindOf(WORD container, WORD valid, bool isFloat, SampleKind& kind) {
    if (valid == 0) valid = container;
    if (valid > container) return false;
    if (isFloat) {
        if (container != 32 || valid != 32) return false;
        kind = SampleKind::F32;
        return true;
    }
    switch (container) {
    case 8: kind = SampleKind::U8; return true;
    case 16: kind = SampleKind::S16; return true;
    case 24: kind = SampleKind::S24; return true;
    case 32: kind = valid <= 24 ? SampleKind::S24In32 : SampleKind::S32; return true;
    default: return false;
    }
}

WORD BytesOf(SampleKind kind) {
    switch (kind) {
    case SampleKind::U8: return 1;
    case SampleKind::S16: return 2;
    case SampleKind::S24: return 3;
    default: return 4;
    }
}

uint32_t Le32(const BYTE* p) {
    // Each byte is widened to unsigned before the shift, since a top byte of 0x80 or more shifted
    // by 24 would overflow a signed int.
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint16_t Le16(const BYTE* p) { return uint16_t(p[0] | p[1] << 8); }
void Put32(BYTE* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = BYTE(v >> (8 * i));
}
void Put16(BYTE* p, uint16_t v) {
    p[0] = BYTE(v);
    p[1] = BYTE(v >> 8);
}

bool ReadWhole(const std::string& path, std::vector<BYTE>& bytes) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    // Only a regular file has a size that can be used to allocate the buffer, so pipes, devices
    // and folders are refused. The limit is tested before the resize, so an oversized file costs
    // no memory.
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && uint64_t(st.st_size) <= kMaxWavBytes;
    if (ok) {
        bytes.resize(size_t(st.st_size));
        size_t got = 0;
        // One read may return fewer bytes than asked for, so the loop goes on until the buffer is
        // full, the file ends or a read fails.
        while (got < bytes.size()) {
            ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
            if (n <= 0) break;
            got += size_t(n);
        }
        // If the file shrank or a read failed, the buffer is cut to the bytes that arrived and the
        // call still succeeds; the parser has to cope with the short content.
        bytes.resize(got);
    }
    ::close(fd);
    return ok;
}

// The fmt chunk as a WAVEFORMATEX record (with its extensible part when it has one).
bool ParseFmtChunk(const BYTE* p, uint32_t size, FormatInfo& info) {
    if (size < 16) return false;
    WAVEFORMATEXTENSIBLE ext{};
    WAVEFORMATEX& f = ext.Format;
    f.wFormatTag = Le16(p);
    f.nChannels = Le16(p + 2);
    f.nSamplesPerSec = Le32(p + 4);
    f.nAvgBytesPerSec = Le32(p + 8);
    f.nBlockAlign = Le16(p + 12);
    f.wBitsPerSample = Le16(p + 14);
    f.cbSize = size >= 18 ? Le16(p + 16) : 0;
    if (f.wFormatTag == WAVE_FORMAT_EXTENSIBLE) {
        // Both lengths matter: cbSize is what the chunk claims and size is what it holds. The
        // extensible layout needs 18 + 22 = 40 bytes, and the reads below go up to p + 39.
        if (f.cbSize < WAVEFORMATEXTENSIBLE_EXTRA_BYTES || size < 18u + WAVEFORMATEXTENSIBLE_EXTRA_BYTES) return false;
        ext.Samples.wValidBitsPerSample = Le16(p + 18);
        ext.dwChannelMask = Le32(p + 20);
        ext.SubFormat.Data1 = Le32(p + 24);
        ext.SubFormat.Data2 = Le16(p + 28);
        ext.SubFormat.Data3 = Le16(p + 30);
        std::memcpy(ext.SubFormat.Data4, p + 32, 8);
        f.cbSize = WAVEFORMATEXTENSIBLE_EXTRA_BYTES;
    } else {
        // Extra bytes after a plain format are dropped, because the local record holds none of
        // them.
        f.cbSize = 0;
    }
    return ParseFormat(&f, info);
}

}  // namespace

// Builds the result in a local and copies it out at the end, so info is untouched when the format
// is refused. The caller's nAvgBytesPerSec is not examined; MakeFormat computes its own.
bool ParseFormat(const WAVEFORMATEX* format, FormatInfo& info) {
    if (!format) return false;
    FormatInfo out;
    switch (format->wFormatTag) {
    case WAVE_FORMAT_PCM:
        if (!KindOf(format->wBitsPerSample, 0, false, out.kind)) return false;
        break;
    case WAVE_FORMAT_IEEE_FLOAT:
        if (!KindOf(format->wBitsPerSample, 0, true, out.kind)) return false;
        break;
    case WAVE_FORMAT_EXTENSIBLE: {
        // This test must come before the cast: only a cbSize this large says that the caller's
        // record goes on past the plain WAVEFORMATEX.
        if (format->cbSize < WAVEFORMATEXTENSIBLE_EXTRA_BYTES) return false;
        const auto* ext = reinterpret_cast<const WAVEFORMATEXTENSIBLE*>(format);
        bool isFloat = ext->SubFormat == KSDATAFORMAT_SUBTYPE_IEEE_FLOAT;
        if (!isFloat && !(ext->SubFormat == KSDATAFORMAT_SUBTYPE_PCM)) return false;
        if (!KindOf(format->wBitsPerSample, ext->Samples.wValidBitsPerSample, isFloat, out.kind)) return false;
        out.extensible = true;
        break;
    }
    default:
        return false;
    }
    out.channels = format->nChannels;
    out.rate = format->nSamplesPerSec;
    out.bytesPerSample = BytesOf(out.kind);
    if (out.channels == 0 || out.channels > kMaxChannels) return false;
    if (out.rate < kMinRate || out.rate > kMaxRate) return false;
    // Frames must be packed without padding, because buffer sizes are worked out from blockAlign.
    // Stereo S24 needs 2 * 3 = 6, and stereo S24In32 needs 2 * 4 = 8.
    if (format->nBlockAlign != out.channels * out.bytesPerSample) return false;
    out.blockAlign = format->nBlockAlign;
    info = out;
    return true;
}

WAVEFORMATEXTENSIBLE MakeFormat(const FormatInfo& info) {
    WAVEFORMATEXTENSIBLE ext{};
    WAVEFORMATEX& f = ext.Format;
    bool isFloat = info.kind == SampleKind::F32;
    f.nChannels = info.channels;
    f.nSamplesPerSec = info.rate;
    f.nBlockAlign = info.blockAlign;
    f.nAvgBytesPerSec = info.rate * info.blockAlign;
    f.wBitsPerSample = WORD(info.bytesPerSample * 8);
    // S24In32 is written as extensible even when the flag is off: a plain PCM record has no
    // valid-bits field, and ParseFormat would read it back as S32.
    if (info.extensible || info.kind == SampleKind::S24In32) {
        f.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
        f.cbSize = WAVEFORMATEXTENSIBLE_EXTRA_BYTES;
        ext.Samples.wValidBitsPerSample = info.kind == SampleKind::S24In32 ? 24 : f.wBitsPerSample;
        ext.SubFormat = isFloat ? KSDATAFORMAT_SUBTYPE_IEEE_FLOAT : KSDATAFORMAT_SUBTYPE_PCM;
    } else {
        f.wFormatTag = isFloat ? WAVE_FORMAT_IEEE_FLOAT : WAVE_FORMAT_PCM;
    }
    return ext;
}

void FillSilence(const FormatInfo& info, BYTE* data, size_t frames) {
    // 8-bit samples are unsigned with their midpoint at 0x80; for the other kinds, float included,
    // all-zero bytes are the value zero.
    std::memset(data, info.kind == SampleKind::U8 ? 0x80 : 0, frames * info.blockAlign);
}

int32_t ReadSample(SampleKind kind, const BYTE* p) {
    switch (kind) {
    // Flipping the top bit turns unsigned into signed: 0x80 becomes 0, 0xFF becomes 0x7F000000 and
    // 0x00 becomes INT32_MIN.
    case SampleKind::U8: return int32_t(uint32_t(p[0] ^ 0x80) << 24);
    case SampleKind::S16: return int32_t(uint32_t(Le16(p)) << 16);
    case SampleKind::S24: return int32_t(uint32_t(p[0]) << 8 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 24);
    case SampleKind::S24In32:
    case SampleKind::S32: return int32_t(Le32(p));
    case SampleKind::F32: {
        float f;
        std::memcpy(&f, p, 4);
        double v = std::nearbyint(double(f) * 2147483648.0);
        // The negated comparison also catches NaN, which becomes 0. A sample of 1.0 scales to
        // 2147483648, one more than an int32_t holds, and is clamped to INT32_MAX. The range must
        // be settled before the cast, which is undefined for values that do not fit.
        if (!(v < 2147483647.0)) return v > 0 ? INT32_MAX : (std::isnan(v) ? 0 : INT32_MIN);
        if (v < -2147483648.0) return INT32_MIN;
        return int32_t(v);
    }
    }
    return 0;
}

// Narrower kinds keep the top bits and drop the rest without rounding or dither: 0x12345678 is
// stored as 0x1234 in S16.
void WriteSample(SampleKind kind, BYTE* p, int32_t value) {
    uint32_t u = uint32_t(value);
    switch (kind) {
    case SampleKind::U8: p[0] = BYTE((u >> 24) ^ 0x80); break;
    case SampleKind::S16: Put16(p, uint16_t(u >> 16)); break;
    case SampleKind::S24:
        p[0] = BYTE(u >> 8);
        p[1] = BYTE(u >> 16);
        p[2] = BYTE(u >> 24);
        break;
    case SampleKind::S24In32: Put32(p, u & 0xFFFFFF00u); break;
    case SampleKind::S32: Put32(p, u); break;
    case SampleKind::F32: {
        float f = float(double(value) / 2147483648.0);
        std::memcpy(p, &f, 4);
        break;
    }
    }
}

// Walks the chunks after the 12-byte RIFF header and returns at the first data chunk. On failure
// data is unchanged, but info may already hold the format of a fmt chunk that was read.
bool ReadWavFile(const std::string& path, FormatInfo& info, std::vector<BYTE>& data) {
    std::vector<BYTE> file;
    if (!ReadWhole(path, file)) return false;
    if (file.size() < 12 || std::memcmp(file.data(), "RIFF", 4) != 0 || std::memcmp(file.data() + 8, "WAVE", 4) != 0)
        return false;
    bool haveFormat = false;
    size_t pos = 12;
    while (file.size() - pos >= 8) {
        const BYTE* chunk = file.data() + pos;
        uint64_t size = Le32(chunk + 4);
        size_t left = file.size() - pos - 8;
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            if (size > left || !ParseFmtChunk(chunk + 8, uint32_t(size), info)) return false;
            haveFormat = true;
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            // The format has to come first, since its blockAlign is the divisor that trims the
            // data to whole frames. With 4-byte frames, 1003 bytes become 1000.
            if (!haveFormat) return false;
            size_t bytes = size_t(std::min<uint64_t>(size, left));  // a cut-off file keeps what it has
            bytes -= bytes % info.blockAlign;
            data.assign(chunk + 8, chunk + 8 + bytes);
            return true;
        }
        if (size > left) return false;
        pos += 8 + size_t(size) + (size & 1);
    }
    return false;
}

WavWriter::~WavWriter() { Finish(); }

// Ends a file still being written, then writes a header whose two size fields stay zero until
// Finish. The fmt chunk takes 16 bytes for PCM, 18 for float and 40 for extensible, so the header
// is 44, 46 or 68 bytes long.
bool WavWriter::Begin(const std::string& path, const FormatInfo& info) {
    Finish();
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd_ < 0) return false;
    WAVEFORMATEXTENSIBLE ext = MakeFormat(info);
    const WAVEFORMATEX& f = ext.Format;
    uint32_t fmtSize = f.wFormatTag == WAVE_FORMAT_EXTENSIBLE ? 40 : (f.wFormatTag == WAVE_FORMAT_PCM ? 16 : 18);
    BYTE header[12 + 8 + 40 + 8]{};
    std::memcpy(header, "RIFF", 4);
    std::memcpy(header + 8, "WAVEfmt ", 8);
    Put32(header + 16, fmtSize);
    BYTE* p = header + 20;
    Put16(p, f.wFormatTag);
    Put16(p + 2, f.nChannels);
    Put32(p + 4, f.nSamplesPerSec);
    Put32(p + 8, f.nAvgBytesPerSec);
    Put16(p + 12, f.nBlockAlign);
    Put16(p + 14, f.wBitsPerSample);
    if (fmtSize >= 18) Put16(p + 16, f.cbSize);
    if (fmtSize == 40) {
        Put16(p + 18, ext.Samples.wValidBitsPerSample);
        Put32(p + 20, ext.dwChannelMask);
        Put32(p + 24, ext.SubFormat.Data1);
        Put16(p + 28, ext.SubFormat.Data2);
        Put16(p + 30, ext.SubFormat.Data3);
        std::memcpy(p + 32, ext.SubFormat.Data4, 8);
    }
    std::memcpy(p + fmtSize, "data", 4);
    headerSize_ = 20 + fmtSize + 8;
    bytes_ = 0;
    // After a failed header write fd_ goes back to -1, which makes later Append and Finish calls
    // do nothing.
    if (::write(fd_, header, headerSize_) != ssize_t(headerSize_)) {
        ::close(fd_);
        fd_ = -1;
        return false;
    }
    return true;
}

void WavWriter::Append(const BYTE* data, size_t bytes) {
    if (fd_ < 0) return;
    while (bytes > 0) {
        ssize_t n = ::write(fd_, data, bytes);
        if (n <= 0) return;  // a full disk loses the rest of the capture, never the device
        data += n;
        bytes -= size_t(n);
        // Counts only bytes that reached the file, so the sizes Finish writes match its content
        // even after a failed write.
        bytes_ += uint64_t(n);
    }
}

// May be called repeatedly, as the destructor and Begin do; once fd_ is -1 it returns at once.
void WavWriter::Finish() {
    if (fd_ < 0) return;
    // The cap keeps the RIFF size, which also covers the header, from wrapping in 32 bits. With a
    // 44-byte header and 1000 data bytes, offset 4 gets 1036 and offset 40 gets 1000.
    uint32_t dataSize = uint32_t(std::min<uint64_t>(bytes_, 0xFFFFFFFFu - headerSize_));
    BYTE size[4];
    Put32(size, dataSize + headerSize_ - 8);
    (void)::pwrite(fd_, size, 4, 4);
    Put32(size, dataSize);
    (void)::pwrite(fd_, size, 4, headerSize_ - 4);
    ::close(fd_);
    fd_ = -1;
}

std::string UniqueName(const std::string& name, const std::vector<DeviceDesc>& taken) {
    constexpr size_t kMax = MAXPNAMELEN - 1;
    auto isTaken = [&](const std::string& n) {
        for (const auto& d : taken)
            if (d.name == n) return true;
        return false;
    };
    std::string base = name.substr(0, kMax);
    if (base.empty()) base = "Audio Device";
    if (!isTaken(base)) return base;
    for (int i = 2;; ++i) {
        std::string suffix = " (" + std::to_string(i) + ")";
        // The stem gives way to the suffix so that the result stays within kMax: " (2)" leaves 27
        // of 31 characters. A second "USB Audio" becomes "USB Audio (2)".
        std::string stem = base.substr(0, kMax - suffix.size());
        while (!stem.empty() && stem.back() == ' ') stem.pop_back();
        std::string candidate = stem + suffix;
        if (!isTaken(candidate)) return candidate;
    }
}

DWORD StandardFormats(Backend* backend, const DeviceDesc& device, bool input) {
    static const DWORD rates[] = {11025, 22050, 44100, 48000, 96000};
    DWORD bits = 0, bit = 1;
    for (DWORD rate : rates) {
        // Bits run mono 8, stereo 8, mono 16, stereo 16 within each rate.
        for (SampleKind kind : {SampleKind::U8, SampleKind::S16}) {
            for (WORD channels = 1; channels <= 2; ++channels) {
                FormatInfo f;
                f.kind = kind;
                f.channels = channels;
                f.rate = rate;
                f.bytesPerSample = BytesOf(kind);
                f.blockAlign = WORD(channels * f.bytesPerSample);
                if (backend->Query(device, input, f) == MMSYSERR_NOERROR) bits |= bit;
                // The bit moves on whether or not the query succeeded, since its position encodes
                // the combination. 44100 Hz 16-bit stereo is the last of the third group of four,
                // bit 11 or 0x800.
                bit <<= 1;
            }
        }
    }
    return bits;
}

}  // namespace mmwave
