// The layer's software synthesizer port, its synthesizer and the loader with its instrument
// collections, over FluidSynth.
//
// A collection is a description of one SoundFont or DLS file (its name, id and instruments),
// read with a FluidSynth instance that loads sample data on demand only. A port owns one
// FluidSynth instance of its own (32 channels: two channel groups of 16) and loads the file of
// every instrument downloaded to it, all samples at once, so that rendering never reads a file.
// Programs are chosen by the port, not by FluidSynth: a program change selects the downloaded
// instrument of the channel's patch (bank select and the drum channel included), and a patch
// that was not downloaded makes the channel silent.
//
// FluidSynth takes no time-stamped events: PlayBuffer keeps the events (in a queue sized once)
// with their sample positions, and Render splits its block at them. Rendering and the
// instrument changes meet at the port's lock; Render only tries it and answers silence when an
// instrument change holds it, so the mixing thread never waits on loading.
#include <fluidsynth.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include <unistd.h>

#include "platform/dmusic.h"
#include "platform/files.h"
#include "platform/mmreg.h"
#include "platform/src/com_internal.h"
#include "platform/text.h"

namespace {

// --- settings -------------------------------------------------------------------------------

struct SynthSettings {
    std::string soundFont = "/usr/share/sounds/sf2/default-GM.sf2";
    bool reverb = true;
    bool chorus = true;
    bool synthPort = true;
};

// Guards g_settings and g_settingsRead. Users take a copy through CurrentSettings, so a port keeps
// the settings it was created with when they change later.
std::mutex g_settingsLock;
SynthSettings g_settings;
bool g_settingsRead = false;

// Reads pairs such as "reverb=off;synth=no" over the defaults. One bad pair refuses the whole text
// and leaves *out untouched. Null or empty text gives the defaults, empty pairs are skipped, and a
// repeated key takes its last value.
bool ParseSettings(const char* text, SynthSettings* out) {
    SynthSettings made;
    const std::string all = text ? text : "";
    size_t at = 0;
    // When no ';' is left, end is the text's size and at becomes size + 1, which ends the loop.
    // Using <= lets empty text take one harmless turn.
    while (at <= all.size()) {
        size_t end = all.find(';', at);
        if (end == std::string::npos) end = all.size();
        const std::string pair = all.substr(at, end - at);
        at = end + 1;
        if (pair.empty()) continue;
        const size_t eq = pair.find('=');
        if (eq == std::string::npos) return false;
        // Split at the first '=', so a file path may contain further ones.
        const std::string key = pair.substr(0, eq), value = pair.substr(eq + 1);
        // A value that is neither in this list nor in the next leaves both flags false, and the
        // switch keys are then refused.
        const bool yes = value == "yes" || value == "1" || value == "on";
        const bool no = value == "no" || value == "0" || value == "off";
        if (key == "soundfont" && !value.empty())
            made.soundFont = value;
        else if ((key == "reverb" || key == "chorus" || key == "synth") && (yes || no))
            (key == "reverb" ? made.reverb : key == "chorus" ? made.chorus : made.synthPort) = yes;
        else
            return false;
    }
    *out = made;
    return true;
}

SynthSettings CurrentSettings() {
    std::lock_guard<std::mutex> lock(g_settingsLock);
    if (!g_settingsRead) {
        // Set before parsing, so a malformed variable is not parsed again on later calls; the
        // defaults then stay in force, as ParseSettings does not write on failure.
        g_settingsRead = true;
        ParseSettings(std::getenv("VANTOREL_DIRECTMUSIC"), &g_settings);
    }
    return g_settings;
}

void QuietLog(int, const char*, void*) {}

// The log functions belong to the whole process, not to one FluidSynth instance, so they are
// replaced once. Collection::Load and Port::Init call this before they create an instance.
void SilenceFluidLog() {
    static std::once_flag once;
    std::call_once(once, [] {
        for (int level = FLUID_PANIC; level < LAST_LOG_LEVEL; ++level)
            fluid_set_log_function(level, QuietLog, nullptr);
    });
}

template <class T>
ULONG Drop(std::atomic<ULONG>& refs, T* self) {
    // refs is a member of *self, so it may not be touched after the delete; the count to return is
    // kept in left.
    const ULONG left = --refs;
    if (left == 0) delete self;
    return left;
}

// Writes UTF-16 text into a fixed array and terminates it in every case with room: a conversion
// that yields nothing gives empty text, and the last cell is zeroed regardless.
void CopyWide(WCHAR* to, size_t room, const std::string& text) {
    if (!room) return;
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, to, static_cast<int>(room));
    if (n <= 0) to[0] = 0;
    to[room - 1] = 0;
}

std::string Narrow(const WCHAR* text, size_t room) {
    // The text may fill its array without a terminator, so the scan is bounded by room.
    size_t n = 0;
    while (n < room && text[n]) ++n;
    if (!n) return {};
    char out[1024];
    const int made = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(n), out, sizeof out - 1, nullptr, nullptr);
    // Text that cannot be converted, or does not fit, comes back empty; GetObject reports that as
    // a missing file name.
    return made > 0 ? std::string(out, static_cast<size_t>(made)) : std::string();
}

// --- collections ----------------------------------------------------------------------------

struct InstrumentEntry {
    DWORD patch;
    int bank;
    int program;
    std::string name;
};

// Turns FluidSynth's bank and program into a DirectMusic patch, laid out as Port::ChannelPatch
// builds it, because Select compares the two for equality. Bank 8, program 48 gives 0x00080030.
// Bank 128 holds the drum kits in a SoundFont: it becomes the drum flag with no bank bits, so such
// a kit matches a drum channel whose bank values are 0.
DWORD PatchOf(int bank, int program) {
    if (bank == 128) return DMUS_PATCH_DRUMS | DWORD(program & 0x7F);
    return (DWORD(bank & 0x7F) << 16) | (DWORD((bank >> 7) & 0x7F) << 8) | DWORD(program & 0x7F);
}

