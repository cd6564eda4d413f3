// The render metadata source: what a file-format writer asks the program for when it writes a
// media file's metadata: the markers and regions inside the written range and the summary
// texts, each list served through IKwReadMeta as a byte stream of records behind a 12-byte
// header {12, 100, record count}, the records in the file's little-endian layout. Built on the
// UI thread, read by the writer (possibly on the background worker), freed by its last
// Release. The loop information (the loop chunk head and the stretch markers) is served twice:
// through IKwReadLoopMeta field by field, and to the file writer as further chunks of the file
// (IKwReadMetaObjects), which replace the file's own. Command markers carry their label's type
// and parameter (MarkerBar_ParseMarkerLabel) as two texts.
#pragma once

#include <string>

#include "app/project/model/modeltypes.h"
#include "platform/com.h"

struct IKwReadMeta;
class RenderMetaSource;

// The loop side of the source.
inline constexpr IID IID_IKwReadLoopMeta = {0xF0345341, 0xBAF2, 0x11D4, {0xB2, 0x6A, 0x00, 0xA0, 0xD2, 0x18, 0x83, 0x87}};
struct IKwReadLoopMeta : IUnknown {
    // The loop chunk head; KWMEDIA_E_MISSING when no loop information was set.
    virtual HRESULT STDMETHODCALLTYPE GetLoopChunk(tKWLOOPCHUNK* out) = 0;
    // 28 bytes: 28, the number of stretch records, then the set's paramA, paramB, stretch mode,
    // sensitivity and grid resolution; KWMEDIA_E_MISSING without stretch markers.
    virtual HRESULT STDMETHODCALLTYPE GetStretchInfo(BYTE* out) = 0;
    // The stretch records behind the 12-byte header, 32 bytes each {kind, 0, position (64),
    // value (64, sign-extended), extra, 0}: the detected beats (kind 2, the strength's bits as
    // extra), then the markers (their kind, position and second position as value).
    virtual HRESULT STDMETHODCALLTYPE GetStretchStream(IStream** out) = 0;
};

// A source with one reference and no lists: each stream answers KWMEDIA_E_MISSING. Null when
// out of memory.
RenderMetaSource* RenderMeta_Construct();
// The source's interface (no new reference).
IKwReadMeta* RenderMeta_Interface(RenderMetaSource* source);
// Builds the marker and summary lists (either may be null: that list stays absent). A marker is
// taken when rangeStart <= start <= rangeStart + rangeLength, a region when its end lies in the
// range too; both 0 take every entry. Starts are written relative to rangeStart. With ticks the
// list positions are ticks of the current project's tempo map. Command markers are taken by the
// same range rule.
HRESULT RenderMeta_Build(RenderMetaSource* source, tKWLIST* markers, tKWLIST* commandMarkers,
                         const _summarylisttag* summary, LONGLONG rangeStart, LONGLONG rangeLength, BOOL ticks);
// Sets the loop information: the loop chunk head (the defaults, a one-shot at 120 BPM in 4/4
// with root note 60, when null) and, when given, the stretch markers with their information
// record and stream.
// The loop chunk a rendered file carries when no loop information is given: a one-shot at
// 120 BPM in 4/4, root note 60.
void RenderMeta_DefaultLoopChunk(tKWLOOPCHUNK* chunk);
HRESULT RenderMeta_SetLoopInfo(RenderMetaSource* source, const tKWLOOPCHUNK* loopChunk,
                               const tKWSTRETCHMARKERS* stretchMarkers);
// Drops the lists; the object itself goes with its last Release.
void RenderMeta_Destruct(RenderMetaSource* source);

// What a render to a file does around the file: the new file is written under a name of its
// own beside the target, taken exclusively (".<base>.partN<ext>"; empty when none can be
// made), and renamed over the target when whole; the metadata is then written into it through
// its reader's format object (a reader without one, or a format that keeps none, is not a
// failure).
std::string RenderFile_TempNameBeside(const std::string& target);
HRESULT RenderFile_WriteMetadata(const std::string& path, RenderMetaSource* meta, DWORD rate);
