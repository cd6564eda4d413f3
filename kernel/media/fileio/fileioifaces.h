// The contract between the FileIO manager and file-format plug-in libraries: class and
// interface ids, the probe, reader, renderer, editor and network-reader class interfaces, the
// media file and audio stream objects a reader hands out, the render format record, and the
// manager's own interfaces that plug-ins and the program call. Declarations only; shared by
// the kernel and by every plug-in library, so slot order is fixed.
#pragma once

#include "platform/com.h"
#include "platform/gdi.h"
#include "platform/mmreg.h"
#include "platform/proppage.h"

// --- Result codes of the FileIO layer ---
constexpr HRESULT KWFIO_E_MEDIATYPE = static_cast<HRESULT>(0x8004E000u);
constexpr HRESULT KWFIO_E_BUSY = static_cast<HRESULT>(0x8004E005u);
constexpr HRESULT KWFIO_E_CANTCREATE = static_cast<HRESULT>(0x8004E006u);
constexpr HRESULT KWFIO_E_CANTOPEN = static_cast<HRESULT>(0x8004E007u);
constexpr HRESULT KWFIO_E_NOTFOUND = static_cast<HRESULT>(0x8004E00Au);
constexpr HRESULT KWFIO_E_CORRUPT = static_cast<HRESULT>(0x8004E00Bu);
constexpr HRESULT KWFIO_E_UNSUPPORTED = static_cast<HRESULT>(0x8004E016u);
constexpr HRESULT KWFIO_E_NOTMEDIA = static_cast<HRESULT>(0x8004E033u);
constexpr HRESULT KWFIO_E_NOTINITIALISED = static_cast<HRESULT>(0x8004E047u);
constexpr HRESULT KWFIO_S_SECONDREADER = static_cast<HRESULT>(0x0004E016u);

// --- Access bits of a plug-in class ---
constexpr DWORD KWFIO_ACCESS_READER = 0x10;
constexpr DWORD KWFIO_ACCESS_RENDERER = 0x20;
constexpr DWORD KWFIO_ACCESS_EDITOR = 0x40;
constexpr DWORD KWFIO_ACCESS_NETREADER = 0x100;

// --- Stream types a reader reports ---
constexpr DWORD KWFIO_STREAM_AUDIO = 1;
constexpr DWORD KWFIO_STREAM_VIDEO = 2;
constexpr DWORD KWFIO_STREAM_MIDI = 4;
constexpr DWORD KWFIO_STREAM_STILL = 8;

// --- Class and interface ids ---
DEFINE_GUID(CLSID_KwFioPluginProbe, 0xF6E48972, 0x515B, 0x4A5E, 0xB3, 0x16, 0xA4, 0x6A, 0x03, 0xC9, 0xC3, 0xC0);
DEFINE_GUID(IID_IKwFioPluginProbe, 0x404E18A7, 0xC288, 0x4499, 0x8E, 0x42, 0x33, 0xFE, 0xCF, 0xA1, 0x64, 0x2C);
// The built-in format classes (the WAV plug-in), under the ids the program's class lists name
// them by (the surround and loop-export type lists).
DEFINE_GUID(CLSID_KwFioWave, 0xBB9E52AD, 0xA6A5, 0x11D3, 0x8C, 0xCB, 0x00, 0xAA, 0x00, 0x6B, 0xA2, 0xBA);
DEFINE_GUID(CLSID_KwFioAiff, 0xA90D17B8, 0xA8E4, 0x11D3, 0x8C, 0xCE, 0x00, 0xAA, 0x00, 0x6B, 0xA2, 0xBA);
DEFINE_GUID(CLSID_KwFioWave64, 0xE3CA6330, 0xD08E, 0x475B, 0x8B, 0xC3, 0x00, 0xAA, 0x00, 0x6B, 0xA2, 0xBA);
DEFINE_GUID(IID_IKwFileIOManager, 0x39D2F261, 0x7655, 0x11D3, 0xA4, 0x83, 0x00, 0x10, 0x5A, 0x24, 0xAA, 0x37);
DEFINE_GUID(IID_IKwRenderFileClass, 0x39D2F262, 0x7655, 0x11D3, 0xA4, 0x83, 0x00, 0x10, 0x5A, 0x24, 0xAA, 0x37);
DEFINE_GUID(IID_IKwReadFileClass, 0x39D2F263, 0x7655, 0x11D3, 0xA4, 0x83, 0x00, 0x10, 0x5A, 0x24, 0xAA, 0x37);
DEFINE_GUID(IID_IKwFileClassEnum, 0x39D2F264, 0x7655, 0x11D3, 0xA4, 0x83, 0x00, 0x10, 0x5A, 0x24, 0xAA, 0x37);
DEFINE_GUID(IID_IKwEditFileClass, 0x4366B8A3, 0xE230, 0x11D4, 0xB2, 0x6A, 0x00, 0xA0, 0xD2, 0x18, 0x83, 0x87);
DEFINE_GUID(IID_IKwNetReadFileClass, 0x3404280C, 0x5838, 0x11D4, 0xBB, 0x62, 0x00, 0x50, 0xDA, 0x1A, 0x5B, 0x06);
DEFINE_GUID(IID_IKwFioFormatRecords, 0x1D68CD81, 0x8946, 0x11D3, 0xA4, 0x83, 0x00, 0x10, 0x5A, 0x24, 0xAA, 0x37);
DEFINE_GUID(IID_IKwFioSettings, 0xB89ED2E1, 0xD8AB, 0x11D3, 0xA4, 0x84, 0x00, 0x10, 0x5A, 0x24, 0xAA, 0x37);
DEFINE_GUID(IID_IKwFioPluginQuery, 0xE0399841, 0xAA55, 0x11D4, 0xB2, 0x6A, 0x00, 0xA0, 0xD2, 0x18, 0x83, 0x87);
DEFINE_GUID(IID_IKwFioPluginEnum, 0xE0399842, 0xAA55, 0x11D4, 0xB2, 0x6A, 0x00, 0xA0, 0xD2, 0x18, 0x83, 0x87);
DEFINE_GUID(IID_IKwFioNetPaths, 0x7D091D55, 0xA00D, 0x490C, 0x88, 0x5C, 0xDF, 0xB7, 0x6F, 0x1D, 0x7C, 0xD0);
DEFINE_GUID(IID_IKwFioReaderOptions, 0x69D52281, 0x5D8B, 0x11D4, 0xB2, 0x6A, 0x00, 0xA0, 0xD2, 0x18, 0x83, 0x87);
DEFINE_GUID(IID_IKwFioTemplateFormat, 0x0EC75FC1, 0x7DCA, 0x11D4, 0xB2, 0x6A, 0x00, 0xA0, 0xD2, 0x18, 0x83, 0x87);
DEFINE_GUID(IID_IKwFioRendererTemplateFormat, 0x0EC75FC2, 0x7DCA, 0x11D4, 0xB2, 0x6A, 0x00, 0xA0, 0xD2, 0x18, 0x83,
            0x87);
