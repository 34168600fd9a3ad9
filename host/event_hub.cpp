/*
 * Collects events and channel messages from several threads in one locked queue, and matches them
 * to their receivers when the main thread drains it. Events are resolved against the registrations
 * that exist at drain time, while a channel message already carries its callback and page number.
 * The wake callback fires just when the queue stops being empty, so each drain has to take the
 * whole queue.
 */
#include "event_hub.hpp"

namespace lunvar {

EventHub::EventHub(std::function<void()> wake) : m_wake(std::move(wake)) {}

std::expected<void, std::string> EventHub::emit(std::string_view event, Json payload) {
    bool was_empty;
    {
        std::lock_guard lock(m_mutex);
        was_empty = m_queue.empty();
        const auto seq = m_next_seq++;
        m_queue.push_back({seq, std::string(event), 0, std::move(payload)});
        // Stored under the lock, so the value only grows; outside it a slower thread could set it
        // back.
        m_emitted.store(seq);
    }
    if (was_empty && m_wake) m_wake();
    return {};
}

void EventHub::send_to_channel(std::uint64_t callback, std::uint64_t page, Json payload) {
    bool was_empty;
    {
        std::lock_guard lock(m_mutex);
        was_empty = m_queue.empty();
        const auto seq = m_next_seq++;
        m_queue.push_back({seq, std::string(), callback, std::move(payload), page});
        m_emitted.store(seq);
    }
    if (was_empty && m_wake) m_wake();
}

Channel EventHub::channel(std::uint64_t callback) {
    // The page number is fixed when the channel is made, so messages sent after reset_page() still
    // carry the old one and drain() drops them. The function holds a plain pointer to the hub,
    // which must outlive it.
    return Channel{
        [this, callback, page = m_page.load()](Json message) { send_to_channel(callback, page, std::move(message)); }};
}

std::uint64_t EventHub::listen(std::string event, std::uint64_t callback) {
    const auto id = m_next_listener++;
    m_registrations.emplace(id, Registration{std::move(event), callback, m_emitted.load()});
    return id;
}

void EventHub::unlisten(std::string_view event, std::uint64_t listener_id) {
    const auto it = m_registrations.find(listener_id);
    if (it != m_registrations.end() && it->second.event == event) m_registrations.erase(it);
}

void EventHub::reset_page() {
    m_registrations.clear();
    ++m_page;
}

std::vector<Delivery> EventHub::drain() {
    std::vector<Queued> queued;
    {
        std::lock_guard lock(m_mutex);
        queued.swap(m_queue);
    }
    std::vector<Delivery> out;
    out.reserve(queued.size());
    for (auto& q : queued) {
        if (q.event.empty()) {
            if (q.page != m_page.load()) continue;
            out.push_back({q.callback, {}, std::move(q.payload), 0});
            continue;
        }
        if (m_observe_all) {
            out.push_back({0, q.event, q.payload, 0});
            continue;
        }
        for (const auto& [id, reg] : m_registrations) {
            // With 7 emitted before listen(), event 7 is skipped (7 < 7 is false) and 8 is
            // delivered. The payload is copied because several registrations may match.
            if (reg.event == q.event && reg.since_seq < q.seq) out.push_back({reg.callback, q.event, q.payload, id});
        }
    }
    return out;
}

}  // namespace lunvar
