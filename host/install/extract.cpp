// extract_zip: every entry of the archive, in central-directory order, written below destPath;
// the first unsafe name or fault ends the command. The walk over the entries (names, folders, the
// creation of each file) runs on the calling thread in archive order; the entries' data is
// inflated into the created files on a few threads at once (see unpack_pool.hpp).
#include <zip.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "install/central_directory.hpp"
#include "install/commands.hpp"
#include "install/extract.hpp"
#include "install/progress.hpp"
#include "install/safe_name.hpp"
#include "install/space.hpp"
#include "install/unpack_pool.hpp"
#include "install/zip_reader.hpp"
#include "platform/exec_mode.hpp"
#include "platform/files.hpp"
#include "platform/folders.hpp"
#include "text/text.hpp"

namespace lunvar::install {

namespace {

constexpr std::string_view kExtractEvent = "game-extract-progress";
// About one notice per drawn frame: the page has no use for more.
constexpr std::chrono::milliseconds kExtractNoticeGap{16};

// What the walk made for one entry, so that a failure of an earlier entry, met later on another
// thread, can take it back: what is left is then what the serial order would leave.
struct Footprint {
    std::vector<std::filesystem::path> folders;  // made for it, outermost first
    std::optional<std::filesystem::path> file;   // created by it where nothing stood
};

bool absent(const std::filesystem::path& path) {
    std::error_code ec;
    return std::filesystem::symlink_status(path, ec).type() == std::filesystem::file_type::not_found;
}

// Creates the folder and its missing parents, noting in `made` the ones that were missing.
std::expected<void, std::string> create_noted(const std::filesystem::path& folder,
                                              std::vector<std::filesystem::path>& made) {
    const auto first = made.size();
    for (auto p = folder; !p.empty() && absent(p); p = p.parent_path()) {
        made.push_back(p);
        if (p == p.parent_path()) break;
    }
    std::reverse(made.begin() + static_cast<std::ptrdiff_t>(first), made.end());
    return platform::create_folders(folder);
}

// Takes back what entries `from` onwards made, the latest first. Only what they created is
// removed, and a folder only while it is empty.
void take_back(std::vector<Footprint>& footprints, std::size_t from) {
    for (std::size_t i = footprints.size(); i-- > from;) {
        std::error_code ec;
        if (footprints[i].file) (void)platform::remove_file(*footprints[i].file);
        for (auto it = footprints[i].folders.rbegin(); it != footprints[i].folders.rend(); ++it) {
            if (std::filesystem::is_directory(std::filesystem::symlink_status(*it, ec))) {
                std::filesystem::remove(*it, ec);
            }
        }
    }
}

// What the walk over the entries works with, and what it met.
struct EntryWalk {
    zip_t* archive;
    ZipReader& reader;
    const std::vector<DirectoryRecord>& records;
    NameRules rules;
    std::string_view dest_path;
    char separator;
    UnpackPool& pool;
    const std::function<void()>& tick;
    std::unordered_set<std::string> made_folders;  // folders this call has already made
    std::optional<EntryFailure> failure;
};

EntryFailure read_failure(std::size_t i, const std::string& text) {
    return EntryFailure{i, "Erro ao ler entrada ZIP [" + std::to_string(i) + "]: " + text, true};
}

// The entry's name, once its record shows data this reader may read.
std::expected<std::string, EntryFailure> entry_name(EntryWalk& w, std::size_t i) {
    const auto index = static_cast<zip_uint64_t>(i);
    const auto entry_error = [&](const std::string& text) { return read_failure(i, text); };
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(w.archive, index, ZIP_FL_ENC_STRICT, &st) != 0) {
        return std::unexpected(entry_error(w.reader.describe_last()));
    }
    // Only stored and Deflate data is read, and nothing encrypted; refuse the rest when the
    // entry is opened, before its name is even looked at.
    if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE) {
        return std::unexpected(entry_error(w.reader.describe_code(ZIP_ER_NOPASSWD)));
    }
    if ((st.valid & ZIP_STAT_COMP_METHOD) && st.comp_method != ZIP_CM_STORE && st.comp_method != ZIP_CM_DEFLATE) {
        return std::unexpected(entry_error(w.reader.describe_code(ZIP_ER_COMPNOTSUPP)));
    }
    const char* decoded = zip_get_name(w.archive, index, ZIP_FL_ENC_STRICT);
    if (decoded == nullptr) {
        return std::unexpected(entry_error(w.reader.describe_last()));
    }
    return std::string(decoded);
}

