/*
 * Passes a byte stream to a file through two swapped buffers. The caller's thread fills m_filling
 * and hands it over when full; the writer thread shows it to the observer and writes it. m_pending
 * says which thread may touch m_writing, and the mutex guards that flag and the kept error. Call
 * flush before destroying the object: bytes still in m_filling are otherwise dropped.
 */
#include "install/write_behind.hpp"

#include <cstring>

namespace lunvar::install {

WriteBehind::WriteBehind(platform::File file, Observer before_write)
    : m_file(std::move(file)), m_before_write(std::move(before_write)) {
    m_filling.reserve(kBufferSize);
    m_writing.reserve(kBufferSize);
    // Started last, once the buffers are reserved.
    m_thread = std::thread([this] { run(); });
}

WriteBehind::~WriteBehind() {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_changed.notify_all();
    m_thread.join();
}

void WriteBehind::run() {
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_changed.wait(lock, [this] { return m_pending || m_stopping; });
        // A buffer already handed over is still written when stopping.
        if (!m_pending) return;
        // Unlocked for the slow work: while m_pending is set, hand_over leaves m_writing alone.
        lock.unlock();
        if (m_before_write) m_before_write(m_writing);
        auto written = m_file.write_all(m_writing);
        lock.lock();
        if (!written && !m_error) m_error = std::move(written.error());
        m_writing.clear();
        m_pending = false;
        m_changed.notify_all();
    }
}

std::expected<void, std::string> WriteBehind::hand_over() {
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [this] { return !m_pending; });
    if (m_error) return std::unexpected(*m_error);
    if (m_filling.empty()) return {};
    // The writer cleared m_writing but its capacity stays, so filling resumes without a new
    // allocation.
    std::swap(m_filling, m_writing);
    m_pending = true;
    m_changed.notify_all();
    return {};
}

std::expected<void, std::string> WriteBehind::write(std::span<const std::uint8_t> piece) {
    {
        std::lock_guard lock(m_mutex);
        if (m_error) return std::unexpected(*m_error);
    }
    while (!piece.empty()) {
        // A 200 KiB piece on an empty buffer hands over 128 KiB and leaves 72 KiB waiting.
        const std::size_t room = kBufferSize - m_filling.size();
        const std::size_t n = piece.size() < room ? piece.size() : room;
        m_filling.insert(m_filling.end(), piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(n));
        piece = piece.subspan(n);
        if (m_filling.size() == kBufferSize) {
            if (auto handed = hand_over(); !handed) return handed;
        }
    }
    return {};
}

std::expected<void, std::string> WriteBehind::flush() {
    if (auto handed = hand_over(); !handed) return handed;
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [this] { return !m_pending; });
    if (m_error) return std::unexpected(*m_error);
    return {};
}

void WriteBehind::close() {
    {
        std::unique_lock lock(m_mutex);
        // Until then the writer thread may still be using m_file.
        m_changed.wait(lock, [this] { return !m_pending; });
    }
    (void)m_file.close();
}

}  // namespace lunvar::install
