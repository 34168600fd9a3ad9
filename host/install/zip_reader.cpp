// libzip over the launcher's own file layer, and libzip's errors in the launcher's words.
#include "install/zip_reader.hpp"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace lunvar::install {

namespace {

// Reads of the archive go through a fixed buffer of 64 KiB rather than the 8 KiB that bounds
// memory in principle: measured here, 8 KiB buffers cost about twice the system time in small
// reads, while memory stays fixed at a few hundred KiB per reader whatever the archive.
constexpr std::size_t kReadBuffer = 64 * 1024;

const std::string kUnsupported = "unsupported Zip archive: ";

std::string describe_error(zip_error_t* error, std::string_view io_error) {
    switch (zip_error_code_zip(error)) {
        case ZIP_ER_COMPNOTSUPP:
            return kUnsupported + "Compression method not supported";
        case ZIP_ER_ENCRNOTSUPP:
        case ZIP_ER_NOPASSWD:
            return kUnsupported + "Password required to decrypt file";
        case ZIP_ER_WRONGPASSWD:
            return "The password provided is incorrect";
        case ZIP_ER_MULTIDISK:
            return kUnsupported + "Multi-disk archives not supported";
        case ZIP_ER_CRC:
            return "Invalid checksum";
        case ZIP_ER_ZLIB:
        case ZIP_ER_COMPRESSED_DATA:
            return "corrupt deflate stream";
        case ZIP_ER_NOENT:
            return "specified file not found in archive";
        case ZIP_ER_READ:
        case ZIP_ER_SEEK:
            return "i/o error: " + (io_error.empty() ? std::string(zip_error_strerror(error)) : std::string(io_error));
        default:
            return "invalid Zip archive: " + std::string(zip_error_strerror(error));
    }
}

std::string describe_code_with(int code, std::string_view io_error) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    auto text = describe_error(&error, io_error);
    zip_error_fini(&error);
    return text;
}

}  // namespace

// The archive file as a libzip source, read through one buffer.
struct ZipReader::Source {
    platform::File* file = nullptr;
    std::uint64_t size = 0;
    std::uint64_t position = 0;
    std::vector<std::uint8_t> buffer;
    std::uint64_t buffer_start = 0;
    std::size_t buffer_length = 0;
    zip_error_t error{};
    std::string io_error;  // the file layer's text of the last failed read

    zip_int64_t read(std::uint8_t* out, std::uint64_t wanted) {
        std::uint64_t done = 0;
        while (done < wanted && position < size) {
            if (position >= buffer_start && position < buffer_start + buffer_length) {
                const std::uint64_t offset = position - buffer_start;
                const std::uint64_t n = std::min<std::uint64_t>(wanted - done, buffer_length - offset);
                std::memcpy(out + done, buffer.data() + offset, n);
                done += n;
                position += n;
                continue;
            }
            auto got = file->read_at(position, buffer);
            if (!got) {
                io_error = got.error();
                zip_error_set(&error, ZIP_ER_READ, 0);
                return -1;
            }
            if (*got == 0) break;
            buffer_start = position;
            buffer_length = *got;
        }
        return static_cast<zip_int64_t>(done);
    }

    static zip_int64_t callback(void* user, void* data, zip_uint64_t length, zip_source_cmd_t command) {
        auto& s = *static_cast<Source*>(user);
        switch (command) {
            case ZIP_SOURCE_OPEN:
                s.position = 0;
                return 0;
            case ZIP_SOURCE_READ:
                return s.read(static_cast<std::uint8_t*>(data), length);
            case ZIP_SOURCE_CLOSE:
                return 0;
            case ZIP_SOURCE_STAT: {
                auto* st = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, length, &s.error);
                if (st == nullptr) return -1;
                zip_stat_init(st);
                st->size = s.size;
                st->valid |= ZIP_STAT_SIZE;
                return sizeof(zip_stat_t);
            }
            case ZIP_SOURCE_ERROR:
                return zip_error_to_data(&s.error, data, length);
            case ZIP_SOURCE_SEEK: {
                const zip_int64_t to = zip_source_seek_compute_offset(s.position, s.size, data, length, &s.error);
                if (to < 0) return -1;
                s.position = static_cast<std::uint64_t>(to);
                return 0;
            }
            case ZIP_SOURCE_TELL:
                return static_cast<zip_int64_t>(s.position);
            case ZIP_SOURCE_SUPPORTS:
                return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE,
                                                      ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_SEEK,
                                                      ZIP_SOURCE_TELL, ZIP_SOURCE_SUPPORTS, ZIP_SOURCE_FREE, -1);
            case ZIP_SOURCE_FREE:
                return 0;
            default:
                zip_error_set(&s.error, ZIP_ER_OPNOTSUPP, 0);
                return -1;
        }
    }
};

