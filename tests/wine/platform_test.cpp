// The Win32 platform layer against the real system calls: known folders, error texts,
// UTF-16 at the boundary, process creation, and the system tools where they are real.
#include <windows.h>
// windows.h first: shellapi.h builds on its types.
#include <shellapi.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <regex>

#include "platform/app_identity.hpp"
#include "platform/command_line.hpp"
#include "platform/files.hpp"
#include "platform/folders.hpp"
#include "platform/os_error.hpp"
#include "platform/spawn.hpp"
#include "support/support.hpp"

namespace fs = std::filesystem;
using namespace lunvar;

namespace {

// Wine's tasklist is a stub and its taskkill has no /T: what needs them is skipped there.
bool running_under_wine() {
    const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// A name no one has: accents, Greek and Japanese, and a blank.
const std::string kForeignName = "Usu\xC3\xA1rio \xCE\xA9 \xE6\x97\xA5\xE6\x9C\xAC";

}  // namespace

TEST(LocalData, IsTheKnownFolderJoinedWithTheIdentifier) {
    const auto root = platform::local_data_root();
    ASSERT_TRUE(root.has_value()) << root.error();
    EXPECT_TRUE(root->is_absolute());
    const auto app = platform::app_local_data();
    ASSERT_TRUE(app.has_value());
    EXPECT_EQ(*app, *root / "com.lunvar.launcher");
    // The system sets LOCALAPPDATA from the same known folder; the launcher never reads it.
    if (const wchar_t* env = ::_wgetenv(L"LOCALAPPDATA")) {
        EXPECT_EQ(root->wstring(), std::wstring(env));
    }
}

TEST(OsErrorText, IsTheSystemMessageThenTheCode) {
    const std::regex form(R"(^\S.*\S \(os error 2\)$)");
    const std::string text = platform::os_error_text(ERROR_FILE_NOT_FOUND);
    EXPECT_TRUE(std::regex_match(text, form)) << text;
    EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << text;
    ::SetLastError(ERROR_ACCESS_DENIED);
    EXPECT_TRUE(platform::last_os_error_text().ends_with(" (os error 5)"));
}

TEST(Utf16Boundary, ForeignNamesReachTheFileSystemIntact) {
    test::TempDir temp;
    const fs::path folder = temp.path() / platform::path_from_utf8(kForeignName);
    ASSERT_TRUE(platform::create_folders(folder).has_value());
    const fs::path file = folder / platform::path_from_utf8("vers\xC3\xA3o.json");
    ASSERT_TRUE(platform::write_file_atomically(file, "{}").has_value());

    // The wide name the system sees is the one the UTF-8 text spells.
    const std::wstring expected = temp.path().wstring() + L"\\Usu\u00E1rio \u03A9 \u65E5\u672C\\vers\u00E3o.json";
    EXPECT_NE(::GetFileAttributesW(expected.c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(platform::read_whole_file(file).value_or("?"), "{}");
    EXPECT_TRUE(platform::path_to_utf8(file).ends_with(kForeignName + "\\vers\xC3\xA3o.json"));
}

TEST(CommandLine, EveryArgumentComesBackWholeThroughTheSystemParser) {
    const std::vector<std::wstring> arguments = {
        L"program", L"IMAGENAME eq Jogo Ação.exe", L"", L"a\"b", L"trailing\\", L"C:\\Program Files\\x\\", L"\\\\\"",
    };
    const std::wstring line = platform::command_line(std::span(arguments));
    int count = 0;
    wchar_t** parsed = ::CommandLineToArgvW(line.c_str(), &count);
    ASSERT_NE(parsed, nullptr);
    std::vector<std::wstring> back(parsed, parsed + count);
    ::LocalFree(parsed);
    EXPECT_EQ(back, arguments);
}

TEST(Spawn, StartsTheProgramInItsFolderAndReportsItsExitCode) {
    test::TempDir temp;
    const fs::path folder = temp.path() / platform::path_from_utf8(kForeignName);
    fs::create_directories(folder);
    const fs::path game = folder / L"otclient.exe";
    fs::copy_file(LUNVAR_STANDIN_SPAWNED_GAME, game);

    auto child = platform::spawn_detached(game, folder);
    ASSERT_TRUE(child.has_value()) << child.error();
    EXPECT_GT(child->id(), 0);
    const auto code = child->wait();
    ASSERT_TRUE(code.has_value()) << code.error();
    EXPECT_EQ(*code, 7);
    EXPECT_EQ(test::read_file(folder / "started-in.txt"), platform::path_to_utf8(folder));
}

TEST(Spawn, AMissingProgramFailsWithTheSystemsText) {
    test::TempDir temp;
    const auto child = platform::spawn_detached(temp.path() / "absent.exe", temp.path());
    ASSERT_FALSE(child.has_value());
    EXPECT_TRUE(child.error().ends_with("(os error 2)")) << child.error();
}

TEST(SystemTools, TaskkillRefusesANameNoProcessHas) {
    const auto code = platform::kill_image("lunvar-no-such-image.exe");
    ASSERT_TRUE(code.has_value()) << code.error();
    EXPECT_NE(*code, 0);
    if (!running_under_wine()) {
        EXPECT_EQ(*code, 128);
    }
}

TEST(SystemTools, TasklistNamesARunningImage) {
    if (running_under_wine()) GTEST_SKIP() << "Wine's tasklist is a stub that lists nothing";
    wchar_t self[MAX_PATH];
    ::GetModuleFileNameW(nullptr, self, MAX_PATH);
    const std::string image = platform::path_to_utf8(fs::path(self).filename());
    const auto listing = platform::process_listing(image);
    ASSERT_TRUE(listing.has_value()) << listing.error();
    ASSERT_EQ(listing->size(), 1u);
    EXPECT_NE(listing->front().find(image), std::string::npos);
}

TEST(StableStartPath, NamesTheStarterOfAReleaseFolderAndNothingElse) {
    test::TempDir temp;
    const fs::path root = temp.path() / "Lunvar Launcher";
    for (const char* folder : {"app-0.2.0", "APP-0.3.0", "photos", "app-"}) {
        ASSERT_TRUE(platform::create_folders(root / folder).has_value());
    }
    const auto program = [&](const char* folder) { return root / folder / "lunvar-launcher.exe"; };
    // Without the starter at the root, a release folder is just a folder.
    EXPECT_EQ(platform::stable_start_path(program("app-0.2.0")), program("app-0.2.0"));
    { std::ofstream(root / "lunvar-launcher.exe") << "starter"; }
    const struct {
        const char* folder;
        bool starter;
    } cases[] = {{"app-0.2.0", true}, {"APP-0.3.0", true}, {"photos", false}, {"app-", false}};
    for (const auto& c : cases) {
        EXPECT_EQ(platform::stable_start_path(program(c.folder)),
                  c.starter ? root / "lunvar-launcher.exe" : program(c.folder))
            << c.folder;
    }
    // A program of another name has no starter of its name.
    EXPECT_EQ(platform::stable_start_path(root / "app-0.2.0" / "lunvar-cli.exe"),
              root / "app-0.2.0" / "lunvar-cli.exe");
}

TEST(AppUserModelId, TheProcessCarriesTheIdentifierItSet) {
    // A fresh process has none: what the taskbar groups by is only ever the launcher's own choice.
    EXPECT_EQ(platform::app_user_model_id(), "");
    ASSERT_TRUE(platform::set_app_user_model_id("com.lunvar.launcher").has_value());
    if (running_under_wine() && platform::app_user_model_id().empty()) {
        GTEST_SKIP() << "Wine accepts an AppUserModelID but keeps none to read back";
    }
    EXPECT_EQ(platform::app_user_model_id(), "com.lunvar.launcher");
}
