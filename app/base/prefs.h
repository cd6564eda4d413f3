// The preferences: one flat record (AppPrefs) that the program keeps for its whole run, the
// constant table of the fields kept in the settings store (PrefTable, one row per setting and
// per heading, ended by an all-zero row) and the built-in defaults. The record is loaded at
// start-up, validated by every editor and saved at exit; everything else reads the global
// record directly. UI thread.
#pragma once

#include "app/base/basetypes.h"

struct tKWMETRIC;
struct IUnknown;

struct AppPrefs {
    DWORD size;  // of the record, in bytes
    // ---- the rows of the settings table, in table order ----
    DWORD version;                                                    // 10000
    BOOL resetAllSettingsOnStartup;                                   // 10049
    DWORD setting10144;                                               // 10144
    DWORD setting10145;                                               // 10145
    BOOL setting10146;                                                // 10146
    DWORD checksum;                                                   // 10052
    BOOL appRunning;                                                  // 10005
    BOOL noSplash;                                                    // 10042
    BOOL newsAlerts;                                                  // 10318
    BOOL alwaysShowTimeSelectionBoxes;                                // 10384
    DWORD maximumAlertsPerSession;                                    // 10319
    BOOL showTipOfTheDay;                                             // 10142
    LONG currentTipOfTheDay;                                          // 10141
    DWORD minSplashTimeMs;                                            // 10041
    BOOL useMultiMonitorAPIs;                                         // 10038
    BOOL useScrollWindowEx;                                           // 10057
    BOOL passOnExceptions;                                            // 10040
    BOOL aggressiveProjectLocks;                                      // 10382
    BOOL slowEditUpdates;                                             // 10383
    BOOL alwaysUseWindowsClipboard;                                   // 10137
    BOOL openLastProject;                                             // 10004
    char lastOpenProject[260];                                        // 10006
    char tempFolder[260];                                             // 10043
    char externalEditor1[260];                                        // 10054
    char externalEditor2[260];                                        // 10055
    BOOL enableRecentFilesMenu;                                       // 10050
    BOOL showFullPathsForRecentFiles;                                 // 10051
    DWORD maximumRecentFilesInMenu;                                   // 10053
    char languageIdentifier[260];                                     // 10185
    LONG setting10186;                                                // 10186
    DWORD skinID0To9;                                                 // 10082
    DWORD skinOptionFlags;                                            // 10066
    char defaultSummaryTitle[128];                                    // 10069
    char defaultSummaryArtist[128];                                   // 10070
    char defaultSummaryEngineer[128];                                 // 10071
    char defaultSummaryRights[128];                                   // 10072
    char defaultSummaryComments[1024];                                // 10073
    DWORD setting10001;                                               // 10001
    BOOL setting10009;                                                // 10009
    BOOL setting10010;                                                // 10010
    BOOL setting10103;                                                // 10103
    DWORD setting10044;                                               // 10044
    LONGLONG setting10045;                                            // 10045
    LONG minimumVisibleGrid;                                          // 10105
    BOOL snapCursorToGrid;                                            // 10046
    BOOL paintTrackviewDirect;                                        // 10007
    BOOL cachePeaksOnEvents;                                          // 10094
    DWORD meterRefreshRateMs;                                         // 10008
    DWORD cpuMeterThrottleMs;                                         // 10234
    BOOL smoothScrollTrackview;                                       // 10140
    BOOL metronomeActive;                                             // 10357
    BOOL metronomeInternalSounds;                                     // 10358
    char metronomeNormalTick[260];                                    // 10359
    char metronomeAccentTick[260];                                    // 10360
    DWORD setting10385;                                               // 10385
    BOOL dontWarnIfNotAdminstrator;                                   // 10481
    BOOL testWriteBeforeBurn;                                         // 10269
    DWORD setting10268;                                               // 10268
    char setting10270[80];                                            // 10270
    char setting10271[80];                                            // 10271
    char setting10272[80];                                            // 10272
    LONG setting10273;                                                // 10273
    LONG setting10274;                                                // 10274
    LONG setting10275;                                                // 10275
    DWORD setting10472;                                               // 10472
    char setting10473[80];                                            // 10473
    char setting10474[80];                                            // 10474
    char setting10475[80];                                            // 10475
    LONG setting10476;                                                // 10476
    LONG setting10477;                                                // 10477
    LONG setting10478;                                                // 10478
    DWORD setting10276;                                               // 10276
    BOOL enableBurnProof;                                             // 10277
    BOOL setting10278;                                                // 10278
    LONG setting10280;                                                // 10280
    BOOL autonameCdTracks;                                            // 10281
    LONG setting10464;                                                // 10464
    DWORD setting10465;                                               // 10465
    LONG setting10479;                                                // 10479
    DWORD setting10480;                                               // 10480
    DWORD eventSatLumNormalMode;                                      // 10020
    DWORD eventSatLumEnvMode;                                         // 10021
    DWORD envelopeSatLumNormalMode;                                   // 10022
    DWORD envelopeSatLumEnvMode;                                      // 10023
    DWORD emptyTrackColor;                                            // 10033
    DWORD eventOutlineColor;                                          // 10102
    char fontForTimeDisplay[64];                                      // 10048
    DWORD timeTextColor;                                              // 10081
    DWORD timeBackgroundColor;                                        // 10087
    DWORD defaultTimeFormat;                                          // 10013
    double defaultTempo;                                              // 10014
    DWORD defaultTimeSignature;                                       // 10015
    DWORD defaultSampleRate;                                          // 10016
    double defaultFrameRate;                                          // 10017
    LONGLONG defaultRulerOffset;                                      // 10138
    DWORD setting10139;                                               // 10139
    BOOL setting10171;                                                // 10171
    BOOL truncateTimeDisplay;                                         // 10179
    BOOL timeDisplayLazyPaint;                                        // 10107
    BOOL timeDisplayPaintOffscreen;                                   // 10108
    LONG timedisplaywidthChars;                                       // 10109
    BOOL setting10019;                                                // 10019
    BOOL rippleMarkers;                                               // 10258
    BOOL setting10222;                                                // 10222
    DWORD envelopeFollowType;                                         // 10223
    BOOL quickFadeEventEdges;                                         // 10151
    LONGLONG quickFadeTime;                                           // 10152
    LONGLONG envelopeFollowSnapMin;                                   // 10224
    LONG setting10058;                                                // 10058
    BOOL setting10379;                                                // 10379
    LONG setting10060;                                                // 10060
    LONG setting10061;                                                // 10061
    LONG setting10062;                                                // 10062
    LONG setting10063;                                                // 10063
    BOOL bottomDockMinimized;                                         // 10064
    BOOL drawEventContents;                                           // 10018
    BOOL dragTransparency;                                            // 10187
    DWORD setting10095;                                               // 10095
    DWORD setting10096;                                               // 10096
    float setting10136;                                               // 10136
    DWORD setting10134;                                               // 10134
    BOOL drawEventData;                                               // 10037
    BOOL build8BitPeakFiles;                                          // 10106
    LONG normalPeakRatio;                                             // 10110
    LONG superPeakRatio;                                              // 10111
    BOOL setting10113;                                                // 10113
    LONG setting10114;                                                // 10114
    LONG setting10115;                                                // 10115
    LONG setting10116;                                                // 10116
    LONG setting10117;                                                // 10117
    LONG setting10118;                                                // 10118
    char openFolder[260];                                             // 10219
    LONG setting10220;                                                // 10220
    char saveFolder[260];                                             // 10153
    char setting10154[6];                                             // 10154
    char renderFolder[260];                                           // 10386
    LONG setting10237;                                                // 10237
    char setting10238[260];                                           // 10238
    LONG setting10239;                                                // 10239
    char setting10240[260];                                           // 10240
    LONG setting10161;                                                // 10161
    LONG setting10162;                                                // 10162
    LONG pasteRepeatMaximumCount;                                     // 10173
    BOOL showPostRecordDialog;                                        // 10176
    LONG groupFxWithBuses;                                            // 10164
    BOOL fxParamUndo;                                                 // 10180
    BOOL allowTRELFX;                                                 // 10393
    BOOL masterShowPreviewFader;                                      // 10119
    BOOL masterShowFX;                                                // 10120
    BOOL masterShowMono;                                              // 10121
    LONG defaultMasterPort;                                           // 10351
    char defaultMasterPortLabel[260];                                 // 10350
    LONG defaultRearSurroundPort;                                     // 10454
    char defaultRearSurround[260];                                    // 10453
    LONG defaultCenterLFEPort;                                        // 10456
    char defaultCenterLFE[260];                                       // 10455
    LONG defaultRecordType;                                           // 10347
    LONG defaultRecordPort;                                           // 10166
    char defaultRecordPortLabel[64];                                  // 10143
    char defaultRecordMIDIPortLabel[64];                              // 10348
    LONG midiThruPort;                                                // 10367
    char midiThruPortName[260];                                       // 10375
    BOOL boundNoteOffsToLoop;                                         // 10392
    BOOL pasteRepeatEvenSpacing;                                      // 10147
    LONG pasteRepeatDefaultFormat;                                    // 10148
    LONG pasteRepeatObjectCount;                                      // 10149
    double pasteRepeatDefaultSpacing;                                 // 10150
    LONGLONG minProjectDisplayLength;                                 // 10056
    LONGLONG extraDisplayLength;                                      // 10338
    LONGLONG playPastEndOfProject1AUTO;                               // 10074
    LONG mixerMeterFloor;                                             // 10181
    DWORD mixerMeterStyle;                                            // 10182
    LONG setting10065;                                                // 10065
    LONG trackHeight;                                                 // 10035
    LONG minTrackHeightForEnvelopes;                                  // 10036
    DWORD snapWidthInPixels;                                          // 10090
    LONG defaultHorzZoom;                                             // 10047
    DWORD dragscrollRate;                                             // 10112
    DWORD slaveLoopToSelection;                                       // 10097
    BOOL showMarkers;                                                 // 10011
    BOOL showRegions;                                                 // 10012
    BOOL showTrackEnvelopes;                                          // 10067
    BOOL showASRs;                                                    // 10034
    DWORD showXFadeMode;                                              // 10133
    BOOL showSnapMarks;                                               // 10068
    DWORD transportCreationFlags;                                     // 10352
    DWORD mixerCreationFlags;                                         // 10353
    DWORD mixerAudioCreationFlags;                                    // 10354
    DWORD mixerMIDICreationFlags;                                     // 10355
    LONGLONG mixerStreamBuffer;                                       // 10163
    LONGLONG playbackBuffer;                                          // 10059
    DWORD mixerCircbufMultiplier;                                     // 10251
    LONGLONG trackRenderBufferingLatency;                             // 10183
    LONGLONG pullerBufferBeforeStart;                                 // 10184
    DWORD trackBufferInitialSize;                                     // 10462
    LONGLONG setting10099;                                            // 10099
    LONGLONG setting10100;                                            // 10100
    DWORD setting10127;                                               // 10127
    DWORD setting10129;                                               // 10129
    LONG mixerDriverModel;                                            // 10259
    char mixerDriverModelName[260];                                   // 10260
    BOOL allowUseOfSurroundMapper;                                    // 10442
    char setting10361[260];                                           // 10361
    BOOL keepAudioPortsOpen;                                          // 10135
    BOOL liveMonitorEnabled;                                          // 10457
    BOOL setting10177;                                                // 10177
    BOOL setting10178;                                                // 10178
    BOOL try24BitPackedFirstOnPlay;                                   // 10167
    BOOL setting10168;                                                // 10168
    BOOL try24BitPackedFirstOnRec;                                    // 10169
    BOOL setting10170;                                                // 10170
    LONG maxNumberOfFXPerGraph;                                       // 10172
    BOOL mixerIgnoreFlushes;                                          // 10174
    LONG setting10175;                                                // 10175
    char recordPath[260];                                             // 10104
    LONGLONG bytesBeforeWritingRIFF64;                                // 10101
    BOOL allowAnyFXAsTrackInsert;                                     // 10250
    DWORD setting10091;                                               // 10091
    DWORD midiDriverType;                                             // 10262
    char midiDriverTypeName[260];                                     // 10263
    DWORD midiDefaultSoftsynthType;                                   // 10437
    char midiDefaultSoftsynthName[260];                               // 10438
    DWORD setting10374;                                               // 10374
    DWORD setting10408;                                               // 10408
    DWORD setting10092;                                               // 10092
    DWORD setting10093;                                               // 10093
    BOOL allowBusToBusAssignments;                                    // 10256
    DWORD maxLevelOfBusIndirection;                                   // 10405
    DWORD setting10236;                                               // 10236
    DWORD setting10409;                                               // 10409
    DWORD setting10410;                                               // 10410
    DWORD setting10078;                                               // 10078
    DWORD setting10128;                                               // 10128
    DWORD setting10130;                                               // 10130
    DWORD setting10079;                                               // 10079
    DWORD setting10080;                                               // 10080
    DWORD setting10088;                                               // 10088
    DWORD meterPeakSampleSize;                                        // 10089
    BOOL setting10131;                                                // 10131
    BOOL setting10132;                                                // 10132
    BOOL autoRecordLatency;                                           // 10241
    LONGLONG recordLatencyBias;                                       // 10242
    DWORD trackPanType;                                               // 10261
    LONGLONG ramOneShotThresholdNanos;                                // 10388
    BOOL transportUsesPassiveClock;                                   // 10411
    char mtcInputDevice[260];                                         // 10189
    DWORD mtcInputSMPTEFormat;                                        // 10190
    LONGLONG mtcInputOffset;                                          // 10191
    LONGLONG mtcInputFrameOffSet;                                     // 10192
    BOOL mtcInputFreeWheel;                                           // 10193
    LONGLONG mtcInputFreeWheelTime;                                   // 10194
    LONGLONG mtcInputFreeWheelSlack;                                  // 10195
    BOOL mtcInputUseAsMstClk;                                         // 10196
    BOOL mtcInputChase;                                               // 10197
    BOOL mtcInputAlwaysListen;                                        // 10198
    BOOL mtcInputIgnoreFFMsgs;                                        // 10199
    LONG mtcInputQuarterFrameAdjust;                                  // 10394
    DWORD mtcInputQuarterFrameToLock;                                 // 10395
    DWORD mtcInputPortID;                                             // 10490
    char mtcOutputDevice[260];                                        // 10200
    DWORD mtcOutputSMPTEFormat;                                       // 10201
    LONGLONG mtcOutputOffset;                                         // 10202
    BOOL mtcOutputUseInternalTimer;                                   // 10203
    BOOL mtcOutputSendFFMsgs;                                         // 10204
    BOOL mtcOutputGenOnRec;                                           // 10205
    BOOL mtcOutputAlwaysOpen;                                         // 10206
    DWORD mtcOutputTimerRes;                                          // 10207
    DWORD mtcOutputTimerPer;                                          // 10208
    char mclkOutputDevice[260];                                       // 10209
    DWORD mclkOutputTempo;                                            // 10210
    DWORD mclkOutputStartMsg;                                         // 10211
    BOOL mclkOutputStartSPP;                                          // 10212
    BOOL mclkOutputSendSPP;                                           // 10213
    BOOL mclkOutputAlwaysOpen;                                        // 10214
    BOOL mclkOutputUseInternalTimer;                                  // 10215
    DWORD mclkOutputTimerRes;                                         // 10216
    DWORD mclkOutputTimerPer;                                         // 10217
    BOOL mclkOutputGenOnRec;                                          // 10218
    char ctrlSurfaceHardware[260];                                    // 10225
    char ctrlSurfaceMap[260];                                         // 10226
    char ctrlSurfaceInputDevice[260];                                 // 10227
    char ctrlSurfaceHardware10228[260];                               // 10228
    DWORD readerMaxOutstandingIOs;                                    // 10156
    DWORD readerBufferSizeBytes;                                      // 10157
    DWORD readerPoolMinSizeBytes;                                     // 10165
    DWORD readerPoolGrowSizeBytes;                                    // 10158
    DWORD readerPoolLimitBytes;                                       // 10159
    BOOL readerDisableOverlappedIO;                                   // 10160
    LONG memoryTouchPoolGrowSizeBytes;                                // 10467
    LONG memoryTouchPoolLimitBytes;                                   // 10468
    BOOL enableLoopMemoryManagement;                                  // 10469
    LONG amountToPrebufferOnPlaybackStart;                            // 10470
    LONG defaultTimeStretchMode;                                      // 10471
    BOOL accommodateAsymmetricDXFilters;                              // 10491
    BOOL confirmMediaDelete;                                          // 10188
    BOOL saveMarkers;                                                 // 10221
    BOOL closeMediaWhenInactive;                                      // 10229
    BOOL enableAdvancedMouseWheelSupport;                             // 10230
    BOOL multimediaKeys;                                              // 10231
    BOOL renderLargeAsWave64;                                         // 10232
    BOOL ignoreThirdPartyDVCodecs;                                    // 10482
    BOOL strictAvi2Conformance;                          // 10483
    BOOL disableMultiProcessorAVIRendering;                           // 10488
    BOOL loadFFPluginsFromAllHives;                                   // 10485
    BOOL writeEncodeStatisticsToTextFile;                             // 10486
    BOOL useMicrosoftDVCodec;                                         // 10487
    BOOL refreshFileioPluginCacheOnAppRestart;                        // 10489
    BOOL promptMarkerNames;                                           // 10235
    BOOL setting10243;                                                // 10243
    BOOL refreshNetworkDriveIfAutoRefreshOn;                          // 10255
    LONG setting10244;                                                // 10244
    BOOL setting10245;                                                // 10245
    BOOL setting10246;                                                // 10246
    BOOL setting10247;                                                // 10247
    BOOL setting10248;                                                // 10248
    BOOL setting10249;                                                // 10249
    BOOL backupOnSave;                                                // 10252
    BOOL setting10253;                                                // 10253
    float defaultTrackVolume;                                         // 10254
    float previewVolume;                                              // 10356
    BOOL showPitchOnEventsAndTrackHeaders;                            // 10257
    BOOL autoHideEventProperties;                                     // 10365
    BOOL autosaveEnabled;                                             // 10267
    BOOL realTimeRuler;                                              // 10320
    BOOL videoPreviewShowToolbar;                                     // 10305
    BOOL videoPreviewShowStatusbar;                                   // 10306
    LONG videoPreviewStretchMode;                                     // 10307
    LONG videoPreviewBackground;                                      // 10308
    BOOL videoPreviewSquarePixels;                                    // 10309
    BOOL enableExternalMonitor;                                       // 10310
    char externalMonitorDeviceGUID[40];                               // 10311
    BOOL fastDVDecode;                                                // 10314
    LONG videoSeekScrubUpdateInterval;                                // 10315
    LONG videoRulerHeight;                                            // 10316
    BOOL videoRulerVisible;                                           // 10317
    BOOL drawVideoFrameNums;                                          // 10339
    LONG videoFrameNumFormat;                                         // 10340
    BOOL drawTrackNumbersOnTrackHeaders;                              // 10321
    BOOL setting10324;                                                // 10324
    BOOL previewChopperInsertions;                                    // 10325
    LONG minTempo;                                                    // 10264
    LONG maxTempo;                                                    // 10265
    char editor1Name[70];                                             // 10326
    char editor2Name[70];                                             // 10327
    char editor3Name[70];                                             // 10328
    char editor4Name[70];                                             // 10329
    char editor3Exe[260];                                             // 10330
    char editor4Exe[260];                                             // 10331
    LONG editor1Type;                                                 // 10376
    LONG editor2Type;                                                 // 10368
    LONG editor3Type;                                                 // 10369
    LONG editor4Type;                                                 // 10370
    BOOL autodetectKWEditors;                                         // 10371
    BOOL onlyPlayLoopRegionWhenLoopingIsEnabled;                      // 10332
    BOOL leftEdgeEditsRevealUnderlyingData;                           // 10333
    BOOL allowVerticalBigTime;                                        // 10335
    BOOL showStatusBarCircbuf;                                        // 10336
    BOOL tempoLinesOnHover;                                           // 10337
    LONG defaultKey;                                                  // 10341
    LONG rasterOperationForASRHalftoning;                             // 10342
    BOOL disableQuickfadesOnEventsCreatedInChopper;                   // 10343
    LONG setting10344;                                                // 10344
    BOOL showTimePExploreWindowsMustRestart;                          // 10345
    BOOL setting10346;                                                // 10346
    BOOL paintWholeOneshot;                                           // 10349
    LONG loopOpenMinimum;                                             // 10362
    LONG loopOpenMaximum;                                             // 10363
    LONGLONG setting10364;                                            // 10364
    DWORD ramOnlyPeaksThresholdSeconds;                               // 10366
    BOOL preservePitchBeatmapped;                                     // 10372
    BOOL autoBeatmapper;                                              // 10373
    BOOL setting10377;                                                // 10377
    BOOL setting10378;                                                // 10378
    BOOL createAudioProxyFiles;                                       // 10380
    char folder10381[260];                                            // 10381
    BOOL inhibitLoopbarDragSeeks;                                     // 10387
    BOOL closeRenderDialogOnComplete;                                 // 10389
    BOOL resetFPUParanoia;                                            // 10390
    BOOL cacheTrkViewOnFocusLoss;                                     // 10391
    BOOL enablePerformanceHacks;                                      // 10396
    BOOL playedNimbleTutorial;                                        // 10397
    BOOL filterEnvelopes;                                             // 10398
    DWORD renderTimeoutMilliseconds;                                  // 10399
    BOOL useAspi;                                                     // 10400
    BOOL useSpti;                                                     // 10401
    DWORD throttleTrackRenderFlushes;                                 // 10402
    char nimbleTutorial[260];                                         // 10403
    DWORD msAutoSaveInterval;                                         // 10404
    LONG busTrackRulerHeight;                                         // 10406
    BOOL busTrackRulerVisible;                                        // 10407
    DWORD keyframeHoldColor;                                          // 10412
    DWORD keyframeLinearColor;                                        // 10413
    DWORD keyframeFastColor;                                          // 10414
    DWORD keyframeSlowColor;                                          // 10415
    DWORD keyframeSmoothColor;                                        // 10416
    BOOL drawKeyframeGradients;                                       // 10417
    BOOL showSurroundAutomationEnvelopes;                             // 10418
    DWORD setting10419;                                               // 10419
    BOOL setting10420;                                                // 10420
    float setting10421;                                               // 10421
    float setting10422;                                               // 10422
    float setting10423;                                               // 10423
    float setting10424;                                               // 10424
    DWORD setting10425;                                               // 10425
    float setting10426;                                               // 10426
    float setting10427;                                               // 10427
    float setting10428;                                               // 10428
    float setting10429;                                               // 10429
    DWORD busChannelMask;  // 10430: the surround channel mask a new bus starts with (front pair, centre, back pair)
    char optView1[40];                                                // 10431
    char optView2[40];                                                // 10432
    char optView3[40];                                                // 10433
    char optFX1[40];                                                  // 10434
    char optFX2[40];                                                  // 10435
    char optFX3[40];                                                  // 10436
    BOOL explorerMultiPreview;                                        // 10439
    LONG explorerLoopRepeats;                                         // 10445
    LONG explorerBeatmappedMeasures;                                  // 10446
    LONG explorerOneShotSeconds;                                      // 10447
    BOOL dontShowWarningOnDisableOfParameterInFXAutomationChooser;    // 10440
    BOOL dontShowWarningOnRemovalOfAutomatablePluginInPlugInChooser;  // 10441
    BOOL setting10443;                                                // 10443
    DWORD setting10444;                                               // 10444
    DWORD setting10466;                                               // 10466
    LONG playbackDiskReadBehindSamples;                               // 10448
    LONG playbackDiskReadAheadSamples;                                // 10449
    BOOL doNotLetterBoxWhenRenderingVideo;                            // 10450
    BOOL useFastVideoScaling;                                         // 10451
    DWORD envelopeColors[32];                                         // 10452
    BOOL useNewMenus;                                                 // 10458
    LONG defaultAudioVolumeEnvelopeType;                              // 10459
    LONG defaultAudioPanEnvelopeType;                                 // 10460
    LONG defaultFXAutomationEnvelopeType;                             // 10461
    BOOL floatingDock;                                                // 10463
    char defaultFx[4][40];  // 10083-10086 "Insert Effect 1" to 4: class ids as text; empty or all-zero ids are skipped