// Checks entry `i`, makes its folders and its file, and hands its data to the pool; false once
// the walk must stop (w.failure says why, unless an earlier entry's copy failed).
bool unpack_entry(EntryWalk& w, std::size_t i, Footprint& made) {
    const auto index = static_cast<zip_uint64_t>(i);
    const std::string at = std::to_string(i);
    const auto entry_error = [&](const std::string& text) { return read_failure(i, text); };
    // In the serial order an entry is opened before anything else is done with it; where the
    // walk fails without having opened it, the opening's own failure comes first.
    const auto failed = [&](std::string text) {
        EntryHandle entry(zip_fopen_index(w.archive, index, 0));
        w.failure = entry ? EntryFailure{i, std::move(text), false} : entry_error(w.reader.describe_last());
    };

    auto checked = entry_name(w, i);
    if (!checked) {
        w.failure = std::move(checked.error());
        return false;
    }
    const std::string& name = *checked;
    // libzip shows a NUL in a name as a blank; our own reading of the record still sees it.
    if (w.records[i].path_name_has_nul || !is_safe_entry_name(name, w.rules)) {
        failed("Entrada ZIP insegura detectada (índice " + at + "): '" + text::utf8_lossy(name) + "'");
        return false;
    }

    const std::string target = entry_target(w.dest_path, name, w.separator);
    if (is_directory_entry(name)) {
        // A folder entry has no data to copy, but its opening may still fail.
        if (EntryHandle entry(zip_fopen_index(w.archive, index, 0)); !entry) {
            w.failure = entry_error(w.reader.describe_last());
            return false;
        }
        if (auto created = create_noted(platform::path_from_utf8(target), made.folders); !created) {
            failed("Falha ao criar diretório '" + text::utf8_lossy(target) + "': " + created.error());
            return false;
        }
        w.made_folders.insert(target);
        return true;
    }

    const std::string parent = parent_of_target(target);
    if (!parent.empty() && !w.made_folders.contains(parent)) {
        if (auto created = create_noted(platform::path_from_utf8(parent), made.folders); !created) {
            failed("Falha ao criar diretório pai '" + text::utf8_lossy(parent) + "': " + created.error());
            return false;
        }
        w.made_folders.insert(parent);
    }
    const auto target_path = platform::path_from_utf8(target);
    const bool fresh = absent(target_path);
    if (!fresh) {
        // Something stands there already, perhaps a file of an earlier entry still being
        // written: every earlier copy ends before it is truncated, and a failure among them
        // leaves it as it was.
        w.pool.wait_idle(w.tick);
        if (w.pool.failed_before(i)) return false;
        // Nor is it truncated for an entry that cannot even be opened.
        if (EntryHandle entry(zip_fopen_index(w.archive, index, 0)); !entry) {
            w.failure = entry_error(w.reader.describe_last());
            return false;
        }
    }
    auto out = platform::File::create_for_write(target_path);
    if (!out) {
        failed("Falha ao criar '" + text::utf8_lossy(target) + "': " + out.error());
        return false;
    }
    if (fresh) made.file = target_path;
    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    const bool executable = zip_file_get_external_attributes(w.archive, index, 0, &opsys, &attributes) == 0 &&
                            opsys == ZIP_OPSYS_UNIX && ((attributes >> 16) & 0111) != 0;
    w.pool.submit(CopyJob{i, target, std::move(*out), executable}, w.tick);
    w.tick();
    return true;
}