DEFINE_GUID(IID_IKwFioRendererTemplateUse, 0x0EC75FC3, 0x7DCA, 0x11D4, 0xB2, 0x6A, 0x00, 0xA0, 0xD2, 0x18, 0x83, 0x87);
DEFINE_GUID(IID_IKwFioEditFiles, 0xFB6A2981, 0xE304, 0x11D4, 0xB2, 0x6A, 0x00, 0xA0, 0xD2, 0x18, 0x83, 0x87);
DEFINE_GUID(IID_IKwFioReaderLookup, 0x2829E516, 0x9C0E, 0x43AB, 0xBC, 0x4E, 0xDD, 0x04, 0xB7, 0xE3, 0x2D, 0x19);
DEFINE_GUID(IID_IKwFileTypeList, 0xCB2A936A, 0xA771, 0x4950, 0x8D, 0x41, 0x2D, 0x9B, 0xF6, 0x49, 0x84, 0xA7);
DEFINE_GUID(IID_IKwReadAudioStream, 0x8EBC1B81, 0x775E, 0x11D3, 0xA4, 0x83, 0x00, 0x10, 0x5A, 0x24, 0xAA, 0x37);
// The media file object a reader hands out (our own id: the reader contract names no IID for it).
DEFINE_GUID(IID_IKwMediaFile, 0x5C0E3B41, 0x2F7A, 0x4D1E, 0x9B, 0x60, 0x71, 0x3E, 0x4A, 0x2D, 0x8C, 0x15);
// The render target a renderer opens (our own id, like the media file's).
DEFINE_GUID(IID_IKwRenderFile, 0x5C0E3B42, 0x2F7A, 0x4D1E, 0x9B, 0x60, 0x71, 0x3E, 0x4A, 0x2D, 0x8C, 0x15);

// --- Render format record (in memory; its stream form is written field by field) ---
constexpr DWORD KWFIO_FORMAT_RECORD_SIZE = 1068;
constexpr int KWFIO_TEMPLATE_TEXT = 260;

struct tKWFIOAUDIOFORMAT {
    WAVEFORMATEX wfx;      // without extra bytes
    DWORD value;           // renderer-defined word
    WAVEFORMATEX* second;  // second audio format with its cbSize extra bytes, or null
    BYTE settings[32];     // opaque to the manager
    DWORD extraSize;
    BYTE* extra;
};

struct tKWFIOVIDEOFORMAT {
    BYTE* header1;  // BITMAPINFOHEADER bytes followed by masks or colour table
    DWORD value1;
    BYTE settings1[64];
    BYTE* header2;
    DWORD value2;
    BYTE settings2[64];
    DWORD extraSize;
    BYTE* extra;
};

struct tKWFIOFORMAT {
    DWORD size;      // KWFIO_FORMAT_RECORD_SIZE
    DWORD version;   // top byte: major version; above 1 is refused
    DWORD reserved;  // copied, not serialised
    BYTE reserved2[8];
    WCHAR name[KWFIO_TEMPLATE_TEXT];
    WCHAR description[KWFIO_TEMPLATE_TEXT];
    tKWFIOAUDIOFORMAT* audio;
    tKWFIOVIDEOFORMAT* video;
};

