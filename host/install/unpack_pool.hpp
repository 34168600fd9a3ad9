// The threads that inflate and write the entries' data while the extraction walks on: one per
// processor core, each with its own archive reader and copy buffer, a few entries queued at most.
// The walk itself (names, folders, creating each file) stays on the calling thread in archive
// order; only the filling of files already created runs here, so the only thing left to order is
// which failure counts: the lowest index, as the serial order would have met it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "install/central_directory.hpp"
#include "install/zip_reader.hpp"
#include "platform/files.hpp"

struct libdeflate_decompressor;

namespace lunvar::install {

// One file entry whose target file has been created and awaits its data.
struct CopyJob {
    std::size_t index = 0;
    std::string target;  // as shown in the error texts
    platform::File out;
    bool executable = false;
};

// The failure of the lowest index met so far.
struct EntryFailure {
    std::size_t index = 0;
    std::string text;
    // The entry could not even be opened: in the serial order it would have made nothing, so
    // the file and folders made for it are taken back too.
    bool before_creation = false;
};

class UnpackPool {
public:
    // `archive` and `records` must outlive the pool; `archive` is read with positional reads only.
    UnpackPool(platform::File& archive, std::uint64_t archive_size, const std::vector<DirectoryRecord>& records,
               unsigned threads);
    ~UnpackPool();  // drops what is queued, waits for the running copies
    UnpackPool(const UnpackPool&) = delete;
    UnpackPool& operator=(const UnpackPool&) = delete;

    // Queues the copy, first waiting (and calling `tick` about once a frame) while the queue
    // is full. A job past a known failure is closed and dropped at once.
    void submit(CopyJob job, const std::function<void()>& tick);
    // Waits until every queued copy has ended, calling `tick` about once a frame.
    void wait_idle(const std::function<void()>& tick);

    // Bytes of entry data written so far, by all threads; it only grows.
    [[nodiscard]] std::uint64_t written() const { return m_written.load(std::memory_order_relaxed); }
    // Whether a copy of an index below `index` has failed: nothing at or past it may start.
    [[nodiscard]] bool failed_before(std::size_t index) const {
        return m_failed_at.load(std::memory_order_acquire) < index;
    }
    [[nodiscard]] std::optional<EntryFailure> failure() const;

private:
    using ReaderOrError = std::expected<std::unique_ptr<ZipReader>, std::string>;
    // What one thread copies through: the stream's buffer, and for entries inflated whole, the
    // packed and unpacked data and the inflater.
    struct Buffers {
        Buffers() = default;
        ~Buffers();
        Buffers(const Buffers&) = delete;
        Buffers& operator=(const Buffers&) = delete;
        std::vector<std::uint8_t> copy;
        std::vector<std::uint8_t> packed;
        std::vector<std::uint8_t> unpacked;
        libdeflate_decompressor* inflater = nullptr;
    };
    void run(ReaderOrError& reader);
    void fail(EntryFailure failure);
    [[nodiscard]] std::expected<void, EntryFailure> copy(CopyJob& job, ReaderOrError& reader, Buffers& buffers);
    // A small deflated entry's data, inflated whole into `buffers.unpacked`; nothing when it is
    // not such an entry or did not read, inflate to exactly its recorded size and match its CRC-32.
    [[nodiscard]] std::optional<std::span<const std::uint8_t>> inflate_whole(ZipReader& reader, std::size_t index,
                                                                             Buffers& buffers);

    platform::File& m_archive;
    std::uint64_t m_archive_size;
    const std::vector<DirectoryRecord>& m_records;
    std::size_t m_limit;
    bool m_give_way = false;  // the caller's thread gives way to the window's

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;     // workers: a job arrived, or the pool stops
    std::condition_variable m_settled;  // the caller: a job ended
    std::deque<CopyJob> m_queue;
    std::size_t m_pending = 0;  // queued or running
    bool m_stopping = false;
    std::optional<EntryFailure> m_failure;
    std::atomic<std::size_t> m_failed_at{SIZE_MAX};
    std::atomic<std::uint64_t> m_written{0};
    std::vector<std::thread> m_threads;
    // For copies on the caller's thread, when no thread could be started.
    std::optional<ReaderOrError> m_own_reader;
    Buffers m_own_buffers;
};

}  // namespace lunvar::install