    // ---- runtime fields that no row stores ----
    LONG midiOutputEnabled[128];  // enable state of each MIDI output port by enumeration index
    LONG midiInputEnabled[128];
    // What new projects and tracks take that the table does not keep (their editors are not
    // built yet).
    LONG stretchQuality;
    BOOL lfeLowPass;
    LONG lfeCutoffHz;
    LONG lfeQuality;
    // Tempo and time signature of new projects: a copy of "Default Tempo" and "Default Time
    // Signature" (the signature with its halves exchanged into the tempo map's order) that
    // validation refreshes; the length dialogs and the metronome read it.
    AppPosFormat posFormat;
    BOOL newEventIndependent;
    DWORD defaultTrackChoice;  // what the default-track-properties dialog took last time
    // The pan values a new bus starts with (its channel mask is the row 10430, the default pan
    // type of tracks the row "Default Track Pan Type").
    float busPan[3];
    // The media code's values beside the rows "Create Audio Proxy Files", "Ram One Shot
    // Threshold (nanos)" and `Loop Open Minimum` and `Loop Open Maximum` (the lengths that
    // suggest a new track's type).
    char proxyFolder[KW_NAME_MAX];  // empty: audio proxies beside their media; else ends with a separator
    LONG peakFileSamplesPerPeak;    // 0: peak settings unset
    LONG peakMemSamplesPerPeak;
    LONGLONG tempPeakLimitFrames;  // streams no longer than this get a temporary peak file
    BOOL proxyInfoSeen;            // setting 3710: the proxy information dialog is not shown
    double videoFrameRate;         // frame rate of video entries that name none
};

