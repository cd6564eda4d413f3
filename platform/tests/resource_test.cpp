// Tests of resources linked into the program: each kind compiled from a script at build
// time (tests/resources/program.kwr) and read back through the layer's functions: string
// blocks and LoadStringA's cutting rules, dialog templates byte by byte, menus, accelerators,
// bitmaps, cursors, icons, version information, custom types and language choice.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/controls.h"
#include "platform/module.h"
#include "platform/resource.h"
#include "platform/src/resource_objects.h"
#include "platform/src/win_internal.h"
#include "platform/winsys.h"

using kwplat::res::ImageKind;

namespace {

// Reads a template field by field, as the window system will.
class Cursor {
public:
    // Borrows the bytes: the template must outlive the reader, which starts at offset 0 and moves
    // forward with each read.
    Cursor(const void* p, size_t n) : p_(static_cast<const uint8_t*>(p)), n_(n) {}
    // Puts the value together from two bytes, low byte first, so the template's address needs no
    // alignment. A read past the end is reported as a test failure.
    uint16_t U16() {
        EXPECT_LE(at_ + 2, n_);
        uint16_t v = static_cast<uint16_t>(p_[at_] | p_[at_ + 1] << 8);
        at_ += 2;
        return v;
    }
    // The low word is read in a statement of its own because C++ does not fix the order in which
    // the operands of one expression are evaluated. Words 0x00C0 and 0x80C8 give 0x80C800C0.
    uint32_t U32() {
        uint32_t lo = U16();
        return lo | uint32_t(U16()) << 16;
    }
    uint8_t U8() { return p_[at_++]; }
    // Reads up to and including the zero word, so the next field follows at once and an empty text
    // takes exactly two bytes.
    std::u16string Str() {
        std::u16string s;
        for (uint16_t c; (c = U16()) != 0;) s.push_back(static_cast<char16_t>(c));
        return s;
    }
    // Rounds the offset within the template, not the address, up to a multiple of four: 78 becomes
    // 80, while 140 stays. Controls start on such offsets, so this must come before the first
    // field of each.
    void Align4() { at_ = (at_ + 3) & ~size_t(3); }
    size_t At() const { return at_; }

private:
    const uint8_t* p_;
    size_t n_;
    size_t at_ = 0;
};

// Stays null and zero when the resource is not found, so tests assert on the pointer before
// reading through it. The bytes belong to the module and are not freed here.
struct Loaded {
    const void* data = nullptr;
    DWORD size = 0;
};

// Takes the type before the name, the reverse of FindResourceA. Both are LPCSTR, so swapped
// arguments would compile and simply find nothing or the wrong entry.
Loaded Load(HMODULE module, LPCSTR type, LPCSTR name) {
    HRSRC r = FindResourceA(module, name, type);
    if (!r) return {};
    return {LockResource(LoadResource(module, r)), SizeofResource(module, r)};
}

// The buffer starts full of 'x', so a zero in it can only come from LoadStringA. Comparing strlen
// with the returned count shows that the terminator stands right behind the text: id 1 with size 4
// gives "Fir", count 3.
std::string LoadString(UINT id, int size = 256) {
    std::vector<char> buf(size_t(size) + 1, 'x');
    int n = LoadStringA(nullptr, id, buf.data(), size);
    EXPECT_EQ(std::strlen(buf.data()), size_t(n)) << "id " << id;
    return std::string(buf.data(), size_t(n));
}

// A string's block is id / 16 + 1 and its slot id % 16. So 15 is the last slot of block 1, 16 the
// first of block 2, and 0x1234 is slot 4 of block 0x124.
TEST(ResourceStrings, BlocksOfSixteenAcrossSectionsAndBlocks) {
    struct Case {
        UINT id;
        const char* text;
    } cases[] = {
        {1, "First"},
        {2, "Second"},  // from a second section of the same block
        {15, "Last of block one"},
        {16, "First of block two"},
        {17,
         "Gr\xC3\xBC\xC3\x9F"
         "e \xE2\x82\xAC"},
        {0x1234, "Entry four of block 0x124"},
        {3, ""},     // an empty slot of an existing block
        {40, ""},    // stored empty
        {9999, ""},  // no such block
    };
    // An empty slot, a stored empty text and a missing block look the same to the caller: count 0
    // and an empty buffer.
    for (const Case& c : cases) EXPECT_EQ(LoadString(c.id), c.text) << "id " << c.id;
    // The program's handle and a null handle are the same module.
    char buf[32];
    // The count is in bytes without the terminator.
    EXPECT_EQ(LoadStringA(GetModuleHandleA(nullptr), 16, buf, sizeof buf), 18);
}

// The size includes the terminator, so size - 1 bytes remain for UTF-8 text. For id 17, size 4
// leaves three: "Gr" takes two and the next character needs two more, so it is dropped whole. Size
// 10 leaves nine: eight are used and the three-byte character does not fit in the one left.
TEST(ResourceStrings, CutToTheBufferOnCharacterBoundaries) {
    struct Case {
        UINT id;
        int size;
        const char* text;
    } cases[] = {
        {1, 4, "Fir"},
        {1, 6, "First"},
        {1, 1, ""},
        {17, 4, "Gr"},  // the two-byte character would not fit whole
        {17, 5, "Gr\xC3\xBC"},
        {17, 10,
         "Gr\xC3\xBC\xC3\x9F"
         "e "},  // nor would the three-byte one
    };
    for (const Case& c : cases) EXPECT_EQ(LoadString(c.id, c.size), c.text) << c.id << "/" << c.size;
}

TEST(ResourceStrings, SizeZeroGivesTheCountedTextInPlace) {
    const char16_t* text = nullptr;
    // With size 0 the buffer argument is taken as the address of a pointer, which is set to the
    // stored UTF-16 text. The count is then in UTF-16 units, and the text is compared by that
    // count because a string block stores lengths, not terminators.
    int n = LoadStringA(nullptr, 16, reinterpret_cast<LPSTR>(&text), 0);
    ASSERT_EQ(n, 18);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::u16string(text, 18), u"First of block two");
    // A null buffer with a size other than 0 is not the in-place form and yields 0.
    EXPECT_EQ(LoadStringA(nullptr, 1, nullptr, 10), 0);
}

