// Private to the metadata units: the list streams of a metadata source parsed into records
// (markers and summary items), with every count and size checked against the stream, and
// the small helpers they share (time to frames, UTF-16 text to UTF-8).
#pragma once

#include <string>
#include <vector>

#include "kernel/foundation/timetext.h"
#include "kernel/media/chunks/fmmeta.h"

namespace kwchunks {

struct MetaMarker {
    int64_t start;   // 100-ns units in the stream
    int64_t length;  // 100-ns units
    DWORD flags;     // non-zero for a region
    std::vector<BYTE> name;  // UTF-16LE bytes with terminator, as stored
};

struct MetaText {
    FOURCC id;
    std::vector<BYTE> text;  // UTF-16LE bytes with terminator, as stored
};

// Longest marker name or summary text the writers take, in bytes.
constexpr DWORD kMaxMetaText = 2048;

// Fetches a list stream from the source (NULL when none) rewound to its start.
IStream* GetListStream(IKwReadMeta* source, DWORD kind);
HRESULT ReadMarkerList(IStream* s, std::vector<MetaMarker>* out);
// tooLong is returned for a text above kMaxMetaText bytes.
HRESULT ReadSummaryList(IStream* s, std::vector<MetaText>* out, HRESULT tooLong);
// The list header's item count; false when the header cannot be read.
bool ListCount(IStream* s, DWORD* count);

std::string Utf16ToText(const std::vector<BYTE>& bytes);
bool NameIsEmpty(const std::vector<BYTE>& name);

}  // namespace kwchunks