// Value types of a row.
constexpr BYTE kPrefTypeBinary = 0;  // also headings (width 0)
constexpr BYTE kPrefTypeText = 1;
constexpr BYTE kPrefTypeSigned = 2;
constexpr BYTE kPrefTypeUnsigned = 3;
constexpr BYTE kPrefTypeHex = 4;
constexpr BYTE kPrefTypeBool = 5;
constexpr BYTE kPrefTypeFloat = 6;
constexpr BYTE kPrefTypeDouble = 7;
constexpr BYTE kPrefTypeTime = 9;
// Row flags.
constexpr BYTE kPrefFileIO = 0x10;         // kept by the file I/O settings, not the settings store
constexpr BYTE kPrefAlwaysWritten = 0x80;  // always written; a reset keeps the loaded value
// "Default Time Signature" keeps beats per measure in the high half and the beat value in the
// low half; the tempo map keeps them the other way round. The exchange is its own inverse.
constexpr DWORD Prefs_SwapTimeSigHalves(DWORD word) { return (word >> 16) | (word << 16); }

constexpr DWORD kPrefFirstId = 10000;
constexpr DWORD kPrefLastId = 10491;
constexpr DWORD kPrefHeadingId = 10492;  // a separator between groups, never stored

struct PrefTableRow {
    const char* name;  // display name; null for rows without one, empty for headings
    DWORD offset;      // of the field in AppPrefs
    DWORD size;        // 4 or 8 for numbers, the buffer for texts, the block's length
    BYTE type;
    BYTE flags;
    WORD reserved1;
    DWORD reserved2;
    DWORD metricId;
};
extern const PrefTableRow PrefTable[];
// The built-in defaults: a complete record (size set, version 117).
const AppPrefs* Prefs_GetDefaults();
constexpr DWORD kPrefsVersion = 117;

