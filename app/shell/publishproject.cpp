/*
 * Takes the current project, or a media file the user picks, through publishing to a web provider.
 * The provider's XML restrictions are parsed into rules, which filter the FileIO renderers and
 * templates into the choices of a modal dialog and also judge a picked file. For a publish the
 * dialog only prepares the render; NetPub_PublishProject runs it once the dialog has closed,
 * checks its size and hands file and metadata to the component's wizard. The process-wide g_pub
 * keeps the last file, quality and project snapshot between calls, so an unchanged project can be
 * published again without rendering.
 */
#include "app/shell/publishproject.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/base/appbase.h"
#include "app/base/prefs.h"
#include "app/project/media/bgops.h"
#include "app/project/media/media.h"
#include "app/project/media/videolist.h"
#include "app/project/model/currentproject.h"
#include "app/project/model/engine_services.h"
#include "app/project/model/project.h"
#include "app/project/model/tempomap.h"
#include "app/project/model/view_services.h"
#include "app/project/undo/undostore.h"
#include "app/shell/netpubhost.h"
#include "app/shell/renderas.h"
#include "app/shell/shell.h"
#include "kernel/explorer/filedlgs.h"
#include "kernel/explorer/filehelpers.h"
#include "kernel/foundation/kwstring.h"
#include "kernel/foundation/langres.h"
#include "kernel/foundation/msgbox.h"
#include "kernel/foundation/paths.h"
#include "kernel/foundation/printf.h"
#include "kernel/foundation/webmail.h"
#include "kernel/media/chunks/summary.h"
#include "kernel/media/fileio/fileioifaces.h"
#include "kwpublish/ikwpublish.h"
#include "platform/controls.h"
#include "platform/controls_list.h"
#include "platform/dialog.h"
#include "platform/files.h"
#include "platform/gdi.h"
#include "platform/memory.h"
#include "platform/text.h"

