// VARIANT values: ownership (clear and copy) and conversion between the numeric types,
// booleans and strings. Used on property-bag and dispatch paths, not in loops; conversions
// go through one 64-bit/double intermediate and check the target's range.
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "platform/oleauto.h"

namespace {

bool IsKnownType(VARTYPE vt) {
    switch (vt) {
        case VT_EMPTY:
        case VT_NULL:
        case VT_I1:
        case VT_I2:
        case VT_I4:
        case VT_I8:
        case VT_INT:
        case VT_UI1:
        case VT_UI2:
        case VT_UI4:
        case VT_UI8:
        case VT_UINT:
        case VT_R4:
        case VT_R8:
        case VT_BOOL:
        case VT_ERROR:
        case VT_BSTR:
        case VT_UNKNOWN:
            return true;
        default:
            return false;
    }
}

// A source value reduced to one of three forms.
struct Number {
    // Tells which of s, u and r counts. Signed is the default, and ToNumber relies on that by
    // setting only s for signed sources, so it needs a fresh Number.
    enum Kind { Signed, Unsigned, Real } kind = Signed;
    LONGLONG s = 0;
    ULONGLONG u = 0;
    double r = 0;
};

// Reads a whole string as one number, trying signed, then unsigned, then real. Text left over
// after the number is a type mismatch, as is an empty or blank string.
HRESULT ParseNumber(BSTR text, Number* out) {
    // Only ASCII can be a number; narrow it and trim blanks around it.
    std::string s;
    const UINT len = SysStringLen(text);
    for (UINT i = 0; i < len; ++i) {
        // An embedded zero is refused too, since a BSTR carries its length and may contain one.
        if (text[i] > 0x7F || text[i] == 0) return DISP_E_TYPEMISMATCH;
        s.push_back(static_cast<char>(text[i]));
    }
    const size_t first = s.find_first_not_of(" \t");
    if (first == std::string::npos) return DISP_E_TYPEMISMATCH;
    s = s.substr(first, s.find_last_not_of(" \t") - first + 1);
    const char* b = s.data();
    const char* e = b + s.size();
    // from_chars doesn't accept a leading plus, so it is stepped over.
    if (*b == '+') ++b;
    if (b == e) return DISP_E_TYPEMISMATCH;
    {  // exact integers first, so 64-bit values keep every digit
        LONGLONG v = 0;
        auto [p, ec] = std::from_chars(b, e, v);
        if (ec == std::errc() && p == e) {
            out->kind = Number::Signed;
            out->s = v;
            return S_OK;
        }
        // Reached by values above the signed range: 9223372036854775808 fails as LONGLONG but fits
        // here.
        ULONGLONG uv = 0;
        auto [p2, ec2] = std::from_chars(b, e, uv);
        if (ec2 == std::errc() && p2 == e) {
            out->kind = Number::Unsigned;
            out->u = uv;
            return S_OK;
        }
    }
    // "1e3" arrives here because the integer parse stops at the "e"; it becomes 1000.0. from_chars
    // also reads "inf" and "nan", so a Real need not be finite.
    double d = 0;
    auto [p, ec] = std::from_chars(b, e, d);
    // Leftover text is tested first: "1e999x" is a type mismatch, while "1e999" goes on to the
    // overflow below.
    if (p != e || (ec != std::errc() && ec != std::errc::result_out_of_range)) return DISP_E_TYPEMISMATCH;
    if (ec == std::errc::result_out_of_range) return DISP_E_OVERFLOW;
    out->kind = Number::Real;
    out->r = d;
    return S_OK;
}

// Folds only the text, and only ASCII letters, so word must be given in lower case. Blanks aren't
// trimmed: " true" doesn't match.
bool EqualsIgnoreCase(BSTR text, const char* word) {
    const UINT len = SysStringLen(text);
    if (len != std::strlen(word)) return false;
    for (UINT i = 0; i < len; ++i) {
        OLECHAR c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<OLECHAR>(c - 'A' + 'a');
        if (c != static_cast<OLECHAR>(word[i])) return false;
    }
    return true;
}

HRESULT ToNumber(const VARIANT& v, Number* out) {
    switch (v.vt) {
        case VT_EMPTY:
            out->kind = Number::Signed;
            out->s = 0;
            return S_OK;
        case VT_I1:
            out->s = v.cVal;
            return S_OK;
        case VT_I2:
            out->s = v.iVal;
            return S_OK;
        case VT_I4:
            out->s = v.lVal;
            return S_OK;
        case VT_INT:
            out->s = v.intVal;
            return S_OK;
        case VT_I8:
            out->s = v.llVal;
            return S_OK;
        case VT_BOOL:
            // True is -1 as a number, the same value the string "true" yields below.
            out->s = v.boolVal ? -1 : 0;
            return S_OK;
        case VT_UI1:
            out->kind = Number::Unsigned;
            out->u = v.bVal;
            return S_OK;
        case VT_UI2:
            out->kind = Number::Unsigned;
            out->u = v.uiVal;
            return S_OK;
        case VT_UI4:
            out->kind = Number::Unsigned;
            out->u = v.ulVal;
            return S_OK;
        case VT_UINT:
            out->kind = Number::Unsigned;
            out->u = v.uintVal;
            return S_OK;
        case VT_UI8:
            out->kind = Number::Unsigned;
            out->u = v.ullVal;
            return S_OK;
        case VT_R4:
            out->kind = Number::Real;
            out->r = v.fltVal;
            return S_OK;
        case VT_R8:
            out->kind = Number::Real;
            out->r = v.dblVal;
            return S_OK;
        case VT_BSTR:
            if (EqualsIgnoreCase(v.bstrVal, "true")) {
                out->s = -1;
                return S_OK;
            }
            if (EqualsIgnoreCase(v.bstrVal, "false")) {
                out->s = 0;
                return S_OK;
            }
            // Other strings must be numeric, so "yes" ends as a type mismatch.
            return ParseNumber(v.bstrVal, out);
        default:
            return DISP_E_TYPEMISMATCH;
    }
}

// Fits the number into [lo, hi]; reals are rounded to the nearest integer, halves to even.
HRESULT ToInteger(const Number& n, LONGLONG lo, ULONGLONG hi, bool* negative, ULONGLONG* magnitude) {
    if (n.kind == Number::Real) {
        // Infinity and NaN have no integer value, and casting them would be undefined.
        if (!std::isfinite(n.r)) return DISP_E_OVERFLOW;
        // In the default rounding mode 2.5 gives 2 and 3.5 gives 4. Rounding comes before the
        // range test, so 127.4 still fits a signed byte while 127.5 becomes 128 and overflows.
        const double r = std::nearbyint(n.r);
        // The upper test uses hi + 1 because the largest 64-bit values aren't exact as doubles:
        // UINT64_MAX becomes 2^64, and r >= 2^64 is then rejected before the cast.
        if (r < static_cast<double>(lo) || r >= static_cast<double>(hi) + 1.0) return DISP_E_OVERFLOW;
        *negative = r < 0;
        *magnitude = static_cast<ULONGLONG>(*negative ? -r : r);  // at most 2^63 when negative
        return S_OK;
    }
    // The result is passed as sign and magnitude so that one function covers both 64-bit ranges.
    // -5 gives magnitude 5; unsigned targets pass lo = 0 and so refuse any negative value.
    if (n.kind == Number::Signed && n.s < 0) {
        if (n.s < lo) return DISP_E_OVERFLOW;
        *negative = true;
        *magnitude = 0 - static_cast<ULONGLONG>(n.s);
        return S_OK;
    }
    const ULONGLONG u = n.kind == Number::Signed ? static_cast<ULONGLONG>(n.s) : n.u;
    if (u > hi) return DISP_E_OVERFLOW;
    *negative = false;
    *magnitude = u;
    return S_OK;
}

// Integers beyond 2^53 may lose their last digits here: 9007199254740993 becomes 9007199254740992.
double ToDouble(const Number& n) {
    switch (n.kind) {
        case Number::Signed:
            return static_cast<double>(n.s);
        case Number::Unsigned:
            return static_cast<double>(n.u);
        default:
            return n.r;
    }
}

// Decides conversions to boolean without rounding, so 0.4 counts as true, and so does NaN.
bool IsZero(const Number& n) {
    switch (n.kind) {
        case Number::Signed:
            return n.s == 0;
        case Number::Unsigned:
            return n.u == 0;
        default:
            return n.r == 0;
    }
}

// Without VARIANT_ALPHABOOL a boolean goes through ToNumber and becomes "-1" or "0". An empty
// source gives an empty string.
HRESULT MakeText(const VARIANT& v, USHORT flags, BSTR* out) {
    std::string s;
    if (v.vt == VT_BOOL && (flags & VARIANT_ALPHABOOL)) {
        s = v.boolVal ? "True" : "False";
    } else if (v.vt == VT_EMPTY) {
        s.clear();
    } else {
        Number n;
        const HRESULT hr = ToNumber(v, &n);
        if (FAILED(hr)) return hr;
        // 64 bytes are enough for a 64-bit integer (20 characters) or the shortest form of a
        // double (about 24), so to_chars can't run out of room.
        char buf[64];
        std::to_chars_result r{};
        // Formats the original float, not the widened double: 0.1f gives "0.1" instead of
        // "0.10000000149011612".
        if (v.vt == VT_R4)
            r = std::to_chars(buf, buf + sizeof buf, v.fltVal);  // shortest form of the float
        else if (n.kind == Number::Real)
            r = std::to_chars(buf, buf + sizeof buf, n.r);
        else if (n.kind == Number::Unsigned)
            r = std::to_chars(buf, buf + sizeof buf, n.u);
        else
            r = std::to_chars(buf, buf + sizeof buf, n.s);
        s.assign(buf, r.ptr);
    }
    // Widening character by character is enough because the text is pure ASCII.
    std::u16string wide(s.begin(), s.end());
    *out = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
    return *out ? S_OK : E_OUTOFMEMORY;
}

// Builds the converted value in `out` (which owns nothing yet).
HRESULT Convert(const VARIANT& src, USHORT flags, VARTYPE type, VARIANT* out) {
    VariantInit(out);
    // Comes before the checks below, so VT_NULL, VT_ERROR and VT_UNKNOWN can still be copied to
    // their own type although they convert to nothing else.
    if (type == src.vt) return VariantCopy(out, &src);
    if (!IsKnownType(type)) return DISP_E_BADVARTYPE;
    if (src.vt == VT_NULL || src.vt == VT_UNKNOWN || src.vt == VT_ERROR) return DISP_E_TYPEMISMATCH;
    out->vt = type;
    if (type == VT_EMPTY) return S_OK;
    // If this fails, vt is already VT_BSTR, but the pointer is still null from VariantInit, so
    // nothing is owned.
    if (type == VT_BSTR) return MakeText(src, flags, &out->bstrVal);
    Number n;
    HRESULT hr = ToNumber(src, &n);
    if (FAILED(hr)) return hr;
    bool neg = false;
    ULONGLONG mag = 0;
    auto fit = [&](LONGLONG lo, ULONGLONG hi) { return ToInteger(n, lo, hi, &neg, &mag); };
    // Rebuilds the signed value in unsigned arithmetic, so magnitude 2^63 with neg set gives
    // INT64_MIN without signed overflow.
    auto sval = [&] { return neg ? static_cast<LONGLONG>(0 - mag) : static_cast<LONGLONG>(mag); };
    switch (type) {
        case VT_BOOL:
            out->boolVal = IsZero(n) ? VARIANT_FALSE : VARIANT_TRUE;
            return S_OK;
        case VT_R8:
            out->dblVal = ToDouble(n);
            return S_OK;
        case VT_R4: {
            const double d = ToDouble(n);
            // A finite value too large for float is an error, while infinity and NaN pass through
            // unchanged.
            if (std::isfinite(d) && std::fabs(d) > std::numeric_limits<float>::max()) return DISP_E_OVERFLOW;
            out->fltVal = static_cast<float>(d);
            return S_OK;
        }
        case VT_I1:
            // The case goes on even when fit fails; neg and mag are then still false and 0, so a
            // harmless zero is stored and hr is tested after the switch.
            hr = fit(INT8_MIN, INT8_MAX);
            out->cVal = static_cast<CHAR>(sval());
            break;
        case VT_I2:
            hr = fit(INT16_MIN, INT16_MAX);
            out->iVal = static_cast<SHORT>(sval());
            break;
        case VT_I4:
            hr = fit(INT32_MIN, INT32_MAX);
            out->lVal = static_cast<LONG>(sval());
            break;
        case VT_INT:
            hr = fit(INT32_MIN, INT32_MAX);
            out->intVal = static_cast<INT>(sval());
            break;
        case VT_I8:
            hr = fit(INT64_MIN, INT64_MAX);
            out->llVal = sval();
            break;
        case VT_UI1:
            hr = fit(0, UINT8_MAX);
            out->bVal = static_cast<BYTE>(mag);
            break;
        case VT_UI2:
            hr = fit(0, UINT16_MAX);
            out->uiVal = static_cast<USHORT>(mag);
            break;
        case VT_UI4:
            hr = fit(0, UINT32_MAX);
            out->ulVal = static_cast<ULONG>(mag);
            break;
        case VT_UINT:
            hr = fit(0, UINT32_MAX);
            out->uintVal = static_cast<UINT>(mag);
            break;
        case VT_UI8:
            hr = fit(0, UINT64_MAX);
            out->ullVal = mag;
            break;
        // VT_NULL, VT_ERROR and VT_UNKNOWN are known types but can't be made from a number.
        default:
            return DISP_E_TYPEMISMATCH;
    }
    if (FAILED(hr)) out->vt = VT_EMPTY;
    return hr;
}

}  // namespace

