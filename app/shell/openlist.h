// The open list: every way of opening files (the Open command, recent files, drops, the
// command line, another instance, archives) builds a list of entries, classifies each by its
// content and extension, and opens each the way its kind demands: a project replaces the
// current one, media become tracks inside one undo transaction, a project archive is
// extracted into a fresh working folder and opened from there. Failures of single entries are
// collected as error detail lines for the caller to show. UI thread, except the extraction
// job's work, which runs on the background worker.
#pragma once

#include <vector>

#include "app/project/model/media_services.h"
#include "app/render/bgjob.h"
#include "platform/window.h"

// The kind of an entry.
enum OpenFileKind : LONG {
    kOpenKindNone = 0,          // not yet classified
    kOpenKindUnknown = 1,       // unknown or unreadable
    kOpenKindMixed = 2,         // media with MIDI beside audio or video, or with no such stream
    kOpenKindAudio = 3,
    kOpenKindVideo = 4,
    kOpenKindAudioVideo = 5,
    kOpenKindProject = 6,
    kOpenKindComponent = 7,     // a program library that declares self registration
    kOpenKindPlugIn = 8,        // given by the caller
    kOpenKindPackage = 9,       // given by the caller
    kOpenKindLegacyProject = 10,
    kOpenKindMidi = 11,
    kOpenKindCdTrack = 12,
    kOpenKindArchive = 13,      // zip content under any extension but ".zip"
    kOpenKindZip = 14,          // zip content named ".zip"
    kOpenKindBackup = 15,       // a project backup (".trd-bak")
    kOpenKindPeaks = 16,        // ".kwk"
    kOpenKindSoundSet = 17,     // ".dls"
    kOpenKindChopper = 18,      // given by the caller
    kOpenKindLibrary = 19,      // a program library without self registration
};

// The kinds' bits in the set OpenList_Classify reports: bit (kind - 1), kind 0 bit 31.
constexpr DWORD OpenList_KindBit(LONG kind) {
    return kind <= 0 ? 0x80000000u : 1u << (kind - 1);
}
// Kinds a drop can open at all, and the media kinds a pane takes as tracks.
constexpr DWORD kOpenKindsMedia = OpenList_KindBit(2) | OpenList_KindBit(3) | OpenList_KindBit(4) |
                                  OpenList_KindBit(5) | OpenList_KindBit(11) | OpenList_KindBit(12);
constexpr DWORD kOpenKindsProjects = OpenList_KindBit(6) | OpenList_KindBit(10) | OpenList_KindBit(13) |
                                     OpenList_KindBit(14) | OpenList_KindBit(15);
constexpr DWORD kOpenKindsOpenable = kOpenKindsMedia | kOpenKindsProjects | OpenList_KindBit(7);

// Entry flags: the caller's options in the upper half (all of 0x00FF0000: a plain zip may be
// extracted and opened), the list's own in the lower half.
constexpr DWORD kOpenEntryInList = 0x1;
constexpr DWORD kOpenEntryFirst = 0x2;
constexpr DWORD kOpenEntryLast = 0x4;
constexpr DWORD kOpenEntryPlaced = 0x8;
constexpr DWORD kOpenEntryBegins = 0x40;
constexpr DWORD kOpenEntryEnds = 0x80;
constexpr DWORD kOpenEntryBackup = 0x100;  // named as a project backup (classification's mark)
constexpr DWORD kOpenAllowZip = 0x00FF0000;

// Results of opening.
constexpr HRESULT kOpenErrCancelled = static_cast<HRESULT>(0x8004E00Cu);
constexpr HRESULT kOpenErrUnreadable = static_cast<HRESULT>(0x8004E007u);
constexpr HRESULT kOpenErrNotSupported = static_cast<HRESULT>(0x8004E016u);
// No FileIO plug-in reads the entry.
constexpr HRESULT kErrNoFileIoPlugin = static_cast<HRESULT>(0x8004E047u);

// One entry, a flat record (copied whole into background jobs). Paths keep the system's
// whole length rather than 259 characters: a cut name would name another file.
struct OpenListEntry {
    char path[4096];
    LONG kind;
    LONG source;   // the caller's value, carried along
    HRESULT result;  // the classification's outcome; 0x8004E00C when a deferred open was cancelled
    DWORD flags;
    LONG offset;  // placement of a drop
    LONGLONG start;
    LONGLONG length;  // -1 when not given; the media's length (100 ns) when classified unplaced
    LONG streamCount;
    DWORD streamFlags;  // 1 audio, 2 video, 4 MIDI
    // Plug-in, package and chopper entries of an in-program drag: what they describe (the
    // drag's own record, alive while it runs; see tvdrop.h). Null for files.
    const void* description;
};

// A file list; entries of a project kind stand at the front.
struct OpenList {
    std::vector<OpenListEntry> entries;
};

