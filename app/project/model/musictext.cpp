// Ratios back to semitones, note and key names, time-signature commands and measure:beat.tick
// texts. Semitones to a ratio is the renderer's conversion, so that the model and the stretch
// engine agree on every rate.
#include "app/project/model/musictext.h"

#include <cmath>

#include "app/project/model/shell_services.h"
#include "kernel/foundation/kwstring.h"
#include "kernel/foundation/printf.h"

namespace {

// Turns musical values into text and back: ticks into measure and beat, signature commands into
// packed signatures, note and key numbers into names, and typed names into keys. Names go through
// NoteName, which expects a pitch class already reduced to 0..11. The flag here is the one piece
// of shared state; MusicText_SetInterfaceLanguage sets it, and it steers both the writing of pitch
// class 11 and the reading of the letters B and H. Set it before formatting, because texts already
// copied out keep their old spelling.
bool g_german = false;

constexpr const char* kSharps[12] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
constexpr const char* kFlats[12] = {"C", "Db", "D", "Eb", "E", "F", "Gb", "G", "Ab", "A", "Bb", "B"};

struct SigCommand {
    UINT command;
    DWORD sig;
};
// Packs the numerator into the low word and the denominator into the high word: Sig(6, 8) is
// 0x00080006.
constexpr DWORD Sig(DWORD num, DWORD den) {
    return num | (den << 16);
}
constexpr SigCommand kSigCommands[] = {
    {50855, Sig(2, 4)}, {50856, Sig(3, 4)}, {50857, Sig(4, 4)}, {50858, Sig(5, 4)}, {50859, Sig(7, 4)},
    {50860, Sig(9, 4)}, {50861, Sig(5, 8)}, {50862, Sig(6, 8)}, {50863, Sig(7, 8)}, {50864, Sig(9, 8)},
};
constexpr UINT kOtherSigCommand = 50875;

// The tables are indexed unchecked, so callers must reduce to 0..11 first. The result is a static
// string that nobody frees.
const char* NoteName(LONG index, bool flat) {
    if (g_german && index == 11) return "H";
    return flat ? kFlats[index] : kSharps[index];
}

}  // namespace

void MusicText_SetInterfaceLanguage(const char* code) {
    g_german = code && KwStrCompareNoCase(code, "deu") == 0;
}

double Track_RatioToSemitones(double ratio) {
    // A doubled ratio is 12, a halved one -12. The ratio must be positive: zero gives minus
    // infinity.
    return 12.0 * std::log2(ratio);
}

int TempoMap_FormatTicksAsMbt(LONGLONG tick, char* out, int size) {
    if (!out || size <= 0) return 0;
    // The split counts four beats of 24576 ticks to a measure. Tick 123456 gives measure 2, beat 2
    // and a remainder of 576 ticks, shown as 576 / 32 = 018; the last field runs from 0 to 767.
    const LONGLONG measure = tick / 98304 + 1;
    const unsigned beat = static_cast<unsigned>((tick / 24576) % 4 + 1);
    const unsigned sub = static_cast<unsigned>((tick % 24576) / 32);
    return KwPrintFN(out, size, "%I64d$&:%u$&.%03u", measure, beat, sub);
}

DWORD TempoMap_TimeSigFromCommand(UINT command) {
    for (const SigCommand& c : kSigCommands)
        if (c.command == command) return c.sig;
    return Sig(4, 4);
}

UINT TempoMap_CommandFromTimeSig(DWORD sig) {
    for (const SigCommand& c : kSigCommands)
        if (c.sig == sig) return c.command;
    // A signature outside the table shares one command, and passing that command back to
    // TempoMap_TimeSigFromCommand yields 4/4, not the signature it came from.
    return kOtherSigCommand;
}

int TempoMap_FormatTimeSig(char* out, int size, DWORD sig) {
    return KwPrintFN(out, size, "$d/$d", static_cast<int>(sig & 0xFFFF), static_cast<int>(sig >> 16));
}

HRESULT TempoMap_FormatNoteName(char* out, int size, LONG note, BOOL octave, BOOL flat) {
    if (!out || size <= 0) return E_POINTER;
    // The buffer receives a text even on this failure, so a caller may show it without testing the
    // result.
    if (note >= 128 || note < 0) {
        KwStrCopyN(out, App_GetString(1978), size);
        return E_FAIL;
    }
    // Note 0 stands for "no note" here and never reaches the name tables.
    if (note == 0) {
        KwStrCopyN(out, App_GetString(1977), size);
        return S_OK;
    }
    const char* name = NoteName(note % 12, flat != FALSE);
    // Note 60 gives 60 / 12 - 1 = 4, so "C4"; notes 1 to 11 fall in octave -1.
    if (octave)
        KwPrintFN(out, size, "%s%d", name, static_cast<int>(note / 12 - 1));
    else
        KwStrCopyN(out, name, size);
    return S_OK;
}

HRESULT TempoMap_FormatKey(char* out, int size, LONG key) {
    if (!out || size <= 0) return E_POINTER;
    if (key >= 48 && key <= 59) {
        KwStrCopyN(out, NoteName(key % 12, false), size);
    } else if (key == KW_KEY_NONE) {
        KwStrCopyN(out, App_GetString(1977), size);
    } else {
        KwStrCopyN(out, "???", size);
        return E_FAIL;
    }
    // Success returns the text length, not S_OK: "C#" gives 2. Callers must test with SUCCEEDED or
    // FAILED.
    return static_cast<HRESULT>(std::char_traits<char>::length(out));
}

LONG TempoMap_ParseKeyName(const char* text) {
    if (!text || !*text) return 0;
    LONG base = -1;
    for (const char* p = text; *p; ++p) {
        const char c = *p;
        if (base >= 0 && (c == '#' || c == 'b')) {
            LONG k = base + (c == '#' ? 1 : -1);
            // Wraps back into the octave 48..59: "Cb" is 48 - 1 = 47 and becomes 59.
            if (k >= 60) k -= 12;
            if (k < 48) k += 12;
            return k;
        }
        // The first note letter wins; after it only an accidental still matters.
        if (base >= 0) continue;
        switch (c) {
            case 'C':
                base = 48;
                break;
            case 'D':
                base = 50;
                break;
            case 'E':
                base = 52;
                break;
            case 'F':
                base = 53;
                break;
            case 'G':
                base = 55;
                break;
            case 'A':
                base = 57;
                break;
            case 'B':
                base = g_german ? 58 : 59;
                break;
            case 'H':
                if (g_german) base = 59;
                break;
            case 'N':
                return KW_KEY_NONE;
            default:
                break;
        }
    }
    return base >= 0 ? base : 0;
}

const char* TempoMap_GetTransposedKeyName(LONG key, LONG semitones, BOOL flat) {
    // C++ remainders keep the sign, hence the correction below: key 48 down one semitone gives -1,
    // then 11. Key 59 up three gives 14 % 12 = 2, "D".
    LONG i = ((key % 12) + semitones) % 12;
    if (i < 0) i += 12;
    return NoteName(i, flat != FALSE);
}
