// The render commands and the render job (renderas.h).
#include "app/shell/renderas.h"

#include <algorithm>
#include <cfenv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

#include "app/project/media/videolist.h"
#include "app/shell/videopane.h"
#include "app/video/renderstream.h"
#include "kernel/imaging/kwimaging.h"
#include "app/base/appbase.h"
#include "app/base/prefs.h"
#include "app/output/explorerhelpers.h"
#include "app/project/document/projsave.h"
#include "app/project/media/bgops.h"
#include "app/project/media/media.h"
#include "app/project/media/mediapool.h"
#include "app/project/media/rendermeta.h"
#include "app/project/model/currentproject.h"
#include "app/project/model/engine_services.h"
#include "app/project/model/markers.h"
#include "app/project/model/midi_services.h"
#include "app/project/model/project.h"
#include "app/project/model/tempomap.h"
#include "app/project/model/track.h"
#include "app/render/mixer/projmixer.h"
#include "app/render/mixer/mixersetup.h"
#include "app/render/mixer/rendersession.h"
#include "app/shell/apputil.h"
#include "app/shell/frame.h"
#include "app/shell/openlist.h"
#include "app/shell/shell.h"
#include "app/trackview/trackview.h"
#include "app/trackview/tvtypes.h"
#include "kernel/engine/bus.h"
#include "kernel/engine/transport/engineapi.h"
#include "kernel/foundation/kwlist.h"
#include "kernel/foundation/kwstring.h"
#include "kernel/foundation/msgbox.h"
#include "kernel/foundation/paths.h"
#include "kernel/media/fileio/fileioifaces.h"
#include "kernel/engine/renderstream.h"
#include "kernel/media/chunks/fmmeta.h"
#include "kernel/foundation/printf.h"
#include "app/trackview/busrows/busrows.h"
#include "platform/dialog.h"
#include "platform/files.h"
#include "platform/text.h"

namespace {

constexpr UINT kTextRendering = 1735;
constexpr UINT kTextRenderingRequest = 1814;
// Ticks in one beat, 24576. A range of 98304 ticks is exactly 4 beats; Render_ClassifyLoop tests
// the remainder of this division to tell a loop from other material.
constexpr LONGLONG kTicksPerQuarter = 0x6000;
// Frames moved per read and write. It also sets how often Render_WriteFile looks at the cancel
// state and reports progress: with 16-bit stereo, one block is 65536 bytes.
constexpr DWORD kFramesPerBlock = 16384;
// The result when a stream delivers no frames before the expected length is reached, so that a
// file cut short counts as a failure.
constexpr HRESULT kSourceEnded = static_cast<HRESULT>(0x8004E008);
constexpr const char* kTempFolderText =
    "You cannot save to the temporary directory.  Please select a different location and try again.";
constexpr const char* kReplaceText = "%s already exists.\n\nDo you want to replace it?";

char g_lastRendered[KW_NAME_MAX] = "";

// The label wins; the bus name is used when the label cannot be read or is empty. A null bus gives
// an empty string, so callers need not test the bus they looked up.
std::string RjBusLabel(IKWMixerIn* bus) {
    if (!bus) return "";
    char text[260] = "";
    if (FAILED(bus->GetLabel(text, sizeof text)) || !text[0]) bus->GetName(text, sizeof text);
    return text;
}

// The project's markers and time markers in one list by position, all in ticks.
tKWLIST* RjMergedMarkers(tKWPROJECT* p) {
    // A list that cannot be created gives null, which RjPrepareFile passes on just as it does when
    // markers are switched off.
    tKWLIST* list = nullptr;
    if (FAILED(KwList_CreateExZ(&list, sizeof(void*), 0, 0, KWLIST_ANYTHREAD | KWLIST_HEAPITEMS, 0, 0, 0))) return nullptr;
    struct Entry {
        LONGLONG position, length;
        const _kwtrelmarker* m;
    };
    // The entries keep pointers into the project's own marker lists, so those lists must stay
    // unchanged until the copying loop at the end has run.
    std::vector<Entry> all;
    for (tKWLIST* source : {p->markers, p->timeMarkers}) {
        if (!source) continue;
        for (LONG i = 0; i < source->nItems; ++i) {
            const _kwtrelmarker* m = Marker_Get(source, i);
            if (!m) continue;
            LONGLONG pos = m->position, len = m->length;
            // Entries of the time marker list, and ordinary markers with flag 8, hold times
            // instead of ticks and need converting before they can be sorted together with the
            // rest.
            if (source == p->timeMarkers || (m->flags & 8)) {
                // Start and end are converted separately because a time length has no fixed tick
                // length across a tempo change. A 2 s marker that begins 1 s before a change from
                // 120 to 60 BPM covers 2 + 1 beats, which is 73728 ticks.
                const LONGLONG startTick = TempoMap_TimeToTick(&p->tempoMap, m->position);
                const LONGLONG endTick = TempoMap_TimeToTick(&p->tempoMap, m->position + m->length);
                pos = startTick;
                len = endTick - startTick;
            }
            all.push_back({pos, len, m});
        }
    }
    // The stable sort keeps the gathering order for equal positions: an ordinary marker comes
    // before a time marker on the same tick.
    std::stable_sort(all.begin(), all.end(), [](const Entry& a, const Entry& b) { return a.position < b.position; });
    // Flag 8 is cleared in the copies because their positions are now ticks; left set, it would
    // mark them as times again.
    for (const Entry& e : all)
        Marker_Insert(list, -1, e.position, e.length, e.m->number, e.m->flags & ~8u, e.m->name, nullptr, nullptr);
    return list;
}

// Frees a list made by RjMergedMarkers, entries first and then the list. Null is accepted, since
// that function may fail and may not have been called at all.
void RjFreeMarkers(tKWLIST* list) {
    if (!list) return;
    while (list->nItems > 0) Marker_Delete(list, list->nItems - 1);
    KwList_Destroy(list);
}

// Drops what one output file holds. Each pointer is nulled after its release, so the repeated
// calls from the finish step, RjFinish and Render_FreeJob find nothing left to do.
void RjReleaseFile(RenderOutputFile* f) {
    if (f->stream) f->stream->Release();
    f->stream = nullptr;
    if (f->video) {
        f->video->Release();
        f->video = nullptr;
        VideoPreview_AttachRender(0, 0, 0);
    }
    if (f->meta) {
        RenderMeta_Destruct(f->meta);
        RenderMeta_Interface(f->meta)->Release();
    }
    f->meta = nullptr;
}

// The mix the engine renders: float at the output rate, two channels (six for 5.1).
WAVEFORMATEX RjMixFormat(const RenderJob* job) {
    WAVEFORMATEX f{};
    // A job without a sample rate, such as one with no audio format, mixes at 44100. At 32 bits a
    // frame takes 8 bytes in stereo and 24 bytes in 5.1.
    Render_InitWaveFormat(&f, WAVE_FORMAT_IEEE_FLOAT, job->format.nSamplesPerSec ? job->format.nSamplesPerSec : 44100,
                          32, WORD(job->surround ? 6 : 2));
    return f;
}

// The counts raised at queueing go down once, whichever path ends the job.
void RjLowerCounts(RenderJobRecord* r) {
    if (r->countsLowered) return;
    r->countsLowered = TRUE;
    // These two undo App_BeginRenderBusy and the MediaBusyCount increment made by Render_QueueJob
    // and Render_QueueRequest, so the three places must change together.
    App_EndRenderBusy();
    InterlockedDecrement(&MediaBusyCount);
}

// Closes the session that RjPrepareFile opened. The flag goes down before the call, so on the
// normal path, where the finish step has already closed the session, the later call from RjFinish
// does nothing.
void RjEndSession(RenderJobRecord* r) {
    RenderJob* job = r->render;
    if (!job || !job->sessionOpen) return;
    job->sessionOpen = FALSE;
    if (r->project) ProjMixer_EndRenderSession(r->project, KWRENDER_ALLBUSES);
}

// The job's end (any outcome): sessions closed, streams released, counts lowered, results
// opened, the completion shown, the render data freed.
HRESULT RjFinish(RenderJobRecord* r, HRESULT hr) {
    // A failed or cancelled step ends the job here, and the completion call of Render_JobWork may
    // come here as well. The second entry must only hand its result back, because the render data
    // is gone by then.
    if (r->cleanedUp) return hr;
    r->cleanedUp = TRUE;
    KwSummary_Free(&r->requestSummary);
    RenderJob* job = r->render;
    if (job) {
        // The streams were created from the open session, so they are released before it is
        // closed. The finish step of Render_JobWork keeps the same order.
        for (RenderOutputFile& f : job->files) RjReleaseFile(&f);
        RjEndSession(r);
    }
    RjLowerCounts(r);
    if (SUCCEEDED(hr) && job) {
        // Everything from here to the completion dialog reads the job or the record's link to it,
        // so it has to run before Render_FreeJob.
        if (job->openResults)
            for (const std::string& path : job->kept) OpenList_OpenFile(path.c_str(), 0, -2);
        // The open explorer lists the new file at once (its folder is read again).
        if (r->filesWritten > 0)
            for (const RenderOutputFile& f : job->files)
                if (!f.empty) {
                    // The files of a job share one folder, so a single notification is enough for
                    // all of them.
                    MediaExplorer_NotifyFileChanged(f.path.c_str());
                    break;
                }
        // The dialog appears only after success, when the results are not opened in the project,
        // the preference does not ask for closing at once, and a progress display exists.
        if (r->showOpenPlay && !Prefs_Get()->closeRenderDialogOnComplete && r->progress)
            Render_RunCompletionDialog(r);
    }
    // Accepts null, for a request that ended before its job was made. Clearing the pointer
    // afterwards makes Render_JobText fall back to the record's own path instead of reading freed
    // files.
    Render_FreeJob(job);
    r->render = nullptr;
    return hr;
}

// The picture a template describes: its frame header's size and pixel type, and the rate and
// pixel aspect of its video format block.
void RjTemplatePicture(const tKWFIOVIDEOFORMAT* video, RenderJob* job) {
    if (const BYTE* bytes = video->header1) {
        // The header is copied into a local because header1 is a plain byte pointer, which
        // promises no alignment for the structure.
        BITMAPINFOHEADER header{};
        std::memcpy(&header, bytes, sizeof header);
        // A negative height marks a top-down bitmap and does not change the size: -480 means 480
        // lines.
        const LONG height = header.biHeight < 0 ? -header.biHeight : header.biHeight;
        // A short header or an empty picture leaves the job's size and pixel type as they were,
        // and Render_CreateVideoStreams overrides the project's own values only with positive
        // ones.
        if (header.biSize >= sizeof header && header.biWidth > 0 && height > 0) {
            job->videoWidth = header.biWidth;
            job->videoHeight = height;
            job->videoPixelType = LONG(KwGetPixelType(&header));
        }
    }
    VideoFormatInfo format{};
    std::memcpy(&format, video->settings1, sizeof format);
    // A rate outside 0 to 1000, and also one that is not a number, becomes 0, which later means
    // that the project's own rate stays. The pixel aspect below works the same way with a limit of
    // 10.
    job->videoRate = format.frameRate > 0 && format.frameRate <= 1000 ? format.frameRate : 0;
    job->videoAspect = format.pixelAspect > 0 && format.pixelAspect <= 10 ? format.pixelAspect : 0;
}

// The file's session: the mixer prepared for the range, its stream and its metadata.
HRESULT RjPrepareFile(RenderJobRecord* r) {
    // Runs as the kPrepare step on the UI thread, once per output file. What it creates stays in
    // the file record for Render_WriteFile on the worker, and whatever was made before a failure
    // is released by RjFinish.
    RenderJob* job = r->render;
    RenderOutputFile& f = job->files[job->current];
    tKWPROJECT* p = r->project;
    WAVEFORMATEX mix = RjMixFormat(job);
    // Media the renderer refuses at the render's rate shows offline with its reason.
    Media_CheckProjectMixRate(p, mix.nSamplesPerSec);
    Media_OpenProjectStreams(p);
    HRESULT hr = ProjMixer_PrepareRender(p, &mix, job->start, job->length, KWRENDER_ALLBUSES);
    if (FAILED(hr)) return hr;
    // Set as soon as the session exists and before the next call that can fail, so that RjFinish
    // closes it on each later error.
    job->sessionOpen = TRUE;
    // A copy is handed over so that the call cannot alter the job's format, which the following
    // files use again.
    WAVEFORMATEX out = job->format;
    // The file's bus goes in as an unsigned value: -1, the whole mix, becomes 0xFFFFFFFF. The
    // channel flags choose which part of that bus this file receives.
    hr = ProjMixer_CreateBusRenderStream(p, &f.stream, DWORD(f.bus), f.channelFlags | KWRENDERSTREAM_SEEK, job->start,
                                         job->length, &out, 0, job->start);
    if (FAILED(hr)) return hr;
    // Pictures belong to the first file only. Render_SetupStreams makes just one file whenever the
    // video bit is set, so no file is left without them.
    if (job->current == 0 && (job->streams & 2) && !f.video) {
        hr = Render_CreateVideoStreams(p, job, &f);
        if (FAILED(hr)) return hr;
    }
    if (!f.meta) {
        f.meta = RenderMeta_Construct();
        if (!f.meta) return E_OUTOFMEMORY;
        // The merged list is a temporary of this block and is freed right after the build, whether
        // that succeeds or not. The command markers, in contrast, stay the project's property.
        tKWLIST* markers = job->includeMarkers ? RjMergedMarkers(p) : nullptr;
        tKWLIST* commands = job->includeMarkers ? p->commandMarkers : nullptr;
        hr = RenderMeta_Build(f.meta, markers, commands, &p->summary, job->start, job->length, TRUE);
        RjFreeMarkers(markers);
        if (SUCCEEDED(hr) && job->hasLoopInfo) hr = RenderMeta_SetLoopInfo(f.meta, &job->loop, nullptr);
    }
    return hr;
}

}  // namespace

