// The media object of one file on disk and its streams: opening through the reader, the
// stream list, the time stamp that notices changes on disk, the last error and its text.
// Owns tKWMEDIA and tKWMEDIASTREAM; not the pools that index them (mediapool.h) nor the
// readers (the FileIO manager's plug-ins). Used on the UI thread and the background worker
// under the project writer lock.
#pragma once

#include "app/project/model/media_services.h"

struct IKwReadAudioStream;
struct IKwReadVideoStream;
struct IKwFileIOManager;
struct IKwMediaFileFormat;
struct IKwReadMeta;

constexpr HRESULT KWMEDIA_E_MISSING = static_cast<HRESULT>(0x8004E00A);
constexpr HRESULT KWMEDIA_E_STREAMSCHANGED = static_cast<HRESULT>(0x8004E00B);
constexpr HRESULT KWMEDIA_E_OPEN = static_cast<HRESULT>(0x8004E007);
constexpr HRESULT KWMEDIA_E_CODEC = static_cast<HRESULT>(0x8004E011);
constexpr HRESULT KWMEDIA_E_CORRUPT = static_cast<HRESULT>(0x8004E035);
constexpr HRESULT KWMEDIA_E_INUSE = static_cast<HRESULT>(0x8004E005);
constexpr HRESULT KWMEDIA_E_UNAVAILABLE = static_cast<HRESULT>(0x8004E0AA);
constexpr HRESULT KWMEDIA_E_BADTYPE = static_cast<HRESULT>(0x8004E000);
constexpr HRESULT KWMEDIA_E_READ = static_cast<HRESULT>(0x8004E008);
constexpr HRESULT KWMEDIA_E_UNSUPPORTED = static_cast<HRESULT>(0x8004E016);
constexpr HRESULT KWMEDIA_S_WARNINGS = static_cast<HRESULT>(0x0004E008);

// The program's MIDI file reader, tried before the FileIO manager: S_OK with a reader when it
// takes the file, S_FALSE or an error when it does not. Installed by the MIDI library (tests
// install their own); until then no file is taken as MIDI.
using KwMidiReaderFn = HRESULT (*)(const char* path, IKwMediaFile** out);
void Media_SetMidiFileReader(KwMidiReaderFn reader);
// True once the MIDI subsystem installed its reader (MIDI files can be opened).
BOOL Media_HasMidiFileReader();

// Run on a media file before it is opened: the recorder installs the recovery of a take that a
// crash cut short, so that such a take opens whole wherever it is opened from. S_FALSE when
// the file needed nothing; a failure leaves the file to open as it is. None until installed.
using KwMediaRepairFn = HRESULT (*)(const char* path);
void Media_SetFileRepair(KwMediaRepairFn repair);

// The file name part of a path (after the last '/' or '\\').
const char* Media_BaseName(const char* path);
// The process-wide next media id.
extern LONG Media_NextId;

// The FileIO manager media are opened through (set by the shell at start-up).
void Media_SetFileIOManager(IKwFileIOManager* manager);
IKwFileIOManager* Media_GetFileIOManager();

HRESULT Media_Create(const char* fileName, tKWMEDIA** out);
HRESULT Media_Open(tKWMEDIA* media);
HRESULT Media_CloseFile(tKWMEDIA* media, BOOL closeProxies);
HRESULT Media_Destroy(tKWMEDIA* media);
HRESULT Media_CheckFileTime(tKWMEDIA* media);
HRESULT Media_OpenReader(tKWMEDIA* media, IKwMediaFile** out);
HRESULT Media_BuildStreamList(tKWMEDIA* media);

const char* Media_GetFileName(const tKWMEDIA* media);
void Media_SetSourcePath(tKWMEDIA* media, const char* path);
HRESULT Media_GetLastError(const tKWMEDIA* media, HRESULT* status, char* text, DWORD size);
HRESULT Media_SetLastError(tKWMEDIA* media, HRESULT status, const char* text);

