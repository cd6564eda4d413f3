// The spread: the kernel's grid control ("KwKrn_Spread_Class"). It keeps no cell data of its
// own; a data source (tKWSPREADDATA: caller words and eleven operations) answers every question
// about rows, cells, editing and the clipboard. The control lays out and paints headers, rows and
// cells (check boxes, images, hosted faders, spinners and trackbars), keeps the selection
// (current cell, anchor, ranges), moves it by keyboard and mouse, edits a cell in place and
// passes clipboard and undo commands to the data source. Owners drive it with the KWSPRM_
// messages and hear from it through WM_NOTIFY (KWSPRN_ codes). UI thread only.
#pragma once

#include <cstddef>

#include "kernel/controls/kwcontrols.h"

constexpr char KWSPREADEDIT_CLASSNAME[] = "KwSpreadEdit";

// A row or column of 0xFFFF names a header strip (a whole column or a whole row).
constexpr DWORD KWSPREAD_HEADER = 0xFFFF;

// One selection range; the first corner is the anchor, the second the free end.
struct tKWSPREADRANGE {
    DWORD firstRow, firstColumn, lastRow, lastColumn;
};

struct tKWSPREADDATA;

// Called by a hosted control's column with a new value; writes its text (size 260).
using KWSPREADVALUETEXT = void (*)(tKWSPREADDATA* data, DWORD row, int value, char* text, int size);

// What a column hosts in each of its cells. The words are pointer-sized so that the callback
// and the image list fit; word[0] to word[6] are the description's words 5 to 11:
//  fader:    minimum, maximum, default, fader style, value text width, value-to-text callback
//  spinner:  minimum, maximum, spinner style, strip width, line step, page step, callback
//  trackbar: minimum, maximum, default, trackbar style, value text width, fill value, callback
//  image buttons: flags, image list, image width, unused, image index
struct tKWSPREADCTRLDESC {
    LONG_PTR reserved1;
    LONG_PTR kind;  // KWSPREADCTRL_
    LONG_PTR reserved3, reserved4;
    LONG_PTR word[7];
};
constexpr LONG_PTR KWSPREADCTRL_FADER = 1;
constexpr LONG_PTR KWSPREADCTRL_SPINNER = 2;
constexpr LONG_PTR KWSPREADCTRL_IMAGEBUTTONS = 3;
constexpr LONG_PTR KWSPREADCTRL_TRACKBAR = 4;

// One column. width: >= 0 in eighths of the digit "0"; < 0 a share (thousandths) of the space
// left over. pixelWidth is computed by the control.
struct _spreadcol {
    SHORT width;
    SHORT pixelWidth;
    WORD format;      // KWSPCF_
    WORD nameOffset;  // of the header text in the names block
    DWORD dataIndex;  // free for the data source
    const tKWSPREADCTRLDESC* controls;
};
constexpr WORD KWSPCF_ALIGNMASK = 0x0003;  // 1 left, 3 centred, 0 or 2 right
constexpr WORD KWSPCF_LEFT = 0x0001;
constexpr WORD KWSPCF_CENTER = 0x0003;
constexpr WORD KWSPCF_STRETCH = 0x0004;
constexpr WORD KWSPCF_GRAYHEADER = 0x0008;
constexpr WORD KWSPCF_IMAGEBUTTON = 0x0100;
constexpr WORD KWSPCF_CHECKBOX = 0x1000;
constexpr WORD KWSPCF_BITMAP = 0x2000;
constexpr WORD KWSPCF_CANEDIT = 0x4000;  // editable when CanEditCell answers 1
constexpr WORD KWSPCF_EDIT = 0x8000;

// The column set of KWSPRM_SETCOLUMNS / KWSPRM_GETCOLUMNS. The names block holds the
// NUL-terminated header texts; namesSize is its size in bytes (0: the block is `count` texts one
// after the other). A name offset outside the block reads as an empty header.
struct tKWSPREADCOLSET {
    DWORD count;
    DWORD capacity;
    DWORD frozen;
    _spreadcol* columns;
    const char* names;
    DWORD namesSize;
};