TEST(ResourceLookup, NamesNumbersAndTypes) {
    // "#500" is the number 500; texts are compared without regard to case.
    Loaded byNumber = Load(nullptr, RT_RCDATA, MAKEINTRESOURCEA(500));
    // Both spellings must lead to the same entry, hence the comparison of addresses below and not
    // just of contents.
    Loaded byText = Load(nullptr, RT_RCDATA, "#500");
    ASSERT_NE(byNumber.data, nullptr);
    EXPECT_EQ(byNumber.data, byText.data);
    const uint8_t expect[] = {1, 2, 3, 0xFF, 0x34, 0x12, 'a', 'b', 'c'};
    ASSERT_EQ(byNumber.size, sizeof expect);
    EXPECT_EQ(std::memcmp(byNumber.data, expect, sizeof expect), 0);

    // The type text is only a label chosen by the script: the bytes are checked against the PNG
    // signature, whatever the type is called.
    Loaded zip = Load(nullptr, "zip", "Archive");
    EXPECT_EQ(zip.size, 78u);  // the file's bytes as they are
    ASSERT_NE(zip.data, nullptr);
    EXPECT_EQ(std::memcmp(zip.data, "\x89PNG", 4), 0);

    // An unknown type is told apart from an unknown name within a known type. A "#" text needs
    // digits and a value that fits 16 bits, so "#70000" is an invalid parameter and not a name
    // that was not found.
    struct Miss {
        LPCSTR type, name;
        DWORD error;
    } misses[] = {
        {RT_RCDATA, MAKEINTRESOURCEA(501), ERROR_RESOURCE_NAME_NOT_FOUND},
        {"NOSUCHTYPE", "ARCHIVE", ERROR_RESOURCE_TYPE_NOT_FOUND},
        {RT_RCDATA, "#", ERROR_INVALID_PARAMETER},
        {RT_RCDATA, "#70000", ERROR_INVALID_PARAMETER},
        {RT_RCDATA, "", ERROR_INVALID_PARAMETER},
    };
    for (const Miss& m : misses) {
        // Cleared for each row, since several rows expect the same error and one left over from
        // the row before would otherwise pass.
        SetLastError(0);
        EXPECT_EQ(FindResourceA(nullptr, m.name, m.type), nullptr);
        EXPECT_EQ(GetLastError(), m.error);
    }
}

TEST(ResourceLookup, LanguageFallsBackToNeutralThenToAnyLanguage) {
    // The text's length is taken from SizeofResource, because raw data need not end in a zero
    // byte.
    auto text = [](WORD language, WORD name = 7) {
        HRSRC r = FindResourceExA(nullptr, MAKEINTRESOURCEA(31), MAKEINTRESOURCEA(name), language);
        if (!r) return std::string("(none)");
        return std::string(static_cast<const char*>(LockResource(LoadResource(nullptr, r))),
                           SizeofResource(nullptr, r));
    };
    EXPECT_EQ(text(0x0407), "deutsch");
    // The low ten bits of a language are the primary language, the rest the sub-language. 0x0807
    // is tried as itself, then as 0x0007, then as 0; the 0x0407 entry is not considered a match
    // although it shares the primary language.
    EXPECT_EQ(text(0x0807), "neutral");  // no Swiss German and no German without sub-language
    EXPECT_EQ(text(0x040C), "neutral");
    EXPECT_EQ(text(0), "neutral");
    // Asked, then the primary language without sub-language, then neutral, before any other
    // language the module holds (even one listed first).
    EXPECT_EQ(text(0x040C, 8), "francais");
    // 0x0809 reaches this entry through its primary language 0x0009, which the next line asks for
    // directly.
    EXPECT_EQ(text(0x0809, 8), "english");
    EXPECT_EQ(text(0x0009, 8), "english");
    EXPECT_EQ(text(0x0407, 8), "neutral");
    EXPECT_EQ(text(0, 8), "neutral");
    // Without a neutral one, the first language held.
    EXPECT_EQ(text(0x0409, 9), "deutsch");
    // There is no 0x080C, 0x000C or neutral entry under name 9, so the first one listed wins, even
    // though 0x040C shares the primary language with the one asked for.
    EXPECT_EQ(text(0x080C, 9), "deutsch");
    EXPECT_EQ(text(0x040C, 9), "francais");
    // A resource held in one language only is found for any language.
    EXPECT_NE(FindResourceExA(nullptr, RT_DIALOG, MAKEINTRESOURCEA(101), 0x0407), nullptr);

    // The callback must convert to a plain function pointer and so cannot capture; the vector's
    // address travels through the LONG_PTR parameter instead.
    std::vector<WORD> languages;
    EnumResourceLanguagesA(
        nullptr, MAKEINTRESOURCEA(31), MAKEINTRESOURCEA(7),
        [](HMODULE, LPCSTR, LPCSTR, WORD language, LONG_PTR param) {
            // Returning TRUE afterwards asks for the next language; FALSE would end the
            // enumeration.
            reinterpret_cast<std::vector<WORD>*>(param)->push_back(language);
            return TRUE;
        },
        reinterpret_cast<LONG_PTR>(&languages));
    // Languages come in the order the module lists them, not sorted: 0x0407 stands before 0.
    EXPECT_EQ(languages, (std::vector<WORD>{0x0407, 0}));
}

