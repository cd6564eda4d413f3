// The kernel's file properties sheet: a modal sheet with one page holding a plain-text report
// of a media file (file-system facts, the chain of files it is made of, its streams with their
// formats and loop information, its summary items and the file-format plug-in that reads it),
// and the note names the report and the program share. UI thread.
#pragma once

#include <functional>
#include <string>

#include "kernel/foundation/kwbase.h"
#include "platform/com.h"
#include "platform/window.h"

struct IKwFileIOManager;
struct IKwMediaFile;

// The request; callers pass its size, and only as much of it as that size covers is read.
struct tKWFILEPROPINFO {
    DWORD mode;                  // 1: open only when the requested page exists
    DWORD pages;                 // bit 0 the report page; 0 counts as 1
    const char* path;            // the file's full path
    const char* caption;         // the sheet's caption
    IKwMediaFile* reader;        // already open on the file (one reference handed over), or null
    IKwFileIOManager* manager;   // opens a reader when none is given, and the chain's files
    ULONG_PTR reserved[10];
};
using tPKWFILEPROPINFO = tKWFILEPROPINFO*;

// Shows the sheet modally; 0. With mode 1 and no known page asked for, nothing is shown.
KWAPI int KwFileProperties(HWND owner, tKWFILEPROPINFO* request, DWORD size);

// The name of a MIDI note: 0 "None", above 127 "Error" (E_FAIL); otherwise C to B (H in German),
// sharps or flats, with the octave (note 60 is C4) when asked.
KWAPI HRESULT KwFormatNoteName(char* buffer, int note, BOOL withOctave, BOOL flats);

// The file-chain interface a media file may answer: the name of the file that follows it
// (empty when none).
DEFINE_GUID(IID_IKwFileChain, 0x7A1C2E51, 0x3B44, 0x4E0F, 0x9D, 0x2A, 0x51, 0x6C, 0x0B, 0x7E, 0x22, 0x91);
struct IKwFileChain : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetNextFile(WCHAR* buffer, DWORD length) = 0;
};

// Inside the kernel: the report the sheet shows (CR LF lines), and the value of its Attributes
// line.
std::string KwFileProps_Report(const tKWFILEPROPINFO* request);
// The same with the readers of the file and of its chain opened by `open` (null: none).
using KwFilePropsOpener = std::function<IKwMediaFile*(const std::string& path)>;
std::string KwFileProps_ReportWith(const tKWFILEPROPINFO* request, const KwFilePropsOpener& open);
std::string KwFileProps_AttributesText(DWORD attributes);
// The longest chain of files the report walks; a chain leading back to a file already listed
// ends at the repeated name.
constexpr int kKwFileChainLimit = 64;
// The largest summary text the report reads.
constexpr DWORD kKwSummaryTextLimit = 64 * 1024;