// A cell as GetCellText, GetRowInfo and GetRowHeaderText return it.
struct tKWSPREADCELL {
    char* text;
    DWORD length;
    DWORD size;
    WORD format;  // bits 0-1 replace the column's alignment with state bit 0
    WORD state;   // KWSPCS_
    COLORREF color;
    HFONT font;
    HANDLE bitmap;  // bitmap, or image list for image-button cells
    int imageWidth;
    int imageHeight;
    int value;  // hosted control position; image buttons: up image low, down image high
};
constexpr WORD KWSPCS_ALIGN = 0x0001;
constexpr WORD KWSPCS_COLOR = 0x0002;
constexpr WORD KWSPCS_FONT = 0x0004;
constexpr WORD KWSPCS_CHECKBOX = 0x0008;
constexpr WORD KWSPCS_INACTIVE = 0x0100;
constexpr WORD KWSPCS_PUSHED = 0x0200;
constexpr WORD KWSPCS_CHECKED = 0x0400;
constexpr WORD KWSPCS_RADIO = 0x2000;

// The data-source operations; `data` is always the control's own copy of the record.
struct tKWSPREADDATA {
    using GetRowCountProc = DWORD (*)(tKWSPREADDATA* data);
    using GetCellTextProc = tKWSPREADCELL* (*)(tKWSPREADDATA* data, DWORD row, DWORD column, int purpose);
    using CanEditCellProc = int (*)(tKWSPREADDATA* data, DWORD row, DWORD column, int purpose);
    using SetCellTextProc = UINT (*)(tKWSPREADDATA* data, DWORD row, DWORD column, int purpose, const char* text);
    using GetRowInfoProc = tKWSPREADCELL* (*)(tKWSPREADDATA* data, DWORD row);
    using GetClipFormatsProc = int (*)(tKWSPREADDATA* data, const tKWSPREADRANGE* range, UINT* formats,
                                       int capacity, UINT command);
    using ClipCommandProc = LONG_PTR (*)(tKWSPREADDATA* data, const tKWSPREADRANGE* range, const UINT* format,
                                         const void* paste, UINT command);
    using GetRowHeaderTextProc = tKWSPREADCELL* (*)(tKWSPREADDATA* data, DWORD row, DWORD column, int purpose);
    using KeyFilterProc = int (*)(tKWSPREADDATA* data, const tKWSPREADRANGE* range, UINT message, WPARAM key,
                                  LPARAM keyData);
    using GetCellUpdateProc = UINT (*)(tKWSPREADDATA* data, DWORD row, DWORD column);
    using GetBestWidthProc = int (*)(tKWSPREADDATA* data, DWORD column);

    void* context;  // the caller's object
    LONG_PTR user2, user3;
    DWORD rowCount;  // the default GetRowCount's answer; the control stores the last count here
    LONG_PTR user5, user6, user7, user8;
    HWND window;  // written by the control
    LONG_PTR user10, user11, user12, user13, user14;
    GetRowCountProc GetRowCount;
    GetCellTextProc GetCellText;
    CanEditCellProc CanEditCell;
    SetCellTextProc SetCellText;
    GetRowInfoProc GetRowInfo;
    GetClipFormatsProc GetClipFormats;
    ClipCommandProc ClipCommand;
    GetRowHeaderTextProc GetRowHeaderText;
    KeyFilterProc KeyFilter;
    GetCellUpdateProc GetCellUpdate;
    GetBestWidthProc GetBestWidth;
    char* textBuffer;  // the control's 512-byte buffer
    tKWSPREADCELL cell;
};

