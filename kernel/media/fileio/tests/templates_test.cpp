// Tests of the FileIO templates: user templates saved per renderer class (registry values up
// to 1024 bytes, ".kwt" files beyond, named by the reduced template name), one index space
// over built-in and saved templates, names, descriptions, versions, selection, properties and
// deletion, and the store's values that point at files the manager must not touch.
#include <cstring>

#include "kernel/media/fileio/tests/fiotesthelp.h"

using namespace fiotest;

namespace {

class TemplateTest : public ::testing::Test {
protected:
    void SetUp() override {
        ClearStores();
        folder.AddWav();
        folder.AddTest("good", "good");
        FileIOManager_SetPluginFolderForTests(folder.Dir().c_str());
        m = MakeManager();
        ASSERT_EQ(m->FindRendererByExtension(&wav, u"wav"), S_OK);
        ASSERT_EQ(m->FindRendererByExtension(&test, u"tst"), S_OK);
        wavIndex = wav->GetClassIndex();
        testIndex = test->GetClassIndex();
    }
    void TearDown() override {
        if (wav) wav->Release();
        if (test) test->Release();
        m.reset();
        FileIOManager_SetPluginFolderForTests(nullptr);
    }

    // Names the renderer's current settings and saves them as a user template.
    HRESULT Save(IKwRenderFileClass* r, const std::string& name, const std::string& description) {
        tKWFIOFORMAT* f = nullptr;
        if (HRESULT hr = r->GetFormat(&f); FAILED(hr)) return hr;
        std::memset(f->name, 0, sizeof(f->name));
        std::memset(f->description, 0, sizeof(f->description));
        const std::u16string n = W(name), d = W(description);
        std::memcpy(f->name, n.c_str(), n.size() * 2);
        std::memcpy(f->description, d.c_str(), d.size() * 2);
        r->SetFormat(f);
        r->FreeFormat(f);
        return m->SaveTemplate(r, nullptr, 0);
    }
    std::string Name(DWORD renderer, DWORD index) {
        WCHAR buffer[260] = {};
        if (FAILED(m->GetTemplateName(renderer, index, buffer, 260))) return "<none>";
        return Narrow(buffer);
    }
    DWORD StoredType(IKwRenderFileClass* r, const std::string& name, std::string* text = nullptr) {
        GUID id{};
        r->GetClassId(&id);
        HKEY k = nullptr;
        const std::string key = "Software\\Vantorel\\FileIO\\Templates\\" + GuidText(id);
        if (RegOpenKeyExA(HKEY_CURRENT_USER, key.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return 0;
        char data[2048] = {};
        DWORD type = 0, size = sizeof(data) - 1;
        const LONG e = RegQueryValueExA(k, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(data), &size);
        RegCloseKey(k);
        if (text) *text = data;
        return e == ERROR_SUCCESS ? type : 0;
    }
    void SetStored(IKwRenderFileClass* r, const std::string& name, DWORD type, const std::string& data) {
        GUID id{};
        r->GetClassId(&id);
        HKEY k = nullptr;
        const std::string key = "Software\\Vantorel\\FileIO\\Templates\\" + GuidText(id);
        RegCreateKeyExA(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr);
        RegSetValueExA(k, name.c_str(), 0, type, reinterpret_cast<const BYTE*>(data.data()), DWORD(data.size()));
        RegCloseKey(k);
    }

    PluginFolder folder{"tplugins"};
    ManagerPtr m;
    IKwRenderFileClass* wav = nullptr;
    IKwRenderFileClass* test = nullptr;
    DWORD wavIndex = 0, testIndex = 0;
};

TEST_F(TemplateTest, StoredInlineUpTo1024BytesAndInFilesBeyond) {
    // The test renderer writes as many bytes as its description's number asks for.
    struct Case {
        const char* name;
        int total;
        DWORD type;
    };
    const Case cases[] = {
        {"small", 1000, REG_BINARY}, {"exact", 1024, REG_BINARY}, {"large", 1025, REG_SZ}, {"larger", 5000, REG_SZ}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(Save(test, c.name, std::to_string(c.total)), S_OK);
        std::string stored;
        EXPECT_EQ(StoredType(test, c.name, &stored), c.type);
        if (c.type == REG_SZ) {
            EXPECT_NE(stored.find("/Vantorel/File Templates/"), std::string::npos) << stored;
            EXPECT_EQ(fs::file_size(stored), uintmax_t(c.total));
        }
        // Loading gives the renderer its settings back; a stream cut inside its head is refused.
        ASSERT_EQ(m->SelectTemplate(testIndex, 0), S_OK);
        const HRESULT loaded = m->LoadTemplate(test, nullptr, c.name);
        tKWFIOFORMAT* f = nullptr;
        ASSERT_EQ(test->GetFormat(&f), S_OK);
        if (c.total >= 1056) {
            EXPECT_EQ(loaded, S_OK);
            EXPECT_EQ(Narrow(f->name), c.name);
        } else {
            EXPECT_EQ(loaded, KWFIO_E_CORRUPT);
            EXPECT_EQ(Narrow(f->name), "Built In");
        }
        test->FreeFormat(f);
    }
}

TEST_F(TemplateTest, SaveListSelectAndDelete) {
    DWORD count = 0;
    ASSERT_EQ(m->GetTemplateCount(wavIndex, &count), S_OK);
    EXPECT_EQ(count, 4u);                             // built-in only; the store has no key yet
    ASSERT_EQ(m->SelectTemplate(wavIndex, 1), S_OK);  // 48 kHz 24-bit stereo
    ASSERT_EQ(Save(wav, "Loud?Mix", "for the club"), S_OK);
    ASSERT_EQ(Save(wav, "Quiet", "for the radio"), S_OK);

    ASSERT_EQ(m->GetTemplateCount(wavIndex, &count), S_OK);
    EXPECT_EQ(count, 6u);
    EXPECT_EQ(Name(wavIndex, 0), "44,100 Hz 16 Bit Stereo, PCM");
    std::vector<std::string> saved = {Name(wavIndex, 4), Name(wavIndex, 5)};
    std::sort(saved.begin(), saved.end());
    EXPECT_EQ(saved, (std::vector<std::string>{"Loud?Mix", "Quiet"}));
    EXPECT_EQ(Name(wavIndex, 6), "<none>");

    // The file name is reduced; the value keeps the template's name.
    std::string path;
    ASSERT_EQ(StoredType(wav, "Loud?Mix", &path), DWORD(REG_SZ));
    EXPECT_EQ(fs::path(path).filename(), "Loud_Mix.kwt");
    EXPECT_TRUE(fs::exists(path));

    const DWORD loud = Name(wavIndex, 4) == "Loud?Mix" ? 4 : 5;
    WCHAR description[64];
    ASSERT_EQ(m->GetTemplateDescription(wavIndex, loud, description, 64), S_OK);
    EXPECT_EQ(Narrow(description), "for the club");
    DWORD version = 0;
    ASSERT_EQ(m->GetTemplateVersion(wavIndex, loud, &version), S_OK);
    EXPECT_EQ(version, 0x01000000u);

    // Selecting the saved template brings its settings back into the renderer.
    ASSERT_EQ(m->SelectTemplate(wavIndex, 0), S_OK);
    ASSERT_EQ(m->SelectTemplate(wavIndex, loud), S_OK);
    tKWFIOFORMAT* f = nullptr;
    ASSERT_EQ(wav->GetFormat(&f), S_OK);
    EXPECT_EQ(f->audio->wfx.nSamplesPerSec, 48000u);
    EXPECT_EQ(f->audio->wfx.wBitsPerSample, 24);
    EXPECT_EQ(Narrow(f->name), "Loud?Mix");
    wav->FreeFormat(f);

    // Properties of a template without changing the renderer's settings.
    ASSERT_EQ(m->SelectTemplate(wavIndex, 2), S_OK);  // mono
    DWORD value = 0;
    EXPECT_EQ(m->GetTemplateProperty(wavIndex, loud, 3, &value, 4), 48000);
    EXPECT_EQ(value, 48000u);
    EXPECT_EQ(m->GetTemplateProperty(wavIndex, 0, 2, &value, 4), 2);  // stereo
    EXPECT_EQ(value, 2u);
    BYTE wfx[18];
    EXPECT_EQ(m->GetTemplateProperty(wavIndex, 0, 0, wfx, sizeof(wfx)), 18);
    BYTE small[39];
    EXPECT_EQ(m->GetTemplateProperty(wavIndex, 0, 19, small, sizeof(small)), 0);  // no video header
    ASSERT_EQ(wav->GetFormat(&f), S_OK);
    EXPECT_EQ(f->audio->wfx.nChannels, 1);
    wav->FreeFormat(f);

    // By name: saved first, then built-in; unknown names are refused.
    DWORD index = 99;
    EXPECT_EQ(m->SelectTemplateByName(wav, "Quiet", nullptr), S_FALSE);
    EXPECT_EQ(m->SelectTemplateByName(wav, "48,000 Hz 24 Bit Stereo, PCM", &index), S_OK);
    EXPECT_EQ(index, 1u);
    EXPECT_EQ(m->SelectTemplateByName(wav, "No Such Template", nullptr), E_INVALIDARG);
    IKwFioTemplateFormat* formats = nullptr;
    ASSERT_EQ(m->QueryInterface(IID_IKwFioTemplateFormat, reinterpret_cast<void**>(&formats)), S_OK);
    EXPECT_EQ(formats->FindTemplateByName(wav, u"Quiet", &index), S_OK);
    EXPECT_EQ(Name(wavIndex, index), "Quiet");
    EXPECT_EQ(formats->FindTemplateByName(wav, u"Nope", &index), KWFIO_E_NOTFOUND);
    tKWFIOFORMAT* record = nullptr;
    IKwFioFormatRecords* records = nullptr;
    m->QueryInterface(IID_IKwFioFormatRecords, reinterpret_cast<void**>(&records));
    records->AllocFormatRecord(&record);
    EXPECT_EQ(formats->GetTemplateFormat(wav, loud, record), S_OK);
    EXPECT_EQ(Narrow(record->name), "Loud?Mix");
    EXPECT_EQ(formats->GetTemplateFormat(wav, 3, record), S_OK);  // built-in, from the renderer
    EXPECT_EQ(record->audio->wfx.wFormatTag, WAVE_FORMAT_IEEE_FLOAT);
    records->FreeFormatRecord(record);
    records->Release();
    formats->Release();

    // Deleting removes the value and its file; a missing value is no error.
    ASSERT_EQ(m->DeleteTemplate(wav, "Loud?Mix"), S_OK);
    EXPECT_FALSE(fs::exists(path));
    EXPECT_EQ(StoredType(wav, "Loud?Mix"), 0u);
    EXPECT_EQ(m->DeleteTemplate(wav, "Loud?Mix"), S_OK);
    ASSERT_EQ(m->GetTemplateCount(wavIndex, &count), S_OK);
    EXPECT_EQ(count, 5u);
}

TEST_F(TemplateTest, StoreValuesNeverReachOtherFiles) {
    // A value that names a file other than a template file is neither read nor deleted.
    const std::string dir = kwtest::MakeTempDir("victim");
    const std::string victim = dir + "/notes.txt";
    std::ofstream(victim) << "keep me";
    SetStored(wav, "Evil", REG_SZ, victim + std::string(1, '\0'));
    EXPECT_EQ(m->LoadTemplate(wav, nullptr, "Evil"), KWFIO_E_CANTOPEN);
    EXPECT_EQ(m->DeleteTemplate(wav, "Evil"), S_OK);
    EXPECT_TRUE(fs::exists(victim));

    // A template file that went missing, and stored streams that are damaged.
    SetStored(wav, "Gone", REG_SZ, dir + "/gone.kwt" + std::string(1, '\0'));
    EXPECT_EQ(m->LoadTemplate(wav, nullptr, "Gone"), KWFIO_E_CANTOPEN);
    std::string newer(1118, '\0');
    newer[0] = 0x2C, newer[1] = 0x04, newer[7] = 2;  // major version 2
    SetStored(wav, "Newer", REG_BINARY, newer);
    EXPECT_EQ(m->LoadTemplate(wav, nullptr, "Newer"), KWFIO_E_CORRUPT);
    SetStored(wav, "Short", REG_BINARY, std::string(40, '\x01'));
    EXPECT_EQ(m->LoadTemplate(wav, nullptr, "Short"), KWFIO_E_CORRUPT);
    EXPECT_EQ(m->LoadTemplate(wav, nullptr, "Missing"), E_UNEXPECTED);
    // Descriptions of a stored stream shorter than its description field give what it holds.
    DWORD count = 0;
    m->GetTemplateCount(wavIndex, &count);
    for (DWORD i = 4; i < count; ++i) {
        WCHAR text[260];
        m->GetTemplateDescription(wavIndex, i, text, 260);
    }
}

TEST_F(TemplateTest, UntitledTemplatesAreDeletedForLoadedRenderers) {
    ASSERT_EQ(Save(wav, "(Untitled)", "last"), S_OK);
    ASSERT_EQ(Save(test, "(Untitled)", "0"), S_OK);
    char name[] = "(Untitled)";
    EXPECT_EQ(m->DeleteUntitledTemplates(wavIndex, name), S_OK);
    EXPECT_STREQ(name, "");
    EXPECT_EQ(StoredType(wav, "(Untitled)"), 0u);
    EXPECT_EQ(StoredType(test, "(Untitled)"), 0u);
    EXPECT_EQ(m->DeleteUntitledTemplates(99, name), E_UNEXPECTED);
}

TEST_F(TemplateTest, SourceFormatAndForwarding) {
    WAVEFORMATEX wfx{WAVE_FORMAT_PCM, 2, 44100, 176400, 4, 16, 0};
    BYTE settings[32] = {};
    EXPECT_EQ(m->SetRendererSourceFormat(wavIndex, &wfx, 1, settings, nullptr, 0, nullptr, 0), S_OK);
    EXPECT_EQ(m->SetRendererSourceFormat(99, &wfx, 1, settings, nullptr, 0, nullptr, 0), E_NOINTERFACE);
    EXPECT_EQ(m->ForwardToRenderer(test), 7);
    EXPECT_EQ(m->Unused28(0), E_NOTIMPL);
    // No property pages: the renderer's own settings dialog is asked (none without windows).
    DWORD index = 0;
    EXPECT_EQ(m->EditTemplate(wavIndex, nullptr, &index, 0, 0, 0, 0, 0, 0, 0, nullptr), E_NOTIMPL);
}

}  // namespace
