// The burn session engine through the track-at-once burner and the disc-image drive: results
// of short and failing sources, cancel, status that never waits, the session close and the
// buffer sizing.
#include "cddrvs/kwcdx/engine/burnsession.h"
#include "cddrvs/kwcdx/tests/burnrig.h"

using namespace cdrig;

namespace {

constexpr DWORD kFramesPerBuffer = 65536 / 2480;  // 26 frames of 2,352 bytes

struct TaoBurn {
    IKwCDBurnAudioTAO* burner = nullptr;
    TaoBurn(HKWCD device, DWORD flags) {
        EXPECT_EQ(KwCDGetIKwCDBurnAudioTAO(&burner), S_OK);
        KWCDBURNSETTINGS s{device, cdr_SpeedIndexToDataRate(CDR_SPEED_MAX), flags};
        EXPECT_EQ(burner->Init(&s), S_OK);
    }
    ~TaoBurn() { burner->Release(); }
};

std::string Pcm(DWORD frames) {
    std::string pcm(size_t(frames) * 2352, '\0');
    for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = char(i * 7 + 3);
    return pcm;
}

TEST(BurnSessionTest, SourceFailingOneBufferShortEndsWithShortReadAfterTheBuffersBefore) {
    ImageDisc disc("short");
    PcmSource* src = NewSource(Pcm(kFramesPerBuffer * 10));
    src->failAt = 10;  // the last buffer's read fails
    TaoBurn tao(disc.device, 0);
    ASSERT_EQ(tao.burner->AddSource(src), S_OK);
    ASSERT_EQ(tao.burner->Start(), S_OK);
    const KWCDBURNSTATUS st = WaitFinished(tao.burner);
    EXPECT_EQ(st.state, KWCDSTATE_FINISHED);
    EXPECT_EQ(st.result, KWERR_CDX_SHORTREAD);
    EXPECT_EQ(st.done, kFramesPerBuffer * 9);
    // A failed pass leaves the blank disc blank.
    EXPECT_FALSE(disc.Media().flags & CDRMEDIA_NOTBLANK);
    src->Release();
}

TEST(BurnSessionTest, CancelReachesASourceBlockedInReadAndDiscardsThePartialTrack) {
    ImageDisc disc("cancel");
    PcmSource* src = NewSource(Pcm(kFramesPerBuffer * 40));
    src->blockAt = 4;  // after three buffers the source waits for good
    TaoBurn tao(disc.device, 0);
    ASSERT_EQ(tao.burner->AddSource(src), S_OK);
    ASSERT_EQ(tao.burner->Start(), S_OK);
    KWCDBURNSTATUS st{};
    ASSERT_TRUE(WaitFor([&] {
        tao.burner->GetStatus(&st);
        return src->blocked && st.done >= kFramesPerBuffer * 3;
    }));
    EXPECT_EQ(tao.burner->Cancel(), S_OK);
    st = WaitFinished(tao.burner, 10);
    EXPECT_EQ(st.state, KWCDSTATE_FINISHED);
    EXPECT_EQ(st.result, KWERR_CDX_CANCELLED);
    EXPECT_EQ(st.done, kFramesPerBuffer * 3);
    EXPECT_FALSE(Exists(disc.Bin()));
    EXPECT_FALSE(disc.Media().flags & CDRMEDIA_NOTBLANK);
    src->Release();
}

TEST(BurnSessionTest, ReleasingABurnerInTheMiddleStopsItsThreadsFirst) {
    ImageDisc disc("release");
    PcmSource* src = NewSource(Pcm(kFramesPerBuffer * 40));
    src->blockAt = 2;
    {
        TaoBurn tao(disc.device, 0);
        ASSERT_EQ(tao.burner->AddSource(src), S_OK);
        ASSERT_EQ(tao.burner->Start(), S_OK);
        ASSERT_TRUE(WaitFor([&] { return src->blocked.load(); }));
    }  // the last Release joins the worker and the reader (ASan would see a use after free)
    EXPECT_FALSE(Exists(disc.Bin()));
    src->Release();
}

TEST(BurnSessionTest, StatusAnswersAtOnceWhileTheDriveIsHeld) {
    ImageDisc disc("held");
    PcmSource* src = NewSource(Pcm(400));
    TaoBurn tao(disc.device, 0);
    ASSERT_EQ(tao.burner->AddSource(src), S_OK);
    KwCdiImage_Hold(TRUE);  // the worker waits for the disc
    ASSERT_EQ(tao.burner->Start(), S_OK);
    const auto before = std::chrono::steady_clock::now();
    KWCDBURNSTATUS st{};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(tao.burner->GetStatus(&st), S_OK);
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(5));
    EXPECT_NE(st.state, KWCDSTATE_FINISHED);
    KwCdiImage_Hold(FALSE);
    st = WaitFinished(tao.burner);
    EXPECT_EQ(st.result, S_OK);
    src->Release();
}

