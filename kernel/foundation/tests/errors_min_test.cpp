// Tests of the system error translation: each number with a kernel meaning, and numbers
// listed without one or not listed at all reading as a plain failure.
#include <gtest/gtest.h>

#include "kernel/foundation/errors_min.h"

TEST(Win32ErrorTranslation, NumbersWithAMeaningAndTheRest) {
    const struct {
        DWORD error;
        HRESULT result;
    } cases[] = {
        {0, S_OK},
        {1, E_INVALIDARG},
        {2, static_cast<HRESULT>(0x8004E00Au)},
        {3, static_cast<HRESULT>(0x8004E00Au)},
        {126, static_cast<HRESULT>(0x8004E00Au)},
        {127, static_cast<HRESULT>(0x8004E00Au)},
        {4, static_cast<HRESULT>(0x8004E026u)},
        {6, static_cast<HRESULT>(0x80070006u)},
        {14, E_OUTOFMEMORY},
        {84, E_OUTOFMEMORY},
        {15, static_cast<HRESULT>(0x800404B0u)},
        {32, static_cast<HRESULT>(0x8004E05Au)},
        {39, static_cast<HRESULT>(0x8004E002u)},
        {112, static_cast<HRESULT>(0x8004E002u)},
        {80, static_cast<HRESULT>(0x8004E032u)},
        {110, static_cast<HRESULT>(0x8004E007u)},
        {120, E_NOTIMPL},
        {123, static_cast<HRESULT>(0x8004E00Du)},
        {170, static_cast<HRESULT>(0x8004E005u)},
        // listed without a kernel meaning
        {5, E_FAIL},
        {87, E_FAIL},
        {183, E_FAIL},
        {536, E_FAIL},
        // not listed
        {537, E_FAIL},
        {0xFFFFFFFFu, E_FAIL},
    };
    for (const auto& c : cases) EXPECT_EQ(c.result, KwErrorHandler_TranslateWin32Error(c.error)) << c.error;
}
