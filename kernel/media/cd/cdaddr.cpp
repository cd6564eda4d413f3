// Compact-disc address arithmetic, address texts and ISRC codes. Plain integer arithmetic in
// 32 bits as the CD device library exchanges it; the texts take the user's decimal separator
// from the profile on each call (the dialogs format a handful of addresses at a time).
#include "kernel/media/cd/cdaddr.h"

#include <cstring>

#include "kernel/foundation/printf.h"
#include "platform/profile.h"

namespace {

// The kernel's text of the size style; the built-in English form when no language text is
// loaded for it.
constexpr const char* kMegabytesFormat = "$.1f MB";

// Copies format into out (room KW_PRINTF_MAXTEXT) with its last ':' turned into the first
// character of the user's decimal separator.
void FrameSeparatorFormat(const char* format, char* out, size_t size) {
    std::strncpy(out, format, size - 1);
    out[size - 1] = 0;
    char decimal[8] = {};
    GetPrivateProfileStringA("intl", "sDecimal", ".", decimal, sizeof decimal, "win.ini");
    if (!decimal[0]) return;
    // A '%' or '$' separator would become a conversion of the format: keep ':' then.
    if (decimal[0] == '%' || decimal[0] == '$') return;
    if (char* last = std::strrchr(out, ':')) *last = decimal[0];
}

bool IsAsciiAlnum(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

HRESULT cdr_LBAToMSF(_cdrmsf* msf, DWORD address) {
    if (!msf) return E_POINTER;
    msf->minutes = address / CDR_FRAMES_PER_MINUTE;
    msf->seconds = (address % CDR_FRAMES_PER_MINUTE) / CDR_FRAMES_PER_SECOND;
    msf->frames = address % CDR_FRAMES_PER_SECOND;
    return S_OK;
}

HRESULT cdr_MSFToLBA(DWORD* address, const _cdrmsf* msf) {
    if (!address || !msf) return E_POINTER;
    *address = msf->minutes * CDR_FRAMES_PER_MINUTE + msf->seconds * CDR_FRAMES_PER_SECOND + msf->frames;
    return S_OK;
}

HRESULT cdr_MSFToHMSF(_cdrhmsf* hmsf, const _cdrmsf* msf) {
    if (!hmsf || !msf) return E_POINTER;
    hmsf->hours = msf->minutes / 60;
    hmsf->minutes = msf->minutes % 60;
    hmsf->seconds = msf->seconds;
    hmsf->frames = msf->frames;
    return S_OK;
}

HRESULT cdr_HMSFToMSF(_cdrmsf* msf, const _cdrhmsf* hmsf) {
    if (!hmsf || !msf) return E_POINTER;
    msf->minutes = hmsf->hours * 60 + hmsf->minutes;
    msf->seconds = hmsf->seconds;
    msf->frames = hmsf->frames;
    return S_OK;
}

HRESULT cdr_LBAToHMSF(_cdrhmsf* hmsf, DWORD address) {
    if (!hmsf) return E_POINTER;
    hmsf->hours = address / (60 * CDR_FRAMES_PER_MINUTE);
    hmsf->minutes = (address / CDR_FRAMES_PER_MINUTE) % 60;
    hmsf->seconds = (address % CDR_FRAMES_PER_MINUTE) / CDR_FRAMES_PER_SECOND;
    hmsf->frames = address % CDR_FRAMES_PER_SECOND;
    return S_OK;
}

HRESULT cdr_HMSFToLBA(DWORD* address, const _cdrhmsf* hmsf) {
    if (!address || !hmsf) return E_POINTER;
    *address = ((hmsf->hours * 60 + hmsf->minutes) * 60 + hmsf->seconds) * CDR_FRAMES_PER_SECOND + hmsf->frames;
    return S_OK;
}

HRESULT cdr_LBAToCells(DWORD* cells, DWORD address) {
    if (!cells) return E_POINTER;
    *cells = address * CDR_CELLS_PER_FRAME;
    return S_OK;
}

HRESULT cdr_CellsToLBA(DWORD* address, ULONGLONG cells) {
    if (!address) return E_POINTER;
    *address = static_cast<DWORD>(cells / CDR_CELLS_PER_FRAME);
    return S_OK;
}

HRESULT cdr_FromBCD(BYTE* value, DWORD bcd) {
    if (!value) return E_POINTER;
    *value = static_cast<BYTE>(((bcd >> 4) & 0x0F) * 10 + (bcd & 0x0F));
    return S_OK;
}

HRESULT cdr_ToBCD(BYTE* bcd, DWORD value) {
    if (!bcd) return E_POINTER;
    *bcd = static_cast<BYTE>((value / 10) * 16 + value % 10);
    return S_OK;
}

int cdr_FormatMSF(char* buffer, const _cdrmsf* msf) {
    if (!buffer) return 0;
    buffer[0] = 0;
    if (!msf) return 0;
    char format[32];
    FrameSeparatorFormat("%02lu:%02lu:%02lu", format, sizeof format);
    return KwPrintF(buffer, format, static_cast<unsigned long>(msf->minutes), static_cast<unsigned long>(msf->seconds),
                    static_cast<unsigned long>(msf->frames));
}

int cdr_FormatHMSF(char* buffer, const _cdrhmsf* hmsf) {
    if (!buffer) return 0;
    buffer[0] = 0;
    if (!hmsf) return 0;
    char format[40];
    FrameSeparatorFormat("%02lu:%02lu:%02lu:%02lu", format, sizeof format);
    return KwPrintF(buffer, format, static_cast<unsigned long>(hmsf->hours), static_cast<unsigned long>(hmsf->minutes),
                    static_cast<unsigned long>(hmsf->seconds), static_cast<unsigned long>(hmsf->frames));
}

int cdr_FormatLBA(char* buffer, DWORD address, BOOL hmsf) {
    if (!hmsf) {
        _cdrmsf msf;
        cdr_LBAToMSF(&msf, address);
        return cdr_FormatMSF(buffer, &msf);
    }
    _cdrhmsf h;
    cdr_LBAToHMSF(&h, address);
    return cdr_FormatHMSF(buffer, &h);
}

int cdr_FormatLBAEx(char* buffer, DWORD address, DWORD mode, DWORD style) {
    if (!buffer) return 0;
    switch (style) {
    case 0:
        return cdr_FormatLBA(buffer, address, FALSE);
    case 2:
        return KwPrintF(buffer, "$d", static_cast<int>(address));
    case 3:
        return KwPrintF(buffer, "$d", static_cast<int>(address + 1));
    case 4: {
        const double bytes = double(address) * (mode == 1 ? 2048.0 : 2352.0);
        return KwPrintF(buffer, kMegabytesFormat, bytes / 1048576.0);
    }
    default:
        return cdr_FormatLBA(buffer, address, TRUE);
    }
}

BOOL cdr_IsISRCValid(const char* code) {
    if (!code) return FALSE;
    for (int i = 0; i < 12; ++i) {
        const char c = code[i];
        if (i < 5 ? !IsAsciiAlnum(c) : !IsAsciiDigit(c)) return FALSE;  // a NUL fails either test
    }
    return TRUE;
}

HRESULT cdr_ParseISRC(char* code, const char* text) {
    if (!code) return E_POINTER;
    int n = 0;
    if (text) {
        for (int i = 0; i < 79 && text[i] && n < 12; ++i) {
            char c = text[i];
            if (!IsAsciiAlnum(c)) continue;
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
            code[n++] = c;
        }
    }
    while (n < 12) code[n++] = '0';
    return S_OK;
}

int cdr_FormatISRC(char* buffer, const char* code) {
    if (!buffer) return 0;
    buffer[0] = 0;
    if (!code || !code[0]) return 0;
    // The code is 12 characters without a terminator: copy the parts by length, stopping at
    // an early NUL so that a short code never reads past its end.
    char part[4][6] = {};
    const int start[4] = {0, 2, 5, 7}, len[4] = {2, 3, 2, 5};
    bool ended = false;
    for (int p = 0; p < 4; ++p)
        for (int i = 0; i < len[p] && !ended; ++i) {
            const char c = code[start[p] + i];
            if (!c) ended = true;
            else part[p][i] = c;
        }
    return KwPrintF(buffer, "%s-%s-%s-%s", part[0], part[1], part[2], part[3]);
}
