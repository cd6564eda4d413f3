// Item records of the explorer's storages: making, reading and renaming them in their lists.
#include "kernel/explorer/expstorage.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/memory.h"

// Builds and replaces the single heap blocks that stand for listed entries: fixed fields, then the
// name with its zero, then the optional column text with its zero. Append and Rename write this
// layout, and the readers find the text by skipping nameLength bytes, so both lengths count the
// zero. Callers reach a block through ExpItem_At, which also refuses the header that may sit in
// entry 0. A rename frees the old block, so item pointers taken before it must be fetched again.
HRESULT ExpItemList_Create(tKWLIST** list) {
    return KwList_CreateExZ(list, sizeof(void*), 16, 64, KWLIST_HEAPITEMS | KWLIST_ANYTHREAD, 0, 0, 0);
}

namespace {

SIZE_T ItemSize(size_t nameLength, size_t textLength) { return offsetof(ExpItem, data) + nameLength + textLength; }

int CopyField(const char* from, char* buffer, int size) {
    if (!buffer || size <= 0) return 0;
    int n = 0;
    if (from)
        while (from[n] && from[n] != '\t' && n < size - 1) {
            buffer[n] = from[n];
            ++n;
        }
    buffer[n] = 0;
    return n;
}

}  // namespace

HRESULT ExpItem_Append(tKWLIST* list, DWORD flags, LONG image, LONG selectedImage, ExpNode* node, const char* name,
                       const char* text, LONG* index) {
    if (index) *index = -1;
    if (!list) return E_POINTER;
    // At most 0xFFFE bytes are taken, so the length with its zero is at most 0xFFFF and still fits
    // the WORD field.
    const size_t nameLength = std::min<size_t>(name ? std::strlen(name) : 0, 0xFFFE) + 1;
    // An absent text has length 0, while an empty one has length 1 for its zero; ExpItem_Text
    // tells the two apart by this.
    const size_t textLength = text ? std::min<size_t>(std::strlen(text), 0xFFFE) + 1 : 0;
    const SIZE_T size = ItemSize(nameLength, textLength);
    void* p = nullptr;
    HRESULT hr = KwList_AllocItem(list, size < sizeof(ExpItem) ? sizeof(ExpItem) : size, &p);
    if (FAILED(hr)) return hr;
    auto* item = static_cast<ExpItem*>(p);
    std::memset(item, 0, size < sizeof(ExpItem) ? sizeof(ExpItem) : size);
    item->flags = flags;
    item->image = image;
    item->selectedImage = selectedImage;
    item->node = node;
    item->nameLength = WORD(nameLength);
    item->textLength = WORD(textLength);
    if (name) std::memcpy(item->data, name, nameLength - 1);
    if (text) std::memcpy(item->data + nameLength, text, textLength - 1);
    hr = KwList_InsertList(list, -1, nullptr, -1);
    if (FAILED(hr)) {
        KwList_DeleteList(list, -1, -1, FALSE);
        return hr;
    }
    if (index) *index = list->nItems - 1;
    return S_OK;
}

BOOL ExpItem_IsHeader(const void* entry) {
    return entry && (static_cast<const ExpNodeHeader*>(entry)->headerFlags & 0xF0000000u) == EXPNODEHEADER_MARK;
}

ExpItem* ExpItem_At(tKWLIST* list, LONG index) {
    if (!list || index < 0 || index >= list->nItems) return nullptr;
    void* p = KwList_Word(list, index);
    // A header and an item both begin with a DWORD, so the mark is looked for in entry 0 only.
    if (!p || (index == 0 && ExpItem_IsHeader(p))) return nullptr;
    return static_cast<ExpItem*>(p);
}

const char* ExpItem_Name(const ExpItem* item) { return item ? item->data : ""; }

const char* ExpItem_Text(const ExpItem* item) {
    return item && item->textLength ? item->data + item->nameLength : nullptr;
}

int ExpItem_GetName(const ExpItem* item, char* buffer, int size) {
    const char* t = ExpItem_Text(item);
    // An empty column text counts as none here, so the name is shown instead.
    return CopyField(t && *t ? t : ExpItem_Name(item), buffer, size);
}

int ExpItem_GetNameField(const ExpItem* item, char* buffer, int size) {
    return CopyField(ExpItem_Name(item), buffer, size);
}

HRESULT ExpItem_Rename(tKWLIST* list, LONG index, const char* name) {
    ExpItem* old = ExpItem_At(list, index);
    if (!old || !name) return E_INVALIDARG;
    // Column text: the new name, then the old text's further columns.
    char text[1024] = {};
    const char* oldText = ExpItem_Text(old);
    if (oldText) {
        // Renaming to b.txt turns the text a.txt, TAB, 1 KB into b.txt, TAB, 1 KB; without a TAB
        // only the new name remains.
        const char* tab = std::strchr(oldText, '\t');
        std::snprintf(text, sizeof text, "%s%s", name, tab ? tab : "");
    }
    const size_t nameLength = std::min<size_t>(std::strlen(name), 0xFFFE) + 1;
    const size_t textLength = oldText ? std::strlen(text) + 1 : 0;
    const SIZE_T size = std::max(ItemSize(nameLength, textLength), sizeof(ExpItem));
    auto* item = static_cast<ExpItem*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, size));
    if (!item) return E_OUTOFMEMORY;
    item->flags = old->flags;
    item->image = old->image;
    item->selectedImage = old->selectedImage;
    item->node = old->node;
    item->nameLength = WORD(nameLength);
    item->textLength = WORD(textLength);
    std::memcpy(item->data, name, nameLength - 1);
    if (textLength) std::memcpy(item->data + nameLength, text, textLength - 1);
    // The old block goes only after its fields and text are copied, and the slot is then pointed
    // at the new one.
    HeapFree(GetProcessHeap(), 0, old);
    reinterpret_cast<void**>(list->pItems)[index] = item;
    return S_OK;
}
