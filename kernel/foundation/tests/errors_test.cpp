// Tests of the error handler: system and common-dialog error translation, the composed
// messages of the kernel's tables and of registered tables, the details block with its owner
// thread, and the error box as the answering hook sees it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

#include "kernel/foundation/errors.h"
#include "kernel/foundation/msgbox.h"
#include "kernel/foundation/printf.h"

// Exercises the error handler by tables of inputs and expected results: number translation first,
// then composed messages, client tables, the details block, and last the error box through a
// recording hook. The handler's state is shared by the whole process, so order matters. Tables
// registered along the way are not removed here, and one of them replaces the text of a code whose
// built-in text the message tests expect, so those must run earlier. The details block is reset
// with its init call wherever a test depends on its content.
TEST(Win32ErrorTranslation, NumbersWithAMeaningAndTheRest) {
    const struct {
        DWORD error;
        HRESULT result;
    } cases[] = {
        {0, S_OK},
        {1, E_INVALIDARG},
        {2, static_cast<HRESULT>(0x8004E00Au)},
        {3, static_cast<HRESULT>(0x8004E00Au)},
        {126, static_cast<HRESULT>(0x8004E00Au)},
        {127, static_cast<HRESULT>(0x8004E00Au)},
        {4, static_cast<HRESULT>(0x8004E026u)},
        {6, static_cast<HRESULT>(0x80070006u)},
        {14, E_OUTOFMEMORY},
        {84, E_OUTOFMEMORY},
        {15, static_cast<HRESULT>(0x800404B0u)},
        {32, static_cast<HRESULT>(0x8004E05Au)},
        {39, static_cast<HRESULT>(0x8004E002u)},
        {112, static_cast<HRESULT>(0x8004E002u)},
        {80, static_cast<HRESULT>(0x8004E032u)},
        {110, static_cast<HRESULT>(0x8004E007u)},
        {120, E_NOTIMPL},
        {123, static_cast<HRESULT>(0x8004E00Du)},
        {170, static_cast<HRESULT>(0x8004E005u)},
        // listed without a kernel meaning
        {5, E_FAIL},
        {87, E_FAIL},
        {183, E_FAIL},
        {536, E_FAIL},
        // not listed
        {537, E_FAIL},
        {0xFFFFFFFFu, E_FAIL},
    };
    // Streaming the number names the failing row, which the compared results alone could not do,
    // since several numbers share one result.
    for (const auto& c : cases) EXPECT_EQ(c.result, KwErrorHandler_TranslateWin32Error(c.error)) << c.error;
}

// The E_FAIL rows sit just past listed numbers: 12 follows 11, 0x3004 follows 0x3003 and 0x10000
// follows 0xFFFF. A translation that tested ranges too generously or cut the number to 16 bits
// would fail here.
TEST(CommonDialogErrorTranslation, EveryListedNumberAndTheRest) {
    const struct {
        DWORD error;
        HRESULT result;
    } cases[] = {
        {0, S_OK},
        {1, E_INVALIDARG},
        {3, E_INVALIDARG},
        {4, E_INVALIDARG},
        {11, E_INVALIDARG},
        {0x3003, E_INVALIDARG},
        {0x4001, E_INVALIDARG},
        {0xFFFF, E_INVALIDARG},
        {2, E_OUTOFMEMORY},
        {5, E_OUTOFMEMORY},
        {7, E_OUTOFMEMORY},
        {8, E_OUTOFMEMORY},
        {9, E_OUTOFMEMORY},
        {10, E_OUTOFMEMORY},
        {0x3001, E_OUTOFMEMORY},
        {6, static_cast<HRESULT>(0x8004E00Eu)},
        {0x3002, static_cast<HRESULT>(0x8004E00Du)},
        {12, E_FAIL},
        {0x3004, E_FAIL},
        {0x10000, E_FAIL},
    };
    for (const auto& c : cases) EXPECT_EQ(c.result, KwErrorHandler_TranslateCommDlgError(c.error)) << c.error;
}

