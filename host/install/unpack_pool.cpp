// Filling created files with their entries' data on a few threads, the lowest failure kept.
#include "install/unpack_pool.hpp"

#include <libdeflate.h>

#include <algorithm>
#include <chrono>
#include <system_error>

#include "platform/exec_mode.hpp"
#include "platform/folders.hpp"
#include "platform/thread_priority.hpp"
#include "text/text.hpp"

namespace lunvar::install {

namespace {

// Copies of entry data go through a fixed buffer of 64 KiB per thread: measured here, 8 KiB
// buffers cost about twice the system time in small writes, and 256 KiB ones about as much
// (each copy then falls out of the CPU cache).
constexpr std::size_t kCopyBuffer = 64 * 1024;
// Deflated entries up to this size, packed and unpacked, are inflated whole by libdeflate, about
// twice as fast as zlib's streaming inflate; two buffers of this size per thread at most.
constexpr std::uint64_t kWholeEntry = 4 * 1024 * 1024;
// A few entries queued per thread keep every thread busy while the walk creates the next files,
// and bound what a failure can find already started past it.
constexpr std::size_t kQueuedPerThread = 4;
// About one progress notice per drawn frame while the caller waits.
constexpr std::chrono::milliseconds kTick{16};

const std::string kLongerThanRecorded = "invalid Zip archive: entry data longer than its recorded size";
const std::string kShorterThanRecorded = "invalid Zip archive: entry data shorter than its recorded size";

// A copy ended early because an earlier entry failed: not a failure of its own.
const EntryFailure kGivenUp{SIZE_MAX, {}, false};

}  // namespace

UnpackPool::UnpackPool(platform::File& archive, std::uint64_t archive_size, const std::vector<DirectoryRecord>& records,
                       unsigned threads)
    : m_archive(archive), m_archive_size(archive_size), m_records(records), m_limit(threads * kQueuedPerThread) {
    m_threads.reserve(threads);
    m_give_way = platform::current_thread_gives_way();
    try {
        for (unsigned i = 0; i < threads; ++i) {
            // Each thread's reader is opened here, on the caller's thread: libzip converts the
            // entries' DOS times with mktime, whose time-zone state glibc guards with a lock of
            // its own that ThreadSanitizer cannot see.
            m_threads.emplace_back([this, reader = ZipReader::open(archive, archive_size)]() mutable { run(reader); });
        }
    } catch (const std::system_error&) {
        // The system has no thread to spare: the ones started do the work, or, with none,
        // the caller's own thread (see submit).
    }
}

UnpackPool::~UnpackPool() {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        m_queue.clear();
    }
    m_wake.notify_all();
    for (auto& t : m_threads) t.join();
}

void UnpackPool::submit(CopyJob job, const std::function<void()>& tick) {
    if (m_threads.empty()) {
        if (failed_before(job.index)) return;
        if (!m_own_reader) m_own_reader = ZipReader::open(m_archive, m_archive_size);
        if (auto copied = copy(job, *m_own_reader, m_own_buffers); !copied && copied.error().index != SIZE_MAX) {
            fail(std::move(copied.error()));
        }
        (void)job.out.close();
        return;
    }
    std::unique_lock lock(m_mutex);
    while (m_pending >= m_limit) {
        if (!m_settled.wait_for(lock, kTick, [this] { return m_pending < m_limit; })) {
            lock.unlock();
            tick();
            lock.lock();
        }
    }
    if (failed_before(job.index)) return;  // `job` closes its file as it goes
    m_queue.push_back(std::move(job));
    ++m_pending;
    lock.unlock();
    m_wake.notify_one();
}

void UnpackPool::wait_idle(const std::function<void()>& tick) {
    std::unique_lock lock(m_mutex);
    while (m_pending > 0) {
        if (!m_settled.wait_for(lock, kTick, [this] { return m_pending == 0; })) {
            lock.unlock();
            tick();
            lock.lock();
        }
    }
}

std::optional<EntryFailure> UnpackPool::failure() const {
    std::lock_guard lock(m_mutex);
    return m_failure;
}

void UnpackPool::fail(EntryFailure failure) {
    std::lock_guard lock(m_mutex);
    if (m_failure && m_failure->index < failure.index) return;
    m_failed_at.store(failure.index, std::memory_order_release);
    m_failure = std::move(failure);
}

void UnpackPool::run(ReaderOrError& reader) {
    // The unpacking gives way to the window's thread when the command lane that starts it does:
    // Linux hands a thread's nice value down to the threads it starts, Windows does not.
    if (m_give_way) platform::lower_current_thread_priority();
    Buffers buffers;
    for (;;) {
        CopyJob job;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
            if (m_queue.empty()) return;
            job = std::move(m_queue.front());
            m_queue.pop_front();
        }
        if (!failed_before(job.index)) {
            if (auto copied = copy(job, reader, buffers); !copied && copied.error().index != SIZE_MAX) {
                fail(std::move(copied.error()));
            }
        }
        (void)job.out.close();  // a copy given up, or one that failed before its own close
        {
            std::lock_guard lock(m_mutex);
            --m_pending;
        }
        m_settled.notify_all();
    }
}

