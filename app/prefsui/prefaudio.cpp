// The Audio page: the device type, the playback buffer, the recording latency, quick fades at
// event edges and the length range of files opened as loops. Its apply reconfigures the
// project's mixer for a new device or buffer and hands the latency to the engine.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "app/prefsui/prefpagehost.h"
#include "app/prefsui/prefsheet.h"
#include "app/prefsui/prefspages.h"
#include "kernel/controls/kwcontrols.h"
#include "kernel/controls/spinner.h"
#include "kernel/controls/trackbar.h"
#include "kernel/engine/drivers/audiodriver.h"
#include "kernel/engine/system/audiosystem.h"
#include "kernel/engine/transport/engineapi.h"
#include "kernel/foundation/msgbox.h"
#include "platform/controls.h"
#include "platform/controls_list.h"
#include "platform/prsht.h"
#include "platform/text.h"

namespace prefs_audio {

// Lets the user edit the audio settings in the sheet's working copy and, at apply, carries them to
// the live record, the mixer and the engine. The page holds references to the offered driver
// models and to the chosen model's output ports, and the combo items refer to these, so models,
// ports and port lists are rebuilt in that order. Handlers note in the context what sort of change
// was made, and Apply picks its steps from those marks. Fields are refreshed with
// ctx->initialising set, which makes WM_COMMAND ignore the notifications this causes.
constexpr LONGLONG kMsTime = 10000;  // 100-ns units in a millisecond
// In milliseconds. The minimum's top is the maximum's top less the gap (300000 - 100 = 299900), so
// there is always room for a maximum above the minimum.
constexpr LONG kLoopMinTop = 299900, kLoopMaxTop = 300000, kLoopGap = 100;
constexpr char kFormatRefused[] = "The device %s does not support the current sample rate or bit depth.";

LONG ClampL(LONG v, LONG lo, LONG hi) {
    return v < lo ? lo : v > hi ? hi : v;
}

// Setting an edit's text sends EN_CHANGE at once, which would otherwise be taken for typing. The
// former flag is restored, not cleared, so a call made while the page is already initialising does
// not end that state early.
void Quietly(PrefsSheetContext* ctx, void (*write)(HWND, PrefsSheetContext*), HWND page) {
    const BOOL saved = ctx->initialising;
    ctx->initialising = TRUE;
    write(page, ctx);
    ctx->initialising = saved;
}

// ---- the device type list (the engine's driver models) ----

// The references the device type list's items stand for (the list's item data points at them).
std::vector<IMixerDriverModel*> g_models;  // the open page's (one sheet at a time)

void ReleaseModels(HWND page) {
    // The list is emptied first, so no item is left pointing at a model that has been released.
    if (HWND combo = GetDlgItem(page, kPrefsIdDeviceType)) SendMessageA(combo, CB_RESETCONTENT, 0, 0);
    for (IMixerDriverModel* m : g_models) m->Release();
    g_models.clear();
}

// The pointer is borrowed from g_models and holds only until the next FillModels or ReleaseModels;
// a caller that needs it longer must add a reference.
IMixerDriverModel* SelectedModel(HWND page) {
    const LRESULT sel = SendDlgItemMessageA(page, kPrefsIdDeviceType, CB_GETCURSEL, 0, 0);
    return sel < 0 ? nullptr
                   : reinterpret_cast<IMixerDriverModel*>(SendDlgItemMessageA(page, kPrefsIdDeviceType, CB_GETITEMDATA, sel, 0));
}

LONG ModelId(IMixerDriverModel* m) {
    AUDIODRVMODEL id{};
    m->GetModel(&id);
    return static_cast<LONG>(id);
}

// The model is one device (not a whole driver class): its own interface, one reference.
IKWAudioDevice* DeviceOf(IMixerDriverModel* m) {
    IKWAudioDevice* device = nullptr;
    // A null model and a whole driver class both give null. A device that is returned must be
    // released by the caller.
    if (!m || FAILED(m->QueryAudioInterface(IID_IKWAudioDevice, reinterpret_cast<void**>(&device)))) return nullptr;
    return device;
}

// The stored hardware settings of a model: a driver class stores them per port when it lets go
// of its devices and reads them back when it takes them; a single device ends and begins its
// use. A driver that keeps none (E_NOTIMPL) counts as done; no model at all answers 1.
HRESULT DriverSettings(IMixerDriverModel* m, bool save) {
    // S_FALSE passes a FAILED test as success, so changing the device works even when there was no
    // earlier model.
    if (!m) return S_FALSE;
    HRESULT hr = S_FALSE;
    if (IKWAudioDevice* device = DeviceOf(m)) {
        // Saving lets go of the device and loading takes it again, so the two calls belong in
        // pairs around whatever happens between them.
        hr = save ? device->Unacquire() : device->Acquire();
        device->Release();
    } else {
        IKWAudioDriverClass* driverClass = nullptr;
        if (SUCCEEDED(m->QueryAudioInterface(IID_IKWAudioDriverClass, reinterpret_cast<void**>(&driverClass))) &&
            driverClass) {
            hr = save ? driverClass->ReleaseDevices() : driverClass->AcquireDevices();
            driverClass->Release();
        }
    }
    return hr == E_NOTIMPL ? S_OK : hr;
}

// Which models the project's mixer can use: the surround mapper only for a 5.1 project whose
// mixers are made surround (bit 0x100), the sound mapper only otherwise.
bool Admitted(LONG id, const AppPrefs* p) {
    const tKWPREFSAPPLYHOOKS* hooks = Prefs_GetApplyHooks();
    // Both conditions are needed: with bit 0x100 set but a project type other than 2, or no hook
    // to ask, the surround mapper is hidden and the sound mapper offered.
    const bool surround = (p->mixerAudioCreationFlags & 0x100) && hooks->projectMixerType &&
                          hooks->projectMixerType() == 2;
    return surround ? id != AUDIODRV_SOUNDMAPPER : id != AUDIODRV_SURROUND;
}

// The driver models keep the names the settings store and compare; the list shows what each
// is on this system, where the stored name names another system's part.
const char* ShownModelName(const char* name) {
    static const struct {
        const char* stored;
        const char* shown;
    } kShown[] = {
        {"Microsoft Sound Mapper", "Default sound device (ALSA)"},
        {"Windows Classic Wave Driver", "ALSA wave driver"},
    };
    // Only an exact name is translated. The result is for display; stored names and comparisons
    // keep using the model's own name.
    for (const auto& s : kShown)
        if (!std::strcmp(name, s.stored)) return s.shown;
    return name;
}

void FillModels(HWND page, const AppPrefs* p) {
    // The selection made below comes from the record, so a choice not yet stored there is lost by
    // this rebuild.
    ReleaseModels(page);
    HWND combo = GetDlgItem(page, kPrefsIdDeviceType);
    IEnumDriverModel* models = nullptr;
    if (FAILED(Mixer_EnumDriverModels(&models)) || !models) return;
    LRESULT exact = -1, sameId = -1;
    IMixerDriverModel* m = nullptr;
    ULONG fetched = 0;
    while (models->Next(1, &m, &fetched) == S_OK && fetched == 1) {
        char name[260] = {};
        m->GetName(name, sizeof name);
        const LONG id = ModelId(m);
        if (!Admitted(id, p)) {
            // A model left out is released here; an admitted one passes its enumeration reference
            // to g_models.
            m->Release();
            continue;
        }
        g_models.push_back(m);
        const LRESULT i = SendMessageA(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(ShownModelName(name)));
        SendMessageA(combo, CB_SETITEMDATA, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(m));
        if (id == p->mixerDriverModel) {
            // The first model matching both id and name wins. Failing that, the last one with the
            // same id is used: with that id at items 1 and 3 and neither name matching, item 3 is
            // selected. If no id matches, item 0 is.
            if (exact < 0 && !std::strcmp(name, p->mixerDriverModelName)) exact = i;
            sameId = i;
        }
    }
    models->Release();
    SendMessageA(combo, CB_SETCURSEL, static_cast<WPARAM>(exact >= 0 ? exact : sameId >= 0 ? sameId : 0), 0);
}

// ---- the output ports of the chosen model and the three default-device lists ----

struct PortRecord {
    IMixerDriverModel* model;  // one reference
    LONG modelId;
    // Counted from 0 and passed back to the model's GetPortName, so it must follow the enumeration
    // order exactly.
    LONG number;  // the index in the model's output-port enumeration
    char name[260];   // the port's own name: what the settings store and compare
    char shown[260];  // what the lists show (the wave mapper by the device it plays to)
};
// SelectedPort returns pointers into this vector, so a rebuild makes them invalid.
std::vector<PortRecord> g_ports;  // the open page's (one sheet at a time)

void ReleasePorts() {
    for (PortRecord& r : g_ports) r.model->Release();
    g_ports.clear();
}

void RebuildPorts(HWND page, const AppPrefs* p) {
    ReleasePorts();
    IMixerDriverModel* m = SelectedModel(page);
    if (!m) return;
    const LONG id = ModelId(m);
    // The surround mapper gets a single record with empty names in place of an enumeration, which
    // also leaves the port lists disabled for want of a second entry.
    if ((p->mixerAudioCreationFlags & 0x100) && id == AUDIODRV_SURROUND) {
        m->AddRef();
        g_ports.push_back(PortRecord{m, id, 0, {}, {}});
        return;
    }
    IEnumKWAudioOutPort* ports = nullptr;
    if (FAILED(m->EnumOutPorts(&ports)) || !ports) return;
    IKWAudioOutPort* port = nullptr;
    ULONG fetched = 0;
    for (LONG n = 0; ports->Next(1, &port, &fetched) == S_OK && fetched == 1; ++n) {
        PortRecord r{m, id, n, {}, {}};
        port->GetName(r.name, sizeof r.name);
        // Without a display name for the port, the list shows the port's own name.
        if (!KwWaveMapper_GetDisplayName(r.name, FALSE, r.shown, sizeof r.shown))
            lstrcpynA(r.shown, r.name, sizeof r.shown);
        port->Release();
        // Each record holds its own reference, so its model stays alive when FillModels drops the
        // ones in g_models before the ports are rebuilt.
        m->AddRef();
        g_ports.push_back(r);
    }
    ports->Release();
}

// Pairs a combo with the two record fields it edits, so that one piece of code serves all three
// lists.
struct DefaultList {
    int id;
    LONG AppPrefs::*port;
    char (AppPrefs::*label)[260];
};
const DefaultList kDefaultLists[] = {
    {kPrefsIdDefaultPort, &AppPrefs::defaultMasterPort, &AppPrefs::defaultMasterPortLabel},
    {kPrefsIdRearPort, &AppPrefs::defaultRearSurroundPort, &AppPrefs::defaultRearSurround},
    {kPrefsIdCenterPort, &AppPrefs::defaultCenterLFEPort, &AppPrefs::defaultCenterLFE},
};

void FillPortLists(HWND page, const AppPrefs* p) {
    for (const DefaultList& l : kDefaultLists) {
        HWND combo = GetDlgItem(page, l.id);
        SendMessageA(combo, CB_RESETCONTENT, 0, 0);
        LRESULT named = -1, first = -1;
        for (std::size_t i = 0; i < g_ports.size(); ++i) {
            const PortRecord& r = g_ports[i];
            const LRESULT item = SendMessageA(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(r.shown));
            // The item carries an index into g_ports, so the lists must be refilled whenever
            // g_ports is rebuilt.
            SendMessageA(combo, CB_SETITEMDATA, static_cast<WPARAM>(item), static_cast<LPARAM>(i));
            // A port of a model other than the record's is listed but not preselected.
            if (r.modelId != p->mixerDriverModel) continue;
            if (first < 0) first = item;
            if (named < 0 && !std::strcmp(r.name, p->*l.label)) named = item;
        }
        // The stored name wins, then the model's first port. If neither exists the index is -1,
        // which clears the selection.
        SendMessageA(combo, CB_SETCURSEL, static_cast<WPARAM>(named >= 0 ? named : first), 0);
        EnableWindow(combo, g_ports.size() >= 2);
    }
}

const PortRecord* SelectedPort(HWND page, int list) {
    const LRESULT sel = SendDlgItemMessageA(page, list, CB_GETCURSEL, 0, 0);
    if (sel < 0) return nullptr;
    // An error result of -1 becomes a huge unsigned index and fails the range check below.
    const auto i = static_cast<std::size_t>(SendDlgItemMessageA(page, list, CB_GETITEMDATA, static_cast<WPARAM>(sel), 0));
    return i < g_ports.size() ? &g_ports[i] : nullptr;
}

// ---- the fields ----

// The playback buffer in ten-millisecond steps. The ASIO driver keeps its own buffer: the
// controls are disabled, and a single ASIO device shows its own time in milliseconds.
void ShowBuffer(HWND page, PrefsSheetContext* ctx) {
    IMixerDriverModel* m = SelectedModel(page);
    const bool asio = m && ModelId(m) == AUDIODRV_ASIO;
    LONGLONG time = ctx->working->playbackBuffer;
    // Milliseconds per trackbar step: 10 normally, 1 when a single ASIO device reports its own
    // time. If that query fails, the stored time is shown in steps of 10.
    LONG unit = 10;
    if (asio) {
        if (IKWAudioDevice* device = DeviceOf(m)) {
            KWNANOTIME own = 0;
            if (SUCCEEDED(device->GetBufferTime(&own))) {
                time = own;
                unit = 1;
            }
            device->Release();
        }
    }
    // A stored 2500000 is 250 ms, which gives step 25 and the text 0.25. An ASIO time of 110000
    // with unit 1 gives step 11 and the text 0.011.
    const LONG position = static_cast<LONG>(time / kMsTime / unit);
    HWND bar = GetDlgItem(page, kPrefsIdBufferBar);
    // The range is 10 to 1000 ms in either unit: steps 1 to 100, or 10 to 1000.
    SendMessageA(bar, KWCM_SETRANGE, FALSE, MAKELONG(10 / unit, 1000 / unit));
    SendMessageA(bar, KWCM_SETDEFPOS, 0, static_cast<LPARAM>(Prefs_GetDefaults()->playbackBuffer / kMsTime / unit));
    SendMessageA(bar, KWCM_SETPOS, TRUE, position);
    char text[32];
    if (unit == 1)
        std::snprintf(text, sizeof text, "%.3f", position * 0.001);
    else
        std::snprintf(text, sizeof text, "%.2f", position * 0.01);  // shown in seconds
    SetDlgItemTextA(page, kPrefsIdBufferText, text);
    for (int id : {kPrefsIdBufferBar, kPrefsIdBufferText, kPrefsIdBufferCaption}) EnableWindow(GetDlgItem(page, id), !asio);
}

void ShowLatency(HWND page, PrefsSheetContext* ctx) {
    const BOOL automatic = ctx->working->autoRecordLatency;
    CheckDlgButton(page, kPrefsIdAutoLatency, automatic ? BST_CHECKED : BST_UNCHECKED);
    HWND bar = GetDlgItem(page, kPrefsIdLatencyBar);
    // The two bounds travel as 16-bit halves of one value; the cast keeps -1000 from spilling its
    // sign bits into the upper half.
    SendMessageA(bar, KWCM_SETRANGE, FALSE, MAKELONG(static_cast<WORD>(-1000), 1000));
    const LONG ms = static_cast<LONG>(ctx->working->recordLatencyBias / kMsTime);
    SendMessageA(bar, KWCM_SETPOS, TRUE, ms);
    // The last argument asks for a signed number, because the latency can be negative.
    SetDlgItemInt(page, kPrefsIdLatencyText, static_cast<UINT>(ms), TRUE);
    for (int id : {kPrefsIdLatencyBar, kPrefsIdLatencyText, 1504}) EnableWindow(GetDlgItem(page, id), !automatic);
}

void ShowSeconds(HWND page, int id, LONG ms) {
    char text[32];
    // Shown to a tenth of a second: 500 gives 0.5, and 1230 gives 1.2.
    std::snprintf(text, sizeof text, "%.1f", ms * 0.001);
    SetDlgItemTextA(page, id, text);
}

void ShowFields(HWND page, PrefsSheetContext* ctx) {
    const AppPrefs* p = ctx->working;
    ShowBuffer(page, ctx);
    ShowLatency(page, ctx);
    CheckDlgButton(page, kPrefsIdQuickFade, p->quickFadeEventEdges ? BST_CHECKED : BST_UNCHECKED);
    SetDlgItemInt(page, kPrefsIdQuickFadeTime, static_cast<UINT>(p->quickFadeTime / kMsTime), FALSE);
    ShowSeconds(page, kPrefsIdLoopMin, p->loopOpenMinimum);
    ShowSeconds(page, kPrefsIdLoopMax, p->loopOpenMaximum);
}

// For a change within the same set of models: the device type list and its references stay, and
// only what depends on the selected model is rebuilt.
void ShowDevice(HWND page, PrefsSheetContext* ctx) {
    RebuildPorts(page, ctx->working);
    FillPortLists(page, ctx->working);
    ShowBuffer(page, ctx);
}

// The order is needed: the ports come from the model selected by FillModels, and the lists are
// filled from those ports. Only the fields need quieting, since CB_SETCURSEL sends no
// CBN_SELCHANGE.
void Refresh(HWND page, PrefsSheetContext* ctx) {
    FillModels(page, ctx->working);
    RebuildPorts(page, ctx->working);
    FillPortLists(page, ctx->working);
    Quietly(ctx, ShowFields, page);
}

// A default-device list's choice: its port and the port's name as the model gives it; a port of
// another model makes that model the device.
void OnDefaultPort(HWND page, PrefsSheetContext* ctx, const DefaultList& l) {
    const PortRecord* r = SelectedPort(page, l.id);
    if (!r) return;
    AppPrefs* p = ctx->working;
    p->*l.port = r->number;
    char name[260] = {};
    // The label comes from the model by port number. It is what FillPortLists later compares with
    // the port names to find the selection again.
    r->model->GetPortName(r->number, FALSE, name, sizeof name);
    lstrcpynA(p->*l.label, name, sizeof name);
    if (r->modelId != p->mixerDriverModel) {
        p->mixerDriverModel = r->modelId;
        ctx->deviceChanged = TRUE;
    }
    PrefsPage_MarkChanged(page);
}

// A new device type: the old model's hardware settings are stored and the new one's read; a
// model whose settings cannot be read is given up and the old one stays.
void OnDriverModel(HWND page, PrefsSheetContext* ctx) {
    IMixerDriverModel* chosen = SelectedModel(page);
    if (!chosen) return;
    // The combo already shows the new model, but the port records still belong to the old one, so
    // the old model is reached through them. With no port selected there is no previous model to
    // store.
    const PortRecord* before = SelectedPort(page, kPrefsIdDefaultPort);
    IMixerDriverModel* previous = before ? before->model : nullptr;
    if (previous) previous->AddRef();  // the records are rebuilt below
    // Drops the extra reference on each way out, including the early returns.
    struct Hold {
        IMixerDriverModel* m;
        ~Hold() {
            if (m) m->Release();
        }
    } hold{previous};
    if (FAILED(DriverSettings(previous, true))) return;
    AppPrefs* p = ctx->working;
    if (FAILED(DriverSettings(chosen, false))) {
        // Undoes the store step by giving the old model its devices back. The working copy has not
        // been changed yet, so refilling the list selects the old model again. The refill also
        // releases the chosen model's listed reference, so that pointer must not be used
        // afterwards.
        DriverSettings(previous, false);
        Quietly(ctx, [](HWND pg, PrefsSheetContext* c) { FillModels(pg, c->working); }, page);
        return;
    }
    char name[260] = {};
    chosen->GetName(name, sizeof name);
    p->mixerDriverModel = ModelId(chosen);
    lstrcpynA(p->mixerDriverModelName, name, sizeof p->mixerDriverModelName);
    const AppPrefs* live = ctx->live;
    // Going back to the model in use brings back its live port numbers; any other model starts
    // with port 0, since port numbers mean something only within one model.
    const bool same = p->mixerDriverModel == live->mixerDriverModel && !std::strcmp(name, live->mixerDriverModelName);
    p->defaultMasterPort = same ? live->defaultMasterPort : 0;
    p->defaultRearSurroundPort = same ? live->defaultRearSurroundPort : 0;
    p->defaultCenterLFEPort = same ? live->defaultCenterLFEPort : 0;
    p->defaultRecordPort = same ? live->defaultRecordPort : 0;
    // The labels must be in place before ShowDevice, which selects the ports by name.
    for (const DefaultList& l : kDefaultLists) {
        char label[260] = {};
        chosen->GetPortName(p->*l.port, FALSE, label, sizeof label);
        lstrcpynA(p->*l.label, label, sizeof label);
    }
    Quietly(ctx, ShowDevice, page);
    ctx->deviceChanged = TRUE;
    PrefsPage_MarkChanged(page);
    // The lists may have fallen back to a first port, so what they now show is stored as the
    // choice. A list without a selection leaves its fields alone.
    for (const DefaultList& l : kDefaultLists) OnDefaultPort(page, ctx, l);
}

// The driver's own property dialog, with its hardware settings stored before and read after.
void OnAdvanced(HWND page, PrefsSheetContext* ctx) {
    IMixerDriverModel* m = SelectedModel(page);
    if (!m) return;
    DriverSettings(m, true);
    IUnknown* object = nullptr;
    if (IKWAudioDevice* device = DeviceOf(m)) {
        // The device's reference passes to object, so the single Release below serves both the
        // device and the driver class.
        object = device;
    } else if (FAILED(m->QueryAudioInterface(IID_IKWAudioDriverClass, reinterpret_cast<void**>(&object)))) {
        object = nullptr;
    }
    if (object) {
        Prefs_DevicePropertiesDlg(page, 0, object);
        object->Release();
    }
    DriverSettings(m, false);
    // The ports and the buffer time are read again, as the driver's dialog has run since they were
    // last shown.
    Quietly(ctx, ShowDevice, page);
}

LONG ReadSecondsAsMs(HWND page, int id) {
    char text[64] = {};
    GetDlgItemTextA(page, id, text, sizeof text);
    // Adding a half rounds to the nearest millisecond: "2.5" gives 2500. Text without a number
    // gives 0, which the caller's clamp then brings into range.
    return static_cast<LONG>(std::strtod(text, nullptr) * 1000.0 + 0.5);
}

// The extra mark makes Apply run the step that carries the working copy into the live record.
void MarkAudio(HWND page, PrefsSheetContext* ctx) {
    ctx->audioPrefsChanged = TRUE;
    PrefsPage_MarkChanged(page);
}

// The loop range's fields: typing stores the clamped value; leaving also pulls the other bound.
void OnLoopField(HWND page, PrefsSheetContext* ctx, bool minimum, bool leaving) {
    AppPrefs* p = ctx->working;
    // Each bound is held to its own range first: "400" typed as the maximum becomes 300000, and
    // "0" becomes 100.
    const LONG typed = minimum ? ClampL(ReadSecondsAsMs(page, kPrefsIdLoopMin), 0, kLoopMinTop)
                               : ClampL(ReadSecondsAsMs(page, kPrefsIdLoopMax), kLoopGap, kLoopMaxTop);
    LONG& field = minimum ? p->loopOpenMinimum : p->loopOpenMaximum;
    if (field != typed) {
        field = typed;
        MarkAudio(page, ctx);
    }
    // While the user is typing, the other bound is left alone; otherwise the "3" of a maximum
    // meant to be "30" would already pull the minimum down.
    if (!leaving) return;
    const BOOL saved = ctx->initialising;
    ctx->initialising = TRUE;
    if (minimum) {
        ShowSeconds(page, kPrefsIdLoopMin, p->loopOpenMinimum);
        // With both bounds at 30000, leaving the minimum raises the maximum to 30100. The minimum
        // is at most 299900, so the lower limit passed here never exceeds the upper one.
        p->loopOpenMaximum = ClampL(p->loopOpenMaximum, p->loopOpenMinimum + kLoopGap, kLoopMaxTop);
        ShowSeconds(page, kPrefsIdLoopMax, p->loopOpenMaximum);
    } else {
        ShowSeconds(page, kPrefsIdLoopMax, p->loopOpenMaximum);
        // Leaving a maximum of 400 with the minimum at 500 lowers the minimum to 300. The maximum
        // is at least 100, so the result cannot fall below 0.
        if (p->loopOpenMinimum > p->loopOpenMaximum - kLoopGap) p->loopOpenMinimum = p->loopOpenMaximum - kLoopGap;
        ShowSeconds(page, kPrefsIdLoopMin, p->loopOpenMinimum);
    }
    ctx->initialising = saved;
}

void OnQuickFadeTime(HWND page, PrefsSheetContext* ctx, bool leaving) {
    char text[32] = {};
    GetDlgItemTextA(page, kPrefsIdQuickFadeTime, text, sizeof text);
    // Empty text reads as 0, which is allowed here, and "2500" is cut to 2000.
    const LONG ms = ClampL(std::strtol(text, nullptr, 10), 0, 2000);
    // Compared in whole milliseconds, so leaving the field untouched does not drop a finer stored
    // fraction or mark a change.
    if (ms != ctx->working->quickFadeTime / kMsTime) {
        ctx->working->quickFadeTime = ms * kMsTime;
        MarkAudio(page, ctx);
    }
    if (leaving) {
        const BOOL saved = ctx->initialising;
        ctx->initialising = TRUE;
        // The clamped value replaces the text only on leaving, so typing is not interrupted.
        SetDlgItemInt(page, kPrefsIdQuickFadeTime, static_cast<UINT>(ms), FALSE);
        ctx->initialising = saved;
    }
}

void OnScroll(HWND page, PrefsSheetContext* ctx, int code, HWND bar) {
    AppPrefs* p = ctx->working;
    if (bar == GetDlgItem(page, kPrefsIdBufferBar)) {
        const int position = Trackbar_DefScrollProc(0, code, bar, 1, 5);
        char text[32];
        std::snprintf(text, sizeof text, "%.2f", position * 0.01);
        SetDlgItemTextA(page, kPrefsIdBufferText, text);
        // Step 25 becomes 2500000, the reverse of the division in ShowBuffer. The bar is disabled
        // for ASIO, so a step here means ten milliseconds.
        p->playbackBuffer = static_cast<LONGLONG>(position) * 100000;  // ten milliseconds a step
        // Derived from the value just stored, so it must follow that line: a buffer of 2500000
        // with a multiplier of 3 gives 3750000. RestoreDefaults uses the same formula.
        p->mixerStreamBuffer = p->playbackBuffer * static_cast<LONGLONG>(p->mixerCircbufMultiplier) / 2;
        ctx->bufferChanged = TRUE;
        PrefsPage_MarkChanged(page);
    } else if (bar == GetDlgItem(page, kPrefsIdLatencyBar)) {
        const int ms = Trackbar_DefScrollProc(0, code, bar, 1, 10);
        SetDlgItemInt(page, kPrefsIdLatencyText, static_cast<UINT>(ms), TRUE);
        p->recordLatencyBias = static_cast<LONGLONG>(ms) * kMsTime;
        ctx->latencyChanged = TRUE;  // handed to the engine at apply, without a whole apply
        // Tells the sheet that there is something to apply without setting ctx->audioPrefsChanged.
        SendMessageA(GetParent(page), PSM_CHANGED, reinterpret_cast<WPARAM>(page), 0);
    }
}

// The three spinners: quick fade milliseconds, and the loop bounds in milliseconds.
void OnSpin(HWND page, PrefsSheetContext* ctx, int code, HWND spinner) {
    AppPrefs* p = ctx->working;
    const int id = GetDlgCtrlID(spinner);
    if (id == kPrefsIdQuickFadeSpin) {
        const LONG stored = static_cast<LONG>(p->quickFadeTime / kMsTime);
        // The spinner does not go below 1, although 0 can be typed; a stored 0 moves to at least 1
        // on the first spin.
        const LONG ms = ClampL(Spinner_DefScrollProc(WM_VSCROLL, code, spinner, 1, 2, stored), 1, 2000);
        if (ms == stored) return;
        p->quickFadeTime = ms * kMsTime;
        // The edits show what was stored, so the record is changed first and the fields are
        // written from it.
        Quietly(ctx, ShowFields, page);
        MarkAudio(page, ctx);
    } else if (id == kPrefsIdLoopMinSpin || id == kPrefsIdLoopMaxSpin) {
        const bool minimum = id == kPrefsIdLoopMinSpin;
        LONG& field = minimum ? p->loopOpenMinimum : p->loopOpenMaximum;
        const LONG ms = minimum ? ClampL(Spinner_DefScrollProc(WM_VSCROLL, code, spinner, 100, 1000, field), 0, kLoopMinTop)
                                : ClampL(Spinner_DefScrollProc(WM_VSCROLL, code, spinner, 100, 1000, field), kLoopGap, kLoopMaxTop);
        // A bound already at its limit gives the same value again, and the other bound and the
        // changed marks are then left alone.
        if (ms == field) return;
        field = ms;
        if (minimum)
            p->loopOpenMaximum = ClampL(p->loopOpenMaximum, p->loopOpenMinimum + kLoopGap, kLoopMaxTop);
        else if (p->loopOpenMinimum > p->loopOpenMaximum - kLoopGap)
            p->loopOpenMinimum = p->loopOpenMaximum - kLoopGap;
        Quietly(ctx, ShowFields, page);
        MarkAudio(page, ctx);
    }
}

// Restores more than the page displays, including the record path, the record port and the
// circular buffer multiplier.
void RestoreDefaults(HWND page, PrefsSheetContext* ctx) {
    AppPrefs* p = ctx->working;
    const AppPrefs* d = Prefs_GetDefaults();
    p->playbackBuffer = d->playbackBuffer;
    p->mixerCircbufMultiplier = d->mixerCircbufMultiplier;
    p->keepAudioPortsOpen = d->keepAudioPortsOpen;
    p->setting10244 = d->setting10244;
    std::memcpy(p->recordPath, d->recordPath, sizeof p->recordPath);
    p->mixerDriverModel = d->mixerDriverModel;
    p->defaultRecordPort = d->defaultRecordPort;
    std::memcpy(p->defaultRecordPortLabel, d->defaultRecordPortLabel, sizeof p->defaultRecordPortLabel);
    p->defaultMasterPort = d->defaultMasterPort;
    std::memcpy(p->defaultMasterPortLabel, d->defaultMasterPortLabel, sizeof p->defaultMasterPortLabel);
    p->defaultRearSurroundPort = d->defaultRearSurroundPort;
    std::memcpy(p->defaultRearSurround, d->defaultRearSurround, sizeof p->defaultRearSurround);
    p->defaultCenterLFEPort = d->defaultCenterLFEPort;
    std::memcpy(p->defaultCenterLFE, d->defaultCenterLFE, sizeof p->defaultCenterLFE);
    p->quickFadeEventEdges = d->quickFadeEventEdges;
    p->quickFadeTime = d->quickFadeTime;
    p->loopOpenMinimum = d->loopOpenMinimum;
    p->loopOpenMaximum = d->loopOpenMaximum;
    // Recomputed after both of its inputs have been restored, so that it agrees with them.
    p->mixerStreamBuffer = p->playbackBuffer * static_cast<LONGLONG>(p->mixerCircbufMultiplier) / 2;
    // Validation runs before the refresh, so the controls show the values as validated.
    Prefs_ValidateFromPage(p);
    Refresh(page, ctx);
    // Set without comparing the old and new device, so the next apply reconfigures the mixer in
    // any case.
    ctx->deviceChanged = TRUE;
    MarkAudio(page, ctx);
}

// A single device that cannot play the project's sample rate or bit depth is named in a
// warning; it becomes the device all the same (the project's format may change next).
void WarnOnFormat(HWND page, IMixerDriverModel* m) {
    const tKWPREFSAPPLYHOOKS* hooks = Prefs_GetApplyHooks();
    WAVEFORMATEX format{};
    // With no hook, or no format from it, there is nothing to check against and no warning is
    // shown.
    if (!hooks->projectDeviceFormat || !hooks->projectDeviceFormat(&format)) return;
    IKWAudioDevice* device = DeviceOf(m);
    // A whole driver class is not one device, so it is not checked.
    if (!device) return;
    if (FAILED(device->CheckFormat(&format, FALSE))) {
        char name[260] = {};
        device->GetName(name, sizeof name);
        KwMsgBox(page, MB_ICONEXCLAMATION, kFormatRefused, name);
    }
    device->Release();
}

void Apply(HWND page, PrefsSheetContext* ctx) {
    // The applied mark lives in the shared context and stops the record from being applied again
    // while it is set. The steps below depend on their own marks and still run.
    if ((ctx->audioPrefsChanged || ctx->changed) && !ctx->applied) {
        Prefs_ValidateFromPage(ctx->working);
        Prefs_ApplyChanges(ctx->working, ctx->live);
        ctx->applied = TRUE;
        ctx->changed = FALSE;
        // This rebuilds the model list, so the selected model must be fetched after it, as the
        // next block does.
        Refresh(page, ctx);
    }
    if (ctx->deviceChanged || ctx->bufferChanged || ctx->midiPortsChanged) {
        // The hardware settings are stored around the change, so the mixer's new device reads them.
        IMixerDriverModel* m = SelectedModel(page);
        // The check only informs; the mixer is reconfigured whatever the answer.
        WarnOnFormat(page, m);
        DriverSettings(m, true);
        if (const tKWPREFSAPPLYHOOKS* hooks = Prefs_GetApplyHooks(); hooks->reconfigureMixer)
            hooks->reconfigureMixer(FALSE, (ctx->bufferChanged ? 0x1000u : 0u) | (ctx->midiPortsChanged ? 3u : 0u));
        DriverSettings(m, false);
        // The mixer now has the MIDI ports too; the MIDI page still writes its thru links and
        // clears the mark (clearing it here would lose them).
        if (ctx->midiPortsChanged) ctx->midiMixerDone = TRUE;
    }
    // Cleared only now, because the block above builds the reconfigure flags from these marks;
    // buffer and MIDI changes together give 0x1003.
    ctx->deviceChanged = FALSE;
    ctx->bufferChanged = FALSE;
    ctx->audioPrefsChanged = FALSE;
    if (ctx->latencyChanged) {
        // A latency change need not have run the record apply above, so both fields are copied
        // here. They are copied first because the engine is then given pointers into the live
        // record.
        ctx->live->recordLatencyBias = ctx->working->recordLatencyBias;
        ctx->live->autoRecordLatency = ctx->working->autoRecordLatency;
        Mixer_SetPref(144, &ctx->live->autoRecordLatency);
        Mixer_SetPref(145, &ctx->live->recordLatencyBias);
        ctx->latencyChanged = FALSE;
    }
}

}  // namespace prefs_audio

