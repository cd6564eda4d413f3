// The kernel's text formatter: printf conversions, '$' conversions that give the user's locale
// form of a number, separator conversions, and "$(Name)" references to named print tokens
// that any module registers. Also the locale number texts the conversions use. Any thread
// may format; the token list has its own lock.
#pragma once

#include <cstdarg>

#include "kernel/foundation/kwbase.h"

// Room the kernel's callers give a formatted text; KwPrintF and KwVPrintF never write more.
constexpr int KW_PRINTF_MAXTEXT = 2048;

// Formats into out (at most size bytes with the terminator; always terminated when size > 0)
// and returns the length of the text in out.
KWAPI int KwVPrintFN(char* out, int size, const char* format, va_list args);
KWAPI int KwPrintFN(char* out, int size, const char* format, ...);
// As above with the kernel's usual room of KW_PRINTF_MAXTEXT bytes.
KWAPI int KwVPrintF(char* out, const char* format, va_list args);
KWAPI int KwPrintF(char* out, const char* format, ...);

KWAPI BOOL KwPrintF_AddToken(const char* name, const char* value);
KWAPI BOOL KwPrintF_DeleteToken(const char* name);
KWAPI HRESULT KwPrintF_CreateTokens();
KWAPI void KwPrintF_DestroyTokens();
// Copies a token's value into out (size bytes, terminated); FALSE when no such token.
KWAPI BOOL KwPrintF_GetToken(const char* name, char* out, int size);

KWAPI BOOL KwHasFormatChars(const char* text);

KWAPI int KwLongToText(LONG value, char* out, BOOL group);
KWAPI int KwDWordToText(DWORD value, char* out, BOOL group);
KWAPI int KwLongLongToText(LONGLONG value, char* out, BOOL group);
KWAPI int KwDWordLongToText(ULONGLONG value, char* out, BOOL group);
KWAPI int KwDoubleToText(char* out, double value, unsigned decimals, BOOL group);

KWAPI int KwFormatNumber(const char* number, char* out, int size);
KWAPI int KwFormatDecimalNumber(const char* number, char* out, int size);
KWAPI int KwFormatGroupDecimalNumber(const char* number, char* out, int size, int decimals);
