// A build without the page (LUNVAR_BUILD_UI=OFF, no window): lunvar-cli's page table is empty.
#include "embedded.hpp"

namespace lunvar {

std::span<const EmbeddedFile> page_files() { return {}; }

}  // namespace lunvar
