// A release whose installer arrives inside a ZIP archive: the archive is unpacked from
// memory into the installation's temporary folder and the installer is picked from it.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>

namespace lunvar::update {

// Unpacks `archive` into `folder` (which exists). Entry names that would leave the folder
// (absolute, with "..", with a drive) make the whole archive invalid.
[[nodiscard]] std::expected<void, std::string> unpack_archive(std::span<const std::uint8_t> archive,
                                                              const std::filesystem::path& folder);

// The first file directly in `folder`, in the order Windows lists it (by name, letters
// compared in capitals), whose extension is "exe" or "msi" (any case).
[[nodiscard]] std::expected<std::filesystem::path, std::string> find_installer(const std::filesystem::path& folder);

}  // namespace lunvar::update
