// The content type the page's files are served with.
#pragma once

#include <string_view>

namespace lunvar::config {

// Content type of an embedded file, by its extension.
std::string_view content_type_for(std::string_view path);

}  // namespace lunvar::config