TEST(BurnSessionTest, SessionCloseCompletesWithNobodyPolling) {
    ImageDisc disc("close");
    PcmSource* src = NewSource(Pcm(400));
    {
        TaoBurn tao(disc.device, 0);
        ASSERT_EQ(tao.burner->AddSource(src), S_OK);
        ASSERT_EQ(tao.burner->Start(), S_OK);
        ASSERT_EQ(WaitFinished(tao.burner).result, S_OK);
        EXPECT_EQ(src->written, 1);
        // An engine that has burned refuses to close.
        EXPECT_EQ(tao.burner->CloseSession(), E_FAIL);
    }
    TaoBurn closer(disc.device, 0);
    ASSERT_EQ(closer.burner->CloseSession(), S_OK);
    EXPECT_TRUE(WaitFor([&] { return (disc.Media().flags & CDRMEDIA_READONLY) != 0; }));
    KWCDBURNSTATUS st{};
    EXPECT_TRUE(WaitFor([&] {
        closer.burner->GetStatus(&st);
        return st.state == KWCDSTATE_FINISHED;
    }));
    EXPECT_EQ(st.result, S_OK);
    src->Release();
}

TEST(BurnSessionTest, TestWriteWritesAndClosesNothing) {
    ImageDisc disc("testwrite");
    PcmSource* src = NewSource(Pcm(400));
    TaoBurn tao(disc.device, KWCDBURN_TESTWRITE);
    ASSERT_EQ(tao.burner->AddSource(src), S_OK);
    ASSERT_EQ(tao.burner->Start(), S_OK);
    EXPECT_EQ(WaitFinished(tao.burner).result, S_OK);
    EXPECT_FALSE(disc.Media().flags & CDRMEDIA_NOTBLANK);
    // A close with the test flag returns at once without touching the disc.
    TaoBurn closer(disc.device, KWCDBURN_TESTWRITE);
    ASSERT_EQ(closer.burner->CloseSession(), S_OK);
    const KWCDBURNSTATUS st = WaitFinished(closer.burner);
    EXPECT_EQ(st.result, S_OK);
    EXPECT_FALSE(disc.Media().flags & CDRMEDIA_READONLY);
    src->Release();
}

// An engine whose port answers a transfer too small for one frame.
class SmallTransferSession : public KwCDBurnSession {
protected:
    DWORD IOBufferSize(void*) override { return 2048; }
};

TEST(BurnSessionTest, TransferSmallerThanAFrameIsRefused) {
    ImageDisc disc("iosize");
    PcmSource* src = NewSource(Pcm(400));
    _track track{};
    track.number = 1;
    track.tao = 1;
    track.length = 400;
    track.bytesPerFrame = 2352;
    auto* session = new SmallTransferSession();
    KWCDSESSIONPARAMS p{};
    p.flags = KWCDBURN_TRACKATONCE;
    p.mode = 1;
    p.speed = cdr_SpeedIndexToDataRate(CDR_SPEED_MAX);
    p.device = disc.device;
    p.track = &track;
    p.read = [](void* ctx, void* buffer, DWORD bytes) -> DWORD {
        DWORD got = 0;
        static_cast<PcmSource*>(ctx)->Read(buffer, bytes / 4, &got);
        return got * 4;
    };
    p.context = src;
    ASSERT_EQ(session->Init(&p), S_OK);
    ASSERT_EQ(session->Start(), S_OK);
    const KWCDBURNSTATUS st = WaitFinished(session, 10);
    EXPECT_EQ(st.state, KWCDSTATE_FINISHED);
    EXPECT_EQ(st.result, KWERR_CDX_IOSIZE);
    EXPECT_EQ(src->reads, 0);
    session->Release();
    src->Release();
}

TEST(BurnSessionTest, InitWithoutADeviceFailsBeforeTouchingIt) {
    auto* session = new KwCDBurnSession();
    KWCDSESSIONPARAMS p{};
    p.flags = KWCDBURN_TRACKATONCE;
    p.mode = 1;
    EXPECT_EQ(session->Init(&p), E_INVALIDARG);
    session->Release();
}

// Only a track that reached the disc is reported written: a failing source or a cancel while
// the source blocks leaves the count at 0 (and the disc blank); a good track counts once.
TEST(BurnSessionTest, OnlyATrackOnTheDiscCountsAsWritten) {
    const struct {
        const char* what;
        int failAt, blockAt;
        bool ok;
    } cases[] = {{"a good track", 0, 0, true}, {"a failing source", 2, 0, false}, {"a cancel", 0, 2, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ImageDisc disc("written");
        PcmSource* src = NewSource(Pcm(400));
        src->failAt = c.failAt;
        src->blockAt = c.blockAt;
        {
            TaoBurn tao(disc.device, 0);
            ASSERT_EQ(tao.burner->AddSource(src), S_OK);
            ASSERT_EQ(tao.burner->Start(), S_OK);
            if (c.blockAt) {
                ASSERT_TRUE(WaitFor([&] { return src->blocked.load(); }));
                tao.burner->Cancel();
            }
            const KWCDBURNSTATUS st = WaitFinished(tao.burner);
            EXPECT_EQ(SUCCEEDED(st.result), c.ok);
        }
        EXPECT_EQ(src->written, c.ok ? 1 : 0);
        EXPECT_EQ((disc.Media().flags & CDRMEDIA_NOTBLANK) != 0, c.ok);
        src->Release();
    }
}

}  // namespace
