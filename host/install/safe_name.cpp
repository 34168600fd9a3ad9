#include "install/safe_name.hpp"

#include <array>
#include <cctype>

namespace lunvar::install {

namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

bool is_reserved_device_name(std::string_view component) {
    // Windows looks at the part before the first dot, with trailing blanks dropped: "CON",
    // "con.txt", "CON .log" and "Con." all name the console.
    std::string_view base = component.substr(0, component.find('.'));
    while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
    static constexpr std::array<std::string_view, 6> kPlain{"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
    for (auto reserved : kPlain) {
        if (iequals(base, reserved)) return true;
    }
    if (base.size() < 4 || !(iequals(base.substr(0, 3), "COM") || iequals(base.substr(0, 3), "LPT"))) return false;
    // COM0-COM9 and LPT0-LPT9, and the superscript digits one to three, which Windows also takes
    // for those ports.
    const auto number = base.substr(3);
    if (number.size() == 1) return number[0] >= '0' && number[0] <= '9';
    return number == "\u00b9" || number == "\u00b2" || number == "\u00b3";
}

bool lands_elsewhere_on_windows(std::string_view component) {
    if (component == "." || component == "..") return false;
    if (component.find(':') != std::string_view::npos) return true;
    if (component.back() == '.' || component.back() == ' ') return true;
    return is_reserved_device_name(component);
}

}  // namespace

bool is_safe_entry_name(std::string_view name, NameRules rules) {
    if (name.find('\0') != std::string_view::npos) return false;
    if (name.size() >= 2 && std::isalpha(static_cast<unsigned char>(name[0])) && name[1] == ':') return false;
    // Rooted names, UNC shares ("\\server\share") and device or verbatim prefixes ("\\?\", "\\.\")
    // all begin with a separator.
    if (!name.empty() && is_separator(name[0])) return false;

    int depth = 0;
    std::size_t start = 0;
    while (start <= name.size()) {
        std::size_t end = start;
        while (end < name.size() && !is_separator(name[end])) ++end;
        const std::string_view component = name.substr(start, end - start);
        if (!component.empty()) {
            if (component == "..") {
                if (--depth < 0) return false;
            } else if (component != ".") {
                ++depth;
            }
            if (rules.windows && lands_elsewhere_on_windows(component)) return false;
        }
        start = end + 1;
    }
    return true;
}

bool is_directory_entry(std::string_view name) { return !name.empty() && is_separator(name.back()); }

std::string entry_target(std::string_view dest, std::string_view name, char separator) {
    std::string target(dest);
    // An empty destination means the current folder, never the root.
    if (!target.empty() && !is_separator(target.back())) target += separator;
    if (separator == '/') {
        for (char c : name) target += (c == '\\') ? '/' : c;
    } else {
        target += name;
    }
    return target;
}

std::string parent_of_target(std::string_view target) {
    std::size_t end = target.size();
    while (end > 0 && is_separator(target[end - 1])) --end;  // a trailing separator is not a component
    while (end > 0 && !is_separator(target[end - 1])) --end;
    while (end > 1 && is_separator(target[end - 1])) --end;
    return std::string(target.substr(0, end));
}

}  // namespace lunvar::install
