// The update check and the signed download against a real HTTPS peer on 127.0.0.1, with
// signatures made by minisign at test time.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <set>

#include "config.hpp"
#include "support/https_server.hpp"
#include "support/support.hpp"
#include "update/installer_archive.hpp"
#include "update/update_support.hpp"
#include "update/updater.hpp"

namespace lunvar::update {
namespace {

using test::ExitRequested;
using test::RecordingEvents;
using test::RecordingShell;

// The bytes follow from the seed alone, so repeated runs serve and sign the same data. The prefix
// counts towards `size`: kElf is 7 prefix bytes followed by 69993 generated ones. A prefix already
// as long as `size` comes back unchanged.
std::string pseudo_random_bytes(std::string prefix, std::size_t size, unsigned seed) {
    std::string out = std::move(prefix);
    while (out.size() < size) {
        seed = seed * 1103515245u + 12345u;
        // Takes bits 16 to 23 of the state, because the lowest bits of a generator of this kind
        // repeat after very short periods.
        out += static_cast<char>(seed >> 16);
    }
    return out;
}

// The tests share one HTTPS server, the folder it serves and two key pairs, which saves generating
// keys and starting a server for each test. A test publishes files into s_root, builds settings
// that point at a manifest there, and drives an Updater of its own. Published files stay until the
// suite ends, so a test that reuses a name replaces the earlier content.
class UpdaterTest : public ::testing::Test {
protected:
    // The order matters: the keys are written into s_keys, and the server is given the path of
    // s_root, so both folders must exist first.
    static void SetUpTestSuite() {
        s_keys = new test::TempDir;
        s_root = new test::TempDir;
        s_key = new test::SigningKey(test::make_signing_key(s_keys->path(), "release"));
        s_other = new test::SigningKey(test::make_signing_key(s_keys->path(), "other"));
        s_server = new test::HttpsTestServer(s_root->path());
    }
    static void TearDownTestSuite() {
        // Deletes in the reverse order of creation, so the server is gone before the folder it
        // serves is removed.
        delete s_server;
        delete s_other;
        delete s_key;
        delete s_root;
        delete s_keys;
    }

    // Puts `bytes` on the server and signs them with `key`.
    static Json publish(const std::string& name, const std::string& bytes, const test::SigningKey* key = nullptr,
                        test::SignOptions options = {}) {
        const auto file = *s_root / name;
        test::write_file(file, bytes);
        // Signs exactly the bytes just written. A null `key` means s_key, the one whose public
        // half settings() gives the updater, so a test passes another key only to provoke a
        // refusal.
        const auto signature = test::sign_file(key ? *key : *s_key, file, options);
        // The result has the shape of a platform entry. It can stand under a platform key or be
        // merged into the top level of a manifest. The signature is the Base64 of the whole
        // signature text, not just of its signature line.
        return {{"url", s_server->url("/files/" + name)}, {"signature", test::to_base64(signature)}};
    }
    // Puts a manifest on the server and returns its address.
    static std::string manifest(const std::string& name, const std::string& text) {
        test::write_file(*s_root / name, text);
        return s_server->url("/files/" + name);
    }
    static std::string manifest(const std::string& name, const Json& doc) { return manifest(name, doc.dump()); }

    // Settings under which a published release installs: the test CA vouches for the server and
    // s_key is the accepted signing key. The tests change single fields of the copy they get back,
    // so the shared state is not touched.
    RuntimeSettings settings(const std::string& endpoint) const {
        RuntimeSettings s;
        s.file_server_base_url = s_server->url("");
        s.updater_endpoint = endpoint;
        s.updater_pubkey = s_key->public_base64;
        s.ca_pem = test::test_ca().ca_pem_text;
        // The second argument holds a space, which lets the tests see how each kind of installer
        // command line treats it.
        s.launcher_args = {"--minimized", "--profile=a b"};
        // With the hand-over off, a successful installation ends in an "installer" event that
        // names the file and its parameters, and no process is started. Most assertions below read
        // that event.
        s.handover = false;
        return s;
    }

    // One check and, when it finds a release, its download and installation.
    struct Outcome {
        CommandResult check;
        // Empty when the check failed or offered nothing, which is different from an installation
        // that was tried and returned an error.
        std::optional<CommandResult> install;
        std::vector<Json> progress;
        std::vector<std::pair<std::string, Json>> events;
    };
    // Plays the part of the front end: it checks, takes the release handle from the answer and
    // passes it back to the same Updater, which knows the handle from that check. Tests that need
    // the app to live across several checks, or the hand-over switched on, build their own
    // AppHandle instead.
    Outcome run(Updater& updater, RuntimeSettings s) {
        RecordingEvents events;
        RecordingShell shell;
        AppHandle app{events, s, shell};
        Outcome out{updater.check(app), std::nullopt, {}, {}};
        // A null answer means no newer release and a failed check has no value; both skip the
        // installation and leave `install` empty.
        if (out.check && out.check->is_object()) {
            Channel channel{[&](Json message) { out.progress.push_back(std::move(message)); }};
            out.install = updater.download_and_install(app, (*out.check)["rid"].get<std::uint64_t>(), channel);
        }
        out.events = events.events();
        // Cleanup belongs to the hand-over, which settings() switches off, so a count above zero
        // means the updater was on its way to exit.
        EXPECT_EQ(shell.cleanups, 0);
        return out;
    }

    // Keeps the default target and only redirects the temporary folder, so that a test can list
    // exactly what the updater left behind.
    static UpdaterOptions linux_options(const std::filesystem::path& temp) {
        UpdaterOptions options;
        options.temp_root = temp;
        return options;
    }
    // Makes the updater follow its Windows path on the Linux test machine. The target names two
    // platform keys; the manifests in the Windows tests use the plain "windows-x86_64" one.
    static UpdaterOptions windows_options(const std::filesystem::path& temp) {
        UpdaterOptions options;
        options.target =
            platform::UpdateTarget{platform::HandoverKind::installer, {"windows-x86_64-nsis", "windows-x86_64"}};
        options.temp_root = temp;
        return options;
    }