// --- small conversions ---------------------------------------------------------------------------

void Render_InitWaveFormat(WAVEFORMATEX* f, WORD tag, DWORD rate, WORD bits, WORD channels) {
    // Block align and byte rate are derived, so callers cannot pass values that disagree. 16-bit
    // stereo at 44100 gives 16 / 8 * 2 = 4 bytes per frame and 176400 bytes per second.
    if (!f) return;
    f->wFormatTag = tag;
    f->nChannels = channels;
    f->nSamplesPerSec = rate;
    f->wBitsPerSample = bits;
    f->nBlockAlign = WORD(bits / 8 * channels);
    f->nAvgBytesPerSec = rate * f->nBlockAlign;
    f->cbSize = 0;
}

void Render_InitVideoFormat(RenderVideoFormat* record, LONG width, LONG height, LONG pixelType, double frameRate) {
    if (!record) return;
    *record = RenderVideoFormat{};
    record->size = sizeof *record;
    record->formatId = -1;
    record->width = width;
    record->height = height;
    record->pixelType = pixelType;
    // The rate in the record is always above zero: Render_GetOutputFormat passes 0.0 for a project
    // without video and gets 1.0, which spares later divisions a zero.
    record->frameRate = frameRate > 0 ? frameRate : 1.0;
}

// Despite the name the result is in units of 100 ns. 44100 samples at 44100 Hz give 10000000, and
// one sample gives 226.76, rounded to 227. A rate of 0 gives 0.
LONGLONG Render_SamplesToNanos(LONGLONG samples, DWORD rate) {
    return rate ? LONGLONG(std::llround(double(samples) / double(rate) * 10000000.0)) : 0;
}

// The inverse of Render_SamplesToNanos, with the same rounding to the nearest: 227 units at 44100
// Hz are 1.001 samples and become 1 again.
LONGLONG Render_NanosToSamples(LONGLONG time, DWORD rate) {
    return LONGLONG(std::llround(double(time) * 1e-7 * double(rate)));
}

// Each finished file counts as a full share and the current one as a part of its share. With 1 of
// 4 files written and the second half done, that is 25 + 50 / 4 = 37.5, rounded to 38.
LONG Render_OverallPercent(LONG written, LONG count, ULONGLONG done, ULONGLONG total) {
    if (count <= 0) count = 1;
    // Done is limited to the total so that the value cannot pass 100. A total of 0 counts as a
    // file already complete, which also avoids the division.
    if (done > total) done = total;
    const double filePercent = total ? std::round(double(done) / double(total) * 100.0) : 100.0;
    return LONG(std::lround(double(written) / double(count) * 100.0 + filePercent / double(count)));
}

// --- loop information ----------------------------------------------------------------------------

namespace {

// The flag tells whether the root note counts. It is cleared as well as set, because the chunk's
// defaults were filled in before this call and may carry it already.
void RjSetKey(const KwTrel_TempoMap* map, LONGLONG tick, tKWLOOPCHUNK* c) {
    const LONG key = TempoMap_GetKeyAt(map, tick);
    if (key == KW_KEY_NONE) {
        c->rootNote = 0;
        c->flags &= ~KWLOOP_ROOTNOTE;
    } else {
        c->rootNote = uint16_t(key);
        c->flags |= KWLOOP_ROOTNOTE;
    }
}

}  // namespace