TEST(ResourceLookup, EnumeratesEachNameOnce) {
    std::vector<std::string> names;
    auto collect = [](HMODULE, LPCSTR, LPSTR name, LONG_PTR param) {
        auto* out = reinterpret_cast<std::vector<std::string>*>(param);
        // A numbered name is the number itself in the pointer's place, so it must be recognised
        // before it is treated as text; reading 400 as an address would crash.
        out->push_back(IS_INTRESOURCE(name) ? "#" + std::to_string(reinterpret_cast<uintptr_t>(name)) : name);
        return TRUE;
    };
    EXPECT_TRUE(EnumResourceNamesA(nullptr, RT_BITMAP, collect, reinterpret_cast<LONG_PTR>(&names)));
    EXPECT_EQ(names, (std::vector<std::string>{"#400", "ALPHA"}));
    // The callback appends, so names from the first enumeration would otherwise remain in front.
    names.clear();
    EXPECT_TRUE(EnumResourceNamesA(nullptr, MAKEINTRESOURCEA(31), collect, reinterpret_cast<LONG_PTR>(&names)));
    // Name 7 is held in two languages but is reported once.
    EXPECT_EQ(names, (std::vector<std::string>{"#7", "#8", "#9"}));
    // Passing 0 in place of the vector works only because the callback is not called for a type
    // the module lacks.
    EXPECT_FALSE(EnumResourceNamesA(nullptr, "NONE", collect, 0));
}

// A resource handle counts only if it is an entry of the module asked. Tried here are a pointer to
// a local variable, one a byte past a real entry, and a real entry offered to another module.
TEST(ResourceLookup, ForeignOrStaleHandlesGiveNothing) {
    HRSRC r = FindResourceA(nullptr, MAKEINTRESOURCEA(500), RT_RCDATA);
    ASSERT_NE(r, nullptr);
    int local = 0;
    EXPECT_EQ(LoadResource(nullptr, reinterpret_cast<HRSRC>(&local)), nullptr);
    EXPECT_EQ(SizeofResource(nullptr, reinterpret_cast<HRSRC>(&local)), 0u);
    EXPECT_EQ(LoadResource(nullptr, reinterpret_cast<HRSRC>(reinterpret_cast<char*>(r) + 1)), nullptr);
    HMODULE layer = nullptr;
    // Gets the module that holds FindResourceA from the function's address. The reference count is
    // left alone, so there is no FreeLibrary to pair with it.
    ASSERT_TRUE(
        GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           reinterpret_cast<LPCSTR>(&FindResourceA), &layer));
    EXPECT_EQ(LoadResource(layer, r), nullptr);  // the layer has no resources, and this one is not its
    EXPECT_EQ(FindResourceA(layer, MAKEINTRESOURCEA(500), RT_RCDATA), nullptr);
}

