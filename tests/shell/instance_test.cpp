// One launcher per data folder, as a later start meets it: handed over while the launcher starts
// or shows its window (which is brought up), kept waiting and then refused with the text while
// it has none, and let in once the lock is gone.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>

#include "shell/instance.hpp"
#include "support/support.hpp"

namespace lunvar::shell {
namespace {

using namespace std::chrono_literals;

TEST(OneLauncher, ALaterStartHandsOverWaitsOrStartsByWhatTheLauncherSays) {
    test::TempDir home;
    ::setenv("XDG_DATA_HOME", home.path().c_str(), 1);
    // This process is the launcher; the later starts below are asked in the same process, which
    // the lock treats as another one (a second lock on the file).
    ASSERT_EQ(instance::become_the_launcher(0ms), instance::Start::go_on);
    EXPECT_EQ(instance::become_the_launcher(0ms), instance::Start::handed_over) << "starting: a window is coming";

    std::atomic<int> presented = 0;
    instance::window_shown(nullptr, [&] { ++presented; });
    EXPECT_EQ(instance::become_the_launcher(0ms), instance::Start::handed_over);
    EXPECT_EQ(presented.load(), 1) << "the window was brought to the front";

    instance::window_gone();
    const auto refused = instance::become_the_launcher(500ms);
    ASSERT_FALSE(refused.has_value()) << "a launcher without a window is waited for, within the bound";
    EXPECT_NE(refused.error().find("outro Lunvar Launcher ainda está terminando de gravar os arquivos do jogo em '" +
                                   (home / "com.lunvar.launcher").string() + "'"),
              std::string::npos)
        << refused.error();
    EXPECT_EQ(presented.load(), 1);

    instance::release();
    EXPECT_EQ(instance::become_the_launcher(0ms), instance::Start::go_on) << "let go: the next start is the launcher";
    EXPECT_EQ(instance::become_the_launcher(0ms), instance::Start::handed_over) << "and answers as one that starts";
}

}  // namespace
}  // namespace lunvar::shell
