// Runs one installation command on real data and prints its wall time in seconds, for
// bench/install.sh to set beside curl, bsdtar, unzip and rm on the same data.
//   bench_install download URL DEST SHA256 CA_PEM
//   bench_install extract ZIP DEST
//   bench_install remove PATH
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>

#include "install/commands.hpp"

namespace {

// Counts the progress events instead of sending them to a page.
class CountingEvents final : public lunvar::EventSink {
public:
    std::expected<void, std::string> emit(std::string_view, lunvar::Json payload) override {
        // Serialise as the bridge would, so the per-piece cost of an event is in the figure.
        m_bytes += payload.dump().size();
        ++m_count;
        return {};
    }
    std::atomic<std::uint64_t> m_count{0};
    std::atomic<std::uint64_t> m_bytes{0};
};

class NoShell final : public lunvar::ShellControl {
public:
    void cleanup_before_exit() override {}
    [[noreturn]] void exit_process(int code) override { std::exit(code); }
};

std::string read_all(const char* path) {
    std::string text;
    if (FILE* f = std::fopen(path, "rb")) {
        char buffer[4096];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
        std::fclose(f);
    }
    return text;
}

int usage() {
    std::fprintf(stderr, "usage: bench_install download URL DEST SHA256 CA_PEM | extract ZIP DEST | remove PATH\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return usage();
    const std::string what = argv[1];
    CountingEvents events;
    lunvar::RuntimeSettings settings;
    NoShell shell;
    const lunvar::AppHandle app{events, settings, shell};

    const auto start = std::chrono::steady_clock::now();
    lunvar::CommandResult result;
    if (what == "download" && argc == 6) {
        settings.ca_pem = read_all(argv[5]);
        result = lunvar::install::download_game_update(app, argv[2], argv[3], argv[4]);
    } else if (what == "extract" && argc == 4) {
        result = lunvar::install::extract_zip(argv[2], argv[3]);
    } else if (what == "remove" && argc == 3) {
        result = lunvar::install::delete_game_folder(argv[2]);
    } else {
        return usage();
    }
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    if (!result) {
        std::fprintf(stderr, "%s\n", result.error().c_str());
        return 1;
    }
    std::printf("%.6f\n", elapsed.count());
    if (events.m_count > 0) {
        std::fprintf(stderr, "%llu progress events\n", static_cast<unsigned long long>(events.m_count.load()));
    }
    return 0;
}