extern "C" {

void VariantInit(VARIANTARG* value) {
    if (!value) return;
    std::memset(value, 0, sizeof *value);
    value->vt = VT_EMPTY;
}

// Gives up what the value owns and leaves it VT_EMPTY, so clearing twice is harmless. The type
// must already be valid: a variant that was never initialised may be refused, or have a stray
// pointer freed.
HRESULT VariantClear(VARIANTARG* value) {
    if (!value) return E_INVALIDARG;
    if (!IsKnownType(value->vt)) return DISP_E_BADVARTYPE;
    if (value->vt == VT_BSTR)
        SysFreeString(value->bstrVal);
    else if (value->vt == VT_UNKNOWN && value->punkVal)
        value->punkVal->Release();
    VariantInit(value);
    return S_OK;
}

HRESULT VariantCopy(VARIANTARG* destination, const VARIANTARG* source) {
    if (!destination || !source) return E_INVALIDARG;
    // Without this test, clearing the destination would also destroy the source.
    if (destination == source) return S_OK;
    if (!IsKnownType(source->vt)) return DISP_E_BADVARTYPE;
    // A shallow copy at first; a string is then duplicated and an interface gets its own
    // reference, so both variants can be cleared independently.
    VARIANT copy = *source;
    if (source->vt == VT_BSTR && source->bstrVal) {
        // Copying by byte length keeps embedded zeros and strings with an odd number of bytes.
        copy.bstrVal =
            SysAllocStringByteLen(reinterpret_cast<LPCSTR>(source->bstrVal), SysStringByteLen(source->bstrVal));
        if (!copy.bstrVal) return E_OUTOFMEMORY;
    } else if (source->vt == VT_UNKNOWN && source->punkVal) {
        source->punkVal->AddRef();
    }
    // Only after the copy is complete does the old value go, so a failure loses nothing.
    const HRESULT hr = VariantClear(destination);
    // The destination has an unknown type and stays as it was; the new string or reference is
    // given back.
    if (FAILED(hr)) {
        VARIANT undo = copy;
        VariantClear(&undo);
        return hr;
    }
    *destination = copy;
    return S_OK;
}

HRESULT VariantChangeType(VARIANTARG* destination, const VARIANTARG* source, USHORT flags, VARTYPE type) {
    if (!destination || !source) return E_INVALIDARG;
    if (!IsKnownType(source->vt)) return DISP_E_BADVARTYPE;
    // A separate result lets destination and source be the same variant, and a failed conversion
    // leaves the destination unchanged.
    VARIANT result;
    const HRESULT hr = Convert(*source, flags, type, &result);
    // A failed Convert leaves nothing owned in result, so it can be dropped without clearing.
    if (FAILED(hr)) return hr;
    const HRESULT cleared = VariantClear(destination);
    if (FAILED(cleared)) {
        // The converted value may own a string or a reference that nobody else would release.
        VariantClear(&result);
        return cleared;
    }
    *destination = result;
    return S_OK;
}
}
