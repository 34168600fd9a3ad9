// The names of the kernel objects behind a data folder's launcher lock on Windows: the mutex
// ("instance") and the shared record of its window ("window"), in the session's namespace.
#pragma once

#include <filesystem>
#include <string>

namespace lunvar::platform {

[[nodiscard]] std::wstring instance_object_name(const std::filesystem::path& folder, const wchar_t* kind);

}  // namespace lunvar::platform
