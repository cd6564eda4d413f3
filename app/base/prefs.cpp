// Loading, validating and saving the preferences record against the settings store. Values
// equal to their defaults are deleted from the store rather than written, so a later change
// of a built-in default reaches every user who kept it.
#include "app/base/prefs.h"

#include <unistd.h>

#include <cstring>

#include "app/base/appbase.h"
#include "kernel/foundation/metric.h"
#include "kernel/foundation/msgbox.h"
#include "kernel/foundation/paths.h"
#include "kernel/foundation/specialfolders.h"
#include "kernel/media/fileio/fileioifaces.h"
#include "platform/dialog.h"
#include "platform/window.h"

namespace {

// Reached from outside only through Prefs_Get, which fills it with the defaults on first use.
AppPrefs g_appPrefs;
bool g_appPrefsReady = false;
// Borrowed: nothing here opens or closes it, so it must stay open until Prefs_Save has run.
HKWMETRIC g_prefStore = nullptr;

// GetAsyncKeyState sets the top bit of its signed result while a key is down, so a held key reads
// as negative.
BOOL ResetKeysDown() {
    return GetAsyncKeyState(VK_SHIFT) < 0 && GetAsyncKeyState(VK_CONTROL) < 0;
}

// The row's offset and size are taken on trust, so a table row must match its field's place and
// width in AppPrefs.
BYTE* FieldOf(AppPrefs* p, const PrefTableRow& row) {
    return reinterpret_cast<BYTE*>(p) + row.offset;
}
const BYTE* FieldOf(const AppPrefs* p, const PrefTableRow& row) {
    return reinterpret_cast<const BYTE*>(p) + row.offset;
}

// Rows the settings store keeps (headings, the terminator and file I/O rows are not).
bool IsStored(const PrefTableRow& row) {
    // A heading's id, 10492, lies just above the range and the terminator's 0 below it, so the id
    // test drops both.
    return row.metricId >= kPrefFirstId && row.metricId <= kPrefLastId && !(row.flags & kPrefFileIO);
}

// The record must already hold the defaults, because a value absent from the store leaves its
// field untouched. Texts are read as strings, other fields of four bytes as DWORDs and the rest,
// such as 8-byte numbers, as binary. SaveRow must choose the same kinds or its values would not be
// found again.
void LoadRow(AppPrefs* p, const PrefTableRow& row) {
    BYTE* field = FieldOf(p, row);
    const LONG id = static_cast<LONG>(row.metricId);
    if (row.type == kPrefTypeText) {
        if (KwDoesMetricExist(g_prefStore, id, KWMETRIC_STRING) == S_OK)
            KwGetMetricStringEx(g_prefStore, id, reinterpret_cast<char*>(field), row.size, "", TRUE);
    } else if (row.size == 4) {
        if (KwDoesMetricExist(g_prefStore, id, KWMETRIC_DWORD) == S_OK) {
            const LONG v = KwGetMetric(g_prefStore, id);
            // The field may be a float, so its four bytes are copied as they are; an assignment
            // from the LONG would convert the number.
            std::memcpy(field, &v, 4);
        }
    } else if (KwDoesMetricExist(g_prefStore, id, KWMETRIC_BINARY) == S_OK) {
        // A shorter value than the field is not this release's: the default stays.
        if (KwGetMetricBinary(g_prefStore, id, field, row.size) < row.size)
            std::memcpy(field, FieldOf(Prefs_GetDefaults(), row), row.size);
    }
}

void SaveRow(const AppPrefs* p, const PrefTableRow& row) {
    const BYTE* field = FieldOf(p, row);
    const BYTE* def = FieldOf(Prefs_GetDefaults(), row);
    const LONG id = static_cast<LONG>(row.metricId);
    // The version row depends on this flag: a current version equals its default, so it would
    // otherwise be deleted, and the next Prefs_Load would find version 0 and reset the settings.
    const bool always = (row.flags & kPrefAlwaysWritten) != 0;
    if (row.type == kPrefTypeText) {
        // The comparison stops at the terminator, so bytes left over behind a shorter text do not
        // count as a change.
        const char* text = reinterpret_cast<const char*>(field);
        if (always || std::strncmp(text, reinterpret_cast<const char*>(def), row.size) != 0)
            KwSetMetricString(g_prefStore, id, text);
        else
            KwDeleteMetric(g_prefStore, id, KWMETRIC_STRING);
    } else if (row.size == 4) {
        LONG v = 0;
        std::memcpy(&v, field, 4);
        if (always || std::memcmp(field, def, 4) != 0)
            KwSetMetric(g_prefStore, id, v);
        else
            KwDeleteMetric(g_prefStore, id, KWMETRIC_DWORD);
    } else {
        if (always || std::memcmp(field, def, row.size) != 0)
            KwSetMetricBinary(g_prefStore, id, field, row.size);
        else
            KwDeleteMetric(g_prefStore, id, KWMETRIC_BINARY);
    }
}

// Both bounds are inclusive and low must not exceed high; if it did, the result would be high
// whatever v was.
template <typename T>
void Clamp(T& v, T low, T high) {
    if (v < low) v = low;
    if (v > high) v = high;
}

// Other values above 1 become 1, but negative ones become 0, even though -1 counts as true in a
// condition.
void ClampBool(BOOL& v) {
    Clamp<BOOL>(v, 0, 1);
}

// Answers 0 when the system does not report its memory, which Prefs_Validate takes as no upper
// limit. The product is formed in 64 bits; 262144 pages of 4096 bytes give 1024.
LONGLONG PhysicalMemoryMB() {
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pageSize <= 0) return 0;
    return static_cast<LONGLONG>(pages) * pageSize / (1024 * 1024);
}

