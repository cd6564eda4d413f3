// Tests of the WAV/Wave64/AIFF plug-in through the manager: files made by sox open with the
// right format, length and samples; what the renderer writes reads back identically in sox
// (and ffmpeg) and through our own reader; damaged files are refused or cut short, never
// read beyond what they hold; a file names its stream and its format object writes metadata.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kernel/media/chunks/tests/metasource.h"
#include "kernel/media/fileio/tests/fiotesthelp.h"
#include "testing/tools.h"

using namespace fiotest;
using namespace kwtest;

namespace {

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

struct Source {
    const char* name;     // file name made by sox
    const char* options;  // sox output options
    WORD channels;
    DWORD rate;
    WORD bits;
    WORD tag;         // of the stream we hand out
    const char* raw;  // sox options for the same samples as raw little-endian bytes
};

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
constexpr ULONGLONG kFrames = 1001;  // odd, so that pad bytes matter

class WavFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!HaveTool("sox")) GTEST_SKIP() << "sox is not installed";
        ClearStores();
        folder.AddWav();
        FileIOManager_SetPluginFolderForTests(folder.Dir().c_str());
        m = MakeManager();
    }
    void TearDown() override {
        m.reset();
        FileIOManager_SetPluginFolderForTests(nullptr);
    }

    std::string Make(const Source& s) {
        const std::string path = dir + "/" + s.name;
        EXPECT_TRUE(SoxMake(
            path, "-r " + std::to_string(s.rate) + " -c " + std::to_string(s.channels) + " -n " + s.options,
            "synth " + std::to_string(kFrames) + "s sine 440 sine 1234 sine 97 sine 3000 sine 50 sine 7000 vol 0.7"))
            << path;
        return path;
    }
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
        std::vector<BYTE> buffer(4096);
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
    HRESULT Render(const char16_t* ext, const WAVEFORMATEX& wfx, const std::string& bytes, const std::string& path) {
        IKwRenderFileClass* renderer = nullptr;
        HRESULT hr = m->FindRendererByExtension(&renderer, ext);
        if (FAILED(hr)) return hr;
        tKWFIOFORMAT* format = nullptr;
        hr = renderer->GetFormat(&format);
        if (SUCCEEDED(hr)) {
            format->audio->wfx = wfx;
            hr = renderer->SetFormat(format);
            renderer->FreeFormat(format);
        }
        IKwRenderFile* target = nullptr;
        if (SUCCEEDED(hr)) hr = renderer->CreateRenderFile(W(path).c_str(), &target);
        renderer->Release();
        if (FAILED(hr)) return hr;
        const DWORD frames = DWORD(bytes.size() / wfx.nBlockAlign);
        // Written in uneven pieces, as a render loop would.
        for (DWORD at = 0; at < frames && SUCCEEDED(hr);) {
            const DWORD n = std::min<DWORD>(frames - at, 333);
            hr = target->WriteFrames(bytes.data() + size_t(at) * wfx.nBlockAlign, n);
            at += n;
        }
        const HRESULT closed = target->Close();
        EXPECT_EQ(target->WriteFrames(bytes.data(), 1), E_UNEXPECTED);
        target->Release();
        return FAILED(hr) ? hr : closed;
    }

    PluginFolder folder{"wavplugins"};
    std::string dir = kwtest::MakeTempDir("wavfiles");
    ManagerPtr m;
};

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
        EXPECT_EQ(wfx.nBlockAlign, s.bits / 8 * s.channels);
        EXPECT_EQ(frames, kFrames);
        const std::string expected = SoxRaw(path, s.raw);
        ASSERT_EQ(bytes.size(), expected.size());
        EXPECT_TRUE(bytes == expected);
    }
}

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
                if (!HaveTool("ffmpeg")) continue;
                ASSERT_TRUE(RunTool("ffmpeg -v error -y -i " + Quote(out) + " -f f32le -acodec pcm_f32le " +
                                    Quote(out + ".f32")));
                external = ReadAll(out + ".f32");
            } else {
                external = SoxRaw(out, s.raw);
            }
            EXPECT_TRUE(external == bytes) << external.size() << " bytes read back, " << bytes.size() << " written";
            WAVEFORMATEX back{};
            std::string again;
            ULONGLONG backFrames = 0;
            ASSERT_EQ(ReadThrough(out, &back, &again, &backFrames), S_OK);
            EXPECT_EQ(backFrames, kFrames);
            EXPECT_EQ(std::memcmp(&back, &wfx, 16), 0);
            EXPECT_TRUE(again == bytes);
        }
    }
}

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
        const std::u16string ext = W(suffix + 1);
        ASSERT_EQ(Render(ext.c_str(), wfx, bytes, out), S_OK);
        const std::string raw = out + ".s16";
        ASSERT_TRUE(RunTool("ffmpeg -v error -y -i " + Quote(out) + " -f s16le -acodec pcm_s16le " + Quote(raw)));
        EXPECT_TRUE(ReadAll(raw) == bytes);
    }
}

