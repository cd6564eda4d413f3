// Tests of the sample pool: block layout and the header in front of the data, growth by two,
// allocator property negotiation and caps, segmented samples, sample fields, decommit and
// destruction while samples are still out, and counts when samples are released on other
// threads (this file also runs under ThreadSanitizer).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "kernel/plugins/samplepool.h"

namespace {

// 4,410 frames of 16-bit stereo: the graph's usual buffer.
constexpr ALLOCATOR_PROPERTIES kGraphBuffer{4, 17640, 4, 0};

struct PoolFixture : ::testing::Test {
    CKwSamplePool* pool = new CKwSamplePool(nullptr);
    CKwMemAllocator* allocator = nullptr;
    void SetUp() override {
        pool->ConfigurePool(&kGraphBuffer);
        allocator = pool->CreateAllocator(0, &kGraphBuffer);
        ASSERT_NE(allocator, nullptr);
    }
    void TearDown() override {
        if (allocator) allocator->Release();
        pool->Destroy();
    }
    IMediaSample* Take() {
        IMediaSample* s = nullptr;
        EXPECT_EQ(allocator->GetBuffer(&s, nullptr, nullptr, 0), S_OK);
        return s;
    }
};

TEST_F(PoolFixture, SamplesStartOnCacheLinesWithTheirHeaderInFront) {
    ASSERT_EQ(pool->CommitPool(), 0);
    EXPECT_EQ(pool->BlockCount(), 2);  // the allocator's four buffers, two to a block
    IMediaSample* a = Take();
    IMediaSample* b = Take();
    for (IMediaSample* s : {a, b}) {
        BYTE* data = nullptr;
        ASSERT_EQ(s->GetPointer(&data), S_OK);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(data) % 64, 0u);
        EXPECT_EQ(s->GetSize(), 17640);
        EXPECT_EQ(KwSample_FromDataPointer(data), static_cast<CKwMediaSample*>(s));
        std::memset(data, 0x11, 17640);  // the whole buffer is the sample's own
    }
    a->Release();
    b->Release();
    // A raw buffer handed out by pointer finds its sample again through the header.
    BYTE* raw = allocator->GetBufferPointer();
    ASSERT_NE(raw, nullptr);
    CKwMediaSample* owner = KwSample_FromDataPointer(raw);
    ASSERT_NE(owner, nullptr);
    EXPECT_EQ(pool->OutstandingCount(), 1);
    owner->Release();
    EXPECT_EQ(pool->OutstandingCount(), 0);
}

TEST(SamplePool, FrameSizesThatAreNoPowerOfTwoStillAlignEveryBuffer) {
    CKwSamplePool* pool = new CKwSamplePool(nullptr);
    const ALLOCATOR_PROPERTIES props{4, 4410 * 6, 6, 0};  // 24-bit stereo frames of 6 bytes
    pool->ConfigurePool(&props);
    CKwMemAllocator* a = pool->CreateAllocator(0, &props);
    ASSERT_EQ(pool->CommitPool(), 0);
    std::vector<IMediaSample*> taken;
    for (int i = 0; i < 4; ++i) {
        IMediaSample* s = nullptr;
        ASSERT_EQ(a->GetBuffer(&s, nullptr, nullptr, 0), S_OK);
        BYTE* p = nullptr;
        s->GetPointer(&p);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % 64, 0u) << i;
        taken.push_back(s);
    }
    for (IMediaSample* s : taken) s->Release();
    a->Release();
    pool->Destroy();
}

TEST_F(PoolFixture, AnEmptyQueueGrowsThePoolByTwoInsteadOfWaiting) {
    ASSERT_EQ(pool->CommitPool(), 0);
    std::vector<IMediaSample*> taken;
    for (int i = 0; i < 4; ++i) taken.push_back(Take());
    EXPECT_EQ(pool->BlockCount(), 2);
    taken.push_back(Take());
    ASSERT_NE(taken.back(), nullptr);
    EXPECT_EQ(pool->BlockCount(), 3);
    EXPECT_EQ(pool->CurrentProperties().cBuffers, 6);
    EXPECT_EQ(pool->OutstandingCount(), 5);
    for (IMediaSample* s : taken) s->Release();
    EXPECT_EQ(pool->OutstandingCount(), 0);
    // Returned samples are reused: no further growth.
    for (int i = 0; i < 5; ++i) taken[size_t(i)] = Take();
    EXPECT_EQ(pool->BlockCount(), 3);
    for (IMediaSample* s : taken) s->Release();
}