// Reads the template strictly in order: each check also moves the reader, so a line removed or
// swapped shifts all that follow.
TEST(ResourceDialogs, PlainTemplateFieldByField) {
    Loaded d = Load(nullptr, RT_DIALOG, MAKEINTRESOURCEA(101));
    ASSERT_NE(d.data, nullptr);
    Cursor c(d.data, d.size);
    // DS_SETFONT is bit 0x40; with it set, the point size and font name follow the title.
    EXPECT_EQ(c.U32(), 0x80C800C0u);  // the styles given, with DS_SETFONT for the font
    EXPECT_EQ(c.U32(), 0x80u);
    // The number of controls, matched by the three aligned groups below.
    EXPECT_EQ(c.U16(), 3);
    EXPECT_EQ(c.U16(), 10);
    EXPECT_EQ(c.U16(), 20);
    EXPECT_EQ(c.U16(), 200);
    EXPECT_EQ(c.U16(), 100);
    EXPECT_EQ(c.U16(), 0);  // no menu
    EXPECT_EQ(c.U16(), 0);  // no class
    EXPECT_EQ(c.Str(), u"Plain dialog");
    EXPECT_EQ(c.U16(), 8);
    EXPECT_EQ(c.Str(), u"MS Sans Serif");

    // The header ends at offset 78, so two padding bytes are skipped to 80.
    c.Align4();
    EXPECT_EQ(c.U32(), 0x50000001u);
    EXPECT_EQ(c.U32(), 0u);
    EXPECT_EQ(c.U16(), 140);
    EXPECT_EQ(c.U16(), 80);
    EXPECT_EQ(c.U16(), 50);
    EXPECT_EQ(c.U16(), 14);
    EXPECT_EQ(c.U16(), 1);
    // 0xFFFF in the class or title place says that a number follows instead of text.
    EXPECT_EQ(c.U16(), 0xFFFF);
    EXPECT_EQ(c.U16(), 0x80);  // BUTTON
    EXPECT_EQ(c.Str(), u"OK");
    EXPECT_EQ(c.U16(), 0);

    c.Align4();
    EXPECT_EQ(c.U32(), 0x40000003u);
    EXPECT_EQ(c.U32(), 0u);
    for (int v : {4, 4, 20, 20}) EXPECT_EQ(c.U16(), v);
    // This 0xFFFF is the id, -1 cut to 16 bits; the next one is the marker before the class
    // number.
    EXPECT_EQ(c.U16(), 0xFFFF);  // id -1
    EXPECT_EQ(c.U16(), 0xFFFF);
    EXPECT_EQ(c.U16(), 0x82);  // STATIC
    EXPECT_EQ(c.U16(), 0xFFFF);
    EXPECT_EQ(c.U16(), 5);  // the title as a resource number
    EXPECT_EQ(c.U16(), 0);

    c.Align4();
    EXPECT_EQ(c.U32(), 0x40000000u);
    EXPECT_EQ(c.U32(), 0u);
    for (int v : {4, 30, 100, 12}) EXPECT_EQ(c.U16(), v);
    EXPECT_EQ(c.U16(), 1000);
    // This class has no predefined number, so its name is stored as text with no marker before it.
    EXPECT_EQ(c.Str(), u"msctls_trackbar32");
    EXPECT_EQ(c.U16(), 0);  // no title
    EXPECT_EQ(c.U16(), 5);  // the plain layout's data size counts its own word
    EXPECT_EQ(c.U8(), 1);
    EXPECT_EQ(c.U8(), 2);
    EXPECT_EQ(c.U8(), 3);
    // Ending exactly at the size, here 201 bytes, shows that nothing trails the last control and
    // that no padding follows it.
    EXPECT_EQ(c.At(), d.size);
}

TEST(ResourceDialogs, ExtendedTemplateFieldByField) {
    Loaded d = Load(nullptr, RT_DIALOG, "about");
    ASSERT_NE(d.data, nullptr);
    Cursor c(d.data, d.size);
    // Version 1 followed by 0xFFFF marks the extended layout; the plain one has its style in these
    // four bytes.
    EXPECT_EQ(c.U16(), 1);
    EXPECT_EQ(c.U16(), 0xFFFF);
    // The order differs from the plain layout: help id first, then extended style, then style. The
    // controls below follow the same order.
    EXPECT_EQ(c.U32(), 77u);
    EXPECT_EQ(c.U32(), 0u);
    EXPECT_EQ(c.U32(), 0x80C00040u);
    EXPECT_EQ(c.U16(), 1);
    for (int v : {0, 0, 180, 90}) EXPECT_EQ(c.U16(), v);
    EXPECT_EQ(c.U16(), 0xFFFF);
    EXPECT_EQ(c.U16(), 200);
    EXPECT_EQ(c.Str(), u"AboutClass");
    EXPECT_EQ(c.Str(), u"Extended \u00e4");
    // The font has more fields here: point size, weight, italic and character set come before the
    // name.
    EXPECT_EQ(c.U16(), 9);
    EXPECT_EQ(c.U16(), 700);
    EXPECT_EQ(c.U8(), 1);
    EXPECT_EQ(c.U8(), 0);
    EXPECT_EQ(c.Str(), u"Tahoma");

    c.Align4();
    EXPECT_EQ(c.U32(), 9u);
    EXPECT_EQ(c.U32(), 0x200u);
    EXPECT_EQ(c.U32(), 0x40000080u);
    for (int v : {1, 2, 3, 4}) EXPECT_EQ(c.U16(), v);
    EXPECT_EQ(c.U32(), 0x12345u);  // the id takes 32 bits here
    EXPECT_EQ(c.U16(), 0xFFFF);
    EXPECT_EQ(c.U16(), 0x81);  // EDIT
    EXPECT_EQ(c.Str(), u"text");
    EXPECT_EQ(c.U16(), 2);  // the extended layout's data size counts the bytes only
    EXPECT_EQ(c.U8(), 0xAA);
    EXPECT_EQ(c.U8(), 0xBB);
    EXPECT_EQ(c.At(), d.size);
}

// One expected menu item; type and state are compared separately although a plain template stores
// them in one flag word.
struct ItemExpect {
    const char* text;
    UINT id, type, state;
    bool popup;
};

// The counts are asserted first because the loop indexes both lists. A failed assertion leaves
// only this helper, and the calling test goes on.
void ExpectItems(HMENU menu, const std::vector<ItemExpect>& items) {
    const kwplat::res::MenuRecord* m = kwplat::res::MenuOf(menu);
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(m->items.size(), items.size());
    for (size_t i = 0; i < items.size(); ++i) {
        const auto& got = m->items[i];
        EXPECT_EQ(got.text, items[i].text) << i;
        EXPECT_EQ(got.id, items[i].id) << i;
        EXPECT_EQ(got.type, items[i].type) << i;
        EXPECT_EQ(got.state, items[i].state) << i;
        EXPECT_EQ(got.sub != nullptr, items[i].popup) << i;
    }
}

