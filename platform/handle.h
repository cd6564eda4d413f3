// Kernel-object handles of the platform layer: every HANDLE that CloseHandle accepts
// (threads, events, mutexes, semaphores, files, find handles...) points at a KernelObject.
// Owns the live-object table that turns a stale or foreign handle into ERROR_INVALID_HANDLE
// instead of a crash. Does not own the objects' behaviour: each kind lives in its own unit.
#pragma once

#include <atomic>

#include "platform/types.h"

extern "C" {
// Closes a kernel-object handle; the object goes away with its last reference.
PLATFORM_API BOOL CloseHandle(HANDLE handle);
}

namespace kwplat {

class Waitable;  // defined by the synchronisation unit

enum class ObjectKind : DWORD {
    Thread = 1,
    Event,
    Mutex,
    Semaphore,
    File,
    FindFile,
    Other,
};

class PLATFORM_API KernelObject {
public:
    explicit KernelObject(ObjectKind kind);
    virtual ~KernelObject();
    KernelObject(const KernelObject&) = delete;
    KernelObject& operator=(const KernelObject&) = delete;

    ObjectKind Kind() const { return kind_; }
    void AddRef() { refs_.fetch_add(1, std::memory_order_relaxed); }
    // Drops one reference; deletes the object (and unregisters it) at zero.
    void Release();
    // Objects that can be waited on answer their waitable part.
    virtual Waitable* AsWaitable() { return nullptr; }

    // Registers the object so that its handle validates; returns the handle. The object's
    // first reference belongs to that handle. Publishing again (DuplicateHandle) adds one
    // more open handle and one more reference; the handle value stays valid until every
    // open handle is closed.
    HANDLE Publish();
    // Adds one open handle that takes over a reference the caller already holds (from
    // ReferenceHandle or a name lookup); safe even when the last other handle is closed meanwhile.
    HANDLE PublishReference();
    // Closes one open handle: false when none is open.
    bool CloseOneHandle();

private:
    ObjectKind kind_;
    std::atomic<long> refs_{1};
    long openHandles_ = 0;  // guarded by the table lock
};

// Looks a handle up in the live-object table and takes a reference, or answers null
// (with ERROR_INVALID_HANDLE set) when the handle is unknown or of another kind.
// Kind 'Other' in the query accepts any kind. Callers Release() what they got.
PLATFORM_API KernelObject* ReferenceHandle(HANDLE handle, ObjectKind kind = ObjectKind::Other);

// Typed helper: the object as T, referenced, or null.
template <class T>
T* ReferenceHandleAs(HANDLE handle, ObjectKind kind) {
    return static_cast<T*>(ReferenceHandle(handle, kind));
}

// Holds one reference for a scope.
template <class T>
class ObjectRef {
public:
    explicit ObjectRef(T* obj) : obj_(obj) {}
    ~ObjectRef() {
        if (obj_) obj_->Release();
    }
    ObjectRef(const ObjectRef&) = delete;
    ObjectRef& operator=(const ObjectRef&) = delete;
    T* get() const { return obj_; }
    T* operator->() const { return obj_; }
    explicit operator bool() const { return obj_ != nullptr; }

private:
    T* obj_;
};

}  // namespace kwplat
