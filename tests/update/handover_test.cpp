// The Linux hand-over for real: the verified executable replaces a launcher file and is
// started with the launcher's arguments; a file that cannot start is reported, not exited on.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/files.hpp"
#include "platform/folders.hpp"
#include "platform/spawn.hpp"
#include "support/https_server.hpp"
#include "support/support.hpp"
#include "update/update_support.hpp"
#include "update/updater.hpp"

namespace lunvar::update {
namespace {

using test::ExitRequested;

// Runs the hand-over inside the test process, then the platform calls for replacing a file and
// starting a program on their own. In HandoverTest, update_to publishes a signed release on the
// shared server and takes it through check and download_and_install; a request to end the process
// reaches the test as an ExitRequested exception, so the tests live on. The PlatformHandover tests
// need no server and pass file contents through bytes_of, whose span borrows the string and is
// valid only while that string lives.
std::span<const std::uint8_t> bytes_of(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Folder, key and server last for the whole suite, while each update_to call adds its own release
// and manifest to the folder.
class HandoverTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_dir = new test::TempDir;
        s_key = new test::SigningKey(test::make_signing_key(s_dir->path(), "release"));
        s_server = new test::HttpsTestServer(s_dir->path());
    }
    static void TearDownTestSuite() {
        // The server and the key go before the folder they were built on.
        delete s_server;
        delete s_key;
        delete s_dir;
    }

    // Publishes `bytes` as the newer release and runs check + download_and_install with hand-over.
    static CommandResult update_to(const std::string& bytes, const std::filesystem::path& launcher_file,
                                   test::RecordingShell& shell) {
        // Numbers the files across all calls in the process: release-1 with release-1.json, then
        // release-2 with release-2.json. No call overwrites what an earlier one published.
        static int n = 0;
        const auto name = "release-" + std::to_string(++n);
        test::write_file(*s_dir / name, bytes);
        const auto signature = test::sign_file(*s_key, *s_dir / name);
        test::write_file(
            *s_dir / (name + ".json"),
            Json{{"version", test::newer_version()},
                 {"platforms",
                  {{"linux-x86_64",
                    {{"url", s_server->url("/files/" + name)}, {"signature", test::to_base64(signature)}}}}}}
                .dump());
        RuntimeSettings settings;
        settings.updater_endpoint = s_server->url("/files/" + name + ".json");
        settings.updater_pubkey = s_key->public_base64;
        settings.ca_pem = test::test_ca().ca_pem_text;
        // An argument with a blank and an empty one show whether the list reaches the new program
        // item by item; joined into one command line and split again, they would come out
        // differently.
        settings.launcher_args = {"--minimized", "--profile=a b", ""};
        settings.handover = true;
        test::RecordingEvents events;
        AppHandle app{events, settings, shell};
        UpdaterOptions options;
        // Points the replacement at the test's own file instead of the running test program.
        options.launcher_file = launcher_file;
        Updater updater(options);
        const auto found = updater.check(app);
        // An error from check and a null for "nothing newer" both end here, so a test that gets
        // this text never reached the download.
        if (!found || !found->is_object()) return std::unexpected(std::string("no release found"));
        // The rid is how the second call finds the release the first one found, so both go to the
        // same Updater.
        return updater.download_and_install(app, (*found)["rid"].get<std::uint64_t>(), Channel{});
    }

