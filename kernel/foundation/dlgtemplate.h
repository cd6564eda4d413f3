// Dialog templates built in memory from descriptions (plain and extended form), read from
// the language module's resources, and mapped back from a template into a description.
// Texts in descriptions are a string id of the language module (below 0x10000) or a pointer
// to ANSI text; classes and menus an ordinal (below 0x10000) or a name.
#pragma once

#include "kernel/foundation/kwbase.h"
#include "platform/dialog.h"

struct tKWLANG;
using HKWLANG = tKWLANG*;

struct tKWDLGDESC {
    DWORD style;
    DWORD exStyle;
    WORD count;
    short x, y, cx, cy;
    WORD menu;         // resource ordinal, 0 none
    WORD windowClass;  // ordinal, 0 none
    LPCSTR caption;
    WORD pointSize;
    LPCSTR face;  // 0: "MS Sans Serif" at 8 points
};

struct tKWDLGITEMDESC {
    DWORD style;
    DWORD exStyle;
    short x, y, cx, cy;
    WORD id;
    LPCSTR itemClass;  // below 0x10000: a predefined class ordinal (0x80 button ...)
    LPCSTR text;       // 0 none
};

struct tKWDLGDESCEX {
    DWORD helpId;
    DWORD exStyle;
    DWORD style;
    WORD count;
    short x, y, cx, cy;
    LPCSTR menu;         // 0 none, ordinal, or name
    LPCSTR windowClass;  // the same form
    LPCSTR caption;
    WORD pointSize;
    WORD weight;
    BYTE italic;
    BYTE charset;
    LPCSTR face;  // 0: "MS Sans Serif", 8 points, weight 400, not italic, character set 1
};

struct tKWDLGITEMDESCEX {
    DWORD helpId;
    DWORD exStyle;
    DWORD style;
    short x, y, cx, cy;
    WORD id;
    LPCSTR itemClass;
    LPCSTR title;
    DWORD createSize;
    const void* createData;
};

// A template in a new locked block of the global heap (the caller frees it); at most 256
// controls; null when no memory.
KWAPI DLGTEMPLATE* KwCreateDialogTemplate(HKWLANG lang, const tKWDLGDESC* desc, const tKWDLGITEMDESC* items);
// Runs a modal dialog from a description (DialogBoxIndirectParamA over the template, freed
// afterwards): the dialog's result, or -1 when the template could not be made.
KWAPI INT_PTR KwDialogBoxFromDesc(HKWLANG lang, const tKWDLGDESC* desc, const tKWDLGITEMDESC* items, HWND owner,
                                  DLGPROC proc, LPARAM param);
KWAPI void* KwCreateDialogTemplateEx(HKWLANG lang, const tKWDLGDESCEX* desc, const tKWDLGITEMDESCEX* items,
                                     WORD* outSize);
KWAPI DWORD KwDialogTemplateFromRCID(HKWLANG lang, LPCSTR name, const void** out);
// A description (tKWDLGDESCEX, then one tKWDLGITEMDESCEX per control, then their texts) in one
// new locked block; returns the size of the records, 0 for bad arguments, a damaged template
// or no memory.
KWAPI DWORD KwMapDialogTemplate(const void* dialogTemplate, DWORD size, void** out);
