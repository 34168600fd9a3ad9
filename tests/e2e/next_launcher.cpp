// Stands in for a newer launcher release in the self-update road: once the running launcher
// has put this program in its own place and started it, it records its version and arguments
// in the file named by LUNVAR_E2E_NEXT_MARKER and ends.
#include <cstdio>
#include <cstdlib>
#include <fstream>

// A release of a launcher's size, so that its download can be seen in the window.
static const unsigned char kBody[2 << 20] = {1};

int main(int argc, char** argv) {
    if (kBody[argc % sizeof kBody] == 2) return 3;
    const char* marker = std::getenv("LUNVAR_E2E_NEXT_MARKER");
    if (marker == nullptr) return 2;
    std::ofstream out(marker);
    out << "version 0.2.0\n";
    for (int i = 1; i < argc; ++i) out << "arg " << argv[i] << "\n";
    return out ? 0 : 1;
}