// Every word that may hold a pointer (the context, the window, the operations, the text buffer,
// a hosted column's image list and callback) is pointer-sized, so the records hold on 64 bits.
static_assert(sizeof(tKWSPREADCTRLDESC) == 11 * sizeof(LONG_PTR), "eleven pointer-sized words");
static_assert(sizeof(tKWSPREADDATA::context) == sizeof(void*) && sizeof(tKWSPREADDATA::window) == sizeof(void*) &&
                  sizeof(tKWSPREADDATA::user10) == sizeof(void*) && sizeof(tKWSPREADDATA::textBuffer) == sizeof(void*),
              "pointer words of the data source");
static_assert(offsetof(tKWSPREADDATA, GetBestWidth) - offsetof(tKWSPREADDATA, GetRowCount) == 10 * sizeof(void*),
              "eleven operations, one pointer each, in order");

// The data of a paste: the locked clipboard block and its size in bytes. The block may come
// from another program: it is read within `size` only and need not end with a terminator.
struct tKWSPREADPASTE {
    const void* data;
    SIZE_T size;
};

// Purposes of the data-source calls.
constexpr int KWSPP_DISPLAY = 0;
constexpr int KWSPP_HEADERIMAGE = 1;
constexpr int KWSPP_EDIT = 3;

// Update flags (SetCellText, ClipCommand, GetCellUpdate, KWSPRM_UPDATECELL).
constexpr UINT KWSPU_CELL = 0x01;
constexpr UINT KWSPU_ROW = 0x02;
constexpr UINT KWSPU_COLUMN = 0x04;
constexpr UINT KWSPU_ROWCOUNT = 0x08;
constexpr UINT KWSPU_FROMLEFT = 0x20;
constexpr UINT KWSPU_FROMTOP = 0x40;
constexpr UINT KWSPU_ASKCELLS = 0x80;

struct tKWSPREADNOTIFY {
    NMHDR hdr;
    DWORD row, column;
    int x, y;
};
// Column drags: the record above followed by the dragged column and 1.
struct tKWSPREADNOTIFYCOL {
    tKWSPREADNOTIFY base;
    DWORD draggedColumn;
    DWORD one;
};

constexpr UINT KWSPRN_CURCELLCHANGED = 1;
constexpr UINT KWSPRN_CHANGED = 2;
constexpr UINT KWSPRN_RCLICK = 3;
constexpr UINT KWSPRN_DBLCLK = 4;
constexpr UINT KWSPRN_SETFOCUS = 5;
constexpr UINT KWSPRN_KILLFOCUS = 6;
constexpr UINT KWSPRN_EDITCOMMITTED = 7;
constexpr UINT KWSPRN_CMDDONE = 8;
constexpr UINT KWSPRN_ROWHDRDBLCLK = 9;
constexpr UINT KWSPRN_COLHDRDBLCLK = 10;
constexpr UINT KWSPRN_SELCHANGED = 11;
constexpr UINT KWSPRN_ROWMOVED = 13;
constexpr UINT KWSPRN_COLUMNMOVED = 14;
constexpr UINT KWSPRN_CONTEXTMENU = 15;
constexpr UINT KWSPRN_BEGINEDIT = 16;
constexpr UINT KWSPRN_HEADERCLICK = 17;
constexpr UINT KWSPRN_PRESSIN = 18;
constexpr UINT KWSPRN_PRESSOUT = 19;
constexpr UINT KWSPRN_PRESSED = 20;
constexpr UINT KWSPRN_PRESSEDMOVED = 21;
constexpr UINT KWSPRN_BEGINDRAG = 22;
constexpr UINT KWSPRN_BEGINRDRAG = 23;
constexpr UINT KWSPRN_ROWSEPARATOR = 24;

