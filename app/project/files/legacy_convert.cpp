// Conversion phase of older project files: the legacy record becomes the tempo map, head
// settings, tracks with their media, events and envelopes, the mixer's FX buses, markers and
// the selection of a new project. Positions are in 768ths of a quarter note and become ticks
// times 32. Load worker, with the worker as the project's lock owner.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "app/project/files/legacy.h"
#include "app/project/files/legacy_services.h"
#include "app/project/files/mediaref.h"
#include "app/project/files/removable.h"
#include "app/project/files/trackrecords.h"
#include "app/project/files/mixerlink.h"
#include "app/project/files/removable.h"
#include "app/project/media/media.h"
#include "app/project/media/mediajobs.h"
#include "app/project/media/mediapool.h"
#include "app/project/model/engine_services.h"
#include "app/project/model/event.h"
#include "app/project/model/markers.h"
#include "app/project/model/media_services.h"
#include "app/project/model/project.h"
#include "app/project/model/shell_services.h"
#include "app/project/model/tempomap.h"
#include "app/project/model/track.h"
#include "app/project/model/undo_services.h"
#include "app/render/stretchmarkers.h"
#include "kernel/foundation/bytefields.h"
#include "kernel/foundation/kwstring.h"
#include "kernel/foundation/paths.h"
#include "platform/dialog.h"
#include "platform/files.h"
#include "platform/text.h"

namespace {

constexpr LONGLONG kScale = 32;  // legacy units (768 per quarter note) to ticks
constexpr DWORD kFourFour = 0x00040004u;

// Loop head flags as stored.
constexpr DWORD kLoopOneShot = 1u << 0;
constexpr DWORD kLoopKind2 = 1u << 2;
constexpr DWORD kLoopKind3 = 1u << 3;
constexpr DWORD kLoopKind4 = 1u << 4;

DWORD HeadU32(const BYTE* head, size_t size, size_t at) {
    return Legacy_U32(head, size, at);
}

constexpr auto& PutU32 = kwbytes::PutLE32;

// A stored loop head completed as the loop code does for a head without length or rate: meter
// 4/4 when zero, the beat count one measure when unknown (then a one-shot unless its kind bits
// say otherwise), a tempo outside 20..300 BPM becomes 120 and loses its kind-2 bit, and a kind-2
// head becomes beat-mapped with no beat count.
}  // namespace

void LegacyProj_ValidateLoopHead(BYTE* h) {
    DWORD flags = Legacy_U32(h, 24, 0);
    DWORD beats = Legacy_U32(h, 24, 12);
    const DWORD meter = Legacy_U32(h, 24, 16);
    WORD perMeasure = static_cast<WORD>(meter & 0xFFFF);
    WORD unit = static_cast<WORD>(meter >> 16);
    float tempo = Legacy_F32(h, 24, 20);
    if (perMeasure == 0) perMeasure = 4;
    if (unit == 0) unit = 4;
    if (!(flags & kLoopKind4) && beats == 0) {
        beats = perMeasure;
        if ((flags & (kLoopKind2 | kLoopKind3)) != (kLoopKind2 | kLoopKind3)) flags |= kLoopOneShot;
    }
    if (!(tempo >= 20.0f && tempo <= 300.0f)) {
        tempo = 120.0f;
        flags &= ~kLoopKind2;
    }
    if ((flags & kLoopKind2) && !(flags & kLoopKind4)) {
        flags |= kLoopKind4;
        beats = 0;
    }
    PutU32(h, flags);
    PutU32(h + 12, beats);
    PutU32(h + 16, DWORD(perMeasure) | DWORD(unit) << 16);
    DWORD t;
    std::memcpy(&t, &tempo, 4);
    PutU32(h + 20, t);
}

