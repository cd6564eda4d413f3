// Small helpers of the kernel that the explorer, the dialogs and the program share: a library's
// version, a file's size by name, an image-list copy bound at run time, and the entries into
// the FileIO manager that show a file-format plug-in's install wizard or find the reader that
// holds a file open. Any thread, except the wizard (UI thread).
#pragma once

#include "kernel/foundation/kwbase.h"
#include "platform/com.h"
#include "platform/commctrl.h"

struct IKwFileIOManager;
struct IKwMediaFile;

// The install wizard a file-format plug-in's class object may offer: three yes-or-no questions
// (in slot order) and the wizard itself.
DEFINE_GUID(IID_IKwFioInstallWizard, 0x1B5F37E1, 0x78F6, 0x11D4, 0xB2, 0x6A, 0x00, 0xA0, 0xD2, 0x18, 0x83, 0x87);
struct IKwFioInstallWizard : IUnknown {
    virtual BOOL STDMETHODCALLTYPE AskFirst() = 0;   // 3
    virtual BOOL STDMETHODCALLTYPE AskSecond() = 0;  // 4
    virtual BOOL STDMETHODCALLTYPE AskThird() = 0;   // 5
    virtual LONG STDMETHODCALLTYPE Show(HWND owner, LONG option) = 0;
};

// Why a wizard is offered (`_FioWizardContext_`); each asks its own questions first.
enum _FioWizardContext_ : LONG {
    KWFIOWIZ_ANY = 0,
    KWFIOWIZ_SECOND = 1,  // needs a yes to the second question
    KWFIOWIZ_THIRD = 2,   // to the third
    KWFIOWIZ_FIRST = 3,   // to the first
    KWFIOWIZ_THIRD_THEN_FIRST = 4,
};

// The library's version: major in bits 48-63, minor in bits 32-47, the lower half 0; 0 when the
// library, its "DllGetVersion" or the call fails. The library is freed again.
KWAPI ULONGLONG KwGetDllVersion(const char* dllName);
// 0 with the file's size, or 0x8004E007 with size 0 when it cannot be opened for reading.
KWAPI HRESULT KwGetFileSizeByName(const char* path, ULONGLONG* size);
// comctl32's copy of an image list, looked up at run time; null without it.
KWAPI HIMAGELIST KwImageList_Duplicate(HIMAGELIST list);

// The wizard of the plug-in class pluginKey (a reader class when isReader, else a renderer
// class): 1 when nothing was shown, else the wizard's result.
KWAPI LONG KwShowFioInstallWizard(HWND owner, IKwFileIOManager* manager, DWORD pluginKey, BOOL isReader,
                                  LONG context, LONG option);
// The wizard of the reader plug-in for filePath (found by the file's contents, then by its
// name): 1 when nothing was shown.
KWAPI LONG KwShowFioInstallWizard(HWND owner, IKwFileIOManager* manager, const char* filePath, LONG context,
                                  LONG option);
// The media file of the reader that holds filePath open (null first); the failing interface
// query as it came, else the lookup's own result.
KWAPI HRESULT KwFioFindLockedReader(const char* filePath, IKwFileIOManager* manager, IKwMediaFile** reader);
