// The compiled-in configuration: the content security policy and the page-file lookup.
#include <gtest/gtest.h>

#include "config.hpp"
#include "content_policy.hpp"
#include "content_types.hpp"
#include "shell/page_files.hpp"
#include "url_rules.hpp"

namespace lunvar {
namespace {

// Checks the configuration built into the program against strings assembled from its own base
// URLs, so the expectations follow whichever server and font hosts the build names. The first test
// pins the policy text exactly, order and separators included, then the origin cut and the updater
// address. The second runs request paths through the page lookup over a small table of embedded
// files, then checks the content type chosen for a path by its ending.
TEST(Config, PolicyListsItsDirectivesInOrderWithTheBuildOrigins) {
    const std::string server = config::origin_of(config::file_server_base_url());
    EXPECT_EQ(config::content_security_policy(),
              "default-src 'self'; connect-src 'self' " + server +
                  "; img-src 'self' asset: http://asset.localhost data:; style-src 'self' 'unsafe-inline' " +
                  config::origin_of(config::font_css_origin()) + "; font-src " +
                  config::origin_of(config::font_file_origin()));
    // An origin keeps scheme, host and port and drops the path; the port 8443 has to survive the
    // cut.
    EXPECT_EQ(config::origin_of("https://files.lunvar.example:8443/lunvar_launcher/x.json"),
              "https://files.lunvar.example:8443");
    EXPECT_EQ(config::updater_endpoint(),
              std::string(config::file_server_base_url()) + "/lunvar_launcher/launcher_update.json");
}

TEST(Config, PageRequestsFallBackToTheDocument) {
    const std::string_view bytes = "x";
    auto file = [&](std::string_view path) {
        return EmbeddedFile{path, {reinterpret_cast<const std::byte*>(bytes.data()), bytes.size()}};
    };
    const EmbeddedFile files[] = {file("/index.html"), file("/assets/index-abc123.js"), file("/about.html"),
                                  file("/guide/index.html"), file("/mark.svg")};
    // A path without an extension finds its .html file or its folder's index.html: /about gives
    // /about.html, /guide gives /guide/index.html. What matches nothing, a missing script
    // included, gets /index.html rather than null.
    const std::pair<const char*, const char*> cases[] = {
        {"/", "/index.html"},
        {"", "/index.html"},
        {"/index.html", "/index.html"},
        {"/assets/index-abc123.js", "/assets/index-abc123.js"},
        {"/about", "/about.html"},
        {"/guide", "/guide/index.html"},
        {"/guide/", "/guide/index.html"},
        {"/missing.js", "/index.html"},
        {"/assets/", "/index.html"},
    };
    for (const auto& [request, served] : cases) {
        const auto* found = shell::find_page_file(files, request);
        ASSERT_NE(found, nullptr) << request;
        EXPECT_EQ(found->path, served) << request;
    }
    EXPECT_EQ(config::content_type_for("/assets/index-abc123.js"), "text/javascript");
    EXPECT_EQ(config::content_type_for("/assets/index-abc123.css"), "text/css");
    EXPECT_EQ(config::content_type_for("/mark.svg"), "image/svg+xml");
    EXPECT_EQ(config::content_type_for("/assets/lunvar_logo_lateral-h0jW2.png"), "image/png");
    EXPECT_EQ(config::content_type_for("/noext"), "application/octet-stream");
}

}  // namespace
}  // namespace lunvar
