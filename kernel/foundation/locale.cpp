// The international record and its tokens. The items come from the process locale (the
// user's LANG / LC_* settings); the time-code and musical separators are the kernel's own.
// Written at start-up and when the program asks (UI thread); readers take it as it is.
#include "kernel/foundation/locale.h"

#include <langinfo.h>
#include <locale.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "kernel/foundation/kernelstrings.h"
#include "kernel/foundation/kwstring.h"
#include "kernel/foundation/printf.h"
#include "platform/registry.h"

namespace {

// Keeps one process-wide record of language, country and the formats of numbers, times and lists,
// and answers queries from it. KwLocale_ReadProcessItems collects the settings;
// KwLocale_RefreshFrom turns them into the record and registers the print tokens built from its
// separators. Readers get the record through KwLocale_Record, which fills it on first use.
// KwLang_GetSystemLocale stands apart: it asks the registry and leaves the record alone.
tKWINTERNATIONAL g_intl;
bool g_read = false;

// Copies an item into a fixed field: cut to fit and terminated; the length is the text's.
template <size_t N>
void Store(char (&field)[N], LONG& len, const char* text) {
    // Clearing the field first also covers the null case: the text is then empty and the length
    // -1, while an item that is present but blank has length 0.
    std::memset(field, 0, N);
    if (!text) {
        len = -1;  // the platform could not supply the item
        return;
    }
    KwStrCopyN(field, text, static_cast<int>(N));
    len = static_cast<LONG>(std::strlen(field));
}

struct LangRow {
    const char* code;
    DWORD primary;
    const char* name;
};
const LangRow kLanguages[] = {
    {"en", 0x09, "English"},  {"de", 0x07, "German"},    {"fr", 0x0C, "French"},   {"es", 0x0A, "Spanish"},
    {"it", 0x10, "Italian"},  {"ja", 0x11, "Japanese"},  {"nl", 0x13, "Dutch"},    {"pt", 0x16, "Portuguese"},
    {"sv", 0x1D, "Swedish"},  {"da", 0x06, "Danish"},    {"fi", 0x0B, "Finnish"},  {"nb", 0x14, "Norwegian"},
    {"pl", 0x15, "Polish"},   {"ru", 0x19, "Russian"},   {"zh", 0x04, "Chinese"},  {"ko", 0x12, "Korean"},
};

struct CountryRow {
    const char* code;
    DWORD sub;
    DWORD phone;
    const char* name;
};
const CountryRow kCountries[] = {
    {"US", 1, 1, "United States"}, {"GB", 2, 44, "United Kingdom"}, {"DE", 1, 49, "Germany"},
    {"AT", 3, 43, "Austria"},      {"CH", 2, 41, "Switzerland"},    {"FR", 1, 33, "France"},
    {"ES", 1, 34, "Spain"},        {"IT", 1, 39, "Italy"},          {"JP", 1, 81, "Japan"},
    {"NL", 1, 31, "Netherlands"},  {"BR", 1, 55, "Brazil"},         {"PT", 2, 351, "Portugal"},
    {"SE", 1, 46, "Sweden"},       {"CA", 4, 2, "Canada"},          {"AU", 3, 61, "Australia"},
};

// The locale name the user chose for messages (LC_ALL, LC_MESSAGES, LANG).
std::string UserLocaleName() {
    for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* v = std::getenv(var);
        if (v && *v) return v;
    }
    return "C";
}

// The items handed out point into these buffers, so the next read overwrites the texts of an
// earlier one.
char g_numBuf[4][16];

}  // namespace

