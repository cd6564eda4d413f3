// A running shell on the headless screen for tests of its commands and drops: the program
// started to its frame with settings of its own, message boxes recorded and answered with
// their default button, and closed through the frame's own protocol.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "app/project/media/bgops.h"
#include "app/project/model/shell_services.h"
#include "app/project/model/undo_services.h"
#include "app/project/undo/undostore.h"
#include "app/shell/frame.h"
#include "app/shell/shell.h"
#include "app/shell/standins.h"
#include "kernel/foundation/msgbox.h"
#include "platform/module.h"
#include "testing/testenv.h"
#include "testing/wintest.h"

namespace shelltest {

inline std::vector<std::string>& Boxes() {
    static std::vector<std::string> boxes;
    return boxes;
}

inline int RecordBox(void*, HWND, const char* text, const char*, unsigned flags) {
    Boxes().emplace_back(text);
    return KwMsgBox_UnattendedAnswer(flags);
}

// Pumps the thread's messages until `done` or about twenty seconds: the deadline only bounds a
// failure, and a loaded two-core machine can take seconds over what one idle core does at once.
template <class F>
bool PumpUntil(F done) {
    for (int i = 0; i < 2000; ++i) {
        kwtest::PumpMessages();
        App_FlushUiChanges();
        if (done()) return true;
        Sleep(10);
    }
    return false;
}

// A clock moved by hand: `advance()` a step at a time, each step waiting up to a tenth of a
// second for `shown()` to change (what follows the clock catching up), until `done()`.
template <class A, class S, class D>
bool StepUntil(A advance, S shown, D done) {
    return PumpUntil([&] {
        const auto before = shown();
        advance();
        for (int i = 0; i < 100 && shown() == before; ++i) {
            kwtest::PumpMessages();
            Sleep(1);
        }
        return done();
    });
}

class RunningShell : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("VANTOREL_REGISTRY_DIR", kwtest::MakeTempDir("registry").c_str(), 1);
        SeedSettings();
        Boxes().clear();
        App_SetMsgBoxHook(RecordBox, nullptr);
        App_SetArguments({"trel40", "/NOLOGO"});
        frame_ = App_Init(GetModuleHandleA(nullptr), SW_SHOWNORMAL);
        ASSERT_NE(frame_, nullptr);
        ASSERT_TRUE(PumpUntil([] { return (g_app.flags & kAppFrameStarted) != 0; }));
        context_ = g_app.context;
    }
    void TearDown() override {
        if (frame_) {
            // What a test changed is not worth a question at exit, nor is a job the test left
            // running (the frame asks before cancelling one, and the unattended answer keeps it).
            if (tKWPROJECT* p = Project_GetCurrent()) Undo_SetModified(p, 0);
            PumpUntil([] { return !BgOps_IsBusy(); });
            PostMessageA(frame_, WM_COMMAND, kCmdIdExit, 0);
            App_Shutdown(GetModuleHandleA(nullptr), App_RunMessageLoop());
        }
        App_SetMsgBoxHook(nullptr, nullptr);
    }
    // Settings a test keeps in the store before the program starts.
    virtual void SeedSettings() {}
    // Ends the program as the user does; the settings it saved can be read afterwards.
    void Exit() {
        if (tKWPROJECT* p = Project_GetCurrent()) Undo_SetModified(p, 0);
        PostMessageA(frame_, WM_COMMAND, kCmdIdExit, 0);
        App_Shutdown(GetModuleHandleA(nullptr), App_RunMessageLoop());
        frame_ = nullptr;
    }
    LRESULT Command(UINT id, UINT notification = 0) {
        return SendMessageA(frame_, WM_COMMAND, MAKEWPARAM(id, notification), 0);
    }
    HWND frame_ = nullptr;
    FrameContext* context_ = nullptr;
};

}  // namespace shelltest
