// Effect-parameter envelopes: the binding to a plug-in parameter, its description read from
// the plug-in, value texts and the range labels of the envelope menus. Not the plug-in hosting
// (reached through the hooks). UI thread; once per binding or menu.
#include "app/trackview/envelopes/envelope_params.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "app/trackview/envelopes/envelope.h"
#include "app/trackview/envelopes/envelope_services.h"
#include "platform/text.h"

// Binds an envelope to one plug-in parameter and turns its values into text. Envelope_SetParamRef
// stores the binding and asks Envelope_UpdateParamInfo to fetch the plug-in through the hooks,
// check its class and copy the parameter's type, label, units and enumeration texts into the
// envelope. Envelope_FormatValue later works from that copy alone, so no plug-in is needed to show
// a value. The envelope's minimum and maximum must be set before the description is read, because
// they limit how many enumeration texts are kept.
const IID IID_KwEnvelopeParamInfo = {0x6D6CBB60, 0xA223, 0x44AA, {0x84, 0x2F, 0xA2, 0xF0, 0x67, 0x50, 0xBE, 0x6D}};

namespace {

// Bytes per enumeration text, terminator included.
constexpr int kTextSize = 32;

void WideToAnsi(const WCHAR* wide, char* out, int size) {
    out[0] = 0;
    if (!wide) return;
    // A text too long for the buffer makes the conversion return 0, so it ends up empty and not
    // cut short. The last byte is then set to zero in either case.
    const int n = WideCharToMultiByte(CP_ACP, 0, wide, -1, out, size, nullptr, nullptr);
    if (n <= 0) out[0] = 0;
    out[size - 1] = 0;
}

// A plug-in's block carries no length: every walk over it stops after a fixed number of
// characters, and an enumeration keeps at most this many texts.
constexpr LONG kMaxEnumTexts = 256;
constexpr int kMaxTextChars = 1024;

// The text after t, or null when t runs on past the bound without its terminator.
const WCHAR* NextText(const WCHAR* t) {
    for (int i = 0; i < kMaxTextChars; ++i)
        if (!t[i]) return t + i + 1;
    return nullptr;
}

// How many value texts an enumeration of this range can have (its float bounds may be anything).
LONG EnumTextCount(float minimum, float maximum) {
    // Both bounds are cut to whole numbers first, as Envelope_FormatValue does: 2.9 to 5.1 gives 5
    // - 2 + 1 = 4 texts, and 0 to 1000 is capped at 256.
    const double count = std::trunc(double(maximum)) - std::trunc(double(minimum)) + 1;
    // Written as a negated comparison so that NaN, which fails every comparison, gives 0 as well
    // as a reversed range.
    if (!(count > 0)) return 0;
    return count >= kMaxEnumTexts ? kMaxEnumTexts : static_cast<LONG>(count);
}

// A fresh list of the enumeration's value texts: after name and units, up to `most` texts,
// ending at an empty one.
HRESULT ReadEnumTexts(const WCHAR* block, LONG most, tKWLIST** out) {
    *out = nullptr;
    HRESULT hr = KwList_CreateExZ(out, sizeof(void*), 8, 8, KWLIST_HEAPITEMS | KWLIST_ANYTHREAD, 0, 0, 0);
    if (FAILED(hr)) return hr;
    const WCHAR* units = NextText(block);
    const WCHAR* t = units ? NextText(units) : nullptr;
    for (LONG i = 0; i < most && t && *t; ++i) {
        const WCHAR* next = NextText(t);
        // A text without a terminator within the bound ends the list; those read before it are
        // kept.
        if (!next) break;
        char text[kTextSize];
        WideToAnsi(t, text, kTextSize);
        hr = KwList_AllocAndInsertItem(*out, text, kTextSize, -1, nullptr);
        if (FAILED(hr)) {
            // The caller gets a complete list or null, never a partly filled one it would have to
            // destroy.
            KwList_Destroy(*out);
            *out = nullptr;
            return hr;
        }
        t = next;
    }
    return S_OK;
}

HRESULT Describe(Envelope* e, IUnknown* filter) {
    IPersist* persist = nullptr;
    HRESULT hr = filter->QueryInterface(IID_IPersist, reinterpret_cast<void**>(&persist));
    if (FAILED(hr)) return hr;
    CLSID actual{};
    hr = persist->GetClassID(&actual);
    persist->Release();
    if (FAILED(hr)) return hr;
    // The position in the chain may now hold another plug-in. Its parameter at the same index
    // would describe something else, so nothing is copied from it.
    if (!IsEqualGUID(actual, e->classId)) return E_FAIL;
    IMediaParamInfo* info = nullptr;
    hr = filter->QueryInterface(IID_KwEnvelopeParamInfo, reinterpret_cast<void**>(&info));
    if (FAILED(hr)) return hr;
    MP_PARAMINFO pi{};
    hr = info->GetParamInfo(static_cast<DWORD>(e->paramIndex), &pi);
    if (SUCCEEDED(hr)) {
        e->valueType = pi.mpType;
        e->caps = pi.mopCaps;
        // Tests for exactly 1, not for a bit: a switch or enumeration with further curve
        // capabilities keeps the default curve it has.
        if ((pi.mpType == KWENV_VALUE_BOOL || pi.mpType == KWENV_VALUE_ENUM) && pi.mopCaps == 1)
            e->defaultCurve = KWENV_CURVE_HOLD;
        WideToAnsi(pi.szLabel, e->paramLabel, sizeof(e->paramLabel));
        WideToAnsi(pi.szUnitText, e->paramUnits, sizeof(e->paramUnits));
        if (pi.mpType == KWENV_VALUE_ENUM) {
            WCHAR* block = nullptr;
            hr = info->GetParamText(static_cast<DWORD>(e->paramIndex), &block);
            if (SUCCEEDED(hr) && block) {
                tKWLIST* texts = nullptr;
                hr = ReadEnumTexts(block, EnumTextCount(e->minimum, e->maximum), &texts);
                // The plug-in's block belongs to this side once returned and is freed whether or
                // not reading it worked.
                CoTaskMemFree(block);
                if (SUCCEEDED(hr)) {
                    // The old texts go only when the new list is complete, so a failed read leaves
                    // the previous ones usable.
                    if (e->enumTexts) KwList_Destroy(e->enumTexts);
                    e->enumTexts = texts;
                }
            }
        }
    }
    info->Release();
    return hr;
}

void Copy(char* out, int size, const char* text) {
    if (!out || size <= 0) return;
    std::snprintf(out, static_cast<size_t>(size), "%s", text);
}

}  // namespace

