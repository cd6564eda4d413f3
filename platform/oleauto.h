// Automation data of the COM runtime: length-prefixed UTF-16 strings (BSTR) and tagged
// values (VARIANT) as property bags and dispatch calls pass them between modules.
// A BSTR may hold embedded NULs; its length is the prefix, not the first NUL.
#pragma once

#include "platform/com.h"

using BSTR = OLECHAR*;
using VARTYPE = WORD;
using VARIANT_BOOL = SHORT;

#define VARIANT_TRUE (static_cast<VARIANT_BOOL>(-1))
#define VARIANT_FALSE (static_cast<VARIANT_BOOL>(0))

// Value types a VARIANT may hold here.
#define VT_EMPTY 0u
#define VT_NULL 1u
#define VT_I2 2u
#define VT_I4 3u
#define VT_R4 4u
#define VT_R8 5u
#define VT_BSTR 8u
#define VT_ERROR 10u
#define VT_BOOL 11u
#define VT_UNKNOWN 13u
#define VT_I1 16u
#define VT_UI1 17u
#define VT_UI2 18u
#define VT_UI4 19u
#define VT_I8 20u
#define VT_UI8 21u
#define VT_INT 22u
#define VT_UINT 23u

// VariantChangeType flags.
#define VARIANT_NOVALUEPROP 0x1u
#define VARIANT_ALPHABOOL 0x2u

struct VARIANT {
    VARTYPE vt;
    WORD wReserved1;
    WORD wReserved2;
    WORD wReserved3;
    union {
        LONGLONG llVal;
        ULONGLONG ullVal;
        LONG lVal;
        ULONG ulVal;
        INT intVal;
        UINT uintVal;
        SHORT iVal;
        USHORT uiVal;
        CHAR cVal;
        BYTE bVal;
        FLOAT fltVal;
        DOUBLE dblVal;
        VARIANT_BOOL boolVal;
        SCODE scode;
        BSTR bstrVal;
        IUnknown* punkVal;
    };
};
using VARIANTARG = VARIANT;
using LPVARIANT = VARIANT*;

#define V_VT(v) ((v)->vt)
#define V_BSTR(v) ((v)->bstrVal)
#define V_I4(v) ((v)->lVal)
#define V_BOOL(v) ((v)->boolVal)
#define V_UNKNOWN(v) ((v)->punkVal)

extern "C" {
// Strings. Lengths are in characters except where "Byte" is in the name; every string is
// followed by a NUL character that the length does not count. Null sources give null
// strings (SysAllocString) or uninitialised-but-zeroed room (the Len forms).
PLATFORM_API BSTR SysAllocString(const OLECHAR* text);
PLATFORM_API BSTR SysAllocStringLen(const OLECHAR* text, UINT length);
PLATFORM_API BSTR SysAllocStringByteLen(LPCSTR bytes, UINT length);
PLATFORM_API INT SysReAllocString(BSTR* string, const OLECHAR* text);
PLATFORM_API INT SysReAllocStringLen(BSTR* string, const OLECHAR* text, UINT length);
PLATFORM_API void SysFreeString(BSTR string);
PLATFORM_API UINT SysStringLen(BSTR string);
PLATFORM_API UINT SysStringByteLen(BSTR string);

// Values. VariantClear frees a BSTR and releases an interface it owns; VariantCopy makes
// an owned copy (a new BSTR, one more reference). Unknown types give DISP_E_BADVARTYPE.
PLATFORM_API void VariantInit(VARIANTARG* value);
PLATFORM_API HRESULT VariantClear(VARIANTARG* value);
PLATFORM_API HRESULT VariantCopy(VARIANTARG* destination, const VARIANTARG* source);
// Converts between the numeric types, VT_BOOL and VT_BSTR (decimal text with '.' as the
// point; booleans as "True"/"False" with VARIANT_ALPHABOOL, else -1/0). Out-of-range
// numbers give DISP_E_OVERFLOW, text that is no number DISP_E_TYPEMISMATCH; the
// destination is left unchanged on failure. Destination and source may be the same.
PLATFORM_API HRESULT VariantChangeType(VARIANTARG* destination, const VARIANTARG* source, USHORT flags, VARTYPE type);
}