TEST_F(PoolFixture, PluginRequestsAreGrantedWithinTheCaps) {
    struct Case {
        const char* what;
        ALLOCATOR_PROPERTIES request;
        LONG count;
        LONG size;
    } cases[] = {
        {"within what was granted", {2, 4096, 4, 0}, 4, 17640},
        {"eight larger buffers", {8, 32768, 4, 0}, 8, 32768},
        {"16 MiB buffers", {8, 16 * 1024 * 1024, 4, 0}, 8, 0x400000},
        {"a hostile buffer count", {1 << 30, 4096, 4, 0}, KW_POOL_MAX_BUFFERS, 0x400000},
    };
    for (Case& c : cases) {
        ALLOCATOR_PROPERTIES actual{};
        EXPECT_EQ(allocator->SetProperties(&c.request, &actual), S_OK);
        EXPECT_EQ(actual.cBuffers, c.count) << c.what;
        EXPECT_EQ(actual.cbBuffer, c.size) << c.what;
    }
    EXPECT_LE(pool->CurrentProperties().cBuffers, KW_POOL_MAX_BUFFERS);
    EXPECT_EQ(pool->CurrentProperties().cbBuffer, 0x400000);
}

TEST_F(PoolFixture, LargerBuffersCarrySegmentsOfTheGraphsSize) {
    ASSERT_EQ(pool->CommitPool(), 0);
    ALLOCATOR_PROPERTIES request{8, 32768, 4, 0}, actual{};
    allocator->SetProperties(&request, &actual);
    IMediaSample* s = Take();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->GetSize(), 32768);  // an old, smaller sample is never handed out for this size
    auto* kw = static_cast<CKwMediaSample*>(s);
    ASSERT_EQ(kw->SegmentCount(), 2);

    REFERENCE_TIME start = 1000, stop = 2000;
    s->SetTime(&start, &stop);
    s->SetDiscontinuity(TRUE);
    s->SetActualDataLength(17640 + 100);
    IMediaSample** segments = nullptr;
    LONG count = 0;
    ASSERT_EQ(kw->GetSegments(&segments, &count), S_OK);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(segments[0]->GetActualDataLength(), 17640);
    EXPECT_EQ(segments[1]->GetActualDataLength(), 100);
    EXPECT_EQ(segments[0]->IsDiscontinuity(), S_OK);
    EXPECT_EQ(segments[1]->IsDiscontinuity(), S_FALSE);
    for (LONG i = 0; i < count; ++i) {
        REFERENCE_TIME a = 0, b = 0;
        EXPECT_EQ(segments[i]->GetTime(&a, &b), S_OK);
        EXPECT_EQ(a, 1000);
        EXPECT_EQ(b, 2000);
    }
    // A plug-in keeps the second segment: the sample stays out after everyone else let go.
    segments[1]->AddRef();
    segments[0]->Release();
    segments[1]->Release();
    s->Release();
    EXPECT_EQ(pool->OutstandingCount(), 1);
    segments[1]->Release();
    EXPECT_EQ(pool->OutstandingCount(), 0);
}

TEST_F(PoolFixture, SampleFieldsBehaveAsPlugInsExpect) {
    IMediaSample* s = Take();
    REFERENCE_TIME a = 0, b = 0;
    EXPECT_EQ(s->GetTime(&a, &b), VFW_E_SAMPLE_TIME_NOT_SET);
    REFERENCE_TIME start = 5;
    s->SetTime(&start, &start);
    EXPECT_EQ(s->GetTime(&a, &b), S_OK);
    s->SetTime(&start, nullptr);
    EXPECT_EQ(s->GetTime(&a, &b), VFW_E_SAMPLE_TIME_NOT_SET);
    AM_MEDIA_TYPE type{};
    type.majortype = MEDIATYPE_Audio;
    EXPECT_EQ(s->SetMediaType(&type), S_OK);
    AM_MEDIA_TYPE* got = reinterpret_cast<AM_MEDIA_TYPE*>(1);
    EXPECT_EQ(s->GetMediaType(&got), S_FALSE);
    EXPECT_EQ(s->SetActualDataLength(s->GetSize() + 1), E_INVALIDARG);
    s->Release();
    // The sample comes back reset.
    IMediaSample* again = Take();
    EXPECT_EQ(again->GetTime(&a, &b), VFW_E_SAMPLE_TIME_NOT_SET);
    EXPECT_EQ(again->GetActualDataLength(), 0);
    again->Release();
}

