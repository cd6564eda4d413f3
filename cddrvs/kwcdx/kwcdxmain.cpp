// The library's entry: the language handle its dialogs load their texts through.
#include "cddrvs/kwcdx/kwcdx.h"

HRESULT KwCdx_Initialize(HINSTANCE, DWORD, const char*, DWORD) { return S_OK; }