TEST(ResourceMenus, PlainTemplate) {
    HMENU menu = LoadMenuA(nullptr, MAKEINTRESOURCEA(200));
    ASSERT_NE(menu, nullptr);
    // Pop-ups carry no id in a plain template, so 0 is expected. MF_HELP ends up in the type,
    // whereas MF_GRAYED and MF_CHECKED below end up in the state.
    ExpectItems(menu, {{"&File", 0, 0, 0, true}, {"&Help", 900, MF_HELP, 0, false}});
    HMENU file = GetSubMenu(menu, 0);
    ExpectItems(file, {{"&Open\tCtrl+O", 101, 0, 0, false},
                       {"", 0, MFT_SEPARATOR, 0, false},
                       {"Recent", 0, 0, 0, true},
                       {"E&xit", 102, 0, MF_GRAYED, false}});
    // Positions count separators too, so "Recent" is at 2.
    ExpectItems(GetSubMenu(file, 2), {{"One", 111, 0, MF_CHECKED, false}});
    EXPECT_EQ(GetMenuItemCount(menu), 2);
    EXPECT_EQ(GetMenuItemID(menu, 1), 900u);
    EXPECT_EQ(GetMenuItemID(menu, 0), 0xFFFFFFFFu);  // a pop-up
    // Position 2 is past the last item and gives the same answer as a pop-up.
    EXPECT_EQ(GetMenuItemID(menu, 2), 0xFFFFFFFFu);
    EXPECT_EQ(GetSubMenu(menu, 1), nullptr);
    EXPECT_TRUE(DestroyMenu(menu));
    // The handle from GetSubMenu is not owned by the caller: destroying the top menu ends it, and
    // it must not be destroyed separately.
    EXPECT_EQ(GetMenuItemCount(file), -1);  // pop-ups go with their menu
    EXPECT_FALSE(DestroyMenu(menu));
}

TEST(ResourceMenus, ExtendedTemplate) {
    Loaded t = Load(nullptr, RT_MENU, MAKEINTRESOURCEA(201));
    ASSERT_NE(t.data, nullptr);
    HMENU menu = LoadMenuIndirectA(t.data);
    ASSERT_NE(menu, nullptr);
    // In the extended form a pop-up can have an id and a help id, and ids take 32 bits, as 0x10000
    // shows.
    ExpectItems(menu, {{"&Edit", 5, 0, 0, true}, {"Right", 0x10000, MFT_RIGHTJUSTIFY, 0, false}});
    EXPECT_EQ(kwplat::res::MenuOf(menu)->items[0].helpId, 42u);
    ExpectItems(GetSubMenu(menu, 0), {{"Undo", 301, 0, MFS_DEFAULT, false},
                                      {"", 0, MFT_SEPARATOR, 0, false},
                                      {"Radio", 302, MFT_RADIOCHECK, MFS_CHECKED, false}});
    EXPECT_TRUE(kwplat::res::MenuOf(menu)->extended);
    EXPECT_TRUE(DestroyMenu(menu));
}

TEST(ResourceMenus, DamagedTemplatesAreRefused) {
    Loaded t = Load(nullptr, RT_MENU, MAKEINTRESOURCEA(201));
    ASSERT_NE(t.data, nullptr);
    auto* bytes = static_cast<const uint8_t*>(t.data);
    // Every cut of a real template ends inside an item.
    for (size_t n = 0; n < t.size; ++n) EXPECT_EQ(kwplat::res::ParseMenuTemplate(bytes, n), nullptr) << n;
    // Damage is done to a copy, since the original bytes belong to the loaded module.
    std::vector<uint8_t> bad(bytes, bytes + t.size);
    bad[0] = 7;  // unknown version
    EXPECT_EQ(kwplat::res::ParseMenuTemplate(bad.data(), bad.size()), nullptr);
    // A pop-up nested far deeper than any menu is refused rather than followed.
    std::vector<uint8_t> deep = {0, 0, 0, 0};
    // Each six-byte item is a flag word with MF_POPUP, the text "a" and its terminator. As none is
    // closed, each opens inside the one before, giving 1000 levels behind the four-byte plain
    // header.
    for (int i = 0; i < 1000; ++i) deep.insert(deep.end(), {0x10, 0, 'a', 0, 0, 0});
    EXPECT_EQ(kwplat::res::ParseMenuTemplate(deep.data(), deep.size()), nullptr);
}

TEST(ResourceAccelerators, EntriesAsWritten) {
    HACCEL table = LoadAcceleratorsA(nullptr, MAKEINTRESOURCEA(300));
    ASSERT_NE(table, nullptr);
    // A null table asks only for the number of entries; with a buffer, the result is the number
    // copied, so room for 2 gives 2 below.
    ASSERT_EQ(CopyAcceleratorTableA(table, nullptr, 0), 4);
    ACCEL got[4] = {};
    ASSERT_EQ(CopyAcceleratorTableA(table, got, 4), 4);
    // With FVIRTKEY the key is a virtual-key code; without it, a character code, which is why 'a'
    // stays lower case.
    const ACCEL want[] = {
        {FVIRTKEY | FCONTROL, 'O', 101}, {FVIRTKEY, 0x70, 900}, {0, 26, 301}, {FALT | FSHIFT, 'a', 302}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(got[i].fVirt, want[i].fVirt) << i;
        EXPECT_EQ(got[i].key, want[i].key) << i;
        EXPECT_EQ(got[i].cmd, want[i].cmd) << i;
    }
    EXPECT_EQ(CopyAcceleratorTableA(table, got, 2), 2);
    EXPECT_TRUE(DestroyAcceleratorTable(table));
    EXPECT_FALSE(DestroyAcceleratorTable(table));
    EXPECT_EQ(LoadAcceleratorsA(nullptr, MAKEINTRESOURCEA(301)), nullptr);
}