TEST(SamplePool, AnUnconfiguredPoolHandsOutSamplesWithoutSegments) {
    // The segment size is the configured buffer size; before configuration it is 0.
    CKwSamplePool* pool = new CKwSamplePool(nullptr);
    const ALLOCATOR_PROPERTIES props{2, 1024, 4, 0};
    CKwMemAllocator* a = pool->CreateAllocator(0, &props);
    IMediaSample* s = nullptr;
    ASSERT_EQ(a->GetBuffer(&s, nullptr, nullptr, 0), S_OK);
    EXPECT_EQ(static_cast<CKwMediaSample*>(s)->SegmentCount(), 0);
    EXPECT_EQ(s->GetSize(), 1024);
    s->Release();
    a->Release();
    pool->Destroy();
}

TEST_F(PoolFixture, DecommitWaitsForTheSamplesStillOut) {
    ASSERT_EQ(pool->CommitPool(), 0);
    IMediaSample* held = Take();
    EXPECT_EQ(pool->DecommitPool(), 0);
    EXPECT_EQ(pool->BlockCount(), 2) << "a plug-in still holds a sample of the pool";
    BYTE* p = nullptr;
    held->GetPointer(&p);
    std::memset(p, 0x22, size_t(held->GetSize()));  // still the sample's own memory
    held->Release();
    EXPECT_EQ(pool->BlockCount(), 0);
    // Committing again makes a fresh set.
    EXPECT_EQ(pool->CommitPool(), 0);
    EXPECT_EQ(pool->BlockCount(), 2);
}

TEST(SamplePool, SamplesAndAllocatorsOutliveTheirPool) {
    CKwSamplePool* pool = new CKwSamplePool(nullptr);
    pool->ConfigurePool(&kGraphBuffer);
    CKwMemAllocator* a = pool->CreateAllocator(0, &kGraphBuffer);
    ASSERT_EQ(pool->CommitPool(), 0);
    IMediaSample* s = nullptr;
    ASSERT_EQ(a->GetBuffer(&s, nullptr, nullptr, 0), S_OK);
    pool->Destroy();  // a plug-in still holds the allocator and a sample
    BYTE* p = nullptr;
    s->GetPointer(&p);
    p[0] = 1;
    IMediaSample* none = reinterpret_cast<IMediaSample*>(1);
    EXPECT_EQ(a->GetBuffer(&none, nullptr, nullptr, 0), E_FAIL);
    EXPECT_EQ(none, nullptr);
    s->Release();  // the last sample ends the pool
    a->Release();
}

TEST(SamplePool, CommitReportsMissingMemory) {
    auto* saved = CKwSamplePool::s_blockAlloc;
    CKwSamplePool::s_blockAlloc = [](size_t, size_t) -> void* { return nullptr; };
    CKwSamplePool* pool = new CKwSamplePool(nullptr);
    pool->ConfigurePool(&kGraphBuffer);
    EXPECT_EQ(pool->CommitPool(), 1);
    EXPECT_FALSE(pool->IsCommitted());
    CKwSamplePool::s_blockAlloc = saved;
    pool->Destroy();
}

TEST_F(PoolFixture, CountsStayRightWhenSamplesAreReleasedOnOtherThreads) {
    ASSERT_EQ(pool->CommitPool(), 0);
    constexpr int kThreads = 6;
    constexpr int kRounds = 200;
    for (int round = 0; round < kRounds; ++round) {
        // Each sample is shared by several threads that each let go of their reference, as
        // plug-ins do that hand a buffer to worker threads; and allocator references move too.
        std::vector<IMediaSample*> samples;
        for (int i = 0; i < 3; ++i) {
            IMediaSample* s = Take();
            for (int t = 1; t < kThreads; ++t) s->AddRef();
            samples.push_back(s);
        }
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&] {
                for (IMediaSample* s : samples) s->Release();
                allocator->AddRef();
                allocator->Release();
            });
        for (std::thread& t : threads) t.join();
        ASSERT_EQ(pool->OutstandingCount(), 0) << "round " << round;
    }
    EXPECT_LE(pool->BlockCount(), 3);
}

}  // namespace