// Style (low 16 bits of the window style, kept by the control).
constexpr DWORD KWSPS_KEEPCURRECT = 0x0001;
constexpr DWORD KWSPS_ASKEDITALL = 0x0002;
constexpr DWORD KWSPS_EDIT = 0x0004;
constexpr DWORD KWSPS_SIZECOLUMNS = 0x0008;
constexpr DWORD KWSPS_CELLUNIT = 0x0010;
constexpr DWORD KWSPS_ROWUNIT = 0x0020;
constexpr DWORD KWSPS_COLUMNUNIT = 0x0040;
constexpr DWORD KWSPS_TOOLTIPS = 0x0080;
constexpr DWORD KWSPS_MULTIROW = 0x0100;
constexpr DWORD KWSPS_MULTICOLUMN = 0x0200;
constexpr DWORD KWSPS_DRAGROWS = 0x0400;
constexpr DWORD KWSPS_DRAGCOLUMNS = 0x0800;
constexpr DWORD KWSPS_HGRID = 0x1000;
constexpr DWORD KWSPS_VGRID = 0x2000;
constexpr DWORD KWSPS_SOLIDGRID = 0x4000;
constexpr DWORD KWSPS_LASTCOLUMNFILLS = 0x8000;

// Extended style (KWSPRM_SETEXSTYLE).
constexpr DWORD KWSPXS_DRAGCURSOR = 0x01;
constexpr DWORD KWSPXS_DRAGSELECTION = 0x02;
constexpr DWORD KWSPXS_LISTMODE = 0x04;
constexpr DWORD KWSPXS_MULTIRANGE = 0x08;
constexpr DWORD KWSPXS_CLICKACTIVATES = 0x10;
constexpr DWORD KWSPXS_NOFIT = 0x20;
constexpr DWORD KWSPXS_ROWSEPARATORS = 0x40;

// Private messages.
constexpr UINT KWSPRM_SETUSERFLAG = 1029;
constexpr UINT KWSPRM_MOVECOLUMNS = 1031;
constexpr UINT KWSPRM_GETCOLUMNCOUNT = 1032;
constexpr UINT KWSPRM_GETCOLUMNS = 1034;
constexpr UINT KWSPRM_SETCOLUMNS = 1035;
constexpr UINT KWSPRM_GETSELECTION = 1038;
constexpr UINT KWSPRM_SETCURCELL = 1039;
constexpr UINT KWSPRM_GETCURRENTTEXT = 1040;
constexpr UINT KWSPRM_SETCURRENTTEXT = 1041;
constexpr UINT KWSPRM_GETROWINFO = 1042;
constexpr UINT KWSPRM_GETEDITCMDS = 1043;
constexpr UINT KWSPRM_GETLAYOUT = 1044;
constexpr UINT KWSPRM_NOTIFY = 1045;
constexpr UINT KWSPRM_GETDATA = 1048;
constexpr UINT KWSPRM_SETDATA = 1049;
constexpr UINT KWSPRM_REFRESHROWS = 1050;
constexpr UINT KWSPRM_GETROWCOUNT = 1051;
constexpr UINT KWSPRM_GETTOPROW = 1052;
constexpr UINT KWSPRM_SETTOPROW = 1053;
constexpr UINT KWSPRM_CANUNDO = 1054;
constexpr UINT KWSPRM_UNDO = 1055;
constexpr UINT KWSPRM_GETFROZENCOLS = 1056;
constexpr UINT KWSPRM_SETFROZENCOLS = 1057;
constexpr UINT KWSPRM_INVALIDATECELL = 1058;
constexpr UINT KWSPRM_GETEDITWND = 1059;
constexpr UINT KWSPRM_GETNOTIFYWND = 1060;
constexpr UINT KWSPRM_SETNOTIFYWND = 1061;
constexpr UINT KWSPRM_GETVIEWSTATE = 1062;
constexpr UINT KWSPRM_SETVIEWSTATE = 1063;
constexpr UINT KWSPRM_GETSELEND = 1064;
constexpr UINT KWSPRM_EXTENDSEL = 1065;
constexpr UINT KWSPRM_GETCELLINFO = 1066;
constexpr UINT KWSPRM_SETCELLTEXT = 1067;
constexpr UINT KWSPRM_FITCOLUMNS = 1068;
constexpr UINT KWSPRM_SETLAYOUTSIZE = 1069;
constexpr UINT KWSPRM_SETDLGCODE = 1070;
constexpr UINT KWSPRM_BEGINEDIT = 1071;
constexpr UINT KWSPRM_ENDEDIT = 1072;
constexpr UINT KWSPRM_UPDATECELL = 1073;
constexpr UINT KWSPRM_CANEDITCELL = 1074;
constexpr UINT KWSPRM_HITTEST = 1075;
constexpr UINT KWSPRM_REFRESHFROMROW = 1076;
constexpr UINT KWSPRM_GETSTYLE = 1077;
constexpr UINT KWSPRM_SETSTYLE = 1078;
constexpr UINT KWSPRM_SETLAYOUT = 1079;
constexpr UINT KWSPRM_SUSPEND = 1080;
constexpr UINT KWSPRM_INVALIDATERANGE = 1081;
constexpr UINT KWSPRM_ENSUREVISIBLE = 1082;
constexpr UINT KWSPRM_SETSORT = 1083;
constexpr UINT KWSPRM_SETEXSTYLE = 1084;
constexpr UINT KWSPRM_GETRANGES = 1085;
constexpr UINT KWSPRM_GETRANGECOUNT = 1086;
constexpr UINT KWSPRM_SETRANGES = 1087;
constexpr UINT KWSPRM_GETSELSTATE = 1088;
constexpr UINT KWSPRM_SETSELSTATE = 1089;
constexpr UINT KWSPRM_GETIDEALSIZE = 1090;
constexpr UINT KWSPRM_SETSCROLLMODE = 1091;
constexpr UINT KWSPRM_FREECONTROLS = 1092;
constexpr UINT KWSPRM_GETROWHEIGHT = 1093;
constexpr UINT KWSPRM_ENABLESCROLLBAR = 2024;
constexpr UINT KWSPRM_CMD_REDO = 2025;
constexpr UINT KWSPRM_CMD_SELECTALL = 32521;