namespace {

// The track type a legacy track gets (0 loop, 1 one-shot, 2 beat-mapped).
DWORD TrackTypeOf(const tKWLEGACYTRACK& t) {
    if (Legacy_U32(t.head, sizeof(t.head), 4) == 1) return KWTRACKTYPE_LOOP;
    if (!t.hasLoopInfo) return KWTRACKTYPE_ONESHOT;
    const DWORD flags = Legacy_U32(t.loopHead, 24, 0);
    if ((flags & kLoopOneShot) || ((flags & kLoopKind3) && !(flags & kLoopKind2))) return KWTRACKTYPE_ONESHOT;
    if (flags & kLoopKind2) return KWTRACKTYPE_BEATMAPPED;
    return Legacy_U32(t.loopHead, 24, 12) ? KWTRACKTYPE_LOOP : KWTRACKTYPE_ONESHOT;
}

DWORD ColourIndexOf(LONG code) {
    switch (code) {
        case 0:
            return 4;
        case 1:
            return 1;
        case 3:
            return 2;
        case 4:
            return 3;
        default:
            return 0;
    }
}

bool IsAbsolute(const char* p) {
    return p[0] == '/' || p[0] == '\\' || (p[0] && p[1] == ':');
}

// Windows paths are stored; only a bare file-name part is taken from them.
bool IsUsableFileName(const char* name) {
    return name[0] && std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0;
}

// folder + name; a result too long for a path leaves the path empty (no media) rather than cut.
void Join(char* out, size_t size, const char* folder, const char* name) {
    const size_t a = std::strlen(folder), b = std::strlen(name);
    if (a + b >= size) {
        out[0] = 0;
        return;
    }
    std::memmove(out, folder, a);
    std::memmove(out + a, name, b + 1);
}

// Older files were written on Windows; their folders are compared here with '/' separators.
void ToSlashes(char* path) {
    for (char* c = path; *c; ++c)
        if (*c == '\\') *c = '/';
}

HRESULT MakeTempFolder(tKWPROJECT* p) {
    if (p->tempFolder[0]) return S_OK;
    const char* root = App_GetTempFolder();
    char folder[KW_NAME_MAX];
    for (int n = 1; n < 100000; ++n) {
        std::snprintf(folder, sizeof(folder), "%slegacy_%d", root, n);
        if (GetFileAttributesA(folder) != INVALID_FILE_ATTRIBUTES) continue;
        if (!KwCreateDirectory(folder, nullptr)) return KWERR_CANTOPEN;
        KwAddSlashToPathName(folder, sizeof(folder));
        KwStrCopyN(p->tempFolder, folder, sizeof(p->tempFolder));
        return S_OK;
    }
    return KWERR_CANTOPEN;
}

// Opens the media (copied off removable drives first); a failed open resolves the path against
// the moved bases and keeps the file as offline media when it is still missing.
HRESULT OpenTrackMedia(tKWPROJECT* p, char* path, const char* opened, const char* movedFrom, const char* movedTo,
                       tKWMEDIA** out) {
    const std::string before = path;
    char copy[KW_NAME_MAX] = {};
    OpenList_CopyFromRemovable(path, copy, 0);
    HRESULT hr = MediaPool_OpenMedia(&p->mediaPool, copy[0] ? copy : path, out, 0, nullptr);
    if (FAILED(hr)) {
        ToSlashes(path);  // stored on Windows: compared with the bases part by part
        Media_ResolvePath(path, opened, movedFrom, movedTo, nullptr);
        copy[0] = 0;
        OpenList_CopyFromRemovable(path, copy, 0);
        hr = MediaPool_OpenMedia(&p->mediaPool, copy[0] ? copy : path, out, KWPOOL_OPEN_KEEPOFFLINE, nullptr);
    }
    if (SUCCEEDED(hr) && *out) Media_SetSourcePath(*out, before.c_str());
    return hr;
}

// A stored gain held to the faders' range; NaN or infinity makes the file a bad one.
HRESULT LegacyGain(const BYTE* d, size_t n, size_t at, float* out) {
    return SUCCEEDED(ProjFile_GetFloatInRange(Legacy_F32(d, n, at), 0.0f, KWREC_GAIN_MAX, out)) ? S_OK
                                                                                                : KWLEGACY_E_BADFILE;
}

HRESULT ApplyTrackItems(tKWTRACK* t, const std::vector<tKWLEGACYITEM>& items) {
    for (const tKWLEGACYITEM& item : items) {
        const BYTE* d = item.data.data();
        const size_t n = item.data.size();
        if (n < 4) continue;
        if (std::memcmp(d, "send", 4) == 0) {
            const DWORD bus = Legacy_U32(d, n, 12);
            if (bus >= static_cast<DWORD>(KWTRACK_BUSSENDS)) continue;
            float level = 0.0f;
            if (FAILED(LegacyGain(d, n, 16, &level))) return KWLEGACY_E_BADFILE;
            tKWTRACKSEND& s = t->busSends[bus];
            s.flags = (s.flags | 0x2u) & ~0x5u;
            s.level = level;
        } else if (std::memcmp(d, "gain", 4) == 0) {
            if (FAILED(LegacyGain(d, n, 12, &t->volume))) return KWLEGACY_E_BADFILE;
            const float x = Legacy_F32(d, n, 16);
            const double a = std::fabs(static_cast<double>(x));
            // A level of magnitude 1 or more has no finite value; it is held at the range's end.
            double v = 0.0;
            if (x != 0.0f && std::isfinite(x)) v = a < 1.0 ? -0.2 * std::log10(1.0 - a) : 1.0;
            t->mixFloat2 = static_cast<float>(x < 0 ? -v : v);
        }
    }
    return S_OK;
}

// Adds one converted point in time order (after points of the same time), so the envelope
// stays sorted even when regions come out of order.
HRESULT AddLegacyPoint(Envelope* e, LONGLONG time, float value, LONG curve) {
    EnvelopePoint q{};
    q.time = time;
    q.value = value;
    q.curve = curve;
    const EnvelopePoint* p = Envelope_GetPoints(e);
    const LONG n = Envelope_GetPointCount(e);
    LONG at = n;
    while (at > 0 && p[at - 1].time > time) --at;
    return Envelope_InsertPoint(e, at, &q);
}

// The region's " env" items: segments of the track's envelopes over the event.
HRESULT ApplyEnvelopes(tKWPROJECT* p, tKWTRACK* t, const tKWLEGACYREGION& r, LONGLONG start, LONGLONG length) {
    for (const tKWLEGACYITEM& item : r.items) {
        const BYTE* d = item.data.data();
        const size_t n = item.data.size();
        if (n < 4 || std::memcmp(d, " env", 4) != 0) continue;
        const DWORD kind = Legacy_U32(d, n, 12);
        DWORD count = Legacy_U32(d, n, 16);
        // Only the points the item holds whole are read.
        count = static_cast<DWORD>(std::min<size_t>(count, n >= 20 ? (n - 20) / 12 : 0));
        // A kind whose id would not fit an envelope id names no envelope; the item is left out.
        if (kind > 0x7FFFFFFFu - 63) continue;
        const LONG id = kind <= 1 ? static_cast<LONG>(kind) : static_cast<LONG>(kind) + 63;
        const bool pan = kind == 1;
        if (!Envelope_Find(&t->envelopes, id)) {
            const HRESULT made = Envelope_AddNew(&t->envelopes, 0, KWENV_SPAN_ALL, pan ? -1.0f : 0.0f,
                                                 pan ? 1.0f : 2.0f, pan ? 0.0f : 1.0f, id, 0, nullptr);
            if (FAILED(made)) return made;
        }
        Envelope* e = Envelope_Find(&t->envelopes, id);
        if (!e) return E_OUTOFMEMORY;
        Project_Lock(p, 1);
        HRESULT hr = AddLegacyPoint(e, start, e->defaultValue, 1);
        float last = e->defaultValue;
        LONGLONG lastTime = start;
        for (DWORD i = 0; i < count && SUCCEEDED(hr); ++i) {
            const size_t at = 20 + static_cast<size_t>(i) * 12;
            const LONGLONG time = std::max(start + static_cast<LONGLONG>(Legacy_I32(d, n, at)) * kScale, start + 1);
            last = Legacy_F32(d, n, at + 4);
            if (!std::isfinite(last)) {
                hr = KWLEGACY_E_BADFILE;  // a value the envelope arithmetic cannot take
                break;
            }
            lastTime = time;
            hr = AddLegacyPoint(e, time, last, Legacy_I32(d, n, at + 8));
        }
        const LONGLONG endTime = std::max(lastTime, start + length - 2);
        if (SUCCEEDED(hr)) hr = AddLegacyPoint(e, endTime, last, 1);
        if (SUCCEEDED(hr)) hr = AddLegacyPoint(e, endTime + 1, e->defaultValue, 1);
        Project_Unlock(p, 1);
        if (FAILED(hr)) return hr;
    }
    return S_OK;
}

HRESULT BuildTrack(HANDLE file, const tKWLEGACYTRACK& lt, tKWPROJECT* p, tKWLOADJOB* job, BOOL embedded,
                   const char* opened, const char* relBase, const char* storedBase, DWORD* extracted) {
    tKWTRACK* t = nullptr;
    HRESULT hr = Project_CreateTrack(&t, p, KWTRACK_AUDIO, -1, nullptr);
    if (FAILED(hr)) return hr;
    const DWORD kind = Legacy_U32(lt.head, sizeof(lt.head), 4);

    char folder[KW_NAME_MAX];
    KwStrCopyN(folder, relBase, sizeof(folder));
    char path[KW_NAME_MAX];
    KwStrCopyN(path, lt.mediaPath, sizeof(path));
    const char* name = Media_FileNamePart(lt.mediaPath);
    if (!IsUsableFileName(name)) {
        path[0] = 0;  // no file named: a track without media
    } else if (embedded) {
        Join(path, sizeof(path), folder, name);
        if (kind != 3) {
            KwStrCopyN(folder, p->tempFolder, sizeof(folder));
            Join(path, sizeof(path), folder, name);
            LegacyProj_ExtractWave(file, path, *extracted);  // a missing entry leaves the media offline
            ++*extracted;
        }
    } else if (path[0] && !IsAbsolute(path)) {
        // Relative paths were relative to the project's folder.
        char joined[KW_NAME_MAX];
        char base[KW_NAME_MAX] = {};
        Media_FolderOf(opened, base, sizeof(base));
        Join(joined, sizeof(joined), base, path);
        KwStrCopyN(path, joined, sizeof(path));
    }

    if (lt.name[0]) Track_SetName(p, t, lt.name);
    t->colourIndex = ColourIndexOf(Legacy_I32(lt.head, sizeof(lt.head), 8));
    Track_SetPitch(t, static_cast<float>(Legacy_I32(lt.head, sizeof(lt.head), 20)));
    const DWORD flags = Legacy_U32(lt.head, sizeof(lt.head), 32);
    Track_SetFlags(t, (flags & 2) ? KWTRACK_FLAG_MUTE : (flags & 1) ? KWTRACK_FLAG_SOLO : 0, 3);

    tKWMEDIA* media = nullptr;
    const DWORD type = TrackTypeOf(lt);
    Project_Lock(p, 1);
    // A file that cannot even be pooled offline leaves the track without media, to be found later.
    if (path[0] && FAILED(OpenTrackMedia(p, path, opened, storedBase, folder, &media))) media = nullptr;
    if (media)
        hr = Track_ReplaceMedia(t, media, type);
    else
        t->trackType = type;
    t->mediaLoadPending = media && type == KWTRACKTYPE_LOOP;  // its audio is loaded once the file is read
    if (lt.hasLoopInfo) {
        BYTE head[24];
        std::memcpy(head, lt.loopHead, 24);
        if (type == KWTRACKTYPE_BEATMAPPED) {
            PutU32(head, (Legacy_U32(head, 24, 0) | kLoopKind2 | kLoopKind3 | kLoopKind4) & ~kLoopOneShot);
            PutU32(head + 12, 0);
            t->flags |= KWTRACK_FLAG_PRESERVEPITCH;
        }
        tKWLOOPCHUNK& c = t->loopInfo.chunk;
        c.flags = Legacy_U32(head, 24, 0);
        LoopHead_SetRootWord(c, Legacy_U32(head, 24, 4));
        c.reserved = Legacy_F32(head, 24, 8);
        c.beats = Legacy_U32(head, 24, 12);
        c.beatsPerMeasure = static_cast<WORD>(Legacy_U32(head, 24, 16));
        c.beatUnit = static_cast<WORD>(Legacy_U32(head, 24, 16) >> 16);
        c.tempo = Legacy_F32(head, 24, 20);
    }
    const bool stretched = lt.hasStretch && type == KWTRACKTYPE_LOOP;
    if (stretched && SUCCEEDED(hr)) {
        // The file's markers replace whatever the media brought along.
        Stretch_FreeMarkerLists(&t->loopInfo.markers);
        hr = Stretch_CopyMarkerSet(&t->loopInfo.markers, &lt.stretch.set);
    }
    Project_Unlock(p, 1);
    if (FAILED(hr)) return hr;

    DWORD rate = 44100;
    if (!media || (media->flags & KWMEDIA_OFFLINE)) {
        if (job && path[0]) job->resolveMedia = TRUE;
    } else {
        const tKWMEDIASTREAM* s = Media_GetFirstStreamOfType(media, KWSTREAM_AUDIO);
        rate = s ? s->sampleRate : 0;
        // Markers stored for a longer take of the file must not point past its audio.
        if (s && stretched && lt.hasLoopInfo) {
            Project_Lock(p, 1);
            Stretch_TrimMarkersToLength(&t->loopInfo.markers, s->lengthFrames);
            Project_Unlock(p, 1);
        }
    }

    hr = ApplyTrackItems(t, lt.items);
    if (FAILED(hr)) return hr;

    for (const tKWLEGACYREGION& r : lt.regions) {
        const LONGLONG start = static_cast<LONGLONG>(Legacy_I32(r.head, sizeof(r.head), 4)) * kScale;
        const LONGLONG end = static_cast<LONGLONG>(Legacy_I32(r.head, sizeof(r.head), 8)) * kScale;
        const LONGLONG length = end - start;
        const DWORD frames = Legacy_U32(r.head, sizeof(r.head), 16);
        const LONGLONG offset =
            rate ? static_cast<LONGLONG>(std::floor(static_cast<double>(frames) / rate * 10000000.0 + 0.5)) : 0;
        if (length <= 0) continue;  // a region that ends before it starts has nothing to play
        tKWEVENT* e = nullptr;
        hr = Event_Create(&e, p, t, start, length, offset, FALSE);
        if (FAILED(hr)) return hr;
        if (!e) continue;
        if (e->start != start) Event_Move(p, e, start, nullptr);
        Event_SetLength(e, length);
        Event_SetFlags(e, (Legacy_U32(r.head, sizeof(r.head), 20) & 0x80000000u) ? KWEVENT_FLAG_NEWSWITCH : 0,
                       KWEVENT_FLAG_NEWSWITCH);
        const LONG pitch = Legacy_I32(r.head, sizeof(r.head), 28);
        const LONG clamped = std::clamp<LONG>(pitch, -24, 24);
        if (clamped != pitch && job) job->pitchClamped = TRUE;
        Event_SetPitch(e, static_cast<float>(clamped));
        hr = ApplyEnvelopes(p, t, r, start, length);
        if (FAILED(hr)) return hr;
    }
    return S_OK;
}

// Mixer: the FX buses up to the highest "fxdx" index go to the mixer model, which makes the
// default properties and the bus states (master, then one per FX bus) it applies later.
HRESULT BuildBuses(const tKWLEGACYPROJECT* r, tKWPROJECT* p) {
    tKWLEGACYFXBUS buses[KWLEGACY_MAXBUS] = {};
    LONG fxBuses = 0;
    for (const tKWLEGACYITEM& item : r->items) {
        const size_t n = item.data.size();
        if (n < 4 || std::memcmp(item.data.data(), "fxdx", 4) != 0) continue;
        const BYTE* d = item.data.data();
        const DWORD bus = Legacy_U32(d, n, 36);
        if (bus >= static_cast<DWORD>(KWLEGACY_MAXBUS)) return KWLEGACY_E_BADFILE;
        fxBuses = std::max<LONG>(fxBuses, static_cast<LONG>(bus) + 1);
        tKWLEGACYFXBUS& b = buses[bus];
        if (b.present) continue;  // a repeated index keeps its first item
        b.present = TRUE;
        b.flags = Legacy_U32(d, n, 16);
        if (FAILED(LegacyGain(d, n, 20, &b.levels[0])) || FAILED(LegacyGain(d, n, 24, &b.levels[1])))
            return KWLEGACY_E_BADFILE;
        const size_t chars = Legacy_U32(d, n, 32);
        const DWORD fxBytes = Legacy_U32(d, n, 40);
        const size_t at = 44 + chars * 2;  // the parse checked that the data lies whole in the item
        if (fxBytes && at + fxBytes <= n) {
            b.fxData = d + at;
            b.fxBytes = fxBytes;
        }
    }
    const tKWFILEMIXERSERVICES* mixer = ProjFile_GetMixerServices();
    return mixer ? mixer->buildLegacyBuses(p, buses, fxBuses) : S_OK;
}

// The file's INFO items replace the project's summary.
HRESULT CopySummary(const _summarylisttag& from, _summarylisttag* to) {
    KwSummary_Free(to);
    return KwSummary_Copy(to, &from);
}

}  // namespace

