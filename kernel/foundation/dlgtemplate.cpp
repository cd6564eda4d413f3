// Dialog templates in memory: the plain and extended forms written from descriptions (texts
// loaded through the language module, UTF-16 in the template), templates read from dialog
// resources, and templates mapped back into descriptions. The mapper reads outside data and
// checks every field against the template's size. Load: once per dialog built.
#include "kernel/foundation/dlgtemplate.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "kernel/foundation/bytefields.h"
#include "kernel/foundation/lang.h"
#include "kernel/foundation/langres.h"
#include "platform/dialog.h"
#include "platform/memory.h"
#include "platform/resource.h"
#include "platform/text.h"

namespace {

// Two writers turn a description into template bytes: each appends fields in order to a Writer,
// starts each control on a 4-byte boundary and copies the result into a global block. The mapper
// runs the other way: a Reader walks the bytes into temporary items that own their texts, and only
// when the whole template has proved readable is one block allocated and filled with records and
// texts. The two forms differ in field order and widths, so a layout change must be made in both a
// writer and the mapper. The limit below applies to the writers only: a template of 300 controls
// maps to 300 records, but rebuilding it keeps 256.
constexpr int kMaxControls = 256;
const char kDefaultFace[] = "MS Sans Serif";

// Null also counts as an ordinal here, so callers for which null means "none" must test for it
// first.
bool IsOrdinal(LPCSTR p) {
    return reinterpret_cast<uintptr_t>(p) < 0x10000;
}
WORD Ordinal(LPCSTR p) {
    return static_cast<WORD>(reinterpret_cast<uintptr_t>(p));
}

// Returns an owned copy. A null text and a string id the language module does not find both become
// an empty text, so a missing string does not stop the dialog from being built.
std::string TextOf(HKWLANG lang, LPCSTR text) {
    if (!text) return {};
    if (IsOrdinal(text)) {
        const char* s = KwGetString2(lang, Ordinal(text));
        return s ? s : "";
    }
    return text;
}

struct Writer {
    std::vector<BYTE> out;
    void U8(BYTE v) { out.push_back(v); }
    void U16(WORD v) { kwbytes::AppendLE16(out, v); }
    void U32(DWORD v) { kwbytes::AppendLE32(out, v); }
    // Pads relative to the start of the output, which becomes the start of the block: 30 bytes
    // grow to 32, while 32 stay as they are.
    void Align4() {
        while (out.size() % 4) out.push_back(0);
    }
    // Writes UTF-16 with a closing zero word, so "OK" takes 6 bytes. The first conversion call
    // only counts the characters. Empty text skips it, because MultiByteToWideChar rejects a
    // length of 0; empty or unconvertible text leaves just the zero word.
    void Str(const std::string& s) {
        int n = s.empty()
                    ? 0
                    : MultiByteToWideChar(CP_ACP, MB_PRECOMPOSED, s.data(), static_cast<int>(s.size()), nullptr, 0);
        std::vector<WCHAR> wide(static_cast<size_t>(n > 0 ? n : 0));
        if (n > 0) MultiByteToWideChar(CP_ACP, MB_PRECOMPOSED, s.data(), static_cast<int>(s.size()), wide.data(), n);
        for (WCHAR c : wide) U16(static_cast<WORD>(c));
        U16(0);
    }
    // 0 for none, 0xFFFF and the ordinal, or the name.
    void NameOrOrdinal(LPCSTR p) {
        if (!p)
            U16(0);
        else if (IsOrdinal(p))
            U16(0xFFFF), U16(Ordinal(p));
        else
            Str(p);
    }
};

// GPTR gives fixed memory, so the result is usable as a pointer at once. Null when the allocation
// fails.
void* ToBlock(const Writer& w) {
    void* p = GlobalAlloc(GPTR, w.out.size());
    if (p) std::memcpy(p, w.out.data(), w.out.size());
    return p;
}

}  // namespace