    // Static because SetUpTestSuite and TearDownTestSuite are static and run once for the whole
    // suite, while gtest builds a new fixture object for each test.
    static inline test::TempDir* s_keys;
    static inline test::TempDir* s_root;
    static inline test::SigningKey* s_key;
    static inline test::SigningKey* s_other;
    static inline test::HttpsTestServer* s_server;
};

// The literal is split after \x7F because E is a hexadecimal digit: written together, the escape
// would run on into "E" and change the bytes.
const std::string kElf = pseudo_random_bytes(
    "\x7F"
    "ELF\x02\x01\x01",
    70000, 1);
const std::string kExe = pseudo_random_bytes("MZ\x90", 50000, 2);
// The length is passed explicitly, so the prefix is these 8 bytes whatever their values. Different
// seeds and sizes keep the three sample installers distinct.
const std::string kMsi = pseudo_random_bytes(std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8), 30000, 3);

// In the cases, the first string is the version in the manifest and the second the version the
// check must offer, with nullopt for no offer. Leading "v" letters are dropped from the offered
// version, pre-release and build parts are kept. A pre-release of the running version counts as
// older than it. The 1.0.0-alpha+001 case holds only while the running version is below it.
TEST_F(UpdaterTest, OffersOnlyAStrictlyNewerRelease) {
    const auto entry = publish("release.elf", kElf);
    // Against the running version; the build part breaks a tie last.
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {test::running_version(), std::nullopt},
        {test::older_version(), std::nullopt},
        {test::newer_version(), test::newer_version()},
        {(std::string("v") + test::newer_version()), test::newer_version()},
        {(std::string("vvv") + test::newer_version()), test::newer_version()},
        {(test::newer_version() + "-beta.1"), (test::newer_version() + "-beta.1")},
        {(test::running_version() + "-rc.1"), std::nullopt},
        {(test::running_version() + "+build.7"), (test::running_version() + "+build.7")},
        {(test::older_version() + "+build.9"), std::nullopt},
        {"1.0.0-alpha+001", "1.0.0-alpha+001"},
    };
    // One Updater serves all the cases, so the set below can show that each offer gets a handle
    // not given out before.
    Updater updater(linux_options(s_keys->path()));
    std::set<std::uint64_t> rids;
    for (const auto& [version, offered] : cases) {
        const Json doc = {{"version", version}, {"platforms", {{"linux-x86_64", entry}}}};
        RecordingEvents events;
        RecordingShell shell;
        const auto s = settings(manifest("version.json", doc));
        AppHandle app{events, s, shell};
        const auto result = updater.check(app);
        ASSERT_TRUE(result.has_value()) << version << ": " << result.error();
        if (!offered) {
            EXPECT_TRUE(result->is_null()) << version;
            continue;
        }
        ASSERT_TRUE(result->is_object()) << version;
        EXPECT_EQ((*result)["version"], *offered);
        EXPECT_EQ((*result)["currentVersion"], test::running_version());
        // rawJson must be the manifest as published: for a version written with a leading "v", it
        // keeps the letter that the "version" field has lost.
        EXPECT_EQ((*result)["rawJson"], doc);
        EXPECT_TRUE((*result)["date"].is_null());
        EXPECT_TRUE((*result)["body"].is_null());
        EXPECT_TRUE(rids.insert((*result)["rid"].get<std::uint64_t>()).second) << "rid reused";
    }
}

TEST_F(UpdaterTest, DescribesTheReleaseWithDateAndNotes) {
    // Here "name" gives the version in place of "version", and the address and signature stand at
    // the top level instead of under "platforms". The release is offered only while the running
    // version is below 0.2.0.
    const auto url = manifest("described.json", Json{{"name", "0.2.0"},
                                                     {"notes", "Correções do inicializador"},
                                                     {"pub_date", "2026-12-15T13:00:00-03:00"},
                                                     {"url", "https://127.0.0.1:1/x"},
                                                     {"signature", "c2ln"}});
    Updater updater;
    // run() goes on to try the download from port 1, but only the outcome of the check matters to
    // this test.
    const auto out = run(updater, settings(url));
    ASSERT_TRUE(out.check.has_value()) << out.check.error();
    EXPECT_EQ((*out.check)["version"], "0.2.0");
    // The date comes back as it was written, with its -03:00 offset and not converted to UTC.
    EXPECT_EQ((*out.check)["date"], "2026-12-15T13:00:00-03:00");
    EXPECT_EQ((*out.check)["body"], "Correções do inicializador");
}

