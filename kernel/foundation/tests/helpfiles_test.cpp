// Tests of help files: language variants by name and by wildcard, the module's, shared and
// plug-in help paths, the context ids of pop-up help, opening help with the desktop's opener
// (a fake one that records its arguments), and the toolbar button under a help point.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>

#include "kernel/foundation/helpfiles.h"
#include "kernel/foundation/tests/fakeopener.h"
#include "platform/commctrl.h"
#include "platform/module.h"
#include "platform/registry.h"
#include "platform/window.h"
#include "testing/testenv.h"
#include "testing/wintest.h"

namespace {

void Touch(const std::string& path) {
    std::ofstream(path) << "help";
}

void SetSharedFolder(const char* folder) {
    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Vantorel\\Shared Information", 0, nullptr,
                                             0, KEY_ALL_ACCESS, nullptr, &key, nullptr));
    if (folder) {
        RegSetValueExA(key, "HelpFolder", 0, REG_SZ, reinterpret_cast<const BYTE*>(folder),
                       static_cast<DWORD>(std::strlen(folder) + 1));
    } else {
        RegDeleteValueA(key, "HelpFolder");
    }
    RegCloseKey(key);
}

std::string ProgramName() {
    char path[4096] = {};
    GetModuleFileNameA(nullptr, path, sizeof path);
    const std::string p = path;
    return p.substr(p.rfind('/') + 1);
}

}  // namespace

TEST(HelpFiles, LanguageVariants) {
    const std::string dir = kwtest::MakeTempDir("help");
    const std::string base = dir + "/trel40k.chm";
    Touch(base);
    char out[260];
    // no variant yet: neither by name nor by wildcard
    EXPECT_EQ(0, KwHelp_FindLanguageHelpFile(base.c_str(), "deu", out, sizeof out));
    Touch(dir + "/trel40kdes.chm");
    EXPECT_GT(KwHelp_FindLanguageHelpFile(base.c_str(), "deu", out, sizeof out), 0);
    EXPECT_EQ(dir + "/trel40kdes.chm", out);
    Touch(dir + "/trel40kdeu.chm");
    EXPECT_GT(KwHelp_FindLanguageHelpFile(base.c_str(), "deu", out, sizeof out), 0);
    EXPECT_EQ(dir + "/trel40kdeu.chm", out);
    // English has no variant, whatever exists
    Touch(dir + "/trel40kenu.chm");
    EXPECT_EQ(0, KwHelp_FindLanguageHelpFile(base.c_str(), "ENU", out, sizeof out));
    EXPECT_EQ(0, KwHelp_FindLanguageHelpFile(base.c_str(), "", out, sizeof out));
    // a path that leaves no room for the abbreviation
    const std::string longPath = "/" + std::string(255, 'a') + ".chm";
    EXPECT_EQ(0, KwHelp_FindLanguageHelpFile(longPath.c_str(), "deu", out, sizeof out));
    // the caller's buffer cuts the result
    char small[8];
    EXPECT_EQ(7, KwHelp_FindLanguageHelpFile(base.c_str(), "deu", small, sizeof small));
}

