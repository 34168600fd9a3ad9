// The self-update through lunvar-cli, as an operator runs it: the same bridge, a real HTTPS
// peer, a real signature, and for the hand-over a copy of the program that gets replaced.
#include <gtest/gtest.h>

#include "support/cli_runner.hpp"
#include "support/https_server.hpp"
#include "support/support.hpp"
#include "update/update_support.hpp"

namespace lunvar::update {
namespace {

using test::shell_quote;

// Runs the self-update command end to end against an HTTPS server, signing key and folder that the
// whole suite shares. A test first calls publish, which rewrites one release file and one manifest
// on disk, then run_cli, which adds the server, CA, key and timeout options, and finally reads the
// exit status and the JSON lines printed. Because both files are overwritten in place, a test sees
// whichever release was published last and must publish before it runs the program.
class SelfUpdateCliTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The folder has to exist first, since the key and the server are both built on its path.
        s_dir = new test::TempDir;
        s_key = new test::SigningKey(test::make_signing_key(s_dir->path(), "release"));
        std::filesystem::create_directories(*s_dir / "lunvar_launcher");
        s_server = new test::HttpsTestServer(s_dir->path());
    }
    static void TearDownTestSuite() {
        // Reverse order of creation, so the folder is removed after the server and the key that
        // were built on it.
        delete s_server;
        delete s_key;
        delete s_dir;
    }

    // Publishes `bytes` as `version` in the manifest that --file-server leads to.
    static void publish(const std::string& version, const std::string& bytes, const std::string& signed_bytes) {
        const auto file = *s_dir / "release.bin";
        // The file is signed while it holds `signed_bytes` and only then overwritten with `bytes`.
        // Equal arguments give a valid release; different ones give a download its signature does
        // not cover.
        test::write_file(file, signed_bytes);
        const auto signature =
            test::sign_file(*s_key, file, {.trusted_comment = "LunvarLauncher " + version + " linux-x86_64"});
        test::write_file(file, bytes);
        test::write_file(
            *s_dir / "lunvar_launcher" / "launcher_update.json",
            Json{{"version", version},
                 {"platforms",
                  {{"linux-x86_64",
                    {{"url", s_server->url("/files/release.bin")}, {"signature", test::to_base64(signature)}}}}}}
                .dump());
    }

    // The program against this suite's server, key and CA.
    static test::CliRun run_cli(const std::string& program, const std::string& arguments, const std::string& env = "") {
        // Only the values added here are quoted. `arguments` goes in as it stands, so a caller
        // must escape shell characters itself, as the check test does with its `|`.
        return test::run_cli(program,
                             arguments + " --file-server " + shell_quote(s_server->url("")) + " --trust-ca " +
                                 shell_quote(test::test_ca().ca_pem.string()) + " --pubkey " +
                                 shell_quote(s_key->public_base64) + " --timeout 60",
                             env);
    }

    static std::string cli() { return LUNVAR_CLI; }

    static inline test::TempDir* s_dir;
    static inline test::SigningKey* s_key;
    static inline test::HttpsTestServer* s_server;
};

// The literal is split after \x7F because E is a hex digit and would be read into the escape. With
// the 7 leading bytes the release is 100007 bytes long.
const std::string kRelease = std::string(
                                 "\x7F"
                                 "ELF\x02\x01\x01",
                                 7) +
                             std::string(100000, 'r');

