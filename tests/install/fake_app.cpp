/*
 * Backs the application handle for tests: emissions are appended under a lock or fail with the set
 * text, and a process exit aborts instead.
 */
#include "fake_app.hpp"

#include <cstdlib>

#include "support/https_server.hpp"

namespace lunvar::test {

std::expected<void, std::string> RecordingEvents::emit(std::string_view event, Json payload) {
    std::lock_guard lock(m_mutex);
    if (refuse) return std::unexpected(*refuse);
    events.push_back({std::string(event), std::move(payload)});
    return {};
}

void NoShell::exit_process(int) { std::abort(); }

FakeApp::FakeApp() { settings.ca_pem = test_ca().ca_pem_text; }

}  // namespace lunvar::test
