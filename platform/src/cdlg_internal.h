// Private parts of the common dialogs and property sheets: a writer for dialog templates built
// in code (written field by field, little-endian, as a resource holds them) and the calling
// thread's extended error. Nothing outside platform/src includes it.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/dialog.h"
#include "platform/src/utf8.h"

namespace kwplat::cdlg {

// Predefined class ordinals of templates.
constexpr WORD kButton = 0x80, kEdit = 0x81, kStatic = 0x82, kListBox = 0x83, kScrollBar = 0x84, kComboBox = 0x85;

class TemplateBuilder {
public:
    TemplateBuilder(DWORD style, int cx, int cy, const std::string& caption) {
        U32(style | DS_SETFONT);
        U32(0);
        countAt_ = bytes_.size();
        U16(0);
        U16(0), U16(0), U16(static_cast<unsigned>(cx)), U16(static_cast<unsigned>(cy));
        U16(0), U16(0);
        Text(caption);
        U16(8);
        Text("MS Sans Serif");
    }
    // A control of a predefined class (by ordinal) or a registered one (by name).
    TemplateBuilder& Item(WORD cls, const std::string& text, int id, DWORD style, int x, int y, int cx, int cy) {
        Head(style, id, x, y, cx, cy);
        U16(0xFFFF), U16(cls);
        Tail(text);
        return *this;
    }
    TemplateBuilder& Item(const std::string& cls, const std::string& text, int id, DWORD style, int x, int y, int cx,
                          int cy) {
        Head(style, id, x, y, cx, cy);
        Text(cls);
        Tail(text);
        return *this;
    }
    const void* Data() const { return bytes_.data(); }
    size_t Size() const { return bytes_.size(); }

private:
    void Head(DWORD style, int id, int x, int y, int cx, int cy) {
        while (bytes_.size() % 4) bytes_.push_back(0);
        U32(style | WS_CHILD | WS_VISIBLE);
        U32(0);
        U16(static_cast<unsigned>(x)), U16(static_cast<unsigned>(y)), U16(static_cast<unsigned>(cx)),
            U16(static_cast<unsigned>(cy));
        U16(static_cast<unsigned>(id));
    }
    void Tail(const std::string& text) {
        Text(text);
        U16(0);  // no creation data
        ++count_;
        bytes_[countAt_] = static_cast<uint8_t>(count_ & 0xFF);
        bytes_[countAt_ + 1] = static_cast<uint8_t>(count_ >> 8);
    }
    void U16(unsigned v) {
        bytes_.push_back(static_cast<uint8_t>(v & 0xFF));
        bytes_.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
    }
    void U32(DWORD v) { U16(v & 0xFFFF), U16(v >> 16); }
    void Text(const std::string& utf8) {
        for (size_t i = 0; i < utf8.size();) {
            auto d = kwplat::utf8::Decode(reinterpret_cast<const unsigned char*>(utf8.data()) + i, utf8.size() - i);
            char32_t cp = d.ok ? d.cp : 0xFFFD;
            i += d.len ? d.len : 1;
            if (cp >= 0x10000) {
                cp -= 0x10000;
                U16(0xD800 + static_cast<unsigned>(cp >> 10));
                U16(0xDC00 + static_cast<unsigned>(cp & 0x3FF));
            } else {
                U16(static_cast<unsigned>(cp));
            }
        }
        U16(0);
    }
    std::vector<uint8_t> bytes_;
    size_t countAt_ = 0;
    unsigned count_ = 0;
};

// The calling thread's CommDlgExtendedError value.
void SetError(DWORD code);

// Paths of the file and folder dialogs: whether a path names a folder, and a path with "."
// and ".." steps and doubled or trailing separators removed ("/" stays "/").
bool IsDir(const std::string& path);
std::string Normalize(const std::string& path);

// Copies `text` into a caller's buffer of `size` bytes for the CDM_GET* style answers: the
// size needed (terminator included), copying only when it fits.
inline LRESULT AnswerText(const std::string& text, WPARAM size, LPARAM buffer) {
    LRESULT need = static_cast<LRESULT>(text.size() + 1);
    if (buffer && size >= text.size() + 1) memcpy(reinterpret_cast<char*>(buffer), text.c_str(), text.size() + 1);
    return need;
}

}  // namespace kwplat::cdlg
