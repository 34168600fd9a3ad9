// What `lunvar-cli settings` reads back of a build: the page's server from the page itself, the
// updater key as minisign names it, and a page built for another server reported as a mismatch.
#include "build_settings.hpp"

#include <gtest/gtest.h>

#include "support/support.hpp"
#include "update/base64.hpp"

namespace lunvar::cli {
namespace {

// Feeds small hand-made pages and settings to the code that reads a build back, and compares what
// it reports. page_file_server takes the server out of a page's preconnect link;
// describe_build_settings sets that against the configured host and returns a text with a
// consistent flag. The last test covers the lines on the updater key and the CA roots, with a key
// pair made on the spot, so it needs the minisign program on the path.
std::string page_with(std::string_view head) {
    return "<!doctype html><html><head><meta charset=\"UTF-8\">" + std::string(head) + "</head><body></body></html>";
}

TEST(BuildSettings, ThePagesServerIsItsPreconnectOrigin) {
    struct Case {
        const char* what;
        std::string html;
        // Empty when the page names no server, which also holds for a tag that is never closed.
        std::optional<std::string> server;
    };
    const Case cases[] = {
        {"the link as the page's build writes it",
         page_with("<link rel=\"preconnect\" href=\"https://files.lunvar.test\" crossorigin=\"anonymous\">"),
         "https://files.lunvar.test"},
        {"other links first",
         page_with("<link rel=\"icon\" href=\"/logo.png\"><link href=\"https://a.test:8443\" rel=\"preconnect\">"),
         "https://a.test:8443"},
        {"a link whose rel only contains the word", page_with("<link rel=\"preconnect-ish\" href=\"https://x.test\">"),
         std::nullopt},
        {"no link", page_with(""), std::nullopt},
        {"a tag cut short", "<link rel=\"preconnect\" href=\"https://x.test", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(page_file_server(c.html), c.server) << c.what;
}

TEST(BuildSettings, APageBuiltForAnotherServerIsAMismatch) {
    const auto page = [](std::string_view origin) {
        return page_with("<link rel=\"preconnect\" href=\"" + std::string(origin) + "\" crossorigin=\"anonymous\">");
    };
    struct Case {
        const char* host;
        std::string page;
        bool consistent;
    };
    const Case cases[] = {
        {"https://files.lunvar.test", page("https://files.lunvar.test"), true},
        // The page names an origin: the default port and a trailing slash are the same server.
        {"https://files.lunvar.test:443", page("https://files.lunvar.test"), true},
        {"https://files.lunvar.test", page("https://127.0.0.1:8443"), false},
        {"https://files.lunvar.test:8443", page("https://files.lunvar.test"), false},
        {"https://files.lunvar.test", page_with(""), false},
    };
    for (const auto& c : cases) {
        const auto report = describe_build_settings("0.1.3", c.host, c.page, "", "");
        EXPECT_EQ(report.consistent, c.consistent) << c.host << "\n" << report.text;
        // The host is printed as it was given, so :443 stays in the report even though the
        // comparison treats it as the default port.
        EXPECT_NE(report.text.find("file server: " + std::string(c.host) + "\n"), std::string::npos) << report.text;
        // A page without a preconnect link is inconsistent too, but it names no server that could
        // differ, so its report must not contain the word mismatch.
        EXPECT_EQ(report.text.find("mismatch") != std::string::npos, c.consistent == false && c.page != page_with(""))
            << report.text;
    }
    // A build without a page (no window) has nothing to disagree with.
    EXPECT_TRUE(describe_build_settings("0.1.3", "https://a.test", std::nullopt, "", "").consistent);
}

TEST(BuildSettings, TheUpdaterKeyIsNamedAsMinisignNamesIt) {
    test::TempDir dir;
    // The -W flag makes a key without a password, so the command does not stop to ask for one.
    ASSERT_EQ(test::run_shell("minisign -G -W -f -p " + test::shell_quote((dir / "k.pub").string()) + " -s " +
                              test::shell_quote((dir / "k.key").string()) + " >/dev/null"),
              0);
    const std::string pub = test::read_file(dir / "k.pub");
    // "untrusted comment: minisign public key 0123456789ABCDEF"
    const auto from = pub.find("public key ") + 11;
    const auto id = pub.substr(from, pub.find('\n', from) - from);
    // The setting holds the whole .pub file in base64, comment line included, not just the key
    // line.
    const std::string base64 =
        update::base64_encode(std::span(reinterpret_cast<const std::uint8_t*>(pub.data()), pub.size()));

    // The bodies are mere letters: the report is expected to count the certificate blocks, here 2,
    // even though neither holds a real certificate.
    const std::string roots =
        "-----BEGIN CERTIFICATE-----\nA\n-----END CERTIFICATE-----\n"
        "-----BEGIN CERTIFICATE-----\nB\n-----END CERTIFICATE-----\n";
    const auto report = describe_build_settings("0.1.3", "https://a.test", std::nullopt, base64, roots);
    EXPECT_NE(report.text.find("updater key: minisign key ID " + id + "\n"), std::string::npos) << report.text;
    EXPECT_NE(report.text.find("CA roots: 2 certificates\n"), std::string::npos) << report.text;

    const auto none = describe_build_settings("0.1.3", "https://a.test", std::nullopt, "", roots);
    EXPECT_NE(none.text.find("updater key: none (no launcher installer is ever accepted)\n"), std::string::npos);
    // A key that is set but cannot be read is reported as unreadable with something in parentheses
    // after it, apart from the "none" of an empty setting.
    const auto bad = describe_build_settings("0.1.3", "https://a.test", std::nullopt, "bm90IGEga2V5", roots);
    EXPECT_NE(bad.text.find("updater key: unreadable ("), std::string::npos) << bad.text;
}

}  // namespace
}  // namespace lunvar::cli