// The tests run in order and the first that fits decides: very short material is a one-shot, a
// short range of whole beats is a loop, a range with tempo changes is a one-shot again, and the
// rest is beatmapped. Length is in units of 100 ns, the two limits in milliseconds.
void Render_ClassifyLoop(const KwTrel_TempoMap* map, LONGLONG startTicks, LONGLONG lengthTicks, LONGLONG length,
                         LONG oneShotMs, LONG loopMs, tKWLOOPCHUNK* out) {
    RenderMeta_DefaultLoopChunk(out);
    // The limits are scaled by 10000 to units of 100 ns: 500 ms are 5000000. A range of exactly
    // that length is still a one-shot.
    if (length <= LONGLONG(oneShotMs) * 10000) {
        LoopInfo_SetOneShot(out);
        return;
    }
    // Whole beats are judged by ticks, where the division is exact, and not by time, which has
    // been rounded. A length equal to the upper limit no longer counts as a loop.
    if (length < LONGLONG(loopMs) * 10000 && lengthTicks > 0 && lengthTicks % kTicksPerQuarter == 0) {
        LoopInfo_InitChunkDefaults(out);
        RjSetKey(map, startTicks, out);
        out->beats = uint32_t(lengthTicks / kTicksPerQuarter);
        out->flags &= ~(KWLOOP_ONESHOT | KWLOOP_KIND2 | KWLOOP_KIND3);
        // The tempo follows from beats and real length, 600000000 units being one minute. 4 beats
        // in 20000000 units (2 s) give 4 / (1/30) = 120 BPM. The length is above zero here as long
        // as the one-shot limit is not negative.
        out->tempo = float(double(out->beats) / (double(length) / 600000000.0));
        return;
    }
    // A single tempo value could not describe a range in which the tempo changes, so such a range
    // carries no tempo claim.
    if (TempoMap_TempoChangesInRange(map, startTicks, lengthTicks) > 0) {
        LoopInfo_SetOneShot(out);
        return;
    }
    LoopInfo_SetBeatmapped(out);
    RjSetKey(map, startTicks, out);
    // A beatmapped file stores the tempo at its start instead of a beat count, since its length
    // need not be whole beats.
    out->beats = 0;
    out->tempo = float(TempoMap_BpmOf(TempoMap_GetTempoAt(map, startTicks)));
}

BOOL Render_SimpleLoop(const KwTrel_TempoMap* map, LONGLONG startTicks, LONGLONG lengthTicks, LONGLONG length,
                       tKWLOOPCHUNK* out) {
    // 600000000 units are one minute. Longer or empty ranges return FALSE without touching the
    // output, and the caller then writes no loop information. Preferences that are not positive
    // are replaced below by 500 and 30000 ms.
    if (length <= 0 || length > 600000000) return FALSE;
    // Classified as a whole render is: a range that is not whole beats is no loop of its
    // truncated beat count.
    Render_ClassifyLoop(map, startTicks, lengthTicks, length, Prefs_Get()->loopOpenMinimum > 0 ? Prefs_Get()->loopOpenMinimum : 500,
                        Prefs_Get()->loopOpenMaximum > 0 ? Prefs_Get()->loopOpenMaximum : 30000, out);
    return TRUE;
}

// --- names ---------------------------------------------------------------------------------------

std::string Render_StreamName(BOOL surround, DWORD mask, const std::string& busLabel, LONG index) {
    if (surround) {
        static const char* const kNames[6] = {"Left", "Right", "Center", "LFE", "Left Surround", "Right Surround"};
        // Only a mask with exactly one of the six lower bits has a speaker name: 4 is bit 2, so
        // Center. Another mask is numbered by the zero-based file index, so index 0 becomes
        // "Channel 1".
        for (int i = 0; i < 6; ++i)
            if (mask == (1u << i)) return kNames[i];
        // Every file needs a name of its own.
        char text[32];
        std::snprintf(text, sizeof text, "Channel %ld", static_cast<long>(index + 1));
        return text;
    }
    // The side is appended without a space: a bus labelled "Main" gives "MainLeft" and
    // "MainRight". With both channels in one file the label stands alone.
    if (mask == 1) return busLabel + "Left";
    if (mask == 2) return busLabel + "Right";
    return busLabel;
}

// Strips folder and extension from the media name and numbers it from 1: index 2 with
// "/a/drums.loop.wav" and ".wav" gives "Track 03 drums.loop.wav". Just the last dot is cut.
std::string Render_TrackFileName(const std::string& folder, LONG index, const char* mediaName, const std::string& ext) {
    std::string media = mediaName ? mediaName : "";
    const size_t slash = media.find_last_of('/');
    if (slash != std::string::npos) media = media.substr(slash + 1);
    const size_t dot = media.rfind('.');
    // A dot in first place belongs to the name, so ".kick" is kept whole instead of shrinking to
    // nothing.
    if (dot != std::string::npos && dot > 0) media = media.substr(0, dot);
    char name[KW_NAME_MAX];
    std::snprintf(name, sizeof name, "Track %02ld %s", static_cast<long>(index + 1), media.c_str());
    // Only the name is cleaned: the folder keeps its separators and the extension its dot.
    KwValidateFileName(name, TRUE);
    return folder + name + ext;
}

// --- the set-up ----------------------------------------------------------------------------------

HRESULT Render_GetOutputFormat(tKWPROJECT* p, RenderSetup* s) {
    // Looks at what the project can produce now and fills in the matching formats. The result
    // depends on the current mute state, and KWRENDER_S_NOTHING is not a failure code, so callers
    // must compare with it and not rely on FAILED.
    if (!p || !s) return E_POINTER;
    s->contentFlags = KWRENDER_CONTENT_BASE;
    s->includeMarkers = TRUE;
    for (LONG i = 0; i < Project_GetTrackCount(p); ++i) {
        tKWTRACK* t = Project_GetTrack(p, i);
        // KWTRACK_FLAG_MUTED is the effective mute, which also covers tracks silenced by another
        // track's solo; such tracks add nothing to the content.
        if (!t || (t->flags & KWTRACK_FLAG_MUTED)) continue;
        if (t->kind == KWTRACK_AUDIO) {
            s->contentFlags |= KWRENDER_CONTENT_AUDIO;
        } else if (t->kind == KWTRACK_MIDI && t->midiObject) {
            auto* o = static_cast<tKWMIDIOBJECT*>(t->midiObject);
            // A MIDI track whose port reports state 3 counts as sound, any other non-zero state
            // only as MIDI output, and 0 or a missing call as nothing. MIDI output alone does not
            // make the project renderable, as the return value shows.
            const LONG state = o->ops && o->ops->getPortState ? o->ops->getPortState(o) : 0;
            if (state == 3)
                s->contentFlags |= KWRENDER_CONTENT_AUDIO;
            else if (state != 0)
                s->contentFlags |= KWRENDER_CONTENT_MIDIOUT;
        }
    }
    s->mixerType = ProjMixer_GetMixerType(p);
    // Only two kinds remain after this line: 2, which Render_SetupStreams treats as 5.1, and 1 for
    // all the others.
    if (s->mixerType != 2) s->mixerType = 1;
    s->hasAudioBus = ProjMixer_GetNumBuses(p) > 0;
    WAVEFORMATEX device{};
    // An unreadable device format must not stop a render, so the rate falls back to 44100 and the
    // sample size to 16 bits.
    if (FAILED(Mixer_GetDeviceAudioFormat(&device, 0)) || !device.nSamplesPerSec) device.nSamplesPerSec = 44100;
    if (!device.wBitsPerSample) device.wBitsPerSample = 16;
    Render_InitWaveFormat(&s->deviceFormat, WAVE_FORMAT_PCM, device.nSamplesPerSec, device.wBitsPerSample,
                          WORD(s->hasAudioBus ? 2 : std::max<WORD>(device.nChannels, 1)));
    // With the 5.1 mixer the source is offered as mono, because there each channel can become a
    // file of its own; otherwise it is stereo.
    Render_InitWaveFormat(&s->streamFormat, WAVE_FORMAT_PCM, device.nSamplesPerSec, device.wBitsPerSample,
                          WORD(s->mixerType == 2 ? 1 : 2));
    // The project's video, at its active entry's size and rate.
    s->hasVideo = FALSE;
    Render_InitVideoFormat(&s->videoFormat, 0, 0, 27, 0.0);
    tKWPROJECTVIDEO* video = nullptr;
    const LONG index = Project_GetActiveVideoIndex(p, 0);
    if (Project_GetVideoInfo(p, &video) && video && video->stream && index >= 0) {
        LONG pixelType = 0;
        VideoFormatInfo format{};
        SIZE size{};
        const double rate = Project_GetVideoFormat(p, index, &pixelType, &format, &size);
        if (rate > 0 && size.cx > 0 && size.cy > 0) {
            s->hasVideo = TRUE;
            s->contentFlags |= KWRENDER_CONTENT_VIDEO;
            Render_InitVideoFormat(&s->videoFormat, size.cx, size.cy, pixelType, rate);
        }
    }
    return (s->contentFlags & (KWRENDER_CONTENT_AUDIO | KWRENDER_CONTENT_VIDEO)) ? S_OK : KWRENDER_S_NOTHING;
}

HRESULT Render_CopySetup(tKWPROJECT* p, RenderSetup* to, const RenderSetup* from) {
    if (!to || !from) return E_POINTER;
    // The target is cleared before it is overwritten, so it must already be an initialised set-up
    // and not raw memory.
    RenderSetup_Clear(to);
    *to = RenderSetup{};
    KwStrCopyN(to->path, from->path, int(sizeof to->path));
    HRESULT hr = Render_GetOutputFormat(p, to);
    if (hr == KWRENDER_S_NOTHING) return S_OK;
    if (FAILED(hr)) return hr;
    to->format = from->format;
    to->streams = from->streams;
    to->audio = from->audio;
    to->rendererIndex = from->rendererIndex;
    to->templateIndex = from->templateIndex;
    to->audioStreams = from->audioStreams;
    to->includeMarkers = from->includeMarkers;
    to->loopRegionOnly = from->loopRegionOnly;
    to->eachTrack = from->eachTrack;
    to->saveWithMedia = from->saveWithMedia;
    to->videoResizeFast = from->videoResizeFast;
    to->videoStretch = from->videoStretch;
    to->renderer = from->renderer;
    // Both set-ups now hold a reference. Render_SetupStreams moves the copy's renderer into a job,
    // and the original has to keep its own for the next track.
    if (to->renderer) to->renderer->AddRef();
    return S_OK;
}

