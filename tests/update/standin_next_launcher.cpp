// The stand-in "next launcher" of the hand-over tests: records that it ran, with which
// arguments, and which descriptors above the standard three it was handed, in the file
// named by LUNVAR_NEXT_LAUNCHER_OUT (the descriptors in that name + ".fds").
#include <dirent.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

int main(int argc, char** argv) {
    const char* out = std::getenv("LUNVAR_NEXT_LAUNCHER_OUT");
    if (out == nullptr) return 2;
    const std::string path(out);
    // Listed before any file of its own is opened.
    std::string fds;
    if (DIR* dir = opendir("/proc/self/fd")) {
        const int own = dirfd(dir);
        while (const dirent* item = readdir(dir)) {
            const int fd = std::atoi(item->d_name);
            if (item->d_name[0] != '.' && fd > 2 && fd != own) fds += std::to_string(fd) + '\n';
        }
        closedir(dir);
    }
    std::ofstream(path + ".fds", std::ios::trunc) << fds;
    {
        std::ofstream file(path + ".tmp", std::ios::trunc);
        for (int i = 1; i < argc; ++i) file << argv[i] << '\n';
    }
    // Appears whole and last: the test waits for the name.
    return std::rename((path + ".tmp").c_str(), path.c_str()) == 0 ? 0 : 1;
}