// Returns a value, so it cannot use ASSERT_NE; callers that go on to use a record that may be null
// assert for themselves.
const kwplat::res::ImageRecord* Image(const void* h) {
    const kwplat::res::ImageRecord* rec = kwplat::res::ImageOf(h);
    EXPECT_NE(rec, nullptr);
    return rec;
}

TEST(ResourceImages, BitmapsArePackedDibsBottomUp) {
    HBITMAP rgb = LoadBitmapA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(400));
    ASSERT_NE(rgb, nullptr);
    const auto* rec = Image(rgb);
    ASSERT_NE(rec, nullptr);
    Cursor c(rec->dib.data(), rec->dib.size());
    EXPECT_EQ(c.U32(), 40u);
    EXPECT_EQ(c.U32(), 3u);
    EXPECT_EQ(c.U32(), 2u);  // positive: bottom-up
    EXPECT_EQ(c.U16(), 1);
    EXPECT_EQ(c.U16(), 24);  // opaque pictures take three bytes a pixel
    EXPECT_EQ(c.U32(), 0u);
    // Rows are padded to four bytes: 3 pixels of 3 bytes make 9, stored as 12. Two rows follow the
    // 40-byte header, the bottom one first.
    ASSERT_EQ(rec->dib.size(), 40u + 2 * 12);
    const uint8_t bottom[] = {0xFF, 0xFF, 0xFF, 0, 0, 0, 0x80, 0x80, 0x80, 0, 0, 0};
    const uint8_t top[] = {0, 0, 0xFF, 0, 0xFF, 0, 0xFF, 0, 0, 0, 0, 0};  // red, green, blue as BGR
    EXPECT_EQ(std::memcmp(rec->dib.data() + 40, bottom, 12), 0);
    EXPECT_EQ(std::memcmp(rec->dib.data() + 52, top, 12), 0);
    EXPECT_TRUE(kwplat::res::DestroyImage(rgb));

    HBITMAP alpha = LoadBitmapA(GetModuleHandleA(nullptr), "alpha");
    rec = Image(alpha);
    ASSERT_NE(rec, nullptr);
    ASSERT_EQ(rec->dib.size(), 40u + 2 * 8);
    // Offset 14 of the header holds the bits per pixel; with alpha a pixel takes four bytes, so
    // rows of two need no padding.
    EXPECT_EQ(rec->dib[14], 32);
    const uint8_t pixels[] = {90, 80, 70, 255, 120, 110, 100, 64, 30, 20, 10, 0, 60, 50, 40, 128};
    EXPECT_EQ(std::memcmp(rec->dib.data() + 40, pixels, sizeof pixels), 0);
    EXPECT_TRUE(kwplat::res::DestroyImage(alpha));

    EXPECT_EQ(LoadBitmapA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(401)), nullptr);
    HBITMAP check = LoadBitmapA(nullptr, MAKEINTRESOURCEA(OBM_CHECK));
    ASSERT_NE(check, nullptr);
    EXPECT_EQ(Image(check)->stockId, OBM_CHECK);
    EXPECT_FALSE(kwplat::res::DestroyImage(check));  // system bitmaps are shared
}

TEST(ResourceImages, CursorsAndIconsAreSharedPerResource) {
    HMODULE self = GetModuleHandleA(nullptr);
    HCURSOR cursor = LoadCursorA(self, MAKEINTRESOURCEA(401));
    ASSERT_NE(cursor, nullptr);
    // A second load returns the same handle, so no single caller owns it, and the test does not
    // destroy it.
    EXPECT_EQ(LoadCursorA(self, MAKEINTRESOURCEA(401)), cursor);
    const auto* rec = Image(cursor);
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(rec->kind, ImageKind::Cursor);
    EXPECT_EQ(rec->hotX, 1);
    EXPECT_EQ(rec->hotY, 0);
    // 2 by 2 pixels of 4 bytes. The hot spot is kept in the record and adds nothing to the picture
    // data.
    EXPECT_EQ(rec->dib.size(), 40u + 16);

    HICON icon = LoadIconA(self, MAKEINTRESOURCEA(402));
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(Image(icon)->kind, ImageKind::Icon);
    EXPECT_EQ(Image(icon)->dib.size(), 40u + 24);

    // System cursors and icons come with a null instance, by number only.
    HCURSOR arrow = LoadCursorA(nullptr, IDC_ARROW);
    ASSERT_NE(arrow, nullptr);
    EXPECT_EQ(LoadCursorA(nullptr, IDC_ARROW), arrow);
    EXPECT_EQ(Image(arrow)->stockId, 32512);
    EXPECT_NE(LoadCursorA(nullptr, IDC_SIZEWE), arrow);
    // With a null instance, a number that is no system cursor and a text name are both refused,
    // though the program has resources of its own.
    EXPECT_EQ(LoadCursorA(nullptr, MAKEINTRESOURCEA(5)), nullptr);
    EXPECT_EQ(LoadCursorA(nullptr, "arrow"), nullptr);
    EXPECT_NE(LoadIconA(nullptr, IDI_APPLICATION), nullptr);
    EXPECT_EQ(LoadCursorA(self, MAKEINTRESOURCEA(999)), nullptr);
}