// Writes the plain form, where style comes before exStyle and the control id is one word. Null
// items are accepted only with a count of 0.
DLGTEMPLATE* KwCreateDialogTemplate(HKWLANG lang, const tKWDLGDESC* desc, const tKWDLGITEMDESC* items) {
    if (!desc || (desc->count && !items)) return nullptr;
    // The clamped count goes into the header as well as the loop; if the two differed, a reader
    // would look for controls that were never written.
    const int count = desc->count > kMaxControls ? kMaxControls : desc->count;
    Writer w;
    w.U32(desc->style);
    w.U32(desc->exStyle);
    w.U16(static_cast<WORD>(count));
    w.U16(static_cast<WORD>(desc->x)), w.U16(static_cast<WORD>(desc->y));
    w.U16(static_cast<WORD>(desc->cx)), w.U16(static_cast<WORD>(desc->cy));
    if (desc->menu)
        w.U16(0xFFFF), w.U16(desc->menu);
    else
        w.U16(0);
    if (desc->windowClass)
        w.U16(0xFFFF), w.U16(desc->windowClass);
    else
        w.U16(0);
    w.Str(TextOf(lang, desc->caption));
    // The font fields exist only when DS_SETFONT is set. Writing them without the bit, or leaving
    // them out with it, would shift everything that follows.
    if (desc->style & DS_SETFONT) {
        w.U16(desc->face ? desc->pointSize : 8);
        w.Str(desc->face ? TextOf(lang, desc->face) : kDefaultFace);
    }
    for (int i = 0; i < count; ++i) {
        const tKWDLGITEMDESC& it = items[i];
        w.Align4();
        w.U32(it.style);
        w.U32(it.exStyle);
        w.U16(static_cast<WORD>(it.x)), w.U16(static_cast<WORD>(it.y));
        w.U16(static_cast<WORD>(it.cx)), w.U16(static_cast<WORD>(it.cy));
        w.U16(it.id);
        // Class names are written as they are; only the texts of a control go through the language
        // module.
        if (IsOrdinal(it.itemClass))
            w.U16(0xFFFF), w.U16(Ordinal(it.itemClass));
        else
            w.Str(it.itemClass);
        if (!it.text)
            w.U16(0);
        else
            w.Str(TextOf(lang, it.text));
        // The length word of the creation data: this form of description has none to give.
        w.U16(0);
    }
    return static_cast<DLGTEMPLATE*>(ToBlock(w));
}

INT_PTR KwDialogBoxFromDesc(HKWLANG lang, const tKWDLGDESC* desc, const tKWDLGITEMDESC* items, HWND owner,
                            DLGPROC proc, LPARAM param) {
    DLGTEMPLATE* dialogTemplate = KwCreateDialogTemplate(lang, desc, items);
    // DialogBoxIndirectParamA also reports its own failure as -1, so the caller cannot tell the
    // two cases apart by the result.
    if (!dialogTemplate) return -1;
    const INT_PTR result = DialogBoxIndirectParamA(nullptr, dialogTemplate, owner, proc, param);
    // The call above is modal and returns once the dialog has ended, so the template is no longer
    // needed. The block handle is recovered from the pointer because only the pointer was kept.
    HGLOBAL block = GlobalHandle(dialogTemplate);
    GlobalUnlock(block);
    GlobalFree(block);
    return result;
}

