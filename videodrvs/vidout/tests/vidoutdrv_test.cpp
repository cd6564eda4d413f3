// The library's exports as the video device manager binds them from the program folder: the
// device table, creation, the output info block and the property page slots.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/module.h"
#include "platform/vfw.h"
#include "videodrvs/vidout/tests/vidouttest.h"
#include "videodrvs/vidout/vidoutdrv.h"

namespace {

// Binds an export by name through an untyped function pointer, as the host does.
template <typename F>
F Bind(HMODULE m, const char* name) {
    return reinterpret_cast<F>(reinterpret_cast<void (*)()>(GetProcAddress(m, name)));
}

struct Exports {
    HMODULE module = nullptr;
    PFN_KwVideoDriver_GetDeviceCount count = nullptr;
    PFN_KwVideoDriver_QueryDeviceInfo query = nullptr;
    PFN_KwVideoDriver_CreateInstance create = nullptr;
    PFN_KwVideoDriver_ResetLangID resetLang = nullptr;
    PFN_KwVideoDriver_SetParentMetric setMetric = nullptr;
};

class VidOutExports : public vidouttest::ComTest {
protected:
    void SetUp() override {
        ComTest::SetUp();
        // Loaded once for the program, as the device manager keeps it while devices exist.
        static HMODULE library = LoadLibraryA(KW_VIDOUTDRV);
        e_.module = library;
        ASSERT_NE(e_.module, nullptr);
        e_.count = Bind<PFN_KwVideoDriver_GetDeviceCount>(e_.module, "KwVideoDriver_GetDeviceCount");
        e_.query = Bind<PFN_KwVideoDriver_QueryDeviceInfo>(e_.module, "KwVideoDriver_QueryDeviceInfo");
        e_.create = Bind<PFN_KwVideoDriver_CreateInstance>(e_.module, "KwVideoDriver_CreateInstance");
        e_.resetLang = Bind<PFN_KwVideoDriver_ResetLangID>(e_.module, "KwVideoDriver_ResetLangID");
        e_.setMetric = Bind<PFN_KwVideoDriver_SetParentMetric>(e_.module, "KwVideoDriver_SetParentMetric");
        ASSERT_TRUE(e_.count && e_.query && e_.create && e_.resetLang && e_.setMetric);
        // Only the exports are visible.
        EXPECT_EQ(GetProcAddress(e_.module, "VidOut_ReservePages"), nullptr);
    }
    IKwVideoOutDevice* Create(int index) {
        void* d = nullptr;
        EXPECT_EQ(e_.create(&d, &IID_IKwVideoOutDevice, index), S_OK);
        return static_cast<IKwVideoOutDevice*>(d);
    }
    Exports e_;
};

std::u16string Text(const WCHAR* w) { return std::u16string(w); }

TEST_F(VidOutExports, DeviceTableRowsAndRefusals) {
    EXPECT_EQ(e_.count(), 3);
    const struct { const char16_t* name; GUID clsid; int flags; } rows[] = {
        {u"OHCI Compliant IEEE 1394/DV", CLSID_KwDVOutDevice, 3},
        {u"Video for Windows Standard", CLSID_KwVfwOutDevice, 0},
        {u"Matrox Digisuite", CLSID_KwDigisuiteOutDevice, 0},
    };
    for (int i = 0; i < 3; ++i) {
        GUID iid{}, clsid{};
        int flags = -1;
        WCHAR name[260];
        ASSERT_EQ(e_.query(&iid, &clsid, &flags, name, 260, i), S_OK);
        EXPECT_EQ(iid, IID_IKwVideoOutDevice);
        EXPECT_EQ(clsid, rows[i].clsid);
        EXPECT_EQ(flags, rows[i].flags);
        EXPECT_EQ(Text(name), rows[i].name);
    }
    // Bad indexes and a name buffer without room write nothing.
    const struct { int index; int chars; } bad[] = {{3, 260}, {-1, 260}, {0, 0}, {1, -5}};
    for (const auto& b : bad) {
        GUID iid, clsid;
        std::memset(&iid, 0xCD, sizeof iid);
        std::memset(&clsid, 0xCD, sizeof clsid);
        int flags = 77;
        WCHAR name[8];
        for (WCHAR& c : name) c = u'#';
        WCHAR guard = u'#';
        EXPECT_EQ(e_.query(&iid, &clsid, &flags, name + 1, b.chars, b.index), E_INVALIDARG) << b.index;
        GUID untouched;
        std::memset(&untouched, 0xCD, sizeof untouched);
        EXPECT_EQ(iid, untouched);
        EXPECT_EQ(clsid, untouched);
        EXPECT_EQ(flags, 77);
        EXPECT_EQ(name[0], guard);  // the character before the buffer
        EXPECT_EQ(name[1], guard);
    }
    // A long name is cut and terminated in the buffer's last character.
    WCHAR shortName[6];
    ASSERT_EQ(e_.query(nullptr, nullptr, nullptr, shortName, 6, 0), S_OK);
    EXPECT_EQ(Text(shortName), u"OHCI ");

    void* d = reinterpret_cast<void*>(1);
    EXPECT_EQ(e_.create(&d, &IID_IKwVideoOutDevice, 2), E_NOTIMPL);
    EXPECT_EQ(d, nullptr);
    EXPECT_EQ(e_.create(&d, &IID_IKwVideoOutDevice, 3), E_INVALIDARG);
    EXPECT_EQ(e_.create(&d, &IID_IKwVideoOutDevice, -1), E_INVALIDARG);
    d = reinterpret_cast<void*>(1);
    EXPECT_EQ(e_.create(&d, &IID_IPropertyPage, 0), E_NOINTERFACE);
    EXPECT_EQ(d, nullptr);
    EXPECT_FALSE(e_.setMetric(nullptr));
}

TEST_F(VidOutExports, OutputInfoAndPropertyPageSlots) {
    for (int index = 0; index < 2; ++index) {
        IKwVideoOutDevice* dev = Create(index);
        ASSERT_NE(dev, nullptr);
        int size = 0;
        EXPECT_EQ(dev->GetOutputInfo(nullptr, nullptr), E_POINTER);
        EXPECT_EQ(dev->GetOutputInfo(nullptr, &size), S_OK);
        EXPECT_EQ(size, 72);
        KwVideoOutInfo info{};
        info.size = 72;
        ASSERT_EQ(dev->GetOutputInfo(&info, nullptr), S_OK);
        EXPECT_EQ(info.size, 72u);
        EXPECT_EQ(info.family, KWVIDEOOUT_FAMILY);
        EXPECT_EQ(info.bitDepth, 24u);
        EXPECT_EQ(info.word48, -1);
        EXPECT_EQ(info.word52, -1);
        if (index == 0) {
            EXPECT_EQ(info.fourCC, KwFourCC('_', 'd', 'v', 'n'));
            EXPECT_EQ(info.width, 720);
            EXPECT_EQ(info.height, 480);
            EXPECT_DOUBLE_EQ(info.pixelAspect, 10.0 / 11.0);
        } else {
            EXPECT_EQ(info.fourCC, KwFourCC('M', 'J', 'P', 'G'));
            EXPECT_EQ(info.height, 486);
            EXPECT_EQ(info.pixelAspect, 0.0);
        }

        EXPECT_EQ(dev->GetPageCount(), 1);
        IPropertyPage* page = reinterpret_cast<IPropertyPage*>(1);
        EXPECT_EQ(dev->GetPropertyPage(1, &page), E_NOINTERFACE);
        page = reinterpret_cast<IPropertyPage*>(1);
        EXPECT_EQ(dev->GetPropertyPage(-1, &page), S_OK);
        EXPECT_EQ(page, nullptr);
        IPropertyPage* a = nullptr;
        IPropertyPage* b = nullptr;
        ASSERT_EQ(dev->GetPropertyPage(0, &a), S_OK);
        ASSERT_EQ(dev->GetPropertyPageLcid(0, &b, 1033), S_OK);
        EXPECT_EQ(a, b);  // made once, kept by the device
        PROPPAGEINFO pi{};
        ASSERT_EQ(a->GetPageInfo(&pi), S_OK);
        EXPECT_EQ(Text(pi.pszTitle), index == 0 ? u"DV (IEEE 1394)" : u"Video for Windows Standard");
        // The library's own help file, beside it, and the size its template makes.
        const std::u16string help = pi.pszHelpFile ? Text(pi.pszHelpFile) : u"";
        EXPECT_TRUE(help.ends_with(u"/Video Hardware Drivers/vidoutdrv.chm")) << std::string(help.begin(), help.end());
        // 260 x 75 dialog units in the pages' 8-point font (7 x 13 pixels a base unit pair).
        EXPECT_EQ(pi.size.cx, 455);
        EXPECT_EQ(pi.size.cy, 121);
        CoTaskMemFree(pi.pszTitle);
        CoTaskMemFree(pi.pszHelpFile);
        a->Release();
        b->Release();

        int delay = -1, maximum = -1;
        EXPECT_EQ(dev->GetOutputDelay(&delay, &maximum), S_OK);
        EXPECT_EQ(delay, index == 0 ? 4 : 0);
        EXPECT_EQ(maximum, index == 0 ? 15 : 0);
        EXPECT_EQ(dev->GetSettingsSize(), index == 0 ? 16 : 20);
        EXPECT_EQ(dev->Release(), 0u);
    }
}

}  // namespace

