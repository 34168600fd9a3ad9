// One writer per destination: the downloads running in this process, each known by the file it
// produces. Two calls writing one ".part" would interleave their bytes while each hashes only its
// own, and a corrupt archive would be answered as verified.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "context.hpp"

namespace lunvar::install {

class DownloadRegistry {
public:
    // Runs `download` as the only writer of `dest_path`. When the same download already runs for
    // that destination (the same URL exactly, the digest equal after ASCII lower-casing), waits
    // for it and returns its outcome instead; when another one runs there, fails at once and
    // leaves it alone. Thread-safe; `download` runs on the calling thread.
    [[nodiscard]] CommandResult run(std::string_view dest_path, std::string_view url, std::string_view expected_sha256,
                                    const std::function<CommandResult()>& download);

private:
    struct Running;
    std::mutex m_mutex;
    std::unordered_map<std::string, std::shared_ptr<Running>> m_running;
};

// The registry of this process's game downloads.
[[nodiscard]] DownloadRegistry& game_downloads();

// The refusal of a second, different download to a destination that is being written.
[[nodiscard]] std::string destination_busy_text(std::string_view dest_path);

}  // namespace lunvar::install