// --- Descriptions handed to callers ---
struct tKWFIOPLUGININFO {
    DWORD size;  // the caller sets 624
    DWORD callerWord;
    GUID pluginClsid;
    GUID readerClsid;
    GUID rendererClsid;
    WCHAR path[260];
    GUID editorClsid;
    GUID netReaderClsid;
    BYTE zero[16];
};
static_assert(sizeof(tKWFIOPLUGININFO) == 624, "plug-in description layout");

struct tKWFILETYPEINFO {
    GUID clsid;
    char description[260];
    char extensions[260];
    DWORD id;
    DWORD flags;
    BYTE zero[16];
};
static_assert(sizeof(tKWFILETYPEINFO) == 560, "file type description layout");

struct tKWFIOOPTIONS {
    DWORD reserved;
    const char* application;
    const char* folder;
    const GUID* filterList;
    DWORD filterCount;
    DWORD filterMode;  // bit 0: 1 only the listed classes, 0 all but them
};

struct IKwFileIOManager;
struct IKwMediaFile;
struct IKwRenderFile;
struct tKWFIOPLUGIN;
struct tKWFIOCLASS;

// --- Plug-in side: probe and class interfaces ---
struct IKwFioPluginProbe : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Reserved3() = 0;
    virtual HRESULT STDMETHODCALLTYPE GetClassCount(DWORD* count) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetClassInfo(DWORD index, GUID* clsid, WCHAR* name, DWORD nameLength,
                                                   DWORD* access, DWORD* streamType, DWORD* a, DWORD* b, DWORD* c,
                                                   DWORD* d, DWORD* e, DWORD* flags) = 0;
};

struct IKwReadFileClass : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE SetClassIndex(DWORD index) = 0;             // 3
    virtual DWORD STDMETHODCALLTYPE GetClassIndex() = 0;                          // 4
    virtual HRESULT STDMETHODCALLTYPE SetManager(IKwFileIOManager* manager) = 0;  // 5
    virtual HRESULT STDMETHODCALLTYPE GetClassId(GUID* clsid) = 0;                // 6
    virtual HRESULT STDMETHODCALLTYPE Reserved7() = 0;                            // 7
    virtual HRESULT STDMETHODCALLTYPE Reserved8() = 0;                            // 8
    virtual HRESULT STDMETHODCALLTYPE Reserved9() = 0;                            // 9
    virtual HRESULT STDMETHODCALLTYPE GetInfo(WCHAR* unused, DWORD unusedLength, WCHAR* extensions,
                                              DWORD extensionsLength, WCHAR* dialogName, DWORD dialogLength) = 0;
    virtual HRESULT STDMETHODCALLTYPE ProbeHeader(HANDLE file, const BYTE* header, DWORD size, DWORD flags) = 0;
    virtual HRESULT STDMETHODCALLTYPE ProbeName(const WCHAR* name) = 0;  // 12
    // On success the file object owns the handle.
    virtual HRESULT STDMETHODCALLTYPE OpenFile(IKwMediaFile** out, HANDLE file, const WCHAR* path, DWORD flags) = 0;
};

struct IKwRenderFileClass : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE SetClassIndex(DWORD index) = 0;             // 3
    virtual DWORD STDMETHODCALLTYPE GetClassIndex() = 0;                          // 4
    virtual HRESULT STDMETHODCALLTYPE SetManager(IKwFileIOManager* manager) = 0;  // 5
    virtual HRESULT STDMETHODCALLTYPE Reserved6() = 0;                            // 6
    virtual HRESULT STDMETHODCALLTYPE GetClassId(GUID* clsid) = 0;                // 7
    virtual HRESULT STDMETHODCALLTYPE GetCapabilities(DWORD* caps) = 0;           // 8: bit 0 audio, bit 1 video
    virtual HRESULT STDMETHODCALLTYPE Reserved9() = 0;                            // 9
    virtual HRESULT STDMETHODCALLTYPE Reserved10() = 0;                           // 10
    virtual HRESULT STDMETHODCALLTYPE GetInfo(WCHAR* unused, DWORD unusedLength, WCHAR* extensions,
                                              DWORD extensionsLength, WCHAR* dialogName, DWORD dialogLength) = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved12() = 0;                           // 12
    virtual HRESULT STDMETHODCALLTYPE Reserved13() = 0;                           // 13
    virtual HRESULT STDMETHODCALLTYPE GetBuiltinTemplateCount(DWORD* count) = 0;  // 14
    virtual HRESULT STDMETHODCALLTYPE GetBuiltinTemplateName(DWORD index, WCHAR* buffer, DWORD length) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetBuiltinTemplateDescription(DWORD index, WCHAR* buffer, DWORD length) = 0;
    virtual HRESULT STDMETHODCALLTYPE SelectBuiltinTemplate(DWORD index) = 0;  // 17
    virtual HRESULT STDMETHODCALLTYPE GetBuiltinTemplateVersion(DWORD index, DWORD* version) = 0;
    virtual HRESULT STDMETHODCALLTYPE SaveTemplate(IStream* stream, DWORD flags) = 0;      // 19
    virtual HRESULT STDMETHODCALLTYPE LoadTemplate(IStream* stream) = 0;                   // 20
    virtual HRESULT STDMETHODCALLTYPE ShowSettingsDialog(HWND parent, DWORD* result) = 0;  // 21
    virtual HRESULT STDMETHODCALLTYPE Forwarded() = 0;                                     // 22
    virtual HRESULT STDMETHODCALLTYPE SetSourceFormat(tKWFIOFORMAT* format) = 0;           // 23
    virtual HRESULT STDMETHODCALLTYPE GetFormat(tKWFIOFORMAT** format) = 0;                // 24
    virtual HRESULT STDMETHODCALLTYPE SetFormat(const tKWFIOFORMAT* format) = 0;           // 25
    virtual HRESULT STDMETHODCALLTYPE FreeFormat(tKWFIOFORMAT* format) = 0;                // 26
    virtual DWORD STDMETHODCALLTYPE GetPageCount() = 0;                                    // 27
    virtual HRESULT STDMETHODCALLTYPE GetPage(DWORD index, IUnknown** page) = 0;           // 28
    // Opens a new file for writing in the renderer's current format.
    virtual HRESULT STDMETHODCALLTYPE CreateRenderFile(const WCHAR* path, IKwRenderFile** out) = 0;  // 29
};