// The file I/O settings' component ids of the rows flagged kPrefFileIO.
struct FileIOPair {
    LONG componentId;
    BOOL AppPrefs::*field;
};
// These ids are the file I/O settings' own numbering, not the settings store's:
// renderLargeAsWave64 is 10002 here but 10232 in the table, and 10004 in the store is
// openLastProject.
constexpr FileIOPair kFileIOPairs[] = {
    {10002, &AppPrefs::renderLargeAsWave64},
    {10003, &AppPrefs::ignoreThirdPartyDVCodecs},
    {10004, &AppPrefs::strictAvi2Conformance},
    {10010, &AppPrefs::loadFFPluginsFromAllHives},
    {10011, &AppPrefs::writeEncodeStatisticsToTextFile},
    {10012, &AppPrefs::useMicrosoftDVCodec},
    {10013, &AppPrefs::disableMultiProcessorAVIRendering},
    {10015, &AppPrefs::refreshFileioPluginCacheOnAppRestart},
};

// A successful QueryInterface adds a reference, so the caller must release what it gets. Null
// means no manager or no such interface.
IKwFioSettings* FileIOSettings(IUnknown* manager) {
    if (!manager) return nullptr;
    void* out = nullptr;
    if (FAILED(manager->QueryInterface(IID_IKwFioSettings, &out))) return nullptr;
    return static_cast<IKwFioSettings*>(out);
}

}  // namespace

// May be set to null; Prefs_Load then takes the keys as not held.
BOOL (*Prefs_ResetKeysHeld)() = ResetKeysDown;

// Makes the record usable before Prefs_Load. The flag keeps later calls from wiping loaded or
// edited values.
AppPrefs* Prefs_Get() {
    if (!g_appPrefsReady) {
        Prefs_SetDefaults(&g_appPrefs);
        g_appPrefsReady = true;
    }
    return &g_appPrefs;
}

// Copies the whole record, so the runtime fields that no row stores, such as posFormat, are reset
// too.
void Prefs_SetDefaults(AppPrefs* prefs) {
    if (prefs) std::memcpy(prefs, Prefs_GetDefaults(), sizeof(*prefs));
}

void Prefs_SetStore(tKWMETRIC* store) {
    g_prefStore = store;
}

tKWMETRIC* Prefs_GetStore() {
    return g_prefStore;
}

void Prefs_DeleteLayoutMetrics() {
    if (!g_prefStore) return;
    struct Range {
        LONG first, last;
        DWORD type;
    };
    // Both ends of a range are deleted. Ids 1000 to 1039 appear twice because a deletion covers
    // one value type. No range touches the preference ids 10000 to 10491.
    constexpr Range kRanges[] = {
        {100, 101, KWMETRIC_BINARY},   {200, 201, KWMETRIC_STRING},   {300, 399, KWMETRIC_BINARY},
        {1000, 1039, KWMETRIC_STRING}, {1000, 1039, KWMETRIC_BINARY}, {20100, 20199, KWMETRIC_BINARY},
    };
    for (const Range& r : kRanges)
        for (LONG id = r.first; id <= r.last; ++id) KwDeleteMetric(g_prefStore, id, r.type);
}

