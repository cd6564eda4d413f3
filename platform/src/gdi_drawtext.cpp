// DrawTextA: formatted text in a rectangle: horizontal and vertical alignment, single line,
// line breaks and word wrapping, tab expansion, '&' mnemonics, end/word/path ellipses (with
// DT_MODIFYSTRING), clipping and DT_CALCRECT. Glyphs and measuring come from gdi_text.cpp.
// Load: labels, list items and tips on every paint; strings of up to a few hundred bytes.
#include <algorithm>
#include <cstring>
#include <string>

#include "platform/src/gdi_internal.h"

namespace kwplat::gdi {
namespace {

// One output line after markers are removed. `underline` indexes into `text`, so whatever cuts or
// moves the text must shift the index or reset it to -1.
struct Line {
    std::string text;
    int underline = -1;  // byte index of the mnemonic character, -1 none
};

// Measures text the same way for wrapping, ellipses, alignment and drawing. It holds a plain DC
// pointer, valid only while DrawTextA keeps its DCRef, and `tabWidth` must be at least 1 because
// Width divides by it.
struct Layout {
    DC* dc;
    bool tabs;
    int tabWidth;
    int Width(const std::string& s) const {
        if (!tabs) return TextWidth(*dc, s.data(), static_cast<int>(s.size()));
        int x = 0;
        size_t start = 0;
        for (;;) {
            size_t tab = s.find('\t', start);
            std::string part = s.substr(start, tab == std::string::npos ? std::string::npos : tab - start);
            x += TextWidth(*dc, part.data(), static_cast<int>(part.size()));
            if (tab == std::string::npos) return x;
            // Moves to the next tab stop strictly past x: with stops every 48 pixels, 50 becomes
            // 96, and so does 48.
            x = (x / tabWidth + 1) * tabWidth;
            start = tab + 1;
        }
    }
};

// Tests for UTF-8 continuation bytes (binary 10xxxxxx), so cuts don't split a character; the end
// of the string counts as a boundary.
bool IsCharStart(const std::string& s, size_t i) {
    return i >= s.size() || (static_cast<unsigned char>(s[i]) & 0xC0) != 0x80;
}

// The longest prefix (at a character boundary) whose width with `suffix` fits `width`.
size_t FitPrefix(const Layout& lay, const std::string& s, const std::string& suffix, int width) {
    // Stays 0 when not even one character fits beside the suffix, so callers must cope with an
    // empty prefix.
    size_t best = 0;
    for (size_t n = 1; n <= s.size(); ++n) {
        if (!IsCharStart(s, n)) continue;
        if (lay.Width(s.substr(0, n) + suffix) <= width)
            best = n;
        else
            break;
    }
    return best;
}

// Shortens a line only if it is too wide. The path form is tried first, and falls through to
// cutting at the end when the last component doesn't fit or there is no usable separator.
void Ellipsize(const Layout& lay, Line& line, UINT fmt, int width) {
    if (lay.Width(line.text) <= width) return;
    const std::string dots = "...";
    std::string& s = line.text;
    if (fmt & DT_PATH_ELLIPSIS) {
        size_t sep = s.find_last_of("\\/");
        if (sep != std::string::npos && sep > 0) {
            std::string head = s.substr(0, sep), tail = s.substr(sep);
            if (lay.Width(dots + tail) <= width) {
                // The cut comes out of the directory part: "C:\dir\file.txt" splits into "C:\dir"
                // and "\file.txt", and only the first loses characters.
                size_t n = FitPrefix(lay, head, dots + tail, width);
                s = head.substr(0, n) + dots + tail;
                if (line.underline >= static_cast<int>(n)) line.underline = -1;
                return;
            }
            s = dots + tail;  // even the file name is too long: shorten it at its end
            line.underline = -1;
        }
    }
    size_t n = FitPrefix(lay, s, dots, width);
    if (fmt & DT_WORD_ELLIPSIS) {
        // Backs up to a word end if the cut falls inside a word: "Hello world" cut at n = 8 finds
        // the blank at 5 and gives "Hello...". Without an earlier blank the word itself is cut.
        size_t space = s.rfind(' ', n);
        if (space != std::string::npos && space > 0 && n < s.size() && s[n] != ' ') n = space;
        while (n > 0 && s[n - 1] == ' ') --n;
    }
    // With n = 0 the dots alone remain, even if they are wider than the rectangle.
    s = s.substr(0, n) + dots;
    if (line.underline >= static_cast<int>(n)) line.underline = -1;
}

// Splits a paragraph into lines no wider than `width`, breaking after blanks; a word wider
// than the line stays whole on its own line.
void Wrap(const Layout& lay, const Line& para, int width, std::vector<Line>& out) {
    const std::string& s = para.text;
    size_t start = 0;
    while (start < s.size()) {
        size_t end = start, lastBreak = std::string::npos;
        while (end < s.size()) {
            size_t next = end + 1;
            while (next < s.size() && !IsCharStart(s, next)) ++next;
            // The `end > start` test accepts the first character whatever its width, so each pass
            // consumes something and the outer loop ends.
            if (lay.Width(s.substr(start, next - start)) > width && end > start) break;
            if (s[end] == ' ' || s[end] == '\t') lastBreak = end;
            end = next;
        }
        size_t cut = end;
        // For "one two three" with room for "one two t", end is 9 and lastBreak 7, so cut is 8:
        // this line becomes "one two" and the next starts at "three".
        if (end < s.size() && lastBreak != std::string::npos && lastBreak >= start)
            cut = lastBreak + 1;
        else if (end < s.size() && lastBreak == std::string::npos) {
            // No blank: keep the word whole up to the next blank.
            while (cut < s.size() && s[cut] != ' ') ++cut;
        }
        Line l;
        l.text = s.substr(start, cut - start);
        while (!l.text.empty() && l.text.back() == ' ') l.text.pop_back();
        // Only the line whose byte range holds the mnemonic gets it, rebased to that line's start.
        if (para.underline >= static_cast<int>(start) && para.underline < static_cast<int>(cut))
            l.underline = para.underline - static_cast<int>(start);
        out.push_back(std::move(l));
        start = cut;
        while (start < s.size() && s[start] == ' ') ++start;
    }
    // An empty paragraph skips the loop but must still take up one line of height.
    if (s.empty()) out.push_back(Line{});
}

// Removes the '&' mnemonic markers; "&&" stands for one '&'.
Line StripPrefix(const std::string& s, bool hide) {
    Line l;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '&' && i + 1 < s.size()) {
            ++i;
            if (s[i] != '&' && !hide) l.underline = static_cast<int>(l.text.size());
        } else if (s[i] == '&') {
            continue;
        }
        l.text.push_back(s[i]);
    }
    return l;
}

}  // namespace
}  // namespace kwplat::gdi

