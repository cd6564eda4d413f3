// Events, mutexes and semaphores as waitable kernel objects, with process-local names; a named
// mutex is also held across processes, through flock on a lock file of its name in the runtime
// folder. Owns each kind's signal rules and the name table; waits and threads live in wait.cpp and
// thread.cpp. Named objects share one namespace as the interface defines: a name already used by
// another kind cannot be created or opened as this kind (ERROR_INVALID_HANDLE).
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <unistd.h>

#include <map>
#include <string>

#include "platform/src/sync_internal.h"
#include "platform/sync.h"

namespace kwplat {
namespace {

std::mutex& NamesLock() {
    static auto* lock = new std::mutex();
    return *lock;
}
std::map<std::string, KernelObject*>& Names() {
    static auto* names = new std::map<std::string, KernelObject*>();  // lives until exit
    return *names;
}

// A synchronisation object that may carry a process-local name.
class SyncObject : public KernelObject, public Waitable {
public:
    explicit SyncObject(ObjectKind kind) : KernelObject(kind) {}
    ~SyncObject() override {
        if (name_.empty()) return;
        std::lock_guard<std::mutex> guard(NamesLock());
        auto it = Names().find(name_);
        if (it != Names().end() && it->second == this) Names().erase(it);
    }
    Waitable* AsWaitable() override { return this; }
    void SetName(std::string name) { name_ = std::move(name); }

private:
    std::string name_;
};

class EventObject : public SyncObject {
public:
    EventObject(bool manualReset, bool signalled)
        : SyncObject(ObjectKind::Event), manualReset_(manualReset), signalled_(signalled) {}
    bool IsSignalledFor(DWORD) const override { return signalled_; }
    bool Acquire(const WaitingThread&) override {
        if (!manualReset_) signalled_ = false;
        return false;
    }
    void Set() {
        std::lock_guard<std::mutex> guard(WaitLock());
        signalled_ = true;
        WakeWaiters();
    }
    void Reset() {
        std::lock_guard<std::mutex> guard(WaitLock());
        signalled_ = false;
    }
    // Releases the threads waiting at this moment (one of them for an auto-reset event), then
    // leaves the event reset.
    void Pulse() {
        std::lock_guard<std::mutex> guard(WaitLock());
        signalled_ = true;
        WakeWaiters();
        signalled_ = false;
    }

private:
    bool manualReset_;
    bool signalled_;  // guarded by WaitLock()
};

class SemaphoreObject : public SyncObject {
public:
    SemaphoreObject(LONG count, LONG maximum) : SyncObject(ObjectKind::Semaphore), count_(count), maximum_(maximum) {}
    bool IsSignalledFor(DWORD) const override { return count_ > 0; }
    bool Acquire(const WaitingThread&) override {
        --count_;
        return false;
    }
    BOOL Post(LONG releaseCount, LPLONG previousCount) {
        std::lock_guard<std::mutex> guard(WaitLock());
        if (releaseCount > maximum_ - count_) {  // no overflow: 0 <= count_ <= maximum_
            SetLastError(ERROR_TOO_MANY_POSTS);
            return FALSE;
        }
        if (previousCount) *previousCount = count_;
        count_ += releaseCount;
        WakeWaiters();
        return TRUE;
    }

private:
    LONG count_;  // guarded by WaitLock()
    LONG maximum_;
};

}  // namespace

// The lock file of a named mutex: "<runtime folder>/vantorel-mutex-<name>", with characters
// other than letters and digits written as two hex digits after '%'.
int OpenMutexLockFile(const char* name) {
    const char* runtime = getenv("XDG_RUNTIME_DIR");
    std::string folder = runtime && *runtime ? runtime : "/tmp";
    std::string file = folder + "/vantorel-mutex-";
    static const char kHex[] = "0123456789ABCDEF";
    for (const unsigned char c : std::string(name)) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
            file.push_back(static_cast<char>(c));
        } else {
            file.push_back('%');
            file.push_back(kHex[c >> 4]);
            file.push_back(kHex[c & 15]);
        }
    }
    if (file.size() > 250) return -1;
    return open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
}

