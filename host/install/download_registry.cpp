#include "install/download_registry.hpp"

#include <condition_variable>
#include <optional>

#include "platform/files.hpp"
#include "text/text.hpp"

namespace lunvar::install {

struct DownloadRegistry::Running {
    std::string url;
    std::string digest;  // ASCII lower-cased: a hexadecimal digest's letter case says nothing
    std::mutex mutex;
    std::condition_variable finished;
    std::optional<CommandResult> outcome;
};

CommandResult DownloadRegistry::run(std::string_view dest_path, std::string_view url, std::string_view expected_sha256,
                                    const std::function<CommandResult()>& download) {
    const std::string key = platform::destination_key(platform::path_from_utf8(dest_path));
    std::shared_ptr<Running> mine;
    std::shared_ptr<Running> theirs;
    {
        std::lock_guard lock(m_mutex);
        if (const auto it = m_running.find(key); it != m_running.end()) {
            theirs = it->second;
        } else {
            mine = std::make_shared<Running>();
            mine->url = std::string(url);
            mine->digest = text::ascii_lower(expected_sha256);
            m_running.emplace(key, mine);
        }
    }
    if (theirs) {
        if (theirs->url != url || theirs->digest != text::ascii_lower(expected_sha256)) {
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
        const std::string& key;
        Running& running;
        CommandResult& outcome;
        ~Release() {
            {
                std::lock_guard lock(registry.m_mutex);
                registry.m_running.erase(key);
            }
            std::lock_guard lock(running.mutex);
            running.outcome = outcome;
            running.finished.notify_all();
        }
    } release{*this, key, *mine, outcome};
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
