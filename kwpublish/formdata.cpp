// Owner: the publish wizard, reading what a page posts. Thread: the caller's; no state. Load:
// one body per post, searched in place without a copy.
#include "kwpublish/formdata.h"

#include <string.h>
#include <strings.h>

// Finds form fields in a multipart body by pointer arithmetic over the caller's bytes; one bounded
// byte search underlies both methods of the reader. FindBoundary takes the first line as the
// delimiter, and FindField steps from one delimiter to the next, running FindBoundary itself if
// that has not been done. Results point into the body, so the caller must keep it alive and
// unchanged as long as the reader or a result is in use.
const BYTE* FormDataReader_Search(const BYTE* memory, size_t length, const void* pattern, size_t patternLength) {
    if (!memory || !pattern || patternLength == 0 || patternLength > length) return nullptr;
    const BYTE first = *static_cast<const BYTE*>(pattern);
    for (size_t i = 0; i + patternLength <= length; ++i) {
        if (memory[i] == first && memcmp(memory + i, pattern, patternLength) == 0) return memory + i;
    }
    return nullptr;
}

FormDataReader::FormDataReader(const void* body, size_t length)
    : body_(static_cast<const BYTE*>(body)), length_(body ? length : 0) {}

HRESULT FormDataReader::FindBoundary(char* buffer, size_t bufferLength) {
    if (length_ < 2 || body_[0] != '-' || body_[1] != '-') return KWPUB_E_MALFORMED;
    const BYTE* crlf = FormDataReader_Search(body_, length_, "\r\n", 2);
    if (!crlf) return KWPUB_E_MALFORMED;
    // For a body that starts with "--AB" and CR LF the length is 4: the two dashes count, the CR
    // LF does not.
    const size_t lineLength = static_cast<size_t>(crlf - body_);
    if (buffer) {
        // CR LF, the line, its CR LF and the terminator.
        if (bufferLength < lineLength + 5) return KWPUB_E_BUFFERSMALL;
        memset(buffer, 0, bufferLength);
        buffer[0] = '\r';
        buffer[1] = '\n';
        memcpy(buffer + 2, body_, lineLength + 2);
    }
    // Set only after the buffer check, so a call refused for a small buffer leaves the recorded
    // delimiter as it was.
    delimiter_ = body_;
    delimiterLength_ = lineLength;
    return S_OK;
}

HRESULT FormDataReader::FindField(const char* name, const BYTE** partStart, size_t* headerLength,
                                  const BYTE** valueStart, size_t* valueLength) {
    if (!name || !*name) return E_INVALIDARG;
    if (!delimiter_) {
        const HRESULT hr = FindBoundary(nullptr, 0);
        if (FAILED(hr)) return hr;
    }
    const BYTE* end = body_ + length_;
    const BYTE* current = FormDataReader_Search(body_, length_, delimiter_, delimiterLength_);
    if (!current) return KWPUB_E_NOFIELD;
    const size_t nameLength = strlen(name);
    for (;;) {
        const BYTE* partBegin = current + delimiterLength_;
        const BYTE* next =
            FormDataReader_Search(partBegin, static_cast<size_t>(end - partBegin), delimiter_, delimiterLength_);
        // A part counts only if a delimiter follows it. The closing delimiter starts with the same
        // bytes, so it ends the last part, and the search after it finds nothing: the field is not
        // there.
        if (!next) return KWPUB_E_NOFIELD;
        const size_t partLength = static_cast<size_t>(next - partBegin);
        const BYTE* disposition = FormDataReader_Search(partBegin, partLength, "Content-Disposition", 19);
        if (!disposition) return KWPUB_E_MALFORMED;
        const size_t rest = static_cast<size_t>(next - disposition);
        const BYTE* at = FormDataReader_Search(disposition, rest, "name=\"", 6);
        // The whole name and its closing quote: a longer name with the same start is another field.
        if (at) {
            const BYTE* n = at + 6;
            // Strictly greater, so that the closing quote read at n[nameLength] still lies before
            // next.
            const bool match = static_cast<size_t>(next - n) > nameLength &&
                               strncasecmp(reinterpret_cast<const char*>(n), name, nameLength) == 0 &&
                               n[nameLength] == '"';
            if (match) {
                // The blank line that ends the headers lies inside this part.
                const BYTE* blank = FormDataReader_Search(disposition, rest, "\r\n\r\n", 4);
                if (!blank) return KWPUB_E_MALFORMED;
                const BYTE* value = blank + 4;
                if (partStart) *partStart = partBegin;
                if (headerLength) *headerLength = static_cast<size_t>(value - partBegin);
                if (valueStart) *valueStart = value;
                // A field holding "abc" gives 5 here: three bytes and the CR LF before the
                // delimiter.
                if (valueLength) *valueLength = static_cast<size_t>(next - value);
                return S_OK;
            }
        }
        current = next;
    }
}
