// lunvar-publish: the operator's tool that writes what the launcher reads from the file server
// (the game archive and game_version.json, the signed launcher and launcher_update.json,
// news.json) and checks it the way the launcher will read it.
#pragma once

#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "context.hpp"

namespace lunvar::publish {

// Command-line options: "--name value" pairs, repeatable ones kept in order.
struct Options {
    std::multimap<std::string, std::string> values;
    [[nodiscard]] std::optional<std::string> get(const std::string& name) const;
    [[nodiscard]] std::vector<std::string> all(const std::string& name) const;
    [[nodiscard]] bool flag(const std::string& name) const { return values.contains(name); }
};

using Outcome = std::expected<void, std::string>;

// The file in the publishing folder that a URL under the file server's prefix names, if any.
[[nodiscard]] std::optional<std::filesystem::path> local_file_for(const std::filesystem::path& dir,
                                                                  const std::string& base_url, const std::string& url);
// Where a file of the published folder is written before it appears whole under its name:
// ".NAME.tmp" beside it. A file server must never hand out hidden or .tmp names (the example
// configuration refuses both), so no player ever receives half a file.
[[nodiscard]] std::filesystem::path staging_path(const std::filesystem::path& published);
// Writes `bytes` to `staged`, flushed to the device; nothing is left there on failure.
[[nodiscard]] Outcome stage_file(const std::filesystem::path& staged, std::string_view bytes);
// Renames a finished staged file onto its published name, durably; the staged file goes on failure.
[[nodiscard]] Outcome put_in_place(const std::filesystem::path& staged, const std::filesystem::path& published);
// A file whose name carries its version (an archive, its index, an installer, its signature)
// never changes once published: a cache in front of the server keeps it for a year. True when
// `published` already holds the staged file's bytes (the same release published again), false
// when nothing is there, and a refusal when other bytes are.
[[nodiscard]] std::expected<bool, std::string> already_published(const std::filesystem::path& staged,
                                                                 const std::filesystem::path& published);
// Puts a staged versioned file in place, or, when `same` (already_published), drops it and leaves
// the published file untouched: its date, and so the server's ETag, stay what caches and
// unfinished downloads know.
[[nodiscard]] Outcome place_versioned(const std::filesystem::path& staged, const std::filesystem::path& published,
                                      bool same);
// Writes `bytes` at its staging path, flushed to the device, and puts it in place.
[[nodiscard]] Outcome publish_file(const std::filesystem::path& path, std::string_view bytes);
// A JSON document as the launcher's documents are written: two-space indentation, LF, UTF-8.
[[nodiscard]] Outcome write_json(const std::filesystem::path& path, const nlohmann::ordered_json& document);
// Parses a file the way the page and the host read their documents: the whole file, JSON only.
[[nodiscard]] std::expected<Json, std::string> read_json(const std::filesystem::path& path);

[[nodiscard]] Outcome publish_game(const Options& options);
[[nodiscard]] Outcome publish_launcher(const Options& options);
[[nodiscard]] Outcome publish_news(const Options& options);
[[nodiscard]] Outcome verify(const Options& options);

// The individual read-backs, shared by the subcommands and by verify.
[[nodiscard]] Outcome verify_game(const std::filesystem::path& dir, const std::string& base_url);
// The index beside a local archive (NAME.runs.json), when there is one: it describes this very
// archive and every run's digest matches its bytes.
[[nodiscard]] Outcome verify_index(const std::filesystem::path& archive, const std::string& hash);
[[nodiscard]] Outcome verify_launcher(const std::filesystem::path& dir, const std::string& base_url,
                                      const std::string& public_key_base64);
// Downloads and unpacks the published archive with the launcher's own commands.
[[nodiscard]] Outcome download_like_the_launcher(const RuntimeSettings& settings, const Json& record);
[[nodiscard]] Outcome verify_news(const std::filesystem::path& news_json, bool show);

// The public-key file (minisign.pub) in the Base64 form the launcher's build setting takes.
[[nodiscard]] std::expected<std::string, std::string> public_key_setting(const std::filesystem::path& pub_file);

}  // namespace lunvar::publish
