// Tests of the WAV/Wave64/AIFF plug-in through the manager: files made by sox open with the
// right format, length and samples; what the renderer writes reads back identically in sox
// (and ffmpeg) and through our own reader; damaged files are refused or cut short, never
// read beyond what they hold; a file names its stream and its format object writes metadata;
// a WAVE file gives its cue points, regions and sampler loops as a marker stream.
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kernel/media/chunks/metastream.h"
#include "kernel/media/chunks/tests/metasource.h"
#include "kernel/media/fileio/tests/fiotesthelp.h"
#include "testing/tools.h"

using namespace fiotest;
using namespace kwtest;

namespace {

// Copies the file through its stream buffer in binary mode, so sample bytes arrive unchanged. A
// file that can't be opened gives an empty string rather than an error, and the mismatch only
// shows in the caller's comparison.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// One row is both the recipe and the expectation: Make turns it into a file, and the tests compare
// what the reader reports with the same channels, rate, bits and tag.
struct Source {
    const char* name;     // file name made by sox
    const char* options;  // sox output options
    WORD channels;
    DWORD rate;
    WORD bits;
    WORD tag;         // of the stream we hand out
    const char* raw;  // sox options for the same samples as raw little-endian bytes
};

// Tests pick rows by index (0, 3, 4, 5, 6, 7 and 8), so add new rows at the end. The 8-bit AIFF
// row stores signed samples but asks sox for unsigned ones, because the stream handed out for
// 8-bit PCM is expected to be unsigned.
const Source kSources[] = {
    {"pcm16.wav", "-r 44100 -c 2 -b 16 -e signed-integer", 2, 44100, 16, WAVE_FORMAT_PCM, "-e signed-integer -b 16"},
    {"pcm24.wav", "-r 48000 -c 1 -b 24 -e signed-integer", 1, 48000, 24, WAVE_FORMAT_PCM, "-e signed-integer -b 24"},
    {"pcm8.wav", "-r 22050 -c 1 -b 8 -e unsigned-integer", 1, 22050, 8, WAVE_FORMAT_PCM, "-e unsigned-integer -b 8"},
    {"float.wav", "-r 48000 -c 2 -b 32 -e floating-point", 2, 48000, 32, WAVE_FORMAT_IEEE_FLOAT,
     "-e floating-point -b 32"},
    {"six.wav", "-r 48000 -c 6 -b 16 -e signed-integer", 6, 48000, 16, WAVE_FORMAT_PCM, "-e signed-integer -b 16"},
    {"pcm16.w64", "-r 44100 -c 2 -b 16 -e signed-integer", 2, 44100, 16, WAVE_FORMAT_PCM, "-e signed-integer -b 16"},
    {"pcm24.w64", "-r 96000 -c 2 -b 24 -e signed-integer", 2, 96000, 24, WAVE_FORMAT_PCM, "-e signed-integer -b 24"},
    {"pcm16.aiff", "-r 44100 -c 2 -b 16 -e signed-integer", 2, 44100, 16, WAVE_FORMAT_PCM, "-e signed-integer -b 16"},
    {"pcm24.aif", "-r 48000 -c 1 -b 24 -e signed-integer", 1, 48000, 24, WAVE_FORMAT_PCM, "-e signed-integer -b 24"},
    {"pcm8.aiff", "-r 8000 -c 1 -b 8 -e signed-integer", 1, 8000, 8, WAVE_FORMAT_PCM, "-e unsigned-integer -b 8"},
    {"pcm16.aifc", "-r 32000 -c 2 -b 16 -e signed-integer", 2, 32000, 16, WAVE_FORMAT_PCM, "-e signed-integer -b 16"},
};
// With 24-bit mono this makes 3003 sample bytes, with 8-bit mono 1001. It is also no multiple of
// the 300 frames read or the 333 written at a time, so each loop ends on a short piece.
constexpr ULONGLONG kFrames = 1001;  // odd, so that pad bytes matter

// Gives each test a fresh manager that sees only the WAV plug-in's folder, and the helpers that
// make files with sox, read them through the manager and render them.
class WavFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Skipping here leaves out the test body, but gtest still calls TearDown, which therefore
        // has to cope with a manager that was never made.
        if (!HaveTool("sox")) GTEST_SKIP() << "sox is not installed";
        // Stores are emptied and the plug-in folder is set before the manager exists, so that
        // nothing left by an earlier test can decide which readers it finds.
        ClearStores();
        folder.AddWav();
        FileIOManager_SetPluginFolderForTests(folder.Dir().c_str());
        m = MakeManager();
    }
    // Undoes SetUp in reverse: the manager goes first, while the test folder is still in force.
    void TearDown() override {
        m.reset();
        FileIOManager_SetPluginFolderForTests(nullptr);
    }

    // Synthesizes kFrames samples from sox's null input, with a separate sine for each of up to
    // six channels, so swapped channels would show as different bytes. A second call for the same
    // row writes the same path again, which tests rely on to get an unmodified file. A sox failure
    // is reported, but the path is still returned.
    std::string Make(const Source& s) {
        const std::string path = dir + "/" + s.name;
        EXPECT_TRUE(SoxMake(
            path, "-r " + std::to_string(s.rate) + " -c " + std::to_string(s.channels) + " -n " + s.options,
            "synth " + std::to_string(kFrames) + "s sine 440 sine 1234 sine 97 sine 3000 sine 50 sine 7000 vol 0.7"))
            << path;
        return path;
    }
    // Lets sox decode path to headerless little-endian samples, the reference our reader's bytes
    // are held against. sox goes by the extension, so path must end in the suffix of its real
    // format.
    std::string SoxRaw(const std::string& path, const char* raw) {
        const std::string out = path + ".raw";
        EXPECT_TRUE(RunTool("sox " + Quote(path) + " -t raw " + raw + " -L " + Quote(out))) << path;
        return ReadAll(out);
    }
    // Opens path through the manager: its format, and all its samples as bytes.
    HRESULT ReadThrough(const std::string& path, WAVEFORMATEX* wfx, std::string* bytes, ULONGLONG* frames) {
        IKwMediaFile* media = nullptr;
        HRESULT hr = m->OpenFile(W(path).c_str(), &media);
        if (FAILED(hr)) return hr;
        DWORD count = 0, type = 0;
        // Each format under test holds exactly one audio stream, so index 0 is used without
        // searching.
        media->GetStreamCount(&count);
        EXPECT_EQ(count, 1u);
        media->GetStreamInfo(0, &type, wfx);
        EXPECT_EQ(type, KWFIO_STREAM_AUDIO);
        IKwReadAudioStream* stream = nullptr;
        hr = media->OpenStream(0, IID_IKwReadAudioStream, reinterpret_cast<void**>(&stream));
        media->Release();  // the stream keeps the file open
        if (FAILED(hr)) return hr;
        stream->GetLength(frames);
        bytes->clear();
        // Must hold 300 frames of the widest format used here: six channels of 16 bits are 12
        // bytes a frame, 3600 bytes in all. A block align above 13 would need a larger buffer or
        // fewer frames per call.
        std::vector<BYTE> buffer(4096);
        // Reads until a call delivers nothing instead of trusting GetLength, so the caller can
        // check the reported length against the bytes received. 1001 frames come as 300, 300, 300
        // and 101, then 0. As got starts at 0 on each turn, a failed read that leaves it alone
        // also ends the loop.
        for (ULONGLONG at = 0;;) {
            DWORD got = 0;
            stream->ReadFrames(at, 300, buffer.data(), DWORD(buffer.size()), &got);
            if (got == 0) break;
            bytes->append(reinterpret_cast<char*>(buffer.data()), size_t(got) * wfx->nBlockAlign);
            at += got;
        }
        stream->Release();
        return S_OK;
    }
    // Sets the renderer for ext to the given format, then writes bytes to path through it. The
    // first failing step decides the result, which is how a test sees a format being refused.
    // Bytes past the last whole frame are not written.
    HRESULT Render(const char16_t* ext, const WAVEFORMATEX& wfx, const std::string& bytes, const std::string& path) {
        IKwRenderFileClass* renderer = nullptr;
        HRESULT hr = m->FindRendererByExtension(&renderer, ext);
        if (FAILED(hr)) return hr;
        tKWFIOFORMAT* format = nullptr;
        hr = renderer->GetFormat(&format);
        if (SUCCEEDED(hr)) {
            // Only the audio format is replaced; the rest of the record stays as GetFormat filled
            // it. The record goes back through FreeFormat whether or not SetFormat accepts it.
            format->audio->wfx = wfx;
            hr = renderer->SetFormat(format);
            renderer->FreeFormat(format);
        }
        IKwRenderFile* target = nullptr;
        if (SUCCEEDED(hr)) hr = renderer->CreateRenderFile(W(path).c_str(), &target);
        // The render file must work without the caller's reference to its class, so that reference
        // is dropped before the first write.
        renderer->Release();
        if (FAILED(hr)) return hr;
        const DWORD frames = DWORD(bytes.size() / wfx.nBlockAlign);
        // Written in uneven pieces, as a render loop would.
        for (DWORD at = 0; at < frames && SUCCEEDED(hr);) {
            // 1001 frames go out as 333, 333, 333 and 2. In 24-bit mono a full piece is 999 bytes,
            // so later pieces start at odd offsets.
            const DWORD n = std::min<DWORD>(frames - at, 333);
            hr = target->WriteFrames(bytes.data() + size_t(at) * wfx.nBlockAlign, n);
            at += n;
        }
        // Close is called even after a failed write, and its own result counts only if all writes
        // succeeded. Once closed, the file must refuse further frames.
        const HRESULT closed = target->Close();
        EXPECT_EQ(target->WriteFrames(bytes.data(), 1), E_UNEXPECTED);
        target->Release();
        return FAILED(hr) ? hr : closed;
    }

    PluginFolder folder{"wavplugins"};
    // gtest builds a new fixture for each test, so this runs once per test and plain names such as
    // "ff.wav" can be used again in another one.
    std::string dir = kwtest::MakeTempDir("wavfiles");
    ManagerPtr m;
};

