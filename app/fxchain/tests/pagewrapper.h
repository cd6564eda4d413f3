// A plug-in's filter wrapper for the page tests: the page list it was given, or a fault when
// asked for it (a plug-in that crashes while listing its pages); nothing else is answered.
#pragma once

#include <csignal>
#include <vector>

#include "kernel/foundation/comobject.h"
#include "kernel/plugins/fxgraph.h"
#include "kernel/plugins/fxnode.h"

// Hands out a table of property page entries that a test has filled beforehand with AddPage.
// GetPages gives the caller the vector's own storage, so the pages have to be added first: a later
// push_back may move the storage and leave the caller's pointer stale. With the fault flag set,
// GetPages raises SIGSEGV before it touches its outputs. The remaining filter calls answer with
// fixed codes and keep no state.
class PageListWrapper : public KwComObject<IKWFilterWrapper> {
public:
    explicit PageListWrapper(bool faults = false) : faults_(faults) {}
    void AddPage(const char16_t* title, SIZE size, CLSID clsid = CLSID{}) {
        tKWPROPPAGEENTRY e{};
        e.info.cb = sizeof e.info;
        // The pointer is stored, not the text, so the title must outlive the wrapper; a u""
        // literal does. The const is cast away because the field is a writable string pointer.
        e.info.pszTitle = reinterpret_cast<LPOLESTR>(const_cast<char16_t*>(title));
        e.info.size = size;
        e.clsid = clsid;
        e.index = -1;
        table_.push_back(e);
    }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        return Answer(iid, out, IID_IKWFilterWrapper);
    }
    // The table stays the wrapper's property and must not be freed by the caller. An empty list
    // answers null with count 0, still as S_OK.
    HRESULT STDMETHODCALLTYPE GetPages(tKWPROPPAGEENTRY** table, LONG* count) override {
        if (faults_) std::raise(SIGSEGV);
        *table = table_.empty() ? nullptr : table_.data();
        *count = LONG(table_.size());
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Init(IBaseFilter*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE QueryFilterInterface(REFIID, void**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetClassID(CLSID*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved6(DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved7(DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetValue(DWORD, void*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetValue(DWORD, const DWORD*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetFilterName(LPWSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved11(DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetPresetCount(LONG*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetPresetName(LONG, LPWSTR, LONG) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SelectPreset(LONG) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetCurrentPreset(LONG*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SavePreset(LPCWSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE DeletePreset(LPCWSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetBypass(BOOL) override { return E_NOTIMPL; }
    // Unlike the E_NOTIMPL calls around it, S_FALSE is a success code and passes a SUCCEEDED
    // check.
    HRESULT STDMETHODCALLTYPE GetBypass() override { return S_FALSE; }

private:
    std::vector<tKWPROPPAGEENTRY> table_;
    bool faults_;
};