ZipReader::ZipReader() : m_source(std::make_unique<Source>()) {}

ZipReader::~ZipReader() {
    if (m_archive != nullptr) zip_discard(m_archive);
}

std::expected<std::unique_ptr<ZipReader>, std::string> ZipReader::open(platform::File& file, std::uint64_t size) {
    std::unique_ptr<ZipReader> reader(new ZipReader());
    Source& source = *reader->m_source;
    source.file = &file;
    source.size = size;
    source.buffer.resize(kReadBuffer);
    zip_error_init(&source.error);

    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* raw_source = zip_source_function_create(&Source::callback, &source, &error);
    if (raw_source == nullptr) return std::unexpected(describe_error(&error, source.io_error));
    reader->m_archive = zip_open_from_source(raw_source, ZIP_RDONLY, &error);
    if (reader->m_archive == nullptr) {
        zip_source_free(raw_source);
        auto text = describe_error(&error, source.io_error);
        zip_error_fini(&error);
        return std::unexpected(text);
    }
    return reader;
}

const std::string& ZipReader::io_error() const { return m_source->io_error; }

std::string ZipReader::describe_last() const { return describe_error(zip_get_error(m_archive), m_source->io_error); }

std::string ZipReader::describe(zip_file_t* entry) const {
    return describe_error(zip_file_get_error(entry), m_source->io_error);
}

std::string ZipReader::describe_code(int code) const { return describe_code_with(code, m_source->io_error); }

std::string describe_zip_code(int code) { return describe_code_with(code, {}); }

// libzip does not show where a record lies, so every field it does show is compared: the name
// (the Unicode path where one applies, as libzip takes it too; libzip shows a NUL as a blank),
// the CRC-32 and both sizes.
bool same_record(zip_t* archive, zip_uint64_t index, const DirectoryRecord& ours) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(archive, index, ZIP_FL_ENC_RAW, &st) != 0) return true;  // the entry's own fault, reported later
    if ((st.valid & ZIP_STAT_CRC) && st.crc != ours.crc) return false;
    if ((st.valid & ZIP_STAT_SIZE) && st.size != ours.size) return false;
    if ((st.valid & ZIP_STAT_COMP_SIZE) && st.comp_size != ours.compressed_size) return false;
    // A name holding a NUL is refused by its own rule whatever libzip makes of it (a blank, or
    // the stored name in place of such a Unicode path).
    if (ours.path_name_has_nul || (st.valid & ZIP_STAT_NAME) == 0) return true;
    return std::string_view(st.name) == ours.path_name;
}

std::optional<std::string> directory_disagreement(platform::File& file, zip_t* archive,
                                                  std::vector<DirectoryRecord>& records) {
    auto ours = read_central_directory(file);
    if (!ours) return "invalid Zip archive: " + ours.error();
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    if (count < 0 || static_cast<std::uint64_t>(count) != ours->size()) {
        return std::string("invalid Zip archive: the central directory reads two ways (entry count)");
    }
    for (std::size_t i = 0; i < ours->size(); ++i) {
        if (!same_record(archive, i, (*ours)[i])) {
            return "invalid Zip archive: the central directory reads two ways (entry " + std::to_string(i) + ")";
        }
    }
    records = std::move(*ours);
    return std::nullopt;
}

}  // namespace lunvar::install
