// delete_game_folder on real folder trees.
#include <gtest/gtest.h>

#include <filesystem>

#include "install/commands.hpp"
#include "support/support.hpp"

namespace lunvar::install {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// Success carries a JSON null here, so a path that leads to nothing counts as done and not as an
// error.
TEST(DeleteGameFolder, AbsentPathsAreNothingToDo) {
    TempDir dir;
    // create_symlink does not check its target, so a link to a name that does not exist can be
    // made.
    fs::create_symlink(dir / "nowhere", dir / "broken-link");
    for (const auto& path : {dir / "missing", dir / "missing" / "deeper", dir / "broken-link"}) {
        SCOPED_TRACE(path.string());
        const auto result = delete_game_folder(path.string());
        ASSERT_TRUE(result.has_value()) << result.error();
        EXPECT_TRUE(result->is_null());
    }
    // is_symlink looks at the link itself. fs::exists would follow it and answer false whether or
    // not the link was still there.
    EXPECT_TRUE(fs::is_symlink(dir / "broken-link")) << "a broken link is left alone";
}

TEST(DeleteGameFolder, RemovesNestedTreesWithReadOnlyEntriesTwiceInARow) {
    TempDir dir;
    const auto game = dir / "cliente";
    fs::create_directories(game / "data" / "maps" / "deep");
    fs::create_directories(game / "empty");
    test::write_file(game / "otclient.exe", "exe");
    test::write_file(game / "data" / "maps" / "deep" / "a.bin", "a");
    test::write_file(game / "data" / "readonly.txt", "r");
    fs::permissions(game / "data" / "readonly.txt", fs::perms::owner_read);
    // The modes change only after the files are written, since nothing could be created in these
    // folders afterwards. Removing a.bin needs write permission on "deep", which has just lost it,
    // so an ordinary user gets through only if the deletion gives the permission back first.
    fs::permissions(game / "data" / "maps" / "deep", fs::perms::owner_read | fs::perms::owner_exec);
    // With no permission bits at all, an ordinary user cannot even list this folder to learn that
    // it is empty.
    fs::permissions(game / "empty", fs::perms::none);

    ASSERT_TRUE(delete_game_folder(game.string()).has_value());
    EXPECT_FALSE(fs::exists(game));
    // The second call meets the same path with nothing there and must take the absent-path result,
    // null and no error.
    const auto again = delete_game_folder(game.string());
    ASSERT_TRUE(again.has_value());
    EXPECT_TRUE(again->is_null());
}

TEST(DeleteGameFolder, LinksInsideAreRemovedNotFollowed) {
    TempDir dir;
    const auto game = dir / "cliente";
    const auto outside = dir / "outside";
    fs::create_directories(game);
    fs::create_directories(outside / "sub");
    test::write_file(outside / "precious.txt", "keep me");
    test::write_file(outside / "sub" / "also.txt", "keep me too");
    // A recursive walk that treated this link as a folder would empty "outside", so the files
    // there are read back after the call.
    fs::create_directory_symlink(outside, game / "folder-link");
    fs::create_symlink(outside / "precious.txt", game / "file-link");

    ASSERT_TRUE(delete_game_folder(game.string()).has_value());
    EXPECT_FALSE(fs::exists(game));
    EXPECT_EQ(test::read_file(outside / "precious.txt"), "keep me");
    EXPECT_EQ(test::read_file(outside / "sub" / "also.txt"), "keep me too");

    // The folder itself given as a link to a folder: the link goes, the target stays.
    fs::create_directory_symlink(outside, dir / "link-to-folder");
    ASSERT_TRUE(delete_game_folder((dir / "link-to-folder").string()).has_value());
    // symlink_status examines the link and not its target. A plain exists would also be false for
    // a link left behind with its target deleted.
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "link-to-folder")));
    EXPECT_TRUE(fs::exists(outside / "precious.txt"));
}

