// Which ZIP entry names may be extracted, and where they land. Pure functions over text.
#pragma once

#include <string>
#include <string_view>

namespace lunvar::install {

struct NameRules {
    // Also refuse what Windows would not create under the given name: a reserved device name
    // (CON, PRN, AUX, NUL, CONIN$, CONOUT$, COM0-9, LPT0-9 and COM/LPT with a superscript 1, 2
    // or 3, in any case, with or without an extension or trailing blanks), a component ending in
    // a dot or a blank, and a colon (which would name an alternate data stream).
    bool windows = false;
};

// True when the name stays inside the destination: no NUL, no drive prefix, not rooted, and no
// ".." that climbs above the start (separators are "/" and "\").
[[nodiscard]] bool is_safe_entry_name(std::string_view name, NameRules rules);

// A directory entry's name ends in "/" or "\".
[[nodiscard]] bool is_directory_entry(std::string_view name);

// destPath joined with the entry's name: one separator between them unless destPath already ends
// in one; the name is kept as it is, except that where the system's separator is "/" a "\" in the
// name is written as "/" so that it separates there too.
[[nodiscard]] std::string entry_target(std::string_view dest, std::string_view name, char separator);

// The target without its last component (for a file entry, its parent folder).
[[nodiscard]] std::string parent_of_target(std::string_view target);

}  // namespace lunvar::install
