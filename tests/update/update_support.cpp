/*
 * These helpers give the update tests version strings around the running one, minisign keys and
 * signatures, Base64 conversion, and a view of what is on disk. A key has to be made before
 * anything is signed, and its directory must stay in place because signing reads the secret file
 * from there. External commands run through the shell with quoted paths, and a failing command
 * throws so that a test stops at its cause.
 */
#include "update/update_support.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "config.hpp"
#include "support/support.hpp"
#include "update/base64.hpp"

namespace lunvar::test {

namespace {

// The running version's three numbers; CMake's project version has no other parts.
std::array<unsigned, 3> running_numbers() {
    std::array<unsigned, 3> numbers{};
    std::string_view text = config::kVersion;
    // Each turn reads one number and drops the dot after it: "1.4.2" leaves "4.2", then "2", then
    // nothing. A missing number makes from_chars report an error.
    for (auto& n : numbers) {
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
        if (ec != std::errc()) throw std::runtime_error("the running version is not MAJOR.MINOR.PATCH");
        text.remove_prefix(static_cast<std::size_t>(end - text.data()));
        if (!text.empty() && text.front() == '.') text.remove_prefix(1);
    }
    return numbers;
}

std::string joined(const std::array<unsigned, 3>& n) {
    return std::to_string(n[0]) + "." + std::to_string(n[1]) + "." + std::to_string(n[2]);
}

}  // namespace

std::string running_version() { return std::string(config::kVersion); }

std::string newer_version() {
    auto n = running_numbers();
    ++n[2];
    return joined(n);
}

std::string older_version() {
    auto n = running_numbers();
    // Lowers the last number above zero and leaves the others: 1.4.2 gives 1.4.1, 1.4.0 gives
    // 1.3.0, and 2.0.0 gives 1.0.0.
    if (n[2] > 0) {
        --n[2];
    } else if (n[1] > 0) {
        --n[1];
    } else {
        --n[0];
    }
    return joined(n);
}

SigningKey make_signing_key(const std::filesystem::path& dir, const std::string& name) {
    SigningKey key{dir / (name + ".pub"), dir / (name + ".key"), {}, {}};
    // -W leaves the secret key without a password, so signing never stops at a prompt; -f replaces
    // files of the same name.
    const auto command = "minisign -G -W -f -p " + shell_quote(key.public_file.string()) + " -s " +
                         shell_quote(key.secret_file.string()) + " >/dev/null 2>&1";
    if (run_shell(command) != 0) throw std::runtime_error("minisign -G failed");
    key.public_text = read_file(key.public_file);
    key.public_base64 = to_base64(key.public_text);
    return key;
}

std::string sign_file(const SigningKey& key, const std::filesystem::path& file, const SignOptions& options) {
    const auto signature = file.string() + ".minisig";
    const auto command = "minisign -S " + std::string(options.legacy ? "-l " : "") + "-s " +
                         shell_quote(key.secret_file.string()) + " -m " + shell_quote(file.string()) + " -x " +
                         shell_quote(signature) + " -t " + shell_quote(options.trusted_comment) + " >/dev/null 2>&1";
    if (run_shell(command) != 0) throw std::runtime_error("minisign -S failed");
    // The signature travels as text inside the manifest, so its file is removed and only the
    // signed file stays.
    auto text = read_file(signature);
    std::filesystem::remove(signature);
    return text;
}

std::string to_base64(std::string_view bytes) {
    return update::base64_encode(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

std::string from_base64(std::string_view text) {
    const auto bytes = update::base64_decode(text);
    if (!bytes) throw std::runtime_error("not Base64: " + std::string(text));
    return std::string(bytes->begin(), bytes->end());
}

bool wait_for_file(const std::filesystem::path& path) {
    // 600 polls of 50 ms give up after about 30 seconds.
    for (int i = 0; i < 600; ++i) {
        if (std::filesystem::exists(path)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

std::vector<std::string> list_tree(const std::filesystem::path& dir) {
    std::vector<std::string> out;
    for (const auto& item : std::filesystem::recursive_directory_iterator(dir)) {
        out.push_back(std::filesystem::relative(item.path(), dir).string());
    }
    // Directory iteration has no fixed order; sorting also puts a folder before its contents.
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace lunvar::test
