// The keyboard shortcut tables (see keys.h): the "Main" commands with their default keys, the
// overrides stored per context, the accelerator tables and the menu's key texts. Built at the
// frame's creation and after preferences are applied; saved once at exit.
#include "app/shell/keys.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "app/shell/frame.h"
#include "app/shell/shell.h"
#include "kernel/foundation/lang.h"
#include "kernel/foundation/metric.h"

namespace {

// Default key words: high byte the virtual key, low byte the flags.
constexpr WORD K(UINT vk, UINT flags) { return static_cast<WORD>((vk << 8) | flags); }
// K('N', V | N | C | R) has flags 1 + 2 + 8 + 0x20 = 0x2B and key 0x4E in the high byte, so the
// word is 0x4E2B. The two marks use bits the accelerator flags leave free.
constexpr UINT V = FVIRTKEY, N = FNOINVERT, S = FSHIFT, C = FCONTROL, A = FALT, R = kKeyReserved,
               E = kKeyElsewhere;

struct KeyDefault {
    UINT command;
    const char* name;
    WORD key;
};

// A row's position is its identity in the stored overrides: FillDefaults copies row i to entry i
// and Keys_Save writes that i. Inserting, removing or moving a row would make stored records land
// on other commands; adding one at the end does not. A command with two default keys takes two
// rows, since an entry holds one default.
const KeyDefault kMainDefaults[] = {
    {40100, "FileNew", K('N', V | N | C | R)},
    {40100, "FileNew", K('N', V | N | S | C | R)},
    {40101, "FileOpen", K('O', V | N | C | R)},
    {40102, "FileClose", K(VK_F4, V | N | C | R)},
    {40103, "FileSave", K('S', V | N | C | R)},
    {40104, "FileSaveAs", 0},
    {40112, "FileProperties", K(VK_RETURN, V | N | A)},
    {40113, "FileExit", K(VK_F4, V | N | A | E)},
    {40201, "EditRedo", K('Z', V | N | S | C)},
    {40202, "EditRepeat", K('Y', V | N | C | E)},
    {40200, "EditUndo", K('Z', V | N | C)},
    {40203, "EditCut", K('X', V | N | C | E)},
    {40204, "EditCopy", K('C', V | N | C | E)},
    {40205, "EditPaste", K('V', V | N | C | E)},
    {40206, "EditTrimCrop", K('T', V | N | C | E)},
    {40208, "EditSelectAll", K('A', V | N | C | E)},
    {40207, "EditDelete", K(VK_DELETE, V | N | E)},
    {41403, "EditUndoAll", 0},
    {40430, "ViewMainToolbar", 0},
    {40410, "ViewTrackView", K('0', V | N | A)},
    {40411, "ViewExplorer", K('1', V | N | A)},
    {40412, "ViewChopper", K('2', V | N | A)},
    {40413, "ViewMixer", K('3', V | N | A)},
    {40414, "ViewVideoPreview", K('4', V | N | A)},
    {40415, "ViewPlugIn", K('5', V | N | A)},
    {40416, "ViewTrackProperties", K('6', V | N | A)},
    {40417, "ViewSurroundPanner", K('7', V | N | A)},
    {40418, "ViewSoftSynthProperties", K('8', V | N | A)},
    {40419, "ViewPlugInExplorer", K('9', V | N | A)},
    {40425, "ViewStatusBar", 0},
    {40424, "ViewMinimizeDock", K(VK_F11, V | N | R)},
    {40423, "ViewMinimizeLabels", K(VK_F11, V | N | S)},
    {40454, "ToggleMinimizeDock", K(VK_OEM_3, V | N | A)},
    {40422, "ToggleMinimizeLabels", K(VK_OEM_3, V | N | S | A)},
    {40420, "ViewMinimizeAll", K(VK_F11, V | N | C)},
    {40421, "ToggleMinimizeAll", K(VK_OEM_3, V | N | C | A)},
    {40503, "OptionsEnableSnap", K(VK_F8, V | N)},
    {40504, "OptionsSnapGrid", K(VK_F8, V | N | C)},
    {40515, "OptionsSnapToRulerMarks", 0},
    {40541, "OptionsGenerateMTC", K(VK_F7, V | N)},
    {40543, "OptionsGenerateMIDIClks", K(VK_F7, V | N | S)},
    {40540, "OptionsChaseToMTC", K(VK_F7, V | N | C)},
    {50429, "ToolsEnableRealTimeMIDI", K(VK_F7, V | N | A)},
    {51040, "ToolsResetAllMIDIPorts", K(VK_F7, V | N | C | A)},
    {40452, "Next Window", K(VK_F6, V | N)},
    {40453, "Previous Window", K(VK_F6, V | N | S)},
    {40452, "Next Window", K(VK_TAB, V | N | C)},
    {40453, "Previous Window", K(VK_TAB, V | N | S | C)},
    {40590, "OptionsCustomizeToolbar", 0},
    {40591, "OptionsPreferences", 0},
    {40316, "TransportPlayToggle", K(VK_SPACE, V | N | C | R)},
    {40316, "TransportPlayToggle", K(VK_F12, V | N | R)},
    {40308, "TransportPlayStart", K(VK_F12, V | N | S | R)},
    {40303, "TransportPause", K(VK_F12, V | N | C | R)},
    {40900, "HelpContents", K(VK_F1, V | N | R)},
    {40901, "HelpWhatsThis", K(VK_F1, V | N | S | R)},
    {40909, "HelpAboutTREL", 0},
};

KeyCommand g_tables[kKeyContexts][kKeyTableSize];
KeyContext g_contexts[kKeyContexts] = {
    {g_tables[0], "Main", nullptr},
    {g_tables[1], "TrackView", nullptr},
    {g_tables[2], "MediaExplorer", nullptr},
    {g_tables[3], "MixerView", nullptr},
};
bool g_filled = false;

// Copies once, on the first call from whichever function needs the tables first. The keys[] slots
// stay 0 here; ResetKeys and the stored overrides fill them.
void FillDefaults() {
    if (g_filled) return;
    g_filled = true;
    int i = 0;
    for (const KeyDefault& d : kMainDefaults) {
        g_tables[0][i].command = d.command;
        g_tables[0][i].name = d.name;
        g_tables[0][i].defaultKey = d.key;
        ++i;
    }
}

void ResetKeys() {
    for (auto& table : g_tables)
        for (KeyCommand& e : table) {
            e.keys[0] = e.defaultKey;
            e.keys[1] = e.keys[2] = e.keys[3] = 0;
        }
}

WORD ReadWord(const BYTE* p) { return static_cast<WORD>(p[0] | (p[1] << 8)); }
void WriteWord(BYTE* p, WORD w) {
    p[0] = static_cast<BYTE>(w);
    p[1] = static_cast<BYTE>(w >> 8);
}

void LoadText(UINT id, char* out, int size) {
    out[0] = 0;
    KwLoadString(g_app.lang, id, out, size);
}

void Append(char* out, size_t size, const char* text) {
    const size_t n = std::strlen(out);
    if (n + 1 >= size) return;
    std::snprintf(out + n, size - n, "%s", text);
}

void BuildContext(int index) {
    KeyContext& ctx = g_contexts[index];
    std::vector<ACCEL> list;
    list.reserve(kKeyTableSize);
    for (int i = 0; i < kKeyTableSize && list.size() < kKeyTableSize; ++i) {
        const KeyCommand& e = ctx.table[i];
        // A stored key on an unused entry would post command 0: not worth a table slot.
        if (!e.command) continue;
        for (WORD key : e.keys) {
            // Slots are filled from the front, so the first word without a virtual key ends the
            // entry.
            if (!(key >> 8)) break;
            // A key such as Ctrl+X for EditCut stays out of the table, so the window that handles
            // it still receives the key press.
            if (key & kKeyElsewhere) continue;
            if (list.size() >= kKeyTableSize) break;
            // The reserved mark is no accelerator flag and is masked out: 0x4E2B becomes flags
            // 0x0B and key 0x4E.
            list.push_back({static_cast<BYTE>(key & 0xFF & ~kKeyReserved), static_cast<WORD>(key >> 8),
                            static_cast<WORD>(e.command)});
        }
    }
    if (index == 0 && g_app.context && g_app.context->menu) Keys_UpdateMenuText(g_app.context->menu);
    if (list.empty()) return;
    // For context 0 the frame still holds this old handle; Keys_BuildAccelerators must hand it the
    // new one after the build.
    if (ctx.accelerators) DestroyAcceleratorTable(ctx.accelerators);
    ctx.accelerators = CreateAcceleratorTableA(list.data(), static_cast<int>(list.size()));
}

}  // namespace