namespace {

// Kept unsigned because the component's HRESULTs are cast to DWORD before they are compared with
// these.
constexpr DWORD kNoAccount = 0x8004E0ADu, kNoTarget = 0x8004E0AEu, kSmallBuffer = 0x8004E03Cu;
constexpr HRESULT kNoTemplates = static_cast<HRESULT>(0x8004E0A5u);
// Upper bound in bits per second when neither a format rule nor the media section sets one.
constexpr LONGLONG kDefaultMaxBitrate = 10000000;
constexpr LONGLONG kPreviewLength = 40000000;  // 4 s
constexpr LONG kChooseFile = 6, kRenderProject = 7;

// Controls of the publish dialog.
constexpr int kDlgPublish = 955;
constexpr int kIdLogo = 1557, kIdQuality = 1076, kIdCurrent = 1134, kIdOther = 1135, kIdFile = 1078, kIdBrowse = 1082,
              kIdDetails = 1081, kIdDetailsText = 5129, kIdLoopOnly = 5130, kIdPreview = 1274;

// ---- the restrictions document ----

// The first element of that name below node, compared without regard to case, each child
// before its own children (the parser bounds the depth).
xmlNode* FindElement(xmlNode* node, const char* name) {
    // The node itself is not tested, only what lies below it. The search goes to any depth in
    // document order, so an element nested deeper can win over a later direct child. A null node
    // gives null, which lets callers chain lookups without checks.
    for (xmlNode* c = node ? node->children : nullptr; c; c = c->next) {
        if (c->type != XML_ELEMENT_NODE) continue;
        if (strcasecmp(reinterpret_cast<const char*>(c->name), name) == 0) return c;
        if (xmlNode* found = FindElement(c, name)) return found;
    }
    return nullptr;
}

std::string ElementText(xmlNode* node) {
    if (!node) return {};
    xmlChar* t = xmlNodeGetContent(node);
    std::string out = t ? reinterpret_cast<const char*>(t) : "";
    // xmlNodeGetContent returns an allocated copy, so it is freed here once the string holds the
    // text.
    xmlFree(t);
    // Surrounding white space is not part of a value.
    const size_t a = out.find_first_not_of(" \t\r\n");
    if (a == std::string::npos) return {};
    return out.substr(a, out.find_last_not_of(" \t\r\n") - a + 1);
}

// A whole decimal number from low to high, else 0.
LONGLONG Number(xmlNode* node, LONGLONG low, LONGLONG high) {
    const std::string text = ElementText(node);
    // The cap of 18 digits keeps strtoll from overflowing, since 999999999999999999 still fits in
    // 64 bits. Signs, fractions and units fail the digit test, so "-5" and "1.5" both give 0,
    // which the rest of the code reads as "not set".
    if (text.empty() || text.size() > 18 || text.find_first_not_of("0123456789") != std::string::npos) return 0;
    const LONGLONG v = strtoll(text.c_str(), nullptr, 10);
    return v >= low && v <= high ? v : 0;
}

// Kilobits per second (at most 100 gigabits) as bits per second.
LONGLONG Kilobits(xmlNode* node) {
    // 128 becomes 131072. An absent or invalid value stays 0 and so still means "no bound".
    return Number(node, 1, 100000000) * 1024;
}

bool ReadGuid(xmlNode* node, GUID* out) {
    const std::string text = ElementText(node);
    // With at most 64 characters copied into 80 zeroed ones, the wide string is always terminated.
    if (text.empty() || text.size() > 64) return false;
    char16_t wide[80] = {};
    for (size_t i = 0; i < text.size(); ++i) wide[i] = static_cast<unsigned char>(text[i]);
    return SUCCEEDED(CLSIDFromString(wide, out));
}

void ReadMedia(xmlNode* section, PublishMediaRules* r) {
    // Without the section every field keeps its default, so that kind of media gets no limits from
    // here.
    if (!section) return;
    r->maxFileSize = Number(FindElement(section, "maxfilesize"), 1, 1LL << 50);
    const std::string duration = ElementText(FindElement(section, "maxtimeduration"));
    int h = 0, m = 0, sec = 0;
    char extra = 0;
    // The final %c catches trailing text: "0:10:30" yields three fields, but "0:10:30x" yields
    // four and is refused. The accepted example is 630 seconds, stored as 6300000000 units of 100
    // ns. A refused duration leaves maxDuration at its default.
    if (sscanf(duration.c_str(), "%d:%d:%d%c", &h, &m, &sec, &extra) == 3 && h >= 0 && h < 10000 && m >= 0 && m < 60 &&
        sec >= 0 && sec < 60)
        r->maxDuration = (static_cast<LONGLONG>(h) * 3600 + m * 60 + sec) * 10000000LL;
    r->bitrate = Kilobits(FindElement(section, "bitrate"));
    r->minBitrate = Kilobits(FindElement(section, "minbitrate"));
    r->maxBitrate = Kilobits(FindElement(section, "maxbitrate"));
    r->hasPreferred = ReadGuid(FindElement(section, "id"), &r->preferred);
}

// Takes only direct children named "format". Bounds left out of an entry are stored as 0.
void ReadFormats(xmlNode* list, std::vector<PublishFormatRule>* out) {
    for (xmlNode* c = list ? list->children : nullptr; c; c = c->next) {
        if (c->type != XML_ELEMENT_NODE || strcasecmp(reinterpret_cast<const char*>(c->name), "format") != 0) continue;
        PublishFormatRule rule;
        // An entry without a readable id could match no plug-in, so it is dropped.
        if (!ReadGuid(FindElement(c, "id"), &rule.id)) continue;
        rule.minBitrate = Kilobits(FindElement(c, "minbitrate"));
        rule.maxBitrate = Kilobits(FindElement(c, "maxbitrate"));
        out->push_back(rule);
    }
}

// Looks at the elements and not at the parsed rules. An enabled list whose ids are all unreadable
// therefore still counts as a list and admits nothing, instead of turning into "everything
// allowed".
bool HasFormatElement(xmlNode* list) {
    for (xmlNode* c = list ? list->children : nullptr; c; c = c->next)
        if (c->type == XML_ELEMENT_NODE && strcasecmp(reinterpret_cast<const char*>(c->name), "format") == 0)
            return true;
    return false;
}

// ---- formats of the FileIO manager ----

// The plug-in registered under exactly this id.
bool FindPlugin(IKwFileIOManager* manager, const GUID& id, tKWFIOPLUGININFO* info) {
    IKwFioPluginQuery* query = nullptr;
    if (!manager || FAILED(manager->QueryInterface(IID_IKwFioPluginQuery, reinterpret_cast<void**>(&query))) || !query)
        return false;
    memset(info, 0, sizeof *info);
    // The callee learns the structure's size from this field, so it must be set after the memset
    // and before the call.
    info->size = sizeof *info;
    // A successful answer is not enough: the returned id is compared as well, so a plug-in
    // reported under another id does not count as found.
    const bool found = SUCCEEDED(query->FindPluginInfo(&id, info)) && IsEqualGUID(info->pluginClsid, id);
    query->Release();
    return found;
}

// The plug-in whose renderer class this is (a zero id when none is).
GUID PluginOfRenderer(IKwFileIOManager* manager, const GUID& renderer) {
    GUID plugin{};
    IKwFioPluginQuery* query = nullptr;
    IKwFioPluginEnum* list = nullptr;
    if (manager && SUCCEEDED(manager->QueryInterface(IID_IKwFioPluginQuery, reinterpret_cast<void**>(&query))) &&
        query && SUCCEEDED(query->GetPluginEnum(&list)) && list) {
        tKWFIOPLUGININFO info{};
        info.size = sizeof info;
        DWORD fetched = 0;
        // Stops at the first plug-in with this renderer class. S_OK together with a count of one
        // is required, so an end of list or a short fetch ends the loop.
        while (list->Next(1, &info, &fetched) == S_OK && fetched == 1) {
            if (IsEqualGUID(info.rendererClsid, renderer)) {
                plugin = info.pluginClsid;
                break;
            }
            // Each fetch starts from a cleared structure so that nothing of the previous plug-in
            // remains, which also means its size has to be set again.
            info = tKWFIOPLUGININFO{};
            info.size = sizeof info;
        }
    }
    if (list) list->Release();
    if (query) query->Release();
    return plugin;
}

// The plug-in classes each kind leaves out of its list.
constexpr GUID kNotForAudio = {0x3FA1F53B, 0x94DE, 0x4FA2, {0x96, 0x4E, 0x00, 0xAA, 0x00, 0x6B, 0xA2, 0xBA}};
constexpr GUID kNotForVideo = {0xB014DC30, 0xE11C, 0x4BB0, {0x91, 0x1A, 0xEB, 0xCB, 0xDD, 0xAD, 0xF6, 0x68}};

// A rule names a plug-in, while callers hold the class of a reader or renderer; the plug-in's
// information links the two. A rule for a plug-in that is not installed matches nothing, so it
// neither admits nor bars a format.
bool RuleMatches(const PublishFormatRule& rule, IKwFileIOManager* manager, const GUID& cls, BOOL reader) {
    tKWFIOPLUGININFO info;
    if (!FindPlugin(manager, rule.id, &info)) return false;
    return IsEqualGUID(reader ? info.readerClsid : info.rendererClsid, cls) != FALSE;
}

std::string Narrow(const WCHAR* wide) {
    // Callers pass arrays of 260 characters, and this leaves four bytes for each of them.
    char text[1040] = "";
    KwWideToMultiByte(text, wide, static_cast<int>(sizeof text));
    return text;
}

// The first "*.ext" of a pattern list as ".ext".
std::string FirstExtension(const std::string& patterns) {
    const size_t star = patterns.find("*.");
    if (star == std::string::npos) return {};
    const size_t end = patterns.find_first_of(";, ", star);
    // The result starts at the dot and stops before the next separator. For "*.mp3;*.mp2" the star
    // is at 0 and the separator at 5, so four characters from position 1 give ".mp3". Without a
    // separator the rest of the string is taken.
    return patterns.substr(star + 1, end == std::string::npos ? std::string::npos : end - star - 1);
}

// The inverse of Kilobits, rounded down, and counted in units of 1024 bits: 128000 bits per second
// is shown as 125.
std::string KbpsText(LONGLONG bits) {
    return std::to_string(bits / 1024);
}

// ---- publishing state (process-wide, UI thread) ----

struct ProjectSnapshot {
    tKWPROJECT* project = nullptr;
    // Taken from the undo store, where an edit, undo or redo is expected to show in at least one
    // of these numbers.
    LONG sequence = 0, undoCount = 0, redoCount = 0, modified = 0;
    LONGLONG length = 0, loopStart = 0, loopLength = 0;
    BOOL loopOnly = FALSE;
    // One differing field is enough to make the previous render count as outdated, so a new field
    // must be compared here too.
    bool operator==(const ProjectSnapshot& o) const {
        return project == o.project && sequence == o.sequence && undoCount == o.undoCount && redoCount == o.redoCount &&
               modified == o.modified && length == o.length && loopStart == o.loopStart && loopLength == o.loopLength &&
               loopOnly == o.loopOnly;
    }
};

// Carries a prepared render from NetPub_RenderForUpload to RunRender. The pending flag tells a
// prepared render from an empty record, and a length of 0 stands for the whole project.
struct PendingRender {
    bool pending = false;
    std::string path, typeName, templateName;
    LONGLONG start = 0, length = 0;
};

struct PublishState {
    std::string file;         // the file to publish
    bool userChosen = false;  // never deleted
    // A position in the quality list, not a template id; -1 until a project render has been
    // prepared.
    LONG lastQuality = -1;
    std::string lastQualityText, lastDescription;
    LONG choice = kRenderProject;
    BOOL loopOnly = FALSE;
    BOOL details = FALSE;
    std::string preview;  // the last preview's file
    ProjectSnapshot snapshot;
    bool haveSnapshot = false;
    PendingRender render;
};

PublishState g_pub;

ProjectSnapshot TakeSnapshot(tKWPROJECT* p, BOOL loopOnly) {
    ProjectSnapshot s;
    s.project = p;
    if (!p) return s;
    // Without an undo store these numbers stay 0, and only length, loop and project pointer can
    // reveal a change.
    if (const tKWUNDOSTORE* u = p->undoStore) {
        s.sequence = u->sequence;
        s.undoCount = static_cast<LONG>(u->undo.recordCount);
        s.redoCount = static_cast<LONG>(u->redo.recordCount);
        s.modified = u->modifiedCount;
    }
    s.length = Project_GetLengthTime(p);
    // The loop is kept in ticks as delivered. It is only compared for equality, so no conversion
    // to time is needed.
    TrackView_GetMainLoopRegion(&s.loopStart, &s.loopLength);
    s.loopOnly = loopOnly;
    return s;
}

bool FileExists(const std::string& path) {
    struct stat st {};
    // Only a regular file counts; an empty path or a folder gives false.
    return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

LONGLONG FileSize(const std::string& path) {
    struct stat st {};
    // A size of -1 means the file could not be examined, so a test for "<= 0" covers both missing
    // and empty files.
    return stat(path.c_str(), &st) == 0 ? static_cast<LONGLONG>(st.st_size) : -1;
}

// Deletes the last render and forgets its path. The decision rests on userChosen as it stands at
// the call, so callers must run this before they change the flag or overwrite the path. With the
// flag set nothing happens.
void DropTemporary() {
    if (!g_pub.userChosen && !g_pub.file.empty()) DeleteFileA(g_pub.file.c_str());
    if (!g_pub.userChosen) g_pub.file.clear();
}

}  // namespace

HRESULT Publish_ReadRestrictions(const BYTE* xml, DWORD size, PublishRestrictions* out) {
    if (!out) return E_POINTER;
    *out = PublishRestrictions{};
    // The output has already been reset at this point, so callers that ignore the result work with
    // empty rules, meaning no limits. The size cap also keeps the cast to int below in range.
    if (!xml || size == 0 || size > 16u * 1024 * 1024) return E_FAIL;
    // No network, no entity substitution (XML_PARSE_NOENT is left out), no DTD loading; the
    // parser's own depth limit ends a document nested past it.
    xmlDoc* doc = xmlReadMemory(reinterpret_cast<const char*>(xml), static_cast<int>(size), "restrictions.xml", nullptr,
                                XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    if (!doc) return E_FAIL;
    // FindElement looks only below the node it is given. This stand-alone parent makes the root
    // element itself findable, and since it lives on the stack it is not freed with the document.
    xmlNode top{};
    top.children = xmlDocGetRootElement(doc);
    ReadMedia(FindElement(&top, "audiomedia"), &out->audio);
    ReadMedia(FindElement(&top, "videomedia"), &out->video);
    xmlNode* enabled = FindElement(&top, "enabledformats");
    // Decided separately from the parsed rules, because a list may have format elements and still
    // yield no usable rule.
    out->hasEnabledList = HasFormatElement(enabled) ? TRUE : FALSE;
    ReadFormats(enabled, &out->enabled);
    ReadFormats(FindElement(&top, "disabledformats"), &out->disabled);
    // The rules hold copies of all values, so nothing refers to the tree any more.
    xmlFreeDoc(doc);
    return S_OK;
}

BOOL Publish_AcceptsFormat(const PublishRestrictions& rules, IKwFileIOManager* manager, const GUID& cls, BOOL reader,
                           LONGLONG* minBitrate, LONGLONG* maxBitrate) {
    // Cleared first so that a refusal, or an acceptance without a matching rule, reports 0 for
    // both bounds.
    if (minBitrate) *minBitrate = 0;
    if (maxBitrate) *maxBitrate = 0;
    // An enabled list takes precedence: a format must be on it, and the disabled list is then not
    // consulted. The first matching rule supplies the bit rate bounds, even if a later rule names
    // the same plug-in.
    if (rules.hasEnabledList) {
        for (const PublishFormatRule& rule : rules.enabled) {
            if (!RuleMatches(rule, manager, cls, reader)) continue;
            if (minBitrate) *minBitrate = rule.minBitrate;
            if (maxBitrate) *maxBitrate = rule.maxBitrate;
            return TRUE;
        }
        return FALSE;
    }
    // Without an enabled list everything is accepted except what is listed here; bit rates in
    // disabled rules play no part.
    for (const PublishFormatRule& rule : rules.disabled)
        if (RuleMatches(rule, manager, cls, reader)) return FALSE;
    return TRUE;
}

HRESULT NetPub_FillQualityList(const PublishRestrictions& rules, BOOL video, LONG remembered,
                               std::vector<PublishQualityEntry>* entries, LONG* selected) {
    // Offers up to three templates per accepted renderer, labelled best, better and good, and then
    // picks the entry to preselect. Entries keep the renderer order of the manager, with a
    // renderer's best entry first.
    if (!entries || !selected) return E_POINTER;
    entries->clear();
    *selected = -1;
    IKwFileIOManager* manager = Media_GetFileIOManager();
    if (!manager) return kNoTemplates;
    const PublishMediaRules& kind = video ? rules.video : rules.audio;
    tKWFIOPLUGININFO preferred{};
    // A preferred id whose plug-in is not installed is treated like no preference.
    const bool hasPreferred = kind.hasPreferred && FindPlugin(manager, kind.preferred, &preferred);
    const DWORD count = manager->GetRendererCount();
    for (DWORD i = 0; i < count; ++i) {
        IKwRenderFileClass* r = nullptr;
        // A renderer that cannot be created is skipped, but i keeps counting, because the template
        // calls below and the later render address renderers by this index.
        if (FAILED(manager->CreateRendererById(&r, i)) || !r) continue;
        GUID cls{};
        DWORD caps = 0;
        WCHAR extensions[260] = {}, name[260] = {};
        const bool usable = SUCCEEDED(r->GetClassId(&cls)) && SUCCEEDED(r->GetCapabilities(&caps)) &&
                            SUCCEEDED(r->GetInfo(nullptr, 0, extensions, 260, name, 260));
        // Released before the filters below, since everything needed from it has been copied and
        // several of them leave the iteration early.
        r->Release();
        // The kind's formats: the video kind's write video, the audio kind's sound only.
        if (!usable || ((caps & 2) != 0) != (video != FALSE) || (!video && !(caps & 1))) continue;
        if (IsEqualGUID(PluginOfRenderer(manager, cls), video ? kNotForVideo : kNotForAudio)) continue;
        LONGLONG low = 0, high = 0;
        if (!Publish_AcceptsFormat(rules, manager, cls, FALSE, &low, &high)) continue;
        // The media section's bounds replace the rule's only when the rule has neither.
        // NetPub_CheckFile differs here and fills in each missing bound on its own.
        if (low == 0 && high == 0) {
            high = kind.maxBitrate ? kind.maxBitrate : kDefaultMaxBitrate;
            low = kind.minBitrate;
        }
        struct Template {
            DWORD index;
            LONGLONG bitrate;
            std::string name, description;
        };
        std::vector<Template> templates;
        DWORD n = 0;
        manager->GetTemplateCount(i, &n);
        // Template indices stay below 1000 because the item data built further down packs renderer
        // and template as renderer * 1000 + template.
        for (DWORD t = 0; t < n && t < 1000; ++t) {
            WCHAR tn[260] = {}, td[260] = {};
            // A template without a name is left out, while a failed description only leaves the
            // text empty.
            if (FAILED(manager->GetTemplateName(i, t, tn, 260))) continue;
            manager->GetTemplateDescription(i, t, td, 260);
            // The template's bit rate: its sound's bytes per second times 8.
            const LONG bytes = manager->GetTemplateProperty(i, t, 4, nullptr, 0);
            // Without a rate the template cannot be compared with the bounds, so it is not
            // offered.
            if (bytes <= 0) continue;
            templates.push_back({t, static_cast<LONGLONG>(bytes) * 8, Narrow(tn), Narrow(td)});
        }
        // The template with the highest bit rate not above a bound (the first of equal ones).
        auto highestUpTo = [&](LONGLONG bound) -> const Template* {
            const Template* best = nullptr;
            for (const Template& t : templates)
                if (t.bitrate <= bound && (!best || t.bitrate > best->bitrate)) best = &t;
            return best;
        };
        // Holds pointers into templates, so that vector must not grow or be reordered from here
        // on.
        std::vector<std::pair<const Template*, const char*>> chosen;
        const Template* best = highestUpTo(high);
        if (best) chosen.push_back({best, "Best Quality"});
        if (best && low < high) {
            // Aims halfway between the best template and the lower bound. With bounds 64 to 256
            // and templates of 64, 128, 192 and 320, best is 192, better is the highest up to (192
            // + 64) / 2 = 128, and good is 64.
            const Template* better = highestUpTo((best->bitrate + low) / 2);
            const Template* good = highestUpTo(low);
            for (auto [t, q] :
                 {std::pair<const Template*, const char*>{better, "Better Quality"}, {good, "Good Quality"}}) {
                if (!t) continue;
                bool listed = false;
                // The same template can satisfy two aims. If only 192 and 64 exist, 64 is taken as
                // "Better Quality" and not listed a second time as "Good Quality".
                for (const auto& c : chosen) listed = listed || c.first == t;
                if (!listed) chosen.push_back({t, q});
            }
        }
        // Marks where this renderer's entries begin, so the preferred format can be searched among
        // them alone.
        const size_t first = entries->size();
        for (const auto& [t, quality] : chosen) {
            PublishQualityEntry e;
            e.quality = quality;
            // The quality label only serves to tell several entries of one renderer apart, so a
            // single entry goes without it.
            e.text = chosen.size() == 1 ? t->name : t->name + " -- " + quality;
            e.text += " (" + KbpsText(t->bitrate) + " kbps)";
            e.renderer = i;
            e.templ = t->index;
            // Renderer 2 with template 5 gives 2005, and the line below turns this into -2005 when
            // the template is the renderer's best.
            e.data = static_cast<LONG_PTR>(i) * 1000 + t->index;
            if (t == best) e.data = -e.data;
            e.bitrate = t->bitrate;
            e.typeName = Narrow(name);
            e.extension = FirstExtension(Narrow(extensions));
            e.templateName = t->name;
            e.description = t->description;
            entries->push_back(e);
        }
        // The preferred format: its entry nearest below the kind's bit rate, else its best.
        if (hasPreferred && IsEqualGUID(preferred.rendererClsid, cls) && entries->size() > first) {
            // With a preferred rate of 128 and entries of 192, 128 and 64, the 128 entry is
            // picked. With a preferred rate of 32 none is low enough, and the choice falls back to
            // the first entry, which is the best one. Equal rates keep the earlier entry.
            LONG pick = -1;
            if (kind.bitrate > 0)
                for (size_t k = first; k < entries->size(); ++k)
                    if ((*entries)[k].bitrate <= kind.bitrate &&
                        (pick < 0 || (*entries)[k].bitrate > (*entries)[static_cast<size_t>(pick)].bitrate))
                        pick = static_cast<LONG>(k);
            if (pick < 0) pick = static_cast<LONG>(first);
            *selected = pick;
        }
    }
    if (entries->empty()) return kNoTemplates;
    // The user's earlier choice outranks the provider's preference, provided the index still lies
    // in the list. With neither of them the first entry is selected.
    if (remembered >= 0 && remembered < static_cast<LONG>(entries->size())) *selected = remembered;
    if (*selected < 0) *selected = 0;
    return S_OK;
}

namespace {

enum class Verdict { kPass, kFormat, kTooHigh, kTooLow };

// A bound of 0 is not tested. The slack applies to the lower bound only: with a low of 65536 and a
// slack of 10000, 55536 bits per second still passes and 55535 is too low, while one bit above the
// upper bound is already too high.
Verdict TestBitrate(LONGLONG bits, LONGLONG low, LONGLONG high, LONGLONG slack) {
    Verdict v = Verdict::kPass;
    if (high > 0 && bits > high) v = Verdict::kTooHigh;
    if (low > 0 && bits < low - slack) v = Verdict::kTooLow;
    return v;
}

// The file's bytes per second (its sound streams) and whether it has video.
bool ReadFileRate(IKwMediaFile* file, LONGLONG* byteRate, bool* hasVideo) {
    *byteRate = 0;
    *hasVideo = false;
    DWORD streams = 0;
    if (FAILED(file->GetStreamCount(&streams))) return false;
    // At most 64 streams are looked at, and one whose information cannot be read is passed over
    // without failing the file.
    for (DWORD s = 0; s < streams && s < 64; ++s) {
        DWORD type = 0;
        WAVEFORMATEX wfx{};
        if (FAILED(file->GetStreamInfo(s, &type, &wfx))) continue;
        if (type & KWFIO_STREAM_VIDEO) *hasVideo = true;
        // Sound streams add up, so two of 16000 bytes per second make 32000.
        if (type & KWFIO_STREAM_AUDIO) *byteRate += wfx.nAvgBytesPerSec;
    }
    return true;
}

}  // namespace

// Returns S_OK for an acceptable file and S_FALSE after telling the user why it is not. S_FALSE is
// a success code, so callers must compare with S_OK and not use FAILED.
HRESULT NetPub_CheckFile(HWND owner, const char* path, const PublishRestrictions& rules, const char* target) {
    IKwFileIOManager* manager = Media_GetFileIOManager();
    if (!path || !*path || !manager) return E_POINTER;
    WCHAR wide[MAX_PATH] = {};
    KwMultiByteToWide(wide, path, MAX_PATH);
    // Starts as a format refusal, so a failure in any of the steps below ends in that message
    // without handling of its own.
    Verdict verdict = Verdict::kFormat;
    LONGLONG low = 0, high = 0;
    // The reader that knows the file by its contents.
    HANDLE h = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    DWORD index = 0;
    IKwReadFileClass* reader = nullptr;
    GUID cls{};
    bool identified = false;
    if (h != INVALID_HANDLE_VALUE) {
        // The reader is created only to learn its class, which the format rules are matched
        // against.
        identified = SUCCEEDED(manager->FindReaderForHandle(h, wide, &index)) &&
                     SUCCEEDED(manager->CreateReaderById(&reader, index)) && reader &&
                     SUCCEEDED(reader->GetClassId(&cls));
        // Closed before the manager opens the same file by its path.
        CloseHandle(h);
    }
    // Outside the block above because a reader may exist even though reading its class failed.
    if (reader) reader->Release();
    IKwMediaFile* file = nullptr;
    LONGLONG byteRate = 0;
    bool video = false;
    const bool opened = SUCCEEDED(manager->OpenFile(wide, &file)) && file && ReadFileRate(file, &byteRate, &video);
    if (file) file->Release();
    // A file no reader opens is not something a target can play.
    if (identified && opened && Publish_AcceptsFormat(rules, manager, cls, TRUE, &low, &high) && byteRate > 0) {
        const PublishMediaRules& kind = video ? rules.video : rules.audio;
        // Each bound the rule leaves open is taken from the media section separately.
        if (low == 0) low = kind.minBitrate;
        if (high == 0) high = kind.maxBitrate;
        verdict = TestBitrate(byteRate * 8, low, high, 10000);
    }
    if (verdict == Verdict::kPass) return S_OK;
    std::string text;
    if (verdict == Verdict::kFormat) {
        text = "File is not the proper format for publishing.";
    } else {
        const char* which = verdict == Verdict::kTooHigh ? "too high" : "too low";
        char buffer[1024];
        // Equal bounds are worded as one rate, so the user does not read a range such as "128 -
        // 128".
        if (low == high)
            snprintf(buffer, sizeof buffer,
                     "This file has a bitrate that is %s. %s, where you want to publish allows files with bitrates of "
                     "%d kbps for this media format. Please choose another file or re-encode this file at a bitrate "
                     "allowed by the site.",
                     which, target ? target : "", static_cast<int>(high / 1024));
        else
            snprintf(buffer, sizeof buffer,
                     "This file has a bitrate that is %s. %s, where you want to publish allows files with bitrates of "
                     "%d - %d kbps for this media format. Please choose another file or re-encode this file at a "
                     "bitrate allowed by the site.",
                     which, target ? target : "", static_cast<int>(low / 1024), static_cast<int>(high / 1024));
        text = buffer;
    }
    // The text contains the target's name, so it is passed as an argument; a percent sign in it is
    // then not read as a format.
    KwMsgBox(owner, MB_OK | MB_ICONEXCLAMATION, "%s", text.c_str());
    return S_FALSE;
}

void NetPub_ReadPublishLimits(const BYTE* xml, DWORD size, BOOL video, LONGLONG* maxFileSize, LONGLONG* maxDuration) {
    PublishRestrictions rules;
    // The result can be ignored because the rules are reset before parsing, so an unreadable
    // document reports 0, no limit, for both values.
    Publish_ReadRestrictions(xml, size, &rules);
    const PublishMediaRules& kind = video ? rules.video : rules.audio;
    if (maxFileSize) *maxFileSize = kind.maxFileSize;
    if (maxDuration) *maxDuration = kind.maxDuration;
}

const char* NetPub_LastRenderedFile() {
    // The pointer refers to the state's own string and lasts only until the next change to it;
    // callers that need the path longer must copy it.
    return g_pub.userChosen ? "" : g_pub.file.c_str();
}

void Publish_ResetState() {
    // Both temporary files have to go before the state is replaced, because their paths are stored
    // nowhere else.
    DropTemporary();
    if (!g_pub.preview.empty()) DeleteFileA(g_pub.preview.c_str());
    g_pub = PublishState{};
}

// Builds key, U+00A7, value, U+00C4 for each tag present. A title "Song" and an artist "Band" give
// title, U+00A7, Song, U+00C4, artist, U+00A7, Band, U+00C4. Tags that are absent or empty leave
// out their key as well.
std::u16string NetPub_BuildMetadata(tKWPROJECT* project) {
    std::u16string out;
    const _summarylisttag* summary = project ? Project_GetSummary(project) : nullptr;
    if (!summary) return out;
    const struct {
        FOURCC id;
        const char16_t* key;
    } items[] = {{FOURCC('I' | 'N' << 8 | 'A' << 16 | 'M' << 24), u"title"},
                 {FOURCC('I' | 'A' << 8 | 'R' << 16 | 'T' << 24), u"artist"},
                 {FOURCC('I' | 'E' << 8 | 'N' << 16 | 'G' << 24), u"engineer"},
                 {FOURCC('I' | 'C' << 8 | 'O' << 16 | 'P' << 24), u"copyright"}};
    for (const auto& item : items) {
        const char* text = KwSummary_GetItemText(summary, item.id);
        if (!text || !*text) continue;
        // UTF-8 text never needs more UTF-16 units than it has bytes, so its byte length plus a
        // terminator is enough room.
        std::u16string value(strlen(text) + 1, u'\0');
        if (MultiByteToWideChar(CP_UTF8, 0, text, -1, value.data(), static_cast<int>(value.size())) <= 0) continue;
        // Cuts the string to the converted length; otherwise the unused zeros would end up inside
        // the metadata.
        value.resize(std::char_traits<char16_t>::length(value.c_str()));
        // The separators cannot be part of a value.
        std::u16string clean;
        for (char16_t c : value)
            if (c != u'\u00A7' && c != u'\u00C4') clean.push_back(c);
        // Tested again because a value made up of separators alone is empty by now.
        if (clean.empty()) continue;
        out += item.key;
        out += u'\u00A7';
        out += clean;
        out += u'\u00C4';
    }
    return out;
}

namespace {

// ---- the publish dialog ----

struct PublishDialog {
    tKWPROJECT* project = nullptr;
    // Borrowed from NetPub_PublishProject, whose local rules outlive the modal dialog.
    const PublishRestrictions* rules = nullptr;
    BOOL video = FALSE;
    std::string target;
    // SelectedEntry uses the combo box position as index here, so the box must keep the order in
    // which the entries were added.
    std::vector<PublishQualityEntry> entries;
    HBITMAP logo = nullptr;
    HRESULT failure = S_OK;  // a failure that closed the dialog
    bool reuse = false;      // OK publishes the previous render
    bool ended = false;      // EndDialog was called: commands still queued are dropped
};

void EndPublishDialog(HWND dialog, PublishDialog* d, INT_PTR result) {
    d->ended = true;
    EndDialog(dialog, result);
}

const PublishQualityEntry* SelectedEntry(HWND dialog, PublishDialog* d) {
    // CB_GETCURSEL gives a negative value when nothing is selected, which becomes null here.
    const LRESULT i = SendDlgItemMessageA(dialog, kIdQuality, CB_GETCURSEL, 0, 0);
    return i >= 0 && static_cast<size_t>(i) < d->entries.size() ? &d->entries[static_cast<size_t>(i)] : nullptr;
}

bool ProjectIsEmpty(tKWPROJECT* p) {
    return !p || Project_GetLengthTime(p) <= 0;
}

// Describes what OK would publish: the selected template for a new render, the earlier template
// and the size for the previous render, or the size alone for a file the user picked.
void NetPub_DescribeRender(HWND dialog, PublishDialog* d) {
    std::string text;
    const bool current = IsDlgButtonChecked(dialog, kIdCurrent) == BST_CHECKED;
    const bool exists = FileExists(g_pub.file);
    if (current) {
        if (const PublishQualityEntry* e = SelectedEntry(dialog, d)) text = e->description.substr(0, 1024);
    } else if (exists && !g_pub.userChosen) {
        text = "Rendered As: " + g_pub.lastQualityText + "\r\n" + g_pub.lastDescription + "\r\n";
    }
    if (!current && exists) {
        char kb[64] = "";
        KwLongLongToText(FileSize(g_pub.file) / 1024, kb, TRUE);
        text += std::string("Size: ") + kb + " KB";
    }
    SetDlgItemTextA(dialog, kIdDetailsText, text.c_str());
}

void ShowDetails(HWND dialog, BOOL show) {
    ShowWindow(GetDlgItem(dialog, kIdDetailsText), show ? SW_SHOW : SW_HIDE);
    ShowWindow(GetDlgItem(dialog, kIdLoopOnly), show ? SW_SHOW : SW_HIDE);
    SetDlgItemTextA(dialog, kIdDetails, show ? "No &Details..." : "&Details...");
    // The dialog ends one base unit below the check box, or below OK.
    RECT below{};
    GetWindowRect(GetDlgItem(dialog, show ? kIdLoopOnly : IDOK), &below);
    // MapDialogRect turns this one-unit rectangle into pixels, so the margin follows the dialog's
    // font.
    RECT unit{0, 0, 1, 1};
    MapDialogRect(dialog, &unit);
    RECT outer{}, client{};
    GetWindowRect(dialog, &outer);
    GetClientRect(dialog, &client);
    POINT top{0, 0};
    ClientToScreen(dialog, &top);
    // The lower frame is what remains of the window height after the part above the client area
    // and the client area itself. A window 300 high, with its client area starting 25 down and 270
    // high, has a lower frame of 5.
    const int frameBottom = (outer.bottom - outer.top) - (top.y - outer.top) - (client.bottom - client.top);
    // Works in screen coordinates. With the last control ending at 600, the window's top at 400, a
    // unit of 2 pixels and a frame of 5, the new height is 207.
    const int height = below.bottom + unit.bottom - outer.top + frameBottom;
    SetWindowPos(dialog, nullptr, 0, 0, outer.right - outer.left, height, SWP_NOMOVE | SWP_NOZORDER);
}

// Brings the controls in line with the radio buttons and g_pub.file. It must run after either of
// them changes, as nothing else updates the enabled states.
void UpdateChoice(HWND dialog, PublishDialog* d) {
    const bool current = IsDlgButtonChecked(dialog, kIdCurrent) == BST_CHECKED;
    const bool exists = FileExists(g_pub.file);
    const bool empty = ProjectIsEmpty(d->project);
    EnableWindow(GetDlgItem(dialog, kIdFile), !current && exists);
    EnableWindow(GetDlgItem(dialog, kIdBrowse), !current);
    EnableWindow(GetDlgItem(dialog, kIdQuality), current);
    EnableWindow(GetDlgItem(dialog, kIdLoopOnly), current && !empty);
    // A render needs a project with some length, and the other choice needs a file that still
    // exists. OK and Preview share this condition.
    const bool can = current ? !empty : exists;
    EnableWindow(GetDlgItem(dialog, IDOK), can);
    EnableWindow(GetDlgItem(dialog, kIdPreview), can);
    SendDlgItemMessageA(dialog, kIdFile, CB_RESETCONTENT, 0, 0);
    if (exists) {
        // The previous render is listed under this label, since its temporary file name would tell
        // the user nothing.
        std::string shown = "(Current Project)";
        if (g_pub.userChosen) {
            const size_t slash = g_pub.file.rfind('/');
            shown = slash == std::string::npos ? g_pub.file : g_pub.file.substr(slash + 1);
        }
        SendDlgItemMessageA(dialog, kIdFile, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(shown.c_str()));
        SendDlgItemMessageA(dialog, kIdFile, CB_SETCURSEL, 0, 0);
    }
    NetPub_DescribeRender(dialog, d);
}

void SetLogo(HWND dialog, PublishDialog* d) {
    IKwPublish* component = NetPub_GetPublishComponent();
    // The logo is optional: every failure in this function returns without a message and leaves
    // the dialog usable.
    if (!component) return;
    char16_t banner[MAX_PATH] = {};
    DWORD size = MAX_PATH;
    if (component->GetCurrentProviderInfo(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                          banner, &size) != S_OK)
        return;
    char path[MAX_PATH] = "";
    WideCharToMultiByte(CP_UTF8, 0, banner, -1, path, sizeof path, nullptr, nullptr);
    int w = 0, h = 0;
    std::vector<uint32_t> px;
    if (!NetPub_ReadPicture(path, &w, &h, &px)) return;
    HWND logo = GetDlgItem(dialog, kIdLogo);
    RECT box{};
    GetWindowRect(logo, &box);
    POINT at{box.left, box.top};
    ScreenToClient(dialog, &at);
    RECT client{};
    GetClientRect(dialog, &client);
    // Shown at most as wide as the dialog and as tall as its place.
    const int showW = std::min(w, static_cast<int>(client.right));
    const int showH = std::min(h, static_cast<int>(box.bottom - box.top));
    // The picture is cropped from its top left corner, not scaled. Source rows are w pixels wide
    // and target rows showW: with w = 600 and showW = 400, pixel (10, 2) moves from index 1210 to
    // 810.
    std::vector<uint32_t> shown(static_cast<size_t>(showW) * static_cast<size_t>(showH));
    for (int y = 0; y < showH; ++y)
        for (int x = 0; x < showW; ++x)
            shown[static_cast<size_t>(y) * static_cast<size_t>(showW) + static_cast<size_t>(x)] =
                px[static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)];
    d->logo = CreateBitmap(showW, showH, 1, 32, shown.data());
    if (!d->logo) return;
    SendMessageA(logo, STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(d->logo));
    // Centred across the dialog at its original height, because the shown width may differ from
    // the control's.
    SetWindowPos(logo, nullptr, (client.right - showW) / 2, at.y, showW, showH, SWP_NOZORDER);
}

// The render's output and request: a preview renders into "__@TempMedia@", a publish into a
// file named after the project, both made unique in the program's temporary folder.
HRESULT NetPub_RenderForUpload(HWND dialog, PublishDialog* d, const PublishQualityEntry& e, LONGLONG start,
                               LONGLONG length, BOOL preview, PendingRender* out) {
    // Only checks and prepares; RunRender does the rendering. This split lets the dialog close
    // before a publish is rendered.
    TransportUI_StopAll(1);
    const LONGLONG limit = (d->video ? d->rules->video : d->rules->audio).maxDuration;
    // The caller passes 0 for the whole project, so the real length is looked up before it is held
    // against the limit.
    const LONGLONG span = length > 0 ? length : Project_GetLengthTime(d->project);
    if (!preview && limit > 0 && span > limit) {
        KwMsgBox(dialog, MB_OK | MB_ICONINFORMATION, "%s", "The project is too long.  Try to shorten your selection.");
        return E_ABORT;
    }
    IKwFileIOManager* manager = Media_GetFileIOManager();
    IKwRenderFileClass* writer = nullptr;
    HRESULT hr = manager ? manager->CreateRendererById(&writer, e.renderer) : E_FAIL;
    // Creating the renderer is only a test that it is usable; the render request names the format
    // by type and template instead.
    if (writer) writer->Release();
    // The install wizard is offered, but the error is still returned. OnOk keeps the dialog open
    // on this code, so the user can press OK again afterwards.
    if (hr == KWFIO_E_NOTINITIALISED) {
        KwShowFioInstallWizard(dialog, manager, e.renderer, FALSE, 0, 0);
        return hr;
    }
    if (FAILED(hr)) return hr;
    std::string base = "__@TempMedia@";
    if (!preview) {
        base = "Untitled";
        if (const char* file = Project_GetFileName(d->project); file && *file) {
            const char* slash = strrchr(file, '/');
            base = slash ? slash + 1 : file;
            const size_t dot = base.rfind('.');
            // Only the last extension is removed, so "my.take.x" becomes "my.take". A dot in first
            // place is kept, as the name would otherwise be empty.
            if (dot != std::string::npos && dot > 0) base.erase(dot);
        }
    }
    std::string folder = App_GetTempFolder() ? App_GetTempFolder() : "";
    if (!folder.empty() && folder.back() != '/') folder += '/';
    char path[MAX_PATH] = "";
    hr = KwCreateTempFileAndNameEx(folder.c_str(), base.c_str(), e.extension.c_str(), "%d", path, sizeof path);
    if (FAILED(hr)) return hr;
    out->pending = true;
    out->path = path;
    out->typeName = e.typeName;
    out->templateName = e.templateName;
    out->start = start;
    out->length = length;
    return S_OK;
}

// Queues a prepared render and waits for it: S_OK with the file written, else the file is gone.
HRESULT RunRender(const PendingRender& r, tKWPROJECT* project) {
    RenderRequest request{};
    KwStrCopyN(request.path, r.path.c_str(), static_cast<int>(sizeof request.path));
    KwStrCopyN(request.fileType, r.typeName.c_str(), static_cast<int>(sizeof request.fileType));
    KwStrCopyN(request.templateName, r.templateName.c_str(), static_cast<int>(sizeof request.templateName));
    request.start = r.start;
    request.length = r.length;
    if (const _summarylisttag* s = Project_GetSummary(project)) {
        // The same four tags that NetPub_BuildMetadata sends are handed to the render request.
        for (FOURCC id :
             {FOURCC('I' | 'N' << 8 | 'A' << 16 | 'M' << 24), FOURCC('I' | 'A' << 8 | 'R' << 16 | 'T' << 24),
              FOURCC('I' | 'E' << 8 | 'N' << 16 | 'G' << 24), FOURCC('I' | 'C' << 8 | 'O' << 16 | 'P' << 24)})
            if (const char* text = KwSummary_GetItemText(s, id)) KwSummary_SetItem(&request.summary, id, text);
    }
    HRESULT hr = Render_QueueRequest(&request);
    // The copied tags belong to this request and are released whether or not queuing succeeded.
    KwSummary_Free(&request.summary);
    if (SUCCEEDED(hr)) BgOps_WaitUntilIdle();
    // The outcome is read only after the wait, when the render is over. Even a good outcome is not
    // trusted by itself: the file must exist and hold data.
    if (FAILED(hr) || BgOps_GetLastOutcome() != 0 || !FileExists(r.path) || FileSize(r.path) <= 0) {
        DeleteFileA(r.path.c_str());
        // A render that was queued but then failed or was cancelled has a successful hr, so it is
        // reported as E_ABORT.
        return FAILED(hr) ? hr : E_ABORT;
    }
    return S_OK;
}

// The range to render: the loop region when only it is wanted and there is one.
void RenderRange(HWND dialog, PublishDialog* d, LONGLONG* start, LONGLONG* length) {
    *start = 0;
    *length = 0;
    LONGLONG ls = 0, ll = 0;
    // Both ends of the loop are converted and then subtracted. The loop's tick length cannot be
    // converted alone, because the time a tick takes depends on the tempo at its position. When no
    // loop applies, both results stay 0, meaning the whole project.
    if (IsDlgButtonChecked(dialog, kIdLoopOnly) == BST_CHECKED && TrackView_GetMainLoopRegion(&ls, &ll) && ll > 0) {
        *start = TempoMap_TickToTime(&d->project->tempoMap, ls);
        *length = TempoMap_TickToTime(&d->project->tempoMap, ls + ll) - *start;
    }
}

void NetPub_PreviewRender(HWND dialog, PublishDialog* d) {
    // Ignored while a background operation is running, since RunRender waits for the queue and
    // reads its last outcome.
    if (BgOps_IsBusy()) return;
    std::string file = g_pub.file;
    if (IsDlgButtonChecked(dialog, kIdCurrent) == BST_CHECKED) {
        const PublishQualityEntry* e = SelectedEntry(dialog, d);
        if (!e) return;
        LONGLONG start = 0, length = 0;
        RenderRange(dialog, d, &start, &length);
        if (length <= 0) length = Project_GetLengthTime(d->project);
        const LONGLONG part = std::min(length, kPreviewLength);
        // The preview comes from the middle of the range. For a 60 s project the part is 4 s and
        // starts at 0 + 30 - 2 = 28 s; a range shorter than 4 s is rendered whole from its own
        // start.
        start = start + length / 2 - part / 2;
        // One preview file at a time.
        if (!g_pub.preview.empty()) DeleteFileA(g_pub.preview.c_str());
        // Forgotten before the new render starts, so a failure does not leave the path of a
        // deleted file behind.
        g_pub.preview.clear();
        PendingRender preview;
        if (FAILED(NetPub_RenderForUpload(dialog, d, *e, start, part, TRUE, &preview))) return;
        if (FAILED(RunRender(preview, d->project))) return;
        // Remembered so that the next preview or Publish_ResetState can delete it.
        file = g_pub.preview = preview.path;
    }
    if (!FileExists(file) || Internet_BrowseWebPage(dialog, file.c_str()) <= 32)
        KwMsgBox(dialog, MB_OK | MB_ICONEXCLAMATION, "%s", "Unable to locate an appropriate player");
}

void Browse(HWND dialog, PublishDialog* d) {
    // The writers' types: "description (name)", its patterns, sorted.
    std::vector<std::string> lines;
    IKwFileIOManager* manager = Media_GetFileIOManager();
    for (DWORD i = 0, n = manager ? manager->GetRendererCount() : 0; i < n; ++i) {
        IKwRenderFileClass* r = nullptr;
        if (FAILED(manager->CreateRendererById(&r, i)) || !r) continue;
        WCHAR extensions[260] = {}, name[260] = {};
        const bool ok = SUCCEEDED(r->GetInfo(nullptr, 0, extensions, 260, name, 260));
        r->Release();
        const std::string patterns = Narrow(extensions);
        // Tabs take the place of the NUL separators until the lines are sorted and joined, and are
        // then replaced all at once.
        if (ok && !patterns.empty()) lines.push_back(Narrow(name) + '\t' + patterns + '\t');
    }
    std::sort(lines.begin(), lines.end());
    std::string filter;
    for (const std::string& l : lines) filter += l;
    std::replace(filter.begin(), filter.end(), '\t', '\0');
    // The additional NUL closes the list; it is needed even when no writer was found.
    filter.push_back('\0');
    // Starting in the last open folder; the chosen file's folder becomes it.
    char path[MAX_PATH] = "";
    AppPrefs* prefs = Prefs_Get();
    if (prefs && prefs->openFolder[0]) {
        // The slash ends the path in a folder with no file name after it.
        const std::string start = std::string(prefs->openFolder) + "/";
        KwStrCopyN(path, start.c_str(), static_cast<int>(sizeof path));
    }
    DWORD index = 1;
    if (KwSelectFileDlg(dialog, "Browse for file", path, sizeof path, filter.c_str(), &index, nullptr, 0, 0, nullptr,
                        TRUE) != S_OK)
        return;
    // Done only after the user has confirmed a file, so cancelling keeps the previous render, and
    // before the path and flag are overwritten, because it depends on both.
    DropTemporary();
    g_pub.file = path;
    g_pub.userChosen = true;
    // Stored without its last slash, which is added again when the folder is next used:
    // "/media/a.wav" leaves "/media".
    if (const char* slash = strrchr(path, '/'); prefs && slash)
        KwStrCopyN(prefs->openFolder, std::string(path, static_cast<size_t>(slash - path)).c_str(),
                   static_cast<int>(sizeof prefs->openFolder));
    // Setting the radio buttons from code sends no click message, so UpdateChoice has to be called
    // directly.
    CheckRadioButton(dialog, kIdCurrent, kIdOther, kIdOther);
    UpdateChoice(dialog, d);
}

bool NetPub_ProjectChanged(PublishDialog* d, BOOL loopOnly) {
    // With no snapshot the project counts as changed, which forces a render.
    return !g_pub.haveSnapshot || !(TakeSnapshot(d->project, loopOnly) == g_pub.snapshot);
}

// OK: the file to publish is ready (rendered, to be rendered, or chosen and checked).
void OnOk(HWND dialog, PublishDialog* d) {
    const BOOL loopOnly = IsDlgButtonChecked(dialog, kIdLoopOnly) == BST_CHECKED;
    g_pub.loopOnly = loopOnly;
    if (IsDlgButtonChecked(dialog, kIdOther) == BST_CHECKED) {
        // The check has already shown its reason, so the dialog simply stays open for another
        // choice.
        if (NetPub_CheckFile(dialog, g_pub.file.c_str(), *d->rules, d->target.c_str()) != S_OK) return;
        g_pub.choice = kChooseFile;
        EndPublishDialog(dialog, d, IDOK);
        return;
    }
    g_pub.choice = kRenderProject;
    const LONG quality = static_cast<LONG>(SendDlgItemMessageA(dialog, kIdQuality, CB_GETCURSEL, 0, 0));
    const PublishQualityEntry* e = SelectedEntry(dialog, d);
    if (!e) return;
    // The earlier render is offered only if its file still exists, it came from the project,
    // nothing in the snapshot has changed and the same quality is selected.
    if (FileExists(g_pub.file) && !g_pub.userChosen && !NetPub_ProjectChanged(d, loopOnly) &&
        quality == g_pub.lastQuality) {
        const int answer = KwMsgBox(dialog, MB_YESNOCANCEL | MB_ICONQUESTION, "%s",
                                    "The project has not changed since you last attempted to publish using this "
                                    "format.  Would you like to save time and try to publish the same file we "
                                    "previously rendered?  Otherwise, press 'Cancel' to abort publishing.");
        if (answer == IDCANCEL) return;
        // On Yes the file stays as it is and no render is pending, so NetPub_PublishProject goes
        // straight on to the upload. On No the code continues below and renders anew.
        if (answer == IDYES) {
            d->reuse = true;
            EndPublishDialog(dialog, d, IDOK);
            return;
        }
    }
    DropTemporary();
    g_pub.userChosen = false;
    LONGLONG start = 0, length = 0;
    RenderRange(dialog, d, &start, &length);
    PendingRender render;
    const HRESULT hr = NetPub_RenderForUpload(dialog, d, *e, start, length, FALSE, &render);
    // The user can act on these two, by shortening the selection or finishing the installation, so
    // the dialog stays open. Other failures close it and are reported by NetPub_PublishProject.
    if (hr == E_ABORT || hr == KWFIO_E_NOTINITIALISED) {
        d->failure = hr;
        return;
    }
    if (FAILED(hr)) {
        d->failure = hr;
        EndPublishDialog(dialog, d, IDCANCEL);
        return;
    }
    g_pub.render = render;
    g_pub.file = render.path;
    // Recorded before the render has run. If that render fails or is too large,
    // NetPub_PublishProject clears haveSnapshot so the reuse question does not appear.
    g_pub.snapshot = TakeSnapshot(d->project, loopOnly);
    g_pub.haveSnapshot = true;
    g_pub.lastQuality = quality;
    g_pub.lastQualityText = e->text;
    g_pub.lastDescription = e->description;
    d->failure = S_OK;
    EndPublishDialog(dialog, d, IDOK);
}

INT_PTR CALLBACK NetPub_PublishWizardProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    // Null until WM_INITDIALOG has stored the pointer, and messages can arrive before that, so the
    // cases below test it.
    auto* d = reinterpret_cast<PublishDialog*>(GetWindowLongPtrA(dialog, DWLP_USER));
    switch (message) {
        case WM_INITDIALOG: {
            d = reinterpret_cast<PublishDialog*>(lParam);
            SetWindowLongPtrA(dialog, DWLP_USER, lParam);
            SetWindowTextA(dialog, ("Publish to " + d->target).c_str());
            SetLogo(dialog, d);
            LONG selected = -1;
            if (NetPub_FillQualityList(*d->rules, d->video, g_pub.lastQuality, &d->entries, &selected) != S_OK) {
                KwMsgBox(dialog, MB_OK | MB_ICONINFORMATION, "%s",
                         "Technical difficulties -- Unable to load proper templates.");
                d->failure = kNoTemplates;
                EndPublishDialog(dialog, d, IDCANCEL);
                return TRUE;
            }
            for (const PublishQualityEntry& e : d->entries) {
                const LRESULT at =
                    SendDlgItemMessageA(dialog, kIdQuality, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(e.text.c_str()));
                SendDlgItemMessageA(dialog, kIdQuality, CB_SETITEMDATA, static_cast<WPARAM>(at), e.data);
            }
            SendDlgItemMessageA(dialog, kIdQuality, CB_SETCURSEL, static_cast<WPARAM>(selected), 0);
            const bool empty = ProjectIsEmpty(d->project);
            // An empty project leaves only the file choice. Otherwise that choice returns only if
            // it was used last time and the file is still there.
            const bool other = empty || (g_pub.userChosen && FileExists(g_pub.file) && g_pub.choice == kChooseFile);
            CheckRadioButton(dialog, kIdCurrent, kIdOther, other ? kIdOther : kIdCurrent);
            CheckDlgButton(dialog, kIdLoopOnly, g_pub.loopOnly ? BST_CHECKED : BST_UNCHECKED);
            UpdateChoice(dialog, d);
            // Comes last because it sizes the window; the open or closed state is remembered from
            // the previous dialog.
            ShowDetails(dialog, g_pub.details);
            return TRUE;
        }
        case WM_COMMAND:
            if (!d || d->ended) return FALSE;
            switch (LOWORD(wParam)) {
                case IDOK:
                    OnOk(dialog, d);
                    return TRUE;
                case IDCANCEL:
                    EndPublishDialog(dialog, d, IDCANCEL);
                    return TRUE;
                case kIdCurrent:
                case kIdOther:
                    UpdateChoice(dialog, d);
                    return TRUE;
                case kIdQuality:
                    if (HIWORD(wParam) == CBN_SELCHANGE) NetPub_DescribeRender(dialog, d);
                    return TRUE;
                case kIdBrowse:
                    Browse(dialog, d);
                    return TRUE;
                case kIdDetails:
                    g_pub.details = !g_pub.details;
                    ShowDetails(dialog, g_pub.details);
                    return TRUE;
                case kIdPreview:
                    NetPub_PreviewRender(dialog, d);
                    return TRUE;
                default:
                    return FALSE;
            }
        case WM_DESTROY:
            // The static control does not own the bitmap, so the dialog frees it here.
            if (d && d->logo) {
                DeleteObject(d->logo);
                d->logo = nullptr;
            }
            return FALSE;
        default:
            return FALSE;
    }
}

// The account's name (its password is not asked for); the setup wizard runs once when there
// is no account or target yet.
HRESULT AskAccount(IKwPublish* component, HWND owner) {
    // Ends on the second pass at the latest, because only the first may continue after the setup
    // wizard.
    for (int attempt = 0;; ++attempt) {
        DWORD size = 0;
        // Called without a buffer, this asks for the length, so kSmallBuffer is the normal answer
        // when an account exists. The name read afterwards is discarded; only the result code
        // matters here.
        HRESULT hr = component->GetCurrentAccountInfo(nullptr, &size, nullptr, nullptr);
        if (static_cast<DWORD>(hr) == kSmallBuffer) {
            std::u16string name(size * 2 + 2, u'\0');
            size = static_cast<DWORD>(name.size());
            hr = component->GetCurrentAccountInfo(name.data(), &size, nullptr, nullptr);
        }
        if ((static_cast<DWORD>(hr) == kNoAccount || static_cast<DWORD>(hr) == kNoTarget) && attempt == 0) {
            const HRESULT setup = component->ShowPublishSetupWizard(owner);
            if (FAILED(setup)) return setup;
            continue;
        }
        return hr;
    }
}

bool ProjectHasVideo(tKWPROJECT* p) {
    // As a render sees it: a project video with a stream and an active entry.
    tKWPROJECTVIDEO* video = nullptr;
    return p && Project_GetVideoInfo(p, &video) && video && video->stream && Project_GetActiveVideoIndex(p, 0) >= 0;
}

}  // namespace

