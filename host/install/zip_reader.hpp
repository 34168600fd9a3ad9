// One libzip handle over an open archive file, read through a buffer of its own, with the
// launcher's forms of libzip's error texts. libzip handles are not thread-safe: each thread that
// reads entry data opens its own reader over the shared file (positional reads need no lock).
#pragma once

#include <zip.h>

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "install/central_directory.hpp"
#include "platform/files.hpp"

namespace lunvar::install {

class ZipReader {
public:
    // Reads the archive's directory. Fails with the reader's description ("invalid Zip archive:
    // ...", "i/o error: ...").
    [[nodiscard]] static std::expected<std::unique_ptr<ZipReader>, std::string> open(platform::File& file,
                                                                                     std::uint64_t size);
    ~ZipReader();
    ZipReader(const ZipReader&) = delete;
    ZipReader& operator=(const ZipReader&) = delete;

    [[nodiscard]] zip_t* archive() const { return m_archive; }
    // The launcher's text for the handle's last error, for an entry's last error, or for a code.
    [[nodiscard]] std::string describe_last() const;
    [[nodiscard]] std::string describe(zip_file_t* entry) const;
    [[nodiscard]] std::string describe_code(int code) const;
    // The file layer's text of the last failed read, if any.
    [[nodiscard]] const std::string& io_error() const;

private:
    struct Source;
    ZipReader();
    std::unique_ptr<Source> m_source;
    zip_t* m_archive = nullptr;
};

struct EntryDeleter {
    void operator()(zip_file_t* f) const { zip_fclose(f); }
};
using EntryHandle = std::unique_ptr<zip_file_t, EntryDeleter>;

// The launcher's text for a libzip error code, when no read of the file has failed.
[[nodiscard]] std::string describe_zip_code(int code);

// Whether libzip read entry `index` from the same record as our own reading did.
[[nodiscard]] bool same_record(zip_t* archive, zip_uint64_t index, const DirectoryRecord& ours);

// The first fault of our own reading of the directory against libzip's, or nothing when both
// readings name the same records (which are then left in `records`).
[[nodiscard]] std::optional<std::string> directory_disagreement(platform::File& file, zip_t* archive,
                                                                std::vector<DirectoryRecord>& records);

}  // namespace lunvar::install
