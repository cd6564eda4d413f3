// The error handler: tables, message composition, the details block and the error box.
// Texts come from the kernel's string table by id (a client's rows may hold pointers). The
// box text is resolved completely here and handed on with every '%' and '$' doubled, so that
// a file name or argument holding them shows as itself instead of being formatted again.
#include "kernel/foundation/errors.h"

#include <cstdarg>
#include <cstring>
#include <string>

#include "kernel/foundation/kernelstrings.h"
#include "kernel/foundation/msgbox.h"
#include "kernel/foundation/printf.h"
#include "platform/sync.h"

namespace {

// operation id, string id
constexpr tKWERRORENTRY kOperationTable[] = {
    {0, 48110},  {1, 48111},  {2, 48112},  {3, 48113},  {4, 48140},  {5, 48114},  {6, 48115},  {7, 48116},  {8, 48117},
    {9, 48118},  {10, 48119}, {11, 48120}, {12, 48121}, {13, 48122}, {14, 48123}, {15, 48124}, {16, 48125}, {17, 48126},
    {18, 48127}, {19, 48128}, {20, 48129}, {21, 48131}, {22, 48130}, {23, 48132}, {24, 48133}, {25, 48134}, {26, 48139},
    {27, 48135}, {28, 48136}, {29, 48137}, {30, 48138}, {31, 48141}, {32, 48142}, {33, 48143}, {34, 48144}, {35, 48145},
    {36, 48146}, {37, 48147}, {38, 48148}, {39, 48149}, {40, 48150}, {41, 48151}, {42, 48152}, {43, 48153}, {44, 48154},
};

// result code, string id; searched in this order, first match wins
constexpr tKWERRORENTRY kReasonTable[] = {
    {0x80004005u, 48000}, {0x8000FFFFu, 48001}, {0x80070057u, 48002}, {0x80004003u, 48003}, {0x80004001u, 48004},
    {0x8007000Eu, 48005}, {0x80070006u, 48006}, {0x80004002u, 48007}, {0x80040154u, 48008}, {0x8004E000u, 48009},
    {0x0004E005u, 48010}, {0x8004E001u, 48011}, {0x8004E002u, 48012}, {0x8004E003u, 48013}, {0x8004E004u, 48014},
    {0x8004E005u, 48015}, {0x8004E00Cu, 48016}, {0x8004E006u, 48017}, {0x8004E032u, 48018}, {0x8004E007u, 48019},
    {0x8004E05Au, 48020}, {0x8004E05Bu, 48021}, {0x8004E009u, 48022}, {0x8004E008u, 48023}, {0x8004E00Bu, 48024},
    {0x8004E00Du, 48025}, {0x8004E01Cu, 48026}, {0x8004E165u, 48027}, {0x8004E00Eu, 48028}, {0x8004E00Fu, 48029},
    {0x8004E010u, 48030}, {0x8004E011u, 48031}, {0x8004E012u, 48032}, {0x8004E015u, 48033}, {0x80040037u, 48034},
    {0x80040964u, 48035}, {0x800404B0u, 48036}, {0x800404E0u, 48037}, {0x8004E0A0u, 48038}, {0x8004E016u, 48039},
    {0x8004E017u, 48040}, {0x8004E0A1u, 48041}, {0x8004E080u, 48042}, {0x8004E081u, 48043}, {0x8004E082u, 48044},
    {0x8004E083u, 48045}, {0x80030070u, 48046}, {0x80030005u, 48047}, {0x80030103u, 48048}, {0x80030009u, 48049},
    {0x8003001Du, 48050}, {0x8004E084u, 48051}, {0x0004E009u, 48052}, {0x0004E003u, 48054}, {0x8004E02Eu, 48055},
    {0x8004E02Fu, 48056}, {0x8004E030u, 48057}, {0x8004E031u, 48058}, {0x8004E0A2u, 48059}, {0x8004E051u, 48060},
    {0x8004E0A3u, 48061}, {0x8004E01Fu, 48062}, {0x8004E0A5u, 48066}, {0x8004E019u, 48067}, {0x8004E01Eu, 48068},
    {0x8004E0A6u, 48069}, {0x0004E000u, 48070}, {0x0004E006u, 48071}, {0x8004E00Au, 48072}, {0x8004E01Au, 48073},
    {0x8004E01Bu, 48074}, {0x8004E01Du, 48075}, {0x8004E023u, 48076}, {0x8004E050u, 48077}, {0x8004E025u, 48078},
    {0x8004E026u, 48079}, {0x8004E028u, 48080}, {0x8004E0A8u, 48081}, {0x8004E054u, 48082}, {0x0004E007u, 48083},
    {0x0004E008u, 48084}, {0x8004E035u, 48085}, {0x8004E036u, 48086}, {0x8004E037u, 48087}, {0x8004E038u, 48088},
    {0x8004E039u, 48089}, {0x8004E033u, 48090}, {0x8004E03Au, 48091}, {0x8004E0C5u, 48108}, {0x0004E00Bu, 48092},
    {0x0004E00Cu, 48093}, {0x0004E00Eu, 48094}, {0x8004E03Bu, 48095}, {0x8004E03Du, 48096}, {0x8004E03Eu, 48097},
    {0x0004E010u, 48098}, {0x8004E163u, 48099}, {0x0004E015u, 48100}, {0x8004E0ABu, 48102}, {0x8004E142u, 48103},
    {0x8004E047u, 48104}, {0x8004E020u, 48105}, {0x8004E162u, 48106}, {0x8004E034u, 48107}, {0x8004E109u, 48109},
    {0x8004E089u, 48435},
};

constexpr UINT kDefaultOperationString = 48110;
constexpr UINT kMessageMissingString = 48327;
constexpr UINT kWarningString = 48328;
constexpr int kMaxTables = 32;

struct RegisteredTable {
    const tKWERRORENTRY* rows;
    unsigned count;
};
RegisteredTable g_tables[kMaxTables];
int g_tableCount = 0;

tKWERRORDETAILS g_details;
char g_lineBuffer[KWERR_DETAILS_TEXT];

const char* ResolveMessage(UINT_PTR message) {
    if (message == 0) return nullptr;
    if (message <= 0xFFFF) return kwf::KernelString(static_cast<UINT>(message));
    return reinterpret_cast<const char*>(message);
}

// Copies at most room - 1 bytes of text behind out[length]; returns the new length.
int AppendCut(char* out, int length, int room, const char* text) {
    if (!text) return length;
    const int n = static_cast<int>(std::strlen(text));
    const int take = n < room - 1 - length ? n : room - 1 - length;
    if (take > 0) {
        std::memcpy(out + length, text, take);
        length += take;
    }
    out[length] = '\0';
    return length;
}

// Doubles '%' and '$' so that a later formatting pass gives the text back unchanged.
std::string EscapeFormatChars(const char* text) {
    std::string out;
    for (const char* p = text; *p; ++p) {
        if (*p == '%' || *p == '$') out += *p;
        out += *p;
    }
    return out;
}

// The operation sentence formatted with the argument, kept within the message field.
int ComposeOperation(char* out, UINT_PTR operation, const char* argument) {
    const char* sentence = KwErrorHandler_GetOperationText(operation);
    return KwPrintFN(out, KWERR_DETAILS_MESSAGE, sentence ? sentence : "", argument ? argument : "");
}

void ComposeMessage(UINT_PTR operation, HRESULT code, const char* argument) {
    char* out = g_details.message;
    int length = ComposeOperation(out, operation, argument);
    if (length >= KWERR_DETAILS_MESSAGE - 1) return;
    const char* reason = KwErrorHandler_GetHresultString(code);
    if (reason) {
        AppendCut(out, length, KWERR_DETAILS_MESSAGE, reason);
        return;
    }
    char missing[128];
    KwPrintFN(missing, sizeof missing, kwf::KernelString(kMessageMissingString), static_cast<unsigned>(code));
    AppendCut(out, length, KWERR_DETAILS_MESSAGE, missing);
}

}  // namespace

