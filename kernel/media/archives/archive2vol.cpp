// Volumes and self-extracting copies of the archive class: splitting the data space into
// volume files beside the archive, merging them back, putting a stub program in front and
// taking it off again. The stub's bytes are only copied, never run or inspected.
#include <sys/stat.h>

#include "kernel/foundation/paths.h"
#include "kernel/media/archives/archive2state.h"
#include "platform/handle.h"

using namespace kwarc2;

namespace {

HANDLE OpenRead(const std::string& p) {
    // Other programs may read the file while it is open, but not write to it, so its size and
    // content hold still during a copy.
    return CreateFileA(p.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
}

bool FolderExists(const std::string& p) {
    struct stat st;
    return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The file-name part of a stored name, or empty when it names no plain file.
std::string SafeFileName(const std::string& name) {
    const std::string f = FilePart(name);
    return f == "." || f == ".." ? std::string() : f;
}

void Phase(State& s, const char* name, ULONGLONG size, DWORD flags) {
    if (flags & KWARC2_VOL_NAMEONLY)
        s.Name(name);
    else
        s.Current(name, size);
    s.Notify(KWARC2_N_PHASE);
}

}  // namespace

ULONGLONG CArchive2::GetArchiveSize() {
    State& s = *s_;
    // ~0ull means there is no archive open for reading. The total otherwise covers whole files,
    // with stub, directory and end record; at a missing volume it is reported and returned as far
    // as it got.
    if (s.mode == KWARC2_MODE_CREATE || s.mode == 0xFFFFFFFF) return ~0ull;
    ULONGLONG total = SizeOf(s.read);
    for (DWORD k = 2; k <= s.end.volumes; ++k) {
        bool exists = false;
        const std::string v = s.VolumeName(k);
        total += FileSizeOf(v.c_str(), &exists);
        if (!exists) {
            s.Fail("GetArchiveSize", v.c_str(), KWARC2_R_VOLUME, 0);
            break;
        }
    }
    return total;
}

HRESULT CArchive2::GetSizeMerge(ULONGLONG& size) {
    size = GetArchiveSize();
    return S_OK;
}

HRESULT CArchive2::IsSpaceForMerge() {
    State& s = *s_;
    if (s.mode != KWARC2_MODE_VOLUMES) return E_FAIL;
    // The merged file needs no more than this total: the volumes hold data alone, the directory is
    // there once, and the texts of the end record don't grow. The result 1 for too little space
    // isn't a failure code, so callers must compare with 0 instead of using FAILED.
    if (!SpaceFits(FolderOf(s.path).c_str(), GetArchiveSize()))
        return s.Fail("IsSpaceForMerge", s.path.c_str(), KWARC2_R_SPACE, 1);
    return 0;
}

// Writes the first part of the data to s.write, the rest to numbered files, then the directory and
// end record behind the first part. s.read stays the source throughout. Offsets in s.write start
// behind the stub, whose bytes this method doesn't copy.
HRESULT CArchive2::SplitArchive(LONGLONG volumeSize, DWORD flags) {
    State& s = *s_;
    if (s.mode != KWARC2_MODE_VOLUMES) return s.Fail("SplitArchive", "", KWARC2_R_MODE, E_FAIL);
    if (s.end.volumes > 1) return E_FAIL;
    if (volumeSize <= 0) return s.Fail("SplitArchive", "", KWARC2_R_ARG, E_INVALIDARG);
    const ULONGLONG data = s.end.dirOffset;
    // An archive without data has nothing to split. It succeeds with workDone unchanged.
    if (data == 0) return S_OK;
    if (!SpaceFits(FolderOf(s.path).c_str(), data))
        return s.Fail("SplitArchive", "", KWARC2_R_SPACE, KWARC_E_DISKSPACE);
    if (data < static_cast<ULONGLONG>(volumeSize)) return s.Fail("SplitArchive", "", KWARC2_R_ARG, E_INVALIDARG);
    Phase(s, s.path.c_str(), volumeSize, flags);
    // A self-extracting file has its own name, so its volumes are named after the archive name
    // stored in the end record. If that is empty, VolumeName falls back to the path.
    const std::string base = s.end.stub ? s.end.name : s.path;
    const LONGLONG texts = 2LL * (Wide(s.end.comment).size() + Wide(base.empty() ? s.path : FilePart(base)).size());
    // The main file has to fit the volume size too, so its stub, directory, end record and texts
    // come off first. For 100000 bytes with a 932-byte directory, the name "set.kw" (12 bytes) and
    // no stub or comment, 100000 - 12 - 932 - 56 leaves 99000 for data.
    LONGLONG first = volumeSize - texts - static_cast<LONGLONG>(s.end.stub) - static_cast<LONGLONG>(s.end.dirSize) -
                     static_cast<LONGLONG>(kEndSize);
    // When the overhead alone exceeds the volume size, the main file gets no data and everything
    // goes to the numbered files. The main file is then larger than volumeSize.
    if (first < 0) first = 0;
    if (static_cast<ULONGLONG>(first) > data) first = static_cast<LONGLONG>(data);
    HRESULT hr = S_OK;
    if (first > 0) {
        hr = s.BlockCopy(s.read, s.end.stub, s.write, s.end.stub, first, "SplitArchive");
        s.Notify(KWARC2_N_END);
        if (FAILED(hr)) return hr;
    }
    ULONGLONG pos = static_cast<ULONGLONG>(first);
    DWORD k = 1;
    // Each file takes volumeSize bytes and the last takes the rest. With 250000 bytes of data and
    // 99000 in the main file, volume 2 gets 100000 and volume 3 gets 51000, so k ends at 3.
    while (pos < data) {
        ++k;
        const std::string v = s.VolumeName(k, &base);
        // CREATE_ALWAYS replaces an existing file of the same name without asking.
        HANDLE h = CreateFileA(v.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        if (h == INVALID_HANDLE_VALUE) return s.Fail("SplitArchive", v.c_str(), KWARC2_R_CREATE, KWARC_E_CREATEFAILED);
        const ULONGLONG n = data - pos < static_cast<ULONGLONG>(volumeSize) ? data - pos : volumeSize;
        Phase(s, v.c_str(), n, flags);
        hr = s.BlockCopy(s.read, s.end.stub + pos, h, 0, static_cast<LONGLONG>(n), "SplitArchive");
        // Sent before the result is tested, so the phase is closed after a failed copy as well.
        s.Notify(KWARC2_N_END);
        CloseHandle(h);
        if (FAILED(hr)) return hr;
        pos += n;
    }
    hr = s.BlockCopy(s.read, s.end.stub + data, s.write, s.end.stub + first, static_cast<LONGLONG>(s.end.dirSize),
                     "SplitArchive");
    if (FAILED(hr)) return hr;
    // Central records keep their offsets in the whole data space.
    EndRecord e = s.end;
    e.volumes = k;
    // dirOffset now marks where the data leaves the main file, and ReadData uses it as that
    // border. With 99000 here, data position 150000 is found at 51000 in volume 2.
    e.dirOffset = static_cast<ULONGLONG>(first);
    e.name = FilePart(base);
    // BlockCopy returns before seeking when the size is 0, so with an empty directory the file
    // pointer wouldn't be in the right place without this.
    if (!SeekTo(s.write, s.end.stub + first + s.end.dirSize)) return KWARC_E_WRITE;
    hr = s.WriteEnd(s.write, e);
    if (SUCCEEDED(hr)) s.workDone = true;
    return hr;
}

// Joins the data in volume order behind the stub's place, then adds the directory and a new end
// record. As the pieces come back in their old order, the offsets in the central records stay
// valid without being rewritten.
HRESULT CArchive2::MergeArchive(DWORD flags) {
    State& s = *s_;
    if (s.mode != KWARC2_MODE_VOLUMES) return s.Fail("MergeArchive", "", KWARC2_R_MODE, E_FAIL);
    if (s.end.volumes <= 1) return s.Fail("MergeArchive", "", KWARC2_R_NOTOPEN, E_FAIL);
    const HRESULT space = IsSpaceForMerge();
    if (space != 0) return s.Fail("MergeArchive", s.path.c_str(), KWARC2_R_SPACE, KWARC_E_DISKSPACE);
    Phase(s, s.path.c_str(), s.end.dirOffset, flags);
    HRESULT hr =
        s.BlockCopy(s.read, s.end.stub, s.write, s.end.stub, static_cast<LONGLONG>(s.end.dirOffset), "MergeArchive");
    s.Notify(KWARC2_N_END);
    if (FAILED(hr)) return hr;
    ULONGLONG pos = s.end.dirOffset;
    // pos is the place in the data space where the next volume starts. A main part of 99000 with
    // volumes of 100000 and 51000 ends at 250000, which becomes the new dirOffset.
    for (DWORD k = 2; k <= s.end.volumes; ++k) {
        const std::string v = s.VolumeName(k);
        HANDLE h = OpenRead(v);
        if (h == INVALID_HANDLE_VALUE) return s.Fail("MergeArchive", v.c_str(), KWARC2_R_OPEN, KWARC_E_CREATEFAILED);
        const ULONGLONG n = SizeOf(h);
        Phase(s, v.c_str(), n, flags);
        hr = s.BlockCopy(h, 0, s.write, s.end.stub + pos, static_cast<LONGLONG>(n), "MergeArchive");
        s.Notify(KWARC2_N_END);
        CloseHandle(h);
        if (FAILED(hr)) return hr;
        pos += n;
    }
    hr = s.BlockCopy(s.read, s.end.stub + s.end.dirOffset, s.write, s.end.stub + pos,
                     static_cast<LONGLONG>(s.end.dirSize), "MergeArchive");
    if (FAILED(hr)) return hr;
    EndRecord e = s.end;
    e.volumes = 1;
    e.dirOffset = pos;
    // Behind a stub the stored name is kept, because SplitSEA uses it to name the plain archive.
    // Without one, VolumeName can work from the path.
    if (!e.stub) e.name.clear();
    if (!SeekTo(s.write, s.end.stub + pos + s.end.dirSize)) return KWARC_E_WRITE;
    hr = s.WriteEnd(s.write, e);
    if (FAILED(hr)) return hr;
    s.workDone = true;
    // The volume files go only once the merged archive is complete; Close puts it in place.
    s.deleteVolumesAtClose = s.end.volumes;
    return S_OK;
}

HRESULT CArchive2::GetSizeCreateSEA(const char* stub, ULONGLONG& size) {
    State& s = *s_;
    bool exists = false;
    // A null stub leaves exists false and so fails like a missing file. size is left unset in both
    // cases.
    const ULONGLONG n = stub ? FileSizeOf(stub, &exists) : 0;
    if (!exists) return s.Fail("GetSizeCreateSEA", stub, KWARC2_R_OPEN, KWARC_E_CREATEFAILED);
    // Includes the volume files, since CloseSeaExtra copies them beside the new program.
    size = n + GetArchiveSize();
    return S_OK;
}

HRESULT CArchive2::IsSpaceForCreateSEA(const char* target, const char* stub) {
    State& s = *s_;
    if (!target) return E_INVALIDARG;
    const std::string folder = FolderOf(target);
    if (!FolderExists(folder)) return s.Fail("IsSpaceForSEA", folder.c_str(), KWARC2_R_NOFILE, KWARC_E_NOFOLDER);
    ULONGLONG size = 0;
    if (HRESULT hr = GetSizeCreateSEA(stub, size); FAILED(hr)) return hr;
    // 0 means it fits and 1 means it doesn't. 1 isn't a failure code, so CreateSEA tests for it
    // separately before FAILED.
    return SpaceFits(folder.c_str(), size) ? 0 : 1;
}

HRESULT CArchive2::CreateSEA(const char* target, const char* stub, DWORD flags) {
    State& s = *s_;
    if (s.mode != KWARC2_MODE_SEA) return s.Fail("CreateSEA", "", KWARC2_R_MODE, E_FAIL);
    if (!target || !stub) return s.Fail("CreateSEA", "", KWARC2_R_ARG, E_INVALIDARG);
    const HRESULT space = IsSpaceForCreateSEA(target, stub);
    if (space == 1) return s.Fail("CreateSEA", target, KWARC2_R_SPACE, KWARC_E_DISKSPACE);
    if (FAILED(space)) return space;
    HANDLE in = OpenRead(stub);
    if (in == INVALID_HANDLE_VALUE) return s.Fail("CreateSEA", stub, KWARC2_R_OPEN, KWARC_E_CREATEFAILED);
    const ULONGLONG stubSize = SizeOf(in);
    // The copy is built under a temporary name and takes the target's name at a clean Close.
    if (FAILED(s.pending.Create(target, GENERIC_READ | GENERIC_WRITE, 0))) {
        CloseHandle(in);
        return s.Fail("CreateSEA", target, KWARC2_R_CREATE, KWARC_E_CREATEFAILED);
    }
    s.pendingActive = true;
    // Borrowed from pending, which keeps ownership; it must not be closed through s.write.
    s.write = s.pending.Handle();
    Phase(s, "Stub Executable", stubSize, flags);
    HRESULT hr = s.BlockCopy(in, 0, s.write, 0, static_cast<LONGLONG>(stubSize), "Stub Executable");
    CloseHandle(in);
    s.Notify(KWARC2_N_END);
    if (FAILED(hr)) return hr;
    Phase(s, "Archive Entries", s.end.dirOffset, flags);
    // Data and directory lie next to each other, so one copy moves both. It starts behind any stub
    // the source already has, so an old stub isn't taken along.
    hr = s.BlockCopy(s.read, s.end.stub, s.write, stubSize, static_cast<LONGLONG>(s.end.dirOffset + s.end.dirSize),
                     "Archive Entries");
    s.Notify(KWARC2_N_END);
    if (FAILED(hr)) return hr;
    EndRecord e = s.end;
    // Offsets count from the end of the stub, so a new stub length is enough and dirOffset stays
    // as it was. With a stub of 40000, data of 99000 and a directory of 932, the end record lands
    // at 139932.
    e.stub = stubSize;
    e.name = s.path;
    if (!SeekTo(s.write, stubSize + s.end.dirOffset + s.end.dirSize)) return KWARC_E_WRITE;
    hr = s.WriteEnd(s.write, e);
    if (FAILED(hr)) return hr;
    s.seaTarget = target;
    s.workDone = true;
    return S_OK;
}

// At Close of a self-extracting copy: the volume files go beside the new program.
HRESULT CloseSeaExtra(State& s) {
    if (s.end.volumes <= 1) return S_OK;
    s.Current("Entries", s.totalCache);
    s.Notify(KWARC2_N_PHASE);
    // Sources are found under the name in the opened archive's end record, but CreateSEA stored
    // s.path as the name in the copy. The copied volumes must follow that: for an archive "new.kw"
    // whose record says "old.kw", old2.kw is copied as new2.kw.
    const std::string base = s.path;
    for (DWORD k = 2; k <= s.end.volumes; ++k) {
        const std::string from = s.VolumeName(k);
        const std::string name = FilePart(s.VolumeName(k, &base));
        const std::string to = FolderOf(s.seaTarget) + name;
        bool exists = false;
        FileSizeOf(to.c_str(), &exists);
        // A file already there is kept and not compared. This also covers a target in the
        // archive's own folder, where source and destination can be the same file.
        if (exists) continue;
        HANDLE in = OpenRead(from);
        if (in == INVALID_HANDLE_VALUE)
            return s.Fail("CopySEAMultiFiles", from.c_str(), KWARC2_R_VOLUME, KWARC_E_NOARCHIVE);
        HANDLE out = CreateFileA(to.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, CREATE_ALWAYS,
                                 0, nullptr);
        if (out == INVALID_HANDLE_VALUE) {
            CloseHandle(in);
            return s.Fail("FileCopy", to.c_str(), KWARC2_R_CREATE, KWARC_E_CREATEFAILED);
        }
        FILETIME c, a, w;
        const bool times = GetFileTime(in, &c, &a, &w);
        const HRESULT hr = s.BlockCopy(in, 0, out, 0, static_cast<LONGLONG>(SizeOf(in)), "FileCopy");
        // Set after the copy, because writing would change the last-write time again.
        if (SUCCEEDED(hr) && times) SetFileTime(out, &c, &a, &w);
        CloseHandle(in);
        CloseHandle(out);
        if (FAILED(hr)) {
            // A partial file left here would pass the exists test above on a later run and be
            // taken for a finished volume. Both handles are closed before the deletion.
            DeleteFileA(to.c_str());
            return hr;
        }
    }
    s.Notify(KWARC2_N_END);
    return S_OK;
}

HRESULT CArchive2::SplitSEA(const char* folder, DWORD flags) {
    State& s = *s_;
    if (!ReadMode(s.mode)) return s.Fail("SplitSEA", "", KWARC2_R_MODE, E_FAIL);
    if (!s.end.stub) return s.Fail("SplitSEA", s.path.c_str(), KWARC2_R_OPEN, KWARC_E_CANTOPEN);
    // Fail accepts a null detail, so a null folder can be passed on to it.
    if (!folder || !FolderExists(folder)) return s.Fail("SplitSEA", folder, KWARC2_R_ARG, KWARC_E_NOFOLDER);
    if (!SpaceFits(folder, SizeOf(s.read))) return s.Fail("SplitSEA", folder, KWARC2_R_SPACE, KWARC_E_DISKSPACE);
    std::string dir = folder;
    // back() needs a non-empty string, and FolderExists has already turned an empty folder down.
    if (dir.back() != '/') dir += '/';
    const std::string stubPath = dir + "Seastub.exe";
    std::string plainName = SafeFileName(s.end.name);
    // The stored name is missing or names no plain file, so the opened file's name is used:
    // "app.exe" gives "app.exe.plain".
    if (plainName.empty()) plainName = FilePart(s.path) + ".plain";
    const std::string plainPath = dir + plainName;
    // Returns 0 to write the file, 1 to leave it out, or a failure that ends the split. A skipped
    // stub doesn't stop the plain archive from being written.
    auto allowed = [&](const std::string& p) -> HRESULT {
        bool exists = false;
        FileSizeOf(p.c_str(), &exists);
        if (!exists || (flags & KWARC2_SEA_OVERWRITE)) return 0;
        return s.Ask(0, p.c_str());
    };
    HRESULT hr = allowed(stubPath);
    if (FAILED(hr)) return hr;
    if (hr == 0) {
        kwarc::PendingFile out;
        if (FAILED(out.Create(stubPath.c_str(), GENERIC_WRITE, 0)))
            return s.Fail("SplitSEA", stubPath.c_str(), KWARC2_R_CREATE, KWARC_E_CREATEFAILED);
        hr = s.BlockCopy(s.read, 0, out.Handle(), 0, static_cast<LONGLONG>(s.end.stub), "SplitSEA");
        if (FAILED(hr)) return hr;
        if (FAILED(out.Commit())) return s.Fail("SplitSEA", stubPath.c_str(), KWARC2_R_WRITE, KWARC_E_WRITE);
    }
    hr = allowed(plainPath);
    if (FAILED(hr)) return hr;
    if (hr == 0) {
        kwarc::PendingFile out;
        if (FAILED(out.Create(plainPath.c_str(), GENERIC_WRITE, 0)))
            return s.Fail("SplitSEA", plainPath.c_str(), KWARC2_R_CREATE, KWARC_E_CREATEFAILED);
        const ULONGLONG n = s.end.dirOffset + s.end.dirSize;
        hr = s.BlockCopy(s.read, s.end.stub, out.Handle(), 0, static_cast<LONGLONG>(n), "SplitSEA");
        if (FAILED(hr)) return hr;
        EndRecord e = s.end;
        e.stub = 0;
        // With several volumes the name is kept, because the volume names are built from it. The
        // volume files themselves aren't copied here, and VolumeName will look for them beside the
        // plain archive.
        if (e.volumes <= 1) e.name.clear();
        if (!SeekTo(out.Handle(), n)) return KWARC_E_WRITE;
        hr = s.WriteEnd(out.Handle(), e);
        if (FAILED(hr)) return hr;
        // The file counts as written once Commit succeeds, which is why the end record is complete
        // before it.
        if (FAILED(out.Commit())) return s.Fail("SplitSEA", plainPath.c_str(), KWARC2_R_WRITE, KWARC_E_WRITE);
    }
    return S_OK;
}
