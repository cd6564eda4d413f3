// System sounds: PlaySoundA, sndPlaySoundA and MessageBeep play a WAV file (named directly
// or through a sound alias in the registry store) on the wave mapper, so they go through the
// same devices as everything else and land on the virtual device in tests. One sound at a
// time; an asynchronous one plays on a thread of its own. An alias without a file is silent.
#include "platform/dialog.h"
#include "platform/registry.h"
#include "platform/src/mm_wave_internal.h"
#include "platform/sync.h"

#include <cstring>
#include <atomic>
#include <mutex>
#include <thread>

namespace mmwave {

namespace {

constexpr DWORD kGraceMs = 2000;  // beyond its length a sound gets this long before it is cut

// The WAV file an alias names, from the user's current sound scheme.
bool AliasPath(const char* alias, std::string& path) {
    if (!alias || !*alias || std::strchr(alias, '\\') || std::strchr(alias, '/')) return false;
    std::string key = std::string("AppEvents\\Schemes\\Apps\\.Default\\") + alias + "\\.Current";
    HKEY h = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, key.c_str(), 0, KEY_READ, &h) != ERROR_SUCCESS) return false;
    char value[1024];
    DWORD type = 0, size = sizeof value - 1;
    LONG r = RegQueryValueExA(h, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(value), &size);
    RegCloseKey(h);
    if (r != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ) || size == 0) return false;
    value[std::min<DWORD>(size, sizeof value - 1)] = 0;
    path = value;
    return !path.empty();
}

struct Sound {
    FormatInfo format;
    std::vector<BYTE> data;
};

bool LoadSound(const char* name, DWORD flags, Sound& sound) {
    std::string path;
    bool alias = flags & SND_ALIAS, file = flags & SND_FILENAME;
    if (!file && AliasPath(name, path) && ReadWavFile(path, sound.format, sound.data)) return true;
    if (!alias && ReadWavFile(name, sound.format, sound.data)) return true;
    return false;
}

// Plays a sound to its end or until stop is set; every wait is bounded by its length.
bool PlayToEnd(const Sound& sound, const std::atomic<bool>& stop) {
    if (sound.data.empty() || sound.data.size() > 0xFFFFFFFFu) return false;
    HANDLE done = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    if (!done) return false;
    WAVEFORMATEXTENSIBLE format = MakeFormat(sound.format);
    HWAVEOUT out = nullptr;
    bool played = false;
    if (waveOutOpen(&out, WAVE_MAPPER, &format.Format, reinterpret_cast<DWORD_PTR>(done), 0, CALLBACK_EVENT) ==
        MMSYSERR_NOERROR) {
        WAVEHDR header{};
        header.lpData = reinterpret_cast<LPSTR>(const_cast<BYTE*>(sound.data.data()));
        header.dwBufferLength = DWORD(sound.data.size());
        if (waveOutPrepareHeader(out, &header, sizeof header) == MMSYSERR_NOERROR &&
            waveOutWrite(out, &header, sizeof header) == MMSYSERR_NOERROR) {
            uint64_t lengthMs = uint64_t(sound.data.size()) * 1000 / (uint64_t(sound.format.rate) * sound.format.blockAlign);
            DWORD deadline = GetTickCount() + DWORD(std::min<uint64_t>(lengthMs, 600000)) + kGraceMs;
            while (!stop.load() && !(__atomic_load_n(&header.dwFlags, __ATOMIC_ACQUIRE) & WHDR_DONE) &&
                   LONG(deadline - GetTickCount()) > 0)
                WaitForSingleObject(done, 20);
            played = __atomic_load_n(&header.dwFlags, __ATOMIC_ACQUIRE) & WHDR_DONE;
            waveOutReset(out);
            waveOutUnprepareHeader(out, &header, sizeof header);
        }
        waveOutClose(out);
    }
    CloseHandle(done);
    return played;
}

struct Player {
    std::mutex m;
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> stop, running;
};
Player& ThePlayer() {
    static auto* p = new Player;  // never destroyed: a sound may still end during exit
    return *p;
}

void StopLocked(Player& p) {
    if (p.stop) p.stop->store(true);
    if (p.thread.joinable()) p.thread.join();
    p.stop.reset();
    p.running.reset();
}

}  // namespace

}  // namespace mmwave

using namespace mmwave;

extern "C" {

BOOL PlaySoundA(LPCSTR sound, HMODULE, DWORD flags) {
    Player& p = ThePlayer();
    std::unique_lock lk(p.m);
    if (!sound || (flags & SND_PURGE)) {
        StopLocked(p);
        return TRUE;
    }
    if ((flags & SND_MEMORY) || (flags & SND_LOOP)) return FALSE;
    if ((flags & SND_NOSTOP) && p.running && p.running->load()) return FALSE;
    auto loaded = std::make_shared<Sound>();
    if (!LoadSound(sound, flags, *loaded)) return FALSE;
    StopLocked(p);
    auto stop = std::make_shared<std::atomic<bool>>(false);
    if (!(flags & SND_ASYNC)) {
        p.stop = stop;  // another thread's purge or sound ends this one too
        lk.unlock();
        return PlayToEnd(*loaded, *stop) ? TRUE : FALSE;
    }
    auto running = std::make_shared<std::atomic<bool>>(true);
    p.stop = stop;
    p.running = running;
    p.thread = std::thread([loaded, stop, running] {
        PlayToEnd(*loaded, *stop);
        running->store(false);
    });
    return TRUE;
}

BOOL sndPlaySoundA(LPCSTR sound, UINT flags) {
    return PlaySoundA(sound, nullptr, flags & (SND_ASYNC | SND_NODEFAULT | SND_MEMORY | SND_LOOP | SND_NOSTOP));
}

BOOL MessageBeep(UINT type) {
    const char* alias = "SystemDefault";
    switch (type & MB_ICONMASK) {
    case MB_ICONHAND: alias = "SystemHand"; break;
    case MB_ICONQUESTION: alias = "SystemQuestion"; break;
    case MB_ICONEXCLAMATION: alias = "SystemExclamation"; break;
    case MB_ICONASTERISK: alias = "SystemAsterisk"; break;
    default: break;
    }
    if (type == 0xFFFFFFFFu) return TRUE;  // the simple beep: this layer has no speaker of its own
    PlaySoundA(alias, nullptr, SND_ALIAS | SND_ASYNC | SND_NODEFAULT);
    return TRUE;
}

}  // extern "C"
