// extract_zip: every entry of the archive, in central-directory order, written below destPath;
// the first unsafe name or fault ends the command.
#include <zip.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <thread>
#include <unordered_set>

#include "install/central_directory.hpp"
#include "install/commands.hpp"
#include "install/extract.hpp"
#include "install/progress.hpp"
#include "install/safe_name.hpp"
#include "install/text_case.hpp"
#include "platform/exec_mode.hpp"
#include "platform/files.hpp"
#include "platform/folders.hpp"

namespace lunvar::install {

namespace {

// Reads of the archive and copies of entry data go through fixed buffers of 64 KiB rather than
// the 8 KiB that bounds memory in principle: measured here, 8 KiB buffers cost about twice the
// system time in small reads and writes, and 256 KiB ones about as much (each copy then falls
// out of the CPU cache), while memory stays fixed at a few hundred KiB whatever the archive.
constexpr std::size_t kReadBuffer = 64 * 1024;
constexpr std::size_t kCopyBuffer = 64 * 1024;

// The archive file as a libzip source, read through one buffer.
struct ArchiveSource {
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
        auto& s = *static_cast<ArchiveSource*>(user);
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

struct ArchiveDeleter {
    void operator()(zip_t* z) const { zip_discard(z); }
};
struct EntryDeleter {
    void operator()(zip_file_t* f) const { zip_fclose(f); }
};

const std::string kUnsupported = "unsupported Zip archive: ";

// The ZIP reader's description of a libzip error, in the launcher's forms.
std::string describe(zip_error_t* error, const ArchiveSource& source) {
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
            return "i/o error: " + (source.io_error.empty() ? std::string(zip_error_strerror(error)) : source.io_error);
        default:
            return "invalid Zip archive: " + std::string(zip_error_strerror(error));
    }
}

std::string describe_code(int code, const ArchiveSource& source) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    auto text = describe(&error, source);
    zip_error_fini(&error);
    return text;
}

// Whether libzip read entry `index` from the same record as our own reading did. libzip does not
// show where a record lies, so every field it does show is compared: the name (the Unicode path
// where one applies, as libzip takes it too; libzip shows a NUL as a blank), the CRC-32 and both
// sizes.
bool same_record(zip_t* archive, zip_uint64_t index, const DirectoryRecord& ours) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(archive, index, ZIP_FL_ENC_RAW, &st) != 0) return true;  // the entry's own fault, reported below
    if ((st.valid & ZIP_STAT_CRC) && st.crc != ours.crc) return false;
    if ((st.valid & ZIP_STAT_SIZE) && st.size != ours.size) return false;
    if ((st.valid & ZIP_STAT_COMP_SIZE) && st.comp_size != ours.compressed_size) return false;
    // A name holding a NUL is refused by its own rule whatever libzip makes of it (a blank, or
    // the stored name in place of such a Unicode path).
    if (ours.path_name_has_nul || (st.valid & ZIP_STAT_NAME) == 0) return true;
    return std::string_view(st.name) == ours.path_name;
}

// The first fault of our own reading of the directory against libzip's, or nothing when both
// readings name the same records.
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

constexpr std::string_view kExtractEvent = "game-extract-progress";
// About one notice per drawn frame: the page has no use for more.
constexpr std::chrono::milliseconds kExtractNoticeGap{16};

const std::string kLongerThanRecorded = "invalid Zip archive: entry data longer than its recorded size";

}  // namespace

CommandResult extract_zip(std::string_view zip_path, std::string_view dest_path) {
    return extract_archive(zip_path, dest_path, NameRules{.windows = platform::has_windows_name_rules()});
}