// What the unpacking adds to the disk: each file entry's size, less what a file already at its
// target holds (its room is reused when it is truncated), so that unpacking over an installed
// game is not refused for room it already has. Unsafe names count nothing: they are refused.
std::uint64_t bytes_to_add(zip_t* archive, const std::vector<DirectoryRecord>& records, std::string_view dest_path,
                           NameRules rules) {
    std::unordered_map<std::string, std::uint64_t> largest;  // per target: two entries, one file
    for (std::size_t i = 0; i < records.size(); ++i) {
        const char* name = zip_get_name(archive, i, ZIP_FL_ENC_STRICT);
        if (name == nullptr || is_directory_entry(name) || records[i].path_name_has_nul ||
            !is_safe_entry_name(name, rules)) {
            continue;
        }
        auto& size = largest[entry_target(dest_path, name, platform::native_separator())];
        size = std::max(size, records[i].size);
    }
    std::uint64_t adds = 0;
    for (const auto& [target, size] : largest) {
        std::error_code ec;
        const auto path = platform::path_from_utf8(target);
        std::uint64_t there = 0;
        if (std::filesystem::is_regular_file(std::filesystem::symlink_status(path, ec))) {
            there = std::filesystem::file_size(path, ec);
            if (ec) there = 0;
        }
        adds += size > there ? size - there : 0;
    }
    return adds;
}

unsigned unpack_threads() { return std::clamp(std::thread::hardware_concurrency(), 1u, 8u); }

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
        return std::unexpected("Falha ao criar diretório '" + text::utf8_lossy(dest_path) +
                               "': " + std::string(platform::kNulInPathText));
    }
    auto file = platform::File::open_for_read(platform::path_from_utf8(zip_path));
    if (!file) return std::unexpected("Não foi possível abrir '" + std::string(zip_path) + "': " + file.error());

    const auto invalid = [](const std::string& error) { return std::unexpected("Arquivo ZIP inválido: " + error); };
    auto size = file->size();
    if (!size) return invalid("i/o error: " + size.error());
    // libzip takes an empty file for an empty archive; it is no archive at all.
    if (*size == 0) return invalid(describe_zip_code(ZIP_ER_NOZIP));
    auto opened = ZipReader::open(*file, *size);
    if (!opened) return invalid(opened.error());
    ZipReader& reader = **opened;
    zip_t* archive = reader.archive();
    // The check for NULs in names, and every later step, must see the records libzip extracts:
    // an archive that two readers read differently is refused whole.
    std::vector<DirectoryRecord> records;
    if (auto disagreement = directory_disagreement(*file, archive, records)) return invalid(*disagreement);

    const auto count = static_cast<std::size_t>(zip_get_num_entries(archive, 0));
    // What the entries hold: every entry but a folder writes its recorded size, no more.
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const char* name = zip_get_name(archive, i, ZIP_FL_ENC_STRICT);
        if (name != nullptr && !is_directory_entry(name)) total += records[i].size;
    }
    if (auto refused = refuse_for_space(platform::path_from_utf8(dest_path), text::utf8_lossy(dest_path),
                                        bytes_to_add(archive, records, dest_path, rules))) {
        return std::unexpected(std::move(*refused));
    }
    UnpackPool pool(*file, *size, records, unpack_threads());
    const auto tick = [&] {
        if (progress) progress(pool.written(), total);
    };
    tick();
    const std::function<void()> ticker = tick;
    EntryWalk walk{archive, reader, records, rules, dest_path, platform::native_separator(), pool, ticker, {}, {}};
    std::vector<Footprint> footprints;
    footprints.reserve(count);

    for (std::size_t i = 0; i < count && !pool.failed_before(i); ++i) {
        if (!unpack_entry(walk, i, footprints.emplace_back())) break;
    }
    pool.wait_idle(tick);

    // The failure that counts is the lowest, whichever thread met it; what entries past it made
    // is taken back (and the failing entry's own making, where it could not even be opened).
    std::optional<EntryFailure> failure = pool.failure();
    if (walk.failure && (!failure || walk.failure->index < failure->index)) failure = std::move(walk.failure);
    if (failure) {
        take_back(footprints, failure->index + (failure->before_creation ? 0 : 1));
        return std::unexpected(std::move(failure->text));
    }
    // The bar ends full: what was written is all there is, even from an archive whose entries
    // came out shorter than recorded.
    const std::uint64_t written = pool.written();
    if (progress) progress(written, written);
    return Json(nullptr);
}

}  // namespace lunvar::install