// Writes the extended form: help ids are added, exStyle comes before style, and the control id
// takes 4 bytes. Failure returns null with *outSize at 0.
void* KwCreateDialogTemplateEx(HKWLANG lang, const tKWDLGDESCEX* desc, const tKWDLGITEMDESCEX* items, WORD* outSize) {
    if (outSize) *outSize = 0;
    if (!desc || (desc->count && !items)) return nullptr;
    const int count = desc->count > kMaxControls ? kMaxControls : desc->count;
    Writer w;
    // Version 1 followed by 0xFFFF marks the extended form; KwMapDialogTemplate tests these same
    // four bytes.
    w.U16(1);
    w.U16(0xFFFF);
    w.U32(desc->helpId);
    w.U32(desc->exStyle);
    w.U32(desc->style);
    w.U16(static_cast<WORD>(count));
    w.U16(static_cast<WORD>(desc->x)), w.U16(static_cast<WORD>(desc->y));
    w.U16(static_cast<WORD>(desc->cx)), w.U16(static_cast<WORD>(desc->cy));
    w.NameOrOrdinal(desc->menu);
    w.NameOrOrdinal(desc->windowClass);
    w.Str(TextOf(lang, desc->caption));
    if (desc->style & DS_SETFONT) {
        // A null face replaces the whole font, so pointSize, weight, italic and charset of the
        // description are then ignored.
        if (desc->face) {
            w.U16(desc->pointSize), w.U16(desc->weight), w.U8(desc->italic), w.U8(desc->charset);
            w.Str(TextOf(lang, desc->face));
        } else {
            w.U16(8), w.U16(400), w.U8(0), w.U8(1);
            w.Str(kDefaultFace);
        }
    }
    for (int i = 0; i < count; ++i) {
        const tKWDLGITEMDESCEX& it = items[i];
        w.Align4();
        w.U32(it.helpId);
        w.U32(it.exStyle);
        w.U32(it.style);
        w.U16(static_cast<WORD>(it.x)), w.U16(static_cast<WORD>(it.y));
        w.U16(static_cast<WORD>(it.cx)), w.U16(static_cast<WORD>(it.cy));
        w.U32(it.id);
        if (IsOrdinal(it.itemClass))
            w.U16(0xFFFF), w.U16(Ordinal(it.itemClass));
        else
            w.Str(it.itemClass);
        if (!it.title)
            w.U16(0);
        else
            w.Str(TextOf(lang, it.title));
        // The byte count is 16 bits: larger creation data cannot be carried and is left out.
        if (it.createSize && it.createData && it.createSize <= 0xFFFF) {
            w.U16(static_cast<WORD>(it.createSize));
            const auto* d = static_cast<const BYTE*>(it.createData);
            w.out.insert(w.out.end(), d, d + it.createSize);
        } else {
            w.U16(0);
        }
    }
    void* block = ToBlock(w);
    // The size saturates: a block of 70000 bytes is reported as 65535, so 0xFFFF means "at least
    // this much".
    if (block && outSize) *outSize = static_cast<WORD>(w.out.size() > 0xFFFF ? 0xFFFF : w.out.size());
    return block;
}

// Hands out the locked resource itself, not a copy, so the caller must not free it as a block.
// Pointer and size together are what KwMapDialogTemplate takes. Any failed step returns 0 and
// leaves *out null.
DWORD KwDialogTemplateFromRCID(HKWLANG lang, LPCSTR name, const void** out) {
    if (!out) return 0;
    *out = nullptr;
    HRSRC info = KwFindResource(lang, name, RT_DIALOG);
    if (!info) return 0;
    HGLOBAL data = KwLoadResource(lang, info);
    const void* p = data ? LockResource(data) : nullptr;
    if (!p) return 0;
    *out = p;
    return KwSizeofResource(lang, info);
}

