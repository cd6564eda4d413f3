// Rip to WAV (KwDAEX_RipItemToWav): one extraction item read block by block into a wave file
// while a small modeless box shows the percentage, the time left and the reading speed. The
// audio goes to a temporary file beside the target, which replaces the target only when the
// extraction is complete, so that a cancel or a failure leaves an existing file as it was.
// Runs on the caller's thread, dispatching waiting messages between blocks.
#include "cddrvs/kwcdx/rip/daerip.h"

#include <cstdio>
#include <cstring>

#include "cddrvs/kwcdx/dialogs/progressbox.h"
#include "cddrvs/kwcdx/dialogs/taodlg.h"
#include "kernel/controls/kwcontrols.h"
#include "kernel/foundation/langres.h"
#include "kernel/foundation/uilook.h"
#include "kernel/foundation/winutil.h"
#include "kernel/media/chunks/wavsetup.h"
#include "kernel/media/peaks/audiopeak.h"
#include "platform/clock.h"
#include "platform/dialog.h"
#include "platform/files.h"
#include "platform/memory.h"
#include "platform/window.h"

namespace {

constexpr DWORD kBufferBytes = 0x18000;
constexpr DWORD kBlockFrames = kBufferBytes / 4;
constexpr HRESULT kReadEnd = static_cast<HRESULT>(0x800A0026u);

// The moveable block behind the ripping buffer; freed with the buffer.
struct RipBuffer {
    HGLOBAL handle = nullptr;
    BYTE* data = nullptr;
    bool Allocate() {
        handle = GlobalAlloc(GMEM_MOVEABLE, kBufferBytes);
        data = handle ? static_cast<BYTE*>(GlobalLock(handle)) : nullptr;
        return data != nullptr;
    }
    ~RipBuffer() {
        if (data) GlobalUnlock(handle);
        if (handle) GlobalFree(handle);
    }
};

}  // namespace

void DaeRip_SpeedText(char* out, size_t size, ULONGLONG done, ULONGLONG total, DWORD elapsedMs) {
    if (!elapsedMs || !done) {
        out[0] = 0;
        return;
    }
    const ULONGLONG left = (total - done) * elapsedMs / done / 1000;
    // Frames over elapsed milliseconds, as tenths of real time (44.1 frames a millisecond).
    const ULONGLONG tenths = done * 100 / 441 / elapsedMs;
    std::snprintf(out, size, "%02d:%02d (%d.%dx)", int(left / 60), int(left % 60), int(tenths / 10), int(tenths % 10));
}

