// The settings table of the preferences and their built-in defaults. The table's order is the
// order of the rows on the Internal page; each heading row separates two groups.
#include <cstddef>
#include <cstring>

#include "app/base/prefs.h"

// Maps each stored preference to its place in AppPrefs and builds the one record that holds the
// default values. A row gives label text or null, byte offset, byte size, a kind number, a flag
// byte, two zeros and the setting's id; the last row has null text and id 0. The table and
// FillDefaults meet only in the AppPrefs fields, so a row says where a value lies and FillDefaults
// says what it starts as. Prefs_GetDefaults runs FillDefaults on its first call and hands out the
// same record from then on. Labels repeat, as "Ctrl Surface Hardware" under 10225 and 10228, so
// tell rows apart by id.
const PrefTableRow PrefTable[] = {
    {nullptr, static_cast<DWORD>(offsetof(AppPrefs, version)), 4, 4, 0x80, 0, 0, 10000},
    {"Reset all settings on startup", static_cast<DWORD>(offsetof(AppPrefs, resetAllSettingsOnStartup)), 4, 5, 0x00, 0,
     0, 10049},
    {"", 0, 0, 0, 0, 0, 0, kPrefHeadingId},
    {nullptr, static_cast<DWORD>(offsetof(AppPrefs, setting10144)), 4, 3, 0x80, 0, 0, 10144},
    {nullptr, static_cast<DWORD>(offsetof(AppPrefs, setting10145)), 4, 3, 0x80, 0, 0, 10145},
    {nullptr, static_cast<DWORD>(offsetof(AppPrefs, setting10146)), 4, 5, 0x80, 0, 0, 10146},
    {nullptr, static_cast<DWORD>(offsetof(AppPrefs, checksum)), 4, 3, 0x80, 0, 0, 10052},
    {nullptr, static_cast<DWORD>(offsetof(AppPrefs, appRunning)), 4, 5, 0x80, 0, 0, 10005},
    {nullptr, static_cast<DWORD>(offsetof(AppPrefs, noSplash)), 4, 5, 0x00, 0, 0, 10042},
    {nullptr, static_cast<DWORD>(offsetof(AppPrefs, newsAlerts)), 4, 5, 0x00, 0, 0, 10318},
    {"Always Show Time Selection Boxes", static_cast<DWORD>(offsetof(AppPrefs, alwaysShowTimeSelectionBoxes)), 4, 5,
     0x00, 0, 0, 10384},
    {"Maximum alerts per session", static_cast<DWORD>(offsetof(AppPrefs, maximumAlertsPerSession)), 4, 3, 0x00, 0, 0,
     10319},
    {"Show Tip of the Day", static_cast<DWORD>(offsetof(AppPrefs, showTipOfTheDay)), 4, 5, 0x00, 0, 0, 10142},
    {"Current Tip of the Day", static_cast<DWORD>(offsetof(AppPrefs, currentTipOfTheDay)), 4, 2, 0x00, 0, 0, 10141},
    {"Min Splash Time (ms)", static_cast<DWORD>(offsetof(AppPrefs, minSplashTimeMs)), 4, 3, 0x00, 0, 0, 10041},
    {"Use Multi Monitor API's", static_cast<DWORD>(offsetof(AppPrefs, useMultiMonitorAPIs)), 4, 5, 0x00, 0, 0, 10038},
    {"Use ScrollWindowEx", static_cast<DWORD>(offsetof(AppPrefs, useScrollWindowEx)), 4, 5, 0x00, 0, 0, 10057},
    {"Pass on exceptions", static_cast<DWORD>(offsetof(AppPrefs, passOnExceptions)), 4, 5, 0x00, 0, 0, 10040},
    {"Aggressive Project Locks", static_cast<DWORD>(offsetof(AppPrefs, aggressiveProjectLocks)), 4, 5, 0x00, 0, 0,
     10382},
    {nullptr, static_cast<DWORD>(offsetof(AppPrefs, slowEditUpdates)), 4, 5, 0x00, 0, 0, 10383},
    {"Always use windows clipboard", static_cast<DWORD>(offsetof(AppPrefs, alwaysUseWindowsClipboard)), 4, 5, 0x00, 0,
     0, 10137},
    {nullptr, static_cast<DWORD>(offsetof(AppPrefs, openLastProject)), 4, 5, 0x00, 0, 0, 10004},
    {"Last open project", static_cast<DWORD>(offsetof(AppPrefs, lastOpenProject)),
     static_cast<DWORD>(sizeof(AppPrefs::lastOpenProject)), 1, 0x00, 0, 0, 10006},
    {nullptr, static_cast<DWORD>(offsetof(AppPrefs, tempFolder)), static_cast<DWORD>(sizeof(AppPrefs::tempFolder)), 1,
     0x00, 0, 0, 10043},
    {"External Editor 1", static_cast<DWORD>(offsetof(AppPrefs, externalEditor1)),
     static_cast<DWORD>(sizeof(AppPrefs::externalEditor1)), 1, 0x00, 0, 0, 10054},
    {"External Editor 2", static_cast<DWORD>(offsetof(AppPrefs, externalEditor2)),
     static_cast<DWORD>(sizeof(AppPrefs::externalEditor2)), 1, 0x00, 0, 0, 10055},
    {"Enable Recent Files Menu", static_cast<DWORD>(offsetof(AppPrefs, enableRecentFilesMenu)), 4, 5, 0x00, 0, 0,
     10050},
    {"Show Full Paths for Recent Files", static_cast<DWORD>(offsetof(AppPrefs, showFullPathsForRecentFiles)), 4, 5,
     0x00, 0, 0, 10051},
    {"Maximum Recent Files in Menu", static_cast<DWORD>(offsetof(AppPrefs, maximumRecentFilesInMenu)), 4, 3, 0x00, 0, 0,
     10053},
    {"Language Identifier", static_cast<DWORD>(offsetof(AppPrefs, languageIdentifier)),
     static_cast<DWORD>(sizeof(AppPrefs::languageIdentifier)), 1, 0x00, 0, 0, 10185},
    {nullptr, static_cast<DWORD>(offsetof(AppPrefs, setting10186)), 4, 2, 0x00, 0, 0, 10186},
    {"", 0, 0, 0, 0, 0, 0, kPrefHeadingId},
    {"Skin ID (0 to 9)", static_cast<DWORD>(offsetof(AppPrefs, skinID0To9)), 4, 3, 0x00, 0, 0, 10082},
    {"Skin Option Flags", static_cast<DWORD>(offsetof(AppPrefs, skinOptionFlags)), 4, 4, 0x00, 0, 0, 10066},
    {"", 0, 0, 0, 0, 0, 0, kPrefHeadingId},
    {"Insert Effect 1", static_cast<DWORD>(offsetof(AppPrefs, defaultFx[0])),
     static_cast<DWORD>(sizeof(AppPrefs::defaultFx[0])), 1, 0x00, 0, 0, 10083},
    {"Insert Effect 2", static_cast<DWORD>(offsetof(AppPrefs, defaultFx[1])),
     static_cast<DWORD>(sizeof(AppPrefs::defaultFx[1])), 1, 0x00, 0, 0, 10084},
    {"Insert Effect 3", static_cast<DWORD>(offsetof(AppPrefs, defaultFx[2])),
     static_cast<DWORD>(sizeof(AppPrefs::defaultFx[2])), 1, 0x00, 0, 0, 10085},
    {"Insert Effect 4", static_cast<DWORD>(offsetof(AppPrefs, defaultFx[3])),
     static_cast<DWORD>(sizeof(AppPrefs::defaultFx[3])), 1, 0x00, 0, 0, 10086},
    {nullptr, static_cast<DWORD>(offsetof(AppPrefs, defaultSummaryTitle)),
     static_cast<DWORD>(sizeof(AppPrefs::defaultSummaryTitle)), 1, 0x00, 0, 0, 10069},
    {nullptr, static_cast<DWORD>(offsetof(AppPrefs, defaultSummaryArtist)),
     static_cast<DWORD>(sizeof(AppPrefs::defaultSummaryArtist)), 1, 0x00, 0, 0, 10070},
    {nullptr, static_cast<DWORD>(offsetof(AppPrefs, defaultSummaryEngineer)),
     static_cast<DWORD>(sizeof(AppPrefs::defaultSummaryEngineer)), 1, 0x00, 0, 0, 10071},
    {nullptr, static_cast<DWORD>(offsetof(AppPrefs, defaultSummaryRights)),
     static_cast<DWORD>(sizeof(AppPrefs::defaultSummaryRights)), 1, 0x00, 0, 0, 10072},
    {nullptr, static_cast<DWORD>(offsetof(AppPrefs, defaultSummaryComments)),
     static_cast<DWORD>(sizeof(AppPrefs::defaultSummaryComments)), 1, 0x00, 0, 0, 10073},
    {"", 0, 0, 0, 0, 0, 0, kPrefHeadingId},
    {nullptr, static_cast<DWORD>(offsetof(AppPrefs, setting10001)), 4, 4, 0x00, 0, 0, 10001},
    {nullptr, static_cast<DWORD>(offsetof(AppPrefs, setting10009)), 4, 5, 0x00, 0, 0, 10009},
    {nullptr, static_cast<DWORD>(offsetof(AppPrefs, setting10010)), 4, 5, 0x00, 0, 0, 10010},
    {nullptr, static_cast<DWORD>(offsetof(AppPrefs, setting10103)), 4, 5, 0x00, 0, 0, 10103},
    {nullptr, static_cast<DWORD>(offsetof(AppPrefs, setting10044)), 4, 3, 0x00, 0, 0, 10044},
    {nullptr, static_cast<DWORD>(offsetof(AppPrefs, setting10045)), 8, 2, 0x00, 0, 0, 10045},
    {"Minimum visible grid", static_cast<DWORD>(offsetof(AppPrefs, minimumVisibleGrid)), 4, 2, 0x00, 0, 0, 10105},
    {"Snap Cursor to grid", static_cast<DWORD>(offsetof(AppPrefs, snapCursorToGrid)), 4, 5, 0x00, 0, 0, 10046},
    {"Paint Trackview Direct", static_cast<DWORD>(offsetof(AppPrefs, paintTrackviewDirect)), 4, 5, 0x00, 0, 0, 10007},
    {"Cache Peaks On Events", static_cast<DWORD>(offsetof(AppPrefs, cachePeaksOnEvents)), 4, 5, 0x00, 0, 0, 10094},
    {"Meter Refresh Rate (ms)", static_cast<DWORD>(offsetof(AppPrefs, meterRefreshRateMs)), 4, 3, 0x00, 0, 0, 10008},
    {"CPU Meter Throttle (ms)", static_cast<DWORD>(offsetof(AppPrefs, cpuMeterThrottleMs)), 4, 3, 0x00, 0, 0, 10234},
    {"Smooth Scroll Trackview", static_cast<DWORD>(offsetof(AppPrefs, smoothScrollTrackview)), 4, 5, 0x00, 0, 0, 10140},
    {"", 0, 0, 0, 0, 0, 0, kPrefHeadingId},
    {"Metronome Active", static_cast<DWORD>(offsetof(AppPrefs, metronomeActive)), 4, 5, 0x00, 0, 0, 10357},
    {"Metronome Use Internal sounds", static_cast<DWORD>(offsetof(AppPrefs, metronomeInternalSounds)), 4, 5, 0x00, 0, 0,
     10358},
    {"Metronome Normal Tick", static_cast<DWORD>(offsetof(AppPrefs, metronomeNormalTick)),
     static_cast<DWORD>(sizeof(AppPrefs::metronomeNormalTick)), 1, 0x00, 0, 0, 10359},
    {"Metronome Accent Tick", static_cast<DWORD>(offsetof(AppPrefs, metronomeAccentTick)),
     static_cast<DWORD>(sizeof(AppPrefs::metronomeAccentTick)), 1, 0x00, 0, 0, 10360},
    {"", 0, 0, 0, 0, 0, 0, kPrefHeadingId},
    {nullptr, static_cast<DWORD>(offsetof(AppPrefs, setting10385)), 4, 3, 0x00, 0, 0, 10385},
    {"Don't Warn if not Adminstrator", static_cast<DWORD>(offsetof(AppPrefs, dontWarnIfNotAdminstrator)), 4, 5, 0x00, 0,
     0, 10481},
    {"Test Write Before Burn", static_cast<DWORD>(offsetof(AppPrefs, testWriteBeforeBurn)), 4, 5, 0x00, 0, 0, 10269},
    {nullptr, static_cast<DWORD>(offsetof(AppPrefs, setting10268)), 4, 3, 0x00, 0, 0, 10268},
    {nullptr, static_cast<DWORD>(offsetof(AppPrefs, setting10270)), static_cast<DWORD>(sizeof(AppPrefs::setting10270)),
     1, 0x00, 0, 0, 10270},
    {nullptr, static_cast<DWORD>(offsetof(AppPrefs, setting10271)), static_cast<DWORD>(sizeof(AppPrefs::setting10271)),
     1, 0x00, 0, 0, 10271},
    {nullptr, static_cast<DWORD>(offsetof(AppPrefs, setting10272)), static_cast<DWORD>(sizeof(AppPrefs::setting10272)),
     1, 0x00, 0, 0, 10272},
    {nullptr, static_cast<DWORD>(offsetof(AppPrefs, setting10273)), 4, 2, 0x00, 0, 0, 10273},
    {nullptr, static_cast<DWORD>(offsetof(AppPrefs, setting10274)), 4, 2, 0x00, 0, 0, 10274},
    {nullptr, static_cast<DWORD>(offsetof(AppPrefs, setting10275)), 4, 2, 0x00, 0, 0, 10275},
    {nullptr, static_cast<DWORD>(offsetof(AppPrefs, setting10472)), 4, 3, 0x00, 0, 0, 10472},
    {nullptr, static_cast<DWORD>(offsetof(AppPrefs, setting10473)), static_cast<DWORD>(sizeof(AppPrefs::setting10473)),
     1, 0x00, 0, 0, 10473},
    {nullptr, static_cast<DWORD>(offsetof(AppPrefs, setting10474)), static_cast<DWORD>(sizeof(AppPrefs::setting10474)),
     1, 0x00, 0, 0, 10474},
    {nullptr, static_cast<DWORD>(offsetof(AppPrefs, setting10475)), static_cast<DWORD>(sizeof(AppPrefs::setting10475)),
     1, 0x00, 0, 0, 10475},
    {nullptr, static_cast<DWORD>(offsetof(AppPrefs, setting10476)), 4, 2, 0x00, 0, 0, 10476},
    {nullptr, static_cast<DWORD>(offsetof(AppPrefs, setting10477)), 4, 2, 0x00, 0, 0, 10477},
    {nullptr, static_cast<DWORD>(offsetof(AppPrefs, setting10478)), 4, 2, 0x00, 0, 0, 10478},
    {nullptr, static_cast<DWORD>(offsetof(AppPrefs, setting10276)), 4, 3, 0x00, 0, 0, 10276},
    {"Enable Burn Proof", static_cast<DWORD>(offsetof(AppPrefs, enableBurnProof)), 4, 5, 0x00, 0, 0, 10277},
    {nullptr, static_cast<DWORD>(offsetof(AppPrefs, setting10278)), 4, 5, 0x00, 0, 0, 10278},
    {nullptr, static_cast<DWORD>(offsetof(AppPrefs, setting10280)), 4, 2, 0x00, 0, 0, 10280},
    {nullptr, static_cast<DWORD>(offsetof(AppPrefs, autonameCdTracks)), 4, 5, 0x00, 0, 0, 10281},
    {nullptr, static_cast<DWORD>(offsetof(AppPrefs, setting10464)), 4, 2, 0x00, 0, 0, 10464},
    {nullptr, static_cast<DWORD>(offsetof(AppPrefs, setting10465)), 4, 3, 0x00, 0, 0, 10465},
    {nullptr, static_cast<DWORD>(offsetof(AppPrefs, setting10479)), 4, 2, 0x00, 0, 0, 10479},
    {nullptr, static_cast<DWORD>(offsetof(AppPrefs, setting10480)), 4, 3, 0x00, 0, 0, 10480},
    {"", 0, 0, 0, 0, 0, 0, kPrefHeadingId},
    {"Event Sat,Lum (Normal mode)", static_cast<DWORD>(offsetof(AppPrefs, eventSatLumNormalMode)), 4, 3, 0x00, 0, 0,
     10020},
    {"Event Sat,Lum (Env mode)", static_cast<DWORD>(offsetof(AppPrefs, eventSatLumEnvMode)), 4, 3, 0x00, 0, 0, 10021},
    {"Envelope Sat,Lum (Normal mode)", static_cast<DWORD>(offsetof(AppPrefs, envelopeSatLumNormalMode)), 4, 3, 0x00, 0,
     0, 10022},
    {"Envelope Sat,Lum (Env mode)", static_cast<DWORD>(offsetof(AppPrefs, envelopeSatLumEnvMode)), 4, 3, 0x00, 0, 0,
     10023},
    {"Empty Track color", static_cast<DWORD>(offsetof(AppPrefs, emptyTrackColor)), 4, 4, 0x00, 0, 0, 10033},
    {"Event Outline color", static_cast<DWORD>(offsetof(AppPrefs, eventOutlineColor)), 4, 4, 0x00, 0, 0, 10102},
    {"Font for Time display", static_cast<DWORD>(offsetof(AppPrefs, fontForTimeDisplay)),
     static_cast<DWORD>(sizeof(AppPrefs::fontForTimeDisplay)), 1, 0x00, 0, 0, 10048},
    {"Time Text Color", static_cast<DWORD>(offsetof(AppPrefs, timeTextColor)), 4, 4, 0x00, 0, 0, 10081},
    {"Time Background Color", static_cast<DWORD>(offsetof(AppPrefs, timeBackgroundColor)), 4, 4, 0x00, 0, 0, 10087},
    {"Default Time Format", static_cast<DWORD>(offsetof(AppPrefs, defaultTimeFormat)), 4, 3, 0x00, 0, 0, 10013},
    {"Default Tempo", static_cast<DWORD>(offsetof(AppPrefs, defaultTempo)), 8, 7, 0x00, 0, 0, 10014},
    {"Default Time Signature", static_cast<DWORD>(offsetof(AppPrefs, defaultTimeSignature)), 4, 3, 0x00, 0, 0, 10015},
    {"Default Sample Rate", static_cast<DWORD>(offsetof(AppPrefs, defaultSampleRate)), 4, 3, 0x00, 0, 0, 10016},
    {"Default Frame Rate", static_cast<DWORD>(offsetof(AppPrefs, defaultFrameRate)), 8, 7, 0x00, 0, 0, 10017},
    {"Default Ruler Offset", static_cast<DWORD>(offsetof(AppPrefs, defaultRulerOffset)), 8, 9, 0x00, 0, 0, 10138},
    {nullptr, static_cast<DWORD>(offsetof(AppPrefs, setting10139)), 4, 3, 0x00, 0, 0, 10139},
    {nullptr, static_cast<DWORD>(offsetof(AppPrefs, setting10171)), 4, 5, 0x00, 0, 0, 10171},
    {"Truncate Time Display", static_cast<DWORD>(offsetof(AppPrefs, truncateTimeDisplay)), 4, 5, 0x00, 0, 0, 10179},
    {"TimeDisplayLazyPaint", static_cast<DWORD>(offsetof(AppPrefs, timeDisplayLazyPaint)), 4, 5, 0x00, 0, 0, 10107},
    {"TimeDisplayPaintOffscreen", static_cast<DWORD>(offsetof(AppPrefs, timeDisplayPaintOffscreen)), 4, 5, 0x00, 0, 0,
     10108},
    {"TimeDisplayWidth (chars)", static_cast<DWORD>(offsetof(AppPrefs, timedisplaywidthChars)), 4, 2, 0x00, 0, 0,
     10109},
    {"", 0, 0, 0, 0, 0, 0, kPrefHeadingId},
    {nullptr, static_cast<DWORD>(offsetof(AppPrefs, setting10019)), 4, 5, 0x00, 0, 0, 10019},
    {"Ripple Markers", static_cast<DWORD>(offsetof(AppPrefs, rippleMarkers)), 4, 5, 0x00, 0, 0, 10258},
    {nullptr, static_cast<DWORD>(offsetof(AppPrefs, setting10222)), 4, 5, 0x00, 0, 0, 10222},
    {"Envelope Follow Type", static_cast<DWORD>(offsetof(AppPrefs, envelopeFollowType)), 4, 3, 0x00, 0, 0, 10223},
    {nullptr, static_cast<DWORD>(offsetof(AppPrefs, quickFadeEventEdges)), 4, 5, 0x00, 0, 0, 10151},
    {nullptr, static_cast<DWORD>(offsetof(AppPrefs, quickFadeTime)), 8, 2, 0x00, 0, 0, 10152},
    {"Envelope Follow Snap Min", static_cast<DWORD>(offsetof(AppPrefs, envelopeFollowSnapMin)), 8, 2, 0x00, 0, 0,
     10224},
    {nullptr, static_cast<DWORD>(offsetof(AppPrefs, setting10058)), 4, 2, 0x00, 0, 0, 10058},
    {nullptr, static_cast<DWORD>(offsetof(AppPrefs, setting10379)), 4, 5, 0x00, 0, 0, 10379},
    {nullptr, static_cast<DWORD>(offsetof(AppPrefs, setting10060)), 4, 2, 0x00, 0, 0, 10060},
    {nullptr, static_cast<DWORD>(offsetof(AppPrefs, setting10061)), 4, 2, 0x00, 0, 0, 10061},
    {nullptr, static_cast<DWORD>(offsetof(AppPrefs, setting10062)), 4, 2, 0x00, 0, 0, 10062},
    {nullptr, static_cast<DWORD>(offsetof(AppPrefs, setting10063)), 4, 2, 0x00, 0, 0, 10063},
    {"Bottom Dock Minimized", static_cast<DWORD>(offsetof(AppPrefs, bottomDockMinimized)), 4, 5, 0x00, 0, 0, 10064},
    {"", 0, 0, 0, 0, 0, 0, kPrefHeadingId},
    {nullptr, static_cast<DWORD>(offsetof(AppPrefs, drawEventContents)), 4, 5, 0x00, 0, 0, 10018},
    {"Drag Transparency", static_cast<DWORD>(offsetof(AppPrefs, dragTransparency)), 4, 5, 0x00, 0, 0, 10187},
    {nullptr, static_cast<DWORD>(offsetof(AppPrefs, setting10095)), 4, 4, 0x80, 0, 0, 10095},
    {nullptr, static_cast<DWORD>(offsetof(AppPrefs, setting10096)), 4, 4, 0x80, 0, 0, 10096},
    {nullptr, static_cast<DWORD>(offsetof(AppPrefs, setting10136)), 4, 6, 0x00, 0, 0, 10136},
    {nullptr, static_cast<DWORD>(offsetof(AppPrefs, setting10134)), 4, 3, 0x00, 0, 0, 10134},
    {"Draw Event Data", static_cast<DWORD>(offsetof(AppPrefs, drawEventData)), 4, 5, 0x00, 0, 0, 10037},
    {"Build 8 Bit Peak Files", static_cast<DWORD>(offsetof(AppPrefs, build8BitPeakFiles)), 4, 5, 0x00, 0, 0, 10106},
    {"Normal Peak Ratio", static_cast<DWORD>(offsetof(AppPrefs, normalPeakRatio)), 4, 2, 0x00, 0, 0, 10110},
    {"Super Peak Ratio", static_cast<DWORD>(offsetof(AppPrefs, superPeakRatio)), 4, 2, 0x00, 0, 0, 10111},
    {"", 0, 0, 0, 0, 0, 0, kPrefHeadingId},
    {nullptr, static_cast<DWORD>(offsetof(AppPrefs, setting10113)), 4, 5, 0x00, 0, 0, 10113},
    {nullptr, static_cast<DWORD>(offsetof(AppPrefs, setting10114)), 4, 2, 0x00, 0, 0, 10114},
    {nullptr, static_cast<DWORD>(offsetof(AppPrefs, setting10115)), 4, 2, 0x00, 0, 0, 10115},
    {nullptr, static_cast<DWORD>(offsetof(AppPrefs, setting10116)), 4, 2, 0x00, 0, 0, 10116},
    {nullptr, static_cast<DWORD>(offsetof(AppPrefs, setting10117)), 4, 2, 0x00, 0, 0, 10117},
    {nullptr, static_cast<DWORD>(offsetof(AppPrefs, setting10118)), 4, 2, 0x00, 0, 0, 10118},
    {"", 0, 0, 0, 0, 0, 0, kPrefHeadingId},
    {nullptr, static_cast<DWORD>(offsetof(AppPrefs, openFolder)), static_cast<DWORD>(sizeof(AppPrefs::openFolder)), 1,
     0x00, 0, 0, 10219},
    {nullptr, static_cast<DWORD>(offsetof(AppPrefs, setting10220)), 4, 2, 0x00, 0, 0, 10220},
    {nullptr, static_cast<DWORD>(offsetof(AppPrefs, saveFolder)), static_cast<DWORD>(sizeof(AppPrefs::saveFolder)), 1,
     0x00, 0, 0, 10153},
    {nullptr, static_cast<DWORD>(offsetof(AppPrefs, setting10154)), static_cast<DWORD>(sizeof(AppPrefs::setting10154)),
     1, 0x00, 0, 0, 10154},
    {nullptr, static_cast<DWORD>(offsetof(AppPrefs, renderFolder)), static_cast<DWORD>(sizeof(AppPrefs::renderFolder)),
     1, 0x00, 0, 0, 10386},
    {nullptr, static_cast<DWORD>(offsetof(AppPrefs, setting10237)), 4, 2, 0x00, 0, 0, 10237},
    {nullptr, static_cast<DWORD>(offsetof(AppPrefs, setting10238)), static_cast<DWORD>(sizeof(AppPrefs::setting10238)),
     1, 0x00, 0, 0, 10238},
    {nullptr, static_cast<DWORD>(offsetof(AppPrefs, setting10239)), 4, 2, 0x00, 0, 0, 10239},
    {nullptr, static_cast<DWORD>(offsetof(AppPrefs, setting10240)), static_cast<DWORD>(sizeof(AppPrefs::setting10240)),
     1, 0x00, 0, 0, 10240},
    {nullptr, static_cast<DWORD>(offsetof(AppPrefs, setting10161)), 4, 2, 0x00, 0, 0, 10161},
    {nullptr, static_cast<DWORD>(offsetof(AppPrefs, setting10162)), 4, 2, 0x00, 0, 0, 10162},
    {"Paste Repeat Maximum Count", static_cast<DWORD>(offsetof(AppPrefs, pasteRepeatMaximumCount)), 4, 2, 0x00, 0, 0,
     10173},
    {"Show Post Record Dialog", static_cast<DWORD>(offsetof(AppPrefs, showPostRecordDialog)), 4, 5, 0x00, 0, 0, 10176},
    {"GroupFxWithBuses", static_cast<DWORD>(offsetof(AppPrefs, groupFxWithBuses)), 4, 2, 0x00, 0, 0, 10164},
    {nullptr, static_cast<DWORD>(offsetof(AppPrefs, fxParamUndo)), 4, 5, 0x00, 0, 0, 10180},
    {"Allow TREL FX", static_cast<DWORD>(offsetof(AppPrefs, allowTRELFX)), 4, 5, 0x00, 0, 0, 10393},
    {"", 0, 0, 0, 0, 0, 0, kPrefHeadingId},
    {"Master Show Preview Fader", static_cast<DWORD>(offsetof(AppPrefs, masterShowPreviewFader)), 4, 5, 0x00, 0, 0,
     10119},
    {"Master Show FX", static_cast<DWORD>(offsetof(AppPrefs, masterShowFX)), 4, 5, 0x00, 0, 0, 10120},
    {"Master Show Mono", static_cast<DWORD>(offsetof(AppPrefs, masterShowMono)), 4, 5, 0x00, 0, 0, 10121},
    {"Default Master Port", static_cast<DWORD>(offsetof(AppPrefs, defaultMasterPort)), 4, 2, 0x00, 0, 0, 10351},
    {"Default Master Port Label", static_cast<DWORD>(offsetof(AppPrefs, defaultMasterPortLabel)),
     static_cast<DWORD>(sizeof(AppPrefs::defaultMasterPortLabel)), 1, 0x00, 0, 0, 10350},
    {"Default Rear Surround Port", static_cast<DWORD>(offsetof(AppPrefs, defaultRearSurroundPort)), 4, 2, 0x00, 0, 0,
     10454},
    {"Default Rear Surround", static_cast<DWORD>(offsetof(AppPrefs, defaultRearSurround)),
     static_cast<DWORD>(sizeof(AppPrefs::defaultRearSurround)), 1, 0x00, 0, 0, 10453},
    {"Default Center/LFE Port", static_cast<DWORD>(offsetof(AppPrefs, defaultCenterLFEPort)), 4, 2, 0x00, 0, 0, 10456},
    {"Default Center/LFE", static_cast<DWORD>(offsetof(AppPrefs, defaultCenterLFE)),
     static_cast<DWORD>(sizeof(AppPrefs::defaultCenterLFE)), 1, 0x00, 0, 0, 10455},
    {"Default Record Type", static_cast<DWORD>(offsetof(AppPrefs, defaultRecordType)), 4, 2, 0x00, 0, 0, 10347},
    {"Default Record Port", static_cast<DWORD>(offsetof(AppPrefs, defaultRecordPort)), 4, 2, 0x00, 0, 0, 10166},
    {"Default Record Port Label", static_cast<DWORD>(offsetof(AppPrefs, defaultRecordPortLabel)),
     static_cast<DWORD>(sizeof(AppPrefs::defaultRecordPortLabel)), 1, 0x00, 0, 0, 10143},
    {"Default Record MIDI Port Label", static_cast<DWORD>(offsetof(AppPrefs, defaultRecordMIDIPortLabel)),
     static_cast<DWORD>(sizeof(AppPrefs::defaultRecordMIDIPortLabel)), 1, 0x00, 0, 0, 10348},
    {"MIDI Thru Port", static_cast<DWORD>(offsetof(AppPrefs, midiThruPort)), 4, 2, 0x00, 0, 0, 10367},
    {"MIDI Thru Port Name", static_cast<DWORD>(offsetof(AppPrefs, midiThruPortName)),
     static_cast<DWORD>(sizeof(AppPrefs::midiThruPortName)), 1, 0x00, 0, 0, 10375},
    {"Bound Note Offs to Loop", static_cast<DWORD>(offsetof(AppPrefs, boundNoteOffsToLoop)), 4, 5, 0x00, 0, 0, 10392},
    {"Paste Repeat Even Spacing", static_cast<DWORD>(offsetof(AppPrefs, pasteRepeatEvenSpacing)), 4, 5, 0x00, 0, 0,
     10147},
    {"Paste Repeat Default Format", static_cast<DWORD>(offsetof(AppPrefs, pasteRepeatDefaultFormat)), 4, 2, 0x00, 0, 0,
     10148},
    {"Paste Repeat Object Count", static_cast<DWORD>(offsetof(AppPrefs, pasteRepeatObjectCount)), 4, 2, 0x00, 0, 0,
     10149},
    {"Paste Repeat Default Spacing", static_cast<DWORD>(offsetof(AppPrefs, pasteRepeatDefaultSpacing)), 8, 7, 0x00, 0,
     0, 10150},
    {"", 0, 0, 0, 0, 0, 0, kPrefHeadingId},
    {"Min project display length", static_cast<DWORD>(offsetof(AppPrefs, minProjectDisplayLength)), 8, 2, 0x00, 0, 0,
     10056},
    {"Extra display length", static_cast<DWORD>(offsetof(AppPrefs, extraDisplayLength)), 8, 2, 0x00, 0, 0, 10338},
    {"Play past end of project (1=AUTO)", static_cast<DWORD>(offsetof(AppPrefs, playPastEndOfProject1AUTO)), 8, 9, 0x00,
     0, 0, 10074},
    {"MixerMeterFloor", static_cast<DWORD>(offsetof(AppPrefs, mixerMeterFloor)), 4, 2, 0x00, 0, 0, 10181},
    {"MixerMeterStyle", static_cast<DWORD>(offsetof(AppPrefs, mixerMeterStyle)), 4, 4, 0x00, 0, 0, 10182},
    {nullptr, static_cast<DWORD>(offsetof(AppPrefs, setting10065)), 4, 2, 0x00, 0, 0, 10065},
    {"Default Track Height", static_cast<DWORD>(offsetof(AppPrefs, trackHeight)), 4, 2, 0x00, 0, 0, 10035},
    {"Min Track Height for Envelopes", static_cast<DWORD>(offsetof(AppPrefs, minTrackHeightForEnvelopes)), 4, 2, 0x00,
     0, 0, 10036},
    {"Snap Width (in pixels)", static_cast<DWORD>(offsetof(AppPrefs, snapWidthInPixels)), 4, 3, 0x00, 0, 0, 10090},
    {"Default horz zoom", static_cast<DWORD>(offsetof(AppPrefs, defaultHorzZoom)), 4, 2, 0x00, 0, 0, 10047},
    {"DragScroll Rate", static_cast<DWORD>(offsetof(AppPrefs, dragscrollRate)), 4, 3, 0x00, 0, 0, 10112},
    {"Slave Loop to Selection", static_cast<DWORD>(offsetof(AppPrefs, slaveLoopToSelection)), 4, 3, 0x00, 0, 0, 10097},
    {"Show Markers", static_cast<DWORD>(offsetof(AppPrefs, showMarkers)), 4, 5, 0x00, 0, 0, 10011},
    {"Show Regions", static_cast<DWORD>(offsetof(AppPrefs, showRegions)), 4, 5, 0x00, 0, 0, 10012},
    {"Show Track Envelopes", static_cast<DWORD>(offsetof(AppPrefs, showTrackEnvelopes)), 4, 5, 0x00, 0, 0, 10067},
    {"Show ASR's", static_cast<DWORD>(offsetof(AppPrefs, showASRs)), 4, 5, 0x00, 0, 0, 10034},
    {"Show XFade Mode", static_cast<DWORD>(offsetof(AppPrefs, showXFadeMode)), 4, 3, 0x00, 0, 0, 10133},
    {"Show Snap Marks", static_cast<DWORD>(offsetof(AppPrefs, showSnapMarks)), 4, 5, 0x00, 0, 0, 10068},
    {"", 0, 0, 0, 0, 0, 0, kPrefHeadingId},
    {"Transport Creation Flags", static_cast<DWORD>(offsetof(AppPrefs, transportCreationFlags)), 4, 3, 0x00, 0, 0,
     10352},
    {"Mixer Creation Flags", static_cast<DWORD>(offsetof(AppPrefs, mixerCreationFlags)), 4, 3, 0x00, 0, 0, 10353},
    {"Mixer Audio Creation Flags", static_cast<DWORD>(offsetof(AppPrefs, mixerAudioCreationFlags)), 4, 3, 0x00, 0, 0,
     10354},
    {"Mixer MIDI Creation Flags", static_cast<DWORD>(offsetof(AppPrefs, mixerMIDICreationFlags)), 4, 3, 0x00, 0, 0,
     10355},
    {nullptr, static_cast<DWORD>(offsetof(AppPrefs, mixerStreamBuffer)), 8, 9, 0x00, 0, 0, 10163},
    {nullptr, static_cast<DWORD>(offsetof(AppPrefs, playbackBuffer)), 8, 9, 0x00, 0, 0, 10059},
    {"Mixer Circbuf Multiplier", static_cast<DWORD>(offsetof(AppPrefs, mixerCircbufMultiplier)), 4, 3, 0x00, 0, 0,
     10251},
    {"Track Render Buffering/Latency", static_cast<DWORD>(offsetof(AppPrefs, trackRenderBufferingLatency)), 8, 9, 0x00,
     0, 0, 10183},
    {"Puller Buffer Before Start", static_cast<DWORD>(offsetof(AppPrefs, pullerBufferBeforeStart)), 8, 9, 0x00, 0, 0,
     10184},
    {"Track Buffer Initial Size", static_cast<DWORD>(offsetof(AppPrefs, trackBufferInitialSize)), 4, 3, 0x00, 0, 0,
     10462},
    {nullptr, static_cast<DWORD>(offsetof(AppPrefs, setting10099)), 8, 9, 0x00, 0, 0, 10099},
    {nullptr, static_cast<DWORD>(offsetof(AppPrefs, setting10100)), 8, 9, 0x00, 0, 0, 10100},
    {nullptr, static_cast<DWORD>(offsetof(AppPrefs, setting10127)), 4, 3, 0x00, 0, 0, 10127},
    {nullptr, static_cast<DWORD>(offsetof(AppPrefs, setting10129)), 4, 3, 0x00, 0, 0, 10129},
    {"Mixer Driver Model", static_cast<DWORD>(offsetof(AppPrefs, mixerDriverModel)), 4, 2, 0x00, 0, 0, 10259},
    {"Mixer Driver Model Name", static_cast<DWORD>(offsetof(AppPrefs, mixerDriverModelName)),
     static_cast<DWORD>(sizeof(AppPrefs::mixerDriverModelName)), 1, 0x00, 0, 0, 10260},
    {"Allow use of Surround Mapper", static_cast<DWORD>(offsetof(AppPrefs, allowUseOfSurroundMapper)), 4, 5, 0x00, 0, 0,
     10442},
    {nullptr, static_cast<DWORD>(offsetof(AppPrefs, setting10361)), static_cast<DWORD>(sizeof(AppPrefs::setting10361)),
     1, 0x00, 0, 0, 10361},
    {"", 0, 0, 0, 0, 0, 0, kPrefHeadingId},
    {"Keep Audio Ports Open", static_cast<DWORD>(offsetof(AppPrefs, keepAudioPortsOpen)), 4, 5, 0x00, 0, 0, 10135},
    {"Live Monitor Enabled", static_cast<DWORD>(offsetof(AppPrefs, liveMonitorEnabled)), 4, 5, 0x00, 0, 0, 10457},
    {nullptr, static_cast<DWORD>(offsetof(AppPrefs, setting10177)), 4, 5, 0x00, 0, 0, 10177},
    {nullptr, static_cast<DWORD>(offsetof(AppPrefs, setting10178)), 4, 5, 0x00, 0, 0, 10178},
    {"Try 24 bit Packed first on Play", static_cast<DWORD>(offsetof(AppPrefs, try24BitPackedFirstOnPlay)), 4, 5, 0x00,
     0, 0, 10167},
    {nullptr, static_cast<DWORD>(offsetof(AppPrefs, setting10168)), 4, 5, 0x00, 0, 0, 10168},
    {"Try 24 bit Packed first on Rec ", static_cast<DWORD>(offsetof(AppPrefs, try24BitPackedFirstOnRec)), 4, 5, 0x00, 0,
     0, 10169},
    {nullptr, static_cast<DWORD>(offsetof(AppPrefs, setting10170)), 4, 5, 0x00, 0, 0, 10170},
    {"Max number of FX per Graph", static_cast<DWORD>(offsetof(AppPrefs, maxNumberOfFXPerGraph)), 4, 2, 0x00, 0, 0,
     10172},
    {"Mixer Ignore Flushes", static_cast<DWORD>(offsetof(AppPrefs, mixerIgnoreFlushes)), 4, 5, 0x00, 0, 0, 10174},
    {nullptr, static_cast<DWORD>(offsetof(AppPrefs, setting10175)), 4, 2, 0x00, 0, 0, 10175},
    {"Record Path", static_cast<DWORD>(offsetof(AppPrefs, recordPath)),
     static_cast<DWORD>(sizeof(AppPrefs::recordPath)), 1, 0x00, 0, 0, 10104},
    {"Bytes Before Writing RIFF64", static_cast<DWORD>(offsetof(AppPrefs, bytesBeforeWritingRIFF64)), 8, 9, 0x00, 0, 0,
     10101},
    {"Allow any FX as track insert", static_cast<DWORD>(offsetof(AppPrefs, allowAnyFXAsTrackInsert)), 4, 5, 0x00, 0, 0,
     10250},
    {"", 0, 0, 0, 0, 0, 0, kPrefHeadingId},
    {nullptr, static_cast<DWORD>(offsetof(AppPrefs, setting10091)), 4, 3, 0x00, 0, 0, 10091},
    {"MIDI Driver Type", static_cast<DWORD>(offsetof(AppPrefs, midiDriverType)), 4, 3, 0x00, 0, 0, 10262},
    {"MIDI Driver Type Name", static_cast<DWORD>(offsetof(AppPrefs, midiDriverTypeName)),
     static_cast<DWORD>(sizeof(AppPrefs::midiDriverTypeName)), 1, 0x00, 0, 0, 10263},
    {"MIDI Default Softsynth Type", static_cast<DWORD>(offsetof(AppPrefs, midiDefaultSoftsynthType)), 4, 3, 0x00, 0, 0,
     10437},
    {"MIDI Default Softsynth Name", static_cast<DWORD>(offsetof(AppPrefs, midiDefaultSoftsynthName)),
     static_cast<DWORD>(sizeof(AppPrefs::midiDefaultSoftsynthName)), 1, 0x00, 0, 0, 10438},
    {nullptr, static_cast<DWORD>(offsetof(AppPrefs, setting10374)), 4, 3, 0x00, 0, 0, 10374},
    {nullptr, static_cast<DWORD>(offsetof(AppPrefs, setting10408)), 4, 3, 0x00, 0, 0, 10408},
    {nullptr, static_cast<DWORD>(offsetof(AppPrefs, setting10092)), 4, 3, 0x00, 0, 0, 10092},
    {nullptr, static_cast<DWORD>(offsetof(AppPrefs, setting10093)), 4, 3, 0x00, 0, 0, 10093},
    {"Allow Bus to Bus Assignments", static_cast<DWORD>(offsetof(AppPrefs, allowBusToBusAssignments)), 4, 5, 0x00, 0, 0,
     10256},
    {"Max level of Bus indirection", static_cast<DWORD>(offsetof(AppPrefs, maxLevelOfBusIndirection)), 4, 3, 0x00, 0, 0,
     10405},
    {nullptr, static_cast<DWORD>(offsetof(AppPrefs, setting10236)), 4, 3, 0x00, 0, 0, 10236},
    {nullptr, static_cast<DWORD>(offsetof(AppPrefs, setting10409)), 4, 3, 0x00, 0, 0, 10409},
    {nullptr, static_cast<DWORD>(offsetof(AppPrefs, setting10410)), 4, 3, 0x00, 0, 0, 10410},
    {nullptr, static_cast<DWORD>(offsetof(AppPrefs, setting10078)), 4, 3, 0x00, 0, 0, 10078},
    {nullptr, static_cast<DWORD>(offsetof(AppPrefs, setting10128)), 4, 3, 0x00, 0, 0, 10128},
    {nullptr, static_cast<DWORD>(offsetof(AppPrefs, setting10130)), 4, 3, 0x00, 0, 0, 10130},
    {nullptr, static_cast<DWORD>(offsetof(AppPrefs, setting10079)), 4, 3, 0x00, 0, 0, 10079},
    {nullptr, static_cast<DWORD>(offsetof(AppPrefs, setting10080)), 4, 3, 0x00, 0, 0, 10080},
    {nullptr, static_cast<DWORD>(offsetof(AppPrefs, setting10088)), 4, 3, 0x00, 0, 0, 10088},
    {"Meter Peak Sample size", static_cast<DWORD>(offsetof(AppPrefs, meterPeakSampleSize)), 4, 3, 0x00, 0, 0, 10089},
    {nullptr, static_cast<DWORD>(offsetof(AppPrefs, setting10131)), 4, 5, 0x00, 0, 0, 10131},
    {nullptr, static_cast<DWORD>(offsetof(AppPrefs, setting10132)), 4, 5, 0x00, 0, 0, 10132},
    {nullptr, static_cast<DWORD>(offsetof(AppPrefs, autoRecordLatency)), 4, 5, 0x00, 0, 0, 10241},
    {nullptr, static_cast<DWORD>(offsetof(AppPrefs, recordLatencyBias)), 8, 9, 0x00, 0, 0, 10242},
    {"Default Track Pan Type", static_cast<DWORD>(offsetof(AppPrefs, trackPanType)), 4, 3, 0x00, 0, 0, 10261},
    {"Ram One Shot Threshold (nanos)", static_cast<DWORD>(offsetof(AppPrefs, ramOneShotThresholdNanos)), 8, 9, 0x00, 0,
     0, 10388},
    {"Transport Uses Passive Clock", static_cast<DWORD>(offsetof(AppPrefs, transportUsesPassiveClock)), 4, 5, 0x00, 0,
     0, 10411},
    {"", 0, 0, 0, 0, 0, 0, kPrefHeadingId},
    {"MTC Input Device", static_cast<DWORD>(offsetof(AppPrefs, mtcInputDevice)),
     static_cast<DWORD>(sizeof(AppPrefs::mtcInputDevice)), 1, 0x00, 0, 0, 10189},
    {"MTC Input SMPTE Format", static_cast<DWORD>(offsetof(AppPrefs, mtcInputSMPTEFormat)), 4, 3, 0x00, 0, 0, 10190},
    {"MTC Input Offset", static_cast<DWORD>(offsetof(AppPrefs, mtcInputOffset)), 8, 9, 0x00, 0, 0, 10191},
    {"MTC Input FrameOffSet", static_cast<DWORD>(offsetof(AppPrefs, mtcInputFrameOffSet)), 8, 9, 0x00, 0, 0, 10192},
    {"MTC Input FreeWheel", static_cast<DWORD>(offsetof(AppPrefs, mtcInputFreeWheel)), 4, 5, 0x00, 0, 0, 10193},
    {"MTC Input FreeWheel Time", static_cast<DWORD>(offsetof(AppPrefs, mtcInputFreeWheelTime)), 8, 9, 0x00, 0, 0,
     10194},
    {"MTC Input FreeWheel Slack", static_cast<DWORD>(offsetof(AppPrefs, mtcInputFreeWheelSlack)), 8, 9, 0x00, 0, 0,
     10195},
    {"MTC Input Use as Mst Clk", static_cast<DWORD>(offsetof(AppPrefs, mtcInputUseAsMstClk)), 4, 5, 0x00, 0, 0, 10196},
    {"MTC Input Chase", static_cast<DWORD>(offsetof(AppPrefs, mtcInputChase)), 4, 5, 0x00, 0, 0, 10197},
    {"MTC Input Always Listen", static_cast<DWORD>(offsetof(AppPrefs, mtcInputAlwaysListen)), 4, 5, 0x00, 0, 0, 10198},
    {"MTC Input Ignore FF Msgs", static_cast<DWORD>(offsetof(AppPrefs, mtcInputIgnoreFFMsgs)), 4, 5, 0x00, 0, 0, 10199},
    {"MTC Input QuarterFrame adjust", static_cast<DWORD>(offsetof(AppPrefs, mtcInputQuarterFrameAdjust)), 4, 2, 0x00, 0,
     0, 10394},
    {"MTC Input QuarterFrame to Lock", static_cast<DWORD>(offsetof(AppPrefs, mtcInputQuarterFrameToLock)), 4, 3, 0x00,
     0, 0, 10395},
    {"MTC Input Port ID", static_cast<DWORD>(offsetof(AppPrefs, mtcInputPortID)), 4, 3, 0x00, 0, 0, 10490},
    {"", 0, 0, 0, 0, 0, 0, kPrefHeadingId},
    {"MTC Output Device", static_cast<DWORD>(offsetof(AppPrefs, mtcOutputDevice)),
     static_cast<DWORD>(sizeof(AppPrefs::mtcOutputDevice)), 1, 0x00, 0, 0, 10200},
    {"MTC Output SMPTE Format", static_cast<DWORD>(offsetof(AppPrefs, mtcOutputSMPTEFormat)), 4, 3, 0x00, 0, 0, 10201},
    {"MTC Output Offset", static_cast<DWORD>(offsetof(AppPrefs, mtcOutputOffset)), 8, 9, 0x00, 0, 0, 10202},
    {"MTC Output Use Internal Timer", static_cast<DWORD>(offsetof(AppPrefs, mtcOutputUseInternalTimer)), 4, 5, 0x00, 0,
     0, 10203},
    {"MTC Output Send FF Msgs", static_cast<DWORD>(offsetof(AppPrefs, mtcOutputSendFFMsgs)), 4, 5, 0x00, 0, 0, 10204},
    {"MTC Output Gen on Rec", static_cast<DWORD>(offsetof(AppPrefs, mtcOutputGenOnRec)), 4, 5, 0x00, 0, 0, 10205},
    {"MTC Output Always Open", static_cast<DWORD>(offsetof(AppPrefs, mtcOutputAlwaysOpen)), 4, 5, 0x00, 0, 0, 10206},
    {"MTC Output TimerRes", static_cast<DWORD>(offsetof(AppPrefs, mtcOutputTimerRes)), 4, 3, 0x00, 0, 0, 10207},
    {"MTC Output TimerPer", static_cast<DWORD>(offsetof(AppPrefs, mtcOutputTimerPer)), 4, 3, 0x00, 0, 0, 10208},
    {"", 0, 0, 0, 0, 0, 0, kPrefHeadingId},
    {"MCLK Output Device", static_cast<DWORD>(offsetof(AppPrefs, mclkOutputDevice)),
     static_cast<DWORD>(sizeof(AppPrefs::mclkOutputDevice)), 1, 0x00, 0, 0, 10209},
    {"MCLK Output Tempo", static_cast<DWORD>(offsetof(AppPrefs, mclkOutputTempo)), 4, 3, 0x00, 0, 0, 10210},
    {"MCLK Output Start Msg", static_cast<DWORD>(offsetof(AppPrefs, mclkOutputStartMsg)), 4, 3, 0x00, 0, 0, 10211},
    {"MCLK Output Start SPP", static_cast<DWORD>(offsetof(AppPrefs, mclkOutputStartSPP)), 4, 5, 0x00, 0, 0, 10212},
    {"MCLK Output Send SPP", static_cast<DWORD>(offsetof(AppPrefs, mclkOutputSendSPP)), 4, 5, 0x00, 0, 0, 10213},
    {"MCLK Output Always Open", static_cast<DWORD>(offsetof(AppPrefs, mclkOutputAlwaysOpen)), 4, 5, 0x00, 0, 0, 10214},
    {"MCLK Output Use Internal Timer", static_cast<DWORD>(offsetof(AppPrefs, mclkOutputUseInternalTimer)), 4, 5, 0x00,
     0, 0, 10215},
    {"MCLK Output TimerRes", static_cast<DWORD>(offsetof(AppPrefs, mclkOutputTimerRes)), 4, 3, 0x00, 0, 0, 10216},
    {"MCLK Output TimerPer", static_cast<DWORD>(offsetof(AppPrefs, mclkOutputTimerPer)), 4, 3, 0x00, 0, 0, 10217},
    {"MCLK Output Gen on Rec", static_cast<DWORD>(offsetof(AppPrefs, mclkOutputGenOnRec)), 4, 5, 0x00, 0, 0, 10218},
    {"", 0, 0, 0, 0, 0, 0, kPrefHeadingId},
    {"Ctrl Surface Hardware", static_cast<DWORD>(offsetof(AppPrefs, ctrlSurfaceHardware)),
     static_cast<DWORD>(sizeof(AppPrefs::ctrlSurfaceHardware)), 1, 0x00, 0, 0, 10225},
    {"Ctrl Surface Map", static_cast<DWORD>(offsetof(AppPrefs, ctrlSurfaceMap)),
     static_cast<DWORD>(sizeof(AppPrefs::ctrlSurfaceMap)), 1, 0x00, 0, 0, 10226},
    {"Ctrl Surface Input Device", static_cast<DWORD>(offsetof(AppPrefs, ctrlSurfaceInputDevice)),
     static_cast<DWORD>(sizeof(AppPrefs::ctrlSurfaceInputDevice)), 1, 0x00, 0, 0, 10227},
    {"Ctrl Surface Hardware", static_cast<DWORD>(offsetof(AppPrefs, ctrlSurfaceHardware10228)),
     static_cast<DWORD>(sizeof(AppPrefs::ctrlSurfaceHardware10228)), 1, 0x00, 0, 0, 10228},
    {"", 0, 0, 0, 0, 0, 0, kPrefHeadingId},
    {"Reader Max Outstanding IO's", static_cast<DWORD>(offsetof(AppPrefs, readerMaxOutstandingIOs)), 4, 3, 0x00, 0, 0,
     10156},
    {"Reader buffer size (bytes)", static_cast<DWORD>(offsetof(AppPrefs, readerBufferSizeBytes)), 4, 4, 0x00, 0, 0,
     10157},
    {"Reader pool min  size (bytes)", static_cast<DWORD>(offsetof(AppPrefs, readerPoolMinSizeBytes)), 4, 4, 0x00, 0, 0,
     10165},
    {"Reader pool grow size (bytes)", static_cast<DWORD>(offsetof(AppPrefs, readerPoolGrowSizeBytes)), 4, 4, 0x00, 0, 0,
     10158},
    {"Reader pool limit (bytes)", static_cast<DWORD>(offsetof(AppPrefs, readerPoolLimitBytes)), 4, 4, 0x00, 0, 0,
     10159},
    {"Reader Disable OverlappedIO", static_cast<DWORD>(offsetof(AppPrefs, readerDisableOverlappedIO)), 4, 5, 0x00, 0, 0,
     10160},
    {"Memory Touch pool grow size (bytes)", static_cast<DWORD>(offsetof(AppPrefs, memoryTouchPoolGrowSizeBytes)), 4, 2,
     0x00, 0, 0, 10467},
    {"Memory Touch pool limit (bytes)", static_cast<DWORD>(offsetof(AppPrefs, memoryTouchPoolLimitBytes)), 4, 2, 0x00,
     0, 0, 10468},
    {"Enable loop memory management", static_cast<DWORD>(offsetof(AppPrefs, enableLoopMemoryManagement)), 4, 5, 0x00, 0,
     0, 10469},
    {"Amount to prebuffer on playback start", static_cast<DWORD>(offsetof(AppPrefs, amountToPrebufferOnPlaybackStart)),
     4, 2, 0x00, 0, 0, 10470},
    {"Default time stretch mode", static_cast<DWORD>(offsetof(AppPrefs, defaultTimeStretchMode)), 4, 2, 0x00, 0, 0,
     10471},
    {"Accommodate asymmetric DX filters", static_cast<DWORD>(offsetof(AppPrefs, accommodateAsymmetricDXFilters)), 4, 5,
     0x00, 0, 0, 10491},
    {"", 0, 0, 0, 0, 0, 0, kPrefHeadingId},
    {nullptr, static_cast<DWORD>(offsetof(AppPrefs, confirmMediaDelete)), 4, 5, 0x00, 0, 0, 10188},
    {"Save Markers", static_cast<DWORD>(offsetof(AppPrefs, saveMarkers)), 4, 5, 0x00, 0, 0, 10221},
    {nullptr, static_cast<DWORD>(offsetof(AppPrefs, closeMediaWhenInactive)), 4, 5, 0x00, 0, 0, 10229},
    {"", 0, 0, 0, 0, 0, 0, kPrefHeadingId},
    {"Enable Advanced Mouse Wheel Support", static_cast<DWORD>(offsetof(AppPrefs, enableAdvancedMouseWheelSupport)), 4,
     5, 0x00, 0, 0, 10230},
    {nullptr, static_cast<DWORD>(offsetof(AppPrefs, multimediaKeys)), 4, 5, 0x00, 0, 0, 10231},
    {nullptr, static_cast<DWORD>(offsetof(AppPrefs, renderLargeAsWave64)), 4, 5, 0x10, 0, 0, 10232},
    {"Ignore third party DV codecs", static_cast<DWORD>(offsetof(AppPrefs, ignoreThirdPartyDVCodecs)), 4, 5, 0x10, 0, 0,
     10482},
    {"Strictly conform to the AVI2 format",
     static_cast<DWORD>(offsetof(AppPrefs, strictAvi2Conformance)), 4, 5, 0x10, 0, 0, 10483},
    {"Disable multi-processor AVI rendering", static_cast<DWORD>(offsetof(AppPrefs, disableMultiProcessorAVIRendering)),
     4, 5, 0x10, 0, 0, 10488},
    {"Load FF plugins from all hives", static_cast<DWORD>(offsetof(AppPrefs, loadFFPluginsFromAllHives)), 4, 5, 0x10, 0,
     0, 10485},
    {"Write encode statistics to text file", static_cast<DWORD>(offsetof(AppPrefs, writeEncodeStatisticsToTextFile)), 4,
     5, 0x10, 0, 0, 10486},
    {"Use Microsoft DV codec", static_cast<DWORD>(offsetof(AppPrefs, useMicrosoftDVCodec)), 4, 5, 0x10, 0, 0, 10487},
    {"Refresh fileio plugin cache on app restart",
     static_cast<DWORD>(offsetof(AppPrefs, refreshFileioPluginCacheOnAppRestart)), 4, 5, 0x10, 0, 0, 10489},
    {nullptr, static_cast<DWORD>(offsetof(AppPrefs, promptMarkerNames)), 4, 5, 0x00, 0, 0, 10235},
    {nullptr, static_cast<DWORD>(offsetof(AppPrefs, setting10243)), 4, 5, 0x00, 0, 0, 10243},
    {"Refresh network drive if auto-refresh on",
     static_cast<DWORD>(offsetof(AppPrefs, refreshNetworkDriveIfAutoRefreshOn)), 4, 5, 0x00, 0, 0, 10255},
    {nullptr, static_cast<DWORD>(offsetof(AppPrefs, setting10244)), 4, 2, 0x00, 0, 0, 10244},
    {nullptr, static_cast<DWORD>(offsetof(AppPrefs, setting10245)), 4, 5, 0x00, 0, 0, 10245},
    {nullptr, static_cast<DWORD>(offsetof(AppPrefs, setting10246)), 4, 5, 0x00, 0, 0, 10246},
    {nullptr, static_cast<DWORD>(offsetof(AppPrefs, setting10247)), 4, 5, 0x00, 0, 0, 10247},
    {nullptr, static_cast<DWORD>(offsetof(AppPrefs, setting10248)), 4, 5, 0x00, 0, 0, 10248},
    {nullptr, static_cast<DWORD>(offsetof(AppPrefs, setting10249)), 4, 5, 0x00, 0, 0, 10249},
    {nullptr, static_cast<DWORD>(offsetof(AppPrefs, backupOnSave)), 4, 5, 0x00, 0, 0, 10252},
    {nullptr, static_cast<DWORD>(offsetof(AppPrefs, setting10253)), 4, 5, 0x00, 0, 0, 10253},
    {"Default Track Volume", static_cast<DWORD>(offsetof(AppPrefs, defaultTrackVolume)), 4, 6, 0x00, 0, 0, 10254},
    {"Preview Volume", static_cast<DWORD>(offsetof(AppPrefs, previewVolume)), 4, 6, 0x00, 0, 0, 10356},
    {"Show Pitch on Events and Track Headers", static_cast<DWORD>(offsetof(AppPrefs, showPitchOnEventsAndTrackHeaders)),
     4, 5, 0x00, 0, 0, 10257},
    {"Auto Hide Event Properties", static_cast<DWORD>(offsetof(AppPrefs, autoHideEventProperties)), 4, 5, 0x00, 0, 0,
     10365},
    {nullptr, static_cast<DWORD>(offsetof(AppPrefs, autosaveEnabled)), 4, 5, 0x00, 0, 0, 10267},
    {"fRealTimeRuler", static_cast<DWORD>(offsetof(AppPrefs, realTimeRuler)), 4, 5, 0x00, 0, 0, 10320},
    {"", 0, 0, 0, 0, 0, 0, kPrefHeadingId},
    {"Video Preview Show Toolbar", static_cast<DWORD>(offsetof(AppPrefs, videoPreviewShowToolbar)), 4, 5, 0x00, 0, 0,
     10305},
    {"Video Preview Show Statusbar", static_cast<DWORD>(offsetof(AppPrefs, videoPreviewShowStatusbar)), 4, 5, 0x00, 0,
     0, 10306},
    {"Video Preview Stretch Mode", static_cast<DWORD>(offsetof(AppPrefs, videoPreviewStretchMode)), 4, 2, 0x00, 0, 0,
     10307},
    {"Video Preview Background", static_cast<DWORD>(offsetof(AppPrefs, videoPreviewBackground)), 4, 2, 0x00, 0, 0,
     10308},
    {"Video Preview Square Pixels", static_cast<DWORD>(offsetof(AppPrefs, videoPreviewSquarePixels)), 4, 5, 0x00, 0, 0,
     10309},
    {"Enable External Monitor", static_cast<DWORD>(offsetof(AppPrefs, enableExternalMonitor)), 4, 5, 0x00, 0, 0, 10310},
    {"External Monitor Device GUID", static_cast<DWORD>(offsetof(AppPrefs, externalMonitorDeviceGUID)),
     static_cast<DWORD>(sizeof(AppPrefs::externalMonitorDeviceGUID)), 1, 0x00, 0, 0, 10311},
    {"Fast DV Decode", static_cast<DWORD>(offsetof(AppPrefs, fastDVDecode)), 4, 5, 0x00, 0, 0, 10314},
    {"Video SeekScrub Update Interval", static_cast<DWORD>(offsetof(AppPrefs, videoSeekScrubUpdateInterval)), 4, 2,
     0x00, 0, 0, 10315},
    {"Video Ruler Height", static_cast<DWORD>(offsetof(AppPrefs, videoRulerHeight)), 4, 2, 0x00, 0, 0, 10316},
    {"Video Ruler Visible", static_cast<DWORD>(offsetof(AppPrefs, videoRulerVisible)), 4, 5, 0x00, 0, 0, 10317},
    {"Draw Video Frame Nums", static_cast<DWORD>(offsetof(AppPrefs, drawVideoFrameNums)), 4, 5, 0x00, 0, 0, 10339},
    {"Video Frame Num Format", static_cast<DWORD>(offsetof(AppPrefs, videoFrameNumFormat)), 4, 2, 0x00, 0, 0, 10340},
    {"Draw Track Numbers on Track Headers", static_cast<DWORD>(offsetof(AppPrefs, drawTrackNumbersOnTrackHeaders)), 4,
     5, 0x00, 0, 0, 10321},
    {nullptr, static_cast<DWORD>(offsetof(AppPrefs, setting10324)), 4, 5, 0x00, 0, 0, 10324},
    {"Preview Chopper Insertions", static_cast<DWORD>(offsetof(AppPrefs, previewChopperInsertions)), 4, 5, 0x00, 0, 0,
     10325},
    {nullptr, static_cast<DWORD>(offsetof(AppPrefs, minTempo)), 4, 2, 0x00, 0, 0, 10264},
    {nullptr, static_cast<DWORD>(offsetof(AppPrefs, maxTempo)), 4, 2, 0x00, 0, 0, 10265},
    {"Editor 1 Name", static_cast<DWORD>(offsetof(AppPrefs, editor1Name)),
     static_cast<DWORD>(sizeof(AppPrefs::editor1Name)), 1, 0x00, 0, 0, 10326},
    {"Editor 2 Name", static_cast<DWORD>(offsetof(AppPrefs, editor2Name)),
     static_cast<DWORD>(sizeof(AppPrefs::editor2Name)), 1, 0x00, 0, 0, 10327},
    {"Editor 3 Name", static_cast<DWORD>(offsetof(AppPrefs, editor3Name)),
     static_cast<DWORD>(sizeof(AppPrefs::editor3Name)), 1, 0x00, 0, 0, 10328},
    {"Editor 4 Name", static_cast<DWORD>(offsetof(AppPrefs, editor4Name)),
     static_cast<DWORD>(sizeof(AppPrefs::editor4Name)), 1, 0x00, 0, 0, 10329},
    {"Editor 3 Exe", static_cast<DWORD>(offsetof(AppPrefs, editor3Exe)),
     static_cast<DWORD>(sizeof(AppPrefs::editor3Exe)), 1, 0x00, 0, 0, 10330},
    {"Editor 4 Exe", static_cast<DWORD>(offsetof(AppPrefs, editor4Exe)),
     static_cast<DWORD>(sizeof(AppPrefs::editor4Exe)), 1, 0x00, 0, 0, 10331},
    {"Editor 1 Type", static_cast<DWORD>(offsetof(AppPrefs, editor1Type)), 4, 2, 0x00, 0, 0, 10376},
    {"Editor 2 Type", static_cast<DWORD>(offsetof(AppPrefs, editor2Type)), 4, 2, 0x00, 0, 0, 10368},
    {"Editor 3 Type", static_cast<DWORD>(offsetof(AppPrefs, editor3Type)), 4, 2, 0x00, 0, 0, 10369},
    {"Editor 4 Type", static_cast<DWORD>(offsetof(AppPrefs, editor4Type)), 4, 2, 0x00, 0, 0, 10370},
    {"Autodetect KW Editors", static_cast<DWORD>(offsetof(AppPrefs, autodetectKWEditors)), 4, 5, 0x00, 0, 0, 10371},
    {"Only play loop region when looping is enabled",
     static_cast<DWORD>(offsetof(AppPrefs, onlyPlayLoopRegionWhenLoopingIsEnabled)), 4, 5, 0x00, 0, 0, 10332},
    {"Left edge edits reveal underlying data",
     static_cast<DWORD>(offsetof(AppPrefs, leftEdgeEditsRevealUnderlyingData)), 4, 5, 0x00, 0, 0, 10333},
    {"Allow Vertical Big Time", static_cast<DWORD>(offsetof(AppPrefs, allowVerticalBigTime)), 4, 5, 0x00, 0, 0, 10335},
    {"Show Status Bar Circbuf", static_cast<DWORD>(offsetof(AppPrefs, showStatusBarCircbuf)), 4, 5, 0x00, 0, 0, 10336},
    {"Tempo Lines On Hover", static_cast<DWORD>(offsetof(AppPrefs, tempoLinesOnHover)), 4, 5, 0x00, 0, 0, 10337},
    {"Default Project Key", static_cast<DWORD>(offsetof(AppPrefs, defaultKey)), 4, 2, 0x00, 0, 0, 10341},
    {"Raster Operation for ASR halftoning", static_cast<DWORD>(offsetof(AppPrefs, rasterOperationForASRHalftoning)), 4,
     2, 0x00, 0, 0, 10342},
    {"Disable Quickfades on events created in Chopper",
     static_cast<DWORD>(offsetof(AppPrefs, disableQuickfadesOnEventsCreatedInChopper)), 4, 5, 0x00, 0, 0, 10343},
    {nullptr, static_cast<DWORD>(offsetof(AppPrefs, setting10344)), 4, 2, 0x00, 0, 0, 10344},
    {"Show Time & PExplore Windows (Must Restart)",
     static_cast<DWORD>(offsetof(AppPrefs, showTimePExploreWindowsMustRestart)), 4, 5, 0x00, 0, 0, 10345},
    {nullptr, static_cast<DWORD>(offsetof(AppPrefs, setting10346)), 4, 5, 0x00, 0, 0, 10346},
    {"Paint Whole Oneshot", static_cast<DWORD>(offsetof(AppPrefs, paintWholeOneshot)), 4, 5, 0x00, 0, 0, 10349},
    {nullptr, static_cast<DWORD>(offsetof(AppPrefs, loopOpenMinimum)), 4, 2, 0x00, 0, 0, 10362},
    {nullptr, static_cast<DWORD>(offsetof(AppPrefs, loopOpenMaximum)), 4, 2, 0x00, 0, 0, 10363},
    {nullptr, static_cast<DWORD>(offsetof(AppPrefs, setting10364)), 8, 2, 0x00, 0, 0, 10364},
    {"RAM Only Peaks Threshold (Seconds)", static_cast<DWORD>(offsetof(AppPrefs, ramOnlyPeaksThresholdSeconds)), 4, 3,
     0x00, 0, 0, 10366},
    {nullptr, static_cast<DWORD>(offsetof(AppPrefs, preservePitchBeatmapped)), 4, 5, 0x00, 0, 0, 10372},
    {nullptr, static_cast<DWORD>(offsetof(AppPrefs, autoBeatmapper)), 4, 5, 0x00, 0, 0, 10373},
    {nullptr, static_cast<DWORD>(offsetof(AppPrefs, setting10377)), 4, 5, 0x00, 0, 0, 10377},
    {nullptr, static_cast<DWORD>(offsetof(AppPrefs, setting10378)), 4, 5, 0x00, 0, 0, 10378},
    {"Create Audio Proxy Files", static_cast<DWORD>(offsetof(AppPrefs, createAudioProxyFiles)), 4, 5, 0x00, 0, 0,
     10380},
    {nullptr, static_cast<DWORD>(offsetof(AppPrefs, folder10381)), static_cast<DWORD>(sizeof(AppPrefs::folder10381)), 1,
     0x00, 0, 0, 10381},
    {"Inhibit Loopbar Drag Seeks", static_cast<DWORD>(offsetof(AppPrefs, inhibitLoopbarDragSeeks)), 4, 5, 0x00, 0, 0,
     10387},
    {"Close Render Dialog on Complete", static_cast<DWORD>(offsetof(AppPrefs, closeRenderDialogOnComplete)), 4, 5, 0x00,
     0, 0, 10389},
    {"Reset FPU Paranoia", static_cast<DWORD>(offsetof(AppPrefs, resetFPUParanoia)), 4, 5, 0x00, 0, 0, 10390},
    {"Cache TrkView On Focus Loss", static_cast<DWORD>(offsetof(AppPrefs, cacheTrkViewOnFocusLoss)), 4, 5, 0x00, 0, 0,
     10391},
    {"Enable Performance Hacks", static_cast<DWORD>(offsetof(AppPrefs, enablePerformanceHacks)), 4, 5, 0x00, 0, 0,
     10396},
    {"Played Nimble Tutorial", static_cast<DWORD>(offsetof(AppPrefs, playedNimbleTutorial)), 4, 5, 0x00, 0, 0, 10397},
    {"Filter Envelopes", static_cast<DWORD>(offsetof(AppPrefs, filterEnvelopes)), 4, 5, 0x00, 0, 0, 10398},
    {"Render Timeout (milliseconds)", static_cast<DWORD>(offsetof(AppPrefs, renderTimeoutMilliseconds)), 4, 3, 0x00, 0,
     0, 10399},
    {nullptr, static_cast<DWORD>(offsetof(AppPrefs, useAspi)), 4, 5, 0x00, 0, 0, 10400},
    {nullptr, static_cast<DWORD>(offsetof(AppPrefs, useSpti)), 4, 5, 0x00, 0, 0, 10401},
    {"Throttle TrackRender Flushes", static_cast<DWORD>(offsetof(AppPrefs, throttleTrackRenderFlushes)), 4, 3, 0x00, 0,
     0, 10402},
    {"Nimble Tutorial", static_cast<DWORD>(offsetof(AppPrefs, nimbleTutorial)),
     static_cast<DWORD>(sizeof(AppPrefs::nimbleTutorial)), 1, 0x00, 0, 0, 10403},
    {"msAutoSaveInterval", static_cast<DWORD>(offsetof(AppPrefs, msAutoSaveInterval)), 4, 3, 0x00, 0, 0, 10404},
    {"Bus Track Ruler Height", static_cast<DWORD>(offsetof(AppPrefs, busTrackRulerHeight)), 4, 2, 0x00, 0, 0, 10406},
    {"Bus Track Ruler Visible", static_cast<DWORD>(offsetof(AppPrefs, busTrackRulerVisible)), 4, 5, 0x00, 0, 0, 10407},
    {"Keyframe Hold color", static_cast<DWORD>(offsetof(AppPrefs, keyframeHoldColor)), 4, 4, 0x00, 0, 0, 10412},
    {"Keyframe Linear color", static_cast<DWORD>(offsetof(AppPrefs, keyframeLinearColor)), 4, 4, 0x00, 0, 0, 10413},
    {"Keyframe Fast color", static_cast<DWORD>(offsetof(AppPrefs, keyframeFastColor)), 4, 4, 0x00, 0, 0, 10414},
    {"Keyframe Slow color", static_cast<DWORD>(offsetof(AppPrefs, keyframeSlowColor)), 4, 4, 0x00, 0, 0, 10415},
    {"Keyframe Smooth color", static_cast<DWORD>(offsetof(AppPrefs, keyframeSmoothColor)), 4, 4, 0x00, 0, 0, 10416},
    {"Draw Keyframe Gradients", static_cast<DWORD>(offsetof(AppPrefs, drawKeyframeGradients)), 4, 5, 0x00, 0, 0, 10417},
    {"Show Surround Automation Envelopes", static_cast<DWORD>(offsetof(AppPrefs, showSurroundAutomationEnvelopes)), 4,
     5, 0x00, 0, 0, 10418},
    {nullptr, static_cast<DWORD>(offsetof(AppPrefs, setting10419)), 4, 3, 0x00, 0, 0, 10419},
    {nullptr, static_cast<DWORD>(offsetof(AppPrefs, setting10420)), 4, 5, 0x00, 0, 0, 10420},
    {nullptr, static_cast<DWORD>(offsetof(AppPrefs, setting10421)), 4, 6, 0x00, 0, 0, 10421},
    {nullptr, static_cast<DWORD>(offsetof(AppPrefs, setting10422)), 4, 6, 0x00, 0, 0, 10422},
    {nullptr, static_cast<DWORD>(offsetof(AppPrefs, setting10423)), 4, 6, 0x00, 0, 0, 10423},
    {nullptr, static_cast<DWORD>(offsetof(AppPrefs, setting10424)), 4, 6, 0x00, 0, 0, 10424},
    {nullptr, static_cast<DWORD>(offsetof(AppPrefs, setting10425)), 4, 3, 0x00, 0, 0, 10425},
    {nullptr, static_cast<DWORD>(offsetof(AppPrefs, setting10426)), 4, 6, 0x00, 0, 0, 10426},
    {nullptr, static_cast<DWORD>(offsetof(AppPrefs, setting10427)), 4, 6, 0x00, 0, 0, 10427},
    {nullptr, static_cast<DWORD>(offsetof(AppPrefs, setting10428)), 4, 6, 0x00, 0, 0, 10428},
    {nullptr, static_cast<DWORD>(offsetof(AppPrefs, setting10429)), 4, 6, 0x00, 0, 0, 10429},
    {nullptr, static_cast<DWORD>(offsetof(AppPrefs, busChannelMask)), 4, 3, 0x00, 0, 0, 10430},
    {"", 0, 0, 0, 0, 0, 0, kPrefHeadingId},
    {"OPT View 1", static_cast<DWORD>(offsetof(AppPrefs, optView1)), static_cast<DWORD>(sizeof(AppPrefs::optView1)), 1,
     0x00, 0, 0, 10431},
    {"OPT View 2", static_cast<DWORD>(offsetof(AppPrefs, optView2)), static_cast<DWORD>(sizeof(AppPrefs::optView2)), 1,
     0x00, 0, 0, 10432},
    {"OPT View 3", static_cast<DWORD>(offsetof(AppPrefs, optView3)), static_cast<DWORD>(sizeof(AppPrefs::optView3)), 1,
     0x00, 0, 0, 10433},
    {"OPT FX 1", static_cast<DWORD>(offsetof(AppPrefs, optFX1)), static_cast<DWORD>(sizeof(AppPrefs::optFX1)), 1, 0x00,
     0, 0, 10434},
    {"OPT FX 2", static_cast<DWORD>(offsetof(AppPrefs, optFX2)), static_cast<DWORD>(sizeof(AppPrefs::optFX2)), 1, 0x00,
     0, 0, 10435},
    {"OPT FX 3", static_cast<DWORD>(offsetof(AppPrefs, optFX3)), static_cast<DWORD>(sizeof(AppPrefs::optFX3)), 1, 0x00,
     0, 0, 10436},
    {nullptr, static_cast<DWORD>(offsetof(AppPrefs, explorerMultiPreview)), 4, 5, 0x00, 0, 0, 10439},
    {nullptr, static_cast<DWORD>(offsetof(AppPrefs, explorerLoopRepeats)), 4, 2, 0x00, 0, 0, 10445},
    {nullptr, static_cast<DWORD>(offsetof(AppPrefs, explorerBeatmappedMeasures)), 4, 2, 0x00, 0, 0, 10446},
    {nullptr, static_cast<DWORD>(offsetof(AppPrefs, explorerOneShotSeconds)), 4, 2, 0x00, 0, 0, 10447},
    {"Don't show warning on disable of parameter in FX Automation Chooser.",
     static_cast<DWORD>(offsetof(AppPrefs, dontShowWarningOnDisableOfParameterInFXAutomationChooser)), 4, 5, 0x00, 0, 0,
     10440},
    {"Don't show warning on removal of automatable plugin in Plug-In Chooser.",
     static_cast<DWORD>(offsetof(AppPrefs, dontShowWarningOnRemovalOfAutomatablePluginInPlugInChooser)), 4, 5, 0x00, 0,
     0, 10441},
    {nullptr, static_cast<DWORD>(offsetof(AppPrefs, setting10443)), 4, 5, 0x00, 0, 0, 10443},
    {nullptr, static_cast<DWORD>(offsetof(AppPrefs, setting10444)), 4, 3, 0x00, 0, 0, 10444},
    {nullptr, static_cast<DWORD>(offsetof(AppPrefs, setting10466)), 4, 3, 0x00, 0, 0, 10466},
    {"playback disk read behind samples", static_cast<DWORD>(offsetof(AppPrefs, playbackDiskReadBehindSamples)), 4, 2,
     0x00, 0, 0, 10448},
    {"playback disk read ahead samples", static_cast<DWORD>(offsetof(AppPrefs, playbackDiskReadAheadSamples)), 4, 2,
     0x00, 0, 0, 10449},
    {"Do not letter box when rendering video", static_cast<DWORD>(offsetof(AppPrefs, doNotLetterBoxWhenRenderingVideo)),
     4, 5, 0x00, 0, 0, 10450},
    {"Use fast video scaling", static_cast<DWORD>(offsetof(AppPrefs, useFastVideoScaling)), 4, 5, 0x00, 0, 0, 10451},
    {nullptr, static_cast<DWORD>(offsetof(AppPrefs, envelopeColors)), 128, 0, 0x80, 0, 0, 10452},
    {"Use new menus", static_cast<DWORD>(offsetof(AppPrefs, useNewMenus)), 4, 5, 0x00, 0, 0, 10458},
    {"Default Audio Volume Envelope Type", static_cast<DWORD>(offsetof(AppPrefs, defaultAudioVolumeEnvelopeType)), 4, 2,
     0x00, 0, 0, 10459},
    {"Default Audio Pan Envelope Type", static_cast<DWORD>(offsetof(AppPrefs, defaultAudioPanEnvelopeType)), 4, 2, 0x00,
     0, 0, 10460},
    {"Default FX Automation Envelope Type", static_cast<DWORD>(offsetof(AppPrefs, defaultFXAutomationEnvelopeType)), 4,
     2, 0x00, 0, 0, 10461},
    {nullptr, static_cast<DWORD>(offsetof(AppPrefs, floatingDock)), 4, 5, 0x00, 0, 0, 10463},
    {nullptr, 0, 0, 0, 0, 0, 0, 0},
};

