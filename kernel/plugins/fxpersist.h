// What a saved chain needs beside the chain object: the two class-id families under which
// the same effects are registered, the check that a class a stream names is an installed
// effect before it is created, and the field readers and writers the chain's stream, its
// plug-in records, presets and packages share. UI thread; no locks.
#pragma once

#include "kernel/foundation/kwbase.h"
#include "platform/com.h"

KWAPI HRESULT KwGraph_MapFxGUID_OriginalToMeridVideo(GUID* id);
KWAPI HRESULT KwGraph_MapFxGUID_MeridVideoToOriginal(GUID* id);
// Rewrites a variant form of a family's class id into its plain form, in place: S_OK when the
// id changed, S_FALSE when it is no variant form.
KWAPI HRESULT KwGraph_SetFxGUIDVariantBits(GUID* id);

// The family table's rows come with the effects that have twins: each installed pair is added
// here (the first family's id, its twin).
HRESULT KwGraph_AddFxFamilyPair(REFCLSID original, REFCLSID twin);
void KwGraph_ClearFxFamilyPairs();

// The variant rule, supplied with the effects of the two families like the pairs: an id whose
// last four Data4 bytes (one little-endian word) hold every bit of either mask is a variant
// form; its Data4 bytes 2 to 7 become the plain suffix of its family. The special group (the
// given Data2 and Data3 with Data4 bytes 0 and 1 equal to one of the three patterns) takes
// `groupSuffix`, every other id `suffix`. Without a rule no id is a variant form.
struct KWFXVARIANTRULE {
    BYTE suffix[6];
    BYTE groupSuffix[6];
    WORD groupData2;
    WORD groupData3;
    BYTE groupPatterns[3][2];
    DWORD masks[2];
};
HRESULT KwGraph_SetFxVariantRule(const KWFXVARIANTRULE* rule);

// True when the plug-in list knows the class as an audio effect that may be offered: a valid
// entry of its registry cache that is neither removed, ignored nor marked as no effect, or one
// of the maker's own effects. A stream names class ids, so nothing else may be created from it.
BOOL KwPlugIn_IsKnownEffect(REFCLSID clsid);

// Creates a saved plug-in in-process: its stored class id, then the variant rewrite, then its
// twin of either family, each tried only when it is a known effect. *clsid becomes the id that
// was created. REGDB_E_CLASSNOTREG when none could be.
HRESULT KwPlugIn_CreateSavedEffect(CLSID* clsid, REFIID iid, void** out);

namespace kwfxio {

// Reads exactly `size` bytes: S_OK, or STG_E_READFAULT when the stream ends first or fails.
HRESULT ReadExact(IStream* s, void* buffer, ULONG size);
HRESULT ReadU32(IStream* s, DWORD* v);
HRESULT ReadU64(IStream* s, ULONGLONG* v);
// Writes all `size` bytes: S_OK, the stream's failure, or STG_E_MEDIUMFULL for a short write.
HRESULT WriteAll(IStream* s, const void* data, ULONG size);
HRESULT WriteU32(IStream* s, DWORD v);
HRESULT WriteU64(IStream* s, ULONGLONG v);
// Bytes from the current position to the end (0 when the stream cannot tell).
ULONGLONG BytesLeft(IStream* s);
// Moves forward by `by` bytes, refused (STG_E_READFAULT) when fewer are left.
HRESULT Skip(IStream* s, ULONGLONG by);

}  // namespace kwfxio
