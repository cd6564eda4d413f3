// The driver manager, the built-in classes and their enumerators, and the MIDI API error
// mapping, over the platform's devices (the virtual pair is always there).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "kernel/engine/drivers/driverscan.h"
#include "kernel/engine/drivers/midi/mididrv.h"
#include "kernel/foundation/errors.h"
#include "kernel/engine/drivers/midi/midiinternal.h"
#include "platform/mmmidi.h"

namespace {

// The mapping is many to one: 1 and 4 both give KWMIDI_E_ALLOCATED, and 8 and 65 both give
// E_UNEXPECTED. A caller that needs the platform's own code must keep the MMRESULT, as the port's
// Open does when it reports a failure.
TEST(MidiErrors, MidiResultsMapToHresults) {
    const std::pair<UINT, HRESULT> table[] = {{0, S_OK},
                                              {1, KWMIDI_E_ALLOCATED},
                                              {4, KWMIDI_E_ALLOCATED},
                                              {2, KWMIDI_E_BADDEVICE},
                                              {6, KWMIDI_E_NODEVICE},
                                              {7, E_OUTOFMEMORY},
                                              {8, E_UNEXPECTED},
                                              {65, E_UNEXPECTED}};
    // The streamed code names the table row that failed, since the loop runs on past a mismatch.
    for (const auto& [mm, hr] : table) EXPECT_EQ(MidiMme_MmResultToHResult(mm), hr) << mm;
}

// Several codes share one sentence: 4, 30 and 72 all read as a device in use, 10 and 68 as one
// that could not be opened. The table pins the exact wording, so a change to the text must be made
// here too.
TEST(MidiErrors, DeviceFailuresAddOneDetailsLine) {
    const std::pair<UINT, const char*> table[] = {
        {4, "The input device Port A is in use by another application."},
        {30, "The input device Port A is in use by another application."},
        {2, "The input device Port A is bad."},
        {6, "The input device driver for Port A does not exist."},
        {7, "The input device Port A could not allocate memory."},
        {10, "The input device Port A could not be opened."},
        {68, "The input device Port A could not be opened."},
        {64, "The input device Port A is not ready."},
        {65, "The input device Port A is already playing."},
        {72, "The input device Port A is in use by another application."}};
    // The details are reset for each row, because lines add up between resets and the count of 1
    // would fail from the second row on.
    for (const auto& [mm, text] : table) {
        KwErrorHandler_DetailsInit();
        MidiMme_AddDeviceErrorDetails(mm, MidiMme_MmResultToHResult(mm), TRUE, "Port A");
        EXPECT_EQ(KwErrorHandler_Details().lineCount, 1u) << mm;
        EXPECT_NE(std::strstr(KwErrorHandler_Details().text, text), nullptr) << mm << ": " << KwErrorHandler_Details().text;
    }
    // A result of 0 adds no line, so a caller may pass on a success without leaving text behind.
    KwErrorHandler_DetailsInit();
    MidiMme_AddDeviceErrorDetails(0, S_OK, FALSE, "Port A");
    EXPECT_EQ(KwErrorHandler_Details().lineCount, 0u);
    KwErrorHandler_DetailsInit();
    // The third argument picks the wording: TRUE above gives "input device", FALSE gives "output
    // device".
    MidiMme_AddDeviceErrorDetails(4, KWMIDI_E_ALLOCATED, FALSE, "Port B");
    EXPECT_NE(std::strstr(KwErrorHandler_Details().text, "The output device Port B"), nullptr);
}

// One unit is 100 ns, so a millisecond counts 10,000: 1234 ms becomes 12,340,000.
TEST(MidiPosition, EveryFormatBecomes100nsUnits) {
    MMTIME t{};
    t.wType = TIME_MS;
    t.u.ms = 1234;
    EXPECT_EQ(MidiMme_PositionToTime(t, 0), 12340000);
    // The formats share one union. Without this clearing, part of the 1234 would stay behind in
    // the hour field and be added to the result.
    t = {};
    t.wType = TIME_SMPTE;
    t.u.smpte.min = 1;
    t.u.smpte.sec = 2;
    t.u.smpte.frame = 15;
    t.u.smpte.fps = 30;
    // One minute is 600,000,000 units, two seconds are 20,000,000 and 15 frames at 30 a second are
    // 5,000,000, together 625,000,000.
    EXPECT_EQ(MidiMme_PositionToTime(t, 0), 625000000);
    t = {};
    t.wType = TIME_TICKS;
    t.u.ticks = 480;  // two quarter notes at 0.5 s
    // A tempo of 0 falls back to the port's default of 500,000 microseconds a quarter note. With
    // 240 ticks to the quarter, 480 ticks are 1,000 ms, or 10,000,000 units.
    EXPECT_EQ(MidiMme_PositionToTime(t, 0), 10000000);
    // A given tempo replaces the default: at half the time for each quarter note, the same 480
    // ticks last 500 ms.
    EXPECT_EQ(MidiMme_PositionToTime(t, 250000), 5000000);
    t.u.ticks = 1;  // 2.08 ms: whole milliseconds
    // The division to milliseconds comes before the scaling to units, so the fraction is dropped:
    // 500,000 / 240,000 is 2, which gives 20,000 and not 20,833.
    EXPECT_EQ(MidiMme_PositionToTime(t, 0), 20000);
    t.wType = 0x4;  // a format the port does not know
    EXPECT_EQ(MidiMme_PositionToTime(t, 0), 0);
}

class MidiDriversTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(KwMIDIDriverManager_Create(nullptr, IID_IKWMIDIDriverManager, reinterpret_cast<void**>(&manager), 0),
                  S_OK);
    }
    void TearDown() override { manager->Release(); }
    // Holds the one reference that SetUp obtained. A fresh manager for each test means that no
    // test sees the classes another one registered.
    IKWMIDIDriverManager* manager = nullptr;
};