TEST_F(UpdaterTest, FailsTheCheckOnEveryUnusableAnswer) {
    const auto entry = publish("unusable.elf", kElf);
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"status 404", s_server->url("/status/404")},
        {"status 500", s_server->url("/status/500")},
        {"body not JSON",
         manifest("not-json.json", std::string((std::string("<html>") + test::newer_version() + "</html>")))},
        {"empty body", s_server->url("/empty")},
        {"version and name", manifest("both.json", Json{{"version", test::newer_version()},
                                                        {"name", test::newer_version()},
                                                        {"platforms", {{"linux-x86_64", entry}}}})},
        {"version not semantic", manifest("bad-version.json", Json{{"version", (test::newer_version() + ".1")},
                                                                   {"platforms", {{"linux-x86_64", entry}}}})},
        {"day-month-year date", manifest("bad-date.json", Json{{"version", test::newer_version()},
                                                               {"pub_date", "15-12-2026"},
                                                               {"platforms", {{"linux-x86_64", entry}}}})},
        {"url without signature",
         manifest("url-only.json", Json{{"version", test::newer_version()}, {"url", entry["url"]}})},
        // No entry for this platform fails the check even for an older release.
        {"no platform key",
         manifest("other-platform.json", Json{{"version", "0.0.1"}, {"platforms", {{"windows-x86_64", entry}}}})},
        {"unreachable", "https://127.0.0.1:1/launcher_update.json"},
    };
    for (const auto& [name, url] : cases) {
        Updater updater;
        const auto out = run(updater, settings(url));
        EXPECT_FALSE(out.check.has_value()) << name;
    }
    // Documents that would exhaust the stack or the memory if they were read whole.
    const std::string valid = R"("version":")" + test::newer_version() + R"(","url":"u","signature":"s")";
    // The first two documents contain a complete release, so they would be offered if the bounds
    // did not apply. The large one carries 1048576 letters in its notes, and the text around them
    // takes it past a limit of the same number. The trickle sends 20 pieces 300 ms apart, about 6
    // seconds in all, against the 2 seconds allowed below.
    const std::vector<std::tuple<std::string, std::string, std::string>> bounded = {
        {"an ignored key nested 100000 deep",
         manifest("deep.json",
                  "{\"ignored\":" + std::string(100000, '[') + std::string(100000, ']') + "," + valid + "}"),
         "O manifesto de atualização não é um JSON válido: nesting deeper than 64 levels"},
        {"more than 1 MiB", manifest("large.json", "{\"notes\":\"" + std::string(1 << 20, 'n') + "\"," + valid + "}"),
         "Falha ao consultar atualizações: o manifesto passa de 1048576 bytes"},
        {"an endless body", s_server->url("/endless"),
         "Falha ao consultar atualizações: o manifesto passa de 1048576 bytes"},
        // Never silent for the stall bound, but past the whole document's time bound.
        {"a trickle", s_server->url("/slow?size=1000&pieces=20&delay_ms=300"),
         "Falha ao consultar atualizações: error decoding response body"},
    };
    for (const auto& [name, url, error] : bounded) {
        Updater updater;
        auto s = settings(url);
        // The stall bound limits the silence between bytes and the document bound the whole
        // answer. A gap of 300 ms stays under the first, so only the second can end the trickle.
        s.http_stall_timeout = std::chrono::seconds(1);
        s.http_document_timeout = std::chrono::seconds(2);
        const auto out = run(updater, s);
        ASSERT_FALSE(out.check.has_value()) << name;
        EXPECT_EQ(out.check.error(), error) << name;
    }
    // A peer whose certificate the compiled-in roots do not vouch for.
    Updater updater;
    // The manifest is complete and reachable, which leaves the certificate as the only reason for
    // this check to fail.
    auto untrusted =
        settings(manifest("good.json", Json{{"version", test::newer_version()}, {"url", "u"}, {"signature", "s"}}));
    untrusted.ca_pem = std::string(config::ca_bundle_pem());
    EXPECT_FALSE(run(updater, untrusted).check.has_value());
}

