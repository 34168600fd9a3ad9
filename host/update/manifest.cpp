/*
 * Turns the body of an update manifest into checked values and picks the entry to install.
 * parse_manifest_text parses the JSON within its size bound and hands it to read_manifest, which
 * stops at the first broken rule; the outer function puts the leading sentence before that rule's
 * text. A manifest that passes has either platforms or single set, and select_platform depends on
 * this. describe_release draws on both the checked fields and the original document.
 */
#include "update/manifest.hpp"

#include "json_input.hpp"

namespace lunvar::update {

namespace {

// value is meaningful only when this returns true. The counts used here are at most 4, so it
// cannot overflow.
bool digits_at(std::string_view s, std::size_t pos, std::size_t count, int& value) {
    if (pos + count > s.size()) return false;
    value = 0;
    for (std::size_t i = pos; i < pos + count; ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        value = value * 10 + (s[i] - '0');
    }
    return true;
}

// month must already be known to be 1 to 12, as it indexes the table. 2000 is a leap year, 1900 is
// not.
int days_in_month(int year, int month) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : kDays[month - 1];
}

// A key that is present with null counts as absent; any other value must be a string.
std::expected<std::optional<std::string>, std::string> optional_string(const Json& doc, const char* key) {
    const auto it = doc.find(key);
    // The outer result carries an error and the inner optional an absence, so callers test the two
    // separately.
    if (it == doc.end() || it->is_null()) return std::optional<std::string>{};
    if (!it->is_string()) return std::unexpected(std::string("'") + key + "' não é um texto");
    return std::optional<std::string>(it->get<std::string>());
}

}  // namespace

bool is_rfc3339(std::string_view s) {
    int year, month, day, hour, minute, second;
    // The order of tests matters: digits_at checks its own bounds, but s[4] and the later direct
    // reads, up to s[19] below, rely on the size test. 20 is the shortest form, as in
    // "2024-02-29T10:00:00Z".
    if (!digits_at(s, 0, 4, year) || s.size() < 20 || s[4] != '-' || !digits_at(s, 5, 2, month) || s[7] != '-' ||
        !digits_at(s, 8, 2, day) || (s[10] != 'T' && s[10] != 't') || !digits_at(s, 11, 2, hour) || s[13] != ':' ||
        !digits_at(s, 14, 2, minute) || s[16] != ':' || !digits_at(s, 17, 2, second)) {
        return false;
    }
    // The month is tested first so that days_in_month is never called with one outside its table.
    if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month)) return false;
    if (hour > 23 || minute > 59 || second > 60) return false;  // 60: a leap second
    std::size_t pos = 19;
    if (s[pos] == '.') {
        const auto start = ++pos;
        while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') ++pos;
        // A dot needs at least one digit after it.
        if (pos == start) return false;
    }
    // The fraction may have used up the text: "2024-01-01T00:00:00.5" has no zone and is refused.
    if (pos >= s.size()) return false;
    if (s[pos] == 'Z' || s[pos] == 'z') return pos + 1 == s.size();
    if (s[pos] != '+' && s[pos] != '-') return false;
    int off_hour, off_minute;
    // The offset must fill the rest exactly, six characters such as "+05:30"; testing that first
    // keeps s[pos + 3] in range.
    return pos + 6 == s.size() && digits_at(s, pos + 1, 2, off_hour) && s[pos + 3] == ':' &&
           digits_at(s, pos + 4, 2, off_minute) && off_hour <= 23 && off_minute <= 59;
}