namespace {

// Takes the field by reference to an array, so the compiler works out N and no caller has to pass
// a size that could drift from the struct. A plain char pointer does not match this parameter,
// which keeps the function to real array fields. The result is terminated for each N, and text
// longer than N - 1 characters is cut without any report. The source must be a terminated string,
// not null, because strncpy reads it straight away.
template <size_t N>
void CopyText(char (&field)[N], const char* text) {
    // Stops one short of the end, so the last element stays free for the terminator. strncpy also
    // fills the rest of its count with zeros when the text is shorter: in an 8-byte field,
    // "Tahoma" gives six letters and one zero here, and the next line writes the eighth byte.
    std::strncpy(field, text, N - 1);
    // Needed because strncpy adds no terminator when the text is as long as the count or longer. A
    // 10-character text in an 8-byte field leaves seven letters in elements 0 to 6, and this zero
    // in element 7 ends the string.
    field[N - 1] = 0;
}

// Volume, Pan, Assignable FX Vol 1-4, Aux Vol 1-4, FX Parameter 1-10 (0x00BBGGRR).
constexpr DWORD kEnvelopeColors[20] = {0xFF7F7F, 0x3F45FF, 0x7FD36A, 0x63EE69, 0xC5FF8B, 0xA1C47C, 0xD37FBF,
                                       0x79437C, 0xB52B9A, 0xD857CF, 0x3C69B8, 0x57BBD8, 0xAEE1F2, 0x289CEB,
                                       0x182B60, 0x00169A, 0xD1E5F5, 0x040061, 0x1753A5, 0x1F3A70};

// Writes the whole record in one pass: clear it, then store only what must differ from zero. A
// setting not named here therefore starts as 0, off, 0.0 or an empty string; checksum, appRunning
// and lastOpenProject are examples. Nothing links these lines to the table when the program is
// built, so a new setting with a nonzero default needs its own line here as well as a row, or it
// silently starts at zero. The pointer must be valid, as it is written through at once.
void FillDefaults(AppPrefs* p) {
    // Has to come first, since it would wipe anything stored before it. It also clears padding
    // bytes and the unused tail of each text field, so two records filled here match byte for byte
    // apart from nothing but later edits. Clearing by bytes, like the offsets in the table, relies
    // on AppPrefs staying a plain struct: a member with a constructor or a virtual function would
    // be damaged by it.
    std::memset(p, 0, sizeof(*p));
    // The record carries its own byte size, taken from the type, so it follows when a field is
    // added or removed. No table row refers to this field, so it is set only through the record
    // itself.
    p->size = sizeof(*p);
    // 0x75 is 117. The table's first row describes this field, with the hexadecimal-looking kind 4
    // that the byte sizes and colors also use.
    p->version = 0x75;
    p->setting10144 = 64u;
    p->setting10145 = 16u;
    p->newsAlerts = 1;
    // Alerts are on but limited to one a session by this count. The two fields are separate, so
    // turning alerts off leaves the limit as it is.
    p->maximumAlertsPerSession = 1u;
    // The label gives the unit as milliseconds, so this is three seconds. It is independent of
    // noSplash, which stays 0 from the clearing above.
    p->minSplashTimeMs = 3000u;
    p->useScrollWindowEx = 1;
    p->openLastProject = 1;
    p->enableRecentFilesMenu = 1;
    p->showFullPathsForRecentFiles = 1;
    // The limit goes together with the two switches above it: the recent files menu is on, shows
    // full paths and holds six entries. Leaving this line out would give a menu that is enabled
    // with a limit of zero.
    p->maximumRecentFilesInMenu = 6u;
    // The label allows 0 to 9, so zero is a usable id too and not a sign of "none". Dropping this
    // line would quietly select id 0 instead of 1.
    p->skinID0To9 = 1u;
    // The four insert effect slots hold class ids as text, in the braced form that CLSIDFromString
    // reads. That form is 38 characters, so a field needs at least 39 bytes to keep the closing
    // brace; in a smaller one CopyText would cut the text and it would no longer parse.
    CopyText(p->defaultFx[0], "{00000000-0000-0000-0000-000000000000}");
    CopyText(p->defaultFx[1], "{00000000-0000-0000-0000-000000000000}");
    CopyText(p->defaultFx[2], "{00000000-0000-0000-0000-000000000000}");
    CopyText(p->defaultFx[3], "{00000000-0000-0000-0000-000000000000}");
    // The comments field is the only summary field that starts with text. Title, artist, engineer
    // and rights stay empty strings from the clearing at the top.
    CopyText(p->defaultSummaryComments, "Made with Vantorel TREL 4");
    p->setting10010 = 1;
    p->setting10103 = 1;
    p->setting10044 = 1u;
    p->minimumVisibleGrid = 9;
    p->snapCursorToGrid = 1;
    // In milliseconds by its label: 1000 / 33 gives about 30 refreshes a second. The CPU meter on
    // the next line uses 100, which is about 10 a second, so the two meters run at different rates
    // and are set separately.
    p->meterRefreshRateMs = 33u;
    p->cpuMeterThrottleMs = 100u;
    // Only the choice of sounds is made here. metronomeActive stays 0, and the two tick fields
    // stay empty, so the metronome starts off but already has a sound source selected.
    p->metronomeInternalSounds = 1;
    // 65535 is 0xFFFF, all 16 low bits set, in a 32-bit unsigned field; it is not the same as the
    // 32-bit all-ones value used further down. The group of setting10472 and 10476 to 10478
    // repeats this pattern, with one 65535 and three times -1, so a change to one group probably
    // needs a look at the other.
    p->setting10268 = 65535u;
    // The table gives this field and the next two the signed kind 2, so -1 survives as a negative
    // number. It has to be stored by hand, because the cleared record would hold 0, which is a
    // different value.
    p->setting10273 = -1;
    p->setting10274 = -1;
    p->setting10275 = -1;
    p->setting10472 = 65535u;
    p->setting10476 = -1;
    p->setting10477 = -1;
    p->setting10478 = -1;
    p->setting10280 = 3;
    // Normal and envelope mode get the same number here, and the same goes for the envelope pair
    // below with 240080. As far as these four fields go, switching mode changes nothing until one
    // of each pair is edited.
    p->eventSatLumNormalMode = 240060u;
    p->eventSatLumEnvMode = 240060u;
    p->envelopeSatLumNormalMode = 240080u;
    p->envelopeSatLumEnvMode = 240080u;
    // This value has bit 26 set, which lies above the 24 bits of a 0x00BBGGRR color;
    // eventOutlineColor on the next line, 0x404040, fits inside them. The time text and background
    // values have the same high bit. Masking these fields to 24 bits would therefore change them,
    // for example 0x400000f to 0x00000f.
    p->emptyTrackColor = 0x400000f;
    p->eventOutlineColor = 0x404040;
    CopyText(p->fontForTimeDisplay, "Tahoma");
    p->timeTextColor = 0x4000012;
    // The same number as emptyTrackColor, while the text uses 0x4000012. The fields are separate,
    // so changing one leaves the other as it was.
    p->timeBackgroundColor = 0x400000f;
    p->defaultTimeFormat = 1u;
    // The tempo of 120 is written in three places with three roles and types: here as a double for
    // the setting, in posFormat.tempo near the end, and as an unsigned integer in mclkOutputTempo.
    // Nothing derives one from another, so a new default tempo has to be changed in each place
    // where it should apply.
    p->defaultTempo = 120.0;
    // Two 16-bit halves packed in one number: 262148 is 0x00040004, so the low half is 4 and the
    // high half is 4. It is the same value that posFormat.timeSig builds below as 4 | (4 << 16). A
    // time signature with different halves, such as 3 and 4, would show which half is which, but
    // this one does not.
    p->defaultTimeSignature = 262148u;
    // Written again as a literal in posFormat.sampleRate below. A change here does not reach that
    // copy.
    p->defaultSampleRate = 44100u;
    // A double, stored in 8 bytes under kind 7 like the tempo. It is a separate value from
    // videoFrameRate at the end of this function, which is 29.97 and has no row in the table.
    p->defaultFrameRate = 1.0;
    p->timeDisplayPaintOffscreen = 1;
    p->timedisplaywidthChars = 9;
    p->rippleMarkers = 1;
    p->setting10222 = 1;
    p->envelopeFollowType = 1u;
    // The switch and the length on the next line are two settings. With the switch off the length
    // keeps its value, so turning it on again brings back the same fade.
    p->quickFadeEventEdges = 1;
    // The LL suffix matches the 8-byte row of this field. The table lists it under kind 2, the
    // signed kind that otherwise mostly has 4 bytes, so code that walks the table must take the
    // size from the row and not from the kind alone.
    p->quickFadeTime = 100000LL;
    p->envelopeFollowSnapMin = 600000LL;
    p->drawEventContents = 1;
    // All 32 bits set, for this field and the next. Both rows carry the flag 0x80 and have no
    // label, and the value must be written here because clearing gives the opposite, no bits set.
    p->setting10095 = 0xffffffff;
    p->setting10096 = 0xffffffff;
    // Kind 6 in the table: a 4-byte float, unlike the 8-byte doubles of kind 7. The f suffix keeps
    // the literal in the field's own type.
    p->setting10136 = 0.5f;
    p->drawEventData = 1;
    p->build8BitPeakFiles = 1;
    p->setting10220 = 1;
    // The text has no leading dot, so code that joins it to a file name has to supply one.
    CopyText(p->setting10154, "wav");
    // Signed field, as is setting10239 below, so -1 can be told apart from 0. The texts that sit
    // next to them in the table, setting10238 and setting10240, stay empty.
    p->setting10237 = -1;
    p->setting10239 = -1;
    // The upper limit for the paste repeat values set a few lines below. The default count there
    // is 1, well inside it; raising that default above 100 would put the two settings at odds.
    p->pasteRepeatMaximumCount = 100;
    p->showPostRecordDialog = 1;
    p->fxParamUndo = 1;
    p->masterShowPreviewFader = 1;
    p->masterShowFX = 1;
    // Stored explicitly because the cleared value, 0, is a real device number in the Windows MIDI
    // calls, which count devices from 0. The port name belonging to it, midiThruPortName, stays
    // empty.
    p->midiThruPort = -1;
    p->boundNoteOffsToLoop = 1;
    p->pasteRepeatEvenSpacing = 1;
    p->pasteRepeatDefaultFormat = 5;
    p->pasteRepeatObjectCount = 1;
    // The spacing is a double with kind 7, not a whole number, although it has no fraction here.
    // The value is small enough for a double to hold it exactly, so comparing it with 98304 does
    // not suffer from rounding.
    p->pasteRepeatDefaultSpacing = 98304.0;
    // The display length and the extra length below are 8-byte signed integers. The minimum is
    // twenty times the extra: 196608 * 20 = 3932160. Keep the LL suffix on larger values, as they
    // may not fit in 32 bits.
    p->minProjectDisplayLength = 3932160LL;
    p->extraDisplayLength = 196608LL;
    // By the label the value 1 means automatic, so it is a marker and not a length of one unit.
    // Code that uses this field has to test for 1 before it does any arithmetic with it.
    p->playPastEndOfProject1AUTO = 1LL;
    p->mixerMeterFloor = 1024;
    // 0x600 sets bits 9 and 10. The row uses kind 4, the one the table also gives to colors and
    // byte sizes, so this is a set of bits and not a count.
    p->mixerMeterStyle = 0x600;
    p->setting10065 = 20;
    // The default height of 46 lies above the minimum of 25 on the next line, which the label
    // describes as the least height for showing envelopes. A default below that minimum would
    // start new tracks under it.
    p->trackHeight = 46;
    p->minTrackHeightForEnvelopes = 25;
    p->snapWidthInPixels = 7u;
    p->defaultHorzZoom = 15;
    p->dragscrollRate = 5u;
    // Written as a number and not as a switch: its row has the unsigned kind 3, while the show
    // settings that follow have the yes/no kind 5.
    p->slaveLoopToSelection = 1u;
    p->showMarkers = 1;
    p->showRegions = 1;
    p->showTrackEnvelopes = 1;
    p->showASRs = 1;
    // The one setting in this run of show settings that is a number and not a yes/no value, which
    // is why its row has kind 3. Writing 1 in its place would pick another mode, not just "on".
    p->showXFadeMode = 2u;
    // Bit flags written in decimal. This one is 0xF0000000, the top four bits, and is above the
    // largest signed 32-bit number, so the u suffix and an unsigned field matter. The next three
    // are 0x10000, 0x3 and 0x1300 in turn.
    p->transportCreationFlags = 4026531840u;
    p->mixerCreationFlags = 65536u;
    p->mixerAudioCreationFlags = 3u;
    p->mixerMIDICreationFlags = 4864u;
    // An 8-byte value under kind 9, as are playbackBuffer, the render latency and the puller
    // buffer below. The multiplier between them is a plain 4-byte count, so do not copy its type
    // when adding another buffer length.
    p->mixerStreamBuffer = 2500000LL;
    p->playbackBuffer = 3500000LL;
    p->mixerCircbufMultiplier = 4u;
    // Twice the puller buffer on the next line, 6000000 against 3000000. Both are literals, so
    // that relation holds only as long as they are changed together.
    p->trackRenderBufferingLatency = 6000000LL;
    p->pullerBufferBeforeStart = 3000000LL;
    p->trackBufferInitialSize = 23148u;
    p->setting10099 = 20000000LL;
    p->setting10100 = 500000LL;
    p->setting10127 = 1u;
    p->keepAudioPortsOpen = 1;
    p->setting10178 = 1;
    p->setting10170 = 1;
    // A signed count under kind 2, so a stored value can be negative as far as the type goes. The
    // maximum lives only in this setting; nothing in the record clamps it.
    p->maxNumberOfFXPerGraph = 32;
    // 2,000,000,000 bytes is a little under 2 GiB (2,147,483,648). A classic RIFF file has 32-bit
    // size fields, and staying below 2 GiB also keeps sizes positive for readers that treat them
    // as signed. The difference leaves about 147 million bytes of room for data and headers
    // written after the limit is noticed. The field is 8 bytes wide, so a larger limit can be
    // stored.
    p->bytesBeforeWritingRIFF64 = 2000000000LL;
    p->allowAnyFXAsTrackInsert = 1;
    p->setting10091 = 1u;
    p->midiDriverType = 1u;
    p->setting10374 = 32u;
    p->setting10408 = 2u;
    p->setting10093 = 26u;
    // One level is allowed, yet allowBusToBusAssignments itself stays 0 from the clearing. The
    // depth is thus only prepared, and takes effect when that switch is set.
    p->maxLevelOfBusIndirection = 1u;
    p->setting10236 = 1u;
    p->setting10409 = 3u;
    p->setting10410 = 32u;
    // The same number as defaultSampleRate, and setting10080 below repeats it, but all three are
    // independent literals. Changing the project default does not move the other two.
    p->setting10078 = 44100u;
    p->setting10128 = 1u;
    p->setting10079 = 16u;
    p->setting10080 = 44100u;
    p->setting10088 = 2048u;
    p->meterPeakSampleSize = 512u;
    // The automatic latency switch is on while recordLatencyBias, the row after it in the table,
    // stays 0. The bias is an 8-byte kind 9 value and needs its own line here if it should start
    // at anything else.
    p->autoRecordLatency = 1;
    p->ramOneShotThresholdNanos = 60000000LL;
    p->transportUsesPassiveClock = 1;
    // Format 1 is set for input here and for output further down. They are two settings, so input
    // and output can be given different formats.
    p->mtcInputSMPTEFormat = 1u;
    p->mtcInputFrameOffSet = 20000000LL;
    p->mtcInputFreeWheel = 1;
    p->mtcInputFreeWheelTime = 20000000LL;
    // A tenth of the freewheel time above it, 2000000 against 20000000, both 8-byte values. The
    // slack is meant as a small part of that time, so scale both when changing one.
    p->mtcInputFreeWheelSlack = 2000000LL;
    p->mtcInputIgnoreFFMsgs = 1;
    // MIDI time code sends four quarter-frame messages for each frame, so 4 is one frame's worth
    // of messages. A complete time takes eight such messages, which means this count is reached
    // before a full time has been received from a standing start.
    p->mtcInputQuarterFrameToLock = 4u;
    // 4294967295 is 0xFFFFFFFF, the unsigned form of -1. The row has the unsigned kind 3, so the
    // field must be compared with the unsigned value; midiThruPort above holds its -1 in a signed
    // field. Real ids start at 0, which is why clearing alone would not do.
    p->mtcInputPortID = 4294967295u;
    p->mtcOutputSMPTEFormat = 1u;
    p->mtcOutputSendFFMsgs = 1;
    p->mtcOutputGenOnRec = 1;
    // Resolution 2 and period 4 are a pair, and the clock output below uses the same two numbers
    // in its own fields. The period is not smaller than the resolution; keep it so when changing
    // either.
    p->mtcOutputTimerRes = 2u;
    p->mtcOutputTimerPer = 4u;
    // A whole number with kind 3, so unlike the double in defaultTempo it cannot hold a tempo such
    // as 120.5.
    p->mclkOutputTempo = 120u;
    // 251 is 0xFB, the MIDI Continue status byte; Start is 0xFA, or 250. The field holds the
    // message byte itself, so it is not a switch and 1 is no valid value for it.
    p->mclkOutputStartMsg = 251u;
    // 242 is 0xF2, the status byte of the MIDI Song Position Pointer. Its row has the yes/no kind
    // 5, under which this counts as set because it is not zero, but a comparison with TRUE does
    // not match it.
    p->mclkOutputStartSPP = 242;
    p->mclkOutputTimerRes = 2u;
    p->mclkOutputTimerPer = 4u;
    p->mclkOutputGenOnRec = 1;
    // The five reader numbers fit together: 32 requests of 98304 bytes need 3145728 bytes, which
    // is exactly the grow size of 0x300000 below. One growth step thus holds a full set of
    // outstanding requests. Changing the count or the buffer size breaks that match unless the
    // grow size is changed as well.
    p->readerMaxOutstandingIOs = 32u;
    // 0x18000 is 98304 bytes, or 96 KiB. That is a multiple of 4096 and of 512, the usual page and
    // sector sizes, which matters for unbuffered reads on Windows, where lengths must be whole
    // sectors.
    p->readerBufferSizeBytes = 0x18000;
    // 4 MiB, enough for 42 whole reader buffers of 96 KiB, so the 32 outstanding requests fit
    // before the pool has to grow.
    p->readerPoolMinSizeBytes = 0x400000;
    p->readerPoolGrowSizeBytes = 0x300000;
    // 64 MiB. From the 4 MiB minimum, steps of 3 MiB reach it exactly: 4 + 20 * 3 = 64. With
    // another step size the last growth could no longer land on the limit and would have to be
    // shortened or refused.
    p->readerPoolLimitBytes = 0x4000000;
    p->memoryTouchPoolGrowSizeBytes = 64;
    p->memoryTouchPoolLimitBytes = 256;
    p->enableLoopMemoryManagement = 1;
    // A literal that equals defaultSampleRate. If it counts samples it is one second at that rate,
    // and it would be a shorter time at 96000, because it does not follow the project's rate.
    p->amountToPrebufferOnPlaybackStart = 44100;
    p->defaultTimeStretchMode = 2;
    p->accommodateAsymmetricDXFilters = 1;
    p->confirmMediaDelete = 1;
    p->saveMarkers = 1;
    p->closeMediaWhenInactive = 1;
    p->enableAdvancedMouseWheelSupport = 1;
    p->multimediaKeys = 1;
    // Of the rows that carry the flag 0x10, this is the one that starts as 1. The others, such as
    // renderLargeAsWave64 and useMicrosoftDVCodec, stay 0 from the clearing.
    p->ignoreThirdPartyDVCodecs = 1;
    p->setting10244 = 2;
    p->setting10243 = 1;  // the explorer shows what the program writes at once
    p->setting10245 = 1;
    p->setting10246 = 1;
    p->setting10247 = 1;
    p->backupOnSave = 1;
    // Kind 6, a 4-byte float, and the same for the preview volume on the next line. One half is
    // exact in binary, so comparing the field with 0.5f works; that would not hold for a value
    // such as 0.7 read back as a double.
    p->defaultTrackVolume = 0.5f;
    p->previewVolume = 0.5f;
    p->showPitchOnEventsAndTrackHeaders = 1;
    p->autosaveEnabled = 1;
    // The toolbar is on and the status bar stays off, since videoPreviewShowStatusbar has no line
    // here. The same goes for enableExternalMonitor, even though a device id text is stored for it
    // below.
    p->videoPreviewShowToolbar = 1;
    p->videoPreviewStretchMode = 1;
    // This id has no braces, so it is 36 characters and needs 37 bytes, two fewer than the effect
    // and view ids. UuidFromString reads this form, while CLSIDFromString wants the braces, so the
    // texts are not interchangeable between the two kinds of field.
    CopyText(p->externalMonitorDeviceGUID, "00000000-0000-0000-0000-000000000000");
    p->fastDVDecode = 1;
    p->videoSeekScrubUpdateInterval = 100;
    // Equal to the default track height of 46, but stored on its own. The ruler is visible by
    // default, as the next line sets.
    p->videoRulerHeight = 46;
    p->videoRulerVisible = 1;
    p->drawVideoFrameNums = 1;
    p->drawTrackNumbersOnTrackHeaders = 1;
    p->setting10324 = 1;
    // The range from 70 to 200 contains the default tempo of 120. Nothing here orders the two
    // values, so whoever edits them must keep the minimum below the maximum; a swapped pair would
    // leave no tempo inside the range.
    p->minTempo = 70;
    p->maxTempo = 200;
    p->autodetectKWEditors = 1;
    p->leftEdgeEditsRevealUnderlyingData = 1;
    p->tempoLinesOnHover = 1;
    p->defaultKey = 57;
    // 16384137 is 0x00FA0089, a Windows ternary raster operation code. Its operation index 0xFA
    // combines pattern and destination with OR and uses no source bitmap. The low word 0x0089 is
    // part of the code that BitBlt and PatBlt expect, so the number must be kept whole and not
    // reduced to its index.
    p->rasterOperationForASRHalftoning = 16384137;
    p->setting10344 = 2;
    // The lower of two bounds, 500 and 30000. Both are signed 4-byte settings that can be edited
    // one at a time, so code reading them cannot assume from the types that the minimum is the
    // smaller.
    p->loopOpenMinimum = 500;
    p->loopOpenMaximum = 30000;
    // In seconds by its label, unlike the render timeout a few lines below, which is in
    // milliseconds.
    p->ramOnlyPeaksThresholdSeconds = 15u;
    p->autoBeatmapper = 1;
    p->setting10377 = 1;
    p->setting10378 = 1;
    p->createAudioProxyFiles = 1;
    p->inhibitLoopbarDragSeeks = 1;
    p->resetFPUParanoia = 1;
    p->cacheTrkViewOnFocusLoss = 1;
    // In milliseconds by its label: 300000 / 1000 = 300 seconds, or five minutes. The autosave
    // interval two lines below has the same number but is a separate setting.
    p->renderTimeoutMilliseconds = 300000u;
    p->throttleTrackRenderFlushes = 50u;
    p->msAutoSaveInterval = 300000u;
    // Only the height gets a value. busTrackRulerVisible stays 0, so the ruler starts hidden and
    // has this height ready when it is shown.
    p->busTrackRulerHeight = 48;
    // Read in the 0x00BBGGRR order of Windows colors, 0xa5 has red 165 with green and blue 0, so
    // it is a dark red and not a blue. The order shows again in the smooth color below, 0xffc0c0,
    // where the 0xff is blue. Copying a web color here would swap red and blue.
    p->keyframeHoldColor = 0xa5;
    p->keyframeLinearColor = 0xc0c0c0;
    p->keyframeFastColor = 0xc0ffc0;
    p->keyframeSlowColor = 0x8ac9c9;
    p->keyframeSmoothColor = 0xffc0c0;
    // 0xFFFFFFFF, all bits set, in an unsigned kind 3 field. Compare it with an unsigned constant,
    // since widening it to 64 bits gives 4294967295 and not -1.
    p->setting10419 = 4294967295u;
    p->setting10420 = 1;
    // setting10421 to setting10424 come out as 0, 1, 0, 1: the two not named here stay 0.0 from
    // the clearing, whose zero bytes are also 0.0 for a float. setting10426 to setting10429 follow
    // the same pattern, so the missing lines are values too and not gaps.
    p->setting10422 = 1.0f;
    p->setting10424 = 1.0f;
    p->setting10425 = 55u;
    p->setting10427 = 1.0f;
    p->setting10429 = 1.0f;
    // 0x37 is binary 110111: bits 0, 1, 2, 4 and 5 are set and bit 3 is clear. In the Windows
    // speaker mask bit 3 is the low-frequency channel and the five others are front left, front
    // right, front center, back left and back right. Adding that channel would give 0x3F.
    p->busChannelMask = 0x37u;
    // The view and effect ids use the same braced 38-character form as the insert effects above,
    // and each field needs room for 39 bytes. The six fields are separate members and not an
    // array, hence one call for each.
    CopyText(p->optView1, "{00000000-0000-0000-0000-000000000000}");
    CopyText(p->optView2, "{00000000-0000-0000-0000-000000000000}");
    CopyText(p->optView3, "{00000000-0000-0000-0000-000000000000}");
    CopyText(p->optFX1, "{00000000-0000-0000-0000-000000000000}");
    CopyText(p->optFX2, "{00000000-0000-0000-0000-000000000000}");
    CopyText(p->optFX3, "{00000000-0000-0000-0000-000000000000}");
    p->explorerMultiPreview = 1;
    // The three explorer amounts are a plain count, a number of measures and a number of seconds,
    // as far as the field names tell. They are signed 4-byte values and cannot be swapped for one
    // another: 1, 4 and 5.
    p->explorerLoopRepeats = 1;
    p->explorerBeatmappedMeasures = 4;
    p->explorerOneShotSeconds = 5;
    p->setting10443 = 1;
    p->setting10444 = 120u;
    p->setting10466 = 1u;
    // In samples by its label, so the time depends on the rate: at 44100 this is exactly a quarter
    // of a second, at 88200 only an eighth.
    p->playbackDiskReadBehindSamples = 11025;
    // The read-ahead is nearly six times the read-behind. At 44100 samples a second, 65536 samples
    // are about 1.49 seconds, and at 96000 about 0.68 seconds.
    p->playbackDiskReadAheadSamples = 65536;
    p->useFastVideoScaling = 1;
    p->useNewMenus = 1;
    // Volume and pan envelopes share type 4, while effect automation below uses type 1. These are
    // type numbers under the signed kind 2, so 0 is also a type number and not a sign that none
    // was chosen.
    p->defaultAudioVolumeEnvelopeType = 4;
    p->defaultAudioPanEnvelopeType = 4;
    p->defaultFXAutomationEnvelopeType = 1;
    p->floatingDock = 1;
    // Copies 20 colors of 4 bytes, 80 in all. The table row for this field gives 128 bytes, room
    // for 32 colors, so the last 12 entries stay zero. The order of the array is what ties a color
    // to its envelope: entry 0 is volume, 1 pan, 2 to 5 the assignable effects, 6 to 9 the aux
    // volumes and 10 to 19 the effect parameters. Inserting a color in the middle shifts those
    // after it. The size comes from the source array, which must never outgrow the field.
    std::memcpy(p->envelopeColors, kEnvelopeColors, sizeof kEnvelopeColors);
    // The fields no row stores.
    p->stretchQuality = 1;
    p->lfeLowPass = TRUE;
    // In hertz by its name, and used together with the low-pass switch above it, which is on.
    // Having no table row, these values do not come along when code walks PrefTable, so a loop
    // that resets settings row by row leaves them as they are.
    p->lfeCutoffHz = 120;
    p->lfeQuality = 1;
    // The position format holds its own tempo, time signature and sample rate. They repeat the
    // defaults given above for the settings with table rows, 120.0, 262148 and 44100, and have to
    // be kept equal by hand.
    p->posFormat.tempo = 120.0;
    // The low 16 bits hold one 4 and the high 16 bits the other, giving 0x00040004. The u suffix
    // keeps the shift unsigned, so a large upper half cannot run into the sign bit.
    p->posFormat.timeSig = 4u | (4u << 16);
    p->posFormat.sampleRate = 44100;
    // Only element 1 is set; the other elements stay 0.0. The index matters here, so do not turn
    // this into a loop or a fill of the whole array.
    p->busPan[1] = 1.0f;
    // One peak in the file stands for 256 samples, and one peak in memory, on the next line, for
    // 4096. A memory peak therefore covers 16 file peaks (4096 / 256). Keep the second a multiple
    // of the first, so that coarse peaks can be built from whole fine ones.
    p->peakFileSamplesPerPeak = 256;
    p->peakMemSamplesPerPeak = 4096;
    // The rounded decimal form and not the exact NTSC rate of 30000 / 1001, about 29.97003. Over
    // an hour the two differ by roughly a tenth of a frame, so code that compares rates should
    // allow a small tolerance.
    p->videoFrameRate = 29.97;
}

}  // namespace

// Returns a pointer to a shared record that lives until the program ends, so callers must not free
// it. It is const because all callers see the same bytes: whoever wants to change settings has to
// copy the record first. The pointer is never null, and repeated calls return the same address.
const AppPrefs* Prefs_GetDefaults() {
    // The lambda is called on the spot, and its result initializes the static pointer. That
    // happens once, on the first call, and C++11 makes other threads wait until it is done, so
    // none of them sees a half-filled record. Building on first use also makes the function usable
    // from the constructors of other global objects, whatever order those run in.
    static const AppPrefs* defaults = [] {
        // Static so that the record outlives the lambda; as an ordinary local it would be gone
        // when the lambda returns, and the stored pointer would dangle. It also keeps a struct
        // with many text fields off the stack.
        static AppPrefs record;
        // The record is filled before its address leaves the lambda, so nobody can get the pointer
        // while fields are still being written. FillDefaults must not call Prefs_GetDefaults,
        // directly or through another function: entering the initialization again while it is
        // running is undefined behavior.
        FillDefaults(&record);
        return &record;
    }();
    return defaults;
}