TEST_F(SelfUpdateCliTest, ReportsTheVerifiedInstallerWithoutHandingOver) {
    publish(test::newer_version(), kRelease, kRelease);
    const auto run = run_cli(cli(), "self-update --no-handover");
    ASSERT_EQ(run.status, 0);
    ASSERT_GE(run.lines.size(), 5u);
    EXPECT_EQ(run.lines[0],
              (Json{{"event", "update-progress"},
                    {"payload", {{"event", "Started"}, {"data", {{"contentLength", kRelease.size()}}}}}}));
    std::size_t received = 0;
    std::size_t i = 1;
    // How many chunks arrive is not fixed, only their sum. The loop leaves `i` on the first line
    // that is not Progress, and the checks below step on from there.
    for (; run.lines[i]["payload"]["event"] == "Progress"; ++i) {
        received += run.lines[i]["payload"]["data"]["chunkLength"].get<std::size_t>();
    }
    EXPECT_EQ(received, kRelease.size());
    EXPECT_EQ(run.lines[i++], (Json{{"event", "update-progress"}, {"payload", {{"event", "Finished"}}}}));
    ASSERT_EQ(run.lines[i]["event"], "installer");
    const std::filesystem::path file = run.lines[i]["payload"]["file"].get<std::string>();
    EXPECT_TRUE(test::read_file(file) == kRelease);
    // Without a hand-over the installer stays on disk after the program ends, so the test removes
    // the folder that holds it.
    std::filesystem::remove_all(file.parent_path());
    EXPECT_TRUE(run.lines[i]["payload"]["parameters"].get<std::string>().starts_with("self-update --no-handover"));
    EXPECT_EQ(run.lines[i + 1], (Json{{"result", nullptr}}));
    EXPECT_EQ(run.lines.size(), i + 2);
}

TEST_F(SelfUpdateCliTest, EndsWithNullWhenNothingNewerIsPublished) {
    publish(test::running_version(), kRelease, kRelease);
    const auto run = run_cli(cli(), "self-update --no-handover");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.lines, (std::vector<Json>{Json{{"result", nullptr}}}));

    const auto check = run_cli(cli(), "invoke plugin:updater\\|check");
    EXPECT_EQ(check.status, 0);
    EXPECT_EQ(check.lines, (std::vector<Json>{Json{{"result", nullptr}}}));
}

TEST_F(SelfUpdateCliTest, FailsOnAnAlteredInstaller) {
    auto altered = kRelease;
    // Changing the last byte keeps the length and the ELF start as they were, so the signature is
    // what has to refuse the file.
    altered.back() = 's';
    publish(test::newer_version(), altered, kRelease);
    const auto run = run_cli(cli(), "self-update --no-handover");
    EXPECT_EQ(run.status, 1);
    ASSERT_FALSE(run.lines.empty());
    EXPECT_EQ(
        run.lines.back(),
        (Json{{"error", "Falha na verificação da assinatura do instalador: a assinatura não confere com os dados"}}));
    // Result and error lines carry no event, hence the default value.
    for (const auto& line : run.lines) EXPECT_NE(line.value("event", ""), "installer");
}

TEST_F(SelfUpdateCliTest, ReplacesTheRunningProgramAndStartsTheNewOne) {
    // A copy of lunvar-cli plays the installed launcher; the release is the stand-in child.
    test::TempDir install;
    const auto launcher = install / "lunvar-cli";
    // The update overwrites the file it runs from, so a copy keeps the built program intact for
    // the other tests.
    std::filesystem::copy_file(cli(), launcher);
    const auto child = test::read_file(LUNVAR_STANDIN_NEXT_LAUNCHER);
    publish(test::newer_version(), child, child);
    const auto out = install / "started.txt";
    const auto run =
        run_cli(launcher.string(), "self-update", "LUNVAR_NEXT_LAUNCHER_OUT=" + shell_quote(out.string()) + " ");
    EXPECT_EQ(run.status, 0);
    // A successful hand-over ends the process before the command returns, so neither closing line
    // is printed.
    for (const auto& line : run.lines) EXPECT_FALSE(line.contains("result") || line.contains("error")) << line;
    EXPECT_TRUE(test::read_file(launcher) == child) << "the launcher file was not replaced";
    ASSERT_TRUE(test::wait_for_file(out)) << "the new launcher did not start";
    // Started with the launcher's own arguments.
    EXPECT_TRUE(test::read_file(out).starts_with("self-update\n--file-server\n")) << test::read_file(out);
}

}  // namespace
}  // namespace lunvar::update
