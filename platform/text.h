// Text: UTF-8 is the ANSI code page. Character stepping, UTF-8 <-> UTF-16 conversion,
// comparisons, case mapping, the small printf of the layer and the multibyte string helpers.
// Does not own locale-aware collation: comparisons are by code point (case-folded for the
// "i" forms, ASCII plus the simple case pairs of Latin-1, Latin Extended-A, Greek and
// Cyrillic). Light load: paths, names and settings texts, a few hundred bytes per call.
#pragma once

#include <cstdarg>

#include "platform/types.h"

#define CP_ACP 0u
#define CP_OEMCP 1u
#define CP_THREAD_ACP 3u
#define CP_UTF8 65001u

#define MB_PRECOMPOSED 0x00000001u
#define MB_COMPOSITE 0x00000002u
#define MB_USEGLYPHCHARS 0x00000004u
#define MB_ERR_INVALID_CHARS 0x00000008u

#define WC_COMPOSITECHECK 0x00000200u
#define WC_DISCARDNS 0x00000010u
#define WC_SEPCHARS 0x00000020u
#define WC_DEFAULTCHAR 0x00000040u
#define WC_ERR_INVALID_CHARS 0x00000080u
#define WC_NO_BEST_FIT_CHARS 0x00000400u

constexpr DWORD ERROR_NO_UNICODE_TRANSLATION = 1113;

extern "C" {

// The ANSI code page: always UTF-8 (65001).
PLATFORM_API UINT GetACP();

// Conversions between the ANSI code page (UTF-8; CP_ACP, CP_THREAD_ACP, CP_UTF8 and
// CP_OEMCP all mean UTF-8 here) and UTF-16. A length of -1 converts up to and including the
// terminator; an output size of 0 asks for the size needed. Invalid input becomes U+FFFD
// (one per maximal invalid subsequence), or fails with ERROR_NO_UNICODE_TRANSLATION under
// MB_ERR_INVALID_CHARS / WC_ERR_INVALID_CHARS. In the UTF-16 -> UTF-8 direction an
// unpaired surrogate is replaced by the default character when one is given (else U+FFFD)
// and *usedDefaultChar is set.
PLATFORM_API int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR multiByte, int multiByteCount, LPWSTR wide,
                                     int wideCount);
PLATFORM_API int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR wide, int wideCount, LPSTR multiByte,
                                     int multiByteCount, LPCSTR defaultChar, LPBOOL usedDefaultChar);

// Steps one whole UTF-8 character; an invalid byte is a character of its own. CharNextA
// never steps past the terminator; CharPrevA never steps before start.
PLATFORM_API LPSTR CharNextA(LPCSTR current);
PLATFORM_API LPSTR CharPrevA(LPCSTR start, LPCSTR current);
// TRUE for a byte that starts a multi-byte UTF-8 sequence (0xC2..0xF4).
PLATFORM_API BOOL IsDBCSLeadByte(BYTE testChar);
PLATFORM_API BOOL IsDBCSLeadByteEx(UINT codePage, BYTE testChar);

PLATFORM_API int lstrlenA(LPCSTR text);
PLATFORM_API int lstrlenW(LPCWSTR text);
PLATFORM_API LPSTR lstrcpyA(LPSTR dest, LPCSTR src);
// Copies at most maxLength - 1 bytes and always terminates; the cut falls between whole
// characters, so no broken UTF-8 sequence is left at the end.
PLATFORM_API LPSTR lstrcpynA(LPSTR dest, LPCSTR src, int maxLength);
PLATFORM_API LPSTR lstrcatA(LPSTR dest, LPCSTR src);
// -1, 0 or 1. lstrcmpA orders by code point; lstrcmpiA by case-folded code point.
// NULL sorts before every text and equals NULL.
PLATFORM_API int lstrcmpA(LPCSTR a, LPCSTR b);
PLATFORM_API int lstrcmpiA(LPCSTR a, LPCSTR b);

// Case mapping in place (only where both cases have the same UTF-8 length). Given a value
// below 0x10000 instead of a pointer, CharUpperA/CharLowerA map that single byte and return it.
PLATFORM_API LPSTR CharUpperA(LPSTR text);
PLATFORM_API LPSTR CharLowerA(LPSTR text);
PLATFORM_API DWORD CharUpperBuffA(LPSTR text, DWORD length);
PLATFORM_API DWORD CharLowerBuffA(LPSTR text, DWORD length);
// Single-byte character classes: in UTF-8 only ASCII bytes are whole characters.
PLATFORM_API BOOL IsCharAlphaA(CHAR ch);
PLATFORM_API BOOL IsCharAlphaNumericA(CHAR ch);
PLATFORM_API BOOL IsCharUpperA(CHAR ch);
PLATFORM_API BOOL IsCharLowerA(CHAR ch);

// printf subset: %d %i %u %x %X %c %s %p %% with flags '-' '0' '+' ' ' '#', width,
// precision, the size prefixes h, l, ll and I64. Output stops at 1023 characters plus the
// terminator (the destination must hold 1024 bytes). Returns the characters written.
PLATFORM_API int wsprintfA(LPSTR out, LPCSTR format, ...) __attribute__((format(printf, 2, 3)));
PLATFORM_API int wvsprintfA(LPSTR out, LPCSTR format, va_list args);

// Multibyte string helpers. Characters are Unicode code points; texts are UTF-8.
PLATFORM_API unsigned char* _mbscpy(unsigned char* dest, const unsigned char* src);
PLATFORM_API unsigned char* _mbscat(unsigned char* dest, const unsigned char* src);
// First / any-of search stepping by whole characters; _mbschr with 0 finds the terminator.
PLATFORM_API unsigned char* _mbschr(const unsigned char* text, unsigned int ch);
PLATFORM_API unsigned char* _mbspbrk(const unsigned char* text, const unsigned char* set);
// Upper case of one character (code point); characters without one come back unchanged.
PLATFORM_API unsigned int _mbctoupper(unsigned int ch);
// White space of one character (code point): space, tab, line feed, vertical tab, form
// feed, carriage return.
PLATFORM_API int _ismbcspace(unsigned int ch);
}
