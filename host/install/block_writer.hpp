// Writes a download to disk in blocks, on the thread that receives it. Small pieces are gathered
// into one block before they are written; a piece of a block or more is written as it is, with no
// copy. Each block is shown to the observer (the download's digest) just before it is written, so
// the bytes are hashed while they are still in the CPU's cache. Measured against a writer thread
// that took the hashing and the writing off the receiving thread, this costs less CPU time in all
// (no hand-over between threads, no block crossing between cores) and finishes no later: the
// receiving thread only waits for the system to take a block, the network keeps filling the
// socket meanwhile.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/files.hpp"

namespace lunvar::install {

class BlockWriter {
public:
    // Small enough that a gathered block is still in the CPU cache when it is written after hashing.
    static constexpr std::size_t kBufferSize = 128 * 1024;

    // `before_write` sees every byte in order, before that byte is written.
    using Observer = std::function<void(std::span<const std::uint8_t>)>;
    explicit BlockWriter(platform::File file, Observer before_write = {});
    BlockWriter(const BlockWriter&) = delete;
    BlockWriter& operator=(const BlockWriter&) = delete;

    // Takes the piece (a copy of what is kept for the next block). Fails with the text of the
    // write that failed, now or earlier.
    [[nodiscard]] std::expected<void, std::string> write(std::span<const std::uint8_t> piece);
    // Writes what is gathered: every accepted byte has then been handed to the system; reports any
    // failure.
    [[nodiscard]] std::expected<void, std::string> flush();
    // Closes the file (after flush, or to give up).
    void close();

private:
    [[nodiscard]] std::expected<void, std::string> write_block(std::span<const std::uint8_t> block);

    platform::File m_file;
    Observer m_before_write;
    std::vector<std::uint8_t> m_filling;
    std::optional<std::string> m_error;
};

}  // namespace lunvar::install
