// Points where a test can stop the self-update and look at what it made. Test builds only
// (LUNVAR_TEST_HOOKS); elsewhere they compile to nothing.
#pragma once

#include <filesystem>

namespace lunvar::update::test_probe {

#ifdef LUNVAR_TEST_HOOKS
// Before the verified download is renamed to the installer's name. With LUNVAR_TEST_INSTALLER_PROBE
// naming a file, writes the download's path there (UTF-8) and waits, for at most a minute, until
// a file of that name plus ".go" appears: a test learns the random temporary folder and can hold
// the download open, as a virus scanner would, before the rename meets it.
void before_installer_rename(const std::filesystem::path& download);
#else
inline void before_installer_rename(const std::filesystem::path&) {}
#endif

}  // namespace lunvar::update::test_probe
