// The image-transform interfaces are called across modules by slot number: each operation must
// sit in its published slot (0 to 2 are IUnknown's).
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

#include "platform/dxtrans.h"

namespace {

// The slot of a virtual member function (the Itanium C++ ABI keeps 1 + its byte offset in the
// operation table in a pointer to it).
template <class F>
long Slot(F f) {
    // Mirrors the two words of a member pointer. Only the first is used; the second holds the
    // adjustment of the this pointer.
    struct Raw {
        std::ptrdiff_t ptr;
        std::ptrdiff_t adjust;
    } raw{};
    static_assert(sizeof(F) == sizeof(Raw), "a pointer to member function is two words");
    // The language has no cast from a member pointer to an integer, so the bytes are copied. The
    // assertion above keeps the copy from reading beyond the pointer.
    std::memcpy(&raw, &f, sizeof raw);
    // With 8-byte pointers, slot 3 lies at byte 24 and is stored as 25, so (25 - 1) / 8 gives 3.
    // This holds only for virtual functions, and only where the ABI puts the marker in the first
    // word; for a non-virtual function that word is a code address.
    return long((raw.ptr - 1) / std::ptrdiff_t(sizeof(void*)));
}

// The expected numbers count inherited operations as well: IDXARGBReadWritePtr starts its own at
// 12, right after the inherited UnpackRect at 11. Adding, removing or moving an operation shifts
// those behind it, so a mismatch may come from a change earlier in the interface or in its base,
// not from the operation named.
TEST(TransformInterfaces, OperationsSitInTheirPublishedSlots) {
    struct Case {
        const char* what;
        long slot;
        long expected;
    } cases[] = {
        {"IServiceProvider::QueryService", Slot(&IServiceProvider::QueryService), 3},
        {"IObjectWithSite::SetSite", Slot(&IObjectWithSite::SetSite), 3},
        {"IObjectWithSite::GetSite", Slot(&IObjectWithSite::GetSite), 4},
        {"IDXTransformFactory::SetService", Slot(&IDXTransformFactory::SetService), 4},
        {"IDXTransformFactory::CreateTransform", Slot(&IDXTransformFactory::CreateTransform), 5},
        {"IDXTransformFactory::InitializeTransform", Slot(&IDXTransformFactory::InitializeTransform), 6},
        {"IDXTransform::GetGenerationId", Slot(&IDXTransform::GetGenerationId), 3},
        {"IDXTransform::Setup", Slot(&IDXTransform::Setup), 6},
        {"IDXTransform::Execute", Slot(&IDXTransform::Execute), 7},
        {"IDXTransform::GetMiscFlags", Slot(&IDXTransform::GetMiscFlags), 11},
        {"IDXTransform::GetQuality", Slot(&IDXTransform::GetQuality), 14},
        {"IDXEffect::get_Capabilities", Slot(&IDXEffect::get_Capabilities), 7},
        {"IDXEffect::put_Progress", Slot(&IDXEffect::put_Progress), 9},
        {"IDXEffect::put_Duration", Slot(&IDXEffect::put_Duration), 12},
        {"IDXSurface::GetPixelFormat", Slot(&IDXSurface::GetPixelFormat), 6},
        {"IDXSurface::LockSurface", Slot(&IDXSurface::LockSurface), 10},
        {"IDXSurface::GetAppData", Slot(&IDXSurface::GetAppData), 16},
        {"IDXSurfaceFactory::CreateSurface", Slot(&IDXSurfaceFactory::CreateSurface), 3},
        {"IDXSurfaceFactory::SaveToStream", Slot(&IDXSurfaceFactory::SaveToStream), 9},
        {"IDXTaskManager::ScheduleTasks", Slot(&IDXTaskManager::ScheduleTasks), 8},
        {"IDXTaskManager::TerminateRequest", Slot(&IDXTaskManager::TerminateRequest), 10},
        {"IDXARGBReadPtr::GetSurface", Slot(&IDXARGBReadPtr::GetSurface), 3},
        {"IDXARGBReadPtr::UnpackRect", Slot(&IDXARGBReadPtr::UnpackRect), 11},
        {"IDXARGBReadWritePtr::PackAndMove", Slot(&IDXARGBReadWritePtr::PackAndMove), 12},
        {"IDXARGBReadWritePtr::CopyRect", Slot(&IDXARGBReadWritePtr::CopyRect), 16},
        {"IDXARGBReadWritePtr::OverArrayAndMove", Slot(&IDXARGBReadWritePtr::OverArrayAndMove), 20},
        {"ICatInformation::EnumClassesOfCategories", Slot(&ICatInformation::EnumClassesOfCategories), 5},
        {"ICatInformation::EnumReqCategoriesOfClass", Slot(&ICatInformation::EnumReqCategoriesOfClass), 8},
        {"IEnumGUID::Clone", Slot(&IEnumGUID::Clone), 6},
    };
    // EXPECT keeps going after a mismatch, so one run lists every shifted operation by name.
    for (const Case& c : cases) EXPECT_EQ(c.slot, c.expected) << c.what;
    // The records the interfaces pass keep their published layouts.
    EXPECT_EQ(sizeof(DXSAMPLE), 4u);
    // The rectangle follows one pointer and one 4-byte field without padding, at offset 12 with
    // 8-byte pointers.
    EXPECT_EQ(offsetof(DXPACKEDRECTDESC, rect), sizeof(void*) + 4);
    // This offset is a fixed 8, not derived from the pointer size as the one above is.
    EXPECT_EQ(offsetof(DXBNDS, u), 8u);
}

}  // namespace
