// Tests of a chain as bytes: the memory block and file record layouts, loads from streams
// naming another class, names read from blocks, lengths that do not fit their block or file,
// and a file that runs out of room.
#include <filesystem>

#include "kernel/foundation/bytefields.h"
#include "kernel/plugins/graphstreams.h"
#include "kernel/plugins/tests/fxtest.h"
#include "platform/files.h"
#include "platform/memory.h"

namespace {

// Takes one chain through memory blocks, streams and files and checks what loads back. SetUp
// builds it from two gain effects, the first with a name and the second without. The tests get its
// bytes from Block, alter a copy where they need damage, load that and compare the plug-in count
// from Count. The graph stays owned by the fixture, and TearDown expects its release to reach 0,
// so a test must give back any reference it takes.
struct GraphStreams : ::testing::Test {
    IKWGraphBuilder* graph = nullptr;

    void SetUp() override {
        ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
        TestFx_RegisterAll();
        ASSERT_EQ(KwAudio_CreateGraphObject(&graph), S_OK);
        ASSERT_EQ(graph->Init(0, nullptr, nullptr), S_OK);
        ASSERT_EQ(graph->AddFilter(TestFx_ClassId(kFxGain), u"Warm Vocal", nullptr), S_OK);
        ASSERT_EQ(graph->AddFilter(TestFx_ClassId(kFxGain), nullptr, nullptr), S_OK);
    }
    void TearDown() override {
        EXPECT_EQ(graph->Release(), 0u);
        CoUninitialize();
    }
    std::vector<BYTE> Block() {
        void* p = nullptr;
        DWORD size = 0;
        EXPECT_EQ(KwGraph_SaveToMem(graph, &p, &size), S_OK);
        std::vector<BYTE> bytes(static_cast<BYTE*>(p), static_cast<BYTE*>(p) + size);
        // The save hands out a locked pointer, so the handle has to be found again before the
        // memory can be unlocked and freed. The bytes are copied first because they are gone after
        // GlobalFree.
        HGLOBAL h = GlobalHandle(p);
        GlobalUnlock(h);
        GlobalFree(h);
        return bytes;
    }
    static LONG Count(IKWGraphBuilder* g) {
        // A GetProperty that fails without writing leaves -1, which no test expects as a count.
        LONG n = -1;
        g->GetProperty(KWGRAPHPROP_FILTERCOUNT, &n);
        return n;
    }
    static std::string Temp(const char* name) { return (std::filesystem::temp_directory_path() / name).string(); }
};

TEST_F(GraphStreams, AMemoryBlockIsTheLengthTheClassIdAndTheChain) {
    const std::vector<BYTE> block = Block();
    // The 20 bytes are the 4-byte length and the 16-byte class id. This stops the test because the
    // next lines read them.
    ASSERT_GT(block.size(), 20u);
    // The length word does not count itself: a 100-byte block stores 96.
    EXPECT_EQ(kwbytes::GetLE32(block.data()), block.size() - 4);
    EXPECT_TRUE(kwbytes::GuidFromBytes(block.data() + 4) == CLSID_KwGraphBuilder);
    IKWGraphBuilder* back = nullptr;
    ASSERT_EQ(KwGraph_CreateFromMem(&back, block.data(), DWORD(block.size()), FALSE), S_OK);
    EXPECT_EQ(Count(back), 2);
    back->Release();
    char name[64];
    ASSERT_EQ(KwGraph_GetNameFromMem(block.data(), DWORD(block.size()), name, sizeof name), S_OK);
    EXPECT_STREQ(name, "Warm Vocal");
    // Room for four characters and the terminator, so the name is cut to "Warm" and the call still
    // succeeds.
    char small[5];
    ASSERT_EQ(KwGraph_GetNameFromMem(block.data(), DWORD(block.size()), small, sizeof small), S_OK);
    EXPECT_STREQ(small, "Warm");
}

TEST_F(GraphStreams, AStreamNamingAnotherClassStillMakesTheKernelsChain) {
    std::vector<BYTE> block = Block();
    kwbytes::GuidToBytes(TestFx_ClassId(kFxMarker), block.data() + 4);
    // The stream form is the block without its length word, so it starts at the class id.
    IStream* s = TestFx_StreamOf({block.begin() + 4, block.end()});
    IKWGraphBuilder* back = nullptr;
    ASSERT_EQ(KwGraph_CreateFromStream(&back, s, FALSE), S_OK);
    s->Release();
    CLSID clsid{};
    back->GetClassID(&clsid);
    EXPECT_TRUE(clsid == CLSID_KwGraphBuilder);
    EXPECT_EQ(Count(back), 2);
    back->Release();
}

TEST_F(GraphStreams, ABlockThatDoesNotLoadNamesNothingAndReportsNoFailure) {
    std::vector<BYTE> block = Block();
    block.resize(30);
    // 26 is 30 less the length word, so the length agrees with the block and the load fails later,
    // in the 10 bytes of chain left after the class id.
    kwbytes::PutLE32(block.data(), 26);
    char name[64] = "untouched";
    EXPECT_EQ(KwGraph_GetNameFromMem(block.data(), DWORD(block.size()), name, sizeof name), S_OK);
    EXPECT_STREQ(name, "");
}

TEST_F(GraphStreams, RecordsFollowEachOtherInAFile) {
    const std::string path = Temp("chains.bin");
    HANDLE f = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(f, INVALID_HANDLE_VALUE);
    DWORD first = 0, second = 0;
    ASSERT_EQ(KwGraph_SaveToFile(graph, f, &first), S_OK);
    LONG one = 1;
    graph->SetProperty(KWGRAPHPROP_MAXFILTERS, &one);  // refused: two plug-ins are in the chain
    ASSERT_EQ(KwGraph_SaveToFile(graph, f, &second), S_OK);
    // A file record takes as many bytes as the memory block of the same chain.
    EXPECT_EQ(first, Block().size());
    SetFilePointer(f, 0, nullptr, FILE_BEGIN);
    for (int i = 0; i < 2; ++i) {
        IKWGraphBuilder* back = nullptr;
        ASSERT_EQ(KwGraph_CreateFromFile(&back, f), S_OK);
        EXPECT_EQ(Count(back), 2);
        back->Release();
    }
    // Starts non-null to show that the call clears it at the end of the file.
    IKWGraphBuilder* none = reinterpret_cast<IKWGraphBuilder*>(1);
    EXPECT_EQ(KwGraph_CreateFromFile(&none, f), S_FALSE) << "nothing is left to read";
    EXPECT_EQ(none, nullptr);
    CloseHandle(f);
}

// Each must fail quickly, without reading past what it was given or allocating what is not there.
TEST_F(GraphStreams, LengthsThatDoNotFitTheirBlockOrFileAreRefused) {
    const std::vector<BYTE> good = Block();
    struct Case {
        const char* what;
        std::vector<BYTE> bytes;
        DWORD size;  // what the caller says the block holds
    };
    std::vector<BYTE> longer = good;
    // The right value is the size less 4, so this claims four bytes more than follow the word.
    kwbytes::PutLE32(longer.data(), DWORD(good.size()));
    std::vector<BYTE> huge = good;
    // Adding the word's own 4 bytes to this in 32 bits wraps to 3, which a check by sum would
    // accept.
    kwbytes::PutLE32(huge.data(), 0xFFFFFFFF);
    const Case cases[] = {
        {"a length one past the block", longer, DWORD(longer.size())},
        {"a length of 0xFFFFFFFF", huge, DWORD(huge.size())},
        {"a size smaller than the length word", {1, 0}, 2},
        {"a good block said to be shorter", good, DWORD(good.size() - 1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        IKWGraphBuilder* g = nullptr;
        EXPECT_TRUE(FAILED(KwGraph_CreateFromMem(&g, c.bytes.data(), c.size, FALSE)));
        EXPECT_EQ(g, nullptr);
        char name[32];
        EXPECT_TRUE(FAILED(KwGraph_GetNameFromMem(c.bytes.data(), c.size, name, sizeof name)));

        const std::string path = Temp("damaged.bin");
        HANDLE f = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        ASSERT_NE(f, INVALID_HANDLE_VALUE);
        DWORD done = 0;
        // Writes the stated size, not the whole vector, so the file ends where the case says the
        // block does.
        WriteFile(f, c.bytes.data(), c.size, &done, nullptr);
        SetFilePointer(f, 0, nullptr, FILE_BEGIN);
        // S_FALSE is a success code, so a FAILED test would miss it; from a file, damage reads
        // like the end of the records.
        EXPECT_EQ(KwGraph_CreateFromFile(&g, f), S_FALSE);
        EXPECT_EQ(g, nullptr);
        CloseHandle(f);
    }
}

TEST_F(GraphStreams, AFileThatRunsOutOfRoomIsReported) {
    HANDLE f = CreateFileA("/dev/full", GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE) GTEST_SKIP() << "no /dev/full here";
    // Starts at 1 so that the 0 expected below must come from the call.
    DWORD written = 1;
    EXPECT_TRUE(FAILED(KwGraph_SaveToFile(graph, f, &written)));
    EXPECT_EQ(written, 0u);
    CloseHandle(f);
}

}  // namespace