HRESULT KwDAEX_RipItemToWav(HWND owner, tKWLIST* devices, void* item, char* path) {
    if (!devices || !item || !path || !*path) return E_INVALIDARG;
    const WAVEFORMATEX format{WAVE_FORMAT_PCM, 2, 44100, 176400, 4, 16, 0};
    char temp[MAX_PATH + 16];
    if (std::snprintf(temp, sizeof temp, "%s.rip~", path) >= int(MAX_PATH)) return E_INVALIDARG;

    HWND box = CdUI_ProgressBox(owner, "Extracting Audio", 100, TRUE);
    if (!box) return KWERR_CDX_NOBOX;
    // The time left is the rip's own "mm:ss (speed)" text, not the box's count.
    for (int id : {1185, 1186}) ShowWindow(GetDlgItem(box, id), SW_SHOW);

    HRESULT hr = KwInitializeWav(temp, &format, 2);
    HANDLE file = INVALID_HANDLE_VALUE;
    ULONGLONG dataStart = 0, bytes = 0;
    if (SUCCEEDED(hr)) {
        file = CreateFileA(temp, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        LARGE_INTEGER zero{}, end{};
        if (file == INVALID_HANDLE_VALUE || !SetFilePointerEx(file, zero, &end, FILE_END)) hr = KWERR_CDX_CANTOPEN;
        else dataStart = ULONGLONG(end.QuadPart);
    }

    IKWCDDAE* dae = nullptr;
    bool started = false;
    if (SUCCEEDED(hr)) hr = KwDAE_GetIKWCDDAE(&dae);
    if (SUCCEEDED(hr)) hr = dae->Init(devices, static_cast<const tKWCDRIPITEM*>(item));
    if (SUCCEEDED(hr)) {
        hr = dae->Start();
        started = SUCCEEDED(hr);
    }
    RipBuffer buffer;
    if (SUCCEEDED(hr) && !buffer.Allocate()) hr = E_OUTOFMEMORY;
    if (SUCCEEDED(hr)) {
        const ULONGLONG total = ULONGLONG(dae->Length());
        const DWORD startTick = timeGetTime();
        DWORD lastShownTick = 0;
        ULONGLONG lastShown = ~0ull;
        ULONGLONG done = 0;
        while (done < total) {
            const DWORD wanted = DWORD(total - done < kBlockFrames ? total - done : kBlockFrames);
            DWORD frames = 0;
            HRESULT r = dae->Read(buffer.data, wanted, &frames);
            if (r == kReadEnd) r = S_OK;
            if (FAILED(r)) {
                dae->ReportFailure(owner, r);
                hr = 1;
                break;
            }
            if (frames == 0 || frames > wanted) {
                // The disc gave out before the item's end: a short file is no extraction.
                hr = KWERR_CDX_SHORTREAD;
                break;
            }
            DWORD written = 0;
            const DWORD size = frames * format.nBlockAlign;
            if (!WriteFile(file, buffer.data, size, &written, nullptr) || written != size) {
                hr = KWERR_CDX_WRITE;
                break;
            }
            bytes += size;
            done += frames;
            if (CdUI_SetProgress(box, DWORD(done * 100 / total))) {
                hr = KWERR_CDX_CANCELLED;
                break;
            }
            const DWORD now = timeGetTime();
            const DWORD elapsed = now - startTick;
            if (elapsed) {
                const ULONGLONG left = (total - done) * elapsed / done / 1000;
                if (left != lastShown && now - lastShownTick > 900) {
                    char text[64];
                    DaeRip_SpeedText(text, sizeof text, done, total, elapsed);
                    CdUI_ProgressBoxSetTimeLeft(box, text);
                    lastShown = left;
                    lastShownTick = now;
                }
            }
            MSG msg;
            while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
                if (msg.message == WM_QUIT) {
                    PostQuitMessage(int(msg.wParam));
                    break;
                }
                if (!IsDialogMessageA(box, &msg)) {
                    TranslateMessage(&msg);
                    DispatchMessageA(&msg);
                }
            }
        }
    }
    if (started) dae->Stop();
    if (file != INVALID_HANDLE_VALUE) {
        SetEndOfFile(file);
        if (hr == S_OK) {
            // The header must describe the data, or the file is not what it claims.
            const HRESULT header = bytes > 0xFFFFFFF0ull ? KWERR_CDX_WRITE
                                                         : KwInsertWavHeader(file, &format, DWORD(bytes), DWORD(dataStart));
            if (FAILED(header)) hr = header;
        }
        CloseHandle(file);
    }
    CdUI_ProgressBoxClose(box);
    if (dae) dae->Release();

    if (hr == S_OK && !MoveFileExA(temp, path, MOVEFILE_REPLACE_EXISTING)) hr = KWERR_CDX_CANTOPEN;
    DeleteFileA(temp);
    if (hr != S_OK) return hr;

    // The peak file beside the new wave file, built from what was written.
    IKwAudioPeak* peak = nullptr;
    HRESULT peaks = KwAudioPeak_CreateInstance(&peak, nullptr, path, nullptr, 0x400, 0x100000, 0);
    if (SUCCEEDED(peaks)) peaks = peak->BuildPeaks(KWAUDIOPEAKBUILD_16BIT | KWAUDIOPEAKBUILD_FORCE, nullptr);
    if (FAILED(peaks) && peak) {
        char name[MAX_PATH] = {};
        if (SUCCEEDED(peak->GetPeakFileName(name, MAX_PATH)) && name[0]) DeleteFileA(name);
    }
    if (peak) peak->Release();
    return FAILED(peaks) ? peaks : S_OK;
}