// --- the project video -----------------------------------------------------------------------------

HRESULT Render_CreateVideoStreams(tKWPROJECT* p, RenderJob* job, RenderOutputFile* f) {
    // Sets the project's video to the size, rate and shape of the output and opens a frame stream
    // on it. A project without usable video returns S_OK and leaves the stream null, so the file
    // is then written without pictures.
    if (!p || !job || !f) return E_POINTER;
    tKWPROJECTVIDEO* video = nullptr;
    if (!(job->streams & 2) || !Project_GetVideoInfo(p, &video) || !video || !video->stream) return S_OK;
    const LONG index = Project_GetActiveVideoIndex(p, 0);
    tKWVIDEOSTREAM* entry = Project_LockVideo(p, index, 2);
    if (!entry) return S_OK;
    // The entry is locked just long enough to copy its format. The copy is the starting point for
    // the output format and also what Render_RestoreVideo puts back.
    const tKWVIDEOENTRYFORMAT saved = entry->entryFormat;
    Project_UnlockVideo(p, entry, 2, FALSE);
    if (saved.frameWidth <= 0 || saved.frameHeight <= 0) return S_OK;

    tKWVIDEOENTRYFORMAT format = saved;
    // Width and height are replaced only as a pair; one alone would distort the picture.
    if (job->videoWidth > 0 && job->videoHeight > 0) {
        format.frameWidth = job->videoWidth;
        format.frameHeight = job->videoHeight;
    }
    if (job->videoPixelType > 0) format.pixelFormat = job->videoPixelType;
    if (job->videoRate > 0) format.videoFormat.frameRate = job->videoRate;
    // Written as a negated comparison so that a rate that is not a number is replaced too.
    if (!(format.videoFormat.frameRate > 0)) format.videoFormat.frameRate = Project_GetVideoFrameRate(p, index);
    if (job->videoAspect > 0) format.videoFormat.pixelAspect = job->videoAspect;
    // This overrides the template's pixel aspect set just above. For 1920 x 1080 with square
    // pixels rendered at 720 x 480 it gives 1920 / 1080 * 480 / 720 = 1.185, which shows the same
    // shape.
    if (job->videoResizeFast) {
        // The picture keeps its shape: width x aspect / height as before.
        const double aspect = saved.videoFormat.pixelAspect > 0 ? saved.videoFormat.pixelAspect : 1.0;
        format.videoFormat.pixelAspect =
            double(saved.frameWidth) * aspect / double(saved.frameHeight) * double(format.frameHeight) /
            double(format.frameWidth);
    }
    format.fullSizeMode = job->videoStretch ? 3 : 4;
    format.stretchToFill = job->videoStretch ? 1 : 0;
    // A file takes whole frames, never the preview's reduced ones.
    format.reducedSizeSwitch = 0;
    format.rateDivisor = 1;

    // The old format is recorded before the project is touched, so that Render_FreeJob can restore
    // the video even when the rebuild below fails.
    job->savedVideo = saved;
    job->videoProject = p;
    job->videoIndex = index;
    job->videoChanged = TRUE;
    Project_FreeVideoCaches(p, index);
    HRESULT hr = Project_RebuildVideo(p, &format, index);
    if (FAILED(hr)) return hr;

    // The rate is read back from the rebuilt video instead of taken from the request, so the frame
    // counts match what the project really uses.
    const double rate = Project_GetVideoFrameRate(p, index);
    BITMAPINFOHEADER header{};
    DWORD bytes = 0;
    hr = KwVideo_InitBitmapInfo(&header, KWPIXELTYPE(format.pixelFormat), format.frameWidth, format.frameHeight,
                                nullptr, 0, &bytes);
    if (FAILED(hr)) return hr;
    if (!header.biSizeImage) header.biSizeImage = bytes;
    // Times become whole frames by rounding: 10 s at 29.97 frames per second are 299.7, so 300.
    // The tiny addend lifts a value that sits a hair below one half because of floating point.
    const LONGLONG first = std::llround(double(job->start) * 1e-7 * rate + 0.00001);
    const LONGLONG count = std::llround(double(job->length) * 1e-7 * rate + 0.00001);
    hr = VideoStream_Create(p, index, &header, &format.videoFormat, first, count, job->start, &f->video);
    if (SUCCEEDED(hr)) VideoPreview_AttachRender(0, 0, 0);
    return hr;
}

// Puts back the format saved by Render_CreateVideoStreams. The flag is cleared first, so a second
// call does nothing, and a job that never changed the video returns at once.
void Render_RestoreVideo(RenderJob* job) {
    if (!job || !job->videoChanged) return;
    job->videoChanged = FALSE;
    Project_FreeVideoCaches(job->videoProject, job->videoIndex);
    Project_RebuildVideo(job->videoProject, &job->savedVideo, job->videoIndex);
    VideoPreview_AttachRender(0, 0, 0);
}

// --- streams, files, queueing --------------------------------------------------------------------

HRESULT Render_SetupStreams(tKWPROJECT* p, RenderSetup* s, RenderJob* job) {
    // Turns the user's choices into a job: path parts, renderer, formats and the number of output
    // files with their channel masks. It may fail after the renderer has moved, so the caller
    // frees the job and clears the set-up in either case.
    if (!p || !s || !job) return E_POINTER;
    job->path = s->path;
    const size_t slash = job->path.find_last_of('/');
    job->folder = slash == std::string::npos ? std::string() : job->path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? job->path : job->path.substr(slash + 1);
    // "/a/mix.wav" splits into "/a/", "mix" and ".wav". A name whose only dot comes first has no
    // extension and stays whole as the base.
    const size_t dot = name.rfind('.');
    job->base = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
    job->ext = dot == std::string::npos || dot == 0 ? std::string() : name.substr(dot);
    job->renderer = s->renderer;  // moves
    // The job now owns the reference and Render_FreeJob releases it. Without the null, clearing
    // the set-up afterwards would release it a second time.
    s->renderer = nullptr;
    // Bit 1 stands for sound and bit 2 for pictures. A set-up that names no streams but has its
    // audio flag set counts as sound only.
    job->streams = s->streams ? s->streams : (s->audio ? 1u : 0u);
    job->format = s->format;
    job->hasFormat = (job->streams & 1) && job->format.nSamplesPerSec && job->format.nChannels;
    job->mixerType = s->mixerType;
    job->surround = s->mixerType == 2;
    job->loopRegionOnly = s->loopRegionOnly;
    job->includeMarkers = s->includeMarkers;
    job->videoResizeFast = s->videoResizeFast;
    job->videoStretch = s->videoStretch;
    // The template's picture is needed only when pictures are written. The format record belongs
    // to the renderer and goes back to it even when it holds no video part.
    if ((job->streams & 2) && job->renderer) {
        tKWFIOFORMAT* record = nullptr;
        if (SUCCEEDED(job->renderer->GetFormat(&record)) && record && record->video)
            RjTemplatePicture(record->video, job);
        if (record) job->renderer->FreeFormat(record);
    }

    const bool mono = job->format.nChannels == 1;
    // A video file carries the whole mix beside its pictures: one file, whatever the audio.
    LONG count = 1;
    if (job->streams & 2) {
        count = 1;
    } else if (s->audioStreams > 1) {
        const LONG mainBuses = std::max<LONG>(Mixer_GetNumMainBuses(), 1);
        // A mono format needs one file for each side of a bus, so 2 main buses give 4 mono files
        // but 2 stereo files.
        count = mono ? 2 * mainBuses : mainBuses;
    } else if (job->surround && mono) {
        // A 5.1 mix in a mono format is split into one file per speaker.
        count = 6;
    }
    const LONG mainBuses = std::max<LONG>(Mixer_GetNumMainBuses(), 1);
    try {
        job->files.resize(size_t(count));
    } catch (const std::bad_alloc&) {
        // The list is left empty so that Render_FreeJob finds no files to walk.
        job->files.clear();
        return E_OUTOFMEMORY;
    }
    for (LONG i = 0; i < count; ++i) {
        RenderOutputFile& f = job->files[size_t(i)];
        f.index = i;
        DWORD flags = 3;
        if (job->format.wFormatTag == WAVE_FORMAT_EXTENSIBLE) {
            flags = 3;  // the extensible mask is not carried by the set-up's format
        } else if (count == 1 && job->format.nChannels > 2) {
            flags = 0x100000;
        } else if (count == 1 && mono) {
            flags = 0x200000;
        } else if (mono && count > mainBuses) {
            // For a split 5.1 mix the six files get the masks 1, 2, 4, 8, 16 and 32, the same bits
            // that Render_StreamName turns into speaker names.
            flags = i < 6 ? (1u << i) : 3u;
        }
        f.channelFlags = flags;
    }
    return S_OK;
}

