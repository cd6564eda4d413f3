// The key tree of the registry store and the text form of a hive file.
// One line per key and per value, so that two saves of a hive diff line by line:
//   vantorel-registry 1
//   key "Software\Vantorel"
//   value "Name" sz "text%00"
// Quoted texts escape '"', '%', control bytes and bytes that are not UTF-8 as %HH, so any
// byte string round-trips. Does not own files, locking or handles (registry_store.cpp).
#include <algorithm>
#include <charconv>
#include <cstdio>

#include "platform/registry.h"
#include "platform/src/registry_internal.h"

namespace kwplat::reg {

// ---- Key tree ----------------------------------------------------------------------------

std::string FoldName(std::string_view name) {
    std::string out(name);
    // Folding touches ASCII letters alone. The bytes of a multi-byte UTF-8 character fall outside
    // A to Z and stay as they are, so two names that differ in the case of an accented letter are
    // different names.
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Must fold exactly as FoldName does: sub keys are matched through their folded form and values
// through this comparison, so a change to one rule without the other would give keys and values
// different ideas of equality.
bool NamesEqual(std::string_view a, std::string_view b) {
    // Folding never changes a length, so unequal sizes settle the answer, and equal sizes keep
    // b[i] within bounds below.
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

namespace {

// Binary search that relies on the vector being sorted by folded name. It gives the first entry
// not less than the name, which is the match if one exists and otherwise the place to insert, so a
// lookup still has to compare for equality.
auto LowerBound(const std::vector<std::unique_ptr<Key>>& keys, const std::string& folded) {
    return std::lower_bound(keys.begin(), keys.end(), folded,
                            [](const std::unique_ptr<Key>& k, const std::string& f) { return k->folded < f; });
}

FILETIME Now() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    // 100-ns intervals since 1601-01-01.
    ULONGLONG t = static_cast<ULONGLONG>(ts.tv_sec) * 10000000ull + static_cast<ULONGLONG>(ts.tv_nsec) / 100u +
                  116444736000000000ull;
    // FILETIME holds the 64-bit count as two halves: the cast to DWORD keeps the low 32 bits and
    // the shift brings down the high ones.
    return FILETIME{static_cast<DWORD>(t), static_cast<DWORD>(t >> 32)};
}

}  // namespace

// The result stays owned by the tree. It is null when no sub key has that name.
Key* Key::FindSub(std::string_view name) const {
    std::string folded = FoldName(name);
    auto it = LowerBound(subkeys, folded);
    return (it != subkeys.end() && (*it)->folded == folded) ? it->get() : nullptr;
}

Key* Key::AddSub(std::string_view name) {
    auto key = std::make_unique<Key>();
    key->name = std::string(name);
    key->folded = FoldName(name);
    // The text form has no field for this time, so keys built by ParseHive carry the moment of
    // loading.
    key->lastWrite = Now();
    auto it = LowerBound(subkeys, key->folded);
    // The vector holds pointers, so an insert moves those and not the keys: Key pointers handed
    // out earlier stay valid.
    return subkeys.insert(it, std::move(key))->get();
}

bool Key::RemoveSub(std::string_view name) {
    std::string folded = FoldName(name);
    auto it = LowerBound(subkeys, folded);
    if (it == subkeys.end() || (*it)->folded != folded) return false;
    // Frees the key with everything below it, so pointers into that subtree dangle afterwards.
    subkeys.erase(it);
    return true;
}

// The pointer leads into the vector itself, so adding or removing a value of this key can
// invalidate it.
Value* Key::FindValue(std::string_view name) {
    for (Value& v : values)
        if (NamesEqual(v.name, name)) return &v;
    return nullptr;
}

bool Key::RemoveValue(std::string_view name) {
    for (auto it = values.begin(); it != values.end(); ++it) {
        if (NamesEqual(it->name, name)) {
            values.erase(it);
            return true;
        }
    }
    return false;
}

// The add and remove methods of the tree do not call this; whoever changes a key decides whether
// its time moves.
void Key::Touch() {
    lastWrite = Now();
}

// ---- Writing -----------------------------------------------------------------------------

namespace {

// ParseHive compares this text exactly, so changing it makes hive files that were already saved
// fail to parse.
constexpr std::string_view kHeader = "vantorel-registry 1";
const char kHex[] = "0123456789abcdef";

// Length of the valid UTF-8 sequence at p (1..4), or 0 when the bytes there are not one.
size_t Utf8SequenceLength(const unsigned char* p, size_t left) {
    // Reads the first byte before looking at left, so the caller must pass at least one byte.
    unsigned char c = p[0];
    size_t n;
    // Bounds for the second byte, narrowed below for the lead bytes where the full range would
    // admit overlong forms, surrogates or code points above U+10FFFF.
    unsigned char lo = 0x80, hi = 0xBF;
    if (c < 0x80) return 1;
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;  // no UTF-16 surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    if (left < n) return 0;
    if (p[1] < lo || p[1] > hi) return 0;
    for (size_t i = 2; i < n; ++i)
        if (p[i] < 0x80 || p[i] > 0xBF) return 0;
    return n;
}

void AppendQuoted(std::string& out, std::string_view text) {
    out += '"';
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    size_t i = 0;
    while (i < text.size()) {
        unsigned char c = p[i];
        size_t n = Utf8SequenceLength(p + i, text.size() - i);
        // Escapes a single byte and resumes at the next one, so a broken sequence is taken apart
        // byte by byte: E2 82 at the end of a text becomes %e2%82, and 50% becomes 50%25. Escaping
        // line breaks is what keeps each value on one line.
        if (n == 0 || c < 0x20 || c == 0x7F || c == '"' || c == '%') {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
            ++i;
        } else {
            out.append(text.substr(i, n));
            i += n;
        }
    }
    out += '"';
}

void AppendHex(std::string& out, std::string_view bytes) {
    // The prefix also keeps the token non-empty when there are no bytes, since LineReader::Word
    // refuses an empty word.
    out += "hex:";
    for (unsigned char c : bytes) {
        out += kHex[c >> 4];
        out += kHex[c & 15];
    }
}

ULONGLONG ReadLittleEndian(std::string_view bytes) {
    ULONGLONG v = 0;
    // Starts at the last byte, the most significant one: 78 56 34 12 gives 0x12345678.
    for (size_t i = bytes.size(); i-- > 0;) v = (v << 8) | static_cast<unsigned char>(bytes[i]);
    return v;
}

void AppendValue(std::string& out, const Value& v) {
    out += "value ";
    AppendQuoted(out, v.name);
    char number[32];
    switch (v.type) {
        case REG_SZ:
        case REG_EXPAND_SZ:
        case REG_MULTI_SZ:
            out += v.type == REG_SZ ? " sz " : v.type == REG_EXPAND_SZ ? " expand_sz " : " multi_sz ";
            AppendQuoted(out, v.data);
            break;
        case REG_DWORD:
            // The number form fits exactly four bytes. Data of another size falls through to the
            // hex form with its type number, so that odd lengths survive the round trip.
            if (v.data.size() == 4) {
                std::snprintf(number, sizeof number, " dword 0x%08llx",
                              static_cast<unsigned long long>(ReadLittleEndian(v.data)));
                out += number;
                break;
            }
            [[fallthrough]];
        case REG_QWORD:
            // The type is tested again because a REG_DWORD of the wrong size also arrives here,
            // and with eight bytes it would otherwise be written as a qword.
            if (v.type == REG_QWORD && v.data.size() == 8) {
                std::snprintf(number, sizeof number, " qword 0x%016llx",
                              static_cast<unsigned long long>(ReadLittleEndian(v.data)));
                out += number;
                break;
            }
            [[fallthrough]];
        default:
            if (v.type == REG_BINARY) {
                out += " binary ";
            } else if (v.type == REG_NONE) {
                out += " none ";
            } else {
                std::snprintf(number, sizeof number, " type:%u ", static_cast<unsigned>(v.type));
                out += number;
            }
            AppendHex(out, v.data);
            break;
    }
    out += '\n';
}

void AppendKey(std::string& out, const Key& key, std::string& path) {
    if (key.isVolatile) return;
    // The root has an empty path and gets a line only when it holds values. Other keys are written
    // even when empty, or they would vanish on reload.
    if (!path.empty() || !key.values.empty()) {
        out += "key ";
        AppendQuoted(out, path);
        out += '\n';
        for (const Value& v : key.values) AppendValue(out, v);
    }
    for (const auto& sub : key.subkeys) {
        size_t keep = path.size();
        if (!path.empty()) path += '\\';
        path += sub->name;
        AppendKey(out, *sub, path);
        // One path buffer serves the whole recursion, so it is cut back to the parent's path
        // before the next sibling is appended.
        path.resize(keep);
    }
}

}  // namespace

std::string SerializeHive(const Key& root) {
    std::string out = "# Settings store of the platform layer: one hive, one line per key and value.\n";
    out += kHeader;
    out += '\n';
    std::string path;
    AppendKey(out, root, path);
    return out;
}

// ---- Reading -----------------------------------------------------------------------------

namespace {

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Reads one token of a line: a quoted text (unescaped) or a bare word up to a space.
class LineReader {
public:
    explicit LineReader(std::string_view line) : line_(line) {}

    bool AtEnd() const { return pos_ >= line_.size(); }

    // The word is a view into the line, so it is valid only as long as the text being parsed.
    bool Word(std::string_view* word) {
        if (!SkipSpace()) return false;
        size_t start = pos_;
        while (pos_ < line_.size() && line_[pos_] != ' ') ++pos_;
        *word = line_.substr(start, pos_ - start);
        return !word->empty();
    }

    bool Quoted(std::string* text) {
        if (!SkipSpace() || line_[pos_] != '"') return false;
        ++pos_;
        text->clear();
        while (pos_ < line_.size()) {
            unsigned char c = static_cast<unsigned char>(line_[pos_]);
            if (c == '"') {
                ++pos_;
                // The closing quote must end the line or be followed by a space, so "a"b is
                // refused.
                return pos_ >= line_.size() || line_[pos_] == ' ';
            }
            if (c < 0x20 || c == 0x7F) return false;
            if (c == '%') {
                // Both hex digits must lie within the line: an escape cut short by the line's end
                // is an error.
                if (pos_ + 2 >= line_.size()) return false;
                int hi = HexDigit(line_[pos_ + 1]), lo = HexDigit(line_[pos_ + 2]);
                if (hi < 0 || lo < 0) return false;
                *text += static_cast<char>(hi * 16 + lo);
                pos_ += 3;
            } else {
                *text += static_cast<char>(c);
                ++pos_;
            }
        }
        return false;  // no closing quote
    }

private:
    bool SkipSpace() {
        // Skips a single space and none at the start of a line, so a leading or doubled space
        // leaves Word with an empty word, which it refuses.
        if (pos_ < line_.size() && line_[pos_] == ' ' && pos_ > 0) ++pos_;
        return pos_ < line_.size();
    }
    std::string_view line_;
    size_t pos_ = 0;
};

bool ParseHexBytes(std::string_view word, std::string* out) {
    if (word.substr(0, 4) != "hex:") return false;
    word.remove_prefix(4);
    if (word.size() % 2 != 0) return false;
    out->clear();
    out->reserve(word.size() / 2);
    for (size_t i = 0; i < word.size(); i += 2) {
        int hi = HexDigit(word[i]), lo = HexDigit(word[i + 1]);
        if (hi < 0 || lo < 0) return false;
        *out += static_cast<char>(hi * 16 + lo);
    }
    return true;
}

bool ParseNumber(std::string_view word, size_t bytes, std::string* out) {
    // The width is fixed, 10 characters for four bytes and 18 for eight, so v cannot overflow.
    if (word.size() != 2 + bytes * 2 || word.substr(0, 2) != "0x") return false;
    ULONGLONG v = 0;
    for (char c : word.substr(2)) {
        int d = HexDigit(c);
        if (d < 0) return false;
        v = (v << 4) | static_cast<ULONGLONG>(d);
    }
    out->clear();
    // Stores the low byte first, undoing ReadLittleEndian: 0x12345678 becomes 78 56 34 12.
    for (size_t i = 0; i < bytes; ++i) *out += static_cast<char>((v >> (8 * i)) & 0xFF);
    return true;
}

bool ParseValueLine(LineReader& in, Value* v) {
    std::string_view kind, payload;
    if (!in.Quoted(&v->name) || !in.Word(&kind)) return false;
    // Text kinds are handled before the payload is read as a bare word, because a quoted text may
    // contain spaces.
    if (kind == "sz" || kind == "expand_sz" || kind == "multi_sz") {
        v->type = kind == "sz" ? REG_SZ : kind == "expand_sz" ? REG_EXPAND_SZ : REG_MULTI_SZ;
        return in.Quoted(&v->data) && in.AtEnd();
    }
    if (!in.Word(&payload) || !in.AtEnd()) return false;
    if (kind == "dword") {
        v->type = REG_DWORD;
        return ParseNumber(payload, 4, &v->data);
    }
    if (kind == "qword") {
        v->type = REG_QWORD;
        return ParseNumber(payload, 8, &v->data);
    }
    if (kind == "binary") {
        v->type = REG_BINARY;
    } else if (kind == "none") {
        v->type = REG_NONE;
    } else if (kind.substr(0, 5) == "type:") {
        std::string_view digits = kind.substr(5);
        auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v->type);
        // The digits must be used up and fit the type field, so type:7x and an out-of-range number
        // are refused.
        if (ec != std::errc() || end != digits.data() + digits.size() || digits.empty()) return false;
    } else {
        return false;
    }
    return ParseHexBytes(payload, &v->data);
}

Key* CreatePath(Key& root, std::string_view path) {
    Key* key = &root;
    if (path.empty()) return key;
    size_t start = 0;
    // A path of exactly kMaxKeyDepth parts returns in the last round; one more part leaves the
    // loop and yields null. Keys created on the way stay in the tree.
    for (size_t depth = 1; depth <= kMaxKeyDepth; ++depth) {
        size_t end = path.find('\\', start);
        std::string_view part =
            path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        // Catches a leading, trailing or doubled backslash.
        if (part.empty()) return nullptr;
        Key* sub = key->FindSub(part);
        key = sub ? sub : key->AddSub(part);
        if (end == std::string_view::npos) return key;
        start = end + 1;
    }
    return nullptr;
}

}  // namespace

// On failure the root keeps what the earlier lines built, so parse into a fresh tree and discard
// it when the result is false.
bool ParseHive(std::string_view text, Key& root, std::string* error) {
    bool sawHeader = false;
    // Value lines before the first key line belong to the root.
    Key* current = &root;
    size_t lineNo = 0;
    while (!text.empty()) {
        // Counts blank and comment lines too, so that the number in a message matches the line in
        // the file.
        ++lineNo;
        size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
        if (line.empty() || line[0] == '#') continue;

        auto fail = [&](const char* what) {
            if (error) *error = std::string("line ") + std::to_string(lineNo) + ": " + what;
            return false;
        };
        if (!sawHeader) {
            if (line != kHeader) return fail("not a settings store file (unknown header)");
            sawHeader = true;
            continue;
        }
        LineReader in(line);
        std::string_view directive;
        if (!in.Word(&directive)) return fail("unreadable line");
        if (directive == "key") {
            std::string path;
            if (!in.Quoted(&path) || !in.AtEnd()) return fail("bad key line");
            current = CreatePath(root, path);
            if (!current) return fail("empty key name in path, or keys nested too deep");
        } else if (directive == "value") {
            Value v;
            if (!ParseValueLine(in, &v)) return fail("bad value line");
            if (Value* old = current->FindValue(v.name)) {
                *old = std::move(v);  // a repeated name: the later line wins
            } else {
                current->values.push_back(std::move(v));
            }
        } else {
            return fail("unknown line");
        }
    }
    // Reached for an empty text or one of comments alone, which therefore counts as a failure and
    // not as an empty hive.
    if (!sawHeader) {
        if (error) *error = "no header line";
        return false;
    }
    return true;
}

}  // namespace kwplat::reg