TEST_F(MidiDriversTest, TheManagerRefusesOtherInterfaces) {
    // Starts as a non-null pointer, so the check below proves that the refused call cleared it.
    void* out = this;
    EXPECT_EQ(KwMIDIDriverManager_Create(nullptr, IID_IKWMIDIOutPort, &out, 0), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(manager->RegisterDrivers(0), S_FALSE);  // nothing asked for, no plug-ins
}

TEST_F(MidiDriversTest, BuiltInClassesOfferThePlatformsDevices) {
    ASSERT_EQ(manager->RegisterDrivers(KWMIDI_REG_MAPPER | KWMIDI_REG_MME), S_OK);
    IEnumKWMIDIDriverModel* models = nullptr;
    ASSERT_EQ(manager->EnumDriverModels(&models), S_OK);
    EMIDIDRVMODEL got[3] = {};
    ULONG fetched = 0;
    // Asking for more than there is still succeeds as long as something was fetched: three wanted,
    // two delivered, S_OK. S_FALSE comes only from the next call, which finds nothing left.
    EXPECT_EQ(models->Next(3, got, &fetched), S_OK);
    ASSERT_EQ(fetched, 2u);
    EXPECT_EQ(got[0], MIDIDRV_MAPPER);
    EXPECT_EQ(got[1], MIDIDRV_MME);
    EXPECT_EQ(models->Next(1, got, &fetched), S_FALSE);
    EXPECT_EQ(fetched, 0u);
    models->Release();

    IEnumKWMIDIDriverClass* classes = nullptr;
    ASSERT_EQ(manager->EnumDriverClasses(&classes), S_OK);
    IKWMIDIDriverClass* mapper = nullptr;
    IKWMIDIDriverClass* device = nullptr;
    // The order matters: the mapper class comes before the device class, and the checks below rely
    // on it.
    ASSERT_EQ(classes->Next(1, &mapper, nullptr), S_OK);
    ASSERT_EQ(classes->Next(1, &device, nullptr), S_OK);
    classes->Release();
    char name[64];
    mapper->GetName(name, sizeof name);
    EXPECT_STREQ(name, "Windows MIDI Mapper Class");
    // A size of 4 leaves room for three characters and the terminator, so this checks truncation
    // as well as the start of the name.
    device->GetName(name, 4);
    EXPECT_STREQ(name, "MME");
    IUnknown* def = nullptr;
    EXPECT_EQ(device->GetDefaultObject(&def), S_FALSE);
    EXPECT_EQ(def, nullptr);

    // The device class: one port per device, in device order; the mapper: device -1.
    IEnumMIDIOut* outs = nullptr;
    ASSERT_EQ(device->EnumOut(&outs), S_OK);
    ULONG count = 0;
    // The release sits in the loop's step, so each port is given back before Next overwrites the
    // pointer.
    for (IKWMIDIOutPort* p = nullptr; outs->Next(1, &p, nullptr) == S_OK; p->Release()) {
        EXPECT_EQ(p->GetDeviceID(), LONG(count));
        ++count;
    }
    EXPECT_EQ(count, midiOutGetNumDevs());
    outs->Release();
    ASSERT_EQ(mapper->EnumOut(&outs), S_OK);
    IKWMIDIOutPort* mapped = nullptr;
    ASSERT_EQ(outs->Next(1, &mapped, nullptr), S_OK);
    EXPECT_EQ(mapped->GetDeviceID(), -1);
    // Starts as the other model, so a GetModel that wrote nothing would be caught.
    EMIDIDRVMODEL model = MIDIDRV_MME;
    mapped->GetModel(&model);
    EXPECT_EQ(model, MIDIDRV_MAPPER);
    mapped->Release();
    outs->Release();

    // The platform has no input mapper: the mapper class offers no input port.
    IEnumMIDIIn* ins = nullptr;
    // Having no ports is not an error: the enumerator is still created, and its first Next reports
    // the end.
    ASSERT_EQ(mapper->EnumIn(&ins), S_OK);
    IKWMIDIInPort* none = nullptr;
    EXPECT_EQ(ins->Next(1, &none, nullptr), S_FALSE);
    ins->Release();
    mapper->Release();
    device->Release();
}

TEST_F(MidiDriversTest, PortEnumeratorsSkipToTheirEnd) {
    ASSERT_EQ(manager->RegisterDrivers(KWMIDI_REG_MME), S_OK);
    IEnumKWMIDIDriverClass* classes = nullptr;
    ASSERT_EQ(manager->EnumDriverClasses(&classes), S_OK);
    IKWMIDIDriverClass* device = nullptr;
    ASSERT_EQ(classes->Next(1, &device, nullptr), S_OK);
    // Skip tells whether anything is left after the move. The only class has been taken, so even a
    // move of 0 returns S_FALSE.
    EXPECT_EQ(classes->Skip(0), S_FALSE);
    classes->Release();
    IEnumMIDIIn* ins = nullptr;
    ASSERT_EQ(device->EnumIn(&ins), S_OK);
    const ULONG n = midiInGetNumDevs();
    ASSERT_GE(n, 1u);
    // With two ports, Skip(1) leaves one and returns S_OK, and the next Skip(1) reaches the end
    // and returns S_FALSE. With a single port this first step would move nothing, so it is left
    // out.
    if (n > 1) {
        EXPECT_EQ(ins->Skip(n - 1), S_OK);
    }
    EXPECT_EQ(ins->Skip(1), S_FALSE);
    IKWMIDIInPort* none = nullptr;
    ULONG fetched = 5;
    EXPECT_EQ(ins->Next(1, &none, &fetched), S_FALSE);
    EXPECT_EQ(fetched, 0u);
    EXPECT_EQ(ins->Reset(), S_OK);
    EXPECT_EQ(ins->Next(1, &none, &fetched), S_OK);
    none->Release();
    ins->Release();
    device->Release();
}

TEST_F(MidiDriversTest, PortsAreFoundByExactName) {
    ASSERT_EQ(manager->RegisterDrivers(KWMIDI_REG_MAPPER | KWMIDI_REG_MME), S_OK);
    IKWMIDIOutPort* out = nullptr;
    ASSERT_EQ(manager->FindOutPort("Virtual MIDI Out", &out), S_OK);
    char name[64];
    out->GetName(name, sizeof name);
    EXPECT_STREQ(name, "Virtual MIDI Out");
    out->Release();
    // The match is case-sensitive. The pointer still holds the released port here, so the null
    // check shows that a failed search clears it.
    EXPECT_EQ(manager->FindOutPort("virtual midi out", &out), S_FALSE);
    EXPECT_EQ(out, nullptr);
    IKWMIDIInPort* in = nullptr;
    ASSERT_EQ(manager->FindInPort("Virtual MIDI In", &in), S_OK);
    EMIDIDRVMODEL model = MIDIDRV_MAPPER;
    in->GetModel(&model);
    EXPECT_EQ(model, MIDIDRV_MME);
    in->Release();
    // Inputs and outputs are searched apart: an output's name finds no input port.
    EXPECT_EQ(manager->FindInPort("Virtual MIDI Out", &in), S_FALSE);
}

// The plug-in folder holds a class that is no soft synth and a library whose entry point
// faults. Start-up goes on past the fault; the fault is remembered in the settings, so the
// next start does not call it again; a library whose mark a start left behind (that start
// died while loading it) is not loaded either.
TEST_F(MidiDriversTest, AFaultingDriverLibraryIsRememberedAndNotLoadedAgain) {
    // Other tests of this process may have scanned already: count from here, the faulting
    // library's mark taken off as on a machine that never ran it.
    auto calls = [](int mode) {
        // The call counts are read from environment variables of this process; one that is not set
        // yet counts as 0.
        const char* v = std::getenv(mode == 1 ? "KW_TESTMIDIDRIVER_CALLS_1" : "KW_TESTMIDIDRIVER_CALLS_2");
        return v ? std::atoi(v) : 0;
    };
    const int plain = calls(1), faulting = calls(2);
    // Each call plays one program start with a new manager. Only the marks in the settings carry
    // over from one to the next.
    auto start = [] {
        IKWMIDIDriverManager* m = nullptr;
        EXPECT_EQ(KwMIDIDriverManager_Create(nullptr, IID_IKWMIDIDriverManager, reinterpret_cast<void**>(&m), 0), S_OK);
        const HRESULT hr = m->RegisterDrivers(KWMIDI_REG_MME | KWMIDI_REG_SOFTSYNTHS | 0xF00);
        m->Release();
        return hr;
    };
    HKWMETRIC marks = nullptr;
    ASSERT_EQ(KwMetric_Open(&marks, "TREL", 0x04000000, KWDRIVERSCAN_KEY), S_OK);
    // A mark of 0 means that nothing is held against the library.
    KwSetMetricUsingName(marks, KWMIDI_PLUGIN_FOLDER "/testmidi_faulting.so", 0);
    char self[MAX_PATH] = {};
    GetModuleFileNameA(kwf::KernelModule(), self, sizeof self);
    std::string folder(self);
    // Cuts the module's path after its last slash. The stamp is taken from the file's full path,
    // while the marks are stored under the relative name.
    folder.resize(folder.find_last_of('/') + 1);
    folder += KWMIDI_PLUGIN_FOLDER "/";

    EXPECT_EQ(start(), S_OK);
    EXPECT_EQ(calls(2), faulting + 1) << "the faulting entry point was called";
    EXPECT_EQ(calls(1), plain + 1) << "and the scan went on to the next library";
    // The mark is the file's own stamp, which ties it to this very version of the library.
    EXPECT_EQ(KwGetMetricUsingName(marks, KWMIDI_PLUGIN_FOLDER "/testmidi_faulting.so"),
              kwdrv::DriverFileStamp(folder + "testmidi_faulting.so"));
    EXPECT_EQ(KwGetMetricUsingName(marks, KWMIDI_PLUGIN_FOLDER "/testmidi_plain.so"), 0);

    EXPECT_EQ(start(), S_OK);
    EXPECT_EQ(calls(2), faulting + 1) << "the next start leaves it alone";
    EXPECT_EQ(calls(1), plain + 2);

    // Plays a start that died while loading: a mark equal to the file's current stamp is what such
    // a start leaves behind.
    KwSetMetricUsingName(marks, KWMIDI_PLUGIN_FOLDER "/testmidi_plain.so",
                         kwdrv::DriverFileStamp(folder + "testmidi_plain.so"));
    EXPECT_EQ(start(), S_OK);
    EXPECT_EQ(calls(1), plain + 2) << "a library a start died in is not loaded again";
    // A changed file is tried again.
    KwSetMetricUsingName(marks, KWMIDI_PLUGIN_FOLDER "/testmidi_plain.so", 12345);
    // The mark 12345 no longer equals the file's stamp, so it counts as belonging to an older file
    // and the library is loaded once more.
    EXPECT_EQ(start(), S_OK);
    EXPECT_EQ(calls(1), plain + 3);
    KwMetric_Close(marks);
}

}  // namespace
