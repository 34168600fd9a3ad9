#include "install/download_registry.hpp"

#include <condition_variable>
#include <optional>
#include <vector>

#include "platform/files.hpp"
#include "text/text.hpp"

namespace lunvar::install {

struct DownloadRegistry::Running {
    std::string key;  // the destination's
    std::string url;
    std::string digest;  // ASCII lower-cased: a hexadecimal digest's letter case says nothing
    std::mutex mutex;
    std::condition_variable finished;
    std::optional<CommandResult> outcome;
};

CommandResult DownloadRegistry::run(std::string_view dest_path, std::string_view url, std::string_view expected_sha256,
                                    const std::function<CommandResult()>& download) {
    // A download writes its destination, its ".part" and the record beside it: all three are
    // reserved, so that no other call takes any of them as its own destination or temporary file.
    const std::string key = platform::destination_key(platform::path_from_utf8(dest_path));
    const std::vector<std::string> keys{
        key, platform::destination_key(platform::path_from_utf8(std::string(dest_path) + ".part")),
        platform::destination_key(platform::path_from_utf8(std::string(dest_path) + ".part.json"))};
    std::shared_ptr<Running> mine;
    std::shared_ptr<Running> theirs;
    bool same_destination = false;
    {
        std::lock_guard lock(m_mutex);
        for (const auto& k : keys) {
            if (const auto it = m_running.find(k); it != m_running.end()) {
                theirs = it->second;
                same_destination = &k == &keys.front() && theirs->key == key;
                break;
            }
        }
        if (!theirs) {
            mine = std::make_shared<Running>();
            mine->key = key;
            mine->url = std::string(url);
            mine->digest = text::ascii_lower(expected_sha256);
            for (const auto& k : keys) m_running.emplace(k, mine);
        }
    }
    if (theirs) {
        if (!same_destination || theirs->url != url || theirs->digest != text::ascii_lower(expected_sha256)) {
            return std::unexpected(destination_busy_text(dest_path));
        }
        std::unique_lock wait(theirs->mutex);
        theirs->finished.wait(wait, [&] { return theirs->outcome.has_value(); });
        return *theirs->outcome;
    }

    // Whatever the download does, the destination is free again afterwards and everyone who
    // joined gets the outcome.
    CommandResult outcome = std::unexpected(std::string("Erro interno desconhecido"));
    struct Release {
        DownloadRegistry& registry;
        const std::vector<std::string>& keys;
        Running& running;
        CommandResult& outcome;
        ~Release() {
            {
                std::lock_guard lock(registry.m_mutex);
                for (const auto& k : keys) registry.m_running.erase(k);
            }
            std::lock_guard lock(running.mutex);
            running.outcome = outcome;
            running.finished.notify_all();
        }
    } release{*this, keys, *mine, outcome};
    outcome = download();
    return outcome;
}

DownloadRegistry& game_downloads() {
    static DownloadRegistry registry;
    return registry;
}

std::string destination_busy_text(std::string_view dest_path) {
    return "Outro download para '" + std::string(dest_path) +
           "' já está em andamento, com outro endereço ou outro SHA-256.";
}

}  // namespace lunvar::install
