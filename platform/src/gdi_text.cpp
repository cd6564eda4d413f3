// Fonts and text output: LOGFONTA resolved through fontconfig (the classic dialog and UI
// faces map to DejaVu Sans, fixed faces to DejaVu Sans Mono, serif faces to DejaVu Serif),
// glyphs rendered by FreeType and cached per font instance, metrics, extents, TextOutA and
// ExtTextOutA. Text is UTF-8 (the layer's ANSI code page). Not DrawTextA's layout
// (gdi_drawtext.cpp). Load: every label of every paint; glyphs are rendered once per size.
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_SYNTHESIS_H
#include FT_TRUETYPE_TABLES_H
#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <unordered_map>

#include "platform/src/gdi_internal.h"

namespace kwplat::gdi {

// One rendered character in pixels. left runs from the pen to the bitmap's left edge and top from
// the baseline up to its first row, so drawing starts at (pen + left, baseline - top). A glyph
// with w or h of 0 has no ink but may still have an advance.
struct Glyph {
    std::vector<uint8_t> cover;  // coverage 0..255, w x h
    int w = 0, h = 0, left = 0, top = 0, advance = 0;
};

// A LOGFONTA resolved to an open face at one pixel size, with its metrics and rendered glyphs.
// Fonts whose cache keys match share one instance, so its contents are used only under TextMutex.
// Underline and strikeout flags are not here: they stay in the LOGFONTA and are read at drawing
// time.
struct FontInstance {
    FT_Face face = nullptr;
    int em = 11;
    int escapement = 0;  // tenths of a degree counter-clockwise, within (-3600, 3600)
    bool synthBold = false, synthItalic = false, mono = false;
    int ascent = 0, descent = 0, aveWidth = 0, maxWidth = 0;
    // Pixel distances from the baseline: underlinePos goes down, strikePos goes up. Both lines use
    // underlineThick.
    int underlinePos = 1, underlineThick = 1, strikePos = 3;
    bool fixedPitch = false;
    std::unordered_map<uint32_t, Glyph> glyphs;
};

namespace {

// Guards the instance cache, each Font's inst pointer, the glyph maps and the FreeType faces. It
// is not recursive: TextWidth, DrawTextRun, FontMetrics and TextOutCore take it themselves and
// must not be called with it held, while InstanceOf, GlyphFor and RunWidth expect it to be held
// already.
std::mutex& TextMutex() {
    static std::mutex m;
    return m;
}

// Starts FreeType once, on first use. A failed start leaves a null library for the rest of the
// process, which Instance checks before opening a face.
FT_Library Library() {
    static FT_Library lib = [] {
        FT_Library l = nullptr;
        if (FT_Init_FreeType(&l) != 0) return static_cast<FT_Library>(nullptr);
        return l;
    }();
    return lib;
}

std::string Lower(const char* s) {
    std::string r;
    // The cast to unsigned char is needed because tolower is undefined for negative values, which
    // bytes above 0x7F would be where char is signed.
    for (; *s; ++s) r.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(*s))));
    return r;
}

// The faces the program's dialogs and controls name, and what stands in for them here.
std::string FamilyFor(const LOGFONTA& lf) {
    // One byte longer than lfFaceName and zeroed, so the name is terminated even when the field is
    // filled to its last byte.
    char name[LF_FACESIZE + 1] = {};
    std::memcpy(name, lf.lfFaceName, LF_FACESIZE);
    std::string n = Lower(name);
    static const char* const mono[] = {"courier", "courier new", "fixedsys", "terminal", "lucida console", "consolas"};
    static const char* const serif[] = {"times", "times new roman", "ms serif", "georgia"};
    for (const char* m : mono)
        if (n == m) return "DejaVu Sans Mono";
    for (const char* s : serif)
        if (n == s) return "DejaVu Serif";
    // Without a face name only the pitch bits, the low two of lfPitchAndFamily, choose between the
    // fixed and the proportional face.
    if (n.empty()) return (lf.lfPitchAndFamily & 3) == FIXED_PITCH ? "DejaVu Sans Mono" : "DejaVu Sans";
    static const char* const sans[] = {"ms sans serif",        "ms shell dlg", "ms shell dlg 2", "tahoma",  "arial",
                                       "microsoft sans serif", "system",       "segoe ui",       "verdana", "helvetica",
                                       "small fonts",          "arial black"};
    for (const char* s : sans)
        if (n == s) return "DejaVu Sans";
    // An unlisted name is passed on as the caller spelled it, so an installed font of that family
    // can still be found; FindFace adds DejaVu Sans behind it.
    return name;
}

// The face file found, with the weight and slant it really has. Instance compares these with what
// was asked to decide whether bold or italic must be imitated; the zero defaults count as light
// and upright.
struct Match {
    std::string file;
    int index = 0;
    int weight = 0;
    int slant = 0;
};

