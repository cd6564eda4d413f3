// VARIANT values: who owns strings and interfaces through init, copy and clear, and the
// conversions between numbers, booleans and text with their failure codes.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "platform/oleauto.h"

namespace {

// Counts references so ownership mistakes show up as wrong counts.
class CountingUnknown final : public IUnknown {
public:
    // Answers only for IID_IUnknown. On refusal the caller's pointer is nulled first, so it never
    // holds a stale value next to E_NOINTERFACE.
    HRESULT QueryInterface(REFIID riid, void** object) override {
        if (riid != IID_IUnknown) {
            *object = nullptr;
            return E_NOINTERFACE;
        }
        *object = this;
        // The pointer handed out carries a reference of its own, which the caller must release.
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return ++refs; }
    // Reaching zero deletes nothing, because the tests keep these objects on the stack. An extra
    // Release therefore appears as a wrong count, not as a crash.
    ULONG Release() override { return --refs; }
    // Starts at one for the test's own hold, so the count is back at 1 once every VARIANT has let
    // go.
    ULONG refs = 1;
};

// Owns a VARIANT for a test.
struct Var {
    VARIANT v;
    // The tag must be valid before any call, since copying or converting into a VARIANT first
    // looks at what it already holds.
    Var() { VariantInit(&v); }
    ~Var() { VariantClear(&v); }
    // Lets a Var be passed wherever a VARIANT* is wanted. As a result, &var never yields a Var*.
    VARIANT* operator&() { return &v; }
};

// Takes the length from the BSTR itself and not from a terminator, so text with embedded zeros
// compares in full.
std::u16string Text(BSTR s) {
    return std::u16string(s, SysStringLen(s));
}

TEST(Variant, CopyAndClearOwnStringsAndInterfaces) {
    CountingUnknown object;
    {
        Var a, b;
        a.v.vt = VT_UNKNOWN;
        a.v.punkVal = &object;
        object.AddRef();  // the VARIANT owns one reference
        ASSERT_EQ(VariantCopy(&b, &a), S_OK);
        // The test, a and b hold one reference each.
        EXPECT_EQ(object.refs, 3u);
        EXPECT_EQ(VariantClear(&a), S_OK);
        EXPECT_EQ(a.v.vt, VT_EMPTY);
        EXPECT_EQ(object.refs, 2u);
        // Copying a string over the interface releases it and makes a separate string.
        Var s;
        s.v.vt = VT_BSTR;
        // The explicit length keeps the zero in the middle; a terminator-based allocation would
        // stop after "x".
        s.v.bstrVal = SysAllocStringLen(u"x\0y", 3);
        ASSERT_EQ(VariantCopy(&b, &s), S_OK);
        EXPECT_EQ(object.refs, 1u);
        // The pointers must differ because b and s each free their own string when the block ends.
        EXPECT_NE(b.v.bstrVal, s.v.bstrVal);
        EXPECT_EQ(Text(b.v.bstrVal), std::u16string(u"x\0y", 3));
        // Clearing the destination before reading the source would free the very string being
        // copied.
        EXPECT_EQ(VariantCopy(&b, &b), S_OK);  // self-copy keeps the value
        EXPECT_EQ(Text(b.v.bstrVal), std::u16string(u"x\0y", 3));
    }
    EXPECT_EQ(object.refs, 1u);

    Var empty, bad;
    bad.v.vt = 0x7FF;
    EXPECT_EQ(VariantCopy(&empty, &bad), DISP_E_BADVARTYPE);
    EXPECT_EQ(VariantClear(&bad), DISP_E_BADVARTYPE);
    // Gives the destructor a valid type to clear.
    bad.v.vt = VT_EMPTY;
}

VARIANT MakeI4(LONG v) {
    VARIANT x;
    VariantInit(&x);
    x.vt = VT_I4;
    x.lVal = v;
    return x;
}
// Like MakeI4, returns a plain VARIANT by value. Numbers own nothing, so the tables built from
// these need no clearing.
VARIANT MakeR8(double v) {
    VARIANT x;
    VariantInit(&x);
    x.vt = VT_R8;
    x.dblVal = v;
    return x;
}

TEST(Variant, NumbersConvertWithRoundingAndRangeChecks) {
    struct Case {
        VARIANT src;
        VARTYPE to;
        HRESULT hr;
        // Rows that expect a failure never read this; the loop leaves them before the switch.
        LONGLONG expected;  // read back through the target's field
    } cases[] = {
        {MakeI4(300), VT_I2, S_OK, 300},
        {MakeI4(40000), VT_I2, DISP_E_OVERFLOW, 0},
        {MakeI4(255), VT_UI1, S_OK, 255},
        {MakeI4(256), VT_UI1, DISP_E_OVERFLOW, 0},
        {MakeI4(-1), VT_UI4, DISP_E_OVERFLOW, 0},
        {MakeI4(-5), VT_I8, S_OK, -5},
        {MakeR8(2.5), VT_I4, S_OK, 2},  // halves go to even
        {MakeR8(3.5), VT_I4, S_OK, 4},
        {MakeR8(-2.6), VT_I4, S_OK, -3},
        {MakeR8(3e9), VT_I4, DISP_E_OVERFLOW, 0},
        {MakeR8(3e9), VT_UI4, S_OK, 3000000000LL},
        {MakeR8(NAN), VT_I4, DISP_E_OVERFLOW, 0},
        {MakeI4(7), VT_BOOL, S_OK, -1},
        {MakeI4(0), VT_BOOL, S_OK, 0},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "from type " << c.src.vt << " to " << c.to);
        Var out;
        // A known old value in the target lets a failed conversion be told from one that cleared
        // or overwrote it.
        out.v.vt = VT_I2;
        out.v.iVal = 99;
        EXPECT_EQ(VariantChangeType(&out, &c.src, 0, c.to), c.hr);
        if (FAILED(c.hr)) {
            EXPECT_EQ(out.v.vt, VT_I2);  // untouched on failure
            EXPECT_EQ(out.v.iVal, 99);
            continue;
        }
        // Must hold before the switch, which picks the union field by the requested type.
        ASSERT_EQ(out.v.vt, c.to);
        switch (c.to) {
            case VT_I2:
                EXPECT_EQ(out.v.iVal, c.expected);
                break;
            case VT_I4:
                EXPECT_EQ(out.v.lVal, c.expected);
                break;
            case VT_I8:
                EXPECT_EQ(out.v.llVal, c.expected);
                break;
            case VT_UI1:
                EXPECT_EQ(out.v.bVal, c.expected);
                break;
            case VT_UI4:
                EXPECT_EQ(out.v.ulVal, c.expected);
                break;
            case VT_BOOL:
                EXPECT_EQ(out.v.boolVal, c.expected);
                break;
        }
    }
    // 1e300 is an ordinary double but far above the largest float, about 3.4e38.
    VARIANT big = MakeR8(1e300);
    Var f;
    EXPECT_EQ(VariantChangeType(&f, &big, 0, VT_R4), DISP_E_OVERFLOW);
}

