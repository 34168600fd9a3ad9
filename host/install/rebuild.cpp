#include "install/rebuild.hpp"

#include <algorithm>
#include <memory>
#include <unordered_map>
#include <unordered_set>

#include "install/block_writer.hpp"
#include "install/progress.hpp"
#include "install/resume.hpp"
#include "install/sha256.hpp"
#include "platform/files.hpp"

namespace lunvar::install {

namespace {

constexpr std::string_view kProgressEvent = "game-download-progress";
using Fault = std::unexpected<std::string>;

bool is_strong_etag(std::string_view tag) { return tag.size() >= 2 && tag.front() == '"' && tag.back() == '"'; }

// The index beside the archive, read to at most its size and time bounds; none when anything is
// off. Its own client: the ranges that follow keep the silence rule only.
std::expected<ArchiveIndex, std::string> fetch_index(const RuntimeSettings& settings, const std::string& url) {
    net::ClientOptions options;
    options.ca_pem = settings.ca_pem;
    options.stall_timeout = settings.http_stall_timeout;
    options.total_timeout = settings.http_document_timeout;
    auto client = net::HttpClient::create(std::move(options));
    if (!client) return Fault("index: " + client.error().description);
    std::string body;
    const net::Handlers handlers{[](const net::ResponseHead& head) -> std::expected<void, std::string> {
                                     if (head.status != 200)
                                         return Fault("index answered " + std::to_string(head.status));
                                     if (head.content_length && *head.content_length > kArchiveIndexMaxBytes)
                                         return Fault("index too large");
                                     return {};
                                 },
                                 [&body](std::span<const std::uint8_t> piece) -> std::expected<void, std::string> {
                                     if (piece.size() > kArchiveIndexMaxBytes - body.size())
                                         return Fault("index too large");
                                     body.append(reinterpret_cast<const char*>(piece.data()), piece.size());
                                     return {};
                                 }};
    auto head = client->get(archive_index_url(url), handlers);
    if (!head) {
        if (const auto* stopped = std::get_if<net::StoppedByCaller>(&head.error())) return Fault(stopped->text);
        return Fault("index: " + std::get<net::HttpError>(head.error()).description);
    }
    return parse_archive_index(body);
}

// Where each run of the new archive lies in the old one. Only old runs of a length that the new
// archive has are hashed, so an old archive of other packing costs little more than its directory.
std::expected<std::vector<std::optional<std::uint64_t>>, std::string> find_sources(
    platform::File& previous, const std::vector<std::uint64_t>& starts, const ArchiveIndex& index) {
    auto size = previous.size();
    if (!size) return Fault(size.error());
    std::unordered_set<std::uint64_t> lengths;
    for (const auto& run : index.runs) lengths.insert(run.length);
    // Digest and length of an old run, to its offset.
    std::unordered_map<std::string, std::uint64_t> have;
    for (std::size_t i = 0; i < starts.size(); ++i) {
        const std::uint64_t offset = starts[i];
        const std::uint64_t length = (i + 1 < starts.size() ? starts[i + 1] : *size) - offset;
        if (!lengths.contains(length)) continue;
        auto digest = sha256_of_range(previous, offset, length);
        if (!digest) return Fault(digest.error());
        have.emplace(*digest + ":" + std::to_string(length), offset);
    }
    std::vector<std::optional<std::uint64_t>> sources;
    sources.reserve(index.runs.size());
    for (const auto& run : index.runs) {
        const auto found = have.find(run.sha256 + ":" + std::to_string(run.length));
        sources.push_back(found == have.end() ? std::nullopt : std::optional(found->second));
    }
    return sources;
}

// The writing of the ".part": every byte through the block writer, whose observer takes
// the whole file's digest in file order, copied bytes and fetched ones alike.
class PartWriter {
public:
    PartWriter(const RebuildCall& call, std::uint64_t total, std::uint64_t to_receive)
        : m_call(call), m_total(total), m_to_receive(to_receive) {}

    std::expected<void, std::string> open() {
        auto file = platform::File::create_own(m_call.temp);
        if (!file) return Fault(file.error());
        m_writer = std::make_unique<BlockWriter>(std::move(*file),
                                                 [this](std::span<const std::uint8_t> bytes) { m_sha.update(bytes); });
        if (!m_sha.ready()) return Fault("SHA-256 unavailable");
        return {};
    }