namespace {

// Reads a template within its size; any read past the end marks it damaged.
struct Reader {
    const BYTE* p;
    size_t size;
    size_t at = 0;
    bool bad = false;
    // Checks without advancing. 'at' never passes 'size', so the subtraction cannot wrap; with
    // size 10 and at 8, asking for 4 fails. Once bad is set every later read yields 0, which lets
    // the mapper read many fields and test only once at the end.
    bool Need(size_t n) {
        if (bad || n > size - at) bad = true;
        return !bad;
    }
    BYTE U8() { return Need(1) ? p[at++] : 0; }
    WORD U16() {
        if (!Need(2)) return 0;
        WORD v = static_cast<WORD>(p[at] | p[at + 1] << 8);
        at += 2;
        return v;
    }
    DWORD U32() {
        // The low word is read in its own statement because C++ does not fix the order in which
        // the two operands of | are evaluated.
        DWORD lo = U16();
        return lo | static_cast<DWORD>(U16()) << 16;
    }
    void Align4() {
        size_t to = (at + 3) & ~size_t(3);
        // The position stays put on failure, which keeps it within the size. A template may end
        // unpadded after its last control, since alignment is done only before a control.
        if (to > size)
            bad = true;
        else
            at = to;
    }
    std::string Str() {
        std::u16string wide;
        // Ends at the zero word or at the end of the data; in the second case bad is set and the
        // mapper discards the partial text.
        for (WORD c; !bad && (c = U16()) != 0;) wide.push_back(static_cast<char16_t>(c));
        if (wide.empty()) return {};
        int n = WideCharToMultiByte(CP_ACP, 0, reinterpret_cast<LPCWSTR>(wide.data()), static_cast<int>(wide.size()),
                                    nullptr, 0, nullptr, nullptr);
        std::string s(static_cast<size_t>(n > 0 ? n : 0), '\0');
        if (n > 0)
            WideCharToMultiByte(CP_ACP, 0, reinterpret_cast<LPCWSTR>(wide.data()), static_cast<int>(wide.size()),
                                s.data(), n, nullptr, nullptr);
        return s;
    }
    // An ordinal (0xFFFF and a word) or a name; 'none' when the first word is 0.
    struct NameOrd {
        bool none = true;
        WORD ordinal = 0;
        std::string name;
    };
    NameOrd NameOrOrdinal() {
        NameOrd r;
        if (!Need(2)) return r;
        // Only peeks at the first word: if it is neither 0 nor 0xFFFF it is already the first
        // character of the name, and Str must still find it.
        WORD first = static_cast<WORD>(p[at] | p[at + 1] << 8);
        if (first == 0) {
            at += 2;
            return r;
        }
        r.none = false;
        if (first == 0xFFFF) {
            at += 2;
            r.ordinal = U16();
        } else {
            r.name = Str();
        }
        return r;
    }
};

// Holds a control until the size of the final block is known; the pointers in rec stay null until
// then.
struct MappedItem {
    tKWDLGITEMDESCEX rec{};
    Reader::NameOrd cls, title;
    std::vector<BYTE> data;
};

}  // namespace