KWLOCALEITEMS KwLocale_ReadProcessItems() {
    KWLOCALEITEMS items;
    const std::string name = UserLocaleName();
    const std::string lang = name.substr(0, 2);
    // From "de_AT.UTF-8" come "de" and "AT". A name such as "C" has no country part, and the ids
    // then stay at 0x09 and 1.
    const std::string country = name.size() >= 5 && name[2] == '_' ? name.substr(3, 2) : "";
    DWORD primary = 0x09, sub = 1;
    for (const LangRow& l : kLanguages)
        if (lang == l.code) {
            primary = l.primary;
            items.languageName = items.englishLanguageName = l.name;
        }
    for (const CountryRow& c : kCountries)
        if (country == c.code) {
            sub = c.sub;
            items.countryCode = c.phone;
            items.countryName = items.englishCountryName = c.name;
        }
    // For de_AT this is 3 << 10 | 7 = 0x0C07; with nothing recognised it is 0x0409.
    items.lcid = (sub << 10) | primary;

    // A separate locale object leaves the process's own locale untouched. The empty name means the
    // environment's settings; if they name a locale that is not installed, the C locale stands in.
    locale_t loc = newlocale(LC_ALL_MASK, "", static_cast<locale_t>(0));
    if (!loc) loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    if (!loc) return items;
    // Copy the texts into process-lifetime storage before the locale goes away.
    KwStrCopyN(g_numBuf[0], nl_langinfo_l(RADIXCHAR, loc), sizeof g_numBuf[0]);
    KwStrCopyN(g_numBuf[1], nl_langinfo_l(THOUSEP, loc), sizeof g_numBuf[1]);
    const char* grouping = nl_langinfo_l(GROUPING, loc);
    // GROUPING is a row of byte counts rather than text. Only the first is used, and 127 or a
    // negative value, which mean no grouping, become 0; a first byte of 3 yields "3;0".
    const int group = grouping && grouping[0] > 0 && grouping[0] < 127 ? grouping[0] : 0;
    std::snprintf(g_numBuf[2], sizeof g_numBuf[2], "%d;0", group);
    const char* tfmt = nl_langinfo_l(T_FMT, loc);
    const char* h = tfmt ? std::strstr(tfmt, "%H") : nullptr;
    // The character right after %H is the separator: "%H.%M.%S" gives ".". Formats without %H,
    // such as "%r", or with another % right behind it fall back to ":".
    if (h && h[2] && h[2] != '%') {
        g_numBuf[3][0] = h[2];
        g_numBuf[3][1] = 0;
    } else {
        std::strcpy(g_numBuf[3], ":");
    }
    const char* measure = nl_langinfo_l(_NL_MEASUREMENT_MEASUREMENT, loc);
    items.measurement = measure && measure[0] == 2 ? 1 : 0;
    freelocale(loc);
    items.decimalSep = g_numBuf[0][0] ? g_numBuf[0] : ".";
    items.thousandSep = g_numBuf[1];
    items.grouping = g_numBuf[2];
    items.timeSep = g_numBuf[3];
    // With a comma as decimal mark, "1,5" in a comma-separated list would be ambiguous, so the
    // list separator changes to ";".
    items.listSep = std::strcmp(items.decimalSep, ",") == 0 ? ";" : ",";
    return items;
}

void KwLocale_RefreshFrom(const KWLOCALEITEMS& it) {
    tKWINTERNATIONAL& r = g_intl;
    // The abbreviation stored by KwSetLangID is wiped too, so it has to be set again after a
    // refresh.
    std::memset(&r, 0, sizeof r);
    r.cbSize = sizeof r;
    r.systemLCID = it.lcid;
    char hex[8];
    std::snprintf(hex, sizeof hex, "%04X", static_cast<unsigned>(it.lcid & 0xFFFF));
    // The hex digits are read back as decimal: lcid 0x0409 prints as "0409" and gives 409, not
    // 1033.
    r.languageId = static_cast<DWORD>(std::strtoul(hex, nullptr, 10));
    Store(r.languageName, r.languageNameLen, it.languageName);
    Store(r.englishLanguageName, r.englishLanguageNameLen, it.englishLanguageName);
    r.countryCode = it.countryCode;
    Store(r.countryName, r.countryNameLen, it.countryName);
    Store(r.englishCountryName, r.englishCountryNameLen, it.englishCountryName);
    Store(r.negativeSign, r.negativeSignLen, it.negativeSign);
    Store(r.minusSign, r.minusSignLen, "-");
    Store(r.thousandSep, r.thousandSepLen, it.thousandSep);
    Store(r.decimalSep, r.decimalSepLen, it.decimalSep);
    r.grouping = it.grouping ? static_cast<DWORD>(std::strtoul(it.grouping, nullptr, 10)) : 0;
    r.digits = it.digits;
    r.leadingZero = it.leadingZero;
    Store(r.timeSep, r.timeSepLen, it.timeSep);
    Store(r.listSep, r.listSepLen, it.listSep);
    r.measurement = it.measurement;
    // The decimal separator must differ from the thousands separator, or numbers cannot be read.
    if (r.thousandSepLen >= 0 && std::strncmp(r.decimalSep, r.thousandSep, static_cast<size_t>(r.thousandSepLen)) == 0)
        Store(r.decimalSep, r.decimalSepLen, r.thousandSep[0] == '.' ? "," : ".");
    // Set before the tokens are registered, so a call to KwLocale_Record from there on returns
    // this record instead of starting another refresh.
    g_read = true;

    Store(r.smpteSep, r.smpteSepLen, ":");
    Store(r.nonDropSep, r.nonDropSepLen, ".");
    Store(r.dropSep, r.dropSepLen, ",");
    KwPrintF_AddToken("SMPTE.Whole", r.smpteSep);
    KwPrintF_AddToken("SMPTE.NonDrop", r.nonDropSep);
    KwPrintF_AddToken("SMPTE.Drop", r.dropSep);
    char label[2048];
    // Two labels share each string id and differ only in the last separator, "." for non-drop and
    // "," for drop.
    const struct {
        UINT id;
        const char* name;
        const char* last;
    } smpteLabels[] = {
        {48304, "SMPTE.Label.NonDrop", r.nonDropSep},
        {48304, "SMPTE.Label.Drop", r.dropSep},
        {48305, "SMPTE.Label.NonDrop.Full", r.nonDropSep},
        {48305, "SMPTE.Label.Drop.Full", r.dropSep},
    };
    for (const auto& l : smpteLabels) {
        KwPrintFN(label, sizeof label, kwf::KernelString(l.id), r.smpteSep, r.smpteSep, l.last);
        KwPrintF_AddToken(l.name, label);
    }
    Store(r.measureBeatSep, r.measureBeatSepLen, ".");
    Store(r.beatTickSep, r.beatTickSepLen, ".");
    KwPrintF_AddToken("m.b", r.measureBeatSep);
    KwPrintF_AddToken("b.t", r.beatTickSep);
    KwPrintFN(label, sizeof label, kwf::KernelString(48306), r.measureBeatSep, r.beatTickSep);
    KwPrintF_AddToken("MusicTime.Label", label);
    KwPrintFN(label, sizeof label, kwf::KernelString(48307), r.measureBeatSep, r.beatTickSep);
    KwPrintF_AddToken("MusicTime.Label.Full", label);
}

