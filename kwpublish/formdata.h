// Reading form fields out of a multipart/form-data body that a page is about to post, without
// copying it: the delimiter is the body's first line, and a field is found by its name in the
// Content-Disposition header of its part.
#pragma once

#include "platform/types.h"

constexpr HRESULT KWPUB_E_MALFORMED = static_cast<HRESULT>(0x8004E0F4u);
constexpr HRESULT KWPUB_E_NOFIELD = static_cast<HRESULT>(0x8004E00Au);
constexpr HRESULT KWPUB_E_BUFFERSMALL = static_cast<HRESULT>(0x8004E03Cu);

// The first occurrence of pattern in memory, or null (also for an empty pattern or one longer
// than the memory).
const BYTE* FormDataReader_Search(const BYTE* memory, size_t length, const void* pattern, size_t patternLength);

class FormDataReader {
public:
    FormDataReader(const void* body, size_t length);
    virtual ~FormDataReader() = default;
    FormDataReader(const FormDataReader&) = delete;
    FormDataReader& operator=(const FormDataReader&) = delete;

    // Records the delimiter (the first line from its "--"). With a buffer, also writes CR, LF
    // and the first line with its CR LF there (zero-filled).
    HRESULT FindBoundary(char* buffer, size_t bufferLength);
    // Any out may be null. The value runs to the next delimiter, so it ends with the CR LF
    // before it.
    HRESULT FindField(const char* name, const BYTE** partStart, size_t* headerLength, const BYTE** valueStart,
                      size_t* valueLength);

private:
    const BYTE* body_;
    size_t length_;
    const BYTE* delimiter_ = nullptr;
    size_t delimiterLength_ = 0;
};