HRESULT LegacyProj_BuildProject(HANDLE file, tKWLEGACYPROJECT* r, tKWPROJECT* p, tKWLOADJOB* job, BOOL embedded) {
    if (!r || !p) return E_POINTER;
    const char* opened = job && job->path[0] ? job->path : p->fileName;
    char stored[KW_NAME_MAX];
    {
        // The path under which the project was saved: UTF-16 at 36, 260 characters.
        WCHAR wide[261] = {};
        for (int i = 0; i < 260; ++i)
            wide[i] = static_cast<WCHAR>(Legacy_U32(r->head, sizeof(r->head), 36 + 2 * i) & 0xFFFF);
        wide[260] = 0;
        if (WideCharToMultiByte(CP_ACP, 0, wide, -1, stored, sizeof(stored), nullptr, nullptr) <= 0) stored[0] = 0;
        stored[sizeof(stored) - 1] = 0;
    }
    ToSlashes(stored);
    char relBase[KW_NAME_MAX] = {}, storedBase[KW_NAME_MAX] = {};
    if (stored[0] && lstrcmpiA(Media_FileNamePart(stored), Media_FileNamePart(opened)) == 0) {
        KwGetBasePathRelative(stored, opened, relBase, sizeof(relBase));
        KwGetBasePathRelative(opened, stored, storedBase, sizeof(storedBase));
    } else {
        Media_FolderOf(opened, relBase, sizeof(relBase));
        Media_FolderOf(stored, storedBase, sizeof(storedBase));
    }
    HRESULT hr = MakeTempFolder(p);
    if (FAILED(hr)) return hr;
    DWORD extracted = 0;
    const size_t n = r->tracks.size();
    for (size_t i = 0; i < n; ++i) {
        if (job && (job->flags & 1)) return KWLEGACY_E_CANCELLED;
        if (job) BgOps_SetProgress(job, static_cast<LONG>(i * 100 / n));
        hr = BuildTrack(file, *r->tracks[i], p, job, embedded, opened, relBase, storedBase, &extracted);
        if (FAILED(hr)) return hr;
    }
    return hr;
}