// prefetch_check asks for the manifest ahead of the first check. The two documents differ in their
// version, so rawJson tells whether a check used the early answer or made a request of its own.
TEST_F(UpdaterTest, TheFirstCheckTakesTheAnswerAskedForAtTheStartOnlyWhileItIsFresh) {
    const Json first = {{"version", test::newer_version()}, {"url", "u"}, {"signature", "s"}};
    const Json second = {{"version", test::newer_version() + "-rc.2"}, {"url", "u"}, {"signature", "s"}};
    struct Case {
        const char* name;
        // How long an early answer may be used; zero makes it too old by the time the check runs.
        std::chrono::milliseconds life;
        bool reachable_at_start;
        // `first` means that the early answer was used, `second` that the check asked again.
        Json first_check_finds;
        std::string early_url = "";  // where the early request goes, when not to the manifest
    };
    const Case cases[] = {
        {"fresh", std::chrono::seconds(10), true, first},
        {"older than its life", std::chrono::milliseconds(0), true, second},
        {"failed on its way", std::chrono::seconds(10), false, second},
        {"answered with an error status", std::chrono::seconds(10), true, second, s_server->url("/status/503")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Publishes the first document again on each round, because the previous round left the
        // second one under the same name.
        const auto url = manifest("early.json", first);
        auto s = settings(c.early_url.empty() ? url : c.early_url);
        if (!c.reachable_at_start) s.ca_pem = std::string(config::ca_bundle_pem());  // the peer is not trusted
        UpdaterOptions options;
        options.early_answer_life = c.life;
        Updater updater(options);
        RecordingEvents events;
        RecordingShell shell;
        AppHandle app{events, s, shell};
        // prefetch_check returns a callable that does the request. Calling it at once, on this
        // thread, means the early request is over before the manifest is replaced.
        updater.prefetch_check(app)();
        // Published meanwhile: only a check that asks again sees it.
        manifest("early.json", second);
        // Puts right whatever made the early request fail in this case. The check gets the same
        // `app`, so the expected results depend on it seeing changes made to `s` after it was
        // built.
        s.ca_pem = test::test_ca().ca_pem_text;
        s.updater_endpoint = url;
        const auto found = updater.check(app);
        ASSERT_TRUE(found.has_value()) << found.error();
        EXPECT_EQ((*found)["rawJson"], c.first_check_finds);
        // An early answer serves one check at most: even in the fresh case, with 10 seconds of
        // life, the second check must find the newer document.
        const auto again = updater.check(app);
        ASSERT_TRUE(again.has_value()) << again.error();
        EXPECT_EQ((*again)["rawJson"], second) << "a later check asks anew";
    }

    // A peer that takes the connection and stays silent: the early request's failure after the
    // stall bound is the first check's outcome, with no second wait on the same silence.
    const test::SilentListener silent;
    // Kept in a variable because the expected error message below quotes this address in full.
    const auto silent_url = silent.url("/update.json");
    auto s = settings(silent_url);
    // Lets the early request give up after one second of silence.
    s.http_stall_timeout = std::chrono::seconds(1);
    Updater updater;
    RecordingEvents events;
    RecordingShell shell;
    AppHandle app{events, s, shell};
    updater.prefetch_check(app)();
    // A good manifest is reachable from here on, so a first check that asked again would succeed.
    // It must fail instead, unlike after the refused certificate or the error status above, where
    // asking again costs no long wait.
    s.updater_endpoint = manifest("early.json", second);
    const auto found = updater.check(app);
    ASSERT_FALSE(found.has_value());
    // The address in the message is the silent one, which shows that the failure comes from the
    // early request and not from the endpoint now set.
    EXPECT_EQ(found.error(), "Falha ao consultar atualizações: error sending request for url (" + silent_url + ")");
    // The kept failure is used up by one check, just as a kept answer is; this one reaches the
    // manifest.
    const auto again = updater.check(app);
    ASSERT_TRUE(again.has_value()) << again.error();
    EXPECT_EQ((*again)["rawJson"], second);
}

// Status 204 is an answer of its own, meaning no update. An empty body from /empty, by contrast,
// fails the check in the test of unusable answers.
TEST_F(UpdaterTest, AnswersNullOnNoContent) {
    Updater updater;
    const auto out = run(updater, settings(s_server->url("/status/204")));
    ASSERT_TRUE(out.check.has_value()) << out.check.error();
    EXPECT_TRUE(out.check->is_null());
}

TEST_F(UpdaterTest, PrefersTheInstallerKindKeyInEitherDocumentOrder) {
    // The trusted comment names the appimage key because the entry must be signed for the key it
    // is found under; with the default comment the preferred entry would be refused.
    const auto good = publish(
        "preferred.elf", kElf, nullptr,
        {.trusted_comment = (std::string("LunvarLauncher ") + test::newer_version() + " linux-x86_64-appimage")});
    // The plain entry leads to a 404, so the installation succeeds only when the other entry was
    // chosen.
    const Json broken = {{"url", s_server->url("/status/404")}, {"signature", good["signature"]}};
    for (const bool preferred_first : {true, false}) {
        // The document is put together as text, so the two keys stand in exactly the order this
        // round wants, whatever order a Json object would give them.
        const std::string a = "\"linux-x86_64-appimage\":" + good.dump();
        const std::string b = "\"linux-x86_64\":" + broken.dump();
        const auto url =
            manifest("order.json", (std::string("{\"version\":\"") + test::newer_version() + "\",\"platforms\":{") +
                                       (preferred_first ? a + "," + b : b + "," + a) + "}}");
        test::TempDir temp;
        Updater updater(linux_options(temp.path()));
        const auto out = run(updater, settings(url));
        ASSERT_TRUE(out.install.has_value());
        EXPECT_TRUE(out.install->has_value()) << out.install->error();
    }
}

TEST_F(UpdaterTest, DownloadsVerifiesAndReportsTheInstallerWithoutHandingOver) {
    // Uses the legacy signature form, so this test also covers a complete installation with it;
    // the default form is used by most of the others.
    const auto entry = publish("linux.elf", kElf, nullptr, {.legacy = true});
    test::TempDir temp;
    Updater updater(linux_options(temp.path()));
    const auto out = run(updater, settings(manifest("linux.json", Json{{"version", test::newer_version()},
                                                                       {"platforms", {{"linux-x86_64", entry}}}})));
    ASSERT_TRUE(out.install.has_value());
    ASSERT_TRUE(out.install->has_value()) << out.install->error();
    EXPECT_TRUE((*out.install)->is_null());

    // Three messages is the least a download with data can send: Started, one Progress and
    // Finished.
    ASSERT_GE(out.progress.size(), 3u);
    EXPECT_EQ(out.progress.front(), (Json{{"event", "Started"}, {"data", {{"contentLength", kElf.size()}}}}));
    EXPECT_EQ(out.progress.back(), (Json{{"event", "Finished"}}));
    std::size_t received = 0;
    // Leaves out the first and last messages. How the data splits into chunks depends on the
    // transfer, so only the sum of the lengths is fixed.
    for (std::size_t i = 1; i + 1 < out.progress.size(); ++i) {
        EXPECT_EQ(out.progress[i]["event"], "Progress");
        received += out.progress[i]["data"]["chunkLength"].get<std::size_t>();
    }
    EXPECT_EQ(received, kElf.size());

    // The event is the only one, and it stands in for starting the installer.
    ASSERT_EQ(out.events.size(), 1u);
    EXPECT_EQ(out.events[0].first, "installer");
    const std::filesystem::path file = out.events[0].second["file"].get<std::string>();
    // On Linux the parameters are the arguments joined by single spaces without quotes, so the
    // space inside the second one looks like a separator here.
    EXPECT_EQ(out.events[0].second["parameters"], "--minimized --profile=a b");
    // The file lies exactly two levels below the temporary root: a folder for this installation,
    // then the installer.
    EXPECT_EQ(file.parent_path().parent_path(), temp.path());
    EXPECT_TRUE(file.parent_path().filename().string().starts_with(
        (std::string("LunvarLauncher-") + test::newer_version() + "-updater-")));
    // Six characters follow the prefix in the folder name. The test checks their number and not
    // their value.
    EXPECT_EQ(file.parent_path().filename().string().size(),
              std::string((std::string("LunvarLauncher-") + test::newer_version() + "-updater-")).size() + 6);
    EXPECT_EQ(file.filename(), (std::string("LunvarLauncher-") + test::newer_version() + "-installer"));
    // Compares inside EXPECT_TRUE, so that a mismatch does not print 70000 bytes of binary data.
    EXPECT_TRUE(test::read_file(file) == kElf);
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // The downloaded file has to carry the owner's execute bit before it can be started as a
    // program.
    EXPECT_NE(st.st_mode & S_IXUSR, 0u);
}

TEST_F(UpdaterTest, ReportsAMissingContentLengthAndAnEmptyBody) {
    auto entry = publish("chunked.elf", kElf);
    // Only the address changes. The signature still matches because the same file is sent, this
    // time in chunks and without a total length.
    entry["url"] = s_server->url("/chunked/chunked.elf");
    test::TempDir temp;
    Updater updater(linux_options(temp.path()));
    auto out = run(updater, settings(manifest("chunked.json", Json{{"version", test::newer_version()},
                                                                   {"platforms", {{"linux-x86_64", entry}}}})));
    ASSERT_TRUE(out.install && out.install->has_value()) << (out.install ? out.install->error() : "no install");
    // An unknown length is reported as null, which a receiver can tell apart from zero.
    EXPECT_EQ(out.progress.front(), (Json{{"event", "Started"}, {"data", {{"contentLength", nullptr}}}}));

    // With no byte received there is no Started message, yet Finished is still sent and the
    // installation then fails. A receiver therefore cannot rely on Started coming first, nor take
    // Finished as success.
    entry["url"] = s_server->url("/empty");
    out = run(updater, settings(manifest("empty.json", Json{{"version", test::newer_version()},
                                                            {"platforms", {{"linux-x86_64", entry}}}})));
    ASSERT_TRUE(out.install.has_value());
    EXPECT_FALSE(out.install->has_value());
    EXPECT_EQ(out.progress, (std::vector<Json>{Json{{"event", "Finished"}}}));
}

// The bad entries start from a good one or from a correct publish, so that one property is wrong
// at a time. Whatever stage refuses the download, there must be no installer event, and the
// temporary root must be empty again, without even the folder made for the installation.
TEST_F(UpdaterTest, RefusesEveryBadDownloadWithoutWritingAnything) {
    const auto good = publish("good.elf", kElf);
    // The signature itself is valid, but it was made with the second key while the settings name
    // the first.
    const auto by_other = publish("other.elf", kElf, s_other);
    auto tampered = good;
    {
        // Flips one bit in the middle of the copy, at index 35000. The size and the first bytes
        // stay right, so neither the length nor the format gives the change away, only the
        // signature check.
        auto bytes = kElf;
        bytes[bytes.size() / 2] ^= 0x20;
        test::write_file(*s_root / "tampered.elf", bytes);
        tampered["url"] = s_server->url("/files/tampered.elf");
    }
    auto not_base64 = good;
    not_base64["signature"] = "not base64!";
    auto status = good;
    status["url"] = s_server->url("/status/404");
    auto broken = good;
    // Announces 70000 bytes and sends 1000, so the transfer ends before the promised length.
    broken["url"] = s_server->url("/broken?announce=70000&send=1000");
    // A length no machine can hold must not be taken at its word before any byte arrives.
    auto huge = good;
    huge["url"] = s_server->url("/broken?announce=1000000000000000&send=1000");
    // Correctly signed, so this page passes the signature check and is refused for its format
    // alone.
    auto not_installer = publish("page.html", "<html>hello</html>");
    // Headers and some bytes, then silence on an open connection (the stall bound is shortened
    // below from its 30 s).
    auto stalled = good;
    // The server holds the connection for ten minutes, far longer than the one-second stall bound
    // set below, so the client has to be the one to give up.
    stalled["url"] = s_server->url("/stall?announce=70000&send=1000&hold_ms=600000");

    // An empty message means that the installation must fail but its text is not compared.
    const std::vector<std::tuple<std::string, Json, std::string>> cases = {
        {"another key", by_other,
         "Falha na verificação da assinatura do instalador: a assinatura foi feita com outra chave"},
        {"one byte changed", tampered,
         "Falha na verificação da assinatura do instalador: a assinatura não confere com os dados"},
        {"signature not Base64", not_base64, "Assinatura do instalador inválida: o texto não é Base64"},
        {"status 404", status, "Download request failed with status: 404 Not Found"},
        {"broken transfer", broken, ""},
        {"announced length beyond memory", huge, ""},
        {"not an executable", not_installer, "Formato inválido: o arquivo baixado não é um executável do launcher."},
        {"stalled transfer", stalled, "Falha ao baixar a atualização: error decoding response body"},
    };
    for (const auto& [name, entry, error] : cases) {
        test::TempDir temp;
        Updater updater(linux_options(temp.path()));
        auto s = settings(
            manifest("bad.json", Json{{"version", test::newer_version()}, {"platforms", {{"linux-x86_64", entry}}}}));
        s.http_stall_timeout = std::chrono::seconds(1);
        const auto out = run(updater, s);
        // The check itself has to succeed in these cases, since the fault lies in the download and
        // not in the manifest.
        ASSERT_TRUE(out.install.has_value()) << name;
        ASSERT_FALSE(out.install->has_value()) << name;
        if (!error.empty()) {
            EXPECT_EQ(out.install->error(), error) << name;
        }
        EXPECT_TRUE(out.events.empty()) << name;
        EXPECT_TRUE(test::list_tree(temp.path()).empty()) << name;
    }
}

TEST_F(UpdaterTest, InstallsOnlyWhatIsSignedAsThisVersionForTheKeyItWasFoundUnder) {
    // The trusted comment is the one signed statement of what a file is. Read loosely, any file
    // ever signed with the key could be served as any release, an older one included.
    struct Case {
        // The trusted comment the file is signed with.
        std::string comment;
        // False by default, so a refused case needs to give little more than its comment.
        bool installed = false;
        std::string version = test::newer_version();  // the manifest's
        std::string key = "linux-x86_64";             // the platform entry's; empty: a manifest without platforms
        // The comment the updater must ask for, built from the manifest's version without its
        // leading "v" and from the platform key; the error message quotes it.
        std::string expected = (std::string("LunvarLauncher ") + test::newer_version() + " linux-x86_64");
    };
    // The comparison is exact, character by character, so the refused comments include near
    // misses: one letter more, a leading zero, a second space, a tab, a space at the end, small
    // letters. A version that differs only in its build part is refused too, and so is the right
    // version signed for another platform key.
    const std::vector<Case> cases = {
        {(std::string("LunvarLauncher ") + test::newer_version() + " linux-x86_64"), true},
        {(std::string("LunvarLauncher ") + test::newer_version() + " linux-x86_64"), true,
         (std::string("v") + test::newer_version())},  // the manifest's "v" is no part of the version
        {(std::string("LunvarLauncher ") + test::newer_version() + " linux-x86_64-appimage"), true,
         test::newer_version(), "linux-x86_64-appimage"},
        {(std::string("LunvarLauncher ") + test::newer_version() + " linux-x86_64"), true, test::newer_version(),
         ""},  // no platforms: the plain platform key
        {"LunvarLauncher 1.0.0-rc.1+b7 linux-x86_64", true, "1.0.0-rc.1+b7", "linux-x86_64",
         "LunvarLauncher 1.0.0-rc.1+b7 linux-x86_64"},
        {(std::string("LunvarLauncher ") + test::newer_version() + "x linux-x86_64")},
        {(std::string("LunvarLauncher 0") + test::newer_version() + " linux-x86_64")},
        {(std::string("LunvarLauncher v") + test::newer_version() + " linux-x86_64")},
        {(std::string("LunvarLauncher  ") + test::newer_version() + " linux-x86_64")},
        {(std::string("LunvarLauncher\t") + test::newer_version() + " linux-x86_64")},
        {(std::string("LunvarLauncher ") + test::newer_version() + " linux-x86_64 extra")},
        {(std::string("LunvarLauncher ") + test::newer_version() + " linux-x86_64 ")},
        {(std::string(" LunvarLauncher ") + test::newer_version() + " linux-x86_64")},
        {(std::string("LunvarLauncher ") + test::newer_version())},
        {(std::string("lunvarlauncher ") + test::newer_version() + " linux-x86_64")},
        {(std::string("timestamp:1765800000\tfile:LunvarLauncher-") + test::newer_version() +
          "-linux-x86_64")},  // minisign's own default
        {(std::string("release of ") + test::newer_version() + " by ops")},
        {(std::string("LunvarLauncher ") + test::older_version() +
          " linux-x86_64")},  // an older release served as this one
        {(std::string("LunvarLauncher ") + test::newer_version() + "+build.1 linux-x86_64")},
        {(std::string("LunvarLauncher ") + test::newer_version() + " windows-x86_64-msi")},
        {(std::string("LunvarLauncher ") + test::newer_version() + " linux-x86_64-appimage")},
        {(std::string("LunvarLauncher ") + test::newer_version() + " linux-x86_64-appimage"), false,
         test::newer_version(), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.comment + " for " + c.version + " under '" + c.key + "'");
        // The bytes and the key are good in all the cases, so the comment alone decides between
        // installing and refusing.
        const auto entry = publish("commented.elf", kElf, nullptr, {.trusted_comment = c.comment});
        Json document = {{"version", c.version}};
        if (c.key.empty()) {
            // Merges the address and signature into the top level, which gives the manifest form
            // without "platforms". The comment must then name plain "linux-x86_64", and the
            // appimage one is refused.
            document.update(entry);
        } else {
            document["platforms"] = {{c.key, entry}};
        }
        test::TempDir temp;
        Updater updater(linux_options(temp.path()));
        const auto out = run(updater, settings(manifest("commented.json", document)));
        ASSERT_TRUE(out.install.has_value());
        if (c.installed) {
            EXPECT_TRUE(out.install->has_value()) << out.install->error();
            continue;
        }
        // Checked before the message is read, because error() may only be called on a result that
        // holds an error.
        if (out.install->has_value()) {
            ADD_FAILURE() << "installed";
            continue;
        }
        EXPECT_EQ(out.install->error(),
                  "Falha na verificação da assinatura do instalador: o comentário confiável é \"" + c.comment +
                      "\", mas precisa ser exatamente \"" + c.expected + "\"");
        EXPECT_TRUE(out.events.empty());
        EXPECT_TRUE(test::list_tree(temp.path()).empty());
    }
}

TEST_F(UpdaterTest, BoundsOnlyTheLegacySignatureForm) {
    // A legacy signature is checked over data held in memory, up to a limit.
    const auto entry = publish("legacy.elf", kElf, nullptr, {.legacy = true});
    // The limit is inclusive: a file of 70000 bytes passes with a limit of 70000 and is refused
    // with 69999.
    for (const auto limit : {kElf.size(), kElf.size() - 1}) {
        test::TempDir temp;
        auto options = linux_options(temp.path());
        options.legacy_signed_limit = limit;
        Updater updater(options);
        const auto out =
            run(updater, settings(manifest("legacy.json", Json{{"version", test::newer_version()},
                                                               {"platforms", {{"linux-x86_64", entry}}}})));
        ASSERT_TRUE(out.install.has_value());
        if (limit == kElf.size()) {
            EXPECT_TRUE(out.install->has_value()) << out.install->error();
            continue;
        }
        ASSERT_FALSE(out.install->has_value());
        EXPECT_EQ(out.install->error(), "O instalador assinado no formato antigo (sem pré-hash) passa de " +
                                            std::to_string(limit) + " bytes");
        // The refusal leaves no partial download behind.
        EXPECT_TRUE(test::list_tree(temp.path()).empty());
    }
}

TEST_F(UpdaterTest, RefusesInstallerArchivesWithNamesThatLandElsewhereOnWindows) {
    // The installer archive follows the game extractor's name rule with Windows's rules, wherever
    // the launcher runs; the whole temporary folder goes with the refusal.
    for (const std::string name :
         {"sub/D:evil.exe", "setup.exe:stream", "CON", "setup.exe.", "LPT\u00b9.exe", "conin$", "../setup.exe"}) {
        // The names rely on Windows path rules: a drive letter inside a name, a stream after a
        // colon, device names with and without an extension, and a dot at the end. The last one
        // climbs out of the folder.
        SCOPED_TRACE(name);
        const auto source = *s_root / "hostile.zip";
        // Python's zipfile stores a name given as text, so no file of that name has to exist on
        // the test machine. The single quotes also keep the shell from touching the dollar sign in
        // "conin$".
        ASSERT_EQ(test::run_shell("python3 -c 'import sys, zipfile; z = zipfile.ZipFile(sys.argv[1], \"w\"); "
                                  "z.writestr(sys.argv[2], \"MZ\")' '" +
                                  source.string() + "' '" + name + "'"),
                  0);
        // The archive is signed with the right key and comment for Windows, so the refusal can
        // only come from the entry's name.
        const auto entry =
            publish("hostile-signed.zip", test::read_file(source), nullptr,
                    {.trusted_comment = (std::string("LunvarLauncher ") + test::newer_version() + " windows-x86_64")});
        test::TempDir temp;
        Updater updater(windows_options(temp.path()));
        const auto out =
            run(updater, settings(manifest("hostile.json", Json{{"version", test::newer_version()},
                                                                {"platforms", {{"windows-x86_64", entry}}}})));
        ASSERT_TRUE(out.install.has_value());
        ASSERT_FALSE(out.install->has_value());
        // The archive has a single entry, hence index 0, and the message repeats the name as it
        // was stored.
        EXPECT_EQ(out.install->error(),
                  "Arquivo ZIP do instalador inválido: Entrada ZIP insegura detectada (índice 0): '" + name + "'");
        EXPECT_TRUE(out.events.empty());
        EXPECT_TRUE(test::list_tree(temp.path()).empty());
    }
}

// This Updater has made no check, so it has given out no handles and 42 must be refused. The
// refusal comes as an error result.
TEST_F(UpdaterTest, RefusesAnUnknownReleaseHandle) {
    Updater updater;
    RecordingEvents events;
    RecordingShell shell;
    const auto s = settings("https://127.0.0.1:1/");
    AppHandle app{events, s, shell};
    EXPECT_EQ(updater.download_and_install(app, 42, Channel{}).error(),
              "Nenhuma atualização conhecida com o identificador 42.");
}

TEST_F(UpdaterTest, PreparesEachWindowsInstallerKind) {
    // Signing for "windows-x86_64" is needed even for the files meant to be refused; otherwise the
    // comment check would stop them before their format is looked at.
    const test::SignOptions as_windows{
        .trusted_comment = (std::string("LunvarLauncher ") + test::newer_version() + " windows-x86_64")};
    const auto exe = publish("setup.exe", kExe, nullptr, as_windows);
    const auto msi = publish("setup.msi", kMsi, nullptr, as_windows);
    // A ZIP holding a text file and the installer: the installer is picked by its extension.
    const auto zip_dir = *s_root / "zip-src";
    std::filesystem::create_directories(zip_dir);
    test::write_file(zip_dir / "LEIA-ME.txt", "leia\n");
    test::write_file(zip_dir / "Lunvar Setup.exe", kExe);
    // Removes an archive left by an earlier run first, because zip adds to an existing file.
    // Changing into the folder keeps directory names out of the entries.
    ASSERT_EQ(test::run_shell("cd '" + zip_dir.string() +
                              "' && rm -f ../bundle.zip && zip -q ../bundle.zip LEIA-ME.txt 'Lunvar Setup.exe'"),
              0);
    // Publishes the archive again under another name, since publish() both writes and signs the
    // bytes it is given.
    const auto zip = publish("bundle-signed.zip", test::read_file(*s_root / "bundle.zip"), nullptr, as_windows);
    ASSERT_EQ(test::run_shell("cd '" + zip_dir.string() + "' && rm -f ../text.zip && zip -q ../text.zip LEIA-ME.txt"),
              0);
    const auto text_zip = publish("text-signed.zip", test::read_file(*s_root / "text.zip"), nullptr, as_windows);
    const auto elf = publish("wrong.elf", kElf, nullptr, as_windows);

    struct Case {
        std::string name;
        Json entry;
        std::string error;
    };
    // An empty error means that the installation must succeed. The last two have a valid signature
    // but contain nothing that Windows could install.
    for (const auto& c : std::vector<Case>{{"exe", exe, ""},
                                           {"msi", msi, ""},
                                           {"zip", zip, ""},
                                           {"zip without installer", text_zip,
                                            "O arquivo ZIP da atualização não contém um instalador (.exe ou .msi)."},
                                           {"elf", elf, "Formato inválido: o arquivo baixado não é um instalador."}}) {
        test::TempDir temp;
        Updater updater(windows_options(temp.path()));
        // The version in the manifest has a leading "v" here, while the folder and file names
        // checked below must be without it.
        const auto out =
            run(updater, settings(manifest("windows.json", Json{{"version", (std::string("v") + test::newer_version())},
                                                                {"platforms", {{"windows-x86_64", c.entry}}}})));
        ASSERT_TRUE(out.install.has_value()) << c.name;
        if (!c.error.empty()) {
            EXPECT_EQ(out.install->error(), c.error) << c.name;
            EXPECT_TRUE(out.events.empty()) << c.name;
            continue;
        }
        ASSERT_TRUE(out.install->has_value()) << c.name << ": " << out.install->error();
        ASSERT_EQ(out.events.size(), 1u) << c.name;
        const auto& payload = out.events[0].second;
        // The list is sorted and a folder's path is a prefix of the paths inside it, so the first
        // item is the folder made for this installation.
        const auto folders = test::list_tree(temp.path());
        ASSERT_FALSE(folders.empty());
        const auto folder = temp.path() / folders.front();
        EXPECT_TRUE(folders.front().starts_with((std::string("LunvarLauncher-") + test::newer_version() + "-updater-")))
            << folders.front();
        if (c.name == "exe") {
            const auto file = folder / (std::string("LunvarLauncher-") + test::newer_version() + "-installer.exe");
            EXPECT_EQ(payload["file"], file.string());
            // The launcher's arguments follow /ARGS without quotes, so the one with a space is
            // spread over two words.
            EXPECT_EQ(payload["parameters"], "/P /R /UPDATE /ARGS --minimized --profile=a b");
            EXPECT_TRUE(test::read_file(file) == kExe);
        } else if (c.name == "msi") {
            const auto file = folder / (std::string("LunvarLauncher-") + test::newer_version() + "-installer.msi");
            EXPECT_EQ(payload["file"], "msiexec.exe");  // SYSTEMROOT is not set here
            // The arguments sit inside a quoted property value, so quotes within it are doubled:
            // --profile=a b becomes --profile=""a b"". The three quotes at the end are that
            // doubled one and the one closing the value.
            EXPECT_EQ(payload["parameters"], "/i \"" + file.string() +
                                                 "\" /passive /promptrestart AUTOLAUNCHAPP=True "
                                                 "LAUNCHAPPARGS=\"--minimized --profile=\"\"a b\"\"\"");
            EXPECT_TRUE(test::read_file(file) == kMsi);
        } else {
            // An installer from an archive keeps the name it had there, while a direct download is
            // renamed after the version.
            EXPECT_EQ(payload["file"], (folder / "Lunvar Setup.exe").string());
            EXPECT_EQ(payload["parameters"], "/P /R /UPDATE /ARGS --minimized --profile=a b");
            EXPECT_TRUE(test::read_file(folder / "Lunvar Setup.exe") == kExe);
            // The whole archive is unpacked, so files that come with the installer lie beside it.
            EXPECT_EQ(test::read_file(folder / "LEIA-ME.txt"), "leia\n");
        }
    }
}

TEST(InstallerInArchive, IsTheFirstExeOrMsiInTheOrderWindowsListsTheFolder) {
    // Each case gives the files in a folder and the one that must be chosen. The extension is
    // matched whatever its case, as "Setup.EXE" shows, and .exe has no priority over .msi: only
    // the order of the names counts.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"LEIA-ME.txt", "Setup.EXE"}, "Setup.EXE"},
        {{"b-setup.msi", "a-setup.exe"}, "a-setup.exe"},
        // Letters compare in capitals, as NTFS lists them: "a" before "B".
        {{"B-setup.msi", "a-setup.exe", "C.exe"}, "a-setup.exe"},
        // Capitals, not small letters: "S" (0x53) sorts before "_" (0x5F), which sorts before "s".
        {{"_setup.exe", "setup.msi"}, "setup.msi"},
    };
    for (const auto& [names, chosen] : cases) {
        test::TempDir dir;
        for (const auto& name : names) test::write_file(dir / name, "x");
        // Its name sorts before all the others and ends in .exe, so it would be chosen in each
        // case if folders were not passed over.
        std::filesystem::create_directory(dir / "0-folder.exe");  // a folder is never the installer
        const auto found = find_installer(dir.path());
        ASSERT_TRUE(found.has_value()) << found.error();
        EXPECT_EQ(found->filename(), chosen);
    }
}