    static inline test::TempDir* s_dir;
    static inline test::SigningKey* s_key;
    static inline test::HttpsTestServer* s_server;
};

TEST_F(HandoverTest, ReplacesTheLauncherFileAndStartsItWithTheLauncherArguments) {
    const std::string child = test::read_file(LUNVAR_STANDIN_NEXT_LAUNCHER);
    ASSERT_FALSE(child.empty());
    test::TempDir install;
    const auto launcher = install / "lunvar-launcher";
    test::write_file(launcher, "old launcher");
    ::chmod(launcher.c_str(), 0750);
    const auto out = install / "child-ran.txt";
    ::setenv("LUNVAR_NEXT_LAUNCHER_OUT", out.c_str(), 1);

    // A descriptor the launcher holds open without close-on-exec, as a library may leave one.
    const int held = ::open("/dev/null", O_RDONLY);
    // A number below 3 would be a standard stream rather than an extra descriptor.
    ASSERT_GE(held, 3);

    test::RecordingShell shell;
    try {
        // Success does not return: the exit request is thrown out of update_to. A normal return,
        // with a value or an error, is therefore the failure.
        const auto result = update_to(child, launcher, shell);
        FAIL() << "the process was not ended: " << (result ? result->dump() : result.error());
    } catch (const ExitRequested& exit) {
        EXPECT_EQ(exit.code, 0);
    }
    EXPECT_EQ(shell.cleanups, 1);
    // Compared inside EXPECT_TRUE, as EXPECT_EQ would print both programs in full on a mismatch.
    EXPECT_TRUE(test::read_file(launcher) == child) << "the launcher file was not replaced";
    struct stat st {};
    ASSERT_EQ(::stat(launcher.c_str(), &st), 0);
    // The mask 07777 drops the file type that st_mode also holds and keeps the permission bits.
    EXPECT_EQ(st.st_mode & 07777, 0750u);  // the old file's permissions carry over
    // Nothing but the launcher and what the started program wrote is left in its folder.
    ASSERT_TRUE(test::wait_for_file(out)) << "the new launcher did not run";
    ::close(held);
    EXPECT_EQ(test::read_file(out), "--minimized\n--profile=a b\n\n");
    EXPECT_EQ(test::read_file(install / "child-ran.txt.fds"), "") << "descriptors handed to the new launcher";
    EXPECT_EQ(test::list_tree(install.path()),
              (std::vector<std::string>{"child-ran.txt", "child-ran.txt.fds", "lunvar-launcher"}));
}

TEST_F(HandoverTest, ReportsAReplacementThatCannotStartInsteadOfExiting) {
    test::TempDir install;
    const auto launcher = install / "lunvar-launcher";
    test::write_file(launcher, "old launcher");
    // An ELF header on bytes that no system can run: execution fails with ENOEXEC.
    const std::string broken = std::string(
                                   "\x7F"
                                   "ELF",
                                   4) +
                               std::string(200, '\x01');
    // The broken bytes are signed properly, so they pass verification and the failure is left to
    // the start itself.
    test::RecordingShell shell;
    // Starts out as a success, so the check for an error below cannot pass unless update_to
    // assigned one.
    CommandResult result = nullptr;
    // A throw here would be the exit request, meaning the old launcher would end with no new one
    // running.
    ASSERT_NO_THROW(result = update_to(broken, launcher, shell));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), "Não foi possível iniciar o launcher atualizado: Falha ao iniciar '" + launcher.string() +
                                  "': Exec format error (os error 8)");
}

TEST(PlatformHandover, LeavesNothingBehindWhenTheReplacementFails) {
    test::TempDir dir;
    // A folder where the launcher file should be: the new file is written, then cannot be renamed.
    const auto target = dir / "lunvar-launcher";
    // A file cannot be renamed over a folder, which gives error 21. The inner folder lets the
    // listing below show that the target was left as it was.
    std::filesystem::create_directories(target / "inside");
    const auto renamed = platform::replace_file(target, bytes_of("new launcher"));
    ASSERT_FALSE(renamed.has_value());
    EXPECT_EQ(renamed.error(), "Falha ao substituir '" + target.string() + "': Is a directory (os error 21)");
    EXPECT_EQ(test::list_tree(dir.path()), (std::vector<std::string>{"lunvar-launcher", "lunvar-launcher/inside"}));

    // No folder to write the new file in.
    const auto missing = platform::replace_file(dir / "absent" / "lunvar-launcher", bytes_of("new launcher"));
    ASSERT_FALSE(missing.has_value());
    // The temporary name ends in a part that the test does not know, so the message is checked
    // from both ends. The file is created beside its target, which keeps the rename within one
    // file system.
    EXPECT_TRUE(missing.error().starts_with("Falha ao criar o arquivo '" + (dir / "absent").string() +
                                            "/.lunvar-launcher.update-"))
        << missing.error();
    EXPECT_TRUE(missing.error().ends_with("': No such file or directory (os error 2)")) << missing.error();
}

TEST(PlatformHandover, ReplacesAFileAtomicallyAndStartsPrograms) {
    test::TempDir dir;
    const auto target = dir / "target";
    test::write_file(target, "old");
    ::chmod(target.c_str(), 0644);
    ASSERT_TRUE(platform::replace_file(target, bytes_of("new contents")).has_value());
    EXPECT_EQ(test::read_file(target), "new contents");
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    // Each read bit brings its execute bit: 0644 has the read bits 0444, which add 0111 and give
    // 0755. A mode of 0750 already has them and stays the same.
    EXPECT_EQ(st.st_mode & 07777, 0755u);  // readable means runnable: the file is a program
    // The temporary file has become the target, so no second name remains.
    EXPECT_EQ(test::list_tree(dir.path()), std::vector<std::string>{"target"});

    // A program that cannot be started is reported to the caller, even though a started one runs
    // detached. The message holds just the system's text; the path is added further up.
    const auto missing = platform::spawn_detached(dir / "absent", {});
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
    const auto running = platform::running_executable();
    ASSERT_TRUE(running.has_value());
    // This is the name of the test program itself, so renaming its build target means changing it
    // here too.
    EXPECT_EQ(running->filename(), "update_handover_test");
}

}  // namespace
}  // namespace lunvar::update