// A static icon control shows the whole picture: full height for an icon made from a picture
// (no mask), the colour half with the mask applied for one in the classic form.
TEST(ResourceImages, StaticIconsDrawWholeWithOrWithoutAMask) {
    HMODULE self = GetModuleHandleA(nullptr);
    HWND frame =
        CreateWindowExA(0, "Static", "", WS_POPUP | WS_VISIBLE, 10, 10, 40, 20, nullptr, nullptr, self, nullptr);
    ASSERT_NE(frame, nullptr);
    // The two controls sit side by side in the frame, at x 0 and x 20, so one read of the frame's
    // pixels covers both.
    HWND plain =
        CreateWindowExA(0, "Static", "", WS_CHILD | WS_VISIBLE | SS_ICON, 0, 0, 16, 16, frame, nullptr, self, nullptr);
    HWND masked =
        CreateWindowExA(0, "Static", "", WS_CHILD | WS_VISIBLE | SS_ICON, 20, 0, 16, 16, frame, nullptr, self, nullptr);
    HICON rgb = LoadIconA(self, MAKEINTRESOURCEA(402));
    HICON withMask = LoadIconA(self, MAKEINTRESOURCEA(403));
    ASSERT_NE(rgb, nullptr);
    ASSERT_NE(withMask, nullptr);
    SendMessageA(plain, STM_SETICON, reinterpret_cast<WPARAM>(rgb), 0);
    SendMessageA(masked, STM_SETICON, reinterpret_cast<WPARAM>(withMask), 0);
    // Paints now; without it the pixels could be read before the icons were drawn.
    UpdateWindow(frame);
    std::vector<uint32_t> px;
    int w = 0, h = 0;
    ASSERT_TRUE(kwplat::WinReadWindowPixels(frame, px, w, h));
    auto at = [&](int x, int y) { return px[static_cast<size_t>(y) * w + x]; };
    // rgb3x2.png: top row red, green, blue; bottom row white, black, grey.
    EXPECT_EQ(at(0, 0), 0xFF0000u);
    EXPECT_EQ(at(2, 0), 0x0000FFu);
    EXPECT_EQ(at(0, 1), 0xFFFFFFu);
    EXPECT_EQ(at(2, 1), 0x808080u);
    // Taken inside the second control but away from its icon, so the masked pixels are compared
    // with what is really painted there and not with an assumed colour.
    const uint32_t background = at(25, 10);
    EXPECT_EQ(at(20, 0), 0xFF0000u);
    EXPECT_EQ(at(21, 0), 0xFFFFFFu);
    EXPECT_EQ(at(20, 1), 0x0000FFu);
    EXPECT_EQ(at(21, 1), background);  // masked out
    EXPECT_EQ(at(20, 2), background);  // the mask rows are not drawn as colours
    // The child controls are destroyed with their frame.
    DestroyWindow(frame);
}

TEST(ResourceImages, ACursorPictureIsTopDownWithStraightAlphaAndItsHotSpot) {
    HCURSOR cursor = LoadCursorA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(401));
    ASSERT_NE(cursor, nullptr);
    kwplat::win::CursorImage image;
    // Each pixel is a word of alpha, red, green, blue from the top byte down. The first expected
    // one, 0x000A141E, has alpha 0 yet keeps its colours; colours multiplied by alpha would have
    // become 0.
    ASSERT_TRUE(kwplat::win::CursorPicture(cursor, image));
    EXPECT_EQ(image.width, 2);
    EXPECT_EQ(image.height, 2);
    EXPECT_EQ(image.hotX, 1);
    EXPECT_EQ(image.hotY, 0);
    // The picture's pixels as its file gives them, first row first.
    EXPECT_EQ(image.argb, (std::vector<uint32_t>{0x000A141E, 0x8028323C, 0xFF46505A, 0x40646E78}));
    // 0 means the cursor is not one of the system's.
    EXPECT_EQ(kwplat::win::SystemCursorId(cursor), 0);
}

TEST(ResourceImages, PackedDibChecks) {
    // Builds a 40-byte bitmap header with the fields a case varies: width at 4, height at 8, bits
    // per pixel at 14, compression at 16, colours used at 32. Planes, at 12, is fixed at 1.
    auto header = [](int32_t w, int32_t h, uint16_t bits, uint32_t compression, uint32_t used) {
        std::vector<uint8_t> d(40, 0);
        auto put32 = [&](size_t at, uint32_t v) { std::memcpy(d.data() + at, &v, 4); };
        put32(0, 40);
        put32(4, uint32_t(w));
        put32(8, uint32_t(h));
        d[12] = 1;
        d[14] = static_cast<uint8_t>(bits);
        put32(16, compression);
        put32(32, used);
        return d;
    };
    // 'extra' counts the bytes behind the header. 3 pixels of 24 bits need 9 bytes, padded to 12,
    // so two rows need 24 and 23 fail. With 8 bits, a used count of 0 means all 256 table entries
    // of 4 bytes. The last case guards the size arithmetic: in 32 bits, 0x7FFFFFFF squared times 4
    // would wrap to 4 and seem to fit.
    struct Case {
        std::vector<uint8_t> head;
        size_t extra;
        bool valid;
    } cases[] = {
        {header(3, 2, 24, 0, 0), 24, true},
        {header(3, 2, 24, 0, 0), 23, false},  // pixels cut short
        {header(3, -2, 24, 0, 0), 24, true},  // top-down
        {header(2, 2, 8, 0, 0), 256 * 4 + 8, true},
        {header(2, 2, 8, 0, 0), 255 * 4 + 8, false},  // colour table cut short
        {header(2, 2, 8, 0, 2), 2 * 4 + 8, true},
        {header(2, 2, 32, 3, 0), 12 + 16, true},  // masks behind the header
        {header(2, 2, 32, 3, 0), 16, false},
        {header(0, 2, 24, 0, 0), 64, false},
        {header(2, 0, 24, 0, 0), 64, false},
        {header(2, 2, 7, 0, 0), 64, false},
        {header(2, 2, 24, 1, 0), 64, false},  // run-length coding is not taken
        {header(0x7FFFFFFF, 0x7FFFFFFF, 32, 0, 0), 64, false},
    };
    // Cases have no text, so failures are reported by index.
    for (size_t i = 0; i < std::size(cases); ++i) {
        std::vector<uint8_t> dib(40 + cases[i].extra, 0);
        std::copy(cases[i].head.begin(), cases[i].head.end(), dib.begin());
        EXPECT_EQ(kwplat::res::IsValidPackedDib(dib.data(), dib.size()), cases[i].valid) << i;
    }
}