TEST_F(WavFileTest, DamagedFilesAreRefusedOrCutShort) {
    const std::string good = Make(kSources[0]);
    const std::string whole = ReadAll(good);
    auto write = [&](const std::string& name, const std::string& bytes) {
        std::ofstream(dir + "/" + name, std::ios::binary) << bytes;
        return dir + "/" + name;
    };
    // Cut in the middle of the samples: the length is what the file holds.
    {
        const std::string cut = write("cut.wav", whole.substr(0, whole.size() - 1001));
        WAVEFORMATEX wfx{};
        std::string bytes;
        ULONGLONG frames = 0;
        ASSERT_EQ(ReadThrough(cut, &wfx, &bytes, &frames), S_OK);
        EXPECT_LT(frames, kFrames);
        EXPECT_EQ(bytes.size(), size_t(frames) * 4);
    }
    std::string zeroAlign = whole;
    const size_t fmt = zeroAlign.find("fmt ");
    ASSERT_NE(fmt, std::string::npos);
    zeroAlign[fmt + 8 + 12] = 0;  // nBlockAlign
    zeroAlign[fmt + 8 + 13] = 0;
    std::string hugeChannels = whole;
    hugeChannels[fmt + 8 + 2] = char(0xFF);
    hugeChannels[fmt + 8 + 3] = char(0xFF);
    // 32,768 channels of 16 bits: a 65,536-byte frame whose 16-bit block align reads 0.
    std::string wrappedAlign = zeroAlign;
    wrappedAlign[fmt + 8 + 2] = 0;
    wrappedAlign[fmt + 8 + 3] = char(0x80);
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
        const HRESULT hr = m->OpenFile(W(write(b.name, b.bytes)).c_str(), &media);
        EXPECT_TRUE(FAILED(hr));
        EXPECT_EQ(media, nullptr);
    }
}

TEST_F(WavFileTest, LoadedAndDefaultReaders) {
    const std::string wav = Make(kSources[0]);
    const std::string aiff = Make(kSources[7]);
    // A start with a current cache: no plug-in library is loaded until a class is needed.
    m.reset();
    m = MakeManager();
    IKwFioReaderLookup* lookup = nullptr;
    ASSERT_EQ(m->QueryInterface(IID_IKwFioReaderLookup, reinterpret_cast<void**>(&lookup)), S_OK);
    IKwMediaFile* media = nullptr;
    // Nothing is loaded yet, and this lookup loads nothing.
    EXPECT_EQ(lookup->OpenWithLoadedReader(W(wav).c_str(), &media), KWFIO_E_UNSUPPORTED);
    ASSERT_EQ(m->OpenFile(W(wav).c_str(), &media), S_OK);
    media->Release();
    media = nullptr;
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
    EXPECT_EQ(index, last->GetClassIndex());
    last->Release();

    // An AIFF file named .wav: the WAV reader refuses it and the list finds the AIFF reader.
    const std::string misnamed = dir + "/really-aiff.wav";
    fs::copy_file(aiff, misnamed);
    ASSERT_EQ(m->OpenFile(W(misnamed).c_str(), &media), S_OK);
    WAVEFORMATEX wfx{};
    media->GetStreamInfo(0, nullptr, &wfx);
    EXPECT_EQ(wfx.nSamplesPerSec, 44100u);
    media->Release();
    lookup->Release();
}

TEST_F(WavFileTest, FilesNameTheirStreamAndWriteMetadataThroughTheirFormat) {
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
        EXPECT_EQ(info->GetStreamName(1, text, 64), E_INVALIDARG);
        IKwMediaFileFormat* format = nullptr;
        ASSERT_EQ(info->GetFileFormat(&format), S_OK);
        info->Release();
        media->Release();
        // The format object outlives the media file, whose handle is gone: the file can change.
        ASSERT_EQ(format->GetName(text, 64), S_OK);
        EXPECT_EQ(Narrow(text), c.format);
        DWORD flags = 0xFFFF;
        ASSERT_EQ(format->GetFlags(&flags), S_OK);
        EXPECT_EQ(flags, c.flags);
        WAVEFORMATEX wfx{};
        std::string before, after;
        ULONGLONG frames = 0;
        ASSERT_EQ(ReadThrough(path, &wfx, &before, &frames), S_OK);
        const HRESULT hr = format->UpdateMetadata(&source, wfx.nSamplesPerSec);
        format->Release();
        if (c.flags & KWFIO_FORMAT_LOOPINFO) {
            ASSERT_EQ(hr, S_OK);
            EXPECT_NE(ReadAll(path).find(std::string("abcd\x03\x00\x00\x00xyz", 11)), std::string::npos);
        } else if (std::string(c.format) == "AIFF Audio") {
            EXPECT_EQ(hr, E_NOTIMPL);
        }
        ASSERT_EQ(ReadThrough(path, &wfx, &after, &frames), S_OK);
        EXPECT_TRUE(after == before);
        EXPECT_TRUE(kwtest::RunTool("sox --i \"" + path + "\""));
    }
}

}  // namespace