namespace {

// Has a built-in text, which the ErrorTables test later replaces with a client row. Tests that run
// after it can use this code for detail lines but not to expect the built-in sentence.
constexpr HRESULT kFileNotOpened = static_cast<HRESULT>(0x8004E007u);
// Its reason text contains $(AppName), which shows where tokens are resolved: the composed message
// keeps it, the box replaces it.
constexpr HRESULT kResourceMissing = static_cast<HRESULT>(0x8004E00Eu);
constexpr HRESULT kFileInUse = static_cast<HRESULT>(0x8004E165u);

// Records what the error box would have shown, answering instead of a user.
struct BoxRecord {
    // Counted so that a test can prove that no box was shown, which an empty text alone would not.
    int calls = 0;
    std::string text;
    std::string caption;
    unsigned flags = 0;
    // Handed back by the hook as the user's choice. A test sets another value to see that it
    // reaches the caller of the error box.
    int answer = 1;
};
int RecordBox(void* data, HWND, const char* text, const char* caption, unsigned flags) {
    auto* r = static_cast<BoxRecord*>(data);
    ++r->calls;
    // The strings are copied so that later comparisons do not depend on the caller's buffers, and
    // null becomes empty because a std::string must not be built from a null pointer.
    r->text = text ? text : "";
    r->caption = caption ? caption : "";
    r->flags = flags;
    return r->answer;
}

// Gives each box test a fresh record. The hook has to be set again for every test because gtest
// creates a new fixture object each time, so the address of the record changes.
class ErrorBox : public ::testing::Test {
protected:
    void SetUp() override {
        KwPrintF_AddToken("AppName", "Trel Studio");
        KwMsgBoxSetAppData(nullptr, nullptr, "Trel Studio");
        KwMsgBoxSetHook(RecordBox, &box);
        // Drops detail lines left by earlier tests; a leftover line would add the details area to
        // the flags and text of the next box.
        KwErrorHandler_DetailsInit();
    }
    void TearDown() override { KwMsgBoxSetAppData(nullptr, nullptr, nullptr); }
    BoxRecord box;
};

}  // namespace

TEST(ErrorMessages, OperationAndReasonSentences) {
    KwPrintF_AddToken("AppName", "Trel Studio");
    // An operation is either a small number that selects a built-in sentence or, as here, the
    // address of a sentence of the caller's own, whose %s takes the argument.
    const char* pointerSentence = "Mixing %s went wrong.";
    const struct {
        UINT_PTR operation;
        HRESULT code;
        const char* argument;
        const char* expected;
    } cases[] = {
        {5, kFileNotOpened, "/home/u/song.trd",
         "An error occurred while loading the project file /home/u/song.trd.\n\nThe file could not be opened. Make "
         "sure the file exists and that you have access to the file/folder."},
        // the operation's token resolves; the reason is appended unformatted
        {26, kResourceMissing, nullptr,
         "An error occurred starting Trel Studio.\n\nA necessary resource is missing. You should re-install "
         "$(AppName) as the application file appears to be corrupted."},
        {99, E_OUTOFMEMORY, nullptr,
         "An error occurred during the current operation.\n\nThe system is low on memory. You may be able to reduce "
         "memory usage by closing other applications."},
        {reinterpret_cast<UINT_PTR>(pointerSentence), E_FAIL, "bus A",
         "Mixing bus A went wrong.\n\nThe reason for the error could not be determined."},
        {11, static_cast<HRESULT>(0x12345678), nullptr,
         "An error occurred while starting playback.Error 0x12345678 (message missing)"},
        {3, static_cast<HRESULT>(0x8004E031u), "Chain",
         "An error occurred in the effect chain 'Chain'.\nOne or more effects in the package failed to load.\n\nDo "
         "you want to try to load the loadable effects from the chain?"},
        {44, static_cast<HRESULT>(0x8004E089u), nullptr,
         "An error occurred while extracting audio from CD.\n\nThis file appears to have been created in a newer "
         "version of $(AppName), and is not supported by this version of $(AppName).  Please download and install "
         "the latest update of $(AppName)."},
    };
    // Each result is compared before the next call, so the test does not count on a returned
    // pointer keeping its text. The reason texts bring their own leading line breaks, which is why
    // the fallback for an unknown code follows the sentence directly, as in "playback.Error
    // 0x12345678".
    for (const auto& c : cases) {
        EXPECT_STREQ(c.expected, KwErrorHandler_GetErrorMessage(c.operation, c.code, c.argument)) << c.operation;
    }
}

TEST(ErrorMessages, SharedTextsAndFirstMatchingRow) {
    // Pairs that share a text each find their own row.
    EXPECT_STREQ(KwErrorHandler_GetHresultString(static_cast<HRESULT>(0x80030070u)),
                 KwErrorHandler_GetHresultString(E_OUTOFMEMORY));
    // Codes without a row, success included, give null and not an empty string, so callers must
    // test the pointer before using it.
    EXPECT_EQ(nullptr, KwErrorHandler_GetHresultString(static_cast<HRESULT>(0x12345678)));
    EXPECT_EQ(nullptr, KwErrorHandler_GetHresultString(S_OK));
}