int Prefs_Load(AppPrefs* prefs) {
    if (!prefs) return 1;
    // Sampled before the store is read, so letting go of the keys during the read does not cancel
    // the reset.
    const bool keysHeld = Prefs_ResetKeysHeld && Prefs_ResetKeysHeld();
    Prefs_SetDefaults(prefs);
    // The defaults carry the current version, so without this a store lacking a version row would
    // pass as up to date. With no store at all the reset below runs as well and merely repeats the
    // defaults.
    prefs->version = 0;
    if (g_prefStore)
        for (const PrefTableRow* row = PrefTable;; ++row) {
            // Handled before the end test, which is harmless because IsStored refuses the
            // terminator. A heading has a nonzero id, so it does not end the loop.
            if (IsStored(*row)) LoadRow(prefs, *row);
            if (!row->metricId && !row->name) break;
        }
    if (prefs->resetAllSettingsOnStartup || keysHeld || prefs->version != kPrefsVersion) {
        // Cleared separately so that the reset happens once, even if the row is flagged to keep
        // its loaded value.
        prefs->resetAllSettingsOnStartup = 0;
        const AppPrefs* defaults = Prefs_GetDefaults();
        for (const PrefTableRow* row = PrefTable;; ++row) {
            if (row->metricId >= kPrefFirstId && row->metricId <= kPrefLastId && !(row->flags & kPrefAlwaysWritten))
                std::memcpy(FieldOf(prefs, *row), FieldOf(defaults, *row), row->size);
            if (!row->metricId && !row->name) break;
        }
        Prefs_DeleteLayoutMetrics();
    }
    Prefs_Validate(prefs);
    // Goes straight to the store while the record holds 0. It must follow the loading loop:
    // written earlier, it would be read back as the previous run's mark and cost the user the last
    // open project.
    if (g_prefStore) KwSetMetric(g_prefStore, 10005, 1);  // a crash leaves it set
    ULARGE_INTEGER avail{}, total{}, freeBytes{};
    // Asking for 0 bytes tests the 1000 KB reserve alone: 999 KB free warns, 1000 KB does not. If
    // the query fails there is no warning.
    if (GetDiskFreeSpaceExA(prefs->tempFolder, &avail, &total, &freeBytes) &&
        !App_HasDiskSpaceIn(avail.QuadPart / 1024, 0)) {
        char root[KW_NAME_MAX] = {};
        KwGetRootPathFromFilePath(prefs->tempFolder, root, sizeof root);
        KwMsgBox(nullptr, MB_OK | MB_ICONEXCLAMATION, App_GetString(1374), root);
    }
    Temp_CreateWorkingFolder(prefs->tempFolder);
    return 1;
}

