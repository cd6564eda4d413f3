// File handles and file-system functions of the platform layer: pointer rules at and past
// the end, creation dispositions, share modes, name operations, find patterns, temporary
// names, full paths and overlapped reads.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/filelocks.h"
#include "platform/files.h"
#include "platform/spacefault.h"
#include "platform/sync.h"
#include "testing/testenv.h"

namespace {

class Files : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = kwtest::MakeTempDir("files");
        char canon[PATH_MAX];
        if (realpath(dir_.c_str(), canon)) dir_ = canon;  // mount points are compared as real paths
    }
    std::string Path(const std::string& name) const { return dir_ + "/" + name; }
    void Put(const std::string& name, const std::string& content) const {
        std::ofstream(Path(name), std::ios::binary) << content;
    }
    std::string Get(const std::string& name) const {
        std::ifstream in(Path(name), std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    bool Exists(const std::string& name) const { return access(Path(name).c_str(), F_OK) == 0; }
    HANDLE Open(const std::string& name, DWORD access, DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE,
                DWORD disposition = OPEN_EXISTING, DWORD flags = FILE_ATTRIBUTE_NORMAL) const {
        return CreateFileA(Path(name).c_str(), access, share, nullptr, disposition, flags, nullptr);
    }
    std::string dir_;
};

std::string ReadAll(HANDLE h, DWORD max = 4096) {
    std::string buf(max, '\0');
    DWORD got = 0;
    EXPECT_TRUE(ReadFile(h, buf.data(), max, &got, nullptr));
    buf.resize(got);
    return buf;
}

void Write(HANDLE h, const std::string& s) {
    DWORD put = 0;
    EXPECT_TRUE(WriteFile(h, s.data(), static_cast<DWORD>(s.size()), &put, nullptr));
    EXPECT_EQ(put, s.size());
}

}  // namespace