TEST(ErrorMessages, LongArgumentKeepsTheMessageWithinItsField) {
    const std::string longName(5000, 'n');
    const char* message = KwErrorHandler_GetErrorMessage(5, kFileNotOpened, longName.c_str());
    EXPECT_LE(static_cast<int>(std::strlen(message)), KWERR_DETAILS_MESSAGE - 1);
    // The fixed part of the sentence is 49 characters long, so comparing 52 also covers the first
    // three of the name: the argument is cut, not dropped.
    EXPECT_EQ(0, std::strncmp(message, "An error occurred while loading the project file nnn", 52));
    const std::string longSentence(3000, 's');
    message = KwErrorHandler_GetErrorMessage(reinterpret_cast<UINT_PTR>(longSentence.c_str()), E_FAIL, nullptr);
    // The sentence alone fills the field, leaving one place for the terminator. The expected text
    // holds nothing but the letter s, so no part of the reason may appear after the cut.
    EXPECT_EQ(longSentence.substr(0, KWERR_DETAILS_MESSAGE - 1), message);
}

// Lookup goes through client tables in the order of registration and then the kernel's own.
// 0x8004F001 is in both tables and the first wins; 0x8004E007 also has a kernel text, and the
// client row hides it.
TEST(ErrorTables, RegisteredTablesComeFirstInOrderAndAreLimited) {
    static const char* const clientText = "\n\nThe client knows better.";
    // Static storage keeps the rows valid for the rest of the process, whether the handler copies
    // them or keeps the pointer.
    static const tKWERRORENTRY first[] = {
        {0x8004F001u, reinterpret_cast<UINT_PTR>("\n\nFirst client row.")},
        {0x8004E007u, reinterpret_cast<UINT_PTR>(clientText)},
    };
    static const tKWERRORENTRY second[] = {
        {0x8004F001u, reinterpret_cast<UINT_PTR>("\n\nSecond client row.")},
        {0x8004F002u, 48012},  // a kernel string id in a client row
        {0x8004F003u, 0},      // a row without text
    };
    EXPECT_EQ(0, KwErrorHandler_AddErrorTable(first, 2));
    EXPECT_EQ(0, KwErrorHandler_AddErrorTable(second, 3));
    EXPECT_STREQ("\n\nFirst client row.", KwErrorHandler_GetHresultString(static_cast<HRESULT>(0x8004F001u)));
    EXPECT_STREQ(clientText, KwErrorHandler_GetHresultString(kFileNotOpened));
    EXPECT_STREQ("\n\nThe disk is full. Please free some space and try again.",
                 KwErrorHandler_GetHresultString(static_cast<HRESULT>(0x8004F002u)));
    // A row whose text is 0 reads the same as a code with no row.
    EXPECT_EQ(nullptr, KwErrorHandler_GetHresultString(static_cast<HRESULT>(0x8004F003u)));

    // The error box reads its reason from the registered table.
    BoxRecord box;
    KwMsgBoxSetAppData(nullptr, nullptr, "Trel Studio");
    KwMsgBoxSetHook(RecordBox, &box);
    KwErrorHandler_MsgBox(nullptr, 48, 11, static_cast<HRESULT>(0x8004F001u), nullptr, FALSE);
    EXPECT_EQ("An error occurred while starting playback.\n\nFirst client row.", box.text);
    KwMsgBoxSetAppData(nullptr, nullptr, nullptr);

    // Starts at 2 for the tables added above; 30 empty ones bring the count to 32, and the next is
    // refused with 1. This holds only if nothing else in the process has registered a table
    // before.
    int registered = 2;
    while (registered < 32) {
        ASSERT_EQ(0, KwErrorHandler_AddErrorTable(nullptr, 0));
        ++registered;
    }
    static const tKWERRORENTRY late[] = {{0x8004F009u, reinterpret_cast<UINT_PTR>("late")}};
    EXPECT_EQ(1, KwErrorHandler_AddErrorTable(late, 1));
    // The refused table must leave no trace, so its code stays unknown.
    EXPECT_EQ(nullptr, KwErrorHandler_GetHresultString(static_cast<HRESULT>(0x8004F009u)));
}