const tKWINTERNATIONAL& KwLocale_Record() {
    if (!g_read) KwLocale_RefreshFrom(KwLocale_ReadProcessItems());
    return g_intl;
}

HRESULT KwLang_GetInternationals(tKWINTERNATIONAL* out, DWORD size) {
    if (!out) {
        KwLocale_RefreshFrom(KwLocale_ReadProcessItems());
        return 0;
    }
    const tKWINTERNATIONAL& r = KwLocale_Record();
    std::memset(out, 0, size);
    // A caller with a shorter record gets only its first size bytes, one with a longer record a
    // zeroed tail; cbSize then tells how much was filled. Sizes under 4 skip that write.
    const DWORD n = size < sizeof r ? size : static_cast<DWORD>(sizeof r);
    std::memcpy(out, &r, n);
    if (n >= sizeof(DWORD)) out->cbSize = n;
    return 0;
}

int KwGetInat(int index, char* out) {
    const tKWINTERNATIONAL& r = KwLocale_Record();
    if (out) out[0] = 0;
    // out may be null to ask just for the length. No size is passed, so a given buffer must hold
    // the whole field with its terminator. The result is -1 for an item the platform did not
    // supply.
    auto text = [out](const char* field, LONG len) {
        if (out) std::strcpy(out, field);
        return static_cast<int>(len);
    };
    switch (index) {
        case 0: return static_cast<int>(r.systemLCID);
        case 1: return static_cast<int>(r.languageId);
        case 2: return text(r.languageName, r.languageNameLen);
        case 3: return text(r.englishLanguageName, r.englishLanguageNameLen);
        case 4: return static_cast<int>(r.countryCode);
        case 24: return text(r.decimalSep, r.decimalSepLen);
        case 40: return text(r.listSep, r.listSepLen);
        case 60: return text(r.timeSep, r.timeSepLen);
        case 100: return text(r.smpteSep, r.smpteSepLen);
        case 101: return text(r.nonDropSep, r.nonDropSepLen);
        case 102: return text(r.dropSep, r.dropSepLen);
        case 120: return text(r.measureBeatSep, r.measureBeatSepLen);
        case 121: return text(r.beatTickSep, r.beatTickSepLen);
        default: return 0;
    }
}

int KwSetLangID(const char* abbreviation) {
    // The record must be read before the store: a first read afterwards would clear the
    // abbreviation again.
    KwLocale_Record();
    if (!abbreviation || !*abbreviation) abbreviation = "ENU";
    Store(g_intl.langAbbrev, g_intl.langAbbrevLen, abbreviation);
    return g_intl.langAbbrevLen;
}

LCID KwLang_GetSystemLocale() {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "System\\CurrentControlSet\\Control\\Nls\\Locale", 0, KEY_READ, &key) !=
        ERROR_SUCCESS)
        return 0;
    // The extra byte beyond the MAX_PATH offered to the query is where the terminator goes,
    // whatever the stored value holds.
    char text[MAX_PATH + 1] = "";
    DWORD type = 0, size = MAX_PATH;
    LONG rc = RegQueryValueExA(key, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(text), &size);
    if (rc != ERROR_SUCCESS || type != REG_SZ) {
        // The first query may have changed size, so it is set back before the value named
        // "(Default)" is tried.
        size = MAX_PATH;
        rc = RegQueryValueExA(key, "(Default)", nullptr, &type, reinterpret_cast<BYTE*>(text), &size);
    }
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS || type != REG_SZ) return 0;
    text[MAX_PATH] = 0;
    // The text is hexadecimal: "00000409" gives 0x0409, whose low ten bits are 0x09, a row of the
    // table, so 0x0409 is returned whole. A primary language outside the table gives 0.
    const LCID lcid = static_cast<LCID>(std::strtoul(text, nullptr, 16));
    // Only locales this system knows count as installed.
    for (const LangRow& l : kLanguages)
        if ((lcid & 0x3FF) == l.primary) return lcid;
    return 0;
}
