// Readers of typed numbers (the user's thousands and decimal separators, decimal and
// hexadecimal, with defaults and limits in the Ex forms) and small text helpers used across
// the system. No state beyond the international record they read; any thread.
#pragma once

#include "kernel/foundation/kwbase.h"

KWAPI DWORD KwTextToDWordToken(const char* text, const char** end);
KWAPI ULONGLONG KwTextToDWordLongToken(const char* text, const char** end);
KWAPI LONG KwTextToLongToken(const char* text, const char** end);
KWAPI LONGLONG KwTextToLongLongToken(const char* text, const char** end);
KWAPI double KwTextToDoubleToken(const char* text, const char** end);
KWAPI DWORD KwHexToDWordToken(const char* text, const char** end);
KWAPI ULONGLONG KwHexToDWordLongToken(const char* text, const char** end);

KWAPI DWORD KwTextToDWordTokenEx(const char* text, DWORD def, DWORD min, DWORD max, const char** end);
KWAPI ULONGLONG KwTextToDWordLongTokenEx(const char* text, ULONGLONG def, ULONGLONG min, ULONGLONG max,
                                         const char** end);
KWAPI LONG KwTextToLongTokenEx(const char* text, LONG def, LONG min, LONG max, const char** end);
KWAPI LONGLONG KwTextToLongLongTokenEx(const char* text, LONGLONG def, LONGLONG min, LONGLONG max, const char** end);
KWAPI double KwTextToDoubleTokenEx(const char* text, double def, double min, double max, const char** end);
KWAPI DWORD KwHexToDWordTokenEx(const char* text, DWORD def, DWORD min, DWORD max, const char** end);
KWAPI ULONGLONG KwHexToDWordLongTokenEx(const char* text, ULONGLONG def, ULONGLONG min, ULONGLONG max,
                                        const char** end);

// Normalizes a typed number into out (64 bytes): optional '-', digits, '.' for the decimal
// separator; returns the position in text where the number ended.
KWAPI const char* KwNormalizeNumberText(const char* text, char* out);

KWAPI int KwStringReplaceChars(char* text, char from, char to);
KWAPI void KwFourCCToString(DWORD code, char* out);
KWAPI int KwStripWhiteSpace(char* text);
KWAPI char* KwPrepareName(const char* text, char* buffer, int size);
KWAPI int KwFixNameForMenu(char* out, const char* name, int size);
KWAPI const char* KwFindTrailingWhiteSpace(const char* text);

// Internal: the number fields of a typed time. Copies text into work (room for four times the
// text's length plus one, at least 8 bytes): each separator behind the last digit becomes an
// empty field " 0 ", blanks behind the last digit are dropped until such a field was made,
// and every character that is not a digit becomes a blank. map, when given (same room),
// receives for each work character the index of the text character it came from. Returns the
// work text's length.
int KwSplitNumberFieldsMap(const char* text, char* work, int* map);
// Internal: the next digit run of the work text at *pos (at most 31 digits) into field;
// *pos moves behind it. FALSE when there are no more fields.
BOOL KwNextNumberField(const char* work, int* pos, char* field);