TEST(Variant, TextConvertsBothWays) {
    struct Case {
        const char16_t* text;
        VARTYPE to;
        HRESULT hr;
        double expected;
    } cases[] = {
        {u"42", VT_I4, S_OK, 42},
        {u"  -17 ", VT_I2, S_OK, -17},
        {u"+8", VT_UI1, S_OK, 8},
        {u"12.5", VT_R8, S_OK, 12.5},
        {u"12.5", VT_I4, S_OK, 12},
        {u"1e3", VT_I4, S_OK, 1000},
        {u"9223372036854775807", VT_I8, S_OK, 9223372036854775807.0},
        {u"70000", VT_I2, DISP_E_OVERFLOW, 0},
        {u"1e999", VT_R8, DISP_E_OVERFLOW, 0},
        {u"abc", VT_I4, DISP_E_TYPEMISMATCH, 0},
        {u"", VT_I4, DISP_E_TYPEMISMATCH, 0},
        {u"12abc", VT_I4, DISP_E_TYPEMISMATCH, 0},
        {u"1\u00B2", VT_I4, DISP_E_TYPEMISMATCH, 0},
        {u"True", VT_BOOL, S_OK, -1},
        {u"false", VT_BOOL, S_OK, 0},
        {u"0", VT_BOOL, S_OK, 0},
        {u"3", VT_BOOL, S_OK, -1},
        {u"maybe", VT_BOOL, DISP_E_TYPEMISMATCH, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text, c.text + std::char_traits<char16_t>::length(c.text)));
        // Both are made anew for each row, so the source string is freed even when the row ends
        // early.
        Var src, out;
        src.v.vt = VT_BSTR;
        src.v.bstrVal = SysAllocString(c.text);
        ASSERT_EQ(VariantChangeType(&out, &src, 0, c.to), c.hr);
        if (FAILED(c.hr)) {
            // VT_EMPTY is what the constructor set, so the failure left the target alone.
            EXPECT_EQ(out.v.vt, VT_EMPTY);
            continue;
        }
        double got = 0;
        switch (c.to) {
            case VT_I2:
                got = out.v.iVal;
                break;
            case VT_I4:
                got = out.v.lVal;
                break;
            case VT_I8:
                // The largest LONGLONG has no exact double. This cast and the table's literal both
                // round to 9223372036854775808, so they compare equal.
                got = static_cast<double>(out.v.llVal);
                break;
            case VT_UI1:
                got = out.v.bVal;
                break;
            case VT_R8:
                got = out.v.dblVal;
                break;
            case VT_BOOL:
                got = out.v.boolVal;
                break;
        }
        EXPECT_EQ(got, c.expected);
    }

    struct Back {
        VARIANT src;
        USHORT flags;
        const char16_t* text;
    };
    VARIANT t;
    VariantInit(&t);
    t.vt = VT_BOOL;
    t.boolVal = VARIANT_TRUE;
    VARIANT flt;
    VariantInit(&flt);
    flt.vt = VT_R4;
    // 0.1f widened to double is about 0.10000000149, so getting "0.1" requires formatting at float
    // precision.
    flt.fltVal = 0.1f;
    VARIANT u8;
    VariantInit(&u8);
    u8.vt = VT_UI8;
    // The largest unsigned 64-bit value; read as signed it would print as -1.
    u8.ullVal = 18446744073709551615ULL;
    VARIANT empty;
    VariantInit(&empty);
    Back backs[] = {
        {MakeI4(-123), 0, u"-123"},
        {MakeR8(0.25), 0, u"0.25"},
        {flt, 0, u"0.1"},
        {u8, 0, u"18446744073709551615"},
        {t, 0, u"-1"},
        {t, VARIANT_ALPHABOOL, u"True"},
        {empty, 0, u""},
    };
    for (Back& b : backs) {
        Var out;
        ASSERT_EQ(VariantChangeType(&out, &b.src, b.flags, VT_BSTR), S_OK);
        ASSERT_EQ(out.v.vt, VT_BSTR);
        EXPECT_EQ(Text(out.v.bstrVal), std::u16string(b.text));
    }
}