// The program's one record.
AppPrefs* Prefs_Get();
// Copies the built-in defaults over a record.
void Prefs_SetDefaults(AppPrefs* prefs);

// The settings store the preferences are loaded from and saved to; the shell sets it once the
// store is open (null: nothing is read or written).
void Prefs_SetStore(tKWMETRIC* store);
tKWMETRIC* Prefs_GetStore();  // null before the shell sets it
// Start-up: defaults, then the store; a reset (Shift and Ctrl held, "Reset all settings on
// startup", or another record version) takes the defaults back but for the always-written
// rows and deletes the layout settings; then validation, appRunning stored as 1, and this
// run's working folder. Answers 1.
int Prefs_Load(AppPrefs* prefs);
// Exit: removes this run's working folder and stale ones, then writes every row that differs
// from its default (and the always-written ones) and deletes the others. Answers 1.
int Prefs_Save(AppPrefs* prefs);
void Prefs_Validate(AppPrefs* prefs);
void Prefs_ValidateFromPage(AppPrefs* prefs);
// Continues a CRC-32 (reflected, polynomial 0xEDB88320) without inversion before or after.
DWORD Prefs_CrcUpdate(DWORD crc, const void* data, DWORD length);
// The rows flagged kPrefFileIO against the file I/O settings of the FileIO manager given
// (nothing happens without one).
void Prefs_ReadFileIOSettings(AppPrefs* prefs, IUnknown* fileIoManager);
void Prefs_WriteFileIOSettings(const AppPrefs* prefs, IUnknown* fileIoManager);
// Deletes the frame and pane layouts, window placements and the recent files list.
void Prefs_DeleteLayoutMetrics();
// True when Shift and Ctrl are held down; tests replace it.
extern BOOL (*Prefs_ResetKeysHeld)();