// Corrects the record in place without reporting what changed. Limits derived from other fields
// are computed only after those fields are clamped, so the order of such steps matters.
void Prefs_Validate(AppPrefs* p) {
    if (!p) return;
    Prefs_EnsureFolder(p->tempFolder, sizeof p->tempFolder, CSIDL_APPDATA);
    Prefs_EnsureFolder(p->folder10381, sizeof p->folder10381, CSIDL_PERSONAL);
    Prefs_EnsureFolder(p->saveFolder, sizeof p->saveFolder, CSIDL_PERSONAL);
    Prefs_EnsureFolder(p->openFolder, sizeof p->openFolder, CSIDL_PERSONAL);
    Prefs_EnsureFolder(p->renderFolder, sizeof p->renderFolder, CSIDL_PERSONAL);
    // The explorer's refresh after the program writes a file stays as the user set it: cleared
    // here, it could never be on and a render or a take stayed out of the open explorer.
    p->version = kPrefsVersion;
    // The minimum comes first because it is the floor for the maximum: 350 and 200 become 300 and
    // 300.
    Clamp<LONG>(p->minTempo, 40, 300);
    if (p->maxTempo < p->minTempo)
        p->maxTempo = p->minTempo;
    else if (p->maxTempo > 300)
        p->maxTempo = 300;
    for (BOOL* b : {&p->enableRecentFilesMenu,
                    &p->showFullPathsForRecentFiles,
                    &p->setting10346,
                    &p->paintWholeOneshot,
                    &p->openLastProject,
                    &p->bottomDockMinimized,
                    &p->setting10379,
                    &p->setting10245,
                    &p->setting10246,
                    &p->setting10247,
                    &p->setting10248,
                    &p->setting10249,
                    &p->setting10253,
                    &p->rippleMarkers,
                    &p->newsAlerts,
                    &p->preservePitchBeatmapped,
                    &p->autoBeatmapper,
                    &p->setting10377,
                    &p->setting10378,
                    &p->alwaysShowTimeSelectionBoxes,
                    &p->explorerMultiPreview,
                    &p->autosaveEnabled,
                    &p->floatingDock,
                    &p->useNewMenus})
        ClampBool(*b);
    Clamp<DWORD>(p->maximumRecentFilesInMenu, 1, 9);
    Clamp<LONGLONG>(p->quickFadeTime, 0, 20000000);
    if (p->setting10001 > 0xFFFF) p->setting10001 = 0xFFFF;
    if (p->setting10045 < -65) p->setting10045 = -65;
    if (p->setting10364 < -65) p->setting10364 = -65;
    if (p->ramOnlyPeaksThresholdSeconds > 300) p->ramOnlyPeaksThresholdSeconds = 300;
    Clamp<LONG>(p->maxNumberOfFXPerGraph, 2, 199);
    for (LONG* v : {&p->setting10058, &p->setting10060, &p->setting10061, &p->setting10062, &p->setting10063})
        Clamp<LONG>(*v, 0, 16384);
    // NaN fails both compares and would survive a clamp: it becomes the lower bound.
    for (float* v : {&p->defaultTrackVolume, &p->previewVolume})
        if (!(*v >= 0.0f))
            *v = 0.0f;
        else if (*v > 2.0f)
            *v = 2.0f;
    // New projects take their tempo and time signature from the rows, so an edit of either
    // (on a page or through "save as default") reaches the next project and is stored.
    p->posFormat.tempo = p->defaultTempo;
    // 3/4 is kept in the row as 0x00030004 and becomes 0x00040003 here. A direct edit of
    // posFormat's tempo or signature is lost at the next validation.
    p->posFormat.timeSig = Prefs_SwapTimeSigHalves(p->defaultTimeSignature);
    Clamp<DWORD>(p->setting10091, 1, 2);
    // The clamp above leaves only 1 or 2, so the other branch means 2; a setting10408 of 2 left
    // over from the first case is then raised to 3.
    if (p->setting10091 == 1)
        p->setting10408 = 2;
    else
        Clamp<DWORD>(p->setting10408, 3, 6);
    if (p->setting10093 > 256) p->setting10093 = 256;
    // Values from 100 up give the tens digit of their last two digits, so 345 becomes 4; 10 to 99
    // end as 9.
    if (p->skinID0To9 >= 100) p->skinID0To9 = (p->skinID0To9 % 100) / 10;
    if (p->skinID0To9 > 9) p->skinID0To9 = 9;
    Clamp<LONGLONG>(p->playbackBuffer, 100000, 10000000);
    Clamp<DWORD>(p->mixerCircbufMultiplier, 2, 10);
    // A multiplier of 3 and a buffer of 1000000 allow 1500000. Both were clamped above, so the
    // limit is at least 2 * 100000 / 2 = 100000 and cannot fall below the floor.
    const LONGLONG streamMax = static_cast<LONGLONG>(p->mixerCircbufMultiplier) * p->playbackBuffer / 2;
    if (p->mixerStreamBuffer < 100000)
        p->mixerStreamBuffer = 100000;
    else if (p->mixerStreamBuffer > streamMax)
        p->mixerStreamBuffer = streamMax;
    Clamp<LONGLONG>(p->setting10099, 100000, 20000000);
    if (p->setting10100 < 100000)
        p->setting10100 = 100000;
    else if (p->setting10100 > p->setting10099)
        p->setting10100 = p->setting10099;
    constexpr DWORD kFourMB = 0x400000;
    if (p->readerPoolMinSizeBytes < kFourMB) {
        p->readerPoolMinSizeBytes = kFourMB;
    } else {
        const LONGLONG mb = PhysicalMemoryMB();
        // Half of the memory beyond 16 MB: 1040 MB gives a cap of 512 MB. From 8208 MB up the cap
        // is beyond what the DWORD field can hold and no longer limits it.
        const LONGLONG capMB = mb > 16 ? (mb - 16) / 2 : 0;
        const LONGLONG cap = capMB * 1024 * 1024;
        // A cap below the floor would undo the floor; the floor wins.
        if (cap >= kFourMB && static_cast<LONGLONG>(p->readerPoolMinSizeBytes) > cap)
            p->readerPoolMinSizeBytes = static_cast<DWORD>(cap > 0xFFFFFFFFLL ? 0xFFFFFFFFLL : cap);
    }
    Clamp<LONG>(p->setting10244, 0, 2);
    if (p->maximumAlertsPerSession > 1) p->maximumAlertsPerSession = 1;
    Clamp<LONG>(p->videoFrameNumFormat, 0, 2);
    Clamp<LONG>(p->setting10344, 0, 3);
    // Compared as unsigned, so a negative minimum counts as too large and becomes 299900, not 0.
    if (static_cast<DWORD>(p->loopOpenMinimum) > 299900) p->loopOpenMinimum = 299900;
    Clamp<LONG>(p->loopOpenMaximum, 100, 300000);
    Clamp<LONG>(p->defaultAudioVolumeEnvelopeType, -4, 4);
    Clamp<LONG>(p->defaultAudioPanEnvelopeType, -4, 4);
    Clamp<LONG>(p->defaultFXAutomationEnvelopeType, -2, 2);
    // The mark is cleared right after use, so later validations in the same run leave a newly
    // stored project path alone.
    if (p->appRunning) p->lastOpenProject[0] = 0;  // the previous run did not end cleanly
    p->appRunning = 0;
}