struct IKwEditFileClass : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE SetClassIndex(DWORD index) = 0;             // 3
    virtual HRESULT STDMETHODCALLTYPE Reserved4() = 0;                            // 4
    virtual HRESULT STDMETHODCALLTYPE SetManager(IKwFileIOManager* manager) = 0;  // 5
    virtual HRESULT STDMETHODCALLTYPE GetClassId(GUID* clsid) = 0;                // 6
    virtual HRESULT STDMETHODCALLTYPE Reserved7() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved8() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved9() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved10() = 0;
    virtual HRESULT STDMETHODCALLTYPE GetInfo(WCHAR* unused, DWORD unusedLength, WCHAR* extensions,
                                              DWORD extensionsLength, WCHAR* dialogName, DWORD dialogLength) = 0;
    virtual HRESULT STDMETHODCALLTYPE ProbeHeader(HANDLE file, const BYTE* header, DWORD size, DWORD flags) = 0;
    virtual HRESULT STDMETHODCALLTYPE ProbeName(const WCHAR* name) = 0;  // 13
    virtual HRESULT STDMETHODCALLTYPE OpenForEdit(IUnknown** out, const WCHAR* path, DWORD access, DWORD share) = 0;
};

struct IKwNetReadFileClass : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE SetCallback(IUnknown* callback) = 0;            // 3
    virtual HRESULT STDMETHODCALLTYPE Open(DWORD a, const WCHAR* path, DWORD b) = 0;  // 4
    virtual HRESULT STDMETHODCALLTYPE GetClassId(GUID* clsid) = 0;                    // 5
    // Texts: unused, extensions, scheme, dialog name.
    virtual HRESULT STDMETHODCALLTYPE GetInfo(WCHAR* unused, DWORD unusedLength, WCHAR* extensions,
                                              DWORD extensionsLength, WCHAR* scheme, DWORD schemeLength,
                                              WCHAR* dialogName, DWORD dialogLength) = 0;  // 6
};

// Network-reader progress callback; operation 3 is all the manager calls.
struct IKwFioNetCallback : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Notify(DWORD code, DWORD a, DWORD b) = 0;
};

// --- Media file and audio stream objects a reader hands out ---
struct IKwMediaFile : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetStreamCount(DWORD* count) = 0;
    // type: KWFIO_STREAM_*; format: the stream's WAVEFORMATEX for audio (18 bytes written).
    virtual HRESULT STDMETHODCALLTYPE GetStreamInfo(DWORD index, DWORD* type, WAVEFORMATEX* format) = 0;
    virtual HRESULT STDMETHODCALLTYPE OpenStream(DWORD index, REFIID iid, void** stream) = 0;
};

// Optional operations of a media file, asked for with QueryInterface: readers without them
// answer E_NOINTERFACE and the program does without names and metadata writes.
struct IKwReadMeta;
struct IKwMediaFileFormat;
DEFINE_GUID(IID_IKwMediaFileInfo, 0x5C0E3B44, 0x2F7A, 0x4D1E, 0x9B, 0x60, 0x71, 0x3E, 0x4A, 0x2D, 0x8C, 0x15);
DEFINE_GUID(IID_IKwMediaFileFormat, 0x5C0E3B45, 0x2F7A, 0x4D1E, 0x9B, 0x60, 0x71, 0x3E, 0x4A, 0x2D, 0x8C, 0x15);

