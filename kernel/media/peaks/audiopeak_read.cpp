// Reading peaks from the peak object at any resolution: from its memory peaks, its peak file
// or the audio itself, whichever is the cheapest source fine enough for the request; and the
// audio in a requested sample format. Views call these on every redraw: reads go through the
// calling thread's scratch buffer and small blocks, and nothing is written to the peak file.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "kernel/audio/convert.h"
#include "kernel/media/peaks/audiopeak_object.h"
#include "platform/files.h"

namespace kwpeaks {

namespace {

// In bytes: the size of the block AlignedFromAudio reads into, and the upper limit of the piece
// ReadSamples converts through when the output is narrower than the audio.
constexpr DWORD kBlock = 98304;
// Upper limit, in frames, for the second argument of Read, where the peak loops pass how much they
// still want in total. The frames actually delivered are bounded separately by the buffer.
constexpr LONGLONG kHintCap = 0x10000000;
// Media files carry up to 64 channels (the lane pictures show the first two of any).
constexpr int kMaxChannels = 64;

// Type 0 is accepted from callers and stands for 16-bit peaks, which NormPeakType makes explicit
// before a type is compared or used to pick a kernel.
bool ValidPeakType(int t) { return t == 0 || t == KWPEAKTYPE_16 || t == KWPEAKTYPE_FLOAT || t == KWPEAKTYPE_8; }
int NormPeakType(int t) { return t == 0 ? KWPEAKTYPE_16 : t; }

// The sample type whose samples have a peak type's values.
KWSAMPLETYPE SampleTypeOfPeak(int peakType) {
    switch (NormPeakType(peakType)) {
    // Peak bytes are signed, so 8-bit peaks pair with the signed 8-bit sample type, not with the
    // unsigned one of plain PCM.
    case KWPEAKTYPE_8: return KWST_PCM8S;
    case KWPEAKTYPE_16: return KWST_PCM16;
    default: return KWST_FLOAT32;
    }
}

// Reads one 8-bit or 16-bit peak value; every type other than 8-bit is taken as two bytes, so
// float values must not come here. The memcpy allows a value at an odd address, as a record in a
// byte buffer may have.
int ValueOf(int type, const BYTE* p) {
    if (type == KWPEAKTYPE_8) return int8_t(p[0]);
    int16_t v;
    std::memcpy(&v, p, 2);
    return v;
}

// The phase step of frames spread over count records, to the nearest unit; -1 when too large.
long long PhaseStep(LONGLONG frames, LONGLONG count) {
    // The step is a fixed-point number of frames per record, with KWAUDIOPEAK_PHASEONE as one
    // frame: 10 frames over 4 records give 2.5 times that constant. Adding count / 2 before the
    // division rounds to nearest. The product is formed in double so that long ranges do not
    // overflow, and the result must fit the int the kernels take.
    const double s = std::trunc((double(frames) * KWAUDIOPEAK_PHASEONE + double(count / 2)) / double(count));
    return s >= 2147483648.0 ? -1 : (long long)s;
}

// Grid read from an array of records of srcType (8- or 16-bit): output records on multiples
// of f frames from start, as many as count, in peakType.
HRESULT GridRead(int srcType, const BYTE* src, LONGLONG S, LONGLONG s, LONGLONG start, LONGLONG f, int ch,
                 int peakType, void* out, LONG count, LONG* written) {
    // A record holds a minimum and a maximum for each channel, hence the factor of 2.
    const size_t vb = KwAudioPeak_BytesFromPeakType(srcType), rec = vb * 2 * ch;
    const LONGLONG first = start / s;
    // Rounded up, so that a source record the request only partly covers is still included. With s
    // = 256, start = 1024, f = 512 and count = 10, first is 4 and last is 6399 / 256 = 24, so n is
    // 20 source records for 10 output records.
    const LONGLONG last = (LONGLONG(count) * f + s + start - 1) / s;
    LONGLONG n = last - first;
    if (n < 0) return E_INVALIDARG;
    LONGLONG available = n;
    LONGLONG records = count;
    if (last > S) {
        // The request runs past the source, so both counts shrink to what exists. Continuing the
        // example with S = 20: 16 source records remain, and (5120 - 1024 + 511) / 512 gives 8
        // output records.
        available = S - first;
        records = (s * S - start + f - 1) / f;
    }
    if (records > count) records = count;
    // A request that begins at or after the end of the source is not an error: it answers S_FALSE
    // and leaves the count at the zero the caller stored.
    if (records < 1 || available < 1) return S_FALSE;
    std::vector<BYTE> tmp;
    LONGLONG produced;
    // As many output records as source records means one to one, so they are copied without the
    // kernel.
    if (records == n) {
        produced = std::min(n, available);
        tmp.assign(src + first * rec, src + (first + produced) * rec);
    } else {
        // The resample kernel can close one record more than asked: room for it.
        tmp.assign(size_t(std::max(records, available) + 2) * rec, 0);
        HRESULT hr;
        // The kernel gets the output step, the source step and the phase, which is how far into
        // its output record the first source record lies. With s = 256, f = 1024 and first = 6 the
        // phase is 1536 % 1024 = 512, half way through. A step beyond 31 bits is expressed as a
        // ratio of record counts instead.
        if (f <= 0x7FFFFFFF)
            hr = KwAudioPeak_Resample(srcType, tmp.data(), f, s, (first * s) % f, src + first * rec, int(available), ch);
        else
            hr = KwAudioPeak_Resample(srcType, tmp.data(), n, records, (n * first) % records, src + first * rec,
                                      int(available), ch);
        if (FAILED(hr)) return hr;
        produced = records;
    }
    const size_t values = size_t(produced) * 2 * ch;
    const size_t ob = KwAudioPeak_BytesFromPeakType(peakType);
    // The conversion works in place, so the buffer must hold the values in the wider of the two
    // types before it starts.
    tmp.resize(std::max(tmp.size(), values * std::max(ob, vb)));
    if (!ConvertPeakValues(NormPeakType(peakType), srcType, tmp.data(), values)) return E_UNEXPECTED;
    // Only the finished records go to the caller, whose buffer has room for count of them; the
    // kernel's possible extra record stays behind in the temporary buffer.
    std::memcpy(out, tmp.data(), values * ob);
    *written = LONG(produced);
    return S_OK;
}

}  // namespace

// Each value is read at its source offset and written at its destination offset in the same
// buffer. The loop direction matters: widening from the front would overwrite values not yet read.
// Equal types return at once, float to float included; any other conversion from float is refused.
bool ConvertPeakValues(int dstType, int srcType, void* data, size_t count) {
    dstType = NormPeakType(dstType);
    srcType = NormPeakType(srcType);
    if (dstType == srcType) return true;
    auto* b = static_cast<BYTE*>(data);
    for (size_t k = 0; k < count; ++k) {
        // Widening runs from the last value, narrowing from the first: in place either way.
        const size_t i = KwAudioPeak_BytesFromPeakType(dstType) > KwAudioPeak_BytesFromPeakType(srcType) ? count - 1 - k : k;
        const int sv = srcType == KWPEAKTYPE_FLOAT ? 0 : ValueOf(srcType, b + i * KwAudioPeak_BytesFromPeakType(srcType));
        if (srcType == KWPEAKTYPE_FLOAT) return false;
        if (dstType == KWPEAKTYPE_8) {
            // The arithmetic shift rounds downwards and keeps the order of values: 4660 becomes
            // 18, 255 becomes 0 and -1 stays -1. A minimum therefore never ends up above its
            // maximum.
            b[i] = BYTE(int8_t(srcType == KWPEAKTYPE_16 ? (sv >> 8) : sv));
        } else if (dstType == KWPEAKTYPE_16) {
            // The extremes fit: 127 becomes 32512 and -128 becomes -32768.
            const int16_t v = int16_t(srcType == KWPEAKTYPE_8 ? sv * 256 : sv);
            std::memcpy(b + i * 2, &v, 2);
        } else if (dstType == KWPEAKTYPE_FLOAT) {
            // Dividing by the magnitude of the most negative value maps the full range to -1.0 up
            // to just below 1.0.
            const float v = float(sv) / (srcType == KWPEAKTYPE_8 ? 128.0f : 32768.0f);
            std::memcpy(b + i * 4, &v, 4);
        } else {
            return false;
        }
    }
    return true;
}

HRESULT AudioPeak::GetPeaks16(LONGLONG start, LONGLONG frames, void* buffer, LONG count, LONG* written) {
    return GetPeaks(start, frames, KWPEAKTYPE_16, buffer, count, written);
}

// Picks the coarsest source that is still fine enough: memory peaks, then the peak file, then the
// audio. With 100000 frames for 100 records the step is 1000; memory peaks of 4096 frames are too
// coarse, while a file with 256 frames per peak serves. Fewer records than count may come back, so
// callers must go by written.
HRESULT AudioPeak::GetPeaks(LONGLONG start, LONGLONG frames, int peakType, void* buffer, LONG count, LONG* written) {
    if (written) *written = 0;
    if (!reader_) return E_FAIL;
    // Asking for no records succeeds before the buffer and range are checked, so a null buffer is
    // accepted here.
    if (count == 0) return S_OK;
    if (!ValidPeakType(peakType)) return E_UNEXPECTED;
    if (!buffer || !written || count < 0 || start < 0 || frames <= 0) return E_INVALIDARG;
    // Integer division drops the fraction, so a source is used only when its records are no longer
    // than an output record.
    const LONGLONG step = frames / count;
    if (memValid_ && step >= memPeakSpp_) return PeaksFromMemory(start, frames, peakType, buffer, count, written);
    // A file that does not open, or whose header gives no samples per peak, is passed over and the
    // audio is read instead.
    if (!memOnly_ && OpenFile() == S_OK && header_.samplesPerPeak && step >= LONGLONG(header_.samplesPerPeak))
        return PeaksFromFile(start, frames, peakType, buffer, count, written);
    return PeaksFromAudio(start, frames, peakType, buffer, count, written);
}

HRESULT AudioPeak::PeaksFromMemory(LONGLONG start, LONGLONG frames, int peakType, void* buffer, LONG count,
                                   LONG* written) {
    // The header's channel count counts once it is filled in; until then the reader's format
    // supplies it.
    const int ch = int(header_.channels ? header_.channels : reader_->GetFormat()->nChannels);
    const LONGLONG m = memPeakSpp_, M = memCount_;
    // Both ends round down to whole memory records, so start snaps back to a record boundary.
    // GetPeaks comes here only when step is at least m, which makes n at least count: records are
    // merged, never stretched.
    const LONGLONG first = start / m, end = (start + frames) / m;
    LONGLONG n = end - first;
    if (n < 1) return E_FAIL;
    LONGLONG records = count;
    if (end > M) {
        // Past the end of the memory peaks the output shrinks in proportion: for 100 records over
        // n = 200 with only 150 left, 75 are delivered.
        records = LONGLONG(count) * (M - first) / n;
        n = M - first;
        if (n < 1) return E_FAIL;
    }
    if (records < 1) return E_FAIL;
    const size_t rec = size_t(ch) * 2;
    const size_t ob = KwAudioPeak_BytesFromPeakType(peakType);
    // Sized in output values, since the 8-bit records are widened in place afterwards, with two
    // records to spare for the resample kernel.
    std::vector<BYTE> tmp(size_t(std::max(records, n) + 2) * rec * std::max<size_t>(ob, 1));
    const auto* src = reinterpret_cast<const BYTE*>(memPeaks_.data()) + first * rec;
    if (records == n) {
        std::memcpy(tmp.data(), src, size_t(n) * rec);
    } else {
        const HRESULT hr = KwAudioPeak_Resample(KWPEAKTYPE_8, tmp.data(), n, records, 0, src, int(n), ch);
        if (FAILED(hr)) return hr;
    }
    ConvertPeakValues(peakType, KWPEAKTYPE_8, tmp.data(), size_t(records) * rec);
    std::memcpy(buffer, tmp.data(), size_t(records) * rec * ob);
    *written = LONG(records);
    return S_OK;
}

HRESULT AudioPeak::PeaksFromFile(LONGLONG start, LONGLONG frames, int peakType, void* buffer, LONG count,
                                 LONG* written) {
    Reserved(0);
    // A header length of -1 gives S_FALSE and no records, even though the file opened.
    if (header_.length == -1) return S_FALSE;
    const DWORD rec = KwAudioPeak_RecordBytes(header_);
    const int ch = int(header_.channels);
    const int srcType = header_.bitsPerValue == 16 ? KWPEAKTYPE_16 : KWPEAKTYPE_8;
    const LONGLONG s = header_.samplesPerPeak;
    LARGE_INTEGER size{};
    if (!rec || ch > kMaxChannels || !GetFileSizeEx(file_, &size)) return E_FAIL;
    // The record count comes from the actual file size, not from the header, so no record is read
    // beyond the end of the file; an incomplete one at the end is dropped by the division.
    const LONGLONG R = size.QuadPart > LONGLONG(header_.headerSize)
                           ? (size.QuadPart - LONGLONG(header_.headerSize)) / rec
                           : 0;
    DWORD bufSize = 0;
    BYTE* window = static_cast<BYTE*>(KwThreadBuf_Get(&bufSize));
    if (!window) return E_OUTOFMEMORY;
    const LONGLONG perWindow = bufSize / rec;
    if (perWindow < 1) return E_FAIL;
    // An empty window: winFirst + winCount is -1, so the first record needed triggers a read.
    LONGLONG winFirst = -1, winCount = 0;
    const size_t ob = KwAudioPeak_BytesFromPeakType(peakType);
    LONG produced = 0;
    for (LONG i = 0; i < count; ++i) {
        // Both bounds are computed from i afresh, so rounding does not build up and each record
        // ends where the next begins. For 1000 frames over 3 records from 0 they are 0, 333, 666
        // and 1000; with s = 100 the file records used are 0 to 2, 3 to 5 and 6 to 9.
        const LONGLONG a = start + LONGLONG(double(i) * double(frames) / double(count));
        const LONGLONG b = start + LONGLONG(double(i + 1) * double(frames) / double(count));
        const LONGLONG first = a / s, last = std::min(b / s, R);
        // An empty range means the file has no more records here; the output stops short instead
        // of being padded.
        if (last - first < 1) break;
        int mn[kMaxChannels], mx[kMaxChannels];
        // The starting values are the opposite extremes of the 16-bit range, so the first value
        // read replaces them or equals them, for 8-bit records too.
        std::fill(mn, mn + ch, 32767);
        std::fill(mx, mx + ch, -32768);
        bool ok = true;
        for (LONGLONG r = first; r < last && ok; ++r) {
            // The window moves only forward and starts at the record needed, so neighbouring
            // output records share one file read.
            if (r < winFirst || r >= winFirst + winCount) {
                winFirst = r;
                winCount = std::min(perWindow, R - r);
                ok = ReadAt(LONGLONG(header_.headerSize) + r * rec, window, DWORD(winCount * rec));
                if (!ok) break;
            }
            const BYTE* p = window + (r - winFirst) * rec;
            for (int c = 0; c < ch; ++c) {
                const size_t vb = srcType == KWPEAKTYPE_16 ? 2 : 1;
                mn[c] = std::min(mn[c], ValueOf(srcType, p + (c * 2) * vb));
                mx[c] = std::max(mx[c], ValueOf(srcType, p + (c * 2 + 1) * vb));
            }
        }
        // After a failed read the unfinished record is dropped, while those before it stay valid
        // and are counted.
        if (!ok) break;
        // The combination in the file's type, then converted: the conversions keep order.
        BYTE pair[kMaxChannels * 2 * 4];
        for (int c = 0; c < ch; ++c) {
            if (srcType == KWPEAKTYPE_16) {
                const int16_t v[2] = {int16_t(mn[c]), int16_t(mx[c])};
                std::memcpy(pair + c * 4, v, 4);
            } else {
                pair[c * 2] = BYTE(int8_t(mn[c]));
                pair[c * 2 + 1] = BYTE(int8_t(mx[c]));
            }
        }
        // Converted in place; pair has four bytes for each value, enough for float with the
        // largest channel count.
        ConvertPeakValues(peakType, srcType, pair, size_t(ch) * 2);
        std::memcpy(static_cast<BYTE*>(buffer) + size_t(i) * ch * 2 * ob, pair, size_t(ch) * 2 * ob);
        produced = i + 1;
    }
    *written = produced;
    if (!keepOpen_) CloseFile();
    return S_OK;
}

HRESULT AudioPeak::PeaksFromAudio(LONGLONG start, LONGLONG frames, int peakType, void* buffer, LONG count,
                                  LONG* written) {
    if (frames <= 0 || count < 1) return E_INVALIDARG;
    const WAVEFORMATEX fmt = *reader_->GetFormat();
    const int ch = int(header_.channels ? header_.channels : fmt.nChannels);
    // The records are laid out by the header's channel count but the samples by the reader's, so
    // the two must agree.
    if (ch > kMaxChannels || ch != fmt.nChannels || fmt.nBlockAlign == 0) return E_FAIL;
    const long long step = PhaseStep(frames, count);
    if (step < 0) return E_FAIL;
    int st = KwAudio_GetSampleType(&fmt);
    const int plain = PlainSampleType(st);
    // A stream type the kernels do not take directly is converted to its plain equivalent in the
    // same buffer, which works because both have the same width.
    KWAUDIOCOPYFUNC conv = plain ? KwAudio_GetCopyFunction2(KWSAMPLETYPE(plain), KWSAMPLETYPE(st)) : nullptr;
    if (plain && !conv) return E_UNEXPECTED;
    if (plain) st = plain;
    const int pt = NormPeakType(peakType);
    KWAUDIOPEAKMINMAXFUNC kernel = KwAudioPeak_GetMinMaxFunction(pt, st);
    if (!kernel) return E_UNEXPECTED;
    DWORD bufSize = 0;
    BYTE* buf = static_cast<BYTE*>(KwThreadBuf_Get(&bufSize));
    if (!buf) return E_OUTOFMEMORY;
    const LONG perBlock = LONG(bufSize / fmt.nBlockAlign);
    if (perBlock < 1) return E_FAIL;
    HRESULT hr = reader_->Open();
    if (FAILED(hr)) return hr;
    const size_t recBytes = size_t(KwAudioPeak_BytesFromPeakType(pt)) * 2 * ch;
    LONGLONG done = 0;
    LONG produced = 0;
    // With no more frames than records there is nothing to reduce, so the result has one record
    // per frame and may be shorter than count.
    if (frames <= count) {
        // Every frame is a record of its own.
        while (done < frames) {
            LONG got = 0;
            hr = reader_->Read(start + done, std::min(frames - done, kHintCap), buf,
                               LONG(std::min<LONGLONG>(frames - done, perBlock)), &got);
            if (hr != S_OK || got <= 0) break;
            // A reader that reports more frames than were asked for must not push the copy past
            // the buffers.
            got = std::min<LONG>(got, LONG(std::min<LONGLONG>(frames - done, perBlock)));
            if (conv) conv(buf, buf, got * ch, 1.0f);
            if (!KwAudioPeak_SamplesToPeaks(pt, st, static_cast<BYTE*>(buffer) + size_t(produced) * recBytes, buf,
                                            got * ch)) {
                hr = E_UNEXPECTED;
                break;
            }
            produced += got;
            done += got;
        }
    } else {
        std::vector<tKWAUDIOPEAK_SAMPLESMINMAX> mm(static_cast<size_t>(ch));
        KwAudioPeak_InitMinMaxArray(st, ch, mm.data());
        // The phase and the running extremes in mm outlive each block, so a record may begin in
        // one read and finish in the next.
        int phase = 0;
        bool consumedSince = false;
        while (produced < count && done < frames) {
            LONG got = 0;
            const LONG want = LONG(std::min<LONGLONG>(frames - done, perBlock));
            hr = reader_->Read(start + done, std::min(frames - done, kHintCap), buf, want, &got);
            // A failed read, or one that gives nothing, ends the loop: a reader that keeps
            // answering success without frames must not hold the view.
            if (hr != S_OK || got <= 0) break;
            got = std::min(got, want);
            if (conv) conv(buf, buf, got * ch, 1.0f);
            const void* p = buf;
            int left = got;
            // The kernel moves p and left forward and answers nonzero when it has closed a record,
            // so one block can yield several records or none.
            while (produced < count && kernel(buffer, produced * ch, int(step), &p, &left, &phase, ch, mm.data()))
                ++produced;
            consumedSince = phase > 0;
            done += got;
        }
        if (done >= frames && produced == count - 1 && consumedSince) {
            // The rounded step left the last record a fraction short of its frames: close it.
            const void* p = buf;
            int left = 0;
            // Setting the phase to a full step with no samples left makes the kernel close the
            // record from the extremes it has already gathered.
            phase = int(step);
            if (kernel(buffer, produced * ch, int(step), &p, &left, &phase, ch, mm.data())) ++produced;
        }
    }
    reader_->Close();
    *written = produced;
    // The result of the last read is returned even when records were produced, so written, not the
    // result alone, tells how many are usable.
    return hr;
}

// Like GetPeaks, but the caller fixes the frames per record and the records lie on multiples of f,
// so overlapping requests with the same f share the same boundaries. The choice of source follows
// the same order.
HRESULT AudioPeak::GetAlignedPeaks(LONGLONG start, LONGLONG f, int peakType, void* buffer, LONG count,
                                   LONG* written) {
    if (written) *written = 0;
    if (count == 0) return S_OK;
    if (f <= 0 || count < 0 || start < 0 || !buffer || !written) return E_INVALIDARG;
    if (!reader_) return E_FAIL;
    if (!ValidPeakType(peakType)) return E_UNEXPECTED;
    // Rounds down to the grid: start = 1000 with f = 256 gives 1000 - 232 = 768.
    const LONGLONG aligned = start - start % f;
    const int ch = int(header_.channels ? header_.channels : reader_->GetFormat()->nChannels);
    if (memValid_ && f >= memPeakSpp_)
        return GridRead(KWPEAKTYPE_8, reinterpret_cast<const BYTE*>(memPeaks_.data()), memCount_, memPeakSpp_, start, f,
                        ch, peakType, buffer, count, written);
    if (!memOnly_ && OpenFile() == S_OK && header_.samplesPerPeak && f >= LONGLONG(header_.samplesPerPeak)) {
        Reserved(0);
        if (header_.length == -1) return S_FALSE;
        const DWORD rec = KwAudioPeak_RecordBytes(header_);
        const LONGLONG s = header_.samplesPerPeak;
        LARGE_INTEGER size{};
        HRESULT hr = S_OK;
        if (rec && GetFileSizeEx(file_, &size) && size.QuadPart > LONGLONG(header_.headerSize)) {
            const LONGLONG R = (size.QuadPart - LONGLONG(header_.headerSize)) / rec;
            // Only the records the request touches are read, as a mapping would page them in.
            const LONGLONG first = std::min(aligned / s, R);
            const LONGLONG last = std::min(R, (LONGLONG(count) * f + s + aligned - 1) / s);
            // When the request lies beyond the file, last - first can be negative; the limit at
            // zero keeps it from turning into a huge unsigned size, and the empty vector then
            // skips the read.
            std::vector<BYTE> recs(size_t(R) * 0 + size_t(std::max<LONGLONG>(last - first, 0)) * rec);
            if (!recs.empty() && ReadAt(LONGLONG(header_.headerSize) + first * rec, recs.data(), DWORD(recs.size()))) {
                // Present the window as the whole array by shifting the start.
                hr = GridRead(header_.bitsPerValue == 16 ? KWPEAKTYPE_16 : KWPEAKTYPE_8, recs.data(), last - first, s,
                              aligned - first * s, f, int(header_.channels), peakType, buffer, count, written);
            }
        }
        if (!keepOpen_) CloseFile();
        return hr;
    }
    return AlignedFromAudio(aligned, f, peakType, buffer, count, written);
}

HRESULT AudioPeak::AlignedFromAudio(LONGLONG start, LONGLONG f, int peakType, void* buffer, LONG count,
                                    LONG* written) {
    // Only totals that fit 31 bits are computed from the audio. As total is exactly count times f,
    // the step is a whole number of frames, so this path needs no closing call like the one in
    // PeaksFromAudio.
    const LONGLONG total = f * count;
    if (total > 0x7FFFFFFF) return E_FAIL;
    const long long step = PhaseStep(total, count);
    if (step < 0) return E_FAIL;
    const WAVEFORMATEX fmt = *reader_->GetFormat();
    const int ch = fmt.nChannels;
    if (ch > kMaxChannels || ch < 1) return E_FAIL;
    const int pt = NormPeakType(peakType);
    const size_t vb = KwAudioPeak_BytesFromPeakType(pt);
    // With one frame per record a sample is its own minimum and maximum. ReadSamples fills the
    // front of the buffer with single values, which the loop then spreads into pairs.
    if (f == 1) {
        LONG got = 0;
        HRESULT hr = ReadSamples(start, SampleTypeOfPeak(pt), buffer, count, &got);
        auto* b = static_cast<BYTE*>(buffer);
        // Runs from the last value because value i moves to slots 2i and 2i + 1, which still hold
        // unread values further on. With two mono values, the second goes to slots 2 and 3 before
        // the first goes to 0 and 1.
        for (LONGLONG i = LONGLONG(got) * ch - 1; i >= 0; --i) {
            std::memmove(b + size_t(i) * 2 * vb, b + size_t(i) * vb, vb);
            std::memmove(b + size_t(i) * 2 * vb + vb, b + size_t(i) * 2 * vb, vb);
        }
        *written = got;
        return hr;
    }
    const int st = KwAudio_GetSampleType(&fmt);
    KWAUDIOPEAKMINMAXFUNC kernel = KwAudioPeak_GetMinMaxFunction(pt, st);
    KWAUDIOCOPYFUNC conv = nullptr;
    int kst = st;
    // Without a kernel for the stream's own type, the samples are first converted to the type that
    // matches the peaks, and the kernel for that type is used.
    if (!kernel) {
        kst = SampleTypeOfPeak(pt);
        conv = KwAudio_GetCopyFunction2(KWSAMPLETYPE(kst), KWSAMPLETYPE(st));
        kernel = conv ? KwAudioPeak_GetMinMaxFunction(pt, kst) : nullptr;
        if (!kernel) return E_INVALIDARG;
    }
    // A frame takes the larger of its sizes before and after conversion, so converting in place
    // cannot outgrow the block. 16-bit stereo converted to float needs 8 bytes a frame, giving
    // 98304 / 8 = 12288 frames per read.
    const DWORD room = std::max<DWORD>(fmt.nBlockAlign, DWORD(KwAudio_BytesFromSampleType(KWSAMPLETYPE(kst))) * ch);
    if (room == 0 || room > kBlock) return E_INVALIDARG;
    HRESULT hr = reader_->Open();
    if (FAILED(hr)) return hr;
    std::vector<BYTE> block(kBlock);
    const LONG perBlock = LONG(kBlock / room);
    std::vector<tKWAUDIOPEAK_SAMPLESMINMAX> mm(static_cast<size_t>(ch));
    KwAudioPeak_InitMinMaxArray(kst, ch, mm.data());
    int phase = 0;
    LONG produced = 0;
    LONGLONG done = 0;
    while (produced < count && done < total) {
        LONG got = 0;
        const LONG want = LONG(std::min<LONGLONG>(total - done, perBlock));
        hr = reader_->Read(start + done, std::min(total - done, kHintCap), block.data(), want, &got);
        // Success codes other than S_OK go on as long as frames arrive. If the audio ends inside a
        // record, that record is not counted.
        if (FAILED(hr) || got <= 0) break;
        got = std::min(got, want);
        if (conv) conv(block.data(), block.data(), got * ch, 1.0f);
        const void* p = block.data();
        int left = got;
        while (produced < count && kernel(buffer, produced * ch, int(step), &p, &left, &phase, ch, mm.data()))
            ++produced;
        done += got;
    }
    reader_->Close();
    *written = produced;
    return hr;
}

// Tries three ways in turn: a direct read when the types match, the reader's own conversion
// through ReadAs, then a raw read converted here. Every path after a successful Open must call
// Close before it returns.
HRESULT AudioPeak::ReadSamples(LONGLONG start, int sampleType, void* buffer, LONG frames, LONG* read) {
    if (read) *read = 0;
    if (!reader_) return E_FAIL;
    if (!buffer || !read || frames < 0) return E_INVALIDARG;
    HRESULT hr = reader_->Open();
    if (FAILED(hr)) return hr;
    const WAVEFORMATEX fmt = *reader_->GetFormat();
    const int st = KwAudio_GetSampleType(&fmt);
    if (st == sampleType) {
        hr = reader_->Read(start, frames, buffer, frames, read);
        reader_->Close();
        return hr;
    }
    WAVEFORMATEX want{};
    want.wFormatTag = WORD(KwAudio_FormatTagFromSampleType(KWSAMPLETYPE(sampleType)));
    want.wBitsPerSample = WORD(KwAudio_BitsFromSampleType(KWSAMPLETYPE(sampleType)));
    want.nChannels = fmt.nChannels;
    want.nSamplesPerSec = fmt.nSamplesPerSec;
    want.nBlockAlign = WORD(want.wBitsPerSample / 8 * fmt.nChannels);
    want.nAvgBytesPerSec = want.nBlockAlign * fmt.nSamplesPerSec;
    hr = reader_->ReadAs(start, frames, buffer, frames, read, &want);
    // Only E_NOTIMPL leads on to the conversion below; any other answer, success or failure, is
    // final.
    if (hr != E_NOTIMPL) {
        reader_->Close();
        return hr;
    }
    KWAUDIOCOPYFUNC conv = KwAudio_GetCopyFunction2(KWSAMPLETYPE(sampleType), KWSAMPLETYPE(st));
    if (!conv || want.nBlockAlign == 0 || fmt.nBlockAlign == 0) {
        reader_->Close();
        return E_INVALIDARG;
    }
    const int ch = fmt.nChannels;
    // Raw frames wider than the output would overrun the caller's buffer: 100 frames of 24-bit
    // stereo take 600 bytes, but their 16-bit form has room for only 400.
    if (want.nBlockAlign < fmt.nBlockAlign) {
        // Narrower output: read piece by piece into a block of our own and convert across.
        std::vector<BYTE> piece(std::min<size_t>(size_t(fmt.nBlockAlign) * frames, kBlock));
        // With zero frames requested the piece is empty and per is 0, which keeps the loop from
        // running.
        const LONG per = LONG(piece.size() / fmt.nBlockAlign);
        LONG total = 0;
        hr = S_OK;
        while (total < frames && per > 0) {
            LONG got = 0;
            const LONG n = std::min(per, frames - total);
            hr = reader_->Read(start + total, frames - total, piece.data(), n, &got);
            // A read that gives no frames ends the loop, whatever it answered.
            if (FAILED(hr) || got <= 0) break;
            got = std::min(got, n);
            conv(static_cast<BYTE*>(buffer) + size_t(total) * want.nBlockAlign, piece.data(), got * ch, 1.0f);
            total += got;
        }
        *read = total;
    } else {
        // Output frames are at least as wide as the source here, so the raw audio fits in the
        // caller's buffer and is converted in place. The limit on *read keeps the conversion
        // inside that buffer.
        hr = reader_->Read(start, frames, buffer, frames, read);
        if (*read > 0) conv(buffer, buffer, std::min(*read, frames) * ch, 1.0f);
    }
    reader_->Close();
    return hr;
}

}  // namespace kwpeaks
