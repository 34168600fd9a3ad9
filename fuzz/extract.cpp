// extract_zip, and the launcher installer's unpacking (the same extractor with Windows's name
// rules), over arbitrary archive bytes in a private sandbox: whatever the bytes, each answers
// success or one of its texts, nothing ever appears outside its destination folder and no link
// is ever made. Input: the archive file.
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "check.hpp"
#include "install/commands.hpp"
#include "update/installer_archive.hpp"

namespace fs = std::filesystem;

namespace {

struct Sandbox {
    fs::path root;
    fs::path archive;
    fs::path dest;
    fs::path installer_dest;

    Sandbox() {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/lunvar-fuzz-XXXXXX";
        FUZZ_CHECK(mkdtemp(pattern.data()) != nullptr);
        root = pattern;
        archive = root / "game.zip";
        // Deep enough that a name climbing a few levels would still land inside the sandbox,
        // where the walk below sees it.
        dest = root / "l1" / "l2" / "l3" / "l4" / "cliente";
        installer_dest = root / "l1" / "l2" / "l3" / "l4" / "installer";
        // A zip bomb would only fill the disk; cap every file this process writes instead, so
        // that such input ends in a write fault rather than a stalled run.
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit cap{256 * 1024, 256 * 1024};
        setrlimit(RLIMIT_FSIZE, &cap);
        std::atexit([] { fs::remove_all(instance().root); });
    }

    static Sandbox& instance() {
        static Sandbox sandbox;
        return sandbox;
    }
};

bool starts_with(const fs::path& path, const fs::path& prefix) {
    auto p = path.begin();
    for (auto q = prefix.begin(); q != prefix.end(); ++q, ++p) {
        if (p == path.end() || *p != *q) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 64 * 1024) return 0;
    const Sandbox& box = Sandbox::instance();
    std::error_code ignored;
    fs::remove_all(box.root / "l1", ignored);
    {
        std::ofstream out(box.archive, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
        FUZZ_CHECK(out.good());
    }

    const auto result = lunvar::install::extract_zip(box.archive.string(), box.dest.string());
    if (result) {
        FUZZ_CHECK(result->is_null());
    } else {
        FUZZ_CHECK(!result.error().empty());
    }
    fs::create_directories(box.installer_dest, ignored);
    const auto unpacked = lunvar::update::unpack_archive(box.archive, box.installer_dest);
    if (!unpacked) FUZZ_CHECK(unpacked.error().starts_with("Arquivo ZIP do instalador inválido: "));
    // An archive the game extractor takes whole, the installer's takes whole too, unless a name
    // only Windows refuses made the difference.
    if (result && !unpacked) FUZZ_CHECK(unpacked.error().find("Entrada ZIP insegura detectada") != std::string::npos);

    // The archive stays; everything else in the sandbox lies inside the destination.
    FUZZ_CHECK(fs::is_regular_file(fs::symlink_status(box.archive)));
    FUZZ_CHECK(fs::file_size(box.archive) == size);
    for (auto it = fs::recursive_directory_iterator(box.root, ignored); it != fs::recursive_directory_iterator();
         it.increment(ignored)) {
        const fs::path& path = it->path();
        FUZZ_CHECK(!it->is_symlink());
        if (path == box.archive) continue;
        // l1, l1/l2, ... made as parents
        const bool on_the_way = starts_with(box.dest, path) || starts_with(box.installer_dest, path);
        FUZZ_CHECK(on_the_way || starts_with(path, box.dest) || starts_with(path, box.installer_dest));
        if (on_the_way) FUZZ_CHECK(it->is_directory());
    }
    fs::remove_all(box.root / "l1", ignored);
    return 0;
}