TEST_F(Files, ReadAtEndGivesNothingAndWritePastEndFillsWithZeros) {
    HANDLE h = Open("p.bin", GENERIC_READ | GENERIC_WRITE, 0, CREATE_NEW);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    Write(h, "abc");
    EXPECT_EQ(ReadAll(h), "");  // pointer at the end: TRUE with 0 bytes
    EXPECT_EQ(SetFilePointer(h, 10, nullptr, FILE_BEGIN), 10u);
    EXPECT_EQ(ReadAll(h), "");               // past the end as well
    EXPECT_EQ(GetFileSize(h, nullptr), 3u);  // seeking alone does not grow the file
    Write(h, "Z");
    EXPECT_EQ(GetFileSize(h, nullptr), 11u);
    EXPECT_EQ(SetFilePointer(h, 0, nullptr, FILE_BEGIN), 0u);
    EXPECT_EQ(ReadAll(h), std::string("abc\0\0\0\0\0\0\0Z", 11));

    // Relative moves, from the end, and a negative result that leaves the pointer alone.
    EXPECT_EQ(SetFilePointer(h, -4, nullptr, FILE_END), 7u);
    EXPECT_EQ(SetFilePointer(h, 2, nullptr, FILE_CURRENT), 9u);
    SetLastError(0);
    EXPECT_EQ(SetFilePointer(h, -10, nullptr, FILE_CURRENT), INVALID_SET_FILE_POINTER);
    EXPECT_EQ(GetLastError(), ERROR_NEGATIVE_SEEK);
    EXPECT_EQ(SetFilePointer(h, 0, nullptr, FILE_CURRENT), 9u);

    // SetEndOfFile cuts at the pointer; reading there gives nothing.
    EXPECT_EQ(SetFilePointer(h, 2, nullptr, FILE_BEGIN), 2u);
    EXPECT_TRUE(SetEndOfFile(h));
    EXPECT_EQ(GetFileSize(h, nullptr), 2u);
    EXPECT_EQ(ReadAll(h), "");
    // ... and extends with zeros when the pointer lies beyond the end.
    EXPECT_EQ(SetFilePointer(h, 5, nullptr, FILE_BEGIN), 5u);
    EXPECT_TRUE(SetEndOfFile(h));
    EXPECT_EQ(SetFilePointer(h, 0, nullptr, FILE_BEGIN), 0u);
    EXPECT_EQ(ReadAll(h), std::string("ab\0\0\0", 5));
    EXPECT_TRUE(FlushFileBuffers(h));
    EXPECT_TRUE(CloseHandle(h));
    SetLastError(0);
    EXPECT_FALSE(ReadFile(h, nullptr, 0, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(Files, PositionsBeyondFourGigabytesUseTheHighHalf) {
    HANDLE h = Open("sparse.bin", GENERIC_READ | GENERIC_WRITE, 0, CREATE_ALWAYS);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    LONG high = 1;  // 4 GiB + 16
    EXPECT_EQ(SetFilePointer(h, 16, &high, FILE_BEGIN), 16u);
    EXPECT_EQ(high, 1);
    Write(h, "far");
    DWORD sizeHigh = 0;
    EXPECT_EQ(GetFileSize(h, &sizeHigh), 19u);
    EXPECT_EQ(sizeHigh, 1u);
    LARGE_INTEGER size;
    ASSERT_TRUE(GetFileSizeEx(h, &size));
    EXPECT_EQ(size.QuadPart, 0x100000013LL);

    // The low half 0xFFFFFFFF is a real position: the last error tells it from a failure.
    high = 0;
    SetLastError(1234);
    EXPECT_EQ(SetFilePointer(h, -1, &high, FILE_BEGIN), INVALID_SET_FILE_POINTER);
    EXPECT_EQ(GetLastError(), NO_ERROR);
    EXPECT_EQ(high, 0);

    // Without a high half a result beyond 32 bits is refused and the pointer stays.
    SetLastError(0);
    EXPECT_EQ(SetFilePointer(h, 0, nullptr, FILE_END), INVALID_SET_FILE_POINTER);
    EXPECT_NE(GetLastError(), NO_ERROR);
    LARGE_INTEGER zero{}, pos{};
    EXPECT_TRUE(SetFilePointerEx(h, zero, &pos, FILE_CURRENT));
    EXPECT_EQ(pos.QuadPart, 0xFFFFFFFFLL);

    LARGE_INTEGER back;
    back.QuadPart = -3;
    EXPECT_TRUE(SetFilePointerEx(h, back, &pos, FILE_END));
    EXPECT_EQ(pos.QuadPart, 0x100000010LL);
    EXPECT_EQ(ReadAll(h), "far");
    high = -1;  // negative 64-bit distance from the current position
    EXPECT_EQ(SetFilePointer(h, 0, &high, FILE_CURRENT), 0x13u);
    EXPECT_EQ(high, 0);
    CloseHandle(h);
}

TEST_F(Files, CreationDispositions) {
    struct Case {
        DWORD disposition;
        bool exists;
        bool opens;
        DWORD error;          // last error after the call
        const char* content;  // file content afterwards (null: no file)
    };
    const Case cases[] = {
        {CREATE_NEW, false, true, ERROR_SUCCESS, ""},
        {CREATE_NEW, true, false, ERROR_FILE_EXISTS, "old"},
        {CREATE_ALWAYS, false, true, ERROR_SUCCESS, ""},
        {CREATE_ALWAYS, true, true, ERROR_ALREADY_EXISTS, ""},
        {OPEN_EXISTING, false, false, ERROR_FILE_NOT_FOUND, nullptr},
        {OPEN_EXISTING, true, true, ERROR_SUCCESS, "old"},
        {OPEN_ALWAYS, false, true, ERROR_SUCCESS, ""},
        {OPEN_ALWAYS, true, true, ERROR_ALREADY_EXISTS, "old"},
        {TRUNCATE_EXISTING, false, false, ERROR_FILE_NOT_FOUND, nullptr},
        {TRUNCATE_EXISTING, true, true, ERROR_SUCCESS, ""},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string name = "d" + std::to_string(n++);
        if (c.exists) Put(name, "old");
        SetLastError(0xBAD);
        HANDLE h = Open(name, GENERIC_READ | GENERIC_WRITE, 0, c.disposition);
        SCOPED_TRACE(name + " disposition " + std::to_string(c.disposition));
        EXPECT_EQ(h != INVALID_HANDLE_VALUE, c.opens);
        EXPECT_EQ(GetLastError(), c.error);
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
        EXPECT_EQ(Exists(name), c.content != nullptr);
        if (c.content) {
            EXPECT_EQ(Get(name), c.content);
        }
    }
    // A missing folder is a path error, whatever the disposition.
    for (DWORD d : {CREATE_NEW, CREATE_ALWAYS, OPEN_EXISTING, OPEN_ALWAYS}) {
        SetLastError(0);
        EXPECT_EQ(Open("nofolder/x", GENERIC_WRITE, 0, d), INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
    }
    SetLastError(0);
    EXPECT_EQ(Open("d5", GENERIC_READ, 0, TRUNCATE_EXISTING), INVALID_HANDLE_VALUE);  // needs write access
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    SetLastError(0);
    EXPECT_EQ(CreateFileA(dir_.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);  // folders do not open as files
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

TEST_F(Files, AccessRightsAndTheReadOnlyAttribute) {
    Put("a.txt", "data");
    HANDLE r = Open("a.txt", GENERIC_READ);
    HANDLE w = Open("a.txt", GENERIC_WRITE);
    ASSERT_NE(r, INVALID_HANDLE_VALUE);
    ASSERT_NE(w, INVALID_HANDLE_VALUE);
    DWORD n = 0;
    char c = 'x';
    SetLastError(0);
    EXPECT_FALSE(WriteFile(r, &c, 1, &n, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    SetLastError(0);
    EXPECT_FALSE(ReadFile(w, &c, 1, &n, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    SetLastError(0);
    EXPECT_FALSE(SetEndOfFile(r));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    CloseHandle(r);
    CloseHandle(w);

    // Read-only holds even for a superuser: no write opens, no delete, no replace.
    ASSERT_TRUE(SetFileAttributesA(Path("a.txt").c_str(), FILE_ATTRIBUTE_READONLY));
    EXPECT_EQ(GetFileAttributesA(Path("a.txt").c_str()), FILE_ATTRIBUTE_READONLY);
    for (DWORD d : {OPEN_EXISTING, CREATE_ALWAYS, TRUNCATE_EXISTING}) {
        SetLastError(0);
        EXPECT_EQ(Open("a.txt", GENERIC_WRITE, 0, d), INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    }
    SetLastError(0);
    EXPECT_FALSE(DeleteFileA(Path("a.txt").c_str()));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    Put("b.txt", "new");
    EXPECT_FALSE(MoveFileExA(Path("b.txt").c_str(), Path("a.txt").c_str(), MOVEFILE_REPLACE_EXISTING));
    EXPECT_FALSE(CopyFileA(Path("b.txt").c_str(), Path("a.txt").c_str(), FALSE));
    EXPECT_EQ(Get("a.txt"), "data");
    HANDLE ro = Open("a.txt", GENERIC_READ);
    EXPECT_NE(ro, INVALID_HANDLE_VALUE);
    CloseHandle(ro);
    ASSERT_TRUE(SetFileAttributesA(Path("a.txt").c_str(), FILE_ATTRIBUTE_NORMAL));
    EXPECT_EQ(GetFileAttributesA(Path("a.txt").c_str()), FILE_ATTRIBUTE_NORMAL);
    EXPECT_TRUE(DeleteFileA(Path("a.txt").c_str()));
}

TEST_F(Files, ShareModesBetweenHandlesOfTheProcess) {
    struct Case {
        DWORD access1, share1, access2, share2;
        bool second;
    };
    const DWORD R = GENERIC_READ, W = GENERIC_WRITE, SR = FILE_SHARE_READ, SW = FILE_SHARE_WRITE;
    const Case cases[] = {
        {R, SR, R, SR, true},        // readers sharing reads
        {R, 0, R, SR, false},        // first denies reading
        {R, SR, R, 0, false},        // second would deny the first's reading
        {R, SR, W, SR, false},       // writer while the reader denies writing
        {R, SR | SW, W, SR, true},   // reader allows a writer that shares reading
        {W, SR, R, SR | SW, true},   // reader next to a writer it allows
        {W, SR, W, SR | SW, false},  // two writers need share-write on both
        {R | W, SR | SW, R | W, SR | SW, true},
        {0, 0, R | W, 0, true},  // attribute-only handles never conflict
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string name = "s" + std::to_string(n++);
        Put(name, "keep");
        HANDLE a = Open(name, c.access1, c.share1);
        ASSERT_NE(a, INVALID_HANDLE_VALUE) << name;
        SetLastError(0);
        HANDLE b = Open(name, c.access2, c.share2);
        EXPECT_EQ(b != INVALID_HANDLE_VALUE, c.second) << name;
        if (b != INVALID_HANDLE_VALUE)
            CloseHandle(b);
        else
            EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION) << name;
        CloseHandle(a);
        HANDLE again = Open(name, c.access2, c.share2);  // the refusal ends with the handle
        EXPECT_NE(again, INVALID_HANDLE_VALUE) << name;
        CloseHandle(again);
    }

    // A refused truncating open leaves the content alone.
    Put("t", "precious");
    HANDLE keep = Open("t", GENERIC_READ, FILE_SHARE_READ);
    EXPECT_EQ(Open("t", GENERIC_WRITE, FILE_SHARE_READ, CREATE_ALWAYS), INVALID_HANDLE_VALUE);
    EXPECT_EQ(Get("t"), "precious");
    // Deleting and moving need share-delete on every open handle.
    SetLastError(0);
    EXPECT_FALSE(DeleteFileA(Path("t").c_str()));
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    EXPECT_FALSE(MoveFileA(Path("t").c_str(), Path("t2").c_str()));
    CloseHandle(keep);
    HANDLE shared = Open("t", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE);
    EXPECT_TRUE(MoveFileA(Path("t").c_str(), Path("t2").c_str()));
    EXPECT_TRUE(DeleteFileA(Path("t2").c_str()));
    EXPECT_EQ(ReadAll(shared), "precious");  // the open handle still reads the data
    CloseHandle(shared);
}

// Another process holding the file open: a child opens it with the case's rights and share
// mode and keeps it until told; the parent's open, delete, move and copy meet that handle as
// they would meet one of their own, and nothing is refused once the child closed it.
class OtherProcess {
public:
    OtherProcess(const std::string& path, DWORD access, DWORD share) {
        int toChild[2], toParent[2];
        EXPECT_EQ(pipe(toChild), 0);
        EXPECT_EQ(pipe(toParent), 0);
        pid_ = fork();
        if (pid_ == 0) {
            close(toChild[1]);
            close(toParent[0]);
            HANDLE h = CreateFileA(path.c_str(), access, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
            const char ok = h != INVALID_HANDLE_VALUE ? 1 : 0;
            (void)!write(toParent[1], &ok, 1);
            char go;
            (void)!read(toChild[0], &go, 1);
            if (ok) CloseHandle(h);
            (void)!write(toParent[1], &ok, 1);
            _exit(0);
        }
        close(toChild[0]);
        close(toParent[1]);
        tell_ = toChild[1];
        hear_ = toParent[0];
        char ok = 0;
        EXPECT_EQ(read(hear_, &ok, 1), 1);
        opened_ = ok == 1;
    }
    bool Opened() const { return opened_; }
    void Close() {
        if (tell_ < 0) return;
        char c = 1;
        EXPECT_EQ(write(tell_, &c, 1), 1);
        EXPECT_EQ(read(hear_, &c, 1), 1);
        close(tell_);
        close(hear_);
        tell_ = hear_ = -1;
        waitpid(pid_, nullptr, 0);
    }
    ~OtherProcess() { Close(); }

private:
    pid_t pid_ = -1;
    int tell_ = -1, hear_ = -1;
    bool opened_ = false;
};

TEST_F(Files, ShareModesBetweenProcesses) {
    struct Case {
        DWORD access1, share1, access2, share2;
        bool second;
    };
    const DWORD R = GENERIC_READ, W = GENERIC_WRITE, SR = FILE_SHARE_READ, SW = FILE_SHARE_WRITE;
    const Case cases[] = {
        {R, SR, R, SR, true},         // readers sharing reads
        {R, 0, R, SR, false},         // the other process denies reading
        {R, SR, R, 0, false},         // this one would deny the other's reading
        {R, SR, W, SR, false},        // a writer while the other denies writing
        {W, SR, R, SR | SW, true},    // a reader next to a writer it allows (write-only handle)
        {W, SR, W, SR | SW, false},   // two writers need share-write on both
        {W, 0, R, SR | SW, false},    // a write-only handle denying everything
        {0, 0, R | W, 0, true},       // attribute-only handles never conflict
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string name = "x" + std::to_string(n++);
        Put(name, "keep");
        OtherProcess other(Path(name), c.access1, c.share1);
        ASSERT_TRUE(other.Opened()) << name;
        SetLastError(0);
        HANDLE b = Open(name, c.access2, c.share2);
        EXPECT_EQ(b != INVALID_HANDLE_VALUE, c.second) << name;
        if (b != INVALID_HANDLE_VALUE)
            CloseHandle(b);
        else
            EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION) << name;
        other.Close();
        HANDLE again = Open(name, c.access2, c.share2);  // the refusal ends with the other's handle
        EXPECT_NE(again, INVALID_HANDLE_VALUE) << name;
        CloseHandle(again);
    }

    // Deleting, moving and copying need the other process's handle to share them; a refused
    // truncating open leaves the content alone.
    Put("t", "precious");
    {
        OtherProcess reader(Path("t"), GENERIC_READ, FILE_SHARE_READ);
        ASSERT_TRUE(reader.Opened());
        EXPECT_EQ(Open("t", GENERIC_WRITE, FILE_SHARE_READ, CREATE_ALWAYS), INVALID_HANDLE_VALUE);
        EXPECT_EQ(Get("t"), "precious");
        SetLastError(0);
        EXPECT_FALSE(DeleteFileA(Path("t").c_str()));
        EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
        EXPECT_FALSE(MoveFileA(Path("t").c_str(), Path("t2").c_str()));
        Put("u", "other");
        EXPECT_FALSE(CopyFileA(Path("u").c_str(), Path("t").c_str(), FALSE));  // the target is held
        EXPECT_TRUE(CopyFileA(Path("t").c_str(), Path("t3").c_str(), FALSE));   // reading is shared
        EXPECT_EQ(Get("t"), "precious");
    }
    {
        OtherProcess keeper(Path("t"), GENERIC_WRITE, 0);  // shares nothing
        ASSERT_TRUE(keeper.Opened());
        EXPECT_FALSE(CopyFileA(Path("t").c_str(), Path("t4").c_str(), FALSE));
        EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    }
    {
        OtherProcess sharing(Path("t"), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE);
        ASSERT_TRUE(sharing.Opened());
        EXPECT_TRUE(MoveFileA(Path("t").c_str(), Path("t2").c_str()));
        EXPECT_TRUE(DeleteFileA(Path("t2").c_str()));
    }
}

// A program's own lock "over the whole file" stops below the layer's range: it neither refuses
// nor is refused by the share modes of the file's handles.
TEST_F(Files, AProgramsOwnLockBelowTheShareRangeLeavesShareModesAlone) {
    Put("own", "data");
    const int fd = open(Path("own").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    struct flock l {};
    l.l_type = F_WRLCK;
    l.l_whence = SEEK_SET;
    l.l_len = kPlatformShareLockStart;
    ASSERT_EQ(fcntl(fd, F_OFD_SETLK, &l), 0);
    HANDLE a = Open("own", GENERIC_READ, FILE_SHARE_READ);
    ASSERT_NE(a, INVALID_HANDLE_VALUE);
    OtherProcess other(Path("own"), GENERIC_WRITE, FILE_SHARE_READ);
    EXPECT_FALSE(other.Opened());  // this process's handle denies writing
    struct flock probe = l;
    EXPECT_EQ(fcntl(fd, F_OFD_GETLK, &probe), 0);
    EXPECT_EQ(probe.l_type, F_UNLCK);  // the handle's marks lie beyond the program's lock
    CloseHandle(a);
    close(fd);
}

TEST_F(Files, MoveCopyDeleteAndFolders) {
    Put("a", "A");
    Put("b", "B");
    SetLastError(0);
    EXPECT_FALSE(MoveFileExA(Path("a").c_str(), Path("b").c_str(), 0));
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_TRUE(MoveFileExA(Path("a").c_str(), Path("b").c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH));
    EXPECT_FALSE(Exists("a"));
    EXPECT_EQ(Get("b"), "A");

    SetLastError(0);
    EXPECT_FALSE(CopyFileA(Path("b").c_str(), Path("b").c_str(), FALSE));
    EXPECT_TRUE(CopyFileA(Path("b").c_str(), Path("c").c_str(), TRUE));
    EXPECT_EQ(Get("c"), "A");
    Put("c", "C");
    SetLastError(0);
    EXPECT_FALSE(CopyFileA(Path("b").c_str(), Path("c").c_str(), TRUE));
    EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);
    EXPECT_EQ(Get("c"), "C");
    EXPECT_TRUE(CopyFileA(Path("b").c_str(), Path("c").c_str(), FALSE));
    EXPECT_EQ(Get("c"), "A");
    SetLastError(0);
    EXPECT_FALSE(CopyFileA(Path("missing").c_str(), Path("d").c_str(), FALSE));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);

    struct Missing {
        const char* name;
        DWORD error;
    };
    for (const Missing& m : {Missing{"gone", ERROR_FILE_NOT_FOUND}, Missing{"nofolder/gone", ERROR_PATH_NOT_FOUND}}) {
        SetLastError(0);
        EXPECT_FALSE(DeleteFileA(Path(m.name).c_str()));
        EXPECT_EQ(GetLastError(), m.error) << m.name;
        SetLastError(0);
        EXPECT_EQ(GetFileAttributesA(Path(m.name).c_str()), INVALID_FILE_ATTRIBUTES);
        EXPECT_EQ(GetLastError(), m.error) << m.name;
    }

    EXPECT_TRUE(CreateDirectoryA(Path("sub").c_str(), nullptr));
    SetLastError(0);
    EXPECT_FALSE(CreateDirectoryA(Path("sub").c_str(), nullptr));
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    SetLastError(0);
    EXPECT_FALSE(CreateDirectoryA(Path("no/sub").c_str(), nullptr));
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
    Put("sub/.hidden", "h");
    EXPECT_EQ(GetFileAttributesA(Path("sub").c_str()), FILE_ATTRIBUTE_DIRECTORY);
    EXPECT_EQ(GetFileAttributesA(Path("sub/.hidden").c_str()), FILE_ATTRIBUTE_HIDDEN);
    SetLastError(0);
    EXPECT_FALSE(DeleteFileA(Path("sub").c_str()));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    SetLastError(0);
    EXPECT_FALSE(RemoveDirectoryA(Path("sub").c_str()));
    EXPECT_EQ(GetLastError(), ERROR_DIR_NOT_EMPTY);
    SetLastError(0);
    EXPECT_FALSE(RemoveDirectoryA(Path("c").c_str()));
    EXPECT_EQ(GetLastError(), ERROR_DIRECTORY);
    EXPECT_TRUE(DeleteFileA(Path("sub/.hidden").c_str()));
    EXPECT_TRUE(RemoveDirectoryA(Path("sub").c_str()));

    WIN32_FILE_ATTRIBUTE_DATA data{};
    ASSERT_TRUE(GetFileAttributesExA(Path("c").c_str(), GetFileExInfoStandard, &data));
    EXPECT_EQ(data.nFileSizeLow, 1u);
    EXPECT_EQ(data.dwFileAttributes, FILE_ATTRIBUTE_NORMAL);
}

TEST_F(Files, FileTimesAndTypes) {
    HANDLE h = Open("t", GENERIC_READ | GENERIC_WRITE, 0, CREATE_NEW);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetFileType(h), FILE_TYPE_DISK);
    FILETIME set{0x12345670u, 0x01D00000u}, got{};
    EXPECT_TRUE(SetFileTime(h, nullptr, nullptr, &set));
    EXPECT_TRUE(GetFileTime(h, nullptr, nullptr, &got));
    EXPECT_EQ(got.dwHighDateTime, set.dwHighDateTime);
    EXPECT_EQ(got.dwLowDateTime, set.dwLowDateTime);
    CloseHandle(h);
    WIN32_FIND_DATAA fd;
    HANDLE f = FindFirstFileA(Path("t").c_str(), &fd);
    ASSERT_NE(f, INVALID_HANDLE_VALUE);
    EXPECT_EQ(fd.ftLastWriteTime.dwLowDateTime, set.dwLowDateTime);
    FindClose(f);

    // "NUL" is the null device; the other device names make no files.
    HANDLE nul = CreateFileA("NUL", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(nul, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetFileType(nul), FILE_TYPE_CHAR);
    Write(nul, "gone");
    CloseHandle(nul);
    EXPECT_EQ(CreateFileA("COM1", GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, 0, nullptr), INVALID_HANDLE_VALUE);
    EXPECT_EQ(access("COM1", F_OK), -1);
}

TEST_F(Files, FindPatterns) {
    for (const char* name :
         {"Kick.WAV", "snare.wav", "hat.aif", "readme", "trel40kde.chm", "trel40kdeu.chm", "a.b.c", ".cfg"})
        Put(name, "x");
    ASSERT_TRUE(CreateDirectoryA(Path("Sub.dir").c_str(), nullptr));
    struct Case {
        const char* pattern;
        std::vector<std::string> names;
    };
    const Case cases[] = {
        {"*",
         {".", "..", ".cfg", "a.b.c", "hat.aif", "Kick.WAV", "readme", "snare.wav", "Sub.dir", "trel40kde.chm",
          "trel40kdeu.chm"}},
        {"*.*",
         {".", "..", ".cfg", "a.b.c", "hat.aif", "Kick.WAV", "readme", "snare.wav", "Sub.dir", "trel40kde.chm",
          "trel40kdeu.chm"}},
        {"*.wav", {"Kick.WAV", "snare.wav"}},
        {"?ick.*", {"Kick.WAV"}},
        {"trel40kde*.chm", {"trel40kde.chm", "trel40kdeu.chm"}},
        {"trel40kde?.chm", {"trel40kdeu.chm"}},
        {"readme.*", {"readme"}},
        {"*.c", {"a.b.c"}},
        {"KICK.wav", {"Kick.WAV"}},
        {"sub.DIR", {"Sub.dir"}},
    };
    for (const Case& c : cases) {
        WIN32_FIND_DATAA fd;
        std::vector<std::string> got;
        HANDLE f = FindFirstFileA(Path(c.pattern).c_str(), &fd);
        ASSERT_NE(f, INVALID_HANDLE_VALUE) << c.pattern;
        do got.push_back(fd.cFileName);
        while (FindNextFileA(f, &fd));
        EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
        EXPECT_TRUE(FindClose(f));
        EXPECT_EQ(got, c.names) << c.pattern;
    }
    WIN32_FIND_DATAA fd;
    HANDLE f = FindFirstFileA(Path("Sub.dir").c_str(), &fd);
    ASSERT_NE(f, INVALID_HANDLE_VALUE);
    EXPECT_EQ(fd.dwFileAttributes, FILE_ATTRIBUTE_DIRECTORY);
    SetLastError(0);
    EXPECT_FALSE(FindNextFileA(f, &fd));
    EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
    FindClose(f);
    f = FindFirstFileA(Path(".cfg").c_str(), &fd);
    ASSERT_NE(f, INVALID_HANDLE_VALUE);
    EXPECT_EQ(fd.dwFileAttributes, FILE_ATTRIBUTE_HIDDEN);
    EXPECT_EQ(fd.nFileSizeLow, 1u);
    SetLastError(0);
    EXPECT_FALSE(FindClose(INVALID_HANDLE_VALUE));
    EXPECT_TRUE(FindClose(f));

    SetLastError(0);
    EXPECT_EQ(FindFirstFileA(Path("*.mp3").c_str(), &fd), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    SetLastError(0);
    EXPECT_EQ(FindFirstFileA(Path("nofolder/*").c_str(), &fd), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);

    // Entries deleted during the walk are skipped, as a recursive delete does.
    f = FindFirstFileA(Path("*.wav").c_str(), &fd);
    ASSERT_NE(f, INVALID_HANDLE_VALUE);
    EXPECT_STREQ(fd.cFileName, "Kick.WAV");
    ASSERT_TRUE(DeleteFileA(Path("snare.wav").c_str()));
    SetLastError(0);
    EXPECT_FALSE(FindNextFileA(f, &fd));
    EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
    // A file handle is not a find handle, and the other way round.
    HANDLE file = Open("readme", GENERIC_READ);
    EXPECT_FALSE(FindClose(file));
    EXPECT_FALSE(ReadFile(f, nullptr, 0, nullptr, nullptr));
    CloseHandle(file);
    FindClose(f);
}

// A full disk on demand: handles opened for writing on the named file write up to the limit and
// then fail with the disk-full error, as often as they try; other files and handles opened
// before stay whole; ending the fault ends it for the next handle.
TEST_F(Files, AWriteFaultFailsLikeAFullDiskAfterItsBytes) {
    HANDLE before = Open("target.bin", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, CREATE_ALWAYS);
    PlatformFiles_SetWriteFault("target.bin", ENOSPC, 6);
    HANDLE other = Open("other.bin", GENERIC_WRITE, 0, CREATE_ALWAYS);
    HANDLE h = Open("target.bin", GENERIC_WRITE, FILE_SHARE_WRITE | FILE_SHARE_READ, OPEN_ALWAYS);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD n = 0;
    EXPECT_TRUE(WriteFile(h, "abcd", 4, &n, nullptr));
    EXPECT_FALSE(WriteFile(h, "efgh", 4, &n, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DISK_FULL));
    EXPECT_EQ(n, 2u) << "what fitted was written";
    EXPECT_FALSE(WriteFile(h, "i", 1, &n, nullptr));
    EXPECT_EQ(n, 0u);
    EXPECT_TRUE(WriteFile(other, "0123456789", 10, &n, nullptr)) << "another name";
    CloseHandle(h);
    CloseHandle(other);
    EXPECT_EQ(Get("target.bin"), "abcdef");
    PlatformFiles_SetWriteFault(nullptr, 0, 0);
    EXPECT_TRUE(WriteFile(before, "0123456789", 10, &n, nullptr)) << "opened before the fault";
    CloseHandle(before);
    h = Open("target.bin", GENERIC_WRITE, 0, CREATE_ALWAYS);
    EXPECT_TRUE(WriteFile(h, "0123456789", 10, &n, nullptr));
    CloseHandle(h);
    EXPECT_EQ(Get("target.bin"), "0123456789");
}

// A held writer has its first bytes in the file and waits there; ending the hold lets it
// finish. A folder opened as a file is flushed like one (its entries made durable).
TEST_F(Files, AWriteHoldStopsTheWriterMidWayUntilItEnds) {
    PlatformFiles_SetWriteHold("held.bin", 3);
    HANDLE h = Open("held.bin", GENERIC_WRITE, 0, CREATE_ALWAYS);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    std::atomic<bool> done{false};
    std::thread writer([&] {
        DWORD n = 0;
        EXPECT_TRUE(WriteFile(h, "abcdefgh", 8, &n, nullptr));
        EXPECT_EQ(n, 8u);
        done = true;
    });
    for (int i = 0; i < 500 && Get("held.bin").size() < 3; ++i) Sleep(2);
    Sleep(20);
    EXPECT_EQ(Get("held.bin"), "abc");
    EXPECT_FALSE(done);
    PlatformFiles_SetWriteHold(nullptr, 0);
    writer.join();
    CloseHandle(h);
    EXPECT_EQ(Get("held.bin"), "abcdefgh");

    HANDLE folder = CreateFileA(dir_.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    ASSERT_NE(folder, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(FlushFileBuffers(folder));
    CloseHandle(folder);
}

TEST_F(Files, TempNamesAreUniqueAndFilesAreCreated) {
    char tempPath[MAX_PATH];
    const DWORD n = GetTempPathA(MAX_PATH, tempPath);
    ASSERT_GT(n, 0u);
    EXPECT_EQ(tempPath[n - 1], '/');
    EXPECT_EQ(GetTempPathA(2, tempPath), n + 1);  // too small: the size needed

    std::set<std::string> names;
    for (int i = 0; i < 200; ++i) {
        char name[MAX_PATH];
        const UINT number = GetTempFileNameA(dir_.c_str(), "MOOSE", 0, name);
        ASSERT_NE(number, 0u);
        const std::string s = name;
        EXPECT_EQ(s.substr(0, dir_.size() + 4), dir_ + "/MOO");
        EXPECT_EQ(s.size(), dir_.size() + 1 + 3 + 4 + 4);
        EXPECT_EQ(s.substr(s.size() - 4), ".tmp");
        EXPECT_EQ(access(name, F_OK), 0);
        names.insert(s);
    }
    EXPECT_EQ(names.size(), 200u);

    char given[MAX_PATH];
    EXPECT_EQ(GetTempFileNameA((dir_ + "/").c_str(), "x", 0xBEEF, given), 0xBEEFu);
    EXPECT_EQ(std::string(given), dir_ + "/xBEEF.tmp");
    EXPECT_EQ(access(given, F_OK), -1);  // a given number only forms the name
    SetLastError(0);
    EXPECT_EQ(GetTempFileNameA(Path("nofolder").c_str(), "x", 0, given), 0u);
    EXPECT_EQ(GetLastError(), ERROR_DIRECTORY);
}

TEST_F(Files, FullPathNormalisation) {
    char saved[4096];
    ASSERT_GT(GetCurrentDirectoryA(sizeof saved, saved), 0u);
    ASSERT_TRUE(CreateDirectoryA(Path("w").c_str(), nullptr));
    ASSERT_TRUE(SetCurrentDirectoryA(Path("w").c_str()));
    char cwdBuf[4096];
    ASSERT_GT(GetCurrentDirectoryA(sizeof cwdBuf, cwdBuf), 0u);
    const std::string cwd = cwdBuf;
    const std::string parent = cwd.substr(0, cwd.find_last_of('/'));
    struct Case {
        std::string in, out, file;
    };
    const Case cases[] = {
        {"a.txt", cwd + "/a.txt", "a.txt"},
        {"./x/../y/b.wav", cwd + "/y/b.wav", "b.wav"},
        {"..", parent, parent.substr(parent.find_last_of('/') + 1)},
        {"../w/./c", cwd + "/c", "c"},
        {"/a//b///c", "/a/b/c", "c"},
        {"/../../x", "/x", "x"},
        {"/a/b/..", "/a", "a"},
        {"/a/b/", "/a/b/", ""},
        {"/", "/", ""},
        {".", cwd, "w"},
    };
    for (const Case& c : cases) {
        char buf[4096];
        LPSTR file = nullptr;
        const DWORD n = GetFullPathNameA(c.in.c_str(), sizeof buf, buf, &file);
        EXPECT_EQ(n, c.out.size()) << c.in;
        EXPECT_EQ(std::string(buf), c.out) << c.in;
        EXPECT_EQ(file ? std::string(file) : std::string(), c.file) << c.in;
    }
    char tiny[4];
    EXPECT_EQ(GetFullPathNameA("/abc/def", sizeof tiny, tiny, nullptr), 9u);  // size needed with terminator
    EXPECT_TRUE(SetCurrentDirectoryA(saved));

    Put("long", "x");
    char out[MAX_PATH];
    EXPECT_EQ(GetLongPathNameA(Path("long").c_str(), out, MAX_PATH), Path("long").size());
    EXPECT_EQ(std::string(out), Path("long"));
    SetLastError(0);
    EXPECT_EQ(GetLongPathNameA(Path("none").c_str(), out, MAX_PATH), 0u);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST_F(Files, PathSplittingAndVolumeQueries) {
    struct Case {
        const char* path;
        const char *dir, *fname, *ext;
    };
    const Case cases[] = {
        {"/media/loops/kick.wav", "/media/loops/", "kick", ".wav"},
        {"kick", "", "kick", ""},
        {"/a.b/c", "/a.b/", "c", ""},
        {"/x/archive.tar.gz", "/x/", "archive.tar", ".gz"},
        {"/x/", "/x/", "", ""},
    };
    for (const Case& c : cases) {
        char drive[_MAX_DRIVE], dir[_MAX_DIR], fname[_MAX_FNAME], ext[_MAX_EXT];
        _splitpath(c.path, drive, dir, fname, ext);
        EXPECT_STREQ(drive, "") << c.path;
        EXPECT_STREQ(dir, c.dir) << c.path;
        EXPECT_STREQ(fname, c.fname) << c.path;
        EXPECT_STREQ(ext, c.ext) << c.path;
        char joined[MAX_PATH];
        _makepath(joined, drive, dir, fname, ext);
        EXPECT_STREQ(joined, c.path) << c.path;
    }
    char joined[MAX_PATH];
    _makepath(joined, nullptr, "/m", "song", "wav");
    EXPECT_STREQ(joined, "/m/song.wav");
    const std::string longDir = "/" + std::string(400, 'd') + "/";
    char dir[_MAX_DIR];
    _splitpath(longDir.c_str(), nullptr, dir, nullptr, nullptr);  // cut to the buffer, terminated
    EXPECT_EQ(std::string(dir), longDir.substr(0, _MAX_DIR - 1));

    ULARGE_INTEGER avail, total, freeBytes;
    ASSERT_TRUE(GetDiskFreeSpaceExA(dir_.c_str(), &avail, &total, &freeBytes));
    EXPECT_GT(total.QuadPart, 0u);
    EXPECT_LE(avail.QuadPart, freeBytes.QuadPart);
    EXPECT_LE(freeBytes.QuadPart, total.QuadPart);
    DWORD spc, bps, freeClusters, totalClusters;
    ASSERT_TRUE(GetDiskFreeSpaceA(dir_.c_str(), &spc, &bps, &freeClusters, &totalClusters));
    EXPECT_LE(freeClusters, totalClusters);
    char fsName[32];
    DWORD maxLen = 0;
    ASSERT_TRUE(GetVolumeInformationA(dir_.c_str(), nullptr, 0, nullptr, &maxLen, nullptr, fsName, sizeof fsName));
    EXPECT_GT(maxLen, 0u);
    EXPECT_GT(std::string(fsName).size(), 0u);
    SetLastError(0);
    EXPECT_FALSE(GetDiskFreeSpaceExA(Path("nofolder/x").c_str(), &avail, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);

    // The tests' nearly full disk: below the prefix only, until it is lifted.
    PlatformFiles_SetFreeSpaceFault(dir_.c_str(), 4096);
    ASSERT_TRUE(GetDiskFreeSpaceExA(dir_.c_str(), &avail, &total, &freeBytes));
    EXPECT_EQ(avail.QuadPart, 4096u);
    EXPECT_EQ(freeBytes.QuadPart, 4096u);
    ASSERT_TRUE(GetDiskFreeSpaceExA("/", &avail, nullptr, nullptr));
    EXPECT_NE(avail.QuadPart, 4096u);
    PlatformFiles_SetFreeSpaceFault(nullptr, 0);
    ASSERT_TRUE(GetDiskFreeSpaceExA(dir_.c_str(), &avail, nullptr, nullptr));
    EXPECT_NE(avail.QuadPart, 4096u);
}

// Drive kinds, mount points and serials come from the mount table: here a table of the test's
// own, whose mounts are folders of the test, and a folder of device id links.
TEST_F(Files, VolumesFromTheMountTable) {
    for (const char* d : {"disc", "ram", "net", "disk", "disk/inner", "ids"}) ASSERT_EQ(mkdir(Path(d).c_str(), 0755), 0);
    Put("disc/a.wav", "a");
    Put("disk/inner/b.wav", "b");
    struct Case {
        const char* what;
        const char* line;  // the mount over "disc" (%s: its path)
        UINT type;
    };
    const Case cases[] = {
        {"iso9660", "40 22 7:0 / %s ro - iso9660 /dev/loop0 ro", DRIVE_CDROM},
        {"udf", "40 22 7:0 / %s ro - udf /dev/loop0 ro", DRIVE_CDROM},
        {"an optical drive's block major", "40 22 11:0 / %s ro - ext2 /dev/foo ro", DRIVE_CDROM},
        {"an optical drive by name", "40 22 259:0 / %s ro - ext2 /dev/sr1 ro", DRIVE_CDROM},
        {"tmpfs", "40 22 0:50 / %s rw - tmpfs tmpfs rw", DRIVE_RAMDISK},
        {"a RAM block device", "40 22 1:0 / %s rw - ext2 /dev/ram0 rw", DRIVE_RAMDISK},
        {"nfs", "40 22 0:60 / %s rw - nfs4 server:/export rw", DRIVE_REMOTE},
        {"cifs", "40 22 0:61 / %s rw - cifs //server/share rw", DRIVE_REMOTE},
        {"a hard disk", "40 22 8:3 / %s rw - ext4 /dev/nosuchdisk1 rw", DRIVE_FIXED},
        {"optional fields", "40 22 7:0 / %s ro a:1 b:2 - udf /dev/x ro", DRIVE_CDROM},
    };
    const std::string table = Path("mountinfo");
    for (const Case& c : cases) {
        char line[512];
        std::snprintf(line, sizeof line, c.line, Path("disc").c_str());
        Put("mountinfo", "22 1 8:1 / / rw - ext4 /dev/nosuchdisk0 rw\n" + std::string(line) + "\n");
        PlatformFiles_SetMountTable(table.c_str(), Path("ids").c_str());
        EXPECT_EQ(GetDriveTypeA(Path("disc/a.wav").c_str()), c.type) << c.what;
        EXPECT_EQ(GetDriveTypeA(Path("disc").c_str()), c.type) << c.what;
        char root[MAX_PATH] = {};
        EXPECT_TRUE(GetVolumePathNameA(Path("disc/a.wav").c_str(), root, sizeof root)) << c.what;
        EXPECT_EQ(std::string(root), Path("disc")) << c.what;
    }

    // The longest mount point holds a path; a name that only begins like it does not; a link
    // counts where it leads.
    Put("mountinfo", "22 1 8:1 / / rw - ext4 /dev/nosuchdisk0 rw\n40 22 7:0 / " + Path("disk") +
                         " ro - iso9660 /dev/sr0 ro\n41 40 0:50 / " + Path("disk/inner") + " rw - tmpfs tmpfs rw\n");
    ASSERT_EQ(symlink(Path("disk/inner/b.wav").c_str(), Path("link.wav").c_str()), 0);
    Put("disk2", "x");
    EXPECT_EQ(GetDriveTypeA(Path("disk/inner/b.wav").c_str()), DRIVE_RAMDISK);
    EXPECT_EQ(GetDriveTypeA(Path("disk").c_str()), DRIVE_CDROM);
    EXPECT_EQ(GetDriveTypeA(Path("disk2").c_str()), DRIVE_FIXED);
    EXPECT_EQ(GetDriveTypeA(Path("link.wav").c_str()), DRIVE_RAMDISK);
    EXPECT_EQ(GetDriveTypeA(Path("nothing").c_str()), DRIVE_NO_ROOT_DIR);
    char small[4];
    SetLastError(0);
    EXPECT_FALSE(GetVolumePathNameA(Path("disk").c_str(), small, sizeof small));
    EXPECT_EQ(GetLastError(), ERROR_FILENAME_EXCED_RANGE);

    // A disc's serial is its file system id, the same at any mount point and in any drive; a
    // volume without one keeps the kernel's id.
    ASSERT_EQ(symlink("../../sr0", Path("ids/1A2B-3C4D").c_str()), 0);
    ASSERT_EQ(symlink("../../sda9", Path("ids/0f0e0d0c-aaaa-bbbb-cccc-0123456789ab").c_str()), 0);
    DWORD serial = 0;
    ASSERT_TRUE(GetVolumeInformationA(Path("disk").c_str(), nullptr, 0, &serial, nullptr, nullptr, nullptr, 0));
    EXPECT_EQ(serial, 0x1A2B3C4Du);
    Put("mountinfo", "22 1 8:1 / / rw - ext4 /dev/nosuchdisk0 rw\n40 22 7:0 / " + Path("disc") +
                         " ro - iso9660 /dev/sr0 ro\n41 22 8:9 / " + Path("net") + " rw - ext4 /dev/sda9 rw\n");
    serial = 0;
    ASSERT_TRUE(GetVolumeInformationA(Path("disc").c_str(), nullptr, 0, &serial, nullptr, nullptr, nullptr, 0));
    EXPECT_EQ(serial, 0x1A2B3C4Du);
    ASSERT_TRUE(GetVolumeInformationA(Path("net").c_str(), nullptr, 0, &serial, nullptr, nullptr, nullptr, 0));
    EXPECT_EQ(serial, 0x0f0e0d0cu);
    DWORD kernels = 0, kernelsAgain = 1;
    ASSERT_TRUE(GetVolumeInformationA(Path("ram").c_str(), nullptr, 0, &kernels, nullptr, nullptr, nullptr, 0));
    PlatformFiles_SetMountTable(Path("missing").c_str(), nullptr);
    EXPECT_EQ(GetDriveTypeA(Path("disc").c_str()), DRIVE_UNKNOWN);
    ASSERT_TRUE(GetVolumeInformationA(Path("ram").c_str(), nullptr, 0, &kernelsAgain, nullptr, nullptr, nullptr, 0));
    EXPECT_EQ(kernels, kernelsAgain);
    PlatformFiles_SetMountTable(nullptr, nullptr);
    EXPECT_NE(GetDriveTypeA("/"), DRIVE_UNKNOWN);
    EXPECT_NE(GetDriveTypeA("/"), DRIVE_NO_ROOT_DIR);
}

TEST_F(Files, OverlappedReadsCompleteOnAWorkerAndReportTheEnd) {
    std::string content(100000, '\0');
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7 + i / 256);
    Put("ov.bin", content);
    HANDLE h = Open("ov.bin", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, FILE_FLAG_OVERLAPPED);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);

    // Several requests in flight at once, each at its own offset with its own event.
    constexpr int kCount = 8;
    OVERLAPPED ov[kCount] = {};
    std::vector<std::string> bufs(kCount, std::string(4000, '\0'));
    for (int i = 0; i < kCount; ++i) {
        ov[i].Offset = static_cast<DWORD>(i * 12000);
        ov[i].hEvent = CreateEventA(nullptr, TRUE, TRUE, nullptr);  // reset by the request
        SetLastError(0);
        EXPECT_FALSE(ReadFile(h, bufs[i].data(), 4000, nullptr, &ov[i]));
        EXPECT_EQ(GetLastError(), ERROR_IO_PENDING);
    }
    for (int i = 0; i < kCount; ++i) {
        EXPECT_EQ(WaitForSingleObject(ov[i].hEvent, INFINITE), WAIT_OBJECT_0);
        EXPECT_TRUE(HasOverlappedIoCompleted(&ov[i]));
        DWORD got = 0;
        EXPECT_TRUE(GetOverlappedResult(h, &ov[i], &got, FALSE));
        EXPECT_EQ(got, 4000u);
        EXPECT_EQ(bufs[i], content.substr(static_cast<std::size_t>(i) * 12000, 4000)) << i;
        CloseHandle(ov[i].hEvent);
    }

    // A read across the end gives the rest; one at the end gives ERROR_HANDLE_EOF.
    char buf[256];
    OVERLAPPED tail = {};
    tail.Offset = 100000 - 10;
    EXPECT_FALSE(ReadFile(h, buf, sizeof buf, nullptr, &tail));
    DWORD got = 0;
    EXPECT_TRUE(GetOverlappedResult(h, &tail, &got, TRUE));
    EXPECT_EQ(got, 10u);
    OVERLAPPED end = {};
    end.Offset = 100000;
    EXPECT_FALSE(ReadFile(h, buf, sizeof buf, nullptr, &end));
    SetLastError(0);
    EXPECT_FALSE(GetOverlappedResult(h, &end, &got, TRUE));
    EXPECT_EQ(GetLastError(), ERROR_HANDLE_EOF);
    EXPECT_EQ(got, 0u);
    OVERLAPPED far = {};
    far.OffsetHigh = 2;  // far beyond the end
    EXPECT_FALSE(ReadFile(h, buf, sizeof buf, nullptr, &far));
    EXPECT_FALSE(GetOverlappedResult(h, &far, &got, TRUE));
    EXPECT_EQ(GetLastError(), ERROR_HANDLE_EOF);

    // A request still in flight is incomplete when the caller does not wait.
    OVERLAPPED inFlight = {};
    inFlight.Internal = STATUS_PENDING;
    SetLastError(0);
    EXPECT_FALSE(GetOverlappedResult(h, &inFlight, &got, FALSE));
    EXPECT_EQ(GetLastError(), ERROR_IO_INCOMPLETE);
    EXPECT_TRUE(CancelIo(h));

    // Overlapped handles need the record; the handle survives its close until reads end.
    SetLastError(0);
    EXPECT_FALSE(ReadFile(h, buf, sizeof buf, &got, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    OVERLAPPED last = {};
    last.Offset = 5;
    EXPECT_FALSE(ReadFile(h, buf, 5, nullptr, &last));
    CloseHandle(h);
    while (!HasOverlappedIoCompleted(&last)) usleep(1000);
    EXPECT_EQ(std::string(buf, 5), content.substr(5, 5));
}

// A caller that only polls for the end of its reads (as the media reader does, never waiting
// on an event) sees each one's data and count once the status says it is done.
TEST_F(Files, OverlappedReadsPolledToTheirEndShowTheirData) {
    std::string content(64 * 512, '\0');
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 13 + i / 512);
    Put("poll.bin", content);
    HANDLE h = Open("poll.bin", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, FILE_FLAG_OVERLAPPED);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    constexpr int kCount = 64;
    std::vector<OVERLAPPED> ov(kCount);
    std::vector<std::string> bufs(kCount, std::string(512, '\0'));
    for (int i = 0; i < kCount; ++i) {
        ov[i] = OVERLAPPED{};
        ov[i].Offset = static_cast<DWORD>(i * 512);
        ReadFile(h, bufs[i].data(), 512, nullptr, &ov[i]);
    }
    for (int i = 0; i < kCount; ++i) {
        while (!HasOverlappedIoCompleted(&ov[i])) sched_yield();
        EXPECT_EQ(ov[i].InternalHigh, 512u) << i;
        EXPECT_EQ(bufs[i], content.substr(static_cast<std::size_t>(i) * 512, 512)) << i;
    }
    CloseHandle(h);
}

TEST_F(Files, SynchronousHandleReadsAtTheRecordOffset) {
    Put("s.bin", "0123456789");
    HANDLE h = Open("s.bin", GENERIC_READ);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    HANDLE ev = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    OVERLAPPED ov = {};
    ov.Offset = 6;
    ov.hEvent = ev;
    char buf[8] = {};
    DWORD got = 0;
    EXPECT_TRUE(ReadFile(h, buf, 3, &got, &ov));
    EXPECT_EQ(std::string(buf, got), "678");
    EXPECT_EQ(WaitForSingleObject(ev, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(GetOverlappedResult(h, &ov, &got, FALSE));
    EXPECT_EQ(got, 3u);
    EXPECT_EQ(ReadAll(h), "9");  // the file pointer follows the request
    ov.Offset = 10;
    SetLastError(0);
    EXPECT_FALSE(ReadFile(h, buf, 3, &got, &ov));
    EXPECT_EQ(GetLastError(), ERROR_HANDLE_EOF);
    CloseHandle(ev);
    CloseHandle(h);
}
