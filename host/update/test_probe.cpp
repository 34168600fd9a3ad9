// The self-update's test probes (see test_probe.hpp); built only with LUNVAR_TEST_HOOKS.
#include "update/test_probe.hpp"

#include <chrono>
#include <thread>

#include "platform/environment.hpp"
#include "platform/files.hpp"
#include "platform/paths.hpp"

namespace lunvar::update::test_probe {

void before_installer_rename(const std::filesystem::path& download) {
    const auto probe = platform::environment_text("LUNVAR_TEST_INSTALLER_PROBE");
    // Unset or empty means no test is watching, so the update goes on without a wait.
    if (!probe || probe->empty()) return;
    const auto report = platform::path_from_utf8(*probe);
    // Written atomically so that the test never reads half a path. If the write fails, waiting
    // would be pointless.
    if (!platform::write_file_atomically(report, platform::path_to_utf8(download))) return;
    auto go = report;
    // Appends to the whole name: "probe.txt" becomes "probe.txt.go".
    go += ".go";
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!platform::path_kind(go) && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

}  // namespace lunvar::update::test_probe
