// An application handle for calling the installation commands directly: events are recorded
// (or refused), settings trust the test CA.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "context.hpp"

namespace lunvar::test {

class RecordingEvents final : public EventSink {
public:
    std::expected<void, std::string> emit(std::string_view event, Json payload) override;

    struct Event {
        std::string name;
        Json payload;
    };
    std::vector<Event> events;
    // When set, every emission fails with this text.
    std::optional<std::string> refuse;

private:
    std::mutex m_mutex;
};

class NoShell final : public ShellControl {
public:
    void cleanup_before_exit() override {}
    [[noreturn]] void exit_process(int) override;
};

struct FakeApp {
    FakeApp();
    RecordingEvents events;
    RuntimeSettings settings;
    NoShell shell;
    AppHandle handle{events, settings, shell};
};

}  // namespace lunvar::test