// The reader and sox decode the same file independently and must agree byte for byte.
TEST_F(WavFileTest, FilesMadeBySoxOpenWithTheirFormatLengthAndSamples) {
    for (const Source& s : kSources) {
        SCOPED_TRACE(s.name);
        const std::string path = Make(s);
        WAVEFORMATEX wfx{};
        std::string bytes;
        ULONGLONG frames = 0;
        ASSERT_EQ(ReadThrough(path, &wfx, &bytes, &frames), S_OK);
        EXPECT_EQ(wfx.wFormatTag, s.tag);
        EXPECT_EQ(wfx.nChannels, s.channels);
        EXPECT_EQ(wfx.nSamplesPerSec, s.rate);
        EXPECT_EQ(wfx.wBitsPerSample, s.bits);
        // For example, 24-bit mono gives 3 bytes a frame and 16-bit with six channels gives 12.
        EXPECT_EQ(wfx.nBlockAlign, s.bits / 8 * s.channels);
        EXPECT_EQ(frames, kFrames);
        const std::string expected = SoxRaw(path, s.raw);
        ASSERT_EQ(bytes.size(), expected.size());
        // Comparing inside EXPECT_TRUE keeps a mismatch from printing thousands of raw sample
        // bytes; the sizes were already compared above.
        EXPECT_TRUE(bytes == expected);
    }
}