struct IKwMediaFileInfo : IUnknown {
    // The reader's description of a stream; S_FALSE with an empty text when it has none.
    virtual HRESULT STDMETHODCALLTYPE GetStreamName(DWORD index, WCHAR* buffer, DWORD length) = 0;
    // The file's format object. It keeps no handle of the file open, so the file can be closed
    // before its metadata is written.
    virtual HRESULT STDMETHODCALLTYPE GetFileFormat(IKwMediaFileFormat** out) = 0;
};

// Flags of a file format.
constexpr DWORD KWFIO_FORMAT_LOOPINFO = 0x400;  // the file can carry loop information

struct IKwMediaFileFormat : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetName(WCHAR* buffer, DWORD length) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetFlags(DWORD* flags) = 0;
    // Writes the source's metadata into the file in place of what the file holds of the same
    // kinds; the rate turns the source's times into frames. No reader may hold the file open
    // meanwhile.
    virtual HRESULT STDMETHODCALLTYPE UpdateMetadata(IKwReadMeta* source, DWORD sampleRate) = 0;
};

struct IKwReadAudioStream : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetFormat(WAVEFORMATEX* format) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetLength(ULONGLONG* frames) = 0;
    // Reads up to count frames from frame first; fewer at the end of the stream.
    virtual HRESULT STDMETHODCALLTYPE ReadFrames(ULONGLONG first, DWORD count, void* buffer, DWORD bufferSize,
                                                 DWORD* framesRead) = 0;
};

// A video stream a reader hands out: its frames one by one, as 32-bit pixels (blue, green, red,
// alpha 255 in byte order) in rows from the top, width * 4 bytes a row.
DEFINE_GUID(IID_IKwReadVideoStream, 0x60FD1C42, 0x7825, 0x11D3, 0xA4, 0x83, 0x00, 0x10, 0x5A, 0x24, 0xAA, 0x37);

struct IKwReadVideoStream : IUnknown {
    // The frames' size and depth (32 bits, uncompressed; biHeight negative: rows from the top).
    virtual HRESULT STDMETHODCALLTYPE GetFormat(BITMAPINFOHEADER* format) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetLength(ULONGLONG* frames) = 0;
    // Frames per second (0 for a still); the pixel aspect (1.0 when the file does not say).
    virtual HRESULT STDMETHODCALLTYPE GetFrameRate(double* framesPerSecond, double* pixelAspect) = 0;
    // Decodes frame `index` into the buffer (at least width * 4 * height bytes). S_FALSE past
    // the last frame, which leaves the buffer as it was.
    virtual HRESULT STDMETHODCALLTYPE ReadFrame(ULONGLONG index, void* buffer, DWORD bufferSize) = 0;
    // Decodes frame `index` into the bits of a bottom-up packed DIB described by `format`: 24 or
    // 32 bits a pixel (32: alpha 255), any positive width and height (the picture is scaled to
    // it, so a reduced preview decodes at a fraction of the size), rows `stride` bytes apart
    // (0: the header's own rows, padded to 4 bytes). S_FALSE past the last frame; E_INVALIDARG
    // for another depth or a size of 0.
    virtual HRESULT STDMETHODCALLTYPE ReadFrameBits(ULONGLONG index, const BITMAPINFOHEADER* format, void* bits,
                                                    LONG stride) = 0;
};

struct IKwRenderFile : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetFormat(WAVEFORMATEX* format) = 0;
    // Frames in the render format (little-endian PCM or float).
    virtual HRESULT STDMETHODCALLTYPE WriteFrames(const void* frames, DWORD count) = 0;
    // Completes the headers and closes the file; further writes fail.
    virtual HRESULT STDMETHODCALLTYPE Close() = 0;
    // A stream the target reads itself as it writes, added before the first write, with its
    // index among the file's streams: a video stream (IKwReadVideoStream) whose frames it takes
    // one by one alongside the audio pushed through WriteFrames, and the rest once the audio
    // ends (at Close). E_NOINTERFACE for a kind of stream the target does not write.
    virtual HRESULT STDMETHODCALLTYPE AddStream(DWORD index, IUnknown* stream) = 0;
};

// --- Manager side ---
struct IKwFileClassEnum : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Next(DWORD count, IUnknown** objects, DWORD* fetched) = 0;  // 3
    virtual HRESULT STDMETHODCALLTYPE Skip(DWORD count) = 0;
    virtual HRESULT STDMETHODCALLTYPE Reset() = 0;
    virtual HRESULT STDMETHODCALLTYPE Clone(IKwFileClassEnum** clone) = 0;
    virtual HRESULT STDMETHODCALLTYPE Unused7(DWORD, DWORD, DWORD, DWORD, DWORD, DWORD) = 0;
    virtual DWORD STDMETHODCALLTYPE GetCount() = 0;  // 8
    virtual void STDMETHODCALLTYPE DeletingDestructor(DWORD flags) = 0;
    virtual tKWFIOCLASS* STDMETHODCALLTYPE GetClassSlot(tKWFIOPLUGIN* record) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetClassIid(GUID* iid) = 0;
    virtual HRESULT STDMETHODCALLTYPE Build(IKwFileIOManager* manager, DWORD filterMode, const GUID* filterList,
                                            DWORD filterCount, DWORD a, DWORD b, DWORD c, struct tKWLIST* records) = 0;
};

