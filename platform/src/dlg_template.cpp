// Reads plain and extended dialog templates field by field into a DialogDesc, checking every
// field against the template's size: a template that runs past its end is refused. Texts are
// UTF-16 in the template and UTF-8 here. Load: once per dialog created.
#include <cstring>

#include "platform/src/dlg_internal.h"
#include "platform/src/utf8.h"

namespace kwplat::dlg {
namespace {

// A cursor over bytes that it borrows and does not copy. The first read that does not fit sets ok_
// to false for good; from then on the number reads give 0, so ParseTemplate can read a run of
// fields and test ok() once after it.
class Reader {
public:
    Reader(const uint8_t* p, size_t n) : p_(p), n_(n) {}
    bool ok() const { return ok_; }
    uint16_t U16() {
        if (!Need(2)) return 0;
        uint16_t v = static_cast<uint16_t>(p_[at_] | p_[at_ + 1] << 8);
        at_ += 2;
        return v;
    }
    uint32_t U32() {
        // The low word is read in a statement of its own because C++ does not fix the order in
        // which the two sides of | are evaluated; two U16 calls in one expression could swap the
        // halves.
        uint32_t lo = U16();
        return lo | uint32_t(U16()) << 16;
    }
    uint8_t U8() { return Need(1) ? p_[at_++] : 0; }
    std::string Str() {
        std::string out;
        // Ends at the zero word or at the first failed read, so a text without a terminator stops
        // at the template's end instead of looping.
        for (;;) {
            uint16_t c = U16();
            if (!ok_ || c == 0) return out;
            char32_t cp = c;
            if (c >= 0xD800 && c < 0xDC00) {
                uint16_t lo = U16();
                // A surrogate pair is joined into one code point: D83D DE00 gives 0x10000 + (0x3D
                // << 10) + 0x200 = 0x1F600.
                cp = (lo >= 0xDC00 && lo < 0xE000) ? 0x10000 + ((char32_t(c) - 0xD800) << 10) + (lo - 0xDC00) : 0xFFFD;
                if (lo == 0) return out;
            } else if (c >= 0xDC00 && c < 0xE000) {
                cp = 0xFFFD;
            }
            unsigned char buf[4];
            size_t n = kwplat::utf8::Encode(cp, buf);
            out.append(reinterpret_cast<char*>(buf), n);
        }
    }
    NameOrId NameOrOrdinal() {
        NameOrId r;
        if (!Need(2)) return r;
        // The first word is looked at without moving at_, since it may already be the name's first
        // character, which Str must read again.
        uint16_t first = static_cast<uint16_t>(p_[at_] | p_[at_ + 1] << 8);
        if (first == 0) {
            at_ += 2;
            return r;
        }
        r.present = true;
        if (first == 0xFFFF) {
            at_ += 2;
            r.isId = true;
            r.id = U16();
            return r;
        }
        r.name = Str();
        return r;
    }
    // Rounds up from the template's start, not from the memory address: 29 becomes 32. The result
    // may lie past n_, which the next Need refuses.
    void Align4() { at_ = (at_ + 3) & ~size_t(3); }
    bool Bytes(size_t n, std::vector<uint8_t>* out) {
        if (!Need(n)) return false;
        out->assign(p_ + at_, p_ + at_ + n);
        at_ += n;
        return true;
    }

private:
    bool Need(size_t n) {
        // at_ > n_ is tested first, because n_ - at_ is unsigned and would wrap to a huge number
        // after Align4 steps past the end.
        if (!ok_ || at_ > n_ || n_ - at_ < n) {
            ok_ = false;
            return false;
        }
        return true;
    }
    const uint8_t* p_;
    size_t n_;
    size_t at_ = 0;
    bool ok_ = true;
};

const char* PredefinedClass(WORD ordinal) {
    switch (ordinal) {
        case 0x80: return "Button";
        case 0x81: return "Edit";
        case 0x82: return "Static";
        case 0x83: return "ListBox";
        case 0x84: return "ScrollBar";
        case 0x85: return "ComboBox";
        default: return nullptr;
    }
}

}  // namespace

bool ParseTemplate(const uint8_t* bytes, size_t size, DialogDesc* out) {
    if (!bytes || !out) return false;
    Reader r(bytes, size);
    // Filled locally and moved to *out at the very end, so a refused template leaves the caller's
    // description as it was.
    DialogDesc d;
    WORD version = r.U16(), signature = r.U16();
    // In the plain layout these same two words are the low and high half of the style, hence the
    // else branch that puts them together again.
    d.extended = version == 1 && signature == 0xFFFF;
    if (d.extended) {
        d.helpId = r.U32();
        d.exStyle = r.U32();
        d.style = r.U32();
    } else {
        d.style = DWORD(version) | DWORD(signature) << 16;
        d.exStyle = r.U32();
    }
    WORD count = r.U16();
    d.x = static_cast<short>(r.U16());
    d.y = static_cast<short>(r.U16());
    d.cx = static_cast<short>(r.U16());
    d.cy = static_cast<short>(r.U16());
    d.menu = r.NameOrOrdinal();
    d.cls = r.NameOrOrdinal();
    d.caption = r.Str();
    if (d.style & DS_SETFONT) {
        d.pointSize = r.U16();
        if (d.extended) {
            d.weight = r.U16();
            d.italic = r.U8();
            d.charset = r.U8();
        }
        d.face = r.Str();
    }
    // Tested before the loop so that a count taken from a truncated header is not acted on.
    if (!r.ok()) return false;
    for (WORD i = 0; i < count; ++i) {
        ItemDesc it;
        r.Align4();
        if (d.extended) {
            it.helpId = r.U32();
            it.exStyle = r.U32();
            it.style = r.U32();
        } else {
            it.style = r.U32();
            it.exStyle = r.U32();
        }
        it.x = static_cast<short>(r.U16());
        it.y = static_cast<short>(r.U16());
        it.cx = static_cast<short>(r.U16());
        it.cy = static_cast<short>(r.U16());
        it.id = d.extended ? r.U32() : r.U16();
        NameOrId cls = r.NameOrOrdinal();
        if (!cls.present) return false;
        if (cls.isId) {
            const char* name = PredefinedClass(cls.id);
            if (!name) return false;
            it.cls = name;
        } else {
            it.cls = cls.name;
        }
        it.title = r.NameOrOrdinal();
        WORD extra = r.U16();
        // The plain layout's size word counts itself; the extended one counts the bytes only.
        size_t dataBytes = d.extended ? extra : (extra >= 2 ? extra - 2u : 0u);
        // With a size word of 6, the plain layout has 4 bytes of data here and the extended one
        // has 6.
        if (dataBytes && !r.Bytes(dataBytes, &it.data)) return false;
        if (!r.ok()) return false;
        d.items.push_back(std::move(it));
    }
    *out = std::move(d);
    return true;
}

}  // namespace kwplat::dlg