int KwErrorHandler_AddErrorTable(const tKWERRORENTRY* rows, unsigned count) {
    if (g_tableCount >= kMaxTables) return 1;
    g_tables[g_tableCount++] = {rows, count};
    return 0;
}

const char* KwErrorHandler_GetHresultString(HRESULT code) {
    const DWORD wanted = static_cast<DWORD>(code);
    for (int t = 0; t < g_tableCount; ++t) {
        const RegisteredTable& table = g_tables[t];
        if (!table.rows) continue;
        for (unsigned i = 0; i < table.count; ++i) {
            if (table.rows[i].code == wanted) return ResolveMessage(table.rows[i].message);
        }
    }
    for (const tKWERRORENTRY& row : kReasonTable) {
        if (row.code == wanted) return ResolveMessage(row.message);
    }
    return nullptr;
}

const char* KwErrorHandler_GetOperationText(UINT_PTR operation) {
    if (operation >> 16) return reinterpret_cast<const char*>(operation);
    for (const tKWERRORENTRY& row : kOperationTable) {
        if (row.code == operation) return ResolveMessage(row.message);
    }
    return kwf::KernelString(kDefaultOperationString);
}

const char* KwErrorHandler_GetErrorMessage(UINT_PTR operation, HRESULT code, const char* argument) {
    ComposeMessage(operation, code, argument);
    return g_details.message;
}

