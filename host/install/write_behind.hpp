// Writes a download to disk on a thread of its own, so that receiving and hashing the next
// pieces overlaps with the disk. Pieces are copied into a fixed buffer; a full buffer is handed
// to the writer thread while the other one fills. At most one write is outstanding, so memory
// stays at two buffers whatever the size of the download. The digest of the download is taken on
// the writer thread too, buffer by buffer just before each write, so that hashing overlaps with
// receiving instead of adding to it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "platform/files.hpp"

namespace lunvar::install {

class WriteBehind {
public:
    // Small enough that a buffer is still in the CPU cache when it is written after hashing:
    // with 1 MiB buffers the system spent about twice as long copying them into the file.
    static constexpr std::size_t kBufferSize = 128 * 1024;

    // `before_write` sees every byte in order, on the writer thread, before that byte is written.
    using Observer = std::function<void(std::span<const std::uint8_t>)>;
    explicit WriteBehind(platform::File file, Observer before_write = {});
    ~WriteBehind();
    WriteBehind(const WriteBehind&) = delete;
    WriteBehind& operator=(const WriteBehind&) = delete;

    // Takes a copy of the piece. Fails with the text of an earlier write that failed meanwhile.
    [[nodiscard]] std::expected<void, std::string> write(std::span<const std::uint8_t> piece);
    // Waits until every accepted byte has been handed to the system; reports any failure.
    [[nodiscard]] std::expected<void, std::string> flush();
    // Closes the file (after flush, or to give up).
    void close();

private:
    void run();
    [[nodiscard]] std::expected<void, std::string> hand_over();

    platform::File m_file;
    Observer m_before_write;
    std::vector<std::uint8_t> m_filling;
    std::vector<std::uint8_t> m_writing;

    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_pending = false;  // m_writing holds bytes for the writer thread
    bool m_stopping = false;
    std::optional<std::string> m_error;
    std::thread m_thread;
};

}  // namespace lunvar::install