KeyContext* Keys_GetContext(int index) {
    FillDefaults();
    return index >= 0 && index < kKeyContexts ? &g_contexts[index] : nullptr;
}

// The steps run in the order reset, load, build whatever flags are combined, so 7 gives the
// defaults overlaid by the stored keys in fresh tables. With 2 alone, entries without a stored
// record keep their present keys.
LONG Keys_BuildAccelerators(LONG flags) {
    FrameContext* c = g_app.context;
    if (!c || !c->menu) return 0;
    FillDefaults();
    if (flags & 1) ResetKeys();
    if (flags & 2)
        for (int i = 0; i < kKeyContexts; ++i) Keys_Load(kKeyOverrideMetric + i, g_contexts[i].table);
    if (flags & 4) {
        for (int i = 0; i < kKeyContexts; ++i) BuildContext(i);
        c->accelerators = g_contexts[0].accelerators;
    }
    return 1;
}

// A record replaces the four slots together, so a slot stored as 0 removes a key, and of two
// records for one entry the later wins. The bytes 05 00 0B 57 and six zeros give entry 5,
// FileSaveAs, the single key 0x570B, Ctrl+W. Of 25 bytes, the records at 0 and 10 are read and the
// last five bytes ignored.
void Keys_ApplyOverrides(const BYTE* bytes, DWORD size, KeyCommand* table) {
    for (DWORD at = 0; at + kKeyRecordSize <= size; at += kKeyRecordSize) {
        const WORD index = ReadWord(bytes + at);
        // The settings are outside input: an index past the table names no entry.
        if (index >= kKeyTableSize) continue;
        for (int k = 0; k < 4; ++k) table[index].keys[k] = ReadWord(bytes + at + 2 + 2 * k);
    }
}

