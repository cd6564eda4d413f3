// The ISO 9660 / Joliet builder: name checks and repairs, identifiers, directories sorted by
// identifier, path tables, descriptors, placement and the sector stream. Directories and path
// tables are built in memory at layout (a few bytes per node); file data is only streamed.
#include "cddrvs/kwcdx/layout/isofs.h"
#include "cddrvs/kwcdx/layout/volbytes.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <new>
#include <unordered_map>

#include "cddrvs/kwcdx/dialogs/taodlg.h"
#include "kernel/foundation/lang.h"
#include "kernel/foundation/printf.h"
#include "platform/files.h"
#include "platform/handle.h"

// Turns a tree of folders and files into an ISO 9660 volume, with Joliet names beside it when the
// mode asks for them, and streams that volume sector by sector. Each node added gets a record; a
// layout then repairs names, derives and sorts identifiers, sizes the directories, gives
// everything an extent and builds the tables and descriptors in memory. The result is a list of
// segments which the read routine walks in order, fetching file data through a cache, a read pool
// or a direct handle. The volume object carries this state between calls, so a layout must succeed
// before a read, and adding or removing a node empties the segment list until the next layout.
void Iso9660_RecordingDate(time_t when, BYTE* p) {
    std::tm tm{};
    localtime_r(&when, &tm);
    // A directory record stores the year as years since 1900, which is what tm_year already holds,
    // so 2024 goes in as 124.
    p[0] = BYTE(tm.tm_year);
    p[1] = BYTE(tm.tm_mon + 1);
    p[2] = BYTE(tm.tm_mday);
    p[3] = BYTE(tm.tm_hour);
    p[4] = BYTE(tm.tm_min);
    p[5] = BYTE(tm.tm_sec);
    // The zone is a signed count of quarter hours from UTC: two hours east is 7200 / 900 = 8, five
    // hours west is -18000 / 900 = -20, stored as 0xEC.
    p[6] = BYTE(static_cast<signed char>(tm.tm_gmtoff / 900));
}

// Writes the 17 byte date of the volume descriptors: sixteen digits down to hundredths of a
// second, which stay "00", then the zone in quarter hours. 5 March 2024, 14:07:09 becomes
// "2024030514070900". addYears moves only the year digits, and p must have room for 17 bytes.
void Iso9660_VolumeDate(time_t when, BYTE* p, int addYears) {
    std::tm tm{};
    localtime_r(&when, &tm);
    char text[32];
    std::snprintf(text, sizeof text, "%04u%02u%02u%02u%02u%02u00", unsigned(tm.tm_year + 1900 + addYears),
                  unsigned(tm.tm_mon + 1), unsigned(tm.tm_mday), unsigned(tm.tm_hour), unsigned(tm.tm_min),
                  unsigned(tm.tm_sec));
    // Only the digits are copied, without the NUL, because the next byte belongs to the zone.
    std::memcpy(p, text, 16);
    p[16] = BYTE(static_cast<signed char>(tm.tm_gmtoff / 900));
}

namespace {

using namespace kwvol;

// The smallest image in sectors. IsoLayout fills a shorter one up with a zero segment.
constexpr DWORD kMinVolume = 300;
// Language string ids for SetError; this one takes the source path, the next one the node's name.
constexpr UINT kStrChanged = 48233;
constexpr UINT kStrNotUnique = 48234;



// Formats a language string with one text argument and leaves it as the tree's last error. A null
// argument prints as empty text. It does not stop anything by itself: the caller chooses whether
// to return a failure as well.
void SetError(tKWCDTREE* tree, UINT id, const char* arg) {
    char text[512];
    KwPrintFN(text, sizeof text, KwGetString(KwCdx_Lang(), id), arg ? arg : "");
    CdTree_SetErrorText(tree, text);
}

// The record is attached by IsoNodeAdded and is null before that, so NameTree checks it for every
// node before the later layout steps use it unchecked.
tKWCDISOREC* Rec(const tKWCDNODE* n) { return static_cast<tKWCDISOREC*>(n->builderRecord); }

// ---- Names ----------------------------------------------------------------------------------

// Code points of UTF-8 text.
size_t CpLen(const std::string& s) {
    size_t n = 0;
    // Continuation bytes have the form 10xxxxxx and are skipped, so "é" (C3 A9) counts as one.
    for (unsigned char c : s)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

// Keeps the first n code points. It stops at the byte that starts code point n + 1, not after n
// bytes, so a multi-byte character is never cut in half; a shorter text comes back whole.
std::string CpCut(const std::string& s, size_t n) {
    size_t i = 0, seen = 0;
    for (; i < s.size(); ++i) {
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
            if (seen == n) break;
            ++seen;
        }
    }
    return s.substr(0, i);
}

struct NameParts {
    std::string base, ext;
    // Tells "name." from "name": both have an empty extension, but only the first has a dot, which
    // matters to the folder rule and to the twin repair.
    bool dot = false;
};

// The extension follows the last dot that is not the first character.
NameParts Split(const std::string& name) {
    NameParts p;
    const size_t dot = name.rfind('.');
    // A leading dot does not start an extension, so ".profile" is all base.
    if (dot == std::string::npos || dot == 0) {
        p.base = name;
        return p;
    }
    p.base = name.substr(0, dot);
    p.ext = name.substr(dot + 1);
    p.dot = true;
    return p;
}

// An empty extension drops the dot too, so splitting "A." and joining it again gives "A".
std::string Join(const std::string& base, const std::string& ext) { return ext.empty() ? base : base + "." + ext; }

// The characters Check accepts in a base without repair. Lower case, spaces, dots and bytes above
// 0x7F are not among them.
bool IsoNameChar(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '~' || c == '_' || c == '\''; }

// strchr also finds the string's own terminator, so a NUL has to be ruled out separately.
bool JolietForbidden(char c) { return std::strchr("*/:;?\\", c) != nullptr && c != 0; }

// The repair codes of the name checks.
enum Code { kOk = -1, kIndex = 0, kChars = 1, kCutBase = 2, kCutExt = 3, kNoExt = 4, kTooLong = 5, kTwin = 6,
            kJoliet = 7, kShortIndex = 8 };

struct NameState {
    std::string name;   // the name on the disc
    std::string shortName;
};

// Repairs the names of one folder's children. It keeps a count of how often each name is in use
// and updates it at every rename, so a repair that runs into a sibling's name is noticed in the
// next round.
class FolderNames {
public:
    // Every child is counted before the first repair, so a clash already shows at the first of two
    // equal names. With two children named "A", the first (index 0) becomes "A~0", the count of
    // "A" falls to 1 and the second keeps its name.
    FolderNames(tKWCDISOVOL* vol, tKWCDNODE* folder) : vol_(vol) {
        for (tKWCDNODE* c : *folder->children) ++count_[c->name];
    }

