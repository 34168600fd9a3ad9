// One writing process per data folder. See data_lock.hpp.
#include "install/data_lock.hpp"

#include <mutex>
#include <optional>

#include "platform/folders.hpp"
#include "platform/instance.hpp"
#include "platform/paths.hpp"

namespace lunvar::install {

// Takes the folder's lock on the first call that succeeds and keeps it in a process-wide static,
// where later calls find it.
std::expected<void, std::string> hold_data_folder() {
    static std::mutex mutex;
    // Never destroyed: the system lets the lock go with the process.
    static auto* held = new std::optional<platform::DataFolderLock>;
    // Covers the check and the taking together, so two threads cannot both find the lock missing
    // and try for it.
    std::lock_guard guard(mutex);
    if (held->has_value()) return {};
    auto folder = platform::app_local_data();
    if (!folder) return std::unexpected("Falha ao reservar a pasta de dados do launcher: " + folder.error());
    auto taken = platform::DataFolderLock::try_take(*folder);
    if (!taken) return std::unexpected("Falha ao reservar " + platform::in_quotes(*folder) + ": " + taken.error());
    // An error above means the attempt itself failed; an empty value here means another process
    // holds the folder. Neither fills held, so a later call tries again.
    if (!*taken) {
        return std::unexpected("Falha ao reservar " + platform::in_quotes(*folder) +
                               ": outro processo do Lunvar Launcher está gravando nesta pasta; aguarde ele terminar "
                               "e tente novamente");
    }
    *held = std::move(**taken);
    return {};
}

}  // namespace lunvar::install