TEST(HelpFiles, ModuleSharedAndPluginPaths) {
    char out[4096];
    KwHelp_CreateHelpFilePath(KWHELP_HTMLHELP, nullptr, out, sizeof out);
    const std::string own = out;
    EXPECT_EQ("/" + ProgramName() + ".chm", own.substr(own.rfind('/')));
    KwHelp_CreateHelpFilePath(KWHELP_WINHELP, nullptr, out, sizeof out);
    EXPECT_EQ(".hlp", std::string(out).substr(std::strlen(out) - 4));

    // No shared folder: untouched buffer and FALSE; the EX form falls back to the module's path.
    SetSharedFolder(nullptr);
    std::strcpy(out, "keep");
    EXPECT_FALSE(KwHelp_CreateSharedHelpFilePath(KWHELP_HTMLHELP, nullptr, out, sizeof out));
    EXPECT_STREQ("keep", out);
    SetSharedFolder("/no/such/folder");
    EXPECT_FALSE(KwHelp_CreateSharedHelpFilePath(KWHELP_HTMLHELP, nullptr, out, sizeof out));
    KwHelp_CreateHelpFilePathEX(KWHELP_HTMLHELP, nullptr, out, sizeof out);
    EXPECT_EQ(own, out);

    // Neither file there: the plug-in path is empty.
    EXPECT_EQ(0, KwHelp_CreatePluginHelpFilePath(KWHELP_HTMLHELP, nullptr, out, sizeof out, TRUE));
    EXPECT_STREQ("", out);

    const std::string shared = kwtest::MakeTempDir("shared");
    SetSharedFolder(shared.c_str());
    EXPECT_TRUE(KwHelp_CreateSharedHelpFilePath(KWHELP_HTMLHELP, nullptr, out, sizeof out));
    const std::string sharedFile = shared + "/" + ProgramName() + ".chm";
    EXPECT_EQ(sharedFile, out);  // whether the file exists is not asked
    EXPECT_EQ(0, KwHelp_CreatePluginHelpFilePath(KWHELP_HTMLHELP, nullptr, out, sizeof out, FALSE));
    Touch(sharedFile);
    for (BOOL prefer : {TRUE, FALSE}) {
        EXPECT_EQ(1, KwHelp_CreatePluginHelpFilePath(KWHELP_HTMLHELP, nullptr, out, sizeof out, prefer));
        EXPECT_EQ(sharedFile, out);
    }
    SetSharedFolder(nullptr);
}

TEST(HelpFiles, ContextAndPopupHelpOpenTheFileAtItsTopic) {
    FakeOpeners fake({"xdg-open"});
    const std::string dir = kwtest::MakeTempDir("ctx help");
    const std::string chm = dir + "/trel $(touch x); `id`.chm";
    const std::string html = dir + "/guide.html";
    Touch(chm);
    Touch(html);
    KwHelp_SetHelpFilePath(KWHELP_HTMLHELP, chm.c_str());
    char back[260];
    KwHelp_GetHelpFilePath(KWHELP_HTMLHELP, back, sizeof back);
    EXPECT_EQ(chm, back);

    const DWORD table[] = {1001, 500, 1002, 0, 1003, 777, 0, 0};
    const struct {
        int controlId;
        DWORD defaultTopic;
        INT_PTR result;
    } popups[] = {
        {1001, 9, 1},  // the table's topic
        {1004, 9, 1},  // not in the table: the default topic
        {1004, 0, 0},  // ... and none
        {1002, 0, 0},  // a row without a topic and no default
        {0, 9, 0},     // no control
        {-1, 9, 0},
    };
    for (const auto& p : popups)
        EXPECT_EQ(p.result,
                  KwHelp_ContextPopupHelp(KWHELP_HTMLHELP, nullptr, p.defaultTopic, p.controlId, table, nullptr))
            << p.controlId;
    // The file name goes to the opener as one argument, as it stands.
    std::vector<std::vector<std::string>> calls = fake.Calls();
    ASSERT_EQ(2u, calls.size());
    EXPECT_EQ((std::vector<std::string>{"xdg-open", chm}), calls[0]);

    // An HTML help file opens at the topic's anchor.
    EXPECT_EQ(1, KwHelp_ContextPopupHelp(KWHELP_HTMLHELP, nullptr, 0, 1003, table, html.c_str()));
    EXPECT_EQ(1, KwHelp_ContextHelp(KWHELP_HTMLHELP, nullptr, 0, KW_HH_DISPLAY_TOPIC, html.c_str()));
    EXPECT_EQ(0, KwHelp_ContextHelp(KWHELP_HTMLHELP, nullptr, 0, KW_HH_CLOSE_ALL, html.c_str()));
    // WinHelp: closing, or a missing file for the commands that need one, opens nothing.
    EXPECT_EQ(0, KwHelp_ContextHelp(KWHELP_WINHELP, nullptr, 0, KW_HELP_QUIT, html.c_str()));
    EXPECT_EQ(0, KwHelp_ContextHelp(KWHELP_WINHELP, nullptr, 0, 0, (dir + "/gone.hlp").c_str()));
    EXPECT_EQ(0, KwHelp_ContextPopupHelp(KWHELP_WINHELP, nullptr, 9, 1001, nullptr, html.c_str()));
    EXPECT_EQ(1, KwHelp_ContextHelp(KWHELP_WINHELP, nullptr, 42, KW_HELP_CONTEXT, html.c_str()));
    calls = fake.Calls();
    ASSERT_EQ(3u, calls.size());
    const std::string url = calls[0][1];
    EXPECT_EQ(0u, url.find("file:///")) << url;
    EXPECT_NE(std::string::npos, url.find("/ctx%20help-")) << url;  // escaped: the blank cannot split it
    EXPECT_EQ(url.size() - 15, url.find("/guide.html#777")) << url;
    EXPECT_EQ(html, calls[1][1]);
    EXPECT_NE(std::string::npos, calls[2][1].find("/guide.html#42"));

    // No help file set, and no opener at all.
    KwHelp_SetHelpFilePath(KWHELP_HTMLHELP, "");
    EXPECT_EQ(0, KwHelp_ContextHelp(KWHELP_HTMLHELP, nullptr, 0, KW_HH_DISPLAY_TOPIC, nullptr));
    std::remove((fake.Dir() + "/xdg-open").c_str());
    EXPECT_EQ(0, KwHelp_ContextHelp(KWHELP_HTMLHELP, nullptr, 0, KW_HH_DISPLAY_TOPIC, html.c_str()));
    EXPECT_TRUE(fake.Calls().empty());
}

