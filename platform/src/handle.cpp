// Live-object table behind every kernel-object handle, and the thread's last-error value.
// A handle is the object's address; it is only dereferenced after the table vouches for it,
// so double closes and foreign values fail cleanly.
#include "platform/handle.h"

#include <cstdint>
#include <mutex>
#include <unordered_set>

#include "platform/arith.h"

namespace kwplat {
namespace {

std::mutex& TableLock() {
    static std::mutex lock;
    return lock;
}
std::unordered_set<KernelObject*>& Table() {
    static auto* table = new std::unordered_set<KernelObject*>();  // lives until exit
    return *table;
}

thread_local DWORD t_lastError = 0;

}  // namespace

KernelObject::KernelObject(ObjectKind kind) : kind_(kind) {}

KernelObject::~KernelObject() = default;

HANDLE KernelObject::Publish() {
    std::lock_guard<std::mutex> guard(TableLock());
    if (openHandles_++ > 0) refs_.fetch_add(1, std::memory_order_relaxed);
    Table().insert(this);
    return static_cast<HANDLE>(this);
}

HANDLE KernelObject::PublishReference() {
    std::lock_guard<std::mutex> guard(TableLock());
    ++openHandles_;
    Table().insert(this);
    return static_cast<HANDLE>(this);
}

void KernelObject::Release() {
    // The table lock makes the last release and a concurrent ReferenceHandle agree.
    {
        std::lock_guard<std::mutex> guard(TableLock());
        if (refs_.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
        Table().erase(this);
    }
    delete this;
}

bool KernelObject::CloseOneHandle() {
    std::lock_guard<std::mutex> guard(TableLock());
    if (openHandles_ <= 0) return false;
    if (--openHandles_ == 0) Table().erase(this);
    return true;
}

KernelObject* ReferenceHandle(HANDLE handle, ObjectKind kind) {
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    auto* obj = static_cast<KernelObject*>(handle);
    std::lock_guard<std::mutex> guard(TableLock());
    if (Table().count(obj) == 0 || (kind != ObjectKind::Other && obj->Kind() != kind)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    obj->AddRef();
    return obj;
}

}  // namespace kwplat

extern "C" {

DWORD GetLastError() { return kwplat::t_lastError; }

int MulDiv(int number, int numerator, int denominator) {
    if (denominator == 0) return -1;
    const int64_t p = static_cast<int64_t>(number) * numerator;
    const bool negative = (p < 0) != (denominator < 0);
    const int64_t ap = p < 0 ? -p : p;
    const int64_t ad = denominator < 0 ? -static_cast<int64_t>(denominator) : denominator;
    const int64_t q = (ap + ad / 2) / ad;
    if (q > (negative ? int64_t(INT32_MAX) + 1 : int64_t(INT32_MAX))) return -1;
    return static_cast<int>(negative ? -q : q);
}

void SetLastError(DWORD error) { kwplat::t_lastError = error; }

BOOL CloseHandle(HANDLE handle) {
    kwplat::KernelObject* obj = kwplat::ReferenceHandle(handle);
    if (!obj) return FALSE;
    bool closed = obj->CloseOneHandle();
    obj->Release();  // the reference taken above
    if (!closed) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    obj->Release();  // the handle's reference
    return TRUE;
}

}  // extern "C"