    // Alternates Check and Apply until no rule is broken, working on copies of both names. The
    // node receives them only at the end, so a failed repair leaves its names as they were.
    HRESULT Repair(tKWCDNODE* node) {
        std::string name = node->name;
        std::string shortName = node->shortName;
        const std::string index = std::to_string(node->index);
        // Check reports only the first broken rule, so one name may need several rounds. In ISO
        // mode a folder "my.docs" first loses its extension ("my"), then is upper-cased ("MY"),
        // and passes in the third round if no sibling has that name. The cap of 32 ends repairs
        // that keep undoing each other.
        for (int round = 0;; ++round) {
            if (round >= 32) {
                SetError(vol_->tree, kStrNotUnique, node->name);
                return KWERR_CDX_EXISTS;
            }
            int code = Check(node, name, shortName);
            if (code == kOk) break;
            // A name the rules cannot settle falls back to the node's index.
            if (round >= 24 && code != kTwin) code = vol_->mode == KWISO_MODE_JOLIET && code >= kChars && code <= kCutExt
                                                         ? kShortIndex
                                                         : kIndex;
            // The old name is kept beside the new one because Rename needs both to move the count.
            std::string next = name;
            const HRESULT hr = Apply(node, code, index, next, shortName);
            if (FAILED(hr)) return hr;
            Rename(name, next);
            name = next;
        }
        std::snprintf(node->name, sizeof node->name, "%s", name.c_str());
        std::snprintf(node->shortName, sizeof node->shortName, "%s", shortName.c_str());
        return S_OK;
    }

private:
    // Moves one use from the old name to the new. A repair of the short name alone leaves the name
    // equal and the counts untouched.
    void Rename(const std::string& from, const std::string& to) {
        if (from == to) return;
        if (--count_[from] <= 0) count_.erase(from);
        ++count_[to];
    }

    // Returns the first rule a name breaks. Joliet mode tests the long name for length and
    // forbidden characters and the short name for its 8.3 shape; ISO mode tests the long name
    // alone. Uniqueness comes last, so a name is compared with its siblings only once its form is
    // right.
    int Check(tKWCDNODE* node, const std::string& name, const std::string& shortName) {
        const NameParts n = Split(name);
        const bool folder = CdNode_IsFolder(node);
        const std::string* checked = &name;
        if (vol_->mode == KWISO_MODE_JOLIET) {
            if (n.base.empty() && n.ext.empty()) return kIndex;
            if (CpLen(n.base) + CpLen(n.ext) > 64) return kTooLong;
            for (char c : name)
                if (JolietForbidden(c)) return kJoliet;
            const NameParts s = Split(shortName);
            if (s.base.empty() && s.ext.empty()) return kShortIndex;
            if (s.base.empty()) return kShortIndex;
            if (s.base.size() > 8) return kCutBase;
            if (s.ext.size() >= 4) return kCutExt;
            // In Joliet mode the long name may keep lower case and other scripts, so the strict
            // character test goes to the short name instead.
            checked = &shortName;
        } else {
            if (n.base.empty() && n.ext.empty()) return kIndex;
            // Testing the dot and not the extension also catches a folder called "name.", whose
            // extension is empty.
            if (folder && n.dot) return kNoExt;
            if (CpLen(n.base) + CpLen(n.ext) > 30) return kTooLong;
        }
        for (unsigned char c : Split(*checked).base)
            if (!IsoNameChar(c)) return kChars;
        // The count includes this node's own use of the name, so only a value above 1 means a
        // twin.
        auto it = count_.find(name);
        if (it != count_.end() && it->second > 1) {
            // Nothing here clears the flag after the rename: it records that a clash was found,
            // not that one remains.
            node->flags |= KWCDNODE_COLLIDES;
            return kTwin;
        }
        return kOk;
    }

    // Carries out one repair on the name or the short name and leaves the verdict to the next
    // Check. The repair of a twin is the only known code that can fail, when the suffix finds no
    // room.
    HRESULT Apply(tKWCDNODE* node, int code, const std::string& index, std::string& name, std::string& shortName) {
        const bool folder = CdNode_IsFolder(node);
        const size_t limit = vol_->mode == KWISO_MODE_JOLIET ? 64 : 30;
        switch (code) {
        case kIndex:
            // The result may still equal a sibling that is really called, say, "12"; the next
            // Check then reports a twin.
            name = index;
            return S_OK;
        case kShortIndex:
            shortName = index;
            return S_OK;
        case kChars: {
            // Follows the choice made in Check: the short name is repaired in Joliet mode, the
            // long name in ISO mode.
            std::string& target = vol_->mode == KWISO_MODE_JOLIET ? shortName : name;
            const NameParts p = Split(target);
            std::string base, ext;
            // Characters that do not fit are dropped, not replaced: "my file (2)" becomes
            // "MYFILE2". If nothing is left of the base, "éé.txt" turns into ".TXT"; the next
            // round takes that as a base with a bad dot and makes it "TXT". A wholly empty result
            // is replaced by the index a round later.
            for (unsigned char c : p.base) {
                if (std::isalpha(c) && c < 0x80) base += char(std::toupper(c));
                else if (std::isdigit(c) || c == '_') base += char(c);
                else if (vol_->mode == KWISO_MODE_JOLIET && (c == '~' || c == '\'')) base += char(c);
            }
            for (unsigned char c : p.ext)
                if (c < 0x80 && std::isalnum(c)) ext += char(std::toupper(c));
            std::string out = (ext.empty() || (folder && vol_->mode == KWISO_MODE_ISO)) ? base : base + "." + ext;
            // The dot counts here, while Check leaves it out: a base of 28 and an extension of 2
            // pass Check, but make 31 characters with the dot and lose the last one. The text is
            // plain ASCII by now, so cutting by bytes is cutting by characters.
            if (vol_->mode == KWISO_MODE_ISO && out.size() > 30) out.resize(30);
            target = out;
            return S_OK;
        }
        case kCutBase: {
            const NameParts p = Split(shortName);
            shortName = Join(p.base.substr(0, 8), p.ext);
            return S_OK;
        }
        case kCutExt: {
            const NameParts p = Split(shortName);
            shortName = Join(p.base, p.ext.substr(0, 3));
            return S_OK;
        }
        case kNoExt:
            // Removes one extension per round, so a folder "a.b.c" becomes "a.b" and then "a".
            name = Split(name).base;
            return S_OK;
        case kTooLong: {
            const NameParts p = Split(name);
            // The base pays for the excess and the extension is kept. With a limit of 30, a base
            // of 40 and an extension of 3 are 13 over, so the base is cut to 27. This works only
            // while at least one character of the base remains.
            const size_t excess = CpLen(p.base) + CpLen(p.ext) - limit;
            if (CpLen(p.base) > excess) {
                name = Join(CpCut(p.base, CpLen(p.base) - excess), p.ext);
            } else {
                // The extension alone is too long: the index and as much extension as fits.
                const size_t room = limit > index.size() ? limit - index.size() : 0;
                name = Join(index, CpCut(p.ext, room));
            }
            return S_OK;
        }
        case kJoliet:
            for (char& c : name)
                if (JolietForbidden(c)) c = '_';
            return S_OK;
        // Adds "~" and the node's index to the base, before the extension, so "a.txt" at index 3
        // becomes "a~3.txt".
        case kTwin: {
            const NameParts p = Split(name);
            const std::string suffix = "~" + index;
            std::string base = p.base;
            const size_t ext = p.ext.empty() ? 0 : CpLen(p.ext) + 1;
            // When the suffix does not fit, the base gives up exactly as many characters as the
            // suffix adds, so the total stays what it was. A base of 61 with ".txt" and the suffix
            // "~12" is cut to 58 and ends at 61 again. If the base is shorter than the suffix, or
            // suffix and extension alone fill the limit, the repair fails.
            if (CpLen(base) + suffix.size() + ext > 64) {
                if (suffix.size() + ext >= 64 || CpLen(base) < suffix.size()) {
                    SetError(vol_->tree, kStrNotUnique, node->name);
                    return KWERR_CDX_EXISTS;
                }
                base = CpCut(base, CpLen(base) - suffix.size());
            }
            // A name that ended in a bare dot keeps it: "name." becomes "name~3.".
            name = p.ext.empty() && !p.dot ? base + suffix : base + suffix + "." + p.ext;
            return S_OK;
        }
        default:
            return E_UNEXPECTED;
        }
    }