// Adds a file (the list is made when *list is null). Kind 0 classifies it; the caller's
// placement values are kept over what classification wrote. A project-kind entry goes to the
// front; a second project of the list's first entry's kind is not added (result 0) unless
// `allowSecondProject`.
HRESULT OpenList_AddFile(OpenList** list, const char* path, LONG offset = 0, LONGLONG start = 0,
                         LONGLONG length = -1, DWORD flags = 0, LONG source = -1, LONG kind = 0,
                         BOOL allowSecondProject = FALSE);
// Classifies one file into `*kind` (and the entry's stream fields and length when given).
HRESULT OpenList_ClassifyFile(const char* path, LONG* kind, OpenListEntry* entry);
// The content test alone, on an open file: zip, project, backup (when `backup`), older
// project, CD track name, program library; kUnknown when none of them matches.
LONG OpenList_SniffFile(HANDLE file, const char* path, BOOL backup);
// The kind of a media file by the stream types it holds.
LONG OpenList_KindFromStreamFlags(DWORD streamFlags);
// Classifies every unclassified entry. `dropUnreadable` removes kinds 0 and 1; `singleProject`
// keeps only the first project (moved to the front). `kindBits` gets the kinds seen. 0.
HRESULT OpenList_Classify(OpenList* list, BOOL singleProject, DWORD* kindBits, BOOL dropUnreadable);
HRESULT OpenList_Free(OpenList* list);

// Opens one file as a one-entry list (the project file lock released first).
HRESULT OpenList_OpenFile(const char* path, DWORD flags = 0, LONG source = -1);
// The result of the last entry opened; 1 for an empty list, 0 for none.
HRESULT OpenList_OpenEntries(OpenList* list, BOOL deferMedia = FALSE);
HRESULT OpenList_OpenFiles(OpenListEntry* entry, BOOL deferMedia);
// The first project entry opened (and removed), the worker then waited for; 0 when none.
HRESULT OpenList_OpenFirstProject(OpenList* list, HWND owner);
// Program libraries are never loaded: each is handed to OpenList_SelfRegisterFile and removed. 0.
HRESULT OpenList_RegisterComponents(OpenList* list, HWND owner);
// A library that was opened: its version texts are read as data (nothing of it runs). One that
// does not declare self registration is reported (string 1778) with E_NOTIMPL; one that does is
// reported as a plug-in this program does not register, as registering would run its code (0);
// a file whose version texts cannot be read gives 1 without a box.
HRESULT OpenList_SelfRegisterFile(HWND owner, const char* path);
HRESULT OpenList_OpenCdTracks(OpenList* list, HWND owner);
// Extracts an archive into a fresh folder and opens what it holds; 1 when refused.
HRESULT OpenList_OpenZip(OpenListEntry* entry);
// The extraction of the archive into `folder` (an empty folder the caller made): every name is
// checked to stay inside it, nothing existing is replaced, links are never followed, and no
// entry writes more than it declares nor more than the drive has free.
HRESULT OpenList_ExtractArchive(const char* archive, const char* folder, BackgroundJob* job);
// The working folder's fresh extraction folder for a project archive: the base name cut to 20
// characters, a blank and the first free number from 1 (made). E_FAIL when none can be made.
HRESULT OpenList_MakeExtractionFolder(const char* archive, const char* parent, char* out, DWORD size);

// Media pool operations of the drop code.
tKWMEDIA* OpenList_FindPoolMedia(tKWPROJECT* project, const char* path);
HRESULT OpenList_AddMediaToPool(const char* path, tKWPROJECT* project, tKWMEDIA** out, BOOL addRef);
LONG OpenList_AddFilesToPool(OpenList* list, tKWPROJECT* project, BOOL addRef);
HRESULT OpenList_ReleasePoolUses(OpenList* list, tKWPROJECT* project);

// Kinds and streams.
BOOL OpenList_IsMediaKind(LONG kind);
BOOL OpenList_IsProjectKind(LONG kind);
BOOL OpenList_FileFitsTrackKind(DWORD streamFlags, LONG trackKind);
DWORD OpenList_StreamTypeOrder(int i);
BOOL OpenList_IsCdTrackFile(const char* path);
LONG OpenList_CountStreams(const tKWMEDIA* media);
LONG OpenList_CountUsableStreams(const tKWMEDIA* media, DWORD type);
LONG OpenList_CountTracksForStreams(const tKWMEDIA* media, DWORD wantedFlags, BOOL onePerType);
LONGLONG OpenList_GetFileSize64(HANDLE file);

// Deferred media opens not yet finished (new tracks' beat mapping waits while above 0).
LONG OpenList_PendingOpens();
// Embedded media: the project came from an older file with its media inside, so the Save As
// dialog insists on copying media.
extern BOOL OpenList_EmbeddedMedia;
