// Signing keys and signatures made with Debian's minisign at test time, and the recording
// event sink and shell that the updater's hand-over talks to.
#pragma once

#include <filesystem>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "context.hpp"

namespace lunvar::test {

struct SigningKey {
    std::filesystem::path public_file;
    std::filesystem::path secret_file;
    std::string public_text;    // the two-line minisign public-key file
    std::string public_base64;  // the form the updater's key setting takes
};

// A new unencrypted key pair in `dir` (minisign -G -W).
SigningKey make_signing_key(const std::filesystem::path& dir, const std::string& name);

// The running launcher's version (CMake's project version), and the releases just above it (the
// patch number one up) and just below it that the tests publish, so that no test types it.
std::string running_version();
std::string newer_version();
std::string older_version();

struct SignOptions {
    bool legacy = false;  // -l: Ed25519 over the data itself instead of its BLAKE2b-512 digest
    // What the publishing tool writes for the newer release of the Linux launcher, the release
    // most tests publish.
    std::string trusted_comment = "LunvarLauncher " + newer_version() + " linux-x86_64";
};

// Signs `file` and returns the text of the signature file.
std::string sign_file(const SigningKey& key, const std::filesystem::path& file, const SignOptions& options = {});

std::string to_base64(std::string_view bytes);
std::string from_base64(std::string_view text);

class RecordingEvents final : public EventSink {
public:
    std::expected<void, std::string> emit(std::string_view event, Json payload) override {
        std::lock_guard lock(m_mutex);
        m_events.emplace_back(std::string(event), std::move(payload));
        return {};
    }
    std::vector<std::pair<std::string, Json>> events() {
        std::lock_guard lock(m_mutex);
        return m_events;
    }

private:
    std::mutex m_mutex;
    std::vector<std::pair<std::string, Json>> m_events;
};

// Thrown by RecordingShell::exit_process so a test sees the exit instead of suffering it.
struct ExitRequested {
    int code;
};

class RecordingShell final : public ShellControl {
public:
    void cleanup_before_exit() override { ++cleanups; }
    [[noreturn]] void exit_process(int code) override { throw ExitRequested{code}; }
    int cleanups = 0;
};

// Waits for a file that another process writes (a bound against hanging, not a timing check);
// false if it never appears.
bool wait_for_file(const std::filesystem::path& path);

// Every path below `dir`, relative, sorted: what a call left on disk.
std::vector<std::string> list_tree(const std::filesystem::path& dir);

}  // namespace lunvar::test