// Ends the job's life, whether or not it ever ran. A temporary file still named in a record is
// deleted here; Render_WriteFile empties that name once it has dealt with the file.
void Render_FreeJob(RenderJob* job) {
    if (!job) return;
    for (RenderOutputFile& f : job->files) {
        RjReleaseFile(&f);
        if (!f.temp.empty()) DeleteFileA(f.temp.c_str());
    }
    // Follows the loop because the video streams read from the project's video; they have to be
    // gone before it is rebuilt in its old format.
    Render_RestoreVideo(job);
    if (job->renderer) job->renderer->Release();
    delete job;
}

namespace {

// Names, buses and metadata of the output files; files on an inactive bus are dropped.
HRESULT RjCreateFiles(tKWPROJECT* p, RenderJob* job) {
    const LONG count = LONG(job->files.size());
    // One more than the mixer reports, because the master takes number 0 ahead of the other buses.
    const LONG buses = ProjMixer_GetNumBuses(p) + 1;
    const std::string masterLabel = RjBusLabel(ProjMixer_GetMasterBus(p));
    for (RenderOutputFile& f : job->files) {
        // Decides the bus of each file. One file or a 5.1 split takes the whole mix; as many files
        // as buses map one to one; mono pairs share a bus, so files 2 and 3 both belong to bus 1.
        if (count == 1 || job->surround) {
            f.bus = -1;
        } else if (count == buses) {
            f.bus = f.index;
        } else if (job->format.nChannels == 1 && count > buses) {
            f.bus = f.index / 2;
        } else {
            f.bus = 0;
        }
        // More files may have been planned than this project has buses. With 3 buses and 8 mono
        // files, files 6 and 7 fall on bus 3 and are removed below.
        if (f.bus >= buses) f.empty = TRUE;
        // The count was taken before any file is dropped, so a file that ends up alone still keeps
        // its stream name. "song.wav" split into speakers becomes "song Left.wav", "song
        // Right.wav" and so on.
        if (count > 1) {
            // The label is looked up while 0 still means the master; only after that is 0 changed
            // to -1 for the engine.
            const std::string label =
                f.bus <= 0 ? masterLabel : RjBusLabel(ProjMixer_GetBus(p, f.bus));
            const std::string stream = Render_StreamName(job->surround, f.channelFlags, label, f.index);
            f.path = job->folder + job->base + " " + stream + job->ext;
            f.streamName = "Audio Stream:" + label;
        } else {
            f.path = job->path;
            f.streamName = "Audio Stream:" + masterLabel;
        }
        // The engine's bus argument: the whole mix for -1 and the master.
        if (f.bus == 0) f.bus = -1;
    }
    job->files.erase(std::remove_if(job->files.begin(), job->files.end(),
                                    [](const RenderOutputFile& f) { return f.empty != FALSE; }),
                     job->files.end());
    return job->files.empty() ? E_UNEXPECTED : S_OK;
}

}  // namespace

namespace {

// The range (the main view's loop region, a request's range, else the whole project) and the
// rendered file's loop information. KWRENDER_S_NOTHING for an empty range.
HRESULT RjFixRange(tKWPROJECT* p, RenderJob* job, BOOL simple) {
    TrackViewWnd* view = TrackView_GetMainView();
    if (job->givenRange) {
        job->loopRegionOnly = TRUE;
        job->startTicks = TempoMap_TimeToTick(&p->tempoMap, job->start);
        // The end is converted and the start subtracted, because with tempo changes a length in
        // time has no tick length of its own.
        job->lengthTicks = TempoMap_TimeToTick(&p->tempoMap, job->start + job->length) - job->startTicks;
    } else if (job->loopRegionOnly && view && view->loopLength > 0) {
        job->startTicks = view->loopStart;
        job->lengthTicks = view->loopLength;
    } else {
        // Also reached when a loop region was asked for but none exists. Clearing the flag keeps
        // the whole project from being shortened to whole samples further down.
        job->loopRegionOnly = FALSE;
        job->startTicks = 0;
        job->lengthTicks = Project_GetLengthTicks(p);
    }
    // A given range came as times; the other two came as ticks and get their times here, again by
    // converting both ends.
    if (!job->givenRange) {
        job->start = TempoMap_TickToTime(&p->tempoMap, job->startTicks);
        job->length = TempoMap_TickToTime(&p->tempoMap, job->startTicks + job->lengthTicks) - job->start;
    }
    if (job->length <= 0) return KWRENDER_S_NOTHING;
    // Whole samples at the output rate.
    const DWORD rate = job->format.nSamplesPerSec ? job->format.nSamplesPerSec : 44100;
    // Render_WriteFile later uses this count as the upper limit for the frames it takes from the
    // stream.
    job->lengthSamples = Render_NanosToSamples(job->length, rate);
    // A part of the project is cut to whole samples: 10000100 units at 44100 Hz are 44100.44
    // samples, so the length becomes 44100 samples, or 10000000 units.
    if (job->loopRegionOnly) job->length = Render_SamplesToNanos(job->lengthSamples, rate);
    job->end = job->start + job->length;

    if (simple) {
        // Here a missing loop is normal: the information is written only for results that are
        // opened again and only if Render_SimpleLoop accepts the length.
        job->hasLoopInfo = job->openResults &&
                           Render_SimpleLoop(&p->tempoMap, job->startTicks, job->lengthTicks, job->length, &job->loop);
    } else {
        const AppPrefs* prefs = Prefs_Get();
        Render_ClassifyLoop(&p->tempoMap, job->startTicks, job->lengthTicks, job->length,
                            prefs->loopOpenMinimum > 0 ? prefs->loopOpenMinimum : 500,
                            prefs->loopOpenMaximum > 0 ? prefs->loopOpenMaximum : 30000, &job->loop);
        job->hasLoopInfo = TRUE;
    }
    return S_OK;
}

}  // namespace

// Takes over the job in each case once both pointers are given: it is freed here on failure or for
// an empty range, and by RjFinish after queueing. Callers must not touch it after the call.
HRESULT Render_QueueJob(tKWPROJECT* p, RenderJob* job, BOOL simple) {
    if (!p || !job) return E_POINTER;
    HRESULT fixed = RjFixRange(p, job, simple);
    if (fixed != S_OK) {
        Render_FreeJob(job);
        return fixed;
    }
    HRESULT hr = RjCreateFiles(p, job);
    if (FAILED(hr)) {
        Render_FreeJob(job);
        return hr;
    }
    auto* r = BgOps_AllocJobOf<RenderJobRecord>();
    if (!r) {
        Render_FreeJob(job);
        return E_OUTOFMEMORY;
    }
    r->work = Render_JobWork;
    // Without a main window there is nowhere to show progress, so the job runs without a
    // notification function.
    r->notify = (g_app.flags & kAppNoWindow) ? nullptr : Render_ProgressNotify;
    r->text = Render_JobText;
    r->text_id = kTextRendering;
    r->state = 7;
    r->flags.store(KWBGJOB_PATH | KWBGJOB_SYNC | KWBGJOB_MODAL);
    KwStrCopyN(r->path, job->path.c_str(), int(sizeof r->path));
    r->project = p;
    r->render = job;
    // Results that are opened in the project anyway need no offer to open or play them at the end.
    r->showOpenPlay = job->openResults ? FALSE : TRUE;
    {
        ProjectWriteLock lock(p);
        MediaPool_PurgeUnused(MediaPool_GetGlobal());
    }
    // The counts go up before queueing, so that a job that ends quickly finds them raised when
    // RjFinish lowers them.
    App_BeginRenderBusy();
    InterlockedIncrement(&MediaBusyCount);
    hr = BgOps_QueueJob(r);
    if (FAILED(hr)) {
        RjLowerCounts(r);
        Render_FreeJob(job);
        // The link is cleared before the record is freed, so nothing that looks at the record can
        // reach the freed job.
        r->render = nullptr;
        BgOps_FreeJob(r);
    }
    return hr;
}

// --- the job -------------------------------------------------------------------------------------

