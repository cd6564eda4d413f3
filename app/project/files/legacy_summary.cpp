// The RIFF INFO summary of an older project file, held in the kernel's summary record while the
// file is parsed; the conversion copies its items into the project's summary through these few
// calls. Load worker only.
#include <new>

#include "kernel/media/chunks/summary.h"

HRESULT LegacySummary_Load(HANDLE file, void** summary, LONG* budget) {
    if (!summary) return E_POINTER;
    auto* s = new (std::nothrow) _summarylisttag{};
    if (!s) return E_OUTOFMEMORY;
    const HRESULT hr = KwSummary_Load(file, s, budget);
    if (FAILED(hr)) {
        KwSummary_Free(s);
        delete s;
        return hr;
    }
    *summary = s;
    return hr;
}

void LegacySummary_Free(void** summary) {
    if (!summary || !*summary) return;
    auto* s = static_cast<_summarylisttag*>(*summary);
    KwSummary_Free(s);
    delete s;
    *summary = nullptr;
}

LONG LegacySummary_Count(const void* summary) {
    return summary ? static_cast<LONG>(static_cast<const _summarylisttag*>(summary)->count) : 0;
}

BOOL LegacySummary_Item(const void* summary, LONG index, DWORD* id, const char** text) {
    if (!summary || index < 0 || index >= LegacySummary_Count(summary)) return FALSE;
    const KwSummaryItem& item = static_cast<const _summarylisttag*>(summary)->items[index];
    *id = item.id;
    *text = item.text ? item.text : "";
    return TRUE;
}
