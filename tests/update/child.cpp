// The stand-in "next launcher" of the hand-over tests: records that it ran and with which
// arguments, in the file named by LUNVAR_UPDATE_CHILD_OUT.
#include <cstdio>
#include <cstdlib>
#include <fstream>

int main(int argc, char** argv) {
    const char* out = std::getenv("LUNVAR_UPDATE_CHILD_OUT");
    if (out == nullptr) return 2;
    const std::string path(out);
    {
        std::ofstream file(path + ".tmp", std::ios::trunc);
        for (int i = 1; i < argc; ++i) file << argv[i] << '\n';
    }
    // Appears whole: the test waits for the name.
    return std::rename((path + ".tmp").c_str(), path.c_str()) == 0 ? 0 : 1;
}
