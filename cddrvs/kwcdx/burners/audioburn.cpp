// The audio burners: disc-at-once (one continuous source laid out by a PQ list, with catalog
// and ISRC codes) and track-at-once (one source, one track, the session left open and closed
// in a separate step). Both hand the writing to a burn session engine.
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "cddrvs/kwcdx/engine/burnsession.h"
#include "cddrvs/kwcdx/burners/pqlist.h"
#include "kernel/foundation/comobject.h"

namespace {

// Moves PCM from an audio source into a burn session, with the layout worked out beforehand. For a
// whole disc, host items in 100 ns units become a PQ list, then the table in toc_, which Start
// hands to the session; for a single track, Start measures the source and fills track_ instead.
// Either way the session pulls its data through ReadSource and stops the source through
// CancelSource. Init comes first, because it drops the source and session held before; a burner
// takes one Start until its next Cleanup.
constexpr DWORD kBytesPerFrame = 2352;
constexpr DWORD kMinTrackFrames = 300;  // four seconds

// The session's read function: a source that runs short is padded with silence; only a
// failing source gives the engine a short read. A source that claims more than was asked is
// held to the request.
DWORD ReadSource(void* context, void* buffer, DWORD bytes) {
    // The cast relies on Start storing an IKwCDAudioSource pointer as the context. A session made
    // only to close has no context, hence the null test.
    auto* source = static_cast<IKwCDAudioSource*>(context);
    if (!source) return 0;
    DWORD got = 0;
    if (bytes >= 4) {
        // Sources count in samples of 4 bytes (16-bit stereo), the engine in bytes. For 9408
        // bytes, 2352 samples are asked for; if 1000 arrive, the first 4000 bytes are kept and the
        // other 5408 zeroed.
        const DWORD asked = bytes / 4;
        if (FAILED(source->Read(buffer, asked, &got))) return 0;
        if (got > asked) got = asked;
    }
    std::memset(static_cast<BYTE*>(buffer) + size_t(got) * 4, 0, bytes - size_t(got) * 4);
    return bytes;
}

void CancelSource(void* context) {
    auto* source = static_cast<IKwCDAudioSource*>(context);
    IKwCDSourceCancel* cancel = nullptr;
    // Cancelling is an optional interface: a source that doesn't offer it is left alone. The
    // query's reference is given back once the call is made.
    if (source && SUCCEEDED(source->QueryInterface(IID_IKwCDSourceCancel, reinterpret_cast<void**>(&cancel))) && cancel) {
        cancel->CancelRead();
        cancel->Release();
    }
}

// Rounds to the nearest sample, so times cut to whole 100 ns units still land on their block:
// 133333 units (1/75 s) come to 587.9985 samples and give 588, where truncation would give 587.
LONGLONG ToSamples(LONGLONG hundredNs) { return LONGLONG(double(hundredNs) * 1e-7 * 44100.0 + 0.5); }

class KwCDBurnAudioDAO final : public KwComObject<IKwCDBurnAudioDAO> {
public:
    ~KwCDBurnAudioDAO() override { Cleanup(); }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        return Answer(iid, out, IID_IKwCDBurnAudioDAO);
    }

    HRESULT STDMETHODCALLTYPE Init(const KWCDBURNSETTINGS* settings) override {
        Cleanup();
        if (!settings) return E_POINTER;
        settings_ = *settings;
        return PQList_Create(&pq_);
    }

    HRESULT STDMETHODCALLTYPE SetTracks(HWND owner, tKWLIST* items) override {
        if (!pq_) return E_UNEXPECTED;
        KwList_DeleteList(pq_, 0, -1, FALSE);
        const HRESULT hr = BuildPQList(items, pq_);
        if (FAILED(hr)) return hr;
        // Any answer but 1 leaves here before the table is built, so right after Init toc_ stays
        // empty and Start answers KWERR_CDX_NOTRACK. S_FALSE passes SUCCEEDED, so callers must
        // compare with S_OK.
        if (pqlist_ValidateFramePositions(owner, settings_.device, items, pq_, 1) != 1) return S_FALSE;
        const HRESULT built = PQList_BuildToc(pq_, &toc_);
        return FAILED(built) ? built : hr;
    }