BOOL Keys_Load(LONG metric, KeyCommand* table) {
    if (KwDoesMetricExist(g_app.settings, metric, KWMETRIC_BINARY) != S_OK) return FALSE;
    // Room for 200 records of 10 bytes, the most Keys_Save can write for one context.
    BYTE bytes[2000];
    DWORD size = 0;
    // A failed read counts as an empty set: the keys stay as they are and the result is still
    // TRUE.
    if (FAILED(KwGetMetricBinaryEx(g_app.settings, metric, bytes, sizeof bytes, &size))) size = 0;
    Keys_ApplyOverrides(bytes, size > sizeof bytes ? sizeof bytes : size, table);
    return TRUE;
}

// The frame's handle is a copy of context 0's, so it is cleared too. With the handles null, a
// second call finds nothing to destroy.
void Keys_DestroyAccelerators() {
    for (KeyContext& ctx : g_contexts) {
        if (ctx.accelerators) DestroyAcceleratorTable(ctx.accelerators);
        ctx.accelerators = nullptr;
    }
    if (g_app.context) g_app.context->accelerators = nullptr;
}

void Keys_Save() {
    FillDefaults();
    for (int c = 0; c < kKeyContexts; ++c) {
        std::vector<BYTE> records;
        for (int i = 0; i < kKeyTableSize; ++i) {
            const KeyCommand& e = g_contexts[c].table[i];
            // Slot 1 stands for slots 1 to 3, because slots fill from the front. An entry whose
            // default key was removed has 0 in slot 0, differs from its default and is stored, so
            // the removal outlasts the run.
            if (!e.keys[1] && e.keys[0] == e.defaultKey) continue;
            BYTE r[kKeyRecordSize];
            WriteWord(r, static_cast<WORD>(i));
            for (int k = 0; k < 4; ++k) WriteWord(r + 2 + 2 * k, e.keys[k]);
            records.insert(records.end(), r, r + kKeyRecordSize);
        }
        // Without the delete, overrides taken back since the last save would return at the next
        // load.
        if (records.empty())
            KwDeleteMetric(g_app.settings, kKeyOverrideMetric + c, KWMETRIC_BINARY);
        else
            KwSetMetricBinary(g_app.settings, kKeyOverrideMetric + c, records.data(), static_cast<DWORD>(records.size()));
    }
    Keys_DestroyAccelerators();
}