TEST(DeleteGameFolder, ALinkIsRemovedItselfHoweverThePathIsSpelt) {
    // The link's target must survive every spelling that still names the link; a separator or a
    // "." at the end would otherwise make the system open the target instead.
    for (const std::string spelling : {"link/", "link//", "link/.", "link/./", "real/../link", "./link/"}) {
        SCOPED_TRACE(spelling);
        // The link is used up by each deletion, so each spelling gets a tree of its own.
        TempDir dir;
        const auto outside = dir / "outside";
        fs::create_directories(outside / "sub");
        // "real/../link" resolves only while "real" exists, and the folder must still be there at
        // the end.
        fs::create_directories(dir / "real");
        test::write_file(outside / "sub" / "precious.txt", "keep me");
        fs::create_directory_symlink(outside, dir / "link");

        // The spelling is joined as plain text, so its trailing separators and dots reach the call
        // unchanged.
        const auto result = delete_game_folder(dir.path().string() + "/" + spelling);
        ASSERT_TRUE(result.has_value()) << result.error();
        EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "link")));
        EXPECT_EQ(test::read_file(outside / "sub" / "precious.txt"), "keep me");
        EXPECT_TRUE(fs::exists(dir / "real"));
    }
}

TEST(DeleteGameFolder, APathHoldingNulIsRefusedAndNothingIsRemoved) {
    TempDir dir;
    fs::create_directories(dir / "victim");
    test::write_file(dir / "victim" / "file.txt", "keep me");
    // The explicit length 3 keeps the NUL and the "/x" after it. A system call given this path as
    // a C string would stop at the NUL and see just the "victim" folder, which exists and would be
    // deleted.
    const std::string path = (dir / "victim").string() + std::string("\0/x", 3);
    const auto result = delete_game_folder(path);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), "Falha ao deletar '" + path + "': path contains a NUL character");
    EXPECT_EQ(test::read_file(dir / "victim" / "file.txt"), "keep me");
}

TEST(DeleteGameFolder, AFileIsNotAFolder) {
    TempDir dir;
    test::write_file(dir / "game.zip", "zip");
    const auto result = delete_game_folder((dir / "game.zip").string());
    ASSERT_FALSE(result.has_value());
    // A file gets its own message, apart from the "Falha ao deletar" one, and stays in place.
    EXPECT_EQ(result.error(), "O caminho '" + (dir / "game.zip").string() + "' não é um diretório.");
    EXPECT_EQ(test::read_file(dir / "game.zip"), "zip");
}

// An entry the system will not let go of (as a file held open by a running client is on
// Windows): here an immutable file, which even root cannot remove.
TEST(DeleteGameFolder, AnEntryThatCannotGoFailsAndTheRestIsGone) {
    TempDir dir;
    const auto game = dir / "cliente";
    fs::create_directories(game / "a");
    fs::create_directories(game / "z");
    test::write_file(game / "a" / "first.txt", "1");
    test::write_file(game / "z" / "held.dll", "held");
    // Setting the immutable flag needs privileges and a file system that supports it, so a failing
    // chattr skips the test.
    if (test::run_shell("chattr +i '" + (game / "z" / "held.dll").string() + "' 2>/dev/null") != 0) {
        GTEST_SKIP() << "the file system here cannot mark a file immutable";
    }
    const auto result = delete_game_folder(game.string());
    // The flag is cleared before the first ASSERT, which would leave the test at once and leave
    // behind a file that resists clean-up.
    test::run_shell("chattr -i '" + (game / "z" / "held.dll").string() + "'");
    ASSERT_FALSE(result.has_value());
    // The message names the folder passed in, not the entry that refused to go.
    EXPECT_EQ(result.error(), "Falha ao deletar '" + game.string() + "': Operation not permitted (os error 1)");
    // Nothing in "a" resists, so it must be gone whichever of the two folders is visited first.
    EXPECT_FALSE(fs::exists(game / "a")) << "what could be removed is gone";
    EXPECT_TRUE(fs::exists(game / "z" / "held.dll"));
}

}  // namespace
}  // namespace lunvar::install
