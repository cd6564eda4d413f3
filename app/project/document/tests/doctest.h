// Shared set-up of the document tests: the questions answered by the test through the kernel's
// message box hook (answers queued, texts and flags kept), the WAV plug-in behind the FileIO
// manager with sine WAV files made by sox, and afterwards an idle worker, no current project
// and no hooks left behind.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "app/project/document/current.h"
#include "app/project/document/docshell.h"
#include "app/project/media/bgops.h"
#include "app/project/media/media.h"
#include "app/project/media/mediapool.h"
#include "app/project/model/engine_services.h"
#include "app/project/model/project.h"
#include "app/project/model/shell_services.h"
#include "kernel/engine/tests/testdriver.h"
#include "kernel/engine/transport/tests/enginetransport.h"
#include "kernel/foundation/msgbox.h"
#include "kernel/media/fileio/tests/fiotesthelp.h"
#include "platform/dialog.h"
#include "platform/sync.h"

namespace doctest {

struct Boxes {
    std::deque<int> answers;  // the next answers in turn; when none is left: No
    std::vector<std::string> texts;
    std::vector<unsigned> flags;
};

inline int AnswerBox(void* data, HWND, const char* text, const char*, unsigned flags) {
    auto* b = static_cast<Boxes*>(data);
    b->texts.emplace_back(text ? text : "");
    b->flags.push_back(flags);
    if (b->answers.empty()) return IDNO;
    const int answer = b->answers.front();
    b->answers.pop_front();
    return answer;
}

// The engine's transport playing silence on the test driver: what the document's commands
// stop before they replace the project or let go of its media.
struct PlayingTransport {
    KwTestAudioDevice* device = nullptr;
    KwMixer* mixer = nullptr;
    std::unique_ptr<KwTestEngineTransport> transport;

    PlayingTransport() {
        device = new KwTestAudioDevice(1, 256);
        device->AddRef();
        mixer = KwMixer::ConstructForDevice(device);
        mixer->AddRef();
        EXPECT_EQ(mixer->Init(MIXERTYPE_STEREO, 2, 0), S_OK);
        const WAVEFORMATEX f = KwEngine_FloatFormat(2, 44100);
        mixer->SetDeviceAudioFormat(&f, FALSE);
        transport = std::make_unique<KwTestEngineTransport>(mixer, &Silence, nullptr, 44100);
        EXPECT_EQ(KwTestEngineTransport::Play(0), S_OK);
        EXPECT_TRUE(Engine_IsPlaybackActive());
    }
    ~PlayingTransport() {
        transport.reset();
        mixer->UnprepareAll();
        mixer->Release();
        device->Release();
    }
    PlayingTransport(const PlayingTransport&) = delete;
    PlayingTransport& operator=(const PlayingTransport&) = delete;
    static LONG Silence(_tmixercb*, LONG, void*, ULONG_PTR, void*, LONG, LONGLONG) { return -2; }
};

class DocTest : public ::testing::Test {
protected:
    void SetUp() override {
        Prefs_SetDefaults(Prefs_Get());
        Prefs_SetDefaults(Prefs_Get());
        KwMsgBoxSetAppData(nullptr, nullptr, "document");
        ASSERT_EQ(KwMsgBoxSetHook(AnswerBox, &boxes), 1);
    }
    void TearDown() override {
        BgOps_WaitUntilIdle();
        KwMsgBoxSetHook(nullptr, nullptr);
        Project_SetMediaDialogs(nullptr, nullptr);
        tKWPROJECT* p = Project_GetCurrent();
        Project_SetCurrent(nullptr);
        Project_Destroy(p, FALSE);
        MediaPool_DestroyGlobal();
        if (manager) {
            Media_SetFileIOManager(nullptr);
            manager.reset();
            FileIOManager_SetPluginFolderForTests(nullptr);
        }
    }
    // Media through the WAV plug-in; false when sox is missing (the caller skips).
    bool UseMedia() {
        if (std::system("command -v sox >/dev/null 2>&1") != 0) return false;
        fiotest::ClearStores();
        plugins = std::make_unique<fiotest::PluginFolder>("docplugins");
        plugins->AddWav();
        FileIOManager_SetPluginFolderForTests(plugins->Dir().c_str());
        manager = fiotest::MakeManager();
        if (!manager) return false;
        Media_SetFileIOManager(manager.get());
        return true;
    }
    // A mono 8 kHz sine of `seconds` at `path`.
    static std::string Wav(const std::string& path, const char* seconds) {
        const std::string cmd =
            "sox -n -r 8000 -c 1 -b 16 \"" + path + "\" synth " + seconds + " sine 220 >/dev/null 2>&1";
        EXPECT_EQ(std::system(cmd.c_str()), 0) << path;
        return path;
    }
    // The project being worked on, made current.
    static tKWPROJECT* MakeCurrent() {
        tKWPROJECT* p = Project_Create();
        tKWPROJECT* previous = Project_SetCurrent(p);
        Project_Destroy(previous, FALSE);
        return p;
    }
    // A job that runs until it is cancelled: the worker is busy meanwhile.
    static void QueueBlocker() {
        BackgroundJob* job = BgOps_AllocJob(sizeof(BackgroundJob));
        job->work = [](BackgroundJob* j, LONG phase) {
            while (phase == 0 && !BgOps_IsCancelled(j)) Sleep(1);
            return KWBGJOB_E_CANCELLED;
        };
        ASSERT_EQ(BgOps_QueueJob(job), S_OK);
    }
    static HRESULT LastJobResult() {
        HRESULT last = S_OK;
        BgOps_GetStatus(nullptr, nullptr, nullptr, nullptr, &last);
        return last;
    }

    Boxes boxes;
    std::unique_ptr<fiotest::PluginFolder> plugins;
    fiotest::ManagerPtr manager;
};

}  // namespace doctest
