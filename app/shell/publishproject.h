// Publishing the project to the current publishing target: the target's media restrictions
// document, the formats and qualities it accepts, the publish dialog, the render for upload
// (through the render job), the check of a file the user chose and the metadata text.
// UI thread.
#pragma once

#include <string>
#include <vector>

#include "app/project/model/modeltypes.h"
#include "platform/types.h"

struct IKwFileIOManager;

// Bit rates are bits per second (the document's kilobits times 1024), 0 when not given.
struct PublishFormatRule {
    GUID id{};
    LONGLONG minBitrate = 0, maxBitrate = 0;
};

struct PublishMediaRules {
    LONGLONG maxFileSize = 0;  // bytes
    LONGLONG maxDuration = 0;  // 100 ns
    LONGLONG bitrate = 0, minBitrate = 0, maxBitrate = 0;
    BOOL hasPreferred = FALSE;
    GUID preferred{};  // the kind's preferred format (a plug-in class)
};

struct PublishRestrictions {
    PublishMediaRules audio, video;
    BOOL hasEnabledList = FALSE;  // `enabledformats` holds format elements
    std::vector<PublishFormatRule> enabled, disabled;
};

// The restrictions document: parsed from memory without network access, entity substitution
// or DTD loading, its depth bounded by the parser; every number range-checked (a number out of
// range counts as absent, a class id that does not read leaves its rule out). E_FAIL when the
// document does not parse (the rules stay empty).
HRESULT Publish_ReadRestrictions(const BYTE* xml, DWORD size, PublishRestrictions* out);

// Whether the restrictions accept a format, given by the class id of its renderer (reader:
// FALSE) or of its reader (TRUE). A rule's id names a file-format plug-in; the plug-in must be
// registered under exactly that id (all 16 bytes), and its renderer or reader class must be
// the format's. The matching enabled rule's range goes to min and max (0 when none).
BOOL Publish_AcceptsFormat(const PublishRestrictions& rules, IKwFileIOManager* manager, const GUID& formatClass,
                           BOOL reader, LONGLONG* minBitrate, LONGLONG* maxBitrate);

// One entry of the quality list.
struct PublishQualityEntry {
    std::string text;     // "<template> -- Best Quality (1378 kbps)"
    std::string quality;  // "Best Quality", "Better Quality" or "Good Quality"
    LONG_PTR data = 0;    // renderer index * 1000 + template index, negated for "Best Quality"
    DWORD renderer = 0, templ = 0;
    LONGLONG bitrate = 0;   // bits per second
    std::string typeName;   // the renderer's name ("Wave (*.wav)")
    std::string extension;  // ".wav"
    std::string templateName;
    std::string description;  // the template's description
};

// The formats of the FileIO manager the restrictions accept for the kind (video: formats that
// write video, audio: formats that write sound only) and up to three qualities of each. The
// selection follows the kind's preferred format and bit rate, then `remembered` (the index
// chosen at the last publish, -1 none), else the first entry. 0x8004E0A5 when nothing fits.
HRESULT NetPub_FillQualityList(const PublishRestrictions& rules, BOOL video, LONG remembered,
                               std::vector<PublishQualityEntry>* entries, LONG* selected);

// Checks a file the user chose against the restrictions: S_OK when it passes; otherwise its
// message (exclamation icon, `target` the target's name) and S_FALSE.
HRESULT NetPub_CheckFile(HWND owner, const char* path, const PublishRestrictions& rules, const char* target);

// Command 40129: the publish dialog, then the render (or the chosen file) handed to the
// component's publish wizard.
HRESULT NetPub_PublishProject(HWND owner);
// The metadata text of the project's summary: "title", "artist", "engineer", "copyright", each
// present item as key U+00A7 value U+00C4 (both characters left out of the values).
std::u16string NetPub_BuildMetadata(tKWPROJECT* project);
// The file the last publish rendered (kept until the next one or shutdown), or "".
const char* NetPub_LastRenderedFile();
// What a target's media restrictions document says about one kind of media: the largest file
// (bytes) and the longest project (100 ns), 0 when not given.
void NetPub_ReadPublishLimits(const BYTE* xml, DWORD size, BOOL video, LONGLONG* maxFileSize, LONGLONG* maxDuration);
// At shutdown: the temporary upload file goes; the publishing choices are forgotten.
void Publish_ResetState();