struct IKwFioPluginEnum : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Next(DWORD count, tKWFIOPLUGININFO* infos, DWORD* fetched) = 0;
    virtual HRESULT STDMETHODCALLTYPE Skip(DWORD count) = 0;
    virtual HRESULT STDMETHODCALLTYPE Reset() = 0;
    virtual HRESULT STDMETHODCALLTYPE Clone(IKwFioPluginEnum** clone) = 0;
    virtual HRESULT STDMETHODCALLTYPE FindByClsid(const GUID* clsid, tKWFIOPLUGININFO* info) = 0;
    virtual HRESULT STDMETHODCALLTYPE Unused8(DWORD) = 0;
    virtual DWORD STDMETHODCALLTYPE GetCount() = 0;
    virtual void STDMETHODCALLTYPE DeletingDestructor(DWORD flags) = 0;
};

struct IKwFileIOManager : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetReaderClassList(IKwFileClassEnum** out) = 0;    // 3
    virtual HRESULT STDMETHODCALLTYPE GetRendererClassList(IKwFileClassEnum** out) = 0;  // 4
    virtual DWORD STDMETHODCALLTYPE GetReaderCount() = 0;                                // 5
    virtual DWORD STDMETHODCALLTYPE GetRendererCount() = 0;                              // 6
    virtual HRESULT STDMETHODCALLTYPE InitDefault(DWORD filterMode) = 0;                 // 7
    virtual HRESULT STDMETHODCALLTYPE Shutdown() = 0;                                    // 8
    virtual HRESULT STDMETHODCALLTYPE GetReservedWord(DWORD* word) = 0;                  // 9
    virtual HRESULT STDMETHODCALLTYPE FindReaderForHandle(HANDLE file, const WCHAR* name, DWORD* index) = 0;
    virtual HRESULT STDMETHODCALLTYPE FindReaderForName(const WCHAR* name, DWORD* index) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateReaderById(IKwReadFileClass** out, DWORD index) = 0;      // 12
    virtual HRESULT STDMETHODCALLTYPE CreateRendererById(IKwRenderFileClass** out, DWORD index) = 0;  // 13
    virtual HRESULT STDMETHODCALLTYPE CreateReaderByClsid(IKwReadFileClass** out, const GUID* clsid) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateRendererByClsid(IKwRenderFileClass** out, const GUID* clsid) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateDefaultReader(IKwReadFileClass** out) = 0;       // 16
    virtual HRESULT STDMETHODCALLTYPE SetDefaultReader(IKwReadFileClass* reader) = 0;        // 17
    virtual HRESULT STDMETHODCALLTYPE CreateDefaultRenderer(IKwRenderFileClass** out) = 0;   // 18
    virtual HRESULT STDMETHODCALLTYPE SetDefaultRenderer(IKwRenderFileClass* renderer) = 0;  // 19
    virtual HRESULT STDMETHODCALLTYPE FindReaderByExtension(IKwReadFileClass** out, const WCHAR* ext) = 0;
    virtual HRESULT STDMETHODCALLTYPE FindRendererByExtension(IKwRenderFileClass** out, const WCHAR* ext) = 0;
    virtual HRESULT STDMETHODCALLTYPE OpenFile(const WCHAR* path, IKwMediaFile** out) = 0;  // 22
    virtual HRESULT STDMETHODCALLTYPE ForwardToRenderer(IKwRenderFileClass* renderer) = 0;  // 23
    virtual HRESULT STDMETHODCALLTYPE LoadTemplate(IKwRenderFileClass* renderer, IStream* stream,
                                                   const char* name) = 0;  // 24
    virtual HRESULT STDMETHODCALLTYPE SelectTemplateByName(IKwRenderFileClass* renderer, const char* name,
                                                           DWORD* index) = 0;                              // 25
    virtual HRESULT STDMETHODCALLTYPE DeleteTemplate(IKwRenderFileClass* renderer, const char* name) = 0;  // 26
    virtual HRESULT STDMETHODCALLTYPE SaveTemplate(IKwRenderFileClass* renderer, IStream* stream,
                                                   DWORD unused) = 0;  // 27
    virtual HRESULT STDMETHODCALLTYPE Unused28(DWORD) = 0;             // 28
    virtual HRESULT STDMETHODCALLTYPE SetRendererSourceFormat(DWORD renderer, const WAVEFORMATEX* wfx, DWORD audioValue,
                                                              const BYTE* audioSettings, const BYTE* videoHeader,
                                                              DWORD videoValue, const BYTE* videoSettings,
                                                              DWORD unused) = 0;           // 29
    virtual HRESULT STDMETHODCALLTYPE GetTemplateCount(DWORD renderer, DWORD* count) = 0;  // 30
    virtual HRESULT STDMETHODCALLTYPE SelectTemplate(DWORD renderer, DWORD index) = 0;     // 31
    virtual HRESULT STDMETHODCALLTYPE GetTemplateName(DWORD renderer, DWORD index, WCHAR* buffer,
                                                      DWORD length) = 0;  // 32
    virtual HRESULT STDMETHODCALLTYPE GetTemplateDescription(DWORD renderer, DWORD index, WCHAR* buffer,
                                                             DWORD length) = 0;  // 33
    virtual HRESULT STDMETHODCALLTYPE EditTemplate(DWORD renderer, HWND parent, DWORD* templateIndex, DWORD c1,
                                                   DWORD c2, DWORD c3, DWORD c4, DWORD s1, DWORD s2, DWORD c5,
                                                   IUnknown* provider) = 0;                                 // 34
    virtual HRESULT STDMETHODCALLTYPE GetTemplateVersion(DWORD renderer, DWORD index, DWORD* version) = 0;  // 35
    virtual LONG STDMETHODCALLTYPE GetTemplateProperty(DWORD renderer, DWORD index, DWORD id, void* buffer,
                                                       DWORD size) = 0;                         // 36
    virtual HRESULT STDMETHODCALLTYPE DeleteUntitledTemplates(DWORD renderer, char* name) = 0;  // 37
    virtual void STDMETHODCALLTYPE DeletingDestructor(DWORD flags) = 0;                         // 38
    virtual HRESULT STDMETHODCALLTYPE Init(const tKWFIOOPTIONS* options) = 0;                   // 39
    virtual HRESULT STDMETHODCALLTYPE SetTempFolder(const WCHAR* folder) = 0;                   // 40
    virtual HRESULT STDMETHODCALLTYPE GetTempFolder(WCHAR* buffer, DWORD length) = 0;           // 41
};

