// The digest's case folding and the lossy reading of names now live in the text module; these
// names stay for the download code until it includes that module itself.
#pragma once

#include "text/text.hpp"

namespace lunvar::install {

using text::unicode_lower;
using text::utf8_lossy;

}  // namespace lunvar::install