namespace {

TEST(VidOutPages, ReserveCommitInPlaceAndMove) {
    size_t committed = 0, reserved = 0;
    // A new block: 10,000 bytes committed in whole pages of a 64 KiB reservation.
    BYTE* a = static_cast<BYTE*>(VidOut_ReservePages(nullptr, 10000, 65536, FALSE, &committed, &reserved));
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(committed, 12288u);
    EXPECT_EQ(reserved, 65536u);
    std::memset(a, 0x11, 10000);
    // Covered already: the same block; inside the reservation: committed in place.
    EXPECT_EQ(VidOut_ReservePages(a, 5000, 0, FALSE, &committed, nullptr), a);
    EXPECT_EQ(committed, 12288u);
    EXPECT_EQ(VidOut_ReservePages(a, 40000, 0, FALSE, &committed, &reserved), a);
    EXPECT_EQ(committed, 40960u);
    EXPECT_EQ(reserved, 65536u);
    a[40000 - 1] = 0x22;
    EXPECT_EQ(a[0], 0x11);
    // Beyond the reservation with keep: a new block with the old contents; the old one goes.
    BYTE* b = static_cast<BYTE*>(VidOut_ReservePages(a, 100000, 0, TRUE, &committed, &reserved));
    ASSERT_NE(b, nullptr);
    EXPECT_NE(b, a);
    EXPECT_EQ(reserved, 102400u);  // the reserve below the size is raised to it
    EXPECT_EQ(b[0], 0x11);
    EXPECT_EQ(b[40000 - 1], 0x22);
    // The special size commits the whole reservation.
    BYTE* c = static_cast<BYTE*>(VidOut_ReservePages(nullptr, VIDOUT_COMMIT_ALL, 20000, FALSE, &committed, &reserved));
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(committed, reserved);
    c[committed - 1] = 1;
    VidOut_ReleasePages(b);
    VidOut_ReleasePages(c);
}

}  // namespace
