// Tests of the COM and media-type helpers: creating an effect from its library file (in-process,
// current folder untouched, unloaded only once unused), media type copies, the format checks
// every outside format passes, and guarded calls that survive a fault and restore the
// floating-point state.
#include <dlfcn.h>
#include <unistd.h>

#include <cfenv>
#include <climits>

#include "kernel/plugins/tests/fxtest.h"
#include "platform/module.h"

namespace {

// The folder belongs to the whole process, so comparing this text before and after a call shows
// whether the call changed it.
std::string CurrentFolder() {
    char buf[PATH_MAX] = {};
    return getcwd(buf, sizeof buf) ? buf : "";
}

// RTLD_NOLOAD makes dlopen only look for a library that is already in the process. A hit still
// adds a reference, which is given back at once; otherwise the probe itself would keep the library
// loaded and spoil the next check.
bool Loaded(const std::string& path) {
    void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (h) dlclose(h);
    return h != nullptr;
}

struct ComFixture : ::testing::Test {
    void SetUp() override { ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr))); }
    void TearDown() override { CoUninitialize(); }
};

TEST_F(ComFixture, CreatesFromAFileAndUnloadsOnlyWhenTheLibrarySaysSo) {
    const std::string path = TestFx_Path("gain");
    const std::string folder = CurrentFolder();
    // An earlier test may have left the gain library loaded but unused. Dropping it here gives the
    // test a known start, so that the load seen later comes from the call below.
    CoFreeUnusedLibraries();
    ASSERT_FALSE(Loaded(path));
    IBaseFilter* filter = nullptr;
    ASSERT_EQ(KwDllCreateInstanceFromFile(path.c_str(), TestFx_ClassId(kFxGain), nullptr, IID_IBaseFilter,
                                          reinterpret_cast<void**>(&filter)),
              S_OK);
    ASSERT_NE(filter, nullptr);
    EXPECT_EQ(CurrentFolder(), folder);
    // The same call is made twice with opposite results: here the live filter must hold the
    // library in memory, and after the Release below nothing may hold it any longer.
    CoFreeUnusedLibraries();
    EXPECT_TRUE(Loaded(path)) << "an object of the library is still alive";
    filter->Release();
    CoFreeUnusedLibraries();
    EXPECT_FALSE(Loaded(path));
}

TEST_F(ComFixture, FailuresLeaveNothingLoadedAndTheFolderAlone) {
    const std::string folder = CurrentFolder();
    const std::string gain = TestFx_Path("gain");
    // Starts non-null, so the null check after the first failing call shows that the call itself
    // cleared the pointer.
    void* out = reinterpret_cast<void*>(1);
    struct Case {
        const char* what;
        std::string path;
        CLSID clsid;
        HRESULT expected;
    } cases[] = {
        {"missing file", "/nonexistent/folder/nofx.so", TestFx_ClassId(kFxGain), E_FAIL},
        {"relative path", "testfx_gain.so", TestFx_ClassId(kFxGain), E_INVALIDARG},
        {"class the library lacks", gain, TestFx_ClassId(kFxMono16), CLASS_E_CLASSNOTAVAILABLE},
    };
    // Only the last case names the real gain library. There the file can be opened but the class
    // is missing, so the library must be gone again without any call to CoFreeUnusedLibraries.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(KwDllCreateInstanceFromFile(c.path.c_str(), c.clsid, nullptr, IID_IBaseFilter, &out), c.expected);
        EXPECT_EQ(out, nullptr);
        EXPECT_EQ(CurrentFolder(), folder);
        EXPECT_FALSE(Loaded(gain));
    }
    // A module without the class-object entry point.
    EXPECT_EQ(KwDllCreateInstance(GetModuleHandleA(nullptr), TestFx_ClassId(kFxGain), nullptr, IID_IBaseFilter, &out),
              E_FAIL);
}

TEST(WaveFormat, InitFillsDerivedFields) {
    WAVEFORMATEX f{};
    KwAudio_InitWaveFormat(&f, WAVE_FORMAT_PCM, 44100, 16, 2);
    // 16 bits on 2 channels make 2 x 2 = 4 bytes a frame, and 44100 frames of 4 bytes make 176400
    // bytes a second.
    EXPECT_EQ(f.nBlockAlign, 4);
    EXPECT_EQ(f.nAvgBytesPerSec, 176400u);
    EXPECT_EQ(f.cbSize, 0);
}