HRESULT Render_WriteFile(RenderJobRecord* r, RenderOutputFile* f) {
    // Runs on the worker, between the prepare and finish steps. It matches the renderer to the
    // stream, writes a temporary file beside the target, adds the metadata and renames it. Once
    // the temporary name exists, errors flow through the checks to the clean-up at the end.
    RenderJob* job = r->render;
    // Gives this thread default rounding and masked floating-point exceptions, whatever earlier
    // work on it has left behind.
    std::fesetenv(FE_DFL_ENV);
    if (!job->renderer || !f->stream) return E_UNEXPECTED;
    WAVEFORMATEX format{};
    HRESULT hr = f->stream->GetFormat(&format);
    ULONGLONG total = 0;
    if (SUCCEEDED(hr)) hr = f->stream->GetLength(&total);
    // The stream may be longer than the range; the sample count fixed by RjFixRange is the limit.
    if (SUCCEEDED(hr) && job->lengthSamples > 0) total = std::min<ULONGLONG>(total, ULONGLONG(job->lengthSamples));
    tKWFIOFORMAT* record = nullptr;
    if (SUCCEEDED(hr)) hr = job->renderer->GetFormat(&record);
    if (SUCCEEDED(hr) && (!record || !record->audio)) hr = E_UNEXPECTED;
    if (SUCCEEDED(hr)) {
        // Only the wave format is replaced, with what the stream really delivers; the rest of the
        // template's settings stays. This has to happen before the file is created.
        record->audio->wfx = format;
        record->audio->wfx.cbSize = 0;
        hr = job->renderer->SetFormat(record);
    }
    if (record) job->renderer->FreeFormat(record);
    if (FAILED(hr)) return hr;

    // The target stays as it is until the new file is whole.
    f->temp = RenderFile_TempNameBeside(f->path);
    if (f->temp.empty()) return E_FAIL;
    WCHAR wide[KW_NAME_MAX];
    // Fails when the path does not fit the buffer. The error is kept instead of returned, so that
    // the temporary name is still cleaned up below.
    if (!MultiByteToWideChar(CP_ACP, 0, f->temp.c_str(), -1, wide, KW_NAME_MAX)) hr = E_INVALIDARG;
    IKwRenderFile* out = nullptr;
    if (SUCCEEDED(hr)) hr = job->renderer->CreateRenderFile(wide, &out);
    // The video stream first: the writer reads its frames alongside the sound.
    if (SUCCEEDED(hr) && f->video) hr = out->AddStream(0, f->video);
    std::vector<BYTE> block;
    if (SUCCEEDED(hr)) {
        try {
            block.resize(size_t(kFramesPerBlock) * format.nBlockAlign);
        } catch (const std::bad_alloc&) {
            hr = E_OUTOFMEMORY;
        }
    }
    const LONG count = LONG(job->files.size());
    // For 40000 frames the loop asks for 16384, 16384 and 7232. A read may deliver fewer than
    // asked, so the position moves by what arrived. With a total of 0 the loop is skipped and an
    // empty file is closed.
    for (ULONGLONG at = 0; SUCCEEDED(hr) && at < total;) {
        if (BgOps_IsCancelled(r)) {
            hr = KWRENDER_E_CANCELLED;
            break;
        }
        DWORD got = 0;
        const DWORD want = DWORD(std::min<ULONGLONG>(kFramesPerBlock, total - at));
        hr = f->stream->ReadFrames(at, want, block.data(), DWORD(block.size()), &got);
        if (FAILED(hr)) break;
        if (!got) {
            hr = kSourceEnded;
            break;
        }
        hr = out->WriteFrames(block.data(), got);
        at += got;
        BgOps_SetProgress(r, Render_OverallPercent(r->filesWritten, count, at, total));
    }
    if (out) {
        // The file is closed after errors and cancelling too, since it must not stay open when it
        // is deleted. The result of closing counts only if nothing failed earlier, which keeps the
        // first error.
        const HRESULT closed = out->Close();
        if (SUCCEEDED(hr)) hr = closed;
        out->Release();
    }
    // The metadata goes into the closed temporary file before the rename, so the target never
    // appears without it.
    if (SUCCEEDED(hr)) hr = RenderFile_WriteMetadata(f->temp, f->meta, format.nSamplesPerSec);
    if (SUCCEEDED(hr) && !MoveFileExA(f->temp.c_str(), f->path.c_str(), MOVEFILE_REPLACE_EXISTING))
        hr = HRESULT_FROM_WIN32(GetLastError());
    if (FAILED(hr)) DeleteFileA(f->temp.c_str());
    // After the rename the name no longer refers to a leftover; emptying it keeps Render_FreeJob
    // from trying to delete it again.
    f->temp.clear();
    return hr;
}

namespace {

// A request's first step: the current project, the type and template, the summary, the files.
HRESULT RjStartRequest(RenderJobRecord* r) {
    // The project is the one current when the request starts, not when it was queued.
    tKWPROJECT* p = Project_GetCurrent();
    if (!p) return E_UNEXPECTED;
    auto* job = new (std::nothrow) RenderJob;
    if (!job) return E_OUTOFMEMORY;
    HRESULT hr = Render_SetupFromTemplate(job, p, r->path, r->requestType, r->requestTemplate, r->requestStart,
                                          r->requestLength);
    // An empty project gives KWRENDER_S_NOTHING, which is no failure code. A request has nobody to
    // ask, so it is turned into an error.
    if (hr != S_OK) {
        Render_FreeJob(job);
        return FAILED(hr) ? hr : E_UNEXPECTED;
    }
    for (DWORD i = 0; i < r->requestSummary.count; ++i) {
        const KwSummaryItem& item = r->requestSummary.items[i];
        // The items go into the project's own summary, because that is where RenderMeta_Build
        // reads the file's metadata from. A missing text sets an empty one.
        KwSummary_SetItem(&p->summary, item.id, item.text ? item.text : "");
    }
    KwSummary_Free(&r->requestSummary);
    hr = RjFixRange(p, job, FALSE);
    if (hr == S_OK) hr = RjCreateFiles(p, job);
    if (hr != S_OK) {
        Render_FreeJob(job);
        return FAILED(hr) ? hr : E_UNEXPECTED;
    }
    r->project = p;
    r->render = job;
    return S_OK;
}

}  // namespace

// The job alternates between two threads. The worker call (phase 0) writes files and returns
// KWBGJOB_S_UISTEP when the UI thread is needed; the other call carries out that step. Two files
// pass through prepare, write and finish twice before kDone.
HRESULT Render_JobWork(BackgroundJob* base, LONG phase) {
    auto* r = static_cast<RenderJobRecord*>(base);
    RenderJob* job = r->render;
    if (phase == 0) {
        if (BgOps_IsCancelled(r)) return KWRENDER_E_CANCELLED;
        // A request is set up on the UI thread first.
        if (r->requestPending) return KWBGJOB_S_UISTEP;
        if (!job) return E_UNEXPECTED;
        switch (job->step) {
            case RenderJob::kPrepare:
            case RenderJob::kFinishFile:
                // Tells the UI call that it comes for a step. Without the flag it is taken for the
                // job's completion and RjFinish runs.
                job->uiStepPending = TRUE;
                return KWBGJOB_S_UISTEP;
            case RenderJob::kWrite:
                // The result is stored, not returned, so that the finish step still runs on the UI
                // thread and releases the streams and the session after a failed write.
                job->writeResult = Render_WriteFile(r, &job->files[job->current]);
                job->step = RenderJob::kFinishFile;
                job->uiStepPending = TRUE;
                return KWBGJOB_S_UISTEP;
            case RenderJob::kDone:
                return S_OK;
        }
        return E_UNEXPECTED;
    }
    // The UI thread: a request's set-up, a step the worker asked for, or the job's completion.
    if (r->requestPending) {
        r->requestPending = FALSE;
        if (BgOps_IsCancelled(r)) return RjFinish(r, KWRENDER_E_CANCELLED);
        const HRESULT hr = RjStartRequest(r);
        return FAILED(hr) || hr == KWRENDER_S_NOTHING ? RjFinish(r, FAILED(hr) ? hr : E_UNEXPECTED) : S_OK;
    }
    // The completion call: no step was asked for, or the job is already gone. RjFinish then
    // receives the result the queue recorded.
    if (!job || !job->uiStepPending) return RjFinish(r, r->result);
    job->uiStepPending = FALSE;
    if (BgOps_IsCancelled(r)) return RjFinish(r, KWRENDER_E_CANCELLED);
    HRESULT hr = S_OK;
    if (job->step == RenderJob::kPrepare) {
        hr = RjPrepareFile(r);
        if (FAILED(hr)) return RjFinish(r, hr);
        job->step = RenderJob::kWrite;
        return S_OK;
    }
    // kFinishFile: the session closes; the next file or the end.
    RenderOutputFile& f = job->files[job->current];
    RjReleaseFile(&f);
    RjEndSession(r);
    // Looked at only after the stream and session are closed, and before the file is counted, so a
    // failed file is not in filesWritten or among the kept paths.
    if (FAILED(job->writeResult)) return RjFinish(r, job->writeResult);
    ++r->filesWritten;
    if (job->openResults) job->kept.push_back(f.path);
    KwStrCopyN(g_lastRendered, f.path.c_str(), int(sizeof g_lastRendered));
    if (job->current + 1 < job->files.size()) {
        ++job->current;
        // Each file gets a session and stream of its own, so the next one starts again from the
        // prepare step.
        job->step = RenderJob::kPrepare;
    } else {
        job->step = RenderJob::kDone;
    }
    return S_OK;
}

void Render_JobText(BackgroundJob* base, char* buffer, int size) {
    auto* r = static_cast<RenderJobRecord*>(base);
    if (!buffer || size <= 0) return;
    const char* path = r->path;
    // A split render shows the file being written. Before a request has been set up, and after
    // RjFinish, the record's own path is used.
    if (r->render && r->render->current < r->render->files.size()) path = r->render->files[r->render->current].path.c_str();
    const char* format = App_GetString(r->text_id ? r->text_id : kTextRendering);
    // The resource text serves as the print format, so it must hold one %s for the file name, like
    // the fallback.
    KwPrintFN(buffer, size, format && format[0] ? format : "Rendering %s", KwGetFileNamePtrA(path));
}

