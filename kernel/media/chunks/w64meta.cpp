// Wave64 metadata chunks: the marker and summary chunks (kind GUIDs as chunk ids) appended at
// the end of the riff form from a source's list streams. The size field counts header,
// payload and padding; the file size grows only once a chunk is complete.
#include <vector>

#include "kernel/media/chunks/chunkio.h"
#include "kernel/media/chunks/metastream.h"

using namespace kwchunks;

namespace {

HRESULT WriteMarkers(HANDLE f, DWORD rate, IStream* s) {
    std::vector<MetaMarker> items;
    if (HRESULT hr = ReadMarkerList(s, &items); FAILED(hr)) return hr;
    if (items.empty()) return S_OK;
    std::vector<BYTE> p;
    AppendLE32(p, DWORD(items.size()));
    for (size_t i = 0; i < items.size(); ++i) {
        AppendLE32(p, DWORD(i));
        AppendLE32(p, 0);
        AppendLE64(p, uint64_t(KwNanoTimeToSamples(items[i].start, rate)));
        AppendLE64(p, items[i].flags ? uint64_t(KwNanoTimeToSamples(items[i].length, rate)) : ~uint64_t(0));
        AppendLE32(p, DWORD(items[i].name.size()));
        AppendLE32(p, 0);
        p.insert(p.end(), items[i].name.begin(), items[i].name.end());
    }
    return AppendW64Chunk(f, KWGUID_META_MARKERS, p);
}

HRESULT WriteSummary(HANDLE f, IStream* s) {
    std::vector<MetaText> items;
    if (HRESULT hr = ReadSummaryList(s, &items, E_INVALIDARG); FAILED(hr)) return hr;
    if (items.empty()) return S_OK;
    std::vector<BYTE> p;
    AppendLE32(p, DWORD(items.size()));
    for (const MetaText& t : items) {
        AppendLE32(p, t.id);
        AppendLE32(p, DWORD(t.text.size()));
        p.insert(p.end(), t.text.begin(), t.text.end());
    }
    return AppendW64Chunk(f, KWGUID_META_SUMMARY, p);
}

}  // namespace

HRESULT KwFMMeta_WriteW64Meta(HANDLE file, DWORD rate, IKwReadMeta* source, DWORD kinds) {
    if (!source) return S_OK;
    if (HRESULT hr = WriteObjectStreams(file, source, &kinds, true); FAILED(hr)) return hr;
    if (kinds & KWFIO_META_MARKERS) {
        if (IStream* s = GetListStream(source, KWFIO_META_MARKERS)) {
            HRESULT hr = WriteMarkers(file, rate, s);
            s->Release();
            if (FAILED(hr)) return hr;
        }
    }
    if (kinds & KWFIO_META_SUMMARY) {
        if (IStream* s = GetListStream(source, KWFIO_META_SUMMARY)) {
            HRESULT hr = WriteSummary(file, s);
            s->Release();
            if (FAILED(hr)) return hr;
        }
    }
    return S_OK;
}