Match FindFace(const std::string& family, bool bold, bool italic) {
    Match m;
    // fontconfig's configuration is released at exit so that it does not outlive the process
    // as an unfreed parse (leak checkers report it otherwise).
    static bool inited = [] {
        if (!FcInit()) return false;
        std::atexit(FcFini);
        return true;
    }();
    if (inited) {
        FcPattern* pat = FcPatternCreate();
        FcPatternAddString(pat, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
        // Families are tried in the order added, so this one serves only when the requested family
        // has no match.
        FcPatternAddString(pat, FC_FAMILY, reinterpret_cast<const FcChar8*>("DejaVu Sans"));
        FcPatternAddInteger(pat, FC_WEIGHT, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
        FcPatternAddInteger(pat, FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
        // FcFontMatch expects a pattern that has been through both substitutions: the
        // configuration's rules first, then the defaults for whatever is still unset.
        FcConfigSubstitute(nullptr, pat, FcMatchPattern);
        FcDefaultSubstitute(pat);
        FcResult res;
        FcPattern* found = FcFontMatch(nullptr, pat, &res);
        if (found) {
            FcChar8* file = nullptr;
            // The string belongs to the found pattern, so it is copied into m.file before that
            // pattern is destroyed below.
            if (FcPatternGetString(found, FC_FILE, 0, &file) == FcResultMatch) m.file = reinterpret_cast<char*>(file);
            FcPatternGetInteger(found, FC_INDEX, 0, &m.index);
            FcPatternGetInteger(found, FC_WEIGHT, 0, &m.weight);
            FcPatternGetInteger(found, FC_SLANT, 0, &m.slant);
            FcPatternDestroy(found);
        }
        FcPatternDestroy(pat);
    }
    if (m.file.empty()) m.file = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
    return m;
}

// Converts font design units to pixels, rounded to nearest: 1901 units at em 11 and 2048 units per
// em give 10.2, so 10. A face that reports no units per em is taken as 2048, which also avoids
// dividing by zero.
int Scale(long units, int em, int upem) {
    return static_cast<int>(std::lround(static_cast<double>(units) * em / (upem > 0 ? upem : 2048)));
}

// Finds or builds the instance for a LOGFONTA. The caller must hold TextMutex, as the cache is a
// plain static map. Entries are not removed, so a face once opened stays open and later fonts with
// the same key reuse its glyphs.
std::shared_ptr<FontInstance> Instance(const LOGFONTA& lf) {
    static std::map<std::string, std::shared_ptr<FontInstance>> cache;
    bool bold = lf.lfWeight >= FW_SEMIBOLD;
    bool italic = lf.lfItalic != 0;
    bool mono = lf.lfQuality == NONANTIALIASED_QUALITY;
    std::string family = FamilyFor(lf);
    const int width = std::min(std::abs(static_cast<int>(lf.lfWidth)), 1000);
    // The key must hold everything that changes glyphs or metrics; a new attribute that affects
    // them has to be added here, or fonts that differ would share an instance. Weight counts only
    // as bold or not, so 700 and 900 share one entry.
    std::string key = family + "|" + std::to_string(lf.lfHeight) + "|" + std::to_string(width) + "|" +
                      std::to_string(lf.lfEscapement % 3600) + "|" + std::to_string(bold) + std::to_string(italic) +
                      std::to_string(mono);
    auto it = cache.find(key);
    if (it != cache.end()) return it->second;
    auto inst = std::make_shared<FontInstance>();
    Match m = FindFace(family, bold, italic);
    // If the matched file cannot be opened, DejaVu Sans is tried by path. If that fails too the
    // face stays null: metrics then come from the fixed defaults below and glyphs are empty with
    // no advance.
    if (!Library() || FT_New_Face(Library(), m.file.c_str(), m.index, &inst->face) != 0) {
        inst->face = nullptr;
        if (Library()) FT_New_Face(Library(), "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 0, &inst->face);
    }
    // Bold is imitated only when the matched face is lighter than demibold, and italic only when
    // it is upright; otherwise a real bold or italic face would get the effect twice.
    inst->synthBold = bold && m.weight < FC_WEIGHT_DEMIBOLD;
    inst->synthItalic = italic && m.slant == FC_SLANT_ROMAN;
    inst->mono = mono;
    inst->escapement = static_cast<int>(lf.lfEscapement % 3600);
    FT_Face f = inst->face;
    int upem = f ? f->units_per_EM : 2048;
    // FreeType gives the descender as a negative number below the baseline; here descent is a
    // positive distance, hence the sign change.
    long winAscent = f ? f->ascender : 1901, winDescent = f ? -f->descender : 483;
    long ulPos = -150, ulThick = 90, strike = 530;
    if (f) {
        // The OS/2 table's Windows ascent and descent replace the general ones when they are not
        // zero, since they set the cell height that positive lfHeight values refer to.
        if (auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(f, FT_SFNT_OS2))) {
            if (os2->usWinAscent) winAscent = os2->usWinAscent;
            if (os2->usWinDescent) winDescent = os2->usWinDescent;
            strike = os2->yStrikeoutPosition;
            inst->aveWidth = os2->xAvgCharWidth;  // scaled below
        }
        ulPos = f->underline_position;
        ulThick = f->underline_thickness;
        inst->fixedPitch = FT_IS_FIXED_WIDTH(f);
    }
    // Negative heights give the character height, positive ones the cell height.
    int em = 11;
    // A height of -11 gives em 11 directly. A height of 16 with ascent 1901, descent 483 and 2048
    // units per em gives 16 * 2048 / 2384 = 13.7, so em 14. A height of 0 keeps 11.
    if (lf.lfHeight < 0)
        em = -lf.lfHeight;
    else if (lf.lfHeight > 0)
        em = static_cast<int>(std::lround(static_cast<double>(lf.lfHeight) * upem / (winAscent + winDescent)));
    em = std::clamp(em, 1, 1000);
    inst->em = em;
    inst->ascent = Scale(winAscent, em, upem);
    // For a cell height the descent takes what the ascent leaves, so rounding cannot change the
    // total: height 16 with ascent 13 gives descent 3.
    inst->descent = lf.lfHeight > 0 ? std::max(0, lf.lfHeight - inst->ascent) : Scale(winDescent, em, upem);
    // A width asks for that average character width: the glyphs are stretched or narrowed
    // across, their height kept.
    const long aveUnits = inst->aveWidth ? inst->aveWidth : upem / 2;
    int xEm = em;
    // Finds the horizontal em at which the average character gets the requested width: width 10
    // with an average of 1024 units in 2048 gives 20. The vertical em is not touched.
    if (width > 0) xEm = std::clamp(static_cast<int>(std::lround(static_cast<double>(width) * upem / aveUnits)), 1, 4000);
    // From here aveWidth is in pixels; until now it held font units from the OS/2 table.
    inst->aveWidth = width > 0 ? width : std::max(1, Scale(aveUnits, em, upem));
    // At least one pixel, so that at small sizes the lines neither vanish nor fall onto the
    // baseline.
    inst->underlinePos = std::max(1, Scale(-ulPos, em, upem));
    inst->underlineThick = std::max(1, Scale(ulThick, em, upem));
    inst->strikePos = std::max(1, Scale(strike, em, upem));
    if (f) {
        // The face belongs to this instance alone, so the size set here holds for each glyph
        // loaded later.
        FT_Set_Pixel_Sizes(f, static_cast<FT_UInt>(xEm), static_cast<FT_UInt>(em));
        // FreeType sizes are in 1/64 pixel; adding 63 before the shift rounds up.
        inst->maxWidth = static_cast<int>((f->size->metrics.max_advance + 63) >> 6);
    }
    // Stored even when no face could be opened, so the failed search is not repeated for each new
    // font with this key.
    cache[key] = inst;
    return inst;
}

// Returns the glyph from the instance's cache, rendering it on first use. The reference stays
// valid while other glyphs are added, because unordered_map does not move its elements. Failures
// are cached too, as an empty glyph. The caller must hold TextMutex.
const Glyph& GlyphFor(FontInstance& inst, uint32_t cp) {
    auto it = inst.glyphs.find(cp);
    if (it != inst.glyphs.end()) return it->second;
    Glyph g;
    FT_Face f = inst.face;
    if (f) {
        FT_UInt index = FT_Get_Char_Index(f, cp);
        // Index 0 means the face lacks the character, so a question mark is shown in its place.
        // Control characters are left alone, as they are not drawn.
        if (index == 0 && cp >= 0x20) index = FT_Get_Char_Index(f, '?');
        FT_Int32 flags = inst.mono ? (FT_LOAD_DEFAULT | FT_LOAD_TARGET_MONO) : FT_LOAD_DEFAULT;
        if (FT_Load_Glyph(f, index, flags) == 0) {
            // Both effects change the outline, so they must come before rendering. Emboldening
            // also widens the advance, which is why the advance is read after it.
            if (inst.synthItalic) FT_GlyphSlot_Oblique(f->glyph);
            if (inst.synthBold) FT_GlyphSlot_Embolden(f->glyph);
            // Rounds 1/64 pixels to the nearest whole one: 416 is 6.5 pixels and gives (416 + 32)
            // >> 6 = 7.
            g.advance = static_cast<int>((f->glyph->advance.x + 32) >> 6);
            if (cp < 0x20)
                g.advance = 0;  // control characters take no room
            else if (FT_Render_Glyph(f->glyph, inst.mono ? FT_RENDER_MODE_MONO : FT_RENDER_MODE_NORMAL) == 0) {
                const FT_Bitmap& bm = f->glyph->bitmap;
                g.w = static_cast<int>(bm.width);
                g.h = static_cast<int>(bm.rows);
                g.left = f->glyph->bitmap_left;
                g.top = f->glyph->bitmap_top;
                g.cover.resize(static_cast<size_t>(g.w) * g.h);
                for (int y = 0; y < g.h; ++y) {
                    // Rows lie pitch bytes apart, which can differ from the width because of
                    // padding or bit packing, so the bitmap is copied row by row into a tight w x
                    // h array.
                    const unsigned char* row = bm.buffer + static_cast<ptrdiff_t>(y) * bm.pitch;
                    for (int x = 0; x < g.w; ++x) {
                        // A monochrome bitmap packs eight pixels in a byte, leftmost in the
                        // highest bit: x = 10 is byte 1, shifted right by 5. Bits become 0 or 255,
                        // so the drawing code handles both kinds alike.
                        uint8_t v = bm.pixel_mode == FT_PIXEL_MODE_MONO
                                        ? (((row[x >> 3] >> (7 - (x & 7))) & 1) ? 255 : 0)
                                        : row[x];
                        g.cover[static_cast<size_t>(y) * g.w + x] = v;
                    }
                }
            }
        }
    }
    return inst.glyphs.emplace(cp, std::move(g)).first->second;
}

// One decoded character: its code point and its bytes in the string.
struct Char {
    uint32_t cp;
    int at, len;
};

// Splits UTF-8 into characters without losing bytes: each byte belongs to exactly one Char, in
// order. Per-byte arrays such as dx can therefore be indexed through at and len.
std::vector<Char> Decode(const char* s, int n) {
    std::vector<Char> out;
    int i = 0;
    while (i < n) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        // The lead byte's high bits give the length: 110 means 2, 1110 means 3, 11110 means 4.
        // Anything else, a lone continuation byte included, counts as one byte.
        int len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
        // The mask keeps the lead byte's payload bits. For C3 A9 that is C3 & 1F = 3, and the loop
        // then forms (3 << 6) | 29 = E9 in hexadecimal.
        uint32_t cp = len == 1 ? c : c & (0x7F >> len);
        // A sequence cut off by the end of the text fails here, before any byte past n is read.
        bool ok = i + len <= n;
        for (int k = 1; ok && k < len; ++k) {
            unsigned char t = static_cast<unsigned char>(s[i + k]);
            if ((t & 0xC0) != 0x80)
                ok = false;
            else
                cp = (cp << 6) | (t & 0x3F);
        }
        // Only the lead byte is consumed, so the bytes after it are decoded afresh: C3 41 yields
        // U+00C3 and then the letter A.
        if (!ok) {
            len = 1;
            cp = c;  // a stray byte shows as its Latin-1 character
        }
        out.push_back(Char{cp, i, len});
        i += len;
    }
    return out;
}

// Resolves the selected font on its first use rather than at creation, and keeps the result in the
// Font. It writes shared state, so TextMutex must be held.
FontInstance& InstanceOf(DC& dc) {
    Font& font = *dc.st.font;
    if (!font.inst) font.inst = Instance(font.lf);
    return *font.inst;
}

// Blends ink of coverage `a` (1..255) into one pixel; a monochrome target takes it whole or not.
void BlendInk(uint32_t& d, uint32_t color, int a, bool mono) {
    if (mono) {
        if (a >= 128) d = color;
        return;
    }
    const uint32_t v = d;
    int r = static_cast<int>((v >> 16) & 0xFF), g = static_cast<int>((v >> 8) & 0xFF), b = static_cast<int>(v & 0xFF);
    // Moves each channel a/255 of the way to the ink colour: from 255 to 0 with a = 128 gives 127,
    // and a = 255 gives the ink colour exactly.
    r += (static_cast<int>((color >> 16) & 0xFF) - r) * a / 255;
    g += (static_cast<int>((color >> 8) & 0xFF) - g) * a / 255;
    b += (static_cast<int>(color & 0xFF) - b) * a / 255;
    d = (static_cast<uint32_t>(r) << 16) | (static_cast<uint32_t>(g) << 8) | static_cast<uint32_t>(b);
}

// Draws glyphs with the baseline at `baseY` starting at `x` (surface coordinates), clipped
// to the DC and to `extra` when given. Advances come from dx (per byte) when given.
void RenderRun(DC& dc, FontInstance& inst, int x, int baseY, const std::vector<Char>& chars, const INT* dx,
               const RECT* extra, int underlineIndex) {
    uint32_t color = ToPixel(dc.st.textColor);
    bool mono = dc.monochrome();
    if (mono) color = ToMono(color);
    int pen = x;
    // Applies the optional extra rectangle first and then the DC's own clipping. Glyphs and lines
    // alike are drawn through it.
    auto clipFill = [&](const RECT& r, auto&& fn) {
        RECT rr = r;
        if (extra && !Intersect(rr, *extra, &rr)) return;
        ForEachClipped(dc, rr, fn);
    };
    for (size_t ci = 0; ci < chars.size(); ++ci) {
        const Char& c = chars[ci];
        const Glyph& g = GlyphFor(inst, c.cp);
        int gx = pen + g.left, gy = baseY - g.top;
        if (g.w > 0 && g.h > 0) {
            clipFill(RECT{gx, gy, gx + g.w, gy + g.h}, [&](const RECT& piece) {
                for (int y = piece.top; y < piece.bottom; ++y) {
                    // The signed cast matters: a bottom-up DIB has a negative stride, so the row
                    // offset can be negative.
                    uint32_t* d = dc.surface.pixels + static_cast<ptrdiff_t>(y) * dc.surface.stride;
                    // Subtracting gy and gx turns surface positions back into glyph positions.
                    // They stay within the bitmap because each piece is a part of the glyph's own
                    // box.
                    const uint8_t* cov = &g.cover[static_cast<size_t>(y - gy) * g.w];
                    for (int xx = piece.left; xx < piece.right; ++xx)
                        if (int a = cov[xx - gx]) BlendInk(d[xx], color, a, mono);
                }
            });
        }
        int adv = g.advance;
        // dx has one entry per byte, so a multi-byte character moves the pen by the sum of its
        // entries: 7 and 0 for a two-byte character move it by 7.
        if (dx) {
            adv = 0;
            for (int k = 0; k < c.len; ++k) adv += dx[c.at + k];
        }
        // Done before the pen moves on, since the mnemonic's line spans just this character's
        // advance.
        if (static_cast<int>(ci) == underlineIndex) {
            int uy = baseY + inst.underlinePos;
            clipFill(RECT{pen, uy, pen + adv, uy + inst.underlineThick},
                     [&](const RECT& p) { PatRect(dc.surface, p, SolidPattern(color), 0xF0, false); });
        }
        pen += adv;
    }
    const LOGFONTA& lf = dc.st.font->lf;
    // Font lines are drawn once over the whole run, from its start to the final pen position, so
    // they also cover gaps opened by dx.
    if (lf.lfUnderline) {
        int uy = baseY + inst.underlinePos;
        clipFill(RECT{x, uy, pen, uy + inst.underlineThick},
                 [&](const RECT& p) { PatRect(dc.surface, p, SolidPattern(color), 0xF0, false); });
    }
    if (lf.lfStrikeOut) {
        int sy = baseY - inst.strikePos;
        clipFill(RECT{x, sy, pen, sy + inst.underlineThick},
                 [&](const RECT& p) { PatRect(dc.surface, p, SolidPattern(color), 0xF0, false); });
    }
}

// Sums the natural advances, rendering and caching glyphs not yet seen. Ink that overhangs the
// last advance is not counted.
int RunWidth(FontInstance& inst, const std::vector<Char>& chars) {
    int w = 0;
    for (const Char& c : chars) w += GlyphFor(inst, c.cp).advance;
    return w;
}

// Text along a turned baseline (the font's escapement). The run is laid out unturned into a
// coverage mask of its cell (`width` across, baseline at the ascent, with the font's lines);
// each target pixel then takes the mask pixel its centre maps back onto, so quarter turns copy
// the glyphs exactly. (rx, ry) is the reference point on the surface and (uRef, vRef) the same
// point in the cell. An opaque background fills the turned cell.
void RenderTurned(DC& dc, FontInstance& inst, int rx, int ry, int uRef, int vRef, const std::vector<Char>& chars,
                  const INT* dx, int width, const RECT* extra, bool opaque) {
    // At least one pixel each way, so an empty run still gets a valid mask.
    const int w = std::max(width, 1), h = std::max(inst.ascent + inst.descent, 1);
    std::vector<uint8_t> mask(static_cast<size_t>(w) * h, 0);
    auto line = [&](int x0, int x1, int y0, int thick) {
        for (int y = std::max(y0, 0); y < std::min(y0 + thick, h); ++y)
            for (int x = std::max(x0, 0); x < std::min(x1, w); ++x) mask[static_cast<size_t>(y) * w + x] = 255;
    };
    int pen = 0;
    for (const Char& c : chars) {
        const Glyph& g = GlyphFor(inst, c.cp);
        const int gx = pen + g.left, gy = inst.ascent - g.top;
        // The loop bounds cut the glyph to the mask, so ink outside the cell is dropped rather
        // than written out of range.
        for (int y = std::max(0, -gy); y < g.h && gy + y < h; ++y)
            for (int x = std::max(0, -gx); x < g.w && gx + x < w; ++x) {
                uint8_t& m = mask[static_cast<size_t>(gy + y) * w + gx + x];
                // Taking the larger value keeps the ink of a neighbour whose box overlaps this
                // one; plain assignment would erase it with zeros.
                m = std::max(m, g.cover[static_cast<size_t>(y) * g.w + x]);
            }
        int adv = g.advance;
        if (dx) {
            adv = 0;
            for (int k = 0; k < c.len; ++k) adv += dx[c.at + k];
        }
        pen += adv;
    }
    const LOGFONTA& lf = dc.st.font->lf;
    if (lf.lfUnderline) line(0, pen, inst.ascent + inst.underlinePos, inst.underlineThick);
    if (lf.lfStrikeOut) line(0, pen, inst.ascent - inst.strikePos, inst.underlineThick);

    // Along the baseline the cell runs (cos, -sin) on the surface (y grows downwards), from
    // its top to its bottom (sin, cos).
    double co, si;
    // Quarter turns use exact integers because cos and sin of a rounded angle are not exactly 0 or
    // 1, and the error could push a sample into the next mask pixel.
    if (inst.escapement % 900 == 0) {
        static const int kCos[] = {1, 0, -1, 0}, kSin[] = {0, 1, 0, -1};
        // Brings negative turns into 0..3: -900 gives -1, then 3, which is cosine 0 and sine -1.
        const int q = ((inst.escapement / 900) % 4 + 4) % 4;
        co = kCos[q];
        si = kSin[q];
    } else {
        const double a = inst.escapement * 3.14159265358979323846 / 1800.0;
        co = std::cos(a);
        si = std::sin(a);
    }
    // The four turned corners give the bounding box. At 900 with the reference at the cell's top
    // left, a 20 x 10 cell spans rx to rx + 10 and ry - 20 to ry, so the text reads upwards.
    double minX = 1e9, minY = 1e9, maxX = -1e9, maxY = -1e9;
    for (int cu : {0, w})
        for (int cv : {0, h}) {
            const double px = rx + (cu - uRef) * co + (cv - vRef) * si;
            const double py = ry - (cu - uRef) * si + (cv - vRef) * co;
            minX = std::min(minX, px);
            maxX = std::max(maxX, px);
            minY = std::min(minY, py);
            maxY = std::max(maxY, py);
        }
    RECT box{static_cast<int>(std::floor(minX)), static_cast<int>(std::floor(minY)), static_cast<int>(std::ceil(maxX)),
             static_cast<int>(std::ceil(maxY))};
    if (extra && !Intersect(box, *extra, &box)) return;
    uint32_t color = ToPixel(dc.st.textColor), back = ToPixel(dc.st.bkColor);
    const bool mono = dc.monochrome();
    if (mono) {
        color = ToMono(color);
        back = ToMono(back);
    }
    ForEachClipped(dc, box, [&](const RECT& piece) {
        for (int y = piece.top; y < piece.bottom; ++y) {
            uint32_t* d = dc.surface.pixels + static_cast<ptrdiff_t>(y) * dc.surface.stride;
            const double ey = y + 0.5 - ry;
            for (int x = piece.left; x < piece.right; ++x) {
                const double ex = x + 0.5 - rx;
                // The inverse of the corner rotation, taken at the pixel's centre. At 900 with
                // reference (0, 0), the pixel at (rx + 2, ry - 3) has ex = 2.5 and ey = -2.5,
                // giving u = v = 2.5 and so mask pixel (2, 2).
                const double u = uRef + ex * co - ey * si, v = vRef + ex * si + ey * co;
                // The bounding box of a slanted cell also holds pixels outside it. This test must
                // precede the casts to size_t, which are undefined for negative values.
                if (u < 0 || v < 0 || u >= w || v >= h) continue;
                // The background goes in before the ink, so that partly covered edges blend with
                // it and not with the old pixel.
                if (opaque) d[x] = back;
                if (int a = mask[static_cast<size_t>(v) * w + static_cast<size_t>(u)]) BlendInk(d[x], color, a, mono);
            }
        }
    });
}

// Shared by TextOutA and ExtTextOutA: measures the run, applies alignment and current position,
// fills backgrounds, then draws straight or turned. Holds TextMutex throughout. x, y and rect are
// logical; length and dx count bytes.
bool TextOutCore(DC& dc, int x, int y, UINT options, const RECT* rect, const char* text, int length, const INT* dx) {
    std::lock_guard<std::mutex> lock(TextMutex());
    FontInstance& inst = InstanceOf(dc);
    std::vector<Char> chars = Decode(text ? text : "", text ? length : 0);
    int width = 0;
    if (dx) {
        for (int i = 0; i < length; ++i) width += dx[i];
    } else {
        width = RunWidth(inst, chars);
    }
    UINT align = dc.st.textAlign;
    // With TA_UPDATECP the DC's current position replaces the x and y passed in.
    if (align & TA_UPDATECP) {
        x = dc.st.curPos.x;
        y = dc.st.curPos.y;
    }
    int left = x;
    // TA_CENTER contains the TA_RIGHT bit, so the full mask must be compared, and before the
    // right-hand test. TA_BASELINE and TA_BOTTOM below are related in the same way.
    if ((align & TA_CENTER) == TA_CENTER)
        left = x - width / 2;
    else if (align & TA_RIGHT)
        left = x - width;
    if (align & TA_UPDATECP) {
        // Centred text leaves the current position alone. Otherwise it moves to the far end of the
        // run: from 100 with width 30, right alignment gives 70 and left alignment 130.
        if ((align & TA_CENTER) == TA_CENTER) {
        } else if (align & TA_RIGHT)
            dc.st.curPos.x = left;
        else
            dc.st.curPos.x = left + width;
    }
    RECT clipRect{};
    const RECT* extra = nullptr;
    if (rect) {
        clipRect = Normalized(ToSurface(dc, *rect));
        // Filled even when there is no text, so a call with an empty string can be used to paint a
        // rectangle.
        if (options & ETO_OPAQUE) {
            Pattern bk;
            bk.color = ToPixel(dc.st.bkColor);
            if (dc.monochrome()) bk.color = ToMono(bk.color);
            ForEachClipped(dc, clipRect, [&](const RECT& piece) { PatRect(dc.surface, piece, bk, 0xF0, false); });
        }
        if (options & ETO_CLIPPED) extra = &clipRect;
    }
    if (inst.escapement != 0) {
        // The alignment names points of the turned cell: the reference point stays put.
        const int uRef = (align & TA_CENTER) == TA_CENTER ? width / 2 : (align & TA_RIGHT) ? width : 0;
        const int vRef = (align & TA_BASELINE) == TA_BASELINE ? inst.ascent
                         : (align & TA_BOTTOM)                ? inst.ascent + inst.descent
                                                              : 0;
        // Uses x and not left: the alignment is already in uRef, and the cell must turn around the
        // reference point itself.
        const POINT r = ToSurface(dc, x, y);
        RenderTurned(dc, inst, r.x, r.y, uRef, vRef, chars, dx, width, extra,
                     dc.st.bkMode == OPAQUE && !(rect && (options & ETO_OPAQUE)));
        return true;
    }
    POINT p = ToSurface(dc, left, y);
    // TA_TOP is the default. With ascent 13, descent 3 and y at 50, the baseline is 63 for top, 50
    // for baseline and 47 for bottom alignment.
    int base = p.y + inst.ascent;
    if ((align & TA_BASELINE) == TA_BASELINE)
        base = p.y;
    else if (align & TA_BOTTOM)
        base = p.y - inst.descent;
    // Skipped when ETO_OPAQUE has filled a rectangle, which then serves as the background.
    if (dc.st.bkMode == OPAQUE && !(rect && (options & ETO_OPAQUE))) {
        Pattern bk;
        bk.color = ToPixel(dc.st.bkColor);
        if (dc.monochrome()) bk.color = ToMono(bk.color);
        RECT box{p.x, base - inst.ascent, p.x + width, base + inst.descent};
        if (!extra || Intersect(box, *extra, &box))
            ForEachClipped(dc, box, [&](const RECT& piece) { PatRect(dc.surface, piece, bk, 0xF0, false); });
    }
    RenderRun(dc, inst, p.x, base, chars, dx, extra, -1);
    return true;
}

}  // namespace

int TextWidth(DC& dc, const char* text, int length) {
    std::lock_guard<std::mutex> lock(TextMutex());
    return RunWidth(InstanceOf(dc), Decode(text, length));
}

// Draws text with its top at y (logical), left at x, optionally underlining the character
// that starts at byte `underlineIndex` (the mnemonic of DrawText). Background per bk mode.
void DrawTextRun(DC& dc, int x, int y, const char* text, int length, int underlineIndex) {
    std::lock_guard<std::mutex> lock(TextMutex());
    FontInstance& inst = InstanceOf(dc);
    std::vector<Char> chars = Decode(text, length);
    // Stays -1, meaning no underline, when the index matches no character start, for instance when
    // it falls inside a multi-byte character.
    int ul = -1;
    for (size_t i = 0; i < chars.size(); ++i)
        if (chars[i].at == underlineIndex) ul = static_cast<int>(i);
    POINT p = ToSurface(dc, x, y);
    // y is always the top of the cell here: the DC's text alignment, current position and font
    // escapement play no part.
    int base = p.y + inst.ascent;
    if (dc.st.bkMode == OPAQUE) {
        Pattern bk;
        bk.color = ToPixel(dc.st.bkColor);
        if (dc.monochrome()) bk.color = ToMono(bk.color);
        RECT box{p.x, p.y, p.x + RunWidth(inst, chars), base + inst.descent};
        ForEachClipped(dc, box, [&](const RECT& piece) { PatRect(dc.surface, piece, bk, 0xF0, false); });
    }
    RenderRun(dc, inst, p.x, base, chars, nullptr, nullptr, ul);
}

bool FontMetrics(DC& dc, TEXTMETRICA* tm) {
    std::lock_guard<std::mutex> lock(TextMutex());
    FontInstance& inst = InstanceOf(dc);
    const LOGFONTA& lf = dc.st.font->lf;
    *tm = TEXTMETRICA{};
    tm->tmAscent = inst.ascent;
    tm->tmDescent = inst.descent;
    tm->tmHeight = inst.ascent + inst.descent;
    // The part of the cell beyond the em: height 16 with em 14 leaves 2.
    tm->tmInternalLeading = std::max(0, static_cast<int>(tm->tmHeight) - inst.em);
    tm->tmExternalLeading = 0;
    tm->tmAveCharWidth = inst.aveWidth;
    // The average can exceed the face's own maximum, for example when there is no face and
    // maxWidth is 0, so the larger is reported.
    tm->tmMaxCharWidth = std::max(inst.maxWidth, inst.aveWidth);
    tm->tmWeight = lf.lfWeight ? lf.lfWeight : FW_NORMAL;
    tm->tmDigitizedAspectX = tm->tmDigitizedAspectY = 96;
    tm->tmFirstChar = 0x20;
    tm->tmLastChar = 0xFF;
    tm->tmDefaultChar = '?';
    tm->tmBreakChar = ' ';
    tm->tmItalic = lf.lfItalic ? 1 : 0;
    tm->tmUnderlined = lf.lfUnderline ? 1 : 0;
    tm->tmStruckOut = lf.lfStrikeOut ? 1 : 0;
    // The pitch bit is set for proportional fonts (its name notwithstanding).
    tm->tmPitchAndFamily = static_cast<BYTE>((inst.fixedPitch ? 0 : TMPF_FIXED_PITCH) | TMPF_VECTOR | TMPF_TRUETYPE |
                                             (inst.fixedPitch ? FF_MODERN : FF_SWISS));
    tm->tmCharSet = ANSI_CHARSET;
    return true;
}

}  // namespace kwplat::gdi