std::expected<UpdateManifest, std::string> read_manifest(const Json& doc) {
    if (!doc.is_object()) return std::unexpected(std::string("o manifesto não é um objeto JSON"));
    UpdateManifest m;

    const bool has_version = doc.contains("version");
    const bool has_name = doc.contains("name");
    // "name" is accepted in place of "version", but never beside it. contains also counts a key
    // holding null, so even a null one conflicts.
    if (has_version && has_name) return std::unexpected(std::string("o manifesto tem 'version' e 'name'"));
    // With neither key the null Json() fails the string test below. That fallback also makes the
    // whole expression a temporary copy, which the const reference keeps alive.
    const auto& version = has_version ? doc.at("version") : has_name ? doc.at("name") : Json();
    if (!version.is_string()) return std::unexpected(std::string("o manifesto não tem 'version' em texto"));
    const auto stripped = strip_version_prefix(version.get_ref<const std::string&>());
    if (!stripped) {
        return std::unexpected("a versão '" + version.get<std::string>() + "' não é uma versão semântica");
    }
    m.version = *stripped;
    // Dereferenced without a test: this relies on strip_version_prefix returning only text that
    // parse_semver accepts.
    m.semver = *parse_semver(m.version);

    auto notes = optional_string(doc, "notes");
    if (!notes) return std::unexpected(notes.error());
    m.notes = std::move(*notes);

    auto pub_date = optional_string(doc, "pub_date");
    if (!pub_date) return std::unexpected(pub_date.error());
    if (*pub_date && !is_rfc3339(**pub_date)) {
        return std::unexpected("'pub_date' não é uma data RFC 3339: '" + **pub_date + "'");
    }
    m.pub_date = std::move(*pub_date);

    // Null counts as absent, but an empty object counts as present: the manifest is then accepted,
    // and select_platform finds no key in it. Top-level "url" and "signature" are not looked at
    // once platforms is present.
    if (const auto it = doc.find("platforms"); it != doc.end() && !it->is_null()) {
        if (!it->is_object()) return std::unexpected(std::string("'platforms' não é um objeto"));
        std::map<std::string, UpdatePlatformEntry> platforms;
        for (const auto& [key, entry] : it->items()) {
            if (!entry.is_object()) return std::unexpected("a plataforma '" + key + "' não é um objeto");
            const auto url = entry.find("url");
            const auto sig = entry.find("signature");
            // Every entry is checked, not just this platform's, so one faulty entry refuses the
            // whole manifest. Null is refused here too, unlike in optional_string.
            if (url == entry.end() || !url->is_string() || sig == entry.end() || !sig->is_string()) {
                return std::unexpected("a plataforma '" + key + "' não tem 'url' e 'signature' em texto");
            }
            platforms[key] = {url->get<std::string>(), sig->get<std::string>()};
        }
        m.platforms = std::move(platforms);
        return m;
    }

    auto url = optional_string(doc, "url");
    auto sig = optional_string(doc, "signature");
    if (!url) return std::unexpected(url.error());
    if (!sig) return std::unexpected(sig.error());
    if (!*url || !*sig) return std::unexpected(std::string("o manifesto não tem 'platforms' nem 'url' e 'signature'"));
    m.single = UpdatePlatformEntry{std::move(**url), std::move(**sig)};
    return m;
}

std::expected<ParsedManifest, std::string> parse_manifest_text(std::string_view body) {
    auto document = parse_json_input(body, {.max_bytes = kMaxManifestBytes});
    if (!document) return std::unexpected("O manifesto de atualização não é um JSON válido: " + document.error());
    auto manifest = read_manifest(*document);
    if (!manifest) return std::unexpected("Manifesto de atualização inválido: " + manifest.error());
    // The document can be moved out because the manifest holds its own copies of the strings.
    return ParsedManifest{std::move(*document), std::move(*manifest)};
}

Json describe_release(std::uint64_t rid, std::string_view current_version, const ParsedManifest& parsed) {
    const auto& m = parsed.manifest;
    // A missing date or missing notes are written as null, so the answer has the same keys for
    // every release.
    return Json{
        {"rid", rid},
        {"currentVersion", current_version},
        {"version", m.version},
        {"date", m.pub_date ? Json(*m.pub_date) : Json(nullptr)},
        {"body", m.notes ? Json(*m.notes) : Json(nullptr)},
        {"rawJson", parsed.document},
    };
}

std::expected<SelectedEntry, std::string> select_platform(const UpdateManifest& manifest,
                                                          std::span<const std::string> keys) {
    if (!manifest.platforms) {
        // back() on an empty span is undefined, so this test must come first.
        if (keys.empty()) return std::unexpected(std::string("nenhuma plataforma procurada"));
        // single is set whenever read_manifest leaves platforms empty; a manifest built by hand
        // must keep to that.
        return SelectedEntry{keys.back(), *manifest.single};
    }
    // The order of keys is the order of preference; the map's own order plays no part.
    for (const auto& key : keys) {
        if (const auto it = manifest.platforms->find(key); it != manifest.platforms->end()) {
            return SelectedEntry{key, it->second};
        }
    }
    std::string names;
    // Builds the list as 'a', 'b', so the error names each key that was tried.
    for (const auto& key : keys) names += (names.empty() ? "'" : ", '") + key + "'";
    return std::unexpected("o manifesto não publica a plataforma " + names);
}

}  // namespace lunvar::update
