// The render metadata source: what a file-format writer asks the program for when it writes a
// media file's metadata: the markers and regions inside the written range and the summary
// texts, each list served through IKwReadMeta as a byte stream of records behind a 12-byte
// header {12, 100, record count}, the records in the file's little-endian layout. Built on the
// UI thread, read by the writer (possibly on the background worker), freed by its last
// Release. The loop chunk and stretch markers (the second interface) and the command markers
// are not built yet: nothing that writes them exists.
#pragma once

#include "app/project/model/modeltypes.h"

struct IKwReadMeta;
class RenderMetaSource;

// A source with one reference and no lists: each stream answers KWMEDIA_E_MISSING. Null when
// out of memory.
RenderMetaSource* RenderMeta_Construct();
// The source's interface (no new reference).
IKwReadMeta* RenderMeta_Interface(RenderMetaSource* source);
// Builds the marker and summary lists (either may be null: that list stays absent). A marker is
// taken when rangeStart <= start <= rangeStart + rangeLength, a region when its end lies in the
// range too; both 0 take every entry. Starts are written relative to rangeStart. With ticks the
// list positions are ticks of the current project's tempo map. Command markers are refused
// (E_NOTIMPL) until their label parser exists.
HRESULT RenderMeta_Build(RenderMetaSource* source, tKWLIST* markers, tKWLIST* commandMarkers,
                         const _summarylisttag* summary, LONGLONG rangeStart, LONGLONG rangeLength, BOOL ticks);
// Drops the lists; the object itself goes with its last Release.
void RenderMeta_Destruct(RenderMetaSource* source);