INT_PTR CALLBACK Prefs_AudioPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
    using prefs_audio::Refresh;
    switch (message) {
        case WM_INITDIALOG: {
            PrefsSheetContext* ctx = PrefsPage_Init(page, lParam);
            // The ranges repeat the clamps used for spinning in OnSpin, so a change to one must be
            // made in the other as well.
            const struct {
                int spinner, edit;
                int lo, hi, def;
            } spins[] = {{kPrefsIdQuickFadeSpin, kPrefsIdQuickFadeTime, 1, 2000, 10},
                         {kPrefsIdLoopMinSpin, kPrefsIdLoopMin, 0, 299900, 500},
                         {kPrefsIdLoopMaxSpin, kPrefsIdLoopMax, 100, 300000, 30000}};
            for (const auto& s : spins) {
                SendDlgItemMessageA(page, s.spinner, KWSPM_SETBUDDY, reinterpret_cast<WPARAM>(GetDlgItem(page, s.edit)), 15);
                SendDlgItemMessageA(page, s.spinner, KWCM_SETRANGEMIN, FALSE, s.lo);
                SendDlgItemMessageA(page, s.spinner, KWCM_SETRANGEMAX, FALSE, s.hi);
                SendDlgItemMessageA(page, s.spinner, KWCM_SETDEFPOS, 0, s.def);
            }
            Refresh(page, ctx);
            return TRUE;
        }
        case WM_COMMAND: {
            PrefsSheetContext* ctx = PrefsPage_Context(page);
            // Drops the notifications caused by the page's own writes, and any that arrive before
            // the context exists.
            if (!ctx || ctx->initialising) return TRUE;
            const int id = LOWORD(wParam);
            const UINT code = HIWORD(wParam);
            if (id == kPrefsIdQuickFade && code == BN_CLICKED) {
                ctx->working->quickFadeEventEdges = IsDlgButtonChecked(page, id) == BST_CHECKED;
                prefs_audio::MarkAudio(page, ctx);
            } else if (id == kPrefsIdAutoLatency && code == BN_CLICKED) {
                ctx->working->autoRecordLatency = IsDlgButtonChecked(page, id) == BST_CHECKED;
                // Called without Quietly: the latency text's notifications match no branch here,
                // so they cause nothing.
                prefs_audio::ShowLatency(page, ctx);
                ctx->latencyChanged = TRUE;
                SendMessageA(GetParent(page), PSM_CHANGED, reinterpret_cast<WPARAM>(page), 0);
            } else if (id == kPrefsIdQuickFadeTime && (code == EN_CHANGE || code == EN_KILLFOCUS)) {
                prefs_audio::OnQuickFadeTime(page, ctx, code == EN_KILLFOCUS);
            } else if ((id == kPrefsIdLoopMin || id == kPrefsIdLoopMax) && (code == EN_CHANGE || code == EN_KILLFOCUS)) {
                prefs_audio::OnLoopField(page, ctx, id == kPrefsIdLoopMin, code == EN_KILLFOCUS);
            } else if (id == kPrefsIdDeviceType && code == CBN_SELCHANGE) {
                prefs_audio::OnDriverModel(page, ctx);
            } else if (code == CBN_SELCHANGE && (id == kPrefsIdDefaultPort || id == kPrefsIdRearPort || id == kPrefsIdCenterPort)) {
                // The three lists share one handler, and the matching row tells it which record
                // fields to write.
                for (const auto& l : prefs_audio::kDefaultLists)
                    if (l.id == id) prefs_audio::OnDefaultPort(page, ctx, l);
            } else if (id == kPrefsIdAudioAdvanced && code == BN_CLICKED) {
                prefs_audio::OnAdvanced(page, ctx);
            } else if (id == kPrefsIdDefaults && code == BN_CLICKED) {
                prefs_audio::RestoreDefaults(page, ctx);
            }
            return TRUE;
        }
        case WM_HSCROLL: {
            PrefsSheetContext* ctx = PrefsPage_Context(page);
            // A null lParam means the message did not come from a control, so there is no bar to
            // identify.
            if (ctx && lParam) prefs_audio::OnScroll(page, ctx, LOWORD(wParam), reinterpret_cast<HWND>(lParam));
            return TRUE;
        }
        case WM_VSCROLL: {
            PrefsSheetContext* ctx = PrefsPage_Context(page);
            if (ctx && lParam) prefs_audio::OnSpin(page, ctx, LOWORD(wParam), reinterpret_cast<HWND>(lParam));
            return TRUE;
        }
        case WM_NOTIFY: {
            PrefsSheetContext* ctx = PrefsPage_Context(page);
            if (!ctx) return FALSE;
            const auto* hdr = reinterpret_cast<const NMHDR*>(lParam);
            if (hdr->code == PSN_APPLY) {
                prefs_audio::Apply(page, ctx);
                // A dialog procedure passes a notification's answer through DWLP_MSGRESULT; the
                // TRUE it returns only says that the answer is set.
                SetWindowLongPtrA(page, DWLP_MSGRESULT, PSNRET_NOERROR);
                return TRUE;
            }
            if (hdr->code == PSN_KILLACTIVE || hdr->code == PSN_SETACTIVE) {
                // Zero lets the page lose activation and also accepts becoming the active page.
                SetWindowLongPtrA(page, DWLP_MSGRESULT, 0);
                return TRUE;
            }
            return FALSE;
        }
        case WM_DESTROY:
            // The child controls still exist at WM_DESTROY, so ReleaseModels can empty the device
            // list before it drops the references.
            prefs_audio::ReleasePorts();
            prefs_audio::ReleaseModels(page);
            return FALSE;
        default:
            return FALSE;
    }
}