// KWSPRM_SETLAYOUT / KWSPRM_SETLAYOUTSIZE / KWSPRM_GETLAYOUT.
struct tKWSPREADLAYOUT {
    DWORD options;  // KWSPLO_
    int rowNumberHint;
    int rowHeaderWidth;     // out
    int columnHeaderHeight;  // out
    int rowHeaderDigits;    // negative: automatic
    int extraRowHeaderWidth;
    int extraRowHeight;
};
constexpr DWORD KWSPLO_NONEWROW = 1;
constexpr DWORD KWSPLO_NEWROW = 2;
constexpr DWORD KWSPLO_DIGITSFOLLOWCOUNT = 4;
constexpr DWORD KWSPLO_NOCOLUMNHEADER = 8;

struct tKWSPREADVIEWSTATE {
    DWORD firstRow, firstColumn, lastRow, lastColumn, topRow, firstScrolledColumn;
};

struct tKWSPREADSELSTATE {
    DWORD topRow, firstScrolledColumn, anchorRow, anchorColumn, currentRow, currentColumn;
    DWORD rangeCount;  // or the array's capacity
    tKWSPREADRANGE* ranges;
};

struct tKWSPREADCELLINFO {
    DWORD row, column;
    const char* text;  // out
    DWORD length;      // out
    DWORD unused1;
    const char* rowText;  // out
    DWORD rowLength;      // out
    DWORD unused2;
    WORD filled;
    int purpose;
};

// Registers "KwSpreadEdit" (once per instance) and the spread class; the kernel's control
// registration calls it with KWSPREAD_CLASSNAME.
KWAPI BOOL SpreadInitialize(HMODULE module, LPCSTR className);
KWAPI BOOL SpreadTerminate(HMODULE module, LPCSTR className);