TEST_F(UpdaterTest, ReportsAnInstallerThatCannotBeStartedInsteadOfExiting) {
    // Here the Windows shell does not exist, so the start fails as a broken ShellExecuteW would.
    const auto exe =
        publish("unstartable.exe", kExe, nullptr,
                {.trusted_comment = (std::string("LunvarLauncher ") + test::newer_version() + " windows-x86_64")});
    test::TempDir temp;
    Updater updater(windows_options(temp.path()));
    // Uses the form without "platforms", for which the signature must name the plain
    // "windows-x86_64" key.
    auto s = settings(
        manifest("unstartable.json",
                 Json{{"version", test::newer_version()}, {"url", exe["url"]}, {"signature", exe["signature"]}}));
    // Switches the hand-over on, so the updater tries to start the installer where it would
    // otherwise report it in an event.
    s.handover = true;
    RecordingEvents events;
    RecordingShell shell;
    AppHandle app{events, s, shell};
    const auto found = updater.check(app);
    ASSERT_TRUE(found && found->is_object());
    // Starts as a success holding null, so the failure asserted below must have come from the
    // call.
    CommandResult result = nullptr;
    // RecordingShell turns an exit into a thrown ExitRequested, so this also shows that the
    // launcher does not exit when the start fails.
    EXPECT_NO_THROW(result = updater.download_and_install(app, (*found)["rid"].get<std::uint64_t>(), Channel{}));
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(result.error().starts_with("Não foi possível iniciar o instalador da atualização: Falha ao iniciar '"))
        << result.error();
    // Cleanup runs once although the start fails, so the launcher goes on running after its
    // cleanup has been done.
    EXPECT_EQ(shell.cleanups, 1);
}

}  // namespace
}  // namespace lunvar::update
