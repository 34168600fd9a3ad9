// The data folder's locks on Windows against the real system: the launcher's named mutex with
// the record of its window that a later start reads to raise it, and the writer's byte-range lock.
#include <windows.h>

#include <gtest/gtest.h>

#include <future>
#include <optional>
#include <thread>

#include "platform/instance.hpp"
#include "platform/instance_names_win32.hpp"
#include "support/support.hpp"

namespace fs = std::filesystem;
using namespace lunvar;
using platform::Knock;

namespace {

// Another thread stands for another process: a mutex one thread owns is refused to every other.
bool taken_elsewhere(const fs::path& folder) {
    return std::async(std::launch::async,
                      [&] {
                          auto taken = platform::InstanceLock::try_take(folder);
                          const bool refused = taken.has_value() && !taken->has_value();
                          if (taken && *taken) (*taken)->release();  // on the thread that took it
                          return !refused;
                      })
        .get();
}

}  // namespace

TEST(InstanceMutex, OneLauncherPerFolderAndALaterStartRaisesItsWindow) {
    test::TempDir home;
    const fs::path folder = home / "com.lunvar.launcher";
    EXPECT_EQ(platform::knock_on_launcher(folder), Knock::no_answer) << "nobody there";
    auto held = platform::InstanceLock::try_take(folder);
    ASSERT_TRUE(held && *held);
    EXPECT_FALSE(taken_elsewhere(folder));
    // The system compares folder names without regard to case: so does the lock.
    std::wstring upper = folder.wstring();
    ::CharUpperBuffW(upper.data(), static_cast<DWORD>(upper.size()));
    EXPECT_FALSE(taken_elsewhere(fs::path(upper)));
    EXPECT_TRUE(taken_elsewhere(home / "another"));

    ASSERT_TRUE((*held)->answer_later_starts({}).has_value());
    EXPECT_EQ(platform::knock_on_launcher(folder), Knock::raised) << "starting: its window is about to appear";
    // Without a display (Wine with no X server) no window can be made: the record alone is tested.
    HWND window = ::CreateWindowExW(0, L"STATIC", L"Lunvar Launcher", WS_OVERLAPPEDWINDOW, 0, 0, 200, 100, nullptr,
                                    nullptr, nullptr, nullptr);
    if (window != nullptr) {
        ::ShowWindow(window, SW_MINIMIZE);
        (*held)->publish_window(window);
        EXPECT_EQ(platform::knock_on_launcher(folder), Knock::raised);
        EXPECT_FALSE(::IsIconic(window)) << "the later start restored the minimised window";
    }
    (*held)->publish_window(nullptr);
    EXPECT_EQ(platform::knock_on_launcher(folder), Knock::no_window);
    if (window != nullptr) ::DestroyWindow(window);

    (*held)->release();
    EXPECT_EQ(platform::knock_on_launcher(folder), Knock::no_answer);
    EXPECT_TRUE(taken_elsewhere(folder));
}

TEST(InstanceMutex, AHolderThatEndedWithoutLettingGoLeavesNoStaleLock) {
    test::TempDir home;
    const fs::path folder = home / "com.lunvar.launcher";
    std::thread([&] {
        auto taken = platform::InstanceLock::try_take(folder);
        ASSERT_TRUE(taken && *taken);
        new platform::InstanceLock(std::move(**taken));  // never let go, as a killed launcher
    }).join();
    auto next = platform::InstanceLock::try_take(folder);
    EXPECT_TRUE(next && *next) << "an abandoned mutex is the next launcher's";
}

namespace {

// An empty access list: nobody but its owner may do anything with the object, as a launcher
// started as administrator leaves its objects to a start without those rights.
struct NobodyMayOpen {
    SECURITY_DESCRIPTOR descriptor{};
    alignas(ACL) BYTE acl[64] = {};
    SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), &descriptor, FALSE};
    NobodyMayOpen() {
        ::InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION);
        ::InitializeAcl(reinterpret_cast<ACL*>(acl), sizeof(acl), ACL_REVISION);
        ::SetSecurityDescriptorDacl(&descriptor, TRUE, reinterpret_cast<ACL*>(acl), FALSE);
    }
};

}  // namespace

TEST(InstanceMutex, ALockAndRecordThisStartMayNotOpenMeanAnotherLauncherRuns) {
    test::TempDir home;
    const fs::path folder = home / "com.lunvar.launcher";
    NobodyMayOpen nobody;
    HANDLE mutex =
        ::CreateMutexW(&nobody.attributes, TRUE, platform::instance_object_name(folder, L"instance").c_str());
    ASSERT_NE(mutex, nullptr);
    HANDLE record = ::CreateFileMappingW(INVALID_HANDLE_VALUE, &nobody.attributes, PAGE_READWRITE, 0, 64,
                                         platform::instance_object_name(folder, L"window").c_str());
    ASSERT_NE(record, nullptr);

    auto taken = platform::InstanceLock::try_take(folder);
    ASSERT_TRUE(taken.has_value()) << taken.error();
    EXPECT_FALSE(taken->has_value()) << "a lock refused by its access rights is never taken as free";
    EXPECT_EQ(platform::knock_on_launcher(folder), Knock::refused);

    ::CloseHandle(record);
    ::CloseHandle(mutex);
    auto free = platform::InstanceLock::try_take(folder);
    EXPECT_TRUE(free && *free) << "once that launcher has ended its folder is free";
}

TEST(WriterLock, OneWriterPerFolder) {
    test::TempDir home;
    const fs::path folder = home / "com.lunvar.launcher";
    auto first = platform::DataFolderLock::try_take(folder);
    ASSERT_TRUE(first && *first);
    auto second = platform::DataFolderLock::try_take(folder);
    ASSERT_TRUE(second.has_value());
    EXPECT_FALSE(second->has_value());
    first->reset();
    auto third = platform::DataFolderLock::try_take(folder);
    EXPECT_TRUE(third && *third);
}

// Leftovers at the lock's name: an empty folder is removed and the lock made anew; a folder with
// something in it fails with its text and stays; a file with a second name is the lock itself.
TEST(WriterLock, LeftoversAtItsName) {
    {
        test::TempDir home;
        const fs::path folder = home / "com.lunvar.launcher";
        fs::create_directories(folder / "writer.lock");
        auto first = platform::DataFolderLock::try_take(folder);
        ASSERT_TRUE(first.has_value()) << first.error();
        EXPECT_TRUE(first->has_value());
        EXPECT_TRUE(fs::is_regular_file(folder / "writer.lock"));
        auto second = platform::DataFolderLock::try_take(folder);
        ASSERT_TRUE(second.has_value());
        EXPECT_FALSE(second->has_value());
    }
    {
        test::TempDir home;
        const fs::path folder = home / "com.lunvar.launcher";
        fs::create_directories(folder / "writer.lock");
        test::write_file(folder / "writer.lock" / "keep", "kept");
        auto taken = platform::DataFolderLock::try_take(folder);
        EXPECT_FALSE(taken.has_value());
        EXPECT_EQ(test::read_file(folder / "writer.lock" / "keep"), "kept");
    }
    {
        test::TempDir home, outside;
        const fs::path folder = home / "com.lunvar.launcher";
        auto first = platform::DataFolderLock::try_take(folder);
        ASSERT_TRUE(first && *first);
        fs::create_hard_link(folder / "writer.lock", outside / "writer.lock");
        auto second = platform::DataFolderLock::try_take(folder);
        ASSERT_TRUE(second.has_value()) << second.error();
        EXPECT_FALSE(second->has_value()) << "a held lock with a second name stays held";
    }
}
