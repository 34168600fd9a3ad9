// The ZIP safe-name rule against an independent lexical walk: a name the rule lets through must
// land inside the destination once joined and normalised, under both the POSIX and the Windows
// reading of separators. Input: the entry name as stored (any bytes).
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "check.hpp"
#include "install/safe_name.hpp"

using namespace lunvar::install;

namespace {

// Where the joined name ends up, by plain lexical normalisation with both separators.
bool stays_inside(std::string_view name) {
    std::string slashed(name);
    for (char& c : slashed) {
        if (c == '\\') c = '/';
    }
    const std::filesystem::path dest = "/dest";
    const auto joined = (dest / std::filesystem::path(slashed)).lexically_normal();
    const auto relative = joined.lexically_relative(dest);
    return !relative.empty() && *relative.begin() != "..";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view name(reinterpret_cast<const char*>(data), size);
    const bool safe = is_safe_entry_name(name, {.windows = false});
    const bool safe_on_windows = is_safe_entry_name(name, {.windows = true});
    // The Windows rules only ever refuse more.
    if (safe_on_windows) FUZZ_CHECK(safe);
    if (!safe) return 0;

    FUZZ_CHECK(name.find('\0') == std::string_view::npos);
    FUZZ_CHECK(name.empty() || (name[0] != '/' && name[0] != '\\'));
    FUZZ_CHECK(!(name.size() >= 2 && name[1] == ':' &&
                 ((name[0] >= 'a' && name[0] <= 'z') || (name[0] >= 'A' && name[0] <= 'Z'))));
    FUZZ_CHECK(name.empty() || stays_inside(name));
    if (safe_on_windows) FUZZ_CHECK(name.find(':') == std::string_view::npos);

    for (const char separator : {'/', '\\'}) {
        const std::string target = entry_target("/dest", name, separator);
        FUZZ_CHECK(target.starts_with("/dest") && target.size() >= 6);
        if (!is_directory_entry(name)) {
            const std::string parent = parent_of_target(target);
            FUZZ_CHECK(target.starts_with(parent));
        }
    }
    return 0;
}
