/*
 * Reads the settings a build was made with and puts them into one text report, together with a
 * verdict on whether the embedded page and the host use the same file server. The page's server is
 * found by a plain text scan of its HTML, and both addresses are reduced to a common form before
 * they are compared. The key and certificate lines only inform: an unreadable key changes the
 * text, not the verdict. Nothing is kept between calls.
 */
#include "build_settings.hpp"

#include <cstdio>
#include <string>

#include "update/base64.hpp"
#include "update/minisign.hpp"

namespace lunvar::cli {
namespace {

// The value of attribute `name` in one tag's text, without its quotes.
std::optional<std::string_view> attribute(std::string_view tag, std::string_view name) {
    // The leading space stops a longer name from matching by its tail: looking for rel does not
    // find data-rel="x". The attribute must therefore follow a space and use double quotes.
    const std::string key = " " + std::string(name) + "=\"";
    const auto at = tag.find(key);
    if (at == std::string_view::npos) return std::nullopt;
    const auto begin = at + key.size();
    const auto end = tag.find('"', begin);
    if (end == std::string_view::npos) return std::nullopt;
    return tag.substr(begin, end - begin);
}

// "https://host:443" and "https://host" are one origin.
std::string origin_of(std::string_view url) {
    std::string text(url);
    if (text.ends_with("/")) text.pop_back();
    if (text.ends_with(":443")) text.resize(text.size() - 4);
    return text;
}

// minisign's own spelling of a key id: the eight bytes as one little-endian number, in upper-case
// hexadecimal, as `minisign -G` prints it and the public key's comment line carries it.
std::string key_id_text(const update::KeyId& id) {
    std::string text;
    // Walks from the last byte to the first, so the bytes 01 02 03 04 05 06 07 08 give
    // "0807060504030201", returned as "807060504030201".
    for (auto it = id.rbegin(); it != id.rend(); ++it) {
        char digits[3];
        std::snprintf(digits, sizeof digits, "%02X", *it);
        text += digits;
    }
    // minisign writes the number without leading zeros ("%" PRIX64), and the ID must read as its
    // key file's comment line does.
    const auto first = text.find_first_not_of('0');
    // With nothing but zeros there is no first digit to cut at, and substr would throw on npos.
    return first == std::string::npos ? "0" : text.substr(first);
}

// Each failure becomes the line's text instead of an error, so the report keeps its key line
// whatever the build holds.
std::string describe_key(std::string_view pubkey_base64) {
    if (pubkey_base64.empty()) return "none (no launcher installer is ever accepted)";
    const auto text = update::base64_decode(pubkey_base64);
    if (!text) return "unreadable (not Base64 of a minisign public key)";
    const auto key = update::parse_public_key({reinterpret_cast<const char*>(text->data()), text->size()});
    if (!key) return "unreadable (" + key.error() + ")";
    return "minisign key ID " + key_id_text(key->key_id);
}

// Counts opening markers without parsing what follows them, so a damaged certificate is counted
// too.
std::size_t count_certificates(std::string_view pem) {
    std::size_t count = 0;
    for (auto at = pem.find("-----BEGIN CERTIFICATE-----"); at != std::string_view::npos;
         at = pem.find("-----BEGIN CERTIFICATE-----", at + 1)) {
        ++count;
    }
    return count;
}

}  // namespace

std::optional<std::string> page_file_server(std::string_view index_html) {
    for (auto at = index_html.find("<link"); at != std::string_view::npos; at = index_html.find("<link", at + 1)) {
        const auto end = index_html.find('>', at);
        if (end == std::string_view::npos) break;
        const auto tag = index_html.substr(at, end - at);
        // A tag without rel compares unequal as well and is skipped. A preconnect link without
        // href does not end the search; the next tag is tried.
        if (attribute(tag, "rel") != "preconnect") continue;
        if (const auto href = attribute(tag, "href")) return std::string(*href);
    }
    return std::nullopt;
}

BuildSettingsReport describe_build_settings(std::string_view version, std::string_view file_server,
                                            std::optional<std::string_view> page_index, std::string_view updater_pubkey,
                                            std::string_view ca_pem) {
    BuildSettingsReport report;
    report.text += "version: " + std::string(version) + "\n";
    report.text += "file server: " + std::string(file_server) + "\n";
    if (!page_index) {
        report.text += "page's file server: none (this build has no page)\n";
        // With no page there is nothing that could disagree with the host.
        report.consistent = true;
    } else if (const auto page_server = page_file_server(*page_index)) {
        report.consistent = origin_of(*page_server) == origin_of(file_server);
        report.text += "page's file server: " + *page_server + "\n";
        if (!report.consistent) {
            report.text += "mismatch: the page asks another file server than the host; build both from one setting\n";
        }
    } else {
        // Here consistent keeps its default of false, so a page that names no server makes the
        // settings command exit with 1.
        report.text += "page's file server: not found in the page's index.html\n";
    }
    report.text += "updater key: " + describe_key(updater_pubkey) + "\n";
    report.text += "CA roots: " + std::to_string(count_certificates(ca_pem)) + " certificates\n";
    return report;
}

}  // namespace lunvar::cli
