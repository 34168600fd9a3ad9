/*
 * Helpers for tests: temporary folders that live as long as their TempDir object, paths taken from
 * the environment, whole-file reads and writes, and shell commands with quoting.
 */
#include "support/support.hpp"

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#ifndef _WIN32
#include <sys/wait.h>
#endif

namespace lunvar::test {

TempDir::TempDir() {
    std::random_device rd;
    const auto base = std::filesystem::temp_directory_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        auto candidate = base / ("lunvar-test-" + std::to_string(rd()));
        // False means the name is already taken, so another is tried; other errors throw.
        if (std::filesystem::create_directory(candidate)) {
            m_path = candidate;
            return;
        }
    }
    throw std::runtime_error("cannot create a temporary folder");
}

TempDir::~TempDir() {
    std::error_code ec;
    // Tests may leave read-only files behind; make them removable first.
    for (auto it = std::filesystem::recursive_directory_iterator(m_path, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        // Done before the iterator moves on, so that a folder without read permission can be
        // entered by the next increment. With nofollow, a link's target outside the folder keeps
        // its permissions.
        std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add | std::filesystem::perm_options::nofollow, ec);
    }
    std::filesystem::remove_all(m_path, ec);
}

static std::filesystem::path env_path(const char* name, const char* fallback) {
    const char* value = std::getenv(name);
    // A variable set to nothing gives an empty path, not the fallback.
    return value ? std::filesystem::path(value) : std::filesystem::path(fallback);
}

std::filesystem::path data_dir() { return env_path("LUNVAR_TEST_DATA", "tests/data"); }
std::filesystem::path build_dir() { return env_path("LUNVAR_BUILD_DIR", "build"); }

std::string read_file(const std::filesystem::path& path) {
    // A file that cannot be opened reads as "", the same as an empty one.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void write_file(const std::filesystem::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string shell_quote(const std::string& text) {
    std::string out = "'";
    // A quote closes the string, adds an escaped quote and reopens it: it's becomes 'it'\''s'.
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

int run_shell(const std::string& command) {
    const int status = std::system(command.c_str());
#ifdef _WIN32
    return status;  // the command processor's exit code itself
#else
    // Exit code 3 gives 3; a shell ended by a signal, or one that could not be started, gives -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
}

}  // namespace lunvar::test
