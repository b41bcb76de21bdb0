// The published picture of the voices: what a reader gets back, the peak's
// read-and-reset, and whole frames only while a writer keeps publishing.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "Telemetry.h"

namespace {

TEST(Telemetry, StartsSilentAndReadsBackWhatWasPublished) {
    Telemetry t;
    const auto quiet = t.snapshot();
    EXPECT_EQ(quiet.lastNote, -1);
    EXPECT_EQ(t.peakLevel(), 0.0f);
    for (float v : quiet.viz) ASSERT_EQ(v, 0.0f);

    Telemetry::Frame frame{};
    for (int i = 0; i < Telemetry::vizSize; ++i) frame[(size_t) i] = 0.5f * (float) i;
    t.setLastNote(72);
    t.setHeldNotes({0u, 1u << 8, 0u, 1u << 31});
    t.setModWheel(0.25f);
    t.setBendSemis(-2.0f);
    t.setCpuLoad(0.125f);
    t.publishViz(frame);
    const auto s = t.snapshot();
    EXPECT_EQ(s.lastNote, 72);
    EXPECT_EQ(s.modWheel, 0.25f);
    EXPECT_EQ(s.bendSemis, -2.0f);
    EXPECT_EQ(s.cpuLoad, 0.125f);
    EXPECT_TRUE(s.consistent);
    EXPECT_EQ(s.viz, frame);
    for (int n = 0; n < 128; ++n) EXPECT_EQ(s.isHeld(n), n == 40 || n == 127) << n;
    EXPECT_FALSE(s.isHeld(-1));
    EXPECT_FALSE(s.isHeld(128));
}

TEST(Telemetry, PeakIsRaisedByTheWriterAndResetByTheReader) {
    Telemetry t;
    t.raisePeakLevel(0.5f);
    t.raisePeakLevel(0.25f);
    EXPECT_EQ(t.peakLevel(), 0.5f);
    EXPECT_EQ(t.exchangePeakLevel(), 0.5f);
    EXPECT_EQ(t.peakLevel(), 0.0f);
    t.raisePeakLevel(0.25f);
    EXPECT_EQ(t.exchangePeakLevel(), 0.25f);
}

// Every frame the writer publishes holds one value throughout, so a copy that
// mixes two frames shows. A copy reported consistent must never be mixed.
TEST(Telemetry, ConsistentCopiesAreWholeFramesWhileTheWriterRuns) {
    Telemetry t;
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        Telemetry::Frame frame{};
        // Bursts of frames with pauses between them, as blocks come.
        for (float k = 1; !stop.load(std::memory_order_relaxed); k += 1) {
            frame.fill(k);
            t.publishViz(frame);
            if ((int) k % 8 == 0) std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
    });
    long mixedButConsistent = 0, consistent = 0;
    Telemetry::Frame copy{};
    for (int i = 0; i < 20000; ++i) {
        const bool whole = t.readViz(copy);
        bool uniform = true;
        for (float v : copy) uniform = uniform && v == copy[0];
        consistent += whole ? 1 : 0;
        mixedButConsistent += whole && !uniform ? 1 : 0;
    }
    stop = true;
    writer.join();
    EXPECT_EQ(mixedButConsistent, 0);
    EXPECT_GT(consistent, 0);
}

} // namespace