int KwErrorHandler_MsgBox(HWND owner, unsigned flags, UINT_PTR operation, HRESULT code, const char* argument,
                          BOOL warning) {
    char warningText[50];
    std::strncpy(warningText, kwf::KernelString(kWarningString), sizeof warningText - 1);
    warningText[sizeof warningText - 1] = '\0';
    if (code == KWERR_CANCELLED) return 1;

    ComposeMessage(operation, code, argument);

    // What the box shows, resolved here once: the operation with the argument, the reason with
    // its print tokens (and the argument for a reason that names a file), or the missing-text
    // sentence. The caller's argument is inserted as an argument, never read as a format.
    const char* arg = argument ? argument : "";
    char shown[KWERR_DETAILS_MESSAGE];
    int length = ComposeOperation(shown, operation, arg);
    if (length < KWERR_DETAILS_MESSAGE - 1) {
        char part[KWERR_DETAILS_MESSAGE];
        const char* reason = KwErrorHandler_GetHresultString(code);
        if (reason)
            KwPrintFN(part, sizeof part, reason, arg);
        else
            KwPrintFN(part, sizeof part, kwf::KernelString(kMessageMissingString), static_cast<unsigned>(code));
        AppendCut(shown, length, KWERR_DETAILS_MESSAGE, part);
    }

    flags &= ~KWMB_DETAILS;
    std::string details;
    if (g_details.lineCount > 0 && g_details.text[0]) {
        details = g_details.text;
        flags |= KWMB_DETAILS;
    }
    std::string text = warning ? std::string(warningText) + shown : std::string(shown);
    KwErrorHandler_DetailsInit();
    // The box formats its text once more (that is how plain callers get their tokens resolved);
    // doubling gives back exactly the text resolved above.
    const std::string format = EscapeFormatChars(text.c_str());
    return KwMsgBox_Custom(owner, flags, details.empty() ? nullptr : details.c_str(), format.c_str());
}

HRESULT KwErrorHandler_DetailsInit() {
    std::memset(&g_details, 0, sizeof g_details);
    return S_OK;
}

HRESULT KwErrorHandler_DetailsAddString(HRESULT code, const char* format, ...) {
    const DWORD self = GetCurrentThreadId();
    if (g_details.ownerThread == 0) g_details.ownerThread = self;
    if (g_details.ownerThread != self && code != g_details.lastError) return E_FAIL;
    if (!format) return E_POINTER;
    const char* line = format;
    if (KwHasFormatChars(format)) {
        va_list args;
        va_start(args, format);
        KwVPrintFN(g_lineBuffer, sizeof g_lineBuffer, format, args);
        va_end(args);
        line = g_lineBuffer;
    }
    const size_t have = std::strlen(g_details.text);
    const size_t add = std::strlen(line);
    if (have + add + 2 >= static_cast<size_t>(KWERR_DETAILS_TEXT)) return E_FAIL;
    std::memcpy(g_details.text + have, line, add);
    std::memcpy(g_details.text + have + add, "\r\n", 3);
    ++g_details.lineCount;
    g_details.lastError = code;
    return S_OK;
}

HRESULT KwErrorHandler_GetLastError() {
    return g_details.lastError;
}

const tKWERRORDETAILS& KwErrorHandler_Details() {
    return g_details;
}

// System error numbers to result codes: the numbers with a kernel meaning map to their code,
// every other number (listed or not) to E_FAIL, so that a failure never reads as success
// unless the number itself says success (0).
HRESULT KwErrorHandler_TranslateWin32Error(DWORD error) {
    switch (error) {
        case 0:
            return S_OK;
        case 1:
            return E_INVALIDARG;
        case 2:
        case 3:
        case 126:
        case 127:
            return static_cast<HRESULT>(0x8004E00Au);  // item not found
        case 4:
            return static_cast<HRESULT>(0x8004E026u);  // too many files open
        case 6:
            return static_cast<HRESULT>(0x80070006u);  // invalid handle
        case 14:
        case 84:
            return E_OUTOFMEMORY;
        case 15:
            return static_cast<HRESULT>(0x800404B0u);  // invalid device
        case 32:
            return static_cast<HRESULT>(0x8004E05Au);  // file open in another application
        case 39:
        case 112:
            return static_cast<HRESULT>(0x8004E002u);  // disk full
        case 80:
            return static_cast<HRESULT>(0x8004E032u);  // file exists
        case 110:
            return static_cast<HRESULT>(0x8004E007u);  // file cannot be opened
        case 120:
            return E_NOTIMPL;
        case 123:
            return KWERR_BADFILENAME;
        case 170:
            return static_cast<HRESULT>(0x8004E005u);  // system busy
        default:
            return E_FAIL;
    }
}

// Common-dialog error numbers to result codes; unknown numbers are a plain failure.
HRESULT KwErrorHandler_TranslateCommDlgError(DWORD error) {
    switch (error) {
        case 0:
            return S_OK;
        case 1:
        case 3:
        case 4:
        case 11:
        case 0x3003:
        case 0x4001:
        case 0xFFFF:
            return E_INVALIDARG;
        case 2:
        case 5:
        case 7:
        case 8:
        case 9:
        case 10:
        case 0x3001:
            return E_OUTOFMEMORY;
        case 6:
            return static_cast<HRESULT>(0x8004E00Eu);  // a necessary resource is missing
        case 0x3002:
            return KWERR_BADFILENAME;
        default:
            return E_FAIL;
    }
}