TEST(HelpFiles, ToolbarButtonUnderTheHelpPoint) {
    WNDCLASSEXA wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = DefWindowProcA;
    wc.lpszClassName = "HelpToolbarHost";
    RegisterClassExA(&wc);
    HWND host = CreateWindowExA(0, "HelpToolbarHost", "", WS_POPUP | WS_VISIBLE, 50, 60, 400, 100, nullptr, nullptr,
                                nullptr, nullptr);
    HWND tb = CreateWindowExA(0, TOOLBARCLASSNAMEA, "", WS_CHILD | WS_VISIBLE | TBSTYLE_FLAT | CCS_NODIVIDER, 0, 0, 0,
                              0, host, reinterpret_cast<HMENU>(static_cast<INT_PTR>(1)), nullptr, nullptr);
    ASSERT_NE(nullptr, tb);
    SendMessageA(tb, TB_BUTTONSTRUCTSIZE, sizeof(TBBUTTON), 0);
    TBBUTTON buttons[] = {
        {0, 201, TBSTATE_ENABLED, TBSTYLE_BUTTON, {}, 0, -1},
        {0, 0, 0, TBSTYLE_SEP, {}, 0, -1},
        {1, 202, 0, TBSTYLE_BUTTON, {}, 0, -1},  // disabled buttons have help too
    };
    ASSERT_TRUE(SendMessageA(tb, TB_ADDBUTTONSA, 3, reinterpret_cast<LPARAM>(buttons)));
    kwtest::PumpMessages();
    // The centre of the button at an index, and a point right of the last one, on the screen.
    auto screenAt = [&](int index) {
        RECT r{};
        EXPECT_TRUE(SendMessageA(tb, TB_GETITEMRECT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&r)));
        EXPECT_LT(r.left, r.right);
        POINT p{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
        ClientToScreen(tb, &p);
        return p;
    };
    POINT pastLast = screenAt(2);
    pastLast.x += 100;
    const struct {
        const char* what;
        POINT at;
        BOOL found;
        int id;
    } cases[] = {
        {"first button", screenAt(0), TRUE, 201},
        {"separator", screenAt(1), FALSE, 55},
        {"disabled button", screenAt(2), TRUE, 202},
        {"toolbar beside the buttons", pastLast, FALSE, 55},
        {"outside the toolbar", POINT{10, 10}, FALSE, 55},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        HELPINFO info{sizeof info, HELPINFO_WINDOW, 55, tb, 0, c.at};
        EXPECT_EQ(c.found, KwHelp_HitTestToolbar(tb, &info));
        EXPECT_EQ(c.id, info.iCtrlId);  // untouched when no button was found
        EXPECT_EQ(tb, info.hItemHandle);
    }
    HELPINFO info{sizeof info, HELPINFO_WINDOW, 55, tb, 0, screenAt(0)};
    EXPECT_FALSE(KwHelp_HitTestToolbar(nullptr, &info));
    EXPECT_FALSE(KwHelp_HitTestToolbar(tb, nullptr));
    DestroyWindow(host);
}