    std::expected<void, std::string> put(std::span<const std::uint8_t> bytes, bool received) {
        if (auto written = m_writer->write(bytes); !written) return Fault(written.error());
        m_written += bytes.size();
        if (received) m_received += bytes.size();
        // The bar fills over the whole archive; `received` counts only what came over the network
        // and `receive_total` all that will, so the page's speed and time left measure the line,
        // not the local copying.
        Json payload = progress_payload(m_written, m_total);
        payload["received"] = m_received;
        payload["receive_total"] = m_to_receive;
        if (auto sent = m_call.app.events.emit(kProgressEvent, std::move(payload)); !sent) return Fault(sent.error());
        return {};
    }

    std::expected<std::string, std::string> finish() {
        if (auto flushed = m_writer->flush(); !flushed) return Fault(flushed.error());
        m_writer->close();
        m_writer.reset();
        return m_sha.hex_digest();
    }

    void abandon() {
        if (m_writer) m_writer->close();
        m_writer.reset();
        (void)platform::remove_file(m_call.temp);
    }

    [[nodiscard]] std::uint64_t received() const { return m_received; }

private:
    const RebuildCall& m_call;
    std::uint64_t m_total;
    std::uint64_t m_to_receive;
    std::uint64_t m_written = 0;
    std::uint64_t m_received = 0;
    Sha256 m_sha;
    std::unique_ptr<BlockWriter> m_writer;
};

std::expected<void, std::string> copy_run(platform::File& previous, const RebuildStep& step, PartWriter& out,
                                          std::vector<std::uint8_t>& buffer) {
    for (std::uint64_t at = 0; at < step.length;) {
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), step.length - at));
        auto got = previous.read_at(step.source + at, std::span(buffer).first(want));
        if (!got) return Fault(got.error());
        if (*got == 0) return Fault("previous archive shrank");
        if (auto put = out.put(std::span<const std::uint8_t>(buffer).first(*got), false); !put) return put;
        at += *got;
    }
    return {};
}

// One range request for a fetched step; each run in it is checked against its digest as it
// completes, so bytes of another version never pass unnoticed.
class RangeFetch {
public:
    RangeFetch(const ArchiveIndex& index, const RebuildStep& step, PartWriter& out,
               std::optional<std::string>& validator)
        : m_index(index), m_step(step), m_out(out), m_validator(validator), m_run(step.first_run) {}

    std::expected<void, std::string> run(net::HttpClient& client, const std::string& url) {
        std::vector<std::string> headers{"Range: bytes=" + std::to_string(m_step.offset) + "-" +
                                         std::to_string(m_step.offset + m_step.length - 1)};
        if (m_validator) headers.push_back("If-Range: " + *m_validator);
        const net::Handlers handlers{[this](const net::ResponseHead& head) { return on_head(head); },
                                     [this](std::span<const std::uint8_t> piece) { return on_body(piece); }};
        auto head = client.get(url, handlers, headers);
        if (!head) {
            if (const auto* stopped = std::get_if<net::StoppedByCaller>(&head.error())) return Fault(stopped->text);
            return Fault("range: " + std::get<net::HttpError>(head.error()).description);
        }
        if (m_got != m_step.length || m_run != m_step.end_run) return Fault("range ended early");
        return {};
    }

private:
    std::expected<void, std::string> on_head(const net::ResponseHead& head) {
        if (head.status != 206) return Fault("range answered " + std::to_string(head.status));
        const auto* text = head.header("content-range");
        const auto range = text ? parse_content_range(*text) : std::nullopt;
        if (!range || range->first != m_step.offset || range->last + 1 != m_step.offset + m_step.length ||
            range->complete != m_index.length) {
            return Fault("range of another file");
        }
        if (head.content_length && *head.content_length != m_step.length) return Fault("range of another length");
        const auto* etag = head.header("etag");
        if (m_validator) {
            if (etag && is_strong_etag(*etag) && is_strong_etag(*m_validator) && *etag != *m_validator) {
                return Fault("range of another version");
            }
        } else if (etag) {
            // A weak tag cannot stand in If-Range, nor may a date beside it: the later ranges then go
            // without one, and the runs' digests alone tell another version.
            if (is_strong_etag(*etag)) m_validator = *etag;
        } else if (const auto* modified = head.header("last-modified"); modified && !modified->empty()) {
            m_validator = *modified;
        }
        return {};
    }