    HRESULT STDMETHODCALLTYPE SetSource(IKwCDAudioSource* source) override {
        // The new reference is taken before the old one is dropped, so setting the same source
        // again can't release it in between. Null just clears the source.
        if (source) source->AddRef();
        if (source_) source_->Release();
        source_ = source;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE SetDiscInfo(const KWCDDISCINFO* info) override {
        if (!info) return E_POINTER;
        std::memset(toc_.catalog, 0, sizeof toc_.catalog);
        // At most 13 characters count, whether or not the caller's field is terminated; an empty
        // catalog marks the table as having none.
        const size_t n = strnlen(info->catalog, 13);
        toc_.catalogPresent = n ? 1 : 0;
        std::memcpy(toc_.catalog, info->catalog, n);
        // A first track of 5 moves tracks 1 to 3 to 5 to 7. This needs the table from SetTracks:
        // without tracks the call fails with E_INVALIDARG, while 0 and 1 change nothing.
        if (info->firstTrack >= 2) return OffsetTrackNumbers(&toc_, LONG(info->firstTrack - 1));
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE Start() override {
        if (session_) return E_UNEXPECTED;
        // A table without tracks (no layout, or one the user chose not to burn) would close an
        // empty disc.
        if (!toc_.trackList.tracks || cdrtoc_GetTrackCount(&toc_) == 0) return KWERR_CDX_NOTRACK;
        if (!source_) return KWERR_CDX_NOSOURCE;
        KWCDSESSIONPARAMS p{};
        // Only the upper 16 flag bits reach the session: 0x00030005 becomes 0x00030000.
        p.flags = settings_.flags & ~0xFFFFu;
        p.mode = 1;
        p.speed = settings_.speed;
        p.device = settings_.device;
        p.toc = &toc_;
        p.read = ReadSource;
        // Lent without a further reference: the burner's own one has to last as long as the
        // session uses the source.
        p.context = source_;
        p.notify = source_;
        p.cancel = CancelSource;
        session_ = new (std::nothrow) KwCDBurnSession();
        if (!session_) return E_OUTOFMEMORY;
        HRESULT hr = session_->Init(&p);
        if (FAILED(hr)) return hr;
        return session_->Start();
    }

    HRESULT STDMETHODCALLTYPE Cancel() override { return session_ ? session_->Cancel() : S_OK; }

    HRESULT STDMETHODCALLTYPE GetStatus(KWCDBURNSTATUS* status) override {
        if (!status) return E_POINTER;
        if (session_) return session_->GetStatus(status);
        std::memset(status, 0, sizeof *status);
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE BuildPQList(tKWLIST* items, tKWLIST* pq) override {
        if (!items || !pq) return E_POINTER;
        // Index numbers handed out here begin at 2, since index 1 is the track's own start. A
        // plain item, two index marks, a plain item and one more mark give 2, 3 and then 2 again.
        DWORD index = 2;
        // The sample after each track's last one, by the track's first block.
        std::vector<std::pair<DWORD, ULONGLONG>> ends;
        for (LONG i = 0; i < items->nItems; ++i) {
            const auto* item = static_cast<const KWCDHOSTITEM*>(KwList_Word(items, i));
            if (!item) continue;
            const LONGLONG start = ToSamples(item->start), length = ToSamples(item->length);
            // Positions travel on as 32-bit sample counts, about 27 hours at 44.1 kHz; an item
            // outside that range is left out of the list rather than wrapped.
            if (start < 0 || length < 0 || start > 0xFFFFFFFFll || length > 0xFFFFFFFFll) continue;
            const LONG at = PQList_AddTrack(pq, "Some Name", DWORD(start), DWORD(length), 0);
            if (at < 0) continue;  // 99 tracks already
            KWPQENTRY* e = PQList_Entry(pq, at);
            // Index marks are points inside a track, so their ends are not recorded.
            if (!item->mark || !(item->mark->flags & 1)) {
                try {
                    ends.emplace_back(e->start, ULONGLONG(start + length));
                } catch (const std::bad_alloc&) {
                    return E_OUTOFMEMORY;
                }
            }
            if (!item->mark) {
                index = 2;
                continue;
            }
            if (item->mark->flags & 1) {
                e->type = PQTYPE_INDEX;
                e->number = index++;
            }
            if (item->mark->flags & 2) e->flags |= PQFLAG_COPY;
            if (item->mark->flags & 4) e->flags |= PQFLAG_PREEMPHASIS;
            if (item->mark->isrc[0]) {
                std::memcpy(e->isrc, item->mark->isrc, 12);
                e->flags |= PQFLAG_ISRC;
            }
        }
        // Blocks are whole: the last track runs to the block that holds its last sample (the
        // lead-out follows it; the session pads the block with silence), where the others end
        // at the block their next track's first sample is in.
        if (KWPQENTRY* last = PQList_LastTrack(pq)) {
            ULONGLONG end = 0;
            // Entries are matched by first block; if several share it, the furthest end wins.
            for (const auto& [first, endSample] : ends)
                if (first == last->start && endSample > end) end = endSample;
            // Rounds up: at 588 samples a block, an end at sample 176401 gives block 301, one more
            // than 176400 does. If no end lies past the track's start, the length from the list
            // stands.
            const ULONGLONG endBlock = (end + CDR_CELLS_PER_FRAME - 1) / CDR_CELLS_PER_FRAME;
            if (endBlock > last->start && endBlock - last->start <= 0xFFFFFFFFull)
                last->length = DWORD(endBlock - last->start);
        }
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE Cleanup() override {
        // The session goes first, as it was given pointers to the source and to toc_, which are
        // let go below.
        if (session_) session_->Release();
        session_ = nullptr;
        if (source_) source_->Release();
        source_ = nullptr;
        if (pq_) PQList_Destroy(pq_);
        pq_ = nullptr;
        PQList_FreeToc(&toc_);
        // Start and OffsetTrackNumbers test the tracks pointer, so it must not outlive the freed
        // table.
        std::memset(&toc_, 0, sizeof toc_);
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE OffsetTrackNumbers(_toc* toc, LONG amount) override {
        if (!toc) return E_POINTER;
        if (!toc->trackList.tracks) return E_INVALIDARG;
        const DWORD n = cdrtoc_GetTrackCount(toc);
        // Numbers stay within 1 to 99; the first and last numbers move with the tracks.
        for (DWORD i = 0; i < n; ++i) {
            // All numbers are checked before one is changed, so a refusal leaves the table as it
            // was: moving tracks 1 to 10 by 90 fails on track 10. The 64-bit sum can't overflow.
            const LONGLONG moved = LONGLONG(toc->trackList.tracks[i].number) + amount;
            if (moved < 1 || moved > CDR_MAX_TRACKS) return E_INVALIDARG;
        }
        for (DWORD i = 0; i < n; ++i) toc->trackList.tracks[i].number = DWORD(LONG(toc->trackList.tracks[i].number) + amount);
        toc->firstTrack = DWORD(LONG(toc->firstTrack) + amount);
        toc->lastTrack = DWORD(LONG(toc->lastTrack) + amount);
        return S_OK;
    }

    const _toc* Toc() const { return &toc_; }

private:
    KWCDBURNSETTINGS settings_{};
    IKwCDAudioSource* source_ = nullptr;
    tKWLIST* pq_ = nullptr;
    _toc toc_{};
    KwCDBurnSession* session_ = nullptr;
};

class KwCDBurnAudioTAO final : public KwComObject<IKwCDBurnAudioTAO> {
public:
    ~KwCDBurnAudioTAO() override { Cleanup(); }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        return Answer(iid, out, IID_IKwCDBurnAudioTAO);
    }

    HRESULT STDMETHODCALLTYPE Init(const KWCDBURNSETTINGS* settings) override {
        Cleanup();
        if (!settings) return E_POINTER;
        settings_ = *settings;
        return S_OK;
    }

    // One source a burner: a second one would restart a session that is still writing.
    HRESULT STDMETHODCALLTYPE AddSource(IKwCDAudioSource* source) override {
        if (!source) return E_POINTER;
        if (source_) return E_FAIL;
        source->AddRef();
        source_ = source;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE Start() override {
        if (session_) return E_UNEXPECTED;
        session_ = new (std::nothrow) KwCDBurnSession();
        if (!session_) return E_OUTOFMEMORY;
        if (!source_) return S_OK;
        // Prepare runs before BuildTrack asks for the length, so the track is sized from a
        // prepared source.
        HRESULT hr = source_->Prepare();
        if (FAILED(hr)) return hr;
        hr = BuildTrack(source_);
        if (FAILED(hr)) return hr;
        KWCDSESSIONPARAMS p = Params();
        p.context = source_;
        p.notify = source_;
        hr = session_->Init(&p);
        if (FAILED(hr)) return hr;
        return session_->Start();
    }

    HRESULT STDMETHODCALLTYPE CloseSession() override {
        // After Start the same session object does the closing. Otherwise a new one is set up with
        // no context or notify, as closing reads no audio.
        if (!session_) {
            session_ = new (std::nothrow) KwCDBurnSession();
            if (!session_) return E_OUTOFMEMORY;
            KWCDSESSIONPARAMS p = Params();
            const HRESULT hr = session_->Init(&p);
            if (FAILED(hr)) return hr;
        }
        return session_->StartCloseSession();
    }

    HRESULT STDMETHODCALLTYPE Cancel() override { return session_ ? session_->Cancel() : S_OK; }

    HRESULT STDMETHODCALLTYPE GetStatus(KWCDBURNSTATUS* status) override {
        if (!status) return E_POINTER;
        if (session_) return session_->GetStatus(status);
        std::memset(status, 0, sizeof *status);
        return S_OK;
    }

    DWORD STDMETHODCALLTYPE TrackFrames(IKwCDAudioSource* source) override {
        if (!source) return 0;
        const LONGLONG samples = source->GetLength();
        if (samples <= 0) return 0;
        // Rounds up to whole blocks: 441000 samples make 750 and one more makes 751. One second,
        // 75 blocks, is raised to 300, and ReadSource fills the rest with silence. An empty source
        // gives 0, not the minimum.
        const ULONGLONG frames = (ULONGLONG(samples) * 4 + kBytesPerFrame - 1) / kBytesPerFrame;
        if (frames > 0xFFFFFFFFull) return 0xFFFFFFFFu;
        return frames < kMinTrackFrames ? kMinTrackFrames : DWORD(frames);
    }

    HRESULT STDMETHODCALLTYPE BuildTrack(IKwCDAudioSource* source) override {
        // Freed before the memset, which would otherwise wipe the only pointer to the list.
        cdrtoc_FreeIndexList(&track_.indexList);
        std::memset(&track_, 0, sizeof track_);
        track_.number = 1;
        track_.tao = 1;
        track_.length = TrackFrames(source);
        track_.bytesPerFrame = kBytesPerFrame;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE Cleanup() override {
        if (session_) session_->Release();
        session_ = nullptr;
        if (source_) source_->Release();
        source_ = nullptr;
        cdrtoc_FreeIndexList(&track_.indexList);
        return S_OK;
    }

private:
    KWCDSESSIONPARAMS Params() {
        KWCDSESSIONPARAMS p{};
        // Unlike the disc-at-once mask, this one also keeps bit 0: 0x00010007 becomes 0x00010001
        // before the track-at-once flag is added.
        p.flags = (settings_.flags & ~0xFFFEu) | KWCDBURN_TRACKATONCE;
        p.mode = 1;
        p.speed = settings_.speed;
        p.device = settings_.device;
        p.track = &track_;
        p.read = ReadSource;
        p.cancel = CancelSource;
        return p;
    }

    KWCDBURNSETTINGS settings_{};
    IKwCDAudioSource* source_ = nullptr;
    _track track_{};
    KwCDBurnSession* session_ = nullptr;
};

template <class Object, class Interface>
HRESULT Create(Interface** out, REFIID iid) {
    if (!out) return E_POINTER;
    auto* object = new (std::nothrow) Object();
    if (!object) return E_OUTOFMEMORY;
    // A temporary reference holds the object through QueryInterface. After the Release the
    // caller's reference is the one left, or the object goes if the interface was refused.
    object->AddRef();
    const HRESULT hr = object->QueryInterface(iid, reinterpret_cast<void**>(out));
    object->Release();
    return hr;
}

}  // namespace

HRESULT KwCDGetIKwCDBurnAudioDAO(IKwCDBurnAudioDAO** out) { return Create<KwCDBurnAudioDAO>(out, IID_IKwCDBurnAudioDAO); }

// The caller owns the reference it gets. Call Init before AddSource, since Init releases a source
// already added.
HRESULT KwCDGetIKwCDBurnAudioTAO(IKwCDBurnAudioTAO** out) { return Create<KwCDBurnAudioTAO>(out, IID_IKwCDBurnAudioTAO); }