// The pointer leads to a static buffer that the next finished file overwrites; a caller that needs
// the path longer has to copy it.
const char* Render_GetLastRenderedFile() {
    return g_lastRendered;
}

// --- the commands --------------------------------------------------------------------------------

HRESULT Render_Start(tKWPROJECT* p, RenderSetup* s) {
    if (!p || !s) return E_POINTER;
    // Playback is stopped first, because the render prepares the same project mixer for itself.
    TransportUI_StopAll(1);
    auto* job = new (std::nothrow) RenderJob;
    if (!job) return E_OUTOFMEMORY;
    HRESULT hr = Render_SetupStreams(p, s, job);
    if (FAILED(hr)) {
        Render_FreeJob(job);
        return hr;
    }
    return Render_QueueJob(p, job, FALSE);
}

// Renders the audio tracks one by one by soloing each in turn, waits for each job, and finally
// restores the flags. It changes the project's real tracks, so each way out of the loop must lead
// through the restoring block.
HRESULT Render_RenderEachTrack(tKWPROJECT* p, RenderSetup* s) {
    if (!p || !s) return E_POINTER;
    const LONG n = Project_GetTrackCount(p);
    std::vector<DWORD> saved(size_t(std::max<LONG>(n, 0)));
    for (LONG i = 0; i < n; ++i) saved[size_t(i)] = Project_GetTrack(p, i)->flags;
    const DWORD stateBits = KWTRACK_FLAG_SOLO | KWTRACK_FLAG_MUTE | KWTRACK_FLAG_MUTED;
    std::string folder = s->path;
    const size_t slash = folder.find_last_of('/');
    folder = slash == std::string::npos ? std::string() : folder.substr(0, slash + 1);
    // The search starts at the file name, so a dot in a folder name is not mistaken for an
    // extension.
    const char* dot = std::strrchr(KwGetFileNamePtrA(s->path), '.');
    const std::string ext = dot ? dot : "";
    bool yesToAll = false;
    HRESULT hr = S_OK;
    tKWTRACK* previous = nullptr;
    for (LONG i = 0; i < n && SUCCEEDED(hr); ++i) {
        tKWTRACK* t = Project_GetTrack(p, i);
        {
            ProjectWriteLock lock(p);
            if (previous) {
                previous->flags &= ~KWTRACK_FLAG_SOLO;
                if (!(previous->flags & KWTRACK_FLAG_MUTE)) previous->flags |= KWTRACK_FLAG_MUTED | KWTRACK_FLAG_MUTE;
            }
        }
        // Remembered before the skip test, so that a skipped track is silenced in the next round
        // as well.
        previous = t;
        // The saved flags decide, because the loop itself has muted tracks in the meantime. MIDI
        // tracks are not rendered this way.
        if ((saved[size_t(i)] & KWTRACK_FLAG_MUTED) || t->kind == KWTRACK_MIDI) continue;
        {
            ProjectWriteLock lock(p);
            // The track's own mute would win over its solo, so both mute bits go before the solo
            // bit is set and the effective mutes are worked out again.
            if (t->flags & KWTRACK_FLAG_MUTE) t->flags &= ~(KWTRACK_FLAG_MUTED | KWTRACK_FLAG_MUTE);
            t->flags |= KWTRACK_FLAG_SOLO;
            Project_ApplySoloMute(p);
        }
        const std::string path = Render_TrackFileName(folder, i, t->media ? Media_GetFileName(t->media) : t->name, ext);
        if (!yesToAll && KwDoesFileExist(path.c_str())) {
            // Yes, Yes to All, No (and Cancel, taken as No).
            const int answer = KwMsgBox_Custom(g_app.frame, 10u | MB_ICONEXCLAMATION, nullptr, kReplaceText, path.c_str());
            if (answer == KWID_YESTOALL) yesToAll = true;
            else if (answer != IDYES) continue;
        }
        RenderSetup copy{};
        // A fresh copy for each track, because Render_SetupStreams takes the renderer out of the
        // set-up it is given.
        hr = Render_CopySetup(p, &copy, s);
        if (FAILED(hr)) break;
        KwStrCopyN(copy.path, path.c_str(), int(sizeof copy.path));
        TransportUI_StopAll(1);
        auto* job = new (std::nothrow) RenderJob;
        if (!job) {
            RenderSetup_Clear(&copy);
            hr = E_OUTOFMEMORY;
            break;
        }
        hr = Render_SetupStreams(p, &copy, job);
        RenderSetup_Clear(&copy);
        if (SUCCEEDED(hr)) hr = Render_QueueJobSimple(p, job);
        else Render_FreeJob(job);
        // An empty range for one track is no reason to stop; the loop goes on with the next one.
        if (hr == KWRENDER_S_NOTHING) hr = S_OK;
        // The solo has to stand while the track is being rendered, and the next round changes it,
        // so the jobs cannot overlap.
        BgOps_WaitUntilIdle();
        // Outcome 1 means that the user cancelled. The error ends the loop, so the remaining
        // tracks are not started.
        if (BgOps_GetLastOutcome() == 1) hr = KWRENDER_E_CANCELLED;
    }
    {
        // Every bit as it was: mute, solo and the effective mute.
        ProjectWriteLock lock(p);
        // The count is checked again because tracks may have gone while the jobs ran. Only the
        // three state bits are restored; other flag changes made meanwhile survive.
        for (LONG i = 0; i < n && i < Project_GetTrackCount(p); ++i) {
            tKWTRACK* t = Project_GetTrack(p, i);
            t->flags = (t->flags & ~stateBits) | (saved[size_t(i)] & stateBits);
        }
        Project_ApplySoloMute(p);
        // A second pass is needed because Project_ApplySoloMute has just recalculated the
        // effective mute bits, which may differ from the saved ones.
        for (LONG i = 0; i < n && i < Project_GetTrackCount(p); ++i) {
            tKWTRACK* t = Project_GetTrack(p, i);
            t->flags = (t->flags & ~stateBits) | (saved[size_t(i)] & stateBits);
        }
    }
    return hr;
}

HRESULT Render_RenderAs(tKWPROJECT* p) {
    if (!p) return E_UNEXPECTED;
    const LONG stopped = TransportUI_StopAll(1);
    // A negative answer means that the transport could not be stopped, and the command ends with
    // that result.
    if (stopped < 0) return stopped;
    {
        ProjectWriteLock lock(p);
        MediaPool_PurgeUnused(MediaPool_GetGlobal());
    }
    RenderSetup setup{};
    const char* name = Project_GetFileName(p);
    KwStrCopyN(setup.path, name ? name : "", int(sizeof setup.path));
    HRESULT hr = Render_GetOutputFormat(p, &setup);
    // A project with neither sound nor video has nothing to render, so the command saves the
    // project instead of showing the dialog.
    if (hr == KWRENDER_S_NOTHING) return Save_SaveProject(p, name, FALSE, FALSE);
    if (FAILED(hr)) return hr;
    BOOL eachTrack = FALSE;
    hr = RenderAs_RenderProjectDlg(g_app.frame, &setup, &eachTrack);
    if (hr != S_OK) {
        RenderSetup_Clear(&setup);
        return FAILED(hr) ? hr : KWRENDER_E_CANCELLED;
    }
    // Checked after the dialog, since only then is the path final.
    if (Save_IsProjectOrTempFolder(setup.path)) {
        KwMsgBox(g_app.frame, MB_OK | MB_ICONEXCLAMATION, "%s", kTempFolderText);
        RenderSetup_Clear(&setup);
        return KWRENDER_E_CANCELLED;
    }
    if (setup.streams || setup.audio) {
        if (eachTrack) {
            hr = Render_RenderEachTrack(p, &setup);
        } else {
            hr = Render_Start(p, &setup);
            if (SUCCEEDED(hr)) KwStrCopyN(g_lastRendered, setup.path, int(sizeof g_lastRendered));
        }
    }
    RenderSetup_Clear(&setup);
    return hr;
}

HRESULT Render_ToNewTrack(tKWPROJECT* p, LONG, DWORD) {
    if (!p) return E_UNEXPECTED;
    TransportUI_StopAll(1);
    RenderSetup setup{};
    // The temporary folder is just the starting value; the dialog fills in the path that is used.
    KwStrCopyN(setup.path, App_GetTempFolder(), int(sizeof setup.path));
    HRESULT hr = Render_GetOutputFormat(p, &setup);
    if (hr != S_OK) return hr;
    hr = RenderAs_RenderNewTrackDlg(p, g_app.frame, &setup, 1);
    if (hr != S_OK) {
        RenderSetup_Clear(&setup);
        return FAILED(hr) ? hr : KWRENDER_E_CANCELLED;
    }
    tKWMEDIA* used = nullptr;
    // A file that the project already uses as media must not be overwritten by the render, so its
    // name is refused before a job is made.
    if (SUCCEEDED(MediaPool_FindMedia(&p->mediaPool, setup.path, &used)) && used) {
        RenderSetup_Clear(&setup);
        return KWRENDER_E_NAMEINPOOL;
    }
    auto* job = new (std::nothrow) RenderJob;
    if (!job) {
        RenderSetup_Clear(&setup);
        return E_OUTOFMEMORY;
    }
    setup.loopRegionOnly = FALSE;
    hr = Render_SetupStreams(p, &setup, job);
    RenderSetup_Clear(&setup);
    if (FAILED(hr)) {
        Render_FreeJob(job);
        return hr;
    }
    job->includeMarkers = FALSE;
    // RjFinish opens the finished file through OpenList_OpenFile. It also means that no completion
    // dialog is shown.
    job->openResults = TRUE;
    job->loopRegionOnly = FALSE;
    return Render_QueueJob(p, job, FALSE);
}

