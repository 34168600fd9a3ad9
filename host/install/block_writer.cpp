/*
 * Passes a stream of pieces to a file in order, through one buffer that is filled, written and
 * reused. The first write error is kept, and later calls to write() and flush() return it without
 * touching the file. A caller has to flush before closing, because close() neither writes the
 * gathered bytes nor reports an error.
 */
#include "install/block_writer.hpp"

namespace lunvar::install {

BlockWriter::BlockWriter(platform::File file, Observer before_write)
    : m_file(std::move(file)), m_before_write(std::move(before_write)) {
    m_filling.reserve(kBufferSize);
}

std::expected<void, std::string> BlockWriter::write_block(std::span<const std::uint8_t> block) {
    if (m_before_write) m_before_write(block);
    if (auto written = m_file.write_all(block); !written) {
        m_error = std::move(written.error());
        return std::unexpected(*m_error);
    }
    return {};
}

std::expected<void, std::string> BlockWriter::write(std::span<const std::uint8_t> piece) {
    if (m_error) return std::unexpected(*m_error);
    while (!piece.empty()) {
        // A large piece may skip the buffer only when that is empty, or it would overtake earlier
        // bytes. With 100,000 bytes gathered and 200,000 arriving, 31,072 complete the block and
        // the other 168,928 are written directly.
        if (m_filling.empty() && piece.size() >= kBufferSize) return write_block(piece);
        const std::size_t room = kBufferSize - m_filling.size();
        const std::size_t n = piece.size() < room ? piece.size() : room;
        m_filling.insert(m_filling.end(), piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(n));
        piece = piece.subspan(n);
        if (m_filling.size() == kBufferSize) {
            auto written = write_block(m_filling);
            m_filling.clear();
            if (!written) return written;
        }
    }
    return {};
}

std::expected<void, std::string> BlockWriter::flush() {
    if (m_error) return std::unexpected(*m_error);
    if (m_filling.empty()) return {};
    auto written = write_block(m_filling);
    m_filling.clear();
    return written;
}

void BlockWriter::close() { (void)m_file.close(); }

}  // namespace lunvar::install