LONG Media_CountUsableStreams(const tKWMEDIA* media);
DWORD Media_GetPrimaryKind(const tKWMEDIA* media);
HRESULT Media_AddStream(tKWMEDIA* media, DWORD type, tKWMEDIASTREAM** out = nullptr);
HRESULT Media_CopyStreamFlags(tKWMEDIA* media, const tKWMEDIA* other);
void Media_FreeMemoryData(tKWMEDIA* media);
// Closes a stream's audio interface (the reader stays open).
void Media_CloseStream(tKWMEDIASTREAM* stream);
// A zero-filled stream record made ready: its type code, no file or type index, a fresh stream
// id, enabled. The caller sets its type and media.
void Media_InitStream(tKWMEDIASTREAM* stream);
// Sets an audio stream up again from its reader (its proxy's stream 0 when it plays from one).
HRESULT Media_SetUpAudioStream(tKWMEDIA* media, tKWMEDIASTREAM* stream);
HRESULT Media_GetAudioStreamInterface(tKWMEDIASTREAM* stream, IKwReadAudioStream** out);
// The video stream's reader interface (a reference for the caller), the stream opened when it
// is not (its reader opened again when the media was closed); 0x8004E000 for a stream of
// another type.
HRESULT Media_GetVideoStreamInterface(tKWMEDIASTREAM* stream, IKwReadVideoStream** out);

// The media's audio streams checked against the rate they are mixed at: a stream whose rate
// is more than 256 times the mix rate or less than a 256th of it (a ratio the renderer's
// resampler refuses) is marked unusable with that reason as the media's last error, and a
// media with no usable stream left goes offline, as one whose file cannot be read. A media
// offline for its rate is opened again first, so that it plays again at a mix rate it suits.
// S_OK when it plays at the rate, KW_E_UNPLAYABLE when not; S_FALSE for a media with no audio
// or already offline for another reason. The caller holds the project writer lock.
HRESULT Media_CheckMixRate(tKWMEDIA* media, DWORD mixRate);
// The media of every audio track of the project checked so before a play or render at the
// rate (taking the writer lock); the number of media that do not play. The tracks are redrawn
// when any media changed state.
LONG Media_CheckProjectMixRate(tKWPROJECT* project, DWORD mixRate);
// The audio streams the project's audio tracks read, opened now, before a play or render:
// files closed while the program was inactive come back with their reader only, and a stream
// left closed plays and renders as silence.
void Media_OpenProjectStreams(tKWPROJECT* project);

// The reader's file-format object (a reference for the caller) and the format's name (cut to
// the buffer). A reader opened only for this is closed again: the object needs no open file.
// E_NOINTERFACE when the reader has no format object.
HRESULT Media_QueryFileFormat(tKWMEDIA* media, IKwMediaFileFormat** out, char* name, DWORD size);
// The stream's name as its reader gives it (cut to the buffer); S_FALSE and an empty text when
// the reader has none for it. Like the format, asked of a reader that is closed again when it
// was opened only for this.
HRESULT Media_ReadStreamName(tKWMEDIASTREAM* stream, char* buffer, DWORD size);
// Empties the marker list, then fills it from the source's marker stream: regions only unless
// all is set, each with its position, length and name; the first ten records of the stream
// number their markers 1 to 10. A damaged stream gives 0x8004E008 and leaves the list empty.
// The caller frames the change (lock, undo); nothing here records it.
HRESULT Media_ReadMarkers(IKwReadMeta* source, tKWLIST* markers, BOOL all);
// Writes a marker list (positions in 100-ns units) into the media's file through the reader's
// file-format object, the media file closed meanwhile (rendermeta.cpp). A failure is shown
// (operation 23) and returned; the media is opened again in any case, its proxies and peaks
// kept when they were in order.
HRESULT Media_WriteRecordedMetadata(tKWMEDIA* media, tKWLIST* markers);
// One line describing the media's first video, audio and MIDI streams (cut to the buffer).
HRESULT Media_DescribeStreams(tKWMEDIA* media, char* buffer, DWORD size);
