// The enumerators of the MIDI driver contract: a view of a live list (classes and ports are
// registered once, before anyone enumerates), handing out each item with a reference, or for
// model lists the class's model.
#pragma once

#include <new>
#include <type_traits>
#include <vector>

#include "kernel/engine/drivers/midi/mididrv.h"
#include "kernel/foundation/comobject.h"

enum class KwMidiEnumSkip {
    Advance,  // Skip moves the index on, stopping at the end (1 when it got there)
    Next,     // Skip calls Next for one item `count` times, dropping what it hands out
};

template <class Item, class Source = Item>
class KwMidiEnum final : public KwComObject<IKWMIDIEnum<Item>> {
public:
    KwMidiEnum(const std::vector<Source>* list, const IID& iid, KwMidiEnumSkip skip)
        : list_(list), count_(ULONG(list->size())), iid_(iid), skip_(skip) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        return this->Answer(iid, out, iid_);
    }
    HRESULT STDMETHODCALLTYPE Next(ULONG count, Item* items, ULONG* fetched) override {
        if (!items || (!fetched && count != 1)) return E_POINTER;
        ULONG n = 0;
        while (n < count && index_ < count_) {
            if (FAILED(Give((*list_)[index_], &items[n]))) break;
            ++index_;
            ++n;
        }
        if (fetched) *fetched = n;
        return n ? S_OK : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE Skip(ULONG count) override {
        if (skip_ == KwMidiEnumSkip::Advance) {
            if (ULONGLONG(index_) + count >= count_) {
                index_ = count_;
                return S_FALSE;
            }
            index_ += count;
            return S_OK;
        }
        HRESULT hr = S_FALSE;
        for (ULONG i = 0; i < count; ++i) {
            Item item{};
            hr = Next(1, &item, nullptr);
            if constexpr (std::is_pointer_v<Item>) {
                if (hr == S_OK) item->Release();
            }
        }
        return hr;
    }
    HRESULT STDMETHODCALLTYPE Reset() override {
        index_ = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Clone(IKWMIDIEnum<Item>** out) override {
        if (out) *out = nullptr;
        return E_NOTIMPL;
    }

private:
    HRESULT Give(Source from, Item* to) {
        if constexpr (std::is_same_v<Item, EMIDIDRVMODEL>) {
            *to = from->GetModel();
            return S_OK;
        } else {
            using Face = std::remove_pointer_t<Item>;
            const IID& faceId = std::is_same_v<Face, IKWMIDIOutPort>  ? IID_IKWMIDIOutPort
                                : std::is_same_v<Face, IKWMIDIInPort> ? IID_IKWMIDIInPort
                                                                      : IID_IKWMIDIDriverClass;
            return from->QueryInterface(faceId, reinterpret_cast<void**>(to));
        }
    }

    const std::vector<Source>* list_;
    ULONG count_;
    ULONG index_ = 0;
    IID iid_;
    KwMidiEnumSkip skip_;
};

template <class Item, class Source = Item>
HRESULT KwMidiEnum_Create(const std::vector<Source>* list, const IID& iid, KwMidiEnumSkip skip,
                          IKWMIDIEnum<Item>** out) {
    if (!out) return E_POINTER;
    return KwComObject_HandOut(new (std::nothrow) KwMidiEnum<Item, Source>(list, iid, skip), iid,
                               reinterpret_cast<void**>(out));
}