TEST(ErrorDetails, LinesOwnerThreadAndLimits) {
    KwErrorHandler_DetailsInit();
    EXPECT_EQ(S_OK, KwErrorHandler_GetLastError());
    // The null format is refused without adding a line: the text and the count of 2 checked below
    // come from the two good calls alone.
    EXPECT_EQ(E_POINTER, KwErrorHandler_DetailsAddString(kFileNotOpened, nullptr));
    EXPECT_EQ(S_OK, KwErrorHandler_DetailsAddString(kFileNotOpened, "opening %s", "a.wav"));
    // a text without format characters is taken as it stands
    EXPECT_EQ(S_OK, KwErrorHandler_DetailsAddString(E_FAIL, "plain line"));
    EXPECT_EQ(E_FAIL, KwErrorHandler_GetLastError());
    EXPECT_STREQ("opening a.wav\r\nplain line\r\n", KwErrorHandler_Details().text);
    EXPECT_EQ(2u, KwErrorHandler_Details().lineCount);

    // Another thread adds only under the code of the last line.
    HRESULT foreignOther = S_OK, foreignSame = S_OK;
    // The join comes before the results are read, so they need no lock. The last line was added
    // under E_FAIL, so the first foreign call is refused and the second accepted, which makes
    // three lines.
    std::thread([&] {
        foreignOther = KwErrorHandler_DetailsAddString(kFileNotOpened, "from elsewhere");
        foreignSame = KwErrorHandler_DetailsAddString(E_FAIL, "same code");
    }).join();
    EXPECT_EQ(E_FAIL, foreignOther);
    EXPECT_EQ(S_OK, foreignSame);

    // A line that would overflow the text is refused and changes nothing.
    const std::string big(8160, 'x');
    EXPECT_EQ(E_FAIL, KwErrorHandler_DetailsAddString(E_FAIL, big.c_str()));
    EXPECT_EQ(3u, KwErrorHandler_Details().lineCount);
    KwErrorHandler_DetailsInit();
    EXPECT_EQ(S_OK, KwErrorHandler_DetailsAddString(E_FAIL, big.c_str()));
    EXPECT_EQ(E_FAIL, KwErrorHandler_DetailsAddString(E_FAIL, std::string(190, 'y').c_str()));
    KwErrorHandler_DetailsInit();
}

TEST_F(ErrorBox, CancelledShowsNothing) {
    // The return value 1 equals the record's default answer, so only the call count shows that the
    // hook was not reached.
    EXPECT_EQ(1, KwErrorHandler_MsgBox(nullptr, 48, 5, KWERR_CANCELLED, "x", FALSE));
    EXPECT_EQ(0, box.calls);
}

TEST_F(ErrorBox, TextFlagsAndDetails) {
    // Differs from the default 1, so a returned 7 must have come from the hook.
    box.answer = 7;
    // Without detail lines the caller's detail bits are cleared.
    EXPECT_EQ(7, KwErrorHandler_MsgBox(nullptr, 48 | 0xC000, 26, kResourceMissing, nullptr, FALSE));
    EXPECT_EQ(48u, box.flags);
    EXPECT_EQ(
        "An error occurred starting Trel Studio.\n\nA necessary resource is missing. You should re-install Trel "
        "Studio as the application file appears to be corrupted.",
        box.text);
    EXPECT_EQ("Trel Studio", box.caption);

    // One detail line gives the details area, and the box clears the block.
    KwErrorHandler_DetailsAddString(kFileNotOpened, "reading chunk %d", 7);
    // This code has its failure bit clear, unlike the others shown in a box here, and the expected
    // text begins with "Warning: ".
    KwErrorHandler_MsgBox(nullptr, 16, 11, static_cast<HRESULT>(0x0004E005), nullptr, TRUE);
    EXPECT_EQ(16u | 0xC000u, box.flags);
    EXPECT_EQ(
        "Warning: An error occurred while starting playback.\n\nThis feature is not configured properly.\r\n"
        "-----DETAILS START-----\r\nreading chunk 7\r\n\r\n-----DETAILS END-----",
        box.text);
    EXPECT_EQ(0u, KwErrorHandler_Details().lineCount);
    EXPECT_EQ(S_OK, KwErrorHandler_GetLastError());

    // The block was emptied by the previous box, so this text must end without a details section.
    KwErrorHandler_MsgBox(nullptr, 48, 11, static_cast<HRESULT>(0x12345678), nullptr, FALSE);
    EXPECT_EQ("An error occurred while starting playback.Error 0x12345678 (message missing)", box.text);
}

// Arguments must go in as plain data. A second formatting pass over the composed text would turn
// 50%% into 50%, replace $(AppName) inside the file name, and make %s and %n read arguments that
// were not passed.
TEST_F(ErrorBox, PercentAndDollarInArgumentsShowAsThemselves) {
    const struct {
        UINT_PTR operation;
        HRESULT code;
        const char* argument;
        const char* expected;
    } cases[] = {
        {5, static_cast<HRESULT>(0x8004E00Bu), "/tmp/100% $(AppName) %s%n $d.trd",
         "An error occurred while loading the project file /tmp/100% $(AppName) %s%n $d.trd.\n\nThe file is most "
         "likely corrupted or of an unknown format."},
        {13, E_NOTIMPL, "50%%off$$",
         "The plug-in 50%%off$$ could not be run.  One or more components required to run this plug-in may be "
         "missing.\n\nA necessary function has not been implemented."},
        // the reason that names a file shows the caller's file
        {22, kFileInUse, "take %x.wav",
         "An error occurred while opening one or more files.\n\nThe file 'take %x.wav' is in use by another "
         "operation."},
    };
    for (const auto& c : cases) {
        KwErrorHandler_MsgBox(nullptr, 48, c.operation, c.code, c.argument, FALSE);
        EXPECT_EQ(c.expected, box.text) << c.argument;
    }
}