HRESULT LegacyProj_Convert(HANDLE file, tKWLEGACYPROJECT* r, tKWPROJECT* p, tKWLOADJOB* job) {
    if (!r || !p) return E_POINTER;
    const BOOL embedded = LegacyProj_FindWavePool(file, nullptr, nullptr);
    if (embedded) {
        LARGE_INTEGER size{};
        GetFileSizeEx(file, &size);
        if (!App_HasDiskSpace(static_cast<ULONGLONG>(size.QuadPart))) {
            char root[KW_NAME_MAX] = {};
            KwGetRootPathFromFilePath(App_GetTempFolder(), root, sizeof(root));
            const char* format = App_GetString(2144);
            if (!format[0]) format = "Temporary directory is out of space on drive %s. Please free up space first.";
            char text[KW_NAME_MAX + 128];
            std::snprintf(text, sizeof(text), format, root);
            MessageBoxA(nullptr, text, App_GetString(1), MB_OK | MB_ICONEXCLAMATION);
            return KWLEGACY_E_NOSPACE;
        }
    }
    // Tempo map.
    // A stored tempo of 0 has no meaning; it stays at the default 120 BPM.
    HRESULT hr = TempoMap_Reset(&p->tempoMap, r->tempo ? r->tempo : 500000, r->key, kFourFour);
    for (const tKWLEGACYTEMPO& c : r->tempoChanges) {
        if (FAILED(hr)) break;
        hr = TempoMap_InsertChange(&p->tempoMap, static_cast<LONGLONG>(c.position) * kScale, c.tempo, c.key, 0);
    }
    if (FAILED(hr)) return hr;
    // Head: the default position format with the head's words where they are set.
    AppPosFormat format = Prefs_Get()->posFormat;
    // The head's words go to the second and the ninth word of the format.
    if (DWORD w = HeadU32(r->head, sizeof(r->head), 12)) format.sampleRate = w;
    if (DWORD w = HeadU32(r->head, sizeof(r->head), 28)) format.reserved[1] = w;
    Project_SetPosFormat(p, &format);
    hr = CopySummary(r->summary, &p->summary);
    if (FAILED(hr)) return hr;
    hr = LegacyProj_BuildProject(file, r, p, job, embedded);
    if (FAILED(hr)) return hr;
    hr = BuildBuses(r, p);
    if (FAILED(hr)) return hr;
    for (const tKWLEGACYMARKER& m : r->markers) {
        hr = Marker_Insert(p->markers, -1, static_cast<LONGLONG>(m.position) * kScale,
                           static_cast<LONGLONG>(m.length) * kScale, static_cast<DWORD>(m.number), 0, m.name, nullptr,
                           nullptr);
        if (FAILED(hr)) return hr;
    }
    TrackView_SetTrackAreaOption((HeadU32(r->head, sizeof(r->head), 24) & 0x100) != 0);
    const LONGLONG selStart = static_cast<LONGLONG>(Legacy_I32(r->head, sizeof(r->head), 556)) * kScale;
    const LONG selEnd = Legacy_I32(r->head, sizeof(r->head), 560);
    Project_SetSelection(p, selStart, selEnd ? static_cast<LONGLONG>(selEnd) * kScale : 196608);
    return S_OK;
}

HRESULT LegacyProj_Read(HANDLE file, tKWPROJECT* p, tKWLOADJOB* job) {
    if (!p) return E_POINTER;
    // Building the model from a file is no edit: nothing of it goes into the undo history.
    struct NoUndo {
        tKWPROJECT* p;
        ~NoUndo() { Undo_Suspend(p, FALSE); }
    } noUndo{p};
    Undo_Suspend(p, TRUE);
    DWORD formSize = 0;
    if (LegacyProj_CheckFileType(file, &formSize) != S_OK) return KWLEGACY_E_BADFILE;
    tKWLEGACYPROJECT record{};
    HRESULT hr = LegacyProj_Parse(file, &record, &formSize);
    if (SUCCEEDED(hr)) {
        const HRESULT converted = LegacyProj_Convert(file, &record, p, job);
        if (FAILED(converted)) hr = converted;
    }
    LegacyProj_Free(&record);
    return hr;
}