using namespace kwplat::gdi;

extern "C" {

// Copies the description and publishes it as a font handle. No font file is looked up yet;
// InstanceOf does that when the font is first measured or drawn.
HFONT CreateFontIndirectA(const LOGFONTA* font) {
    if (!font) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto f = std::make_shared<Font>();
    f->lf = *font;
    // Forces a terminator, as the caller's array may be full.
    f->lf.lfFaceName[LF_FACESIZE - 1] = '\0';
    return static_cast<HFONT>(Publish(f));
}

HFONT CreateFontA(int height, int width, int escapement, int orientation, int weight, DWORD italic, DWORD underline,
                  DWORD strikeOut, DWORD charSet, DWORD outPrecision, DWORD clipPrecision, DWORD quality,
                  DWORD pitchAndFamily, LPCSTR face) {
    LOGFONTA lf{};
    lf.lfHeight = height;
    lf.lfWidth = width;
    lf.lfEscapement = escapement;
    lf.lfOrientation = orientation;
    lf.lfWeight = weight;
    lf.lfItalic = static_cast<BYTE>(italic ? 1 : 0);
    lf.lfUnderline = static_cast<BYTE>(underline ? 1 : 0);
    lf.lfStrikeOut = static_cast<BYTE>(strikeOut ? 1 : 0);
    lf.lfCharSet = static_cast<BYTE>(charSet);
    lf.lfOutPrecision = static_cast<BYTE>(outPrecision);
    lf.lfClipPrecision = static_cast<BYTE>(clipPrecision);
    lf.lfQuality = static_cast<BYTE>(quality);
    lf.lfPitchAndFamily = static_cast<BYTE>(pitchAndFamily);
    // Copies at most LF_FACESIZE - 1 bytes into a zeroed field, so a long name is cut but still
    // terminated.
    if (face) std::strncpy(lf.lfFaceName, face, LF_FACESIZE - 1);
    return CreateFontIndirectA(&lf);
}

BOOL GetTextMetricsA(HDC hdc, LPTEXTMETRICA metrics) {
    auto dc = GetDC(hdc);
    if (!dc || !metrics) return FALSE;
    return FontMetrics(*dc, metrics) ? TRUE : FALSE;
}

// Reports the name the font was created with, not the face that stands in for it; an unnamed font
// reports DejaVu Sans.
int GetTextFaceA(HDC hdc, int size, LPSTR face) {
    auto dc = GetDC(hdc);
    if (!dc) return 0;
    char name[LF_FACESIZE + 1] = {};
    std::memcpy(name, dc->st.font->lf.lfFaceName, LF_FACESIZE);
    if (!name[0]) std::strcpy(name, "DejaVu Sans");
    int n = static_cast<int>(std::strlen(name));
    // The size query counts the terminator but the copy's result does not: DejaVu Sans gives 12
    // for a null buffer, while a buffer of 5 receives "Deja" and returns 4.
    if (!face) return n + 1;
    if (size <= 0) return 0;
    int copy = std::min(n, size - 1);
    std::memcpy(face, name, static_cast<size_t>(copy));
    face[copy] = '\0';
    return copy;
}

BOOL GetTextExtentPoint32A(HDC hdc, LPCSTR text, int length, LPSIZE size) {
    auto dc = GetDC(hdc);
    if (!dc || !size || length < 0 || (!text && length > 0)) return FALSE;
    TEXTMETRICA tm;
    FontMetrics(*dc, &tm);
    // Empty text has no width but still gets the full cell height.
    size->cx = length > 0 ? TextWidth(*dc, text, length) : 0;
    size->cy = tm.tmHeight;
    return TRUE;
}

BOOL GetTextExtentExPointA(HDC hdc, LPCSTR text, int length, int maxExtent, INT* fit, INT* dx, LPSIZE size) {
    auto dc = GetDC(hdc);
    if (!dc || !size || length < 0 || (!text && length > 0)) return FALSE;
    TEXTMETRICA tm;
    // Must come before the lock below: FontMetrics takes TextMutex itself, and locking it twice on
    // one thread would deadlock.
    FontMetrics(*dc, &tm);
    std::lock_guard<std::mutex> lock(TextMutex());
    FontInstance& inst = InstanceOf(*dc);
    int total = 0, fitted = 0;
    bool fitting = true;
    for (const Char& c : Decode(text ? text : "", length)) {
        total += GlyphFor(inst, c.cp).advance;
        // Once a character goes past the limit, fitting stays off. Advances 6, 7 and 5 with a
        // limit of 15 give totals 6, 13 and 18, so two characters fit. The count is in bytes and
        // never splits a character.
        if (fitting && total <= maxExtent)
            fitted = c.at + c.len;
        else
            fitting = false;
        // These are running totals from the start of the text, not the single advances that
        // ExtTextOutA takes. Each byte of a character gets the same total.
        if (dx)
            for (int k = 0; k < c.len; ++k) dx[c.at + k] = total;
    }
    if (fit) *fit = fitted;
    // The extent covers the whole text, not only the part that fits.
    size->cx = total;
    size->cy = tm.tmHeight;
    return TRUE;
}

BOOL TextOutA(HDC hdc, int x, int y, LPCSTR text, int length) {
    auto dc = GetDC(hdc);
    if (!dc || length < 0 || (!text && length > 0)) return FALSE;
    return TextOutCore(*dc, x, y, 0, nullptr, text, length, nullptr) ? TRUE : FALSE;
}

BOOL ExtTextOutA(HDC hdc, int x, int y, UINT options, const RECT* rect, LPCSTR text, UINT length, const INT* dx) {
    auto dc = GetDC(hdc);
    // The length becomes an int below, so larger values are refused first. Null text is accepted
    // with length 0, which allows a call that only fills the rectangle.
    if (!dc || (!text && length > 0) || length > 0x7FFFFFFF) return FALSE;
    return TextOutCore(*dc, x, y, options, rect, text, static_cast<int>(length), dx) ? TRUE : FALSE;
}

}  // extern "C"