TEST(Variant, ConversionInPlaceFreesTheOldValueAndRefusesWhatCannotConvert) {
    Var v;
    v.v.vt = VT_BSTR;
    v.v.bstrVal = SysAllocString(u"77");
    // Source and target are the same VARIANT, so the text must be parsed before the string is
    // freed and the number stored.
    ASSERT_EQ(VariantChangeType(&v, &v, 0, VT_I4), S_OK);  // leak checker sees the string freed
    EXPECT_EQ(v.v.vt, VT_I4);
    EXPECT_EQ(v.v.lVal, 77);

    // Declared before the Vars that point to it, so it is destroyed after their destructors have
    // called Release.
    CountingUnknown object;
    Var unk, out, null;
    unk.v.vt = VT_UNKNOWN;
    unk.v.punkVal = &object;
    object.AddRef();
    EXPECT_EQ(VariantChangeType(&out, &unk, 0, VT_I4), DISP_E_TYPEMISMATCH);
    // The test and unk still hold one each; the refused conversion neither took nor dropped a
    // reference.
    EXPECT_EQ(object.refs, 2u);
    null.v.vt = VT_NULL;
    EXPECT_EQ(VariantChangeType(&out, &null, 0, VT_BSTR), DISP_E_TYPEMISMATCH);
    // v holds a valid 77 here, so the refusal comes from the target type alone.
    EXPECT_EQ(VariantChangeType(&out, &v, 0, 0x7FF), DISP_E_BADVARTYPE);
    // Same type: an owned copy.
    ASSERT_EQ(VariantChangeType(&out, &unk, 0, VT_UNKNOWN), S_OK);
    // The third reference belongs to out, which releases it in its destructor.
    EXPECT_EQ(object.refs, 3u);
}

}  // namespace
