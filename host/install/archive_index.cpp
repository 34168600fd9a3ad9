/*
 * Builds, writes and reads the index that divides an archive into hashed runs. Building takes the
 * run starts from the central directory, then reads the file once from front to back, feeding each
 * piece to the digest of its run and to that of the whole file. Parsing checks the header fields
 * first, because the run checks rely on the archive length, and returns an index only when the
 * runs add up to that length exactly.
 */
#include "install/archive_index.hpp"

#include <algorithm>
#include <memory>

#include "install/central_directory.hpp"
#include "install/sha256.hpp"
#include "json_input.hpp"

namespace lunvar::install {

namespace {

// The document is an object holding an array of runs, each an array: nothing deeper is needed.
constexpr std::size_t kIndexDepth = 3;
constexpr std::size_t kPackerMaxBytes = 200;
constexpr std::size_t kReadBuffer = 128 * 1024;

// Accepting lower case alone gives each digest a single spelling, so two digests can be compared
// as plain strings.
bool is_digest(const Json& value) {
    if (!value.is_string()) return false;
    const auto& text = value.get_ref<const std::string&>();
    return text.size() == 64 && std::all_of(text.begin(), text.end(),
                                            [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Reads [offset, offset + length) of the file in pieces, handing each to `take`.
template <typename Take>
std::expected<void, std::string> read_range(platform::File& file, std::uint64_t offset, std::uint64_t length,
                                            std::vector<std::uint8_t>& buffer, Take&& take) {
    for (std::uint64_t at = 0; at < length;) {
        // Both the buffer and the bytes left limit a request: with a 131,072-byte buffer, a run of
        // 300,000 bytes is asked for as 131,072, 131,072 and 37,856 when each read is filled. A
        // shorter read is fine, since the position advances by what arrived.
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), length - at));
        auto got = file.read_at(offset + at, std::span(buffer).first(want));
        if (!got) return std::unexpected(got.error());
        // A read of no bytes would leave the position unchanged and the loop running for good, so
        // it ends the operation as an error.
        if (*got == 0) return std::unexpected(std::string("file ends before the run"));
        take(std::span<const std::uint8_t>(buffer).first(*got));
        at += *got;
    }
    return {};
}

}  // namespace

std::string archive_index_url(std::string_view archive_url) {
    // The fragment goes first, so a question mark inside it is not taken for a query: "a.zip#x?y"
    // gives "a.zip.runs.json".
    const auto fragment = archive_url.find('#');
    if (fragment != std::string_view::npos) archive_url = archive_url.substr(0, fragment);
    const auto query = archive_url.find('?');
    if (query == std::string_view::npos) return std::string(archive_url) + std::string(kArchiveIndexSuffix);
    return std::string(archive_url.substr(0, query)) + std::string(kArchiveIndexSuffix) +
           std::string(archive_url.substr(query));
}

std::string archive_index_text(const ArchiveIndex& index) {
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    json["format"] = 1;
    json["packer"] = index.packer;
    json["length"] = index.length;
    json["sha256"] = index.sha256;
    auto runs = nlohmann::ordered_json::array();
    // Each run is written as a three-element array, which the parser reads back by position:
    // offset, length, digest.
    for (const auto& run : index.runs) runs.push_back({run.offset, run.length, run.sha256});
    json["runs"] = std::move(runs);
    return json.dump();
}

std::expected<ArchiveIndex, std::string> parse_archive_index(std::string_view text) {
    auto json = parse_json_input(text, {.max_bytes = kArchiveIndexMaxBytes, .max_depth = kIndexDepth});
    if (!json) return std::unexpected(json.error());
    if (!json->is_object()) return std::unexpected(std::string("not an object"));
    // Gives null for an absent key, so each check below handles a missing field and one of the
    // wrong type together. The pointers refer into the parsed document and are valid only as long
    // as it is.
    const auto field = [&](const char* key) -> const Json* {
        const auto it = json->find(key);
        return it == json->end() ? nullptr : &*it;
    };
    const Json* format = field("format");
    const Json* packer = field("packer");
    const Json* length = field("length");
    const Json* sha256 = field("sha256");
    const Json* runs = field("runs");
    // The type is tested before the value is fetched, because the conversion would turn 1.5 into 1
    // and wrap a negative number instead of failing.
    if (!format || !format->is_number_unsigned() || format->get<std::uint64_t>() != 1) {
        return std::unexpected(std::string("format is not 1"));
    }
    if (!packer || !packer->is_string() || packer->get_ref<const std::string&>().size() > kPackerMaxBytes) {
        return std::unexpected(std::string("bad packer"));
    }
    if (!length || !length->is_number_unsigned() || length->get<std::uint64_t>() == 0) {
        return std::unexpected(std::string("bad length"));
    }
    if (!sha256 || !is_digest(*sha256)) return std::unexpected(std::string("bad sha256"));
    if (!runs || !runs->is_array() || runs->empty()) return std::unexpected(std::string("bad runs"));

    ArchiveIndex index;
    index.packer = packer->get<std::string>();
    index.length = length->get<std::uint64_t>();
    index.sha256 = sha256->get<std::string>();
    index.runs.reserve(runs->size());
    // End of the runs accepted so far. For a length of 100 and the runs [0, 40] and [40, 60] it
    // goes from 0 to 40 to 100.
    std::uint64_t next = 0;
    for (const auto& run : *runs) {
        if (!run.is_array() || run.size() != 3 || !run[0].is_number_unsigned() || !run[1].is_number_unsigned() ||
            !is_digest(run[2])) {
            return std::unexpected("bad run " + std::to_string(index.runs.size()));
        }
        const auto offset = run[0].get<std::uint64_t>();
        const auto size = run[1].get<std::uint64_t>();
        // Each run starts where the one before ended, holds at least a byte and stays inside the
        // archive: the runs then cover it exactly once, whatever the numbers try.
        if (offset != next) return std::unexpected("run " + std::to_string(index.runs.size()) + " leaves a gap");
        // The offset equals the end of the previous run, which never exceeds the length, so the
        // subtraction cannot wrap; adding offset and size first could overflow. At offset 40 of
        // 100, a size of 60 passes and 61 is refused. A further run after the end is refused too,
        // as no bytes are left for it.
        if (size == 0 || size > index.length - offset) {
            return std::unexpected("run " + std::to_string(index.runs.size()) + " passes the end");
        }
        next = offset + size;
        index.runs.push_back({offset, size, run[2].get<std::string>()});
    }
    // The checks in the loop do not show that the last run reaches the end: runs stopping at 90 of
    // 100 get this far.
    if (next != index.length) return std::unexpected(std::string("runs end before the length"));
    return index;
}

std::expected<std::vector<std::uint64_t>, std::string> archive_run_starts(platform::File& archive) {
    auto size = archive.size();
    if (!size) return std::unexpected(size.error());
    std::uint64_t directory = 0;
    auto records = read_central_directory(archive, &directory);
    if (!records) return std::unexpected(records.error());
    // Zero is added so that bytes ahead of the first local header belong to a run too. With the
    // directory at 400 and entries at 150 and 0, the list becomes 0, 150, 400.
    std::vector<std::uint64_t> starts{0, directory};
    starts.reserve(records->size() + 2);
    for (const auto& record : *records) starts.push_back(record.local_offset);
    // Directory records need not follow the order of their offsets, and unique() removes only
    // neighbouring repeats, such as the added zero and an entry that starts there.
    std::sort(starts.begin(), starts.end());
    starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
    // A record that points past the file names no bytes of it.
    while (!starts.empty() && starts.back() >= *size) starts.pop_back();
    if (starts.empty()) return std::unexpected(std::string("empty archive"));
    return starts;
}

std::expected<ArchiveIndex, std::string> index_archive(platform::File& archive, std::string packer) {
    auto starts = archive_run_starts(archive);
    if (!starts) return std::unexpected(starts.error());
    auto size = archive.size();
    if (!size) return std::unexpected(size.error());
    ArchiveIndex index;
    index.packer = std::move(packer);
    index.length = *size;
    Sha256 whole;
    std::vector<std::uint8_t> buffer(kReadBuffer);
    for (std::size_t i = 0; i < starts->size(); ++i) {
        const std::uint64_t offset = (*starts)[i];
        // The starts increase strictly and stay below the file size, so each run has at least one
        // byte, as the parser demands. This holds only while the file does not change between the
        // size calls and the reads.
        const std::uint64_t end = i + 1 < starts->size() ? (*starts)[i + 1] : *size;
        Sha256 run;
        auto read = read_range(archive, offset, end - offset, buffer, [&](std::span<const std::uint8_t> bytes) {
            // Runs are visited in file order without gaps, so the whole-file digest needs no
            // second pass.
            whole.update(bytes);
            run.update(bytes);
        });
        if (!read) return std::unexpected(read.error());
        index.runs.push_back({offset, end - offset, run.hex_digest()});
    }
    index.sha256 = whole.hex_digest();
    return index;
}

std::expected<std::string, std::string> sha256_of_range(platform::File& file, std::uint64_t offset,
                                                        std::uint64_t length) {
    Sha256 sha;
    // A short range gets a buffer of about its own size instead of the full 128 KiB. For a length
    // of 0 nothing is read and the digest is taken without any update.
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(std::min<std::uint64_t>(kReadBuffer, length) + 1));
    auto read =
        read_range(file, offset, length, buffer, [&](std::span<const std::uint8_t> bytes) { sha.update(bytes); });
    if (!read) return std::unexpected(read.error());
    return sha.hex_digest();
}

}  // namespace lunvar::install