// Carries the samples of each source into all three container formats and reads them back twice,
// once with an outside tool and once with our own reader.
TEST_F(WavFileTest, RenderedFilesReadBackIdentically) {
    const struct {
        const char16_t* ext;
        const char* suffix;
    } targets[] = {{u"wav", ".wav"}, {u"w64", ".w64"}, {u"aif", ".aif"}};
    for (const Source& s : kSources) {
        const std::string source = Make(s);
        WAVEFORMATEX wfx{};
        std::string bytes;
        ULONGLONG frames = 0;
        ASSERT_EQ(ReadThrough(source, &wfx, &bytes, &frames), S_OK) << s.name;
        for (const auto& t : targets) {
            SCOPED_TRACE(std::string(s.name) + " as " + t.suffix);
            // The target's suffix comes last, as in "rendered-pcm24.aif.w64", because both the
            // manager and sox look at the final extension.
            const std::string out = dir + "/rendered-" + s.name + t.suffix;
            const HRESULT hr = Render(t.ext, wfx, bytes, out);
            if (wfx.wFormatTag == WAVE_FORMAT_IEEE_FLOAT && std::string(t.suffix) == ".aif") {
                EXPECT_EQ(hr, KWFIO_E_MEDIATYPE);  // AIFF holds integer samples only
                continue;
            }
            ASSERT_EQ(hr, S_OK);
            // sox takes float Wave64 through a library that rescales float data to its peak
            // on reading, so those files are checked with ffmpeg instead.
            std::string external;
            if (wfx.wFormatTag == WAVE_FORMAT_IEEE_FLOAT && std::string(t.suffix) == ".w64") {
                // Without ffmpeg this one combination ends here, before our own reader is tried on
                // it.
                if (!HaveTool("ffmpeg")) continue;
                ASSERT_TRUE(RunTool("ffmpeg -v error -y -i " + Quote(out) + " -f f32le -acodec pcm_f32le " +
                                    Quote(out + ".f32")));
                external = ReadAll(out + ".f32");
            } else {
                // The source's raw options still fit the rendered file, since rendering keeps the
                // sample format and changes only the container.
                external = SoxRaw(out, s.raw);
            }
            EXPECT_TRUE(external == bytes) << external.size() << " bytes read back, " << bytes.size() << " written";
            WAVEFORMATEX back{};
            std::string again;
            ULONGLONG backFrames = 0;
            ASSERT_EQ(ReadThrough(out, &back, &again, &backFrames), S_OK);
            EXPECT_EQ(backFrames, kFrames);
            // Compares the fields from wFormatTag to wBitsPerSample, the first 16 bytes; cbSize,
            // the last two, is left out.
            EXPECT_EQ(std::memcmp(&back, &wfx, 16), 0);
            EXPECT_TRUE(again == bytes);
        }
    }
}