// The binding is stored even if reading the description fails; the result then reports the failure
// and Envelope_UpdateParamInfo can be called again later.
HRESULT Envelope_SetParamRef(Envelope* e, LONG paramIndex, LONG plugInIndex, REFGUID classId) {
    if (!e) return S_OK;
    e->paramIndex = paramIndex;
    e->plugInIndex = plugInIndex;
    e->classId = classId;
    return Envelope_UpdateParamInfo(e);
}

// On success the caller owns a reference and must release it; on failure `filter` is null, or
// untouched by this function after the hook has failed.
HRESULT Envelope_GetFxFilter(const Envelope* e, IUnknown** filter) {
    if (!filter) return E_POINTER;
    *filter = nullptr;
    if (!e || !e->set || !e->set->owner) return E_FAIL;
    LONG ownerType;
    // The owner is known here only as a pointer whose first LONG is its type code. Only tracks
    // (32) and buses (5) have effects to look up.
    std::memcpy(&ownerType, e->set->owner, sizeof(ownerType));
    const EnvelopeHooks* hooks = Envelope_GetHooks();
    if ((ownerType != 32 && ownerType != 5) || !hooks || !hooks->getFxFilter) return E_FAIL;
    HRESULT hr = hooks->getFxFilter(e->set->owner, e->plugInIndex, filter);
    // A hook that reports success without a plug-in counts as a failure, so callers need not test
    // the pointer again.
    if (SUCCEEDED(hr) && !*filter) hr = E_FAIL;
    return hr;
}