class MutexObject : public SyncObject {
public:
    // lockFd: the lock file of a named mutex, or -1 for one of this process only.
    explicit MutexObject(int lockFd = -1) : SyncObject(ObjectKind::Mutex), lockFd_(lockFd) {}
    ~MutexObject() override {
        {
            std::lock_guard<std::mutex> guard(WaitLock());
            Disown();
            ReleaseFileLock();
        }
        if (lockFd_ >= 0) close(lockFd_);
    }
    bool IsSignalledFor(DWORD threadId) const override {
        if (owner_ != 0) return owner_ == threadId;
        // Free here; across processes it is free when the file lock can be taken now.
        if (lockFd_ < 0 || fileLocked_) return true;
        if (flock(lockFd_, LOCK_EX | LOCK_NB) != 0) return false;
        fileLocked_ = true;
        return true;
    }
    bool ChangesElsewhere() const override { return lockFd_ >= 0; }
    bool Acquire(const WaitingThread& who) override {
        if (owner_ == who.threadId && owner_ != 0) {
            ++recursion_;
            return false;
        }
        owner_ = who.threadId;
        recursion_ = 1;
        ownerRecord_ = who.record;
        if (ownerRecord_) ownerRecord_->ownedMutexes.push_back(this);
        bool abandoned = abandoned_;
        abandoned_ = false;
        return abandoned;
    }
    BOOL Unlock() {
        std::lock_guard<std::mutex> guard(WaitLock());
        if (owner_ == 0 || owner_ != GetCurrentThreadId()) {
            SetLastError(ERROR_NOT_OWNER);
            return FALSE;
        }
        if (--recursion_ == 0) {
            Disown();
            ReleaseFileLock();
            WakeWaiters();
        }
        return TRUE;
    }
    // With the wait lock held, for an owner thread that ends.
    void Abandon() {
        ownerRecord_ = nullptr;  // the caller has emptied the record's list
        owner_ = 0;
        recursion_ = 0;
        abandoned_ = true;
        ReleaseFileLock();
        WakeWaiters();
    }

private:
    // With the wait lock held. A waiter in this process that takes the mutex next takes the
    // file lock again (or waits for another process to let it go).
    void ReleaseFileLock() {
        if (fileLocked_ && owner_ == 0) {
            flock(lockFd_, LOCK_UN);
            fileLocked_ = false;
        }
    }

    void Disown() {
        if (ownerRecord_) {
            auto& list = ownerRecord_->ownedMutexes;
            for (auto it = list.begin(); it != list.end(); ++it)
                if (*it == this) {
                    list.erase(it);
                    break;
                }
        }
        ownerRecord_ = nullptr;
        owner_ = 0;
        recursion_ = 0;
    }

    // All guarded by WaitLock().
    DWORD owner_ = 0;
    DWORD recursion_ = 0;
    ThreadRecord* ownerRecord_ = nullptr;
    bool abandoned_ = false;
    int lockFd_;
    mutable bool fileLocked_ = false;  // this process holds the file lock
};

void AbandonOwnedMutexes(ThreadRecord* record) {
    std::lock_guard<std::mutex> guard(WaitLock());
    std::vector<MutexObject*> owned;
    owned.swap(record->ownedMutexes);
    for (MutexObject* m : owned) m->Abandon();
}

