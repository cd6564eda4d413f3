// The archive class's entry operations: open and close in every mode, adding files, folder
// trees and patterns (stored or deflated), extracting to safe paths below the target folder,
// validating, deleting, the entry and archive queries, comments and the size checks.
#include "kernel/media/archives/archive2.h"

#include <sys/stat.h>
#include <zlib.h>

#include <cstring>

#include "kernel/foundation/bytefields.h"
#include "kernel/foundation/kwstring.h"
#include "kernel/foundation/paths.h"
#include "kernel/media/archives/archive2state.h"
#include "platform/clock.h"
#include "platform/handle.h"
#include "platform/text.h"

using namespace kwarc2;

namespace {

// A trailing separator is the mark of a folder entry; AddTree writes it and ExtractOne relies on
// it.
bool IsFolderName(const std::string& n) {
    return !n.empty() && (n.back() == '\\' || n.back() == '/');
}

// One '*' at the start or the end is a wildcard, and case is ignored. "*.txt" matches "a.txt" but
// not ".txt", since the star needs at least one character there; "abc*" does match "abc". The
// pattern must not be empty, because its last character is read: CheckPattern and the size tests
// before the other calls see to that.
bool MatchOne(const char* pattern, const char* name) {
    const size_t pl = std::strlen(pattern);
    const size_t nl = std::strlen(name);
    if (pattern[0] == '*') return nl > pl - 1 && lstrcmpiA(name + nl - (pl - 1), pattern + 1) == 0;
    if (pattern[pl - 1] == '*')
        return nl >= pl - 1 && KwStrNCompareNoCase(name, pattern, static_cast<int>(pl - 1)) == 0;
    return lstrcmpiA(pattern, name) == 0;
}

// Callers stop at the first match of an exact pattern, while a wildcard runs through all entries.
bool IsExact(const char* pattern) {
    const size_t pl = std::strlen(pattern);
    return std::strcmp(pattern, "*.*") != 0 && pattern[0] != '*' && pattern[pl - 1] != '*';
}

// The whole name first, then its file-name part.
bool Matches(const char* pattern, const std::string& name) {
    // Needs its own case: MatchOne would take the ".*" after the first star as literal text.
    if (std::strcmp(pattern, "*.*") == 0) return true;
    if (MatchOne(pattern, name.c_str())) return true;
    // The folder mark is cut off first, so that the last part is the folder's own name.
    const std::string part = FilePart(IsFolderName(name) ? name.substr(0, name.size() - 1) : name);
    return part != name && MatchOne(pattern, part.c_str());
}

// Entry names are built with '\' throughout; JoinSafeTarget turns them back into '/' on
// extraction.
std::string ToArchiveName(std::string s) {
    for (char& c : s)
        if (c == '/') c = '\\';
    return s;
}

// lstat makes a link to a folder count as neither folder nor file, here and in IsFile, so links
// are not followed when adding.
bool IsDir(const std::string& p) {
    struct stat st;
    return ::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsFile(const std::string& p) {
    struct stat st;
    return ::lstat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Names of a folder without "." and ".."; links are left out so a tree walk cannot loop or
// leave the folder.
std::vector<std::string> List(const std::string& folder) {
    std::vector<std::string> names;
    WIN32_FIND_DATAA fd;
    HANDLE f = FindFirstFileA((folder + "/*").c_str(), &fd);
    // A folder that cannot be listed looks the same as an empty one.
    if (f == INVALID_HANDLE_VALUE) return names;
    do {
        const std::string n = fd.cFileName;
        // In a do-while loop continue jumps to the condition, so skipped names still move on to
        // the next one.
        if (n == "." || n == "..") continue;
        struct stat st;
        if (::lstat((folder + "/" + n).c_str(), &st) != 0 || S_ISLNK(st.st_mode)) continue;
        names.push_back(n);
    } while (FindNextFileA(f, &fd));
    FindClose(f);
    return names;
}

// Removes trailing slashes but keeps a lone "/", which would otherwise become an empty path.
std::string Trim(std::string p) {
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    return p;
}

}  // namespace

CArchive2::CArchive2() : s_(std::make_unique<State>()) {}

// Does not call Close, and only Close writes a directory and gives the archive its final name. It
// is defined here because unique_ptr needs the complete State to destroy it.
CArchive2::~CArchive2() = default;

// Loads the directory of an existing archive or starts a new one. Modes that change an archive
// write to a pending file, so the original stays as it is until Close succeeds.
HRESULT CArchive2::Open(const char* path, DWORD mode, CKwArchiveProgress* progress) {
    if (!path || !*path) return E_INVALIDARG;
    // Ends an earlier session without finishing it; changes made there are not written unless
    // Close came first.
    s_->Reset();
    char full[1024];
    // Stored as a full path, so a later change of the current directory does not move the archive.
    if (GetFullPathNameA(path, sizeof full, full, nullptr) == 0) return E_INVALIDARG;
    s_->path = full;
    // Kept as a plain pointer, and Close keeps it too, so the object must stay alive while this
    // archive may still report to it.
    s_->progress = progress;
    char fs[129] = {};
    GetVolumeInformationA(FolderOf(s_->path).c_str(), nullptr, 0, nullptr, nullptr, nullptr, fs, sizeof fs);
    s_->fsName = fs;
    State& s = *s_;
    switch (mode) {
        case KWARC2_MODE_CREATE: {
            if (FAILED(s.pending.Create(full, GENERIC_READ | GENERIC_WRITE, 0)))
                return s.Fail("Open Create", full, KWARC2_R_CREATE, KWARC_E_CREATEFAILED);
            s.pendingActive = true;
            // A new archive is read and written through one handle, which belongs to pending.
            // Close must therefore not close it as the read handle.
            s.read = s.write = s.pending.Handle();
            s.newDirectory = true;
            break;
        }
        case KWARC2_MODE_READ:
        case KWARC2_MODE_APPEND:
        case KWARC2_MODE_DELETE:
        case KWARC2_MODE_SEA:
        case KWARC2_MODE_VOLUMES: {
            const char* label = mode == KWARC2_MODE_READ     ? "open read"
                                : mode == KWARC2_MODE_APPEND ? "Open Append"
                                : mode == KWARC2_MODE_DELETE ? "Open Delete"
                                : mode == KWARC2_MODE_SEA    ? "Open SEA"
                                                             : "OpenMultiVol";
            // Uses lstat, so an archive reached through a link in its last component is reported
            // as missing.
            if (!IsFile(full)) return s.Fail(label, full, KWARC2_R_NOFILE, KWARC_E_NOARCHIVE);
            s.read = CreateFileA(full, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
            if (s.read == INVALID_HANDLE_VALUE) return s.Fail(label, full, KWARC2_R_OPEN, KWARC_E_CREATEFAILED);
            HRESULT hr = s.ReadEnd(s.read, s.end);
            if (SUCCEEDED(hr)) hr = s.LoadDirectory();
            if (FAILED(hr)) {
                s.Reset();
                // Only a read error keeps its own code; every other failure here is reported as
                // "not an archive".
                return hr == KWARC_E_READ ? hr : KWARC_E_NOTARCHIVE2;
            }
            // A set of several volumes cannot be appended to or deleted from.
            if ((mode == KWARC2_MODE_APPEND || mode == KWARC2_MODE_DELETE) && s.end.volumes > 1) {
                s.Reset();
                // label and full are locals, so the message can still be built after Reset.
                return s.Fail(label, full, KWARC2_R_MODE, KWARC_E_NOTARCHIVE2);
            }
            // READ and SEA open no pending file here.
            if (mode == KWARC2_MODE_APPEND || mode == KWARC2_MODE_DELETE || mode == KWARC2_MODE_VOLUMES) {
                if (FAILED(s.pending.Create(full, GENERIC_READ | GENERIC_WRITE, 0))) {
                    s.Reset();
                    return s.Fail(label, full, KWARC2_R_CREATE, KWARC_E_CREATEFAILED);
                }
                s.pendingActive = true;
                s.write = s.pending.Handle();
                // A self-extracting archive keeps its program part: it is copied first, and the
                // entries follow it.
                if (s.end.stub) {
                    s.Current("SEA Stub File", s.end.stub);
                    s.Notify(KWARC2_N_PHASE);
                    hr = s.BlockCopy(s.read, 0, s.write, 0, static_cast<LONGLONG>(s.end.stub), "SEA Stub File");
                    s.Notify(KWARC2_N_END);
                    if (FAILED(hr)) {
                        s.Reset();
                        return hr;
                    }
                    // Offsets in the archive count from the end of the stub, so each write
                    // position is writeStub + writeOffset.
                    s.writeStub = s.end.stub;
                }
            }
            // One mark per entry, under the same index; deletions are only noted here until Close.
            if (mode == KWARC2_MODE_DELETE) s.marks.assign(s.entries.size(), false);
            break;
        }
        default:
            return s.Fail("Open Main", full, KWARC2_R_MODE, E_NOTIMPL);
    }
    // Set last, so a failed open does not record the requested mode.
    s.mode = mode;
    return S_OK;
}

// Finishes a created or appended archive. The new entries are already in the pending file; an
// append now copies the old entries that were not replaced behind them, then the directory and the
// end record follow. Result 1 means nothing was added, and Close then drops the pending file and
// leaves the old archive.
static HRESULT WriteDirectory(State& s) {
    const bool append = s.mode == KWARC2_MODE_APPEND;
    if (append && s.added.empty()) return 1;
    if (append && !s.entries.empty()) {
        std::vector<const Entry*> keep;
        ULONGLONG total = 0;
        for (const Entry& e : s.entries) {
            bool replaced = false;
            // A new entry replaces an old one of the same name, ignoring case. The list of kept
            // entries is complete before s.added starts to grow below, so copied entries are not
            // taken for replacements.
            for (const Entry& a : s.added) replaced = replaced || lstrcmpiA(a.name.c_str(), e.name.c_str()) == 0;
            if (!replaced) {
                keep.push_back(&e);
                total += e.f.stored;
            }
        }
        if (!keep.empty()) {
            s.Current("Entries", total);
            s.Notify(KWARC2_N_PHASE);
        }
        for (const Entry* e : keep) {
            Entry n = *e;
            // The copy gets its new place and loses its entry comment, as only the name is written
            // after the header.
            n.localOffset = s.writeOffset;
            n.commentLength = 0;
            const std::u16string name = Wide(n.name);
            if (!SeekTo(s.write, s.writeStub + s.writeOffset) || !WriteLocal(s.write, n, name)) {
                // s.failed stays set for the session: Close sees it, writes no directory and
                // removes the pending file.
                s.failed = KWARC_E_WRITE;
                return s.Fail("AddEntryToArchive", n.name.c_str(), KWARC2_R_WRITE, KWARC_E_WRITE);
            }
            // Uses the old entry, not n, whose offset and comment length already describe the new
            // place. Name and comment lengths count UTF-16 units of two bytes: a name of 8 units
            // without a comment puts the data 16 bytes after the fixed header.
            const ULONGLONG data = e->localOffset + kLocalSize + 2ull * (e->nameLength + e->commentLength);
            HRESULT hr = s.ReadData(
                data, e->f.stored,
                [&](const BYTE* p, DWORD k) -> HRESULT {
                    // The stored bytes are copied as they are, without unpacking, so sizes and
                    // checksums in the entry stay valid.
                    if (!WriteAll(s.write, p, k)) {
                        s.failed = KWARC_E_WRITE;
                        return s.Fail("AddEntryToArchive", n.name.c_str(), KWARC2_R_WRITE, KWARC_E_WRITE);
                    }
                    s.Advance(k);
                    return s.Wait();
                },
                "AddEntryToArchive");
            if (FAILED(hr)) return hr;
            // Must match exactly what was written: a name of 9 units and 100 stored bytes advance
            // the offset by kLocalSize + 118.
            s.writeOffset += kLocalSize + 2ull * name.size() + e->f.stored;
            // From here on s.added lists old and new entries alike, which is what the directory
            // and its count need.
            s.added.push_back(n);
        }
        if (!keep.empty()) s.Notify(KWARC2_N_END);
    }
    EndRecord end;
    end.volumes = 1;
    end.count = static_cast<DWORD>(s.added.size());
    end.dirOffset = s.writeOffset;
    end.stub = s.writeStub;
    // A comment set in this session wins, even an empty one; otherwise an append keeps the old
    // comment and a new archive has none.
    end.comment = s.commentSet ? s.newComment : (append ? s.end.comment : std::string());
    end.name = append ? s.end.name : std::string();
    // The directory starts right behind the last entry's data, the place recorded in dirOffset.
    if (!SeekTo(s.write, s.writeStub + s.writeOffset)) return KWARC_E_WRITE;
    ULONGLONG dirSize = 0;
    for (const Entry& e : s.added) {
        if (!WriteCentral(s.write, e, e.localOffset)) {
            s.failed = KWARC_E_WRITE;
            return s.Fail("AddEndOfCentralDir", e.name.c_str(), KWARC2_R_WRITE, KWARC_E_WRITE);
        }
        // Counted with the same sizes as the records written. Annotate later finds the end record
        // from dirOffset and dirSize, so a wrong sum would make it write in the wrong place.
        dirSize += kCentralSize + 2ull * Wide(e.name).size();
    }
    end.dirSize = dirSize;
    s.newDirectory = true;
    return s.WriteEnd(s.write, end);
}

// Deletes by rebuilding: unmarked entries are copied to the pending file one after another, marked
// ones are only announced. With no marks the result is 1, and Close leaves the archive untouched.
static HRESULT CarryOutDeletions(State& s) {
    bool any = false;
    for (bool m : s.marks) any = any || m;
    if (!any) return 1;
    s.writeOffset = 0;
    bool announced = false;
    std::vector<Entry> kept;
    for (size_t i = 0; i < s.entries.size(); ++i) {
        const Entry& e = s.entries[i];
        if (s.marks[i]) {
            s.Name(e.name.c_str());
            s.Notify(KWARC2_N_REMOVE);
            continue;
        }
        // Sent once, before the first kept entry, unless bit 0 of the flags suppresses it.
        // announced is set in either case, so the closing notice still comes; when every entry is
        // deleted, neither is sent.
        if (!announced && !(s.deleteFlags & 1)) {
            s.Current("Entries", 0);
            s.Notify(KWARC2_N_PHASE);
        }
        announced = true;
        Entry n = e;
        n.localOffset = s.writeOffset;
        n.commentLength = 0;
        const std::u16string name = Wide(n.name);
        if (!SeekTo(s.write, s.writeStub + s.writeOffset) || !WriteLocal(s.write, n, name)) {
            s.failed = KWARC_E_WRITE;
            return s.Fail("SubmitDeleteList", n.name.c_str(), KWARC2_R_WRITE, KWARC_E_WRITE);
        }
        // Position in the old file, taken from e, since n already carries the new offset.
        const ULONGLONG data = e.localOffset + kLocalSize + 2ull * (e.nameLength + e.commentLength);
        HRESULT hr = s.ReadData(
            data, e.f.stored,
            [&](const BYTE* p, DWORD k) -> HRESULT {
                if (!WriteAll(s.write, p, k)) {
                    s.failed = KWARC_E_WRITE;
                    return s.Fail("SubmitDeleteList", n.name.c_str(), KWARC2_R_WRITE, KWARC_E_WRITE);
                }
                s.Advance(k);
                return s.Wait();
            },
            "SubmitDeleteList");
        if (FAILED(hr)) return hr;
        s.writeOffset += kLocalSize + 2ull * name.size() + e.f.stored;
        // Kept in file order with the new offsets, ready for the directory below.
        kept.push_back(n);
    }
    if (announced) s.Notify(KWARC2_N_END);
    s.added = kept;
    // Starting from the old record carries over its comment and name; the fields that describe the
    // layout are replaced.
    EndRecord end = s.end;
    end.volumes = 1;
    end.count = static_cast<DWORD>(kept.size());
    end.dirOffset = s.writeOffset;
    end.stub = s.writeStub;
    if (s.commentSet) end.comment = s.newComment;
    ULONGLONG dirSize = 0;
    for (const Entry& e : kept) {
        if (!WriteCentral(s.write, e, e.localOffset)) {
            s.failed = KWARC_E_WRITE;
            return s.Fail("SubmitDeleteList", e.name.c_str(), KWARC2_R_WRITE, KWARC_E_WRITE);
        }
        dirSize += kCentralSize + 2ull * Wide(e.name).size();
    }
    end.dirSize = dirSize;
    s.newDirectory = true;
    return s.WriteEnd(s.write, end);
}

HRESULT CloseSeaExtra(State& s);  // archive2vol.cpp

// Finishes the work of the mode and then decides the pending file's fate. S_OK lets it take the
// final name; 1 means there was nothing to do and, like a failure, discards it. Note that
// FAILED(1) is false, so test for S_OK where the difference matters.
HRESULT CArchive2::Close() {
    State& s = *s_;
    if (s.mode == 0xFFFFFFFF) return s.Fail("Close", "", KWARC2_R_NOTOPEN, E_FAIL);
    HRESULT hr = S_OK;
    // An earlier fatal error comes first: nothing more is written to an archive already spoiled.
    if (FAILED(s.failed)) {
        hr = s.failed;
    } else if (s.mode == KWARC2_MODE_CREATE || s.mode == KWARC2_MODE_APPEND) {
        hr = WriteDirectory(s);
    } else if (s.mode == KWARC2_MODE_DELETE) {
        hr = CarryOutDeletions(s);
    } else if (s.mode == KWARC2_MODE_SEA) {
        // These two modes do their work in calls before Close; workDone tells whether that
        // happened.
        hr = s.workDone ? CloseSeaExtra(s) : 1;
    } else if (s.mode == KWARC2_MODE_VOLUMES) {
        hr = s.workDone ? S_OK : 1;
    }
    FILETIME c = {}, a = {}, w = {};
    // Read while the old file is still open, and its attributes while it still has its name; both
    // are gone after the rename.
    const bool oldTimes =
        s.mode != KWARC2_MODE_CREATE && s.read != INVALID_HANDLE_VALUE && GetFileTime(s.read, &c, &a, &w);
    const DWORD attrs = s.mode != KWARC2_MODE_CREATE ? GetFileAttributesA(s.path.c_str()) : INVALID_FILE_ATTRIBUTES;
    // When read is the pending file's own handle, pending closes it; closing it here too would
    // close it twice.
    if (s.read != INVALID_HANDLE_VALUE && !(s.pendingActive && s.read == s.pending.Handle())) CloseHandle(s.read);
    s.read = INVALID_HANDLE_VALUE;
    if (s.pendingActive) {
        // Only a complete archive takes the final name; anything else is removed.
        if (hr == S_OK && (s.newDirectory || s.workDone)) {
            // Must come before Commit, which closes the handle.
            if (oldTimes) SetFileTime(s.pending.Handle(), &c, &a, &w);
            if (FAILED(s.pending.Commit())) {
                hr = s.Fail("Close", s.path.c_str(), KWARC2_R_WRITE, KWARC_E_WRITE);
            } else {
                // Old volumes go only after the new archive has its name. A value of 3 deletes
                // volumes 2 and 3; with 0 or 1 the loop does not run.
                for (DWORD k = 2; k <= s.deleteVolumesAtClose; ++k) DeleteFileA(s.VolumeName(k).c_str());
                if (attrs != INVALID_FILE_ATTRIBUTES && s.mode != KWARC2_MODE_SEA)
                    SetFileAttributesA(s.path.c_str(), attrs);
            }
        } else {
            s.pending.Abort();
        }
        s.pendingActive = false;
    }
    s.write = INVALID_HANDLE_VALUE;
    // Carried across Reset, so the progress object stays set after the archive is closed.
    CKwArchiveProgress* progress = s.progress;
    s.Reset();
    s.progress = progress;
    return hr;
}

// ---- adding ----------------------------------------------------------------------------

static HRESULT CopyIn(State& s, HANDLE in, ULONGLONG size, Entry& e, const char* label) {
    std::vector<BYTE> buf(kBlock);
    // crc covers the file's own bytes, scrc the bytes as stored. Without compression the two come
    // out equal.
    DWORD crc = crc32(0, nullptr, 0), scrc = crc32(0, nullptr, 0);
    ULONGLONG stored = 0, left = size;
    // All entry data goes through here, so scrc and stored cannot drift from what was written.
    auto put = [&](const BYTE* p, DWORD n) -> HRESULT {
        if (!WriteAll(s.write, p, n)) {
            // A failed write spoils the whole archive, while a failed read of the source below
            // only costs this entry.
            s.failed = KWARC_E_WRITE;
            return s.Fail(label, e.name.c_str(), KWARC2_R_WRITE, KWARC_E_WRITE);
        }
        scrc = crc32(scrc, p, n);
        stored += n;
        return S_OK;
    };
    s.Notify(KWARC2_N_ADD);
    if (e.f.method == 0) {
        while (left > 0) {
            const DWORD n = static_cast<DWORD>(left < kBlock ? left : kBlock);
            DWORD got = 0;
            // Exactly the size measured at the start is read. A file that has shrunk since then
            // fails here; bytes appended later are not taken.
            if (!ReadFile(in, buf.data(), n, &got, nullptr) || got != n)
                return s.Fail("NoCompressFile", e.name.c_str(), KWARC2_R_READ, KWARC_E_READ);
            crc = crc32(crc, buf.data(), n);
            if (HRESULT hr = put(buf.data(), n); FAILED(hr)) return hr;
            left -= n;
            // Asked after each block, so cancelling a large file takes effect within one block.
            if (HRESULT c = s.Wait(); FAILED(c)) return c;
            s.Advance(n);
        }
    } else {
        z_stream z = {};
        int level = static_cast<int>(e.f.level);
        // zlib accepts levels 0 to 9 here; anything else becomes its default level.
        if (level < 0 || level > 9) level = Z_DEFAULT_COMPRESSION;
        // Negative window bits select raw deflate without zlib header and checksum. ExtractOne
        // must open inflate with the same -15.
        if (deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
            return s.Fail("CompressZipFile", e.name.c_str(), KWARC2_R_MEMORY, E_OUTOFMEMORY);
        std::vector<BYTE> out(kBlock + kBlock / 100 + 12);
        HRESULT hr = S_OK;
        bool finishing = false;
        // Each round refills the input if it is used up, deflates into an empty output buffer and
        // writes what came out. An empty file goes straight to finishing and still gets a valid,
        // short deflate stream.
        while (SUCCEEDED(hr)) {
            if (!finishing && z.avail_in == 0) {
                if (left == 0) {
                    finishing = true;
                } else {
                    const DWORD n = static_cast<DWORD>(left < kBlock ? left : kBlock);
                    DWORD got = 0;
                    if (!ReadFile(in, buf.data(), n, &got, nullptr) || got != n) {
                        hr = s.Fail("CompressZipFile", e.name.c_str(), KWARC2_R_READ, KWARC_E_READ);
                        // Leaves the loop instead of returning, so that deflateEnd below still
                        // frees zlib's memory.
                        break;
                    }
                    if (HRESULT c = s.Wait(); FAILED(c)) {
                        hr = c;
                        break;
                    }
                    s.Advance(n);
                    crc = crc32(crc, buf.data(), n);
                    left -= n;
                    // zlib keeps this pointer between calls, so buf may be refilled only once
                    // avail_in is back at 0.
                    z.next_in = buf.data();
                    z.avail_in = n;
                }
            }
            z.next_out = out.data();
            z.avail_out = static_cast<uInt>(out.size());
            // Z_FINISH is repeated until Z_STREAM_END, because the remaining output may need more
            // than one buffer.
            const int r = deflate(&z, finishing ? Z_FINISH : Z_NO_FLUSH);
            if (r == Z_MEM_ERROR)
                hr = s.Fail("CompressZipFile", e.name.c_str(), KWARC2_R_MEMORY, E_OUTOFMEMORY);
            else if (r == Z_STREAM_ERROR)
                hr = s.Fail("CompressZipFile", e.name.c_str(), KWARC2_R_WRITE, KWARC_E_WRITE);
            if (FAILED(hr)) break;
            const DWORD produced = static_cast<DWORD>(out.size() - z.avail_out);
            if (produced) hr = put(out.data(), produced);
            if (finishing && r == Z_STREAM_END) break;
        }
        deflateEnd(&z);
        if (FAILED(hr)) return hr;
    }
    // Known only now; AddOne writes the local header a second time to store them.
    e.f.crc = crc;
    e.f.storedCrc = scrc;
    e.f.stored = stored;
    s.Notify(KWARC2_N_ENTRYEND);
    return S_OK;
}

// Writes one entry at the current end of the data: header, contents, then the header again with
// the final checksums and sizes. Only after that do writeOffset and s.added change, so a failed
// entry does not reach the directory.
static HRESULT AddOne(State& s, const std::string& path, const std::string& entryName, bool folder) {
    if (entryName.empty()) return folder ? s.Fail("AddDirectory", path.c_str(), KWARC2_R_ARG, 1) : S_OK;
    const char* label = folder ? "AddDirectory" : "AddFile";
    // Names are kept whole: one that would not fit the readers' 260-byte buffers is refused.
    if (entryName.size() > kMaxText) return s.Fail(label, entryName.c_str(), KWARC2_R_SHORT, KWARC_E_BUFFER);
    // Asks only about entries of the old archive. Answer 1 leaves the old one in place and skips
    // this file; a failure ends the call; other answers add the file, and WriteDirectory then
    // drops the old entry.
    if (s.mode == KWARC2_MODE_APPEND && !(s.addFlags & KWARC2_ADD_NOASK) && s.progress) {
        bool exists = false;
        for (const Entry& e : s.entries) exists = exists || lstrcmpiA(e.name.c_str(), entryName.c_str()) == 0;
        if (exists) {
            const HRESULT r = s.Ask(0, entryName.c_str());
            if (r == 1) return S_OK;
            if (FAILED(r)) return r;
        }
    }
    Entry e;
    e.name = entryName;
    e.f.method = s.method;
    e.f.level = s.level;
    e.localOffset = s.writeOffset;
    HANDLE in = INVALID_HANDLE_VALUE;
    ULONGLONG size = 0;
    if (folder) {
        // A folder entry gets the current time rather than the folder's own, and has no data.
        FILETIME now;
        GetSystemTimeAsFileTime(&now);
        e.f.time = (static_cast<ULONGLONG>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
        e.f.attributes = FILE_ATTRIBUTE_DIRECTORY;
    } else {
        in = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                         nullptr);
        if (in == INVALID_HANDLE_VALUE) return s.Fail(label, path.c_str(), KWARC2_R_OPEN, KWARC_E_CREATEFAILED);
        size = SizeOf(in);
        // Taken before reading and then used as the exact amount CopyIn reads.
        e.f.size = size;
        e.f.attributes = GetFileAttributesA(path.c_str());
        if (e.f.attributes == INVALID_FILE_ATTRIBUTES) e.f.attributes = FILE_ATTRIBUTE_NORMAL;
        if (s.addFlags & KWARC2_ADD_NOREADONLY) e.f.attributes &= ~FILE_ATTRIBUTE_READONLY;
        FILETIME w;
        if (!GetFileTime(in, nullptr, nullptr, &w)) {
            // A plain handle has no owner, so each early return after the open must close it.
            CloseHandle(in);
            return s.Fail(label, path.c_str(), KWARC2_R_TIMES, KWARC_E_BADDATA);
        }
        e.f.time = (static_cast<ULONGLONG>(w.dwHighDateTime) << 32) | w.dwLowDateTime;
        if (e.f.method > 1) {
            CloseHandle(in);
            return E_NOTIMPL;
        }
    }
    const std::u16string wname = Wide(entryName);
    // In UTF-16 units, not bytes: the readers multiply it by two to find the data.
    e.nameLength = static_cast<DWORD>(wname.size());
    const ULONGLONG start = s.writeStub + s.writeOffset;
    HRESULT hr = S_OK;
    // This first header holds the space. Its length depends only on the name, so the later rewrite
    // does not touch the data behind it.
    if (!SeekTo(s.write, start) || !WriteLocal(s.write, e, wname)) {
        s.failed = KWARC_E_WRITE;
        hr = s.Fail(label, entryName.c_str(), KWARC2_R_WRITE, KWARC_E_WRITE);
    }
    if (SUCCEEDED(hr) && !folder) {
        s.Name(entryName.c_str());
        hr = CopyIn(s, in, size, e, "AddEntryToArchive");
    }
    if (in != INVALID_HANDLE_VALUE) CloseHandle(in);
    // Same place and length as before, now with checksums and stored size.
    if (SUCCEEDED(hr) && (!SeekTo(s.write, start) || !WriteLocal(s.write, e, wname))) {
        s.failed = KWARC_E_WRITE;
        hr = s.Fail(label, entryName.c_str(), KWARC2_R_WRITE, KWARC_E_WRITE);
    }
    if (FAILED(hr)) {
        // A cancelled entry spoils the archive; a file that could not be read is left out.
        if (hr == KWARC_E_CANCELLED) s.failed = hr;
        // writeOffset has not moved, so the next entry overwrites what this one left behind.
        SeekTo(s.write, start);
        return hr;
    }
    s.writeOffset += kLocalSize + 2ull * wname.size() + e.f.stored;
    // The header rewrite left the file position near the entry's start.
    SeekTo(s.write, s.writeStub + s.writeOffset);
    // A replaced entry of this session is dropped from the directory.
    for (auto it = s.added.begin(); it != s.added.end(); ++it)
        if (lstrcmpiA(it->name.c_str(), e.name.c_str()) == 0) {
            // Only the directory forgets it; its data stays in the file as unused bytes. The break
            // is needed because erase makes the iterator invalid.
            s.added.erase(it);
            break;
        }
    s.added.push_back(e);
    return S_OK;
}

// The folder's own entry comes first, then its contents, depth first: folder "/d/docs" with prefix
// "docs" gives "docs\", "docs\a.txt" and so on. The first failure ends the tree, and entries added
// before it remain.
static HRESULT AddTree(State& s, const std::string& folder, const std::string& prefix) {
    HRESULT hr = AddOne(s, folder, prefix + "\\", true);
    if (FAILED(hr) || hr == 1) return hr;
    for (const std::string& n : List(folder)) {
        const std::string p = folder + "/" + n;
        hr = IsDir(p) ? AddTree(s, p, prefix + "\\" + n) : AddOne(s, p, prefix + "\\" + n, false);
        if (FAILED(hr)) return hr;
    }
    return S_OK;
}

// Files a path stands for: a folder's tree, a file, or the matches of a pattern.
static void Collect(const std::string& path, DWORD flags, std::vector<std::string>& files, long& items, bool& pattern) {
    // Counts as AddEntryToArchive would add: a folder is one item itself, as AddTree stores an
    // entry for it. The flag is set when the path was treated as a pattern.
    pattern = false;
    if (IsDir(path)) {
        ++items;
        // A folder named directly is taken whole, so recursion is switched on below it whatever
        // the flags say.
        for (const std::string& n : List(path))
            Collect(path + "/" + n, flags | KWARC2_ADD_RECURSE, files, items, pattern);
        // The nested calls write to the same flag, so it is set back.
        pattern = false;
        return;
    }
    if (IsFile(path)) {
        files.push_back(path);
        ++items;
        return;
    }
    const std::string pat = FilePart(path);
    // Without a star the path stands for nothing that exists; a lone "*" is too short to be
    // accepted.
    if (pat.find('*') == std::string::npos || pat.size() < 2) return;
    pattern = true;
    const std::string folder = Trim(FolderOf(path));
    for (const std::string& n : List(folder)) {
        const std::string p = folder + "/" + n;
        if (!MatchOne(pat.c_str(), n.c_str()) && pat != "*.*") continue;
        if (IsFile(p)) {
            files.push_back(p);
            ++items;
        } else if (IsDir(p) && (flags & KWARC2_ADD_RECURSE)) {
            // A separate flag, or the nested call would clear the caller's pattern, which was just
            // set.
            bool dummy;
            Collect(p, flags, files, items, dummy);
        }
    }
}

HRESULT CArchive2::GetSizeAddEntry(const char* path, ULONGLONG& size, DWORD flags) {
    size = 0;
    if (!path || !*path) return E_INVALIDARG;
    std::vector<std::string> files;
    long items = 0;
    bool pattern = false;
    const std::string p = Trim(path);
    Collect(p, flags, files, items, pattern);
    // Result 1 is for a plain name that does not exist. A pattern without matches is no error and
    // gives size 0.
    if (items == 0 && !IsDir(p) && !IsFile(p) && FilePart(p).find('*') == std::string::npos)
        return s_->Fail("GetSizeAddEntry", path, KWARC2_R_NOMATCH, 1);
    for (const std::string& f : files) size += FileSizeOf(f.c_str(), nullptr);
    return S_OK;
}

// Counts folders as well as files, so it can exceed the number of files summed by GetSizeAddEntry.
HRESULT CArchive2::GetCountAddEntry(const char* path, long& count, DWORD flags) {
    count = 0;
    if (!path || !*path) return E_INVALIDARG;
    std::vector<std::string> files;
    bool pattern = false;
    Collect(Trim(path), flags, files, count, pattern);
    return S_OK;
}

// Returns 0 when it fits and 1 when it does not; other values are failures. The files' full sizes
// are used, without allowing for compression.
HRESULT CArchive2::IsSpaceForAddEntry(const char* path, DWORD flags) {
    State& s = *s_;
    if (s.mode != KWARC2_MODE_CREATE && s.mode != KWARC2_MODE_APPEND) return E_FAIL;
    ULONGLONG size = 0;
    const HRESULT hr = GetSizeAddEntry(path, size, flags);
    if (FAILED(hr)) return hr;
    // An append builds a second copy beside the old archive, so the old size is needed once more.
    if (s.mode == KWARC2_MODE_APPEND) size += FileSizeOf(s.path.c_str(), nullptr);
    return SpaceFits(FolderOf(s.path).c_str(), size) ? 0 : 1;
}

HRESULT CArchive2::AddEntryToArchive(const char* path, DWORD method, DWORD level, DWORD flags, const char* folder) {
    State& s = *s_;
    if (s.mode != KWARC2_MODE_CREATE && s.mode != KWARC2_MODE_APPEND)
        return s.Fail("AddEntryToArchive", path, KWARC2_R_MODE, E_FAIL);
    if (!path || !*path) return s.Fail("AddEntryToArchive", "", KWARC2_R_ARG, E_INVALIDARG);
    // After a fatal error the pending file will be thrown away, so nothing more is added.
    if (FAILED(s.failed)) return s.failed;
    const HRESULT space = IsSpaceForAddEntry(path, flags);
    // Separates failures from the two plain answers; 1 becomes the disk space error on the next
    // line.
    if (space != 0 && space != 1) return space;
    if (space == 1) return s.Fail("AddEntryToArchive", path, KWARC2_R_SPACE, KWARC_E_DISKSPACE);
    if (method > 1) return s.Fail("AddEntryToArchive", path, KWARC2_R_ARG, E_NOTIMPL);
    if (flags & KWARC2_ADD_NOTOTAL) {
        s.Name(path);
    } else {
        // Walks the files again for the progress total; KWARC2_ADD_NOTOTAL saves that and reports
        // only the name.
        ULONGLONG total = 0;
        GetSizeAddEntry(path, total, flags);
        s.Current(path, total);
    }
    // AddOne and CopyIn read these from the state, so they must be set before the first file is
    // added.
    s.addFlags = flags;
    s.method = method;
    s.level = level;
    const std::string p = Trim(path);
    const std::string arch = folder && *folder ? ToArchiveName(folder) : std::string();
    HRESULT hr = S_OK;
    if (IsDir(p)) {
        // For a folder the given archive folder replaces its name: "/d/docs" added as "x" gives
        // "x\a.txt". For a single file below it is the parent: "a.txt" becomes "x\a.txt".
        hr = AddTree(s, p, arch.empty() ? FilePart(p) : arch);
    } else if (IsFile(p)) {
        hr = AddOne(s, p, arch.empty() ? FilePart(p) : arch + "\\" + FilePart(p), false);
    } else {
        const std::string pat = FilePart(p);
        // Patterns are added at the archive's root only; together with an archive folder nothing
        // is added and the result is 1.
        if (!arch.empty()) return 1;
        if (pat.find('*') == std::string::npos) return s.Fail("AddWildcard", path, KWARC2_R_NOMATCH, 1);
        if (pat.size() < 2) return s.Fail("CheckForWildcards", path, KWARC2_R_SHORT, KWARC_E_BUFFER);
        const std::string dir = Trim(FolderOf(p));
        // Matching files go in under their bare names. Matching folders are taken only with the
        // recurse flag, each as a tree under its own name.
        for (const std::string& n : List(dir)) {
            if (!MatchOne(pat.c_str(), n.c_str()) && pat != "*.*") continue;
            const std::string f = dir + "/" + n;
            if (IsFile(f))
                hr = AddOne(s, f, n, false);
            else if (IsDir(f) && (flags & KWARC2_ADD_RECURSE))
                hr = AddTree(s, f, n);
            if (FAILED(hr)) break;
        }
    }
    s.Notify(KWARC2_N_END);
    return hr;
}

// Only remembers the text; Close writes it with the end record. An append without additions, or a
// delete without marks, writes no record, so the comment is then lost. Null sets an empty comment.
HRESULT CArchive2::AddVolumeComment(const char* comment) {
    State& s = *s_;
    if (s.mode == 0xFFFFFFFF || s.mode == KWARC2_MODE_READ)
        return s.Fail("AddVolumeComment", "", KWARC2_R_MODE, E_FAIL);
    const std::u16string w = Wide(comment ? comment : "");
    // The limit counts UTF-16 units, so the text is cut in wide form and then converted back.
    s.newComment = Narrow(w.data(), w.size() < kMaxComment ? w.size() : kMaxComment);
    s.commentSet = true;
    return S_OK;
}

// Changes the comment of an archive file directly, independent of the one open in this object.
// There is no pending file: the end record is rewritten in place, under a handle that shares
// nothing.
HRESULT CArchive2::Annotate(const char* archive, const char* comment) {
    State& s = *s_;
    if (!archive) return E_INVALIDARG;
    HANDLE h = CreateFileA(archive, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return s.Fail("Annotate", archive, KWARC2_R_OPEN, KWARC_E_CREATEFAILED);
    EndRecord e;
    HRESULT hr = s.ReadEnd(h, e);
    if (SUCCEEDED(hr)) {
        const std::u16string w = Wide(comment ? comment : "");
        e.comment = Narrow(w.data(), w.size() < kMaxComment ? w.size() : kMaxComment);
        // Written where the old record was; the file keeps its length when the new texts are shorter.
        BYTE r[kEndSize];
        EncodeEnd(e, r);
        // Converted again from the shortened comment, so the text written is the same one
        // EncodeEnd was given.
        const std::u16string c = Wide(e.comment), n = Wide(e.name);
        std::vector<BYTE> all(r, r + kEndSize);
        for (const std::u16string* t : {&c, &n})
            for (char16_t ch : *t) kwbytes::AppendLE16(all, ch);
        // The end record follows the directory: stub 1000, directory at 5000 and 300 bytes long
        // put it at 6300.
        if (!SeekTo(h, e.stub + e.dirOffset + e.dirSize) || !WriteAll(h, all.data(), static_cast<DWORD>(all.size())))
            hr = s.Fail("Annotate", archive, KWARC2_R_WRITE, KWARC_E_WRITE);
    } else {
        // Read errors are reported the same way, unlike in Open.
        hr = KWARC_E_NOTARCHIVE2;
    }
    CloseHandle(h);
    return hr;
}

// ---- extracting ------------------------------------------------------------------------

static HRESULT ExtractOne(State& s, const Entry& e, const char* folder) {
    // Extracts one entry: S_OK when done, 1 or another non-zero answer when the user declined, a
    // failure otherwise. Callers turn 1 into S_OK and go on with the next entry.
    const bool flat = s.extractFlags & KWARC2_EXTRACT_NOFOLDERS;
    char target[1024];
    if (IsFolderName(e.name)) {
        // Without folders there is nothing to create for a folder entry.
        if (flat) return S_OK;
        HRESULT hr = kwarc::JoinSafeTarget(folder, e.name.c_str(), target, sizeof target);
        if (FAILED(hr)) return s.Fail("ExtractEntry", e.name.c_str(), KWARC2_R_ARG, hr);
        if (!IsDir(target) && !KwCreateDirectory(target, nullptr))
            return s.Fail("ExtractEntry", target, KWARC2_R_CREATE, KWARC_E_CREATEFAILED);
        return S_OK;
    }
    if (e.name.size() > kMaxText) return s.Fail("ExtractEntry", e.name.c_str(), KWARC2_R_SHORT, KWARC_E_BUFFER);
    // Flat extraction can bring entries from different folders to the same target; the later one
    // then meets the existing file below and is asked about or replaces it.
    const std::string rel = flat ? FilePart(e.name) : e.name;
    HRESULT hr = kwarc::JoinSafeTarget(folder, rel.c_str(), target, sizeof target);
    if (FAILED(hr)) return s.Fail("ExtractEntry", e.name.c_str(), KWARC2_R_ARG, hr);
    struct stat st;
    if (::lstat(target, &st) == 0) {
        // Only a regular file may be replaced; a folder or device of that name is refused.
        if (!S_ISREG(st.st_mode)) return s.Fail("ExtractEntry", target, KWARC2_R_CREATE, KWARC_E_CREATEFAILED);
        if (!(s.extractFlags & KWARC2_EXTRACT_NOASK) && s.progress) {
            const bool readOnly = (GetFileAttributesA(target) & FILE_ATTRIBUTE_READONLY) != 0;
            // The first argument tells the question for a read-only file (1) from the ordinary one
            // (0).
            const HRESULT r = s.Ask(readOnly ? 1 : 0, target);
            if (r != 0) return r;
        }
        // A read-only file would block the rename that replaces it at the end.
        SetFileAttributesA(target, FILE_ATTRIBUTE_NORMAL);
    }
    // Archives need not hold an entry for each folder, so the parent is created when it is
    // missing.
    const std::string parent = Trim(FolderOf(target));
    if (!IsDir(parent) && !KwCreateDirectory(parent.c_str(), nullptr))
        return s.Fail("ExtractEntry", parent.c_str(), KWARC2_R_CREATE, KWARC_E_CREATEFAILED);
    s.Name(e.name.c_str());
    s.Notify(KWARC2_N_EXTRACT);
    const char* label = e.f.method == 0 ? "ExtractInternalNoCompression" : "ExtractInternalZipCompression";
    if (e.f.method > 1) return s.Fail(label, e.name.c_str(), KWARC2_R_ARG, E_NOTIMPL);
    // Written under a temporary name first: a cancelled or failed extraction leaves no partial
    // file under the entry's name.
    kwarc::PendingFile out;
    if (FAILED(out.Create(target, GENERIC_WRITE, 0)))
        return s.Fail(label, target, KWARC2_R_CREATE, KWARC_E_CREATEFAILED);
    // crc follows the unpacked bytes, scrc the bytes read from the archive, matching the pair
    // CopyIn stored.
    DWORD crc = crc32(0, nullptr, 0), scrc = crc32(0, nullptr, 0);
    ULONGLONG produced = 0;
    auto put = [&](const BYTE* p, DWORD n) -> HRESULT {
        // Checked before writing, so output cannot grow past the size the entry states: with size
        // 100 and 90 written, a block of 20 is refused whole.
        if (produced + n > e.f.size) return s.Fail(label, e.name.c_str(), KWARC2_R_CRC, KWARC_E_BADDATA);
        if (!WriteAll(out.Handle(), p, n)) return s.Fail(label, target, KWARC2_R_WRITE, KWARC_E_WRITE);
        crc = crc32(crc, p, n);
        produced += n;
        s.Advance(n);
        return S_OK;
    };
    const ULONGLONG data = e.localOffset + kLocalSize + 2ull * (e.nameLength + e.commentLength);
    z_stream z = {};
    std::vector<BYTE> buf;
    bool ended = false;
    if (e.f.method == 1) {
        // Raw deflate, as CopyIn writes it.
        if (inflateInit2(&z, -15) != Z_OK) return s.Fail(label, e.name.c_str(), KWARC2_R_MEMORY, E_OUTOFMEMORY);
        buf.resize(288358);
    }
    // Receives the stored bytes block by block from ReadData. Stored entries go straight to put,
    // deflated ones through inflate.
    auto sink = [&](const BYTE* p, DWORD n) -> HRESULT {
        scrc = crc32(scrc, p, n);
        if (e.f.method == 0) {
            HRESULT r = put(p, n);
            return FAILED(r) ? r : s.Wait();
        }
        // zlib's input pointer is not const by default, but inflate only reads through it.
        z.next_in = const_cast<BYTE*>(p);
        z.avail_in = n;
        // One input block can fill the output buffer many times. Bytes after the end of the stream
        // count in scrc but are not unpacked.
        while (z.avail_in > 0 && !ended) {
            z.next_out = buf.data();
            z.avail_out = static_cast<uInt>(buf.size());
            const int r = inflate(&z, Z_NO_FLUSH);
            // Z_BUF_ERROR only means that no progress was possible with the present buffers, so it
            // is not a failure here.
            if (r != Z_OK && r != Z_STREAM_END && r != Z_BUF_ERROR)
                return s.Fail(label, e.name.c_str(), KWARC2_R_WRITE, KWARC_E_WRITE);
            const DWORD k = static_cast<DWORD>(buf.size() - z.avail_out);
            if (k) {
                HRESULT hr2 = put(buf.data(), k);
                if (FAILED(hr2)) return hr2;
            }
            if (r == Z_STREAM_END)
                ended = true;
            else if (r == Z_BUF_ERROR && k == 0)
                break;
        }
        return s.Wait();
    };
    hr = s.ReadData(data, e.f.stored, sink, label);
    if (SUCCEEDED(hr) && e.f.method == 1 && !ended) {
        // Drain what inflate still holds.
        for (int round = 0; round < 1 << 20 && !ended; ++round) {
            // No input is left, so each round only collects pending output. The loop ends at the
            // stream's end, on an error or when a round yields nothing.
            z.next_in = nullptr;
            z.avail_in = 0;
            z.next_out = buf.data();
            z.avail_out = static_cast<uInt>(buf.size());
            const int r = inflate(&z, Z_SYNC_FLUSH);
            const DWORD k = static_cast<DWORD>(buf.size() - z.avail_out);
            if (k) hr = put(buf.data(), k);
            if (FAILED(hr)) break;
            if (r == Z_STREAM_END)
                ended = true;
            else if (r != Z_OK || k == 0)
                break;
        }
    }
    // inflateEnd stands before the test of hr, so it also runs after a failure and frees zlib's
    // memory, while the earlier error code is kept.
    if (e.f.method == 1 && inflateEnd(&z) != Z_OK && SUCCEEDED(hr))
        hr = s.Fail(label, e.name.c_str(), KWARC2_R_WRITE, KWARC_E_WRITE);
    if (FAILED(hr)) return hr;  // out's destructor removes the temporary file
    const FILETIME ft = {static_cast<DWORD>(e.f.time), static_cast<DWORD>(e.f.time >> 32)};
    // Set while the handle is open; Commit closes it.
    SetFileTime(out.Handle(), &ft, &ft, &ft);
    if (FAILED(out.Commit())) return s.Fail(label, target, KWARC2_R_WRITE, KWARC_E_WRITE);
    // The folder bit makes no sense on a file and is masked out.
    SetFileAttributesA(target, e.f.attributes & ~FILE_ATTRIBUTE_DIRECTORY);
    // All three must agree: the unpacked bytes, the stored bytes and the length. The length also
    // catches a stream that ended too soon.
    if (crc != e.f.crc || scrc != e.f.storedCrc || produced != e.f.size)
        return s.Fail(label, e.name.c_str(), KWARC2_R_CRC, KWARC_E_BADDATA);
    s.Notify(KWARC2_N_ENTRYEND);
    return S_OK;
}

// Two characters at least. This also protects MatchOne and IsExact, which read the pattern's last
// character.
static HRESULT CheckPattern(State& s, const char* pattern, const char* label) {
    if (!pattern) return s.Fail(label, "", KWARC2_R_ARG, E_INVALIDARG);
    if (std::strlen(pattern) < 2) return s.Fail(label, pattern, KWARC2_R_SHORT, KWARC_E_BUFFER);
    return S_OK;
}

HRESULT CArchive2::ExtractAll(const char* folder, DWORD flags) {
    State& s = *s_;
    if (!ReadMode(s.mode)) return s.Fail("ExtractAll", "", KWARC2_R_MODE, E_FAIL);
    if (!folder) return s.Fail("ExtractAll", "", KWARC2_R_ARG, E_INVALIDARG);
    // Checked before anything is written; 1 means too little room, and other non-zero results are
    // failures of the check itself.
    const HRESULT space = IsSpaceForExtractAll(folder, flags);
    if (space == 1) return s.Fail("ExtractAll", folder, KWARC2_R_SPACE, KWARC_E_DISKSPACE);
    if (FAILED(space)) return space;
    if (s.end.volumes > 1)
        if (HRESULT hr = s.CheckVolumes("ExtractAll"); FAILED(hr)) return hr;
    s.extractFlags = flags;
    s.Current(s.path.c_str(), s.totalCache);
    HRESULT hr = S_OK;
    for (const Entry& e : s.entries) {
        hr = ExtractOne(s, e, folder);
        // The user declined this file; the rest still follows.
        if (hr == 1) hr = S_OK;
        // Files extracted before the failure stay in the target.
        if (FAILED(hr)) break;
    }
    s.Notify(KWARC2_N_END);
    return hr;
}

HRESULT CArchive2::ExtractEntry(const char* pattern, const char* folder, DWORD flags) {
    State& s = *s_;
    if (!ReadMode(s.mode)) return s.Fail("ExtractEntry", "", KWARC2_R_MODE, E_FAIL);
    if (HRESULT hr = CheckPattern(s, pattern, "ExtractEntry"); FAILED(hr)) return hr;
    const HRESULT space = IsSpaceForExtractEntry(pattern, folder, flags);
    if (space == 1) return s.Fail("ExtractEntry", folder, KWARC2_R_SPACE, KWARC_E_DISKSPACE);
    if (FAILED(space)) return space;
    if (s.end.volumes > 1)
        if (HRESULT hr = s.CheckVolumes("ExtractEntry"); FAILED(hr)) return hr;
    s.extractFlags = flags;
    if (!(flags & KWARC2_EXTRACT_NOTOTAL)) {
        // Totals are unpacked sizes, because ExtractOne advances by the bytes it writes.
        ULONGLONG total = 0;
        GetSizeExtractEntry(pattern, total, flags);
        s.Current(pattern, total);
    }
    const bool exact = IsExact(pattern);
    bool matched = false;
    HRESULT hr = S_OK;
    for (const Entry& e : s.entries) {
        if (!Matches(pattern, e.name)) continue;
        matched = true;
        hr = ExtractOne(s, e, folder);
        if (hr == 1) hr = S_OK;
        // An exact name stops at its first match, even if the archive holds the name again.
        if (FAILED(hr) || exact) break;
    }
    s.Notify(KWARC2_N_END);
    // Result 1 tells that nothing matched; a match the user declined still gives S_OK.
    return FAILED(hr) ? hr : matched ? S_OK : 1;
}

HRESULT CArchive2::ExtractEntry(int index, int* count, const char* folder, DWORD flags) {
    State& s = *s_;
    if (!ReadMode(s.mode)) return s.Fail("ExtractEntry", "", KWARC2_R_MODE, E_FAIL);
    if (!folder) return s.Fail("ExtractEntry", "", KWARC2_R_ARG, E_INVALIDARG);
    const HRESULT space = IsSpaceForExtractEntry(index, count, folder, flags);
    if (space == 1) return s.Fail("ExtractEntry", folder, KWARC2_R_SPACE, KWARC_E_DISKSPACE);
    if (FAILED(space)) return space;
    if (s.end.volumes > 1)
        if (HRESULT hr = s.CheckVolumes("ExtractEntry"); FAILED(hr)) return hr;
    s.extractFlags = flags;
    // count is only read; null means one entry.
    const int n = count ? *count : 1;
    HRESULT hr = S_OK;
    bool matched = false;
    // A range reaching past the end is cut short: with 5 entries, index 3 and count 4 extract
    // entries 3 and 4. A start outside the list extracts nothing and gives 1.
    for (int i = index; i < index + n && i >= 0 && i < static_cast<int>(s.entries.size()); ++i) {
        matched = true;
        hr = ExtractOne(s, s.entries[i], folder);
        if (hr == 1) hr = S_OK;
        if (FAILED(hr)) break;
    }
    s.Notify(KWARC2_N_END);
    return FAILED(hr) ? hr : matched ? S_OK : 1;
}

// Checks the stored bytes against storedCrc without unpacking them, so it finds damaged data but
// does not run inflate or compare the unpacked crc.
static HRESULT ValidateOne(State& s, const Entry& e) {
    s.Name(e.name.c_str());
    s.Notify(KWARC2_N_VALIDATE);
    DWORD crc = crc32(0, nullptr, 0);
    const ULONGLONG data = e.localOffset + kLocalSize + 2ull * (e.nameLength + e.commentLength);
    HRESULT hr = s.ReadData(
        data, e.f.stored,
        [&](const BYTE* p, DWORD n) -> HRESULT {
            crc = crc32(crc, p, n);
            s.Advance(n);
            return s.Wait();
        },
        "ValidateEntryData");
    if (SUCCEEDED(hr) && crc != e.f.storedCrc)
        hr = s.Fail("ValidateEntryData", e.name.c_str(), KWARC2_R_CRC, KWARC_E_BADDATA);
    return hr;
}

HRESULT CArchive2::ValidateEntry(const char* pattern) {
    State& s = *s_;
    // A volumes session is refused explicitly, in addition to the general test of the mode.
    if (!ReadMode(s.mode) || s.mode == KWARC2_MODE_VOLUMES) return s.Fail("ValidateEntry", "", KWARC2_R_MODE, E_FAIL);
    if (HRESULT hr = CheckPattern(s, pattern, "ValidateEntry"); FAILED(hr)) return hr;
    ULONGLONG total = 0;
    // Stored sizes here, not unpacked ones as in extraction, since ValidateOne advances by the
    // bytes it reads.
    for (const Entry& e : s.entries)
        if (Matches(pattern, e.name)) total += e.f.stored;
    s.Current(pattern, total);
    // Without a match this stays S_OK, where ExtractEntry would return 1.
    HRESULT hr = S_OK;
    for (const Entry& e : s.entries) {
        if (!Matches(pattern, e.name)) continue;
        hr = ValidateOne(s, e);
        if (FAILED(hr) || IsExact(pattern)) break;
    }
    s.Notify(KWARC2_N_END);
    return hr;
}

HRESULT CArchive2::ValidateEntry(int index) {
    State& s = *s_;
    if (!ReadMode(s.mode) || s.mode == KWARC2_MODE_VOLUMES) return s.Fail("ValidateEntry", "", KWARC2_R_MODE, E_FAIL);
    // An index outside the list is not an error: nothing is checked and no notice is sent.
    if (index < 0 || index >= static_cast<int>(s.entries.size())) return S_OK;
    const HRESULT hr = ValidateOne(s, s.entries[index]);
    s.Notify(KWARC2_N_END);
    return hr;
}

// ---- deleting --------------------------------------------------------------------------

HRESULT CArchive2::DeleteEntryFromArchive(const char* pattern, DWORD flags) {
    State& s = *s_;
    if (s.mode != KWARC2_MODE_DELETE) return s.Fail("DeleteEntryFromArchive", "", KWARC2_R_MODE, E_FAIL);
    if (HRESULT hr = CheckPattern(s, pattern, "DeleteEntryFromArchive"); FAILED(hr)) return hr;
    // Marks add up over several calls, but the flags do not: those of the last call hold for the
    // whole run at Close.
    s.deleteFlags = flags;
    for (size_t i = 0; i < s.entries.size(); ++i)
        if (Matches(pattern, s.entries[i].name)) s.marks[i] = true;
    return S_OK;
}

BOOL CArchive2::GetEntryDeleteStatus(int index) {
    const State& s = *s_;
    // The marks are sized when an archive is opened for deleting; an index beyond them gives
    // FALSE.
    return index >= 0 && index < static_cast<int>(s.marks.size()) && s.marks[index];
}

BOOL CArchive2::IsDeleteRequested() {
    for (bool m : s_->marks)
        if (m) return TRUE;
    return FALSE;
}

HRESULT CArchive2::AbortDeletionProcess() {
    // With every mark cleared, CarryOutDeletions returns 1 and Close leaves the archive as it was.
    std::fill(s_->marks.begin(), s_->marks.end(), false);
    return S_OK;
}

// ---- queries ---------------------------------------------------------------------------

namespace {
const Entry* ByName(const State& s, const char* name) {
    if (!name) return nullptr;
    for (const Entry& e : s.entries)
        if (lstrcmpiA(e.name.c_str(), name) == 0) return &e;
    return nullptr;
}
const Entry* ByIndex(const State& s, int i) {
    return i >= 0 && i < static_cast<int>(s.entries.size()) ? &s.entries[i] : nullptr;
}
template <typename T, typename F>
HRESULT Query(const Entry* e, HRESULT missing, T& out, F get) {
    // out keeps its old value when there is no entry, so callers should set it beforehand.
    if (!e) return missing;
    out = get(*e);
    return S_OK;
}
// Splits the 64-bit time into halves, the reverse of what AddOne does when it stores it.
FILETIME Ft(ULONGLONG t) {
    return FILETIME{static_cast<DWORD>(t), static_cast<DWORD>(t >> 32)};
}
}  // namespace

// Makes each query twice, by name and by index. A missing name returns 1, but a bad index returns
// 0, the same as success, with out untouched.
#define KWARC2_QUERY(Method, Type, expr)                                                \
    HRESULT CArchive2::Method(const char* name, Type& out) {                            \
        return Query(ByName(*s_, name), 1, out, [](const Entry& e) { return expr; });   \
    }                                                                                   \
    HRESULT CArchive2::Method(int index, Type& out) {                                   \
        return Query(ByIndex(*s_, index), 0, out, [](const Entry& e) { return expr; }); \
    }
KWARC2_QUERY(GetEntryUncompressedSize, ULONGLONG, e.f.size)
KWARC2_QUERY(GetEntryCompressedSize, ULONGLONG, e.f.stored)
KWARC2_QUERY(GetEntryCompressionType, DWORD, e.f.method)
KWARC2_QUERY(GetEntryCRC32, DWORD, e.f.crc)
KWARC2_QUERY(GetEntryFileAttributes, DWORD, e.f.attributes)
KWARC2_QUERY(GetEntryFileTime, FILETIME, Ft(e.f.time))
#undef KWARC2_QUERY

HRESULT CArchive2::GetEntryName(int index, char* buffer, UINT size) {
    if (!buffer || size == 0) return E_INVALIDARG;
    // Cleared first, so a bad index gives an empty string together with S_OK.
    buffer[0] = 0;
    if (const Entry* e = ByIndex(*s_, index)) KwStrCopyN(buffer, e->name.c_str(), static_cast<int>(size));
    return S_OK;
}

BOOL CArchive2::IsEntryInArchive(const char* name) {
    // In append mode this looks at the old archive's entries, not at those added in the session.
    return s_->mode != KWARC2_MODE_CREATE && ByName(*s_, name) != nullptr;
}

int CArchive2::GetArchiveCount() {
    const State& s = *s_;
    if (s.mode == 0xFFFFFFFF) return -1;
    // While creating or appending this counts the entries added so far; the old ones of an append
    // are not included.
    if (s.mode == KWARC2_MODE_CREATE || s.mode == KWARC2_MODE_APPEND) return static_cast<int>(s.added.size());
    return static_cast<int>(s.entries.size());
}

HRESULT CArchive2::GetCreateTime(FILETIME& time) {
    // The time comes from the open read handle; in a new archive that is the pending file.
    if (s_->read == INVALID_HANDLE_VALUE || !GetFileTime(s_->read, &time, nullptr, nullptr)) return E_FAIL;
    return S_OK;
}

HRESULT CArchive2::GetModifyTime(FILETIME& time) {
    if (s_->read == INVALID_HANDLE_VALUE || !GetFileTime(s_->read, nullptr, nullptr, &time)) return E_FAIL;
    return S_OK;
}

HRESULT CArchive2::GetVolumeComment(char* buffer, UINT size) {
    State& s = *s_;
    if (s.read == INVALID_HANDLE_VALUE) return s.Fail("GetVolumeComment", "", KWARC2_R_NOTOPEN, E_FAIL);
    if (!s.end.valid) return s.Fail("GetVolumeComment", "", KWARC2_R_NOTARCHIVE, KWARC_E_NOTARCHIVE2);
    // The buffer needs room for the terminator too: a comment of 10 bytes takes a size of at least
    // 11. Nothing is cut short.
    if (!buffer || size <= s.end.comment.size()) return s.Fail("GetVolumeComment", "", KWARC2_R_SHORT, KWARC_E_BUFFER);
    std::memcpy(buffer, s.end.comment.c_str(), s.end.comment.size() + 1);
    return S_OK;
}

BOOL CArchive2::GetArchiveSEAStatus() {
    return s_->end.stub > 0;
}

DWORD CArchive2::GetMultiVolumeStatus() {
    return s_->end.volumes;
}

HRESULT CArchive2::GetSizeExtractAll(ULONGLONG& size) {
    State& s = *s_;
    if (!ReadMode(s.mode)) return s.Fail("GetSizeExtractAll", "", KWARC2_R_MODE, E_FAIL);
    size = s.totalCache;
    return S_OK;
}

// Ignores the flags and compares the whole unpacked total with the free space, even where existing
// files would be replaced. 0 means it fits, 1 that it does not.
HRESULT CArchive2::IsSpaceForExtractAll(const char* folder, DWORD) {
    State& s = *s_;
    if (!folder || !IsDir(Trim(folder)))
        return s.Fail("IsSpaceForExtractAll", folder, KWARC2_R_SPACE, KWARC_E_NOFOLDER);
    ULONGLONG total = 0;
    if (HRESULT hr = GetSizeExtractAll(total); FAILED(hr)) return hr;
    return SpaceFits(folder, total) ? 0 : 1;
}

HRESULT CArchive2::GetSizeExtractEntry(const char* pattern, ULONGLONG& size, DWORD) {
    State& s = *s_;
    size = 0;
    if (HRESULT hr = CheckPattern(s, pattern, "GetSizeExtractEntry"); FAILED(hr)) return hr;
    for (const Entry& e : s.entries)
        if (Matches(pattern, e.name)) {
            size += e.f.size;
            // Stops where ExtractEntry stops, so the sum covers exactly the entries that would be
            // extracted.
            if (IsExact(pattern)) break;
        }
    return S_OK;
}

HRESULT CArchive2::IsSpaceForExtractEntry(const char* pattern, const char* folder, DWORD flags) {
    State& s = *s_;
    if (!folder || !IsDir(Trim(folder))) return s.Fail("IsSpaceForExtractEntry", folder, KWARC2_R_ARG, E_INVALIDARG);
    ULONGLONG total = 0;
    if (HRESULT hr = GetSizeExtractEntry(pattern, total, flags); FAILED(hr)) return hr;
    return SpaceFits(folder, total) ? 0 : 1;
}

HRESULT CArchive2::GetSizeExtractEntry(int index, int* count, ULONGLONG& size, DWORD) {
    const State& s = *s_;
    size = 0;
    const int n = count ? *count : 1;
    // Indexes outside the list are skipped by ByIndex and add nothing, so a range reaching past
    // the end gives the size of the part that exists.
    for (int i = index; i < index + n; ++i)
        if (const Entry* e = ByIndex(s, i)) size += e->f.size;
    return S_OK;
}

HRESULT CArchive2::IsSpaceForExtractEntry(int index, int* count, const char* folder, DWORD flags) {
    State& s = *s_;
    if (!folder || !IsDir(Trim(folder))) return s.Fail("IsSpaceForExtractEntry", folder, KWARC2_R_ARG, E_INVALIDARG);
    ULONGLONG total = 0;
    // The result needs no check, as the index form has no failing path.
    GetSizeExtractEntry(index, count, total, flags);
    return SpaceFits(folder, total) ? 0 : 1;
}