// The name and id a RIFF file (DLS or SoundFont) gives itself: INFO/INAM and, in DLS, 'dlid'.
void ReadRiffIdentity(const std::string& path, std::string* name, GUID* id) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return;
    BYTE head[12];
    auto u32 = [](const BYTE* p) { return DWORD(p[0]) | DWORD(p[1]) << 8 | DWORD(p[2]) << 16 | DWORD(p[3]) << 24; };
    if (std::fread(head, 1, 12, f) == 12 && std::memcmp(head, "RIFF", 4) == 0) {
        // The RIFF size leaves out the 8 bytes of tag and size in front of it. The chunks start at
        // 12, after the form type.
        const long end = 8 + static_cast<long>(u32(head + 4));
        long at = 12;
        BYTE chunk[8];
        while (at + 8 <= end && std::fseek(f, at, SEEK_SET) == 0 && std::fread(chunk, 1, 8, f) == 8) {
            // Kept in a variable because the INFO loop reuses chunk for its own headers, and the
            // step at the end still needs this chunk's size.
            const DWORD size = u32(chunk + 4);
            if (std::memcmp(chunk, "dlid", 4) == 0 && size >= 16) {
                BYTE g[16];
                if (std::fread(g, 1, 16, f) == 16) std::memcpy(id, g, 16);
            } else if (std::memcmp(chunk, "LIST", 4) == 0 && size >= 4) {
                BYTE type[4];
                if (std::fread(type, 1, 4, f) == 4 && std::memcmp(type, "INFO", 4) == 0) {
                    // The sub-chunks begin after the list's 8-byte header and its 4-byte type.
                    long in = at + 12;
                    const long listEnd = at + 8 + static_cast<long>(size);
                    while (in + 8 <= listEnd && std::fseek(f, in, SEEK_SET) == 0 && std::fread(chunk, 1, 8, f) == 8) {
                        const DWORD n = u32(chunk + 4);
                        // n below 256 keeps the read inside text. A stored name may include its
                        // terminator or lack one, so strnlen cuts it at the first zero or at n.
                        if (std::memcmp(chunk, "INAM", 4) == 0 && n > 0 && n < 256) {
                            char text[256] = {};
                            if (std::fread(text, 1, n, f) == n) *name = std::string(text, strnlen(text, n));
                        }
                        in += 8 + static_cast<long>(n + (n & 1));
                    }
                }
            }
            // Chunks are padded to even length: one of 5 bytes takes 8 + 6 = 14. Seeking from at
            // makes the step independent of how much of the chunk was read.
            at += 8 + static_cast<long>(size + (size & 1));
        }
    }
    std::fclose(f);
}

class Collection;