using namespace kwplat::gdi;

extern "C" {

int DrawTextA(HDC hdc, LPCSTR text, int length, LPRECT rect, UINT fmt) {
    // Keeps the DC and its surface store locked until return; the locks are recursive, so calls
    // below can take them again on this thread.
    auto dc = GetDC(hdc);
    if (!dc || !rect || !text) return 0;
    bool terminated = length < 0;
    if (length < 0) length = static_cast<int>(std::strlen(text));
    std::string src(text, static_cast<size_t>(length));
    TEXTMETRICA tm;
    FontMetrics(*dc, &tm);
    int lineH = tm.tmHeight + ((fmt & DT_EXTERNALLEADING) ? tm.tmExternalLeading : 0);
    Layout lay{dc.get(), (fmt & DT_EXPANDTABS) != 0, std::max(1, static_cast<int>(tm.tmAveCharWidth) * 8)};
    int width = rect->right - rect->left;

    // Paragraphs, then lines.
    std::vector<Line> paras;
    if (fmt & DT_SINGLELINE) {
        paras.push_back(Line{src, -1});
    } else {
        size_t start = 0;
        for (;;) {
            size_t nl = src.find('\n', start);
            std::string p = src.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
            if (!p.empty() && p.back() == '\r') p.pop_back();
            paras.push_back(Line{p, -1});
            if (nl == std::string::npos) break;
            start = nl + 1;
        }
        // A final line break adds no extra line: "a\nb\n" gives two paragraphs, while an empty
        // string keeps its single empty one.
        if (paras.size() > 1 && paras.back().text.empty()) paras.pop_back();
    }
    std::vector<Line> lines;
    for (Line& p : paras) {
        // Markers go before wrapping and measuring, so widths and underline indices refer to the
        // text as displayed.
        if (!(fmt & DT_NOPREFIX)) p = StripPrefix(p.text, (fmt & DT_HIDEPREFIX) != 0);
        if ((fmt & DT_WORDBREAK) && !(fmt & DT_SINGLELINE))
            Wrap(lay, p, width, lines);
        else
            lines.push_back(p);
    }
    if (fmt & (DT_END_ELLIPSIS | DT_WORD_ELLIPSIS | DT_PATH_ELLIPSIS)) {
        for (Line& l : lines) Ellipsize(lay, l, fmt, width);
        if ((fmt & DT_MODIFYSTRING) && lines.size() == 1) {
            // Written back only within the caller's buffer: its length, plus the
            // terminator when the text was given as a terminated string.
            const std::string& out = lines.front().text;
            size_t room = static_cast<size_t>(length);
            // Shortening can lengthen the bytes: "WW" reduced to "..." is cut to two dots here.
            size_t n = std::min(out.size(), room);
            char* buf = const_cast<char*>(text);
            std::memcpy(buf, out.data(), n);
            if (terminated) buf[n] = '\0';
        }
    }
    int maxW = 0;
    for (const Line& l : lines) maxW = std::max(maxW, lay.Width(l.text));
    int textH = lineH * static_cast<int>(lines.size());
    if (fmt & DT_CALCRECT) {
        // Word-wrapped text keeps the caller's width unless some line, such as one long word,
        // exceeds it.
        if ((fmt & DT_SINGLELINE) || !(fmt & DT_WORDBREAK) || maxW > width) rect->right = rect->left + maxW;
        rect->bottom = rect->top + textH;
        return textH;
    }
    int y = rect->top;
    if (fmt & DT_SINGLELINE) {
        if (fmt & DT_VCENTER)
            y = rect->top + (rect->bottom - rect->top - lineH) / 2;
        else if (fmt & DT_BOTTOM)
            y = rect->bottom - lineH;
    }
    bool clip = !(fmt & DT_NOCLIP);
    if (clip) {
        SaveDC(hdc);
        IntersectClipRect(hdc, rect->left, rect->top, rect->right, rect->bottom);
    }
    for (const Line& l : lines) {
        int w = lay.Width(l.text);
        int x = rect->left;
        if (fmt & DT_CENTER)
            x = rect->left + (width - w) / 2;
        else if (fmt & DT_RIGHT)
            x = rect->right - w;
        if (!lay.tabs) {
            DrawTextRun(*dc, x, y, l.text.data(), static_cast<int>(l.text.size()), l.underline);
        } else {
            size_t start = 0;
            for (;;) {
                size_t tab = l.text.find('\t', start);
                size_t end = tab == std::string::npos ? l.text.size() : tab;
                // Measures everything before this piece, tabs included, so the piece starts on the
                // tab stop that Width counted.
                int off = lay.Width(l.text.substr(0, start));
                DrawTextRun(*dc, x + off, y, l.text.data() + start, static_cast<int>(end - start),
                            l.underline - static_cast<int>(start));
                if (tab == std::string::npos) break;
                start = tab + 1;
            }
        }
        y += lineH;
    }
    if (clip) RestoreDC(hdc, -1);
    // The loop has moved y one line on, so it is taken back. A 14-pixel line centred in 20 pixels
    // starts at 3, and the result is 17, the distance from the rectangle's top to the text's
    // bottom.
    int top = (fmt & DT_SINGLELINE) && (fmt & (DT_VCENTER | DT_BOTTOM)) ? y - lineH - rect->top : 0;
    return top + textH;
}

}  // extern "C"