struct IKwFioFormatRecords : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE AllocFormatRecord(tKWFIOFORMAT** out) = 0;
    virtual HRESULT STDMETHODCALLTYPE FreeFormatRecord(tKWFIOFORMAT* record) = 0;
    virtual HRESULT STDMETHODCALLTYPE CopyFormatRecord(tKWFIOFORMAT* dest, const tKWFIOFORMAT* src) = 0;
    virtual HRESULT STDMETHODCALLTYPE ReadFormatRecord(tKWFIOFORMAT* record, IStream* stream, DWORD maxVersion) = 0;
    virtual HRESULT STDMETHODCALLTYPE WriteFormatRecord(const tKWFIOFORMAT* record, IStream* stream) = 0;
    virtual void* STDMETHODCALLTYPE AllocBlock(UINT flags, SIZE_T size) = 0;
    virtual void STDMETHODCALLTYPE FreeBlock(void* block) = 0;
};

struct IKwFioSettings : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE MetricExists(LONG id, DWORD type) = 0;
    virtual LONG STDMETHODCALLTYPE GetMetric(LONG id) = 0;
    virtual LONG STDMETHODCALLTYPE GetMetricEx(LONG id, LONG minimum, LONG maximum, LONG def) = 0;
    virtual BOOL STDMETHODCALLTYPE GetMetricBool(LONG id, BOOL def) = 0;
    virtual DWORD STDMETHODCALLTYPE GetMetricBinary(LONG id, void* buffer, DWORD size) = 0;
    virtual int STDMETHODCALLTYPE GetMetricString(LONG id, WCHAR* buffer, DWORD length) = 0;
    virtual int STDMETHODCALLTYPE GetMetricStringEx(LONG id, WCHAR* buffer, DWORD length, const WCHAR* def,
                                                    BOOL keepEmpty) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetMetric(LONG id, DWORD value) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetMetricBinary(LONG id, const void* bytes, DWORD size) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetMetricString(LONG id, const WCHAR* text) = 0;
    virtual HRESULT STDMETHODCALLTYPE DeleteMetric(LONG id, DWORD type) = 0;
};

struct IKwFioPluginQuery : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE IsPluginRegistered(const GUID* clsid) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetPluginEnum(IKwFioPluginEnum** out) = 0;
    virtual HRESULT STDMETHODCALLTYPE FindPluginInfo(const GUID* clsid, tKWFIOPLUGININFO* info) = 0;
};

struct IKwFioNetPaths : IUnknown {
    virtual BOOL STDMETHODCALLTYPE IsNetPath(const WCHAR* path) = 0;
    virtual BOOL STDMETHODCALLTYPE IsNetExtension(const WCHAR* path) = 0;
    virtual HRESULT STDMETHODCALLTYPE OpenNetFile(const WCHAR* path, DWORD a, IUnknown* callback, DWORD b) = 0;
};

struct IKwFioReaderOptions : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE SetOption(DWORD value) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetOption(DWORD* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE ApplyToFile(const WCHAR* path) = 0;
    virtual HRESULT STDMETHODCALLTYPE Unused6() = 0;
    virtual HRESULT STDMETHODCALLTYPE Unused7() = 0;
};

