// The settings store: numbered settings of one application version (optionally one sub key)
// in the registry, per user for ids of 0 and up and per machine for negative ids, read with
// defaults and limits and written by type; plus the kernel's registry helpers (recursive
// delete, sub-key count, per-machine write test, library self-registration, COM server
// keys, GUID text). Handles belong to their openers; the registry serialises access itself.
#pragma once

#include "kernel/foundation/kwbase.h"

struct tKWMETRIC;
using HKWMETRIC = tKWMETRIC*;

// The kernel's own settings handle ("TREL" 4.0, sub key "Kernel") wherever a handle is taken.
#define KWMETRIC_KERNEL (reinterpret_cast<HKWMETRIC>(static_cast<LONG_PTR>(-1)))

// Type codes of KwDoesMetricExist and KwDeleteMetric.
constexpr DWORD KWMETRIC_STRING = 1;
constexpr DWORD KWMETRIC_BINARY = 3;
constexpr DWORD KWMETRIC_DWORD = 4;
constexpr DWORD KWMETRIC_MULTISTRING = 7;

KWAPI HRESULT KwMetric_Open(HKWMETRIC* out, const char* application, DWORD version, const char* subKey);
KWAPI HRESULT KwMetric_OpenService(HKWMETRIC* out, const char* service, DWORD version, const char* subKey);
KWAPI HRESULT KwMetric_OpenSubKey(HKWMETRIC* out, HKWMETRIC parent, const char* subKey);
KWAPI HRESULT KwMetric_Close(HKWMETRIC handle);
KWAPI HRESULT KwMetric_CloseAndDeleteKey(HKWMETRIC handle);
KWAPI HRESULT KwMetric_DeleteAll(const char* application, DWORD version);
KWAPI HRESULT KwMetric_DeleteAllService(const char* service, DWORD version);
KWAPI HRESULT KwMetric_DeleteKey(const char* application, DWORD version, const char* subKey);
KWAPI HRESULT KwMetric_DeleteKeyService(const char* service, DWORD version, const char* subKey);

KWAPI LONG KwGetMetric(HKWMETRIC handle, LONG id);
KWAPI LONG KwGetMetricEx(HKWMETRIC handle, LONG id, LONG minimum, LONG maximum, LONG def);
KWAPI BOOL KwGetMetricBool(HKWMETRIC handle, LONG id, BOOL def);
KWAPI HRESULT KwSetMetric(HKWMETRIC handle, LONG id, LONG value);
KWAPI DWORD KwGetMetricBinary(HKWMETRIC handle, LONG id, void* buffer, DWORD size);
KWAPI HRESULT KwGetMetricBinaryEx(HKWMETRIC handle, LONG id, void* buffer, DWORD size, DWORD* outSize);
KWAPI HRESULT KwSetMetricBinary(HKWMETRIC handle, LONG id, const void* bytes, DWORD size);
KWAPI int KwGetMetricStringEx(HKWMETRIC handle, LONG id, char* buffer, DWORD size, const char* def, BOOL keepEmpty);
KWAPI HRESULT KwSetMetricString(HKWMETRIC handle, LONG id, const char* text);
KWAPI int KwGetMetricMultiStringEx(HKWMETRIC handle, LONG id, char* buffer, DWORD size, const char* def,
                                   BOOL keepEmpty);
KWAPI HRESULT KwSetMetricMultiString(HKWMETRIC handle, LONG id, const void* data, DWORD size);
KWAPI HRESULT KwDoesMetricExist(HKWMETRIC handle, LONG id, DWORD typeCode);
KWAPI HRESULT KwDeleteMetric(HKWMETRIC handle, LONG id, DWORD typeCode);
KWAPI LONG KwGetMetricUsingName(HKWMETRIC handle, const char* name);
KWAPI HRESULT KwSetMetricUsingName(HKWMETRIC handle, const char* name, LONG value);

KWAPI LONG KwRegGetSubKeyCount(HKEY root, const char* path, DWORD* longestPlusOne);
KWAPI LONG KwRegDeleteKey(HKEY root, const char* path);
KWAPI BOOL KwIsPowerUser();
KWAPI HRESULT KwSelfRegister_IsSupported(const char* file);
KWAPI HRESULT KwSelfRegister_Register(const char* file, BOOL unregister);
KWAPI HRESULT KwRegisterServer(HMODULE module, REFCLSID clsid, const char* description, BOOL doRegister);
KWAPI HRESULT KwGuidToString(REFGUID guid, char* buffer, int size);
KWAPI HRESULT KwGuidFromString(const char* text, GUID* out);

// Internal: kernel start-up opens and tear-down closes the kernel's handle; until start-up has
// run, the first use of KWMETRIC_KERNEL opens it.
HRESULT KwMetric_OpenKernel();
void KwMetric_CloseKernel();
// Internal: the key paths of a handle (for tests and the language choice).
const char* KwMetric_UserPath(HKWMETRIC handle);
const char* KwMetric_MachinePath(HKWMETRIC handle);