    tKWCDISOVOL* vol_;
    std::unordered_map<std::string, int> count_;
};

std::string Upper(std::string s) {
    for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// The ISO identifier from the short name.
std::string IsoIdentifier(const tKWCDNODE* node) {
    const bool folder = CdNode_IsFolder(node);
    const NameParts p = Split(node->shortName);
    // A folder may use 31 characters. A file gets 30, because the separator dot is counted with
    // the extension. If both parts together pass 31, the base is shortened and the extension
    // stays: "setup.exe" gives "SETUP.EXE;1", "readme" gives "README.;1" and a folder "docs" gives
    // "DOCS".
    std::string base = p.base.substr(0, folder ? 31 : 30);
    std::string ext = p.dot ? ("." + p.ext).substr(0, 30) : std::string();
    if (base.size() + ext.size() > 31) base.resize(31 > ext.size() ? 31 - ext.size() : 0);
    // A file's identifier always carries the separator before its version.
    if (!folder && ext.empty()) ext = ".";
    std::string id = Upper(base + ext);
    if (!folder) id += ";1";
    if (id.size() > 37) id.resize(37);
    return id;
}

// Decodes UTF-8 into single UTF-16 units. A malformed byte yields one '_' and decoding resumes at
// the very next byte; a well-formed character above the basic plane yields one '_' and is skipped
// as a whole. Surrogate pairs are therefore never produced, and each well-formed character takes
// exactly one unit.
std::u16string ToUtf16(const std::string& s) {
    std::u16string out;
    for (size_t i = 0; i < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        char32_t cp = '_';
        size_t n = 1;
        if (c < 0x80) cp = c;
        else if ((c & 0xE0) == 0xC0) n = 2, cp = c & 0x1F;
        else if ((c & 0xF0) == 0xE0) n = 3, cp = c & 0x0F;
        else if ((c & 0xF8) == 0xF0) n = 4, cp = c & 0x07;
        bool ok = c < 0x80 || n > 1;
        for (size_t k = 1; ok && k < n; ++k) {
            // Each continuation byte adds six bits: C3 A9 starts with 3, and 3 * 64 + 0x29 gives
            // 0xE9. Text that ends in the middle of a sequence counts as malformed.
            if (i + k >= s.size() || (static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) ok = false;
            else cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        }
        if (!ok) n = 1;
        // Joliet level 1 holds the basic plane only.
        out += (ok && cp < 0x10000 && !(cp >= 0xD800 && cp < 0xE000)) ? char16_t(cp) : u'_';
        i += n;
    }
    return out;
}

std::u16string JolietIdentifier(const tKWCDNODE* node) {
    const NameParts p = Split(node->name);
    // The limit is 65 units including the dot, with the base giving way. Names that passed Check
    // have at most 64 code points plus the dot, so well-formed text comes through uncut.
    std::u16string base = ToUtf16(p.base).substr(0, 64);
    std::u16string ext = p.dot ? (u"." + ToUtf16(p.ext)).substr(0, 64) : std::u16string();
    if (base.size() + ext.size() > 65) base.resize(65 > ext.size() ? 65 - ext.size() : 0);
    // No version suffix: Joliet readers take the identifier as the file's name as it stands.
    return base + ext;
}

// Identifier order: name part, then extension; a prefix sorts before the longer name.
template <class S>
bool IdLess(const S& a, const S& b) {
    using C = typename S::value_type;
    // Strips the version and splits at the last dot, so the dot itself is never compared. Compared
    // as plain text, "a b.txt" would come before "a.txt", since a space is smaller than a dot; by
    // parts, "a" comes before "a b".
    auto cut = [](const S& s, S& base, S& ext) {
        S bare = s.substr(0, s.find(C(';')));
        const size_t dot = bare.rfind(C('.'));
        base = dot == S::npos ? bare : bare.substr(0, dot);
        ext = dot == S::npos ? S() : bare.substr(dot + 1);
    };
    S ab, ae, bb, be;
    cut(a, ab, ae);
    cut(b, bb, be);
    if (ab != bb) return ab < bb;
    return ae < be;
}

// ---- Records --------------------------------------------------------------------------------

void RecordingDate(const tKWCDISOVOL* vol, BYTE* p) { Iso9660_RecordingDate(vol->when, p); }
void VolumeDate(const tKWCDISOVOL* vol, BYTE* p, int addYears) { Iso9660_VolumeDate(vol->when, p, addYears); }

// A record has 33 fixed bytes plus the identifier, rounded up to an even length: a 1 byte
// identifier gives 34, a 12 byte one gives 46.
size_t RecordLength(size_t idBytes) { return (33 + idBytes + 1) & ~size_t(1); }

// Appends one directory record, starting a new sector when it does not fit.
void AppendRecord(const tKWCDISOVOL* vol, std::vector<BYTE>& dir, const BYTE* id, size_t idBytes, DWORD extent,
                  DWORD length, BYTE flags) {
    const size_t len = RecordLength(idBytes);
    const size_t used = dir.size() % kSector;
    // A record may not cross a sector boundary. With 2030 bytes used in a 2048 byte sector, a 46
    // byte record does not fit, so 18 zeros are added and it starts the next sector. Readers take
    // a zero length byte as the end of that sector's records.
    if (used && used + len > kSector) dir.resize(dir.size() + (kSector - used), 0);
    const size_t at = dir.size();
    dir.resize(at + len, 0);
    // Taken after the resize, which may move the buffer. The new bytes are zero, so the fields not
    // set below stay zero.
    BYTE* p = dir.data() + at;
    p[0] = BYTE(len);
    PutBoth32(p + 2, extent);
    PutBoth32(p + 10, length);
    RecordingDate(vol, p + 18);
    p[25] = flags;
    // The volume sequence number: this is a single disc set.
    PutBoth16(p + 28, 1);
    p[32] = BYTE(idBytes);
    std::memcpy(p + 33, id, idBytes);
}

// The bytes of an identifier: ISO as it is, Joliet as UCS-2 big-endian.
std::string IdBytes(const tKWCDISOREC* r, bool joliet) {
    if (!joliet) return r->iso;
    std::string b;
    for (char16_t u : r->joliet) {
        b += char(u >> 8);
        b += char(u & 0xFF);
    }
    return b;
}

// Builds the directory once with zero extents and throws it away, just to measure it. Adding up
// record lengths would miss the gaps at sector ends, so the same append routine is used. The
// children must already have their identifiers and be sorted, because the order decides where
// those gaps fall.
DWORD DirSectorsFor(const tKWCDISOVOL* vol, const tKWCDISOREC* folder, bool joliet) {
    std::vector<BYTE> dir;
    const BYTE dot = 0;
    AppendRecord(vol, dir, &dot, 1, 0, 0, 2);
    AppendRecord(vol, dir, &dot, 1, 0, 0, 2);
    for (const tKWCDISOREC* c : joliet ? folder->jolOrder : folder->isoOrder) {
        const std::string id = IdBytes(c, joliet);
        AppendRecord(vol, dir, reinterpret_cast<const BYTE*>(id.data()), id.size(), 0, 0, 0);
    }
    return SectorsFor(dir.size());
}

// Writes the real directory for one of the two name sets. It can run only after Place, because it
// needs the extents of the folder itself, its parent and its children.
void BuildDirectory(const tKWCDISOVOL* vol, tKWCDISOREC* folder, bool joliet) {
    std::vector<BYTE>& dir = joliet ? folder->jolDirBytes : folder->isoDirBytes;
    dir.clear();
    const DWORD self = joliet ? folder->jolDir : folder->isoDir;
    const DWORD selfLen = (joliet ? folder->jolDirSectors : folder->isoDirSectors) * kSector;
    // The root has no parent, so its ".." record points back to the root.
    const tKWCDISOREC* parent = folder->node->parent ? Rec(folder->node->parent) : folder;
    const DWORD up = joliet ? parent->jolDir : parent->isoDir;
    const DWORD upLen = (joliet ? parent->jolDirSectors : parent->isoDirSectors) * kSector;
    const BYTE dot = 0, dotdot = 1;
    AppendRecord(vol, dir, &dot, 1, self, selfLen, 2);
    AppendRecord(vol, dir, &dotdot, 1, up, upLen, 2);
    for (const tKWCDISOREC* c : joliet ? folder->jolOrder : folder->isoOrder) {
        const std::string id = IdBytes(c, joliet);
        const bool isFolder = CdNode_IsFolder(c->node);
        BYTE flags = isFolder ? 2 : 0;
        if (c->node->attributes & FILE_ATTRIBUTE_HIDDEN) flags |= 1;
        // File data exists once and both directory trees point to the same extent. Folders have a
        // separate directory per tree, so their extent and length depend on the kind.
        const DWORD extent = isFolder ? (joliet ? c->jolDir : c->isoDir) : c->extent;
        const DWORD length =
            isFolder ? (joliet ? c->jolDirSectors : c->isoDirSectors) * kSector : DWORD(c->node->size);
        AppendRecord(vol, dir, reinterpret_cast<const BYTE*>(id.data()), id.size(), extent, length, flags);
    }
    // Fills the last sector, which brings the size to the sector count measured earlier from the
    // same identifiers in the same order.
    dir.resize(size_t(SectorsFor(dir.size())) * kSector, 0);
}

// Path table of one kind: folders level by level, each level by parent number then identifier.
void BuildPathTable(const std::vector<tKWCDISOREC*>& order, bool joliet, bool bigEndian, std::vector<BYTE>& out) {
    // The table is built twice per layout in the same buffer, so the old content has to go first.
    out.clear();
    for (const tKWCDISOREC* f : order) {
        const bool root = !f->node->parent;
        const std::string id = root ? std::string(1, '\0') : IdBytes(f, joliet);
        const size_t at = out.size();
        // An entry is 8 bytes plus the identifier, padded to an even length: an identifier of 5
        // takes 14 bytes, and the root, whose identifier is one zero byte, takes 10.
        out.resize(at + 8 + id.size() + (id.size() & 1), 0);
        BYTE* p = out.data() + at;
        p[0] = BYTE(id.size());
        const DWORD extent = joliet ? f->jolDir : f->isoDir;
        const DWORD parent = joliet ? f->jolParent : f->isoParent;
        if (bigEndian) {
            PutBE32(p + 2, extent);
            PutBE16(p + 6, parent);
        } else {
            PutLE32(p + 2, extent);
            PutLE16(p + 6, parent);
        }
        std::memcpy(p + 8, id.data(), id.size());
    }
}

// Numbers the folders in path table order (breadth first over the sorted children).
std::vector<tKWCDISOREC*> NumberFolders(tKWCDISOREC* root, bool joliet) {
    std::vector<tKWCDISOREC*> order{root};
    (joliet ? root->jolNumber : root->isoNumber) = 1;
    (joliet ? root->jolParent : root->isoParent) = 1;
    // The list is its own queue: folders found are appended while it is walked. The loop uses an
    // index because push_back may move the elements. For a root holding A and B, with C inside A,
    // the numbers are root 1, A 2, B 3 and C 4, and C's parent is 2.
    for (size_t i = 0; i < order.size(); ++i) {
        tKWCDISOREC* f = order[i];
        for (tKWCDISOREC* c : joliet ? f->jolOrder : f->isoOrder) {
            if (!CdNode_IsFolder(c->node)) continue;
            order.push_back(c);
            (joliet ? c->jolParent : c->isoParent) = joliet ? f->jolNumber : f->isoNumber;
            (joliet ? c->jolNumber : c->isoNumber) = WORD(order.size());
        }
    }
    return order;
}

// Descriptor text is padded with spaces and has no NUL. Text longer than the field is cut.
void PadText(BYTE* p, size_t n, const char* text) {
    std::memset(p, ' ', n);
    std::memcpy(p, text, std::min(n, std::strlen(text)));
}

// The size counts 16-bit units, not bytes. Unused units stay zero, unlike the spaces of the ISO
// fields.
void PadUcs2(BYTE* p, size_t units, const char* text) {
    std::memset(p, 0, units * 2);
    const std::u16string u = ToUtf16(text);
    for (size_t i = 0; i < units && i < u.size(); ++i) PutBE16(p + 2 * i, u[i]);
}

// Fills the descriptor sectors. The path tables must be complete, since their sizes in bytes are
// stored here, and the root's extents must be set.
void BuildDescriptors(tKWCDISOVOL* vol, const tKWCDISOREC* root, DWORD volumeSize, DWORD isoL, DWORD isoM,
                      DWORD jolL, DWORD jolM) {
    BYTE* d = vol->primary;
    std::memset(d, 0, kSector);
    d[0] = 1;
    std::memcpy(d + 1, "CD001", 5);
    d[6] = 1;
    PadText(d + 8, 32, vol->systemId);
    PadText(d + 40, 32, vol->volumeId);
    PutBoth32(d + 80, volumeSize);
    PutBoth16(d + 120, 1);
    PutBoth16(d + 124, 1);
    PutBoth16(d + 128, kSector);
    PutBoth32(d + 132, DWORD(vol->isoPathL.size()));
    PutLE32(d + 140, isoL);
    PutBE32(d + 148, isoM);
    std::vector<BYTE> rootRec;
    const BYTE zero = 0;
    AppendRecord(vol, rootRec, &zero, 1, root->isoDir, root->isoDirSectors * kSector, 2);
    // A record with a 1 byte identifier is exactly 34 bytes, so it fills bytes 156 to 189 and ends
    // where the next field begins.
    std::memcpy(d + 156, rootRec.data(), 34);
    PadText(d + 190, 128, vol->volumeSet);
    PadText(d + 318, 128, vol->publisher);
    PadText(d + 446, 128, vol->preparer);
    PadText(d + 574, 128, vol->application);
    PadText(d + 702, 37, vol->copyrightFile);
    PadText(d + 739, 37, vol->abstractFile);
    PadText(d + 776, 37, vol->biblioFile);
    // The four dates are creation, modification, expiration and effective. Expiration is the one
    // set ten years ahead.
    VolumeDate(vol, d + 813, 0);
    VolumeDate(vol, d + 830, 0);
    VolumeDate(vol, d + 847, 10);
    VolumeDate(vol, d + 864, 0);
    d[881] = 1;

    BYTE* t = vol->terminator;
    std::memset(t, 0, kSector);
    t[0] = 255;
    std::memcpy(t + 1, "CD001", 5);
    t[6] = 1;

    BYTE* j = vol->joliet;
    // Without Joliet the sector stays zero, and no segment refers to it.
    std::memset(j, 0, kSector);
    if (vol->mode != KWISO_MODE_JOLIET) return;
    // Starts from the finished primary descriptor, so the volume size, block size and dates are
    // shared. Only what differs is overwritten below, which is why the primary has to be filled
    // first.
    std::memcpy(j, d, 882);
    j[0] = 2;
    std::memset(j + 88, 0, 32);
    // This escape sequence marks the descriptor as Joliet, UCS-2 level 1. Without it, readers
    // would not take the second tree's names as Unicode.
    std::memcpy(j + 88, "%/@", 3);
    PadUcs2(j + 8, 16, vol->systemId);
    PadUcs2(j + 40, 16, vol->volumeId);
    PutBoth32(j + 132, DWORD(vol->jolPathL.size()));
    PutLE32(j + 140, jolL);
    PutLE32(j + 144, 0);
    PutBE32(j + 148, jolM);
    PutBE32(j + 152, 0);
    rootRec.clear();
    AppendRecord(vol, rootRec, &zero, 1, root->jolDir, root->jolDirSectors * kSector, 2);
    std::memcpy(j + 156, rootRec.data(), 34);
    PadUcs2(j + 190, 64, vol->volumeSet);
    PadUcs2(j + 318, 64, vol->publisher);
    PadUcs2(j + 446, 64, vol->preparer);
    PadUcs2(j + 574, 64, vol->application);
    PadUcs2(j + 702, 18, vol->copyrightFile);
    // The field has 37 bytes and 18 units fill only 36. The odd last byte still holds a space
    // copied from the primary descriptor, so it is cleared.
    j[738] = 0;
    PadUcs2(j + 739, 18, vol->abstractFile);
    j[775] = 0;
    PadUcs2(j + 776, 18, vol->biblioFile);
    j[812] = 0;
}

// ---- The client routines --------------------------------------------------------------------

void CloseFeeders(tKWCDISOVOL* vol) {
    if (vol->direct != INVALID_HANDLE_VALUE) CloseHandle(vol->direct);
    vol->direct = INVALID_HANDLE_VALUE;
    if (vol->cache != KWFILECACHE_INVALID) FileCache_Destroy(vol->cache);
    vol->cache = KWFILECACHE_INVALID;
    if (vol->pool != KWREADPOOL_INVALID) ReadPool_Destroy(vol->pool);
    vol->pool = KWREADPOOL_INVALID;
    vol->fileOpen = false;
}

// Sets the stream back to the first byte of the image without a new layout. The cache and the pool
// survive; only a file left open halfway is closed. The cache is read in sequence with no file
// named, so it has to be restarted together with the file chain.
void Rewind(tKWCDISOVOL* vol) {
    vol->segIndex = 0;
    vol->segPos = 0;
    vol->readFile = vol->firstFile;
    vol->readFileDone = 0;
    if (vol->fileOpen) {
        if (vol->pool != KWREADPOOL_INVALID) ReadPool_CloseFile(vol->pool);
        if (vol->direct != INVALID_HANDLE_VALUE) CloseHandle(vol->direct);
        vol->direct = INVALID_HANDLE_VALUE;
        vol->fileOpen = false;
    }
    if (vol->cache != KWFILECACHE_INVALID) FileCache_BeginRead(vol->cache);
}

HRESULT IsoOpen(void** context, ULONG_PTR) {
    if (!context) return E_POINTER;
    auto* vol = new (std::nothrow) tKWCDISOVOL();
    if (!vol) return E_OUTOFMEMORY;
    // The time is fixed when the volume is opened, so every record and descriptor carries the same
    // stamp however long the layout takes.
    IsoFs_SetVolumeTime(vol, CdTree_VolumeTime());
    *context = vol;
    return S_OK;
}

// Frees the volume and what it reads through. The records on the nodes are not freed here;
// IsoNodeRemoved does that.
HRESULT IsoClose(void* context) {
    auto* vol = static_cast<tKWCDISOVOL*>(context);
    if (!vol) return S_OK;
    CloseFeeders(vol);
    delete vol;
    return S_OK;
}

HRESULT IsoReset(void* context) {
    auto* vol = static_cast<tKWCDISOVOL*>(context);
    // A code with the failure bit clear, so a missing volume still counts as success.
    if (!vol) return static_cast<HRESULT>(0x0004E001u);
    // With no segments IsoRead returns 0 until the next layout. The node records stay, so that
    // layout needs no new NodeAdded calls.
    vol->segments.clear();
    vol->firstFile = nullptr;
    vol->readFile = nullptr;
    CloseFeeders(vol);
    return S_OK;
}

HRESULT IsoNodeAdded(void* context, tKWCDNODE* node) {
    auto* vol = static_cast<tKWCDISOVOL*>(context);
    if (!vol || !node) return E_INVALIDARG;
    // The flag says whether the node already carries a record. A node added a second time has its
    // old one freed and gets a fresh one.
    if (node->flags & KWCDNODE_HASRECORD) {
        delete Rec(node);
        node->builderRecord = nullptr;
        node->flags &= ~KWCDNODE_HASRECORD;
    }
    // A directory record holds the length in 32 bits, so a file of 4 GB or more is refused. Such a
    // node is left without a record.
    if (!CdNode_IsFolder(node) && node->size >= 0x100000000ull) return E_INVALIDARG;
    auto* r = new (std::nothrow) tKWCDISOREC();
    if (!r) return E_OUTOFMEMORY;
    r->node = node;
    r->version = CdNode_IsFolder(node) ? 0 : 1;
    node->builderRecord = r;
    node->flags |= KWCDNODE_HASRECORD;
    // A changed tree invalidates the last layout.
    vol->segments.clear();
    vol->firstFile = vol->readFile = nullptr;
    return S_OK;
}

HRESULT IsoNodeRemoved(void* context, tKWCDNODE* node) {
    auto* vol = static_cast<tKWCDISOVOL*>(context);
    if (!vol || !node) return E_INVALIDARG;
    if (node->flags & KWCDNODE_HASRECORD) {
        delete Rec(node);
        node->builderRecord = nullptr;
        node->flags &= ~KWCDNODE_HASRECORD;
    }
    // Segments and the file chain point straight at records, one of which may just have been
    // freed, so the whole layout is dropped.
    vol->segments.clear();
    vol->firstFile = vol->readFile = nullptr;
    return S_OK;
}

// Names every child of the folder, then its sub folders.
HRESULT NameTree(tKWCDISOVOL* vol, tKWCDNODE* folder, DWORD depth) {
    tKWCDISOREC* fr = Rec(folder);
    if (!fr) return E_UNEXPECTED;
    fr->depth = depth;
    vol->maxDepth = std::max(vol->maxDepth, depth);
    FolderNames names(vol, folder);
    fr->isoOrder.clear();
    fr->jolOrder.clear();
    for (tKWCDNODE* c : *folder->children) {
        tKWCDISOREC* r = Rec(c);
        if (!r) return E_UNEXPECTED;
        HRESULT hr = names.Repair(c);
        if (FAILED(hr)) return hr;
        // Identifiers are derived only after the repair, which may have changed both names.
        r->iso = IsoIdentifier(c);
        if (vol->mode == KWISO_MODE_JOLIET) r->joliet = JolietIdentifier(c);
        fr->isoOrder.push_back(r);
        fr->jolOrder.push_back(r);
    }
    // A stable sort leaves equal identifiers in the order of the children, so the same tree comes
    // out the same each time.
    std::stable_sort(fr->isoOrder.begin(), fr->isoOrder.end(),
                     [](const tKWCDISOREC* a, const tKWCDISOREC* b) { return IdLess(a->iso, b->iso); });
    std::stable_sort(fr->jolOrder.begin(), fr->jolOrder.end(),
                     [](const tKWCDISOREC* a, const tKWCDISOREC* b) { return IdLess(a->joliet, b->joliet); });
    // Measured after sorting, because the order of the records affects the padding.
    fr->isoDirSectors = DirSectorsFor(vol, fr, false);
    fr->jolDirSectors = vol->mode == KWISO_MODE_JOLIET ? DirSectorsFor(vol, fr, true) : 0;
    for (tKWCDNODE* c : *folder->children) {
        if (!CdNode_IsFolder(c)) continue;
        const HRESULT hr = NameTree(vol, c, depth + 1);
        if (FAILED(hr)) return hr;
    }
    return S_OK;
}

void NoteChanged(tKWCDISOVOL* vol, tKWCDISOREC* r);

// Two cursors run at once: directories fill one area and file data the area after it, though the
// walk meets them mixed. The file sector total becomes the length of the one segment for file
// data.
struct Placement {
    DWORD dirCursor;
    DWORD fileCursor;
    tKWCDISOREC* lastFile = nullptr;
    ULONGLONG fileSectors = 0;
};

// Gives extents to a folder's directories, then to its children, depth first. Directory segments
// are added in the same order as the cursor moves, so each directory is streamed at exactly the
// sector recorded for it.
HRESULT Place(tKWCDISOVOL* vol, tKWCDNODE* folder, Placement& at, std::vector<tKWCDISOREC*>& folders) {
    tKWCDISOREC* fr = Rec(folder);
    folders.push_back(fr);
    fr->isoDir = at.dirCursor;
    at.dirCursor += fr->isoDirSectors;
    vol->segments.push_back({KWISOSEG_ISODIR, fr->isoDirSectors, fr});
    if (vol->mode == KWISO_MODE_JOLIET) {
        fr->jolDir = at.dirCursor;
        at.dirCursor += fr->jolDirSectors;
        vol->segments.push_back({KWISOSEG_JOLDIR, fr->jolDirSectors, fr});
    }
    for (tKWCDNODE* c : *folder->children) {
        tKWCDISOREC* r = Rec(c);
        if (CdNode_IsFolder(c)) {
            const HRESULT hr = Place(vol, c, at, folders);
            if (FAILED(hr)) return hr;
            continue;
        }
        // An empty file gets the current cursor as its extent but takes no sectors and is left out
        // of the chain, so the reader never meets it.
        r->extent = at.fileCursor;
        r->changed = false;
        r->fileSectors = SectorsFor(c->size);
        r->nextFile = nullptr;
        if (!c->size) continue;
        // Added in 64 bits, because a sum in 32 bits would wrap around and pass the test.
        if (at.fileCursor + ULONGLONG(r->fileSectors) > 0xFFFFFFFFull) return E_INVALIDARG;
        at.fileCursor += r->fileSectors;
        at.fileSectors += r->fileSectors;
        (at.lastFile ? at.lastFile->nextFile : vol->firstFile) = r;
        // Files are chained in the order of their extents. The cached ones are also registered in
        // this order, which is the order in which the reader asks for them.
        at.lastFile = r;
        r->source = 0;
        // Small files go to the cache (source 1) and larger ones to the read pool (source 2), with
        // a read-ahead of 2 below 512 KB and 4 from there on. Any other source value makes the
        // reader open the file directly.
        if (c->size <= KWISO_CACHE_LIMIT && vol->cache != KWFILECACHE_INVALID) {
            const HRESULT hr = FileCache_AddFile(c->sourcePath, vol->cache, c->size);
            if (FAILED(hr)) {
                SetError(vol->tree, 48226, c->sourcePath);
                return hr;
            }
            // A source that changed is noted, but the layout goes on.
            if (hr == KWS_CDX_SOURCECHANGED) NoteChanged(vol, r);
            r->source = 1;
        } else if (c->size > KWISO_CACHE_LIMIT) {
            r->source = 2;
            r->readAhead = c->size < 512 * 1024 ? 2 : 4;
        }
    }
    return S_OK;
}

// Works from sizes to positions to contents: names and directory sizes first, then the fixed
// sectors, the path tables' room and the total of directory sectors, then the extents, and only
// then the bytes that store those extents. On success the stream stands at the start of the image.
HRESULT IsoLayout(void* context, tKWCDTREE* tree, BOOL noPregap, BOOL) {
    auto* vol = static_cast<tKWCDISOVOL*>(context);
    if (!vol || !tree || !tree->root) return E_INVALIDARG;
    vol->tree = tree;
    vol->segments.clear();
    vol->firstFile = vol->readFile = nullptr;
    vol->maxDepth = 0;
    vol->changedSources = 0;
    CloseFeeders(vol);
    HRESULT hr = NameTree(vol, tree->root, 1);
    const bool joliet = vol->mode == KWISO_MODE_JOLIET;
    if (SUCCEEDED(hr)) {
        // The pregap is streamed but not counted: sector numbers start after it, and neither the
        // extents nor imageSize include its 150 sectors.
        if (!noPregap) vol->segments.push_back({KWISOSEG_PREGAP, 150, nullptr});
        vol->segments.push_back({KWISOSEG_ZERO, 16, nullptr});
        vol->segments.push_back({KWISOSEG_PRIMARY, 1, nullptr});
        vol->segments.push_back({KWISOSEG_PRIMARY, 1, nullptr});
        if (joliet) vol->segments.push_back({KWISOSEG_JOLIET, 1, nullptr});
        vol->segments.push_back({KWISOSEG_TERMINATOR, 1, nullptr});
        // The first sector after the descriptors: 16 zero sectors, two copies of the primary at 16
        // and 17, then Joliet at 18 and the terminator at 19, so 20 is free. Without Joliet the
        // terminator is at 18 and 19 is free.
        vol->nextFree = joliet ? 20 : 19;
        // Path table sizes come from the identifiers; their contents need the extents.
        tKWCDISOREC* root = Rec(tree->root);
        const std::vector<tKWCDISOREC*> isoOrder = NumberFolders(root, false);
        const std::vector<tKWCDISOREC*> jolOrder = joliet ? NumberFolders(root, true) : std::vector<tKWCDISOREC*>();
        BuildPathTable(isoOrder, false, false, vol->isoPathL);
        BuildPathTable(jolOrder, true, false, vol->jolPathL);
        const DWORD isoPathSectors = SectorsFor(vol->isoPathL.size());
        const DWORD jolPathSectors = SectorsFor(vol->jolPathL.size());
        // Each table is stored in little-endian and in big-endian form, both the same size. With
        // Joliet and one sector per table, the four start at 20, 21, 22 and 23, and the
        // directories at 24.
        const DWORD isoL = vol->nextFree, isoM = isoL + isoPathSectors;
        vol->segments.push_back({KWISOSEG_ISOPATH_L, isoPathSectors, nullptr});
        vol->segments.push_back({KWISOSEG_ISOPATH_M, isoPathSectors, nullptr});
        vol->nextFree = isoM + isoPathSectors;
        DWORD jolL = 0, jolM = 0;
        if (joliet) {
            jolL = vol->nextFree;
            jolM = jolL + jolPathSectors;
            vol->segments.push_back({KWISOSEG_JOLPATH_L, jolPathSectors, nullptr});
            vol->segments.push_back({KWISOSEG_JOLPATH_M, jolPathSectors, nullptr});
            vol->nextFree = jolM + jolPathSectors;
        }
        // File data starts behind the last directory, so the total is needed before anything is
        // placed. Only the sum counts here, so the order of the walk does not matter.
        ULONGLONG dirSectors = 0;
        std::vector<tKWCDNODE*> stack{tree->root};
        while (!stack.empty()) {
            tKWCDNODE* f = stack.back();
            stack.pop_back();
            dirSectors += Rec(f)->isoDirSectors + Rec(f)->jolDirSectors;
            for (tKWCDNODE* c : *f->children)
                if (CdNode_IsFolder(c)) stack.push_back(c);
        }
        // With 24 as the next free sector and 6 directory sectors, directories start at 24 and the
        // first file at 30. Place uses up exactly those 6, so the two areas meet without a gap.
        Placement at{vol->nextFree, DWORD(vol->nextFree + dirSectors)};
        // The cache must exist before Place, which registers the small files in it.
        hr = FileCache_Create(nullptr, 0, 0, vol->module, &vol->cache);
        if (SUCCEEDED(hr)) hr = ReadPool_Create(4, 0x20000, &vol->pool);
        std::vector<tKWCDISOREC*> folders;
        if (SUCCEEDED(hr)) hr = Place(vol, tree->root, at, folders);
        if (SUCCEEDED(hr)) {
            vol->segments.push_back({KWISOSEG_FILES, DWORD(at.fileSectors), vol->firstFile});
            hr = FileCache_BeginRead(vol->cache);
        }
        if (SUCCEEDED(hr)) {
            DWORD size = at.fileCursor;
            // An image of 40 sectors gets 260 zero sectors after the files, and the descriptors
            // then state the padded size.
            if (size < kMinVolume) {
                vol->segments.push_back({KWISOSEG_ZERO, kMinVolume - size, nullptr});
                size = kMinVolume;
            }
            vol->segments.push_back({KWISOSEG_END, 0, nullptr});
            for (tKWCDISOREC* f : folders) {
                BuildDirectory(vol, f, false);
                if (joliet) BuildDirectory(vol, f, true);
            }
            // The tables were built above only for their length; now the directory extents are
            // known and the same folder order gives the final entries.
            BuildPathTable(isoOrder, false, false, vol->isoPathL);
            BuildPathTable(isoOrder, false, true, vol->isoPathM);
            BuildPathTable(jolOrder, true, false, vol->jolPathL);
            BuildPathTable(jolOrder, true, true, vol->jolPathM);
            BuildDescriptors(vol, root, size, isoL, isoM, jolL, jolM);
            tree->imageSize = size;
        }
    }
    if (FAILED(hr)) {
        CloseFeeders(vol);
        // Without segments IsoRead delivers nothing, so a half-made layout cannot be streamed.
        vol->segments.clear();
        vol->firstFile = nullptr;
        return hr;
    }
    Rewind(vol);
    return S_OK;
}

// Counts a changed source once per layout, since Place resets the mark, and leaves its path in the
// error text. It reports and does not fail: reading carries on with the size from the layout.
void NoteChanged(tKWCDISOVOL* vol, tKWCDISOREC* r) {
    if (r->changed) return;
    r->changed = true;
    const tKWCDNODE* node = r->node;
    ++vol->changedSources;
    SetError(vol->tree, kStrChanged, node->sourcePath);
}

// Copies up to n bytes of the current file's data (not its padding); false when the source
// cannot be opened or read.
bool ReadFileData(tKWCDISOVOL* vol, tKWCDISOREC* r, BYTE* out, DWORD n) {
    const tKWCDNODE* node = r->node;
    // The cache is not told which file is meant. It relies on files being read whole and in the
    // order they were added.
    if (r->source == 1) return SUCCEEDED(FileCache_Read(vol->cache, out, n));
    // The first read of a file opens it and compares its present size with the one laid out. A
    // difference is only noted: a file that has grown is read up to its old size, because
    // ReadFiles never asks for more.
    if (!vol->fileOpen) {
        WIN32_FILE_ATTRIBUTE_DATA info{};
        if (GetFileAttributesExA(node->sourcePath, GetFileExInfoStandard, &info) &&
            ((ULONGLONG(info.nFileSizeHigh) << 32) | info.nFileSizeLow) != node->size)
            NoteChanged(vol, r);
        if (r->source == 2 && vol->pool != KWREADPOOL_INVALID) {
            if (FAILED(ReadPool_Open(vol->pool, node->sourcePath, 0, node->size, r->readAhead))) return false;
        } else {
            vol->direct = CreateFileA(node->sourcePath, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
            if (vol->direct == INVALID_HANDLE_VALUE) return false;
        }
        vol->fileOpen = true;
    }
    DWORD got = 0;
    if (vol->direct != INVALID_HANDLE_VALUE) {
        if (!ReadFile(vol->direct, out, n, &got, nullptr)) return false;
    } else if (FAILED(ReadPool_Read(vol->pool, out, n, &got))) {
        return false;
    }
    if (got < n) {
        // The source shrank since the layout: zeros keep every later file in its place.
        std::memset(out + got, 0, n - got);
        NoteChanged(vol, r);
    }
    return true;
}

// Ends the current source but keeps the pool for the next file. Cached files never set fileOpen,
// so there is nothing to close for them.
void CloseCurrentFile(tKWCDISOVOL* vol) {
    if (!vol->fileOpen) return;
    if (vol->direct != INVALID_HANDLE_VALUE) {
        CloseHandle(vol->direct);
        vol->direct = INVALID_HANDLE_VALUE;
    } else if (vol->pool != KWREADPOOL_INVALID) {
        ReadPool_CloseFile(vol->pool);
    }
    vol->fileOpen = false;
}

// The file data segment: each file's bytes, then zeros to its last sector's end.
DWORD ReadFiles(tKWCDISOVOL* vol, BYTE* out, DWORD n) {
    DWORD done = 0;
    while (done < n) {
        tKWCDISOREC* r = vol->readFile;
        if (!r) {
            // After the last file, the rest of the request is filled with zeros.
            std::memset(out + done, 0, n - done);
            return n;
        }
        const ULONGLONG total = ULONGLONG(r->fileSectors) * kSector;
        const ULONGLONG size = r->node->size;
        const ULONGLONG pos = vol->readFileDone;
        DWORD k;
        if (pos < size) {
            // Data and padding are separate steps. A file of 3000 bytes in two 2048 byte sectors
            // gives 3000 bytes from the source, then 1096 zeros, and then the chain moves on.
            k = DWORD(std::min<ULONGLONG>(n - done, size - pos));
            // On failure only the bytes finished so far are reported, and the position stays at
            // the start of the failed piece.
            if (!ReadFileData(vol, r, out + done, k)) return done;
        } else {
            k = DWORD(std::min<ULONGLONG>(n - done, total - pos));
            std::memset(out + done, 0, k);
        }
        done += k;
        vol->readFileDone += k;
        if (vol->readFileDone >= total) {
            CloseCurrentFile(vol);
            vol->readFile = r->nextFile;
            vol->readFileDone = 0;
        }
    }
    return done;
}

// Copies from a table that may be shorter than its segment. Path tables are not padded in memory,
// so their last sector is filled up with zeros here; a position past the end gives zeros only.
void CopyPadded(BYTE* out, const std::vector<BYTE>& from, ULONGLONG pos, DWORD n) {
    const ULONGLONG have = pos < from.size() ? from.size() - pos : 0;
    const DWORD k = DWORD(std::min<ULONGLONG>(have, n));
    if (k) std::memcpy(out, from.data() + pos, k);
    std::memset(out + k, 0, n - k);
}

// Fills the buffer from as many segments as it takes. The place in the stream is kept in the
// volume, so the caller may use any block size and calls need not match sector limits. Fewer bytes
// than asked for means that a source failed or that there is no layout.
DWORD IsoRead(void* context, void* buffer, DWORD bytes) {
    auto* vol = static_cast<tKWCDISOVOL*>(context);
    if (!vol || !buffer || vol->segments.size() < 2) return 0;
    BYTE* out = static_cast<BYTE*>(buffer);
    DWORD done = 0;
    while (done < bytes) {
        if (vol->segIndex >= vol->segments.size()) break;
        const KWISOSEGMENT& seg = vol->segments[vol->segIndex];
        if (seg.kind == KWISOSEG_END) {
            // The end is noticed only when more bytes are wanted. A request that runs past it goes
            // on with the first bytes of the image, so the caller has to count the sectors itself.
            Rewind(vol);  // the image can be read again (a test pass, then the real one)
            continue;
        }
        const ULONGLONG segBytes = ULONGLONG(seg.sectors) * kSector;
        // This also skips segments without sectors, such as the file segment of a disc that holds
        // no file data.
        if (vol->segPos >= segBytes) {
            ++vol->segIndex;
            vol->segPos = 0;
            continue;
        }
        DWORD n = DWORD(std::min<ULONGLONG>(bytes - done, segBytes - vol->segPos));
        BYTE* to = out + done;
        switch (seg.kind) {
        case KWISOSEG_PRIMARY: std::memcpy(to, vol->primary + vol->segPos, n); break;
        case KWISOSEG_JOLIET: std::memcpy(to, vol->joliet + vol->segPos, n); break;
        case KWISOSEG_TERMINATOR: std::memcpy(to, vol->terminator + vol->segPos, n); break;
        case KWISOSEG_ISOPATH_L: CopyPadded(to, vol->isoPathL, vol->segPos, n); break;
        case KWISOSEG_ISOPATH_M: CopyPadded(to, vol->isoPathM, vol->segPos, n); break;
        case KWISOSEG_JOLPATH_L: CopyPadded(to, vol->jolPathL, vol->segPos, n); break;
        case KWISOSEG_JOLPATH_M: CopyPadded(to, vol->jolPathM, vol->segPos, n); break;
        case KWISOSEG_ISODIR: CopyPadded(to, seg.rec->isoDirBytes, vol->segPos, n); break;
        case KWISOSEG_JOLDIR: CopyPadded(to, seg.rec->jolDirBytes, vol->segPos, n); break;
        case KWISOSEG_FILES: {
            const DWORD got = ReadFiles(vol, to, n);
            vol->segPos += got;
            done += got;
            // A short count from ReadFiles means a source could not be read. The position has
            // moved by what was delivered, so the count and the stream agree.
            if (got < n) return done;
            continue;
        }
        // The pregap, the system area and the filler at the end are plain zeros.
        default: std::memset(to, 0, n); break;
        }
        vol->segPos += n;
        done += n;
    }
    return done;
}

}  // namespace

std::string IsoFs_Identifier(const tKWCDNODE* node) { return IsoIdentifier(node); }

bool IsoFs_IdentifierLess(const std::string& a, const std::string& b) { return IdLess(a, b); }

// Must be called before the layout to have an effect, since the dates are written into the
// directories and descriptors there. A null volume is ignored.
void IsoFs_SetVolumeTime(tKWCDISOVOL* vol, std::time_t when) {
    if (vol) vol->when = when;
}

HRESULT IsoFs_GetClient(tKWCDFSCLIENT* client) {
    if (!client) return E_INVALIDARG;
    // Clearing the table first leaves NodeChanged null, the one routine this builder does not
    // provide.
    std::memset(client, 0, sizeof *client);
    client->size = sizeof *client;
    client->Open = IsoOpen;
    client->Close = IsoClose;
    client->Layout = IsoLayout;
    client->Reset = IsoReset;
    client->NodeAdded = IsoNodeAdded;
    client->NodeRemoved = IsoNodeRemoved;
    client->Read = IsoRead;
    return S_OK;
}
