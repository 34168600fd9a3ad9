// Which embedded file answers a request of the page; the shell core serves what it finds.
#pragma once

#include <span>
#include <string_view>

#include "embedded.hpp"

namespace lunvar::shell {

// Finds the file that answers a request path: the path, then path + ".html", then
// path + "/index.html", and otherwise "index.html". Null only when the table has no page at all.
const EmbeddedFile* find_page_file(std::span<const EmbeddedFile> files, std::string_view request_path);

}  // namespace lunvar::shell
