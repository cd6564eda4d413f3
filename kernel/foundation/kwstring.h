// Small text primitives of the kernel: copies, appends and comparisons of ANSI (UTF-8) texts,
// the blank skipper of the number parsers, and UTF-8 / UTF-16 conversions with an always
// terminated output. Owns no state; called everywhere, so each is a plain loop.
#pragma once

#include "kernel/foundation/kwbase.h"

// Copies a zero-ended text; returns dest.
KWAPI char* KwStrCopy(char* dest, const char* src);
// Copies at most n - 1 bytes (never splitting a character) and terminates at index n - 1 or
// earlier; returns dest. n < 1 writes nothing.
KWAPI char* KwStrCopyN(char* dest, const char* src, int n);
// The first occurrence of a character (a multibyte character counts whole; 0 finds the
// terminator), or null.
KWAPI const char* KwStrChr(const char* text, unsigned int c);
// The first character of the text that is in the set, or null.
KWAPI const char* KwStrPBrk(const char* text, const char* set);
// Appends text to out; returns out.
KWAPI char* KwStrCat(char* out, const char* text);
// lstrcmp-style comparison of the first n bytes of both texts: negative, 0 or positive.
KWAPI int KwStrNCompare(const char* a, const char* b, int n);
// The same without regard to (ASCII) case.
KWAPI int KwStrNCompareNoCase(const char* a, const char* b, int n);
// Whole-text comparison without regard to (ASCII) case: negative, 0 or positive.
KWAPI int KwStrCompareNoCase(const char* a, const char* b);
// The first character of the text that is not white space.
KWAPI const char* KwSkipSpaces(const char* text);
// TRUE for the white space the text scanners skip (blank, tab, line ends, form feed, vertical tab).
KWAPI BOOL KwIsSpace(char c);

// UTF-16 to UTF-8 into size bytes; byte size - 1 is always 0. Returns the length without the
// terminator; 0 on failure (NULL source, no room, or a buffer too small for the whole text, in
// which case the buffer holds the part that fitted).
KWAPI int KwWideToMultiByte(char* buffer, const WCHAR* wide, int size);
// UTF-8 to UTF-16 into size characters; character size - 1 is always 0. Returns the length
// without the terminator; 0 on failure as above.
KWAPI int KwMultiByteToWide(WCHAR* buffer, const char* text, int size);
// The same conversion; returns the count with the terminator (0 on failure).
KWAPI int KwMultiByteToWideCount(WCHAR* buffer, const char* text, int size);
// Length of a zero-ended UTF-16 text.
KWAPI int KwWideLength(const WCHAR* wide);