// readlink writes no terminator, so the string is built from the returned length; a failure (-1)
// gives an empty path.
std::string SelfPath() {
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf);
    return std::string(buf, n > 0 ? size_t(n) : 0);
}

TEST(ResourceVersion, FixedPartTranslationAndTexts) {
    std::string self = SelfPath();
    // Starts at 1 so that the check for 0 below proves the function wrote to it.
    DWORD handle = 1;
    DWORD size = GetFileVersionInfoSizeA(self.c_str(), &handle);
    ASSERT_GT(size, 0u);
    EXPECT_EQ(handle, 0u);
    std::vector<uint8_t> block(size);
    ASSERT_TRUE(GetFileVersionInfoA(self.c_str(), 0, size, block.data()));

    void* value = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueA(block.data(), "\\", &value, &length));
    ASSERT_EQ(length, sizeof(VS_FIXEDFILEINFO));
    VS_FIXEDFILEINFO fixed;
    // Copied out because the block is a plain byte buffer and the value is not assumed to be
    // aligned for the structure.
    std::memcpy(&fixed, value, sizeof fixed);
    EXPECT_EQ(fixed.dwSignature, 0xFEEF04BDu);
    EXPECT_EQ(fixed.dwFileVersionMS, 0x00040000u);
    // Each half holds two 16-bit numbers: 0x000C and 0x0159 are 12 and 345, which with the upper
    // half make version 4.0.12.345.
    EXPECT_EQ(fixed.dwFileVersionLS, 0x000C0159u);
    EXPECT_EQ(fixed.dwProductVersionMS, 0x00040000u);

    ASSERT_TRUE(VerQueryValueA(block.data(), "\\VarFileInfo\\Translation", &value, &length));
    ASSERT_EQ(length, 4u);
    auto* pair = static_cast<const uint8_t*>(value);
    // The pair of language and code page forms the key used below: 0x0409 and 1200, which is
    // 0x04B0, give "040904B0".
    EXPECT_EQ(pair[0] | pair[1] << 8, 0x0409);
    EXPECT_EQ(pair[2] | pair[3] << 8, 1200);

    struct Text {
        const char* path;
        const char* text;
    } texts[] = {
        {"\\StringFileInfo\\040904B0\\CompanyName", "Example Works"},
        {"\\StringFileInfo\\040904b0\\FileDescription", "Resource test \xC3\xA9"},
        {"\\StringFileInfo\\040904B0\\companyname", "Example Works"},
    };
    // Keeps the pointers returned by each query. They point at memory that must last as long as
    // the block, not at a buffer reused by the next query.
    std::vector<const char*> results;
    for (const Text& t : texts) {
        ASSERT_TRUE(VerQueryValueA(block.data(), t.path, &value, &length)) << t.path;
        EXPECT_STREQ(static_cast<const char*>(value), t.text);
        // The length is in bytes of UTF-8 and includes the terminator, so the two-byte character
        // counts twice.
        EXPECT_EQ(length, std::strlen(t.text) + 1);
        results.push_back(static_cast<const char*>(value));
    }
    EXPECT_STREQ(results[0], "Example Works");  // still intact after later queries
    // One miss at each level: an absent text, an absent language table and an absent top-level
    // entry.
    for (const char* missing :
         {"\\StringFileInfo\\040904B0\\ProductName", "\\StringFileInfo\\04070000\\CompanyName", "\\Nothing"})
        EXPECT_FALSE(VerQueryValueA(block.data(), missing, &value, &length)) << missing;

    // A block too small for the converted texts still answers the binary parts.
    std::vector<uint8_t> small(size);
    // The vector has the full size, but only half is declared. The call still succeeds, and the
    // shortage shows up only when a text is queried.
    ASSERT_TRUE(GetFileVersionInfoA(self.c_str(), 0, size / 2, small.data()));
    EXPECT_TRUE(VerQueryValueA(small.data(), "\\", &value, &length));
    EXPECT_FALSE(VerQueryValueA(small.data(), "\\StringFileInfo\\040904B0\\CompanyName", &value, &length));
    EXPECT_EQ(GetFileVersionInfoSizeA("/nonexistent/file.so", nullptr), 0u);
}

}  // namespace
