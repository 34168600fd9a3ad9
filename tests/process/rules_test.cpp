// The OS-neutral process rules: folder part, listing search, texts, and the Windows
// command line, fed tables directly.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/command_line.hpp"
#include "process/rules.hpp"
#include "support/support.hpp"

namespace lunvar::process {
namespace {

using platform::PathSyntax;

struct FolderCase {
    PathSyntax syntax;
    std::string path;
    std::optional<std::string> folder;
};

TEST(FolderPart, IsTheTextBeforeTheLastComponentAndAbsentForRootsAndDrives) {
    const std::vector<FolderCase> cases = {
        {PathSyntax::posix, "", std::nullopt},
        {PathSyntax::posix, "/", std::nullopt},
        {PathSyntax::posix, "//", std::nullopt},
        {PathSyntax::posix, "/.", std::nullopt},
        {PathSyntax::posix, "game", ""},
        {PathSyntax::posix, "./game", "."},
        {PathSyntax::posix, "/game", "/"},
        {PathSyntax::posix, "/home/ana/cliente/otclient.exe", "/home/ana/cliente"},
        {PathSyntax::posix, "/home/ana//cliente//otclient", "/home/ana//cliente"},
        {PathSyntax::posix, "/home/ana/./otclient", "/home/ana"},
        {PathSyntax::posix, "cliente/otclient/", "cliente"},
        {PathSyntax::posix, "/a/b/..", "/a/b"},
        {PathSyntax::posix, "/Jogos do Usuário/Ñandú 游戏/jogo.exe", "/Jogos do Usuário/Ñandú 游戏"},
        // A backslash is an ordinary letter in a POSIX file name.
        {PathSyntax::posix, "C:\\game.exe", ""},

        {PathSyntax::windows, "", std::nullopt},
        {PathSyntax::windows, "C:", std::nullopt},
        {PathSyntax::windows, "C:\\", std::nullopt},
        {PathSyntax::windows, "c:/", std::nullopt},
        {PathSyntax::windows, "\\", std::nullopt},
        {PathSyntax::windows, "\\\\server\\share", std::nullopt},
        {PathSyntax::windows, "\\\\server\\share\\", std::nullopt},
        {PathSyntax::windows, "\\\\?\\C:\\", std::nullopt},
        {PathSyntax::windows, "\\\\?\\UNC\\server\\share", std::nullopt},
        {PathSyntax::windows, "\\\\.\\pipe", std::nullopt},
        {PathSyntax::windows, "otclient.exe", ""},
        {PathSyntax::windows, "C:otclient.exe", "C:"},
        {PathSyntax::windows, "C:\\otclient.exe", "C:\\"},
        {PathSyntax::windows, "C:\\Users\\José\\AppData\\Local\\com.lunvar.launcher\\cliente\\otclient.exe",
         "C:\\Users\\José\\AppData\\Local\\com.lunvar.launcher\\cliente"},
        {PathSyntax::windows, "C:/Jogos/cliente/otclient.exe", "C:/Jogos/cliente"},
        {PathSyntax::windows, "\\\\server\\share\\otclient.exe", "\\\\server\\share\\"},
        {PathSyntax::windows, "\\\\?\\C:\\cliente\\otclient.exe", "\\\\?\\C:\\cliente"},
        {PathSyntax::windows, "\\\\?\\UNC\\server\\share\\otclient.exe", "\\\\?\\UNC\\server\\share\\"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE((c.syntax == PathSyntax::windows ? "windows: " : "posix: ") + c.path);
        EXPECT_EQ(folder_part(c.path, c.syntax), c.folder);
    }
}

struct ListingCase {
    std::vector<std::string> texts;
    std::string name;
    bool found;
};

TEST(ListingMentions, FindsTheNameAsASubstringIgnoringOnlyAsciiCase) {
    const std::string no_tasks = "INFO: No tasks are running which match the specified criteria.\r\n";
    const std::string row = "\r\nOTClient.exe                  4242 Console                    1    102.400 K\r\n";
    const std::vector<ListingCase> cases = {
        {{row}, "otclient.exe", true},
        {{row}, "OTCLIENT.EXE", true},
        {{no_tasks}, "otclient.exe", false},
        // Any occurrence counts, even inside the tool's own message or a longer name.
        {{no_tasks}, "criteria", true},
        {{"otclient.exe.old"}, "otclient.exe", true},
        {{"bash", "sleep", "otclient"}, "otclient.exe", false},
        {{"bash", "Sleep"}, "SLEEP", true},
        // An empty name is found in anything, even in nothing.
        {{}, "", true},
        {{no_tasks}, "", true},
        {{}, "otclient.exe", false},
        // Letters outside A-Z keep their case on both sides.
        {{"Jogo Ção.exe"}, "JOGO Ção.EXE", true},
        {{"Jogo Ção.exe"}, "jogo ção.exe", false},
        {{"Jogo Ção.exe"}, "JOGO ÇÃO.EXE", false},
        {{"JOGO ÇÃO.EXE"}, "jogo ÇÃo.exe", true},
        // Output in a legacy code page: the invalid byte becomes U+FFFD and the rest still counts.
        {{"Informa\xE7\xF5"
          "es: otclient.exe"},
         "otclient.exe",
         true},
        {{"Informa\xE7\xF5"
          "es"},
         "informações",
         false},
        {{"Informa\xE7\xF5"
          "es"},
         "informa\xEF\xBF\xBD\xEF\xBF\xBD"
         "es",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("name: " + c.name);
        EXPECT_EQ(listing_mentions(c.texts, c.name), c.found);
    }
}

// Whole tasklist outputs as the tool writes them to a pipe (CRLF, padded columns, the
// system's OEM code page), searched the way is_process_running searches them on Windows.
TEST(ListingMentions, ReadsTasklistOutputByTheSubstringRule) {
    const std::filesystem::path data = LUNVAR_PROCESS_DATA;
    struct OutputCase {
        const char* file;
        std::string name;
        bool found;
    };
    const std::vector<OutputCase> cases = {
        {"tasklist-en-two-rows.txt", "otclient.exe", true},
        {"tasklist-en-two-rows.txt", "OTClient.EXE", true},
        {"tasklist-en-two-rows.txt", "client.exe", true},  // a substring of a listed name counts
        {"tasklist-en-two-rows.txt", "otclient.exe.old", false},
        {"tasklist-en-two-rows.txt", "Console", true},  // so does any other text of a row
        {"tasklist-en-no-tasks.txt", "otclient.exe", false},
        {"tasklist-en-no-tasks.txt", "", true},
        {"tasklist-ptbr-no-tasks.txt", "otclient.exe", false},
        // The informational line in CP850: its letters outside ASCII decode to U+FFFD, the rest stays.
        {"tasklist-ptbr-no-tasks.txt", "crit\xEF\xBF\xBDrios especificados", true},
        // A non-ASCII image name in an OEM code page never matches the UTF-8 name the page sends.
        {"tasklist-ptbr-row-cp850.txt", "Jogo Ção.exe", false},
        {"tasklist-ptbr-row-cp850.txt", ".exe", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.file) + ": " + c.name);
        const std::vector<std::string> output = {test::read_file(data / c.file)};
        ASSERT_FALSE(output.front().empty());
        EXPECT_EQ(listing_mentions(output, c.name), c.found);
    }
}

TEST(CommandTexts, NameThePathValueAndCode) {
    EXPECT_EQ(invalid_path_text(""), "Caminho de executável inválido: ''");
    EXPECT_EQ(launch_failed_text("/x/otclient.exe", "No such file or directory (os error 2)"),
              "Falha ao iniciar '/x/otclient.exe': No such file or directory (os error 2)");
    EXPECT_EQ(query_failed_text("Access is denied. (os error 5)"),
              "Falha ao executar tasklist: Access is denied. (os error 5)");
    EXPECT_EQ(kill_failed_text("boom (os error 1)"), "Falha ao executar taskkill: boom (os error 1)");
    EXPECT_EQ(kill_refused_text("otclient.exe", 128), "taskkill falhou para o processo 'otclient.exe' (código: 128)");
    EXPECT_EQ(kill_refused_text("a b", -1073741819), "taskkill falhou para o processo 'a b' (código: -1073741819)");
}

TEST(WindowsCommandLine, KeepsEveryArgumentWhole) {
    const std::vector<std::pair<std::string, std::string>> quoting = {
        {"/NH", "/NH"},
        {"", "\"\""},
        {"IMAGENAME eq otclient.exe", "\"IMAGENAME eq otclient.exe\""},
        {"IMAGENAME eq Meu Jogo.exe", "\"IMAGENAME eq Meu Jogo.exe\""},
        {"a\"b", "\"a\\\"b\""},
        {"C:\\Jogos\\", "C:\\Jogos\\"},
        {"C:\\Meus Jogos\\", "\"C:\\Meus Jogos\\\\\""},
        {"x\\\"y z", "\"x\\\\\\\"y z\""},
        {"tab\there", "\"tab\there\""},
    };
    for (const auto& [argument, quoted] : quoting) {
        EXPECT_EQ(platform::quote_argument(std::string_view(argument)), quoted);
    }
    const std::vector<std::wstring> tasklist = {L"tasklist", L"/FI", L"IMAGENAME eq Jogo Ção.exe", L"/NH"};
    EXPECT_EQ(platform::command_line(std::span(tasklist)), L"tasklist /FI \"IMAGENAME eq Jogo Ção.exe\" /NH");
    const std::vector<std::wstring> taskkill = {L"taskkill", L"/F", L"/T", L"/IM", L"say \"hi\".exe"};
    EXPECT_EQ(platform::command_line(std::span(taskkill)), L"taskkill /F /T /IM \"say \\\"hi\\\".exe\"");
}

}  // namespace
}  // namespace lunvar::process