// A second outside decoder for the 16-bit stereo source, so the written headers are not judged by
// sox alone.
TEST_F(WavFileTest, FfmpegReadsWhatWeRender) {
    if (!HaveTool("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
    const Source& s = kSources[0];
    const std::string source = Make(s);
    WAVEFORMATEX wfx{};
    std::string bytes;
    ULONGLONG frames = 0;
    ASSERT_EQ(ReadThrough(source, &wfx, &bytes, &frames), S_OK);
    for (const char* suffix : {".wav", ".w64", ".aif"}) {
        SCOPED_TRACE(suffix);
        const std::string out = dir + "/ff" + suffix;
        // Skips the dot: ".w64" selects the renderer for "w64".
        const std::u16string ext = W(suffix + 1);
        ASSERT_EQ(Render(ext.c_str(), wfx, bytes, out), S_OK);
        const std::string raw = out + ".s16";
        // Asking for s16le also undoes AIFF's big-endian sample order, so one comparison serves
        // all three files.
        ASSERT_TRUE(RunTool("ffmpeg -v error -y -i " + Quote(out) + " -f s16le -acodec pcm_s16le " + Quote(raw)));
        EXPECT_TRUE(ReadAll(raw) == bytes);
    }
}

TEST_F(WavFileTest, DamagedFilesAreRefusedOrCutShort) {
    const std::string good = Make(kSources[0]);
    const std::string whole = ReadAll(good);
    // The temporary stream closes at the end of its statement, so the file is complete before its
    // path is returned and opened.
    auto write = [&](const std::string& name, const std::string& bytes) {
        std::ofstream(dir + "/" + name, std::ios::binary) << bytes;
        return dir + "/" + name;
    };
    // Cut in the middle of the samples: the length is what the file holds.
    {
        // The 1001 stereo 16-bit frames take 4004 bytes. Removing 1001 bytes leaves 3003, which is
        // 750 whole frames and 3 stray bytes, so the cut falls inside a frame. The reader must
        // report whole frames only, and fewer than the header promises.
        const std::string cut = write("cut.wav", whole.substr(0, whole.size() - 1001));
        WAVEFORMATEX wfx{};
        std::string bytes;
        ULONGLONG frames = 0;
        ASSERT_EQ(ReadThrough(cut, &wfx, &bytes, &frames), S_OK);
        EXPECT_LT(frames, kFrames);
        EXPECT_EQ(bytes.size(), size_t(frames) * 4);
    }
    std::string zeroAlign = whole;
    // The patches below count from here: 8 bytes of chunk id and size, then the format fields,
    // with nChannels at 2 and nBlockAlign at 12, both little-endian.
    const size_t fmt = zeroAlign.find("fmt ");
    ASSERT_NE(fmt, std::string::npos);
    zeroAlign[fmt + 8 + 12] = 0;  // nBlockAlign
    zeroAlign[fmt + 8 + 13] = 0;
    std::string hugeChannels = whole;
    // Sets nChannels to 65,535 while the block align still says 4, so the two contradict each
    // other.
    hugeChannels[fmt + 8 + 2] = char(0xFF);
    hugeChannels[fmt + 8 + 3] = char(0xFF);
    // 32,768 channels of 16 bits: a 65,536-byte frame whose 16-bit block align reads 0.
    std::string wrappedAlign = zeroAlign;
    // The bytes 00 80 read as 0x8000. Times 2 bytes that is 65,536, which cut to 16 bits equals
    // the zero block align, so a check that compares only the truncated product would find them
    // consistent.
    wrappedAlign[fmt + 8 + 2] = 0;
    wrappedAlign[fmt + 8 + 3] = char(0x80);
    // The first 12 bytes of a WAVE file hold the form header and no chunk at all. In the AIFF
    // entry both the form and the COMM chunk claim far more than the 20 bytes present; its literal
    // is split because the A of "AIFF" would otherwise be read as part of the hex escape before
    // it.
    const struct {
        const char* name;
        std::string bytes;
    } bad[] = {
        {"header-only.wav", whole.substr(0, 12)},
        {"zero-align.wav", zeroAlign},
        {"huge-channels.wav", hugeChannels},
        {"wrapped-align.wav", wrappedAlign},
        {"garbage.aif", std::string("FORM\xff\xff\xff\xf0"
                                    "AIFFCOMM\x7f\xff\xff\xff",
                                    20)},
        {"garbage.w64", std::string(64, '\x01')},
    };
    for (const auto& b : bad) {
        SCOPED_TRACE(b.name);
        IKwMediaFile* media = nullptr;
        // OpenFile also tries other readers when the one for the extension refuses, so failure
        // here means that none of them accepted the file. The pointer must stay null as well.
        const HRESULT hr = m->OpenFile(W(write(b.name, b.bytes)).c_str(), &media);
        EXPECT_TRUE(FAILED(hr));
        EXPECT_EQ(media, nullptr);
    }
}

// Follows how a reader is chosen as plug-ins get loaded: by a lookup limited to loaded readers, by
// the last reader used, and by going through the list when the extension misleads.
TEST_F(WavFileTest, LoadedAndDefaultReaders) {
    const std::string wav = Make(kSources[0]);
    const std::string aiff = Make(kSources[7]);
    // A start with a current cache: no plug-in library is loaded until a class is needed.
    m.reset();
    // The first manager has filled the stores that SetUp emptied, so this one starts from them.
    m = MakeManager();
    IKwFioReaderLookup* lookup = nullptr;
    ASSERT_EQ(m->QueryInterface(IID_IKwFioReaderLookup, reinterpret_cast<void**>(&lookup)), S_OK);
    IKwMediaFile* media = nullptr;
    // Nothing is loaded yet, and this lookup loads nothing.
    EXPECT_EQ(lookup->OpenWithLoadedReader(W(wav).c_str(), &media), KWFIO_E_UNSUPPORTED);
    ASSERT_EQ(m->OpenFile(W(wav).c_str(), &media), S_OK);
    media->Release();
    media = nullptr;
    // The same call that was refused above now succeeds, because OpenFile has loaded the WAV
    // plug-in in between.
    ASSERT_EQ(lookup->OpenWithLoadedReader(W(wav).c_str(), &media), S_OK);
    media->Release();
    media = nullptr;

    // The reader that opened the last file is asked before the list for an unknown extension.
    const std::string renamed = dir + "/sound.dat";
    fs::copy_file(wav, renamed);
    IKwReadFileClass* last = nullptr;
    ASSERT_EQ(m->CreateDefaultReader(&last), S_OK);
    DWORD index = 0;
    HANDLE f = CreateFileA(renamed.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_EQ(m->FindReaderForHandle(f, W(renamed).c_str(), &index), S_OK);
    CloseHandle(f);
    // Class indexes are compared rather than pointers: the lookup yields an index, while
    // CreateDefaultReader yields an object.
    EXPECT_EQ(index, last->GetClassIndex());
    last->Release();

    // An AIFF file named .wav: the WAV reader refuses it and the list finds the AIFF reader.
    const std::string misnamed = dir + "/really-aiff.wav";
    fs::copy_file(aiff, misnamed);
    ASSERT_EQ(m->OpenFile(W(misnamed).c_str(), &media), S_OK);
    WAVEFORMATEX wfx{};
    // The stream type is not wanted here, so null is passed for it.
    media->GetStreamInfo(0, nullptr, &wfx);
    EXPECT_EQ(wfx.nSamplesPerSec, 44100u);
    media->Release();
    lookup->Release();
}

TEST_F(WavFileTest, FilesNameTheirStreamAndWriteMetadataThroughTheirFormat) {
    // Loop information is expected of WAVE files alone. The stream names cover the three wordings
    // for channels (Mono, Stereo and a number above two) and the "Float" suffix.
    const struct {
        const Source* source;
        const char* stream;
        const char* format;
        DWORD flags;
    } cases[] = {
        {&kSources[0], "44100 Hz, 16 Bit, Stereo", "Wave Audio", KWFIO_FORMAT_LOOPINFO},
        {&kSources[3], "48000 Hz, 32 Bit Float, Stereo", "Wave Audio", KWFIO_FORMAT_LOOPINFO},
        {&kSources[4], "48000 Hz, 16 Bit, 6 Channels", "Wave Audio", KWFIO_FORMAT_LOOPINFO},
        {&kSources[6], "96000 Hz, 24 Bit, Stereo", "Wave64 Audio", 0},
        {&kSources[8], "48000 Hz, 24 Bit, Mono", "AIFF Audio", 0},
    };
    chunktest::ObjectSource source;
    chunktest::Bytes further;
    // Builds one chunk by hand: the id "abcd", the length 3 in four little-endian bytes, then
    // "xyz", 11 bytes in total. The same bytes are searched for in the file after the update.
    chunktest::Append(further, "abcd");
    kwbytes::AppendLE32(further, 3);
    chunktest::Append(further, "xyz");
    source.objects = {chunktest::ObjectStream(KWGUID_META_FURTHER, {further})};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source->name);
        const std::string path = Make(*c.source);
        IKwMediaFile* media = nullptr;
        ASSERT_EQ(m->OpenFile(W(path).c_str(), &media), S_OK);
        IKwMediaFileInfo* info = nullptr;
        ASSERT_EQ(media->QueryInterface(IID_IKwMediaFileInfo, reinterpret_cast<void**>(&info)), S_OK);
        WCHAR text[64];
        ASSERT_EQ(info->GetStreamName(0, text, 64), S_OK);
        EXPECT_EQ(Narrow(text), c.stream);
        // With one stream, index 1 is already out of range.
        EXPECT_EQ(info->GetStreamName(1, text, 64), E_INVALIDARG);
        IKwMediaFileFormat* format = nullptr;
        ASSERT_EQ(info->GetFileFormat(&format), S_OK);
        info->Release();
        media->Release();
        // The format object outlives the media file, whose handle is gone: the file can change.
        ASSERT_EQ(format->GetName(text, 64), S_OK);
        EXPECT_EQ(Narrow(text), c.format);
        // Starts at a value no case expects, so a call that succeeds without writing the flags
        // would be noticed.
        DWORD flags = 0xFFFF;
        ASSERT_EQ(format->GetFlags(&flags), S_OK);
        EXPECT_EQ(flags, c.flags);
        WAVEFORMATEX wfx{};
        std::string before, after;
        ULONGLONG frames = 0;
        // Takes the samples before the update. ReadThrough has released its stream when it
        // returns, so it holds no handle on the file that UpdateMetadata is about to change.
        ASSERT_EQ(ReadThrough(path, &wfx, &before, &frames), S_OK);
        const HRESULT hr = format->UpdateMetadata(&source, wfx.nSamplesPerSec);
        format->Release();
        if (c.flags & KWFIO_FORMAT_LOOPINFO) {
            ASSERT_EQ(hr, S_OK);
            // The length is given explicitly because the literal contains zero bytes, which would
            // otherwise end the string after "abcd\x03".
            EXPECT_NE(ReadAll(path).find(std::string("abcd\x03\x00\x00\x00xyz", 11)), std::string::npos);
        } else if (std::string(c.format) == "AIFF Audio") {
            EXPECT_EQ(hr, E_NOTIMPL);
        }
        // Whatever UpdateMetadata returned, the samples must be unchanged and sox must still be
        // able to parse the file. For Wave64 these are the only checks, as its result is not
        // compared.
        ASSERT_EQ(ReadThrough(path, &wfx, &after, &frames), S_OK);
        EXPECT_TRUE(after == before);
        EXPECT_TRUE(kwtest::RunTool("sox --i \"" + path + "\""));
    }
}

// A marker as the marker stream gives it: start and length in 100-ns units, region or not, name.
struct Mark {
    LONGLONG start;
    LONGLONG length;
    bool region;
    std::string name;
    // Needed by EXPECT_EQ on vectors of marks, which compares both their order and their elements.
    bool operator==(const Mark& o) const {
        return start == o.start && length == o.length && region == o.region && name == o.name;
    }
};
// gtest finds this by argument-dependent lookup, so it has to stay in the namespace of Mark;
// without it a failure would show raw bytes.
void PrintTo(const Mark& m, std::ostream* os) {
    *os << "{" << m.start << ", " << m.length << ", " << m.region << ", \"" << m.name << "\"}";
}

// The marker stream of the file at path through its reader's metadata source; the HRESULT of
// GetMarkerStream.
HRESULT MarksOf(IKwFileIOManager* m, const std::string& path, std::vector<Mark>* out) {
    // Cleared first, so every early return leaves an empty list and callers can compare it even
    // after a failure.
    out->clear();
    IKwMediaFile* media = nullptr;
    HRESULT hr = m->OpenFile(W(path).c_str(), &media);
    if (FAILED(hr)) return hr;
    IKwReadMeta* meta = nullptr;
    // A reader without marker support fails here with E_NOINTERFACE, while a WAVE file without
    // markers gets past this and fails in GetMarkerStream.
    hr = media->QueryInterface(IID_IKwReadMeta, reinterpret_cast<void**>(&meta));
    media->Release();
    if (FAILED(hr)) return hr;
    IStream* s = nullptr;
    hr = meta->GetMarkerStream(&s);
    meta->Release();
    if (FAILED(hr)) return hr;
    std::vector<kwchunks::MetaMarker> found;
    EXPECT_EQ(kwchunks::ReadMarkerList(s, &found), S_OK);
    s->Release();
    for (const auto& f : found) out->push_back(Mark{f.start, f.length, f.flags != 0, kwchunks::Utf16ToText(f.name)});
    return S_OK;
}

// The list stream of markers a metadata source gives: {12, 100, count}, then the records.
chunktest::Bytes MarkerList(const std::vector<Mark>& marks) {
    chunktest::Bytes b;
    kwbytes::AppendLE32(b, 12);
    kwbytes::AppendLE32(b, 100);
    kwbytes::AppendLE32(b, uint32_t(marks.size()));
    for (const Mark& m : marks) {
        // The fixed part of a record, this field included: 4 + 8 + 8 + 4 + 4 bytes. The name
        // follows it.
        kwbytes::AppendLE32(b, 28);
        kwbytes::AppendLE64(b, uint64_t(m.start));
        kwbytes::AppendLE64(b, uint64_t(m.length));
        kwbytes::AppendLE32(b, m.region ? 1 : 0);
        // Size of the name in bytes as UTF-16 with its terminator: "Hit" takes (3 + 1) * 2 = 8 and
        // an empty name 2. Counting chars this way holds for ASCII names only.
        kwbytes::AppendLE32(b, uint32_t(m.name.size() + 1) * 2);
        chunktest::Utf16(b, m.name);
    }
    return b;
}

// Chunks appended to the RIFF form of a WAV file (its form size follows).
void AppendChunks(const std::string& path, const chunktest::Bytes& chunks) {
    chunktest::Bytes file = chunktest::ReadFileBytes(path);
    file.insert(file.end(), chunks.begin(), chunks.end());
    // The form size leaves out the 8 bytes of the id and of the size itself. It is stored
    // little-endian at offset 4; without this update the new chunks would lie outside the form.
    const uint32_t form = uint32_t(file.size() - 8);
    for (int i = 0; i < 4; ++i) file[4 + i] = uint8_t(form >> (8 * i));
    chunktest::WriteFileBytes(path, file);
}

// One second in the 100-ns units of Mark.
constexpr LONGLONG kSecond = 10000000;

TEST_F(WavFileTest, MarkersAndRegionsWrittenIntoAWaveFileReadBack) {
    const std::string path = Make(kSources[0]);
    // A point, a named region and a region without a name. The times are whole frame counts at
    // 44,100 Hz (a quarter second is 11,025), so they survive conversion to frames and back
    // exactly. They lie far beyond the roughly 23 ms of audio, which must not stop them being
    // kept.
    const std::vector<Mark> written = {
        {kSecond / 2, 0, false, "Hit"}, {kSecond, 2 * kSecond, true, "Verse"}, {3 * kSecond, kSecond / 4, true, ""}};
    chunktest::ObjectSource source;
    source.markers = MarkerList(written);
    IKwMediaFile* media = nullptr;
    ASSERT_EQ(m->OpenFile(W(path).c_str(), &media), S_OK);
    IKwMediaFileInfo* info = nullptr;
    ASSERT_EQ(media->QueryInterface(IID_IKwMediaFileInfo, reinterpret_cast<void**>(&info)), S_OK);
    IKwMediaFileFormat* format = nullptr;
    ASSERT_EQ(info->GetFileFormat(&format), S_OK);
    info->Release();
    std::vector<Mark> before;
    // Without cue points the file has no marker stream.
    EXPECT_EQ(MarksOf(m.get(), path, &before), KWFIO_E_NOTFOUND);
    // Closes the file before the format object rewrites it.
    media->Release();
    ASSERT_EQ(format->UpdateMetadata(&source, 44100), S_OK);
    format->Release();
    std::vector<Mark> read;
    ASSERT_EQ(MarksOf(m.get(), path, &read), S_OK);
    EXPECT_EQ(read, written);
    // Wave64 and AIFF readers offer no marker source.
    for (const Source* other : {&kSources[5], &kSources[7]}) {
        const std::string p = Make(*other);
        EXPECT_EQ(MarksOf(m.get(), p, &read), E_NOINTERFACE) << other->name;
    }
}

TEST_F(WavFileTest, CuePointsLabelsRegionsAndSamplerLoopsOfOtherWritersAndDamagedChunks) {
    using chunktest::Bytes;
    // The count is separate from the points so that a case can lie about it. Each point takes 24
    // bytes, and the false count 0x0AAAAAAB used below gives 24 * 178,956,971 = 2^32 + 8, which in
    // 32 bits wraps to a harmless-looking 8.
    auto cue = [](std::vector<std::pair<uint32_t, uint32_t>> points, uint32_t count) {
        Bytes b;
        kwbytes::AppendLE32(b, count);
        for (auto [id, frame] : points) {
            kwbytes::AppendLE32(b, id);
            kwbytes::AppendLE32(b, 0);  // play order position: not what is read
            chunktest::Append(b, "data");
            kwbytes::AppendLE32(b, 0);
            kwbytes::AppendLE32(b, 0);
            // The last field is the one read as the marker's frame.
            kwbytes::AppendLE32(b, frame);
        }
        return b;
    };
    // Wraps rest in a sub-chunk whose data begins with the id of the cue point it belongs to; that
    // id, not the order in the list, links the two.
    auto sub = [](const std::string& id, uint32_t cueId, const Bytes& rest) {
        Bytes b;
        kwbytes::AppendLE32(b, cueId);
        b.insert(b.end(), rest.begin(), rest.end());
        Bytes c;
        chunktest::Chunk(c, id, b);
        return c;
    };
    auto text = [](const std::string& t) { return Bytes(t.begin(), t.end()); };
    // The length in frames, the purpose "rgn ", then 8 bytes of zeros for the country, language,
    // dialect and code page fields.
    auto ltxt = [](uint32_t frames) {
        Bytes b;
        kwbytes::AppendLE32(b, frames);
        chunktest::Append(b, "rgn ");
        b.insert(b.end(), 8, 0);
        return b;
    };
    auto adtl = [](std::vector<Bytes> subs) {
        Bytes b;
        chunktest::Append(b, "adtl");
        for (const Bytes& s : subs) b.insert(b.end(), s.begin(), s.end());
        Bytes c;
        chunktest::Chunk(c, "LIST", b);
        return c;
    };
    // Each loop is given as {id, first frame, last frame}. The last frame belongs to the loop, so
    // {1, 100, 199} is 100 frames long. As with cue, the count can differ from the loops really
    // present.
    auto smpl = [](std::vector<std::array<uint32_t, 3>> loops, uint32_t count) {
        Bytes b(28, 0);
        kwbytes::AppendLE32(b, count);
        kwbytes::AppendLE32(b, 0);
        for (auto l : loops) {
            kwbytes::AppendLE32(b, l[0]);
            kwbytes::AppendLE32(b, 0);
            kwbytes::AppendLE32(b, l[1]);
            kwbytes::AppendLE32(b, l[2]);
            kwbytes::AppendLE32(b, 0);
            kwbytes::AppendLE32(b, 0);
        }
        return b;
    };
    auto chunk = [](const std::string& id, const Bytes& data) {
        Bytes c;
        chunktest::Chunk(c, id, data);
        return c;
    };
    auto join = [](std::vector<Bytes> parts) {
        Bytes b;
        for (const Bytes& p : parts) b.insert(b.end(), p.begin(), p.end());
        return b;
    };
    // Expected times go through the library's own conversion, so rounding matches where frames
    // don't divide evenly: 44,100 frames are exactly 10,000,000 units, but 100 frames are about
    // 22,675.7.
    auto at = [](uint32_t frames) { return LONGLONG(KwSamplesToNanoTime(frames, 44100)); };
    // In the second case cue 1 and loop 1 describe the same frames 100 to 199 and must give one
    // mark, not two, while loop 7 has no cue point and becomes a region of its own. In the last
    // case the false size is 65,535, and the label read before it is kept.
    const struct {
        const char* what;
        Bytes chunks;
        HRESULT result;
        std::vector<Mark> marks;
    } cases[] = {
        {"labels name, ltxt makes a region, a label without its terminator stops at the chunk",
         join({chunk("cue ", cue({{1, 44100}, {2, 88200}}, 2)),
               adtl({sub("labl", 2, text("Chorus")), sub("ltxt", 2, ltxt(22050)), sub("note", 1, text("no name")),
                     sub("labl", 1, text("Intro"))})}),
         S_OK,
         {{at(44100), 0, false, "Intro"}, {at(88200), at(22050), true, "Chorus"}}},
        {"sampler loops are regions unless a cue region gives them; a loop is named by its label",
         join({chunk("cue ", cue({{1, 100}}, 1)), adtl({sub("ltxt", 1, ltxt(100)), sub("labl", 7, text("Sustain"))}),
               chunk("smpl", smpl({{1, 100, 199}, {7, 1000, 1999}}, 2))}),
         S_OK,
         {{at(100), at(100), true, ""}, {at(1000), at(1000), true, "Sustain"}}},
        {"a count beyond the chunk is refused whole", join({chunk("cue ", cue({{1, 5}}, 0x0AAAAAAB)), chunk("smpl", smpl({}, 0xFFFFFFFF))}),
         KWFIO_E_NOTFOUND, {}},
        {"a loop that ends before it starts is none", chunk("smpl", smpl({{3, 50, 10}}, 1)), KWFIO_E_NOTFOUND, {}},
        {"a sub-chunk longer than its list ends the list",
         join({chunk("cue ", cue({{1, 10}}, 1)), adtl({sub("labl", 1, text("A")), Bytes{'l', 'a', 'b', 'l', 0xFF, 0xFF, 0, 0}})}),
         S_OK,
         {{at(10), 0, false, "A"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Made anew for each case, since AppendChunks changes the file in place and chunks would
        // otherwise pile up.
        const std::string path = Make(kSources[0]);
        AppendChunks(path, c.chunks);
        std::vector<Mark> read;
        EXPECT_EQ(MarksOf(m.get(), path, &read), c.result);
        EXPECT_EQ(read, c.marks);
    }
    // A chunk whose size runs past the end of the file (4 GiB asked for) is never read.
    const std::string path = Make(kSources[0]);
    Bytes big;
    chunktest::Append(big, "cue ");
    // Only 4 bytes follow this size, and the form size set by AppendChunks is the true one, so the
    // chunk header alone is wrong. The file must still open and simply have no markers.
    kwbytes::AppendLE32(big, 0xFFFFFFF0u);
    kwbytes::AppendLE32(big, 1);
    AppendChunks(path, big);
    std::vector<Mark> read;
    EXPECT_EQ(MarksOf(m.get(), path, &read), KWFIO_E_NOTFOUND);
}

}  // namespace