CommandResult extract_zip(const AppHandle& app, std::string_view zip_path, std::string_view dest_path) {
    ProgressPacer pacer(kExtractNoticeGap);
    const auto notify = [&](std::uint64_t written, std::uint64_t total) {
        const auto wait = pacer.decide(written, total, ProgressPacer::Clock::now());
        if (!wait) return;
        if (*wait > ProgressPacer::Clock::duration::zero()) std::this_thread::sleep_for(*wait);
        // The notices only show the way; the unpacking does not depend on the page hearing them.
        (void)app.events.emit(kExtractEvent, extract_payload(written, total));
        pacer.sent(written, total, ProgressPacer::Clock::now());
    };
    return extract_archive(zip_path, dest_path, NameRules{.windows = platform::has_windows_name_rules()}, notify);
}

CommandResult extract_archive(std::string_view zip_path, std::string_view dest_path, NameRules rules,
                              const ExtractProgress& progress) {
    // A destination cut short at a NUL would unpack somewhere else than where it was asked to.
    if (dest_path.find('\0') != std::string_view::npos) {
        return std::unexpected("Falha ao criar diretório '" + utf8_lossy(dest_path) +
                               "': " + std::string(platform::kNulInPathText));
    }
    auto file = platform::File::open_for_read(platform::path_from_utf8(zip_path));
    if (!file) return std::unexpected("Não foi possível abrir '" + std::string(zip_path) + "': " + file.error());

    ArchiveSource source;
    source.file = &*file;
    source.buffer.resize(kReadBuffer);
    zip_error_init(&source.error);
    const auto invalid = [](const std::string& error) { return std::unexpected("Arquivo ZIP inválido: " + error); };
    auto size = file->size();
    if (!size) return invalid("i/o error: " + size.error());
    source.size = *size;
    // libzip takes an empty file for an empty archive; it is no archive at all.
    if (source.size == 0) return invalid(describe_code(ZIP_ER_NOZIP, source));

    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* raw_source = zip_source_function_create(&ArchiveSource::callback, &source, &error);
    if (raw_source == nullptr) return invalid(describe(&error, source));
    std::unique_ptr<zip_t, ArchiveDeleter> archive(zip_open_from_source(raw_source, ZIP_RDONLY, &error));
    if (!archive) {
        zip_source_free(raw_source);
        auto text = describe(&error, source);
        zip_error_fini(&error);
        return invalid(text);
    }
    // The check for NULs in names, and every later step, must see the records libzip extracts:
    // an archive that two readers read differently is refused whole.
    std::vector<DirectoryRecord> records;
    if (auto disagreement = directory_disagreement(*file, archive.get(), records)) return invalid(*disagreement);

    const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    // What the entries hold: every entry but a folder writes its recorded size, no more.
    std::uint64_t total = 0;
    for (zip_int64_t i = 0; i < count; ++i) {
        const char* name = zip_get_name(archive.get(), static_cast<zip_uint64_t>(i), ZIP_FL_ENC_STRICT);
        if (name != nullptr && !is_directory_entry(name)) total += records[static_cast<std::size_t>(i)].size;
    }
    std::uint64_t written = 0;
    const auto report = [&](std::uint64_t done, std::uint64_t of) {
        if (progress) progress(done, of);
    };
    report(0, total);
    const char separator = platform::native_separator();
    std::unordered_set<std::string> made_folders;  // folders this call has already made
    std::vector<std::uint8_t> copy(kCopyBuffer);

    for (zip_int64_t i = 0; i < count; ++i) {
        const auto index = static_cast<zip_uint64_t>(i);
        const std::string at = std::to_string(i);
        const auto entry_error = [&](const std::string& text) {
            return std::unexpected("Erro ao ler entrada ZIP [" + at + "]: " + text);
        };

        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(archive.get(), index, ZIP_FL_ENC_STRICT, &st) != 0) {
            return entry_error(describe(zip_get_error(archive.get()), source));
        }
        // Only stored and Deflate data is read, and nothing encrypted; refuse the rest when the
        // entry is opened, before its name is even looked at.
        if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE) {
            return entry_error(describe_code(ZIP_ER_NOPASSWD, source));
        }
        if ((st.valid & ZIP_STAT_COMP_METHOD) && st.comp_method != ZIP_CM_STORE && st.comp_method != ZIP_CM_DEFLATE) {
            return entry_error(describe_code(ZIP_ER_COMPNOTSUPP, source));
        }
        std::unique_ptr<zip_file_t, EntryDeleter> entry(zip_fopen_index(archive.get(), index, 0));
        if (!entry) return entry_error(describe(zip_get_error(archive.get()), source));

        const char* decoded = zip_get_name(archive.get(), index, ZIP_FL_ENC_STRICT);
        if (decoded == nullptr) return entry_error(describe(zip_get_error(archive.get()), source));
        std::string name(decoded);
        // libzip shows a NUL in a name as a blank; put it back so that the check below sees it.
        const bool has_nul = records[index].path_name_has_nul;
        if (has_nul || !is_safe_entry_name(name, rules)) {
            return std::unexpected("Entrada ZIP insegura detectada (índice " + at + "): '" + utf8_lossy(name) + "'");
        }

        const std::string target = entry_target(dest_path, name, separator);
        if (is_directory_entry(name)) {
            if (auto made = platform::create_folders(platform::path_from_utf8(target)); !made) {
                return std::unexpected("Falha ao criar diretório '" + utf8_lossy(target) + "': " + made.error());
            }
            made_folders.insert(target);
            continue;
        }

        const std::string parent = parent_of_target(target);
        if (!parent.empty() && !made_folders.contains(parent)) {
            if (auto made = platform::create_folders(platform::path_from_utf8(parent)); !made) {
                return std::unexpected("Falha ao criar diretório pai '" + utf8_lossy(parent) + "': " + made.error());
            }
            made_folders.insert(parent);
        }
        auto out = platform::File::create_for_write(platform::path_from_utf8(target));
        if (!out) return std::unexpected("Falha ao criar '" + utf8_lossy(target) + "': " + out.error());
        // No more than the recorded size is ever written: compressed data that inflates past it
        // (a few bytes declared, gigabytes produced) is refused once the recorded size is full.
        const std::uint64_t recorded = records[index].size;
        std::uint64_t copied = 0;
        for (;;) {
            const zip_int64_t n = zip_fread(entry.get(), copy.data(), copy.size());
            if (n < 0) {
                return std::unexpected("Falha ao gravar '" + utf8_lossy(target) +
                                       "': " + describe(zip_file_get_error(entry.get()), source));
            }
            if (n == 0) break;
            const auto got = static_cast<std::uint64_t>(n);
            const auto room = recorded - copied;
            if (auto written = out->write_all({copy.data(), static_cast<std::size_t>(std::min(got, room))}); !written) {
                return std::unexpected("Falha ao gravar '" + utf8_lossy(target) + "': " + written.error());
            }
            if (got > room)
                return std::unexpected("Falha ao gravar '" + utf8_lossy(target) + "': " + kLongerThanRecorded);
            copied += got;
            written += got;
            report(written, total);
        }
        if (auto closed = out->close(); !closed) {
            return std::unexpected("Falha ao gravar '" + utf8_lossy(target) + "': " + closed.error());
        }
        // An archive made on a Unix system keeps the program's mode bits; without them the
        // unpacked client could not be started where the system has an executable bit.
        zip_uint8_t opsys = 0;
        zip_uint32_t attributes = 0;
        if (zip_file_get_external_attributes(archive.get(), index, 0, &opsys, &attributes) == 0 &&
            opsys == ZIP_OPSYS_UNIX && ((attributes >> 16) & 0111) != 0) {
            if (auto marked = platform::make_executable(platform::path_from_utf8(target)); !marked) {
                return std::unexpected("Falha ao gravar '" + utf8_lossy(target) + "': " + marked.error());
            }
        }
    }
    // The bar ends full: what was written is all there is, even from an archive whose entries
    // came out shorter than recorded.
    report(written, written);
    return Json(nullptr);
}

}  // namespace lunvar::install