// The rows sit on both sides of the limits: 32 channels pass and 33 fail, 768000 Hz passes and
// 768001 fails.
TEST(WaveFormat, OnlyUsableFormatsPass) {
    struct Case {
        const char* what;
        WAVEFORMATEX f;
        BOOL valid;
    } cases[] = {
        {"16-bit stereo", TestFx_Format(WAVE_FORMAT_PCM, 44100, 16, 2), TRUE},
        {"float 32 channels 768 kHz", TestFx_Format(WAVE_FORMAT_IEEE_FLOAT, 768000, 32, 32), TRUE},
        {"private 32-bit tag", TestFx_Format(0xFE00, 48000, 32, 2), TRUE},
        {"no channels", TestFx_Format(WAVE_FORMAT_PCM, 44100, 16, 0), FALSE},
        {"33 channels", TestFx_Format(WAVE_FORMAT_PCM, 44100, 16, 33), FALSE},
        {"rate 0", TestFx_Format(WAVE_FORMAT_PCM, 0, 16, 2), FALSE},
        {"rate above 768 kHz", TestFx_Format(WAVE_FORMAT_PCM, 768001, 16, 2), FALSE},
        {"12-bit PCM", TestFx_Format(WAVE_FORMAT_PCM, 44100, 12, 2), FALSE},
        {"unknown tag", TestFx_Format(0x0055, 44100, 16, 2), FALSE},
    };
    for (const Case& c : cases) EXPECT_EQ(KwAudio_IsValidFormat(&c.f), c.valid) << c.what;
    // From here on only the block align is spoiled. 16-bit stereo needs 4 bytes a frame, so both 0
    // and 3 must be refused although the other fields are good.
    WAVEFORMATEX zeroAlign = TestFx_Format(WAVE_FORMAT_PCM, 44100, 16, 2);
    zeroAlign.nBlockAlign = 0;
    EXPECT_FALSE(KwAudio_IsValidFormat(&zeroAlign));
    WAVEFORMATEX wrongAlign = TestFx_Format(WAVE_FORMAT_PCM, 44100, 16, 2);
    wrongAlign.nBlockAlign = 3;
    EXPECT_FALSE(KwAudio_IsValidFormat(&wrongAlign));
}

TEST(MediaType, ShortOrForeignFormatBlocksAreRefused) {
    TestType good(TestFx_Format(WAVE_FORMAT_PCM, 44100, 16, 2));
    EXPECT_NE(KwMediaType_GetAudioFormat(good.type), nullptr);
    AM_MEDIA_TYPE* shortBlock = KwMediaType_Create(good.type);
    shortBlock->cbFormat = 14;  // a block cut before the block align
    EXPECT_EQ(KwMediaType_GetAudioFormat(shortBlock), nullptr);
    AM_MEDIA_TYPE* copy = KwMediaType_Create(shortBlock);  // copying a short block stays in bounds
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->cbFormat, 14u);
    KwMediaType_Delete(copy);
    // 18 is the size of a whole WAVEFORMATEX. Only the recorded length had been changed, not the
    // block, so it can be put back; the refusal below then comes from the format type alone.
    shortBlock->cbFormat = 18;
    shortBlock->formattype = GUID_NULL;
    EXPECT_EQ(KwMediaType_GetAudioFormat(shortBlock), nullptr);
    KwMediaType_Delete(shortBlock);
}

TEST(MediaType, CopyManagesTheTargetsBlockAndKeepsItsUnknown) {
    TestType source(TestFx_Format(WAVE_FORMAT_PCM, 48000, 24, 2));
    AM_MEDIA_TYPE* target = KwMediaType_Create(source.type);
    ASSERT_NE(target, nullptr);
    EXPECT_EQ(target->pUnk, nullptr);
    // The copy must have a block of its own, because the copies below replace the target's block
    // while the source is still in use.
    ASSERT_NE(target->pbFormat, source.type->pbFormat);

    // A source without a format block takes the target's away.
    AM_MEDIA_TYPE bare = *source.type;
    // This struct copy shares the source's block until the pointer is cleared. It owns nothing, so
    // it is never passed to KwMediaType_Delete.
    bare.cbFormat = 0;
    bare.pbFormat = nullptr;
    ASSERT_TRUE(KwMediaType_Copy(target, &bare));
    EXPECT_EQ(target->pbFormat, nullptr);
    EXPECT_EQ(target->cbFormat, 0u);

    // A larger source block gets a block of its own size.
    std::vector<BYTE> big(40, 0x5A);
    // The vector owns these 40 bytes and the struct only points at them. The target has no block
    // at this point, so it cannot reuse an old one.
    AM_MEDIA_TYPE large = *source.type;
    large.cbFormat = ULONG(big.size());
    large.pbFormat = big.data();
    ASSERT_TRUE(KwMediaType_Copy(target, &large));
    ASSERT_NE(target->pbFormat, nullptr);
    EXPECT_EQ(target->cbFormat, 40u);
    EXPECT_EQ(std::memcmp(target->pbFormat, big.data(), 40), 0);
    KwMediaType_Delete(target);
}

TEST(Guard, FaultIsReportedAndFloatingPointStateRestored) {
    const int before = std::fegetround();
    // The rounding mode must come back after a call that ends normally too, not just after a
    // fault.
    EXPECT_TRUE(KwPlugIn_Guarded([] { std::fesetround(FE_UPWARD); }));
    EXPECT_EQ(std::fegetround(), before);
    EXPECT_FALSE(KwPlugIn_Guarded([] {
        // The mode is changed before the bad write, so the check afterwards covers the path that
        // leaves through the fault.
        std::fesetround(FE_DOWNWARD);
        *reinterpret_cast<volatile int*>(std::uintptr_t(0x30)) = 2;  // an unmapped page
    }));
    EXPECT_EQ(std::fegetround(), before);
#if defined(__x86_64__)
    // Flush-to-zero and denormals-are-zero change results without changing the rounding.
    const unsigned mxcsr = __builtin_ia32_stmxcsr();
    EXPECT_TRUE(KwPlugIn_Guarded([] { __builtin_ia32_ldmxcsr(__builtin_ia32_stmxcsr() | 0x8040); }));
    // The low six bits are sticky exception flags that ordinary arithmetic may set, so they are
    // masked out. The control bits above them, including the two set by 0x8040, must match.
    EXPECT_EQ(__builtin_ia32_stmxcsr() & ~0x3Fu, mxcsr & ~0x3Fu);
#endif
}

}  // namespace
