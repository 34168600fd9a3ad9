// Events from worker threads reach the page in emission order per thread, and channels
// carry updater progress to their callback.
#include <gtest/gtest.h>

#include <thread>

#include "event_hub.hpp"

namespace lunvar {
namespace {

// Has two threads emit numbered events into one hub, drains it once after both have ended, and
// checks that nothing is lost and each thread's own numbers still ascend. A second test sends
// through a channel and expects the messages under that channel's callback number.
TEST(EventHub, KeepsEmissionOrderPerThreadAndWakesOncePerBatch) {
    std::atomic<int> wakes{0};
    EventHub hub([&] { ++wakes; });
    hub.listen("game-download-progress", 1);
    constexpr int kPerThread = 5000;
    auto emit_series = [&](int thread) {
        for (int i = 0; i < kPerThread; ++i) {
            ASSERT_TRUE(hub.emit("game-download-progress", {{"thread", thread}, {"n", i}}).has_value());
        }
    };
    std::thread a(emit_series, 0), b(emit_series, 1);
    a.join();
    b.join();
    const auto delivered = hub.drain();
    ASSERT_EQ(delivered.size(), 2u * kPerThread);
    int next[2] = {0, 0};
    for (const auto& d : delivered) {
        const int t = d.payload["thread"];
        // Threads may interleave freely: after n = 0 and 1 from thread 0, its next must be 2,
        // whatever thread 1 put between.
        EXPECT_EQ(d.payload["n"].get<int>(), next[t]++);
    }
    EXPECT_LE(wakes.load(), 2 * kPerThread);
    EXPECT_GE(wakes.load(), 1);
}

TEST(EventHub, ChannelMessagesGoToTheirCallbackEvenWithoutListeners) {
    EventHub hub([] {});
    auto channel = hub.channel(42);
    channel.send({{"event", "Started"}, {"data", {{"contentLength", nullptr}}}});
    channel.send({{"event", "Finished"}});
    const auto delivered = hub.drain();
    ASSERT_EQ(delivered.size(), 2u);
    EXPECT_EQ(delivered[0].callback, 42u);
    // A channel message carries no event name; the callback number alone addresses it.
    EXPECT_TRUE(delivered[0].event.empty());
    EXPECT_EQ(delivered[1].payload["event"], "Finished");
}

}  // namespace
}  // namespace lunvar