UnpackPool::Buffers::~Buffers() {
    if (inflater != nullptr) libdeflate_free_decompressor(inflater);
}

std::optional<std::span<const std::uint8_t>> UnpackPool::inflate_whole(ZipReader& reader, std::size_t index,
                                                                       Buffers& buffers) {
    const DirectoryRecord& record = m_records[index];
    if (record.method != ZIP_CM_DEFLATE || record.size > kWholeEntry || record.compressed_size > kWholeEntry) {
        return std::nullopt;
    }
    if (buffers.inflater == nullptr && (buffers.inflater = libdeflate_alloc_decompressor()) == nullptr) {
        return std::nullopt;
    }
    EntryHandle raw(zip_fopen_index(reader.archive(), index, ZIP_FL_COMPRESSED));
    if (!raw) return std::nullopt;
    // The buffers only grow: growing clears the new bytes, once per thread rather than per entry.
    const auto packed = static_cast<std::size_t>(record.compressed_size);
    const auto size = static_cast<std::size_t>(record.size);
    if (buffers.packed.size() < packed) buffers.packed.resize(packed);
    if (buffers.unpacked.size() < size) buffers.unpacked.resize(size);
    if (zip_fread(raw.get(), buffers.packed.data(), packed) != static_cast<zip_int64_t>(packed) ||
        libdeflate_deflate_decompress(buffers.inflater, buffers.packed.data(), packed, buffers.unpacked.data(), size,
                                      nullptr) != LIBDEFLATE_SUCCESS ||
        libdeflate_crc32(0, buffers.unpacked.data(), size) != record.crc) {
        return std::nullopt;
    }
    return std::span<const std::uint8_t>(buffers.unpacked.data(), size);
}

std::expected<void, EntryFailure> UnpackPool::copy(CopyJob& job, ReaderOrError& opened, Buffers& buffers) {
    std::vector<std::uint8_t>& buffer = buffers.copy;
    buffer.resize(kCopyBuffer);
    const std::size_t i = job.index;
    const auto unreadable = [i](const std::string& text) {
        return std::unexpected(EntryFailure{i, "Erro ao ler entrada ZIP [" + std::to_string(i) + "]: " + text, true});
    };
    const auto unwritten = [&](const std::string& text) {
        return std::unexpected(
            EntryFailure{i, "Falha ao gravar '" + text::utf8_lossy(job.target) + "': " + text, false});
    };
    const auto finish = [&]() -> std::expected<void, EntryFailure> {
        if (auto closed = job.out.close(); !closed) return unwritten(closed.error());
        // An archive made on a Unix system keeps the program's mode bits; without them the
        // unpacked client could not be started where the system has an executable bit.
        if (job.executable) {
            if (auto marked = platform::make_executable(platform::path_from_utf8(job.target)); !marked) {
                return unwritten(marked.error());
            }
        }
        return {};
    };
    if (!opened) return unreadable(opened.error());
    ZipReader* reader = opened->get();
    // This thread's reading of the directory must name the record the walk checked; the file may
    // have been replaced since.
    const auto index = static_cast<zip_uint64_t>(i);
    if (index >= static_cast<zip_uint64_t>(zip_get_num_entries(reader->archive(), 0)) ||
        !same_record(reader->archive(), index, m_records[i])) {
        return unreadable("invalid Zip archive: the central directory reads two ways (entry " + std::to_string(i) +
                          ")");
    }
    // A small deflated entry is inflated and checked whole first; one that fails any check is
    // read again as a stream, which reports the fault as it would for any entry, so both ways
    // leave the same file and the same text.
    if (const auto whole = inflate_whole(*reader, i, buffers)) {
        if (failed_before(i)) return std::unexpected(kGivenUp);
        if (auto written = job.out.write_all(*whole); !written) return unwritten(written.error());
        m_written.fetch_add(whole->size(), std::memory_order_relaxed);
        return finish();
    }
    EntryHandle entry(zip_fopen_index(reader->archive(), index, 0));
    if (!entry) return unreadable(reader->describe_last());

    // No more than the recorded size is ever written: compressed data that inflates past it
    // (a few bytes declared, gigabytes produced) is refused once the recorded size is full.
    const std::uint64_t recorded = m_records[i].size;
    std::uint64_t copied = 0;
    for (;;) {
        // An earlier entry failed: what this one would still write is past the failure.
        if (failed_before(i)) return std::unexpected(kGivenUp);
        const zip_int64_t n = zip_fread(entry.get(), buffer.data(), buffer.size());
        if (n < 0) return unwritten(reader->describe(entry.get()));
        if (n == 0) break;
        const auto got = static_cast<std::uint64_t>(n);
        const auto room = recorded - copied;
        if (auto written = job.out.write_all({buffer.data(), static_cast<std::size_t>(std::min(got, room))});
            !written) {
            return unwritten(written.error());
        }
        if (got > room) return unwritten(kLongerThanRecorded);
        copied += got;
        m_written.fetch_add(got, std::memory_order_relaxed);
    }
    // Deflated data can end, its checksum matching, before the recorded size is full.
    if (copied < recorded) return unwritten(kShorterThanRecorded);
    return finish();
}

}  // namespace lunvar::install
