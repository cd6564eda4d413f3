// Overlapped reads: a request on an overlapped handle is queued and answered by one of two
// worker threads with pread at the request's offset; completion stores the status and byte
// count in the OVERLAPPED record, then sets its event. Load: streaming media reads, a few
// hundred requests per second at most; the workers start with the first request.
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/src/fileobj.h"
#include "platform/sync.h"

namespace kwplat::files {
namespace {

struct Request {
    FileObject* obj;  // referenced until the request completes
    char* buffer;
    DWORD bytes;
    std::int64_t offset;
    LPOVERLAPPED ov;
};

// Status words for failures other than end of file and cancellation: the Windows error
// number under a customer-defined severity, so GetOverlappedResult can report it.
constexpr ULONG_PTR kStatusErrorBase = 0xE0000000u;

class IoPool {
public:
    void Push(const Request& r) {
        std::lock_guard<std::mutex> guard(lock_);
        if (!started_) {
            started_ = true;
            for (int i = 0; i < 2; ++i) std::thread([this] { Run(); }).detach();
        }
        queue_.push_back(r);
        wake_.notify_one();
    }

    // Completes the queued requests of obj as cancelled.
    void Cancel(FileObject* obj) {
        std::deque<Request> cancelled;
        {
            std::lock_guard<std::mutex> guard(lock_);
            for (auto it = queue_.begin(); it != queue_.end();) {
                if (it->obj == obj) {
                    cancelled.push_back(*it);
                    it = queue_.erase(it);
                } else {
                    ++it;
                }
            }
        }
        for (const Request& r : cancelled) Finish(r, kStatusCancelled, 0);
    }

    // Waits until the request of ov is no longer pending.
    void WaitFor(LPOVERLAPPED ov) {
        std::unique_lock<std::mutex> guard(doneLock_);
        done_.wait(guard, [ov] { return __atomic_load_n(&ov->Internal, __ATOMIC_ACQUIRE) != STATUS_PENDING; });
    }

    // Stores the result under the completion lock so WaitFor cannot miss it, then sets the
    // event. The event handle is read first: once the status is final the caller may reuse
    // the record.
    void Finish(const Request& r, ULONG_PTR status, ULONG_PTR bytes) {
        const HANDLE event = r.ov->hEvent;
        {
            std::lock_guard<std::mutex> guard(doneLock_);
            r.ov->InternalHigh = bytes;
            __atomic_store_n(&r.ov->Internal, status, __ATOMIC_RELEASE);
        }
        done_.notify_all();
        if (event) SetEvent(event);
        r.obj->Release();
    }

private:
    void Run() {
        for (;;) {
            Request r;
            {
                std::unique_lock<std::mutex> guard(lock_);
                wake_.wait(guard, [this] { return !queue_.empty(); });
                r = queue_.front();
                queue_.pop_front();
            }
            std::size_t got = 0;
            int err = 0;
            while (got < r.bytes) {
                const ssize_t n =
                    ::pread(r.obj->fd, r.buffer + got, r.bytes - got, r.offset + static_cast<std::int64_t>(got));
                if (n < 0 && errno == EINTR) continue;
                if (n < 0) err = errno;
                if (n <= 0) break;
                got += static_cast<std::size_t>(n);
            }
            ULONG_PTR status = kStatusSuccess;
            if (err)
                status = kStatusErrorBase | ErrorFromErrno(err);
            else if (got == 0 && r.bytes > 0)
                status = kStatusEndOfFile;
            Finish(r, status, got);
        }
    }

    std::mutex lock_;
    std::condition_variable wake_;
    std::deque<Request> queue_;
    bool started_ = false;
    std::mutex doneLock_;
    std::condition_variable done_;
};

IoPool& Pool() {
    static auto* pool = new IoPool();  // its workers live until exit
    return *pool;
}

}  // namespace

BOOL StartOverlappedRead(FileObject* obj, LPVOID buffer, DWORD bytes, LPOVERLAPPED ov) {
    const std::int64_t offset =
        static_cast<std::int64_t>((static_cast<std::uint64_t>(ov->OffsetHigh) << 32) | ov->Offset);
    if (offset < 0 || offset > INT64_MAX - static_cast<std::int64_t>(bytes)) return Fail(ERROR_INVALID_PARAMETER);
    ov->InternalHigh = 0;
    __atomic_store_n(&ov->Internal, STATUS_PENDING, __ATOMIC_RELEASE);
    if (ov->hEvent) ResetEvent(ov->hEvent);
    obj->AddRef();
    Pool().Push(Request{obj, static_cast<char*>(buffer), bytes, offset, ov});
    return Fail(ERROR_IO_PENDING);
}

void CompleteOverlapped(LPOVERLAPPED ov, ULONG_PTR status, ULONG_PTR bytes) {
    const HANDLE event = ov->hEvent;
    ov->InternalHigh = bytes;
    __atomic_store_n(&ov->Internal, status, __ATOMIC_RELEASE);
    if (event) SetEvent(event);
}

}  // namespace kwplat::files

using namespace kwplat::files;

extern "C" {

BOOL GetOverlappedResult(HANDLE file, LPOVERLAPPED overlapped, LPDWORD bytesTransferred, BOOL wait) {
    kwplat::ObjectRef<FileObject> obj(kwplat::ReferenceHandleAs<FileObject>(file, kwplat::ObjectKind::File));
    if (!obj) return FALSE;
    if (!overlapped) return Fail(ERROR_INVALID_PARAMETER);
    if (__atomic_load_n(&overlapped->Internal, __ATOMIC_ACQUIRE) == STATUS_PENDING) {
        if (!wait) return Fail(ERROR_IO_INCOMPLETE);
        Pool().WaitFor(overlapped);
    }
    const ULONG_PTR status = __atomic_load_n(&overlapped->Internal, __ATOMIC_ACQUIRE);
    if (bytesTransferred) *bytesTransferred = static_cast<DWORD>(overlapped->InternalHigh);
    if (status == kStatusSuccess) return TRUE;
    if (status == kStatusEndOfFile) return Fail(ERROR_HANDLE_EOF);
    if (status == kStatusCancelled) return Fail(ERROR_OPERATION_ABORTED);
    if ((status & 0xF0000000u) == kStatusErrorBase) return Fail(static_cast<DWORD>(status & 0xFFFFu));
    return Fail(ERROR_GEN_FAILURE);
}

BOOL CancelIo(HANDLE file) {
    kwplat::ObjectRef<FileObject> obj(kwplat::ReferenceHandleAs<FileObject>(file, kwplat::ObjectKind::File));
    if (!obj) return FALSE;
    Pool().Cancel(obj.get());
    return TRUE;
}

}  // extern "C"