    std::expected<void, std::string> on_body(std::span<const std::uint8_t> piece) {
        if (piece.size() > m_step.length - m_got) return Fault("range longer than asked");
        for (auto rest = piece; !rest.empty();) {
            const auto& run = m_index.runs[m_run];
            const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(rest.size(), run.length - m_in_run));
            m_sha.update(rest.first(take));
            m_in_run += take;
            rest = rest.subspan(take);
            if (m_in_run == run.length) {
                if (m_sha.hex_digest() != run.sha256) return Fault("run " + std::to_string(m_run) + " does not match");
                m_sha = Sha256();
                m_in_run = 0;
                ++m_run;
            }
        }
        m_got += piece.size();
        return m_out.put(piece, true);
    }

    const ArchiveIndex& m_index;
    const RebuildStep& m_step;
    PartWriter& m_out;
    std::optional<std::string>& m_validator;
    std::size_t m_run;
    std::uint64_t m_in_run = 0;
    std::uint64_t m_got = 0;
    Sha256 m_sha;
};

}  // namespace

std::vector<RebuildStep> plan_rebuild(const ArchiveIndex& index,
                                      const std::vector<std::optional<std::uint64_t>>& sources) {
    const std::size_t count = index.runs.size();
    // Which runs are fetched: the ones not held, and the held ones in a short gap between two
    // fetched stretches.
    std::vector<bool> fetched(count, false);
    std::optional<std::size_t> last_fetched;
    for (std::size_t i = 0; i < count; ++i) {
        if (i < sources.size() && sources[i]) continue;
        fetched[i] = true;
        if (last_fetched && *last_fetched + 1 < i) {
            const auto& prev = index.runs[*last_fetched];
            if (index.runs[i].offset - (prev.offset + prev.length) <= kNearRunGap) {
                for (std::size_t j = *last_fetched + 1; j < i; ++j) fetched[j] = true;
            }
        }
        last_fetched = i;
    }
    std::vector<RebuildStep> steps;
    for (std::size_t i = 0; i < count;) {
        const auto& run = index.runs[i];
        if (!fetched[i]) {
            steps.push_back({false, i, i + 1, run.offset, run.length, *sources[i]});
            ++i;
            continue;
        }
        RebuildStep step{true, i, i, run.offset, 0, 0};
        while (i < count && fetched[i]) step.length += index.runs[i++].length;
        step.end_run = i;
        steps.push_back(step);
    }
    return steps;
}

std::expected<Rebuilt, std::string> rebuild_from_previous(const RebuildCall& call, net::HttpClient& client) {
    // The previous archive is open only inside this call, and only for reading, so it is closed
    // before the finished file is renamed over it (Windows cannot replace an open file).
    auto previous = platform::File::open_for_read(call.previous);
    if (!previous) return Fault("no previous archive");
    // Read first: without an archive there, no index is asked for.
    const auto starts = archive_run_starts(*previous);
    if (!starts) return Fault("previous archive: " + starts.error());

    auto index = fetch_index(call.app.settings, call.url);
    if (!index) return Fault(index.error());
    // An index of another archive than the one the record names is of no use.
    if (index->sha256 != call.expected) return Fault("index names another archive");

    auto sources = find_sources(*previous, *starts, *index);
    if (!sources) return Fault(sources.error());
    const auto steps = plan_rebuild(*index, *sources);

    std::uint64_t to_receive = 0;
    for (const auto& step : steps) to_receive += step.fetch ? step.length : 0;
    // With less than half of the archive to copy the full download is the better road: an
    // interrupted one continues where it stopped, while a rebuild starts over.
    if (to_receive > index->length / 2) return Fault("too little to copy");
    if (call.before_writing) {
        if (auto allowed = call.before_writing(index->length); !allowed) return Fault(allowed.error());
    }
    PartWriter out(call, index->length, to_receive);
    if (auto opened = out.open(); !opened) {
        out.abandon();
        return Fault(opened.error());
    }
    std::vector<std::uint8_t> buffer(BlockWriter::kBufferSize);
    std::optional<std::string> validator;
    Rebuilt rebuilt;
    for (const auto& step : steps) {
        std::expected<void, std::string> done;
        if (step.fetch) {
            done = RangeFetch(*index, step, out, validator).run(client, call.url);
        } else {
            done = copy_run(*previous, step, out, buffer);
            rebuilt.copied_any = true;
        }
        if (!done) {
            out.abandon();
            return Fault(done.error());
        }
    }
    auto digest = out.finish();
    if (!digest) {
        out.abandon();
        return Fault(digest.error());
    }
    rebuilt.digest = std::move(*digest);
    rebuilt.fetched = out.received();
    return rebuilt;
}

}  // namespace lunvar::install