// The modifiers come first, in the order Ctrl, Shift, Alt, then the key. Its name is derived from
// `vk` directly or, when `id` gets set, loaded from the language's texts. Flags 0x0C with key 0x76
// give Ctrl, Shift and F7, as 0x76 - 0x6F = 7.
void Keys_GetKeyName(BYTE flags, char* out, UINT vk) {
    constexpr size_t kSize = 64;
    char part[kSize];
    out[0] = 0;
    if (flags & FCONTROL) LoadText(1071, part, kSize), Append(out, kSize, part);
    if (flags & FSHIFT) LoadText(1072, part, kSize), Append(out, kSize, part);
    if (flags & FALT) LoadText(1073, part, kSize), Append(out, kSize, part);
    UINT id = 0;
    part[0] = 0;
    if (vk >= 0x30 && vk <= 0x5A) {
        part[0] = static_cast<char>(vk);
        part[1] = 0;
    } else if (vk >= 0x70 && vk <= 0x87) {
        std::snprintf(part, kSize, "F%u", vk - 0x6F);
    } else if (vk >= 0xBA && vk <= 0xC0) {
        // Indexed from 0xBA, so 0xBD gives index 3, the minus; the signs are those of the US
        // layout.
        static const char kOem[] = ";=,-./`";
        part[0] = kOem[vk - 0xBA];
        part[1] = 0;
    } else if (vk >= 0xDB && vk <= 0xDE) {
        static const char kBrackets[] = "[\\]'";
        part[0] = kBrackets[vk - 0xDB];
        part[1] = 0;
    } else if (vk >= 0x60 && vk <= 0x69) {
        id = 1075 + (vk - 0x60);  // Num 0 .. Num 9 (Num 5 is 1080, as for 0x0C)
    } else if (vk >= 0x25 && vk <= 0x28) {
        id = 1101 + (vk - 0x25);
    } else {
        switch (vk) {
            case 0x08: id = 1092; break;
            case 0x09: id = 1093; break;
            case 0x0C: id = 1080; break;
            case 0x0D: id = 1094; break;
            case 0x14: id = 1074; break;
            case 0x1B: id = 1095; break;
            case 0x20: id = 1096; break;
            case 0x21: id = 1097; break;
            case 0x22: id = 1098; break;
            case 0x23: id = 1099; break;
            case 0x24: id = 1100; break;
            case 0x2D: id = 1105; break;
            case 0x2E: id = 1106; break;
            case 0x6A: id = 1085; break;
            case 0x6B: id = 1086; break;
            case 0x6D: id = 1087; break;
            case 0x6E: id = 1088; break;
            case 0x6F: id = 1089; break;
            case 0x90: id = 1090; break;
            case 0x91: id = 1091; break;
            default: id = 1107; break;
        }
    }
    if (id) LoadText(id, part, kSize);
    Append(out, kSize, part);
}

// Shows the key in slot 0 only. Where two rows share a command and neither is skipped, the later
// row's text replaces the earlier one's.
void Keys_UpdateMenuText(HMENU menu) {
    if (!menu) return;
    FillDefaults();
    for (int i = 0; i < kKeyTableSize; ++i) {
        const KeyCommand& e = g_tables[0][i];
        if (!e.command) break;
        const WORD key = e.keys[0];
        // A marked key leaves the item as it is, including a shortcut text that came with the
        // resource.
        if (key & (kKeyReserved | kKeyElsewhere)) continue;
        char keyText[64] = "";
        // An entry without a key leaves keyText empty, so the item loses its old key text below.
        if (key >> 8) Keys_GetKeyName(static_cast<BYTE>(key), keyText, key >> 8);
        char text[260];
        if (GetMenuStringA(menu, e.command, text, sizeof text, MF_BYCOMMAND) <= 0) continue;
        char item[260];
        std::snprintf(item, sizeof item, "%s", text);
        // The key text follows a backspace; the resource's own shortcut texts follow a tab.
        if (char* cut = std::strpbrk(item, "\b\t")) *cut = 0;
        if (keyText[0]) {
            Append(item, sizeof item, "\b");
            Append(item, sizeof item, keyText);
        }
        // The item is rewritten only when its text changes: "Snap\tF8" is cut to "Snap" and
        // becomes "Snap\bF8", and a second pass finds it equal.
        if (std::strcmp(item, text) != 0) ModifyMenuA(menu, e.command, MF_BYCOMMAND | MF_STRING, e.command, item);
    }
}
