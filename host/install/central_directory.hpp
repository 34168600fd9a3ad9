// A second reading of a ZIP archive's central directory, our own, beside libzip's: it sees what
// libzip hides (libzip shows a NUL inside a name as a blank, which would let "a\0b" pass the
// safe-name check as "a b"), and an archive that reads one way to us and another way to libzip
// (an archive comment holding a decoy end record, say) is refused instead of trusted.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "platform/files.hpp"

namespace lunvar::install {

// One central-directory record as stored.
struct DirectoryRecord {
    // The name that forms the path, NULs included: a valid Info-ZIP Unicode path, else the stored name.
    std::string path_name;
    bool path_name_has_nul = false;
    std::uint16_t method = 0;
    std::uint32_t crc = 0;
    std::uint64_t compressed_size = 0;
    std::uint64_t size = 0;
    std::uint64_t local_offset = 0;
};

// Every record in central-directory order. The end record is the one whose comment reaches the end
// of the file exactly (the last such), else the last signature found, as readers commonly take it;
// ZIP64 sizes and offsets are read from the ZIP64 records. Fails when the directory cannot be walked.
// `directory_start`, when given, receives the offset at which the central directory begins.
[[nodiscard]] std::expected<std::vector<DirectoryRecord>, std::string> read_central_directory(
    platform::File& archive, std::uint64_t* directory_start = nullptr);

}  // namespace lunvar::install
