// Host events and channel messages on their way to the page.
//
// Any thread may emit; the main thread drains the queue in batches. A registration
// sees only events emitted after it was made, so an event that nobody listened to at
// emission time is never delivered later.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "context.hpp"

namespace lunvar {

struct Delivery {
    std::uint64_t callback = 0;  // the page's callback id (listener handler or channel)
    std::string event;           // empty for channel messages
    Json payload;
    std::uint64_t listener_id = 0;  // the registration being called; 0 for channel messages
};

class EventHub final : public EventSink {
public:
    // `wake` is called (from any thread) when the queue goes from empty to non-empty;
    // the owner then schedules drain() on the main thread.
    explicit EventHub(std::function<void()> wake);

    [[nodiscard]] std::expected<void, std::string> emit(std::string_view event, Json payload) override;
    // A channel message for page callback `callback`.
    void send_to_channel(std::uint64_t callback, Json payload) {
        send_to_channel(callback, m_page.load(), std::move(payload));
    }
    [[nodiscard]] Channel channel(std::uint64_t callback);

    // Main thread only.
    std::uint64_t listen(std::string event, std::uint64_t callback);
    void unlisten(std::string_view event, std::uint64_t listener_id);
    // The page was replaced: its registrations go, and messages for its channels are dropped,
    // so none of the old page's callback ids reaches the new one.
    void reset_page();
    // Whether every event should be delivered to one observer regardless of
    // registrations (lunvar-cli prints them all).
    void observe_all(bool on) { m_observe_all = on; }
    // Takes everything queued so far and resolves it to deliveries (main thread).
    std::vector<Delivery> drain();

private:
    void send_to_channel(std::uint64_t callback, std::uint64_t page, Json payload);

    struct Queued {
        std::uint64_t seq;
        std::string event;  // empty: channel message
        std::uint64_t callback;
        Json payload;
        std::uint64_t page = 0;  // channel messages: the page whose callback it names
    };
    struct Registration {
        std::string event;
        std::uint64_t callback;
        std::uint64_t since_seq;
    };

    std::function<void()> m_wake;
    std::mutex m_mutex;  // guards m_queue and m_next_seq
    std::vector<Queued> m_queue;
    std::uint64_t m_next_seq = 1;
    std::atomic<std::uint64_t> m_emitted{0};  // seq of the latest emission
    std::atomic<std::uint64_t> m_page{1};     // which page's callbacks are current

    // Main thread only.
    std::map<std::uint64_t, Registration> m_registrations;
    std::uint64_t m_next_listener = 1;
    bool m_observe_all = false;
};

}  // namespace lunvar