HRESULT Envelope_UpdateParamInfo(Envelope* e) {
    if (!e) return E_INVALIDARG;
    // Without a class there is no plug-in to ask; this is no error, and the existing description
    // and its valid flag stay as they are.
    if (IsEqualGUID(e->classId, GUID{})) return S_OK;
    e->paramInfoValid = 0;
    const EnvelopeHooks* hooks = Envelope_GetHooks();
    // Fetched before the plug-in itself, so the envelope can show a name even when the plug-in
    // cannot be reached.
    if (hooks && hooks->getPlugInName) hooks->getPlugInName(e->classId, e->plugInName, sizeof(e->plugInName));
    e->plugInName[sizeof(e->plugInName) - 1] = 0;
    IUnknown* filter = nullptr;
    HRESULT hr = Envelope_GetFxFilter(e, &filter);
    if (FAILED(hr)) return hr;
    hr = Describe(e, filter);
    filter->Release();
    if (SUCCEEDED(hr)) {
        // Set only after the whole description was read. A failure on the way leaves it 0,
        // although some fields may already be new.
        e->paramInfoValid = 1;
        hr = S_OK;
    }
    return hr;
}

void Envelope_FormatValue(const Envelope* e, float value, char* buffer, int size) {
    if (!buffer || size <= 0) return;
    buffer[0] = 0;
    if (!e) return;
    const size_t n = static_cast<size_t>(size);
    // Cuts towards zero: 2.9 is shown as 2 for an integer, and 0.7 as FALSE for a switch.
    const int whole = static_cast<int>(value);
    switch (e->valueType) {
        case KWENV_VALUE_INT:
            std::snprintf(buffer, n, "%d %s", whole, e->paramUnits);
            break;
        case KWENV_VALUE_BOOL:
            std::snprintf(buffer, n, "%s", whole != 0 ? "TRUE" : "FALSE");
            break;
        case KWENV_VALUE_ENUM: {
            // The texts start at the range's minimum: with a minimum of 3, the value 5 picks text
            // 2. A value outside the list, or a missing list, falls back to the number.
            const LONG index = whole - static_cast<LONG>(e->minimum);
            if (e->enumTexts && index >= 0 && index < e->enumTexts->nItems)
                std::snprintf(buffer, n, "%s %s", static_cast<const char*>(KwList_Word(e->enumTexts, index)),
                              e->paramUnits);
            else
                std::snprintf(buffer, n, "%d %s", whole, e->paramUnits);
            break;
        }
        default:
            std::snprintf(buffer, n, "%.3f %s", static_cast<double>(value), e->paramUnits);
            break;
    }
}

// The ampersands mark the menu's access keys. Null outputs are skipped, so a caller can ask for
// just one label.
void Envelope_GetRangeLabels(const Envelope* e, char* minimum, char* maximum, char* defaultText, int size) {
    const LONG id = e ? e->id : -1;
    if (id == KWENV_ID_PAN) {
        Copy(minimum, size, "&Right");
        Copy(maximum, size, "&Left");
        Copy(defaultText, size, "&Center");
    } else if (id == KWENV_ID_FRONTREAR) {
        Copy(minimum, size, "&Rear");
        Copy(maximum, size, "&Front");
        Copy(defaultText, size, "Center");
    } else if (Envelope_IsFxParamId(id)) {
        // Effect parameters have no fixed wording; their labels are the envelope's own limits and
        // default, formatted like any other value.
        if (minimum && size > 0) Envelope_FormatValue(e, e->minimum, minimum, size);
        if (maximum && size > 0) Envelope_FormatValue(e, e->maximum, maximum, size);
        if (defaultText && size > 0) Envelope_FormatValue(e, e->defaultValue, defaultText, size);
    } else {
        Copy(minimum, size, "-&Inf dB");
        Copy(maximum, size, "&6.0 dB");
        Copy(defaultText, size, "&0.0 dB");
    }
}
