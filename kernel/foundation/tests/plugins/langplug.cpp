// A plug-in for the language and resource tests: its resources and its language library are
// what the tests read; its registration entry points tell which one was called.
#include "platform/types.h"

extern "C" __attribute__((visibility("default"))) HRESULT DllRegisterServer() {
    return S_OK;
}

extern "C" __attribute__((visibility("default"))) HRESULT DllUnregisterServer() {
    return static_cast<HRESULT>(0x00040201);  // a success code only this entry gives
}