struct IKwFioTemplateFormat : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetTemplateFormat(IKwRenderFileClass* renderer, DWORD index,
                                                        tKWFIOFORMAT* record) = 0;
    virtual HRESULT STDMETHODCALLTYPE FindTemplateByName(IKwRenderFileClass* renderer, const WCHAR* name,
                                                         DWORD* index) = 0;
    virtual HRESULT STDMETHODCALLTYPE UseTemplate5(IKwRenderFileClass* renderer, DWORD index, ULONG_PTR a, ULONG_PTR b,
                                                   ULONG_PTR c) = 0;
    virtual HRESULT STDMETHODCALLTYPE UseTemplate6(IKwRenderFileClass* renderer, DWORD index, ULONG_PTR a, ULONG_PTR b,
                                                   ULONG_PTR c) = 0;
};

// A renderer's own view of its built-in templates' formats (asked by GetTemplateFormat).
struct IKwFioRendererTemplateFormat : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetBuiltinFormat(tKWFIOFORMAT* record, DWORD index) = 0;
};
// What a renderer does with a template's format (operations 5 and 6 of the template interface).
struct IKwFioRendererTemplateUse : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Use3(tKWFIOFORMAT* record, ULONG_PTR a, ULONG_PTR b, ULONG_PTR c) = 0;
    virtual HRESULT STDMETHODCALLTYPE Use4(tKWFIOFORMAT* record, ULONG_PTR a, ULONG_PTR b, ULONG_PTR c) = 0;
};

struct IKwFioEditFiles : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE OpenForEdit(const WCHAR* path, IUnknown** out, DWORD access, DWORD share) = 0;
};

struct IKwFioReaderLookup : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE OpenWithLoadedReader(const WCHAR* path, IKwMediaFile** out) = 0;
};

struct IKwFileTypeList : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE AddClasses(const GUID* list, DWORD count, DWORD role, DWORD flags) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetStreamTypeFilter(DWORD exact, DWORD mask) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetRequiredRole(DWORD access) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetExtensionsOnly(DWORD on) = 0;
    virtual HRESULT STDMETHODCALLTYPE AddItem(const char* extensions, const char* description, DWORD id, LONG index,
                                              DWORD flags, const GUID* clsid) = 0;
    virtual HRESULT STDMETHODCALLTYPE AddAllSupported(const char* description, DWORD id, LONG index, DWORD flags,
                                                      const GUID* clsid) = 0;
    virtual HRESULT STDMETHODCALLTYPE SortByDescription(DWORD descending) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetFilter(char* buffer, DWORD* size, DWORD* ids, DWORD* count) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetReserved(DWORD a, DWORD b) = 0;
    virtual HRESULT STDMETHODCALLTYPE Clear() = 0;
    virtual HRESULT STDMETHODCALLTYPE GetItem(tKWFILETYPEINFO* out, LONG index) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetCount(DWORD* count) = 0;
    virtual void STDMETHODCALLTYPE DeletingDestructor(DWORD flags) = 0;
};

// --- Property pages of a renderer's custom settings ---
// A renderer's pages (its operation 28) are property pages with two further operations: the
// render context the settings frame was opened with, and re-reading the renderer's settings
// after the frame selected, saved or deleted a template.
struct IKwRenderPropertyPage : IPropertyPage {
    virtual HRESULT STDMETHODCALLTYPE SetRenderContext(DWORD c1, DWORD c2, DWORD c3, DWORD c4, DWORD c5) = 0;  // 14
    virtual HRESULT STDMETHODCALLTYPE ReloadSettings() = 0;                                                    // 15
};

// The optional second source of pages of the settings frame: pages of its own and a settings
// state block of a fixed size kept per template name. The program passes none.
struct IKwTemplatePageProvider : IUnknown {
    // 3: the state stored for a template name; S_OK when there is one.
    virtual HRESULT STDMETHODCALLTYPE GetState(const char* name, void* state, DWORD size) = 0;
    // 4: stores the state for a template name.
    virtual HRESULT STDMETHODCALLTYPE StoreState(const char* name, const void* state, DWORD size) = 0;
    // 5: forgets what is kept for a template name.
    virtual HRESULT STDMETHODCALLTYPE DropName(IKwRenderFileClass* renderer, const char* name) = 0;
    // 6 and 7: the provider's pages for a renderer.
    virtual DWORD STDMETHODCALLTYPE GetPageCount(IKwRenderFileClass* renderer) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetPage(IKwRenderFileClass* renderer, DWORD index, IUnknown** page) = 0;
    // 8: the current state; with a null state only its size.
    virtual HRESULT STDMETHODCALLTYPE GetCurrentState(void* state, DWORD* size) = 0;
    // 9: makes a state current.
    virtual HRESULT STDMETHODCALLTYPE ApplyState(const void* state, DWORD size) = 0;
    virtual HRESULT STDMETHODCALLTYPE Unused10() = 0;
    // 11: the state of a template that has none stored.
    virtual HRESULT STDMETHODCALLTYPE GetDefaultState(void* state, DWORD size) = 0;
};
DEFINE_GUID(IID_IKwTemplatePageProvider, 0x5C0E3B43, 0x2F7A, 0x4D1E, 0x9B, 0x60, 0x71, 0x3E, 0x4A, 0x2D, 0x8C, 0x15);