// One preset of a collection, made by Collection::GetInstrument and handed to
// Port::DownloadInstrument. It holds a reference on its collection, so owner and the file behind
// it last as long as the instrument.
class Instrument final : public IDirectMusicInstrument {
public:
    Instrument(Collection* owner, const InstrumentEntry& entry);
    ~Instrument();
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        if (iid == IID_IUnknown || iid == IID_IDirectMusicInstrument) {
            *out = static_cast<IDirectMusicInstrument*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override { return Drop(refs_, this); }
    HRESULT STDMETHODCALLTYPE GetPatch(DWORD* patch) override {
        if (!patch) return E_POINTER;
        *patch = patch_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetPatch(DWORD patch) override {
        // Changes just the number the instrument is downloaded under. bank and program still name
        // the same preset, so a preset can be put on a patch of the caller's choice.
        patch_ = patch;
        return S_OK;
    }

    Collection* owner;
    int bank;
    int program;

private:
    std::atomic<ULONG> refs_{1};
    DWORD patch_;
};

// Describes one file; the sample data is loaded later by each port, from path. For a temporary
// file that means it has to exist for the collection's whole life, so the destructor is what
// deletes it.
class Collection final : public IDirectMusicCollection, public IDirectMusicObject {
public:
    Collection(std::string file, bool temporary) : path(std::move(file)), temporary_(temporary) {}
    ~Collection() {
        if (temporary_) unlink(path.c_str());
    }

    // Reads the file's instruments; DMUS_E_LOADER_FAILEDOPEN when it cannot be opened, and
    // DMUS_E_LOADER_FORMATNOTSUPPORTED when FluidSynth cannot read it.
    HRESULT Load() {
        FILE* probe = std::fopen(path.c_str(), "rb");
        if (!probe) return DMUS_E_LOADER_FAILEDOPEN;
        // The probe just tells a file that cannot be opened from one FluidSynth cannot parse,
        // since fluid_synth_sfload reports both as the same failure.
        std::fclose(probe);
        SilenceFluidLog();
        fluid_settings_t* settings = new_fluid_settings();
        if (!settings) return E_OUTOFMEMORY;
        fluid_settings_setint(settings, "synth.dynamic-sample-loading", 1);
        // This instance is used for reading the preset list and renders nothing, so few voices are
        // enough.
        fluid_settings_setint(settings, "synth.polyphony", 16);
        fluid_synth_t* reader = new_fluid_synth(settings);
        HRESULT hr = reader ? S_OK : E_OUTOFMEMORY;
        if (reader) {
            const int id = fluid_synth_sfload(reader, path.c_str(), 0);
            fluid_sfont_t* font = id == FLUID_FAILED ? nullptr : fluid_synth_get_sfont_by_id(reader, id);
            if (!font) {
                hr = DMUS_E_LOADER_FORMATNOTSUPPORTED;
            } else {
                fluid_sfont_iteration_start(font);
                while (fluid_preset_t* preset = fluid_sfont_iteration_next(font)) {
                    const int bank = fluid_preset_get_banknum(preset), program = fluid_preset_get_num(preset);
                    const char* presetName = fluid_preset_get_name(preset);
                    // The name is copied into the entry, as the preset belongs to the reader
                    // deleted below.
                    instruments.push_back({PatchOf(bank, program), bank, program, presetName ? presetName : ""});
                }
            }
            delete_fluid_synth(reader);
        }
        // After the synthesizer, which must not outlive the settings it was created from.
        delete_fluid_settings(settings);
        if (FAILED(hr)) return hr;
        ReadRiffIdentity(path, &name, &objectId);
        // Falls back to the file name without folder and extension: "/a/strings.sf2" gives
        // "strings". A leading dot is not taken for an extension, so a name such as ".bank" is
        // kept whole.
        if (name.empty()) {
            const size_t slash = path.find_last_of('/');
            name = path.substr(slash == std::string::npos ? 0 : slash + 1);
            const size_t dot = name.find_last_of('.');
            if (dot != std::string::npos && dot > 0) name.resize(dot);
        }
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        // Both bases derive from IUnknown, so a request for IUnknown is answered through the
        // collection side each time; COM callers compare that pointer to tell whether two
        // interfaces are one object.
        if (iid == IID_IUnknown || iid == IID_IDirectMusicCollection)
            *out = static_cast<IDirectMusicCollection*>(this);
        else if (iid == IID_IDirectMusicObject)
            *out = static_cast<IDirectMusicObject*>(this);
        else {
            *out = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override { return Drop(refs_, this); }

    // Makes a new Instrument on each call, whose single reference is the caller's. If several
    // presets share a patch, the first in file order is taken.
    HRESULT STDMETHODCALLTYPE GetInstrument(DWORD patch, IDirectMusicInstrument** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        for (const InstrumentEntry& e : instruments) {
            if (e.patch != patch) continue;
            auto* made = new (std::nothrow) Instrument(this, e);
            if (!made) return E_OUTOFMEMORY;
            *out = made;
            return S_OK;
        }
        return DMUS_E_INVALIDPATCH;
    }
    HRESULT STDMETHODCALLTYPE EnumInstrument(DWORD index, DWORD* patch, LPWSTR text, DWORD length) override {
        if (index >= instruments.size()) return S_FALSE;
        const InstrumentEntry& e = instruments[index];
        if (patch) *patch = e.patch;
        if (text && length) CopyWide(text, length, e.name);
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE GetDescriptor(LPDMUS_OBJECTDESC desc) override {
        if (!desc) return E_POINTER;
        // Read before the structure is cleared, so that the size given by the caller survives.
        const DWORD size = desc->dwSize;
        std::memset(desc, 0, sizeof *desc);
        desc->dwSize = size ? size : sizeof *desc;
        desc->dwValidData = DMUS_OBJ_OBJECT | DMUS_OBJ_CLASS | DMUS_OBJ_NAME | DMUS_OBJ_LOADED;
        desc->guidObject = objectId;
        desc->guidClass = CLSID_DirectMusicCollection;
        CopyWide(desc->wszName, DMUS_MAX_NAME, name);
        // A temporary file's path is withheld: the file vanishes with the collection, so the name
        // would be of no use to a caller who keeps it.
        if (!temporary_) {
            desc->dwValidData |= DMUS_OBJ_FILENAME | DMUS_OBJ_FULLPATH;
            CopyWide(desc->wszFileName, DMUS_MAX_FILENAME, path);
        }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetDescriptor(LPDMUS_OBJECTDESC) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE ParseDescriptor(IStream*, LPDMUS_OBJECTDESC) override { return E_NOTIMPL; }

    const std::string path;
    std::string name;
    GUID objectId{};
    std::vector<InstrumentEntry> instruments;

private:
    std::atomic<ULONG> refs_{1};
    const bool temporary_;
};

// Defined here rather than in the class because calling AddRef needs the full definition of
// Collection.
Instrument::Instrument(Collection* c, const InstrumentEntry& entry)
    : owner(c), bank(entry.bank), program(entry.program), patch_(entry.patch) {
    owner->AddRef();
}
Instrument::~Instrument() { owner->Release(); }

// --- the loader -----------------------------------------------------------------------------

class Loader final : public IDirectMusicLoader8 {
public:
    ~Loader() { Clear(); }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        if (iid == IID_IUnknown || iid == IID_IDirectMusicLoader8) {
            *out = static_cast<IDirectMusicLoader8*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override { return Drop(refs_, this); }

    HRESULT STDMETHODCALLTYPE GetObject(LPDMUS_OBJECTDESC desc, REFIID iid, LPVOID* out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (!desc) return E_POINTER;
        if ((desc->dwValidData & DMUS_OBJ_CLASS) && desc->guidClass != CLSID_DirectMusicCollection)
            return DMUS_E_LOADER_NOCLASSID;
        // Each way of finding it leaves one reference in found for this call. It is dropped after
        // QueryInterface has added the caller's, and the cache keeps its own.
        Collection* found = nullptr;
        HRESULT hr = S_OK;
        // If several sources are marked valid, the stream goes before the file name, and the file
        // name before the object id.
        if (desc->dwValidData & DMUS_OBJ_STREAM) {
            hr = FromStream(desc->pStream, &found);
        } else if (desc->dwValidData & DMUS_OBJ_FILENAME) {
            const std::string path = Narrow(desc->wszFileName, DMUS_MAX_FILENAME);
            if (path.empty()) return DMUS_E_LOADER_NOFILENAME;
            // A relative path is refused unless the caller marks it as full.
            if (!(desc->dwValidData & DMUS_OBJ_FULLPATH) && path[0] != '/') return DMUS_E_LOADER_BADPATH;
            hr = FromFile(path, GUID_NULL, &found);
        } else if (desc->dwValidData & DMUS_OBJ_OBJECT) {
            for (Collection* c : cache_)
                if (c->objectId == desc->guidObject) found = c;
            if (found) {
                found->AddRef();
            } else if (desc->guidObject == GUID_DefaultGMCollection) {
                hr = FromFile(CurrentSettings().soundFont, GUID_DefaultGMCollection, &found);
            } else {
                return DMUS_E_LOADER_OBJECTNOTFOUND;
            }
        } else {
            return DMUS_E_LOADER_NOFILENAME;
        }
        if (FAILED(hr)) return hr;
        hr = found->QueryInterface(iid, out);
        found->Release();
        return hr;
    }
    HRESULT STDMETHODCALLTYPE SetObject(LPDMUS_OBJECTDESC) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetSearchDirectory(REFGUID, LPCWSTR, BOOL) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE ScanDirectory(REFGUID, LPCWSTR, LPCWSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE CacheObject(IDirectMusicObject*) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE ReleaseObject(IDirectMusicObject* object) override { return ReleaseObjectByUnknown(object); }
    HRESULT STDMETHODCALLTYPE ClearCache(REFGUID cls) override {
        if (cls == GUID_DirectMusicAllTypes || cls == CLSID_DirectMusicCollection) Clear();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE EnableCache(REFGUID, BOOL) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE EnumObject(REFGUID, DWORD, LPDMUS_OBJECTDESC) override { return S_FALSE; }
    void STDMETHODCALLTYPE CollectGarbage() override {}
    HRESULT STDMETHODCALLTYPE ReleaseObjectByUnknown(IUnknown* object) override {
        if (!object) return E_POINTER;
        IDirectMusicCollection* asked = nullptr;
        if (FAILED(object->QueryInterface(IID_IDirectMusicCollection, reinterpret_cast<void**>(&asked))) || !asked)
            return S_FALSE;
        // The reference can go at once: asked is used below as a pointer to compare, and the
        // caller's own reference keeps the object alive.
        asked->Release();
        for (auto it = cache_.begin(); it != cache_.end(); ++it) {
            if (static_cast<IDirectMusicCollection*>(*it) != asked) continue;
            Collection* c = *it;
            // The entry leaves the cache before the reference is dropped, because that Release may
            // destroy the collection.
            cache_.erase(it);
            c->Release();
            return S_OK;
        }
        return S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE LoadObjectFromFile(REFGUID cls, REFIID iid, const WCHAR* path, void** out) override {
        if (!path) return E_POINTER;
        DMUS_OBJECTDESC desc{};
        desc.dwSize = sizeof desc;
        desc.dwValidData = DMUS_OBJ_CLASS | DMUS_OBJ_FILENAME | DMUS_OBJ_FULLPATH;
        desc.guidClass = cls;
        size_t n = 0;
        // Stops one short of the array's end; the zeroed descriptor then supplies the terminator.
        for (; path[n] && n + 1 < DMUS_MAX_FILENAME; ++n) desc.wszFileName[n] = path[n];
        return GetObject(&desc, iid, out);
    }

private:
    void Clear() {
        for (Collection* c : cache_) c->Release();
        cache_.clear();
    }

    HRESULT FromFile(const std::string& path, const GUID& id, Collection** out) {
        for (Collection* c : cache_) {
            // GUID_NULL accepts the file under whichever id it has. The default collection asks
            // for its id as well, so a file first loaded by name is loaded a second time for it;
            // the other way round, a request by name gets the default collection already cached.
            if (c->path == path && (id == GUID_NULL || c->objectId == id)) {
                c->AddRef();
                *out = c;
                return S_OK;
            }
        }
        return Load(new (std::nothrow) Collection(path, false), id, out);
    }

    // FluidSynth is given a path here, so the stream is copied into a temporary file first. Each
    // call makes a new collection, as there is no path to look up in the cache.
    HRESULT FromStream(IStream* stream, Collection** out) {
        if (!stream) return E_POINTER;
        char folder[MAX_PATH];
        if (!GetTempPathA(sizeof folder, folder)) return DMUS_E_LOADER_FAILEDCREATE;
        std::string pattern = std::string(folder) + "kwdmus-XXXXXX";
        // mkstemp writes the chosen name over the X characters, so it needs a writable, terminated
        // array.
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back(0);
        const int fd = mkstemp(name.data());
        if (fd < 0) return DMUS_E_LOADER_FAILEDCREATE;
        BYTE chunk[65536];
        HRESULT hr = S_OK;
        for (;;) {
            ULONG got = 0;
            hr = stream->Read(chunk, sizeof chunk, &got);
            // hr keeps a read error for the check after the file is closed; zero bytes mean the
            // stream has ended.
            if (FAILED(hr) || got == 0) break;
            if (write(fd, chunk, got) != static_cast<ssize_t>(got)) {
                hr = DMUS_E_LOADER_FAILEDCREATE;
                break;
            }
            // A read shorter than asked is taken as the end of the stream.
            if (got < sizeof chunk) break;
        }
        close(fd);
        // From here the collection owns the file and its destructor deletes it. That is why the
        // failure paths release the object if there is one, and unlink the file by hand if there
        // is not.
        auto* made = new (std::nothrow) Collection(name.data(), true);
        if (FAILED(hr)) {
            if (made) made->Release();
            else unlink(name.data());
            return hr;
        }
        if (!made) unlink(name.data());
        return Load(made, GUID_NULL, out);
    }

    // Takes over the reference that made was created with: it is dropped on failure, and on
    // success it becomes the cache's, with a second one added for the caller. A null made is
    // reported as lack of memory, which lets callers pass the result of new straight in.
    HRESULT Load(Collection* made, const GUID& id, Collection** out) {
        if (!made) return E_OUTOFMEMORY;
        const HRESULT hr = made->Load();
        if (FAILED(hr)) {
            made->Release();
            return hr;
        }
        // After Collection::Load, which may itself set objectId from the file.
        if (id != GUID_NULL) made->objectId = id;
        cache_.push_back(made);
        made->AddRef();
        *out = made;
        return S_OK;
    }

    std::atomic<ULONG> refs_{1};
    std::vector<Collection*> cache_;
};

// --- the synthesizer --------------------------------------------------------------------------

struct QueuedEvent {
    LONGLONG sample;
    BYTE bytes[3];
    BYTE group;
};

constexpr int kChannels = 32;  // two channel groups
constexpr double kGain = 0.6;

class Port;

// The interface the sink sees; the work is done by the port. The port holds a reference on it but
// it holds none back, which avoids a cycle. A user may keep it longer than the port, so the
// methods that need the port test port_, which Detach clears.
class Synth final : public IDirectMusicSynth {
public:
    explicit Synth(Port* port) : port_(port) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        if (iid == IID_IUnknown || iid == IID_IDirectMusicSynth) {
            *out = static_cast<IDirectMusicSynth*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override { return Drop(refs_, this); }

    HRESULT STDMETHODCALLTYPE Open(DMUS_PORTPARAMS*) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Close() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE SetNumChannelGroups(DWORD groups) override;
    HRESULT STDMETHODCALLTYPE Download(HANDLE*, LPVOID, LPBOOL) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Unload(HANDLE, HRESULT (*)(HANDLE, HANDLE), HANDLE) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE PlayBuffer(REFERENCE_TIME time, LPBYTE buffer, DWORD size) override;
    HRESULT STDMETHODCALLTYPE GetRunningStats(void*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetPortCaps(DMUS_PORTCAPS* caps) override;
    HRESULT STDMETHODCALLTYPE SetMasterClock(IReferenceClock*) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetLatencyClock(IReferenceClock** clock) override {
        if (clock) *clock = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE Activate(BOOL enable) override;
    // The sink is not held: its owner keeps it alive while the port lives.
    HRESULT STDMETHODCALLTYPE SetSynthSink(IDirectMusicSynthSink* sink) override {
        if (!port_) return E_UNEXPECTED;
        sink_ = sink;
        // The sink gets this synthesizer, through which it can call Render. A null sink removes
        // the current one, after which Port::Queue refuses events.
        return sink ? sink->Init(this) : S_OK;
    }
    HRESULT STDMETHODCALLTYPE Render(short* buffer, DWORD length, LONGLONG position) override;
    HRESULT STDMETHODCALLTYPE SetChannelPriority(DWORD, DWORD, DWORD) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetChannelPriority(DWORD, DWORD, LPDWORD priority) override {
        if (priority) *priority = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetFormat(WAVEFORMATEX* format, LPDWORD size) override;
    HRESULT STDMETHODCALLTYPE GetAppend(DWORD* append) override {
        if (!append) return E_POINTER;
        *append = 0;
        return S_OK;
    }

    // The port's sink (none until the property is set); used to turn times into samples.
    IDirectMusicSynthSink* Sink() const { return sink_; }
    // The port is going: a synthesizer its user still holds plays nothing from now on.
    void Detach() {
        port_ = nullptr;
        sink_ = nullptr;
    }

private:
    std::atomic<ULONG> refs_{1};
    Port* port_;
    IDirectMusicSynthSink* sink_ = nullptr;
};

// --- the port ---------------------------------------------------------------------------------

struct LoadedFont {
    Collection* collection;  // one reference
    int fontId;
    int users;
};

class DownloadedInstrument;

// One download: which patch plays which preset of which loaded file. owner is compared in
// UnloadInstrument and not followed, and the port takes no reference on it, so the caller has to
// keep the handle until it is unloaded.
struct ProgramEntry {
    DWORD patch;
    int fontId;
    int bank;
    int program;
    const DownloadedInstrument* owner;
};

// A handle without data of its own: its address identifies the download. Releasing it does not
// unload the instrument; UnloadInstrument does.
class DownloadedInstrument final : public IDirectMusicDownloadedInstrument {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        if (iid == IID_IUnknown || iid == IID_IDirectMusicDownloadedInstrument) {
            *out = static_cast<IDirectMusicDownloadedInstrument*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override { return Drop(refs_, this); }

    std::atomic<ULONG> refs_{1};
};

// Ties the parts together. Downloads fill fonts_ and programs_, PlayBuffer turns events into
// sample positions in queue_, and RenderInto applies them while it mixes. The sink has to be set
// through KsProperty before PlayBuffer works, because it converts the times.
class Port final : public IDirectMusicPort, public IKsControl {
public:
    Port(const DMUS_PORTPARAMS8& params, const SynthSettings& settings) : params_(params), settings_(settings) {}
    ~Port() {
        // Detached first, so that a synthesizer someone still holds no longer reaches into a port
        // being taken apart. The tests for null serve a port whose Init stopped halfway.
        if (synth_) {
            synth_->Detach();
            synth_->Release();
        }
        if (fluid_) {
            for (LoadedFont& f : fonts_) fluid_synth_sfunload(fluid_, f.fontId, 0);
            delete_fluid_synth(fluid_);
        }
        // After FluidSynth is gone: releasing a collection may delete the temporary file its
        // samples came from.
        for (LoadedFont& f : fonts_) f.collection->Release();
        if (fluidSettings_) delete_fluid_settings(fluidSettings_);
    }

    // Must succeed before the port is used. After a failure the caller just releases the port, and
    // the destructor frees what was made so far.
    HRESULT Init() {
        SilenceFluidLog();
        fluidSettings_ = new_fluid_settings();
        if (!fluidSettings_) return E_OUTOFMEMORY;
        fluid_settings_setint(fluidSettings_, "synth.polyphony", int(params_.dwVoices));
        // A General MIDI synthesizer's level: one note at velocity 100 near -30 dB RMS.
        fluid_settings_setnum(fluidSettings_, "synth.gain", kGain);
        fluid_settings_setint(fluidSettings_, "synth.midi-channels", kChannels);
        fluid_settings_setnum(fluidSettings_, "synth.sample-rate", double(params_.dwSampleRate));
        fluid_settings_setint(fluidSettings_, "synth.reverb.active", settings_.reverb ? 1 : 0);
        fluid_settings_setint(fluidSettings_, "synth.chorus.active", settings_.chorus ? 1 : 0);
        fluid_settings_setint(fluidSettings_, "synth.threadsafe-api", 0);  // the port's lock guards it
        fluid_settings_setint(fluidSettings_, "synth.dynamic-sample-loading", 0);
        fluid_ = new_fluid_synth(fluidSettings_);
        if (!fluid_) return E_OUTOFMEMORY;
        synth_ = new (std::nothrow) Synth(this);
        if (!synth_) return E_OUTOFMEMORY;
        programs_.reserve(1024);
        // The full size is allocated once; Insert then writes into existing slots and does not
        // allocate.
        queue_.resize(kQueueSize);
        for (int c = 0; c < kChannels; ++c) Silence(c);
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        if (iid == IID_IUnknown || iid == IID_IDirectMusicPort)
            *out = static_cast<IDirectMusicPort*>(this);
        else if (iid == IID_IKsControl)
            *out = static_cast<IKsControl*>(this);
        else {
            *out = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override { return Drop(refs_, this); }

    HRESULT STDMETHODCALLTYPE PlayBuffer(LPDIRECTMUSICBUFFER buffer) override {
        if (!buffer) return E_POINTER;
        LPBYTE data = nullptr;
        DWORD used = 0;
        REFERENCE_TIME start = 0;
        buffer->GetRawBufferPtr(&data);
        buffer->GetUsedBytes(&used);
        buffer->GetStartTime(&start);
        // Passes the raw bytes on, so the buffer's read position is neither used nor changed.
        return synth_->PlayBuffer(start, data, used);
    }
    HRESULT STDMETHODCALLTYPE SetReadNotificationHandle(HANDLE) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Read(LPDIRECTMUSICBUFFER) override { return E_NOTIMPL; }

    HRESULT STDMETHODCALLTYPE DownloadInstrument(IDirectMusicInstrument* instrument,
                                                 IDirectMusicDownloadedInstrument** out, DMUS_NOTERANGE*,
                                                 DWORD) override {
        if (!instrument || !out) return E_POINTER;
        *out = nullptr;
        // owner, bank and program exist in this layer's own class, so an instrument of another
        // implementation is refused.
        auto* source = dynamic_cast<Instrument*>(instrument);
        if (!source) return E_INVALIDARG;
        DWORD patch = 0;
        instrument->GetPatch(&patch);
        auto* made = new (std::nothrow) DownloadedInstrument();
        if (!made) return E_OUTOFMEMORY;
        std::lock_guard<std::mutex> lock(lock_);
        LoadedFont* font = nullptr;
        // Instruments of one collection share one loaded file, so a second download from it does
        // not read the file again.
        for (LoadedFont& f : fonts_)
            if (f.collection == source->owner) font = &f;
        if (!font) {
            // Loading reads the whole file: the render answers silence meanwhile.
            const int id = fluid_synth_sfload(fluid_, source->owner->path.c_str(), 0);
            if (id == FLUID_FAILED) {
                made->Release();
                return DMUS_E_LOADER_FAILEDOPEN;
            }
            // Keeps the collection alive while its file is loaded. Without it a new collection
            // could appear at the same address and be mistaken for this one in the search above.
            source->owner->AddRef();
            fonts_.push_back({source->owner, id, 0});
            // Taken after push_back, which may move the vector's elements.
            font = &fonts_.back();
        }
        ++font->users;
        programs_.push_back({patch, font->fontId, source->bank, source->program, made});
        // Channels whose patch was chosen before the download begin to play it now, without a new
        // program change. Appending the entry above makes it the first one Select finds.
        ReselectChannels();
        *out = made;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE UnloadInstrument(IDirectMusicDownloadedInstrument* instrument) override {
        if (!instrument) return E_POINTER;
        std::lock_guard<std::mutex> lock(lock_);
        auto it = std::find_if(programs_.begin(), programs_.end(), [&](const ProgramEntry& e) {
            return static_cast<const IDirectMusicDownloadedInstrument*>(e.owner) == instrument;
        });
        if (it == programs_.end()) return DMUS_E_NOT_DOWNLOADED_TO_PORT;
        // Copied out, since the iterator is no longer valid after the erase.
        const int fontId = it->fontId;
        programs_.erase(it);
        for (auto f = fonts_.begin(); f != fonts_.end(); ++f) {
            // The order of the two tests matters: users goes down just for the font with this id.
            // With two users it drops to 1 and the font stays; with one it reaches 0 and the font
            // is unloaded.
            if (f->fontId != fontId || --f->users > 0) continue;
            // No channel may still refer to a preset of the font about to be unloaded.
            for (int c = 0; c < kChannels; ++c) Silence(c);
            fluid_synth_sfunload(fluid_, fontId, 0);
            f->collection->Release();
            fonts_.erase(f);
            break;
        }
        // Channels that used the removed entry go back to an older download of the same patch, or
        // fall silent if there is none.
        ReselectChannels();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetLatencyClock(IReferenceClock** clock) override {
        if (clock) *clock = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetRunningStats(void*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Compact() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetCaps(DMUS_PORTCAPS* caps) override { return synth_->GetPortCaps(caps); }
    HRESULT STDMETHODCALLTYPE DeviceIoControl(DWORD, LPVOID, DWORD, LPVOID, DWORD, LPDWORD, void*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE SetNumChannelGroups(DWORD groups) override {
        // With 32 channels in groups of 16 the limit is 2. Queue skips events for groups above the
        // number set here.
        if (groups == 0 || groups > kChannels / 16) return E_INVALIDARG;
        groups_ = groups;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetNumChannelGroups(LPDWORD groups) override {
        if (!groups) return E_POINTER;
        *groups = groups_;
        return S_OK;
    }
    // Switching on and switching off both stop the sounding notes and drop the waiting events, so
    // a restart does not play leftovers.
    HRESULT STDMETHODCALLTYPE Activate(BOOL enable) override {
        {
            std::lock_guard<std::mutex> lock(lock_);
            fluid_synth_all_sounds_off(fluid_, -1);
            queueHead_ = queueTail_ = 0;
        }
        // Called after the inner block has given up lock_, so that a sink which comes back to the
        // port from its Activate can take it.
        IDirectMusicSynthSink* sink = synth_->Sink();
        return sink ? sink->Activate(enable) : S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetChannelPriority(DWORD, DWORD, DWORD) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetChannelPriority(DWORD, DWORD, LPDWORD priority) override {
        if (priority) *priority = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetDirectSound(IDirectSound*, IDirectSoundBuffer*) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetFormat(WAVEFORMATEX* format, LPDWORD formatSize, LPDWORD bufferSize) override {
        if (bufferSize) *bufferSize = 0;
        return synth_->GetFormat(format, formatSize);
    }

    // IKsControl: the sink property, set only.
    HRESULT STDMETHODCALLTYPE KsProperty(KSPROPERTY* property, ULONG propertyLength, LPVOID data, ULONG dataLength,
                                         ULONG* returned) override {
        if (returned) *returned = 0;
        if (!property || propertyLength < sizeof(KSPROPERTY)) return E_INVALIDARG;
        if (property->Set != GUID_DMUS_PROP_SetSynthSink) return E_NOTIMPL;
        if (!(property->Flags & KSPROPERTY_TYPE_SET)) return E_NOTIMPL;
        if (!data || dataLength < sizeof(IDirectMusicSynthSink*)) return E_INVALIDARG;
        IDirectMusicSynthSink* sink = nullptr;
        // data holds the sink's pointer itself, copied bytewise because an untyped block need not
        // be aligned for a pointer. A null pointer in it removes the sink.
        std::memcpy(&sink, data, sizeof sink);
        return synth_->SetSynthSink(sink);
    }
    HRESULT STDMETHODCALLTYPE KsMethod(KSPROPERTY*, ULONG, LPVOID, ULONG, ULONG*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE KsEvent(KSPROPERTY*, ULONG, LPVOID, ULONG, ULONG*) override { return E_NOTIMPL; }

    // --- the synthesizer's work (Synth calls these) ---

    HRESULT Queue(REFERENCE_TIME start, const BYTE* data, DWORD size) {
        IDirectMusicSynthSink* sink = synth_->Sink();
        if (!sink) return DMUS_E_SYNTHNOTCONFIGURED;
        if (!data && size) return E_POINTER;
        DWORD at = 0;
        while (size - at >= sizeof(DMUS_EVENTHEADER)) {
            DMUS_EVENTHEADER h;
            std::memcpy(&h, data + at, sizeof h);
            // The loop condition ensures that a whole header is left, so this subtraction cannot
            // wrap.
            if (h.cbEvent > size - at - sizeof h) return E_INVALIDARG;
            const BYTE* bytes = data + at + sizeof h;
            if ((h.dwFlags & DMUS_EVENT_STRUCTURED) && h.cbEvent >= 1 && h.cbEvent <= 3 && h.dwChannelGroup >= 1 &&
                h.dwChannelGroup <= groups_) {
                LONGLONG sample = 0;
                sink->RefTimeToSample(start + h.rtDelta, &sample);
                QueuedEvent e{sample, {bytes[0], h.cbEvent > 1 ? bytes[1] : BYTE(0), h.cbEvent > 2 ? bytes[2] : BYTE(0)},
                              BYTE(h.dwChannelGroup)};
                Insert(e);
            }
            const DWORD step = DMUS_EVENT_SIZE(h.cbEvent);
            // The last record may come without its padding; its event is already queued, so the
            // walk just ends.
            if (step > size - at) break;
            at += step;
        }
        return S_OK;
    }

    // Fills the block piece by piece and ends a piece where the next event is due. With position
    // 5000, 1000 frames and one event at 5100, the pieces are 100, 256, 256, 256 and 132 frames,
    // and the event is applied before the second.
    HRESULT RenderInto(short* out, DWORD frames, LONGLONG position) {
        const DWORD channels = params_.dwAudioChannels;
        // On a silent block the due events stay in the queue; the next block that gets the lock
        // applies them at its start.
        if (!lock_.try_lock()) {
            std::memset(out, 0, size_t(frames) * channels * sizeof(short));
            return S_OK;
        }
        std::lock_guard<std::mutex> held(lock_, std::adopt_lock);
        DWORD done = 0;
        while (done < frames) {
            const LONGLONG now = position + done;
            // Events already late are applied too, at the first chance. What is left lies after
            // now, so the piece computed below is at least one frame and the loop moves on.
            while (queueHead_ != queueTail_ && queue_[queueHead_].sample <= now) {
                Apply(queue_[queueHead_]);
                queueHead_ = (queueHead_ + 1) % kQueueSize;
            }
            DWORD piece = std::min<DWORD>(frames - done, kPiece);
            if (queueHead_ != queueTail_) {
                const LONGLONG until = queue_[queueHead_].sample - now;
                if (until < LONGLONG(piece)) piece = DWORD(until);
            }
            float mix[kPiece * 2];
            // Both outputs go to the same array, left from index 0 and right from index 1 with a
            // step of 2, which interleaves them.
            fluid_synth_write_float(fluid_, int(piece), mix, 0, 2, mix, 1, 2);
            short* to = out + size_t(done) * channels;
            for (DWORD i = 0; i < piece; ++i) {
                for (DWORD c = 0; c < channels; ++c) {
                    // Even output channels take the left side and odd ones the right, so four
                    // channels get L R L R. A full-scale 1.0 becomes 32768, one more than a short
                    // can hold, hence the clamp.
                    const float v = mix[i * 2 + (c & 1)] * 32768.0f;
                    to[i * channels + c] = short(std::lrint(std::clamp(v, -32768.0f, 32767.0f)));
                }
            }
            done += piece;
        }
        return S_OK;
    }

    DWORD Rate() const { return params_.dwSampleRate; }
    DWORD Channels() const { return params_.dwAudioChannels; }

private:
    // One slot stays empty to tell a full ring from an empty one, so it holds at most 8191 events.
    static constexpr DWORD kQueueSize = 8192;
    static constexpr DWORD kPiece = 256;

    // Inserts in time order: with 10, 20 and 40 waiting, 30 moves 40 one slot on and takes its
    // place.
    void Insert(const QueuedEvent& e) {
        const DWORD next = (queueTail_ + 1) % kQueueSize;
        if (next == queueHead_) return;  // full: the event is lost
        // Events mostly come in time order; a late one moves back to its place.
        DWORD at = queueTail_;
        while (at != queueHead_) {
            // kQueueSize is added before subtracting because the index is unsigned: slot 0 steps
            // back to 8191.
            const DWORD before = (at + kQueueSize - 1) % kQueueSize;
            // Stopping at an equal time keeps simultaneous events in order of arrival; a bank
            // select sent together with its program change must stay in front of it.
            if (queue_[before].sample <= e.sample) break;
            queue_[at] = queue_[before];
            at = before;
        }
        queue_[at] = e;
        queueTail_ = next;
    }

    void Apply(const QueuedEvent& e) {
        // Group 2 with status 0x93 gives (2 - 1) * 16 + 3 = 19. Queue has checked the group, so
        // the result stays below kChannels and within the per-channel arrays.
        const int channel = (e.group - 1) * 16 + (e.bytes[0] & 0x0F);
        const BYTE d1 = e.bytes[1] & 0x7F, d2 = e.bytes[2] & 0x7F;
        switch (e.bytes[0] & 0xF0) {
        case 0x80: fluid_synth_noteoff(fluid_, channel, d1); break;
        case 0x90:
            // In MIDI a note-on with velocity 0 means note-off.
            if (d2)
                fluid_synth_noteon(fluid_, channel, d1, d2);
            else
                fluid_synth_noteoff(fluid_, channel, d1);
            break;
        case 0xA0: fluid_synth_key_pressure(fluid_, channel, d1, d2); break;
        case 0xB0:
            // Bank select is kept by the port and not passed to FluidSynth. The new value counts
            // when the patch is next looked up, at a program change or in ReselectChannels.
            if (d1 == 0)
                bankMsb_[channel] = d2;
            else if (d1 == 32)
                bankLsb_[channel] = d2;
            else
                fluid_synth_cc(fluid_, channel, d1, d2);
            break;
        case 0xC0:
            program_[channel] = d1;
            Select(channel);
            break;
        case 0xD0: fluid_synth_channel_pressure(fluid_, channel, d1); break;
        // Two 7-bit halves make a 14-bit value, low half first: 0 and 64 give 8192, the centre
        // position.
        case 0xE0: fluid_synth_pitch_bend(fluid_, channel, d1 | (d2 << 7)); break;
        default: break;
        }
    }

    DWORD ChannelPatch(int channel) const {
        // The same layout as PatchOf: bank value 8 from controller 0, controller 32 at 0 and
        // program 48 give 0x00080030.
        const DWORD patch = (DWORD(bankMsb_[channel]) << 16) | (DWORD(bankLsb_[channel]) << 8) | program_[channel];
        // The tenth channel of a group is MIDI's drum channel: 9 in the first group and 25 in the
        // second.
        return (channel % 16) == 9 ? (patch | DMUS_PATCH_DRUMS) : patch;
    }

    void Silence(int channel) { fluid_synth_unset_program(fluid_, channel); }

    // The channel plays the downloaded instrument of its patch (the latest download wins), or
    // nothing.
    void Select(int channel) {
        const DWORD patch = ChannelPatch(channel);
        // Searched from the end because downloads are appended, so the newest entry for a patch is
        // met first.
        for (auto it = programs_.rbegin(); it != programs_.rend(); ++it) {
            if (it->patch != patch) continue;
            fluid_synth_program_select(fluid_, channel, it->fontId, it->bank, it->program);
            return;
        }
        Silence(channel);
    }

    void ReselectChannels() {
        for (int c = 0; c < kChannels; ++c) Select(c);
    }

    std::atomic<ULONG> refs_{1};
    DMUS_PORTPARAMS8 params_;
    SynthSettings settings_;
    fluid_settings_t* fluidSettings_ = nullptr;
    fluid_synth_t* fluid_ = nullptr;
    Synth* synth_ = nullptr;
    std::mutex lock_;  // the FluidSynth instance, the programs and the queue
    std::vector<LoadedFont> fonts_;
    std::vector<ProgramEntry> programs_;
    std::vector<QueuedEvent> queue_;
    DWORD queueHead_ = 0, queueTail_ = 0;
    DWORD groups_ = 1;
    // The bank and program values start at 0, so a channel that was sent no program change plays
    // patch 0 if that is downloaded, with the drum flag on drum channels.
    BYTE bankMsb_[kChannels] = {};
    BYTE bankLsb_[kChannels] = {};
    BYTE program_[kChannels] = {};
};

void FillCaps(DMUS_PORTCAPS* caps) {
    std::memset(caps, 0, sizeof *caps);
    caps->dwSize = sizeof *caps;
    caps->dwFlags = DMUS_PC_SOFTWARESYNTH | DMUS_PC_DLS | DMUS_PC_DLS2;
    caps->guidPort = GUID_KwSoftwareSynthPort;
    caps->dwClass = DMUS_PC_OUTPUTCLASS;
    caps->dwType = DMUS_PORT_USER_MODE_SYNTH;
    caps->dwMaxChannelGroups = kChannels / 16;
    // The same limit that DirectMusicCreateSynthPort puts on the requested voices.
    caps->dwMaxVoices = 512;
    caps->dwMaxAudioChannels = 2;
    CopyWide(caps->wszDescription, 128, "Software Synthesizer");
}

HRESULT Synth::SetNumChannelGroups(DWORD groups) { return port_ ? port_->SetNumChannelGroups(groups) : E_UNEXPECTED; }
HRESULT Synth::PlayBuffer(REFERENCE_TIME time, LPBYTE buffer, DWORD size) {
    return port_ ? port_->Queue(time, buffer, size) : E_UNEXPECTED;
}
HRESULT Synth::GetPortCaps(DMUS_PORTCAPS* caps) {
    if (!caps) return E_POINTER;
    FillCaps(caps);
    return S_OK;
}
HRESULT Synth::Activate(BOOL enable) { return port_ ? port_->Activate(enable) : E_UNEXPECTED; }
HRESULT Synth::Render(short* buffer, DWORD length, LONGLONG position) {
    if (!buffer) return E_POINTER;
    if (!port_) return E_UNEXPECTED;
    return port_->RenderInto(buffer, length, position);
}
HRESULT Synth::GetFormat(WAVEFORMATEX* format, LPDWORD size) {
    if (!size) return E_POINTER;
    // A null format asks for the size: the caller gets it, allocates, and calls again.
    if (!format) {
        *size = sizeof(WAVEFORMATEX);
        return S_OK;
    }
    // 16 bytes reach to the end of wBitsPerSample. A caller with such a short structure gets
    // everything but cbSize, which is 0 for PCM.
    if (*size < 16) return E_INVALIDARG;
    if (!port_) return E_UNEXPECTED;
    WAVEFORMATEX f{};
    f.wFormatTag = WAVE_FORMAT_PCM;
    f.nChannels = WORD(port_->Channels());
    f.nSamplesPerSec = port_->Rate();
    f.wBitsPerSample = 16;
    f.nBlockAlign = WORD(f.nChannels * 2);
    // For 22050 Hz stereo the block is 4 bytes, and this is 88200.
    f.nAvgBytesPerSec = f.nSamplesPerSec * f.nBlockAlign;
    const DWORD n = std::min<DWORD>(*size, sizeof f);
    std::memcpy(format, &f, n);
    *size = n;
    return S_OK;
}

}  // namespace

// --- entry points -----------------------------------------------------------------------------

BOOL DirectMusic_Configure(LPCSTR text) {
    SynthSettings made;
    if (!ParseSettings(text ? text : std::getenv("VANTOREL_DIRECTMUSIC"), &made)) return FALSE;
    std::lock_guard<std::mutex> lock(g_settingsLock);
    g_settings = made;
    // Stops CurrentSettings from reading the environment later and overwriting what was set here.
    g_settingsRead = true;
    return TRUE;
}

namespace platform_com {

bool DirectMusicHasSynthPort() { return CurrentSettings().synthPort; }

HRESULT DirectMusicEnumSynthPort(DWORD index, DMUS_PORTCAPS* caps) {
    if (!caps) return E_POINTER;
    // There is one port at most, so the enumeration ends after index 0, or at once when the
    // settings turn the synthesizer off.
    if (index != 0 || !DirectMusicHasSynthPort()) return S_FALSE;
    FillCaps(caps);
    return S_OK;
}

HRESULT DirectMusicCreateSynthPort(REFCLSID id, DMUS_PORTPARAMS* params, IDirectMusicPort** out) {
    if (!out || !params) return E_POINTER;
    *out = nullptr;
    if (id != GUID_KwSoftwareSynthPort || !DirectMusicHasSynthPort()) return E_INVALIDARG;
    if (params->dwSize < sizeof(DMUS_PORTPARAMS8)) return E_INVALIDARG;
    // Copied whole, which the size check above permits; the defaults below go into the copy and
    // not into the caller's structure.
    DMUS_PORTPARAMS8 p = *params;
    // A field counts just when its flag is set and it is not 0; otherwise the default applies. Too
    // many voices are cut to 512, while a sample rate or channel count out of range is refused
    // after the defaults are filled in.
    if (!(p.dwValidParams & DMUS_PORTPARAMS_VOICES) || p.dwVoices == 0) p.dwVoices = 512;
    p.dwVoices = std::min<DWORD>(p.dwVoices, 512);
    if (!(p.dwValidParams & DMUS_PORTPARAMS_AUDIOCHANNELS) || p.dwAudioChannels == 0) p.dwAudioChannels = 2;
    if (!(p.dwValidParams & DMUS_PORTPARAMS_SAMPLERATE) || p.dwSampleRate == 0) p.dwSampleRate = 22050;
    if (p.dwSampleRate < 8000 || p.dwSampleRate > 192000 || p.dwAudioChannels > 8) return E_INVALIDARG;
    auto* port = new (std::nothrow) Port(p, CurrentSettings());
    if (!port) return E_OUTOFMEMORY;
    const HRESULT hr = port->Init();
    if (FAILED(hr)) {
        // Drops the one reference the port was created with, which destroys it and whatever Init
        // had made.
        port->Release();
        return hr;
    }
    // Clamped to what SetNumChannelGroups accepts: a request for 5 groups gets 2. Without the flag
    // the port keeps its single group.
    if (p.dwValidParams & DMUS_PORTPARAMS_CHANNELGROUPS) port->SetNumChannelGroups(std::clamp<DWORD>(p.dwChannelGroups, 1, 2));
    *out = port;
    return S_OK;
}

HRESULT DirectMusicLoaderGetClassObject(REFIID riid, void** object) {
    // The caller's reference comes from QueryInterface, and the Release after it gives up the one
    // from creation; an unknown interface therefore leaves no loader behind.
    static BuiltinFactory factory([](REFIID iid, void** made) {
        auto* loader = new (std::nothrow) Loader();
        if (!loader) return E_OUTOFMEMORY;
        const HRESULT hr = loader->QueryInterface(iid, made);
        loader->Release();
        return hr;
    });
    return factory.QueryInterface(riid, object);
}

}  // namespace platform_com
