// Private to the metadata units: the list streams of a metadata source parsed into records
// (markers and summary items), with every count and size checked against the stream, the
// chunk appenders of RIFF and Wave64 forms, and the small helpers they share (byte builders,
// UTF-16 text to UTF-8).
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

// Exact stream reads (0x8004E008 when short).
HRESULT ReadAll(IStream* s, void* buffer, ULONG n);

void PutSub(std::vector<BYTE>& list, FOURCC id, const std::vector<BYTE>& data);

// Appends one chunk at the end of a RIFF form (header with size 0, data, pad, size, form size).
HRESULT AppendRiffChunk(HANDLE f, FOURCC id, const std::vector<BYTE>& data);
// Appends one chunk at the end of a Wave64 riff form; the size field counts header, payload
// and the padding to 8 bytes.
HRESULT AppendW64Chunk(HANDLE f, const GUID& id, const std::vector<BYTE>& payload);
// Moves to the end of the RIFF form (form size + 8) / the Wave64 riff form.
HRESULT SeekRiffFormEnd(HANDLE f);
HRESULT SeekW64FormEnd(HANDLE f);

// Writes the object streams of the source (markers and summary clear their bit in *kinds once
// written); Wave64 mode writes the Wave64 payloads and skips further chunks.
HRESULT WriteObjectStreams(HANDLE f, IKwReadMeta* source, DWORD* kinds, bool wave64);

}  // namespace kwchunks