HRESULT NetPub_PublishProject(HWND owner) {
    IKwPublish* component = NetPub_GetPublishComponent();
    if (!component) {
        KwMsgBox(owner, MB_OK | MB_ICONEXCLAMATION, "%s", "The publishing component failed to initialize.");
        return 1;
    }
    TransportUI_StopAll(1);
    tKWPROJECT* project = Project_GetCurrent();
    if (!project) return E_FAIL;
    HRESULT hr = AskAccount(component, owner);
    if (FAILED(hr)) {
        NetPub_ShowError(owner, hr);
        return hr;
    }
    DWORD xmlSize = 0;
    BYTE* xml = nullptr;
    // The component allocates the document, and CoTaskMemFree below releases it once the rules
    // have been copied out.
    hr = component->GetCurrentAccountMediaRestrictions(owner, &xmlSize, &xml);
    if (FAILED(hr)) {
        NetPub_ShowError(owner, hr);
        return hr;
    }
    PublishRestrictions rules;
    // The result is not checked: a document that cannot be read leaves empty rules, and publishing
    // goes on without limits.
    Publish_ReadRestrictions(xml, xmlSize, &rules);
    CoTaskMemFree(xml);

    PublishDialog d;
    d.project = project;
    d.rules = &rules;
    d.video = ProjectHasVideo(project) ? TRUE : FALSE;
    char target[260] = "";
    NetPub_GetPublishTarget(target, sizeof target);
    d.target = target;
    // Clears any render prepared by an earlier call, so that pending is set below only if this
    // dialog prepared one.
    g_pub.render = PendingRender{};
    const INT_PTR answer = KwDialogBoxParam(g_app.lang, MAKEINTRESOURCEA(kDlgPublish), owner, NetPub_PublishWizardProc,
                                            reinterpret_cast<LPARAM>(&d));
    if (answer != IDOK) {
        // Tells a failure that needs a message from a plain cancel. A plain cancel returns S_FALSE
        // and keeps the previous render for next time.
        if (FAILED(d.failure)) {
            DropTemporary();
            NetPub_ShowError(owner, d.failure);
            return d.failure;
        }
        return S_FALSE;
    }
    if (g_pub.choice == kRenderProject && g_pub.render.pending) {
        const PendingRender render = g_pub.render;
        // Taken out of the state before it runs, so the same request cannot be run twice.
        g_pub.render = PendingRender{};
        hr = RunRender(render, project);
        if (FAILED(hr)) {
            // Nothing of a failed or cancelled render is kept.
            g_pub.file.clear();
            g_pub.haveSnapshot = false;
            return hr;
        }
    }
    // Also covers a picked or reused file that disappeared after the dialog checked it.
    if (!FileExists(g_pub.file)) return E_FAIL;
    if (g_pub.choice == kRenderProject) {
        // The size is known only once the render is finished, so this limit cannot be tested in
        // the dialog as the duration is. It applies to project renders, not to files the user
        // picked.
        const LONGLONG limit = (d.video ? rules.video : rules.audio).maxFileSize;
        if (limit > 0 && FileSize(g_pub.file) > limit) {
            DropTemporary();
            // The render is gone, so the next attempt must not offer to reuse it.
            g_pub.haveSnapshot = false;
            KwMsgBox(owner, MB_OK | MB_ICONINFORMATION, "%s",
                     "Your selection is too large for publishing.  Try making it smaller by either reducing the size "
                     "of the project or by changing the 'format' on the Media Choice Wizard.");
            return E_ABORT;
        }
    }
    std::u16string file(g_pub.file.size() + 1, u'\0');
    MultiByteToWideChar(CP_UTF8, 0, g_pub.file.c_str(), -1, file.data(), static_cast<int>(file.size()));
    std::u16string metadata = NetPub_BuildMetadata(project);
    if (metadata.size() > 1040) metadata.resize(1040);
    // The rendered file is kept whatever the result, so a later attempt can reuse it;
    // DropTemporary or Publish_ResetState removes it.
    hr = component->ShowPublishWizard(owner, file.c_str(), metadata.c_str());
    if (FAILED(hr)) NetPub_ShowError(owner, hr);
    return hr;
}