namespace {

// Creates an object, or opens the live one of that name. Sets ERROR_ALREADY_EXISTS when the
// name was taken, and clears the last error otherwise.
template <class Make>
HANDLE CreateNamed(LPCSTR name, ObjectKind kind, Make make) {
    if (name == nullptr || *name == '\0') {
        SyncObject* obj = make();
        if (!obj) return nullptr;
        SetLastError(ERROR_SUCCESS);
        return obj->Publish();
    }
    KernelObject* wrongKind = nullptr;
    HANDLE result = nullptr;
    {
        std::lock_guard<std::mutex> guard(NamesLock());
        auto it = Names().find(name);
        // Only a published (still open) object counts; one that is going away is replaced.
        KernelObject* existing = it == Names().end() ? nullptr : ReferenceHandle(static_cast<HANDLE>(it->second));
        if (existing && existing->Kind() != kind) {
            wrongKind = existing;
        } else if (existing) {
            SetLastError(ERROR_ALREADY_EXISTS);
            return existing->PublishReference();
        } else if (SyncObject* obj = make()) {
            obj->SetName(name);
            Names()[name] = obj;
            SetLastError(ERROR_SUCCESS);
            result = obj->Publish();
        }
    }
    if (wrongKind) {
        wrongKind->Release();  // outside the names lock: this may be the last reference
        SetLastError(ERROR_INVALID_HANDLE);
    }
    return result;
}

BOOL WithEvent(HANDLE event, void (EventObject::*op)()) {
    ObjectRef<EventObject> ev(ReferenceHandleAs<EventObject>(event, ObjectKind::Event));
    if (!ev) return FALSE;
    (ev.get()->*op)();
    return TRUE;
}

HANDLE OpenNamed(LPCSTR name, ObjectKind kind) {
    if (name == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    KernelObject* existing = nullptr;
    {
        std::lock_guard<std::mutex> guard(NamesLock());
        auto it = Names().find(name);
        if (it != Names().end()) existing = ReferenceHandle(static_cast<HANDLE>(it->second));
        if (existing && existing->Kind() == kind) return existing->PublishReference();
    }
    if (!existing) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    existing->Release();  // outside the names lock: this may be the last reference
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
}

}  // namespace
}  // namespace kwplat

using namespace kwplat;

extern "C" {

HANDLE CreateEventA(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState, LPCSTR name) {
    return CreateNamed(name, ObjectKind::Event,
                       [&]() -> SyncObject* { return new EventObject(manualReset != FALSE, initialState != FALSE); });
}

HANDLE OpenEventA(DWORD, BOOL, LPCSTR name) {
    return OpenNamed(name, ObjectKind::Event);
}

BOOL SetEvent(HANDLE event) {
    return WithEvent(event, &EventObject::Set);
}
BOOL ResetEvent(HANDLE event) {
    return WithEvent(event, &EventObject::Reset);
}
BOOL PulseEvent(HANDLE event) {
    return WithEvent(event, &EventObject::Pulse);
}

HANDLE CreateMutexA(LPSECURITY_ATTRIBUTES, BOOL initialOwner, LPCSTR name) {
    // The initial owner only applies to a new object; an existing named mutex is opened as is.
    return CreateNamed(name, ObjectKind::Mutex, [&]() -> SyncObject* {
        auto* m = new MutexObject(name && *name ? OpenMutexLockFile(name) : -1);
        if (initialOwner) {
            // Owned at once only when no other process holds it.
            std::lock_guard<std::mutex> guard(WaitLock());
            if (m->IsSignalledFor(GetCurrentThreadId())) m->Acquire(CurrentWaitingThread());
        }
        return m;
    });
}

HANDLE OpenMutexA(DWORD, BOOL, LPCSTR name) {
    return OpenNamed(name, ObjectKind::Mutex);
}

BOOL ReleaseMutex(HANDLE mutex) {
    ObjectRef<MutexObject> m(ReferenceHandleAs<MutexObject>(mutex, ObjectKind::Mutex));
    if (!m) return FALSE;
    return m->Unlock();
}

HANDLE CreateSemaphoreA(LPSECURITY_ATTRIBUTES, LONG initialCount, LONG maximumCount, LPCSTR name) {
    if (maximumCount <= 0 || initialCount < 0 || initialCount > maximumCount) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return CreateNamed(name, ObjectKind::Semaphore,
                       [&]() -> SyncObject* { return new SemaphoreObject(initialCount, maximumCount); });
}

HANDLE OpenSemaphoreA(DWORD, BOOL, LPCSTR name) {
    return OpenNamed(name, ObjectKind::Semaphore);
}

BOOL ReleaseSemaphore(HANDLE semaphore, LONG releaseCount, LPLONG previousCount) {
    if (releaseCount <= 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    ObjectRef<SemaphoreObject> s(ReferenceHandleAs<SemaphoreObject>(semaphore, ObjectKind::Semaphore));
    if (!s) return FALSE;
    return s->Post(releaseCount, previousCount);
}

}  // extern "C"