// --- requests ------------------------------------------------------------------------------------

namespace {

// The renderer class named `type`: its dialog name, or that name before its " (patterns)".
LONG RjFindRendererByName(IKwFileIOManager* manager, const char* type) {
    // The comparison is exact, including case: both "Wave (*.wav)" and "Wave" find that class. The
    // first match wins, and classes that cannot be created or described are passed over.
    const DWORD count = manager->GetRendererCount();
    for (DWORD i = 0; i < count; ++i) {
        IKwRenderFileClass* r = nullptr;
        if (FAILED(manager->CreateRendererById(&r, i)) || !r) continue;
        WCHAR extensions[256] = {}, name[256] = {};
        const HRESULT hr = r->GetInfo(nullptr, 0, extensions, 256, name, 256);
        r->Release();
        if (FAILED(hr)) continue;
        char narrow[512] = "";
        KwWideToMultiByte(narrow, name, int(sizeof narrow));
        std::string full = narrow;
        const size_t paren = full.find(" (");
        if (full == type || (paren != std::string::npos && full.substr(0, paren) == type)) return LONG(i);
    }
    return -1;
}

// The first writer whose extension list ("*.wav;*.bwf") names the path's extension, or -1.
LONG RjFindRendererByExtension(IKwFileIOManager* manager, const char* path) {
    const char* dot = std::strrchr(path, '.');
    const char* slash = std::strrchr(path, '/');
    // The dot must come after the last slash and have something behind it: "/a.b/mix" and "mix."
    // have no extension.
    if (!dot || (slash && dot < slash) || !dot[1]) return -1;
    const std::string wanted = std::string("*") + dot;
    const DWORD count = manager->GetRendererCount();
    for (DWORD i = 0; i < count; ++i) {
        IKwRenderFileClass* r = nullptr;
        if (FAILED(manager->CreateRendererById(&r, i)) || !r) continue;
        WCHAR extensions[256] = {};
        const HRESULT hr = r->GetInfo(nullptr, 0, extensions, 256, nullptr, 0);
        r->Release();
        if (FAILED(hr)) continue;
        char narrow[512] = "";
        KwWideToMultiByte(narrow, extensions, int(sizeof narrow));
        // Walks the list from semicolon to semicolon and compares whole entries without regard to
        // case, so ".BWF" finds "*.bwf" in "*.wav;*.bwf", while ".wa" does not match "*.wav".
        for (const char* at = narrow; *at;) {
            const char* end = std::strchr(at, ';');
            const std::string one(at, end ? size_t(end - at) : std::strlen(at));
            if (lstrcmpiA(one.c_str(), wanted.c_str()) == 0) return LONG(i);
            if (!end) break;
            at = end + 1;
        }
    }
    return -1;
}

}  // namespace

HRESULT Render_SetupFromTemplate(RenderJob* job, tKWPROJECT* p, const char* outputPath, const char* fileTypeName,
                                 const char* templateName, LONGLONG start, LONGLONG length) {
    // Sets up a job without a dialog: type by name, or by the path's extension if the name is
    // empty, then the template, then Render_SetupStreams. The job stays the caller's on each
    // result other than S_OK as well.
    if (!job || !p || !outputPath || !fileTypeName || !templateName) return E_POINTER;
    RenderSetup setup{};
    KwStrCopyN(setup.path, outputPath, int(sizeof setup.path));
    HRESULT hr = Render_GetOutputFormat(p, &setup);
    if (hr != S_OK) return hr;
    IKwFileIOManager* manager = Media_GetFileIOManager();
    if (!manager) return E_FAIL;
    const LONG type =
        fileTypeName[0] ? RjFindRendererByName(manager, fileTypeName) : RjFindRendererByExtension(manager, outputPath);
    if (type < 0) return E_FAIL;
    IKwRenderFileClass* r = nullptr;
    hr = manager->CreateRendererById(&r, DWORD(type));
    if (FAILED(hr) || !r) return FAILED(hr) ? hr : E_FAIL;
    // The class set up with the set-up's formats, then its first template of that exact name.
    manager->SetRendererSourceFormat(DWORD(type), &setup.streamFormat, 0, nullptr, nullptr, 0, nullptr, 0);
    DWORD templates = 0, builtin = 0;
    manager->GetTemplateCount(DWORD(type), &templates);
    r->GetBuiltinTemplateCount(&builtin);
    LONG found = -1;
    for (DWORD i = 0; i < templates && found < 0; ++i) {
        WCHAR name[260] = {};
        if (FAILED(manager->GetTemplateName(DWORD(type), i, name, 260))) continue;
        char narrow[520] = "";
        KwWideToMultiByte(narrow, name, int(sizeof narrow));
        if (std::strcmp(narrow, templateName) == 0) found = LONG(i);
    }
    // No name: the type's first template.
    if (!templateName[0] && templates > 0) found = 0;
    // The template index counts the built-in ones first: with 5 of them, index 3 is selected by
    // number, while index 7 is a stored template and is loaded by name.
    hr = found < 0 ? E_FAIL
                   : DWORD(found) < builtin ? r->SelectBuiltinTemplate(DWORD(found))
                                            : manager->LoadTemplate(r, nullptr, templateName);
    DWORD caps = 0;
    if (SUCCEEDED(hr)) hr = r->GetCapabilities(&caps);
    tKWFIOFORMAT* record = nullptr;
    if (SUCCEEDED(hr) && SUCCEEDED(r->GetFormat(&record)) && record && record->audio) {
        // Only the plain wave format is carried over, so the size of its extension is set to 0.
        // The stream value beside it decides later whether one file per bus is made.
        setup.format = record->audio->wfx;
        setup.format.cbSize = 0;
        setup.audioStreams = LONG(record->audio->value);
    }
    if (record) r->FreeFormat(record);
    // Until the renderer is moved into the set-up, this function holds the only reference and must
    // release it itself.
    if (FAILED(hr)) {
        r->Release();
        return hr;
    }
    setup.renderer = r;  // moves into the job
    setup.rendererIndex = DWORD(type);
    setup.templateIndex = found;
    // The lower two capability bits use the same meaning as the job's streams: 1 sound, 2
    // pictures.
    setup.streams = caps & 3;
    setup.audio = (caps & 1) ? TRUE : FALSE;
    setup.includeMarkers = TRUE;
    setup.videoResizeFast = Prefs_Get()->useFastVideoScaling;
    setup.videoStretch = Prefs_Get()->doNotLetterBoxWhenRenderingVideo;
    hr = Render_SetupStreams(p, &setup, job);
    RenderSetup_Clear(&setup);
    if (FAILED(hr)) return hr;
    job->includeMarkers = TRUE;
    job->openResults = FALSE;
    // Zero for both means the whole project. A start without a length is an empty range, which
    // RjFixRange reports as nothing to render.
    if (start > 0 || length > 0) {
        job->givenRange = TRUE;
        job->loopRegionOnly = TRUE;
        job->start = start;
        job->length = length;
    }
    return S_OK;
}

HRESULT Render_QueueRequest(RenderRequest* request) {
    // Only stores the request; the project and template are looked up later by RjStartRequest on
    // the UI thread. The strings are copied, so the caller's request may go once this returns.
    if (!request) return E_POINTER;
    auto* r = BgOps_AllocJobOf<RenderJobRecord>();
    if (!r) return E_OUTOFMEMORY;
    r->work = Render_JobWork;
    r->notify = (g_app.flags & kAppNoWindow) ? nullptr : Render_ProgressNotify;
    r->text = Render_JobText;
    r->text_id = kTextRenderingRequest;
    r->state = 7;
    r->flags.store(KWBGJOB_PATH | KWBGJOB_SYNC | KWBGJOB_MODAL);
    KwStrCopyN(r->path, request->path, int(sizeof r->path));
    KwStrCopyN(r->requestType, request->fileType, int(sizeof r->requestType));
    KwStrCopyN(r->requestTemplate, request->templateName, int(sizeof r->requestTemplate));
    r->requestStart = request->start;
    r->requestLength = request->length;
    // The summary moves into the job.
    r->requestSummary = request->summary;
    // The items now belong to the job, so the request is emptied to keep its owner from freeing
    // them again. This holds when queueing fails too, where they are freed below.
    request->summary = _summarylisttag{};
    r->requestPending = TRUE;
    r->showOpenPlay = TRUE;
    App_BeginRenderBusy();
    InterlockedIncrement(&MediaBusyCount);
    const HRESULT hr = BgOps_QueueJob(r);
    if (FAILED(hr)) {
        RjLowerCounts(r);
        KwSummary_Free(&r->requestSummary);
        BgOps_FreeJob(r);
    }
    return hr;
}
