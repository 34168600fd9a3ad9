// Times the updater's minisign verification of one file already held in memory.
// Usage: bench_minisign_verify FILE SIGNATURE_FILE PUBLIC_KEY_FILE RUNS
// Prints one line per run: the wall-clock seconds that verify_release took, then the CPU
// seconds this thread spent in it (the steadier figure on a shared machine).
#include <time.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "update/base64.hpp"
#include "update/minisign.hpp"

namespace {

std::string slurp(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string base64_of(const std::string& text) {
    return lunvar::update::base64_encode({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s FILE SIGNATURE_FILE PUBLIC_KEY_FILE RUNS\n", argv[0]);
        return 2;
    }
    const std::string data = slurp(argv[1]);
    const std::vector<std::uint8_t> bytes(data.begin(), data.end());
    const std::string signature = base64_of(slurp(argv[2]));
    const std::string key = base64_of(slurp(argv[3]));
    const int runs = std::stoi(argv[4]);
    const auto cpu_now = [] {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
    };
    for (int i = 0; i < runs; ++i) {
        const double cpu_start = cpu_now();
        const auto start = std::chrono::steady_clock::now();
        const auto ok = lunvar::update::verify_release(key, signature, bytes);
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        const double cpu = cpu_now() - cpu_start;
        if (!ok) {
            std::fprintf(stderr, "verification failed: %s\n", ok.error().c_str());
            return 1;
        }
        std::printf("%.6f %.6f\n", took.count(), cpu);
    }
    return 0;
}