void Prefs_ValidateFromPage(AppPrefs* prefs) {
    Prefs_Validate(prefs);
}

int Prefs_Save(AppPrefs* prefs) {
    if (!prefs) return 1;
    // The folder work comes before the store check, so it is done even when there is no store to
    // save to.
    Temp_DeleteWorkingFolder();
    Temp_CleanStaleFolders(prefs->tempFolder);
    // Once saved, this replaces the 1 that Prefs_Load stored; a run that ends without getting here
    // leaves that 1 for the next start to find.
    prefs->appRunning = 0;
    prefs->checksum = 0;
    if (!g_prefStore) return 1;
    for (const PrefTableRow* row = PrefTable;; ++row) {
        if (IsStored(*row)) SaveRow(prefs, *row);
        if (!row->metricId && !row->name) break;
    }
    return 1;
}

// Feed the result back as crc to continue over another block: 4 bytes and then 6 give the same as
// all 10 at once. Null data or a zero length returns crc unchanged.
DWORD Prefs_CrcUpdate(DWORD crc, const void* data, DWORD length) {
    static const auto table = [] {
        struct Table {
            DWORD v[256];
        } t{};
        for (DWORD i = 0; i < 256; ++i) {
            DWORD c = i;
            // Each step consumes one bit. Entry 128 is shifted down to 1 in seven steps, and the
            // eighth turns it into 0xEDB88320.
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t.v[i] = c;
        }
        return t;
    }();
    const BYTE* bytes = static_cast<const BYTE*>(data);
    for (DWORD i = 0; bytes && i < length; ++i) crc = table.v[(crc ^ bytes[i]) & 0xFF] ^ (crc >> 8);
    return crc;
}

// Prefs_Load leaves these fields at their defaults, so this has to run after it, and again after
// any later load.
void Prefs_ReadFileIOSettings(AppPrefs* prefs, IUnknown* fileIoManager) {
    IKwFioSettings* settings = prefs ? FileIOSettings(fileIoManager) : nullptr;
    if (!settings) return;
    for (const FileIOPair& f : kFileIOPairs)
        prefs->*f.field = settings->GetMetricEx(f.componentId, INT32_MIN, INT32_MAX, prefs->*f.field);
    settings->Release();
}

void Prefs_WriteFileIOSettings(const AppPrefs* prefs, IUnknown* fileIoManager) {
    IKwFioSettings* settings = prefs ? FileIOSettings(fileIoManager) : nullptr;
    if (!settings) return;
    for (const FileIOPair& f : kFileIOPairs) settings->SetMetric(f.componentId, static_cast<DWORD>(prefs->*f.field));
    settings->SetMetric(10005, 0);
    settings->Release();
}
