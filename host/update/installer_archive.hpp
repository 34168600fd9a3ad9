// A release whose installer arrives inside a ZIP archive: the archive is unpacked into the
// installation's temporary folder and the installer is picked from it.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace lunvar::update {

// Unpacks the archive file into `folder` (which exists) with the game extractor itself, its
// safe-name rule taken with Windows's rules wherever it runs (the installer is for Windows): a
// name that would leave the folder or land elsewhere ("sub/D:evil.exe", "setup.exe:stream",
// "CON", "setup.exe."), a NUL in a name, two readings of the directory that disagree, or data
// beyond an entry's recorded size make it fail with the extractor's text after
// "Arquivo ZIP do instalador inválido: ".
[[nodiscard]] std::expected<void, std::string> unpack_archive(const std::filesystem::path& archive,
                                                              const std::filesystem::path& folder);

// The first file directly in `folder`, in the order Windows lists it (by name, letters
// compared in capitals), whose extension is "exe" or "msi" (any case).
[[nodiscard]] std::expected<std::filesystem::path, std::string> find_installer(const std::filesystem::path& folder);

}  // namespace lunvar::update