// Reads the entire template first and allocates afterwards, so damaged input needs no cleanup. 18
// bytes is the fixed part of the plain header: two 4-byte styles, the count and four coordinates.
// *out is set only on success.
DWORD KwMapDialogTemplate(const void* dialogTemplate, DWORD size, void** out) {
    if (out) *out = nullptr;
    if (!dialogTemplate || !out || size < 18) return 0;
    Reader r{static_cast<const BYTE*>(dialogTemplate), size};
    tKWDLGDESCEX d{};
    const bool ex = size >= 4 && r.p[0] == 1 && r.p[1] == 0 && r.p[2] == 0xFF && r.p[3] == 0xFF;
    if (ex) {
        r.U32();
        d.helpId = r.U32();
        d.exStyle = r.U32();
        d.style = r.U32();
    } else {
        d.style = r.U32();
        d.exStyle = r.U32();
    }
    d.count = r.U16();
    d.x = static_cast<short>(r.U16()), d.y = static_cast<short>(r.U16());
    d.cx = static_cast<short>(r.U16()), d.cy = static_cast<short>(r.U16());
    Reader::NameOrd menu = r.NameOrOrdinal(), cls = r.NameOrOrdinal();
    std::string caption = r.Str(), face;
    // Values for templates that carry no weight or character set: the plain form, or any without
    // DS_SETFONT.
    d.weight = 400, d.charset = 1;
    if (d.style & DS_SETFONT) {
        d.pointSize = r.U16();
        if (ex) {
            d.weight = r.U16();
            d.italic = r.U8();
            d.charset = r.U8();
        }
        face = r.Str();
    }
    std::vector<MappedItem> items;
    // Stopping at bad keeps a false count, such as 65535 in a short template, from adding empty
    // items to the end.
    for (int i = 0; i < d.count && !r.bad; ++i) {
        MappedItem m;
        r.Align4();
        if (ex) {
            m.rec.helpId = r.U32();
            m.rec.exStyle = r.U32();
            m.rec.style = r.U32();
        } else {
            m.rec.style = r.U32();
            m.rec.exStyle = r.U32();
        }
        m.rec.x = static_cast<short>(r.U16()), m.rec.y = static_cast<short>(r.U16());
        m.rec.cx = static_cast<short>(r.U16()), m.rec.cy = static_cast<short>(r.U16());
        // The record's id is a word, so the upper half of an extended id is dropped.
        m.rec.id = static_cast<WORD>(ex ? r.U32() : r.U16());
        m.cls = r.NameOrOrdinal();
        m.title = r.NameOrOrdinal();
        WORD extra = r.U16();
        // The plain form's count includes its own word.
        size_t bytes = ex ? extra : (extra >= 2 ? extra - 2u : 0u);
        // A count of 6 means 6 data bytes in the extended form but 4 in the plain one; plain
        // counts of 0 to 2 mean none. Need runs before the copy, so a count beyond the end marks
        // the template bad instead of being read.
        if (bytes && r.Need(bytes)) {
            m.data.assign(r.p + r.at, r.p + r.at + bytes);
            r.at += bytes;
        }
        items.push_back(std::move(m));
    }
    if (r.bad) return 0;
    // Records first, then every text and creation datum, each given the room it needs.
    const DWORD records = static_cast<DWORD>(sizeof(tKWDLGDESCEX) + items.size() * sizeof(tKWDLGITEMDESCEX));
    // The 4 is for the closing zeros of the four header texts, and the 2 below for those of a
    // control's class and title. Creation data has no closing zero. A further text in the output
    // needs its room added here, as putText does not check.
    size_t textBytes = menu.name.size() + cls.name.size() + caption.size() + face.size() + 4;
    for (const MappedItem& m : items) textBytes += m.cls.name.size() + m.title.name.size() + m.data.size() + 2;
    size_t total = std::max<size_t>(size_t(size) * 2, records + textBytes);
    // GHND memory is movable, so it must be locked before use. It stays locked because the records
    // hold absolute pointers into it, which would go stale if the block moved.
    HGLOBAL block = GlobalAlloc(GHND, total);
    auto* base = block ? static_cast<BYTE*>(GlobalLock(block)) : nullptr;
    if (!base) {
        if (block) GlobalFree(block);
        return 0;
    }
    // Write position for texts and data; putText and the creation data copy both advance it.
    BYTE* text = base + records;
    auto putText = [&](const std::string& s) -> LPCSTR {
        auto* at = reinterpret_cast<char*>(text);
        std::memcpy(at, s.c_str(), s.size() + 1);
        text += s.size() + 1;
        return at;
    };
    auto putNameOrd = [&](const Reader::NameOrd& n) -> LPCSTR {
        if (n.none) return nullptr;
        // An ordinal travels in the pointer itself and takes no text room.
        if (n.name.empty()) return MAKEINTRESOURCEA(n.ordinal);
        return putText(n.name);
    };
    d.menu = putNameOrd(menu);
    d.windowClass = putNameOrd(cls);
    d.caption = caption.empty() ? nullptr : putText(caption);
    // This face at 8 points maps back to a null face, which the writers expand to the same face
    // and size.
    const bool defaultFace = face == kDefaultFace && d.pointSize == 8;
    d.face = (d.style & DS_SETFONT) && !defaultFace && !face.empty() ? putText(face) : nullptr;
    d.count = static_cast<WORD>(items.size());
    std::memcpy(base, &d, sizeof d);
    auto* recs = reinterpret_cast<tKWDLGITEMDESCEX*>(base + sizeof(tKWDLGDESCEX));
    for (size_t i = 0; i < items.size(); ++i) {
        tKWDLGITEMDESCEX rec = items[i].rec;
        rec.itemClass = putNameOrd(items[i].cls);
        rec.title = putNameOrd(items[i].title);
        if (!items[i].data.empty()) {
            // Data is packed directly behind the texts, so createData may start at any address and
            // is not aligned for wider types.
            std::memcpy(text, items[i].data.data(), items[i].data.size());
            rec.createData = text;
            rec.createSize = static_cast<DWORD>(items[i].data.size());
            text += items[i].data.size();
        }
        std::memcpy(&recs[i], &rec, sizeof rec);
    }
    *out = base;
    // Covers the records only, not the texts behind them, so it is not enough for copying the
    // block; the pointers would still lead into the original anyway.
    return records;
}