// ---- folders ----

// Makes `path` a folder that can be written to, else the default: for CSIDL_APPDATA the
// program's folder below the state folder, for CSIDL_PERSONAL the documents folder (below);
// then the "Temp" folder beside the program.
void Prefs_EnsureFolder(char* path, DWORD size, int csidl);
// The user's documents folder (the desktop's XDG documents folder) when it exists, else the
// home folder, with a trailing slash; neither is ever created. FALSE when neither exists.
BOOL Prefs_GetDocumentsFolder(char* out, DWORD size);
// 1 when a file can be created, opened for writing and deleted in `path`.
BOOL Prefs_CanWriteFolder(const char* path);
// The default temporary root: "vantorel/TREL/4.0/" below $XDG_STATE_HOME (~/.local/state).
void Temp_GetDefaultRoot(char* path, DWORD size);
// 0 when the folder's undo buffer files are deleted (or there were none), 1 when the folder
// belongs to a running instance (its lock is held) or a file could not be deleted.
int Temp_DeleteUndoFiles(const char* folder);
// Removes the working folders below `tempRoot` that no running instance holds and that no
// autosave references; true when one was removed.
bool Temp_CleanStaleFolders(const char* tempRoot);
// Makes this run's working folder below `tempRoot` (the first free number) and locks it.
void Temp_CreateWorkingFolder(const char* tempRoot);
// Deletes this run's working folder with its contents, unless it is kept.
void Temp_DeleteWorkingFolder();
// Keeps this run's working folder past its exit (an autosave kept for the next start may name
// files in it); later sweeps leave it while that autosave exists.
void Temp_KeepWorkingFolder();
// The lock file of this run in its working folder (empty before it exists).
const char* Temp_GetOwnerLockPath();
// True when a working folder below the temporary root holds a lock file of process `pid`
// whose lock is held (this process's own included).
bool Temp_IsInstanceRunning(DWORD pid);
// 0 when the first n characters of a and b are equal ignoring case.
int App_StrCmpPrefixI(const char* a, const char* b, int n);
